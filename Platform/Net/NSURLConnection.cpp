#include "Platform/Net/NSURLConnection.h"

#include "Platform/Net/NSURLSession.h"
#include "Platform/RunLoop/NSRunLoop.h"

// Receives the session's calls on the loading thread and hands them to the connection's loops.
class NSURLConnection::SessionDelegate final : public NSURLSessionDataDelegate {
public:
    explicit SessionDelegate(std::weak_ptr<NSURLConnection> connection) : _connection(std::move(connection)) { }

    void URLSessionDataTaskDidReceiveData(NSURLSession&, NSURLSessionDataTask& task, const Data& data) override
    {
        if (auto connection = _connection.lock()) {
            connection->postResponseIfNeeded(task);
            connection->post(Event { Event::Kind::Data, {}, data, {} });
        }
    }

    bool URLSessionHandlesCaching(NSURLSessionDataTask&) const override { return true; }
    void URLSessionDataTaskWillCacheResponse(NSURLSession&, NSURLSessionDataTask&, const NSCachedURLResponse& proposedResponse,
        std::function<void(std::optional<NSCachedURLResponse>)> completionHandler) override
    {
        // Nothing is stored: the session need not wait for the delegate's answer, which comes
        // on the connection's loops with the finish.
        if (auto connection = _connection.lock()) {
            std::lock_guard guard(connection->_lock);
            connection->_proposedCachedResponse = proposedResponse;
        }
        completionHandler(proposedResponse);
    }

    void URLSessionTaskDidCompleteWithError(NSURLSession&, NSURLSessionTask& task, const std::optional<Error>& error) override
    {
        auto connection = _connection.lock();
        if (!connection)
            return;
        if (error) {
            connection->post(Event { Event::Kind::Fail, {}, {}, *error });
            return;
        }
        connection->postResponseIfNeeded(task);
        std::optional<NSCachedURLResponse> cachedResponse;
        {
            std::lock_guard guard(connection->_lock);
            cachedResponse = std::move(connection->_proposedCachedResponse);
        }
        connection->post(Event { Event::Kind::Finish, {}, {}, {}, std::move(cachedResponse) });
    }

private:
    std::weak_ptr<NSURLConnection> _connection;
};

NSURLConnection::NSURLConnection(NSURLRequest request, std::shared_ptr<NSURLConnectionDelegate> delegate)
    : _request(std::move(request))
    , _delegate(std::move(delegate))
{
}

std::shared_ptr<NSURLConnection> NSURLConnection::make(
    const NSURLRequest& request, std::shared_ptr<NSURLConnectionDelegate> delegate, bool startImmediately)
{
    auto connection = std::shared_ptr<NSURLConnection>(new NSURLConnection(request, std::move(delegate)));
    if (startImmediately)
        connection->start();
    return connection;
}

void NSURLConnection::scheduleInRunLoop(const std::shared_ptr<NSRunLoop>& runLoop, const std::string& mode)
{
    std::lock_guard guard(_lock);
    if (!_started && runLoop)
        _schedules.push_back({ runLoop, mode });
}

void NSURLConnection::start()
{
    auto self = std::static_pointer_cast<NSURLConnection>(shared_from_this());
    {
        std::lock_guard guard(_lock);
        if (_started || _ended)
            return;
        _started = true;
        if (_schedules.empty())
            _schedules.push_back({ NSRunLoop::currentRunLoop(), NSDefaultRunLoopMode });
        // The loops hold the connection through the source until it ends, as the platform's do.
        _source = CFRunLoopSource::make([self] { self->drain(); });
        for (auto& schedule : _schedules)
            schedule.runLoop->addSource(_source, schedule.mode);

        auto configuration = NSURLSessionConfiguration::ephemeralSessionConfiguration();
        if (_request.timeoutInterval() > 0)
            configuration->setTimeoutIntervalForRequest(_request.timeoutInterval());
        _session = NSURLSession::sessionWithConfiguration(configuration, std::make_shared<SessionDelegate>(self));
        _task = _session->dataTaskWithRequest(_request);
    }
    _task->resume();
    _session->finishTasksAndInvalidate();
}

void NSURLConnection::cancel()
{
    std::shared_ptr<NSURLSessionTask> task;
    {
        std::lock_guard guard(_lock);
        task = _task;
    }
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
        source = _source;
    }
    if (source)
        source->signal();
}

void NSURLConnection::postResponseIfNeeded(NSURLSessionTask& task)
{
    {
        std::lock_guard guard(_lock);
        if (_responsePosted)
            return;
        _responsePosted = true;
    }
    if (auto response = task.response())
        post(Event { Event::Kind::Response, *response, {}, {} });
}

void NSURLConnection::drain()
{
    auto self = std::static_pointer_cast<NSURLConnection>(shared_from_this());
    for (;;) {
        Event event;
        std::shared_ptr<NSURLConnectionDelegate> delegate;
        {
            std::lock_guard guard(_lock);
            if (_ended || _events.empty())
                return;
            event = std::move(_events.front());
            _events.pop_front();
            delegate = _delegate;
        }
        switch (event.kind) {
        case Event::Kind::Response:
            if (delegate)
                delegate->connectionDidReceiveResponse(*this, event.response);
            break;
        case Event::Kind::Data:
            if (delegate)
                delegate->connectionDidReceiveData(*this, event.data);
            break;
        case Event::Kind::Finish: {
            {
                std::lock_guard guard(_lock);
                if (_ended)
                    return;
            }
            if (delegate && event.cachedResponse)
                delegate->connectionWillCacheResponse(*this, *event.cachedResponse);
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
        if (_ended)
            return;
        _ended = true;
        _events.clear();
        source = std::move(_source);
        schedules = _schedules;
        delegate = std::move(_delegate);
    }
    if (source) {
        for (auto& schedule : schedules)
            schedule.runLoop->removeSource(source, schedule.mode);
        source->invalidate();
    }
}
