#include "Widgets/TRPopoverView.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIWindow.h"
#include "Widgets/TRWidgetImages.h"

#include <algorithm>

namespace {

// How far the panel grows past its size as it appears.
constexpr CGFloat kAppearScale = 1.1;

} // namespace

// The transparent full-window backdrop: it follows the window's size, and when that changes (a
// turn) it puts the panel beside its anchor again.
class TRPopoverBackdrop final : public UIView {
public:
    static std::shared_ptr<TRPopoverBackdrop> make(CGRect frame)
    {
        auto view = std::shared_ptr<TRPopoverBackdrop>(new TRPopoverBackdrop());
        view->initWithFrame(frame);
        view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        return view;
    }
    std::weak_ptr<TRPopoverView> popover;
    void layoutSubviews() override
    {
        UIView::layoutSubviews();
        if (auto shown = popover.lock(); shown && shown->superview().get() == this)
            shown->placeBesideAnchor();
    }

private:
    TRPopoverBackdrop() = default;
};

std::shared_ptr<TRPopoverView> TRPopoverView::make(CGRect frame)
{
    auto view = std::shared_ptr<TRPopoverView>(new TRPopoverView());
    view->initWithFrame(frame);
    return view;
}

std::shared_ptr<TRPopoverView> TRPopoverView::showPopoverWithIndex(long index, UIView* view, CGPoint point, unsigned long direction,
    std::weak_ptr<TRPopoverViewDelegate> delegate, long selected)
{
    auto windows = UIApplication::sharedApplication()->windows();
    if (windows.empty() || index < 0)
        return nullptr;
    auto window = windows[0];
    CGPoint p = view ? view->convertPointToView(point, window.get()) : point;

    auto objects = UINib::loadNibNamed("TRPopoverView", nullptr);
    if (size_t(index) >= objects.size())
        return nullptr;
    auto popover = std::dynamic_pointer_cast<TRPopoverView>(objects[size_t(index)]);
    if (!popover)
        return nullptr;

    popover->setDelegate(std::move(delegate));
    popover->configWithIndex(index);
    std::stable_sort(popover->_buttonArray.begin(), popover->_buttonArray.end(), [](const auto& a, const auto& b) {
        CGPoint pa = a->frame().origin, pb = b->frame().origin;
        return pa.y != pb.y ? pa.y < pb.y : pa.x < pb.x;
    });
    auto backdrop = TRPopoverBackdrop::make(window->frame());
    backdrop->setBackgroundColor(UIColor::clearColor());
    backdrop->popover = popover;
    popover->_superView = backdrop;
    popover->_anchorView = view ? view->sharedView() : nullptr;
    popover->_anchorPoint = view ? point : p;
    popover->_below = direction != 0;
    popover->placeBesideAnchor();
    auto tap = UITapGestureRecognizer::make();
    tap->addTarget(popover, &TRPopoverView::tapped);
    popover->_superView->addGestureRecognizer(tap);
    popover->appear();

    popover->_highlightIndex = selected;
    if (selected >= 0 && size_t(selected) < popover->_buttonArray.size()) {
        popover->_isNeededTraceHighlight = true;
        popover->_buttonArray[size_t(selected)]->setHighlighted(true);
    } else {
        popover->_isNeededTraceHighlight = false;
    }
    return popover;
}

void TRPopoverView::placeBesideAnchor()
{
    if (!_superView)
        return;
    auto anchor = _anchorView.lock();
    CGPoint p = anchor ? anchor->convertPointToView(_anchorPoint, nullptr) : _anchorPoint;
    if (_superView->window())
        p = _superView->convertPointFromView(p, nullptr);
    // The panel goes on the asked side of the point (below for any non-zero direction) when it
    // fits there, else on the other side if that has the room, and it is kept inside the window
    // either way: a menu near an edge must not run off it.
    CGRect area = _superView->bounds();
    CGSize size = bounds().size;
    // It grows past its size while it appears, never past the window: a panel nearly as tall as
    // a landscape window grows less.
    _appearScale = kAppearScale;
    if (size.width > 0 && size.height > 0)
        _appearScale = std::max<CGFloat>(1, std::min({ kAppearScale, area.size.width / size.width, area.size.height / size.height }));
    bool below = _below;
    // A side fits when the panel fits there as it grows past its size while it appears.
    CGFloat growth = size.height * (_appearScale - 1) / 2, slack = 1e-6;
    bool fitsBelow = p.y - growth + slack >= CGRectGetMinY(area)
        && p.y + size.height + growth - slack <= CGRectGetMaxY(area),
         fitsAbove = p.y - size.height - growth + slack >= CGRectGetMinY(area)
        && p.y + growth - slack <= CGRectGetMaxY(area);
    if (below && !fitsBelow && fitsAbove)
        below = false;
    else if (!below && !fitsAbove && fitsBelow)
        below = true;
    // The grown panel stays inside too: the centre keeps half the grown size from every edge.
    CGFloat halfWidth = size.width * _appearScale / 2, halfHeight = size.height * _appearScale / 2;
    CGPoint center { p.x, below ? p.y + size.height / 2 : p.y - size.height / 2 };
    center.x = std::max(CGRectGetMinX(area) + halfWidth, std::min(center.x, CGRectGetMaxX(area) - halfWidth));
    center.y = std::max(CGRectGetMinY(area) + halfHeight, std::min(center.y, CGRectGetMaxY(area) - halfHeight));
    setCenter(center);
}

void TRPopoverView::configWithIndex(long index)
{
    auto background = backgroundImageView();
    if (!background)
        return;
    std::shared_ptr<UIImage> image;
    UIEdgeInsets caps;
    if (index == 0) {
        image = TRWidgetImageNamed("popup_participate");
        caps = { 20, 30, 20, 30 };
    } else if (index == 1) {
        image = TRWidgetImageNamed("popup_activity");
        caps = { 16, 77, 16, 77 };
    } else if (index >= 2 && index <= 7) {
        // The same bubble turned upside down: its arrow points up at the anchor.
        if (auto stored = TRWidgetImageNamed("popup_participate"))
            image = UIImage::imageWithCGImage(stored->CGImage(), stored->scale(), UIImageOrientationDownMirrored);
        caps = { 20, 30, 20, 30 };
    } else {
        return;
    }
    if (image)
        background->setImage(image->resizableImageWithCapInsets(caps, UIImageResizingModeStretch));
}

void TRPopoverView::appear()
{
    auto windows = UIApplication::sharedApplication()->windows();
    if (windows.empty() || !_superView)
        return;
    setAlpha(0);
    setTransform(CGAffineTransformMakeScale(0.1, 0.1));
    _superView->addSubview(sharedView());
    windows[0]->addSubview(_superView);
    std::weak_ptr<TRPopoverView> weakSelf = std::static_pointer_cast<TRPopoverView>(sharedView());
    UIView::animateWithDuration(
        kAnimationDuration, 0, 0,
        [this] {
            setAlpha(1);
            setTransform(CGAffineTransformMakeScale(_appearScale, _appearScale));
        },
        [weakSelf](bool) {
            if (auto self = weakSelf.lock())
                UIView::animateWithDuration(kAnimationDuration, 0, 0, [self] { self->setTransform(CGAffineTransformIdentity); });
        });
}

void TRPopoverView::dismiss()
{
    // A second tap during the closing animation must not close (and report) again.
    if (_dismissing)
        return;
    _dismissing = true;
    auto self = std::static_pointer_cast<TRPopoverView>(sharedView());
    UIView::animateWithDuration(
        kAnimationDuration, 0, 0,
        [this] {
            setTransform(CGAffineTransformMakeScale(0.1, 0.1));
            setAlpha(0.1);
        },
        [self](bool) {
            self->removeFromSuperview();
            if (self->_superView)
                self->_superView->removeFromSuperview();
            if (auto delegate = self->_delegate.lock())
                delegate->trPopoverViewDIdDismiss(self.get());
        });
}

void TRPopoverView::tapped(UITapGestureRecognizer*) { dismiss(); }

long TRPopoverView::indexOfButton(const TRPopoverButton* button) const
{
    for (size_t i = 0; i < _buttonArray.size(); ++i)
        if (_buttonArray[i].get() == button)
            return long(i);
    return -1;
}

void TRPopoverView::trPopoverButtonDidTouchDown(TRPopoverButton* button)
{
    if (!_isNeededTraceHighlight || _dismissing)
        return;
    if (_highlightIndex >= 0 && size_t(_highlightIndex) < _buttonArray.size())
        _buttonArray[size_t(_highlightIndex)]->setHighlighted(false);
    if (long i = indexOfButton(button); i >= 0)
        _buttonArray[size_t(i)]->setHighlighted(true);
    _isNeededTraceHighlight = false;
}

void TRPopoverView::trPopoverButtonDidClick(TRPopoverButton* button)
{
    if (_dismissing)
        return;
    long i = indexOfButton(button);
    if (auto delegate = _delegate.lock())
        delegate->trPopoverViewDidSelectItemAtIndex(this, i);
    dismiss();
}
