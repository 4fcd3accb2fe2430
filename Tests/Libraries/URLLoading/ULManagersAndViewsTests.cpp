/*
 * Checks the helpers that tie networking to the interface: reachability readings, the network
 * activity indicator, picture loading for image views and buttons, pages in web views, and
 * controls that follow an operation. Loads go to a local test server, and reachability flags come
 * from a provider set by the test. Results arrive asynchronously, so a test waits for a visible
 * condition and, where it must prove that nothing more happens, drains the main queue before
 * looking again. The image cache, the flags provider and the clock are shared state: a test that
 * replaces one resets it at its end.
 */
#include "Tests/Support/HangGuard.h"
#include "URLLoadingTestSupport.h"

#include "Libraries/URLLoading/UIActivityIndicatorView+ULNetworking.h"
#include "Libraries/URLLoading/UIAlertView+ULNetworking.h"
#include "Libraries/URLLoading/UIButton+ULNetworking.h"
#include "Libraries/URLLoading/UIImageView+ULNetworking.h"
#include "Libraries/URLLoading/UIProgressView+ULNetworking.h"
#include "Libraries/URLLoading/UIWebView+ULNetworking.h"
#include "Libraries/URLLoading/ULNetworkActivityIndicatorManager.h"
#include "Libraries/URLLoading/ULNetworkReachabilityManager.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIProgressView.h"
#include "Platform/UIKit/UIRefreshControl.h"
#include "Platform/UIKit/UIWebView.h"

#include <gtest/gtest.h>

namespace {

// Encodes a picture whose bytes, alpha included, all equal the shade. Tests tell pictures apart by
// their width, so the shade plays no part in the checks.
Data png(size_t w, size_t h, uint8_t shade)
{
    std::vector<uint8_t> px(w * h * 4, shade);
    return UIImagePNGRepresentation(UIImage::imageWithCGImage(CGImage::makeWithRGBA(w, h, px.data(), false))).value();
}

// A server with pictures: "/p/<w>" a w×w PNG; "/held" a picture the test releases.
struct PictureServer {
    TestHTTPServer http;
    std::mutex mutex;
    std::condition_variable released;
    bool release { false };

    PictureServer()
    {
        // The number in the path is both the side and the shade: "/p/5" answers a 5×5 picture with
        // bytes of 5.
        http.server().Get(R"(/p/(\d+))", [](const httplib::Request& request, httplib::Response& r) {
            size_t w = std::stoul(request.matches[1]);
            Data data = png(w, w, uint8_t(w));
            r.set_content(data.toString(), "image/png");
        });
        http.server().Get("/held", [this](const httplib::Request&, httplib::Response& r) {
            std::unique_lock lock(mutex);
            // The predicate is checked before sleeping, so a request that comes after the release
            // is answered at once. The time limit keeps a forgotten release from blocking the
            // handler for good; the picture is then sent anyway.
            released.wait_for(lock, hangGuard, [&] { return release; });
            r.set_content(png(7, 7, 7).toString(), "image/png");
        });
    }
    // Releases a handler still waiting when a test ends early, so that it need not sit out the
    // whole guard time.
    ~PictureServer() { letGo(); }
    void letGo()
    {
        // The flag changes under the mutex, so a handler cannot test it, miss the notification and
        // then go to sleep. It is never set back: one call releases later requests too.
        std::lock_guard guard(mutex);
        release = true;
        released.notify_all();
    }
    std::string url(const std::string& path) { return http.url(path); }
};

// Gives 0 for no image or an image without pixels, so a waiting condition can poll a view before
// its picture has come.
size_t widthOf(const std::shared_ptr<UIImage>& image) { return image && image->CGImage() ? image->CGImage()->width() : 0; }

TEST(ULNetworkReachabilityManager, StatusFromFlags)
{
    struct Case {
        uint32_t flags;
        ULNetworkReachabilityStatus status;
    };
    const uint32_t R = kSCNetworkReachabilityFlagsReachable, C = kSCNetworkReachabilityFlagsConnectionRequired,
                   T = kSCNetworkReachabilityFlagsConnectionOnTraffic, D = kSCNetworkReachabilityFlagsConnectionOnDemand,
                   I = kSCNetworkReachabilityFlagsInterventionRequired, W = kSCNetworkReachabilityFlagsIsWWAN;
    const Case cases[] = {
        { 0, ULNetworkReachabilityStatusNotReachable },
        { R, ULNetworkReachabilityStatusReachableViaWiFi },
        { R | W, ULNetworkReachabilityStatusReachableViaWWAN },
        { R | C, ULNetworkReachabilityStatusNotReachable },
        { R | C | D, ULNetworkReachabilityStatusReachableViaWiFi },
        { R | C | T, ULNetworkReachabilityStatusReachableViaWiFi },
        { R | C | D | W, ULNetworkReachabilityStatusReachableViaWWAN },
        { R | C | D | I, ULNetworkReachabilityStatusNotReachable },
        { W, ULNetworkReachabilityStatusNotReachable },
    };
    for (auto& c : cases)
        EXPECT_EQ(ULNetworkReachabilityStatusForFlags(c.flags), c.status) << c.flags;
    EXPECT_EQ(ULStringFromNetworkReachabilityStatus(ULNetworkReachabilityStatusUnknown), "Unknown");
    EXPECT_EQ(ULStringFromNetworkReachabilityStatus(ULNetworkReachabilityStatusReachableViaWiFi), "Reachable via WiFi");
}

TEST(ULNetworkReachabilityManager, FirstReadingsOfAddressAndHostTargets)
{
    // Atomic, so that the provider can read it on whichever thread asks for the flags while the
    // test changes it.
    std::atomic<uint32_t> flags { kSCNetworkReachabilityFlagsReachable };
    // The provider answers alike for address and host targets. It refers to a local variable, so
    // it has to be removed before the test returns.
    SCNetworkReachability::setFlagsProviderForTesting([&](const SCNetworkReachability::Target&) { return std::optional<uint32_t>(flags.load()); });
    int notifications = 0;
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(ULNetworkingReachabilityDidChangeNotification, nullptr, nullptr,
        [&](const NSNotification& n) {
            ++notifications;
            // Both notifications expected below come while the WWAN flag is set, so one status
            // value fits them.
            EXPECT_EQ(n.userInfo[ULNetworkingReachabilityNotificationStatusItem].intValue(), 1);
        });

    auto address = ULNetworkReachabilityManager::managerForAddress("0.0.0.0");
    EXPECT_EQ(address->localizedNetworkReachabilityStatusString(), "Unknown");
    EXPECT_FALSE(address->isReachable());
    std::vector<ULNetworkReachabilityStatus> seen;
    address->setReachabilityStatusChangeBlock([&](ULNetworkReachabilityStatus status) { seen.push_back(status); });
    address->startMonitoring();
    ASSERT_TRUE(waitFor([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.front(), ULNetworkReachabilityStatusReachableViaWiFi);
    EXPECT_TRUE(address->isReachableViaWiFi());
    // For an address the first reading reaches the block but posts no notification; the count
    // rises only with the simulated change below.
    EXPECT_EQ(notifications, 0);

    // The new flags must be in place before the change is simulated, since the callback reports
    // what the provider says then.
    flags = kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN;
    address->networkReachability()->simulateChangeForTesting();
    ASSERT_TRUE(waitFor([&] { return notifications == 1; }));
    EXPECT_TRUE(address->isReachableViaWWAN());
    address->stopMonitoring();

    // A host name is called back once by the platform soon after it is scheduled (a callback:
    // the notification too), then on changes.
    auto host = ULNetworkReachabilityManager::managerForDomain("localhost");
    std::vector<ULNetworkReachabilityStatus> hostSeen;
    host->setReachabilityStatusChangeBlock([&](ULNetworkReachabilityStatus status) { hostSeen.push_back(status); });
    host->startMonitoring();
    ASSERT_TRUE(waitFor([&] { return !hostSeen.empty(); }, hangGuardSeconds));
    // The flags still hold WWAN from the address part, so the host's first reading is WWAN, and
    // its notification brings the count to 2.
    EXPECT_EQ(hostSeen.front(), ULNetworkReachabilityStatusReachableViaWWAN);
    EXPECT_EQ(host->networkReachabilityStatus(), ULNetworkReachabilityStatusReachableViaWWAN);
    EXPECT_EQ(notifications, 2);
    // Draining the main queue gives a second report of the first reading time to show up; without
    // it the size check could pass too early.
    waitFor([] { return !DispatchQueue::mainQueueHasWork(); }, hangGuardSeconds);
    EXPECT_EQ(hostSeen.size(), 1u);
    // The flags have not changed since the last reading, yet the block is called again: callbacks
    // are passed on without comparing them with the previous status.
    host->networkReachability()->simulateChangeForTesting();
    ASSERT_TRUE(waitFor([&] { return hostSeen.size() == 2; }));
    host->stopMonitoring();

    // A manager without a reachability object has nothing to watch: starting it is harmless and
    // its status stays unknown.
    auto none = ULNetworkReachabilityManager::make(nullptr, ULNetworkReachabilityManager::ForAddress);
    none->startMonitoring();
    EXPECT_EQ(none->networkReachabilityStatus(), ULNetworkReachabilityStatusUnknown);
    NSNotificationCenter::defaultCenter()->removeObserver(token.get());
    SCNetworkReachability::setFlagsProviderForTesting(nullptr);
}

// Holds the shared clock in virtual time for a scope, where time moves by calls to advance. The
// destructor restores real time even when an assertion leaves the test early.
struct VirtualTime {
    VirtualTime() { VirtualClock::shared().setVirtual(true); }
    ~VirtualTime() { VirtualClock::shared().setVirtual(false); }
};

TEST(ULNetworkActivityIndicatorManager, ShowsAtOnceAndHidesAfterTheDelay)
{
    // Declared first, so it is destroyed last: the test lets go of the manager before real time
    // returns.
    VirtualTime time;
    auto manager = ULNetworkActivityIndicatorManager::make();
    auto app = UIApplication::sharedApplication();
    // The application object is shared between tests, so the indicator is put into a known state
    // first.
    app->setNetworkActivityIndicatorVisible(false);
    auto op = ULURLConnectionOperation::make(NSURLRequest("http://h.test/"));
    // The operation is never started. It is just the object of the notifications, and its request
    // has a URL because the manager ignores operations without one.
    auto post = [&](const char* name) { NSNotificationCenter::defaultCenter()->postNotificationName(name, op); };
    auto settle = [] { waitFor([] { return !DispatchQueue::mainQueueHasWork(); }, hangGuardSeconds); };

    // Disabled: the count follows, the indicator does not.
    post(ULNetworkingOperationDidStartNotification);
    settle();
    EXPECT_EQ(manager->activityCount(), 1);
    EXPECT_FALSE(app->isNetworkActivityIndicatorVisible());
    post(ULNetworkingOperationDidFinishNotification);
    post(ULNetworkingOperationDidFinishNotification); // no matching start: stays at 0
    settle();
    EXPECT_EQ(manager->activityCount(), 0);

    manager->setEnabled(true);
    post(ULNetworkingOperationDidStartNotification);
    settle();
    EXPECT_TRUE(app->isNetworkActivityIndicatorVisible());
    post(ULNetworkingOperationDidFinishNotification);
    settle();
    // The delay lies between 0.16 and 0.18 seconds. This step is well inside it, so the indicator
    // must still be visible.
    VirtualClock::shared().advance(0.1);
    EXPECT_TRUE(app->isNetworkActivityIndicatorVisible());
    post(ULNetworkingOperationDidStartNotification); // a new start within the delay keeps it shown
    settle();
    // Now 0.2 seconds have passed since the first finish, more than the delay. The indicator stays
    // because the second start called off the pending hide.
    VirtualClock::shared().advance(0.1);
    EXPECT_TRUE(app->isNetworkActivityIndicatorVisible());
    post(ULNetworkingOperationDidFinishNotification);
    settle();
    // The delay counts anew from the second finish: still shown after 0.16 seconds, hidden after
    // 0.18.
    VirtualClock::shared().advance(0.16);
    EXPECT_TRUE(app->isNetworkActivityIndicatorVisible());
    VirtualClock::shared().advance(0.02);
    EXPECT_FALSE(app->isNetworkActivityIndicatorVisible());

    // Objects that are no operation or task, or requests without a URL, change nothing.
    NSNotificationCenter::defaultCenter()->postNotificationName(ULNetworkingOperationDidStartNotification, UIImageView::make());
    NSNotificationCenter::defaultCenter()->postNotificationName(ULNetworkingOperationDidStartNotification, ULURLConnectionOperation::make(NSURLRequest()));
    EXPECT_EQ(manager->activityCount(), 0);
}

TEST(ULImageViewLoading, CacheMissThenHitAndPolicies)
{
    PictureServer server;
    // A fresh cache makes the first load a miss whatever earlier tests have loaded.
    setSharedImageCache(ULImageCache::make());
    auto view = UIImageView::make();
    setImageWithURL(view, server.url("/p/5"));
    ASSERT_TRUE(waitFor([&] { return widthOf(view->image()) == 5; }));
    int requests = server.http.requestCount();

    // A hit: no request, and a success block gets no request and no response.
    bool hit = false;
    auto other = UIImageView::make();
    NSURLRequest request(server.url("/p/5"));
    setImageWithURLRequest(other, request, nullptr,
        [&](const std::optional<NSURLRequest>& r, const std::optional<NSHTTPURLResponse>& response, const std::shared_ptr<UIImage>& image) {
            // The flag is checked right after the call without waiting, so a hit must run the
            // success block before the call returns.
            hit = !r && !response && widthOf(image) == 5;
        },
        nullptr);
    EXPECT_TRUE(hit);
    EXPECT_FALSE(other->image()); // the block took it
    EXPECT_EQ(server.http.requestCount(), requests);

    for (auto policy : { NSURLRequestReloadIgnoringLocalCacheData, NSURLRequestReloadIgnoringLocalAndRemoteCacheData }) {
        NSURLRequest reload(server.url("/p/5"));
        reload.setCachePolicy(policy);
        bool loaded = false;
        // A hit passes no request to the block, so a request here shows that the picture came from
        // the server although the cache holds one. The wait also keeps the captured flag alive
        // until the block has run.
        setImageWithURLRequest(other, reload, nullptr, [&](const auto& r, const auto&, const auto&) { loaded = r.has_value(); }, nullptr);
        ASSERT_TRUE(waitFor([&] { return loaded; }));
    }
    // One more request for each of the two policies.
    EXPECT_EQ(server.http.requestCount(), requests + 2);
    setSharedImageCache(nullptr);
}

// An older load that finishes after the view moved on (here to a cached picture) must not put
// its picture back.
TEST(ULImageViewLoading, ALateOlderLoadIsDropped)
{
    PictureServer server;
    setSharedImageCache(ULImageCache::make());
    auto view = UIImageView::make();
    setImageWithURL(view, server.url("/p/9"));
    ASSERT_TRUE(waitFor([&] { return widthOf(view->image()) == 9; }));

    setImageWithURL(view, server.url("/p/3"));
    // The operation must be taken now, because the next load on this view replaces it.
    auto older = ul_imageRequestOperation(view);
    ASSERT_TRUE(older);
    // Finished, its answer waiting on the main queue (a private mode runs none of it).
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return older->isFinished(); }, hangGuardSeconds, "ULTestWaitMode"));
    // This picture is already cached, so it is set during the call and the next check needs no
    // wait. The older answer is still queued at this point.
    setImageWithURL(view, server.url("/p/9"));
    EXPECT_EQ(widthOf(view->image()), 9u);
    // Its success still stores the picture in the cache: wait for that, then look again.
    NSURLRequest olderRequest(server.url("/p/3"));
    ASSERT_TRUE(waitFor([&] { return sharedImageCache()->cachedImageForRequest(olderRequest) != nullptr; }));
    // The remaining main queue work has to run first: a wrongly restored 3-wide picture might
    // otherwise appear only after the check.
    waitFor([] { return !DispatchQueue::mainQueueHasWork(); }, hangGuardSeconds);
    EXPECT_EQ(widthOf(view->image()), 9u);
    setSharedImageCache(nullptr);
}

TEST(ULButtonLoading, ImagesPlaceholdersAndSlots)
{
    PictureServer server;
    auto button = UIButton::make();
    // 16 bytes are 2×2 pixels of four bytes each.
    std::vector<uint8_t> px(16, 255);
    auto placeholder = UIImage::imageWithCGImage(CGImage::makeWithRGBA(2, 2, px.data(), false));
    button->setImage(placeholder, UIControlStateNormal);
    setImageForState(button, UIControlStateNormal, server.url("/p/4"), nullptr);
    EXPECT_FALSE(button->imageForState(UIControlStateNormal)); // a nil placeholder clears at once
    // Plain and background images for different states are separate slots: this load runs beside
    // the one above without cancelling it, and its placeholder shows until the picture arrives.
    setBackgroundImageForState(button, UIControlStateHighlighted, server.url("/p/6"), placeholder);
    EXPECT_EQ(button->backgroundImageForState(UIControlStateHighlighted), placeholder);
    ASSERT_TRUE(waitFor([&] { return widthOf(button->imageForState(UIControlStateNormal)) == 4 && widthOf(button->backgroundImageForState(UIControlStateHighlighted)) == 6; }));

    std::optional<Error> error;
    // The body at this path is no picture, so the load must end in the failure block with a
    // decoding error instead of setting an empty image.
    setImageForStateWithURLRequest(button, UIControlStateSelected, NSURLRequest(server.url("/json")), nullptr, nullptr,
        [&](const Error& e) { error = e; });
    ASSERT_TRUE(waitFor([&] { return error.has_value(); }));
    EXPECT_EQ(error->code, NSURLErrorCannotDecodeContentData);
}

TEST(ULWebViewLoading, BothFormsShowThePage)
{
    TestHTTPServer server;
    server.server().Get("/page", [](const httplib::Request&, httplib::Response& r) { r.set_content("<html><body><p>Hello page</p></body></html>", "text/html; charset=utf-8"); });
    auto view = UIWebView::make(CGRectMake(0, 0, 320, 480));
    bool done = false;
    loadRequest(view, NSURLRequest(server.url("/page")), nullptr,
        [&](const std::optional<NSHTTPURLResponse>&, const std::string& html) {
            done = true;
            std::string changed = html;
            // The text the block returns is what the view shows, not the text received. The
            // replacement relies on "Hello" being in the page, since std::string::replace throws
            // for a position past the end.
            changed.replace(changed.find("Hello"), 5, "Changed");
            return changed;
        },
        nullptr);
    // The block runs before the view has its page, so both conditions are needed.
    ASSERT_TRUE(waitFor([&] { return done && !view->loadedHTML().empty(); }));
    EXPECT_NE(view->documentText().find("Changed page"), std::string::npos);

    bool shown = false;
    // This form hands over raw data with a MIME type chosen by the caller and no encoding name.
    // The view still holds the first page, so the wait below looks for the new type instead of any
    // content.
    loadRequest(view, NSURLRequest(server.url("/json")), std::string("text/plain"), std::nullopt, nullptr,
        [&](const std::optional<NSHTTPURLResponse>&, const Data& data) {
            shown = true;
            return data;
        },
        nullptr);
    ASSERT_TRUE(waitFor([&] { return shown && view->loadedMIMEType() == "text/plain"; }));
    EXPECT_NE(view->documentText().find("会员"), std::string::npos);
}

// The string form decodes the page with its charset and hands the view UTF-8: the bytes and the
// encoding name it gives must agree.
TEST(ULWebViewLoading, TheStringFormShowsAPageInAnotherCharset)
{
    TestHTTPServer server;
    // The byte E9 is "é" in ISO 8859-1 but is not valid UTF-8 in this place, so a page passed on
    // undecoded would not give the C3 A9 expected below.
    server.server().Get("/latin", [](const httplib::Request&, httplib::Response& r) { r.set_content("<html><body><p>caf\xe9</p></body></html>", "text/html; charset=iso-8859-1"); });
    auto view = UIWebView::make(CGRectMake(0, 0, 320, 480));
    std::string seen;
    // Keeps the decoded text and returns it unchanged, so the block's input and the view's result
    // can be checked apart: the first shows the decoding, the second the encoding given to the
    // view.
    loadRequest(view, NSURLRequest(server.url("/latin")), nullptr,
        [&](const std::optional<NSHTTPURLResponse>&, const std::string& html) { return seen = html; }, nullptr);
    ASSERT_TRUE(waitFor([&] { return !view->loadedHTML().empty(); }));
    EXPECT_NE(seen.find("caf\xc3\xa9"), std::string::npos);
    EXPECT_NE(view->documentText().find("caf\xc3\xa9"), std::string::npos) << view->documentText();
}

TEST(ULViewBindings, IndicatorRefreshControlAndProgressFollowTheOperation)
{
    PictureServer server;
    // The held path keeps the operation running until the test lets go, which makes the "in
    // progress" state certain to be seen.
    auto op = ULHTTPRequestOperation::make(NSURLRequest(server.url("/held")));
    auto spinner = UIActivityIndicatorView::make(UIActivityIndicatorViewStyleGray);
    auto refresh = UIRefreshControl::make();
    auto progress = UIProgressView::make(CGRectMake(0, 0, 100, 2));
    // All three are bound before the start. Binding alone must not start the spinner, as the check
    // below shows.
    setAnimatingWithStateOfOperation(spinner, op);
    setRefreshingWithStateOfOperation(refresh, op);
    setProgressWithDownloadProgressOfOperation(progress, op, true);
    EXPECT_FALSE(spinner->isAnimating());
    op->start();
    ASSERT_TRUE(waitFor([&] { return spinner->isAnimating() && refresh->isRefreshing(); }));
    server.letGo();
    ASSERT_TRUE(waitFor([&] { return !spinner->isAnimating() && !refresh->isRefreshing() && op->isFinished(); }));
    // Progress has its own wait because it may reach 1 later than the finished state is seen.
    ASSERT_TRUE(waitFor([&] { return progress->progress() == 1.0f; }));
    EXPECT_TRUE(progress->lastChangeAnimated());

    // Binding a finished operation only drops the earlier bindings.
    spinner->startAnimating();
    setAnimatingWithStateOfOperation(spinner, op);
    EXPECT_TRUE(spinner->isAnimating());
}

TEST(ULViewBindings, AlertTexts)
{
    struct Case {
        Value userInfo;
        std::string title;
        std::string message;
    };
    const Case cases[] = {
        { Value::makeDictionary(), "Error", "NSURLErrorDomain Error: 18446744073709550617" },
        { Value::makeDictionary({ { NSLocalizedDescriptionKey, Value("Offline") } }), "Error", "Offline" },
        { Value::makeDictionary({ { NSLocalizedDescriptionKey, Value("Offline") }, { NSLocalizedFailureReasonErrorKey, Value("No network") } }), "Offline", "No network" },
        { Value::makeDictionary({ { NSLocalizedDescriptionKey, Value("Offline") }, { NSLocalizedFailureReasonErrorKey, Value("No network") },
              { NSLocalizedRecoverySuggestionErrorKey, Value("Try later") } }),
            "Offline", "Try later" },
    };
    for (auto& c : cases) {
        auto [title, message] = ULAlertTextsForError(Error(NSURLErrorDomain, -999, c.userInfo));
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(message, c.message);
    }
}

} // namespace
