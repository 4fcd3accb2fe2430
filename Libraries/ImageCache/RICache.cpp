#include "Libraries/ImageCache/RICache.h"

#include "Platform/Dispatch/DispatchOnce.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSCache.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Graphics/UIImage.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <sys/stat.h>

static constexpr const char* kIndexFileName = "RICache.plist";
// Room for a few screens of decoded photos and thumbnails.
static constexpr uint64_t kDecodedImagesCost = 32ull << 20;

namespace {

// What tells one version of a file from another: every write lands as a new file renamed over
// the old one (a new inode), and a change in place moves the size or the times.
struct FileIdentity {
    dev_t device {};
    ino_t inode {};
    off_t size {};
    timespec modified {};
    timespec changed {};

    static std::optional<FileIdentity> of(const std::string& path)
    {
        struct stat info;
        if (::stat(path.c_str(), &info) != 0)
            return std::nullopt;
        return FileIdentity { info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim };
    }
    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
            && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

class DecodedImage final : public Object {
public:
    DecodedImage(FileIdentity file, std::shared_ptr<UIImage> image)
        : file(file)
        , image(std::move(image))
    {
    }
    const FileIdentity file;
    const std::shared_ptr<UIImage> image;
};

} // namespace

bool RICache::isValidKey(const std::string& key)
{
    // The key becomes a path component: anything that would leave the directory, or name the
    // index, is refused.
    return !key.empty() && key != "." && key != ".." && key != kIndexFileName
        && key.find('/') == std::string::npos && key.find('\0') == std::string::npos;
}

std::shared_ptr<RICache> RICache::globalCache()
{
    static DispatchOnce once;
    static std::shared_ptr<RICache> shared;
    dispatch_once(once, [] {
        shared = make();
        shared->setDefaultTimeoutInterval(86400);
    });
    return shared;
}

std::shared_ptr<RICache> RICache::make()
{
    auto caches = NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true);
    std::string cachesDirectory = caches.empty() ? NSTemporaryDirectory() : caches.front();
    std::string processName = program_invocation_short_name;
    std::string identifier = NSBundle::mainBundle()->bundleIdentifier().value_or(processName);
    return makeInCachesDirectory(cachesDirectory, processName, identifier);
}

std::shared_ptr<RICache> RICache::makeInCachesDirectory(
    const std::string& cachesDirectory, const std::string& processName, const std::string& identifier)
{
    auto oldDirectory = stringByAppendingPathComponent(
        stringByAppendingPathComponent(cachesDirectory, processName), "RICache");
    auto directory = stringByAppendingPathComponent(
        stringByAppendingPathComponent(cachesDirectory, identifier), "RICache");
    // The old location is only dropped when it is not the one in use: otherwise every start
    // would wipe the live cache.
    if (oldDirectory != directory)
        (void)NSFileManager::defaultManager()->removeItemAtPath(oldDirectory);
    return initWithCacheDirectory(directory);
}

std::shared_ptr<RICache> RICache::initWithCacheDirectory(const std::string& directory)
{
    auto cache = std::shared_ptr<RICache>(new RICache(directory));
    // Decoded images can all be made again: a memory warning drops them.
    std::weak_ptr<NSCache> decoded = cache->_decodedImages;
    NSNotificationCenter::defaultCenter()->addObserver(
        cache,
        [decoded](const NSNotification&) {
            if (auto images = decoded.lock())
                images->removeAllObjects();
        },
        "UIApplicationDidReceiveMemoryWarningNotification");
    return cache;
}

RICache::~RICache()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

RICache::RICache(std::string directory)
    : _directory(std::move(directory))
{
    _cacheInfoQueue = DispatchQueue::make("com.tuvalent.ricache.info");
    _frozenCacheInfoQueue = DispatchQueue::make("com.tuvalent.ricache.info.frozen");
    _decodedImages = NSCache::make();
    _decodedImages->setTotalCostLimit(kDecodedImagesCost);
    for (size_t lane = 0; lane < kDiskLanes; ++lane)
        _diskQueues[lane] = DispatchQueue::make(
            "com.tuvalent.ricache.disk", DispatchQueueAttribute::Serial, DispatchQueuePriority::Low);

    auto fileManager = NSFileManager::defaultManager();
    auto indexData = dataWithContentsOfFile(stringByAppendingPathComponent(_directory, kIndexFileName));
    if (indexData.ok()) {
        auto plist = NSPropertyListSerialization::propertyListWithData(indexData.value());
        if (plist.ok() && plist.value().isDictionary()) {
            for (const auto& [key, value] : *plist.value().dictionary()) {
                // A damaged or foreign index may hold anything: keep only dated, valid keys.
                if (isValidKey(key) && value.isDate())
                    _cacheInfo.emplace(key, value);
            }
        }
    }
    (void)fileManager->createDirectoryAtPath(_directory, true);

    // Start-up purge: the entry expires when now reaches its date.
    Date now = Date::now();
    for (auto it = _cacheInfo.begin(); it != _cacheInfo.end();) {
        if (now >= *it->second.date()) {
            (void)fileManager->removeItemAtPath(pathForKey(it->first));
            it = _cacheInfo.erase(it);
        } else {
            ++it;
        }
    }
    _frozenCacheInfo = _cacheInfo;

    // Files the index does not list are never served: stored before a crash let the index's save
    // happen, under a damaged index, or with no lifetime. No later step would remove them.
    // Temporaries that killed writes left go too (those a writer holds now stay).
    (void)removeStaleWriteTemporaries(_directory);
    if (auto names = fileManager->contentsOfDirectoryAtPath(_directory); names.ok())
        for (auto& name : *names) {
            if (name == kIndexFileName || _cacheInfo.contains(name))
                continue;
            bool isDirectory = false;
            auto path = stringByAppendingPathComponent(_directory, name);
            if (fileManager->fileExistsAtPath(path, &isDirectory) && !isDirectory && isValidKey(name)
                && !isWriteTemporaryName(name))
                (void)fileManager->removeItemAtPath(path);
        }
}

std::string RICache::pathForKey(const std::string& key) const
{
    return stringByAppendingPathComponent(_directory, key);
}

const std::shared_ptr<DispatchQueue>& RICache::diskQueueForKey(const std::string& key) const
{
    return _diskQueues[std::hash<std::string> {}(key) % kDiskLanes];
}

// Reading

bool RICache::hasCacheForKey(const std::string& key) const
{
    if (!isValidKey(key))
        return false;
    std::optional<Date> expiry;
    _frozenCacheInfoQueue->sync([&] {
        auto found = _frozenCacheInfo.find(key);
        if (found != _frozenCacheInfo.end())
            expiry = found->second.date();
    });
    if (!expiry || *expiry <= Date::now())
        return false;
    return NSFileManager::defaultManager()->fileExistsAtPath(pathForKey(key));
}

std::optional<Data> RICache::dataForKey(const std::string& key) const
{
    if (!hasCacheForKey(key))
        return std::nullopt;
    auto data = dataWithContentsOfFile(pathForKey(key));
    if (!data.ok())
        return std::nullopt;
    return std::move(data).value();
}

namespace {

// Well-formed UTF-8: no stray continuation bytes, cut sequences, overlong forms, surrogates or
// values above U+10FFFF.
bool isUTF8(const std::string& text)
{
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    auto* end = p + text.size();
    while (p < end) {
        unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        size_t need;
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte
        if (b >= 0xC2 && b <= 0xDF)
            need = 1;
        else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        } else
            return false;
        if (size_t(end - p) <= need || p[1] < low || p[1] > high)
            return false;
        for (size_t i = 2; i <= need; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return false;
        p += need + 1;
    }
    return true;
}

} // namespace

std::optional<std::string> RICache::stringForKey(const std::string& key) const
{
    auto data = dataForKey(key);
    if (!data)
        return std::nullopt;
    std::string text = data->toString();
    if (!isUTF8(text))
        return std::nullopt; // as the platform gives no string for bytes that do not decode
    return text;
}

std::shared_ptr<UIImage> RICache::imageForKey(const std::string& key) const
{
    if (!isValidKey(key))
        return nullptr;
    auto path = pathForKey(key);
    auto file = FileIdentity::of(path);
    if (!file) {
        forgetDecodedImage(key);
        return nullptr;
    }
    if (auto kept = std::static_pointer_cast<DecodedImage>(_decodedImages->objectForKey(key));
        kept && kept->file == *file)
        return kept->image;
    try {
        auto data = dataWithContentsOfFile(path);
        if (!data.ok())
            return nullptr;
        auto image = UIImage::imageWithData(data.value());
        // Kept only when the file read is still the one looked at: a write landing meanwhile
        // would otherwise leave its old picture standing for the new file.
        if (image && FileIdentity::of(path) == file) {
            CGSize size = image->size();
            double scale = image->scale();
            _decodedImages->setObject(std::make_shared<DecodedImage>(*file, image), key,
                uint64_t(size.width * scale * size.height * scale * 4));
        }
        return image;
    } catch (const std::exception&) {
        return nullptr;
    }
}

void RICache::forgetDecodedImage(const std::string& key) const
{
    // A picture decoded from the file now on disk stays: a reader may have decoded the new file
    // between the write landing and this call, and dropping it would only decode it again.
    auto kept = std::static_pointer_cast<DecodedImage>(_decodedImages->objectForKey(key));
    if (!kept)
        return;
    auto file = FileIdentity::of(pathForKey(key));
    if (file && kept->file == *file)
        return;
    _decodedImages->removeObjectForKey(key);
}

Value RICache::plistForKey(const std::string& key) const
{
    auto data = dataForKey(key);
    if (!data)
        return Value();
    auto plist = NSPropertyListSerialization::propertyListWithData(*data);
    return plist.ok() ? plist.value() : Value();
}

Value RICache::objectForKey(const std::string& key) const
{
    auto data = dataForKey(key);
    if (!data)
        return Value();
    auto object = NSKeyedUnarchiver::unarchiveObjectWithData(*data);
    return object.ok() ? object.value() : Value();
}

// Storing

void RICache::setData(const Data& data, const std::string& key, double timeoutInterval)
{
    if (!isValidKey(key))
        return;
    auto self = std::static_pointer_cast<RICache>(shared_from_this());
    auto path = pathForKey(key);
    diskQueueForKey(key)->async([self, data, path, key] {
        (void)writeToFile(data, path, NSDataWritingAtomic);
        self->forgetDecodedImage(key);
    });
    setCacheTimeoutInterval(timeoutInterval, key);
}

void RICache::setString(const std::string& string, const std::string& key, double timeoutInterval)
{
    setData(Data::fromString(string), key, timeoutInterval);
}

void RICache::setImage(const std::shared_ptr<UIImage>& image, const std::string& key, double timeoutInterval)
{
    if (!image)
        return;
    try {
        auto png = UIImagePNGRepresentation(image);
        if (png.ok())
            setData(png.value(), key, timeoutInterval);
    } catch (const std::exception&) {
        // An image that cannot be encoded is not stored.
    }
}

void RICache::setPlist(const Value& plist, const std::string& key, double timeoutInterval)
{
    auto data = NSPropertyListSerialization::dataWithPropertyList(plist, NSPropertyListFormat::Binary);
    if (data.ok())
        setData(data.value(), key, timeoutInterval);
}

void RICache::setObject(const Value& object, const std::string& key, double timeoutInterval)
{
    auto data = NSKeyedArchiver::archivedDataWithRootObject(object);
    if (data.ok())
        setData(data.value(), key, timeoutInterval);
}

void RICache::copyFilePath(const std::string& source, const std::string& key, double timeoutInterval)
{
    if (!isValidKey(key))
        return;
    auto self = std::static_pointer_cast<RICache>(shared_from_this());
    auto path = pathForKey(key);
    diskQueueForKey(key)->async([self, source, path, key] {
        // Copy beside the target, then rename over it: a key that already had a file gets the
        // new contents (a plain copy would refuse the existing destination).
        auto fileManager = NSFileManager::defaultManager();
        static std::atomic<unsigned long> copies { 0 };
        auto temporary
            = stringByDeletingLastPathComponent(path) + "/.RICache-copy-" + std::to_string(++copies);
        (void)fileManager->removeItemAtPath(temporary);
        if (!fileManager->copyItemAtPath(source, temporary).ok())
            return;
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            (void)fileManager->removeItemAtPath(temporary);
        self->forgetDecodedImage(key);
    });
    setCacheTimeoutInterval(timeoutInterval, key);
}

// Removing

void RICache::removeCacheForKey(const std::string& key)
{
    if (!isValidKey(key))
        return;
    auto self = std::static_pointer_cast<RICache>(shared_from_this());
    auto path = pathForKey(key);
    diskQueueForKey(key)->async([self, path, key] {
        (void)NSFileManager::defaultManager()->removeItemAtPath(path);
        self->forgetDecodedImage(key);
    });
    setCacheTimeoutInterval(0, key);
}

void RICache::clearCache()
{
    auto self = std::static_pointer_cast<RICache>(shared_from_this());
    _cacheInfoQueue->sync([&] {
        for (const auto& entry : _cacheInfo) {
            const std::string& key = entry.first;
            if (!isValidKey(key))
                continue;
            // Through the key's lane, after any write of it still queued.
            auto path = pathForKey(key);
            diskQueueForKey(key)->sync([&] {
                (void)NSFileManager::defaultManager()->removeItemAtPath(path);
                forgetDecodedImage(key);
            });
        }
        _cacheInfo.clear();
        _frozenCacheInfoQueue->sync([&] { _frozenCacheInfo = _cacheInfo; });
        setNeedsSave();
    });
}

// Index upkeep

void RICache::setCacheTimeoutInterval(double timeoutInterval, const std::string& key)
{
    // A key that is no file name never enters the index: clearing removes every indexed key's
    // file, and "" or ".." would name the cache's folder or the one above it.
    if (!isValidKey(key))
        return;
    std::optional<Date> expiry;
    if (timeoutInterval > 0)
        expiry = Date::now().dateByAddingTimeInterval(timeoutInterval);
    _frozenCacheInfoQueue->sync([&] {
        if (expiry)
            _frozenCacheInfo[key] = *expiry;
        else
            _frozenCacheInfo.erase(key);
    });
    auto self = std::static_pointer_cast<RICache>(shared_from_this());
    _cacheInfoQueue->async([self, key, expiry] {
        if (expiry)
            self->_cacheInfo[key] = *expiry;
        else
            self->_cacheInfo.erase(key);
        self->_frozenCacheInfoQueue->sync([&] { self->_frozenCacheInfo = self->_cacheInfo; });
        self->setNeedsSave();
    });
}

void RICache::setNeedsSave()
{
    auto self = std::static_pointer_cast<RICache>(shared_from_this());
    _cacheInfoQueue->async([self] {
        if (self->_needsSave)
            return;
        self->_needsSave = true;
        self->_cacheInfoQueue->after(0.5, [self] {
            if (!self->_needsSave)
                return;
            self->saveCacheInfo();
            self->_needsSave = false;
        });
    });
}

void RICache::saveCacheInfo()
{
    // The XML index holds dates up to the last second of year 9999: a later expiry (a lifetime
    // meant as "never") is saved as that second, so no entry keeps the others from being saved.
    const Date latest = Date::fromTimeIntervalSince1970(253402300799.0);
    ValueDictionary index;
    for (const auto& [key, expiry] : _cacheInfo) {
        auto date = expiry.date();
        index.insert_or_assign(key, date && !(*date <= latest) ? Value(latest) : expiry);
    }
    std::string path = stringByAppendingPathComponent(_directory, kIndexFileName);
    auto data = NSPropertyListSerialization::dataWithPropertyList(
        Value(std::move(index)), NSPropertyListFormat::XML);
    if (!data.ok()) {
        NSLog("RICache: cannot save %@: %@", path, data.error().description());
        return;
    }
    if (auto written = writeToFile(data.value(), path, NSDataWritingAtomic); !written.ok())
        NSLog("RICache: cannot save %@: %@", path, written.error().description());
}

ValueDictionary RICache::frozenCacheInfo() const
{
    ValueDictionary info;
    _frozenCacheInfoQueue->sync([&] { info = _frozenCacheInfo; });
    return info;
}

void RICache::setFrozenCacheInfo(ValueDictionary info)
{
    _frozenCacheInfoQueue->sync([&] { _frozenCacheInfo = std::move(info); });
}
