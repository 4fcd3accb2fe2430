// ULImageCache: the image views' shared picture cache, keyed by the request URL's absolute
// string, over an NSCache (no count or cost limit). Requests that ignore local data (cache
// policies 1 and 4) never read from it. Any thread.
#pragma once

#include "Platform/Foundation/NSCache.h"
#include "Platform/Net/NSURLRequest.h"

#include <memory>

class UIImage;

class ULImageCache : public Object {
public:
    static std::shared_ptr<ULImageCache> make();
    virtual std::shared_ptr<UIImage> cachedImageForRequest(const NSURLRequest& request);
    // A missing image or a request without a URL is ignored.
    virtual void cacheImage(const std::shared_ptr<UIImage>& image, const NSURLRequest& request);
    void removeAllObjects();

    ULImageCache();

private:
    std::shared_ptr<NSCache> _cache;
};
