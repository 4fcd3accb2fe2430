// IMImageManager: the entry point of the second image pipeline. A request is answered from the
// image cache when it can be, else downloaded through the manager's own downloader, stored in
// the cache and reported. URLs whose downloads failed for a lasting reason are not tried again
// unless asked (connection-level failures - no network, time-out, cancel - are retried).
//
// Every completed block runs on the main thread: directly when the answer is ready there (a
// memory hit asked on the main thread answers before the request returns), otherwise the
// reporting thread waits while the main queue runs it. Each request ends in exactly one call
// with finished YES (partial images before it with finished NO), unless it is cancelled: after
// cancel() nothing more is reported and the request leaves runningOperations at once.
#pragma once

#include "Libraries/ImageCache/IMImageCache.h"
#include "Libraries/ImageCache/IMImageCombinedOperation.h"
#include "Libraries/ImageCache/IMImageDownloaderOptions.h"
#include "Platform/Foundation/Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class IMImageDownloader;
class IMImageManager;
class UIImage;

enum IMManagerOptions : uint32_t {
    IMManagerOptionRetryFailed = 1,
    IMManagerOptionLowPriority = 2,
    IMManagerOptionMemoryCacheOnly = 4,
    IMManagerOptionProgressive = 8,
    IMManagerOptionRefreshCached = 16,
    IMManagerOptionContinueInBackground = 32,
    IMManagerOptionHandleCookies = 64,
    IMManagerOptionAllowInvalidCertificates = 128,
};

using IMManagerCompletedBlock = std::function<void(std::shared_ptr<UIImage> image, std::optional<Error> error,
    IMImageCacheSource source, bool finished)>;
using IMCacheKeyFilterBlock = std::function<std::string(const std::string& url)>;

class IMImageManagerDelegate {
public:
    virtual ~IMImageManagerDelegate() = default;
    // Asked before a download the cache did not make unnecessary; nullopt (no answer) means yes.
    virtual std::optional<bool> imageManagerShouldDownloadImageForURL(IMImageManager&, const std::string&) { return std::nullopt; }
    // Applied to a freshly downloaded still image, on a high-priority queue; nullopt (no answer)
    // keeps the image as downloaded.
    virtual std::optional<std::shared_ptr<UIImage>> imageManagerTransformDownloadedImageWithURL(
        IMImageManager&, const std::shared_ptr<UIImage>&, const std::string&)
    {
        return std::nullopt;
    }
};

class IMImageManager final : public Object {
public:
    static std::shared_ptr<IMImageManager> sharedManager();
    // The shared image cache and a downloader of its own.
    static std::shared_ptr<IMImageManager> make();
    static std::shared_ptr<IMImageManager> make(std::shared_ptr<IMImageCache> cache);

    std::string cacheKeyForURL(const std::string& url) const;
    bool diskImageExistsForURL(const std::string& url);
    // `url` is a URL's text; one that is empty or no URL is answered at once with -1100.
    std::shared_ptr<IMImageCombinedOperation> downloadWithURL(const std::string& url, uint32_t options,
        IMDownloaderProgressBlock progress, IMManagerCompletedBlock completed);
    void cancelAll();
    bool isRunning() const;

    std::shared_ptr<IMImageManagerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<IMImageManagerDelegate>& delegate) { _delegate = delegate; }
    const std::shared_ptr<IMImageCache>& imageCache() const { return _imageCache; }
    const std::shared_ptr<IMImageDownloader>& imageDownloader() const { return _imageDownloader; }
    IMCacheKeyFilterBlock cacheKeyFilter() const;
    void setCacheKeyFilter(IMCacheKeyFilterBlock filter);
    std::vector<std::string> failedURLs() const;
    std::vector<std::shared_ptr<IMImageCombinedOperation>> runningOperations() const;

    // Whether the text is a URL the manager will try to load.
    static bool isURL(const std::string& text);

private:
    explicit IMImageManager(std::shared_ptr<IMImageCache> cache);
    void removeRunningOperation(const std::shared_ptr<IMImageCombinedOperation>& operation);
    void cacheAnswer(const std::shared_ptr<IMImageCombinedOperation>& operation, const std::string& url, const std::string& key,
        uint32_t options, IMDownloaderProgressBlock progress, IMManagerCompletedBlock completed, std::shared_ptr<UIImage> cachedImage,
        IMImageCacheSource source);
    static void callCompletionOnMain(const std::shared_ptr<IMImageCombinedOperation>& operation, const IMManagerCompletedBlock& completed,
        std::shared_ptr<UIImage> image, std::optional<Error> error, IMImageCacheSource source, bool finished);

    std::weak_ptr<IMImageManagerDelegate> _delegate;
    std::shared_ptr<IMImageCache> _imageCache;
    std::shared_ptr<IMImageDownloader> _imageDownloader;
    mutable std::mutex _filterLock;
    IMCacheKeyFilterBlock _cacheKeyFilter;
    mutable std::mutex _failedURLsLock;
    std::vector<std::string> _failedURLs;
    mutable std::mutex _runningOperationsLock;
    std::vector<std::shared_ptr<IMImageCombinedOperation>> _runningOperations;
};
