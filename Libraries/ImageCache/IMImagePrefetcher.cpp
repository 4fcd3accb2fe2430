/*
 * Feeds a list of URLs to the manager while keeping a bounded number of requests open.
 * prefetchURLs resets the counts and sets a budget of starts, which startOwedRequests spends in
 * list order. Each final answer counts itself, then adds one start to the budget or, when it is
 * the last, reports to the delegate and calls the completion block. The run number ties an answer
 * to the run that asked for it.
 */
#include "Libraries/ImageCache/IMImagePrefetcher.h"

#include "Libraries/ImageCache/IMImageDownloader.h"
#include "Platform/Dispatch/DispatchOnce.h"

std::shared_ptr<IMImagePrefetcher> IMImagePrefetcher::sharedImagePrefetcher()
{
    static DispatchOnce once;
    static std::shared_ptr<IMImagePrefetcher> shared;
    dispatch_once(once, [] { shared = make(); });
    return shared;
}

std::shared_ptr<IMImagePrefetcher> IMImagePrefetcher::make() { return make(IMImageManager::make()); }

std::shared_ptr<IMImagePrefetcher> IMImagePrefetcher::make(std::shared_ptr<IMImageManager> manager)
{
    return std::shared_ptr<IMImagePrefetcher>(new IMImagePrefetcher(std::move(manager)));
}

IMImagePrefetcher::IMImagePrefetcher(std::shared_ptr<IMImageManager> manager)
    : _manager(std::move(manager))
{
    // The limit lives in the manager's downloader, so a manager passed to make() has its own
    // setting replaced.
    setMaxConcurrentDownloads(3);
}

uint32_t IMImagePrefetcher::maxConcurrentDownloads() const
{
    long count = _manager->imageDownloader()->maxConcurrentDownloads();
    // Clamped because -1 would otherwise convert to 4294967295.
    return count < 0 ? 0 : uint32_t(count);
}

void IMImagePrefetcher::setMaxConcurrentDownloads(uint32_t count) { _manager->imageDownloader()->setMaxConcurrentDownloads(long(count)); }

void IMImagePrefetcher::cancelPrefetching()
{
    _prefetchURLs.clear();
    _skippedCount = 0;
    _requestedCount = 0;
    _finishedCount = 0;
    _startsOwed = 0;
    // Advanced before cancelAll, so an answer given during the cancel already fails the run check.
    ++_run;
    _manager->cancelAll();
}

void IMImagePrefetcher::prefetchURLs(const std::vector<std::string>& urls, IMPrefetcherProgressBlock progress, IMPrefetcherCompletionBlock completion)
{
    cancelPrefetching();
    _startedTime = Date::now().timeIntervalSinceReferenceDate();
    _prefetchURLs = urls;
    _completionBlock = std::move(completion);
    _progressBlock = std::move(progress);
    _startsOwed = maxConcurrentDownloads();
    startOwedRequests();
}

void IMImagePrefetcher::startOwedRequests()
{
    if (_starting)
        return; // an answer inside a start: the loop below takes it
    _starting = true;
    while (_startsOwed > 0 && _requestedCount < _prefetchURLs.size()) {
        // Spent before the call: a callback inside it may cancel and zero the budget, and a later
        // decrement would wrap the size_t.
        --_startsOwed;
        startPrefetchingAtIndex(_requestedCount);
    }
    _startsOwed = 0;
    _starting = false;
}

void IMImagePrefetcher::startPrefetchingAtIndex(size_t index)
{
    if (index >= _prefetchURLs.size())
        return;
    // Counted before the request, since an answer may come back inside it and must see this URL as
    // already requested.
    ++_requestedCount;
    auto self = std::static_pointer_cast<IMImagePrefetcher>(shared_from_this());
    uint64_t run = _run;
    std::string url = _prefetchURLs[index];
    _manager->downloadWithURL(url, _options, nullptr,
        [self, run, index](std::shared_ptr<UIImage> image, std::optional<Error>, IMImageCacheSource, bool finished) {
            if (!finished || run != self->_run)
                return;
            ++self->_finishedCount;
            auto total = uint32_t(self->_prefetchURLs.size());
            if (self->_progressBlock)
                self->_progressBlock(self->_finishedCount, total);
            if (!image)
                ++self->_skippedCount;
            if (auto delegate = self->_delegate.lock())
                delegate->imagePrefetcherDidPrefetchURLFinishedCountTotalCount(*self, self->_prefetchURLs[index], self->_finishedCount, total);
            // With 5 URLs and a limit of 3, answers one and two start the fourth and fifth URLs,
            // answers three and four start nothing, and answer five ends the run.
            if (self->_requestedCount < total) {
                // Each finished request starts the next one.
                ++self->_startsOwed;
                self->startOwedRequests();
            } else if (self->_finishedCount == self->_requestedCount) {
                // Every URL answered, with or without an image: the run is over.
                self->reportStatus();
                if (auto completion = std::move(self->_completionBlock)) {
                    // Cleared before the call, so a completion that starts another run keeps the
                    // block it installs.
                    self->_completionBlock = nullptr;
                    completion(self->_finishedCount, self->_skippedCount);
                }
            }
        });
}

void IMImagePrefetcher::reportStatus()
{
    if (auto delegate = _delegate.lock()) {
        auto total = uint32_t(_prefetchURLs.size());
        delegate->imagePrefetcherDidFinishWithTotalCountSkippedCount(*this, total - _skippedCount, _skippedCount);
    }
}
