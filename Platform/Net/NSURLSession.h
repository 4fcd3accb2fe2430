// NSURLSession: makes tasks for requests and reports their events to its delegate.
// Contract:
// - The session holds its delegate strongly until it has been invalidated and has told the
//   delegate so (URLSessionDidBecomeInvalidWithError); after that delegate() is empty. An
//   owner that is also the delegate must therefore invalidate the session to be freed.
// - Every delegate call runs on the delegate queue, one at a time per session and in the
//   order the events happened, whatever number of blocks the queue runs at once. (Without a
//   delegate queue the calls run on the loading thread, still one at a time.)
// - The transfers of every session run on one process-wide loading thread. Redirects are
//   followed, the request timeout is an idle timeout, there is no cookie store (only the
//   Cookie header a request carries is sent), and no reply is ever cached.
#pragma once

#include "Platform/Foundation/BlockQueue.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Net/NSURLSessionConfiguration.h"
#include "Platform/Net/NSURLSessionDelegate.h"
#include "Platform/Net/NSURLSessionTask.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class NSURLSession final : public Object {
public:
    static std::shared_ptr<NSURLSession> sessionWithConfiguration(
        const std::shared_ptr<NSURLSessionConfiguration>& configuration,
        std::shared_ptr<NSURLSessionDelegate> delegate = nullptr,
        std::shared_ptr<BlockQueue> delegateQueue = nullptr);

    // Tasks made after invalidation has begun complete with NSURLErrorCancelled when resumed.
    std::shared_ptr<NSURLSessionDataTask> dataTaskWithRequest(const NSURLRequest& request);
    std::shared_ptr<NSURLSessionUploadTask> uploadTaskWithRequest(const NSURLRequest& request, Data bodyData);
    std::shared_ptr<NSURLSessionDownloadTask> downloadTaskWithRequest(const NSURLRequest& request);
    // Goes on with a download cancelled by cancelByProducingResumeData: asks for the rest with
    // Range (and If-Range with the answer's validator) and appends a 206 to the kept file; a 200
    // starts the file again. The delegate hears where it went on (didResumeAtOffset). nullptr
    // when the data is not resume data or its file is gone.
    std::shared_ptr<NSURLSessionDownloadTask> downloadTaskWithResumeData(const Data& resumeData);
    // The body is read from the request's HTTPBodyStream as the transfer needs it (by a reader
    // thread of its own, into a bounded buffer), sent with the request's Content-Length, else
    // chunked.
    std::shared_ptr<NSURLSessionUploadTask> uploadTaskWithStreamedRequest(const NSURLRequest& request);
    // The file is streamed; nullptr when it cannot be read.
    std::shared_ptr<NSURLSessionUploadTask> uploadTaskWithRequestFromFile(const NSURLRequest& request, const std::string& path);
    // The tasks resumed and not yet completed. Answered at once, outside the delegate strand, so
    // a delegate call may ask.
    std::vector<std::shared_ptr<NSURLSessionTask>> tasks() const;

    // Lets running tasks finish, then tells the delegate and lets it go. Tasks never resumed
    // do not hold the invalidation back.
    void finishTasksAndInvalidate();
    // Cancels running tasks, then invalidates as above.
    void invalidateAndCancel();

    std::shared_ptr<NSURLSessionDelegate> delegate() const;

    // For tests: a host matching the pattern ("name" exactly, or "*.domain") is reached at the
    // address (a loopback server behind a wildcard certificate's name), in every session.
    static void setHostOverride(const std::string& pattern, const std::string& address);
    static void removeHostOverrides();
    const std::shared_ptr<BlockQueue>& delegateQueue() const { return _delegateQueue; }
    const std::shared_ptr<NSURLSessionConfiguration>& configuration() const { return _configuration; }

private:
    friend class NSURLSessionTask;
    friend class CurlTransferEngine;

    // On the loading thread: a data task whose delegate chose to become a download; the new task
    // carries on with the transfer.
    std::shared_ptr<NSURLSessionDownloadTask> becomeDownloadTask(const std::shared_ptr<NSURLSessionTask>& dataTask);

    NSURLSession(std::shared_ptr<NSURLSessionConfiguration> configuration,
        std::shared_ptr<NSURLSessionDelegate> delegate, std::shared_ptr<BlockQueue> delegateQueue);

    void startTask(const std::shared_ptr<NSURLSessionTask>& task);
    void cancelTask(const std::shared_ptr<NSURLSessionTask>& task);
    void taskDidComplete(const std::shared_ptr<NSURLSessionTask>& task, std::string downloadPath);
    // On the strand: the download's file, then the completion call.
    void completeTask(const std::shared_ptr<NSURLSessionTask>& task, const std::string& downloadPath);
    void finishInvalidationIfIdle();
    // Runs a delegate call on the strand: after every call enqueued before it, never beside one.
    void enqueue(std::function<void()> call);
    void runNext();

    const std::shared_ptr<NSURLSessionConfiguration> _configuration;
    const std::shared_ptr<BlockQueue> _delegateQueue;

    mutable std::mutex _lock;
    std::shared_ptr<NSURLSessionDelegate> _delegate;
    std::set<std::shared_ptr<NSURLSessionTask>> _runningTasks;
    unsigned long _nextTaskIdentifier { 1 };
    bool _invalidating { false };
    bool _invalidated { false };

    std::mutex _strandLock;
    std::deque<std::function<void()>> _strand;
    bool _strandScheduled { false };
};
