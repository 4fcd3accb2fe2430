/*
 * Chooses one image to show and works out where it lands in the view's bounds. displayedImage()
 * makes the choice, and drawing, measuring and the opacity test all start from it. An animation is
 * a chain of one-shot callbacks on the virtual clock, each stepping the frame index and scheduling
 * its successor. A generation number ties a chain to the startAnimating() call that began it, so a
 * later start or stop makes a callback still pending return without effect.
 */
#include "Platform/UIKit/UIImageView.h"

#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/VirtualClock.h"

#include <algorithm>
#include <typeinfo>

std::shared_ptr<UIImageView> UIImageView::make(CGRect frame)
{
    // The constructor is protected, which std::make_shared could not reach, so new is called here.
    auto view = std::shared_ptr<UIImageView>(new UIImageView());
    view->initWithFrame(frame);
    return view;
}

std::shared_ptr<UIImageView> UIImageView::withImage(std::shared_ptr<UIImage> image, std::shared_ptr<UIImage> highlightedImage)
{
    CGSize size = image ? image->size() : CGSizeZero;
    auto view = make(CGRectMake(0, 0, size.width, size.height));
    view->_image = std::move(image);
    view->_highlightedImage = std::move(highlightedImage);
    return view;
}

void UIImageView::initWithFrame(CGRect frame)
{
    UIView::initWithFrame(frame);
    setUserInteractionEnabled(false);
    setOpaque(false);
}

void UIImageView::setImage(std::shared_ptr<UIImage> image)
{
    _image = std::move(image);
    setNeedsDisplay();
}

std::shared_ptr<UIImage> UIImageView::displayedImage() const
{
    // Order of precedence: animation frame, highlighted image, plain image. The modulo keeps the
    // index valid if a shorter array is set during an animation: index 5 with 3 images picks image
    // 2.
    if (_animating && !_animationImages.empty())
        return _animationImages[_frameIndex % _animationImages.size()];
    if (_highlighted && _highlightedImage)
        return _highlightedImage;
    return _image;
}

void UIImageView::startAnimating()
{
    if (_animationImages.empty())
        return;
    _animating = true;
    _frameIndex = 0;
    _framesShown = 0;
    // The new number goes to the new chain. A callback left from an earlier start holds the old
    // one and drops out, otherwise two chains would advance the frames together.
    scheduleFrame(++_generation);
}

void UIImageView::stopAnimating()
{
    _animating = false;
    ++_generation;
}

void UIImageView::scheduleFrame(unsigned generation)
{
    size_t count = _animationImages.size();
    // Without a positive duration each frame lasts 1/30 s, so 15 images take 0.5 s. A duration of
    // 2 with 4 images gives 0.5 s a frame.
    double duration = _animationDuration > 0 ? _animationDuration : count / 30.0;
    // A weak pointer, so that a waiting callback does not keep the view alive; once the view is
    // gone the chain ends.
    std::weak_ptr<UIImageView> weak = std::static_pointer_cast<UIImageView>(sharedView());
    VirtualClock::shared().after(duration / count, [weak, generation] {
        auto self = weak.lock();
        if (!self || self->_generation != generation || !self->_animating)
            return;
        ++self->_framesShown;
        size_t count = self->_animationImages.size();
        // With 3 images and a repeat count of 2, the sixth callback ends the animation. A count of
        // zero or less runs until stopped.
        if (self->_animationRepeatCount > 0 && self->_framesShown >= long(count) * self->_animationRepeatCount) {
            self->_animating = false;
            return;
        }
        self->_frameIndex = (self->_frameIndex + 1) % count;
        self->setNeedsDisplay();
        self->scheduleFrame(generation);
    });
}

CGRect UIContentModeRect(UIViewContentMode mode, CGSize s, CGRect b)
{
    switch (mode) {
    case UIViewContentModeScaleToFill:
    case UIViewContentModeRedraw:
        return b;
    case UIViewContentModeScaleAspectFit:
    case UIViewContentModeScaleAspectFill: {
        // An image without area has no aspect ratio, and the divisions below would be by zero.
        if (s.width <= 0 || s.height <= 0)
            return b;
        CGFloat sx = b.size.width / s.width, sy = b.size.height / s.height;
        // A 100 x 50 image in 200 x 200 bounds has ratios 2 and 4. Fit takes 2 and gives 200 x
        // 100, 50 from the top; fill takes 4 and gives 400 x 200, starting 100 left of the bounds.
        CGFloat k = mode == UIViewContentModeScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        CGSize f { s.width * k, s.height * k };
        return CGRectMake(b.origin.x + (b.size.width - f.width) / 2, b.origin.y + (b.size.height - f.height) / 2, f.width, f.height);
    }
    default:
        break;
    }
    // The remaining modes keep the image's own size. It starts centred, and each test below moves
    // one axis to an edge, so a corner mode matches two tests: 40 x 20 at the top right of 100 x
    // 100 bounds lands at x 60, y 0.
    CGFloat x = b.origin.x + (b.size.width - s.width) / 2, y = b.origin.y + (b.size.height - s.height) / 2;
    if (mode == UIViewContentModeLeft || mode == UIViewContentModeTopLeft || mode == UIViewContentModeBottomLeft)
        x = b.origin.x;
    if (mode == UIViewContentModeRight || mode == UIViewContentModeTopRight || mode == UIViewContentModeBottomRight)
        x = CGRectGetMaxX(b) - s.width;
    if (mode == UIViewContentModeTop || mode == UIViewContentModeTopLeft || mode == UIViewContentModeTopRight)
        y = b.origin.y;
    if (mode == UIViewContentModeBottom || mode == UIViewContentModeBottomLeft || mode == UIViewContentModeBottomRight)
        y = CGRectGetMaxY(b) - s.height;
    return CGRectMake(x, y, s.width, s.height);
}

void UIImageView::drawRect(CGRect)
{
    auto image = displayedImage();
    auto context = UIGraphicsGetCurrentContext();
    if (!image || !context)
        return;
    image->drawInRect(*context, UIContentModeRect(contentMode(), image->size(), bounds()));
}

bool UIImageView::drawsOpaquelyOverBounds(const CGAffineTransform& toDevice) const
{
    if (UIView::drawsOpaquelyOverBounds(toDevice))
        return true;
    // Only this class's own drawing is known: the image stretched over the bounds.
    if (typeid(*this) != typeid(UIImageView) || contentMode() != UIViewContentModeScaleToFill || layer()->cornerRadius() > 0)
        return false;
    auto image = displayedImage();
    return image && image->renderingMode() != UIImageRenderingModeAlwaysTemplate && image->coversRectOpaquely(bounds(), toDevice);
}

CGSize UIImageView::sizeThatFits(CGSize) const
{
    auto image = displayedImage();
    return image ? image->size() : CGSizeZero;
}

CGSize UIImageView::intrinsicContentSize() const
{
    auto image = displayedImage();
    // No image means no size of its own, which differs from asking to be 0 by 0.
    return image ? image->size() : CGSize { UIViewNoIntrinsicMetric, UIViewNoIntrinsicMetric };
}
