/*
 * Keeps images in two levels: an NSCache weighted by decoded size, and a folder of files named by
 * the MD5 of their key. A lookup tries memory, then the folder, then the read-only paths, and an
 * image found on disk is decoded and put into memory for the next lookup. Stores, removals and
 * clean-ups of the folder run on the serial _ioQueue, so they take effect in the order they were
 * requested. Their blocks hold a strong reference, so the cache outlives its pending work. System
 * notifications trigger the emptying of memory and the trimming of the disk.
 */
#include "Libraries/ImageCache/IMImageCache.h"

#include "Libraries/ImageCache/IMImageScale.h"
#include "Libraries/ImageCache/UIImage+ForceDecode.h"
#include "Libraries/ImageCache/UIImage+MultiFormat.h"
#include "Platform/Dispatch/DispatchOnce.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Digest.h"
#include "Platform/Foundation/NSCache.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/NSOperation.h"
#include "Platform/UIKit/UIApplication.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unistd.h>

// The application's notification names (the UI kit posts them).
static const std::string kMemoryWarningNotification = "UIApplicationDidReceiveMemoryWarningNotification";
static const std::string kWillTerminateNotification = "UIApplicationWillTerminateNotification";
static const std::string kDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";

static const uint8_t kPNGSignature[8] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };

// The memory cache itself refuses an image costlier than its whole limit (and drops an older
// image under its key), so such a picture leaves the others in place.
static void keepInMemory(NSCache& memory, const std::shared_ptr<UIImage>& image, const std::string& key)
{
    memory.setObject(image, key, IMImageCache::costForImage(image));
}

// Clamps instead of wrapping: 5 GiB is reported as 4294967295, where a plain cast would give
// 1073741824.
static uint32_t saturated(uint64_t value)
{
    return value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : uint32_t(value);
}

std::shared_ptr<IMImageCache> IMImageCache::sharedImageCache()
{
    // Never destroyed: queue threads and other shared objects may still reach it while the
    // process exits, after the statics it stands on (the notification centre) are gone.
    static const auto* const shared = new std::shared_ptr<IMImageCache>(make());
    return *shared;
}

std::shared_ptr<IMImageCache> IMImageCache::make() { return initWithNamespace("default"); }

// Registration is a second step because shared_from_this works only once a shared_ptr owns the
// object, which is not yet so inside the constructor.
std::shared_ptr<IMImageCache> IMImageCache::initWithNamespace(const std::string& ns)
{
    auto cache = std::shared_ptr<IMImageCache>(new IMImageCache(ns));
    cache->registerForNotifications();
    return cache;
}

// The namespace ends both the memory cache's name and the folder's. Caches with different
// namespaces keep separate files; two with the same one share the folder, but each has its own
// memory and queue.
IMImageCache::IMImageCache(const std::string& ns)
{
    std::string fullNamespace = "com.pellbrook.IMImageCache." + ns;
    _ioQueue = DispatchQueue::make("com.pellbrook.IMImageCache");
    _memCache = NSCache::make();
    _memCache->setName(fullNamespace);
    _memCache->setTotalCostLimit(defaultMaxMemoryCost());
    auto caches = NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true);
    _diskCachePath = stringByAppendingPathComponent(caches.empty() ? NSTemporaryDirectory() : caches.front(), fullNamespace);
    // Waits until the file manager exists, so no later block on the queue can find it null. The
    // wait also makes capturing the bare this valid.
    _ioQueue->sync([this] { _fileManager = NSFileManager::make(); });
}

void IMImageCache::registerForNotifications()
{
    auto center = NSNotificationCenter::defaultCenter();
    auto self = std::static_pointer_cast<IMImageCache>(shared_from_this());
    // The blocks capture weakly: a strong capture would let the notification centre keep the cache
    // alive, and the destructor that removes the observer would not run.
    std::weak_ptr<IMImageCache> weak = self;
    center->addObserver(self, [weak](const NSNotification&) { if (auto cache = weak.lock()) cache->clearMemory(); }, kMemoryWarningNotification);
    center->addObserver(self, [weak](const NSNotification&) { if (auto cache = weak.lock()) cache->cleanDisk(); }, kWillTerminateNotification);
    center->addObserver(self, [weak](const NSNotification&) { if (auto cache = weak.lock()) cache->backgroundCleanDisk(); }, kDidEnterBackgroundNotification);
}

IMImageCache::~IMImageCache() { NSNotificationCenter::defaultCenter()->removeObserver(this); }

// On the main thread the block runs at once, before this call returns; from any other thread it
// runs later.
void IMImageCache::deliverOnMain(std::function<void()> block)
{
    if (dispatchIsMainThread())
        block();
    else
        DispatchQueue::main()->async(std::move(block));
}

// Paths

std::string IMImageCache::cachedFileNameForKey(const std::optional<std::string>& key) const
{
    // Keys such as URLs contain slashes and can be too long for a file name; the digest has a
    // fixed length and neither problem. A missing key gets the same name as an empty one.
    return md5String(key ? *key : std::string());
}

std::string IMImageCache::cachePathForKey(const std::optional<std::string>& key, const std::string& path) const
{
    return stringByAppendingPathComponent(path, cachedFileNameForKey(key));
}

std::string IMImageCache::defaultCachePathForKey(const std::optional<std::string>& key) const
{
    return cachePathForKey(key, _diskCachePath);
}

// Files in such a folder must be named by cachedFileNameForKey to be found. Folders are searched
// in the order they were added, and a repeated path is ignored.
void IMImageCache::addReadOnlyCachePath(const std::string& path)
{
    std::lock_guard guard(_customPathsLock);
    if (std::find(_customPaths.begin(), _customPaths.end(), path) == _customPaths.end())
        _customPaths.push_back(path);
}

// Storing

uint64_t IMImageCache::costForImage(const std::shared_ptr<UIImage>& image)
{
    if (!image)
        return 0;
    CGSize size = image->size();
    double scale = image->scale();
    // Four bytes for each pixel of the decoded bitmap: 100 x 50 points at scale 2 are 200 x 100
    // pixels, which cost 80000.
    double cost = size.width * scale * size.height * scale * 4;
    // Casting a negative or NaN double to an unsigned integer is undefined, so both end up as 0
    // here.
    return cost > 0 ? uint64_t(cost) : 0;
}

// A quarter of the physical memory, at most 256 MiB: 512 MiB of RAM gives 128 MiB, and 2 GiB gives
// the cap. If sysconf fails, the cap is used.
uint64_t IMImageCache::defaultMaxMemoryCost()
{
    constexpr uint64_t cap = 256ull << 20;
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return cap;
    return std::min(cap, uint64_t(pages) * uint64_t(pageSize) / 4);
}

void IMImageCache::storeImage(const std::shared_ptr<UIImage>& image, bool recalculate, const std::optional<Data>& data,
    const std::optional<std::string>& key, bool toDisk)
{
    // Only bytes that go to disk are worth a copy.
    storeImage(image, recalculate, toDisk ? std::optional<Data>(data) : std::optional<Data>(), key, toDisk);
}

// The image is in memory when this returns, while the file appears later. Without an image or a
// key nothing happens. The data is moved from only when it goes to disk.
void IMImageCache::storeImage(const std::shared_ptr<UIImage>& image, bool recalculate, std::optional<Data>&& data,
    const std::optional<std::string>& key, bool toDisk)
{
    if (!image || !key)
        return;
    keepInMemory(*_memCache, image, *key);
    if (!toDisk)
        return;
    auto self = std::static_pointer_cast<IMImageCache>(shared_from_this());
    std::string path = defaultCachePathForKey(key);
    // Encoding happens inside the block, so the caller does not wait for it. The lambda is mutable
    // because it replaces its own captured bytes.
    _ioQueue->async([self, image, recalculate, bytes = std::move(data), path]() mutable {
        if (recalculate || !bytes) {
            // Decides the format when encoding is needed. With no data, or fewer than 8 bytes, the
            // lossless PNG is chosen; those tests come first so that memcmp cannot read past the
            // end. Longer data keeps PNG if it starts with the signature, else becomes JPEG. Data
            // that needs no recalculation is written as it came, whatever its format.
            bool png = !bytes || bytes->length() < 8 || std::memcmp(bytes->bytes(), kPNGSignature, 8) == 0;
            auto encoded = png ? UIImagePNGRepresentation(image) : UIImageJPEGRepresentation(image, 1.0);
            bytes = encoded.ok() ? std::optional<Data>(std::move(encoded.value())) : std::nullopt;
        }
        // A failed encoding ends here and leaves a file already stored under this key as it was.
        if (!bytes)
            return;
        auto fileManager = NSFileManager::make();
        // The constructor works out the path without creating the folder, so the first store may
        // have to.
        if (!fileManager->fileExistsAtPath(self->_diskCachePath))
            (void)fileManager->createDirectoryAtPath(self->_diskCachePath, true);
        // Readers outside ioQueue never see a part of the file; a file lost in a crash is only
        // fetched again, so no flush holds the queue (and the disk) up for every picture.
        (void)writeToFile(*bytes, path, NSDataWritingAtomic | NSDataWritingWithoutFlush);
    });
}

// Looking up

std::shared_ptr<NSOperation> IMImageCache::queryDiskCacheForKey(const std::optional<std::string>& key, IMImageQueryCompletedBlock done)
{
    // Its empty block does no work: the operation is a cancel flag that the queued block checks. A
    // null return means nothing was queued, either because done has already been called or because
    // there was none.
    auto token = NSBlockOperation::make([] { });
    if (!done)
        return nullptr;
    if (!key) {
        done(nullptr, IMImageCacheSourceNone);
        return nullptr;
    }
    if (auto image = imageFromMemoryCacheForKey(*key)) {
        // Called on the caller's thread before this method returns, unlike the answer from disk.
        done(image, IMImageCacheSourceMemory);
        return nullptr;
    }
    auto self = std::static_pointer_cast<IMImageCache>(shared_from_this());
    std::string lookup = *key;
    _ioQueue->async([self, token, lookup, done = std::move(done)] {
        // The only check: cancelling before this point means done is not called at all, while
        // cancelling later still delivers the result.
        if (token->isCancelled())
            return;
        auto image = self->diskImageForKey(lookup);
        if (image)
            keepInMemory(*self->_memCache, image, lookup);
        // A miss also arrives as IMImageCacheSourceDisk, with a null image, so callers must test
        // the image and not the source.
        deliverOnMain([done, image] { done(image, IMImageCacheSourceDisk); });
    });
    return token;
}

std::shared_ptr<UIImage> IMImageCache::imageFromMemoryCacheForKey(const std::string& key) const
{
    return std::static_pointer_cast<UIImage>(_memCache->objectForKey(key));
}

// Reads and decodes on the calling thread without waiting for queued stores. An image that is
// neither in memory nor written yet is therefore reported as missing.
std::shared_ptr<UIImage> IMImageCache::imageFromDiskCacheForKey(const std::string& key)
{
    if (auto image = imageFromMemoryCacheForKey(key))
        return image;
    auto image = diskImageForKey(key);
    if (image)
        keepInMemory(*_memCache, image, key);
    return image;
}

std::optional<Data> IMImageCache::diskImageDataBySearchingAllPathsForKey(const std::string& key) const
{
    auto data = dataWithContentsOfFile(defaultCachePathForKey(key));
    if (data.ok())
        return std::move(data).value();
    std::vector<std::string> paths;
    {
        // Copies the list so that the lock is not held during file reads; addReadOnlyCachePath
        // then does not wait for the disk.
        std::lock_guard guard(_customPathsLock);
        paths = _customPaths;
    }
    for (const auto& path : paths) {
        auto found = dataWithContentsOfFile(cachePathForKey(key, path));
        if (found.ok())
            return std::move(found).value();
    }
    return std::nullopt;
}

std::shared_ptr<UIImage> IMImageCache::diskImageForKey(const std::string& key) const
{
    auto data = diskImageDataBySearchingAllPathsForKey(key);
    if (!data)
        return nullptr;
    auto image = scaledImageForKey(key, im_imageWithData(*data));
    // Decodes now, on the thread doing the lookup, so that the work does not fall to the first
    // drawing.
    return decodedImageWithFreshImage(image);
}

std::shared_ptr<UIImage> IMImageCache::scaledImageForKey(const std::string& key, const std::shared_ptr<UIImage>& image) const
{
    return IMScaledImageForKey(key, image);
}

// Waiting on the queue lets earlier stores and removals finish first, so the answer reflects them.
// Calling this from a block on _ioQueue would deadlock. The read-only paths are not checked.
bool IMImageCache::diskImageExistsWithKey(const std::string& key)
{
    bool exists = false;
    std::string path = defaultCachePathForKey(key);
    _ioQueue->sync([&] { exists = _fileManager->fileExistsAtPath(path); });
    return exists;
}

// Removing and cleaning

void IMImageCache::removeImageForKey(const std::optional<std::string>& key, bool fromDisk)
{
    if (!key)
        return;
    _memCache->removeObjectForKey(*key);
    if (!fromDisk)
        return;
    // Memory is already cleared while the file goes later, in queue order, after any store
    // requested before. Copies in read-only paths stay and can still be found.
    auto self = std::static_pointer_cast<IMImageCache>(shared_from_this());
    std::string path = defaultCachePathForKey(key);
    _ioQueue->async([self, path] { (void)self->_fileManager->removeItemAtPath(path); });
}

void IMImageCache::clearMemory() { _memCache->removeAllObjects(); }

// Removes the whole folder and makes it anew; memory is untouched. Both results are ignored, so
// the completion tells that the attempt is over, not that it succeeded.
void IMImageCache::clearDiskOnCompletion(std::function<void()> completion)
{
    auto self = std::static_pointer_cast<IMImageCache>(shared_from_this());
    _ioQueue->async([self, completion = std::move(completion)] {
        (void)self->_fileManager->removeItemAtPath(self->_diskCachePath);
        (void)self->_fileManager->createDirectoryAtPath(self->_diskCachePath, true);
        if (completion)
            deliverOnMain(completion);
    });
}

// Works in two passes: files past the maximum age go first, then, if the rest exceeds the size
// limit, the oldest go until less than half the limit remains.
void IMImageCache::cleanDisk()
{
    auto self = std::static_pointer_cast<IMImageCache>(shared_from_this());
    _ioQueue->async([self] {
        struct CachedFile {
            std::string path;
            Date modified;
            uint64_t size;
        };
        auto enumerator = self->_fileManager->enumeratorAtPath(self->_diskCachePath, NSDirectoryEnumerationSkipsHiddenFiles);
        if (!enumerator)
            return;
        Date expiration = Date::now().dateByAddingTimeInterval(-double(self->_maxCacheAge.load()));
        std::vector<CachedFile> files;
        uint64_t total = 0;
        while (auto relative = enumerator->nextObject()) {
            const auto& attributes = enumerator->fileAttributes();
            if (attributes.isDirectory())
                continue;
            auto path = stringByAppendingPathComponent(self->_diskCachePath, *relative);
            // A file exactly at the age limit goes too: with an age of 3600 seconds at 12:00, one
            // modified at 11:00 is removed. Such files do not count towards the total.
            if (attributes.modificationDate <= expiration) {
                (void)self->_fileManager->removeItemAtPath(path);
                continue;
            }
            files.push_back({ path, attributes.modificationDate, attributes.allocatedSize });
            total += attributes.allocatedSize;
        }
        uint64_t limit = self->_maxCacheSize.load();
        // A limit of 0 turns off the size pass; the age pass above has run by then.
        if (limit == 0 || total <= limit)
            return;
        // Stopping at half leaves room for new files before the limit is reached again. With a
        // limit of 100 and three files of 40, the total of 120 drops to 80, then to 40, which is
        // below 50, so the newest file stays.
        uint64_t target = limit / 2;
        std::sort(files.begin(), files.end(), [](const CachedFile& a, const CachedFile& b) { return a.modified < b.modified; });
        for (const auto& file : files) {
            // Only a successful removal lowers the total; counting a failed one would end the loop
            // while too much is still stored.
            if (self->_fileManager->removeItemAtPath(file.path).ok()) {
                total -= file.size;
                if (total < target)
                    break;
            }
        }
    });
}

void IMImageCache::backgroundCleanDisk()
{
    auto self = std::static_pointer_cast<IMImageCache>(shared_from_this());
    auto application = UIApplication::sharedApplication();
    // Ended by whichever comes first: the clean-up, or the end of the background time.
    auto task = std::make_shared<std::atomic<UIBackgroundTaskIdentifier>>(UIBackgroundTaskInvalid);
    auto endTask = [application, task] {
        // The exchange hands the identifier to one caller only, so the task is ended once even if
        // the expiration handler and the clean-up meet.
        auto identifier = task->exchange(UIBackgroundTaskInvalid);
        if (identifier != UIBackgroundTaskInvalid)
            application->endBackgroundTask(identifier);
    };
    task->store(application->beginBackgroundTaskWithExpirationHandler(endTask));
    DispatchQueue::global(DispatchQueuePriority::Default)->async([self, endTask] {
        self->cleanDisk();
        // Queued behind the clean-up on the serial ioQueue, so the task covers the work itself.
        self->_ioQueue->async(endTask);
    });
}

// Measuring

uint32_t IMImageCache::getSize() const
{
    uint64_t size = 0;
    // Walks the folder on the calling thread, so it uses the default manager and leaves
    // _fileManager to the queue. Hidden files count here, unlike in
    // calculateSizeWithCompletionBlock. A folder that cannot be enumerated gives 0.
    if (auto enumerator = NSFileManager::defaultManager()->enumeratorAtPath(_diskCachePath)) {
        while (enumerator->nextObject())
            size += enumerator->fileAttributes().fileSize;
    }
    return saturated(size);
}

uint32_t IMImageCache::getDiskCount() const
{
    uint64_t count = 0;
    if (auto enumerator = NSFileManager::defaultManager()->enumeratorAtPath(_diskCachePath)) {
        while (enumerator->nextObject())
            ++count;
    }
    return saturated(count);
}

void IMImageCache::calculateSizeWithCompletionBlock(IMImageCalculateSizeBlock completion)
{
    auto self = std::static_pointer_cast<IMImageCache>(shared_from_this());
    // Runs behind pending stores and removals, and takes both figures from one walk so that they
    // describe the same state. If the folder cannot be enumerated, the completion still gets two
    // zeros.
    _ioQueue->async([self, completion = std::move(completion)] {
        uint64_t count = 0, size = 0;
        if (auto enumerator = self->_fileManager->enumeratorAtPath(self->_diskCachePath, NSDirectoryEnumerationSkipsHiddenFiles)) {
            while (enumerator->nextObject()) {
                ++count;
                size += enumerator->fileAttributes().fileSize;
            }
        }
        if (completion)
            deliverOnMain([completion, count, size] { completion(saturated(count), saturated(size)); });
    });
}

// The default limit is at most 256 MiB and the setter takes 32 bits, so limits set by this class
// come back exact.
uint32_t IMImageCache::maxMemoryCost() const { return saturated(_memCache->totalCostLimit()); }

void IMImageCache::setMaxMemoryCost(uint32_t cost) { _memCache->setTotalCostLimit(cost); }
