/*
 * Merges requests for one URL into a single queued operation and fans its progress and results out
 * to the callers waiting for it. A request adds its blocks to the URL's entry and makes the
 * operation if none is alive. The operation's blocks hold no callers themselves; they look the
 * entry up at each event, so late joiners are heard too, and the final answer or a cancel removes
 * it. Entries are guarded by the barrier queue, headers and their filter by a separate mutex.
 */
#include "Libraries/ImageCache/IMImageDownloader.h"

#include "Libraries/ImageCache/IMImageDownloaderOperation.h"
#include "Platform/Dispatch/DispatchOnce.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/RunLoop/NSOperationQueue.h"

std::shared_ptr<IMImageDownloader> IMImageDownloader::sharedDownloader()
{
    static DispatchOnce once;
    static std::shared_ptr<IMImageDownloader> shared;
    dispatch_once(once, [] { shared = make(); });
    return shared;
}

std::shared_ptr<IMImageDownloader> IMImageDownloader::make() { return std::shared_ptr<IMImageDownloader>(new IMImageDownloader()); }

IMImageDownloader::IMImageDownloader()
{
    _downloadQueue = NSOperationQueue::make();
    _downloadQueue->setMaxConcurrentOperationCount(2);
    _HTTPHeaders["Accept"] = "image/webp,image/*;q=0.8";
    // Concurrent, so that plain sync reads of the registry may overlap while a barrier still runs
    // alone.
    _barrierQueue = DispatchQueue::make("com.pellbrook.IMImageDownloaderBarrierQueue", DispatchQueueAttribute::Concurrent);
}

// The weak references in the operations' blocks no longer lock at this point, so downloads
// cancelled here answer no caller.
IMImageDownloader::~IMImageDownloader() { _downloadQueue->cancelAllOperations(); }

// A nil value removes the field. Requests already built keep the headers they were given.
void IMImageDownloader::setValueForHTTPHeaderField(const std::optional<std::string>& value, const std::string& field)
{
    std::lock_guard guard(_settingsLock);
    if (value)
        _HTTPHeaders[field] = *value;
    else
        _HTTPHeaders.erase(field);
}

std::optional<std::string> IMImageDownloader::valueForHTTPHeaderField(const std::string& field) const
{
    std::lock_guard guard(_settingsLock);
    auto found = _HTTPHeaders.find(field);
    if (found == _HTTPHeaders.end())
        return std::nullopt;
    return found->second;
}

void IMImageDownloader::setHeadersFilter(IMDownloaderHeadersFilterBlock filter)
{
    std::lock_guard guard(_settingsLock);
    _headersFilter = std::move(filter);
}

long IMImageDownloader::maxConcurrentDownloads() const { return _downloadQueue->maxConcurrentOperationCount(); }

void IMImageDownloader::setMaxConcurrentDownloads(long count) { _downloadQueue->setMaxConcurrentOperationCount(count); }

uint32_t IMImageDownloader::currentDownloadCount() const { return uint32_t(_downloadQueue->operationCount()); }

std::shared_ptr<IMImageDownloader::Token> IMImageDownloader::downloadImageWithURL(const std::string& url, uint32_t options,
    IMDownloaderProgressBlock progress, IMDownloaderCompletedBlock completed, std::shared_ptr<IMImageDownloaderOperation>* operation)
{
    if (url.empty()) {
        if (completed)
            completed(nullptr, std::nullopt, std::nullopt, false);
        return nullptr;
    }
    uint64_t identifier = 0;
    std::shared_ptr<IMImageDownloaderOperation> created;
    _barrierQueue->barrierSync([&] {
        auto& entry = _URLCallbacks[url];
        // An entry is new when it has no callers, or stale when its operation has died; callers
        // left in a stale entry are dropped, since nothing remains to answer them.
        bool first = entry.callbacks.empty() || entry.operation.expired();
        if (first)
            entry.callbacks.clear();
        // Tells apart callers of the same URL: if two requests get 1 and 2, cancelling the first
        // handle removes 1 and the download goes on for 2.
        identifier = _nextIdentifier++;
        entry.callbacks.push_back({ identifier, progress, completed });
        // A joining caller's options go unused; the running operation keeps those it was made
        // with.
        if (!first)
            return;
        // Made inside the barrier: a second caller for the URL can only join this one.
        created = makeOperation(url, options);
        entry.operation = created;
        _downloadQueue->addOperation(created);
        // Makes the previously added operation wait for the new one. If A, B and C are added
        // before any starts, A depends on B and B on C, so they run C, B, A.
        if (_executionOrder == IMDownloaderOrderLastInFirstOut) {
            if (auto last = _lastAddedOperation.lock())
                last->addDependency(created);
            _lastAddedOperation = created;
        }
    });
    if (operation)
        *operation = created;
    return std::make_shared<Token>(std::static_pointer_cast<IMImageDownloader>(shared_from_this()), url, identifier);
}

// Runs inside the barrier of downloadImageWithURL, so it must not wait on the barrier queue
// itself; the blocks it builds do so later, from the operation.
std::shared_ptr<IMImageDownloaderOperation> IMImageDownloader::makeOperation(const std::string& url, uint32_t options)
{
    // Zero stands for the 15-second default; other values are passed on as they are.
    double timeout = _downloadTimeout == 0 ? 15 : _downloadTimeout.load();
    NSURLRequest request(url);
    request.setTimeoutInterval(timeout);
    request.setCachePolicy(options & IMDownloaderOptionUseURLCache ? NSURLRequestUseProtocolCachePolicy : NSURLRequestReloadIgnoringLocalCacheData);
    request.setHTTPShouldHandleCookies(options & IMDownloaderOptionHandleCookies);
    {
        // The filter runs under this lock and inside the barrier, so it must not call back into
        // the header accessors or start a download here: it would wait for itself.
        std::lock_guard guard(_settingsLock);
        auto headers = _headersFilter ? _headersFilter(url, _HTTPHeaders) : _HTTPHeaders;
        for (const auto& [field, value] : headers)
            request.setValueForHTTPHeaderField(value, field);
    }

    // A strong reference would let a pending operation keep the downloader alive, and the
    // destructor that cancels it would not run.
    std::weak_ptr<IMImageDownloader> weak = std::static_pointer_cast<IMImageDownloader>(shared_from_this());
    // The blocks are made before the operation; they learn which one they serve through this.
    auto served = std::make_shared<const IMImageDownloaderOperation*>(nullptr);
    auto progress = [weak, url, served](int64_t received, int64_t expected) {
        auto self = weak.lock();
        if (!self)
            return;
        std::vector<Callback> callbacks;
        // Copies the callers first and calls them after the read ends: a progress block may cancel
        // its own handle, whose barrier would otherwise wait for this read forever.
        self->_barrierQueue->sync([&] {
            auto found = self->_URLCallbacks.find(url);
            if (found != self->_URLCallbacks.end() && found->second.operation.lock().get() == *served)
                callbacks = found->second.callbacks;
        });
        for (const auto& callback : callbacks)
            if (callback.progress)
                callback.progress(received, expected);
    };
    auto completed = [weak, url, served](std::shared_ptr<UIImage> image, std::optional<Data> data, std::optional<Error> error, bool finished) {
        auto self = weak.lock();
        if (!self)
            return;
        std::vector<Callback> callbacks;
        if (finished) {
            // The final answer removes the callers, so a later request starts afresh; a partial
            // image leaves them registered for the next one.
            callbacks = self->takeCallbacks(url, *served);
        } else {
            self->_barrierQueue->sync([&] {
                auto found = self->_URLCallbacks.find(url);
                if (found != self->_URLCallbacks.end() && found->second.operation.lock().get() == *served)
                    callbacks = found->second.callbacks;
            });
        }
        // The last caller takes the bytes; earlier ones get copies.
        for (size_t i = 0; i < callbacks.size(); ++i)
            if (callbacks[i].completed)
                callbacks[i].completed(image, i + 1 == callbacks.size() ? std::move(data) : data, error, finished);
    };
    auto cancelled = [weak, url, served] {
        auto self = weak.lock();
        if (!self)
            return;
        const IMImageDownloaderOperation* operation = *served;
        // Does not wait, so it can be issued from any thread. The raw pointer may dangle by the
        // time this runs, so it is compared but not dereferenced.
        self->_barrierQueue->barrierAsync([self, url, operation] {
            auto found = self->_URLCallbacks.find(url);
            if (found == self->_URLCallbacks.end())
                return;
            // The operation may be gone by now; an entry whose operation is gone is dropped too,
            // but never the entry of a newer download of the URL.
            auto serving = found->second.operation.lock();
            // Say cancelCaller erased the entry of A and a new request registered B before this
            // barrier ran: serving is then B, not A, and B's callers stay.
            if (!serving || serving.get() == operation)
                self->_URLCallbacks.erase(found);
        });
    };
    auto operation = IMImageDownloaderOperation::make(request, options, progress, completed, cancelled);
    *served = operation.get();
    // The operation is queued after this returns, so its blocks find served already set.
    return operation;
}

std::vector<IMImageDownloader::Callback> IMImageDownloader::takeCallbacks(const std::string& url, const IMImageDownloaderOperation* operation)
{
    std::vector<Callback> callbacks;
    _barrierQueue->barrierSync([&] {
        auto found = _URLCallbacks.find(url);
        if (found == _URLCallbacks.end())
            return;
        auto serving = found->second.operation.lock();
        // An expired operation still counts as a match; a live, different one keeps its callers,
        // and the old download gets an empty list.
        if (serving && serving.get() != operation)
            return;
        callbacks = std::move(found->second.callbacks);
        _URLCallbacks.erase(found);
    });
    return callbacks;
}

// Gives a snapshot; callers may join or leave as soon as it returns.
std::optional<std::vector<IMImageDownloader::Callback>> IMImageDownloader::callbacksForURL(const std::string& url) const
{
    std::optional<std::vector<Callback>> callbacks;
    _barrierQueue->sync([&] {
        auto found = _URLCallbacks.find(url);
        if (found != _URLCallbacks.end())
            callbacks = found->second.callbacks;
    });
    return callbacks;
}

// Returns before the entry is gone and does not cancel the operation, which runs on with nobody to
// answer. A later request for the URL starts a second one.
void IMImageDownloader::removeCallbacksForURL(const std::string& url)
{
    auto self = std::static_pointer_cast<IMImageDownloader>(shared_from_this());
    _barrierQueue->barrierAsync([self, url] { self->_URLCallbacks.erase(url); });
}

// A late or repeated cancel changes nothing: the entry is gone, or belongs to a newer download
// whose callers have other identifiers.
void IMImageDownloader::cancelCaller(const std::string& url, uint64_t identifier)
{
    std::shared_ptr<IMImageDownloaderOperation> orphan;
    _barrierQueue->barrierSync([&] {
        auto found = _URLCallbacks.find(url);
        if (found == _URLCallbacks.end())
            return;
        auto& callbacks = found->second.callbacks;
        std::erase_if(callbacks, [&](const Callback& callback) { return callback.identifier == identifier; });
        if (callbacks.empty()) {
            // Locked before the entry goes, so the operation stays alive until it is cancelled
            // below.
            orphan = found->second.operation.lock();
            _URLCallbacks.erase(found);
        }
    });
    // Outside the barrier: a waiting operation cancels inline and its cancel block uses the queue.
    if (orphan)
        orphan->cancel();
}

void IMImageDownloader::Token::cancel()
{
    if (auto downloader = _downloader.lock())
        downloader->cancelCaller(_url, _identifier);
}
