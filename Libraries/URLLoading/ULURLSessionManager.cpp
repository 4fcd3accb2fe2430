/*
 * Runs URL session tasks for callers and brings each reply back as a serialized object, a file or
 * an error. The task methods make a session task, fill a per-task delegate with the completion
 * handler, the serializer and the progress, and register it under the task's identifier before
 * returning the task. The session then calls the manager back: data and progress gather in that
 * delegate, and the completion callback serializes the body, queues the handler and posts a
 * notification. One lock guards the settings, the caller's blocks and the registry. Callbacks copy
 * a block out under that lock and call it afterwards, so a block can use the manager's setters.
 */
#include "Libraries/URLLoading/ULURLSessionManager.h"

#include "Platform/Foundation/ClassRegistry.h"

#include "Libraries/URLLoading/ULMultipartFormData.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/RunLoop/NSRunLoop.h"

#include <cstdio>
#include <typeinfo>

namespace {

// Work for the serializers that may take long. The queue is concurrent, so one slow body does not
// hold back another task's reply. The pointer is allocated and not deleted, which keeps the queue
// valid for work still running while static objects are destroyed at exit.
std::shared_ptr<DispatchQueue> processingQueue()
{
    static auto* queue = new std::shared_ptr<DispatchQueue>(
        DispatchQueue::make("com.quorvanet.networking.session.manager.processing", DispatchQueueAttribute::Concurrent));
    return *queue;
}

// The group used by a manager that has none of its own. It is one object for the process, so
// waiting on it waits for the completions of every manager that falls back to it.
std::shared_ptr<DispatchGroup> sharedCompletionGroup()
{
    static auto* group = new std::shared_ptr<DispatchGroup>(DispatchGroup::make());
    return *group;
}

std::string pathOfFileURL(const std::string& fileURL)
{
    auto url = NSURL::URLWithString(fileURL);
    return url && url->isFileURL() ? url->path() : fileURL;
}

} // namespace

std::shared_ptr<ULURLSessionManager> ULURLSessionManager::make(std::shared_ptr<NSURLSessionConfiguration> configuration)
{
    // Built in two steps because setUp calls shared_from_this, which works only once a shared
    // pointer owns the object; the constructor would be too early.
    auto manager = std::make_shared<ULURLSessionManager>();
    manager->setUp(std::move(configuration));
    return manager;
}

// Puts the manager in its starting state; a null configuration means the default one. It also runs
// when an archive is decoded, so the serializer, security policy and reachability manager are set
// back to their defaults there, while the blocks and the completion queue and group are left
// alone.
void ULURLSessionManager::setUp(std::shared_ptr<NSURLSessionConfiguration> configuration)
{
    _sessionConfiguration = configuration ? configuration : NSURLSessionConfiguration::defaultSessionConfiguration();
    _operationQueue = NSOperationQueue::make();
    _responseSerializer = ULJSONResponseSerializer::serializer();
    _securityPolicy = ULSecurityPolicy::defaultPolicy();
    _reachabilityManager = ULNetworkReachabilityManager::sharedManager();
    std::shared_ptr<NSURLSessionDelegate> delegate = std::dynamic_pointer_cast<ULURLSessionManager>(shared_from_this());
    // Comes last because it needs the configuration and operation queue set above, and because the
    // session is handed this manager as its delegate.
    _session = NSURLSession::sessionWithConfiguration(_sessionConfiguration, delegate, _operationQueue);
}

TARVO_REGISTER_CLASS(ULURLSessionManager, NSObject);

// Only the configuration is archived. The blocks, serializer, security policy and completion queue
// and group must be set again after decoding.
void ULURLSessionManager::encodeWithCoder(NSCoder& coder) const
{
    coder.encodeObject(std::static_pointer_cast<Object>(_sessionConfiguration), "sessionConfiguration");
}

bool ULURLSessionManager::initWithCoder(NSCoder& coder)
{
    // A null result needs no check here: setUp replaces it with the default configuration.
    replaceSession(coder.decodeObjectOfClass<NSURLSessionConfiguration>("NSURLSessionConfiguration", "sessionConfiguration"));
    return true;
}

void ULURLSessionManager::replaceSession(std::shared_ptr<NSURLSessionConfiguration> configuration)
{
    // The old session is kept aside and invalidated only after setUp has stored the new one. In
    // the other order its invalidation could arrive while it was still the current session, and
    // would run the caller's block and clear the registry.
    auto old = _session;
    setUp(std::move(configuration));
    // The first session has no tasks; its invalidation is told to us and ignored (not our session).
    if (old)
        old->invalidateAndCancel();
}

// MARK: Settings

std::shared_ptr<ULHTTPResponseSerializer> ULURLSessionManager::responseSerializer() const { return ULLockedValue(_lock, _responseSerializer); }

// Reaches tasks made from now on, since makeDelegate reads the serializer once for each task.
void ULURLSessionManager::setResponseSerializer(std::shared_ptr<ULHTTPResponseSerializer> serializer) { ULSetLocked(_lock, _responseSerializer, std::move(serializer)); }

std::shared_ptr<ULSecurityPolicy> ULURLSessionManager::securityPolicy() const { return ULLockedValue(_lock, _securityPolicy); }

// Read at the time of each server trust challenge, so unlike the serializer a new policy also
// applies to tasks already under way. It must not be null: the challenge code dereferences it.
void ULURLSessionManager::setSecurityPolicy(std::shared_ptr<ULSecurityPolicy> policy) { ULSetLocked(_lock, _securityPolicy, std::move(policy)); }

std::shared_ptr<DispatchQueue> ULURLSessionManager::completionQueue() const { return ULLockedValue(_lock, _completionQueue); }

// Read when a task completes; null sends completion handlers to the main queue. The notifications
// go to the main queue whatever is set here.
void ULURLSessionManager::setCompletionQueue(std::shared_ptr<DispatchQueue> queue) { ULSetLocked(_lock, _completionQueue, std::move(queue)); }

std::shared_ptr<DispatchGroup> ULURLSessionManager::completionGroup() const { return ULLockedValue(_lock, _completionGroup); }

// Null falls back to the group shared by the process. Set one to wait for this manager's
// completions alone.
void ULURLSessionManager::setCompletionGroup(std::shared_ptr<DispatchGroup> group) { ULSetLocked(_lock, _completionGroup, std::move(group)); }

void ULURLSessionManager::setSessionDidBecomeInvalidBlock(std::function<void(NSURLSession&, const std::optional<Error>&)> block) { ULSetLocked(_lock, _sessionDidBecomeInvalid, std::move(block)); }

// Setting this without a session block also changes what URLSessionHandlesSessionChallenges
// answers.
void ULURLSessionManager::setTaskDidReceiveAuthenticationChallengeBlock(ChallengeBlock block) { ULSetLocked(_lock, _taskDidReceiveAuthenticationChallenge, std::move(block)); }

void ULURLSessionManager::setSessionDidReceiveAuthenticationChallengeBlock(SessionChallengeBlock block) { ULSetLocked(_lock, _sessionDidReceiveAuthenticationChallenge, std::move(block)); }

void ULURLSessionManager::setTaskWillPerformHTTPRedirectionBlock(RedirectionBlock block) { ULSetLocked(_lock, _taskWillPerformHTTPRedirection, std::move(block)); }

void ULURLSessionManager::setTaskNeedNewBodyStreamBlock(NewBodyStreamBlock block) { ULSetLocked(_lock, _taskNeedNewBodyStream, std::move(block)); }

// Besides being called for each response, a block set here makes URLSessionHandlesResponses answer
// true.
void ULURLSessionManager::setDataTaskDidReceiveResponseBlock(ResponseBlock block) { ULSetLocked(_lock, _dataTaskDidReceiveResponse, std::move(block)); }

void ULURLSessionManager::setDataTaskWillCacheResponseBlock(CacheResponseBlock block) { ULSetLocked(_lock, _dataTaskWillCacheResponse, std::move(block)); }

void ULURLSessionManager::setDataTaskDidBecomeDownloadTaskBlock(std::function<void(NSURLSession&, NSURLSessionDataTask&, NSURLSessionDownloadTask&)> block) { ULSetLocked(_lock, _dataTaskDidBecomeDownloadTask, std::move(block)); }

void ULURLSessionManager::setDidFinishEventsForBackgroundURLSessionBlock(std::function<void(NSURLSession&)> block) { ULSetLocked(_lock, _didFinishEventsForBackgroundURLSession, std::move(block)); }

void ULURLSessionManager::setDownloadTaskDidResumeBlock(std::function<void(NSURLSession&, NSURLSessionDownloadTask&, int64_t, int64_t)> block) { ULSetLocked(_lock, _downloadTaskDidResume, std::move(block)); }

void ULURLSessionManager::setTaskDidSendBodyDataBlock(std::function<void(NSURLSession&, NSURLSessionTask&, int64_t, int64_t, int64_t)> block) { ULSetLocked(_lock, _taskDidSendBodyData, std::move(block)); }

// Called only for tasks that have a delegate here, after their completion work has been started
// but not necessarily after the completion handler has run.
void ULURLSessionManager::setTaskDidCompleteBlock(std::function<void(NSURLSession&, NSURLSessionTask&, const std::optional<Error>&)> block) { ULSetLocked(_lock, _taskDidComplete, std::move(block)); }

void ULURLSessionManager::setDataTaskDidReceiveDataBlock(std::function<void(NSURLSession&, NSURLSessionDataTask&, const Data&)> block) { ULSetLocked(_lock, _dataTaskDidReceiveData, std::move(block)); }

// Asked only for downloads that have no delegate in the registry; a task made by this manager's
// download methods uses the destination given with it.
void ULURLSessionManager::setDownloadTaskDidFinishDownloadingBlock(
    std::function<std::optional<std::string>(NSURLSession&, NSURLSessionDownloadTask&, const std::string&)> block) { ULSetLocked(_lock, _downloadTaskDidFinishDownloading, std::move(block)); }

void ULURLSessionManager::setDownloadTaskDidWriteDataBlock(std::function<void(NSURLSession&, NSURLSessionDownloadTask&, int64_t, int64_t, int64_t)> block) { ULSetLocked(_lock, _downloadTaskDidWriteData, std::move(block)); }

// MARK: Registry

std::shared_ptr<ULURLSessionManagerTaskDelegate> ULURLSessionManager::makeDelegate(CompletionHandler completionHandler)
{
    auto delegate = std::make_shared<ULURLSessionManagerTaskDelegate>();
    delegate->manager = std::dynamic_pointer_cast<ULURLSessionManager>(shared_from_this());
    // The serializer as it is now: changing the manager's later does not reach this task.
    delegate->responseSerializer = responseSerializer();
    // An empty handler is allowed: completion tests it before the call and still posts the
    // notification.
    delegate->completionHandler = std::move(completionHandler);
    return delegate;
}

// Makes the delegate visible to the session's callbacks. Callers fill in its progress and
// destination first, because from here on delegateForTask can hand it out on another thread. The
// task must not be null.
void ULURLSessionManager::setDelegate(const std::shared_ptr<ULURLSessionManagerTaskDelegate>& delegate, const std::shared_ptr<NSURLSessionTask>& task)
{
    std::lock_guard guard(_lock);
    // The observer turns changes of the task's state into notifications. It touches neither the
    // registry nor the lock, so a state change needs nothing held by this method.
    task->addObserver(shared_from_this(), "state", NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld,
        [](const std::string&, Object& object, const KeyValueChange& change) {
            // The strong reference taken here keeps the task alive until the main queue has posted
            // the notification.
            auto task = object.shared_from_this();
            long state = long(change.newValue.intValue());
            // Only running and suspended have a notification. Any other state gives null and ends
            // the observer here; completion is announced by complete() instead.
            const char* name = state == NSURLSessionTaskStateRunning ? ULNetworkingTaskDidResumeNotification
                : state == NSURLSessionTaskStateSuspended              ? ULNetworkingTaskDidSuspendNotification
                                                                        : nullptr;
            if (!name)
                return;
            std::string notification = name;
            DispatchQueue::main()->async([notification, task] { NSNotificationCenter::defaultCenter()->postNotificationName(notification, task); });
        });
    _delegates[task->taskIdentifier()] = delegate;
    // The second map is there for removeAllDelegates, which needs the tasks themselves to take the
    // observer off. It holds them weakly, so the registry does not prolong a task's life.
    _observedTasks[task->taskIdentifier()] = task;
}

// Undoes setDelegate: the observer and both map entries go together, so the two maps keep the same
// identifiers.
void ULURLSessionManager::removeDelegateForTask(NSURLSessionTask& task)
{
    std::lock_guard guard(_lock);
    task.removeObserver(this, "state");
    _delegates.erase(task.taskIdentifier());
    _observedTasks.erase(task.taskIdentifier());
}

// A task that is already gone fails the weak lock and needs no observer removed; its entries are
// dropped with the rest. Completion handlers of delegates dropped here are not called.
void ULURLSessionManager::removeAllDelegates()
{
    std::lock_guard guard(_lock);
    for (auto& [identifier, weak] : _observedTasks)
        if (auto task = weak.lock())
            task->removeObserver(this, "state");
    _delegates.clear();
    _observedTasks.clear();
}

// Null for a task that was not registered or has been removed, so each callback tests the result.
// The returned pointer shares ownership: the delegate stays valid for the callback even if another
// thread removes it meanwhile.
std::shared_ptr<ULURLSessionManagerTaskDelegate> ULURLSessionManager::delegateForTask(const NSURLSessionTask& task) const
{
    std::lock_guard guard(_lock);
    auto it = _delegates.find(task.taskIdentifier());
    return it == _delegates.end() ? nullptr : it->second;
}

// MARK: Tasks

std::shared_ptr<NSURLSessionDataTask> ULURLSessionManager::dataTaskWithRequest(const NSURLRequest& request, CompletionHandler completionHandler)
{
    auto task = _session->dataTaskWithRequest(request);
    setDelegate(makeDelegate(std::move(completionHandler)), task);
    return task;
}

// The body size for the progress. A known size wins, zero included; otherwise the request's header
// is used, so -1 with a Content-Length of "2048" gives 2048. With neither, -1 stands for an
// unknown size.
static int64_t uploadTotal(const std::shared_ptr<NSURLSessionTask>& task, int64_t expected)
{
    if (expected >= 0)
        return expected;
    if (auto length = task->originalRequest().valueForHTTPHeaderField("Content-Length"))
        return std::strtoll(length->c_str(), nullptr, 10);
    return -1;
}

// Gives the delegate an upload progress whose pause, resume and cancel act on the task. It must
// run before setDelegate, since URLSessionTaskDidSendBodyData uses uploadProgress without a null
// test.
template <typename Task>
static std::shared_ptr<Task> withUploadProgress(const std::shared_ptr<Task>& task, const std::shared_ptr<ULURLSessionManagerTaskDelegate>& delegate,
    int64_t expected, std::shared_ptr<NSProgress>* progress)
{
    delegate->uploadProgress = NSProgress::progressWithTotalUnitCount(uploadTotal(task, expected));
    // The handlers hold the task weakly: a caller may keep the progress long after the upload, and
    // a strong pointer would keep the task with it. Once the task is gone, the handlers do
    // nothing.
    std::weak_ptr<NSURLSessionTask> weak = task;
    delegate->uploadProgress->setPausingHandler([weak] {
        if (auto task = weak.lock())
            task->suspend();
    });
    delegate->uploadProgress->setResumingHandler([weak] {
        if (auto task = weak.lock())
            task->resume();
    });
    delegate->uploadProgress->setCancellationHandler([weak] {
        if (auto task = weak.lock())
            task->cancel();
    });
    if (progress)
        *progress = delegate->uploadProgress;
    return task;
}

std::shared_ptr<NSURLSessionUploadTask> ULURLSessionManager::uploadTaskWithRequestFromFile(
    const NSURLRequest& request, const std::string& fileURL, std::shared_ptr<NSProgress>* progress, CompletionHandler completionHandler)
{
    auto task = _session->uploadTaskWithRequestFromFile(request, pathOfFileURL(fileURL));
    // With no task nothing is registered: the completion handler is not called and the progress
    // pointer is left as it was, so the caller must test the result.
    if (!task)
        return nullptr;
    auto delegate = makeDelegate(std::move(completionHandler));
    withUploadProgress(task, delegate, -1, progress);
    setDelegate(delegate, task);
    return task;
}

std::shared_ptr<NSURLSessionUploadTask> ULURLSessionManager::uploadTaskWithRequestFromData(
    const NSURLRequest& request, const Data& bodyData, std::shared_ptr<NSProgress>* progress, CompletionHandler completionHandler)
{
    auto task = _session->uploadTaskWithRequest(request, bodyData);
    auto delegate = makeDelegate(std::move(completionHandler));
    // The size is known from the data, so the total is right before the first byte goes out; an
    // empty body gives a total of 0.
    withUploadProgress(task, delegate, int64_t(bodyData.length()), progress);
    setDelegate(delegate, task);
    return task;
}

std::shared_ptr<NSURLSessionUploadTask> ULURLSessionManager::uploadTaskWithStreamedRequest(
    const NSURLRequest& request, std::shared_ptr<NSProgress>* progress, CompletionHandler completionHandler)
{
    auto task = _session->uploadTaskWithStreamedRequest(request);
    auto delegate = makeDelegate(std::move(completionHandler));
    // A stream does not tell its length, so the total is the Content-Length header's, if the
    // request has one, until the session reports the bytes it sends.
    withUploadProgress(task, delegate, -1, progress);
    setDelegate(delegate, task);
    return task;
}

std::shared_ptr<NSURLSessionDownloadTask> ULURLSessionManager::downloadTaskWithRequest(
    const NSURLRequest& request, std::shared_ptr<NSProgress>* progress, Destination destination, CompletionHandler completionHandler)
{
    auto task = _session->downloadTaskWithRequest(request);
    auto delegate = makeDelegate(std::move(completionHandler));
    // Without a destination the temporary URL itself is the answer, which moveDownload recognizes
    // as nothing to move. A destination that returns nothing leaves the task without a file URL,
    // and completion then reports it as a body, not a file.
    delegate->downloadTaskDidFinishDownloading = [destination](const std::string& temporaryURL, const std::optional<NSHTTPURLResponse>& response) -> std::optional<std::string> {
        return destination ? destination(temporaryURL, response) : std::optional<std::string>(temporaryURL);
    };
    // The download progress comes with the delegate; its total is filled in later by the write and
    // resume callbacks.
    if (progress)
        *progress = delegate->downloadProgress;
    setDelegate(delegate, task);
    return task;
}

std::shared_ptr<NSURLSessionDownloadTask> ULURLSessionManager::downloadTaskWithResumeData(
    const Data& resumeData, std::shared_ptr<NSProgress>* progress, Destination destination, CompletionHandler completionHandler)
{
    auto task = _session->downloadTaskWithResumeData(resumeData);
    // When the session makes no task from the resume data, the caller gets null and the completion
    // handler is not called.
    if (!task)
        return nullptr;
    auto delegate = makeDelegate(std::move(completionHandler));
    delegate->downloadTaskDidFinishDownloading = [destination](const std::string& temporaryURL, const std::optional<NSHTTPURLResponse>& response) -> std::optional<std::string> {
        return destination ? destination(temporaryURL, response) : std::optional<std::string>(temporaryURL);
    };
    if (progress)
        *progress = delegate->downloadProgress;
    setDelegate(delegate, task);
    return task;
}

// A negative kind takes all tasks; otherwise the task's kind must match. The list is a snapshot:
// tasks made or finished later do not change it.
std::vector<std::shared_ptr<NSURLSessionTask>> ULURLSessionManager::tasksOfKind(int kind) const
{
    std::vector<std::shared_ptr<NSURLSessionTask>> out;
    for (auto& task : _session->tasks())
        if (kind < 0 || int(task->kind()) == kind)
            out.push_back(task);
    return out;
}

std::vector<std::shared_ptr<NSURLSessionTask>> ULURLSessionManager::tasks() const { return tasksOfKind(-1); }
std::vector<std::shared_ptr<NSURLSessionTask>> ULURLSessionManager::dataTasks() const { return tasksOfKind(int(NSURLSessionTask::Kind::Data)); }
std::vector<std::shared_ptr<NSURLSessionTask>> ULURLSessionManager::uploadTasks() const { return tasksOfKind(int(NSURLSessionTask::Kind::Upload)); }
std::vector<std::shared_ptr<NSURLSessionTask>> ULURLSessionManager::downloadTasks() const { return tasksOfKind(int(NSURLSessionTask::Kind::Download)); }

void ULURLSessionManager::invalidateSessionCancelingTasks(bool cancelPendingTasks)
{
    // True cancels the tasks still running, which then complete with an error; false lets them
    // finish first. The registry is cleared when the session reports that it is invalid, not here.
    if (cancelPendingTasks)
        _session->invalidateAndCancel();
    else
        _session->finishTasksAndInvalidate();
}

// MARK: Session delegate

void ULURLSessionManager::URLSessionDidBecomeInvalidWithError(NSURLSession& session, const std::optional<Error>& error)
{
    if (&session != _session.get())
        return; // a session replaced by decoding

    auto block = ULLockedValue(_lock, _sessionDidBecomeInvalid);
    if (block)
        block(session, error);
    // Runs after the caller's block, so during the block the registry still holds whatever
    // delegates remain.
    removeAllDelegates();
    NSNotificationCenter::defaultCenter()->postNotificationName(ULURLSessionDidInvalidateNotification, session.shared_from_this());
}

bool ULURLSessionManager::URLSessionHandlesSessionChallenges() const
{
    std::lock_guard guard(_lock);
    // False in one case only: a task block is set and no session block is. The challenge is then
    // left for the task's method, where that block can answer it.
    return _sessionDidReceiveAuthenticationChallenge || !_taskDidReceiveAuthenticationChallenge;
}

void ULURLSessionManager::URLSessionDidReceiveChallenge(NSURLSession& session, const NSURLAuthenticationChallenge& challenge, ChallengeCompletion completionHandler)
{
    auto block = ULLockedValue(_lock, _sessionDidReceiveAuthenticationChallenge);
    // The wrapper captures by reference, which holds because answerChallenge calls it before
    // returning and does not store it. An empty CredentialDecision tells it that the caller set no
    // block.
    answerChallenge(challenge, completionHandler, block ? [&](std::optional<NSURLCredential>& credential) { return block(session, challenge, credential); } : CredentialDecision());
}

// The caller's block decides when set; otherwise the security policy decides server trust and
// any other challenge gets default handling.
void ULURLSessionManager::answerChallenge(
    const NSURLAuthenticationChallenge& challenge, const ChallengeCompletion& completionHandler, const CredentialDecision& block) const
{
    // Filled by the block or by the policy. It stays empty for default handling and for a refusal.
    std::optional<NSURLCredential> credential;
    NSURLSessionAuthChallengeDisposition disposition = NSURLSessionAuthChallengePerformDefaultHandling;
    if (block) {
        disposition = block(credential);
    } else if (challenge.protectionSpace.authenticationMethod == NSURLAuthenticationMethodServerTrust && challenge.protectionSpace.serverTrust) {
        credential = ULServerTrustCredential(*securityPolicy(), challenge);
        // No credential means the policy refused the server. The challenge is cancelled rather
        // than given default handling, which could still accept a server the policy turned down.
        disposition = credential ? NSURLSessionAuthChallengeUseCredential : NSURLSessionAuthChallengeCancelAuthenticationChallenge;
    }
    // The one call of the handler, reached on every path, so each challenge is answered exactly
    // once.
    completionHandler(disposition, credential);
}

void ULURLSessionManager::URLSessionTaskWillPerformHTTPRedirection(NSURLSession& session, NSURLSessionTask& task, const NSHTTPURLResponse& response,
    const NSURLRequest& newRequest, std::function<void(std::optional<NSURLRequest>)> completionHandler)
{
    auto block = ULLockedValue(_lock, _taskWillPerformHTTPRedirection);
    // Without a block the redirect is followed as proposed. A block may return another request, or
    // nothing to refuse the redirect and keep the redirect response as the reply.
    completionHandler(block ? block(session, task, response, newRequest) : std::optional<NSURLRequest>(newRequest));
}

void ULURLSessionManager::URLSessionTaskNeedNewBodyStream(
    NSURLSession& session, NSURLSessionTask& task, std::function<void(std::shared_ptr<NSInputStream>)> completionHandler)
{
    // Asked when the body has to be sent again, as the first stream may already be read. The
    // caller's block comes first, then a fresh copy of a multipart body; any other body gets a
    // null stream.
    auto block = ULLockedValue(_lock, _taskNeedNewBodyStream);
    if (block)
        return completionHandler(block(session, task));
    // A multipart body can be read again from the start: its copy.
    if (auto multipart = std::dynamic_pointer_cast<ULMultipartBodyStream>(task.originalRequest().HTTPBodyStream()))
        return completionHandler(multipart->copy());
    completionHandler(nullptr);
}

bool ULURLSessionManager::URLSessionHandlesResponses() const
{
    // Without a block every response is allowed: no need to hold the body for the answer.
    std::lock_guard guard(_lock);
    return bool(_dataTaskDidReceiveResponse);
}

void ULURLSessionManager::URLSessionDataTaskDidReceiveResponse(NSURLSession& session, NSURLSessionDataTask& task, const NSHTTPURLResponse& response,
    std::function<void(NSURLSessionResponseDisposition)> completionHandler)
{
    auto block = ULLockedValue(_lock, _dataTaskDidReceiveResponse);
    completionHandler(block ? block(session, task, response) : NSURLSessionResponseAllow);
}

bool ULURLSessionManager::URLSessionHandlesCaching(NSURLSessionDataTask&) const
{
    // Without a block the answer is the proposed response and nothing is stored either way: no
    // need to keep a second copy of the body for the question.
    std::lock_guard guard(_lock);
    return bool(_dataTaskWillCacheResponse);
}

void ULURLSessionManager::URLSessionDataTaskWillCacheResponse(NSURLSession& session, NSURLSessionDataTask& task,
    const NSCachedURLResponse& proposedResponse, std::function<void(std::optional<NSCachedURLResponse>)> completionHandler)
{
    auto block = ULLockedValue(_lock, _dataTaskWillCacheResponse);
    // A block that returns nothing keeps the response out of the cache; it may also return a
    // changed one.
    completionHandler(block ? block(session, task, proposedResponse) : std::optional<NSCachedURLResponse>(proposedResponse));
}

void ULURLSessionManager::URLSessionDataTaskDidBecomeDownloadTask(NSURLSession& session, NSURLSessionDataTask& dataTask, NSURLSessionDownloadTask& downloadTask)
{
    // The task goes on under another identifier, so its delegate moves with it and the completion
    // handler is still found at the end. The local pointer keeps the delegate alive between
    // removal and registration.
    if (auto delegate = delegateForTask(dataTask)) {
        removeDelegateForTask(dataTask);
        setDelegate(delegate, std::static_pointer_cast<NSURLSessionTask>(downloadTask.shared_from_this()));
    }
    auto block = ULLockedValue(_lock, _dataTaskDidBecomeDownloadTask);
    if (block)
        block(session, dataTask, downloadTask);
}

void ULURLSessionManager::URLSessionDidFinishEventsForBackgroundURLSession(NSURLSession& session)
{
    auto block = ULLockedValue(_lock, _didFinishEventsForBackgroundURLSession);
    if (block)
        block(session);
}

void ULURLSessionManager::URLSessionDownloadTaskDidResumeAtOffset(NSURLSession& session, NSURLSessionDownloadTask& task, int64_t fileOffset, int64_t expectedTotalBytes)
{
    if (auto delegate = delegateForTask(task)) {
        // A resumed download starts with part of the file present: offset 300 of 1000 shows as 300
        // done, not 0. Later write callbacks report running totals that continue from there.
        delegate->downloadProgress->setTotalUnitCount(expectedTotalBytes);
        delegate->downloadProgress->setCompletedUnitCount(fileOffset);
    }
    auto block = ULLockedValue(_lock, _downloadTaskDidResume);
    if (block)
        block(session, task, fileOffset, expectedTotalBytes);
}

void ULURLSessionManager::URLSessionTaskDidReceiveChallenge(
    NSURLSession& session, NSURLSessionTask& task, const NSURLAuthenticationChallenge& challenge, ChallengeCompletion completionHandler)
{
    auto block = ULLockedValue(_lock, _taskDidReceiveAuthenticationChallenge);
    // The same rules as for a session challenge; the only difference is that the block is also
    // given the task.
    answerChallenge(challenge, completionHandler, block ? [&](std::optional<NSURLCredential>& credential) { return block(session, task, challenge, credential); } : CredentialDecision());
}

void ULURLSessionManager::URLSessionTaskDidSendBodyData(
    NSURLSession& session, NSURLSessionTask& task, int64_t bytesSent, int64_t totalBytesSent, int64_t totalBytesExpectedToSend)
{
    if (auto delegate = delegateForTask(task)) {
        // A negative total means the session does not know the size, so the request's header is
        // tried. If -1 comes with a Content-Length of "2048", the progress shows 2048 while the
        // block below still gets -1.
        int64_t total = totalBytesExpectedToSend;
        if (total < 0)
            if (auto length = task.originalRequest().valueForHTTPHeaderField("Content-Length"))
                total = std::strtoll(length->c_str(), nullptr, 10);
        delegate->uploadProgress->setTotalUnitCount(total);
        delegate->uploadProgress->setCompletedUnitCount(totalBytesSent);
    }
    auto block = ULLockedValue(_lock, _taskDidSendBodyData);
    if (block)
        block(session, task, bytesSent, totalBytesSent, totalBytesExpectedToSend);
}

void ULURLSessionManager::URLSessionDataTaskDidReceiveData(NSURLSession& session, NSURLSessionDataTask& task, const Data& data)
{
    // Copies the bytes because the other method may move them into the body, and this caller's
    // data must stay intact.
    URLSessionDataTaskDidReceiveTakenData(session, task, Data(data));
}

void ULURLSessionManager::URLSessionDataTaskDidReceiveTakenData(NSURLSession& session, NSURLSessionDataTask& task, Data&& data)
{
    // Points at the bytes to show the caller's block. Once the first chunk has been moved away, it
    // is aimed at the body, which at that moment holds exactly that chunk.
    const Data* chunk = &data;
    auto delegate = delegateForTask(task);
    if (delegate) {
        // Read before the move below, after which the chunk can no longer tell its length.
        int64_t length = int64_t(data.length());
        // The first chunk becomes the body as it is; later ones are appended.
        if (delegate->mutableData.empty()) {
            delegate->mutableData = std::move(data);
            chunk = &delegate->mutableData;
        } else {
            delegate->mutableData.append(data);
        }
        // Adds this chunk to the count: chunks of 400 and 600 bytes give 400, then 1000. The total
        // is not set here.
        delegate->downloadProgress->setCompletedUnitCount(delegate->downloadProgress->completedUnitCount() + length);
    }
    auto block = ULLockedValue(_lock, _dataTaskDidReceiveData);
    if (block)
        block(session, task, *chunk);
}

void ULURLSessionManager::URLSessionDownloadTaskDidWriteData(
    NSURLSession& session, NSURLSessionDownloadTask& task, int64_t bytesWritten, int64_t totalBytesWritten, int64_t totalBytesExpectedToWrite)
{
    if (auto delegate = delegateForTask(task)) {
        // Both numbers are running totals from the session, so they are set and not added;
        // bytesWritten, the size of this step, goes to the block alone.
        delegate->downloadProgress->setTotalUnitCount(totalBytesExpectedToWrite);
        delegate->downloadProgress->setCompletedUnitCount(totalBytesWritten);
    }
    auto block = ULLockedValue(_lock, _downloadTaskDidWriteData);
    if (block)
        block(session, task, bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
}

// Moves a finished download to its destination, given as a path or a file URL. The result is empty
// when the file is in place and the move's error otherwise; a failure is also posted as a
// notification, on the calling thread.
static std::optional<Error> moveDownload(NSURLSessionTask& task, const std::string& location, const std::string& destination)
{
    // Without a destination block the destination is the temporary file itself: nothing to move.
    std::string path = pathOfFileURL(destination);
    if (path == location)
        return std::nullopt;
    auto moved = NSFileManager::defaultManager()->moveItemAtPath(location, path);
    if (moved)
        return std::nullopt;
    Error error = moved.error();
    auto object = task.shared_from_this();
    NSNotificationCenter::defaultCenter()->postNotificationName(ULURLSessionDownloadTaskDidFailToMoveFileNotification, object, error.userInfo);
    return error;
}

void ULURLSessionManager::URLSessionDownloadTaskDidFinishDownloadingToURL(NSURLSession& session, NSURLSessionDownloadTask& task, const std::string& location)
{
    // The session gives a plain path, while destinations and blocks are given a file URL;
    // moveDownload still gets the path.
    std::string temporaryURL = NSURL::fileURLWithPath(location).absoluteString();
    if (auto delegate = delegateForTask(task)) {
        delegate->downloadFileURL.reset();
        if (delegate->downloadTaskDidFinishDownloading) {
            // The destination is asked and the file moved before this callback returns, because
            // the session keeps the temporary file only that long. A move error is stored for
            // complete() to report.
            delegate->downloadFileURL = delegate->downloadTaskDidFinishDownloading(temporaryURL, task.response());
            if (delegate->downloadFileURL)
                delegate->downloadMoveError = moveDownload(task, location, *delegate->downloadFileURL);
        }
        // A registered task ends here, so the manager's own block is asked only about tasks
        // without a delegate.
        return;
    }
    auto block = ULLockedValue(_lock, _downloadTaskDidFinishDownloading);
    // There is no completion handler to tell on this path, so a failed move shows only in the
    // notification that moveDownload posts.
    if (block)
        if (auto destination = block(session, task, temporaryURL))
            moveDownload(task, location, *destination);
}

// The last callback for a task. The delegate is removed at the end, and the work that complete()
// has queued holds its own pointers to what it needs, so removal does not disturb it. A task
// without a delegate gets neither completion nor the block.
void ULURLSessionManager::URLSessionTaskDidCompleteWithError(NSURLSession& session, NSURLSessionTask& task, const std::optional<Error>& error)
{
    auto delegate = delegateForTask(task);
    if (!delegate)
        return;
    complete(delegate, task, error);
    auto block = ULLockedValue(_lock, _taskDidComplete);
    if (block)
        block(session, task, error);
    removeDelegateForTask(task);
}

// Turns what the delegate gathered into one call of the completion handler and one notification. A
// failed task skips the serializer; any other goes through it, on this thread or on the processing
// queue.
void ULURLSessionManager::complete(const std::shared_ptr<ULURLSessionManagerTaskDelegate>& delegate, NSURLSessionTask& task, const std::optional<Error>& error)
{
    // Held by the queued notification, so the task is still there as its object after the session
    // lets go of it.
    auto object = std::static_pointer_cast<NSURLSessionTask>(task.shared_from_this());
    auto group = completionGroup() ? completionGroup() : sharedCompletionGroup();
    auto queue = completionQueue() ? completionQueue() : DispatchQueue::main();
    Value userInfo = Value::makeDictionary({ { ULNetworkingTaskDidCompleteResponseSerializerKey, Value(delegate->responseSerializer->className()) } });
    // A body refused for its size was cut short: nothing carries it, the notification neither.
    if (error && error->domain == NSURLErrorDomain && error->code == NSURLErrorDataLengthExceedsMaximum)
        delegate->mutableData = Data();
    // The notification carries either the file's URL or the body, not both.
    if (delegate->downloadFileURL)
        userInfo.set(ULNetworkingTaskDidCompleteAssetPathKey, Value(*delegate->downloadFileURL));
    else
        userInfo.set(ULNetworkingTaskDidCompleteResponseDataKey, Value(delegate->mutableData));
    auto response = task.response();
    // Posting takes another hop to the main queue, so observers are told there even when handlers
    // run on another queue.
    auto post = [object](Value info) {
        DispatchQueue::main()->async([object, info] {
            NSNotificationCenter::defaultCenter()->postNotificationName(ULNetworkingTaskDidCompleteNotification, object, info);
        });
    };
    if (error) {
        userInfo.set(ULNetworkingTaskDidCompleteErrorKey, ULErrorValue(*error));
        auto handler = delegate->completionHandler;
        // Queued through the group, so that waiting on the group also waits for the handler. The
        // handler gets an empty response object, and the notification is posted only after it
        // returns.
        group->async(queue, [handler, response, error, userInfo, post] {
            if (handler)
                handler(response, {}, error);
            post(userInfo);
        });
        return;
    }
    // Keeps the group busy while the body is serialized. The count goes 1 here, 2 when the handler
    // is queued, 1 at leave and 0 when the handler's block ends; without this a waiter could find
    // the group empty before the handler was queued.
    group->enter();
    // The notification's values go along by move: a shared one would be copied, body and all, at
    // its first change.
    auto process = [delegate, response, group, queue, userInfo = std::move(userInfo), post]() mutable {
        std::optional<Error> serializationError;
        // Runs for downloads too: the file replaces the object below, but the checks of status and
        // content type still count, and their error reaches the handler.
        ULResponseObject responseObject = delegate->responseSerializer->responseObjectForResponse(response, delegate->mutableData, serializationError);
        if (delegate->downloadFileURL) {
            // The file's URL becomes the response object even when the serializer reported an
            // error, so a handler should look at the error first.
            responseObject = { Value(*delegate->downloadFileURL), nullptr };
            // The file is not where the completion would say: the move's failure is the error,
            // unless the answer itself failed (its status error says more).
            if (delegate->downloadMoveError && !serializationError)
                serializationError = delegate->downloadMoveError;
        }
        if (!responseObject.isNil())
            userInfo.set(ULNetworkingTaskDidCompleteSerializedResponseKey, responseObject.value.isMissing() ? Value(responseObject.object->description()) : responseObject.value);
        if (serializationError)
            userInfo.set(ULNetworkingTaskDidCompleteErrorKey, ULErrorValue(*serializationError));
        auto handler = delegate->completionHandler;
        // Queued after the last change to userInfo, which is moved in along with the object. An
        // object without a value, such as an image, is named in the notification by its
        // description, while the handler gets the object itself.
        group->async(queue, [handler, response, responseObject = std::move(responseObject), serializationError, userInfo = std::move(userInfo), post] {
            if (handler)
                handler(response, responseObject, serializationError);
            post(userInfo);
        });
        // Must come after the handler is queued: leaving earlier could bring the count to 0 and
        // release a waiter too soon.
        group->leave();
    };
    // The plain serializer (its own class, not a subclass) only checks the status and the type
    // and hands the bytes on: nothing a caller sees depends on the thread it runs on, and its
    // completion is queued as it would be from the processing queue, so it runs here and the
    // reply skips one hand-over (a thread to wake or wait for). Every other serializer may parse
    // at length or be the caller's own code: it runs on the processing queue.
    const auto& serializer = *delegate->responseSerializer;
    if (typeid(serializer) == typeid(ULHTTPResponseSerializer))
        process();
    else
        processingQueue()->async(std::move(process));
}

// A new manager on the same configuration object, with its own session and queue and the default
// settings. Blocks, serializer, policy and running tasks are not carried over.
std::shared_ptr<ULURLSessionManager> ULURLSessionManager::copy() const { return make(_sessionConfiguration); }

std::string ULURLSessionManager::description() const
{
    // Room for a 64-bit address, which takes "0x", 16 digits and the ending zero, 19 characters in
    // all; snprintf cuts off anything longer.
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + address + ", session: " + _session->description() + ", operationQueue: " + _operationQueue->description() + ">";
}
