/*
 * Makes tasks, starts them on the shared curl engine and brings their ends back to the delegate.
 * Starting a task puts it in the running set; taskDidComplete queues its last delegate calls, and
 * completeTask then takes it out of the set. Queued calls form a strand: they run one at a time
 * and in order, on the delegate queue if there is one. An invalidating session tells its delegate
 * and lets go of it once the running set is empty. _lock guards the set, the identifiers, the
 * invalidation flags and the delegate; _strandLock guards the strand.
 */
#include "Platform/Net/NSURLSession.h"

#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Net/CurlTransferEngine.h"
#include "Platform/Net/NSURLError.h"

#include <algorithm>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

NSURLSession::NSURLSession(std::shared_ptr<NSURLSessionConfiguration> configuration,
    std::shared_ptr<NSURLSessionDelegate> delegate, std::shared_ptr<BlockQueue> delegateQueue)
    : _configuration(std::move(configuration))
    , _delegateQueue(std::move(delegateQueue))
    , _delegate(std::move(delegate))
{
}

std::shared_ptr<NSURLSession> NSURLSession::sessionWithConfiguration(
    const std::shared_ptr<NSURLSessionConfiguration>& configuration,
    std::shared_ptr<NSURLSessionDelegate> delegate, std::shared_ptr<BlockQueue> delegateQueue)
{
    // The session works on its own copy, so later changes to the caller's configuration do not
    // reach it; null gives the default configuration.
    auto copy
        = configuration ? configuration->copy() : NSURLSessionConfiguration::defaultSessionConfiguration();
    return std::shared_ptr<NSURLSession>(
        new NSURLSession(std::move(copy), std::move(delegate), std::move(delegateQueue)));
}

std::shared_ptr<NSURLSessionDelegate> NSURLSession::delegate() const
{
    // Invalidation moves the delegate out under the same lock, so callers get their own reference
    // here, or null once the session is invalid.
    std::lock_guard guard(_lock);
    return _delegate;
}

std::shared_ptr<NSURLSessionDataTask> NSURLSession::dataTaskWithRequest(const NSURLRequest& request)
{
    unsigned long identifier;
    {
        std::lock_guard guard(_lock);
        // Taken under the lock so that tasks made on different threads never share a number;
        // tasks() sorts by it.
        identifier = _nextTaskIdentifier++;
    }
    // shared_from_this needs a session already owned by a shared_ptr, as sessionWithConfiguration
    // returns it.
    auto self = std::static_pointer_cast<NSURLSession>(shared_from_this());
    return std::shared_ptr<NSURLSessionDataTask>(
        new NSURLSessionDataTask(NSURLSessionTask::Kind::Data, identifier, self, request, std::nullopt));
}

std::shared_ptr<NSURLSessionUploadTask> NSURLSession::uploadTaskWithRequest(
    const NSURLRequest& request, Data bodyData)
{
    unsigned long identifier;
    {
        std::lock_guard guard(_lock);
        identifier = _nextTaskIdentifier++;
    }
    auto self = std::static_pointer_cast<NSURLSession>(shared_from_this());
    return std::shared_ptr<NSURLSessionUploadTask>(new NSURLSessionUploadTask(
        NSURLSessionTask::Kind::Upload, identifier, self, request, std::move(bodyData)));
}

std::shared_ptr<NSURLSessionDownloadTask> NSURLSession::downloadTaskWithRequest(const NSURLRequest& request)
{
    unsigned long identifier;
    {
        std::lock_guard guard(_lock);
        identifier = _nextTaskIdentifier++;
    }
    auto self = std::static_pointer_cast<NSURLSession>(shared_from_this());
    return std::shared_ptr<NSURLSessionDownloadTask>(new NSURLSessionDownloadTask(
        NSURLSessionTask::Kind::Download, identifier, self, request, std::nullopt));
}

std::shared_ptr<NSURLSessionDownloadTask> NSURLSession::downloadTaskWithResumeData(const Data& resumeData)
{
    auto plist = NSPropertyListSerialization::propertyListWithData(resumeData);
    // Null is the answer for whatever cannot be resumed: data that is not a dictionary, a missing
    // URL or path, no bytes, or a partial file that is gone or not a regular file.
    if (!plist.ok() || !plist->isDictionary())
        return nullptr;
    const Value& info = *plist;
    std::string url = info["URL"].stringValue(), path = info["path"].stringValue();
    long long bytes = info["bytes"].intValue();
    struct stat file {};
    if (url.empty() || path.empty() || bytes <= 0 || ::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode))
        return nullptr;
    // What the file holds is what counts: never more than the data says, never past its end.
    long long offset = std::min<long long>(bytes, file.st_size);
    // The file is cut to the offset so that new bytes join on exactly. With 1000 bytes recorded, a
    // file of 1500 is cut to 1000 and the request asks for "bytes=1000-"; a file of 700 stays
    // whole and asks for "bytes=700-".
    if (offset <= 0 || ::truncate(path.c_str(), offset) != 0)
        return nullptr;
    NSURLRequest request(url);
    if (info["headers"].isDictionary())
        for (auto& [name, value] : *info["headers"].dictionary())
            request.setValueForHTTPHeaderField(value.stringValue(), name);
    // Set after the saved headers, so it replaces a Range that was among them.
    request.setValueForHTTPHeaderField("bytes=" + std::to_string(offset) + "-", "Range");
    // With If-Range the server sends the rest only if the resource still matches the validator,
    // and otherwise the whole of it, so parts of two versions are not joined.
    if (info["validator"].isString())
        request.setValueForHTTPHeaderField(info["validator"].stringValue(), "If-Range");
    auto task = downloadTaskWithRequest(request);
    task->_resumePath = path;
    task->_resumeOffset = offset;
    return task;
}

// Gives a data task's work to a new download task with its own identifier. The new task bypasses
// startTask: it is marked as started and running here, and takes over the current request and the
// response.
std::shared_ptr<NSURLSessionDownloadTask> NSURLSession::becomeDownloadTask(const std::shared_ptr<NSURLSessionTask>& dataTask)
{
    unsigned long identifier;
    {
        std::lock_guard guard(_lock);
        identifier = _nextTaskIdentifier++;
    }
    auto self = std::static_pointer_cast<NSURLSession>(shared_from_this());
    auto download = std::shared_ptr<NSURLSessionDownloadTask>(new NSURLSessionDownloadTask(
        NSURLSessionTask::Kind::Download, identifier, self, dataTask->originalRequest(), std::nullopt));
    download->setCurrentRequest(dataTask->currentRequest());
    {
        std::lock_guard guard(download->_lock);
        download->_started = true;
        download->_state = NSURLSessionTaskStateRunning;
        download->_response = dataTask->response();
    }
    {
        // The download joins the set before the queued block takes the data task out, so the set
        // is not empty in between and invalidation cannot finish early.
        std::lock_guard guard(_lock);
        _runningTasks.insert(download);
    }
    // Going through the strand puts this call after the delegate calls already queued.
    enqueue([self, dataTask, download] {
        auto dataDelegate = std::dynamic_pointer_cast<NSURLSessionDataDelegate>(self->delegate());
        if (dataDelegate)
            dataDelegate->URLSessionDataTaskDidBecomeDownloadTask(*self, static_cast<NSURLSessionDataTask&>(*dataTask), *download);
        // The data task ends here, without a completion of its own.
        dataTask->setState(NSURLSessionTaskStateCompleted);
        {
            std::lock_guard guard(dataTask->_lock);
            dataTask->_session.reset();
        }
        std::lock_guard guard(self->_lock);
        self->_runningTasks.erase(dataTask);
    });
    return download;
}

void NSURLSession::setHostOverride(const std::string& pattern, const std::string& address)
{
    CurlTransferEngine::setHostOverride(pattern, address);
}

void NSURLSession::removeHostOverrides()
{
    CurlTransferEngine::removeHostOverrides();
}

std::shared_ptr<NSURLSessionUploadTask> NSURLSession::uploadTaskWithStreamedRequest(const NSURLRequest& request)
{
    unsigned long identifier;
    {
        std::lock_guard guard(_lock);
        identifier = _nextTaskIdentifier++;
    }
    auto self = std::static_pointer_cast<NSURLSession>(shared_from_this());
    return std::shared_ptr<NSURLSessionUploadTask>(new NSURLSessionUploadTask(
        NSURLSessionTask::Kind::Upload, identifier, self, request, std::nullopt));
}

std::shared_ptr<NSURLSessionUploadTask> NSURLSession::uploadTaskWithRequestFromFile(const NSURLRequest& request, const std::string& path)
{
    struct stat info {};
    // The size is needed for Content-Length below, so a path that is missing or not a regular file
    // gives null instead of a task.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    NSURLRequest streamed = request;
    // The file's stream replaces any body data the request had, leaving one source for the body.
    streamed.setHTTPBody(std::nullopt);
    streamed.setHTTPBodyStream(NSInputStream::inputStreamWithFileAtPath(path));
    // A length the caller set is kept; otherwise it is the file's size at this moment, so the file
    // must not change until it has been sent.
    if (!streamed.valueForHTTPHeaderField("Content-Length"))
        streamed.setValueForHTTPHeaderField(std::to_string(info.st_size), "Content-Length");
    return uploadTaskWithStreamedRequest(streamed);
}

std::vector<std::shared_ptr<NSURLSessionTask>> NSURLSession::tasks() const
{
    std::lock_guard guard(_lock);
    std::vector<std::shared_ptr<NSURLSessionTask>> out(_runningTasks.begin(), _runningTasks.end());
    // The set is ordered by pointer, which means nothing to a caller; sorting by identifier gives
    // the order in which the tasks were made.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a->taskIdentifier() < b->taskIdentifier(); });
    return out;
}

static bool isLoadableURL(const std::string& url)
{
    // Schemes compare without regard to case: "HTTP://" loads as "http://" does.
    return ::strncasecmp(url.c_str(), "http://", 7) == 0 || ::strncasecmp(url.c_str(), "https://", 8) == 0;
}

void NSURLSession::startTask(const std::shared_ptr<NSURLSessionTask>& task)
{
    bool refused;
    {
        std::lock_guard guard(_lock);
        // The flag is read and the task inserted under one lock, so a task either is refused or is
        // seen by the check that ends the session. A refused task is inserted too, since its
        // failure ends it like any other.
        refused = _invalidating;
        _runningTasks.insert(task);
    }
    if (refused) {
        task->transferDidFinish(
            std::nullopt, Error::make(NSURLErrorDomain, NSURLErrorCancelled, "cancelled"), {});
        return;
    }
    // Tested on the original request, before the engine sees the task; an empty URL fails here as
    // well.
    if (!isLoadableURL(task->originalRequest().URL())) {
        task->transferDidFinish(
            std::nullopt, Error::make(NSURLErrorDomain, NSURLErrorUnsupportedURL, "unsupported URL"), {});
        return;
    }
    CurlTransferEngine::shared().start(task, *_configuration);
}

void NSURLSession::cancelTask(const std::shared_ptr<NSURLSessionTask>& task)
{
    bool running;
    {
        std::lock_guard guard(_lock);
        // A task not in the set was not started, so the engine has nothing to stop. It is added
        // and finished here as cancelled, which still gives it a completion.
        running = _runningTasks.count(task) != 0;
        if (!running)
            _runningTasks.insert(task);
    }
    if (running)
        CurlTransferEngine::shared().cancel(task);
    else
        task->transferDidFinish(
            std::nullopt, Error::make(NSURLErrorDomain, NSURLErrorCancelled, "cancelled"), {});
}

void NSURLSession::taskDidComplete(const std::shared_ptr<NSURLSessionTask>& task, std::string downloadPath)
{
    auto self = std::static_pointer_cast<NSURLSession>(shared_from_this());
    enqueue([self, task, downloadPath] {
        // Bytes still waiting for delivery go first.
        task->deliverPendingData();
        auto proposed = task->takeProposedCachedResponse();
        auto dataDelegate = proposed ? std::dynamic_pointer_cast<NSURLSessionDataDelegate>(self->delegate()) : nullptr;
        auto* dataTask = dynamic_cast<NSURLSessionDataTask*>(task.get());
        // The delegate is asked about caching only when there is a proposed response, a data
        // delegate and a data task; otherwise the task completes right away.
        if (!dataDelegate || !dataTask)
            return self->completeTask(task, downloadPath);
        // The completion waits for the answer: at once when it comes within the call, else put
        // on the strand when it comes. Nothing is stored, whatever the answer.
        struct Question {
            std::mutex lock;
            bool asking { true };
            bool answered { false };
        };
        // Shared with the answer block, which may be called after this function has returned and
        // from another thread.
        auto question = std::make_shared<Question>();
        dataDelegate->URLSessionDataTaskWillCacheResponse(*self, *dataTask, *proposed,
            [self, task, downloadPath, question](std::optional<NSCachedURLResponse>) {
                {
                    std::lock_guard guard(question->lock);
                    // Only the first answer counts, so answering twice cannot complete the task
                    // twice.
                    if (question->answered)
                        return;
                    question->answered = true;
                    // An answer given within the call is only noted; the code after the call
                    // completes the task, so the completion does not run inside the delegate's own
                    // method.
                    if (question->asking)
                        return;
                }
                self->enqueue([self, task, downloadPath] { self->completeTask(task, downloadPath); });
            });
        {
            std::lock_guard guard(question->lock);
            // Clearing asking and reading answered under one lock leaves exactly one side to
            // complete the task: this block if the answer is in, the answer block if it comes
            // later.
            question->asking = false;
            if (!question->answered)
                return;
        }
        self->completeTask(task, downloadPath);
    });
}

void NSURLSession::completeTask(const std::shared_ptr<NSURLSessionTask>& task, const std::string& downloadPath)
{
    auto taskDelegate = std::dynamic_pointer_cast<NSURLSessionTaskDelegate>(delegate());
    auto error = task->error();
    // An empty path means there is no file to deliver. Otherwise the delegate must move or open
    // the file during its call, because it is unlinked right after, also when the task failed or
    // nobody took it.
    if (!downloadPath.empty()) {
        auto downloadDelegate = std::dynamic_pointer_cast<NSURLSessionDownloadDelegate>(taskDelegate);
        if (!error && downloadDelegate)
            downloadDelegate->URLSessionDownloadTaskDidFinishDownloadingToURL(
                *this, static_cast<NSURLSessionDownloadTask&>(*task), downloadPath);
        ::unlink(downloadPath.c_str());
    }
    // Set before the delegate is told, so the delegate finds the task already completed.
    task->setState(NSURLSessionTaskStateCompleted);
    if (taskDelegate)
        taskDelegate->URLSessionTaskDidCompleteWithError(*this, *task, error);
    {
        std::lock_guard guard(task->_lock);
        task->_session.reset();
    }
    {
        // Erased only after the completion call; any earlier, another thread could find the
        // session idle and use up the delegate first.
        std::lock_guard guard(_lock);
        _runningTasks.erase(task);
    }
    finishInvalidationIfIdle();
}

void NSURLSession::finishTasksAndInvalidate()
{
    {
        std::lock_guard guard(_lock);
        // A repeated call changes nothing, as the check is already queued or has run.
        if (_invalidating)
            return;
        _invalidating = true;
    }
    auto self = std::static_pointer_cast<NSURLSession>(shared_from_this());
    // An idle session has no completion left to trigger the check, so it is queued here. If tasks
    // are still running it does nothing, and completeTask repeats it after each one.
    enqueue([self] { self->finishInvalidationIfIdle(); });
}

void NSURLSession::invalidateAndCancel()
{
    std::set<std::shared_ptr<NSURLSessionTask>> running;
    {
        std::lock_guard guard(_lock);
        // Walks a copy, because tasks leave the real set as they complete, and cancels without the
        // lock, which cancelTask takes itself.
        running = _runningTasks;
    }
    finishTasksAndInvalidate();
    for (auto& task : running)
        task->cancel();
}

// Runs on the strand, so the invalidation call comes after every task's completion.
void NSURLSession::finishInvalidationIfIdle()
{
    std::shared_ptr<NSURLSessionDelegate> delegate;
    {
        std::lock_guard guard(_lock);
        // Passes once at most: the session must be invalidating, not yet reported as invalid, and
        // without running tasks.
        if (!_invalidating || _invalidated || !_runningTasks.empty())
            return;
        _invalidated = true;
        // Moved out so that the call below runs without the lock; afterwards delegate() answers
        // null and the session no longer keeps the delegate alive.
        delegate = std::move(_delegate);
        _delegate.reset();
    }
    if (delegate)
        delegate->URLSessionDidBecomeInvalidWithError(*this, std::nullopt);
}

void NSURLSession::enqueue(std::function<void()> call)
{
    {
        std::lock_guard guard(_strandLock);
        _strand.push_back(std::move(call));
        // The flag means a runner is queued or at work and will reach this call. A call queued
        // from inside another is thus only appended, not run nested.
        if (_strandScheduled)
            return;
        _strandScheduled = true;
    }
    auto self = std::static_pointer_cast<NSURLSession>(shared_from_this());
    if (_delegateQueue)
        _delegateQueue->addOperationWithBlock([self] { self->runNext(); });
    else
        runNext();
}

// A few calls per queue block (a reply's data and its completion usually go together, saving a
// hop through the queue), then the next block is queued: sessions sharing a queue take turns.
// Without a queue the calls run in a loop on the thread that enqueued the first one.
void NSURLSession::runNext()
{
    constexpr int kCallsPerBlock = 8;
    for (int ran = 1;; ++ran) {
        std::function<void()> call;
        {
            std::lock_guard guard(_strandLock);
            // The strand is not empty here: a runner starts only after a push, and goes on only if
            // calls are left.
            call = std::move(_strand.front());
            _strand.pop_front();
        }
        // Run without the lock, so the call may itself enqueue more.
        call();
        {
            std::lock_guard guard(_strandLock);
            // The emptiness test and the flag change share one lock; apart, a call pushed between
            // them would find the flag set and be left with no runner.
            _strandScheduled = !_strand.empty();
            if (!_strandScheduled)
                return;
        }
        // With ten calls waiting, this block runs eight and a second block the other two. The flag
        // stays set across the hop, so enqueue does not add another runner meanwhile.
        if (_delegateQueue && ran % kCallsPerBlock == 0) {
            auto self = std::static_pointer_cast<NSURLSession>(shared_from_this());
            _delegateQueue->addOperationWithBlock([self] { self->runNext(); });
            return;
        }
    }
}
