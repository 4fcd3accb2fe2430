// Decisions a session delegate takes while its transfer waits: an answer that comes late (after
// the task was cancelled) is dropped, and a delegate that takes no decision keeps the old roads
// (redirects followed, a 401 is the answer).
#include "NetTestSupport.h"

#include "Platform/Net/NSURLError.h"
#include "Platform/Net/NSURLSession.h"
#include "Platform/RunLoop/NSOperationQueue.h"

#include <gtest/gtest.h>

namespace {

// Two tests run real transfers against a loopback server through a delegate whose yes-or-no
// answers about redirects and HTTP authentication are fixed when it is built. The delegate writes
// down what it hears inside Signal::notify, and the tests block in waitUntil until those fields
// reach the state they need. A fixture ties server, delegate and session together, and its
// destructor waits for the session's invalidation callback before its members go away.
class DecidingDelegate final : public NSURLSessionDataDelegate {
public:
    explicit DecidingDelegate(Signal& signal, bool decides)
        : _signal(signal)
        , _decides(decides)
    {
    }
    bool URLSessionHandlesRedirects() const override { return _decides; }
    bool URLSessionHandlesHTTPAuthentication() const override { return _decides; }
    void URLSessionTaskWillPerformHTTPRedirection(NSURLSession&, NSURLSessionTask&, const NSHTTPURLResponse&, const NSURLRequest& request,
        std::function<void(std::optional<NSURLRequest>)> completionHandler) override
    {
        // The handler is kept and not called, so the transfer stays waiting at the redirect until
        // a test answers it.
        _signal.notify([&] {
            pendingRedirect = completionHandler;
            proposed = request;
        });
    }
    void URLSessionTaskDidCompleteWithError(NSURLSession&, NSURLSessionTask& task, const std::optional<Error>& error) override
    {
        _signal.notify([&] {
            errors[task.taskIdentifier()] = error;
            // A task that ended without a response is recorded as status 0.
            statuses[task.taskIdentifier()] = task.response() ? task.response()->statusCode() : 0;
            ++completed;
        });
    }
    void URLSessionDidBecomeInvalidWithError(NSURLSession&, const std::optional<Error>&) override
    {
        _signal.notify([&] { invalidated = true; });
    }

    std::function<void(std::optional<NSURLRequest>)> pendingRedirect;
    std::optional<NSURLRequest> proposed;
    std::map<unsigned long, std::optional<Error>> errors;
    std::map<unsigned long, long> statuses;
    int completed { 0 };
    bool invalidated { false };

private:
    Signal& _signal;
    bool _decides;
};

struct Fixture {
    // Declared first, so destroyed last: the delegate holds a reference to it and uses it in each
    // recording callback.
    Signal signal;
    LoopbackHTTPServer server;
    std::shared_ptr<DecidingDelegate> delegate;
    std::shared_ptr<NSURLSession> session;

    explicit Fixture(bool decides)
        : delegate(std::make_shared<DecidingDelegate>(signal, decides))
    {
        server.server().Get("/r", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/ok", 302); });
        server.server().Get("/ok", [](const httplib::Request&, httplib::Response& r) { r.set_content("ok", "text/plain"); });
        server.server().Get("/locked", [](const httplib::Request&, httplib::Response& r) {
            r.status = 401;
            r.set_header("WWW-Authenticate", "Basic realm=\"x\"");
        });
        session = NSURLSession::sessionWithConfiguration(nullptr, delegate, NSOperationQueue::make());
    }
    ~Fixture()
    {
        // Invalidation lets running tasks end first, so waiting for its callback keeps the
        // delegate from touching a signal that is already gone.
        session->finishTasksAndInvalidate();
        signal.waitUntil([&] { return delegate->invalidated; });
    }
    // Takes the signal's lock itself, for reads outside a waitUntil predicate; the predicates read
    // the field directly.
    int completed()
    {
        std::lock_guard guard(signal.lock());
        return delegate->completed;
    }
};

TEST(NSURLSessionDecisions, AnAnswerAfterACancelIsDropped)
{
    Fixture f(true);
    auto task = f.session->dataTaskWithRequest(NSURLRequest(f.server.url("/r")));
    task->resume();
    // The cancel must come after this point, or it would hit a transfer that is not yet waiting
    // for a decision.
    ASSERT_TRUE(f.signal.waitUntil([&] { return bool(f.delegate->pendingRedirect); }));
    EXPECT_EQ(f.delegate->proposed->URL(), f.server.url("/ok"));
    task->cancel();
    ASSERT_TRUE(f.signal.waitUntil([&] { return f.delegate->completed == 1; }));
    EXPECT_EQ(f.delegate->errors[task->taskIdentifier()]->code, NSURLErrorCancelled);

    // The late answer finds no waiting transfer; the next task runs as usual.
    std::function<void(std::optional<NSURLRequest>)> late;
    {
        // The handler is taken out under the lock but called after the guard's scope ends, so a
        // callback it set off could still take the lock.
        std::lock_guard guard(f.signal.lock());
        late = f.delegate->pendingRedirect;
        f.delegate->pendingRedirect = nullptr;
    }
    late(f.delegate->proposed);
    auto next = f.session->dataTaskWithRequest(NSURLRequest(f.server.url("/ok")));
    next->resume();
    ASSERT_TRUE(f.signal.waitUntil([&] { return f.delegate->completed == 2; }));
    // One ending is the cancelled task's and one is the next task's; a second ending of the first
    // task would push the count past 2.
    EXPECT_EQ(f.completed(), 2);
    EXPECT_EQ(f.delegate->statuses[next->taskIdentifier()], 200);
}

TEST(NSURLSessionDecisions, ADelegateThatDecidesNothingKeepsTheOldRoads)
{
    Fixture f(false);
    auto redirected = f.session->dataTaskWithRequest(NSURLRequest(f.server.url("/r")));
    redirected->resume();
    auto locked = f.session->dataTaskWithRequest(NSURLRequest(f.server.url("/locked")));
    locked->resume();
    ASSERT_TRUE(f.signal.waitUntil([&] { return f.delegate->completed == 2; }));
    // The guard is declared after the fixture, so it is released before the fixture's destructor
    // waits on the same signal.
    std::lock_guard guard(f.signal.lock());
    EXPECT_EQ(f.delegate->statuses[redirected->taskIdentifier()], 200);
    // The 200 above came from /ok, yet the task still reports the request it was made with: a
    // redirect followed without the delegate does not change currentRequest.
    EXPECT_EQ(redirected->currentRequest().URL(), f.server.url("/r"));
    EXPECT_EQ(f.delegate->statuses[locked->taskIdentifier()], 401);
    EXPECT_FALSE(f.delegate->errors[locked->taskIdentifier()]);
}

} // namespace
