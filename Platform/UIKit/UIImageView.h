// UIImageView: shows an image by the content mode, or cycles through animation images on the
// virtual clock while animating.
#pragma once

#include "Platform/UIKit/UIView.h"

#include <vector>

class UIImage;

class UIImageView : public UIView {
public:
    static std::shared_ptr<UIImageView> make(CGRect frame = CGRectZero);
    // Sized to the image, as the platform's initWithImage: does.
    static std::shared_ptr<UIImageView> withImage(std::shared_ptr<UIImage> image, std::shared_ptr<UIImage> highlightedImage = nullptr);

    const std::shared_ptr<UIImage>& image() const { return _image; }
    void setImage(std::shared_ptr<UIImage> image);
    const std::shared_ptr<UIImage>& highlightedImage() const { return _highlightedImage; }
    void setHighlightedImage(std::shared_ptr<UIImage> image) { _highlightedImage = std::move(image); }
    bool isHighlighted() const { return _highlighted; }
    void setHighlighted(bool highlighted) { _highlighted = highlighted; }

    const std::vector<std::shared_ptr<UIImage>>& animationImages() const { return _animationImages; }
    void setAnimationImages(std::vector<std::shared_ptr<UIImage>> images) { _animationImages = std::move(images); }
    double animationDuration() const { return _animationDuration; }
    void setAnimationDuration(double duration) { _animationDuration = duration; }
    long animationRepeatCount() const { return _animationRepeatCount; }
    void setAnimationRepeatCount(long count) { _animationRepeatCount = count; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return _animating; }
    // The image drawn now (an animation frame while animating).
    std::shared_ptr<UIImage> displayedImage() const;

    void drawRect(CGRect rect) override;
    bool drawsOpaquelyOverBounds(const CGAffineTransform& toDevice) const override;
    CGSize sizeThatFits(CGSize size) const override;
    CGSize intrinsicContentSize() const override;

protected:
    UIImageView() = default;
    void initWithFrame(CGRect frame) override;

private:
    void scheduleFrame(unsigned generation);

    std::shared_ptr<UIImage> _image;
    std::shared_ptr<UIImage> _highlightedImage;
    bool _highlighted { false };
    std::vector<std::shared_ptr<UIImage>> _animationImages;
    double _animationDuration { 0 };
    long _animationRepeatCount { 0 };
    bool _animating { false };
    size_t _frameIndex { 0 };
    long _framesShown { 0 };
    unsigned _generation { 0 };
};

// Where an image of `imageSize` goes in `bounds` for a content mode.
CGRect UIContentModeRect(UIViewContentMode mode, CGSize imageSize, CGRect bounds);
