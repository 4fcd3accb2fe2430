// Image views that load their picture from a URL through an HTTP operation and the shared image
// cache. A view holds one load at a time (a new one cancels the old); a load's answer is applied
// only while its operation is still the view's, so an older load finishing late never puts its
// picture back. Main thread only.
#pragma once

#include "Libraries/URLLoading/ULHTTPRequestOperation.h"
#include "Libraries/URLLoading/ULImageCache.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class UIImage;
class UIImageView;

using ULImageViewSuccess = std::function<void(const std::optional<NSURLRequest>&, const std::optional<NSHTTPURLResponse>&, const std::shared_ptr<UIImage>&)>;
using ULImageViewFailure = std::function<void(const NSURLRequest&, const std::optional<NSHTTPURLResponse>&, const Error&)>;

// "Accept: image/*", no blocks; nil keeps the current picture meanwhile.
void setImageWithURL(const std::shared_ptr<UIImageView>& view, const std::string& url, std::shared_ptr<UIImage> placeholderImage = nullptr);
// With a success block the view does not set the picture itself; a cache hit gives it no request
// and no response.
void setImageWithURLRequest(const std::shared_ptr<UIImageView>& view, const NSURLRequest& request, std::shared_ptr<UIImage> placeholderImage,
    ULImageViewSuccess success, ULImageViewFailure failure);
void cancelImageRequestOperation(const std::shared_ptr<UIImageView>& view);
std::shared_ptr<ULHTTPRequestOperation> ul_imageRequestOperation(const std::shared_ptr<UIImageView>& view);

// The cache image views share (emptied on a memory warning); set one of your own to replace it.
std::shared_ptr<ULImageCache> sharedImageCache();
void setSharedImageCache(std::shared_ptr<ULImageCache> cache);
std::shared_ptr<ULHTTPResponseSerializer> imageResponseSerializer(const std::shared_ptr<UIImageView>& view);
void setImageResponseSerializer(const std::shared_ptr<UIImageView>& view, std::shared_ptr<ULHTTPResponseSerializer> serializer);
std::shared_ptr<NSOperationQueue> ul_sharedImageRequestOperationQueue();
