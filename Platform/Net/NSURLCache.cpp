#include "Platform/Net/NSURLCache.h"

std::shared_ptr<NSURLCache> NSURLCache::make(
    unsigned long memoryCapacity, unsigned long diskCapacity, std::string diskPath)
{
    return std::shared_ptr<NSURLCache>(new NSURLCache(memoryCapacity, diskCapacity, std::move(diskPath)));
}

std::shared_ptr<NSURLCache> NSURLCache::sharedURLCache()
{
    static const std::shared_ptr<NSURLCache> shared = make(512 * 1024, 10 * 1024 * 1024, "");
    return shared;
}
