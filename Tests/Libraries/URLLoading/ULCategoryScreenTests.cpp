// The view categories on a screen, as a person uses it: buttons in a window are tapped through the
// UI test driver, loads go to a loopback server, and what the views show is looked at afterwards.
#include "Tests/Support/HangGuard.h"
#include "URLLoadingTestSupport.h"

#include "Libraries/URLLoading/UIActivityIndicatorView+ULNetworking.h"
#include "Libraries/URLLoading/UIAlertView+ULNetworking.h"
#include "Libraries/URLLoading/UIButton+ULNetworking.h"
#include "Libraries/URLLoading/UIImageView+ULNetworking.h"
#include "Libraries/URLLoading/UIProgressView+ULNetworking.h"
#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIProgressView.h"
#include "Platform/UIKit/UIRefreshControl.h"

#include <gtest/gtest.h>

namespace {

// Makes a side by side RGBA square and encodes it as PNG. The side doubles as the picture's
// identity: the tests tell pictures apart by width alone.
Data png(size_t side, uint8_t shade)
{
    // Four bytes per pixel, all set to the shade; the loop then makes each alpha byte opaque. A
    // side of 2 gives 16 bytes with alpha at 3, 7, 11 and 15.
    std::vector<uint8_t> px(side * side * 4, shade);
    for (size_t i = 3; i < px.size(); i += 4)
        px[i] = 255;
    return UIImagePNGRepresentation(UIImage::imageWithCGImage(CGImage::makeWithRGBA(side, side, px.data(), false))).value();
}

// Gives 0 for a null image or one without a CGImage, so a pump condition can poll it before any
// picture has arrived.
size_t widthOf(const std::shared_ptr<UIImage>& image) { return image && image->CGImage() ? image->CGImage()->width() : 0; }

// "/p/<side>": a grey square; "/held/<side>": the same once the test lets go; "/missing": a 404.
struct PictureServer {
    TestHTTPServer http;
    std::mutex mutex;
    std::condition_variable released;
    // Guarded by the mutex and never set back to false: once let go, later "/held/" requests are
    // answered at once too.
    bool release { false };

    PictureServer()
    {
        http.server().Get(R"(/p/(\d+))", [](const httplib::Request& request, httplib::Response& r) {
            size_t side = std::stoul(request.matches[1]);
            r.set_content(png(side, uint8_t(side * 10)).toString(), "image/png");
        });
        http.server().Get(R"(/held/(\d+))", [this](const httplib::Request& request, httplib::Response& r) {
            size_t side = std::stoul(request.matches[1]);
            std::unique_lock lock(mutex);
            // The predicate covers a release that came before the wait as well as a spurious
            // wake-up. The result is ignored, so after hangGuard the picture is sent anyway and
            // the handler thread cannot wait forever.
            released.wait_for(lock, hangGuard, [&] { return release; });
            r.set_content(png(side, uint8_t(side * 10)).toString(), "image/png");
        });
    }
    // A test that leaves early through a failed ASSERT still frees a handler waiting on the
    // condition.
    ~PictureServer() { letGo(); }
    void letGo()
    {
        // Setting the flag under the lock closes the gap between a waiter's check and its sleep,
        // where a notify would be lost.
        std::lock_guard guard(mutex);
        release = true;
        released.notify_all();
    }
    std::string url(const std::string& path) { return http.url(path); }
};

// The title is both the label that tapText looks for and the name given to the action. The action
// is copied into the block, but the tests' lambdas capture locals by reference, so those locals
// must be alive at each tap.
std::shared_ptr<UIButton> addButton(UITestDriver& driver, CGRect frame, const std::string& title, std::function<void()> action)
{
    auto button = UIButton::make(frame);
    button->setTitle(title, UIControlStateNormal);
    button->addAction(UITargetAction::makeBlock(title, [action](Object*) { action(); }), UIControlEventTouchUpInside);
    driver.window()->addSubview(button);
    return button;
}

// Uses widths as evidence: 5 is the cached picture, 4 the button's picture and 9 the late one that
// must not appear.
TEST(ULCategoryScreen, TappedLoadsShowTheirPicturesAndALateOneIsDropped)
{
    PictureServer server;
    UITestDriver driver;
    // A fresh shared cache keeps pictures from other tests out of the request count below; the
    // last line of the test takes it away again.
    setSharedImageCache(ULImageCache::make());
    auto picture = UIImageView::make(CGRectMake(20, 20, 120, 120));
    driver.window()->addSubview(picture);
    // Captured by reference, so assigning a new path changes what the next tap on "Load" fetches.
    std::string next = "/p/5";
    addButton(driver, CGRectMake(20, 160, 120, 44), "Load", [&] { setImageWithURL(picture, server.url(next)); });
    // This button only displays a picture. Its load is started by the separate "Avatar load"
    // button, so its own action is empty.
    auto avatar = addButton(driver, CGRectMake(20, 220, 120, 44), "Avatar", [] { });
    addButton(driver, CGRectMake(160, 220, 120, 44), "Avatar load", [&] { setImageForState(avatar, UIControlStateNormal, server.url("/p/4"), nullptr); });
    driver.settle();

    ASSERT_TRUE(driver.tapText("Load"));
    ASSERT_TRUE(driver.pumpUntil([&] { return widthOf(picture->image()) == 5; }, hangGuardSeconds));
    ASSERT_TRUE(driver.tapText("Avatar load"));
    ASSERT_TRUE(driver.pumpUntil([&] { return widthOf(avatar->imageForState(UIControlStateNormal)) == 4; }, hangGuardSeconds));

    // A picture in the cache shows at once, with no request.
    int requests = server.http.requestCount();
    auto other = UIImageView::make(CGRectMake(160, 20, 120, 120));
    driver.window()->addSubview(other);
    setImageWithURL(other, server.url("/p/5"));
    // Nothing is pumped between the call and this check, so the picture has to be set within
    // setImageWithURL itself.
    EXPECT_EQ(widthOf(other->image()), 5u);
    EXPECT_EQ(server.http.requestCount(), requests);

    // The view moves on to a cached picture while an older load still waits: that load never
    // puts its picture back, however it ends.
    next = "/held/9";
    ASSERT_TRUE(driver.tapText("Load"));
    // Taken before the second tap, because the view's current operation changes then and the older
    // one could no longer be reached through it.
    auto older = ul_imageRequestOperation(picture);
    ASSERT_TRUE(older);
    next = "/p/5";
    ASSERT_TRUE(driver.tapText("Load"));
    EXPECT_EQ(widthOf(picture->image()), 5u);
    server.letGo();
    // Waits for the older load to end, not to succeed. The settle after it gives a late callback
    // its chance to change the picture before the final check.
    ASSERT_TRUE(driver.pumpUntil([&] { return older->isFinished(); }, hangGuardSeconds));
    driver.settle();
    EXPECT_EQ(widthOf(picture->image()), 5u);
    setSharedImageCache(nullptr);
}

// The same button is used for a good and a failing request, so the views must also recover from
// one run to the next.
TEST(ULCategoryScreen, ATappedRequestDrivesTheSpinnerRefreshControlProgressAndAlert)
{
    PictureServer server;
    UITestDriver driver;
    // The list of visible alerts is static, so alerts left by another test would otherwise be
    // counted here.
    UIAlertView::clearLog();
    auto spinner = UIActivityIndicatorView::make(UIActivityIndicatorViewStyleGray);
    spinner->setFrame(CGRectMake(20, 20, 20, 20));
    auto refresh = UIRefreshControl::make();
    refresh->setFrame(CGRectMake(60, 20, 200, 40));
    auto bar = UIProgressView::make(CGRectMake(20, 80, 200, 2));
    // The element type is spelled out because the three pointers have different types and a plain
    // braced list could not be deduced.
    for (std::shared_ptr<UIView> view : std::initializer_list<std::shared_ptr<UIView>> { spinner, refresh, bar })
        driver.window()->addSubview(view);
    // Read through the reference at each tap; the second half of the test points it elsewhere
    // before tapping again.
    std::string url = server.url("/held/8");
    std::shared_ptr<ULHTTPRequestOperation> running;
    addButton(driver, CGRectMake(20, 120, 120, 44), "Refresh", [&] {
        // Each tap makes a new operation and stores it in running, so later checks on running
        // concern the latest tap.
        auto operation = ULHTTPRequestOperation::make(NSURLRequest(url));
        operation->setResponseSerializer(ULImageResponseSerializer::serializer());
        // The views and the alert are attached before start, so that they are in place for the
        // first state change.
        setAnimatingWithStateOfOperation(spinner, operation);
        setRefreshingWithStateOfOperation(refresh, operation);
        setProgressWithDownloadProgressOfOperation(bar, operation, false);
        showAlertViewForRequestOperationWithErrorOnCompletion(operation, {});
        running = operation;
        operation->start();
    });
    driver.settle();

    ASSERT_TRUE(driver.tapText("Refresh"));
    // The held reply keeps the operation running, so both animations can be observed without
    // racing a quick answer.
    ASSERT_TRUE(driver.pumpUntil([&] { return spinner->isAnimating() && refresh->isRefreshing(); }, hangGuardSeconds));
    server.letGo();
    ASSERT_TRUE(driver.pumpUntil([&] { return running->isFinished() && !spinner->isAnimating() && !refresh->isRefreshing() && bar->progress() == 1.0f; }, hangGuardSeconds));
    driver.settle();
    EXPECT_TRUE(UIAlertView::visibleAlerts().empty()); // no error, no alert

    // A request that cannot connect ends the same way and says so in an alert.
    url = "http://127.0.0.1:1/nothing";
    ASSERT_TRUE(driver.tapText("Refresh"));
    ASSERT_TRUE(driver.pumpUntil([&] { return !UIAlertView::visibleAlerts().empty(); }, hangGuardSeconds));
    auto alert = UIAlertView::visibleAlerts().front();
    ASSERT_TRUE(running->error());
    EXPECT_EQ(alert->title(), "Error");
    // The alert's text has to be the operation's own error description, not a general message.
    EXPECT_EQ(alert->message(), running->error()->localizedDescription());
    EXPECT_FALSE(spinner->isAnimating());
    EXPECT_FALSE(refresh->isRefreshing());
    EXPECT_TRUE(driver.tapAlertButton("Dismiss"));
    EXPECT_TRUE(UIAlertView::visibleAlerts().empty());
}

// Covers two ways a load loses its view, an explicit cancel and a replacement by another load, for
// an image view and a button.
TEST(ULCategoryScreen, PlaceholdersShowFirstAndCancelledOrReplacedLoadsNeverLand)
{
    PictureServer server;
    UITestDriver driver;
    setSharedImageCache(ULImageCache::make());
    // A 2 by 2 picture needs 2 * 2 * 4 = 16 bytes. The checks below compare the pointer, so they
    // demand this very object and not just an equal picture.
    auto placeholder = UIImage::imageWithCGImage(CGImage::makeWithRGBA(2, 2, std::vector<uint8_t>(16, 255).data(), false));
    auto picture = UIImageView::make(CGRectMake(20, 20, 120, 120));
    driver.window()->addSubview(picture);
    auto avatar = UIButton::make(CGRectMake(160, 20, 120, 120));
    driver.window()->addSubview(avatar);
    std::string pictureURL = "/held/9";
    std::string avatarURL = "/held/8";
    addButton(driver, CGRectMake(20, 160, 120, 44), "Picture", [&] { setImageWithURL(picture, server.url(pictureURL), placeholder); });
    addButton(driver, CGRectMake(160, 160, 120, 44), "Avatar", [&] { setImageForState(avatar, UIControlStateNormal, server.url(avatarURL), placeholder); });
    addButton(driver, CGRectMake(20, 220, 120, 44), "Stop", [&] { cancelImageRequestOperation(picture); });
    driver.settle();

    // Both loads wait at the server: the placeholders show meanwhile.
    ASSERT_TRUE(driver.tapText("Picture"));
    ASSERT_TRUE(driver.tapText("Avatar"));
    // Both operations are kept here since the views let go of them: after "Stop" the picture view
    // has none.
    auto pictureLoad = ul_imageRequestOperation(picture);
    auto avatarLoad = ul_imageRequestOperation(avatar);
    ASSERT_TRUE(pictureLoad && avatarLoad);
    EXPECT_EQ(picture->image(), placeholder);
    EXPECT_EQ(avatar->imageForState(UIControlStateNormal), placeholder);

    // The picture's load is stopped; the avatar moves on to a picture that is not cached yet.
    ASSERT_TRUE(driver.tapText("Stop"));
    EXPECT_FALSE(ul_imageRequestOperation(picture));
    // Width 4 has not been loaded into this cache, so the replacement goes to the server while
    // "/held/8" is still waiting there.
    avatarURL = "/p/4";
    ASSERT_TRUE(driver.tapText("Avatar"));
    ASSERT_TRUE(driver.pumpUntil([&] { return widthOf(avatar->imageForState(UIControlStateNormal)) == 4; }, hangGuardSeconds));

    // The held replies arrive late: neither lands.
    server.letGo();
    ASSERT_TRUE(driver.pumpUntil([&] { return pictureLoad->isFinished() && avatarLoad->isFinished(); }, hangGuardSeconds));
    driver.settle();
    // The stopped view keeps its placeholder; width 9 here would mean the cancelled load had
    // landed.
    EXPECT_EQ(picture->image(), placeholder);
    EXPECT_EQ(widthOf(avatar->imageForState(UIControlStateNormal)), 4u);

    // A fresh load of the same picture after the stop shows it.
    ASSERT_TRUE(driver.tapText("Picture"));
    // The server was already let go, so "/held/9" answers without waiting, and the earlier cancel
    // must not block the new load.
    ASSERT_TRUE(driver.pumpUntil([&] { return widthOf(picture->image()) == 9; }, hangGuardSeconds));
    setSharedImageCache(nullptr);
}

} // namespace
