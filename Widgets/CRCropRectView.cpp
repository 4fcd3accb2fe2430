/*
 * Turns drags on eight handles into a new frame for the crop rectangle and draws its grid. When a
 * handle reports the start of a drag, the current frame is saved; each move then works out a fresh
 * frame from that saved one and the handle's total translation, applies it and tells the delegate,
 * which may correct it. Because moves are never added up, such corrections don't build up from one
 * move to the next. The handle in use and the one whose drag was cancelled are remembered, so that
 * the end of a drag is reported once.
 */
#include "Widgets/CRCropRectView.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/UIKit/UIGestureRecognizer.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIImageView.h"
#include "Widgets/TRWidgetImages.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr const char* kBorderImage = "CRCropEditor.bundle/CRCropEditorBorder";
constexpr CGFloat kBorderCap = 23;
// CGRectInset with a negative value grows the rectangle: a 100 by 100 crop gets a 104 by 104
// border view starting at -2, -2.
constexpr CGFloat kBorderOutset = 2;
constexpr CGFloat kGridInset = 2;

CGFloat roundPoint(CGFloat v) { return std::roundf(float(v)); }
}

std::shared_ptr<CRCropRectView> CRCropRectView::make(CGRect frame)
{
    // The object has to be owned by a shared_ptr before initWithFrame runs, because that method
    // asks for a shared pointer to itself.
    auto view = std::shared_ptr<CRCropRectView>(new CRCropRectView());
    view->initWithFrame(frame);
    return view;
}

void CRCropRectView::initWithFrame(CGRect frame)
{
    UIView::initWithFrame(frame);
    setBackgroundColor(UIColor::clearColor());
    // Makes a change of size call drawRect again; otherwise the old drawing would be stretched and
    // the one-point grid lines would blur.
    setContentMode(UIViewContentModeRedraw);

    _borderView = UIImageView::make(CGRectInset(bounds(), -kBorderOutset, -kBorderOutset));
    // With flexible width and height the border grows by as much as the rectangle does, which
    // keeps the outset the same on all sides. That holds even from an empty starting frame.
    _borderView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    if (auto border = TRWidgetImageNamed(kBorderImage))
        _borderView->setImage(border->resizableImageWithCapInsets({ kBorderCap, kBorderCap, kBorderCap, kBorderCap }));
    addSubview(_borderView);

    auto self = std::static_pointer_cast<CRCropRectView>(sharedView());
    // This view owns the handles, so they get a weak pointer back to it; a strong one would form a
    // cycle.
    std::weak_ptr<CRResizeControlViewDelegate> weakSelf = std::static_pointer_cast<CRResizeControlViewDelegate>(self);
    // The order matters: hitTest takes the first handle that contains the point, so where handles
    // overlap in a small rectangle the corners win over the edges.
    for (auto* slot : { &_topLeftCornerView, &_topRightCornerView, &_bottomLeftCornerView, &_bottomRightCornerView, &_topEdgeView,
             &_leftEdgeView, &_bottomEdgeView, &_rightEdgeView }) {
        *slot = CRResizeControl::make();
        (*slot)->setDelegate(weakSelf);
        addSubview(*slot);
    }
}

void CRCropRectView::setShowsGridMajor(bool shows)
{
    _showsGridMajor = shows;
    setNeedsDisplay();
}

void CRCropRectView::setShowsGridMinor(bool shows)
{
    _showsGridMinor = shows;
    setNeedsDisplay();
}

void CRCropRectView::setKeepingAspectRatio(bool keeping)
{
    _keepingAspectRatio = keeping;
    if (keeping) {
        CGSize size = bounds().size;
        // The smaller quotient gives a value of at most 1 whatever the orientation: 300 by 200 and
        // 200 by 300 both give about 0.667. With empty bounds the earlier ratio stays, and while
        // that is 0 the constraint methods return their rectangle unchanged.
        if (size.width > 0 && size.height > 0)
            _fixedAspectRatio = std::fminf(float(size.width / size.height), float(size.height / size.width));
    }
}

std::shared_ptr<UIView> CRCropRectView::hitTest(CGPoint point, UIEvent*)
{
    // There is no test against this view's own bounds, because half of each corner handle lies
    // outside them and must still take touches.
    for (auto& subview : subviews())
        if (std::dynamic_pointer_cast<CRResizeControl>(subview) && CGRectContainsPoint(subview->frame(), point))
            return subview;
    return nullptr;
}

void CRCropRectView::layoutSubviews()
{
    UIView::layoutSubviews();
    CGFloat w = bounds().size.width, h = bounds().size.height;
    auto place = [](const std::shared_ptr<CRResizeControl>& c, CGFloat x, CGFloat y) {
        c->setFrame({ { x, y }, c->bounds().size });
    };
    // Corner handles are centred on the corners, and the edge handles fill the gaps, so the
    // corners must be placed first. With 44-point handles and a width of 200, the corners start at
    // -22 and 178, and the top edge handle runs from 22 to 178.
    CGFloat half = CRResizeControl::kSize / 2;
    place(_topLeftCornerView, -half, -half);
    place(_topRightCornerView, w - half, -half);
    place(_bottomLeftCornerView, -half, h - half);
    place(_bottomRightCornerView, w - half, h - half);

    CGRect tl = _topLeftCornerView->frame(), tr = _topRightCornerView->frame();
    CGRect bl = _bottomLeftCornerView->frame(), br = _bottomRightCornerView->frame();
    _topEdgeView->setFrame({ { CGRectGetMaxX(tl), -half }, { CGRectGetMinX(tr) - CGRectGetMaxX(tl), CRResizeControl::kSize } });
    _leftEdgeView->setFrame({ { -half, CGRectGetMaxY(tl) }, { CRResizeControl::kSize, CGRectGetMinY(bl) - CGRectGetMaxY(tl) } });
    _bottomEdgeView->setFrame(
        { { CGRectGetMaxX(bl), CGRectGetMinY(bl) }, { CGRectGetMinX(br) - CGRectGetMaxX(bl), CRResizeControl::kSize } });
    _rightEdgeView->setFrame({ { w - half, CGRectGetMaxY(tr) }, { CRResizeControl::kSize, CGRectGetMinY(br) - CGRectGetMaxY(tr) } });
}

void CRCropRectView::drawRect(CGRect rect)
{
    UIView::drawRect(rect);
    CGFloat w = bounds().size.width, h = bounds().size.height;
    auto minor = UIColor::colorWithRed(1.0, 1.0, 0.0, 0.3);
    auto major = UIColor::whiteColor();
    // Each pass covers one third. For a width of 300 the fine lines fall at 33 and 67, 133 and
    // 167, 233 and 267, and the main ones at 100 and 200; i = 0 is skipped for the main lines, as
    // that would be the border.
    for (int i = 0; i < 3; ++i) {
        if (_showsGridMinor) {
            minor->setFill();
            for (int j = 1; j < 3; ++j) {
                UIRectFill({ { roundPoint(i * (w / 3) + j * (w / 3) / 3), kGridInset }, { 1, roundPoint(h) - 2 * kGridInset } });
                UIRectFill({ { kGridInset, roundPoint(i * (h / 3) + j * (h / 3) / 3) }, { roundPoint(w) - 2 * kGridInset, 1 } });
            }
        }
        if (_showsGridMajor && i > 0) {
            major->setFill();
            UIRectFill({ { roundPoint(i * (w / 3)), kGridInset }, { 1, roundPoint(h) - 2 * kGridInset } });
            UIRectFill({ { kGridInset, roundPoint(i * (h / 3)) }, { roundPoint(w) - 2 * kGridInset, 1 } });
        }
    }
}

void CRCropRectView::resizeControlViewDidBeginResizing(CRResizeControl* control)
{
    _resizingControl = control;
    // A new drag clears the cancelled mark, or the same handle would stay deaf after one cancelled
    // drag.
    _cancelledControl = nullptr;
    _initialRect = frame();
    if (auto delegate = _delegate.lock())
        delegate->cropRectViewDidBeginEditing(this);
}

void CRCropRectView::resizeControlViewDidResize(CRResizeControl* control)
{
    if (control == _cancelledControl)
        return;
    // The frame is set before the delegate is told, because the crop view reads it back in order
    // to cap it.
    setFrame(cropRectMakeWithResizeControlView(control));
    if (auto delegate = _delegate.lock())
        delegate->cropRectViewEditingChanged(this);
}

void CRCropRectView::resizeControlViewDidEndResizing(CRResizeControl* control)
{
    if (control == _cancelledControl)
        return;
    _resizingControl = nullptr;
    if (auto delegate = _delegate.lock())
        delegate->cropRectViewDidEndEditing(this);
}

// The kept ratio keeps its orientation: a landscape crop stays landscape however far one edge is
// dragged. The orientation is the rectangle's as the drag began, not the half-changed one's, whose
// new width against its old height could flip it.
bool CRCropRectView::isLandscapeForConstraint(CGRect rect) const
{
    CGRect basis = _initialRect.size.width > 0 && _initialRect.size.height > 0 ? _initialRect : frame();
    if (!(basis.size.width > 0 && basis.size.height > 0))
        basis = rect;
    return basis.size.width >= basis.size.height;
}

CGRect CRCropRectView::constrainedRectWithRectBasisOfWidth(CGRect rect, CGFloat) const
{
    // Every caller passes the fixed ratio, which is the one used.
    CGFloat f = _fixedAspectRatio, w = rect.size.width;
    if (f <= 0)
        return rect;
    // With a ratio of 2/3, a width of 240 gives a height of 160 in landscape, and a width of 160
    // gives a height of 240 in portrait. The origin isn't touched, so a caller that must hold the
    // right or bottom side moves it afterwards.
    rect.size.height = isLandscapeForConstraint(rect) ? w * f : w / f;
    return rect;
}

CGRect CRCropRectView::constrainedRectWithRectBasisOfHeight(CGRect rect, CGFloat) const
{
    CGFloat f = _fixedAspectRatio, h = rect.size.height;
    if (f <= 0)
        return rect;
    rect.size.width = isLandscapeForConstraint(rect) ? h / f : h * f;
    return rect;
}

CGRect CRCropRectView::cropRectMakeWithResizeControlView(CRResizeControl* c) const
{
    CGRect I = _initialRect, F = frame();
    CGPoint T = c ? c->translation() : CGPointZero;
    CGFloat f = _fixedAspectRatio;
    CGRect r = F;
    auto cornerRule = [&](CGRect rect) {
        // The axis with the larger movement leads and the other side follows: a translation of
        // (10, -30) is led by the height. A tie goes to the width.
        return std::fabs(T.x) < std::fabs(T.y) ? constrainedRectWithRectBasisOfHeight(rect, f) : constrainedRectWithRectBasisOfWidth(rect, f);
    };
    if (c == _topEdgeView.get()) {
        r = { { I.origin.x, I.origin.y + T.y }, { I.size.width, I.size.height - T.y } };
        if (_keepingAspectRatio)
            r = constrainedRectWithRectBasisOfHeight(r, f);
    } else if (c == _leftEdgeView.get()) {
        r = { { I.origin.x + T.x, I.origin.y }, { I.size.width - T.x, I.size.height } };
        if (_keepingAspectRatio)
            r = constrainedRectWithRectBasisOfWidth(r, f);
    } else if (c == _bottomEdgeView.get()) {
        r = { I.origin, { I.size.width, I.size.height + T.y } };
        if (_keepingAspectRatio)
            r = constrainedRectWithRectBasisOfHeight(r, f);
    } else if (c == _rightEdgeView.get()) {
        r = { I.origin, { I.size.width + T.x, I.size.height } };
        if (_keepingAspectRatio)
            r = constrainedRectWithRectBasisOfWidth(r, f);
    } else if (c == _topLeftCornerView.get()) {
        r = { { I.origin.x + T.x, I.origin.y + T.y }, { I.size.width - T.x, I.size.height - T.y } };
        if (_keepingAspectRatio) {
            CGRect k = cornerRule(r);
            // Moving the origin back by what the constraint added keeps the opposite corner still.
            // From (100, 100) with 300 by 200 and a ratio of 2/3, a translation of (-30, 0) gives
            // 330 by 220 at (70, 80), so the bottom right corner stays at (400, 300).
            k.origin.x -= k.size.width - r.size.width;
            k.origin.y -= k.size.height - r.size.height;
            r = k;
        }
    } else if (c == _topRightCornerView.get()) {
        r = { { I.origin.x, I.origin.y + T.y }, { I.size.width + T.x, I.size.height - T.y } };
        if (_keepingAspectRatio) {
            CGRect k = cornerRule(r);
            k.origin.y -= k.size.height - r.size.height;
            r = k;
        }
    } else if (c == _bottomLeftCornerView.get()) {
        r = { { I.origin.x + T.x, I.origin.y }, { I.size.width - T.x, I.size.height + T.y } };
        if (_keepingAspectRatio) {
            CGRect k = cornerRule(r);
            k.origin.x -= k.size.width - r.size.width;
            r = k;
        }
    } else if (c == _bottomRightCornerView.get()) {
        r = { I.origin, { I.size.width + T.x, I.size.height + T.y } };
        if (_keepingAspectRatio)
            r = cornerRule(r);
    }

    CGFloat minW = std::min(
        _leftEdgeView->bounds().size.width + _rightEdgeView->bounds().size.width, _minimumSizeLimit.width);
    CGFloat minH = std::min(
        _topEdgeView->bounds().size.height + _bottomEdgeView->bounds().size.height, _minimumSizeLimit.height);
    if (_keepingAspectRatio && f > 0) {
        // The least size has the kept shape too: the smallest rectangle of it that is as wide and
        // as tall as the handles need, but never larger than the limit, so the ratio always holds.
        CGFloat widthPerHeight = isLandscapeForConstraint(r) ? 1 / f : f;
        // For a landscape ratio of 2/3 and 88-point minimums this gives 132 by 88. With a limit of
        // 300 by 60, minH is 60 and the result is 90 by 60.
        CGFloat w = std::min({ std::max(minW, minH * widthPerHeight), _minimumSizeLimit.width,
            _minimumSizeLimit.height * widthPerHeight });
        minW = w;
        minH = w / widthPerHeight;
        if (r.size.width < minW || r.size.height < minH) {
            r.origin.x = CGRectGetMaxX(F) - minW;
            r.origin.y = CGRectGetMaxY(F) - minH;
            r.size = { minW, minH };
        }
        return r;
    }
    if (r.size.width < minW) {
        r.origin.x = CGRectGetMaxX(F) - minW;
        r.size.width = minW;
    }
    if (r.size.height < minH) {
        r.origin.y = CGRectGetMaxY(F) - minH;
        r.size.height = minH;
    }
    return r;
}

void CRCropRectView::cancelResizing()
{
    // Kept in a local because ending the drag clears _resizingControl while this method still
    // needs the handle.
    auto* control = _resizingControl;
    if (!control)
        return;
    // The handle's pan ends as cancelled, which reports the end; a drag fed without a recogniser
    // is ended here. Later reports of that drag are dropped.
    for (auto& recognizer : std::vector(control->gestureRecognizers()))
        if (recognizer->isEnabled()) {
            recognizer->setEnabled(false);
            // Switching the recogniser off cancels its gesture; switching it back on lets the
            // handle be dragged again.
            recognizer->setEnabled(true);
        }
    // Still set just when no recogniser has reported the end, so the delegate hears one end and
    // not two.
    if (_resizingControl == control)
        resizeControlViewDidEndResizing(control);
    // Must come last: resizeControlViewDidEndResizing ignores a cancelled handle, so marking it
    // earlier would swallow the end report.
    _cancelledControl = control;
}
