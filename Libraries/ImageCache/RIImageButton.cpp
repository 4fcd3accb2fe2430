/*
 * Ties a button's normal-state image to the shared loader. setImageURL shows a cached picture or
 * the placeholder, and on a miss the loader registers the button for that URL's notifications. The
 * two imageLoader callbacks then set the picture or report the failure. _imageURL links these
 * steps: it names the registration to drop and the notifications still wanted.
 */
#include "Libraries/ImageCache/RIImageButton.h"

#include "Platform/Graphics/UIImage.h"

std::shared_ptr<RIImageButton> RIImageButton::make(std::shared_ptr<UIImage> placeholderImage, const std::shared_ptr<RIImageButtonDelegate>& delegate)
{
    auto button = std::shared_ptr<RIImageButton>(new RIImageButton());
    button->initWithFrame(CGRectZero);
    button->_placeholderImage = placeholderImage;
    button->_delegate = delegate;
    button->setImage(std::move(placeholderImage), UIControlStateNormal);
    return button;
}

RIImageButton::~RIImageButton()
{
    RIImageLoader::sharedImageLoader()->removeObserver(this);
}

void RIImageButton::setImageURL(const std::string& url)
{
    auto loader = RIImageLoader::sharedImageLoader();
    if (!_imageURL.empty()) {
        // The old URL's download keeps running, as others may wait for it; only this button stops
        // listening.
        loader->removeObserver(this, _imageURL);
        _imageURL.clear();
    }
    if (url.empty()) {
        setImage(_placeholderImage, UIControlStateNormal);
        return;
    }
    // Set before the request, because the callbacks drop a notification whose URL differs from it.
    _imageURL = url;
    if (auto image = loader->imageForURL(url, shared_from_this()))
        setImage(std::move(image), UIControlStateNormal);
    else
        setImage(_placeholderImage, UIControlStateNormal);
}

void RIImageButton::cancelImageLoad()
{
    if (_imageURL.empty())
        return;
    auto loader = RIImageLoader::sharedImageLoader();
    // The download is shared, so this ends it for every observer of the URL; _imageURL itself is
    // kept.
    loader->cancelLoadForURL(_imageURL);
    loader->removeObserver(this, _imageURL);
}

void RIImageButton::imageLoaderDidLoad(const NSNotification& notification)
{
    // The URL is compared because different URLs can hash to the same key and so to the same
    // notification name.
    if (_imageURL.empty() || notification.userInfo["imageURL"].stringValue() != _imageURL)
        return;
    setImage(RIImageLoader::imageFromNotification(notification), UIControlStateNormal);
    setNeedsDisplay();
    if (auto delegate = _delegate.lock())
        delegate->imageButtonLoadedImage(*this);
}

void RIImageButton::imageLoaderDidFailToLoad(const NSNotification& notification)
{
    if (_imageURL.empty() || notification.userInfo["imageURL"].stringValue() != _imageURL)
        return;
    auto error = RIImageLoader::errorFromNotification(notification);
    if (auto delegate = _delegate.lock())
        delegate->imageButtonFailedToLoadImageError(*this, error.value_or(Error(RIImageLoaderErrorDomain, 406)));
}
