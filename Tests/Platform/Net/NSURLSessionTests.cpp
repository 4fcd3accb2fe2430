/*
 * Runs data, upload and download tasks from start to end against servers on loopback and checks
 * what the session tells its delegate. Callbacks arrive on an operation queue and are recorded
 * under the signal, while the test thread starts tasks and waits for the recorded state to change.
 * Most tests go through the fixture's run helper, which handles one task at a time; those about
 * concurrency, cancelling or invalidation resume tasks themselves and wait on their own condition.
 * Sessions made by the fixture share one delegate and one queue, and are invalidated when the test
 * is torn down.
 */
#include "NetTestSupport.h"

#include "Platform/Net/NSURLError.h"
#include "Platform/Net/NSURLSession.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Tests/Support/HangGuard.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Records what a session tells its delegate, and checks that its calls never overlap.
class RecordingDelegate final : public NSURLSessionDataDelegate, public NSURLSessionDownloadDelegate {
public:
    explicit RecordingDelegate(Signal& signal)
        : _signal(signal)
    {
    }

    // A body may come in several calls, so the pieces are appended per task, and the event list
    // gets one "data" entry for each piece.
    void URLSessionDataTaskDidReceiveData(
        NSURLSession&, NSURLSessionDataTask& task, const Data& data) override
    {
        // Entered before notify and left after it: inside notify the lock would put the callbacks
        // in line and hide an overlap from the counter.
        enter();
        _signal.notify([&] {
            events.push_back("data:" + std::to_string(task.taskIdentifier()));
            bodies[task.taskIdentifier()].append(data);
        });
        leave();
    }
    void URLSessionTaskDidCompleteWithError(
        NSURLSession&, NSURLSessionTask& task, const std::optional<Error>& error) override
    {
        enter();
        _signal.notify([&] {
            events.push_back("complete:" + std::to_string(task.taskIdentifier()));
            // The entry is written for a success too, holding an empty optional, so a key in this
            // map means that the task has ended.
            errors[task.taskIdentifier()] = error;
            responses[task.taskIdentifier()] = task.response();
            ++completed;
        });
        leave();
    }
    void URLSessionDownloadTaskDidFinishDownloadingToURL(
        NSURLSession&, NSURLSessionDownloadTask& task, const std::string& location) override
    {
        // The file is read during the callback because it is gone once the task has completed;
        // notify then only stores the result.
        std::ifstream file(location, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        _signal.notify([&] {
            events.push_back("downloaded:" + std::to_string(task.taskIdentifier()));
            downloadedContent = content;
            downloadedPath = location;
        });
    }
    void URLSessionDidBecomeInvalidWithError(NSURLSession&, const std::optional<Error>&) override
    {
        _signal.notify([&] {
            events.push_back("invalid");
            invalidated = true;
        });
    }

    std::vector<std::string> events;
    std::map<unsigned long, Data> bodies;
    std::map<unsigned long, std::optional<Error>> errors;
    std::map<unsigned long, std::optional<NSHTTPURLResponse>> responses;
    int completed { 0 };
    bool invalidated { false };
    std::string downloadedContent;
    std::string downloadedPath;
    // Atomic because it is raised outside the signal's lock. It covers the callbacks bracketed by
    // enter and leave, which are data and completion.
    std::atomic<int> overlaps { 0 };

private:
    // fetch_add returns the count before the addition. If two callbacks run at once, the first
    // gets 0 and the second gets 1, so the second counts one overlap.
    void enter()
    {
        if (_inside.fetch_add(1) != 0)
            ++overlaps;
    }
    void leave() { --_inside; }
    Signal& _signal;
    std::atomic<int> _inside { 0 };
};

class NSURLSessionTest : public ::testing::Test {
protected:
    // The timeout is in seconds. The session is also kept in the list so that TearDown can
    // invalidate it, even when the test holds no pointer to it.
    std::shared_ptr<NSURLSession> makeSession(double idleTimeout = 60)
    {
        auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
        configuration->setTimeoutIntervalForRequest(idleTimeout);
        auto session = NSURLSession::sessionWithConfiguration(configuration, delegate, queue);
        sessions.push_back(session);
        return session;
    }
    // Runs one task to its end and returns its identifier.
    unsigned long run(const std::shared_ptr<NSURLSessionTask>& task)
    {
        // The count is read before resume, since a quick task could end before a later read and
        // the wait would then miss it. Any task's completion satisfies the wait, so no other task
        // may be running on this delegate.
        int before = 0;
        {
            std::lock_guard guard(signal.lock());
            before = delegate->completed;
        }
        task->resume();
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method
        // must return the identifier.
        EXPECT_TRUE(signal.waitUntil([&] { return delegate->completed > before; }));
        server.sync();
        return task->taskIdentifier();
    }
    void TearDown() override
    {
        for (auto& session : sessions)
            session->finishTasksAndInvalidate();
        // A test that made no session gets no invalidation callback, so the empty list ends the
        // wait at once. A test that already invalidated its session finds the flag set.
        signal.waitUntil([&] { return delegate->invalidated || sessions.empty(); });
    }

    // Declared before the delegate, which keeps a reference to it, and so destroyed after the
    // fixture's own pointer to the delegate.
    Signal signal;
    // Three callbacks at once, as the session manager's queue runs them.
    std::shared_ptr<NSOperationQueue> queue = [] {
        auto made = NSOperationQueue::make();
        made->setMaxConcurrentOperationCount(3);
        return made;
    }();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(signal);
    std::vector<std::shared_ptr<NSURLSession>> sessions;
    LoopbackHTTPServer server;
};

TEST_F(NSURLSessionTest, GetDeliversBodyStatusAndOnlyTheRequestsHeaders)
{
    httplib::Headers seen;
    server.server().Get("/hello", [&](const httplib::Request& request, httplib::Response& response) {
        seen = request.headers;
        response.set_header("X-Reply", "yes");
        response.set_content("hello body", "text/plain");
    });
    NSURLRequest request(server.url("/hello"));
    request.setValueForHTTPHeaderField("u=abc", "Cookie");
    auto id = run(makeSession()->dataTaskWithRequest(request));

    EXPECT_EQ(delegate->bodies[id].toString(), "hello body");
    EXPECT_FALSE(delegate->errors[id].has_value());
    ASSERT_TRUE(delegate->responses[id].has_value());
    EXPECT_EQ(delegate->responses[id]->statusCode(), 200);
    // The server set "X-Reply"; asking in lower case checks that header names are matched without
    // regard to case.
    EXPECT_EQ(delegate->responses[id]->valueForHTTPHeaderField("x-reply"), "yes");
    EXPECT_EQ(seen.count("Cookie"), 1u);
    EXPECT_EQ(seen.find("Cookie")->second, "u=abc");
    EXPECT_EQ(seen.count("Expect"), 0u);
}

// The loading thread watches for work a short while before it sleeps, and a thread handing it
// work while it watches does not wake its poll: a request handed over just as the watch ends
// must still be taken at once, not after the poll's one-second timeout. Requests come from
// four threads, each pausing between its requests for times around the watch's length.
TEST_F(NSURLSessionTest, RequestsHandedOverAsTheLoadingThreadStopsWatchingAreTakenAtOnce)
{
    server.server().Get("/tick", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("tick", "text/plain");
    });
    auto session = makeSession();
    std::string url = server.url("/tick");
    // The first request starts the loading thread and the delegate queues' workers, which took up
    // to a second under ThreadSanitizer on a loaded machine: it goes first, unmeasured.
    auto first = session->dataTaskWithRequest(NSURLRequest(url));
    auto firstID = first->taskIdentifier();
    first->resume();
    // The response entry is written by the completion callback, even when there is no response, so
    // a key for this identifier means this very task has ended. The shared counter could not tell
    // tasks of different threads apart.
    ASSERT_TRUE(signal.waitUntil([&] { return delegate->responses.count(firstID) > 0; }));
    constexpr int kThreads = 4, kRequests = 40;
    // Each thread starts one step further into the table, so at the same i the four threads use
    // different pauses: at i = 0 they take 0, 150, 190 and 200. Forty requests go through the
    // eight entries five times. The 8 in the index must stay equal to the table's length.
    const int pausesMicroseconds[] = { 0, 150, 190, 200, 210, 250, 400, 1500 };
    std::atomic<long> slowest { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                std::this_thread::sleep_for(std::chrono::microseconds(pausesMicroseconds[(i + t) % 8]));
                auto task = session->dataTaskWithRequest(NSURLRequest(url));
                auto id = task->taskIdentifier();
                // Taken after the pause and after the task is made, so only the time from the
                // hand-over to the recorded completion is measured.
                auto start = std::chrono::steady_clock::now();
                task->resume();
                bool done = signal.waitUntil([&] { return delegate->responses.count(id) > 0; });
                long took = long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
                EXPECT_TRUE(done);
                long seen = slowest.load();
                // Keeps the largest value across threads. A failed exchange reloads seen: with
                // took 12 and seen 7, if another thread stores 15 first, seen becomes 15 and the
                // loop ends without overwriting it.
                while (took > seen && !slowest.compare_exchange_weak(seen, took)) { }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    server.sync();
    std::lock_guard guard(signal.lock());
    // The unmeasured first request plus 4 * 40 gives 161, so a task that completed twice would
    // show here.
    EXPECT_EQ(delegate->completed, 1 + kThreads * kRequests);
    for (auto& [id, error] : delegate->errors)
        EXPECT_FALSE(error.has_value()) << "task " << id;
    // A lost hand-over waits out the poll's timeout of a second.
    EXPECT_LT(slowest.load(), 900);
}

TEST_F(NSURLSessionTest, PostSendsItsBodyAtOnceWithoutExpectContinue)
{
    std::string received;
    // Starts as true so that the check below fails if the handler never ran.
    bool sawExpect = true;
    server.server().Post("/post", [&](const httplib::Request& request, httplib::Response& response) {
        received = request.body;
        sawExpect = request.has_header("Expect");
        response.set_content("ok", "text/plain");
    });
    NSURLRequest request(server.url("/post"));
    request.setHTTPMethod("POST");
    std::string big(200000, 'x');
    request.setHTTPBody(Data::fromString(big));
    request.setValueForHTTPHeaderField("application/json", "Content-Type");
    auto id = run(makeSession()->dataTaskWithRequest(request));
    EXPECT_FALSE(delegate->errors[id].has_value());
    EXPECT_EQ(received, big);
    EXPECT_FALSE(sawExpect);
}

TEST_F(NSURLSessionTest, AHeaderWithALineBreakIsRefusedAndOnlyTheRequestsOwnLinesAreSent)
{
    std::vector<std::string> heads;
    // Keeps the request head as raw text, so the test can look at the exact line breaks, which a
    // parsed header map would not show.
    RawLoopbackServer recording([&](int fd) {
        std::string head = RawLoopbackServer::readRequestHead(fd);
        signal.notify([&] { heads.push_back(head); });
        // The empty body makes the reply complete at once, and "Connection: close" keeps the next
        // case from reusing the connection, so each case brings its own request head.
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::write(fd, reply.data(), reply.size());
    });
    // taken tells whether the setter must accept the pair. A tab inside a value is allowed; a
    // carriage return or a line feed, alone or together, in the name or the value, is refused.
    struct Case {
        std::string name, value;
        bool taken;
    } cases[] = {
        { "X-Note", "plain", true },
        { "X-Note", "tab\tinside", true },
        { "X-Note", "a\r\nX-Injected: 1", false },
        { "X-Note", "a\nX-Injected: 1", false },
        { "X-Note", "a\rX-Injected: 1", false },
        { "X-Note", "a\r\n\r\nGET /smuggled HTTP/1.1", false },
        { "X-Note", "ends with\n", false },
        { "X-Injected: 1\r\nX-Note", "plain", false },
        { "X-Other\n", "plain", false },
    };
    auto session = makeSession();
    for (auto& c : cases) {
        std::string label = testing::PrintToString(c.name + ": " + c.value);
        NSMutableURLRequest request(recording.url("/h"));
        // An earlier value is set first so that a refusal can be seen to change nothing: the old
        // value must still be there, still as the only field.
        request.setValueForHTTPHeaderField("old", "X-Note");
        EXPECT_EQ(request.setValueForHTTPHeaderField(c.value, c.name), c.taken) << label;
        EXPECT_EQ(request.valueForHTTPHeaderField("X-Note"), c.taken ? c.value : "old") << label;
        EXPECT_EQ(request.allHTTPHeaderFields().size(), 1u) << label;

        size_t before = 0;
        {
            std::lock_guard guard(signal.lock());
            before = heads.size();
        }
        auto id = run(session->dataTaskWithRequest(request));
        EXPECT_FALSE(delegate->errors[id].has_value()) << label;
        // The head is recorded on the server's side, so this waits for that record and not just
        // for the client's completion.
        ASSERT_TRUE(signal.waitUntil([&] { return heads.size() > before; })) << label;
        std::string head;
        {
            std::lock_guard guard(signal.lock());
            head = heads.back();
        }
        // The server saw one request whose lines are all the engine's and the caller's one header.
        EXPECT_EQ(head.find("X-Injected"), std::string::npos) << label;
        EXPECT_EQ(head.find("smuggled"), std::string::npos) << label;
        // rfind with position 0 can match only at the start, so a result of 0 means that the head
        // begins with this request line.
        EXPECT_EQ(head.rfind("GET /h HTTP/1.1\r\n", 0), 0u) << label;
        EXPECT_NE(head.find("\r\nX-Note: " + (c.taken ? c.value : std::string("old")) + "\r\n"), std::string::npos) << label;
        // Lines end in both characters, so the counts must match. A leaked "a\nX-Injected: 1"
        // would add one line feed without a carriage return.
        EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), std::count(head.begin(), head.end(), '\r')) << label;
    }
}

TEST_F(NSURLSessionTest, RedirectIsFollowedAndOnlyTheFinalBodyArrives)
{
    server.server().Get("/old", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/new");
        // The redirect reply has a body of its own so that it can be missed: were it delivered,
        // the appended body would read "redirect bodyfinal".
        response.set_content("redirect body", "text/plain");
    });
    server.server().Get("/new", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("final", "text/plain");
    });
    auto id = run(makeSession()->dataTaskWithRequest(NSURLRequest(server.url("/old"))));
    EXPECT_EQ(delegate->bodies[id].toString(), "final");
    EXPECT_EQ(delegate->responses[id]->statusCode(), 200);
    // The response names the address that finally answered, not the one the task was made with.
    EXPECT_EQ(delegate->responses[id]->URL(), server.url("/new"));
}

TEST_F(NSURLSessionTest, HTTPErrorStatusIsAResponseNotATransportError)
{
    server.server().Get(
        "/fail", [](const httplib::Request&, httplib::Response& response) { response.status = 500; });
    auto id = run(makeSession()->dataTaskWithRequest(NSURLRequest(server.url("/fail"))));
    EXPECT_FALSE(delegate->errors[id].has_value());
    EXPECT_EQ(delegate->responses[id]->statusCode(), 500);
}

TEST_F(NSURLSessionTest, TransportFailuresCarryURLErrorCodes)
{
    struct Case {
        std::string name;
        std::string url;
        long code;
    };
    // Reads the request and returns without writing, so the client has sent everything and gets no
    // reply.
    RawLoopbackServer dropping([](int fd) { RawLoopbackServer::readRequestHead(fd); });
    RawLoopbackServer cutting([](int fd) {
        RawLoopbackServer::readRequestHead(fd);
        // Promises 100 bytes and sends 9, so the transfer breaks after a valid status line; the
        // 200 must not hide the error.
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part";
        (void)!::write(fd, reply.data(), reply.size());
    });
    // A port that nothing listens on: bind one, note it, close it.
    int port;
    {
        // The server's scope ends before the cases run, which frees the port. The scheme, the
        // loopback host and the colon take 7 + 9 + 1 = 17 characters, so substr(17) starts at the
        // port number.
        RawLoopbackServer closed([](int) {});
        port = std::stoi(closed.url("").substr(17));
    }
    std::vector<Case> cases {
        { "no URL", "", NSURLErrorUnsupportedURL },
        { "not http", "ftp://127.0.0.1/x", NSURLErrorUnsupportedURL },
        { "refused", "http://127.0.0.1:" + std::to_string(port) + "/", NSURLErrorCannotConnectToHost },
        { "dropped", dropping.url("/"), NSURLErrorNetworkConnectionLost },
        { "cut body", cutting.url("/"), NSURLErrorNetworkConnectionLost },
    };
    // All cases share one session, so this also checks that a failed transfer leaves the session
    // usable for the next one.
    auto session = makeSession();
    for (auto& c : cases) {
        auto id = run(session->dataTaskWithRequest(NSURLRequest(c.url)));
        ASSERT_TRUE(delegate->errors[id].has_value()) << c.name;
        EXPECT_EQ(delegate->errors[id]->domain, NSURLErrorDomain) << c.name;
        EXPECT_EQ(delegate->errors[id]->code, c.code) << c.name;
    }
}

TEST_F(NSURLSessionTest, RequestTimeoutIsAnIdleTimeout)
{
    // Shared with the handler: it may still be waking up on the server's thread after this body ends.
    struct Gate {
        Signal released;
        bool release { false };
    };
    auto gate = std::make_shared<Gate>();
    server.server().Get("/slow", [gate](const httplib::Request&, httplib::Response& response) {
        gate->released.waitUntil([&] { return gate->release; }, hangGuard);
        response.set_content("late", "text/plain");
    });
    // With a limit of one second and a handler that sends nothing until released, no byte arrives
    // in time and the task ends by itself.
    auto id = run(makeSession(1)->dataTaskWithRequest(NSURLRequest(server.url("/slow"))));
    // Opened only after the task has ended, so the late reply cannot win; without it the handler
    // would stay blocked until its own wait runs out.
    gate->released.notify([&] { gate->release = true; });
    ASSERT_TRUE(delegate->errors[id].has_value());
    EXPECT_EQ(delegate->errors[id]->code, NSURLErrorTimedOut);
}

TEST_F(NSURLSessionTest, RepliesAreNeverCachedAndNoCookieIsStored)
{
    int hits = 0;
    std::vector<std::string> cookies;
    server.server().Get("/count", [&](const httplib::Request& request, httplib::Response& response) {
        // A missing header reads as an empty string, so two empty entries mean that neither
        // request carried a cookie, although the first reply had set one.
        cookies.push_back(request.get_header_value("Cookie"));
        // The reply allows itself to be stored for an hour, so a cache would answer the second
        // request with "1". The body "2" shows that the server was asked again.
        response.set_header("Cache-Control", "max-age=3600");
        response.set_header("Set-Cookie", "tracker=1; Path=/");
        response.set_content(std::to_string(++hits), "text/plain");
    });
    auto session = makeSession();
    auto first = run(session->dataTaskWithRequest(NSURLRequest(server.url("/count"))));
    auto second = run(session->dataTaskWithRequest(NSURLRequest(server.url("/count"))));
    EXPECT_EQ(delegate->bodies[first].toString(), "1");
    EXPECT_EQ(delegate->bodies[second].toString(), "2");
    EXPECT_EQ(cookies, (std::vector<std::string> { "", "" }));
}

TEST_F(NSURLSessionTest, CallbacksComeInOrderOneAtATimeWhileTheQueueRunsThreeAtOnce)
{
    // Shared with the server's streaming thread, which may still hold it when the body ends.
    auto text = std::make_shared<std::string>(1 << 20, 'a');
    // The repeating alphabet makes misplaced pieces visible. 4096 leaves 14 when divided by 26, so
    // the first chunk starts with 'a' and the next with 'o', and swapping neighbours would change
    // the text.
    for (size_t i = 0; i < text->size(); ++i)
        (*text)[i] = char('a' + i % 26);
    const std::string& big = *text;
    server.server().Get("/big", [text](const httplib::Request&, httplib::Response& response) {
        // The provider is called again with a growing offset until it calls done. One mebibyte in
        // pieces of 4096 makes 256 writes, and the min keeps a last piece from reading past the
        // end if the size changes.
        response.set_chunked_content_provider("text/plain", [text](size_t offset, httplib::DataSink& sink) {
            if (offset >= text->size()) {
                sink.done();
                return true;
            }
            sink.write(text->data() + offset, std::min<size_t>(4096, text->size() - offset));
            return true;
        });
    });
    auto session = makeSession();
    std::vector<std::shared_ptr<NSURLSessionDataTask>> tasks;
    // Six tasks outnumber the three operations the queue may run at once, so callbacks would
    // overlap if the session did not keep them in line itself.
    for (int i = 0; i < 6; ++i)
        tasks.push_back(session->dataTaskWithRequest(NSURLRequest(server.url("/big"))));
    for (auto& task : tasks)
        task->resume();
    ASSERT_TRUE(signal.waitUntil([&] { return delegate->completed == 6; }, hangGuard));

    EXPECT_EQ(delegate->overlaps.load(), 0);
    for (auto& task : tasks) {
        EXPECT_EQ(delegate->bodies[task->taskIdentifier()].toString(), big);
        // Nothing of a task comes after its completion.
        std::string done = "complete:" + std::to_string(task->taskIdentifier());
        std::string data = "data:" + std::to_string(task->taskIdentifier());
        // Searching for a data entry from the completion onwards must reach the end of the list;
        // one found there would have come too late.
        auto completion = std::find(delegate->events.begin(), delegate->events.end(), done);
        EXPECT_EQ(std::find(completion, delegate->events.end(), data), delegate->events.end());
    }
}

TEST_F(NSURLSessionTest, FinishTasksAndInvalidateLetsTasksEndThenReleasesTheDelegate)
{
    server.server().Get("/x", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("x", "text/plain");
    });
    auto session = makeSession();
    auto task = session->dataTaskWithRequest(NSURLRequest(server.url("/x")));
    task->resume();
    // Called right after resume, while the task may still be running, so the task must be allowed
    // to end normally before the invalidation is reported.
    session->finishTasksAndInvalidate();
    ASSERT_TRUE(signal.waitUntil([&] { return delegate->invalidated; }));
    std::lock_guard guard(signal.lock());
    // The body is a single byte and cannot be split, so exactly one data event is expected. The
    // number 1 is the identifier of the session's first task.
    EXPECT_EQ(delegate->events, (std::vector<std::string> { "data:1", "complete:1", "invalid" }));
    EXPECT_EQ(session->delegate(), nullptr);
    EXPECT_EQ(task->state(), NSURLSessionTaskStateCompleted);
}

TEST_F(NSURLSessionTest, InvalidatedSessionWithNoTasksTellsItsDelegateAndRefusesNewOnes)
{
    auto session = makeSession();
    session->finishTasksAndInvalidate();
    ASSERT_TRUE(signal.waitUntil([&] { return delegate->invalidated; }));
    auto late = session->dataTaskWithRequest(NSURLRequest(server.url("/x")));
    late->resume();
    // The wait looks at the task itself and not at the delegate's records, because an invalidated
    // session has let go of its delegate.
    ASSERT_TRUE(
        signal.waitUntil([&] { return late->state() == NSURLSessionTaskStateCompleted || late->error(); }));
    EXPECT_EQ(late->error()->code, NSURLErrorCancelled);
}

TEST_F(NSURLSessionTest, CancelStopsARunningTransfer)
{
    Signal released;
    bool release = false;
    server.server().Get("/hang", [&](const httplib::Request&, httplib::Response& response) {
        // The reply is held back until the test has seen the completion, so that completion can
        // only come from the cancel and not from a finished transfer.
        released.waitUntil([&] { return release; }, hangGuard);
        response.set_content("late", "text/plain");
    });
    auto task = makeSession()->dataTaskWithRequest(NSURLRequest(server.url("/hang")));
    task->resume();
    // The cancel follows at once and may land before the request has reached the server; the task
    // must end as cancelled in either case.
    task->cancel();
    ASSERT_TRUE(signal.waitUntil([&] { return delegate->completed == 1; }));
    released.notify([&] { release = true; });
    EXPECT_EQ(delegate->errors[task->taskIdentifier()]->code, NSURLErrorCancelled);
}

TEST_F(NSURLSessionTest, UploadSendsItsBodyAndReadsTheReply)
{
    std::string received;
    server.server().Post("/upload", [&](const httplib::Request& request, httplib::Response& response) {
        received = request.body;
        response.set_content("{\"code\":200}", "application/json");
    });
    NSURLRequest request(server.url("/upload"));
    request.setHTTPMethod("POST");
    // The body is handed to the task and not set on the request. The reply comes through the same
    // data callback as for a data task, so it is found in bodies.
    auto id = run(makeSession()->uploadTaskWithRequest(request, Data::fromString("file bytes")));
    EXPECT_EQ(received, "file bytes");
    EXPECT_EQ(delegate->bodies[id].toString(), "{\"code\":200}");
}

TEST_F(NSURLSessionTest, DownloadHandsOverATemporaryFileAndRemovesIt)
{
    server.server().Get("/file", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("downloaded bytes", "application/octet-stream");
    });
    auto id = run(makeSession()->downloadTaskWithRequest(NSURLRequest(server.url("/file"))));
    EXPECT_FALSE(delegate->errors[id].has_value());
    EXPECT_EQ(delegate->downloadedContent, "downloaded bytes");
    struct stat info;
    // stat returns nonzero when it fails, which here means that the path is gone. The content
    // checked above was read during the callback, while the file still existed.
    EXPECT_NE(::stat(delegate->downloadedPath.c_str(), &info), 0);
}

} // namespace
