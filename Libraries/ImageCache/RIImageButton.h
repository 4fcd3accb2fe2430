// RIImageButton: a button whose normal-state image is its placeholder until the shared image
// loader has its URL's picture. A cached picture is shown at once without telling the delegate;
// one that arrives later is. Used on the main thread only.
#pragma once

#include "Libraries/ImageCache/RIImageLoader.h"
#include "Platform/UIKit/UIButton.h"

#include <memory>
#include <string>

class RIImageButton;

class RIImageButtonDelegate {
public:
    virtual ~RIImageButtonDelegate() = default;
    virtual void imageButtonLoadedImage(RIImageButton&) { }
    virtual void imageButtonFailedToLoadImageError(RIImageButton&, const Error&) { }
};

class RIImageButton : public UIButton, public RIImageLoaderObserver {
public:
    static std::shared_ptr<RIImageButton> make(std::shared_ptr<UIImage> placeholderImage = nullptr,
        const std::shared_ptr<RIImageButtonDelegate>& delegate = nullptr);
    ~RIImageButton() override;

    // An empty URL shows the placeholder and loads nothing.
    void setImageURL(const std::string& url);
    void cancelImageLoad();

    const std::string& imageURL() const { return _imageURL; }
    const std::shared_ptr<UIImage>& placeholderImage() const { return _placeholderImage; }
    void setPlaceholderImage(std::shared_ptr<UIImage> image) { _placeholderImage = std::move(image); }
    std::shared_ptr<RIImageButtonDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<RIImageButtonDelegate>& delegate) { _delegate = delegate; }

    void imageLoaderDidLoad(const NSNotification& notification) override;
    void imageLoaderDidFailToLoad(const NSNotification& notification) override;

protected:
    RIImageButton() = default;

private:
    std::string _imageURL;
    std::shared_ptr<UIImage> _placeholderImage;
    std::weak_ptr<RIImageButtonDelegate> _delegate;
};
