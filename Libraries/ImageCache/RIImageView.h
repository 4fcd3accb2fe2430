// RIImageView: an image view that shows its placeholder until the shared image loader has its
// URL's picture. A new URL always leaves the old URL's notifications first, so a late answer for
// an old URL is never shown. Used on the main thread only.
#pragma once

#include "Libraries/ImageCache/RIImageLoader.h"
#include "Platform/UIKit/UIImageView.h"

#include <memory>
#include <string>

class RIImageView;

class RIImageViewDelegate {
public:
    virtual ~RIImageViewDelegate() = default;
    virtual void imageViewLoadedImage(RIImageView&) { }
    virtual void imageViewFailedToLoadImageError(RIImageView&, const Error&) { }
};

class RIImageView : public UIImageView, public RIImageLoaderObserver {
public:
    // As made from an interface file: no placeholder, no delegate.
    static std::shared_ptr<RIImageView> make(CGRect frame = CGRectZero);
    static std::shared_ptr<RIImageView> make(std::shared_ptr<UIImage> placeholderImage,
        const std::shared_ptr<RIImageViewDelegate>& delegate = nullptr);
    ~RIImageView() override;

    // An empty URL shows the placeholder and loads nothing.
    void setImageURL(const std::string& url);
    void cancelImageLoad();

    const std::string& imageURL() const { return _imageURL; }
    const std::shared_ptr<UIImage>& placeholderImage() const { return _placeholderImage; }
    void setPlaceholderImage(std::shared_ptr<UIImage> image) { _placeholderImage = std::move(image); }
    std::shared_ptr<RIImageViewDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<RIImageViewDelegate>& delegate) { _delegate = delegate; }

    void imageLoaderDidLoad(const NSNotification& notification) override;
    void imageLoaderDidFailToLoad(const NSNotification& notification) override;

protected:
    RIImageView() = default;

private:
    std::string _imageURL;
    std::shared_ptr<UIImage> _placeholderImage;
    std::weak_ptr<RIImageViewDelegate> _delegate;
};
