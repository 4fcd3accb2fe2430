// HRDownloadCache: responses kept on disk by URL, the body in one file and the headers (with the
// expiry and status the cache adds) in a property list beside it, under "SessionStore" or
// "PermanentStore" of the storage path. Requests on the network thread and callers on any thread
// share it; one recursive lock guards the directories and files.
#pragma once

#include "Libraries/HTTPRequest/HRHTTPRequest.h"

#include <mutex>

class HRDownloadCache : public HRCacheDelegate {
public:
    HRDownloadCache();
    // Made on first use, under the Caches directory + "HRHTTPRequestCache"; never destroyed.
    static HRDownloadCache* sharedCache();

    std::optional<std::string> storagePath() const;
    // Raises "FileExistsAtCachePath" or "FailedToCreateCacheDirectory" (NSException).
    void setStoragePath(const std::string& path);
    int defaultCachePolicy() const override;
    // 0 is stored as 4.
    void setDefaultCachePolicy(int policy);
    bool shouldRespectCacheControlHeaders() const { return _shouldRespectCacheControlHeaders; }
    void setShouldRespectCacheControlHeaders(bool value) { _shouldRespectCacheControlHeaders = value; }

    static std::string keyForURL(const NSURL& url);
    static bool serverAllowsResponseCachingForRequest(const std::shared_ptr<HRHTTPRequest>& request);
    std::optional<std::string> pathToFile(const std::string& fileName) const;

    std::optional<Date> expiryDateForRequest(const std::shared_ptr<HRHTTPRequest>& request, double maxAge) override;
    void updateExpiryForRequest(const std::shared_ptr<HRHTTPRequest>& request, double maxAge) override;
    bool canUseCachedDataForRequest(const std::shared_ptr<HRHTTPRequest>& request) override;
    void removeCachedDataForRequest(const std::shared_ptr<HRHTTPRequest>& request) override;
    bool isCachedDataCurrentForRequest(const std::shared_ptr<HRHTTPRequest>& request) override;
    void storeResponseForRequest(const std::shared_ptr<HRHTTPRequest>& request, double maxAge) override;
    void removeCachedDataForURL(const NSURL& url) override;
    std::optional<HTTPHeaders> cachedResponseHeadersForURL(const NSURL& url) override;
    std::optional<Data> cachedResponseDataForURL(const NSURL& url) override;
    std::optional<std::string> pathToCachedResponseDataForURL(const NSURL& url) override;
    std::optional<std::string> pathToCachedResponseHeadersForURL(const NSURL& url) override;
    std::optional<std::string> pathToStoreCachedResponseHeadersForRequest(const std::shared_ptr<HRHTTPRequest>& request) override;
    std::optional<std::string> pathToStoreCachedResponseDataForRequest(const std::shared_ptr<HRHTTPRequest>& request) override;
    // Raises "FailedToTraverseCacheDirectory" or "FailedToRemoveCacheFile" (NSException).
    void clearCachedResponsesForStoragePolicy(int storagePolicy) override;

private:
    // The stored headers dictionary as the file holds it (numbers kept as numbers).
    std::optional<Value> storedHeaders(const NSURL& url);
    static std::string dataFileName(const NSURL& url);
    static std::string headersFileName(const NSURL& url);

    mutable std::recursive_mutex _accessLock;
    std::optional<std::string> _storagePath;
    int _defaultCachePolicy { 4 };
    std::atomic<bool> _shouldRespectCacheControlHeaders { true };
};
