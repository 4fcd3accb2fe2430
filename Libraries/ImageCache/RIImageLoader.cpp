/*
 * Answers image requests from the cache or by a download shared between callers. On a miss the
 * observer is registered, a connection enters _currentConnections and a timer starts it. Its end
 * comes back through the two delegate callbacks, which store a body that decodes, post the result
 * on the main thread and clean up. Every change of the table is made under _connectionsLock and
 * publishes a new _snapshot for readers.
 */
#include "Libraries/ImageCache/RIImageLoader.h"

#include "Libraries/ImageCache/RICache.h"
#include "Platform/Dispatch/DispatchOnce.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSTimer.h"

static constexpr double kCacheLifetime = 604800;

// The image of the notification being posted now (posts happen on the main thread only).
static std::shared_ptr<UIImage> s_postingImage;
static std::string s_postingName;

std::shared_ptr<RIImageLoader> RIImageLoader::sharedImageLoader()
{
    static DispatchOnce once;
    static std::shared_ptr<RIImageLoader> shared;
    dispatch_once(once, [] { shared = std::make_shared<RIImageLoader>(Private {}); });
    return shared;
}

uint32_t RIImageLoader::hashString(const std::string& text)
{
    // The multiplication wraps modulo 2^32. Bytes are taken as unsigned, because a negative char
    // would flip the upper bits too. For "a" the result is 3826002220. A change here would orphan
    // the files already cached under the old keys.
    uint32_t hash = 2166136261u;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 16777619u;
    }
    return hash;
}

// Only digits follow the prefix, so RICache accepts the key as a file name whatever the URL
// contains.
std::string RIImageLoader::cacheKeyForURL(const std::string& url) { return "RIImageLoader-" + std::to_string(hashString(url)); }

static std::string hostOfURL(const std::string& url)
{
    auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return {};
    auto start = scheme + 3;
    auto end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (auto at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);
    // A bracketed IPv6 address holds colons, so it must be handled before the port is cut at the
    // first colon: "[::1]:80" gives "::1".
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

std::string RIImageLoader::errorDomainForURL(const std::string& url)
{
    std::string host = hostOfURL(url);
    return host.empty() ? RIImageLoaderErrorDomain : host;
}

std::shared_ptr<UIImage> RIImageLoader::imageForURL(const std::string& url, const std::shared_ptr<Object>& observer)
{
    if (url.empty())
        return nullptr;
    // A hit registers nothing and posts nothing, so the returned image is the caller's only
    // answer.
    if (auto image = RICache::currentCache()->imageForKey(cacheKeyForURL(url)))
        return image;
    loadImageForURL(url, observer);
    return nullptr;
}

void RIImageLoader::loadImageForURL(const std::string& url, const std::shared_ptr<Object>& observer)
{
    if (url.empty())
        return;
    // An object that does not adopt RIImageLoaderObserver is not registered, but the download
    // still starts. Registration comes first so that a quick result is not missed.
    if (observer && dynamic_cast<RIImageLoaderObserver*>(observer.get())) {
        auto center = NSNotificationCenter::defaultCenter();
        auto self = shared_from_this();
        std::weak_ptr<Object> weak = observer;
        auto key = cacheKeyForURL(url);
        center->addObserver(observer, [weak](const NSNotification& notification) {
            // Locking keeps the observer alive for the length of the call; the block itself does
            // not.
            if (auto target = weak.lock())
                dynamic_cast<RIImageLoaderObserver*>(target.get())->imageLoaderDidLoad(notification);
        }, kRIImageLoaderNotificationLoaded + key, self);
        center->addObserver(observer, [weak](const NSNotification& notification) {
            if (auto target = weak.lock())
                dynamic_cast<RIImageLoaderObserver*>(target.get())->imageLoaderDidFailToLoad(notification);
        }, kRIImageLoaderNotificationLoadFailed + key, self);
    }
    loadImageForURL(url);
}

std::shared_ptr<RIImageLoadConnection> RIImageLoader::loadImageForURL(const std::string& url)
{
    if (auto running = loadingConnectionForURL(url))
        return running;
    auto self = std::static_pointer_cast<RIImageLoader>(shared_from_this());
    auto connection = RIImageLoadConnection::initWithImageURL(url, self);
    {
        std::lock_guard guard(_connectionsLock);
        auto [it, inserted] = _currentConnections.emplace(url, connection);
        if (!inserted)
            return it->second; // another thread started it meanwhile
        // Published while the lock is held, so that an older table cannot overwrite a newer one.
        _snapshot = std::make_shared<const Table>(_currentConnections);
    }
    // Started on the main loop in its default mode: a loop that another thread may never run
    // would leave the URL "loading" for ever.
    std::weak_ptr<RIImageLoadConnection> weak = connection;
    auto timer = NSTimer::make(0.01, false, [weak](NSTimer&) {
        if (auto pending = weak.lock()) {
            pending->setStartTimer(nullptr);
            pending->start();
        }
    });
    // Recorded before the loop can fire the timer; the other way round, a spent timer could be
    // stored after the block had cleared it.
    connection->setStartTimer(timer);
    NSRunLoop::mainRunLoop()->addTimer(timer, NSDefaultRunLoopMode);
    return connection;
}

std::shared_ptr<RIImageLoadConnection> RIImageLoader::loadingConnectionForURL(const std::string& url) const
{
    // The loaded pointer keeps this table alive during the search, even if a writer publishes
    // another.
    auto snapshot = _snapshot.load();
    auto found = snapshot->find(url);
    return found == snapshot->end() ? nullptr : found->second;
}

bool RIImageLoader::hasLoadedImageURL(const std::string& url) const { return RICache::currentCache()->hasCacheForKey(cacheKeyForURL(url)); }

void RIImageLoader::cancelLoadForURL(const std::string& url)
{
    auto connection = loadingConnectionForURL(url);
    if (!connection)
        return;
    if (auto timer = connection->startTimer()) {
        timer->invalidate();
        connection->setStartTimer(nullptr);
    }
    connection->cancel();
    cleanUpConnection(*connection);
}

void RIImageLoader::removeObserver(const Object* observer)
{
    // Every observation of the observer whose object is this loader.
    NSNotificationCenter::defaultCenter()->removeObserver(observer, "", this);
}

void RIImageLoader::removeObserver(const Object* observer, const std::string& url)
{
    auto key = cacheKeyForURL(url);
    auto center = NSNotificationCenter::defaultCenter();
    center->removeObserver(observer, kRIImageLoaderNotificationLoaded + key, this);
    center->removeObserver(observer, kRIImageLoaderNotificationLoadFailed + key, this);
}

void RIImageLoader::clearCacheForURL(const std::string& url, const std::optional<std::string>& style)
{
    std::string key = cacheKeyForURL(url);
    // With a style only the styled entry is removed; the picture under the URL's own key stays.
    if (style)
        key += "-" + std::to_string(hashString(*style));
    RICache::currentCache()->removeCacheForKey(key);
}

void RIImageLoader::removeFromTable(const std::string& url)
{
    std::lock_guard guard(_connectionsLock);
    if (_currentConnections.erase(url))
        _snapshot = std::make_shared<const Table>(_currentConnections);
}

void RIImageLoader::cleanUpConnection(RIImageLoadConnection& connection)
{
    if (connection.imageURL().empty())
        return;
    connection.setDelegate({});
    std::lock_guard guard(_connectionsLock);
    auto found = _currentConnections.find(connection.imageURL());
    // Compared by identity: an observer told of the result may have started a new load of the same
    // URL, whose entry must stay.
    if (found != _currentConnections.end() && found->second.get() == &connection) {
        _currentConnections.erase(found);
        _snapshot = std::make_shared<const Table>(_currentConnections);
    }
}

void RIImageLoader::post(const std::string& name, const std::string& url, std::shared_ptr<UIImage> image, std::optional<Error> error)
{
    auto self = shared_from_this();
    auto deliver = [self, name, url, image, error] {
        Value userInfo = Value::makeDictionary({ { "imageURL", url } });
        if (error)
            userInfo.set("error", Value::makeDictionary({ { "domain", error->domain }, { "code", error->code }, { "userInfo", error->userInfo } }));
        // An observer may cause another post from inside its callback; saving and restoring lets
        // the outer post's remaining observers still find their image.
        auto previousImage = std::move(s_postingImage);
        auto previousName = std::move(s_postingName);
        s_postingImage = image;
        s_postingName = name;
        NSNotificationCenter::defaultCenter()->postNotificationName(name, self, userInfo);
        s_postingImage = std::move(previousImage);
        s_postingName = std::move(previousName);
    };
    // Both ways return only after the observers have run. A sync to the main queue from the main
    // thread would deadlock, hence the direct call. The caller must not hold _connectionsLock, as
    // an observer may start a load, which takes it.
    if (dispatchIsMainThread())
        deliver();
    else
        DispatchQueue::main()->sync(deliver);
}

std::shared_ptr<UIImage> RIImageLoader::imageFromNotification(const NSNotification& notification)
{
    if (!dispatchIsMainThread() || notification.name != s_postingName)
        return nullptr;
    return s_postingImage;
}

std::optional<Error> RIImageLoader::errorFromNotification(const NSNotification& notification)
{
    const Value& error = notification.userInfo["error"];
    if (!error.isDictionary())
        return std::nullopt;
    return Error(error["domain"].stringValue(), long(error["code"].intValue()), error["userInfo"]);
}

void RIImageLoader::imageLoadConnectionDidFinishLoading(RIImageLoadConnection& connection)
{
    // The table may hold the last reference; without this one, erasing the entry could destroy the
    // connection while it is still in use.
    auto keep = connection.shared_from_this();
    std::string url = connection.imageURL();
    std::string key = cacheKeyForURL(url);
    // Any body that decodes counts, whatever the status.
    auto image = UIImage::imageWithData(connection.responseData());
    if (image) {
        RICache::currentCache()->setData(connection.responseData(), key, kCacheLifetime);
        // Removed before the post, so that an observer that loads the URL again gets a new
        // download and not this finished connection.
        removeFromTable(url);
        post(kRIImageLoaderNotificationLoaded + key, url, image, std::nullopt);
    } else {
        Error error(errorDomainForURL(url), 406);
        post(kRIImageLoaderNotificationLoadFailed + key, url, nullptr, error);
    }
    cleanUpConnection(connection);
}

void RIImageLoader::imageLoadConnectionDidFailWithError(RIImageLoadConnection& connection, const Error& error)
{
    auto keep = connection.shared_from_this();
    std::string url = connection.imageURL();
    // Out of the table before the post, so an observer can retry from its callback;
    // cleanUpConnection then spares the new entry.
    removeFromTable(url);
    post(kRIImageLoaderNotificationLoadFailed + cacheKeyForURL(url), url, nullptr, error);
    cleanUpConnection(connection);
}
