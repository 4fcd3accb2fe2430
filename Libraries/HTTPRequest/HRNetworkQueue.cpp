/*
 * Runs requests as operations and stands between them and a single delegate. Each request added
 * gets this queue as its `queue` and calls back here; the callbacks pass the event on under the
 * selector the caller chose. Adding raises the request count and the upload total, ending lowers
 * the count, and the end that brings it to zero reports the queue finished. Byte callbacks add to
 * running sums, whose ratio to the totals goes to the progress delegate. The mutex guards
 * delegates, selectors and userInfo; the counters are atomic and change outside it.
 */
#include "Libraries/HTTPRequest/HRNetworkQueue.h"

#include "Platform/Foundation/NSException.h"
#include "Platform/RunLoop/NSThread.h"

namespace {
// Drops the value when there is no target or it does not take setProgress:. The block owns a
// shared pointer, so the target cannot die before the block has run.
void setProgressOnMain(const std::shared_ptr<HRProgressDelegate>& target, double value)
{
    if (!target || !target->respondsToSelector("setProgress:"))
        return;
    float progress = static_cast<float>(value);
    NSThread::performBlockOnMainThread([target, progress] { target->setProgress(progress); }, NSThread::isMainThread());
}
}

std::shared_ptr<HRNetworkQueue> HRNetworkQueue::queue()
{
    auto queue = std::make_shared<HRNetworkQueue>();
    queue->setMaxConcurrentOperationCount(4);
    // Starting suspended lets a batch be added and its sizes gathered before anything runs.
    // addOperation makes HEAD requests only in this state.
    queue->NSOperationQueue::setSuspended(true);
    return queue;
}

HRNetworkQueue::HRNetworkQueue() = default;

// Others may keep a request alive after the queue is gone, so each one still held has its link
// back removed.
HRNetworkQueue::~HRNetworkQueue()
{
    for (auto& operation : operations())
        if (auto request = std::dynamic_pointer_cast<HRHTTPRequest>(operation))
            request->setQueue(nullptr);
}

// Copies settings only: no operations, counts or byte sums. The copy is suspended with four slots
// whatever this queue has, and its own mutex is not needed because no other thread can see it yet.
std::shared_ptr<HRNetworkQueue> HRNetworkQueue::copy() const
{
    auto q = queue();
    std::lock_guard lock(_mutex);
    q->_delegate = _delegate;
    q->_requestDidStartSelector = _requestDidStartSelector;
    q->_requestDidReceiveResponseHeadersSelector = _requestDidReceiveResponseHeadersSelector;
    q->_requestWillRedirectSelector = _requestWillRedirectSelector;
    q->_requestDidFinishSelector = _requestDidFinishSelector;
    q->_requestDidFailSelector = _requestDidFailSelector;
    q->_queueDidFinishSelector = _queueDidFinishSelector;
    q->_uploadProgressDelegate = _uploadProgressDelegate;
    q->_downloadProgressDelegate = _downloadProgressDelegate;
    q->_shouldCancelAllRequestsOnFailure = _shouldCancelAllRequestsOnFailure.load();
    q->_showAccurateProgress = _showAccurateProgress.load();
    q->_userInfo = _userInfo;
    return q;
}

void HRNetworkQueue::reset()
{
    // Cancelling comes before clearing, so a failure reported during the cancel can still reach
    // the old delegate.
    cancelAllOperations();
    {
        std::lock_guard lock(_mutex);
        _delegate.reset();
        _uploadProgressDelegate.reset();
        _downloadProgressDelegate.reset();
        _requestDidStartSelector.clear();
        _requestDidReceiveResponseHeadersSelector.clear();
        _requestDidFailSelector.clear();
        _requestDidFinishSelector.clear();
        _queueDidFinishSelector.clear();
    }
    setSuspended(true);
}

void HRNetworkQueue::cancelAllOperations()
{
    // The sums go back to zero so that the next batch does not start with old bytes. The request
    // count stays: only addOperation and the two end callbacks change it.
    _bytesUploadedSoFar = 0;
    _totalBytesToUpload = 0;
    _bytesDownloadedSoFar = 0;
    _totalBytesToDownload = 0;
    NSOperationQueue::cancelAllOperations();
}

void HRNetworkQueue::addOperation(const std::shared_ptr<NSOperation>& operation)
{
    auto request = std::dynamic_pointer_cast<HRHTTPRequest>(operation);
    // Thrown before any counter moves, so a refused operation leaves the count and totals as they
    // were.
    if (!request)
        throw NSException("AttemptToAddInvalidRequest", "Attempted to add an object that was not an HRHTTPRequest to an HRNetworkQueue");
    ++_requestsCount;
    uint64_t upload = 1;
    if (_showAccurateProgress) {
        // The body must exist before postLength() is read at the end of this branch.
        request->buildPostBody();
        // The GET depends on its HEAD, so a size the HEAD reports can enter the download total
        // before the body starts to arrive. A GET added to a running queue gets no HEAD.
        if (request->requestMethod() == "GET" && isSuspended()) {
            auto head = request->HEADRequest();
            addHEADOperation(head);
            request->addDependency(head);
            if (request->shouldResetDownloadProgress()) {
                setProgressOnMain(downloadProgressDelegate(), 0);
                request->setShouldResetDownloadProgress(false);
            }
        }
        upload = request->postLength();
    } else {
        // Without accurate progress a request weighs one unit each way: four requests make both
        // totals 4, and one reported unit moves the bar to 0.25.
        _totalBytesToDownload += 1;
    }
    _totalBytesToUpload += upload;
    if (request->shouldResetUploadProgress()) {
        setProgressOnMain(uploadProgressDelegate(), 0);
        request->setShouldResetUploadProgress(false);
    }
    request->setShowAccurateProgress(_showAccurateProgress);
    // Set before the base class gets the request: a running queue may start it at once, and its
    // first callbacks need this link.
    request->setQueue(std::static_pointer_cast<HRHTTPRequestDelegate>(self()));
    NSOperationQueue::addOperation(request);
}

// Goes straight to the base class, so a HEAD adds nothing to the request count or the totals here.
// Other kinds of operation are ignored, where addOperation throws.
void HRNetworkQueue::addHEADOperation(const std::shared_ptr<NSOperation>& operation)
{
    auto request = std::dynamic_pointer_cast<HRHTTPRequest>(operation);
    if (!request)
        return;
    request->setRequestMethod("HEAD");
    request->setQueuePriority(10);
    request->setShowAccurateProgress(true);
    request->setQueue(std::static_pointer_cast<HRHTTPRequestDelegate>(self()));
    NSOperationQueue::addOperation(request);
}

// Claims the authentication and redirect callbacks only when the delegate can take them. The rest
// are claimed even with no delegate, because the queue's own counting and progress live in them.
bool HRNetworkQueue::respondsToSelector(const SEL& selector) const
{
    auto d = delegate();
    if (selector == "authenticationNeededForRequest:" || selector == "proxyAuthenticationNeededForRequest:")
        return d && d->respondsToSelector(selector);
    if (selector == "request:willRedirectToURL:") {
        // The delegate is asked about the selector the caller chose, not the fixed name the
        // request asks for.
        SEL redirect = requestWillRedirectSelector();
        return !redirect.empty() && d && d->respondsToSelector(redirect);
    }
    return true;
}

namespace {
void sendToDelegate(const std::shared_ptr<HRHTTPRequestDelegate>& delegate, const SEL& selector,
    const std::shared_ptr<HRHTTPRequest>& request, const HRSelectorArgument& argument = {})
{
    // An event is dropped silently if any of the three tests fails. The queue's mutex is not held
    // here, so the delegate may call the queue's accessors from inside.
    if (delegate && !selector.empty() && delegate->respondsToSelector(selector))
        delegate->performSelector(selector, request, argument);
}
}

void HRNetworkQueue::requestStarted(const std::shared_ptr<HRHTTPRequest>& request)
{
    sendToDelegate(delegate(), requestDidStartSelector(), request);
}

void HRNetworkQueue::requestDidReceiveResponseHeaders(const std::shared_ptr<HRHTTPRequest>& request, const HTTPHeaders& headers)
{
    sendToDelegate(delegate(), requestDidReceiveResponseHeadersSelector(), request, headers);
}

void HRNetworkQueue::requestWillRedirectToURL(const std::shared_ptr<HRHTTPRequest>& request, const NSURL& url)
{
    sendToDelegate(delegate(), requestWillRedirectSelector(), request, url);
}

void HRNetworkQueue::requestFinished(const std::shared_ptr<HRHTTPRequest>& request)
{
    // Lowered before the delegate hears of it, so requestsCount() read there leaves this request
    // out. Testing the value the decrement returned lets just one of two threads ending together
    // see zero.
    int remaining = --_requestsCount;
    sendToDelegate(delegate(), requestDidFinishSelector(), request);
    if (remaining == 0) {
        SEL selector = queueDidFinishSelector();
        // The delegate is fetched again, so one set during the call above is used. One that does
        // not derive from QueueDelegate gets no finish event.
        if (auto d = std::dynamic_pointer_cast<QueueDelegate>(delegate()); d && !selector.empty())
            d->queueFinished(selector, self());
    }
}

void HRNetworkQueue::requestFailed(const std::shared_ptr<HRHTTPRequest>& request)
{
    int remaining = --_requestsCount;
    sendToDelegate(delegate(), requestDidFailSelector(), request);
    if (remaining == 0) {
        SEL selector = queueDidFinishSelector();
        if (auto d = std::dynamic_pointer_cast<QueueDelegate>(delegate()); d && !selector.empty())
            d->queueFinished(selector, self());
    }
    // Reads the live count, not `remaining`, so requests the delegate added during the calls above
    // are cancelled too. With the last request ended there is nothing to cancel.
    if (_shouldCancelAllRequestsOnFailure && _requestsCount > 0)
        cancelAllOperations();
}

void HRNetworkQueue::authenticationNeededForRequest(const std::shared_ptr<HRHTTPRequest>& request)
{
    auto d = delegate();
    // Asked again here because the delegate is weak and may have gone or been replaced since
    // respondsToSelector answered.
    if (d && d->respondsToSelector("authenticationNeededForRequest:"))
        d->authenticationNeededForRequest(request);
}

void HRNetworkQueue::proxyAuthenticationNeededForRequest(const std::shared_ptr<HRHTTPRequest>& request)
{
    auto d = delegate();
    if (d && d->respondsToSelector("proxyAuthenticationNeededForRequest:"))
        d->proxyAuthenticationNeededForRequest(request);
}

void HRNetworkQueue::updateProgress(bool upload)
{
    auto target = upload ? uploadProgressDelegate() : downloadProgressDelegate();
    uint64_t total = upload ? _totalBytesToUpload.load() : _totalBytesToDownload.load();
    uint64_t soFar = upload ? _bytesUploadedSoFar.load() : _bytesDownloadedSoFar.load();
    // A zero total sends nothing, which avoids a division by zero. With 300 of 1200 bytes done the
    // delegate gets 0.25.
    if (target && total)
        setProgressOnMain(target, static_cast<double>(soFar) / static_cast<double>(total));
}

void HRNetworkQueue::requestDidReceiveBytes(const std::shared_ptr<HRHTTPRequest>&, int64_t bytes)
{
    // A negative count takes bytes back: the cast wraps and the unsigned sum wraps again, so 1000
    // plus -200 gives 800.
    _bytesDownloadedSoFar += static_cast<uint64_t>(bytes);
    updateProgress(false);
}

void HRNetworkQueue::requestDidSendBytes(const std::shared_ptr<HRHTTPRequest>&, int64_t bytes)
{
    _bytesUploadedSoFar += static_cast<uint64_t>(bytes);
    updateProgress(true);
}

void HRNetworkQueue::requestIncrementDownloadSizeBy(const std::shared_ptr<HRHTTPRequest>&, int64_t bytes)
{
    // Only the total moves; the bar follows at the next byte report.
    _totalBytesToDownload += static_cast<uint64_t>(bytes);
}

void HRNetworkQueue::requestIncrementUploadSizeBy(const std::shared_ptr<HRHTTPRequest>&, int64_t bytes)
{
    _totalBytesToUpload += static_cast<uint64_t>(bytes);
}

std::shared_ptr<HRHTTPRequestDelegate> HRNetworkQueue::delegate() const
{
    std::lock_guard lock(_mutex);
    // Null once the delegate is destroyed. The queue does not keep it alive, so its owner must.
    return _delegate.lock();
}
void HRNetworkQueue::setDelegate(const std::shared_ptr<HRHTTPRequestDelegate>& d)
{
    std::lock_guard lock(_mutex);
    _delegate = d;
}
std::shared_ptr<HRProgressDelegate> HRNetworkQueue::uploadProgressDelegate() const
{
    std::lock_guard lock(_mutex);
    return _uploadProgressDelegate.lock();
}
void HRNetworkQueue::setUploadProgressDelegate(const std::shared_ptr<HRProgressDelegate>& d)
{
    {
        std::lock_guard lock(_mutex);
        _uploadProgressDelegate = d;
    }
    // Called after the lock is released: the mutex is not recursive, so a setProgress that asked
    // the queue for its delegate would deadlock under it.
    setProgressOnMain(d, 0);
}
std::shared_ptr<HRProgressDelegate> HRNetworkQueue::downloadProgressDelegate() const
{
    std::lock_guard lock(_mutex);
    return _downloadProgressDelegate.lock();
}
void HRNetworkQueue::setDownloadProgressDelegate(const std::shared_ptr<HRProgressDelegate>& d)
{
    {
        std::lock_guard lock(_mutex);
        _downloadProgressDelegate = d;
    }
    setProgressOnMain(d, 0);
}

// Each getter returns a copy made under the lock, so a setter on another thread cannot change a
// selector in use.
#define HR_SELECTOR_ACCESSORS(Name, member)                                                                            \
    SEL HRNetworkQueue::Name() const                                                                                  \
    {                                                                                                                  \
        std::lock_guard lock(_mutex);                                                                                  \
        return member;                                                                                                 \
    }
HR_SELECTOR_ACCESSORS(requestDidStartSelector, _requestDidStartSelector)
HR_SELECTOR_ACCESSORS(requestDidReceiveResponseHeadersSelector, _requestDidReceiveResponseHeadersSelector)
HR_SELECTOR_ACCESSORS(requestWillRedirectSelector, _requestWillRedirectSelector)
HR_SELECTOR_ACCESSORS(requestDidFinishSelector, _requestDidFinishSelector)
HR_SELECTOR_ACCESSORS(requestDidFailSelector, _requestDidFailSelector)
HR_SELECTOR_ACCESSORS(queueDidFinishSelector, _queueDidFinishSelector)
#undef HR_SELECTOR_ACCESSORS

void HRNetworkQueue::setRequestDidStartSelector(SEL s) { std::lock_guard lock(_mutex); _requestDidStartSelector = std::move(s); }
void HRNetworkQueue::setRequestDidReceiveResponseHeadersSelector(SEL s) { std::lock_guard lock(_mutex); _requestDidReceiveResponseHeadersSelector = std::move(s); }
void HRNetworkQueue::setRequestWillRedirectSelector(SEL s) { std::lock_guard lock(_mutex); _requestWillRedirectSelector = std::move(s); }
void HRNetworkQueue::setRequestDidFinishSelector(SEL s) { std::lock_guard lock(_mutex); _requestDidFinishSelector = std::move(s); }
void HRNetworkQueue::setRequestDidFailSelector(SEL s) { std::lock_guard lock(_mutex); _requestDidFailSelector = std::move(s); }
void HRNetworkQueue::setQueueDidFinishSelector(SEL s) { std::lock_guard lock(_mutex); _queueDidFinishSelector = std::move(s); }

Value HRNetworkQueue::userInfo() const
{
    std::lock_guard lock(_mutex);
    return _userInfo;
}

void HRNetworkQueue::setUserInfo(Value value)
{
    std::lock_guard lock(_mutex);
    _userInfo = std::move(value);
}
