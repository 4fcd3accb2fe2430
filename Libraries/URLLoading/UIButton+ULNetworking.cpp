/*
 * The public functions all lead to one loader, told by a key and a flag whether it serves the
 * image or the background image. The key selects the associated object in which the button keeps
 * that slot's current operation. Starting a load cancels the slot's operation, shows the
 * placeholder, stores the new operation and queues it. When an answer arrives, it counts only if
 * its operation is still the one stored.
 */
#include "Libraries/URLLoading/UIButton+ULNetworking.h"

#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Platform/UIKit/UIButton.h"

namespace {
// Only the addresses of these constants matter: they are the keys of the associated objects. The
// equal values do no harm, but merging the two into one would make the slots cancel each other's
// loads.
const char imageKey = 0;
const char backgroundKey = 0;

std::shared_ptr<NSOperationQueue> buttonQueue()
{
    // The pointer is deliberately not freed, so the queue outlives static destruction at exit.
    // Operations of both slots and of every button share it.
    static auto* queue = new std::shared_ptr<NSOperationQueue>(NSOperationQueue::make());
    return *queue;
}

// A slot is not split by control state: loading an image for a second state cancels the load still
// running for the first, because both use the same key.
void load(const std::shared_ptr<UIButton>& button, unsigned state, const NSURLRequest& request, std::shared_ptr<UIImage> placeholderImage,
    ULButtonSuccess success, ULButtonFailure failure, const void* key, bool background)
{
    if (auto old = button->associatedObject<ULHTTPRequestOperation>(key))
        old->cancel();
    auto apply = [background, state](UIButton& button, std::shared_ptr<UIImage> image) {
        if (background)
            button.setBackgroundImage(std::move(image), state);
        else
            button.setImage(std::move(image), state);
    };
    apply(*button, placeholderImage);
    auto operation = ULHTTPRequestOperation::make(request);
    operation->setResponseSerializer(ULImageResponseSerializer::serializer());
    // This must come before the operation is queued, since the completion blocks compare
    // themselves with the stored operation and would otherwise drop a quick answer.
    button->setAssociatedObject(key, operation);
    // The button holds the operation and the operation holds its blocks, so a strong reference
    // here would close a cycle.
    std::weak_ptr<UIButton> weak = button;
    operation->setCompletionBlockWithSuccess(
        [weak, key, success, apply](const std::shared_ptr<ULHTTPRequestOperation>& finished, const ULResponseObject& object) {
            auto button = weak.lock();
            if (!button || button->associatedObject<ULHTTPRequestOperation>(key) != finished)
                return;
            // A success block is called even when no image came out, and the button is then left
            // to it. Without a block, a null image leaves the placeholder showing.
            auto image = object.objectAs<UIImage>();
            if (success)
                success(finished->response(), image);
            else if (image)
                apply(*button, image);
        },
        [weak, key, failure](const std::shared_ptr<ULHTTPRequestOperation>& finished, const Error& error) {
            auto button = weak.lock();
            if (!button || button->associatedObject<ULHTTPRequestOperation>(key) != finished)
                return;
            if (failure)
                failure(error);
        });
    buttonQueue()->addOperation(operation);
}

// Used by the functions that take a plain URL; a request built by the caller is sent with its own
// headers.
NSURLRequest imageRequest(const std::string& url)
{
    NSURLRequest request(url);
    request.setValueForHTTPHeaderField("image/*", "Accept");
    return request;
}
} // namespace

void setImageForState(const std::shared_ptr<UIButton>& button, unsigned state, const std::string& url, std::shared_ptr<UIImage> placeholderImage)
{
    load(button, state, imageRequest(url), std::move(placeholderImage), nullptr, nullptr, &imageKey, false);
}

void setImageForStateWithURLRequest(const std::shared_ptr<UIButton>& button, unsigned state, const NSURLRequest& request,
    std::shared_ptr<UIImage> placeholderImage, ULButtonSuccess success, ULButtonFailure failure)
{
    load(button, state, request, std::move(placeholderImage), std::move(success), std::move(failure), &imageKey, false);
}

void setBackgroundImageForState(const std::shared_ptr<UIButton>& button, unsigned state, const std::string& url, std::shared_ptr<UIImage> placeholderImage)
{
    load(button, state, imageRequest(url), std::move(placeholderImage), nullptr, nullptr, &backgroundKey, true);
}

void setBackgroundImageForStateWithURLRequest(const std::shared_ptr<UIButton>& button, unsigned state, const NSURLRequest& request,
    std::shared_ptr<UIImage> placeholderImage, ULButtonSuccess success, ULButtonFailure failure)
{
    load(button, state, request, std::move(placeholderImage), std::move(success), std::move(failure), &backgroundKey, true);
}

// The cancelled operation stays stored, so the getter goes on returning it until the next load
// replaces it.
void cancelImageRequestOperation(const std::shared_ptr<UIButton>& button)
{
    if (auto operation = ul_imageRequestOperation(button))
        operation->cancel();
}

void cancelBackgroundImageRequestOperation(const std::shared_ptr<UIButton>& button)
{
    if (auto operation = ul_backgroundImageRequestOperation(button))
        operation->cancel();
}

std::shared_ptr<ULHTTPRequestOperation> ul_imageRequestOperation(const std::shared_ptr<UIButton>& button)
{
    return button->associatedObject<ULHTTPRequestOperation>(&imageKey);
}

std::shared_ptr<ULHTTPRequestOperation> ul_backgroundImageRequestOperation(const std::shared_ptr<UIButton>& button)
{
    return button->associatedObject<ULHTTPRequestOperation>(&backgroundKey);
}
