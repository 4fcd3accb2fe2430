/*
 * Stores images under their request's URL and applies the request's cache policy to lookups but
 * not to storing, so a forced reload still replaces the image held for that URL.
 */
#include "Libraries/URLLoading/ULImageCache.h"

#include "Platform/Graphics/UIImage.h"

std::shared_ptr<ULImageCache> ULImageCache::make() { return std::make_shared<ULImageCache>(); }

ULImageCache::ULImageCache()
    : _cache(NSCache::make())
{
}

std::shared_ptr<UIImage> ULImageCache::cachedImageForRequest(const NSURLRequest& request)
{
    switch (request.cachePolicy()) {
    case NSURLRequestReloadIgnoringLocalCacheData:
    case NSURLRequestReloadIgnoringLocalAndRemoteCacheData:
        return nullptr;
    default:
        break;
    }
    // A miss and an object that is not a UIImage both come back as null.
    return std::dynamic_pointer_cast<UIImage>(_cache->objectForKey(request.URL()));
}

void ULImageCache::cacheImage(const std::shared_ptr<UIImage>& image, const NSURLRequest& request)
{
    if (image && !request.URL().empty())
        _cache->setObject(image, request.URL());
}

void ULImageCache::removeAllObjects() { _cache->removeAllObjects(); }
