// The question whether to cache a loaded response: sessions put it to data delegates after the
// last bytes and before the completion (which waits for the answer), never for downloads or
// failed tasks; connections put it to their delegates before the finish. Nothing is stored.
#include "NetTestSupport.h"

#include "Platform/Net/NSURLConnection.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/Net/NSURLSession.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

namespace {

// Long enough that it may arrive in several pieces, which is why the recorders below fold a run of
// data calls into one event.
const std::string kBody(70000, 'c');

// Takes both the data and the download roles, so one class can serve data, upload and download
// tasks. The callbacks change the fields inside the signal's notify, and the tests read them
// inside waitUntil or while holding signal.lock(); a new field needs the same care.
class CachingDelegate final : public NSURLSessionDataDelegate, public NSURLSessionDownloadDelegate {
public:
    // `handles` is what the session hears when it asks whether this delegate wants the caching
    // question; `answersLater` keeps the completion handler for the test to call instead of
    // answering within the callback.
    CachingDelegate(Signal& signal, bool handles, bool answersLater)
        : _signal(signal)
        , _handles(handles)
        , _answersLater(answersLater)
    {
    }
    bool URLSessionHandlesCaching(NSURLSessionDataTask&) const override { return _handles; }
    void URLSessionDataTaskDidReceiveData(NSURLSession&, NSURLSessionDataTask&, const Data& data) override
    {
        _signal.notify([&] {
            // A run of pieces counts as one event, since how a body is split is not fixed: three
            // pieces in a row leave a single "data", while `received` still gathers the bytes of
            // all three.
            if (events.empty() || events.back() != "data")
                events.push_back("data");
            received.append(data);
        });
    }
    void URLSessionDataTaskWillCacheResponse(NSURLSession&, NSURLSessionDataTask&, const NSCachedURLResponse& proposed,
        std::function<void(std::optional<NSCachedURLResponse>)> completionHandler) override
    {
        _signal.notify([&] {
            events.push_back("cache");
            // The parameter hides the field of the same name, so `this->` is needed to reach the
            // field.
            this->proposed = proposed;
            if (_answersLater)
                pendingAnswer = completionHandler;
        });
        // Refusing to cache changes nothing: there is no cache.
        if (!_answersLater)
            completionHandler(std::nullopt);
    }
    void URLSessionDownloadTaskDidFinishDownloadingToURL(NSURLSession&, NSURLSessionDownloadTask&, const std::string&) override
    {
        _signal.notify([&] { events.push_back("downloaded"); });
    }
    void URLSessionTaskDidCompleteWithError(NSURLSession&, NSURLSessionTask&, const std::optional<Error>& error) override
    {
        _signal.notify([&] {
            // Both outcomes set `completed`, so a wait on it ends for a failed task too; the
            // event's name tells them apart.
            events.push_back(error ? "failed" : "complete");
            completed = true;
        });
    }
    void URLSessionDidBecomeInvalidWithError(NSURLSession&, const std::optional<Error>&) override
    {
        _signal.notify([&] { invalidated = true; });
    }

    std::vector<std::string> events;
    Data received;
    std::optional<NSCachedURLResponse> proposed;
    // Set only when `answersLater` is true; a non-empty handler is also the sign that the question
    // has been put.
    std::function<void(std::optional<NSCachedURLResponse>)> pendingAnswer;
    bool completed { false };
    bool invalidated { false };

private:
    // Held by reference, so the signal must outlive the delegate's last call. The tests declare it
    // before the session and wait for the invalidation before it goes out of scope.
    Signal& _signal;
    const bool _handles;
    const bool _answersLater;
};

TEST(NSURLSessionCaching, DataTasksAreAskedAfterTheirLastBytesAndBeforeTheirCompletion)
{
    LoopbackHTTPServer server;
    // Registered for GET and POST alike, so the upload gets the same answer as the plain load. The
    // ETag is there to show that the proposed response keeps its headers.
    auto body = [](const httplib::Request&, httplib::Response& r) {
        r.set_header("ETag", "\"v1\"");
        r.set_content(kBody, "text/plain");
    };
    server.server().Get("/body", body);
    server.server().Post("/body", body);
    server.server().Get("/empty", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
    server.server().Get("/missing", [](const httplib::Request&, httplib::Response& r) {
        r.status = 404;
        r.set_content("gone", "text/plain");
    });
    // Reads the request and writes no reply, so the task ends in an error with no response to
    // propose.
    RawLoopbackServer dropping([](int fd) { RawLoopbackServer::readRequestHead(fd); });

    enum class Kind { Data, Upload, Download };
    struct Case {
        const char* name;
        std::string url;
        Kind kind;
        bool handles;
        std::vector<std::string> events;
        long status; // of the proposed response; 0: none proposed
        size_t proposedLength;
    };
    const Case cases[] = {
        { "a body", server.url("/body"), Kind::Data, true, { "data", "cache", "complete" }, 200, kBody.size() },
        { "an HTTP error is a response too", server.url("/missing"), Kind::Data, true, { "data", "cache", "complete" }, 404, 4 },
        { "no body", server.url("/empty"), Kind::Data, true, { "cache", "complete" }, 204, 0 },
        { "an upload is a data task", server.url("/body"), Kind::Upload, true, { "data", "cache", "complete" }, 200, kBody.size() },
        { "a delegate that does not ask", server.url("/body"), Kind::Data, false, { "data", "complete" }, 0, 0 },
        { "a download is not asked", server.url("/body"), Kind::Download, true, { "downloaded", "complete" }, 0, 0 },
        { "a failed transfer is not asked", dropping.url("/x"), Kind::Data, true, { "failed" }, 0, 0 },
    };
    // Each case has its own signal, delegate and session, so no events or flags carry over from
    // the one before.
    for (auto& c : cases) {
        Signal signal;
        auto delegate = std::make_shared<CachingDelegate>(signal, c.handles, false);
        // The delegate's calls run on this queue and not on the test's thread, which is therefore
        // free to block in waitUntil.
        auto session = NSURLSession::sessionWithConfiguration(nullptr, delegate, NSOperationQueue::make());
        std::shared_ptr<NSURLSessionTask> task;
        NSURLRequest request(c.url);
        if (c.kind == Kind::Upload)
            request.setHTTPMethod("POST");
        if (c.kind == Kind::Data)
            task = session->dataTaskWithRequest(request);
        else if (c.kind == Kind::Upload)
            task = session->uploadTaskWithRequest(request, Data::fromString("up"));
        else
            task = session->downloadTaskWithRequest(request);
        task->resume();
        // Lets the task already resumed run to its end and then invalidates the session. The
        // invalidation is the last call, so waiting for it means the event list is complete and a
        // missing "cache" is a real absence.
        session->finishTasksAndInvalidate();
        ASSERT_TRUE(signal.waitUntil([&] { return delegate->invalidated; })) << c.name;
        std::lock_guard guard(signal.lock());
        EXPECT_EQ(delegate->events, c.events) << c.name;
        // With nothing proposed the left side is 0, so the rows with status 0 check that the
        // question never came.
        EXPECT_EQ(delegate->proposed ? delegate->proposed->response().statusCode() : 0, c.status) << c.name;
        if (delegate->proposed) {
            // The whole body, as delivered, with the response's headers.
            EXPECT_EQ(delegate->proposed->data().length(), c.proposedLength) << c.name;
            // Compared with the delivered bytes and not with kBody, so the check also fits the
            // 404's "gone" (4 bytes) and the empty 204.
            EXPECT_EQ(delegate->proposed->data(), delegate->received) << c.name;
            EXPECT_EQ(delegate->proposed->storagePolicy(), NSURLCacheStorageAllowed) << c.name;
            // Of the table's answers only /body's, the ones with status 200, carry an ETag.
            if (c.status == 200) {
                EXPECT_EQ(delegate->proposed->response().valueForHTTPHeaderField("ETag").value_or(""), "\"v1\"") << c.name;
            }
        }
    }
}

TEST(NSURLSessionCaching, TheCompletionWaitsForALateAnswerAndOtherTasksGoOn)
{
    LoopbackHTTPServer server;
    server.server().Get("/body", [](const httplib::Request&, httplib::Response& r) { r.set_content(kBody, "text/plain"); });
    Signal signal;
    auto delegate = std::make_shared<CachingDelegate>(signal, true, true);
    auto session = NSURLSession::sessionWithConfiguration(nullptr, delegate, NSOperationQueue::make());
    session->dataTaskWithRequest(NSURLRequest(server.url("/body")))->resume();
    // Returns once the question has been put and its handler kept; from here the task can go no
    // further until the test answers.
    ASSERT_TRUE(signal.waitUntil([&] { return bool(delegate->pendingAnswer); }));
    std::function<void(std::optional<NSCachedURLResponse>)> answer;
    {
        std::lock_guard guard(signal.lock());
        // Held until answered: the completion cannot have come.
        EXPECT_FALSE(delegate->completed);
        // Taken out under the lock but called after it is released, because the completion that
        // follows reports through the same signal.
        answer = std::move(delegate->pendingAnswer);
        // A moved-from std::function is left in an unspecified state, so it is emptied explicitly.
        delegate->pendingAnswer = nullptr;
    }
    // Answered from another thread, twice: the second answer is ignored.
    std::thread([answer] {
        answer(std::nullopt);
        answer(std::nullopt);
    }).join();
    ASSERT_TRUE(signal.waitUntil([&] { return delegate->completed; }));
    session->finishTasksAndInvalidate();
    ASSERT_TRUE(signal.waitUntil([&] { return delegate->invalidated; }));
    std::lock_guard guard(signal.lock());
    // The exact list also catches a repeat: a second completion caused by the second answer would
    // add a fourth entry.
    EXPECT_EQ(delegate->events, (std::vector<std::string> { "data", "cache", "complete" }));
}

// Needs no lock, unlike the session delegate: the connection's calls arrive on the run loop that
// the test's own thread is running.
class ConnectionRecorder final : public NSURLConnectionDelegate {
public:
    void connectionDidReceiveResponse(NSURLConnection&, const NSHTTPURLResponse&) override { events.push_back("response"); }
    void connectionDidReceiveData(NSURLConnection&, const Data& data) override
    {
        // Relies on the response having been recorded first, as back() must not be called on an
        // empty list.
        if (events.back() != "data")
            events.push_back("data");
        received.append(data);
    }
    // The answer is the return value, so a connection's delegate decides on the spot and has no
    // handler to keep for later.
    std::optional<NSCachedURLResponse> connectionWillCacheResponse(NSURLConnection&, const NSCachedURLResponse& cached) override
    {
        events.push_back("cache");
        proposed = cached;
        return std::nullopt;
    }
    void connectionDidFinishLoading(NSURLConnection&) override { events.push_back("finish"); }
    void connectionDidFailWithError(NSURLConnection&, const Error&) override { events.push_back("fail"); }

    std::vector<std::string> events;
    Data received;
    std::optional<NSCachedURLResponse> proposed;
};

TEST(NSURLSessionCaching, AConnectionAsksItsDelegateBeforeItFinishes)
{
    LoopbackHTTPServer server;
    server.server().Get("/body", [](const httplib::Request&, httplib::Response& r) { r.set_content(kBody, "text/plain"); });
    RawLoopbackServer dropping([](int fd) { RawLoopbackServer::readRequestHead(fd); });
    struct Case {
        std::string url;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        { server.url("/body"), { "response", "data", "cache", "finish" } },
        { dropping.url("/x"), { "fail" } },
    };
    for (auto& c : cases) {
        auto recorder = std::make_shared<ConnectionRecorder>();
        auto connection = NSURLConnection::make(NSURLRequest(c.url), recorder);
        auto loop = NSRunLoop::currentRunLoop();
        // Stops on either ending, so the dropped request does not wait out the guard's time.
        ASSERT_TRUE(loop->runUntil([&] { return !recorder->events.empty() && (recorder->events.back() == "finish" || recorder->events.back() == "fail"); }, hangGuardSeconds)) << c.url;
        EXPECT_EQ(recorder->events, c.events) << c.url;
        // The event list above has already settled whether the question came, so this condition
        // only skips the failed case.
        if (recorder->proposed) {
            EXPECT_EQ(recorder->proposed->response().statusCode(), 200);
            EXPECT_EQ(recorder->proposed->data().toString(), kBody);
        }
    }
}

} // namespace
