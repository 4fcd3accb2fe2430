/*
 * Loads remote pictures into an image view, either one as its image or several as its animation
 * frames. Each kind stores its running operations on the view under its own key, so starting or
 * cancelling one kind leaves the other running. Downloads answer through callbacks that hold the
 * view weakly and change it inside onMain. The shorter im_setImageWithURL overloads all end in the
 * one that takes every argument.
 */
#include "Libraries/ImageCache/UIImageView+RemoteImage.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/UIKit/UIImageView.h"

namespace {

char s_imageLoadKey;
char s_animationLoadKey;

using OperationList = std::vector<std::shared_ptr<IMImageCombinedOperation>>;

// Blocks until the work is done, which lets callers capture their locals by reference. On the main
// thread it must call directly, because a sync to the queue one is already on would deadlock.
void onMain(const std::function<void()>& block)
{
    if (NSThread::isMainThread())
        block();
    else
        DispatchQueue::main()->sync(block);
}

} // namespace

void im_setImageWithURL(UIImageView& view, const std::string& url, std::shared_ptr<UIImage> placeholder, uint32_t options,
    IMDownloaderProgressBlock progress, IMImageViewCompletedBlock completed)
{
    // Done before the URL check, so an empty URL also ends the running request and leaves only the
    // placeholder showing.
    im_cancelCurrentImageLoad(view);
    view.setImage(std::move(placeholder));
    if (url.empty())
        return;
    std::weak_ptr<UIImageView> weak = std::static_pointer_cast<UIImageView>(view.shared_from_this());
    auto operation = IMImageManager::sharedManager()->downloadWithURL(url, options, std::move(progress),
        [weak, completed = std::move(completed)](std::shared_ptr<UIImage> image, std::optional<Error> error, IMImageCacheSource source, bool finished) {
            if (weak.expired())
                return;
            onMain([&] {
                // The view may have gone since the check outside; the strong reference taken here
                // keeps it alive through the completion block.
                auto view = weak.lock();
                if (!view)
                    return;
                // A failed load leaves the placeholder up; the completion block still gets the
                // error.
                if (image) {
                    view->setImage(image);
                    view->setNeedsLayout();
                }
                if (completed && finished)
                    completed(image, error, source);
            });
        });
    // Keeps the operation where the next request or a cancel can find it.
    view.setAssociatedObject(&s_imageLoadKey, std::move(operation));
}

void im_setImageWithURL(UIImageView& view, const std::string& url, std::shared_ptr<UIImage> placeholder, uint32_t options)
{
    im_setImageWithURL(view, url, std::move(placeholder), options, nullptr, nullptr);
}

void im_setImageWithURL(UIImageView& view, const std::string& url, IMImageViewCompletedBlock completed)
{
    im_setImageWithURL(view, url, nullptr, 0, nullptr, std::move(completed));
}

void im_setImageWithURL(UIImageView& view, const std::string& url, std::shared_ptr<UIImage> placeholder, IMImageViewCompletedBlock completed)
{
    im_setImageWithURL(view, url, std::move(placeholder), 0, nullptr, std::move(completed));
}

void im_setImageWithURL(UIImageView& view, const std::string& url, std::shared_ptr<UIImage> placeholder, uint32_t options,
    IMImageViewCompletedBlock completed)
{
    im_setImageWithURL(view, url, std::move(placeholder), options, nullptr, std::move(completed));
}

void im_cancelCurrentImageLoad(UIImageView& view)
{
    // Clearing the entry after the cancel makes a second call do nothing.
    if (auto operation = view.associatedObject<IMImageCombinedOperation>(&s_imageLoadKey)) {
        operation->cancel();
        view.setAssociatedObject<IMImageCombinedOperation>(&s_imageLoadKey, nullptr);
    }
}

// Cancels the previous list of downloads but keeps the frames the view already has; new pictures
// are added behind them. An empty list of URLs therefore only cancels.
void im_setAnimationImagesWithURLs(UIImageView& view, const std::vector<std::string>& urls)
{
    im_cancelCurrentArrayLoad(view);
    std::weak_ptr<UIImageView> weak = std::static_pointer_cast<UIImageView>(view.shared_from_this());
    auto operations = std::make_shared<OperationList>();
    auto manager = IMImageManager::sharedManager();
    for (const auto& url : urls) {
        operations->push_back(manager->downloadWithURL(url, 0, nullptr,
            [weak](std::shared_ptr<UIImage> image, std::optional<Error>, IMImageCacheSource, bool finished) {
                if (weak.expired())
                    return;
                onMain([&] {
                    auto view = weak.lock();
                    if (!view)
                        return;
                    // The animation is stopped and started again for every answer, including
                    // failed ones, which leave the frames as they were.
                    view->stopAnimating();
                    if (image && finished) {
                        // Reading, extending and writing back the list all happen on the main
                        // thread, so two downloads finishing together cannot lose each other's
                        // frame.
                        auto frames = view->animationImages();
                        frames.push_back(image);
                        view->setAnimationImages(std::move(frames));
                        view->setNeedsLayout();
                    }
                    view->startAnimating();
                });
            }));
    }
    // The whole list is stored as one object, so im_cancelCurrentArrayLoad can stop each download
    // in it.
    view.setAssociatedObject(&s_animationLoadKey, std::move(operations));
}

void im_cancelCurrentArrayLoad(UIImageView& view)
{
    if (auto operations = view.associatedObject<OperationList>(&s_animationLoadKey)) {
        for (auto& operation : *operations)
            operation->cancel();
        view.setAssociatedObject<OperationList>(&s_animationLoadKey, nullptr);
    }
}
