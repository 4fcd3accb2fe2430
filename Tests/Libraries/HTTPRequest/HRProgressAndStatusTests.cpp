// Progress totals, the network activity indicator, cookies, the WWAN status from the network
// status probe, background tasks and an interim 100 answer, through whole requests.
#include "HTTPRequestTestSupport.h"

#include "Networking/TRReachability.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/Net/NSHTTPCookie.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIApplication.h"

#include <atomic>
#include <condition_variable>

namespace {

// Adds up what a progress delegate hears.
class ProgressTally : public HRProgressDelegate {
public:
    void setProgress(float value) override { progress = value; }
    void requestDidReceiveBytes(const std::shared_ptr<HRHTTPRequest>&, int64_t bytes) override
    {
        received += bytes, ++calls;
    }
    void requestDidSendBytes(const std::shared_ptr<HRHTTPRequest>&, int64_t bytes) override
    {
        sent += bytes, ++calls;
    }
    void requestIncrementDownloadSizeBy(const std::shared_ptr<HRHTTPRequest>&, int64_t bytes) override
    {
        downloadSize += bytes;
    }
    void requestIncrementUploadSizeBy(const std::shared_ptr<HRHTTPRequest>&, int64_t bytes) override
    {
        uploadSize += bytes;
    }
    float progress { 0 };
    int64_t received { 0 }, sent { 0 }, downloadSize { 0 }, uploadSize { 0 };
    int calls { 0 };
};

TEST(HRProgress, DeltasAddUpToTheTotalsBothWays)
{
    std::string big(300000, 'p');
    ScriptedServer server([&](ScriptedConnection& c) {
        while (auto request = c.readRequest())
            if (!c.reply(
                    200, request->method == "POST" ? "got " + std::to_string(request->body.size()) : big))
                return;
    });
    struct Case {
        const char* name;
        bool upload;
    } cases[] = { { "download", false }, { "upload", true } };
    for (const auto& k : cases) {
        auto tally = std::make_shared<ProgressTally>();
        auto delegate = std::make_shared<RecordingDelegate>();
        auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/body")));
        request->setShowAccurateProgress(true);
        request->setDelegate(delegate);
        if (k.upload) {
            request->appendPostData(Data::fromString(std::string(500000, 'u')));
            request->setUploadProgressDelegate(tally);
        } else {
            request->setDownloadProgressDelegate(tally);
        }
        request->startAsynchronous();
        ASSERT_TRUE(pumpUntil([&] { return delegate->ended(); })) << k.name;
        ASSERT_EQ(request->error(), nullptr) << k.name;
        // Progress hops may still be on their way to the main thread.
        ASSERT_TRUE(pumpUntil([&] { return tally->progress == 1.0f; })) << k.name;
        if (k.upload) {
            EXPECT_EQ(request->responseString(), "got 500000");
            EXPECT_GT(tally->sent, 0) << k.name;
            EXPECT_EQ(tally->sent, tally->uploadSize) << k.name;
        } else {
            EXPECT_EQ(tally->received, 300000) << k.name;
            EXPECT_EQ(tally->downloadSize, 300000) << k.name;
        }
    }
}

TEST(HRProgress, WithoutAContentLengthProgressMovesOneUnitAtTheEnd)
{
    ScriptedServer server([](ScriptedConnection& c) {
        if (c.readRequest())
            c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(100000, 'n')), c.close();
    });
    auto tally = std::make_shared<ProgressTally>();
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/")));
    request->setShowAccurateProgress(true);
    request->setDownloadProgressDelegate(tally);
    request->startSynchronous();
    ASSERT_EQ(request->error(), nullptr);
    EXPECT_EQ(request->rawResponseData().length(), 100000u);
    ASSERT_TRUE(pumpUntil([&] { return tally->progress == 1.0f; }));
    EXPECT_EQ(tally->downloadSize, 1);
    EXPECT_EQ(tally->received, 1);
    EXPECT_EQ(tally->calls, 1);
}

// An answer without a Content-Length makes only the download side move in one unit: what was
// sent still adds up to the upload total, and a resumed file whose server ignored the Range
// takes back no partial size it never added.
TEST(HRProgress, AnAnswerWithoutAContentLengthKeepsBothTotalsExact)
{
    ScriptedServer server([](ScriptedConnection& c) {
        if (auto request = c.readRequest())
            c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + (request->method == "POST" ? std::string("got it") : "0123456789")), c.close();
    });
    struct Case {
        const char* name;
        bool upload;
    } cases[] = { { "upload", true }, { "resumed download", false } };
    for (const auto& k : cases) {
        auto tally = std::make_shared<ProgressTally>();
        auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/")));
        request->setShowAccurateProgress(true);
        std::string temporary = stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString() + ".part");
        std::string destination = temporary + ".bin";
        if (k.upload) {
            request->appendPostData(Data::fromString(std::string(500000, 'u')));
            request->setUploadProgressDelegate(tally);
        } else {
            ASSERT_TRUE(NSFileManager::defaultManager()->createFileAtPath(temporary, Data::fromString("01234")).ok());
            request->setAllowResumeForFileDownloads(true);
            request->setTemporaryFileDownloadPath(temporary);
            request->setDownloadDestinationPath(destination);
            request->setDownloadProgressDelegate(tally);
        }
        request->startSynchronous();
        ASSERT_EQ(request->error(), nullptr) << k.name;
        // The amounts hop to the main thread ahead of the last progress value.
        ASSERT_TRUE(pumpUntil([&] { return tally->progress == 1.0f; })) << k.name;
        if (k.upload) {
            EXPECT_GT(tally->uploadSize, 0) << k.name;
            EXPECT_EQ(tally->sent, tally->uploadSize) << k.name;
        } else {
            EXPECT_EQ(tally->downloadSize, 1) << k.name;
            EXPECT_EQ(tally->received, 1) << k.name;
            (void)NSFileManager::defaultManager()->removeItemAtPath(destination);
        }
    }
}

// A resumed download reports the file: a 206 with the rest of it, and a 416 finding the partial
// file whole, whose error page counts in no size, both end at 12 of 12 bytes.
TEST(HRProgress, AResumedDownloadReportsTheFilesSizes)
{
    const std::string page = "<html><head><title>416 Requested Range Not Satisfiable</title></head><body>"
        + std::string(120, ' ') + "</body></html>";
    struct Case {
        const char* name;
        std::string partial, head, body;
        uint64_t contentLength, totalBytesRead;
    } cases[] = {
        { "206 with the rest", "012345", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 6-11/12\r\n",
            "6789AB", 6, 6 },
        { "416, the partial file is whole", "0123456789AB",
            "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */12\r\nContent-Type: text/html\r\n",
            page, 0, 0 },
    };
    auto fm = NSFileManager::defaultManager();
    for (const auto& k : cases) {
        ScriptedServer server([&](ScriptedConnection& c) {
            while (c.readRequest())
                if (!c.send(
                        k.head + "Content-Length: " + std::to_string(k.body.size()) + "\r\n\r\n" + k.body))
                    return;
        });
        std::string temporary
            = stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString() + ".part");
        std::string destination = temporary + ".bin";
        ASSERT_TRUE(fm->createFileAtPath(temporary, Data::fromString(k.partial)).ok());
        auto tally = std::make_shared<ProgressTally>();
        std::atomic<uint64_t> blockBytes { 0 }, blockTotal { 0 };
        auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/file")));
        request->setShowAccurateProgress(true);
        request->setAllowResumeForFileDownloads(true);
        request->setTemporaryFileDownloadPath(temporary);
        request->setDownloadDestinationPath(destination);
        request->setDownloadProgressDelegate(tally);
        request->setBytesReceivedBlock(
            [&](uint64_t bytes, uint64_t total) { blockBytes += bytes, blockTotal = total; });
        request->startSynchronous();
        ASSERT_EQ(request->error(), nullptr) << k.name;
        EXPECT_EQ(server.requests().at(0).header("Range"), "bytes=" + std::to_string(k.partial.size()) + "-")
            << k.name;
        auto file = fm->contentsAtPath(destination);
        ASSERT_TRUE(file.ok()) << k.name;
        EXPECT_EQ(file->toString(), "0123456789AB") << k.name;
        EXPECT_EQ(request->contentLength(), k.contentLength) << k.name;
        EXPECT_EQ(request->totalBytesRead(), k.totalBytesRead) << k.name;
        EXPECT_EQ(request->contentLength() + request->partialDownloadSize(), 12u) << k.name;
        ASSERT_TRUE(pumpUntil([&] { return tally->progress == 1.0f && blockBytes == 12; }))
            << k.name << ": " << tally->progress << ", block " << blockBytes;
        EXPECT_EQ(tally->downloadSize, 12) << k.name;
        EXPECT_EQ(tally->received, 12) << k.name;
        EXPECT_EQ(blockTotal, 12u) << k.name;
        (void)fm->removeItemAtPath(destination);
    }
}

// MARK: Activity indicator

class Indicator : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Hides asked for by earlier requests have reached the main thread before the clock
        // turns virtual (which drops them).
        ASSERT_TRUE(pumpUntil([] { return !HRHTTPRequest::isNetworkInUse(); }));
        bool drained = false;
        NSThread::performBlockOnMainThread([&] { drained = true; });
        ASSERT_TRUE(pumpUntil([&] { return drained; }));
        VirtualClock::shared().setVirtual(true);
        HRHTTPRequest::setShouldUpdateNetworkActivityIndicator(true);
    }
    void TearDown() override { VirtualClock::shared().setVirtual(false); }
    static bool visible() { return UIApplication::sharedApplication()->isNetworkActivityIndicatorVisible(); }
};

TEST_F(Indicator, StaysShownWhenTheNextRequestStartsWithinHalfASecond)
{
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    ScriptedServer server([&](ScriptedConnection& c) {
        while (auto request = c.readRequest()) {
            if (request->target == "/slow") {
                std::unique_lock lock(mutex);
                released.wait(lock, [&] { return release; });
            }
            if (!c.reply(200, "ok"))
                return;
        }
    });
    auto run = [&](const std::string& path) {
        auto delegate = std::make_shared<RecordingDelegate>();
        auto request = HRHTTPRequest::requestWithURL(makeURL(server.url(path)));
        request->setDelegate(delegate);
        request->startAsynchronous();
        return std::make_pair(request, delegate);
    };
    auto& clock = VirtualClock::shared();

    auto [first, firstDelegate] = run("/fast");
    ASSERT_TRUE(pumpUntil([&] { return firstDelegate->ended() && clock.pendingCount() == 1; }));
    EXPECT_TRUE(visible());
    clock.advance(0.3);
    EXPECT_TRUE(visible());

    auto [second, secondDelegate] = run("/slow");
    ASSERT_TRUE(pumpUntil([] { return HRHTTPRequest::isNetworkInUse(); }));
    clock.advance(0.3); // the first hide falls due while the second request runs
    EXPECT_EQ(clock.pendingCount(), 0u);
    EXPECT_TRUE(visible());
    EXPECT_TRUE(HRHTTPRequest::isNetworkActivityIndicatorVisible());

    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(pumpUntil([&] { return secondDelegate->ended() && clock.pendingCount() == 1; }));
    clock.advance(0.49);
    EXPECT_TRUE(visible());
    clock.advance(0.02);
    EXPECT_FALSE(visible());
    EXPECT_FALSE(HRHTTPRequest::isNetworkActivityIndicatorVisible());
}

TEST_F(Indicator, AHideLeftFromAnEarlierIdleSpellDoesNotCutTheNextOnesHalfSecond)
{
    ScriptedServer server([](ScriptedConnection& c) {
        while (c.readRequest())
            if (!c.reply(200, "ok"))
                return;
    });
    auto& clock = VirtualClock::shared();
    auto runToEnd = [&](size_t pendingAfter) {
        auto delegate = std::make_shared<RecordingDelegate>();
        auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/")));
        request->setDelegate(delegate);
        request->startAsynchronous();
        EXPECT_TRUE(pumpUntil([&] { return delegate->ended() && clock.pendingCount() == pendingAfter; }));
    };

    runToEnd(1); // its hide falls due at 0.5
    clock.advance(0.3);
    runToEnd(2); // started and ended before that hide: its own falls due at 0.8
    clock.advance(0.21);
    EXPECT_EQ(clock.pendingCount(), 1u);
    EXPECT_TRUE(visible()) << "the first request's hide came 0.21 s after the second ended";
    clock.advance(0.28);
    EXPECT_TRUE(visible());
    clock.advance(0.02);
    EXPECT_FALSE(visible());
    EXPECT_FALSE(HRHTTPRequest::isNetworkActivityIndicatorVisible());
}

TEST_F(Indicator, SynchronousRequestsInARowLeaveOneHideForTheMainLoop)
{
    // Requests run synchronously on the main thread spin its loop in their own mode only: their
    // hides wait for the default mode, and must not pile up one per request meanwhile.
    ScriptedServer server(replyingWith(200, "ok"));
    auto& clock = VirtualClock::shared();
    for (int i = 0; i < 3; ++i) {
        auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/")));
        request->startSynchronous();
        ASSERT_FALSE(request->error());
    }
    EXPECT_EQ(clock.pendingCount(), 0u);
    ASSERT_TRUE(pumpUntil([&] { return clock.pendingCount() > 0; }));
    EXPECT_EQ(clock.pendingCount(), 1u);
    EXPECT_TRUE(visible());
    clock.advance(0.49);
    EXPECT_TRUE(visible());
    clock.advance(0.02);
    EXPECT_FALSE(visible());
    EXPECT_EQ(clock.pendingCount(), 0u);

    // The next spell queues its own hide again.
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/")));
    request->startSynchronous();
    ASSERT_FALSE(request->error());
    ASSERT_TRUE(pumpUntil([&] { return clock.pendingCount() > 0; }));
    EXPECT_TRUE(visible());
    clock.advance(0.51);
    EXPECT_FALSE(visible());
}

// MARK: Cookies

std::shared_ptr<NSHTTPCookie> cookie(std::string name, std::string value)
{
    NSHTTPCookie::Properties p;
    p.name = std::move(name), p.value = std::move(value), p.domain = "127.0.0.1";
    return NSHTTPCookie::make(std::move(p));
}

class Cookies : public ::testing::Test {
protected:
    void SetUp() override { HRHTTPRequest::clearSession(); }
    void TearDown() override
    {
        HRHTTPRequest::clearSession();
        NSHTTPCookieStorage::sharedHTTPCookieStorage()->removeAllCookies();
    }
};

TEST_F(Cookies, OwnCookiesFirstThenStoredOnesAndClearSessionForgetsTheSessionList)
{
    ScriptedServer server([](ScriptedConnection& c) {
        while (auto request = c.readRequest()) {
            std::string setCookie = request->target == "/login"
                ? "Set-Cookie: session=abc; Path=/\r\nSet-Cookie: theme=dark; Path=/\r\n"
                : "";
            if (!c.reply(200, "ok", setCookie))
                return;
        }
    });
    auto login = HRHTTPRequest::requestWithURL(makeURL(server.url("/login")));
    login->startSynchronous();
    ASSERT_EQ(login->error(), nullptr);
    ASSERT_EQ(login->responseCookies().size(), 2u);
    EXPECT_EQ(HRHTTPRequest::sessionCookies().size(), 2u);

    auto next = HRHTTPRequest::requestWithURL(makeURL(server.url("/page")));
    next->setRequestCookies({ cookie("own", "1"), cookie("mine", "2") });
    next->startSynchronous();
    ASSERT_EQ(next->error(), nullptr);
    EXPECT_EQ(server.requests().back().header("Cookie"), "own=1; mine=2; session=abc; theme=dark");

    // A cookie with the same domain, path and name replaces the listed one.
    auto again = HRHTTPRequest::requestWithURL(makeURL(server.url("/login")));
    again->startSynchronous();
    EXPECT_EQ(HRHTTPRequest::sessionCookies().size(), 2u);

    HRHTTPRequest::clearSession();
    EXPECT_TRUE(HRHTTPRequest::sessionCookies().empty());
    EXPECT_TRUE(
        NSHTTPCookieStorage::sharedHTTPCookieStorage()->cookiesForURL(*makeURL(server.url("/"))).empty());
    auto after = HRHTTPRequest::requestWithURL(makeURL(server.url("/page")));
    after->startSynchronous();
    EXPECT_FALSE(server.requests().back().has("Cookie"));
}

// MARK: WWAN status from the network status probe

class WWANProbe : public ::testing::Test {
protected:
    void SetUp() override
    {
        HRHTTPRequest::resetBandwidthStateForTesting();
        HRHTTPRequest::setReachabilityStatusSource(nullptr);
        SCNetworkReachability::setFlagsProviderForTesting(
            [this](const SCNetworkReachability::Target&) -> std::optional<uint32_t> { return flags.load(); });
    }
    void TearDown() override
    {
        HRHTTPRequest::resetBandwidthStateForTesting();
        SCNetworkReachability::setFlagsProviderForTesting(nullptr);
    }
    std::atomic<uint32_t> flags { kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN };
};

TEST_F(WWANProbe, TheProbesStatusAndItsChangeNotificationDriveWWANThrottling)
{
    EXPECT_TRUE(HRHTTPRequest::isNetworkReachableViaWWAN());
    HRHTTPRequest::setShouldThrottleBandwidthForWWAN(true);
    EXPECT_TRUE(HRHTTPRequest::isBandwidthThrottled());

    // On WiFi now: the probe the engine started announces it, and the engine reads again.
    flags = kSCNetworkReachabilityFlagsReachable;
    auto probe = TRReachability::reachabilityForInternetConnection();
    ASSERT_TRUE(probe->startNotifier());
    probe->reachabilityRefForTesting().simulateChangeForTesting();
    EXPECT_TRUE(pumpUntil([] { return !HRHTTPRequest::isBandwidthThrottled(); }));
    probe->stopNotifier();

    // Turned off, the engine no longer listens.
    HRHTTPRequest::setShouldThrottleBandwidthForWWAN(false);
    flags = kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN;
    NSNotificationCenter::defaultCenter()->postNotificationName(kTRReachabilityChangedNotification, nullptr);
    EXPECT_FALSE(HRHTTPRequest::isBandwidthThrottled());
}

// MARK: Background task

TEST(HRBackgroundTask, HeldWhileRunningAndItsExpiryCancelsTheRequest)
{
    auto application = UIApplication::sharedApplication();
    size_t before = application->backgroundTaskCount();
    ScriptedServer server([](ScriptedConnection& c) {
        while (auto request = c.readRequest()) {
            if (request->target == "/stall") {
                c.waitForClose();
                return;
            }
            if (!c.reply(200, "ok"))
                return;
        }
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/")));
    request->setShouldContinueWhenAppEntersBackground(true);
    request->setDelegate(delegate);
    request->startAsynchronous();
    ASSERT_TRUE(pumpUntil([&] { return delegate->ended(); }));
    EXPECT_EQ(request->error(), nullptr);
    EXPECT_TRUE(pumpUntil([&] { return application->backgroundTaskCount() == before; }));

    auto stalled = std::make_shared<RecordingDelegate>();
    auto waiting = HRHTTPRequest::requestWithURL(makeURL(server.url("/stall")));
    waiting->setShouldContinueWhenAppEntersBackground(true);
    waiting->setDelegate(stalled);
    waiting->startAsynchronous();
    ASSERT_TRUE(pumpUntil([&] { return application->backgroundTaskCount() == before + 1; }));
    application->expireBackgroundTasks();
    ASSERT_TRUE(pumpUntil([&] { return stalled->ended(); }));
    EXPECT_EQ(waiting->error(), HRRequestCancelledError());
    EXPECT_EQ(application->backgroundTaskCount(), before);
}

// MARK: Interim answers

TEST(HRInterimAnswers, A100ContinueBeforeTheAnswerIsSkipped)
{
    ScriptedServer server([](ScriptedConnection& c) {
        while (auto request = c.readRequest())
            if (!c.send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: "
                    + std::to_string(request->body.size()) + "\r\n\r\n" + request->body))
                return;
    });
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/upload")));
    request->appendPostData(Data::fromString("posted body"));
    request->startSynchronous();
    ASSERT_EQ(request->error(), nullptr);
    EXPECT_EQ(request->responseStatusCode(), 201);
    EXPECT_EQ(request->responseString(), "posted body");
}

} // namespace
