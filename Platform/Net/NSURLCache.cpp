/*
 * Makes cache settings objects and guards the shared one, which starts with 512 KiB of memory and
 * 10 MiB of disk.
 */
#include "Platform/Net/NSURLCache.h"

#include <mutex>

std::shared_ptr<NSURLCache> NSURLCache::make(
    unsigned long memoryCapacity, unsigned long diskCapacity, std::string diskPath)
{
    return std::shared_ptr<NSURLCache>(new NSURLCache(memoryCapacity, diskCapacity, std::move(diskPath)));
}

namespace {
std::mutex& sharedLock()
{
    static std::mutex lock;
    return lock;
}
std::shared_ptr<NSURLCache>& sharedCache()
{
    static std::shared_ptr<NSURLCache> shared = NSURLCache::make(512 * 1024, 10 * 1024 * 1024, "");
    return shared;
}
}

std::shared_ptr<NSURLCache> NSURLCache::sharedURLCache()
{
    // The pointer is copied under the lock, so a caller's cache stays alive when another thread
    // replaces the shared one.
    std::lock_guard guard(sharedLock());
    return sharedCache();
}

void NSURLCache::setSharedURLCache(std::shared_ptr<NSURLCache> cache)
{
    if (!cache)
        return;
    std::lock_guard guard(sharedLock());
    sharedCache() = std::move(cache);
}
