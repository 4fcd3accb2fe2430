/*
 * Runs an HTTP request as an operation that can be cancelled, paused, resumed, copied and
 * archived. start sends the work to a shared network thread, where a task of one common session is
 * made and registered with the router, which passes session callbacks to the operation owning the
 * task. Responses are validated, data goes to the output stream, and connectionDidFinish stores
 * the result and calls finish. Notifications and progress go to the main queue. Fields are shared
 * between threads under the operation's lock, which nested calls take again, so it has to be
 * reentrant.
 */
#include "Libraries/URLLoading/ULURLConnectionOperation.h"

#include "Platform/Foundation/ClassRegistry.h"

#include "Libraries/URLLoading/ULMultipartFormData.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSStringEncoding.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/Net/NSURLSession.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/UIKit/UIApplication.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <strings.h>
#include <thread>

namespace {

// Exit handshake: the exit handler sets the first flag, and the network thread leaves its loop and
// answers with the second. They are atomic because one thread writes each and another reads it.
std::atomic<bool> networkThreadExiting { false };
std::atomic<bool> networkThreadParked { false };

// Runs the session's delegate calls on the network thread.
class NetworkThreadQueue final : public BlockQueue {
public:
    void addOperationWithBlock(std::function<void()> block) override
    {
        ULURLConnectionOperation::networkRequestThread()->performBlock(std::move(block));
    }
};

void postOnMain(const char* name, const std::shared_ptr<Object>& object)
{
    // The block holds a copy of the name and the object itself, so both last until the main thread
    // posts. Going through async also keeps observers from running under a lock the caller holds.
    std::string notification = name;
    DispatchQueue::main()->async([notification, object] {
        NSNotificationCenter::defaultCenter()->postNotificationName(notification, object);
    });
}

} // namespace

// Every operation's transfer is a task of one session whose delegate calls run on the network
// thread; the router hands each call to the operation that owns the task.
class ULConnectionRouter final : public NSURLSessionDataDelegate {
public:
    static ULConnectionRouter& shared()
    {
        static auto* router = new ULConnectionRouter;
        return *router;
    }

    std::shared_ptr<NSURLSession> session()
    {
        std::call_once(_once, [this] {
            auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
            // Each operation's request carries its own timeout; the shared session adds none, or
            // it would cut a longer one to its own.
            configuration->setTimeoutIntervalForRequest(0);
            // The empty deleter gives the session a shared pointer to the singleton without
            // ownership; a normal one would delete the router that shared() goes on returning.
            _delegate = std::shared_ptr<ULConnectionRouter>(this, [](ULConnectionRouter*) { });
            _session = NSURLSession::sessionWithConfiguration(configuration, _delegate, std::make_shared<NetworkThreadQueue>());
        });
        return _session;
    }

    void add(NSURLSessionTask* task, const std::shared_ptr<ULURLConnectionOperation>& operation)
    {
        std::lock_guard guard(_lock);
        _operations[task] = operation;
    }
    void remove(NSURLSessionTask* task)
    {
        std::lock_guard guard(_lock);
        _operations.erase(task);
    }
    std::shared_ptr<ULURLConnectionOperation> operationFor(NSURLSessionTask& task) const
    {
        std::lock_guard guard(_lock);
        auto it = _operations.find(&task);
        // The strong pointer keeps the operation alive through the callback. Null means it is gone
        // or its task was removed, and callbacks still on their way then have no owner.
        return it == _operations.end() ? nullptr : it->second.lock();
    }

    void URLSessionDataTaskDidReceiveData(NSURLSession&, NSURLSessionDataTask& task, const Data& data) override
    {
        // The first data of a task brings its response to validation before anything is written.
        // If that refuses it, the operation has already failed and the data is left alone.
        if (auto operation = operationFor(task)) {
            if (!operation->_responseTaken)
                if (auto response = task.response())
                    if (!operation->connectionDidReceiveResponse(*response))
                        return;
            operation->connectionDidReceiveData(data);
        }
    }
    // Asked only for an operation with a cache block: without one the answer could not differ
    // from what happens anyway (nothing is stored), and its body need not be kept twice.
    bool URLSessionHandlesCaching(NSURLSessionDataTask& task) const override
    {
        auto operation = operationFor(task);
        return operation && operation->cacheResponseBlock();
    }
    void URLSessionDataTaskWillCacheResponse(NSURLSession&, NSURLSessionDataTask& task, const NSCachedURLResponse& proposedResponse,
        std::function<void(std::optional<NSCachedURLResponse>)> completionHandler) override
    {
        auto operation = operationFor(task);
        completionHandler(operation ? operation->connectionWillCacheResponse(proposedResponse) : std::nullopt);
    }
    void URLSessionTaskDidSendBodyData(NSURLSession&, NSURLSessionTask& task, int64_t bytes, int64_t total, int64_t expected) override
    {
        if (auto operation = operationFor(task))
            operation->connectionDidSendBodyData(bytes, total, expected);
    }
    bool URLSessionHandlesServerTrustChallenges() const override { return true; }
    bool URLSessionHandlesHTTPAuthentication() const override { return true; }
    bool URLSessionHandlesRedirects() const override { return true; }
    void URLSessionTaskDidReceiveChallenge(
        NSURLSession&, NSURLSessionTask& task, const NSURLAuthenticationChallenge& challenge, ChallengeCompletion completionHandler) override
    {
        auto operation = operationFor(task);
        if (!operation)
            return completionHandler(NSURLSessionAuthChallengeCancelAuthenticationChallenge, std::nullopt);
        // Order of answers for HTTP authentication: a stored credential on the first attempt, then
        // the caller's block, then the operation's own credential. Server trust skips the storage
        // and asks the block, then the security policy; a block therefore takes the place of the
        // policy's check.
        const auto& space = challenge.protectionSpace;
        bool serverTrust = space.authenticationMethod == NSURLAuthenticationMethodServerTrust;
        // Credential storage in use: a stored credential is tried before anyone is asked.
        if (!serverTrust && operation->shouldUseCredentialStorage() && challenge.previousFailureCount == 0)
            if (auto stored = operation->credentialStorage()->defaultCredentialForProtectionSpace(space))
                return completionHandler(NSURLSessionAuthChallengeUseCredential, stored);
        if (auto block = operation->authenticationChallengeBlock())
            return block(challenge, completionHandler);
        if (serverTrust) {
            auto credential = ULServerTrustCredential(*operation->securityPolicy(), challenge);
            return completionHandler(credential ? NSURLSessionAuthChallengeUseCredential : NSURLSessionAuthChallengeCancelAuthenticationChallenge, credential);
        }
        // A credential that failed once is not sent again: the 401 becomes the answer. Nor does
        // it go to another origin than its request's (a redirect elsewhere that challenges).
        auto credential = operation->credential();
        if (challenge.previousFailureCount != 0 || !credential || !operation->isOwnOrigin(space))
            return completionHandler(NSURLSessionAuthChallengeUseCredential, std::nullopt);
        completionHandler(NSURLSessionAuthChallengeUseCredential, credential);
    }
    void URLSessionTaskWillPerformHTTPRedirection(NSURLSession&, NSURLSessionTask& task, const NSHTTPURLResponse& response,
        const NSURLRequest& newRequest, std::function<void(std::optional<NSURLRequest>)> completionHandler) override
    {
        auto operation = operationFor(task);
        auto block = operation ? operation->redirectResponseBlock() : nullptr;
        // Without a block the redirect is followed as proposed. A block may change the request or
        // return nullopt to refuse it.
        completionHandler(block ? block(newRequest, response) : std::optional<NSURLRequest>(newRequest));
    }
    void URLSessionTaskNeedNewBodyStream(NSURLSession&, NSURLSessionTask& task, std::function<void(std::shared_ptr<NSInputStream>)> completionHandler) override
    {
        // A multipart body can be read again from the start: its copy.
        if (auto multipart = std::dynamic_pointer_cast<ULMultipartBodyStream>(task.currentRequest().HTTPBodyStream()))
            return completionHandler(multipart->copy());
        // Other streams may already have been read and there is no copy to start from, so none is
        // offered.
        completionHandler(nullptr);
    }
    void URLSessionTaskDidCompleteWithError(NSURLSession&, NSURLSessionTask& task, const std::optional<Error>& error) override
    {
        auto operation = operationFor(task);
        remove(&task);
        // A task that is no longer the current connection, such as one replaced after a pause and
        // resume, must not finish the operation.
        if (!operation || operation->_connection.get() != &task)
            return;
        // A response without a body brings no data callback, so a 204 is first taken and validated
        // here, before the operation finishes.
        if (!error && !operation->_responseTaken)
            if (auto response = task.response())
                if (!operation->connectionDidReceiveResponse(*response))
                    return;
        operation->connectionDidFinish(error);
    }

private:
    std::once_flag _once;
    std::shared_ptr<ULConnectionRouter> _delegate;
    std::shared_ptr<NSURLSession> _session;
    mutable std::mutex _lock;
    // Weak, since a running operation keeps itself alive through _running. The key is a raw
    // address that another task can reuse after this one is freed, so code that drops a connection
    // removes its entry.
    std::map<NSURLSessionTask*, std::weak_ptr<ULURLConnectionOperation>> _operations;
};

std::string ULKeyPathFromOperationState(long state)
{
    switch (state) {
    case ULOperationReadyState:
        return "isReady";
    case ULOperationExecutingState:
        return "isExecuting";
    case ULOperationFinishedState:
        return "isFinished";
    case ULOperationPausedState:
        return "isPaused";
    default:
        return "state";
    }
}

std::shared_ptr<NSThread> ULURLConnectionOperation::networkRequestThread()
{
    static std::once_flag once;
    static std::shared_ptr<NSThread>* thread = new std::shared_ptr<NSThread>;
    std::call_once(once, [] {
        *thread = NSThread::make([] {
            auto loop = NSRunLoop::currentRunLoop();
            // A source that never fires keeps the loop from running out of inputs.
            loop->addSource(CFRunLoopSource::make([] { }), NSDefaultRunLoopMode);
            while (!networkThreadExiting)
                loop->runMode(NSDefaultRunLoopMode, Date::distantFuture());
            // Tells the exit handler that this thread is done with the run loop. The thread then
            // sleeps for good instead of returning in the middle of process exit.
            networkThreadParked = true;
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        });
        (*thread)->setName("ULNetworking");
        (*thread)->start();
        std::atexit([] {
            // The loop must be parked before the run loop's globals go at exit.
            networkThreadExiting = true;
            // The flag is set before the stop, or a woken loop could test it too early and wait
            // again.
            if (*thread)
                (*thread)->runLoop()->stop();
            // At most 2000 waits of about 1 ms: a block stuck on the network thread delays the
            // exit by some two seconds but cannot hang it.
            for (int i = 0; i < 2000 && !networkThreadParked; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    });
    return *thread;
}

std::shared_ptr<DispatchGroup> ULURLConnectionOperation::defaultCompletionGroup()
{
    static auto* group = new std::shared_ptr<DispatchGroup>(DispatchGroup::make());
    return *group;
}

std::shared_ptr<ULURLConnectionOperation> ULURLConnectionOperation::make(const NSURLRequest& request)
{
    return std::make_shared<ULURLConnectionOperation>(request);
}

ULURLConnectionOperation::ULURLConnectionOperation(const NSURLRequest& request)
    : _request(request)
    , _securityPolicy(ULSecurityPolicy::defaultPolicy())
    , _runLoopModes({ NSRunLoopCommonModes })
{
    _lock.setName("com.quorvanet.networking.operation.lock");
}

ULURLConnectionOperation::~ULURLConnectionOperation()
{
    if (_outputStream)
        _outputStream->close();
    if (_connection)
        ULConnectionRouter::shared().remove(_connection.get());
    // The expiration block holds the operation weakly and can no longer end the background task
    // once the operation is gone, so it is ended here.
    if (_backgroundTaskIdentifier != UIBackgroundTaskInvalid)
        UIApplication::sharedApplication()->endBackgroundTask(_backgroundTaskIdentifier);
}

std::set<std::string> ULURLConnectionOperation::runLoopModes() const { return ULLockedValue(_lock, _runLoopModes); }

void ULURLConnectionOperation::setRunLoopModes(std::set<std::string> modes) { ULSetLocked(_lock, _runLoopModes, std::move(modes)); }

void ULURLConnectionOperation::performOnNetworkThread(std::function<void()> block)
{
    // The network thread runs only its default mode: work sent in the operation's modes alone
    // would never run when none of them is that (a start that never starts, a cancel that never
    // finishes), so it always goes in the default mode too.
    auto modes = runLoopModes();
    modes.insert(NSDefaultRunLoopMode);
    networkRequestThread()->runLoop()->performBlock(std::move(block), std::vector<std::string>(modes.begin(), modes.end()));
}

void ULURLConnectionOperation::setShouldExecuteAsBackgroundTaskWithExpirationHandler(std::function<void()> handler)
{
    std::lock_guard guard(_lock);
    if (_backgroundTaskIdentifier != UIBackgroundTaskInvalid)
        return;
    // A strong pointer in the application's block would keep the operation from being destroyed,
    // and its destructor is what ends the background task when it does not expire.
    std::weak_ptr<ULURLConnectionOperation> weak = std::static_pointer_cast<ULURLConnectionOperation>(shared_from_this());
    _backgroundTaskIdentifier = UIApplication::sharedApplication()->beginBackgroundTaskWithExpirationHandler([weak, handler] {
        if (handler)
            handler();
        if (auto self = weak.lock()) {
            // Cancels before giving up the background time, so the cancellation is asked for while
            // the app may still run. The identifier is then reset to keep the destructor from
            // ending the task twice.
            self->cancel();
            std::lock_guard guard(self->_lock);
            UIApplication::sharedApplication()->endBackgroundTask(self->_backgroundTaskIdentifier);
            self->_backgroundTaskIdentifier = UIBackgroundTaskInvalid;
        }
    });
}

unsigned long ULURLConnectionOperation::backgroundTaskIdentifier() const { return ULLockedValue(_lock, _backgroundTaskIdentifier); }

// MARK: State

ULOperationState ULURLConnectionOperation::state() const { return ULOperationState(_state.load()); }
// A paused operation is not ready, so a queue does not start it; NSOperation adds its own
// conditions, such as unfinished dependencies.
bool ULURLConnectionOperation::isReady() const { return _state == ULOperationReadyState && NSOperation::isReady(); }
bool ULURLConnectionOperation::isExecuting() const { return _state == ULOperationExecutingState; }
bool ULURLConnectionOperation::isFinished() const { return _state == ULOperationFinishedState; }
bool ULURLConnectionOperation::isPaused() const { return _state == ULOperationPausedState; }

// The rules setState applies. Ready may finish without running only when cancelled, executing may
// finish or pause, paused may only go back to ready, and finished is final, so a late pause or a
// second finish cannot move it.
static bool transitionAllowed(long from, long to, bool cancelled)
{
    switch (from) {
    case ULOperationReadyState:
        return to == ULOperationExecutingState || to == ULOperationPausedState || (to == ULOperationFinishedState && cancelled);
    case ULOperationExecutingState:
        return to == ULOperationFinishedState || to == ULOperationPausedState;
    case ULOperationFinishedState:
        return false;
    case ULOperationPausedState:
        return to == ULOperationReadyState;
    default:
        return true;
    }
}

void ULURLConnectionOperation::setState(ULOperationState state)
{
    // The check and the change share one lock hold, so two threads cannot both leave the same
    // state. A move that is not allowed is dropped without notice.
    std::lock_guard guard(_lock);
    long old = _state;
    if (!transitionAllowed(old, state, isCancelled()))
        return;
    std::string oldKey = ULKeyPathFromOperationState(old), newKey = ULKeyPathFromOperationState(state);
    // Both keys are announced before the change and confirmed after it. From executing to
    // finished, observers get isFinished and isExecuting around a single change, so a queue sees
    // the two flip together.
    willChangeValueForKey(newKey);
    willChangeValueForKey(oldKey);
    _state = state;
    didChangeValueForKey(oldKey);
    didChangeValueForKey(newKey);
}

void ULURLConnectionOperation::setStateFromArchive(long state)
{
    setState(ULOperationState(state));
}

Value ULURLConnectionOperation::valueForKey(const std::string& key) const
{
    if (key == "isPaused")
        return isPaused();
    if (key == "state")
        return Value(long(_state));
    return NSOperation::valueForKey(key);
}

// MARK: Lifecycle

void ULURLConnectionOperation::start()
{
    std::lock_guard guard(_lock);
    auto self = std::static_pointer_cast<ULURLConnectionOperation>(shared_from_this());
    // An operation cancelled while waiting still has to reach finished, or a queue would go on
    // waiting for it; cancelConnection sees to that on the network thread. One that is neither
    // cancelled nor ready is left alone, so a second start does nothing.
    if (isCancelled()) {
        performOnNetworkThread([self] { self->cancelConnection(); });
    } else if (isReady()) {
        // A running operation keeps itself until its completion has been handed on, whoever else
        // holds it: a caller may keep neither it nor its manager (whose queue goes with it).
        _running = self;
        // The state changes before the work is queued, so a cancel or pause right after start
        // takes the path for a running operation.
        setState(ULOperationExecutingState);
        performOnNetworkThread([self] { self->operationDidStart(); });
    }
}

void ULURLConnectionOperation::operationDidStart()
{
    {
        std::lock_guard guard(_lock);
        // A cancel may come between start and this block. No connection is opened then, and the
        // cancelConnection queued behind this block finishes the operation.
        if (!isCancelled()) {
            auto self = std::static_pointer_cast<ULURLConnectionOperation>(shared_from_this());
            // An error set beforehand is reported only now, so it reaches the caller through the
            // usual completion instead of from start.
            if (_requestError) {
                failWithError(*_requestError);
            } else if (_request.URL().empty()) {
                // No URL: nothing to connect to.
                failWithError(Error(NSURLErrorDomain, NSURLErrorBadURL, Value::makeDictionary({ { NSLocalizedDescriptionKey, Value("unsupported URL") } })));
            } else {
                auto session = ULConnectionRouter::shared().session();
                // Cleared for the new task: after a resume the next response has to be validated
                // again.
                _responseTaken = false;
                _connection = session->dataTaskWithRequest(_request);
                // Registering and opening the stream come before resume, or the first callbacks
                // could find no owner or a closed stream.
                ULConnectionRouter::shared().add(_connection.get(), self);
                outputStream()->open();
                _connection->resume();
            }
        }
    }
    postOnMain(ULNetworkingOperationDidStartNotification, shared_from_this());
}

void ULURLConnectionOperation::finish()
{
    // Takes over the operation's hold on itself and keeps it until this function returns. The
    // operation thus outlives both the lock guard and the shared_from_this call below, even when
    // nobody else holds it.
    std::shared_ptr<ULURLConnectionOperation> running;
    {
        std::lock_guard guard(_lock);
        // Finishing runs the completion block, which takes its own hold of the operation.
        setState(ULOperationFinishedState);
        running = std::move(_running);
    }
    postOnMain(ULNetworkingOperationDidFinishNotification, shared_from_this());
}

void ULURLConnectionOperation::cancel()
{
    std::lock_guard guard(_lock);
    if (isFinished() || isCancelled())
        return;
    NSOperation::cancel();
    // Only a running operation has a connection to take down. One still ready keeps the flag set
    // above, and start finishes it when it is called.
    if (isExecuting()) {
        auto self = std::static_pointer_cast<ULURLConnectionOperation>(shared_from_this());
        performOnNetworkThread([self] { self->cancelConnection(); });
    }
}

void ULURLConnectionOperation::cancelConnection()
{
    Value info = Value::makeDictionary({ { NSLocalizedDescriptionKey, Value("cancelled") } });
    if (!_request.URL().empty())
        info.set(NSURLErrorFailingURLErrorKey, Value(_request.URL()));
    Error error(NSURLErrorDomain, NSURLErrorCancelled, info);
    if (isFinished())
        return;
    if (_connection) {
        // The local copy keeps the task alive while connectionDidFinish clears _connection. The
        // entry is removed before the cancel, so the session's own completion finds no owner and
        // the cancelled error above is the one reported.
        auto connection = _connection;
        ULConnectionRouter::shared().remove(connection.get());
        connection->cancel();
        connectionDidFinish(error);
    } else {
        {
            std::lock_guard guard(_lock);
            _error = error;
        }
        finish();
    }
}

void ULURLConnectionOperation::pause()
{
    // A paused operation runs nothing: its hold on itself goes, after the lock.
    std::shared_ptr<ULURLConnectionOperation> running;
    // Locals are destroyed in reverse order: declared after running, the guard unlocks before
    // running can release the last hold and free the operation.
    std::lock_guard guard(_lock);
    if (isPaused() || isFinished() || isCancelled())
        return;
    if (isExecuting()) {
        auto self = std::static_pointer_cast<ULURLConnectionOperation>(shared_from_this());
        // Blocks reach the network thread in order, so a start still queued makes its connection
        // first and this stop then takes it down.
        performOnNetworkThread([self] { self->stopConnection(); });
        // A pause posts the finish notification though the state does not become finished; it
        // pairs with the start notification that a later resume posts again.
        postOnMain(ULNetworkingOperationDidFinishNotification, shared_from_this());
    }
    setState(ULOperationPausedState);
    running = std::move(_running);
    // Later responses are checked as continuations from here on. A pause before the first start
    // sets it as well; a 200 then simply starts an empty stream over.
    _resumed = true;
}

void ULURLConnectionOperation::stopConnection()
{
    // Unlike cancelConnection, this neither finishes the operation nor closes the output stream,
    // so the bytes received stay there for a resume to continue.
    std::lock_guard guard(_lock);
    if (_connection) {
        ULConnectionRouter::shared().remove(_connection.get());
        _connection->cancel();
        _connection = nullptr;
    }
}

void ULURLConnectionOperation::resume()
{
    std::lock_guard guard(_lock);
    if (!isPaused())
        return;
    // Ready comes first because paused cannot go straight to executing and start acts only on a
    // ready operation. start takes the lock again inside this hold.
    setState(ULOperationReadyState);
    start();
}

// MARK: Connection events (network thread)

bool ULURLConnectionOperation::connectionDidReceiveResponse(const NSHTTPURLResponse& response)
{
    bool resumed;
    {
        std::lock_guard guard(_lock);
        _response = response;
        _responseTaken = true;
        resumed = _resumed;
    }
    auto refusal = validateIncomingResponse(response, resumed);
    // The resume check comes second, because it may empty or rewind the stream, which a refused
    // response must not do.
    if (!refusal && resumed)
        refusal = continueResumedBody(response);
    if (refusal) {
        failWithError(*refusal);
        // false tells the caller that the operation is already finished and nothing more may be
        // passed to it.
        return false;
    }
    return true;
}

uint64_t ULURLConnectionOperation::receivedLength()
{
    auto stream = outputStream();
    // A file stream reports its offset and a memory stream the data it holds; a stream that has
    // neither counts as 0. After 500 written bytes either of the first two gives 500.
    Value fileOffset = stream->propertyForKey(NSStreamFileCurrentOffsetKey);
    if (fileOffset.isInteger())
        return uint64_t(fileOffset.intValue());
    Value written = stream->propertyForKey(NSStreamDataWrittenToMemoryStreamKey);
    return written.isData() ? written.data()->length() : 0;
}

std::optional<Error> ULURLConnectionOperation::continueResumedBody(const NSHTTPURLResponse& response)
{
    std::lock_guard guard(_lock);
    auto failing = [&](const char* text, long code) {
        return Error(NSURLErrorDomain, code,
            Value::makeDictionary({ { NSLocalizedDescriptionKey, Value(text) }, { NSURLErrorFailingURLErrorKey, Value(response.URL()) } }));
    };
    if (response.statusCode() == 206) {
        // "bytes first-last/total": the part must start where the received bytes end.
        auto range = response.valueForHTTPHeaderField("Content-Range");
        if (range && range->rfind("bytes ", 0) == 0 && range->size() > 6 && std::isdigit((unsigned char)(*range)[6])
            && std::strtoull(range->c_str() + 6, nullptr, 10) == receivedLength())
            return std::nullopt;
        return failing("The server's range does not continue the received body.", NSURLErrorBadServerResponse);
    }
    // The whole body again (the resource changed, or the range was ignored): it replaces the part
    // received, and the byte count starts over behind the counts still on their way.
    auto stream = outputStream();
    // A memory stream is swapped for an empty one and a seekable stream is set back to 0. A stream
    // that can do neither fails the operation, since the whole body would land behind the old
    // part.
    if (stream->propertyForKey(NSStreamDataWrittenToMemoryStreamKey).isData())
        replaceOutputStream(NSOutputStream::outputStreamToMemory());
    else if (!stream->setProperty(Value(int64_t(0)), NSStreamFileCurrentOffsetKey))
        return failing("The server sent the whole body again and the output stream cannot start over.", NSURLErrorCannotWriteToFile);
    auto self = std::static_pointer_cast<ULURLConnectionOperation>(shared_from_this());
    // During a transfer the count is changed on the serial main queue, so the order holds: counts
    // of the old part, this reset, counts of the new body.
    DispatchQueue::main()->async([self] { self->_totalBytesRead = 0; });
    return std::nullopt;
}

void ULURLConnectionOperation::replaceOutputStream(std::shared_ptr<NSOutputStream> stream)
{
    std::lock_guard guard(_lock);
    if (_outputStream)
        _outputStream->close();
    _outputStream = std::move(stream);
    // Opened here because the transfer is already running; setOutputStream leaves that to
    // operationDidStart.
    _outputStream->open();
}

void ULURLConnectionOperation::setRequestError(Error error) { ULSetLocked(_lock, _requestError, std::move(error)); }

void ULURLConnectionOperation::failWithError(const Error& error)
{
    // Removing the entry first drops the session's completion for the cancelled task, so the given
    // error is the one stored. Before a connection exists, as with an empty URL, the operation
    // just finishes.
    if (_connection) {
        ULConnectionRouter::shared().remove(_connection.get());
        _connection->cancel();
    }
    connectionDidFinish(error);
}

void ULURLConnectionOperation::connectionDidReceiveData(const Data& data)
{
    auto stream = outputStream();
    if (!stream->hasSpaceAvailable()) {
        failWithError(stream->streamError().value_or(Error::make(NSURLErrorDomain, NSURLErrorCannotWriteToFile, "The output stream cannot take the data.")));
        return;
    }
    // Every byte must reach the stream: a write that moves nothing fails the operation instead of
    // dropping the rest or trying for ever.
    size_t written = 0;
    while (written < data.length()) {
        // A write may take part of the data: of 1000 bytes it may take 600, and the next pass
        // offers the other 400 from offset 600. n is signed, so 0 and -1 are both caught before it
        // is added to the unsigned count.
        long n = stream->write(data.bytes() + written, data.length() - written);
        if (n <= 0) {
            failWithError(stream->streamError().value_or(Error::make(NSURLErrorDomain, NSURLErrorCannotWriteToFile, "Writing to the output stream failed.")));
            return;
        }
        written += size_t(n);
    }
    long long length = (long long)data.length();
    long long expected = _response ? _response->expectedContentLength() : -1;
    auto self = std::static_pointer_cast<ULURLConnectionOperation>(shared_from_this());
    DispatchQueue::main()->async([self, length, expected] {
        // The sum is made on the main queue, so chunks of 100 and 50 report totals of 100 and then
        // 150. It counts even when there is no block.
        long long total = self->_totalBytesRead += length;
        ProgressBlock block;
        {
            std::lock_guard guard(self->_lock);
            block = self->_downloadProgress;
        }
        if (block)
            block(length, total, expected);
    });
}

bool ULURLConnectionOperation::isOwnOrigin(const NSURLProtectionSpace& space) const
{
    // Scheme, host and port all have to match, the first two without regard to case. A URL that
    // cannot be parsed matches nothing, which keeps the credential back.
    auto url = NSURL::URLWithString(request().URL());
    return url && strcasecmp(url->scheme().c_str(), space.protocol.c_str()) == 0
        && strcasecmp(url->host().c_str(), space.host.c_str()) == 0 && url->effectivePort() == space.port;
}

void ULURLConnectionOperation::connectionDidSendBodyData(long long bytes, long long total, long long expected)
{
    // A body stream's size is unknown to the transfer, but a multipart request states it.
    if (expected < 0)
        if (auto length = request().valueForHTTPHeaderField("Content-Length"))
            expected = std::strtoll(length->c_str(), nullptr, 10);
    auto block = ULLockedValue(_lock, _uploadProgress);
    if (block)
        DispatchQueue::main()->async([block, bytes, total, expected] { block(bytes, total, expected); });
}

void ULURLConnectionOperation::connectionDidFinish(const std::optional<Error>& error)
{
    {
        std::lock_guard guard(_lock);
        if (isFinished())
            return;
        if (error) {
            _error = error;
        } else if (_outputStream) {
            // Only a memory stream gives back data. For a file stream _responseData is not set
            // here, nor is it after an error.
            Value written = _outputStream->propertyForKey(NSStreamDataWrittenToMemoryStreamKey);
            if (auto* data = written.data())
                _responseData = *data;
        }
        if (_outputStream)
            _outputStream->close();
        _connection = nullptr;
    }
    // Comes after the result is stored, because the finished state sets off completion code that
    // reads the error and the data.
    finish();
}

// MARK: Streams and values

std::shared_ptr<NSOutputStream> ULURLConnectionOperation::outputStream()
{
    std::lock_guard guard(_lock);
    if (!_outputStream)
        _outputStream = NSOutputStream::outputStreamToMemory();
    return _outputStream;
}

void ULURLConnectionOperation::setOutputStream(std::shared_ptr<NSOutputStream> stream)
{
    std::lock_guard guard(_lock);
    if (stream == _outputStream)
        return;
    if (_outputStream)
        _outputStream->close();
    _outputStream = std::move(stream);
}

std::shared_ptr<NSInputStream> ULURLConnectionOperation::inputStream() const
{
    std::lock_guard guard(_lock);
    return _request.HTTPBodyStream();
}

void ULURLConnectionOperation::setInputStream(std::shared_ptr<NSInputStream> stream)
{
    std::lock_guard guard(_lock);
    _request.setHTTPBodyStream(std::move(stream));
}

NSURLRequest ULURLConnectionOperation::request() const { return ULLockedValue(_lock, _request); }

void ULURLConnectionOperation::setRequest(NSURLRequest request) { ULSetLocked(_lock, _request, std::move(request)); }

std::optional<NSHTTPURLResponse> ULURLConnectionOperation::response() const { return ULLockedValue(_lock, _response); }

std::optional<Error> ULURLConnectionOperation::error() const { return ULLockedValue(_lock, _error); }

std::optional<Data> ULURLConnectionOperation::responseData() const { return ULLockedValue(_lock, _responseData); }

long long ULURLConnectionOperation::totalBytesRead() const { return _totalBytesRead; }

unsigned long ULURLConnectionOperation::responseStringEncoding()
{
    std::lock_guard guard(_lock);
    // 0 means not worked out yet. Once there is a response the result is kept: the encoding its
    // charset names, or UTF-8 when the charset is missing or unknown.
    if (_responseStringEncoding == 0 && _response) {
        _responseStringEncoding = NSUTF8StringEncodingValue;
        std::string name = ULTextEncodingName(*_response);
        if (!name.empty())
            if (auto encoding = encodingForIANACharsetName(name))
                _responseStringEncoding = *encoding;
    }
    return _responseStringEncoding;
}

std::optional<std::string> ULURLConnectionOperation::responseString()
{
    std::lock_guard guard(_lock);
    if (!_responseString && _response && _responseData)
        _responseString = stringFromDataWithEncoding(*_responseData, responseStringEncoding());
    return _responseString;
}

std::shared_ptr<ULSecurityPolicy> ULURLConnectionOperation::securityPolicy() const { return ULLockedValue(_lock, _securityPolicy); }

void ULURLConnectionOperation::setSecurityPolicy(std::shared_ptr<ULSecurityPolicy> policy) { ULSetLocked(_lock, _securityPolicy, std::move(policy)); }

std::shared_ptr<DispatchQueue> ULURLConnectionOperation::completionQueue() const { return ULLockedValue(_lock, _completionQueue); }

void ULURLConnectionOperation::setCompletionQueue(std::shared_ptr<DispatchQueue> queue) { ULSetLocked(_lock, _completionQueue, std::move(queue)); }

std::shared_ptr<DispatchGroup> ULURLConnectionOperation::completionGroup() const { return ULLockedValue(_lock, _completionGroup); }

void ULURLConnectionOperation::setCompletionGroup(std::shared_ptr<DispatchGroup> group) { ULSetLocked(_lock, _completionGroup, std::move(group)); }

void ULURLConnectionOperation::setUploadProgressBlock(ProgressBlock block) { ULSetLocked(_lock, _uploadProgress, std::move(block)); }

void ULURLConnectionOperation::setDownloadProgressBlock(ProgressBlock block) { ULSetLocked(_lock, _downloadProgress, std::move(block)); }

ULURLConnectionOperation::ProgressBlock ULURLConnectionOperation::uploadProgressBlock() const { return ULLockedValue(_lock, _uploadProgress); }

ULURLConnectionOperation::ProgressBlock ULURLConnectionOperation::downloadProgressBlock() const { return ULLockedValue(_lock, _downloadProgress); }

void ULURLConnectionOperation::setRedirectResponseBlock(RedirectResponseBlock block) { ULSetLocked(_lock, _redirectResponse, std::move(block)); }

ULURLConnectionOperation::RedirectResponseBlock ULURLConnectionOperation::redirectResponseBlock() const { return ULLockedValue(_lock, _redirectResponse); }

void ULURLConnectionOperation::setCacheResponseBlock(CacheResponseBlock block) { ULSetLocked(_lock, _cacheResponse, std::move(block)); }

ULURLConnectionOperation::CacheResponseBlock ULURLConnectionOperation::cacheResponseBlock() const { return ULLockedValue(_lock, _cacheResponse); }

std::optional<NSCachedURLResponse> ULURLConnectionOperation::connectionWillCacheResponse(const NSCachedURLResponse& cachedResponse)
{
    if (auto block = cacheResponseBlock())
        return block(cachedResponse);
    if (isCancelled())
        return std::nullopt;
    return cachedResponse;
}

void ULURLConnectionOperation::setWillSendRequestForAuthenticationChallengeBlock(AuthenticationChallengeBlock block) { ULSetLocked(_lock, _authenticationChallenge, std::move(block)); }

ULURLConnectionOperation::AuthenticationChallengeBlock ULURLConnectionOperation::authenticationChallengeBlock() const { return ULLockedValue(_lock, _authenticationChallenge); }

std::optional<NSURLCredential> ULURLConnectionOperation::credential() const { return ULLockedValue(_lock, _credential); }

void ULURLConnectionOperation::setCredential(std::optional<NSURLCredential> credential) { ULSetLocked(_lock, _credential, std::move(credential)); }

std::shared_ptr<NSURLCredentialStorage> ULURLConnectionOperation::credentialStorage() const
{
    std::lock_guard guard(_lock);
    return _credentialStorage ? _credentialStorage : NSURLCredentialStorage::sharedCredentialStorage();
}

void ULURLConnectionOperation::setCredentialStorage(std::shared_ptr<NSURLCredentialStorage> storage) { ULSetLocked(_lock, _credentialStorage, std::move(storage)); }

void ULURLConnectionOperation::setCompletionBlock(std::function<void()> block)
{
    std::lock_guard guard(_lock);
    if (!block) {
        _originalCompletion = nullptr;
        NSOperation::setCompletionBlock(nullptr);
        return;
    }
    // Kept beside the wrapper below so a batch can read the caller's block and wrap it again.
    _originalCompletion = block;
    // NSOperation keeps the wrapper, so a strong pointer in it would tie the operation to itself.
    std::weak_ptr<ULURLConnectionOperation> weak = std::static_pointer_cast<ULURLConnectionOperation>(shared_from_this());
    NSOperation::setCompletionBlock([weak, block = std::move(block)] {
        auto self = weak.lock();
        if (self) {
            // The block runs once: let go of what it holds (a batch's block holds its operations).
            std::lock_guard guard(self->_lock);
            self->_originalCompletion = nullptr;
        }
        auto group = self && self->completionGroup() ? self->completionGroup() : defaultCompletionGroup();
        auto queue = self && self->completionQueue() ? self->completionQueue() : DispatchQueue::main();
        // The operation lives until its block has run (the block itself holds it only weakly).
        group->async(queue, [self, block] { block(); });
    });
}

// MARK: Copies, archives, batches

std::shared_ptr<ULURLConnectionOperation> ULURLConnectionOperation::copy() const
{
    // The copy is a new ready operation: response, data and error are not carried over. Neither
    // are the security policy, the credential and the completion block, which have to be set on
    // the copy.
    auto copy = make(request());
    std::lock_guard guard(_lock);
    copy->_uploadProgress = _uploadProgress;
    copy->_downloadProgress = _downloadProgress;
    copy->_redirectResponse = _redirectResponse;
    copy->_authenticationChallenge = _authenticationChallenge;
    copy->_cacheResponse = _cacheResponse;
    copy->_completionQueue = _completionQueue;
    copy->_completionGroup = _completionGroup;
    return copy;
}

static Value requestValue(const NSURLRequest& request)
{
    // Pairs in an array rather than a dictionary keep the fields in order; requestFromValue reads
    // the name at index 0 and the value at index 1.
    Value headers = Value::makeArray();
    for (auto& [name, value] : request.allHTTPHeaderFields())
        headers.append(Value::makeArray({ Value(name), Value(value) }));
    Value out = Value::makeDictionary({ { "URL", Value(request.URL()) }, { "HTTPMethod", Value(request.HTTPMethod()) },
        { "allHTTPHeaderFields", headers }, { "timeoutInterval", Value(request.timeoutInterval()) } });
    // Body data is saved, a body stream is not.
    if (request.HTTPBody())
        out.set("HTTPBody", Value(*request.HTTPBody()));
    return out;
}

static NSURLRequest requestFromValue(const Value& value)
{
    NSURLRequest request(value["URL"].stringValue());
    if (value["HTTPMethod"].isString())
        request.setHTTPMethod(value["HTTPMethod"].stringValue());
    if (auto* headers = value["allHTTPHeaderFields"].array())
        for (auto& header : *headers)
            request.setValueForHTTPHeaderField(header[size_t(1)].stringValue(), header[size_t(0)].stringValue());
    if (value["timeoutInterval"].isReal())
        request.setTimeoutInterval(value["timeoutInterval"].doubleValue());
    if (auto* body = value["HTTPBody"].data())
        request.setHTTPBody(*body);
    return request;
}

static std::optional<NSHTTPURLResponse> responseFromValue(const Value& value)
{
    if (!value.isDictionary())
        return std::nullopt;
    std::vector<std::pair<std::string, std::string>> headers;
    if (auto* fields = value["allHeaderFields"].dictionary())
        for (auto& [name, field] : *fields)
            headers.emplace_back(name, field.stringValue());
    return NSHTTPURLResponse(value["URL"].stringValue(), long(value["statusCode"].intValue()), std::move(headers));
}

Value ULURLConnectionOperation::archive()
{
    // Archiving pauses a running operation as a side effect, and the caller has to resume it to go
    // on.
    pause();
    std::lock_guard guard(_lock);
    long state = _state;
    // A connection cannot be saved, so a running or paused operation is written as ready to start.
    // Executing is still possible after the pause call, which does nothing to a cancelled
    // operation.
    if (state == ULOperationExecutingState || state == ULOperationPausedState)
        state = ULOperationReadyState;
    Value out = Value::makeDictionary({ { "request", requestValue(_request) }, { "state", Value(state) }, { "totalBytesRead", Value((long long)_totalBytesRead) } });
    if (_response)
        out.set("response", ULResponseValue(*_response));
    if (_error)
        out.set("error", ULErrorValue(*_error));
    if (_responseData)
        out.set("responseData", Value(*_responseData));
    return out;
}

void ULURLConnectionOperation::restore(const Value& archive)
{
    // The state goes through the checked change: a finished archive leaves a ready operation.
    setStateFromArchive(long(archive["state"].intValue()));
    std::lock_guard guard(_lock);
    // The results come back although the state is ready, so those of a finished operation can
    // still be read.
    _response = responseFromValue(archive["response"]);
    _error = ULErrorFromValue(archive["error"]);
    if (auto* data = archive["responseData"].data())
        _responseData = *data;
    _totalBytesRead = archive["totalBytesRead"].intValue();
}

std::shared_ptr<ULURLConnectionOperation> ULURLConnectionOperation::unarchive(const Value& archive)
{
    auto operation = make(requestFromValue(archive["request"]));
    operation->restore(archive);
    return operation;
}

TARVO_REGISTER_CLASS(ULURLConnectionOperation, NSObject);

void ULURLConnectionOperation::encodeWithCoder(NSCoder& coder) const
{
    // archive pauses the operation and is not const, so encoding has that side effect despite its
    // signature.
    Value fields = const_cast<ULURLConnectionOperation*>(this)->archive();
    coder.encodeObject(fields["request"], "request");
    coder.encodeInteger(fields["state"].intValue(), "state");
    for (const char* key : { "response", "error", "responseData" })
        if (!fields[key].isMissing())
            coder.encodeObject(fields[key], key);
    coder.encodeInt64(fields["totalBytesRead"].intValue(), "totalBytesRead");
}

bool ULURLConnectionOperation::initWithCoder(NSCoder& coder)
{
    // Builds the dictionary archive would give, so decoding and unarchive share restore. The
    // operation exists already, so its request is set instead of passed to the constructor.
    Value fields = Value::makeDictionary({ { "state", Value(coder.decodeIntegerForKey("state")) }, { "totalBytesRead", Value(coder.decodeInt64ForKey("totalBytesRead")) } });
    for (const char* key : { "request", "response", "error", "responseData" })
        fields.set(key, coder.decodeObjectForKey(key));
    setRequest(requestFromValue(fields["request"]));
    restore(fields);
    return true;
}

std::string ULURLConnectionOperation::description() const
{
    std::lock_guard guard(_lock);
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + address + ", state: " + ULKeyPathFromOperationState(_state) + ", cancelled: "
        + (isCancelled() ? "YES" : "NO") + " request: " + _request.URL() + ", response: " + (_response ? _response->URL() : "(null)") + ">";
}

std::vector<std::shared_ptr<NSOperation>> ULURLConnectionOperation::batchOfRequestOperations(
    const std::vector<std::shared_ptr<ULURLConnectionOperation>>& operations, BatchProgressBlock progress, BatchCompletionBlock completion)
{
    if (operations.empty()) {
        return { NSBlockOperation::make([completion] {
            if (completion)
                DispatchQueue::main()->async([completion] { completion({}); });
        }) };
    }
    auto group = DispatchGroup::make();
    auto batch = NSBlockOperation::make([group, operations, completion] {
        // The batch operation runs when its dependencies have finished, but their completion
        // blocks may still be queued. notify waits for the group as well, so the batch's
        // completion comes after those blocks.
        group->notify(DispatchQueue::main(), [operations, completion] {
            if (completion)
                completion(operations);
        });
    });
    std::vector<std::shared_ptr<NSOperation>> out;
    for (auto& operation : operations) {
        operation->setCompletionGroup(group);
        std::function<void()> original;
        {
            std::lock_guard guard(operation->_lock);
            original = operation->_originalCompletion;
        }
        auto counted = [original, operations, progress, group] {
            if (original)
                original();
            // Counted afresh in each block, so the number can jump: when two of three operations
            // finish close together, both blocks may report 2 and none 1.
            size_t finished = 0;
            for (auto& each : operations)
                if (each->isFinished())
                    ++finished;
            if (progress)
                progress(finished, operations.size());
            group->leave();
        };
        operation->setCompletionBlock(counted);
        // Each enter is matched by the leave at the end of the operation's block. Replacing that
        // block after the batch is made would lose the leave, and the batch's completion would
        // never run.
        group->enter();
        batch->addDependency(operation);
        out.push_back(operation);
    }
    out.push_back(batch);
    return out;
}
