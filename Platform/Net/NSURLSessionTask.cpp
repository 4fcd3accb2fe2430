/*
 * Holds the state of one transfer and carries its events to the session's delegate. Progress, body
 * bytes and the result are recorded under _lock, and delegate calls are then queued through the
 * session, which runs them in order. The ask... methods queue a question the same way and hand the
 * delegate's answer to a callback. In the other direction, resume, suspend and cancel change the
 * state first and then call the session or the transfer engine. _lock is released before a
 * delegate, an observer or the engine is called, because they may call back into the task.
 */
#include "Platform/Net/NSURLSessionTask.h"

#include "Platform/Net/CurlTransferEngine.h"
#include "Platform/Net/NSURLSession.h"
#include "Platform/Net/NSURLSessionDelegate.h"
#include "Platform/Net/SecTrust.h"

#include <atomic>
#include <chrono>

// _currentRequest copies _originalRequest because the request parameter has been moved from by
// then. This relies on _originalRequest being declared before _currentRequest, as members are
// initialised in declaration order.
NSURLSessionTask::NSURLSessionTask(Kind kind, unsigned long identifier, std::shared_ptr<NSURLSession> session,
    NSURLRequest request, std::optional<Data> uploadBody)
    : _kind(kind)
    , _taskIdentifier(identifier)
    , _originalRequest(std::move(request))
    , _uploadBody(std::move(uploadBody))
    , _currentRequest(_originalRequest)
    , _session(std::move(session))
{
}

// Returned by value, so the caller's request stays whole when setCurrentRequest replaces the
// stored one on another thread.
NSURLRequest NSURLSessionTask::currentRequest() const
{
    std::lock_guard guard(_lock);
    return _currentRequest;
}

void NSURLSessionTask::setCurrentRequest(NSURLRequest request)
{
    std::lock_guard guard(_lock);
    _currentRequest = std::move(request);
}

// A positive limit set on the task wins over the configuration's. Without a session the built-in
// default applies: 128 << 20, which is 134217728 bytes.
int64_t NSURLSessionTask::maximumBodyLength() const
{
    if (_maximumBodyLength > 0)
        return _maximumBodyLength;
    std::lock_guard guard(_lock);
    return _session ? _session->configuration()->maximumBodyLength()
                    : NSURLSessionConfiguration::kDefaultMaximumBodyLength;
}

std::shared_ptr<NSURLCredentialStorage> NSURLSessionTask::credentialStorage() const
{
    std::lock_guard guard(_lock);
    return _session ? _session->configuration()->URLCredentialStorage() : nullptr;
}

// Queues the call behind the session's earlier delegate calls. The session pointer is copied under
// the lock and used after it is released, so enqueue runs with the task unlocked. Without a
// session the call runs at once on the caller's thread, so a waiting callback still gets its
// answer.
void NSURLSessionTask::onStrand(std::function<void()> call)
{
    std::shared_ptr<NSURLSession> session;
    {
        std::lock_guard guard(_lock);
        session = _session;
    }
    if (session)
        session->enqueue(std::move(call));
    else
        call();
}

namespace {

// Gives nullptr when there is no session, no delegate, or a delegate that does not implement the
// wanted protocol. A non-null result therefore implies a non-null session, which is why callers
// dereference *session without checking it again.
template <typename Delegate>
std::shared_ptr<Delegate> delegateOf(const std::shared_ptr<NSURLSession>& session)
{
    return session ? std::dynamic_pointer_cast<Delegate>(session->delegate()) : nullptr;
}

} // namespace

// Asked directly on the calling thread, not through onStrand, because the caller needs the answer
// as a return value. The delegate's URLSessionHandles... methods must therefore cope with being
// called beside a queued delegate call.
bool NSURLSessionTask::delegateHandlesRedirects() const
{
    std::shared_ptr<NSURLSession> session;
    {
        std::lock_guard guard(_lock);
        session = _session;
    }
    auto delegate = delegateOf<NSURLSessionTaskDelegate>(session);
    return delegate && delegate->URLSessionHandlesRedirects();
}

bool NSURLSessionTask::delegateHandlesHTTPAuthentication() const
{
    std::shared_ptr<NSURLSession> session;
    {
        std::lock_guard guard(_lock);
        session = _session;
    }
    auto delegate = delegateOf<NSURLSessionTaskDelegate>(session);
    return delegate && delegate->URLSessionHandlesHTTPAuthentication();
}

bool NSURLSessionTask::delegateHandlesResponses() const
{
    std::shared_ptr<NSURLSession> session;
    {
        std::lock_guard guard(_lock);
        session = _session;
    }
    auto delegate = delegateOf<NSURLSessionDataDelegate>(session);
    // Download tasks are left out even when the delegate handles responses, since their body goes
    // to a file already and there is no data task to pass to the delegate.
    return delegate && delegate->URLSessionHandlesResponses() && _kind != Kind::Download;
}

// The lambda keeps the task alive until the question has been put, and copies the response and
// request because the caller's references may be gone by then. With no task delegate, the proposed
// request is followed unchanged.
void NSURLSessionTask::askRedirect(const NSHTTPURLResponse& response, const NSURLRequest& request,
    std::function<void(std::optional<NSURLRequest>)> answer)
{
    auto self = std::static_pointer_cast<NSURLSessionTask>(shared_from_this());
    onStrand([self, response, request, answer] {
        std::shared_ptr<NSURLSession> session;
        {
            std::lock_guard guard(self->_lock);
            session = self->_session;
        }
        // Looked up when the call runs, not when it is queued: the session may have let go of its
        // delegate in between, and the fallback answer is then given.
        auto delegate = delegateOf<NSURLSessionTaskDelegate>(session);
        if (!delegate)
            return answer(request);
        delegate->URLSessionTaskWillPerformHTTPRedirection(*session, *self, response, request, answer);
    });
}

// Used for server trust as well as for HTTP authentication. Only server trust can go to the
// session-level call; a Basic or Digest challenge goes to the task-level one even when the
// delegate handles session challenges. With no delegate left, default handling is answered so that
// the waiting transfer can go on.
void NSURLSessionTask::askChallenge(const NSURLAuthenticationChallenge& challenge,
    std::function<void(NSURLSessionAuthChallengeDisposition, const std::optional<NSURLCredential>&)> answer)
{
    auto self = std::static_pointer_cast<NSURLSessionTask>(shared_from_this());
    onStrand([self, challenge, answer] {
        std::shared_ptr<NSURLSession> session;
        {
            std::lock_guard guard(self->_lock);
            session = self->_session;
        }
        auto delegate = delegateOf<NSURLSessionTaskDelegate>(session);
        if (!delegate)
            return answer(NSURLSessionAuthChallengePerformDefaultHandling, std::nullopt);
        // Server trust is a session-wide challenge: it goes to the session-level call when the
        // delegate takes those.
        if (challenge.protectionSpace.authenticationMethod == NSURLAuthenticationMethodServerTrust
            && delegate->URLSessionHandlesSessionChallenges())
            delegate->URLSessionDidReceiveChallenge(*session, challenge, answer);
        else
            delegate->URLSessionTaskDidReceiveChallenge(*session, *self, challenge, answer);
    });
}

void NSURLSessionTask::askResponseDisposition(
    const NSHTTPURLResponse& response, std::function<void(NSURLSessionResponseDisposition)> answer)
{
    auto self = std::static_pointer_cast<NSURLSessionTask>(shared_from_this());
    onStrand([self, response, answer] {
        std::shared_ptr<NSURLSession> session;
        {
            std::lock_guard guard(self->_lock);
            session = self->_session;
        }
        auto delegate = delegateOf<NSURLSessionDataDelegate>(session);
        auto* dataTask = dynamic_cast<NSURLSessionDataTask*>(self.get());
        // Only a data task can be passed to the delegate call, so for another kind of task, or
        // without a data delegate, the transfer is allowed to continue.
        if (!delegate || !dataTask)
            return answer(NSURLSessionResponseAllow);
        delegate->URLSessionDataTaskDidReceiveResponse(*session, *dataTask, response, answer);
    });
}

void NSURLSessionTask::askNewBodyStream(std::function<void(std::shared_ptr<NSInputStream>)> answer)
{
    auto self = std::static_pointer_cast<NSURLSessionTask>(shared_from_this());
    onStrand([self, answer] {
        std::shared_ptr<NSURLSession> session;
        {
            std::lock_guard guard(self->_lock);
            session = self->_session;
        }
        auto delegate = delegateOf<NSURLSessionTaskDelegate>(session);
        // No delegate means no fresh stream; nullptr tells the caller that the body cannot be sent
        // again.
        if (!delegate)
            return answer(nullptr);
        delegate->URLSessionTaskNeedNewBodyStream(*session, *self, answer);
    });
}

// Only a notification: no answer is awaited, so it is dropped when the task is not a download or
// the delegate is not a download delegate.
void NSURLSessionTask::transferDidResume(int64_t offset, int64_t expected)
{
    auto self = std::static_pointer_cast<NSURLSessionTask>(shared_from_this());
    onStrand([self, offset, expected] {
        std::shared_ptr<NSURLSession> session;
        {
            std::lock_guard guard(self->_lock);
            session = self->_session;
        }
        auto delegate = delegateOf<NSURLSessionDownloadDelegate>(session);
        auto* download = dynamic_cast<NSURLSessionDownloadTask*>(self.get());
        if (delegate && download)
            delegate->URLSessionDownloadTaskDidResumeAtOffset(*session, *download, offset, expected);
    });
}

void NSURLSessionDownloadTask::cancelByProducingResumeData(
    std::function<void(std::optional<Data>)> completionHandler)
{
    std::shared_ptr<NSURLSession> session;
    bool started;
    {
        std::lock_guard guard(_lock);
        if (_state == NSURLSessionTaskStateCompleted || _state == NSURLSessionTaskStateCanceling)
            return;
        // _started and _session are read together with the state check, so the choice below rests
        // on one consistent view of the task.
        started = _started;
        session = _session;
    }
    if (!started || !session) {
        // Nothing was received: there is nothing to go on from.
        if (completionHandler)
            onStrand([completionHandler] { completionHandler(std::nullopt); });
        // The handler is queued before cancel() runs, so it comes ahead of any delegate call that
        // the cancellation queues on the same session.
        cancel();
        return;
    }
    // Set before the engine is called, so a later cancel() sees Canceling and returns instead of
    // cancelling a second time. The completion handler passes to the engine, which has the partly
    // received file to describe.
    setState(NSURLSessionTaskStateCanceling);
    CurlTransferEngine::shared().cancel(
        std::static_pointer_cast<NSURLSessionTask>(shared_from_this()), std::move(completionHandler));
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

// Changes the state and tells key-value observers, but only for a real change, so setting the same
// state twice notifies once. The caller must not hold _lock, which is taken here.
void NSURLSessionTask::setState(NSURLSessionTaskState state)
{
    {
        std::lock_guard guard(_lock);
        if (_state == state)
            return;
    }
    auto self = shared_from_this(); // observers may drop the last other reference
    // Both notifications are sent with the lock released, because an observer that reads state()
    // takes the same lock. An observer sees the old state during the first one and the new state
    // during the second.
    willChangeValueForKey("state");
    {
        std::lock_guard guard(_lock);
        _state = state;
    }
    didChangeValueForKey("state");
}

Value NSURLSessionTask::valueForKey(const std::string& key) const
{
    // Observers of "state" read it through the locked getter, as a long; other keys go to the base
    // class.
    if (key == "state")
        return Value(long(state()));
    return Object::valueForKey(key);
}

void NSURLSessionTask::resume()
{
    std::shared_ptr<NSURLSession> session;
    bool wasStarted;
    {
        std::lock_guard guard(_lock);
        // Only a suspended task can be resumed, so a second resume() in a row does nothing, and a
        // cancelled or completed task cannot be started again.
        if (_state != NSURLSessionTaskStateSuspended)
            return;
        // _started tells a first start from a continuation. The first resume() finds it false and
        // hands the task to the session; after a suspend(), the next resume() finds it true and
        // only unpauses the running transfer. Without the flag the same task would be started
        // twice.
        wasStarted = _started;
        _started = true;
        session = _session;
    }
    setState(NSURLSessionTaskStateRunning);
    auto self = std::static_pointer_cast<NSURLSessionTask>(shared_from_this());
    if (wasStarted)
        CurlTransferEngine::shared().setPaused(self, false);
    else if (session)
        session->startTask(self);
}

void NSURLSessionTask::suspend()
{
    {
        std::lock_guard guard(_lock);
        // A task that was never resumed is not Running, so the engine is not asked to pause a
        // transfer it does not have.
        if (_state != NSURLSessionTaskStateRunning)
            return;
    }
    setState(NSURLSessionTaskStateSuspended);
    CurlTransferEngine::shared().setPaused(
        std::static_pointer_cast<NSURLSessionTask>(shared_from_this()), true);
}

int64_t NSURLSessionTask::countOfBytesSent() const
{
    std::lock_guard guard(_lock);
    return _bytesSent;
}

int64_t NSURLSessionTask::countOfBytesExpectedToSend() const
{
    std::lock_guard guard(_lock);
    return _bytesExpectedToSend;
}

int64_t NSURLSessionTask::countOfBytesReceived() const
{
    std::lock_guard guard(_lock);
    return _bytesReceived;
}

// Stores the latest totals and queues at most one delegate call at a time. If totals of 1000 and
// then 3000 arrive before the queued call runs, the delegate hears once, with 3000 bytes sent and
// a total of 3000; a later total of 4500 is reported as 1500 more.
void NSURLSessionTask::transferDidSendBodyData(int64_t totalSent, int64_t expected)
{
    std::shared_ptr<NSURLSession> session;
    {
        std::lock_guard guard(_lock);
        _bytesSent = totalSent;
        _bytesExpectedToSend = expected;
        if (_sendDeliveryQueued || !_session)
            return;
        _sendDeliveryQueued = true;
        session = _session;
    }
    auto self = std::static_pointer_cast<NSURLSessionTask>(shared_from_this());
    session->enqueue([self, session] {
        int64_t bytes, total, expected;
        {
            std::lock_guard guard(self->_lock);
            // Cleared before the delegate is called and under the same lock that reads the totals.
            // Progress that arrives during the delegate call then queues a new report instead of
            // being missed.
            self->_sendDeliveryQueued = false;
            total = self->_bytesSent;
            bytes = total - self->_bytesSentDelivered;
            self->_bytesSentDelivered = total;
            expected = self->_bytesExpectedToSend;
        }
        // The total can fall when a body is sent again from its start. After 5000 reported bytes,
        // a new total of 800 gives -4200: no call is made, but 800 becomes the base, so a
        // following total of 2000 is reported as 1200.
        if (bytes <= 0)
            return;
        if (auto delegate = std::dynamic_pointer_cast<NSURLSessionTaskDelegate>(session->delegate()))
            delegate->URLSessionTaskDidSendBodyData(*session, *self, bytes, total, expected);
    });
}

// Merges reports in the same way as transferDidSendBodyData, with its own flag and counters so the
// two directions do not hold each other back. For a download, the bytes written to the file also
// serve as the count of bytes received.
void NSURLSessionTask::transferDidWriteData(int64_t totalWritten, int64_t expected)
{
    std::shared_ptr<NSURLSession> session;
    {
        std::lock_guard guard(_lock);
        _bytesWritten = totalWritten;
        _bytesReceived = totalWritten;
        _bytesExpectedToWrite = expected;
        if (_writeDeliveryQueued || !_session)
            return;
        _writeDeliveryQueued = true;
        session = _session;
    }
    auto self = std::static_pointer_cast<NSURLSessionTask>(shared_from_this());
    session->enqueue([self, session] {
        int64_t bytes, total, expected;
        {
            std::lock_guard guard(self->_lock);
            self->_writeDeliveryQueued = false;
            total = self->_bytesWritten;
            bytes = total - self->_bytesWrittenDelivered;
            self->_bytesWrittenDelivered = total;
            expected = self->_bytesExpectedToWrite;
        }
        auto* download = dynamic_cast<NSURLSessionDownloadTask*>(self.get());
        // The counters have been brought up to date above, so leaving here for an unchanged total
        // does not distort the next report.
        if (bytes <= 0 || !download)
            return;
        if (auto delegate = std::dynamic_pointer_cast<NSURLSessionDownloadDelegate>(session->delegate()))
            delegate->URLSessionDownloadTaskDidWriteData(*session, *download, bytes, total, expected);
    });
}

// Either the task-level or the session-level question is enough, because askChallenge picks the
// matching call. transferShouldTrustServer tests the same condition, and the two must stay in
// step.
bool NSURLSessionTask::delegateHandlesServerTrust() const
{
    std::shared_ptr<NSURLSession> session;
    {
        std::lock_guard guard(_lock);
        session = _session;
    }
    auto delegate
        = session ? std::dynamic_pointer_cast<NSURLSessionTaskDelegate>(session->delegate()) : nullptr;
    return delegate
        && (delegate->URLSessionHandlesServerTrustChallenges()
            || delegate->URLSessionHandlesSessionChallenges());
}

// Settles whether the server's certificate is accepted and reports it through decided. Without a
// delegate that handles trust, the platform's evaluation decides at once, on the calling thread.
// Otherwise the answer comes later, on whatever thread the delegate answers from, so the caller
// must keep the connection waiting until then.
void NSURLSessionTask::transferShouldTrustServer(
    const SecTrust& trust, int port, std::function<void(bool)> decided)
{
    // Kept as a lambda so that the evaluation runs only where its result is used. It captures its
    // own copy of trust, since it may run after this method has returned. Any result other than
    // Proceed or Unspecified counts as a refusal.
    auto platformDecision = [trust] {
        SecTrustResultType result = trust.evaluate();
        return result == kSecTrustResultProceed || result == kSecTrustResultUnspecified;
    };
    std::shared_ptr<NSURLSession> session;
    {
        std::lock_guard guard(_lock);
        session = _session;
    }
    auto delegate
        = session ? std::dynamic_pointer_cast<NSURLSessionTaskDelegate>(session->delegate()) : nullptr;
    if (!delegate
        || !(delegate->URLSessionHandlesServerTrustChallenges()
            || delegate->URLSessionHandlesSessionChallenges())) {
        decided(platformDecision());
        return;
    }
    NSURLAuthenticationChallenge challenge;
    challenge.protectionSpace.host = trust.host();
    challenge.protectionSpace.port = port;
    challenge.protectionSpace.protocol = "https";
    challenge.protectionSpace.authenticationMethod = NSURLAuthenticationMethodServerTrust;
    challenge.protectionSpace.serverTrust = trust;
    // A delegate that answers twice is heard once.
    auto given = std::make_shared<std::atomic<bool>>(false);
    askChallenge(challenge,
        [given, decided = std::move(decided), platformDecision](
            NSURLSessionAuthChallengeDisposition disposition,
            const std::optional<NSURLCredential>& credential) {
            // exchange returns the previous value, so the first answer sees false and goes on
            // while a later one sees true and stops. It is atomic because answers may come from
            // different threads.
            if (given->exchange(true))
                return;
            switch (disposition) {
            case NSURLSessionAuthChallengeUseCredential:
                // Accepts only a credential that carries trust; a missing one, or one without
                // trust, refuses the server. The platform's evaluation is not run in this case.
                decided(credential && credential->trust);
                break;
            case NSURLSessionAuthChallengePerformDefaultHandling:
                decided(platformDecision());
                break;
            // Cancelling, rejecting and any other disposition refuse the server.
            default:
                decided(false);
                break;
            }
        });
}

void NSURLSessionTask::cancel()
{
    std::shared_ptr<NSURLSession> session;
    {
        std::lock_guard guard(_lock);
        // Cancelling a task twice, or after it has completed, has no effect, so it leads to one
        // completion at most.
        if (_state == NSURLSessionTaskStateCompleted || _state == NSURLSessionTaskStateCanceling)
            return;
        bool wasStarted = _started;
        // Set even for a task that was never resumed; wasStarted keeps the old value for the test
        // below.
        _started = true;
        session = _session;
        if (!wasStarted) {
            // Never handed to the engine: complete it here, through the same path.
            _error = Error::make(NSURLErrorDomain, -999, "cancelled");
        }
    }
    // Called after the guarded block has ended, because setState takes _lock itself. A resume()
    // from here on finds the state no longer Suspended and returns.
    setState(NSURLSessionTaskStateCanceling);
    if (session)
        session->cancelTask(std::static_pointer_cast<NSURLSessionTask>(shared_from_this()));
}

void NSURLSessionTask::transferDidReceiveResponse(NSHTTPURLResponse response)
{
    // Asked as the response arrives, so the body is kept from its first byte on, and only when
    // the question will be put.
    std::shared_ptr<NSURLSession> session;
    {
        std::lock_guard guard(_lock);
        session = _session;
    }
    auto delegate = _kind == Kind::Download ? nullptr : delegateOf<NSURLSessionDataDelegate>(session);
    auto* dataTask = dynamic_cast<NSURLSessionDataTask*>(this);
    bool keepsBody = delegate && dataTask && delegate->URLSessionHandlesCaching(*dataTask);
    // The lock is taken only after the delegate has answered, since the delegate may read the
    // task's properties meanwhile. The kept body is emptied, so it holds only bytes delivered
    // after this response.
    std::lock_guard guard(_lock);
    _response = std::move(response);
    _keepsBodyForCache = keepsBody;
    _bodyForCache = Data();
}

// Only collects the bytes; the delegate hears of them once deliverReceivedData has been called.
void NSURLSessionTask::transferDidReceiveData(const char* bytes, size_t length)
{
    std::lock_guard guard(_lock);
    _pendingData.append(bytes, length);
    _bytesReceived += int64_t(length);
}

void NSURLSessionTask::deliverReceivedData()
{
    std::shared_ptr<NSURLSession> session;
    {
        std::lock_guard guard(_lock);
        // Nothing is queued for an empty buffer or while a delivery is still waiting. If 4 KB and
        // then 8 KB arrive before the strand gets to it, the delegate receives one chunk of 12 KB.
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
        // The flag is cleared and the buffer taken under one lock. Bytes appended afterwards land
        // in the new buffer and can queue their own delivery, so nothing is lost or delivered
        // twice.
        _dataDeliveryQueued = false;
        chunk = std::move(_pendingData);
        _pendingData = Data();
        session = _session;
    }
    if (!session || chunk.empty())
        return;
    {
        std::lock_guard guard(_lock);
        // The copy for the cache question must be made before the chunk is moved to the delegate
        // below, which may keep its contents.
        if (_keepsBodyForCache)
            _bodyForCache.append(chunk);
    }
    auto dataDelegate = std::dynamic_pointer_cast<NSURLSessionDataDelegate>(session->delegate());
    auto* dataTask = dynamic_cast<NSURLSessionDataTask*>(this);
    if (dataDelegate && dataTask)
        dataDelegate->URLSessionDataTaskDidReceiveTakenData(*session, *dataTask, std::move(chunk));
}

// Hands over the response and kept body at most once: the flag is cleared, so a second call gives
// nullopt. The body is filled only by deliverPendingData, so this must run after the last delivery
// or the tail would be missing.
std::optional<NSCachedURLResponse> NSURLSessionTask::takeProposedCachedResponse()
{
    std::lock_guard guard(_lock);
    if (!_keepsBodyForCache || _error || !_response)
        return std::nullopt;
    _keepsBodyForCache = false;
    Data body = std::move(_bodyForCache);
    _bodyForCache = Data();
    return NSCachedURLResponse(*_response, std::move(body));
}

void NSURLSessionTask::transferDidFinish(
    std::optional<NSHTTPURLResponse> response, std::optional<Error> error, std::string downloadPath)
{
    std::shared_ptr<NSURLSession> session;
    {
        std::lock_guard guard(_lock);
        // A finish without a response keeps the one received earlier instead of erasing it.
        if (response)
            _response = std::move(response);
        // The first error wins: the -999 that cancel() stored for a task never started is not
        // replaced by a later result.
        if (!_error)
            _error = std::move(error);
        session = _session;
    }
    // The result is stored before the session is told, so the completion it queues finds the final
    // response and error. The download path is only passed through, as the session deals with the
    // file.
    if (session)
        session->taskDidComplete(
            std::static_pointer_cast<NSURLSessionTask>(shared_from_this()), std::move(downloadPath));
}
