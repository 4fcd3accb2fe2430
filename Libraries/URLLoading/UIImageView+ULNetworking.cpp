/*
 * A load first cancels the view's earlier operation, then asks the shared cache, and only on a
 * miss queues an HTTP operation. The view keeps its current operation and an optional serializer
 * of its own as associated objects. Completion blocks compare themselves with the stored operation
 * before they touch the view, and clear it when done. The cache is either one installed by the
 * program or a default made on first need, with a mutex guarding the choice between them.
 */
#include "Libraries/URLLoading/UIImageView+ULNetworking.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIImageView.h"

#include <mutex>

namespace {
// The addresses serve as keys, not the values, so each needs a variable of its own.
const char operationKey = 0;
const char serializerKey = 0;

std::mutex& cacheMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Hands out a reference to the shared slot itself, so callers must hold the cache mutex while they
// read or replace it.
std::shared_ptr<ULImageCache>& installedCache()
{
    static auto* cache = new std::shared_ptr<ULImageCache>;
    return *cache;
}

// The static initializer runs once, so the memory warning observer is registered a single time,
// with the cache. It empties this default cache only; a cache installed through the setter gets no
// such observer here.
std::shared_ptr<ULImageCache> defaultCache()
{
    static auto* cache = [] {
        auto* made = new std::shared_ptr<ULImageCache>(ULImageCache::make());
        std::weak_ptr<ULImageCache> weak = *made;
        NSNotificationCenter::defaultCenter()->addObserverForName(UIApplicationDidReceiveMemoryWarningNotification, nullptr, nullptr,
            [weak](const NSNotification&) {
                DispatchQueue::main()->async([weak] {
                    if (auto cache = weak.lock())
                        cache->removeAllObjects();
                });
            });
        return made;
    }();
    return *cache;
}
} // namespace

std::shared_ptr<NSOperationQueue> ul_sharedImageRequestOperationQueue()
{
    static auto* queue = new std::shared_ptr<NSOperationQueue>(NSOperationQueue::make());
    return *queue;
}

std::shared_ptr<ULImageCache> sharedImageCache()
{
    std::lock_guard guard(cacheMutex());
    // Installing null brings the default cache back, with whatever it still holds.
    return installedCache() ? installedCache() : defaultCache();
}

void setSharedImageCache(std::shared_ptr<ULImageCache> cache)
{
    std::lock_guard guard(cacheMutex());
    installedCache() = std::move(cache);
}

std::shared_ptr<ULHTTPResponseSerializer> imageResponseSerializer(const std::shared_ptr<UIImageView>& view)
{
    if (auto own = view->associatedObject<ULHTTPResponseSerializer>(&serializerKey))
        return own;
    // One serializer is shared by the views without their own, so changing its settings affects
    // them all. To alter a single view, give it its own.
    static auto* shared = new std::shared_ptr<ULHTTPResponseSerializer>(ULImageResponseSerializer::serializer());
    return *shared;
}

void setImageResponseSerializer(const std::shared_ptr<UIImageView>& view, std::shared_ptr<ULHTTPResponseSerializer> serializer)
{
    view->setAssociatedObject(&serializerKey, std::move(serializer));
}

std::shared_ptr<ULHTTPRequestOperation> ul_imageRequestOperation(const std::shared_ptr<UIImageView>& view)
{
    return view->associatedObject<ULHTTPRequestOperation>(&operationKey);
}

void cancelImageRequestOperation(const std::shared_ptr<UIImageView>& view)
{
    if (auto operation = ul_imageRequestOperation(view))
        operation->cancel();
    // Clearing the slot makes a late answer from the cancelled operation fail the comparison in
    // the completion blocks.
    view->setAssociatedObject<ULHTTPRequestOperation>(&operationKey, nullptr);
}

void setImageWithURL(const std::shared_ptr<UIImageView>& view, const std::string& url, std::shared_ptr<UIImage> placeholderImage)
{
    NSURLRequest request(url);
    request.setValueForHTTPHeaderField("image/*", "Accept");
    setImageWithURLRequest(view, request, std::move(placeholderImage), nullptr, nullptr);
}

void setImageWithURLRequest(const std::shared_ptr<UIImageView>& view, const NSURLRequest& request, std::shared_ptr<UIImage> placeholderImage,
    ULImageViewSuccess success, ULImageViewFailure failure)
{
    // Cancelling comes before the cache lookup, so that an older load cannot replace a picture
    // found in the cache.
    cancelImageRequestOperation(view);
    // The success block captures this same cache, so the image is stored where it was looked up
    // even if another cache is installed during the load.
    auto cache = sharedImageCache();
    if (auto cached = cache->cachedImageForRequest(request)) {
        if (success)
            success(std::nullopt, std::nullopt, cached);
        else
            view->setImage(cached);
        view->setAssociatedObject<ULHTTPRequestOperation>(&operationKey, nullptr);
        return;
    }
    if (placeholderImage)
        view->setImage(placeholderImage);
    auto operation = ULHTTPRequestOperation::make(request);
    // The serializer is read when the load begins; setting another one later affects the next load
    // only.
    operation->setResponseSerializer(imageResponseSerializer(view));
    // Stored before queueing, because both completion blocks check for it.
    view->setAssociatedObject(&operationKey, operation);
    // A strong reference would form a cycle: view, operation, completion block, view.
    std::weak_ptr<UIImageView> weakView = view;
    std::weak_ptr<ULHTTPRequestOperation> weakOperation = operation;
    operation->setCompletionBlockWithSuccess(
        [weakView, weakOperation, request, success, cache](const std::shared_ptr<ULHTTPRequestOperation>& finished, const ULResponseObject& object) {
            auto view = weakView.lock();
            if (!view)
                return;
            auto image = object.objectAs<UIImage>();
            // Only the view's current load may change it: an older one finishing late is dropped.
            if (ul_imageRequestOperation(view) == finished) {
                // With a success block the picture is the caller's to set. Without one, a null
                // image leaves the view as it was.
                if (success)
                    success(request, finished->response(), image);
                else if (image)
                    view->setImage(image);
                view->setAssociatedObject<ULHTTPRequestOperation>(&operationKey, nullptr);
            }
            // This stands outside the check on purpose: an image from a superseded load is still
            // good for its own request, so a later load of it can hit the cache. If the view is
            // gone, nothing is stored.
            cache->cacheImage(image, request);
        },
        [weakView, request, failure](const std::shared_ptr<ULHTTPRequestOperation>& finished, const Error& error) {
            auto view = weakView.lock();
            // A failure of a superseded load is dropped whole, without calling the failure block.
            if (!view || ul_imageRequestOperation(view) != finished)
                return;
            if (failure)
                failure(request, finished->response(), error);
            view->setAssociatedObject<ULHTTPRequestOperation>(&operationKey, nullptr);
        });
    ul_sharedImageRequestOperationQueue()->addOperation(operation);
}
