#include "Widgets/TRZoomView.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIWindow.h"

namespace {
constexpr double kAnimationDuration = 0.3;
constexpr CGFloat kLongestSide = 320;
constexpr long kZoomedImageTag = 1;

CGRect s_originRect;
}

CGSize TRZoomView::zoomedSize(CGSize size)
{
    if (size.height >= size.width && size.height > kLongestSide) {
        CGFloat factor = size.height / kLongestSide;
        return { size.width / factor, size.height / factor };
    }
    if (size.width > size.height && size.width > kLongestSide) {
        CGFloat factor = size.width / kLongestSide;
        return { size.width / factor, size.height / factor };
    }
    return size;
}

void TRZoomView::showImageView(const std::shared_ptr<UIImageView>& imageView)
{
    auto window = UIApplication::sharedApplication()->keyWindow();
    if (!imageView || !window)
        return;
    auto backdrop = UIView::make(UIScreen::mainScreen()->bounds());
    backdrop->setBackgroundColor(UIColor::blackColor());
    backdrop->setAlpha(0);

    s_originRect = imageView->convertRectToView(imageView->bounds(), window.get());
    auto zoomed = UIImageView::make(s_originRect);
    zoomed->setImage(imageView->image());
    zoomed->setTag(kZoomedImageTag);
    backdrop->addSubview(zoomed);
    window->addSubview(backdrop);

    auto tap = UITapGestureRecognizer::make();
    tap->addAction(UITargetAction::makeBlock("hideImage:", [](Object* sender) {
        TRZoomView::hideImage(dynamic_cast<UITapGestureRecognizer*>(sender));
    }));
    backdrop->addGestureRecognizer(tap);

    CGSize target = zoomedSize(imageView->image() ? imageView->image()->size() : CGSizeZero);
    CGRect windowFrame = window->frame();
    UIView::animateWithDuration(kAnimationDuration, [&] {
        zoomed->setFrame({ { 0, 0 }, target });
        zoomed->setCenter({ windowFrame.size.width / 2, windowFrame.size.height / 2 });
        backdrop->setAlpha(1);
    });
}

void TRZoomView::hideImage(UITapGestureRecognizer* recognizer)
{
    if (!recognizer)
        return;
    auto backdrop = recognizer->view();
    if (!backdrop)
        return;
    auto picture = backdrop->viewWithTag(kZoomedImageTag);
    UIView::animateWithDuration(
        kAnimationDuration,
        [&] {
            if (picture)
                picture->setFrame(s_originRect);
            backdrop->setAlpha(0);
        },
        [backdrop](bool) { backdrop->removeFromSuperview(); });
}
