// The main thread's cost of a request that waits for its answer: whichever road a request takes
// (a session task, a connection operation, the request engine, a URL connection, the image
// manager, the image loader), the main loop sleeps until there is work, as it does with nothing
// outstanding, and the answer still wakes it when it comes.
#include "ImageCacheTestSupport.h"

#include "Libraries/ImageCache/IMImageManager.h"
#include "Libraries/ImageCache/RIImageLoader.h"
#include "Libraries/URLLoading/ULHTTPRequestOperation.h"
#include "Platform/Net/NSURLConnection.h"
#include "Platform/Net/NSURLSession.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Tests/Support/ScriptedServer.h"

#include <atomic>
#include <condition_variable>
#include <ctime>

using namespace ImageCacheTest;

// In a file of its own: the request engine's headers and the URL loading framework's cannot meet
// in one file (both name the platform's failure-reason key).
std::function<bool()> startRequestEngineRequest(const std::string& url);

namespace {

// Reads each request and holds its answer (a picture) until the test lets it go; requests are
// counted across connections, so a kept connection's next request is held as well.
class SilentServer {
public:
    SilentServer()
        : _server([this](ScriptedConnection& c) {
            while (c.readRequest()) {
                int number;
                {
                    std::unique_lock lock(_mutex);
                    number = ++_received;
                    _changed.notify_all();
                    _changed.wait(lock, [&] { return _released >= number || _closing; });
                    if (_closing)
                        return;
                }
                if (!c.reply(200, _picture.toString(), "Content-Type: image/png\r\n"))
                    return;
            }
        })
    {
    }
    ~SilentServer()
    {
        {
            std::lock_guard lock(_mutex);
            _closing = true;
            _changed.notify_all();
        }
        _server.stop();
    }

    std::string url(const std::string& path) const { return _server.url(path); }
    int received()
    {
        std::lock_guard lock(_mutex);
        return _received;
    }
    void answerAll()
    {
        std::lock_guard lock(_mutex);
        _released = _received;
        _changed.notify_all();
    }

private:
    const Data _picture = pngData(4, 4);
    std::mutex _mutex;
    std::condition_variable _changed;
    int _received { 0 };
    int _released { 0 };
    bool _closing { false };
    ScriptedServer _server;
};

double mainThreadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The main thread's processor time over a second of the main loop running with nothing due
// (runUntil looks at its predicate every few milliseconds, as a screen's timers wake the loop).
double mainThreadSecondsOverASecond()
{
    double before = mainThreadSeconds();
    NSRunLoop::main()->runUntil([] { return false; }, 1.0);
    return mainThreadSeconds() - before;
}

class SessionDelegate final : public NSURLSessionDataDelegate {
public:
    void URLSessionTaskDidCompleteWithError(
        NSURLSession&, NSURLSessionTask&, const std::optional<Error>&) override
    {
        done = true;
    }
    std::atomic<bool> done { false };
};

class ConnectionDelegate final : public NSURLConnectionDelegate {
public:
    void connectionDidFinishLoading(NSURLConnection&) override { done = true; }
    void connectionDidFailWithError(NSURLConnection&, const Error&) override { done = true; }
    std::atomic<bool> done { false };
};

class LoaderObserver final : public Object, public RIImageLoaderObserver {
public:
    static std::shared_ptr<LoaderObserver> make()
    {
        return std::shared_ptr<LoaderObserver>(new LoaderObserver());
    }
    void imageLoaderDidLoad(const NSNotification&) override { done = true; }
    void imageLoaderDidFailToLoad(const NSNotification&) override { done = true; }
    std::atomic<bool> done { false };

private:
    LoaderObserver() = default;
};

// One road: starts a request for the URL and gives back whether its answer has come, keeping
// whatever the request needs alive inside that function.
struct Road {
    const char* name;
    std::function<std::function<bool()>(const std::string& url)> start;
};

} // namespace

TEST(MainLoopWhileAnswersAreDue, TheMainLoopSleepsWhileARequestWaitsOnASilentServer)
{
    const std::vector<Road> roads = {
        { "session task answered on the main queue",
            [](const std::string& url) {
                auto delegate = std::make_shared<SessionDelegate>();
                auto session = NSURLSession::sessionWithConfiguration(
                    NSURLSessionConfiguration::ephemeralSessionConfiguration(), delegate,
                    NSOperationQueue::mainQueue());
                session->dataTaskWithRequest(NSURLRequest(url))->resume();
                session->finishTasksAndInvalidate();
                return std::function<bool()>([delegate] { return delegate->done.load(); });
            } },
        { "connection operation",
            [](const std::string& url) {
                auto done = std::make_shared<std::atomic<bool>>(false);
                auto operation = ULHTTPRequestOperation::make(NSURLRequest(url));
                operation->setCompletionBlockWithSuccess([done](const auto&, const auto&) { *done = true; },
                    [done](const auto&, const auto&) { *done = true; });
                operation->start();
                return std::function<bool()>([operation, done] { return done->load(); });
            } },
        { "request engine", startRequestEngineRequest },
        { "URL connection on the main loop",
            [](const std::string& url) {
                auto delegate = std::make_shared<ConnectionDelegate>();
                auto connection = NSURLConnection::make(NSURLRequest(url), delegate);
                return std::function<bool()>([connection, delegate] { return delegate->done.load(); });
            } },
        { "image manager",
            [](const std::string& url) {
                auto done = std::make_shared<std::atomic<bool>>(false);
                auto operation = IMImageManager::sharedManager()->downloadWithURL(
                    url, 0, nullptr, [done](auto, auto, auto, bool finished) {
                        if (finished)
                            *done = true;
                    });
                return std::function<bool()>([operation, done] { return done->load(); });
            } },
        { "image loader",
            [](const std::string& url) {
                auto observer = LoaderObserver::make();
                RIImageLoader::sharedImageLoader()->loadImageForURL(url, observer);
                return std::function<bool()>([observer, url] {
                    if (!observer->done)
                        return false;
                    RIImageLoader::sharedImageLoader()->removeObserver(observer.get(), url);
                    return true;
                });
            } },
    };

    SilentServer server;
    double idle = mainThreadSecondsOverASecond();
    int index = 0;
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        auto answered = road.start(server.url("/held-" + std::to_string(index++) + ".png"));
        ASSERT_TRUE(pumpUntil([&] { return server.received() == index; }));
        double waiting = mainThreadSecondsOverASecond();
        // A millisecond's watch before each of the loop's sleeps would add about 0.2 s.
        EXPECT_LT(waiting - idle, 0.07)
            << "main thread CPU over 1 s: " << waiting << " s waiting, " << idle << " s idle";
        server.answerAll();
        EXPECT_TRUE(pumpUntil(answered));
    }
}
