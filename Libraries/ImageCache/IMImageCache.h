// IMImageCache: the second image pipeline's cache. Decoded images live in a memory cache with a
// cost limit in bytes of decoded pixels that evicts the least recently used; their encoded bytes
// live in files under <Caches>/com.pellbrook.IMImageCache.<ns>, one per key, named by the key's MD5
// in lowercase hex.
//
// Threads: every disk write, removal, clean-up, the queued disk lookup and the existence test run
// on one serial queue (ioQueue), one at a time in the order queued. The synchronous disk reads
// (imageFromDiskCacheForKey, diskImageForKey, getSize, getDiskCount) run on the caller's thread.
// The memory cache may be used from any thread. Done and completion blocks run on the main
// thread: directly when the answer is ready there, otherwise queued to the main queue (never
// waited for, so a main thread that waits for ioQueue cannot deadlock with them).
//
// Sizes and totals are counted in 64 bits; the 32-bit answers saturate at their maximum.
// No operation reports an error: unreadable or undecodable files give no image.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Object.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class DispatchQueue;
class NSCache;
class NSFileManager;
class NSOperation;
class UIImage;

enum IMImageCacheSource : long {
    IMImageCacheSourceNone = 0,
    IMImageCacheSourceDisk = 1,
    IMImageCacheSourceMemory = 2,
};

using IMImageQueryCompletedBlock = std::function<void(std::shared_ptr<UIImage> image, IMImageCacheSource source)>;
using IMImageCalculateSizeBlock = std::function<void(uint32_t fileCount, uint32_t totalSize)>;

class IMImageCache final : public Object {
public:
    static std::shared_ptr<IMImageCache> sharedImageCache();
    // The namespace "default".
    static std::shared_ptr<IMImageCache> make();
    static std::shared_ptr<IMImageCache> initWithNamespace(const std::string& ns);
    ~IMImageCache() override;

    std::string cachedFileNameForKey(const std::optional<std::string>& key) const;
    std::string cachePathForKey(const std::optional<std::string>& key, const std::string& path) const;
    std::string defaultCachePathForKey(const std::optional<std::string>& key) const;
    void addReadOnlyCachePath(const std::string& path);

    // Memory always; with toDisk, the given bytes (recalculate NO) or bytes encoded from the
    // image (PNG, or JPEG at quality 1 when the given bytes are not PNG) are queued for disk.
    void storeImage(const std::shared_ptr<UIImage>& image, bool recalculate, const std::optional<Data>& data,
        const std::optional<std::string>& key, bool toDisk);
    // The same, taking the bytes instead of copying them.
    void storeImage(const std::shared_ptr<UIImage>& image, bool recalculate, std::optional<Data>&& data,
        const std::optional<std::string>& key, bool toDisk);
    void storeImage(const std::shared_ptr<UIImage>& image, const std::optional<std::string>& key) { storeImage(image, true, std::nullopt, key, true); }
    void storeImage(const std::shared_ptr<UIImage>& image, const std::optional<std::string>& key, bool toDisk) { storeImage(image, true, std::nullopt, key, toDisk); }

    // A nil key or a memory hit answers at once on the calling thread and returns nothing.
    // Otherwise the lookup is queued and a token is returned: cancelling it before the lookup
    // starts means done is never called. A disk miss still answers (nil, Disk).
    std::shared_ptr<NSOperation> queryDiskCacheForKey(const std::optional<std::string>& key, IMImageQueryCompletedBlock done);
    std::shared_ptr<UIImage> imageFromMemoryCacheForKey(const std::string& key) const;
    std::shared_ptr<UIImage> imageFromDiskCacheForKey(const std::string& key);
    std::optional<Data> diskImageDataBySearchingAllPathsForKey(const std::string& key) const;
    std::shared_ptr<UIImage> diskImageForKey(const std::string& key) const;
    std::shared_ptr<UIImage> scaledImageForKey(const std::string& key, const std::shared_ptr<UIImage>& image) const;
    // Waits for the disk work queued before it.
    bool diskImageExistsWithKey(const std::string& key);

    void removeImageForKey(const std::optional<std::string>& key) { removeImageForKey(key, true); }
    void removeImageForKey(const std::optional<std::string>& key, bool fromDisk);
    void clearMemory();
    void clearDisk() { clearDiskOnCompletion(nullptr); }
    void clearDiskOnCompletion(std::function<void()> completion);
    // Deletes files older than maxCacheAge, then, over maxCacheSize, the oldest down to half of it.
    void cleanDisk();
    // cleanDisk under a background task of the application, held until the clean-up has run.
    void backgroundCleanDisk();

    uint32_t getSize() const;
    uint32_t getDiskCount() const;
    void calculateSizeWithCompletionBlock(IMImageCalculateSizeBlock completion);

    int32_t maxCacheAge() const { return _maxCacheAge; }
    void setMaxCacheAge(int32_t seconds) { _maxCacheAge = seconds; }
    uint32_t maxCacheSize() const { return _maxCacheSize; }
    void setMaxCacheSize(uint32_t bytes) { _maxCacheSize = bytes; }
    uint32_t maxMemoryCost() const;
    void setMaxMemoryCost(uint32_t cost);
    const std::string& diskCachePath() const { return _diskCachePath; }
    const std::shared_ptr<NSCache>& memCache() const { return _memCache; }
    const std::shared_ptr<DispatchQueue>& ioQueue() const { return _ioQueue; }

    // The memory cost of an image: the bytes of its decoded pixels (four a pixel, at its scale).
    static uint64_t costForImage(const std::shared_ptr<UIImage>& image);
    // The memory cache's limit until set: a quarter of physical memory, at most 256 MB, so paging
    // through large photos cannot grow the heap without bound (nothing here posts memory warnings).
    static uint64_t defaultMaxMemoryCost();

private:
    explicit IMImageCache(const std::string& ns);
    void registerForNotifications();
    // Runs the block on the main thread: directly when already there, else queued.
    static void deliverOnMain(std::function<void()> block);

    std::shared_ptr<NSCache> _memCache;
    std::string _diskCachePath;
    mutable std::mutex _customPathsLock;
    std::vector<std::string> _customPaths;
    std::shared_ptr<DispatchQueue> _ioQueue;
    std::shared_ptr<NSFileManager> _fileManager; // on _ioQueue only
    std::atomic<int32_t> _maxCacheAge { 604800 };
    std::atomic<uint32_t> _maxCacheSize { 0 };
};
