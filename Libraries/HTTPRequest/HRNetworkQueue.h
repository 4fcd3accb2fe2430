// HRNetworkQueue: an operation queue for requests. It starts suspended, runs up to four requests
// once told to `go`, counts the requests not yet ended, passes their events to one delegate
// through selectors the caller chooses, cancels the rest on the first failure when asked to,
// and adds up their byte counts into one upload and one download progress. Each request it
// holds sees it as its `queue`. Any thread may call it; counts are atomic.
#pragma once

#include "Libraries/HTTPRequest/HRHTTPRequest.h"
#include "Platform/RunLoop/NSOperationQueue.h"

#include <atomic>
#include <memory>
#include <mutex>

class HRNetworkQueue : public NSOperationQueue, public HRHTTPRequestDelegate, public HRProgressDelegate {
public:
    // A new queue: suspended, four at a time. Always made through here.
    static std::shared_ptr<HRNetworkQueue> queue();
    HRNetworkQueue();
    ~HRNetworkQueue() override;
    std::shared_ptr<HRNetworkQueue> copy() const;

    void go() { setSuspended(false); }
    void reset();
    void cancelAllOperations() override;
    // Anything but an HRHTTPRequest raises "AttemptToAddInvalidRequest".
    void addOperation(const std::shared_ptr<NSOperation>& operation) override;
    void addHEADOperation(const std::shared_ptr<NSOperation>& operation);

    // The request callbacks.
    bool respondsToSelector(const SEL& selector) const override;
    void requestStarted(const std::shared_ptr<HRHTTPRequest>& request) override;
    void requestDidReceiveResponseHeaders(const std::shared_ptr<HRHTTPRequest>& request, const HTTPHeaders& headers) override;
    void requestWillRedirectToURL(const std::shared_ptr<HRHTTPRequest>& request, const NSURL& url) override;
    void requestFinished(const std::shared_ptr<HRHTTPRequest>& request) override;
    void requestFailed(const std::shared_ptr<HRHTTPRequest>& request) override;
    void authenticationNeededForRequest(const std::shared_ptr<HRHTTPRequest>& request) override;
    void proxyAuthenticationNeededForRequest(const std::shared_ptr<HRHTTPRequest>& request) override;
    void requestDidReceiveBytes(const std::shared_ptr<HRHTTPRequest>& request, int64_t bytes) override;
    void requestDidSendBytes(const std::shared_ptr<HRHTTPRequest>& request, int64_t bytes) override;
    void requestIncrementDownloadSizeBy(const std::shared_ptr<HRHTTPRequest>& request, int64_t bytes) override;
    void requestIncrementUploadSizeBy(const std::shared_ptr<HRHTTPRequest>& request, int64_t bytes) override;

    std::shared_ptr<HRHTTPRequestDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<HRHTTPRequestDelegate>& delegate);
    std::shared_ptr<HRProgressDelegate> uploadProgressDelegate() const;
    void setUploadProgressDelegate(const std::shared_ptr<HRProgressDelegate>& delegate);
    std::shared_ptr<HRProgressDelegate> downloadProgressDelegate() const;
    void setDownloadProgressDelegate(const std::shared_ptr<HRProgressDelegate>& delegate);

    SEL requestDidStartSelector() const;
    void setRequestDidStartSelector(SEL s);
    SEL requestDidReceiveResponseHeadersSelector() const;
    void setRequestDidReceiveResponseHeadersSelector(SEL s);
    SEL requestWillRedirectSelector() const;
    void setRequestWillRedirectSelector(SEL s);
    SEL requestDidFinishSelector() const;
    void setRequestDidFinishSelector(SEL s);
    SEL requestDidFailSelector() const;
    void setRequestDidFailSelector(SEL s);
    SEL queueDidFinishSelector() const;
    void setQueueDidFinishSelector(SEL s);

    uint64_t bytesUploadedSoFar() const { return _bytesUploadedSoFar; }
    uint64_t totalBytesToUpload() const { return _totalBytesToUpload; }
    uint64_t bytesDownloadedSoFar() const { return _bytesDownloadedSoFar; }
    uint64_t totalBytesToDownload() const { return _totalBytesToDownload; }
    bool shouldCancelAllRequestsOnFailure() const { return _shouldCancelAllRequestsOnFailure; }
    void setShouldCancelAllRequestsOnFailure(bool value) { _shouldCancelAllRequestsOnFailure = value; }
    int requestsCount() const { return _requestsCount; }
    bool showAccurateProgress() const { return _showAccurateProgress; }
    void setShowAccurateProgress(bool value) { _showAccurateProgress = value; }
    Value userInfo() const;
    void setUserInfo(Value value);

    // The queue-finish selector is sent with the queue; a delegate with selectors of its own
    // receives it here (the default does nothing).
    struct QueueDelegate {
        virtual ~QueueDelegate() = default;
        virtual void queueFinished(const SEL& selector, const std::shared_ptr<HRNetworkQueue>& queue) = 0;
    };

private:
    void updateProgress(bool upload);
    std::shared_ptr<HRNetworkQueue> self()
    {
        return std::static_pointer_cast<HRNetworkQueue>(NSOperationQueue::shared_from_this());
    }

    mutable std::mutex _mutex;
    std::weak_ptr<HRHTTPRequestDelegate> _delegate;
    std::weak_ptr<HRProgressDelegate> _uploadProgressDelegate, _downloadProgressDelegate;
    SEL _requestDidStartSelector, _requestDidReceiveResponseHeadersSelector, _requestWillRedirectSelector;
    SEL _requestDidFinishSelector, _requestDidFailSelector, _queueDidFinishSelector;
    std::atomic<uint64_t> _bytesUploadedSoFar { 0 }, _totalBytesToUpload { 0 };
    std::atomic<uint64_t> _bytesDownloadedSoFar { 0 }, _totalBytesToDownload { 0 };
    std::atomic<bool> _shouldCancelAllRequestsOnFailure { true };
    std::atomic<int> _requestsCount { 0 };
    std::atomic<bool> _showAccurateProgress { false };
    Value _userInfo;
};
