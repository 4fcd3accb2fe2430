// The downloader, the manager and the prefetcher against the stand-in service on loopback.
#include "ImageCacheTestSupport.h"

#include "Libraries/ImageCache/IMImageDownloader.h"
#include "Libraries/ImageCache/IMImageDownloaderOperation.h"
#include "Libraries/ImageCache/IMImageManager.h"
#include "Libraries/ImageCache/IMImagePrefetcher.h"
#include "Platform/Foundation/Digest.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/UIKit/UIApplication.h"
#include "Tests/Support/HangGuard.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <thread>

using namespace ImageCacheTest;

namespace {

// Drives pictures through download, cache and prefetch, and checks the answers, their thread and
// order, and what the cache holds afterwards. The fixture gives each test a cache namespace and a
// manager of its own, while one server and its request log last for the whole suite. A typical
// test puts bytes on the server, requests the URL, pumps the main run loop until the final answer,
// and waits for the manager to go idle before it looks at the cache, since storing follows the
// answer. Server faults hold replies back so that a request can be caught half way.
struct Answer {
    std::shared_ptr<UIImage> image;
    std::optional<Error> error;
    // A picture fresh from the network carries None, so None by itself does not mean failure.
    IMImageCacheSource source { IMImageCacheSourceNone };
    bool finished { false };
};

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GoogleTest builds a new fixture object for each test, so the counter has to be static to
        // give pipeline1, pipeline2 and so on. Separate namespaces keep one test from finding
        // another's pictures.
        static int counter = 0;
        _cache = IMImageCache::initWithNamespace("pipeline" + std::to_string(++counter));
        _manager = IMImageManager::make(_cache);
    }
    // The result is dropped on purpose: a test that stored nothing may have no directory to
    // remove.
    void TearDown() override { (void)NSFileManager::defaultManager()->removeItemAtPath(_cache->diskCachePath()); }

    // Requests the URL and returns the answers it gets, in order (on the main thread).
    std::shared_ptr<std::vector<Answer>> request(const std::string& url, uint32_t options = 0,
        std::shared_ptr<IMImageCombinedOperation>* operation = nullptr)
    {
        // The block shares ownership of the vector, since it may run long after this method has
        // returned. An answer given during the call is already in the vector on return, and tests
        // check its size without pumping to prove that.
        auto answers = std::make_shared<std::vector<Answer>>();
        auto made = _manager->downloadWithURL(url, options, nullptr, [answers](auto image, auto error, auto source, bool finished) {
            EXPECT_TRUE(NSThread::isMainThread());
            answers->push_back({ image, error, source, finished });
        });
        // Set only after the call has returned, so an immediate answer arrives before the caller
        // holds the operation.
        if (operation)
            *operation = made;
        return answers;
    }
    // Looks at the last answer alone, so earlier answers, such as the cached picture of a refresh,
    // do not matter. No answer yet counts as unfinished.
    static bool finished(const std::shared_ptr<std::vector<Answer>>& answers)
    {
        return !answers->empty() && answers->back().finished;
    }
    // The manager stores and forgets a request right after its final answer.
    bool settled() { return pumpUntil([&] { return !_manager->isRunning(); }); }

    // One stand-in for the suite (each test serves names of its own): stopping a server waits
    // for the client's idle keep-alive connections.
    static void SetUpTestSuite() { s_server = new Server(); }
    static void TearDownTestSuite() { delete s_server; }
    static inline Server* s_server = nullptr;
    // Bound when the fixture object is built, which GoogleTest does after SetUpTestSuite, so
    // s_server is already set.
    Server& _server = *s_server;
    std::shared_ptr<IMImageCache> _cache;
    std::shared_ptr<IMImageManager> _manager;
};

// Takes one picture through the network, memory and disk in turn. The request count staying at 1
// shows that the last two answers needed no download.
TEST_F(PipelineTest, ADownloadedPictureIsReportedStoredAndThenServedFromMemory)
{
    std::string url = _server.put("a.png", pngData(12, 9));
    auto answers = request(url);
    ASSERT_TRUE(pumpUntil([&] { return finished(answers); }));
    ASSERT_EQ(answers->size(), 1u);
    ASSERT_TRUE((*answers)[0].image);
    EXPECT_EQ((*answers)[0].image->size().width, 12);
    EXPECT_EQ((*answers)[0].source, IMImageCacheSourceNone);
    // The file is written after the answer, so the disk checks below would race with the store
    // without this wait.
    ASSERT_TRUE(settled());

    // On disk under the URL's MD5, byte for byte as served.
    EXPECT_TRUE(_manager->diskImageExistsForURL(url));
    // The comparison encodes the picture a second time, so it relies on pngData giving the same
    // bytes for the same arguments.
    EXPECT_EQ(dataWithContentsOfFile(_cache->diskCachePath() + "/" + md5String(url)).value(), pngData(12, 9));

    // The next request on the main thread answers before it returns, from memory.
    auto again = request(url);
    ASSERT_EQ(again->size(), 1u);
    EXPECT_EQ((*again)[0].source, IMImageCacheSourceMemory);
    EXPECT_EQ(_server.requestsFor("a.png"), 1u);

    // And from disk once memory is gone, without another download.
    _cache->clearMemory();
    auto fromDisk = request(url);
    ASSERT_TRUE(pumpUntil([&] { return finished(fromDisk); }));
    EXPECT_EQ((*fromDisk)[0].source, IMImageCacheSourceDisk);
    EXPECT_EQ(_server.requestsFor("a.png"), 1u);
}

// A downloaded picture is its bytes decoded plainly: the same pixels, the scale its name gives,
// a bitmap of its own in a drawing layout.
TEST_F(PipelineTest, ADownloadedPictureHasItsBytesPixelsAndItsNamesScale)
{
    struct Case {
        std::string name;
        Data bytes;
        double scale;
    };
    // The half-transparent PNG covers alpha, the JPEG covers the opaque path, and the last name
    // carries a scale. Width and height differ in each, so swapped sides would show.
    const Case cases[] = {
        { "pixels.png", pngData(13, 7, { 10, 200, 30, 128 }), 1 },
        { "pixels.jpg", jpegData(9, 11), 1 },
        { "pixels@2x.png", pngData(6, 4), 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answers = request(_server.put(c.name, c.bytes));
        ASSERT_TRUE(pumpUntil([&] { return finished(answers); }));
        auto got = answers->back().image;
        // Decoded from the bytes alone, the reference knows nothing of the name, so it serves for
        // pixels and pixel sizes while the scale is checked against the case.
        auto plain = UIImage::imageWithData(c.bytes);
        ASSERT_TRUE(got && plain);
        EXPECT_EQ(got->scale(), c.scale);
        const auto& bitmap = got->CGImage();
        const auto& reference = plain->CGImage();
        // Either layout will do: premultiplied alpha for pictures with transparency, or a skipped
        // alpha byte for opaque ones.
        EXPECT_TRUE(bitmap->alphaInfo() == kCGImageAlphaPremultipliedFirst
            || bitmap->alphaInfo() == kCGImageAlphaNoneSkipFirst);
        // These two must stop the test on a mismatch, because the loops below index both bitmaps
        // with the reference's size.
        ASSERT_EQ(bitmap->width(), reference->width());
        ASSERT_EQ(bitmap->height(), reference->height());
        for (size_t y = 0; y < reference->height(); ++y)
            for (size_t x = 0; x < reference->width(); ++x)
                ASSERT_EQ(bitmap->pixelAt(x, y), reference->pixelAt(x, y)) << x << "," << y;
        ASSERT_TRUE(settled());
    }
}

// The download's thread waits for the main thread's answer: the picture is stored and the
// request forgotten only after the completed block has returned.
TEST_F(PipelineTest, TheAnswerOnTheMainThreadComesBeforeTheStoreAndTheEnd)
{
    std::string url = _server.put("waits.png", pngData(6, 5));
    // Both observed flags start at the opposite of what is expected, so a block that never set
    // them would fail the checks.
    bool answered = false, runningDuringAnswer = false, inMemoryDuringAnswer = true;
    _manager->downloadWithURL(url, 0, nullptr, [&](auto image, auto, auto, bool finished) {
        // A failing ASSERT leaves only this block, so answered would stay false and the pump below
        // would report the failure.
        ASSERT_TRUE(NSThread::isMainThread());
        ASSERT_TRUE(image && finished);
        runningDuringAnswer = _manager->isRunning();
        inMemoryDuringAnswer = _cache->imageFromMemoryCacheForKey(url) != nullptr;
        answered = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return answered; }));
    EXPECT_TRUE(runningDuringAnswer);
    EXPECT_FALSE(inMemoryDuringAnswer);
    ASSERT_TRUE(settled());
    // The same lookup that found nothing during the answer succeeds once the manager is idle,
    // which places the store between the two.
    EXPECT_TRUE(_cache->imageFromMemoryCacheForKey(url));
}

// The download's thread hands the answer to the main thread and goes on: with one download at
// a time, the second picture is fetched while the main thread has not yet taken the first, and
// the answers then come in order, each before its store.
TEST_F(PipelineTest, TheNextDownloadDoesNotWaitForTheMainThread)
{
    // With a single slot, a first download that waited for the main thread would keep the second
    // from starting for as long as this thread sleeps below.
    _manager->imageDownloader()->setMaxConcurrentDownloads(1);
    std::string first = _server.put("lane-a.png", pngData(4, 3)), second = _server.put("lane-b.png", pngData(5, 3));
    // The first reply is held back so that both downloads are registered before either can end.
    _server->setFault("/app/files/lane-a.png", DevServerFault { 200, std::nullopt, DevServerFault::Body::Normal, 300, false, 1 });
    std::vector<std::string> order;
    bool storedBeforeAnswer = false;
    for (const auto& url : { first, second })
        _manager->downloadWithURL(url, 0, nullptr, [&, url](auto image, auto, auto, bool finished) {
            ASSERT_TRUE(image && finished);
            // Collected with |= so that an early store seen in either answer is kept and a later
            // good answer cannot hide it.
            storedBeforeAnswer |= _cache->imageFromMemoryCacheForKey(url) != nullptr;
            order.push_back(url);
        });
    // Both wait in the downloader (the first one's reply is held back).
    ASSERT_TRUE(pumpUntil([&] { return _manager->imageDownloader()->currentDownloadCount() == 2; }));

    // The main thread stays away meanwhile.
    for (int i = 0; i < 1000 && _server.requestsFor("lane-b.png") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above sleeps at most 1000 times 10 ms, about 10 seconds, and never pumps. No block
    // can run on the main thread meanwhile, so the second request must have started while the
    // first answer was still waiting.
    EXPECT_EQ(_server.requestsFor("lane-b.png"), 1u);
    EXPECT_TRUE(order.empty());

    ASSERT_TRUE(pumpUntil([&] { return order.size() == 2; }));
    // The queued answers arrive in download order once the main loop runs.
    EXPECT_EQ(order, (std::vector<std::string> { first, second }));
    EXPECT_FALSE(storedBeforeAnswer);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(_cache->imageFromMemoryCacheForKey(first));
    EXPECT_TRUE(_cache->imageFromMemoryCacheForKey(second));
}

// All three requests are made in one go while the reply is held back, so the later two meet a
// download that has not ended.
TEST_F(PipelineTest, RequestsForOneURLShareOneDownload)
{
    std::string url = _server.put("shared.png", pngData());
    _server->setFault("/app/files/shared.png", DevServerFault { 200, std::nullopt, DevServerFault::Body::Normal, 300, false, 1 });
    auto first = request(url);
    auto second = request(url);
    auto third = request(url);
    ASSERT_TRUE(pumpUntil([&] { return finished(first) && finished(second) && finished(third); }));
    for (auto& answers : { first, second, third }) {
        ASSERT_EQ(answers->size(), 1u);
        EXPECT_TRUE(answers->front().image);
    }
    // Compares pointers, not pixels: the callers get the same decoded object, so the bytes were
    // decoded once for both.
    EXPECT_EQ((*first)[0].image, (*second)[0].image);
    EXPECT_EQ(_server.requestsFor("shared.png"), 1u);
}

TEST_F(PipelineTest, CancellingOneCallerLeavesTheOthersServed)
{
    std::string url = _server.put("slow.png", pngData());
    _server->setFault("/app/files/slow.png", DevServerFault { 200, std::nullopt, DevServerFault::Body::Normal, 300, false, 1 });
    std::shared_ptr<IMImageCombinedOperation> cancelled;
    auto dropped = request(url, 0, &cancelled);
    auto kept = request(url);
    // Cancels only when the manager holds both requests and the server has seen the single
    // download, so the cancel falls into a running transfer.
    ASSERT_TRUE(pumpUntil([&] { return _manager->runningOperations().size() == 2 && _server.requestsFor("slow.png") == 1; }));
    cancelled->cancel();
    // The cancelled request leaves at once; the other one is still waiting.
    EXPECT_EQ(_manager->runningOperations().size(), 1u);
    // The manager must still be busy here, or the cancel would have taken the other caller's
    // request with it.
    EXPECT_TRUE(_manager->isRunning());
    ASSERT_TRUE(pumpUntil([&] { return finished(kept); }));
    EXPECT_TRUE((*kept)[0].image);
    EXPECT_TRUE(settled());
    // An answer to the cancelled request might still sit in the main queue, so the queue is
    // emptied before the test concludes that none came.
    drainMainQueue();
    EXPECT_TRUE(dropped->empty());
}

TEST_F(PipelineTest, CancellingTheOnlyCallerStopsTheDownload)
{
    std::string url = _server.put("stop.png", pngData());
    _server->setFault("/app/files/stop.png", DevServerFault { 200, std::nullopt, DevServerFault::Body::Normal, 400, false, 1 });
    std::shared_ptr<IMImageCombinedOperation> operation;
    auto answers = request(url, 0, &operation);
    // A count of 1 shows that the request has passed the cache lookup and reached the downloader,
    // so the cancel has a download to stop.
    ASSERT_TRUE(pumpUntil([&] { return _manager->imageDownloader()->currentDownloadCount() == 1; }));
    operation->cancel();
    // The manager forgets the request inside cancel(), while the downloader may need a moment to
    // wind down, hence the pump on the next line.
    EXPECT_FALSE(_manager->isRunning());
    ASSERT_TRUE(pumpUntil([&] { return _manager->imageDownloader()->currentDownloadCount() == 0; }));
    drainMainQueue();
    EXPECT_TRUE(answers->empty());
    EXPECT_TRUE(operation->isCancelled());
}

TEST_F(PipelineTest, ServerFailuresAreRememberedUntilARetryIsAsked)
{
    // Nothing is put under this name, so the server answers 404.
    std::string missing = _server.url("missing.png");
    auto first = request(missing);
    ASSERT_TRUE(pumpUntil([&] { return finished(first); }));
    ASSERT_TRUE((*first)[0].error);
    EXPECT_EQ((*first)[0].error->domain, NSURLErrorDomain);
    // An HTTP failure keeps its status as the error code, inside the URL error domain.
    EXPECT_EQ((*first)[0].error->code, 404);
    ASSERT_TRUE(settled());
    EXPECT_EQ(_manager->failedURLs(), std::vector<std::string> { missing });
    // The worker that ran it is free again.
    EXPECT_TRUE(pumpUntil([&] { return _manager->imageDownloader()->currentDownloadCount() == 0; }));

    // The remembered failure is told apart by its code: -1100 instead of the 404 the server gave.
    // The request count of 1 confirms that the server was not asked again.
    auto second = request(missing);
    ASSERT_EQ(second->size(), 1u); // at once, no download
    EXPECT_EQ((*second)[0].error->code, -1100);
    EXPECT_EQ(_server.requestsFor("missing.png"), 1u);

    // The picture exists from here on, but the URL is still on the failed list, so the request
    // needs the retry option to reach the server.
    _server.put("missing.png", pngData());
    auto retried = request(missing, IMManagerOptionRetryFailed);
    ASSERT_TRUE(pumpUntil([&] { return finished(retried); }));
    EXPECT_TRUE((*retried)[0].image);
}

// Runs four ways to fail through the same checks: a body that is no picture, an empty body, an
// HTTP error and a dropped connection. The first two report the image domain with code 0, the
// others the URL domain.
TEST_F(PipelineTest, BadAnswersEndInClearErrors)
{
    struct Case {
        std::string name;
        std::optional<Data> bytes;
        DevServerFault fault;
        std::string domain;
        long code;
        bool remembered;
    } cases[] = {
        { "corrupt.png", Data::fromString("\x89PNG this is no picture"), {}, IMImageErrorDomain, 0, true },
        { "empty.png", Data(), {}, IMImageErrorDomain, 0, true },
        { "error.png", pngData(), DevServerFault { 500, std::nullopt, DevServerFault::Body::Normal, 0, false, -1 }, NSURLErrorDomain, 500, true },
        { "dropped.png", pngData(), DevServerFault { 200, std::nullopt, DevServerFault::Body::Normal, 0, true, -1 }, NSURLErrorDomain, NSURLErrorNetworkConnectionLost, true },
    };
    for (const auto& c : cases) {
        std::string url = c.bytes ? _server.put(c.name, *c.bytes) : _server.url(c.name);
        // Only a fault that changes the status or drops the connection is set; the cases without
        // one fail because of their bytes.
        if (c.fault.httpStatus != 200 || c.fault.dropConnection)
            _server->setFault("/app/files/" + c.name, c.fault);
        auto answers = request(url);
        ASSERT_TRUE(pumpUntil([&] { return finished(answers); })) << c.name;
        ASSERT_EQ(answers->size(), 1u);
        EXPECT_FALSE((*answers)[0].image) << c.name;
        ASSERT_TRUE((*answers)[0].error) << c.name;
        EXPECT_EQ((*answers)[0].error->domain, c.domain) << c.name;
        EXPECT_EQ((*answers)[0].error->code, c.code) << c.name;
        ASSERT_TRUE(settled());
        auto failed = _manager->failedURLs();
        // Compares membership in the failed list with the expected flag, so a URL missing from it
        // and a URL wrongly on it both fail.
        EXPECT_EQ(std::find(failed.begin(), failed.end(), url) != failed.end(), c.remembered) << c.name;
    }
    // The namespace belongs to this test alone and each case has settled, so a count of zero means
    // that no bad body was written, not even the corrupt one that arrived whole.
    EXPECT_EQ(dynamic_cast<const IMImageCache*>(_cache.get())->getDiskCount(), 0u);
}

TEST_F(PipelineTest, TimeOutsAreNotRemembered)
{
    std::string url = _server.put("late.png", pngData());
    // The reply is held back for longer than the 0.3 second limit set next, so the first request
    // runs into the timeout.
    _server->setFault("/app/files/late.png", DevServerFault { 200, std::nullopt, DevServerFault::Body::Normal, 1500, false, 1 });
    _manager->imageDownloader()->setDownloadTimeout(0.3);
    auto answers = request(url);
    ASSERT_TRUE(pumpUntil([&] { return finished(answers); }));
    ASSERT_TRUE((*answers)[0].error);
    EXPECT_EQ((*answers)[0].error->code, NSURLErrorTimedOut);
    ASSERT_TRUE(settled());
    // Unlike a 404 or a lost connection, a timeout leaves the URL off the failed list, so the
    // second request below needs no retry option.
    EXPECT_TRUE(_manager->failedURLs().empty());
    // Raises the limit again so that the new download has time to finish.
    _manager->imageDownloader()->setDownloadTimeout(15);
    auto again = request(url);
    ASSERT_TRUE(pumpUntil([&] { return finished(again); }));
    EXPECT_TRUE((*again)[0].image);
}

TEST_F(PipelineTest, NoURLAndNoBlockAreHandled)
{
    // An empty string, one with spaces and one with raw UTF-8 bytes that were not percent-encoded
    // are all refused. The answer is there as soon as request() returns.
    for (std::string bad : { "", "not a url", "http://x/\xE4\xB8\xAD" }) {
        auto answers = request(bad);
        ASSERT_EQ(answers->size(), 1u) << bad;
        EXPECT_EQ((*answers)[0].error->code, -1100);
        EXPECT_TRUE((*answers)[0].finished);
    }
    EXPECT_FALSE(_manager->isRunning());
    // Without a completed block every road is a no-op.
    std::string url = _server.put("quiet.png", pngData());
    // The three calls cover a download that succeeds, a URL refused at once and a 404, each with
    // no block to call.
    _manager->downloadWithURL(url, 0, nullptr, nullptr);
    _manager->downloadWithURL("", 0, nullptr, nullptr);
    _manager->downloadWithURL(_server.url("nothing.png"), 0, nullptr, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !_manager->isRunning(); }));
    // A missing block must not skip the store: the good picture still ends up on disk.
    EXPECT_TRUE(_manager->diskImageExistsForURL(url));
}

TEST_F(PipelineTest, AnimatedPicturesComeThroughWithTheirFrames)
{
    // The frames are solid red, green and blue, each shown for 10 hundredths of a second.
    std::string gif = _server.put("anim.gif", makeGIF(4, 4, { fullFrame(4, 4, 0, 10), fullFrame(4, 4, 1, 10), fullFrame(4, 4, 2, 10) }));
    std::string webp = _server.put("anim.webp", makeAnimatedWebP({ solidPicture(4, 4, { 255, 0, 0, 255 }), solidPicture(4, 4, { 0, 255, 0, 255 }) }, 50));
    auto gifAnswers = request(gif);
    auto webpAnswers = request(webp);
    ASSERT_TRUE(pumpUntil([&] { return finished(gifAnswers) && finished(webpAnswers); }));
    ASSERT_TRUE((*gifAnswers)[0].image);
    EXPECT_EQ((*gifAnswers)[0].image->images().size(), 3u);
    ASSERT_TRUE(settled());
    // Three frames of 0.10 s add up to 0.3 s; the tolerance allows for rounding in the sum.
    EXPECT_NEAR((*gifAnswers)[0].image->duration(), 0.3, 1e-6);
    ASSERT_TRUE((*webpAnswers)[0].image);
    EXPECT_EQ((*webpAnswers)[0].image->images().size(), 2u);
    // Stored as received: the GIF stays a GIF and decodes animated from disk.
    ASSERT_TRUE(_manager->diskImageExistsForURL(gif));
    _cache->clearMemory();
    // Asks the cache directly, past the manager, with memory cleared first, so the frames can only
    // come from the stored file.
    auto fromDisk = _cache->imageFromDiskCacheForKey(gif);
    ASSERT_TRUE(fromDisk);
    EXPECT_EQ(fromDisk->images().size(), 3u);
}

TEST_F(PipelineTest, AKeyFilterLetsURLsShareAnEntry)
{
    // Cuts the key at the first question mark, so "q.png?v=1" and "q.png?v=2" both become "q.png".
    // Without one, find returns npos and substr keeps the whole URL.
    _manager->setCacheKeyFilter([](const std::string& url) { return url.substr(0, url.find('?')); });
    std::string url = _server.put("q.png", pngData());
    auto first = request(url + "?v=1");
    ASSERT_TRUE(pumpUntil([&] { return finished(first); }));
    ASSERT_TRUE(settled());
    // This exact URL was never requested before; it is answered at once from memory because its
    // key equals the first one's.
    auto second = request(url + "?v=2");
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ((*second)[0].source, IMImageCacheSourceMemory);
}

class Delegate final : public IMImageManagerDelegate {
public:
    bool allow { true };
    // Atomic so that the count stays sound if transforms run on a thread other than the one that
    // reads it.
    std::atomic<int> transforms { 0 };
    std::optional<bool> imageManagerShouldDownloadImageForURL(IMImageManager&, const std::string&) override { return allow; }
    std::optional<std::shared_ptr<UIImage>> imageManagerTransformDownloadedImageWithURL(IMImageManager&, const std::shared_ptr<UIImage>&, const std::string&) override
    {
        ++transforms;
        // The result is 2 by 2 whatever comes in, so a width of 2 where 8 was served proves that
        // the transform was applied.
        return UIImage::imageWithCGImage(solidPicture(2, 2, { 0, 0, 0, 255 }));
    }
};

TEST_F(PipelineTest, TheDelegateDecidesAndTransformsStillImagesOnly)
{
    auto delegate = std::make_shared<Delegate>();
    _manager->setDelegate(delegate);
    delegate->allow = false;
    auto declined = request(_server.put("d.png", pngData()));
    // A declined request is not answered inside the call; its final answer follows through the run
    // loop with neither picture nor error, and the server sees no request.
    ASSERT_EQ(declined->size(), 0u);
    ASSERT_TRUE(pumpUntil([&] { return finished(declined); }));
    EXPECT_FALSE((*declined)[0].image);
    EXPECT_FALSE((*declined)[0].error);
    EXPECT_EQ(_server.requestsFor("d.png"), 0u);

    delegate->allow = true;
    std::string still = _server.put("t.png", pngData(8, 8));
    auto transformed = request(still);
    ASSERT_TRUE(pumpUntil([&] { return finished(transformed); }));
    EXPECT_EQ((*transformed)[0].image->size().width, 2);
    // Stored re-encoded from the transformed picture.
    ASSERT_TRUE(pumpUntil([&] { return _manager->diskImageExistsForURL(still); }));
    _cache->clearMemory();
    // Reads 2, not the served 8, so the file holds the transformed picture and not the downloaded
    // bytes.
    EXPECT_EQ(_cache->imageFromDiskCacheForKey(still)->size().width, 2);

    auto animated = request(_server.put("a.gif", makeGIF(2, 2, { fullFrame(2, 2, 0, 10), fullFrame(2, 2, 1, 10) })));
    ASSERT_TRUE(pumpUntil([&] { return finished(animated); }));
    EXPECT_EQ((*animated)[0].image->images().size(), 2u);
    // Only t.png was transformed: d.png was declined before any download, and the animated GIF
    // passed through with both frames.
    EXPECT_EQ(delegate->transforms, 1);
}

TEST_F(PipelineTest, RefreshingACachedPictureReportsTheCachedOneFirst)
{
    std::string url = _server.put("r.png", pngData(5, 5));
    auto first = request(url);
    ASSERT_TRUE(pumpUntil([&] { return finished(first); }));
    ASSERT_TRUE(settled());
    // Replaces the file on the server under the same URL, so the cache holds a picture 5 wide
    // while a download now gives one 7 wide.
    _server.put("r.png", pngData(7, 7));
    auto refreshed = request(url, IMManagerOptionRefreshCached);
    // Two answers are due for one request, the cached picture and then the downloaded one, so the
    // wait is for the count.
    ASSERT_TRUE(pumpUntil([&] { return refreshed->size() == 2; }));
    EXPECT_EQ((*refreshed)[0].source, IMImageCacheSourceMemory);
    EXPECT_EQ((*refreshed)[0].image->size().width, 5);
    EXPECT_EQ((*refreshed)[1].source, IMImageCacheSourceNone);
    EXPECT_EQ((*refreshed)[1].image->size().width, 7);
    EXPECT_TRUE((*refreshed)[1].finished);
}

// Downloader

TEST_F(PipelineTest, ProgressStartsUnknownThenGivesTheExpectedSize)
{
    std::string url = _server.put("p.png", pngData(40, 40));
    auto downloader = IMImageDownloader::make();
    // The downloader may call the blocks away from the main thread, so the list is locked and the
    // flag is atomic.
    std::mutex lock;
    std::vector<std::pair<int64_t, int64_t>> progress;
    std::atomic<bool> done { false };
    downloader->downloadImageWithURL(url, 0, [&](int64_t received, int64_t expected) {
        std::lock_guard guard(lock);
        progress.push_back({ received, expected });
    }, [&](auto image, auto data, auto error, bool finished) {
        EXPECT_TRUE(image);
        EXPECT_TRUE(data);
        EXPECT_FALSE(error);
        EXPECT_TRUE(finished);
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    std::lock_guard guard(lock);
    // At least three reports are due: one before the response, one for the response and one for
    // the data. The body may arrive in several pieces, so the count has no upper limit and the
    // last entry is checked with back().
    ASSERT_GE(progress.size(), 3u);
    int64_t size = int64_t(pngData(40, 40).length());
    // An expected size of -1 means not known yet; the response then supplies it while the received
    // count is still 0.
    EXPECT_EQ(progress[0], std::make_pair(int64_t(0), int64_t(-1)));
    EXPECT_EQ(progress[1], std::make_pair(int64_t(0), size));
    EXPECT_EQ(progress.back(), std::make_pair(size, size));
    // The Accept header advertises WebP.
    for (const auto& request : _server->requests()) {
        if (request.path == "/app/files/p.png") {
            // A missing q value counts as 1, so the 0.8 ranks other image types below WebP.
            EXPECT_EQ(request.headers.at("Accept"), "image/webp,image/*;q=0.8");
        }
    }
}

TEST_F(PipelineTest, ACallerWhoJoinsAsTheDownloadEndsIsStillAnswered)
{
    // The second caller registers from inside the first caller's final answer: it must either
    // join the finished download (too late) or start a new one, never wait for ever.
    std::string url = _server.put("join.png", pngData());
    auto downloader = IMImageDownloader::make();
    std::atomic<bool> secondAnswered { false };
    // The inner block answers only after this one has asked again, so the flag it sets shows that
    // the second caller was not lost.
    downloader->downloadImageWithURL(url, 0, nullptr, [&, downloader, url](auto image, auto, auto, bool) {
        EXPECT_TRUE(image);
        downloader->downloadImageWithURL(url, 0, nullptr, [&](auto image, auto, auto, bool finished) {
            EXPECT_TRUE(image);
            EXPECT_TRUE(finished);
            secondAnswered = true;
        });
    });
    EXPECT_TRUE(pumpUntil([&] { return secondAnswered.load(); }));
    // Two requests reach the server, so the late caller got a new download and not the finished
    // one. No cache sits in front of a bare downloader.
    EXPECT_EQ(_server.requestsFor("join.png"), 2u);
}

TEST_F(PipelineTest, AnEmptyURLAnswersAtOnceWithoutADownload)
{
    auto downloader = IMImageDownloader::make();
    // A plain bool is enough, because the block runs before the call returns.
    bool called = false;
    auto token = downloader->downloadImageWithURL("", 0, nullptr, [&](auto image, auto data, auto error, bool finished) {
        // One check covers all four values: no picture, no data and no error, and finished is
        // false as well.
        EXPECT_FALSE(image || data || error || finished);
        called = true;
    });
    EXPECT_TRUE(called);
    // With no download there is nothing to cancel, so no token is returned.
    EXPECT_FALSE(token);
    EXPECT_EQ(downloader->currentDownloadCount(), 0u);
}

TEST_F(PipelineTest, LastInFirstOutStartsTheNewestWaitingDownloadFirst)
{
    for (auto name : { "blocker.png", "A.png", "B.png", "C.png" })
        _server.put(name, pngData());
    _server->setFault("/app/files/blocker.png", DevServerFault { 200, std::nullopt, DevServerFault::Body::Normal, 300, false, 1 });
    auto downloader = IMImageDownloader::make();
    downloader->setMaxConcurrentDownloads(1);
    downloader->setExecutionOrder(IMDownloaderOrderLastInFirstOut);
    std::atomic<int> done { 0 };
    auto count = [&](auto, auto, auto, bool) { ++done; };
    downloader->downloadImageWithURL(_server.url("blocker.png"), 0, nullptr, count);
    // The blocker has to hold the only slot before the others are queued; otherwise one of them
    // could start first and spoil the order.
    ASSERT_TRUE(pumpUntil([&] { return _server.requestsFor("blocker.png") == 1; }));
    for (auto name : { "A.png", "B.png", "C.png" })
        downloader->downloadImageWithURL(_server.url(name), 0, nullptr, count);
    ASSERT_TRUE(pumpUntil([&] { return done == 4; }));
    // The order is taken from the server's request log, since that shows when downloads start. The
    // substr(11) below drops "/app/files/", which is 11 characters long, and leaves "A.png".
    std::vector<std::string> order;
    for (const auto& request : _server->requests())
        if (request.path == "/app/files/A.png" || request.path == "/app/files/B.png" || request.path == "/app/files/C.png")
            order.push_back(request.path.substr(11));
    // Queued as A, B, C behind the blocker, they are fetched as C, B, A.
    EXPECT_EQ(order, (std::vector<std::string> { "C.png", "B.png", "A.png" }));
}

// A noisy JPEG (so its scan is long enough to cut in half) carrying the EXIF orientation.
Data orientedJPEG(uint16_t orientation)
{
    // The sides differ, so a bitmap that had been turned would show 48 by 64.
    const size_t w = 64, h = 48;
    // A fixed seed gives the same noise, and so the same picture, on every run.
    std::mt19937 random { 7 };
    std::vector<uint8_t> px(w * h * 4);
    for (size_t i = 0; i < w * h; ++i) {
        px[4 * i] = uint8_t(random());
        px[4 * i + 1] = uint8_t(random());
        px[4 * i + 2] = uint8_t(random());
        px[4 * i + 3] = 255;
    }
    Data jpeg = UIImageJPEGRepresentation(UIImage::imageWithCGImage(CGImage::makeWithRGBA(w, h, px.data(), false)), 0.9).value();
    // APP1 "Exif": a big-endian TIFF header and one IFD entry, 0x0112 SHORT = orientation.
    const uint8_t app1[] = { 0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0x00, 0x2A, 0, 0, 0, 8, 0x00, 0x01,
        0x01, 0x12, 0x00, 0x03, 0, 0, 0, 1, uint8_t(orientation >> 8), uint8_t(orientation), 0, 0, 0, 0, 0, 0 };
    // The two-byte start marker must stay first, so the segment goes in right behind it. The
    // segment is 36 bytes long and its length field says 0x0022, or 34, because the two marker
    // bytes are not counted.
    Data out(jpeg.bytes(), 2);
    out.append(app1, sizeof app1);
    out.append(jpeg.bytes() + 2, jpeg.length() - 2);
    return out;
}

// Feeds a progressive download by hand, as its connection would: the response, the body in two
// halves, the end.
struct FedDownload {
    struct Report {
        std::shared_ptr<UIImage> image;
        bool hasData;
        bool finished;
        // Recorded because partial and final answers may arrive on different threads.
        bool onMain;
    };
    // Guards both lists: run() may be on a worker thread while the main thread reads the lists or
    // takes a partial image.
    std::mutex lock;
    std::vector<Report> reports;
    std::vector<std::pair<int64_t, int64_t>> progress;

    // Makes each call on the calling thread, one after the other, so the caller's choice of thread
    // decides where the operation believes its connection runs.
    void run(const Data& body)
    {
        std::string url = "http://127.0.0.1:9/partial.jpg";
        auto operation = IMImageDownloaderOperation::make(NSURLRequest(url), IMDownloaderOptionProgressive,
            [this](int64_t received, int64_t expected) {
                std::lock_guard guard(lock);
                progress.push_back({ received, expected });
            },
            [this](auto image, auto data, auto, bool finished) {
                std::lock_guard guard(lock);
                reports.push_back({ image, data.has_value(), finished, NSThread::isMainThread() });
            },
            nullptr);
        // The last argument leaves the connection unstarted. It is only passed along to the
        // delegate calls, and nothing is fetched from the URL.
        auto connection = NSURLConnection::make(NSURLRequest(url), operation, false);
        // The Content-Length tells the operation how many bytes to expect, and so whether a body
        // is still partial.
        operation->connectionDidReceiveResponse(*connection, NSHTTPURLResponse(url, 200, { { "Content-Length", std::to_string(body.length()) } }));
        // With an odd length the second piece takes the extra byte: 5 bytes are split into 2 and
        // 3.
        size_t half = body.length() / 2;
        operation->connectionDidReceiveData(*connection, Data(body.bytes(), half));
        operation->connectionDidReceiveData(*connection, Data(body.bytes() + half, body.length() - half));
        operation->connectionDidFinishLoading(*connection);
    }
};

TEST_F(PipelineTest, AProgressiveDownloadReportsPartialImagesThenTheWholeOne)
{
    Data body = orientedJPEG(6);
    FedDownload download;
    // Called on the main thread, run() leaves both reports in the list by the time it returns, so
    // no pump is needed.
    download.run(body);
    std::lock_guard guard(download.lock);
    // One partial image while half the bytes were there, none once all were, then the picture.
    ASSERT_EQ(download.reports.size(), 2u);
    const auto& partial = download.reports[0];
    ASSERT_TRUE(partial.image);
    EXPECT_FALSE(partial.finished);
    EXPECT_FALSE(partial.hasData);
    EXPECT_EQ(partial.image->imageOrientation(), UIImageOrientationRight);
    // EXIF orientation 6 is passed on as a property of the image; the bitmap itself keeps its 64
    // by 48 pixels.
    EXPECT_EQ(partial.image->CGImage()->width(), 64u);
    EXPECT_EQ(partial.image->CGImage()->height(), 48u);
    const auto& whole = download.reports[1];
    ASSERT_TRUE(whole.image);
    EXPECT_TRUE(whole.finished);
    EXPECT_TRUE(whole.hasData);
    int64_t size = int64_t(body.length());
    // One entry for the response and one for each half, the middle one using the same rounded-down
    // half as run().
    EXPECT_EQ(download.progress,
        (std::vector<std::pair<int64_t, int64_t>> { { 0, size }, { size / 2, size }, { size, size } }));
}

TEST_F(PipelineTest, PartialImagesDoNotHoldTheDownloadWhileTheMainThreadWaitsForIt)
{
    // The main thread waits for the download to end; a download that waited for the main thread
    // to take each partial image would never end. The partial image arrives once main runs.
    FedDownload download;
    // A future from std::async waits for its thread when it is destroyed, so a download stuck on
    // the main thread would hang the test at its end unless the main loop runs first.
    auto ended = std::async(std::launch::async, [&] { download.run(orientedJPEG(1)); });
    // Blocks the main thread without running its loop, so nothing that is sent there can be
    // carried out during the wait.
    bool endedWhileMainWaited = ended.wait_for(hangGuard) == std::future_status::ready;
    // Main runs now, which also frees a download stuck on it, before the verdict.
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard guard(download.lock);
        return download.reports.size() == 2;
    }));
    EXPECT_TRUE(endedWhileMainWaited);
    std::lock_guard guard(download.lock);
    EXPECT_TRUE(download.reports[0].finished); // the final answer came first, on the worker
    EXPECT_FALSE(download.reports[0].onMain);
    EXPECT_FALSE(download.reports[1].finished); // then the partial image, on the main thread
    EXPECT_TRUE(download.reports[1].onMain);
    // EXIF orientation 1 is the upright one.
    EXPECT_EQ(download.reports[1].image->imageOrientation(), UIImageOrientationUp);
}

TEST_F(PipelineTest, StartAndStopAreAnnounced)
{
    std::string url = _server.put("announced.png", pngData());
    auto downloader = IMImageDownloader::make();
    std::mutex lock;
    std::vector<std::pair<std::string, bool>> seen; // name, with an object
    struct Listener final : Object { };
    // The object only stands as the observer's identity, used again to take the registration away.
    auto observer = std::make_shared<Listener>();
    auto center = NSNotificationCenter::defaultCenter();
    for (const auto& name : { IMImageDownloadStartNotification, IMImageDownloadStopNotification })
        center->addObserver(observer, [&](const NSNotification& notification) {
            std::lock_guard guard(lock);
            // Only the presence of the object is kept, as that is what tells the two notifications
            // apart.
            seen.push_back({ notification.name, notification.object != nullptr });
        }, name);
    std::shared_ptr<IMImageDownloaderOperation> operation;
    std::atomic<bool> done { false };
    downloader->downloadImageWithURL(url, 0, nullptr, [&](auto, auto, auto, bool) { done = true; }, &operation);
    // Nothing waits after this, so both announcements must have been made before the final block
    // sets the flag.
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    // The observer block refers to local variables, so it has to go before they do; a later
    // download in another test would otherwise write to dead ones.
    center->removeObserver(observer.get());
    std::lock_guard guard(lock);
    // Started with the operation as object; a download that finishes stops with none.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>> { { IMImageDownloadStartNotification, true }, { IMImageDownloadStopNotification, false } }));
}

TEST_F(PipelineTest, ABackgroundTaskIsHeldExactlyWhileTheDownloadRuns)
{
    auto application = UIApplication::sharedApplication();
    // The application object is shared by the whole process, so the checks compare with the count
    // at the start and not with zero.
    size_t before = application->backgroundTaskCount();
    struct Case {
        std::string name;
        DevServerFault fault;
        bool image;
    } cases[] = {
        { "bg-ok.png", DevServerFault { 200, std::nullopt, DevServerFault::Body::Normal, 300, false, 1 }, true },
        { "bg-404.png", DevServerFault { 404, std::nullopt, DevServerFault::Body::Normal, 300, false, 1 }, false },
        { "bg-drop.png", DevServerFault { 200, std::nullopt, DevServerFault::Body::Normal, 300, true, 1 }, false },
    };
    // A success, a 404 and a dropped connection must all give the task back, since a leaked one
    // would raise the count for the next case too.
    for (const auto& c : cases) {
        std::string url = _server.put(c.name, pngData());
        _server->setFault("/app/files/" + c.name, c.fault);
        auto answers = request(url, IMManagerOptionContinueInBackground);
        // The server holds its answer back, so the running download is seen holding its task.
        ASSERT_TRUE(pumpUntil([&] { return application->backgroundTaskCount() == before + 1; })) << c.name;
        ASSERT_TRUE(pumpUntil([&] { return finished(answers); })) << c.name;
        EXPECT_EQ((*answers)[0].image != nullptr, c.image) << c.name;
        // The answer can arrive before the download has wound up, so the task count is read only
        // after the downloader has let go of it.
        ASSERT_TRUE(pumpUntil([&] { return _manager->imageDownloader()->currentDownloadCount() == 0; })) << c.name;
        EXPECT_EQ(application->backgroundTaskCount(), before) << c.name;
    }
    // Without the option no task is taken.
    auto plain = request(_server.put("bg-none.png", pngData()));
    ASSERT_TRUE(pumpUntil([&] { return finished(plain); }));
    EXPECT_EQ(application->backgroundTaskCount(), before);
}

TEST_F(PipelineTest, WhenTheBackgroundTimeRunsOutTheDownloadIsCancelled)
{
    auto application = UIApplication::sharedApplication();
    size_t before = application->backgroundTaskCount();
    std::string url = _server.put("bg-expire.png", pngData());
    // The reply is held back long enough for the expiry to fall in the middle of the download.
    _server->setFault("/app/files/bg-expire.png", DevServerFault { 200, std::nullopt, DevServerFault::Body::Normal, 2000, false, 1 });
    auto downloader = IMImageDownloader::make();
    std::atomic<bool> told { false };
    downloader->downloadImageWithURL(url, IMDownloaderOptionContinueInBackground, nullptr, [&](auto, auto, auto, bool) { told = true; });
    ASSERT_TRUE(pumpUntil([&] { return application->backgroundTaskCount() == before + 1; }));
    application->expireBackgroundTasks();
    // The task is given back inside the expiry call, without any pumping; the download itself may
    // take a little longer to go.
    EXPECT_EQ(application->backgroundTaskCount(), before);
    ASSERT_TRUE(pumpUntil([&] { return downloader->currentDownloadCount() == 0; }));
    // Cancelling is silent, so the caller's block must never have run.
    EXPECT_FALSE(told.load());
    // The URL's list of callers is gone as well, so a later request cannot join the cancelled
    // download.
    EXPECT_FALSE(downloader->callbacksForURL(url));
}

// Prefetcher

class PrefetchDelegate final : public IMImagePrefetcherDelegate {
public:
    std::vector<std::string> prefetched;
    std::vector<std::pair<uint32_t, uint32_t>> ends; // (total - skipped, skipped)
    void imagePrefetcherDidPrefetchURLFinishedCountTotalCount(IMImagePrefetcher&, const std::string& url, uint32_t finished, uint32_t total) override
    {
        // The URL is added after the check, so the first call sees an empty list and expects 0 +
        // 1.
        EXPECT_EQ(finished, prefetched.size() + 1);
        // The total is fixed, so this delegate fits only a run of ten URLs.
        EXPECT_EQ(total, 10u);
        prefetched.push_back(url);
    }
    void imagePrefetcherDidFinishWithTotalCountSkippedCount(IMImagePrefetcher&, uint32_t loaded, uint32_t skipped) override
    {
        ends.push_back({ loaded, skipped });
    }
};

TEST_F(PipelineTest, ThePrefetcherRunsThreeAtATimeAndEndsOnceEveryURLIsAnswered)
{
    std::vector<std::string> urls;
    // i % 4 == 3 holds for 3 and 7, so two of the ten URLs lead to nothing and eight have a
    // picture.
    for (int i = 0; i < 10; ++i)
        urls.push_back(i % 4 == 3 ? _server.url("absent" + std::to_string(i) + ".png") : _server.put("p" + std::to_string(i) + ".png", pngData()));
    // A manager of its own on the shared cache, so its running state concerns the prefetcher's
    // requests alone.
    auto prefetcher = IMImagePrefetcher::make(IMImageManager::make(_cache));
    EXPECT_EQ(prefetcher->maxConcurrentDownloads(), 3u);
    EXPECT_EQ(prefetcher->options(), uint32_t(IMManagerOptionLowPriority));
    auto delegate = std::make_shared<PrefetchDelegate>();
    prefetcher->setDelegate(delegate);
    std::vector<std::pair<uint32_t, uint32_t>> progress;
    int completions = 0;
    uint32_t finishedCount = 0, skippedCount = 0;
    prefetcher->prefetchURLs(urls, [&](uint32_t finished, uint32_t total) { progress.push_back({ finished, total }); },
        [&](uint32_t finished, uint32_t skipped) {
            ++completions;
            finishedCount = finished;
            skippedCount = skipped;
        });
    // Only three slots are filled by the call; each answer then makes room for another URL.
    EXPECT_EQ(prefetcher->requestedCount(), 3u);
    ASSERT_TRUE(pumpUntil([&] { return completions == 1; }));
    // Failures count as finished too, so the block hears 10 finished and 2 skipped, while the
    // delegate is given 10 - 2 = 8 and 2.
    EXPECT_EQ(finishedCount, 10u);
    EXPECT_EQ(skippedCount, 2u);
    ASSERT_EQ(progress.size(), 10u);
    EXPECT_EQ(progress.back(), std::make_pair(10u, 10u));
    ASSERT_TRUE(pumpUntil([&] { return !prefetcher->manager()->isRunning(); }));
    // A second completion could still be waiting in the main queue, so the queue is emptied before
    // the count is checked again.
    drainMainQueue();
    EXPECT_EQ(completions, 1);
    // The delegate hears every URL once and the end once, with the pictures that came.
    std::vector<std::string> sortedPrefetched = delegate->prefetched, sortedURLs = urls;
    // Three downloads run side by side and may end in any order, so both lists are sorted before
    // they are compared.
    std::sort(sortedPrefetched.begin(), sortedPrefetched.end());
    std::sort(sortedURLs.begin(), sortedURLs.end());
    EXPECT_EQ(sortedPrefetched, sortedURLs);
    EXPECT_EQ(delegate->ends, (std::vector<std::pair<uint32_t, uint32_t>> { { 8u, 2u } }));
    for (int i = 0; i < 10; ++i) {
        if (i % 4 != 3) {
            EXPECT_TRUE(_cache->diskImageExistsWithKey(urls[size_t(i)]));
        }
    }
}

// Answers that come at once (memory hits, bad URLs) each start the next request without nesting
// one call inside the other: a long list of them must not exhaust the main thread's stack.
TEST_F(PipelineTest, ThePrefetcherGoesThroughLongRunsOfImmediateAnswers)
{
    auto picture = UIImage::imageWithCGImage(solidPicture(1, 1, { 1, 2, 3, 255 }));
    struct Case {
        const char* what;
        size_t count;
        bool cached;
    } cases[] = { { "memory hits", 20000, true }, { "bad URLs", 10000, false } };
    for (auto& c : cases) {
        std::vector<std::string> urls;
        for (size_t i = 0; i < c.count; ++i) {
            if (c.cached) {
                // No picture is served at this address, so a URL that missed the memory cache
                // would fail and be counted as skipped. A skipped count of 0 therefore shows that
                // all were hits.
                urls.push_back("http://127.0.0.1:1/cached/" + std::to_string(i) + ".png");
                _cache->storeImage(picture, urls.back(), false);
            } else {
                // The spaces make this an invalid URL, which the manager answers at once with an
                // error.
                urls.push_back("bad url " + std::to_string(i));
            }
        }
        auto prefetcher = IMImagePrefetcher::make(IMImageManager::make(_cache));
        int completions = 0;
        uint32_t finishedCount = 0, skippedCount = 0;
        prefetcher->prefetchURLs(urls, nullptr, [&](uint32_t finished, uint32_t skipped) {
            ++completions;
            finishedCount = finished;
            skippedCount = skipped;
        });
        ASSERT_TRUE(pumpUntil([&] { return completions == 1; }, hangGuardSeconds)) << c.what;
        EXPECT_EQ(finishedCount, c.count) << c.what;
        // Bad URLs are both finished and skipped, so the two counts are equal there.
        EXPECT_EQ(skippedCount, c.cached ? 0u : c.count) << c.what;
        EXPECT_EQ(prefetcher->requestedCount(), c.count) << c.what;
    }
    // Lets go of the 20000 entries made for the first case.
    _cache->clearMemory();
}

TEST_F(PipelineTest, ThePrefetcherStartsNothingForAnEmptyListOrNoDownloadSlots)
{
    auto prefetcher = IMImagePrefetcher::make(IMImageManager::make(_cache));
    bool reported = false;
    // An empty list starts nothing and reports no completion, so a caller must not wait for one.
    prefetcher->prefetchURLs({}, nullptr, [&](uint32_t, uint32_t) { reported = true; });
    EXPECT_EQ(prefetcher->requestedCount(), 0u);
    // With no slots a list that does have a URL behaves the same: nothing is requested, and the
    // block stays silent.
    prefetcher->setMaxConcurrentDownloads(0);
    prefetcher->prefetchURLs({ _server.put("z.png", pngData()) }, nullptr, [&](uint32_t, uint32_t) { reported = true; });
    EXPECT_EQ(prefetcher->requestedCount(), 0u);
    // Gives a completion that had been queued the chance to show itself.
    drainMainQueue();
    EXPECT_FALSE(reported);
    EXPECT_EQ(_server.requestsFor("z.png"), 0u);
}

TEST_F(PipelineTest, ANewPrefetchRunCancelsTheOldOne)
{
    _server.put("old.png", pngData());
    // The old picture is held back so that its run cannot finish before the new one replaces it.
    _server->setFault("/app/files/old.png", DevServerFault { 200, std::nullopt, DevServerFault::Body::Normal, 300, false, 1 });
    auto prefetcher = IMImagePrefetcher::make(IMImageManager::make(_cache));
    int oldCompletions = 0, newCompletions = 0;
    prefetcher->prefetchURLs({ _server.url("old.png") }, nullptr, [&](uint32_t, uint32_t) { ++oldCompletions; });
    prefetcher->prefetchURLs({ _server.put("new.png", pngData()) }, nullptr, [&](uint32_t finished, uint32_t skipped) {
        EXPECT_EQ(finished, 1u);
        EXPECT_EQ(skipped, 0u);
        ++newCompletions;
    });
    // Waits for the manager to go idle as well, so that nothing of the old run is left when its
    // count is checked.
    ASSERT_TRUE(pumpUntil([&] { return newCompletions == 1 && !prefetcher->manager()->isRunning(); }));
    drainMainQueue();
    EXPECT_EQ(oldCompletions, 0);
    // The count is 1, not 2: it covers the new run only.
    EXPECT_EQ(prefetcher->finishedCount(), 1u);
}

} // namespace
