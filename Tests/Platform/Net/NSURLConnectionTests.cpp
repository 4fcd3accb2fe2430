// NSURLConnection over the shared loading sessions: each connection's calls arrive on the loop
// that runs it, in order, with its own bytes, however many run at once and whatever their
// timeouts; a cancel stops one connection and leaves the others and the shared session alone.
#include "NetTestSupport.h"

#include "Platform/Net/NSURLConnection.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/Net/NSURLSession.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

#include <thread>
#include <zlib.h>

namespace {

// A body of `length` bytes that differs per `seed`, so a connection handed another's bytes shows.
std::string bodyFor(int seed, size_t length)
{
    std::string body(length, '\0');
    for (size_t i = 0; i < length; ++i)
        body[i] = char('a' + (seed * 7 + i) % 26);
    return body;
}

// Records the calls of one connection and the thread each ran on.
class Recorder final : public NSURLConnectionDelegate {
public:
    enum class Call { Response, Data, Finish, Fail };
    std::vector<Call> calls;
    std::string body;
    long status { 0 };
    std::optional<Error> error;
    bool offThread { false };
    std::thread::id thread;
    std::function<void(NSURLConnection&)> onFirstData;

    bool ended() const { return !calls.empty() && (calls.back() == Call::Finish || calls.back() == Call::Fail); }

    void connectionDidReceiveResponse(NSURLConnection&, const NSHTTPURLResponse& response) override
    {
        note(Call::Response);
        status = response.statusCode();
    }
    void connectionDidReceiveData(NSURLConnection& connection, const Data& data) override
    {
        bool first = std::find(calls.begin(), calls.end(), Call::Data) == calls.end();
        note(Call::Data);
        body.append(data.stringView());
        if (first && onFirstData)
            onFirstData(connection);
    }
    void connectionDidFinishLoading(NSURLConnection&) override { note(Call::Finish); }
    void connectionDidFailWithError(NSURLConnection&, const Error& failure) override
    {
        note(Call::Fail);
        error = failure;
    }

private:
    void note(Call call)
    {
        calls.push_back(call);
        offThread |= std::this_thread::get_id() != thread;
    }
};

// The calls of a connection that answered: one response, its bytes, the end.
bool answeredInOrder(const std::vector<Recorder::Call>& calls)
{
    using Call = Recorder::Call;
    if (calls.size() < 3 || calls.front() != Call::Response || calls.back() != Call::Finish)
        return false;
    return std::all_of(calls.begin() + 1, calls.end() - 1, [](Call call) { return call == Call::Data; });
}

} // namespace

TEST(NSURLConnectionTest, ManyConnectionsOnSeveralLoopsEachGetTheirOwnCallsInOrderOnTheirLoop)
{
    LoopbackHTTPServer server;
    // Sizes from a few bytes to a body that arrives in many pieces.
    const size_t sizes[] = { 5, 4000, 70000, 1500000 };
    server.server().Get(R"(/body/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
        int seed = std::stoi(request.matches[1]);
        response.set_content(bodyFor(seed, sizes[seed % 4]), "application/octet-stream");
    });
    // Timeouts 0 (the configuration's own), 15 and 30 go through different shared sessions.
    const double timeouts[] = { 0, 15, 30 };
    constexpr int kThreads = 3, kPerThread = 8;
    std::vector<std::vector<std::shared_ptr<Recorder>>> recorders(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        std::string base = server.url("/body/");
        threads.emplace_back([&, t, base] {
            auto loop = NSRunLoop::currentRunLoop();
            std::vector<std::shared_ptr<NSURLConnection>> connections;
            for (int i = 0; i < kPerThread; ++i) {
                int seed = t * kPerThread + i;
                auto recorder = std::make_shared<Recorder>();
                recorder->thread = std::this_thread::get_id();
                recorders[t].push_back(recorder);
                NSURLRequest request(base + std::to_string(seed));
                request.setTimeoutInterval(timeouts[seed % 3]);
                connections.push_back(NSURLConnection::make(request, recorder));
            }
            loop->runUntil([&] {
                return std::all_of(recorders[t].begin(), recorders[t].end(), [](auto& r) { return r->ended(); });
            }, hangGuardSeconds);
        });
    }
    for (auto& thread : threads)
        thread.join();
    server.sync();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            int seed = t * kPerThread + i;
            const Recorder& recorder = *recorders[t][i];
            SCOPED_TRACE("connection " + std::to_string(seed));
            EXPECT_TRUE(answeredInOrder(recorder.calls));
            EXPECT_EQ(recorder.status, 200);
            EXPECT_FALSE(recorder.offThread);
            EXPECT_EQ(recorder.body.size(), sizes[seed % 4]);
            EXPECT_TRUE(recorder.body == bodyFor(seed, sizes[seed % 4]));
        }
    }
}

TEST(NSURLConnectionTest, ACancelMidBodyStopsThatConnectionOnlyAndTheSharedSessionGoesOn)
{
    LoopbackHTTPServer server;
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    // The first piece of the body, then nothing until the test lets the handler go.
    server.server().Get("/held", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("first piece", 11);
                return true;
            }
            std::unique_lock guard(lock);
            released.wait_for(guard, hangGuard, [&] { return release; });
            sink.done();
            return true;
        });
    });
    server.server().Get("/whole", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(bodyFor(3, 20000), "application/octet-stream");
    });
    auto loop = NSRunLoop::currentRunLoop();
    auto held = std::make_shared<Recorder>();
    held->thread = std::this_thread::get_id();
    held->onFirstData = [](NSURLConnection& connection) { connection.cancel(); };
    auto heldConnection = NSURLConnection::make(NSURLRequest(server.url("/held")), held);
    ASSERT_TRUE(loop->runUntil([&] { return !held->body.empty(); }, hangGuardSeconds));

    // After the cancel, another connection on the same loop and session loads to its end.
    auto whole = std::make_shared<Recorder>();
    whole->thread = std::this_thread::get_id();
    auto wholeConnection = NSURLConnection::make(NSURLRequest(server.url("/whole")), whole);
    ASSERT_TRUE(loop->runUntil([&] { return whole->ended(); }, hangGuardSeconds));
    {
        std::lock_guard guard(lock);
        release = true;
    }
    released.notify_all();

    EXPECT_TRUE(answeredInOrder(whole->calls));
    EXPECT_TRUE(whole->body == bodyFor(3, 20000));
    // The held one saw its response and first bytes, and nothing after its cancel.
    EXPECT_EQ(held->calls, (std::vector<Recorder::Call> { Recorder::Call::Response, Recorder::Call::Data }));
    EXPECT_EQ(held->body, "first piece");
    EXPECT_FALSE(held->offThread);
    EXPECT_FALSE(whole->offThread);
}

TEST(NSURLConnectionTest, ARefusedConnectionFailsOnceWithoutAResponse)
{
    int port;
    {
        // A port that was just free: nothing listens on it any more.
        LoopbackHTTPServer gone;
        port = gone.port();
    }
    auto recorder = std::make_shared<Recorder>();
    recorder->thread = std::this_thread::get_id();
    auto connection = NSURLConnection::make(NSURLRequest("http://127.0.0.1:" + std::to_string(port) + "/x"), recorder);
    ASSERT_TRUE(NSRunLoop::currentRunLoop()->runUntil([&] { return recorder->ended(); }, hangGuardSeconds));
    EXPECT_EQ(recorder->calls, std::vector<Recorder::Call> { Recorder::Call::Fail });
    ASSERT_TRUE(recorder->error);
    EXPECT_FALSE(recorder->offThread);
}

// A small gzip answer that inflates a thousandfold is held only up to the limit: past it the
// connection fails with the platform's "too large" code; under a higher limit it arrives whole.
// The limit is the connection-wide one; a session's comes from its configuration.
TEST(NSURLConnectionTest, ABodyInflatingPastTheLimitFailsInsteadOfFillingMemory)
{
    constexpr size_t kInflated = 8 << 20;
    std::string zeros(kInflated, '\0'), gzip(compressBound(uLong(kInflated)) + 64, '\0');
    z_stream stream {};
    ASSERT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
    stream.avail_in = uInt(zeros.size());
    stream.next_out = reinterpret_cast<Bytef*>(gzip.data());
    stream.avail_out = uInt(gzip.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    gzip.resize(stream.total_out);
    deflateEnd(&stream);
    ASSERT_LT(gzip.size(), kInflated / 500);

    LoopbackHTTPServer server;
    server.server().Get("/bomb", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Encoding", "gzip");
        response.set_content(gzip, "application/octet-stream");
    });
    auto fetch = [&](int64_t limit) {
        NSURLConnection::setMaximumBodyLength(limit);
        auto recorder = std::make_shared<Recorder>();
        recorder->thread = std::this_thread::get_id();
        auto connection = NSURLConnection::make(NSURLRequest(server.url("/bomb")), recorder);
        NSRunLoop::currentRunLoop()->runUntil([&] { return recorder->ended(); }, hangGuardSeconds);
        return recorder;
    };
    auto limited = fetch(1 << 20);
    NSURLConnection::setMaximumBodyLength(NSURLSessionConfiguration::kDefaultMaximumBodyLength);
    ASSERT_TRUE(limited->error);
    EXPECT_EQ(limited->error->domain, NSURLErrorDomain);
    EXPECT_EQ(limited->error->code, NSURLErrorDataLengthExceedsMaximum);
    EXPECT_LE(limited->body.size(), size_t(1 << 20));
    auto whole = fetch(16 << 20);
    NSURLConnection::setMaximumBodyLength(NSURLSessionConfiguration::kDefaultMaximumBodyLength);
    EXPECT_FALSE(whole->error);
    EXPECT_EQ(whole->body.size(), kInflated);

    // A session's own limit, from its configuration.
    auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
    configuration->setMaximumBodyLength(1 << 20);
    struct Ending final : NSURLSessionDataDelegate {
        std::mutex lock;
        std::optional<Error> error;
        bool done { false };
        void URLSessionTaskDidCompleteWithError(
            NSURLSession&, NSURLSessionTask&, const std::optional<Error>& e) override
        {
            std::lock_guard guard(lock);
            error = e;
            done = true;
        }
    };
    auto ending = std::make_shared<Ending>();
    auto session = NSURLSession::sessionWithConfiguration(configuration, ending);
    session->dataTaskWithRequest(NSURLRequest(server.url("/bomb")))->resume();
    NSRunLoop::currentRunLoop()->runUntil(
        [&] {
            std::lock_guard guard(ending->lock);
            return ending->done;
        },
        hangGuardSeconds);
    session->finishTasksAndInvalidate();
    std::lock_guard guard(ending->lock);
    ASSERT_TRUE(ending->error);
    EXPECT_EQ(ending->error->code, NSURLErrorDataLengthExceedsMaximum);
}
