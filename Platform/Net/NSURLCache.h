// NSURLCache: the capacities and disk path a session configuration names. Replies of the
// service are never stored (a cached GET reply would come back stale), so the cache keeps
// no responses; it only carries its settings. The shared cache may be replaced (any thread).
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Net/NSURLRequest.h"

#include <memory>
#include <string>

class NSURLCache final : public Object {
public:
    static std::shared_ptr<NSURLCache> make(
        unsigned long memoryCapacity, unsigned long diskCapacity, std::string diskPath);
    static std::shared_ptr<NSURLCache> sharedURLCache();
    static void setSharedURLCache(std::shared_ptr<NSURLCache> cache);
    // Keeps no responses, so there is nothing to drop.
    void removeAllCachedResponses() { }
    void removeCachedResponseForRequest(const NSURLRequest&) { }

    unsigned long memoryCapacity() const { return _memoryCapacity; }
    unsigned long diskCapacity() const { return _diskCapacity; }
    const std::string& diskPath() const { return _diskPath; }

private:
    NSURLCache(unsigned long memoryCapacity, unsigned long diskCapacity, std::string diskPath)
        : _memoryCapacity(memoryCapacity)
        , _diskCapacity(diskCapacity)
        , _diskPath(std::move(diskPath))
    {
    }

    unsigned long _memoryCapacity { 0 };
    unsigned long _diskCapacity { 0 };
    std::string _diskPath;
};
