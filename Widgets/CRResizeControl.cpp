/*
 * A fixed-size square handle that turns a pan into begin, resize and end calls on a weakly held
 * delegate. Each change stores the drag distance in _translation before the delegate is called, so
 * the delegate can read it from the control.
 */
#include "Widgets/CRResizeControl.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UIGestureRecognizers.h"

#include <cmath>

std::shared_ptr<CRResizeControl> CRResizeControl::make(CGRect frame)
{
    auto control = std::shared_ptr<CRResizeControl>(new CRResizeControl());
    control->initWithFrame(frame);
    return control;
}

void CRResizeControl::initWithFrame(CGRect frame)
{
    // Only the origin of the given frame is used.
    UIView::initWithFrame({ frame.origin, { kSize, kSize } });
    setBackgroundColor(UIColor::clearColor());
    setExclusiveTouch(true);
    auto pan = UIPanGestureRecognizer::make();
    pan->addTarget(std::static_pointer_cast<CRResizeControl>(sharedView()), &CRResizeControl::handlePan);
    addGestureRecognizer(pan);
}

void CRResizeControl::handlePan(UIPanGestureRecognizer* recognizer)
{
    if (!recognizer)
        return;
    auto parent = superview();
    // Measured in the parent, so the distance does not depend on the control's own coordinates if
    // it moves during the drag.
    CGPoint t = recognizer->translationInView(parent.get());
    auto delegate = _delegate.lock();
    switch (recognizer->state()) {
    case UIGestureRecognizerStateBegan:
        _startPoint = { std::roundf(float(t.x)), t.y };
        if (delegate)
            delegate->resizeControlViewDidBeginResizing(this);
        break;
    case UIGestureRecognizerStateChanged:
        // The translation at the start is added to the current one, then rounded to whole points:
        // a start of (4, 2) and a pan of (10.2, 5.4) give (14, 7).
        _translation = { std::roundf(float(_startPoint.x + t.x)), std::roundf(float(_startPoint.y + t.y)) };
        if (delegate)
            delegate->resizeControlViewDidResize(this);
        break;
    case UIGestureRecognizerStateEnded:
    // A cancelled pan ends like a finished one, so the delegate is not left in a resize.
    case UIGestureRecognizerStateCancelled:
        if (delegate)
            delegate->resizeControlViewDidEndResizing(this);
        break;
    default:
        break;
    }
}
