/*
 * Starts image downloads for a button and puts the answers into its image or its background image.
 * The public overloads only pick the slot and fill in defaults, then pass to load, which cancels
 * the previous request, shows the placeholder, starts the download and stores its operation on the
 * button. That stored operation is the only state kept between calls, and
 * im_cancelCurrentImageLoad finds it again through the same key.
 */
#include "Libraries/ImageCache/UIButton+RemoteImage.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/UIKit/UIButton.h"

namespace {

// Only the address matters, as the key of the stored operation; the value is never read.
char s_imageLoadKey;

enum class Slot { Image, Background };

void apply(UIButton& button, Slot slot, std::shared_ptr<UIImage> image, unsigned state)
{
    if (slot == Slot::Image)
        button.setImage(std::move(image), state);
    else
        button.setBackgroundImage(std::move(image), state);
}

// Cancelling comes first, before the URL is looked at, so an empty URL still stops the running
// request and replaces the old picture with the placeholder, even a null one.
void load(UIButton& button, Slot slot, const std::string& url, unsigned state, std::shared_ptr<UIImage> placeholder, uint32_t options,
    IMImageViewCompletedBlock completed)
{
    im_cancelCurrentImageLoad(button);
    apply(button, slot, std::move(placeholder), state);
    if (url.empty())
        return;
    // The callback holds the button weakly, so a slow download does not keep a discarded button
    // alive.
    std::weak_ptr<UIButton> weak = std::static_pointer_cast<UIButton>(button.shared_from_this());
    auto operation = IMImageManager::sharedManager()->downloadWithURL(url, options, nullptr,
        [weak, slot, state, completed = std::move(completed)](
            std::shared_ptr<UIImage> image, std::optional<Error> error, IMImageCacheSource source, bool finished) {
            // Spares the hop to the main thread when the button is already gone. It may still go
            // away before the block runs, so the lock inside decides.
            if (weak.expired())
                return;
            auto answer = [&] {
                auto button = weak.lock();
                if (!button)
                    return;
                if (image)
                    apply(*button, slot, image, state);
                // A finished answer without an image leaves the placeholder in place but still
                // reports its error.
                if (completed && finished)
                    completed(image, error, source);
            };
            // Running directly matters on the main thread, since a sync to the queue one is
            // already on would deadlock. The sync also keeps the locals that answer captures by
            // reference alive until it has run.
            if (NSThread::isMainThread())
                answer();
            else
                DispatchQueue::main()->sync(answer);
        });
    button.setAssociatedObject(&s_imageLoadKey, std::move(operation));
}

} // namespace

void im_setImageWithURL(UIButton& button, const std::string& url, unsigned state, std::shared_ptr<UIImage> placeholder, uint32_t options,
    IMImageViewCompletedBlock completed)
{
    load(button, Slot::Image, url, state, std::move(placeholder), options, std::move(completed));
}

void im_setImageWithURL(UIButton& button, const std::string& url, unsigned state, IMImageViewCompletedBlock completed)
{
    load(button, Slot::Image, url, state, nullptr, 0, std::move(completed));
}

void im_setImageWithURL(UIButton& button, const std::string& url, unsigned state, std::shared_ptr<UIImage> placeholder,
    IMImageViewCompletedBlock completed)
{
    load(button, Slot::Image, url, state, std::move(placeholder), 0, std::move(completed));
}

void im_setBackgroundImageWithURL(UIButton& button, const std::string& url, unsigned state, std::shared_ptr<UIImage> placeholder,
    uint32_t options, IMImageViewCompletedBlock completed)
{
    load(button, Slot::Background, url, state, std::move(placeholder), options, std::move(completed));
}

void im_setBackgroundImageWithURL(UIButton& button, const std::string& url, unsigned state, IMImageViewCompletedBlock completed)
{
    load(button, Slot::Background, url, state, nullptr, 0, std::move(completed));
}

void im_setBackgroundImageWithURL(UIButton& button, const std::string& url, unsigned state, std::shared_ptr<UIImage> placeholder,
    IMImageViewCompletedBlock completed)
{
    load(button, Slot::Background, url, state, std::move(placeholder), 0, std::move(completed));
}

void im_cancelCurrentImageLoad(UIButton& button)
{
    if (auto operation = button.associatedObject<IMImageCombinedOperation>(&s_imageLoadKey)) {
        operation->cancel();
        button.setAssociatedObject<IMImageCombinedOperation>(&s_imageLoadKey, nullptr);
    }
}
