/*
 * Keeps an image view in step with one URL. setImageURL leaves the old registration, then shows
 * the cached picture, or the placeholder while the loader works; the imageLoader callbacks finish
 * the job if their URL still equals _imageURL. A cached picture is reported to the delegate at
 * once, from inside setImageURL.
 */
#include "Libraries/ImageCache/RIImageView.h"

#include "Platform/Graphics/UIImage.h"

std::shared_ptr<RIImageView> RIImageView::make(CGRect frame)
{
    auto view = std::shared_ptr<RIImageView>(new RIImageView());
    view->initWithFrame(frame);
    return view;
}

std::shared_ptr<RIImageView> RIImageView::make(std::shared_ptr<UIImage> placeholderImage, const std::shared_ptr<RIImageViewDelegate>& delegate)
{
    // The frame takes the placeholder's size, or zero without one.
    CGSize size = placeholderImage ? placeholderImage->size() : CGSizeZero;
    auto view = make(CGRectMake(0, 0, size.width, size.height));
    view->setImage(placeholderImage);
    view->_placeholderImage = std::move(placeholderImage);
    view->_delegate = delegate;
    return view;
}

RIImageView::~RIImageView()
{
    // Removal goes by address, since shared_from_this cannot be used during destruction.
    RIImageLoader::sharedImageLoader()->removeObserver(this);
}

void RIImageView::setImageURL(const std::string& url)
{
    auto loader = RIImageLoader::sharedImageLoader();
    if (!_imageURL.empty()) {
        loader->removeObserver(this, _imageURL);
        _imageURL.clear();
    }
    if (url.empty()) {
        setImage(_placeholderImage);
        return;
    }
    _imageURL = url;
    // Drops whatever registrations with the loader are left, so that earlier loads bring no
    // further callbacks.
    loader->removeObserver(this);
    if (auto image = loader->imageForURL(url, shared_from_this())) {
        setImage(std::move(image));
        if (auto delegate = _delegate.lock())
            delegate->imageViewLoadedImage(*this);
        return;
    }
    setImage(_placeholderImage);
}

void RIImageView::cancelImageLoad()
{
    if (_imageURL.empty())
        return;
    auto loader = RIImageLoader::sharedImageLoader();
    loader->cancelLoadForURL(_imageURL);
    loader->removeObserver(this, _imageURL);
}

void RIImageView::imageLoaderDidLoad(const NSNotification& notification)
{
    if (_imageURL.empty() || notification.userInfo["imageURL"].stringValue() != _imageURL)
        return;
    // The image can be had only while the notification is being posted, so it is fetched here and
    // not later.
    setImage(RIImageLoader::imageFromNotification(notification));
    setNeedsDisplay();
    if (auto delegate = _delegate.lock())
        delegate->imageViewLoadedImage(*this);
}

void RIImageView::imageLoaderDidFailToLoad(const NSNotification& notification)
{
    if (_imageURL.empty() || notification.userInfo["imageURL"].stringValue() != _imageURL)
        return;
    auto error = RIImageLoader::errorFromNotification(notification);
    // Code 406 stands in when the notification carries no error dictionary.
    if (auto delegate = _delegate.lock())
        delegate->imageViewFailedToLoadImageError(*this, error.value_or(Error(RIImageLoaderErrorDomain, 406)));
}
