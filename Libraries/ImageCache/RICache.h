// RICache: a persistent key/value cache, one file per key in a directory, with an index that
// gives every key an expiry date ("RICache.plist", an XML property list of key -> date).
//
// Any thread may call any operation. Reads run on the caller's thread and consult an immutable
// snapshot of the index (the frozen index) behind its own serial queue; the master index is
// touched only on its serial queue, which also coalesces saves of the index file (one write per
// half second of changes). File writes, copies and removals are queued and return at once; those
// of one key run in the order queued (each key has its lane), different keys may overlap.
//
// Decoded images are kept in memory (within a cost limit, dropped on a memory warning) with the
// identity of the file they came from: a read whose file has changed since, by any writer,
// decodes it again.
//
// Keys are file names: an empty key, ".", "..", a key with "/" or NUL, and the index's own name
// are refused (stores and removals do nothing, reads give nothing). No operation reports an
// error: file-system failures are ignored and reads of missing or damaged files give nothing.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/Value.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

class DispatchQueue;
class NSCache;
class UIImage;

class RICache final : public Object {
public:
    // The shared cache (default lifetime one day); currentCache() is the same object.
    static std::shared_ptr<RICache> globalCache();
    static std::shared_ptr<RICache> currentCache() { return globalCache(); }

    // <Caches>/<bundle identifier>/RICache, after removing the old <Caches>/<process name>/RICache
    // (unless that is the same directory). Its default lifetime is 0.
    static std::shared_ptr<RICache> make();
    // The same within a given Caches directory, process name and bundle identifier.
    static std::shared_ptr<RICache> makeInCachesDirectory(
        const std::string& cachesDirectory, const std::string& processName, const std::string& bundleIdentifier);
    static std::shared_ptr<RICache> initWithCacheDirectory(const std::string& directory);
    ~RICache() override;

    bool hasCacheForKey(const std::string& key) const;
    std::optional<Data> dataForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    // Decodes the key's file whether or not its entry has expired.
    std::shared_ptr<UIImage> imageForKey(const std::string& key) const;
    Value plistForKey(const std::string& key) const;
    Value objectForKey(const std::string& key) const;

    void setData(const Data& data, const std::string& key) { setData(data, key, _defaultTimeoutInterval); }
    void setData(const Data& data, const std::string& key, double timeoutInterval);
    void setString(const std::string& string, const std::string& key) { setString(string, key, _defaultTimeoutInterval); }
    void setString(const std::string& string, const std::string& key, double timeoutInterval);
    // Stored as PNG, so that imageForKey reads it back.
    void setImage(const std::shared_ptr<UIImage>& image, const std::string& key) { setImage(image, key, _defaultTimeoutInterval); }
    void setImage(const std::shared_ptr<UIImage>& image, const std::string& key, double timeoutInterval);
    // A binary property list.
    void setPlist(const Value& plist, const std::string& key) { setPlist(plist, key, _defaultTimeoutInterval); }
    void setPlist(const Value& plist, const std::string& key, double timeoutInterval);
    // A keyed archive.
    void setObject(const Value& object, const std::string& key) { setObject(object, key, _defaultTimeoutInterval); }
    void setObject(const Value& object, const std::string& key, double timeoutInterval);
    // Copies the file, replacing what the key held.
    void copyFilePath(const std::string& path, const std::string& key) { copyFilePath(path, key, _defaultTimeoutInterval); }
    void copyFilePath(const std::string& path, const std::string& key, double timeoutInterval);

    void removeCacheForKey(const std::string& key);
    // Removes the files the index knows and empties the index.
    void clearCache();

    // Records the key's expiry (now + interval); an interval of 0 or less removes the key.
    void setCacheTimeoutInterval(double timeoutInterval, const std::string& key);
    void setNeedsSave();

    ValueDictionary frozenCacheInfo() const;
    void setFrozenCacheInfo(ValueDictionary info);
    double defaultTimeoutInterval() const { return _defaultTimeoutInterval; }
    void setDefaultTimeoutInterval(double interval) { _defaultTimeoutInterval = interval; }
    const std::string& directory() const { return _directory; }

    // Whether a key can name a file of this cache.
    static bool isValidKey(const std::string& key);

private:
    static constexpr size_t kDiskLanes = 16;

    explicit RICache(std::string directory);
    std::string pathForKey(const std::string& key) const;
    // The serial lane that carries every file operation of this key.
    const std::shared_ptr<DispatchQueue>& diskQueueForKey(const std::string& key) const;
    void saveCacheInfo();
    // Drops the key's decoded image; called once a change of its file has landed.
    void forgetDecodedImage(const std::string& key) const;

    std::shared_ptr<DispatchQueue> _cacheInfoQueue;
    std::shared_ptr<DispatchQueue> _frozenCacheInfoQueue;
    std::array<std::shared_ptr<DispatchQueue>, kDiskLanes> _diskQueues;
    std::shared_ptr<NSCache> _decodedImages; // key -> the image and its file's identity
    ValueDictionary _cacheInfo; // on _cacheInfoQueue only
    ValueDictionary _frozenCacheInfo; // on _frozenCacheInfoQueue only
    std::string _directory;
    bool _needsSave { false };
    double _defaultTimeoutInterval { 0 };
};
