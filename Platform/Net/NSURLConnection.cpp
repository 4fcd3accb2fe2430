/*
 * Loads one request and carries its events from the loading thread to a delegate on run loops.
 * start() puts a source on the scheduled loops and resumes a task of a session chosen by timeout.
 * The session delegate finds the connection by its task, post() queues the event and signals the
 * source, and drain() delivers it on a loop. end(), reached through finish, failure or cancel(),
 * drops the queue, the delegate and the source. The connection's _lock guards the queue and the
 * flags, and is released before the connection's delegate is called.
 */
#include "Platform/Net/NSURLConnection.h"

#include "Platform/Net/NSURLSession.h"
#include "Platform/RunLoop/NSRunLoop.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <unordered_map>

// Every connection's transfer goes through one shared session per request timeout (the session
// carries the timeout): no session is made and invalidated per connection. The sessions have no
// delegate queue, so this delegate runs on the loading thread and hands each task's events to
// its connection's loops.
class NSURLConnection::SessionDelegate final : public NSURLSessionDataDelegate {
public:
    void add(const NSURLSessionTask* task, std::weak_ptr<NSURLConnection> connection)
    {
        // The reference is weak, so this table does not keep a connection alive; the run loop
        // source does that until end().
        std::lock_guard guard(_lock);
        _connections[task] = std::move(connection);
    }

    void URLSessionDataTaskDidReceiveData(NSURLSession& session, NSURLSessionDataTask& task, const Data& data) override
    {
        // The bytes are lent here, while the event outlives the call, so they are copied before
        // taking the common path.
        Data copy = data;
        URLSessionDataTaskDidReceiveTakenData(session, task, std::move(copy));
    }

    void URLSessionDataTaskDidReceiveTakenData(NSURLSession&, NSURLSessionDataTask& task, Data&& data) override
    {
        if (auto connection = find(task, false))
            connection->post(task, Event { Event::Kind::Data, {}, std::move(data), {} });
    }

    bool URLSessionHandlesCaching(NSURLSessionDataTask&) const override { return true; }
    void URLSessionDataTaskWillCacheResponse(NSURLSession&, NSURLSessionDataTask& task, const NSCachedURLResponse& proposedResponse,
        std::function<void(std::optional<NSCachedURLResponse>)> completionHandler) override
    {
        // Nothing is stored: the session need not wait for the delegate's answer, which comes
        // on the connection's loops with the finish.
        if (auto connection = find(task, false)) {
            std::lock_guard guard(connection->_lock);
            connection->_proposedCachedResponse = proposedResponse;
        }
        completionHandler(proposedResponse);
    }

    void URLSessionTaskDidCompleteWithError(NSURLSession&, NSURLSessionTask& task, const std::optional<Error>& error) override
    {
        auto connection = find(task, true);
        if (!connection)
            return;
        if (error) {
            // Posted without the task, so no response is queued with it: a transfer that fails
            // before its first bytes reports only the failure.
            connection->post(Event { Event::Kind::Fail, {}, {}, *error });
        } else {
            std::optional<NSCachedURLResponse> cachedResponse;
            {
                std::lock_guard guard(connection->_lock);
                cachedResponse = std::move(connection->_proposedCachedResponse);
            }
            // For a reply without a body this is the first event posted, so it also brings the
            // response.
            connection->post(task, Event { Event::Kind::Finish, {}, {}, {}, std::move(cachedResponse) });
        }
    }

private:
    std::shared_ptr<NSURLConnection> find(const NSURLSessionTask& task, bool last)
    {
        // The key is just the task's address. Its entry goes at completion, or as soon as its
        // connection is found dead, so finished tasks do not pile up. The strong pointer returned
        // keeps the connection alive while the caller posts to it.
        std::lock_guard guard(_lock);
        auto found = _connections.find(&task);
        if (found == _connections.end())
            return nullptr;
        auto connection = found->second.lock();
        if (last || !connection)
            _connections.erase(found);
        return connection;
    }

    std::mutex _lock;
    std::unordered_map<const NSURLSessionTask*, std::weak_ptr<NSURLConnection>> _connections;
};

namespace {

// The shared sessions, by request timeout (0: the configuration's own). Never destroyed: tasks
// may still be finishing while the process exits. Past this many timeouts a connection gets a
// session of its own, so odd timeouts cannot pile sessions up.
constexpr size_t kSharedSessions = 16;

std::mutex& sharedSessionsLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::map<double, std::shared_ptr<NSURLSession>>& sharedSessions()
{
    static auto* sessions = new std::map<double, std::shared_ptr<NSURLSession>>;
    return *sessions;
}

std::atomic<int64_t>& connectionBodyLimit()
{
    static std::atomic<int64_t> limit { NSURLSessionConfiguration::kDefaultMaximumBodyLength };
    return limit;
}

} // namespace

int64_t NSURLConnection::maximumBodyLength()
{
    return connectionBodyLimit().load();
}

void NSURLConnection::setMaximumBodyLength(int64_t bytes)
{
    connectionBodyLimit().store(bytes);
}

std::shared_ptr<NSURLConnection::SessionDelegate> NSURLConnection::sessionDelegate()
{
    // One delegate, and so one task table, serves the shared sessions and the single-use ones
    // alike.
    static auto* delegate = new std::shared_ptr<SessionDelegate>(std::make_shared<SessionDelegate>());
    return *delegate;
}

std::shared_ptr<NSURLSession> NSURLConnection::sessionForTimeout(double timeout, bool& shared)
{
    auto make = [&] {
        auto configuration = NSURLSessionConfiguration::ephemeralSessionConfiguration();
        if (timeout > 0)
            configuration->setTimeoutIntervalForRequest(timeout);
        return NSURLSession::sessionWithConfiguration(configuration, sessionDelegate());
    };
    // Held from the search to the insertion, so two threads starting with the same new timeout
    // cannot each make a shared session.
    std::lock_guard guard(sharedSessionsLock());
    auto& sessions = sharedSessions();
    if (auto found = sessions.find(timeout); found != sessions.end()) {
        shared = true;
        return found->second;
    }
    // Entries are not evicted: with 16 timeouts stored, a 17th gets shared = false and is not
    // stored, while the first 16 go on being reused.
    shared = sessions.size() < kSharedSessions;
    auto session = make();
    if (shared)
        sessions[timeout] = session;
    return session;
}

NSURLConnection::NSURLConnection(NSURLRequest request, std::shared_ptr<NSURLConnectionDelegate> delegate)
    : _request(std::move(request))
    , _delegate(std::move(delegate))
{
}

std::shared_ptr<NSURLConnection> NSURLConnection::make(
    const NSURLRequest& request, std::shared_ptr<NSURLConnectionDelegate> delegate, bool startImmediately)
{
    // Started only once a shared_ptr owns it, because start() calls shared_from_this(), which
    // would throw inside the constructor.
    auto connection = std::shared_ptr<NSURLConnection>(new NSURLConnection(request, std::move(delegate)));
    if (startImmediately)
        connection->start();
    return connection;
}

void NSURLConnection::scheduleInRunLoop(const std::shared_ptr<NSRunLoop>& runLoop, const std::string& mode)
{
    std::lock_guard guard(_lock);
    // A loop added after start() is ignored, since the source has already been placed on the loops
    // known then.
    if (!_started && runLoop)
        _schedules.push_back({ runLoop, mode });
}

void NSURLConnection::start()
{
    auto self = std::static_pointer_cast<NSURLConnection>(shared_from_this());
    bool sharedSession = false;
    {
        std::lock_guard guard(_lock);
        // A second start() does nothing, nor does one after cancel(), which sets _ended even when
        // no task exists yet.
        if (_started || _ended)
            return;
        _started = true;
        if (_schedules.empty())
            _schedules.push_back({ NSRunLoop::currentRunLoop(), NSDefaultRunLoopMode });
        // The loops hold the connection through the source until it ends, as the platform's do.
        _source = CFRunLoopSource::make([self] { self->drain(); });
        for (auto& schedule : _schedules)
            schedule.runLoop->addSource(_source, schedule.mode);

        // A negative interval such as -5 becomes 0, so it uses the same session as 0 and keeps the
        // configuration's own timeout.
        _session = sessionForTimeout(std::max(0.0, _request.timeoutInterval()), sharedSession);
        _task = _session->dataTaskWithRequest(_request);
        _task->_maximumBodyLength = maximumBodyLength();
        // Registered before resume(): events of a task missing from the table are dropped, so an
        // early one would be lost.
        sessionDelegate()->add(_task.get(), self);
    }
    _task->resume();
    // A session made for this connection alone is let go after its one task; a shared one must
    // stay usable for other connections.
    if (!sharedSession)
        _session->finishTasksAndInvalidate();
}

void NSURLConnection::cancel()
{
    std::shared_ptr<NSURLSessionTask> task;
    {
        std::lock_guard guard(_lock);
        task = _task;
    }
    // Ended before the task is cancelled, so the error that cancelling may bring meets _ended in
    // post() and never reaches the delegate.
    end();
    if (task)
        task->cancel();
}

void NSURLConnection::post(Event event)
{
    std::shared_ptr<CFRunLoopSource> source;
    {
        std::lock_guard guard(_lock);
        if (_ended)
            return;
        _events.push_back(std::move(event));
        // Copied under the lock, since end() may take _source away before the signal below.
        source = _source;
    }
    if (source)
        source->signal();
}

// The final response goes first, once; the loops are woken once for both.
void NSURLConnection::post(NSURLSessionTask& task, Event event)
{
    std::optional<NSHTTPURLResponse> response;
    {
        std::lock_guard guard(_lock);
        // Tested and set in one locked step, so the response is taken once: the first data event
        // queues Response then Data, the second only Data.
        if (!_responsePosted) {
            _responsePosted = true;
            response = task.response();
        }
    }
    std::shared_ptr<CFRunLoopSource> source;
    {
        std::lock_guard guard(_lock);
        if (_ended)
            return;
        if (response)
            _events.push_back(Event { Event::Kind::Response, *response, {}, {} });
        _events.push_back(std::move(event));
        source = _source;
    }
    if (source)
        source->signal();
}

void NSURLConnection::drain()
{
    // The source's closure may hold the last reference to the connection, and end() drops that
    // source; this one keeps *this valid for the final delegate call.
    auto self = std::static_pointer_cast<NSURLConnection>(shared_from_this());
    // One signal may stand for several queued events, so the loop runs until the queue is empty or
    // the connection has ended.
    for (;;) {
        Event event;
        std::shared_ptr<NSURLConnectionDelegate> delegate;
        {
            std::lock_guard guard(_lock);
            if (_ended || _events.empty())
                return;
            event = std::move(_events.front());
            _events.pop_front();
            // A reference of its own, because end() empties _delegate before the finish or failure
            // call is made through it.
            delegate = _delegate;
        }
        switch (event.kind) {
        case Event::Kind::Response:
            if (delegate)
                delegate->connectionDidReceiveResponse(*this, event.response);
            break;
        case Event::Kind::Data:
            if (delegate)
                delegate->connectionDidReceiveTakenData(*this, std::move(event.data));
            break;
        case Event::Kind::Finish: {
            {
                std::lock_guard guard(_lock);
                if (_ended)
                    return;
            }
            if (delegate && event.cachedResponse)
                delegate->connectionWillCacheResponse(*this, *event.cachedResponse);
            // Ended before the last call, so the connection is already off its loops and an end()
            // reached from inside that call returns at once.
            end();
            if (delegate)
                delegate->connectionDidFinishLoading(*this);
            return;
        }
        case Event::Kind::Fail:
            end();
            if (delegate)
                delegate->connectionDidFailWithError(*this, event.error);
            return;
        }
    }
}

void NSURLConnection::end()
{
    std::shared_ptr<CFRunLoopSource> source;
    std::vector<Schedule> schedules;
    std::shared_ptr<NSURLConnectionDelegate> delegate;
    {
        std::lock_guard guard(_lock);
        // drain() and cancel() may both get here, on different threads; the first sets the flag
        // and does the work, the other returns.
        if (_ended)
            return;
        _ended = true;
        _events.clear();
        // The connection holds the source and the source's closure holds the connection; taking it
        // out of the member breaks that cycle.
        source = std::move(_source);
        schedules = _schedules;
        // Moved to a local, so if this was the last reference the delegate's destructor runs after
        // _lock is released and may itself call into the connection.
        delegate = std::move(_delegate);
    }
    // There is no source when cancel() came before start(). The loops are touched outside _lock,
    // which drain() takes when a loop runs the source.
    if (source) {
        for (auto& schedule : schedules)
            schedule.runLoop->removeSource(source, schedule.mode);
        source->invalidate();
    }
}
