/*
 * Answers image requests from a cache first and from the network second. downloadWithURL lists the
 * request in _runningOperations and queries the cache; cacheAnswer then reports the hit, starts a
 * download or does both, and the download's block reports, stores the image and delists the
 * request. Cancel blocks delist it too, so a request can leave the list from either side.
 * Completed blocks go through callCompletionOnMain, which drops reports of cancelled requests. The
 * filter and the two lists each have their own mutex, released before outside code is called.
 */
#include "Libraries/ImageCache/IMImageManager.h"

#include "Libraries/ImageCache/IMImageDownloader.h"
#include "Platform/Dispatch/DispatchOnce.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/RunLoop/NSOperation.h"

#include <algorithm>

std::shared_ptr<IMImageManager> IMImageManager::sharedManager()
{
    // Never destroyed: queue threads and other shared objects may still reach it while the
    // process exits, after the statics it stands on (the notification centre) are gone.
    static const auto* const shared = new std::shared_ptr<IMImageManager>(make());
    return *shared;
}

std::shared_ptr<IMImageManager> IMImageManager::make() { return make(IMImageCache::sharedImageCache()); }

std::shared_ptr<IMImageManager> IMImageManager::make(std::shared_ptr<IMImageCache> cache)
{
    // The constructor is private, which make_shared could not reach, hence the plain new.
    return std::shared_ptr<IMImageManager>(new IMImageManager(std::move(cache)));
}

IMImageManager::IMImageManager(std::shared_ptr<IMImageCache> cache)
    : _imageCache(std::move(cache))
    , _imageDownloader(IMImageDownloader::make())
{
}

bool IMImageManager::isURL(const std::string& text)
{
    // This checks characters, not structure: "a b" fails for its space, "a%20b" passes, and so
    // does a word without a scheme. Text beyond ASCII fails because its UTF-8 bytes lie above
    // 0x7F, so it has to be percent-escaped first.
    if (text.empty())
        return false;
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F)
            return false;
        if (std::string_view("\"<>\\^`{|}").find(char(c)) != std::string_view::npos)
            return false;
    }
    return true;
}

IMCacheKeyFilterBlock IMImageManager::cacheKeyFilter() const
{
    std::lock_guard guard(_filterLock);
    return _cacheKeyFilter;
}

void IMImageManager::setCacheKeyFilter(IMCacheKeyFilterBlock filter)
{
    std::lock_guard guard(_filterLock);
    _cacheKeyFilter = std::move(filter);
}

std::string IMImageManager::cacheKeyForURL(const std::string& url) const
{
    // The filter is copied out under the lock and run without it, so a slow filter blocks nobody
    // and one that sets a new filter does not deadlock.
    auto filter = cacheKeyFilter();
    return filter ? filter(url) : url;
}

// The lookup goes through the same key filter as a download does, so both speak of the same cache
// entry.
bool IMImageManager::diskImageExistsForURL(const std::string& url) { return _imageCache->diskImageExistsWithKey(cacheKeyForURL(url)); }

std::vector<std::string> IMImageManager::failedURLs() const
{
    // Callers get a copy, which stays valid while other threads change the list.
    std::lock_guard guard(_failedURLsLock);
    return _failedURLs;
}

std::vector<std::shared_ptr<IMImageCombinedOperation>> IMImageManager::runningOperations() const
{
    std::lock_guard guard(_runningOperationsLock);
    return _runningOperations;
}

bool IMImageManager::isRunning() const
{
    std::lock_guard guard(_runningOperationsLock);
    return !_runningOperations.empty();
}

void IMImageManager::cancelAll()
{
    std::vector<std::shared_ptr<IMImageCombinedOperation>> operations;
    {
        std::lock_guard guard(_runningOperationsLock);
        // The swap empties the list in one step, so a request added after it is not touched by
        // this call.
        operations.swap(_runningOperations);
    }
    // Cancelled outside the lock: a cancel block takes it to remove its operation.
    for (auto& operation : operations)
        operation->cancel();
}

void IMImageManager::removeRunningOperation(const std::shared_ptr<IMImageCombinedOperation>& operation)
{
    std::lock_guard guard(_runningOperationsLock);
    // Removing an operation that is no longer listed does nothing, so a cancel and a normal end
    // may both call this.
    std::erase(_runningOperations, operation);
}

void IMImageManager::callCompletionOnMain(const std::shared_ptr<IMImageCombinedOperation>& operation,
    const IMManagerCompletedBlock& completed, std::shared_ptr<UIImage> image, std::optional<Error> error,
    IMImageCacheSource source, bool finished)
{
    if (!completed)
        return;
    // Capturing by reference works because the call runs directly or through sync, so this frame
    // outlives it. The cancel check is made on the main thread right before the report, which also
    // catches a cancel made while the call was queued. A null operation skips the check.
    auto call = [&] {
        // A request cancelled meanwhile reports nothing more.
        if (operation && operation->isCancelled())
            return;
        completed(image, error, source, finished);
    };
    if (dispatchIsMainThread())
        call();
    else
        DispatchQueue::main()->sync(call);
}

std::shared_ptr<IMImageCombinedOperation> IMImageManager::downloadWithURL(const std::string& url, uint32_t options,
    IMDownloaderProgressBlock progress, IMManagerCompletedBlock completed)
{
    auto operation = IMImageCombinedOperation::make();
    bool isFailedURL = false;
    {
        std::lock_guard guard(_failedURLsLock);
        isFailedURL = std::find(_failedURLs.begin(), _failedURLs.end(), url) != _failedURLs.end();
    }
    if (!isURL(url) || (isFailedURL && !(options & IMManagerOptionRetryFailed))) {
        // The request was never listed, so there is nothing to remove; on the main thread the
        // caller's block has already run when the operation is returned.
        callCompletionOnMain(nullptr, completed, nullptr, Error(NSURLErrorDomain, -1100), IMImageCacheSourceNone, true);
        return operation;
    }
    {
        std::lock_guard guard(_runningOperationsLock);
        // Listed before the cache is asked, because a memory hit can answer inside the query.
        // Listing afterwards would leave a finished request in the list.
        _runningOperations.push_back(operation);
    }
    auto self = std::static_pointer_cast<IMImageManager>(shared_from_this());
    // A cancel while the cache lookup is still queued means the lookup never answers: the
    // request must leave runningOperations here. The download's cancel block replaces this one.
    std::weak_ptr<IMImageManager> weakSelf = self;
    std::weak_ptr<IMImageCombinedOperation> weakOperation = operation;
    // The operation stores this block, so a strong reference to itself would keep it alive in a
    // cycle. The block is set before the query, since an answer during the query may install the
    // download's block, which must not be overwritten.
    operation->setCancelBlock([weakSelf, weakOperation] {
        auto manager = weakSelf.lock();
        auto operation = weakOperation.lock();
        if (manager && operation)
            manager->removeRunningOperation(operation);
    });
    std::string key = cacheKeyForURL(url);
    // The lookup holds the manager and the operation strongly, so both live until the cache has
    // answered.
    auto token = _imageCache->queryDiskCacheForKey(key, [self, operation, url, key, options, progress, completed](
                                                             std::shared_ptr<UIImage> image, IMImageCacheSource source) {
        self->cacheAnswer(operation, url, key, options, progress, completed, std::move(image), source);
    });
    operation->setCacheOperation(token);
    return operation;
}

void IMImageManager::cacheAnswer(const std::shared_ptr<IMImageCombinedOperation>& operation, const std::string& url,
    const std::string& key, uint32_t options, IMDownloaderProgressBlock progress, IMManagerCompletedBlock completed,
    std::shared_ptr<UIImage> cachedImage, IMImageCacheSource source)
{
    // A cancelled request ends silently here, before the delegate is asked or a download begins.
    if (operation->isCancelled()) {
        removeRunningOperation(operation);
        return;
    }
    // A hit ends the request unless a refresh was asked for.
    bool download = !cachedImage || (options & IMManagerOptionRefreshCached);
    if (download) {
        if (auto delegate = _delegate.lock()) {
            auto answer = delegate->imageManagerShouldDownloadImageForURL(*this, url);
            // Only an explicit false stops the download; no delegate or no answer lets it go on.
            if (answer && !*answer)
                download = false;
        }
    }
    if (!download) {
        if (cachedImage)
            callCompletionOnMain(operation, completed, cachedImage, std::nullopt, source, true);
        else
            callCompletionOnMain(operation, completed, nullptr, std::nullopt, IMImageCacheSourceNone, true);
        removeRunningOperation(operation);
        return;
    }

    // On a refresh the cached image is shown at once while the download goes on behind it.
    if (cachedImage)
        callCompletionOnMain(operation, completed, cachedImage, std::nullopt, source, true);
    // The bits are translated one by one because the two enumerations number them differently: 8
    // means progressive here but IgnoreCachedResponse in the downloader. For example 24
    // (progressive and refresh) becomes 6 without a cached image and 12 with one.
    uint32_t downloaderOptions = 0;
    if (options & IMManagerOptionLowPriority)
        downloaderOptions |= IMDownloaderOptionLowPriority;
    if (options & IMManagerOptionProgressive)
        downloaderOptions |= IMDownloaderOptionProgressive;
    if (options & IMManagerOptionRefreshCached)
        downloaderOptions |= IMDownloaderOptionUseURLCache;
    if (options & IMManagerOptionContinueInBackground)
        downloaderOptions |= IMDownloaderOptionContinueInBackground;
    if (options & IMManagerOptionHandleCookies)
        downloaderOptions |= IMDownloaderOptionHandleCookies;
    if (options & IMManagerOptionAllowInvalidCertificates)
        downloaderOptions |= IMDownloaderOptionAllowInvalidCertificates;
    if (cachedImage && (options & IMManagerOptionRefreshCached)) {
        // Partial images would replace a complete picture already on show, so they are turned off.
        // The other flag makes an answer from the URL cache arrive without an image.
        downloaderOptions &= ~uint32_t(IMDownloaderOptionProgressive);
        downloaderOptions |= IMDownloaderOptionIgnoreCachedResponse;
    }

    auto self = std::static_pointer_cast<IMImageManager>(shared_from_this());
    std::weak_ptr<IMImageCombinedOperation> weakOperation = operation;
    bool hadCachedImage = cachedImage != nullptr;
    auto token = _imageDownloader->downloadImageWithURL(url, downloaderOptions, progress,
        [self, weakOperation, url, key, options, completed, hadCachedImage](std::shared_ptr<UIImage> image,
            std::optional<Data> data, std::optional<Error> error, bool finished) {
            // The list keeps the operation alive while the download runs; once a cancel has
            // delisted it, the lock may fail and there is nobody left to answer.
            auto operation = weakOperation.lock();
            if (!operation || operation->isCancelled())
                return;
            bool toDisk = !(options & IMManagerOptionMemoryCacheOnly);
            if (error) {
                callCompletionOnMain(operation, completed, nullptr, error, IMImageCacheSourceNone, finished);
                // Failures of the connection itself say nothing about the URL: those are retried.
                bool transient = error->domain == NSURLErrorDomain
                    && (error->code == NSURLErrorNotConnectedToInternet || error->code == NSURLErrorCancelled || error->code == NSURLErrorTimedOut);
                // A 404 or an image without pixels marks the URL as failed, while a time-out does
                // not.
                if (!transient) {
                    std::lock_guard guard(self->_failedURLsLock);
                    // Several requests for one URL can fail, so the entry is added only if absent.
                    if (std::find(self->_failedURLs.begin(), self->_failedURLs.end(), url) == self->_failedURLs.end())
                        self->_failedURLs.push_back(url);
                }
            } else if ((options & IMManagerOptionRefreshCached) && hadCachedImage && !image) {
                // The URL cache answered: the cached image already reported stands.
            } else if (image && image->images().empty() && self->_delegate.lock()) {
                // Partial images take this way too. The block holds the operation strongly, since
                // a finished request may be delisted below before the transform has run.
                DispatchQueue::global(DispatchQueuePriority::High)->async([self, operation, image, data, url, key, completed, finished, toDisk] {
                    auto transformed = image;
                    bool answered = false;
                    if (auto delegate = self->_delegate.lock()) {
                        if (auto answer = delegate->imageManagerTransformDownloadedImageWithURL(*self, image, url)) {
                            // An answer may hold a null image, which is reported as it is and not
                            // stored.
                            transformed = *answer;
                            answered = true;
                        }
                    }
                    callCompletionOnMain(operation, completed, transformed, std::nullopt, IMImageCacheSourceNone, finished);
                    // The flag is true only if the delegate returned another object, as the
                    // downloaded data then no longer describes the image.
                    if (transformed && finished)
                        self->_imageCache->storeImage(transformed, answered && transformed != image, data, key, toDisk);
                });
            } else {
                // The answer, the store and the end of the request follow each other on the main
                // thread, as queued there: the download's thread goes on to the next download
                // instead of waiting for the main thread to take the answer.
                auto answer = [self, operation, completed, image, data = std::move(data), key, toDisk, finished]() mutable {
                    callCompletionOnMain(operation, completed, image, std::nullopt, IMImageCacheSourceNone, finished);
                    if (image && finished)
                        self->_imageCache->storeImage(image, false, std::move(data), key, toDisk);
                    if (finished)
                        self->removeRunningOperation(operation);
                };
                if (dispatchIsMainThread())
                    answer();
                else
                    DispatchQueue::main()->async(std::move(answer));
                // The queued answer delists the request itself; going on to the removal below
                // would do so before the report was made.
                return;
            }
            if (finished)
                self->removeRunningOperation(operation);
        });
    std::weak_ptr<IMImageManager> weakSelf = self;
    // This block replaces the one from downloadWithURL now that there is a download to drop.
    operation->setCancelBlock([weakSelf, weakOperation, token] {
        // Only this request's share of the download is dropped; others waiting go on.
        if (token)
            token->cancel();
        auto manager = weakSelf.lock();
        auto operation = weakOperation.lock();
        if (manager && operation)
            manager->removeRunningOperation(operation);
    });
}
