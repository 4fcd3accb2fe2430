#include "Platform/Net/NSURLSessionTask.h"

#include "Platform/Net/NSURLSession.h"

NSURLSessionTask::NSURLSessionTask(Kind kind, unsigned long identifier, std::shared_ptr<NSURLSession> session,
    NSURLRequest request, std::optional<Data> uploadBody)
    : _kind(kind)
    , _taskIdentifier(identifier)
    , _originalRequest(std::move(request))
    , _uploadBody(std::move(uploadBody))
    , _session(std::move(session))
{
}

NSURLSessionTaskState NSURLSessionTask::state() const
{
    std::lock_guard guard(_lock);
    return _state;
}

std::optional<NSHTTPURLResponse> NSURLSessionTask::response() const
{
    std::lock_guard guard(_lock);
    return _response;
}

std::optional<Error> NSURLSessionTask::error() const
{
    std::lock_guard guard(_lock);
    return _error;
}

void NSURLSessionTask::resume()
{
    std::shared_ptr<NSURLSession> session;
    {
        std::lock_guard guard(_lock);
        if (_started || _state != NSURLSessionTaskStateSuspended)
            return;
        _started = true;
        _state = NSURLSessionTaskStateRunning;
        session = _session;
    }
    if (session)
        session->startTask(std::static_pointer_cast<NSURLSessionTask>(shared_from_this()));
}

void NSURLSessionTask::cancel()
{
    std::shared_ptr<NSURLSession> session;
    {
        std::lock_guard guard(_lock);
        if (_state == NSURLSessionTaskStateCompleted || _state == NSURLSessionTaskStateCanceling)
            return;
        bool wasStarted = _started;
        _started = true;
        _state = NSURLSessionTaskStateCanceling;
        session = _session;
        if (!wasStarted) {
            // Never handed to the engine: complete it here, through the same path.
            _error = Error::make(NSURLErrorDomain, -999, "cancelled");
        }
    }
    if (session)
        session->cancelTask(std::static_pointer_cast<NSURLSessionTask>(shared_from_this()));
}

void NSURLSessionTask::transferDidReceiveResponse(NSHTTPURLResponse response)
{
    std::lock_guard guard(_lock);
    _response = std::move(response);
}

void NSURLSessionTask::transferDidReceiveData(const char* bytes, size_t length)
{
    std::lock_guard guard(_lock);
    _pendingData.append(bytes, length);
}

void NSURLSessionTask::deliverReceivedData()
{
    std::shared_ptr<NSURLSession> session;
    {
        std::lock_guard guard(_lock);
        if (_pendingData.empty() || _dataDeliveryQueued || !_session)
            return;
        // Bytes that come while a delivery waits join it: fewer, larger calls, same order.
        _dataDeliveryQueued = true;
        session = _session;
    }
    auto self = std::static_pointer_cast<NSURLSessionTask>(shared_from_this());
    session->enqueue([self] { self->deliverPendingData(); });
}

void NSURLSessionTask::deliverPendingData()
{
    std::shared_ptr<NSURLSession> session;
    Data chunk;
    {
        std::lock_guard guard(_lock);
        _dataDeliveryQueued = false;
        chunk = std::move(_pendingData);
        _pendingData = Data();
        session = _session;
    }
    if (!session || chunk.empty())
        return;
    auto dataDelegate = std::dynamic_pointer_cast<NSURLSessionDataDelegate>(session->delegate());
    auto* dataTask = dynamic_cast<NSURLSessionDataTask*>(this);
    if (dataDelegate && dataTask)
        dataDelegate->URLSessionDataTaskDidReceiveData(*session, *dataTask, chunk);
}

void NSURLSessionTask::transferDidFinish(
    std::optional<NSHTTPURLResponse> response, std::optional<Error> error, std::string downloadPath)
{
    std::shared_ptr<NSURLSession> session;
    {
        std::lock_guard guard(_lock);
        if (response)
            _response = std::move(response);
        if (!_error)
            _error = std::move(error);
        session = _session;
    }
    if (session)
        session->taskDidComplete(
            std::static_pointer_cast<NSURLSessionTask>(shared_from_this()), std::move(downloadPath));
}
