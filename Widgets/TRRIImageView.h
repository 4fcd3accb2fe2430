// TRRIImageView: the image view of avatars and photos held on the service. It shows a
// placeholder, asks the shared RIImageLoader for the picture at its URL and shows the picture,
// redrawn to a thumbnail size, when it arrives; a picture in the loader's cache shows at once.
// An answer for any URL but the current one is ignored, so a reused cell never shows the
// previous row's picture. The delegate is held weakly: a late picture after the screen has gone
// tells nobody. Main thread only (the loader posts on the main thread).
#pragma once

#include "Libraries/ImageCache/RIImageLoader.h"
#include "Platform/Foundation/Error.h"
#include "Platform/UIKit/UIImageView.h"

#include <optional>
#include <string>

class TRRIImageView;

class TRRIImageViewDelegate {
public:
    virtual ~TRRIImageViewDelegate() = default;
    virtual void imageViewLoadedImage(TRRIImageView* view) { (void)view; }
    virtual void imageViewFailedToLoadImageError(TRRIImageView* view, const Error& error)
    {
        (void)view;
        (void)error;
    }
};

class TRRIImageView : public UIImageView, public RIImageLoaderObserver {
public:
    static std::shared_ptr<TRRIImageView> make(CGRect frame = CGRectZero);
    static std::shared_ptr<TRRIImageView> initWithPlaceholderImage(
        std::shared_ptr<UIImage> placeholderImage, std::weak_ptr<TRRIImageViewDelegate> delegate = {});
    ~TRRIImageView() override;

    // An empty URL stands for none: the placeholder shows.
    void setImageURL(const std::string& url);
    const std::string& imageURL() const { return _imageURL; }
    void cancelImageLoad();
    CGSize thumbSizeForImage(const std::shared_ptr<UIImage>& image) const;

    void imageLoaderDidLoad(const NSNotification& notification) override;
    void imageLoaderDidFailToLoad(const NSNotification& notification) override;

    // Largest thumbnail sides in points; 100 when not set.
    std::optional<double> customThumbWidth() const { return _customThumbWidth; }
    void setCustomThumbWidth(std::optional<double> width) { _customThumbWidth = width; }
    std::optional<double> customThumbHeight() const { return _customThumbHeight; }
    void setCustomThumbHeight(std::optional<double> height) { _customThumbHeight = height; }
    const std::shared_ptr<UIImage>& placeholderImage() const { return _placeholderImage; }
    void setPlaceholderImage(std::shared_ptr<UIImage> image) { _placeholderImage = std::move(image); }
    std::shared_ptr<TRRIImageViewDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRRIImageViewDelegate> delegate) { _delegate = std::move(delegate); }

protected:
    TRRIImageView() = default;

private:
    void showThumbnailOf(const std::shared_ptr<UIImage>& image);

    std::optional<double> _customThumbWidth;
    std::optional<double> _customThumbHeight;
    std::string _imageURL;
    std::shared_ptr<UIImage> _placeholderImage;
    std::weak_ptr<TRRIImageViewDelegate> _delegate;
};
