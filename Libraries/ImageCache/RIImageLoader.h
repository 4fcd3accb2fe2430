// RIImageLoader: the shared loader of remote pictures. It answers from the shared RICache when
// it can; otherwise it runs one download per URL, however many observers wait for it, keeps the
// downloaded bytes in the cache for seven days and tells the observers through notifications of
// the default centre, posted on the main thread with the loader as object:
//   "kRIImageLoaderNotificationLoaded-<key>"     userInfo "imageURL"; the image through imageFromNotification
//   "kRIImageLoaderNotificationLoadFailed-<key>" userInfo "imageURL" and "error" (domain, code, userInfo)
// where <key> is the URL's cache key "RIImageLoader-<hash>" (a 32-bit FNV-1a hash of the URL's
// UTF-8 text, stable across runs, since the keys outlive the process).
//
// Downloads start on the main run loop in its default mode, 0.01 s after they are asked for: a
// load asked while a drag keeps the loop in tracking mode starts once the drag is over. The
// table of running downloads is changed under a lock; lookups read an immutable snapshot.
#pragma once

#include "Libraries/ImageCache/RIImageLoadConnection.h"
#include "Platform/Foundation/NSNotification.h"
#include "Platform/Foundation/Object.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class UIImage;

// What an observer of the loader answers; both operations are optional.
class RIImageLoaderObserver {
public:
    virtual ~RIImageLoaderObserver() = default;
    virtual void imageLoaderDidLoad(const NSNotification&) { }
    virtual void imageLoaderDidFailToLoad(const NSNotification&) { }
};

inline const std::string kRIImageLoaderNotificationLoaded = "kRIImageLoaderNotificationLoaded-";
inline const std::string kRIImageLoaderNotificationLoadFailed = "kRIImageLoaderNotificationLoadFailed-";
// The error domain of URLs that have no host.
inline constexpr const char* RIImageLoaderErrorDomain = "RIImageLoaderErrorDomain";

class RIImageLoader final : public Object, public RIImageLoadConnectionDelegate {
    struct Private { };

public:
    explicit RIImageLoader(Private) { }
    static std::shared_ptr<RIImageLoader> sharedImageLoader();

    // Observers are objects that also adopt RIImageLoaderObserver; they are held weakly.
    std::shared_ptr<UIImage> imageForURL(const std::string& url, const std::shared_ptr<Object>& observer);
    void loadImageForURL(const std::string& url, const std::shared_ptr<Object>& observer);
    std::shared_ptr<RIImageLoadConnection> loadImageForURL(const std::string& url);
    std::shared_ptr<RIImageLoadConnection> loadingConnectionForURL(const std::string& url) const;
    bool isLoadingImageURL(const std::string& url) const { return loadingConnectionForURL(url) != nullptr; }
    bool hasLoadedImageURL(const std::string& url) const;
    // Stops the URL's download (or its pending start); no notification follows.
    void cancelLoadForURL(const std::string& url);
    void removeObserver(const Object* observer);
    void removeObserver(const Object* observer, const std::string& url);
    void clearCacheForURL(const std::string& url) { clearCacheForURL(url, std::nullopt); }
    void clearCacheForURL(const std::string& url, const std::optional<std::string>& style);
    void cleanUpConnection(RIImageLoadConnection& connection);

    void imageLoadConnectionDidFinishLoading(RIImageLoadConnection& connection) override;
    void imageLoadConnectionDidFailWithError(RIImageLoadConnection& connection, const Error& error) override;

    // The URL's cache key, "RIImageLoader-<hash>".
    static std::string cacheKeyForURL(const std::string& url);
    static uint32_t hashString(const std::string& text);
    // The domain of the "not an image" error: the URL's host, or RIImageLoaderErrorDomain.
    static std::string errorDomainForURL(const std::string& url);
    // The decoded image of a loaded notification, while it is being posted.
    static std::shared_ptr<UIImage> imageFromNotification(const NSNotification& notification);
    static std::optional<Error> errorFromNotification(const NSNotification& notification);

private:
    using Table = std::map<std::string, std::shared_ptr<RIImageLoadConnection>>;
    void removeFromTable(const std::string& url);
    void post(const std::string& name, const std::string& url, std::shared_ptr<UIImage> image, std::optional<Error> error);

    std::mutex _connectionsLock;
    Table _currentConnections; // under _connectionsLock
    std::atomic<std::shared_ptr<const Table>> _snapshot { std::make_shared<const Table>() };
};
