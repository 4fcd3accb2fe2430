/*
 * Shows a picture by URL in three ways: at once from the loader's cache, later through a load
 * notification, or as the placeholder in the meantime. Setting a URL drops earlier registrations
 * before asking the loader, and both notification handlers compare the notified URL with the
 * current one before doing anything. A picture from either route goes through the same thumbnail
 * step, and then the delegate is told.
 */
#include "Widgets/TRRIImageView.h"

#include "Platform/Graphics/UIImage.h"
#include "Shell/UIImage+Utility.h"

std::shared_ptr<TRRIImageView> TRRIImageView::make(CGRect frame)
{
    auto view = std::shared_ptr<TRRIImageView>(new TRRIImageView());
    view->initWithFrame(frame);
    return view;
}

std::shared_ptr<TRRIImageView> TRRIImageView::initWithPlaceholderImage(
    std::shared_ptr<UIImage> placeholderImage, std::weak_ptr<TRRIImageViewDelegate> delegate)
{
    // The size and the image are read before the move below empties the pointer. Without a
    // placeholder the view starts at zero size.
    CGSize size = placeholderImage ? placeholderImage->size() : CGSizeZero;
    auto view = make({ 0, 0, size.width, size.height });
    view->setImage(placeholderImage);
    view->_placeholderImage = std::move(placeholderImage);
    view->_delegate = std::move(delegate);
    return view;
}

TRRIImageView::~TRRIImageView() { RIImageLoader::sharedImageLoader()->removeObserver(this); }

void TRRIImageView::setImageURL(const std::string& url)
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
    // Stored before the loader is asked, since the handlers accept only answers that match this
    // field.
    _imageURL = url;
    loader->removeObserver(this);
    // On a cache hit the delegate hears of the picture before this call returns.
    if (auto cached = loader->imageForURL(url, shared_from_this())) {
        showThumbnailOf(cached);
        if (auto listener = delegate())
            listener->imageViewLoadedImage(this);
        return;
    }
    setImage(_placeholderImage);
}

void TRRIImageView::cancelImageLoad()
{
    if (_imageURL.empty())
        return;
    auto loader = RIImageLoader::sharedImageLoader();
    // The URL itself is kept, so imageURL() still names it after a cancel.
    loader->cancelLoadForURL(_imageURL);
    loader->removeObserver(this, _imageURL);
}

CGSize TRRIImageView::thumbSizeForImage(const std::shared_ptr<UIImage>& image) const
{
    if (!image)
        return CGSizeZero;
    CGSize size = image->size();
    double maxWidth = _customThumbWidth.value_or(100), maxHeight = _customThumbHeight.value_or(100);
    if (size.width <= maxWidth && size.height <= maxHeight)
        return size;
    // The shorter side goes to its limit and the longer follows: a large landscape picture
    // comes out wider than the width limit.
    if (size.width > size.height)
        return { maxHeight * size.width / size.height, maxHeight };
    // Portrait and square pictures land here: 200 by 400 becomes 100 by 200.
    return { maxWidth, maxWidth * size.height / size.width };
}

void TRRIImageView::showThumbnailOf(const std::shared_ptr<UIImage>& image)
{
    CGSize thumb = thumbSizeForImage(image);
    // A picture already within the limits is shown as it is, without a redraw.
    setImage(thumb.width == image->size().width && thumb.height == image->size().height ? image : imageWithImage(image, thumb));
}

void TRRIImageView::imageLoaderDidLoad(const NSNotification& notification)
{
    if (_imageURL.empty() || notification.userInfo["imageURL"].stringValue() != _imageURL)
        return;
    auto image = RIImageLoader::imageFromNotification(notification);
    if (!image)
        return;
    showThumbnailOf(image);
    setNeedsDisplay();
    if (auto listener = delegate())
        listener->imageViewLoadedImage(this);
}

void TRRIImageView::imageLoaderDidFailToLoad(const NSNotification& notification)
{
    if (_imageURL.empty() || notification.userInfo["imageURL"].stringValue() != _imageURL)
        return;
    auto error = RIImageLoader::errorFromNotification(notification);
    // A failure that carries no error is reported as code 406 in the loader's domain.
    if (auto listener = delegate())
        listener->imageViewFailedToLoadImageError(this, error.value_or(Error(RIImageLoaderErrorDomain, 406)));
}
