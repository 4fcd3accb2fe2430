// The shared image loader against the stand-in service on loopback.
#include "ImageCacheTestSupport.h"

#include "Libraries/ImageCache/RICache.h"
#include "Libraries/ImageCache/RIImageLoader.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/RunLoop/NSThread.h"

using namespace ImageCacheTest;

namespace {

// Collects what the loader posts, split into pictures with their URLs and errors, so a test can
// pump the run loop and then check what arrived.
class Observer final : public Object, public RIImageLoaderObserver {
public:
    // The constructor is private, which std::make_shared could not reach, so the object is built
    // with a plain new. Each observer is therefore owned by a shared_ptr, the form the loader's
    // calls take.
    static std::shared_ptr<Observer> make() { return std::shared_ptr<Observer>(new Observer()); }
    void imageLoaderDidLoad(const NSNotification& notification) override
    {
        // The tests read these vectors on the main thread without a lock, so an answer delivered
        // on another thread would be a data race.
        EXPECT_TRUE(NSThread::isMainThread());
        images.push_back(RIImageLoader::imageFromNotification(notification));
        urls.push_back(notification.userInfo["imageURL"].stringValue());
    }
    void imageLoaderDidFailToLoad(const NSNotification& notification) override
    {
        errors.push_back(*RIImageLoader::errorFromNotification(notification));
    }
    std::vector<std::shared_ptr<UIImage>> images;
    std::vector<std::string> urls;
    std::vector<Error> errors;
    // Both outcomes count, so a wait on this ends as soon as a load finishes either way. A load
    // that fails unexpectedly then shows up in the checks that follow, not as a timeout.
    size_t answers() const { return images.size() + errors.size(); }

private:
    Observer() = default;
};

// One server and the process-wide loader serve every test of this fixture, so request counts and
// cached pictures carry over from test to test. Each test therefore uses file names of its own,
// and a new test must do the same.
class RIImageLoaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new Server(); }
    static void TearDownTestSuite() { delete s_server; }
    static inline Server* s_server = nullptr;
    // Bound when the fixture object is built, which googletest does after SetUpTestSuite, so the
    // pointer is already set.
    Server& _server = *s_server;
    std::shared_ptr<RIImageLoader> _loader = RIImageLoader::sharedImageLoader();
};

TEST(RIImageLoaderKeys, CacheKeysAreStableAcrossRuns)
{
    // The number is written out, not computed, so any change to the hash fails here. Keys name
    // files that outlive the process: with another hash, pictures stored by an earlier run would
    // no longer be found.
    EXPECT_EQ(RIImageLoader::cacheKeyForURL("http://example.com/a.png"), "RIImageLoader-3805062389");
    EXPECT_EQ(RIImageLoader::hashString(""), 2166136261u);
    // Only the host is kept: user, port and path are cut off, and an IPv6 host loses its brackets.
    EXPECT_EQ(RIImageLoader::errorDomainForURL("http://user@pictures.example.com:8080/a.png"), "pictures.example.com");
    EXPECT_EQ(RIImageLoader::errorDomainForURL("http://[::1]:80/a"), "::1");
    // A URL without a host has nothing to name, so the loader's own domain takes its place.
    EXPECT_EQ(RIImageLoader::errorDomainForURL("file:///tmp/a.png"), RIImageLoaderErrorDomain);
    EXPECT_EQ(RIImageLoader::errorDomainForURL("a.png"), RIImageLoaderErrorDomain);
}

TEST_F(RIImageLoaderTest, TwoObserversShareOneDownloadAndTheBytesAreCachedForAWeek)
{
    std::string url = _server.put("ri-shared.png", pngData(6, 4));
    auto first = Observer::make();
    auto second = Observer::make();
    // Nothing is cached yet, so both calls return null. The second joins the load the first one
    // began, which the request count of 1 below confirms.
    EXPECT_FALSE(_loader->imageForURL(url, first));
    EXPECT_FALSE(_loader->imageForURL(url, second));
    EXPECT_TRUE(_loader->isLoadingImageURL(url));
    ASSERT_TRUE(pumpUntil([&] { return first->answers() == 1 && second->answers() == 1; }));
    ASSERT_TRUE(first->images[0]);
    EXPECT_EQ(first->images[0]->size().width, 6);
    EXPECT_EQ(first->urls[0], url);
    EXPECT_EQ(_server.requestsFor("ri-shared.png"), 1u);
    EXPECT_FALSE(_loader->isLoadingImageURL(url));

    auto key = RIImageLoader::cacheKeyForURL(url);
    // The observers are told before the cache's queued file write is sure to have landed, so the
    // entry needs a wait of its own before its expiry can be read.
    ASSERT_TRUE(pumpUntil([&] { return _loader->hasLoadedImageURL(url); }));
    auto expiry = *RICache::currentCache()->frozenCacheInfo().at(key).date();
    // 604800 seconds is 7 x 86400, one week; the 60 seconds of slack cover the time the test
    // itself takes.
    EXPECT_NEAR(expiry.timeIntervalSinceNow(), 604800, 60);
    // Now answered from the cache at once, without a download.
    EXPECT_TRUE(_loader->imageForURL(url, first));
    EXPECT_EQ(_server.requestsFor("ri-shared.png"), 1u);

    _loader->clearCacheForURL(url);
    EXPECT_FALSE(_loader->hasLoadedImageURL(url));
    _loader->removeObserver(first.get());
    _loader->removeObserver(second.get());
}

TEST_F(RIImageLoaderTest, BodiesThatAreNoPictureFailWith406)
{
    // An HTML error page fails; a picture sent with a 404 status still counts.
    _server->store().putFile("ri-page.png", "<html>not found</html>");
    // The fault changes the status only and leaves the body as stored, so the two files differ in
    // nothing but whether their bytes decode as a picture.
    _server->setFault("/app/files/ri-page.png", DevServerFault { 404, std::nullopt, DevServerFault::Body::Normal, 0, false, -1 });
    std::string picture = _server.put("ri-404.png", pngData());
    _server->setFault("/app/files/ri-404.png", DevServerFault { 404, std::nullopt, DevServerFault::Body::Normal, 0, false, -1 });
    auto observer = Observer::make();
    _loader->loadImageForURL(_server.url("ri-page.png"), observer);
    _loader->loadImageForURL(picture, observer);
    // The two loads may finish in either order, so the test waits for the total and then checks
    // one error and one picture.
    ASSERT_TRUE(pumpUntil([&] { return observer->answers() == 2; }));
    ASSERT_EQ(observer->errors.size(), 1u);
    EXPECT_EQ(observer->errors[0].code, 406);
    // The error's domain is the host of the URL, here the loopback address the server listens on.
    EXPECT_EQ(observer->errors[0].domain, "127.0.0.1");
    EXPECT_EQ(observer->images.size(), 1u);
    EXPECT_FALSE(_loader->hasLoadedImageURL(_server.url("ri-page.png")));

    // A connection failure is passed on as it is.
    _server->setFault("/app/files/ri-drop.png", DevServerFault { 200, std::nullopt, DevServerFault::Body::Normal, 0, true, -1 });
    _loader->loadImageForURL(_server.url("ri-drop.png"), observer);
    ASSERT_TRUE(pumpUntil([&] { return observer->answers() == 3; }));
    // Index 1, because the 406 from the first part is still at index 0. Here the domain is the URL
    // system's own, not the host.
    EXPECT_EQ(observer->errors[1].domain, NSURLErrorDomain);
    EXPECT_EQ(observer->errors[1].code, NSURLErrorNetworkConnectionLost);
    _loader->removeObserver(observer.get());
}

TEST_F(RIImageLoaderTest, LoadsWaitWhileTheMainLoopTracksADrag)
{
    std::string url = _server.put("ri-drag.png", pngData());
    auto observer = Observer::make();
    _loader->loadImageForURL(url, observer);
    // Running only in tracking mode, the start never comes.
    EXPECT_FALSE(NSRunLoop::main()->runUntil([&] { return _server.requestsFor("ri-drag.png") > 0; }, 0.3, UITrackingRunLoopMode));
    // The same load now goes through, which shows that tracking mode held it back and did not drop
    // it.
    ASSERT_TRUE(pumpUntil([&] { return observer->answers() == 1; }));
    EXPECT_EQ(observer->images.size(), 1u);
    _loader->removeObserver(observer.get());
}

TEST_F(RIImageLoaderTest, ALoadAskedOnAnotherThreadStillRuns)
{
    // That thread's loop never runs: the load must not stay "loading" for ever.
    std::string url = _server.put("ri-thread.png", pngData());
    auto observer = Observer::make();
    // Written on the new thread and polled on the main one, hence atomic.
    std::atomic<bool> asked { false };
    NSThread::detachNewThread([&] {
        _loader->loadImageForURL(url, observer);
        asked = true;
    });
    // Once this is set the call on the other thread has returned, so the load is registered before
    // the test waits for its answer.
    ASSERT_TRUE(pumpUntil([&] { return asked.load(); }));
    ASSERT_TRUE(pumpUntil([&] { return observer->answers() == 1; }));
    EXPECT_FALSE(_loader->isLoadingImageURL(url));
    _loader->removeObserver(observer.get());
}

TEST_F(RIImageLoaderTest, CancellingBeforeTheStartSendsNothing)
{
    std::string url = _server.put("ri-cancel.png", pngData());
    auto observer = Observer::make();
    _loader->loadImageForURL(url, observer);
    // The run loop has not turned since the load was asked for, so it is still waiting to start.
    _loader->cancelLoadForURL(url);
    // Cancelling a URL that was not asked for must do nothing.
    _loader->cancelLoadForURL(_server.url("ri-nothing.png"));
    EXPECT_FALSE(_loader->isLoadingImageURL(url));
    // False means the full 0.3 seconds passed without a request.
    EXPECT_FALSE(NSRunLoop::main()->runUntil([&] { return _server.requestsFor("ri-cancel.png") > 0; }, 0.3));
    EXPECT_EQ(observer->answers(), 0u);
    _loader->removeObserver(observer.get(), url);
}

TEST_F(RIImageLoaderTest, AnObserverThatLeftAURLIsNotTold)
{
    std::string url = _server.put("ri-left.png", pngData());
    auto stays = Observer::make();
    auto leaves = Observer::make();
    _loader->loadImageForURL(url, stays);
    _loader->loadImageForURL(url, leaves);
    // Leaves this one URL only; the load goes on for the observer that stays.
    _loader->removeObserver(leaves.get(), url);
    ASSERT_TRUE(pumpUntil([&] { return stays->answers() == 1; }));
    // Lets notices still queued arrive, so that a wrong one would be counted below.
    drainMainQueue();
    EXPECT_EQ(leaves->answers(), 0u);
    _loader->removeObserver(stays.get());
}

TEST_F(RIImageLoaderTest, EachResponseStartsAFreshBody)
{
    std::string url = _server.put("ri-body.png", pngData());
    _server->setFault("/app/files/ri-body.png", DevServerFault { 200, std::nullopt, DevServerFault::Body::Normal, 300, false, 1 });
    // The connection is driven by hand with no loader behind it. The 300 ms delay on the server's
    // real answer keeps it out of the way of the calls below.
    auto connection = RIImageLoadConnection::initWithImageURL(url, nullptr);
    connection->start();
    auto& urlConnection = *connection->connection();
    connection->connectionDidReceiveResponse(urlConnection, NSHTTPURLResponse(url, 200, {}));
    connection->connectionDidReceiveData(urlConnection, Data::fromString("first body"));
    // A URL connection may report more than one response for one load, and each one restarts the
    // body. Without the reset the data would read "first bodysecond" and would not decode.
    connection->connectionDidReceiveResponse(urlConnection, NSHTTPURLResponse(url, 200, {}));
    connection->connectionDidReceiveData(urlConnection, Data::fromString("second"));
    EXPECT_EQ(connection->responseData(), Data::fromString("second"));
    connection->cancel();
}

} // namespace
