#include "Platform/UIKit/UIScrollView.h"

#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIGestureRecognizers.h"

#include <algorithm>
#include <cmath>

static constexpr double kFrameInterval = 1.0 / 60;

// At rest the content follows the scrollable range as it changes (a refresh header that lets go of
// its inset closes, text that got shorter comes back into sight), whether or not the view scrolls;
// a glide or bounce heads for a point inside the range as it now stands (a list reloaded shorter
// mid-flick); under the finger the movement itself decides.
void UIScrollView::settleIntoRange()
{
    if (_tracking || _dragging)
        return;
    if (_gliding) {
        CGPoint target = clampedOffset(_glideTarget);
        if (target != _glideTarget)
            animateTo(target, 0.3, _decelerating);
        return;
    }
    CGPoint clamped = clampedOffset(contentOffset());
    if (clamped != contentOffset())
        UIScrollView::setContentOffset(clamped);
}

void UIScrollView::endGlide()
{
    ++_animationGeneration;
    _decelerating = false;
    _gliding = false;
}

std::shared_ptr<UIScrollView> UIScrollView::make(CGRect frame)
{
    auto view = std::shared_ptr<UIScrollView>(new UIScrollView());
    view->initWithFrame(frame);
    return view;
}

void UIScrollView::initWithFrame(CGRect frame)
{
    UIView::initWithFrame(frame);
    setClipsToBounds(true);
    _pan = UIPanGestureRecognizer::make();
    _pan->addTarget(std::static_pointer_cast<UIScrollView>(sharedView()), &UIScrollView::handlePan);
    // Inside another scroll view, a pan mostly along an axis this one cannot scroll, or towards an
    // edge this one already rests at, is left to the outer one (photos paged sideways, each page
    // zoomable: a zoomed photo at its edge pages on).
    std::weak_ptr<UIScrollView> weakSelf = std::static_pointer_cast<UIScrollView>(sharedView());
    _pan->setBeginCondition([weakSelf] {
        auto self = weakSelf.lock();
        if (!self)
            return true;
        CGPoint t = self->_pan->translationInView(nullptr);
        bool horizontal = std::abs(t.x) > std::abs(t.y);
        CGFloat along = horizontal ? t.x : t.y;
        CGFloat offset = horizontal ? self->contentOffset().x : self->contentOffset().y;
        CGFloat min = horizontal ? self->minimumContentOffset().x : self->minimumContentOffset().y;
        CGFloat max = horizontal ? self->maximumContentOffset().x : self->maximumContentOffset().y;
        bool atEdge = (along > 0 && offset <= min + 0.5) || (along < 0 && offset >= max - 0.5);
        if ((horizontal ? self->canScrollHorizontally() : self->canScrollVertically()) && !atEdge)
            return true;
        for (auto ancestor = self->superview(); ancestor; ancestor = ancestor->superview())
            if (auto* outer = dynamic_cast<UIScrollView*>(ancestor.get()); outer && outer->isScrollEnabled()
                && (horizontal ? outer->canScrollHorizontally() : outer->canScrollVertically()))
                return false;
        return true;
    });
    addGestureRecognizer(_pan);
    _pinch = UIPinchGestureRecognizer::make();
    _pinch->addTarget(std::static_pointer_cast<UIScrollView>(sharedView()), &UIScrollView::handlePinch);
    _pinch->recognizeSimultaneouslyWith(_pan);
    addGestureRecognizer(_pinch);
}

void UIScrollView::handlePinch(UIPinchGestureRecognizer* pinch)
{
    auto keep = sharedView();
    auto d = delegate();
    auto view = d ? d->viewForZoomingInScrollView(this) : nullptr;
    if (!view || _maximumZoomScale <= _minimumZoomScale)
        return;
    switch (pinch->state()) {
    case UIGestureRecognizerStateBegan:
        _pinchStartScale = _zoomScale;
        [[fallthrough]];
    case UIGestureRecognizerStateChanged: {
        CGFloat scale = _pinchStartScale * pinch->scale();
        if (!_bouncesZoom)
            scale = std::clamp(scale, _minimumZoomScale, _maximumZoomScale);
        // The content point under the fingers' centre stays under it.
        CGPoint c = pinch->locationInView(this);
        CGPoint offset = contentOffset();
        CGFloat old = _zoomScale;
        CGFloat lo = _minimumZoomScale, hi = _maximumZoomScale;
        _minimumZoomScale = std::min(lo, scale);
        _maximumZoomScale = std::max(hi, scale);
        setZoomScale(scale);
        _minimumZoomScale = lo;
        _maximumZoomScale = hi;
        CGFloat f = old > 0 ? _zoomScale / old : 1;
        CGPoint target { c.x * f - (c.x - offset.x), c.y * f - (c.y - offset.y) };
        setContentOffset(_bouncesZoom ? target : clampedOffset(target));
        // A pan running with the pinch continues from here.
        CGPoint t = _pan->translationInView(this);
        _panStartOffset = { contentOffset().x + t.x, contentOffset().y + t.y };
        break;
    }
    case UIGestureRecognizerStateEnded:
    case UIGestureRecognizerStateCancelled:
        if (_zoomScale < _minimumZoomScale || _zoomScale > _maximumZoomScale)
            setZoomScale(std::clamp(_zoomScale, _minimumZoomScale, _maximumZoomScale), true);
        // The fingers may have pushed the content past its edges; it springs back when they lift.
        if (!_dragging && clampedOffset(contentOffset()) != contentOffset())
            animateTo(clampedOffset(contentOffset()), 0.3, false);
        break;
    default:
        break;
    }
}

void UIScrollView::setScrollEnabled(bool enabled)
{
    _scrollEnabled = enabled;
    _pan->setEnabled(enabled);
    // Content left scrolled when scrolling stops would stay out of reach.
    if (!enabled)
        settleIntoRange();
}

void UIScrollView::setContentOffset(CGPoint offset)
{
    // An offset that is not a number would stay with the view (and a recycled page) for good.
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y))
        return;
    // An offset set by code (a layout pass, a rotation) ends a glide; the glide's own steps do not.
    if (_gliding && !_steppingGlide)
        endGlide();
    CGRect b = bounds();
    if (b.origin == offset)
        return;
    b.origin = offset;
    setBounds(b);
    auto keep = sharedView();
    contentOffsetDidChange();
    if (auto d = delegate())
        d->scrollViewDidScroll(this);
}

void UIScrollView::setContentOffset(CGPoint offset, bool animated)
{
    endGlide();
    setContentOffset(offset);
    if (animated) {
        std::weak_ptr<UIScrollView> weak = std::static_pointer_cast<UIScrollView>(sharedView());
        unsigned generation = _animationGeneration;
        UIView::runAfterAnimation(0.3, [weak, generation] {
            auto self = weak.lock();
            if (self && self->_animationGeneration == generation)
                if (auto d = self->delegate())
                    d->scrollViewDidEndScrollingAnimation(self.get());
        });
    }
}

void UIScrollView::setContentSize(CGSize size)
{
    bool shrank = size.width < _contentSize.width || size.height < _contentSize.height;
    _contentSize = size;
    if (shrank || _gliding)
        settleIntoRange();
}

void UIScrollView::setContentInset(UIEdgeInsets insets)
{
    _contentInset = insets;
    settleIntoRange();
}

CGPoint UIScrollView::minimumContentOffset() const { return { -_contentInset.left, -_contentInset.top }; }

CGPoint UIScrollView::maximumContentOffset() const
{
    CGSize b = bounds().size;
    CGPoint min = minimumContentOffset();
    return { std::max(min.x, _contentSize.width + _contentInset.right - b.width),
        std::max(min.y, _contentSize.height + _contentInset.bottom - b.height) };
}

CGPoint UIScrollView::clampedOffset(CGPoint offset) const
{
    CGPoint min = minimumContentOffset(), max = maximumContentOffset();
    return { std::clamp(offset.x, min.x, max.x), std::clamp(offset.y, min.y, max.y) };
}

bool UIScrollView::canScrollVertically() const
{
    return _alwaysBounceVertical || maximumContentOffset().y > minimumContentOffset().y;
}

bool UIScrollView::canScrollHorizontally() const
{
    return _alwaysBounceHorizontal || maximumContentOffset().x > minimumContentOffset().x;
}

void UIScrollView::scrollRectToVisible(CGRect rect, bool animated)
{
    // Positive insets cover part of the view; negative ones widen the range, not the view.
    UIEdgeInsets covered { std::max<CGFloat>(0, _contentInset.top), std::max<CGFloat>(0, _contentInset.left),
        std::max<CGFloat>(0, _contentInset.bottom), std::max<CGFloat>(0, _contentInset.right) };
    CGRect visible = UIEdgeInsetsInsetRect(bounds(), covered);
    CGPoint offset = contentOffset();
    if (CGRectGetMaxY(rect) > CGRectGetMaxY(visible))
        offset.y += CGRectGetMaxY(rect) - CGRectGetMaxY(visible);
    if (rect.origin.y < visible.origin.y + (offset.y - contentOffset().y))
        offset.y = rect.origin.y - _contentInset.top;
    if (CGRectGetMaxX(rect) > CGRectGetMaxX(visible))
        offset.x += CGRectGetMaxX(rect) - CGRectGetMaxX(visible);
    if (rect.origin.x < visible.origin.x + (offset.x - contentOffset().x))
        offset.x = rect.origin.x - _contentInset.left;
    setContentOffset(clampedOffset(offset), animated);
}

void UIScrollView::scrollToTop()
{
    if (auto d = delegate(); d && !d->scrollViewShouldScrollToTop(this))
        return;
    setContentOffset({ contentOffset().x, minimumContentOffset().y }, true);
    if (auto d = delegate())
        d->scrollViewDidScrollToTop(this);
}

// Dragging.

void UIScrollView::handlePan(UIPanGestureRecognizer* pan)
{
    auto keep = sharedView();
    CGPoint t = pan->translationInView(this);
    CGPoint min = minimumContentOffset(), max = maximumContentOffset();
    switch (pan->state()) {
    case UIGestureRecognizerStateBegan: {
        endGlide();
        _tracking = true;
        _dragging = true;
        UIApplication::sharedApplication()->setTracking(true);
        // The content follows the finger from here; the first few points only started the pan.
        _panStartOffset = { contentOffset().x + t.x, contentOffset().y + t.y };
        if (auto d = delegate())
            d->scrollViewWillBeginDragging(this);
        break;
    }
    case UIGestureRecognizerStateChanged: {
        auto axis = [this](CGFloat start, CGFloat translation, CGFloat lo, CGFloat hi, bool can, CGFloat current) {
            if (!can)
                return current;
            CGFloat proposed = start - translation;
            if (proposed < lo)
                return _bounces ? lo + (proposed - lo) / 2 : lo;
            if (proposed > hi)
                return _bounces ? hi + (proposed - hi) / 2 : hi;
            return proposed;
        };
        CGPoint offset { axis(_panStartOffset.x, t.x, min.x, max.x, canScrollHorizontally(), contentOffset().x),
            axis(_panStartOffset.y, t.y, min.y, max.y, canScrollVertically(), contentOffset().y) };
        setContentOffset(offset);
        break;
    }
    case UIGestureRecognizerStateEnded:
    case UIGestureRecognizerStateCancelled: {
        CGPoint v = pan->state() == UIGestureRecognizerStateEnded ? pan->velocityInView(this) : CGPointZero;
        CGPoint velocity { canScrollHorizontally() ? -v.x : 0, canScrollVertically() ? -v.y : 0 };
        CGPoint offset = contentOffset();
        CGPoint target = offset;
        bool inside = clampedOffset(offset) == offset;
        if (_pagingEnabled) {
            CGSize page = bounds().size;
            auto snap = [](CGFloat at, CGFloat speed, CGFloat size) {
                if (size <= 0)
                    return at;
                CGFloat index = std::round(at / size);
                if (speed > 100)
                    index = std::ceil(at / size);
                else if (speed < -100)
                    index = std::floor(at / size);
                return index * size;
            };
            target = { snap(offset.x, velocity.x, page.width), snap(offset.y, velocity.y, page.height) };
        } else if (inside) {
            CGFloat factor = _decelerationRate / (1 - _decelerationRate) / 1000;
            target = { offset.x + velocity.x * factor, offset.y + velocity.y * factor };
        }
        target = clampedOffset(target);
        // Content past an edge springs back to the edge as the insets stand after the delegate.
        bool springsBack = !inside && !_pagingEnabled;
        CGPoint proposed = target;
        if (auto d = delegate()) {
            // The platform reports the speed in points per millisecond.
            d->scrollViewWillEndDraggingWithVelocityTargetContentOffset(this, { velocity.x / 1000, velocity.y / 1000 }, &target);
        }
        bool decelerate = target != offset;
        _dragging = false;
        _tracking = false;
        UIApplication::sharedApplication()->setTracking(false);
        if (auto d = delegate())
            d->scrollViewDidEndDraggingWillDecelerate(this, decelerate);
        // The delegate may have changed the insets (a refresh header keeps itself shown).
        if (springsBack && target == proposed)
            target = clampedOffset(contentOffset());
        else if (!_pagingEnabled)
            target = clampedOffset(target);
        if (target != contentOffset())
            startDeceleration(velocity, target);
        break;
    }
    default:
        break;
    }
}

void UIScrollView::startDeceleration(CGPoint velocity, CGPoint target)
{
    if (auto d = delegate())
        d->scrollViewWillBeginDecelerating(this);
    CGFloat speed = std::hypot(velocity.x, velocity.y);
    double duration = speed > 0 ? std::clamp(speed / 2000.0, 0.3, 2.0) : 0.3;
    animateTo(target, duration, true);
}

void UIScrollView::animateTo(CGPoint target, double duration, bool decelerating)
{
    unsigned generation = ++_animationGeneration;
    _decelerating = decelerating;
    _gliding = true;
    _glideTarget = target;
    CGPoint start = contentOffset();
    int steps = std::max(1, int(std::ceil(duration / kFrameInterval)));
    std::weak_ptr<UIScrollView> weak = std::static_pointer_cast<UIScrollView>(sharedView());
    auto step = std::make_shared<std::function<void(int)>>();
    *step = [weak, generation, start, target, steps, decelerating, step](int index) {
        auto self = weak.lock();
        if (!self || self->_animationGeneration != generation) {
            *step = nullptr; // ended by a newer movement: break the cycle the step keeps with itself
            return;
        }
        double t = double(index) / steps;
        double eased = 1 - std::pow(1 - t, 3);
        CGPoint offset { start.x + (target.x - start.x) * eased, start.y + (target.y - start.y) * eased };
        // The last step rests inside the range as it stands then.
        if (index >= steps)
            offset = self->clampedOffset(offset);
        self->_steppingGlide = true;
        self->setContentOffset(offset);
        self->_steppingGlide = false;
        if (self->_animationGeneration != generation) {
            *step = nullptr;
            return;
        }
        if (index < steps) {
            VirtualClock::shared().after(kFrameInterval, [step, index] { (*step)(index + 1); });
            return;
        }
        self->_decelerating = false;
        self->_gliding = false;
        if (auto d = self->delegate(); d && decelerating)
            d->scrollViewDidEndDecelerating(self.get());
        // Break the cycle the step keeps with itself.
        *step = nullptr;
    };
    VirtualClock::shared().after(kFrameInterval, [step] {
        if (*step)
            (*step)(1);
    });
}

bool UIScrollView::scrollByWheel(CGPoint delta, bool precise)
{
    if (!_scrollEnabled || _dragging || !std::isfinite(delta.x) || !std::isfinite(delta.y))
        return false;
    bool horizontal = delta.x != 0 && canScrollHorizontally();
    bool vertical = delta.y != 0 && canScrollVertically();
    if (!horizontal && !vertical)
        return false;
    CGPoint move { horizontal ? delta.x : 0, vertical ? delta.y : 0 };
    CGPoint offset = contentOffset();
    if (!precise) {
        // Notches add up: the next one goes on from where the glide under way was heading.
        CGPoint from = _gliding ? _glideTarget : offset;
        CGPoint target = clampedOffset({ from.x + move.x, from.y + move.y });
        if (target == clampedOffset(offset) && target == offset)
            return false; // at the edge already: an outer view may take it
        endGlide();
        if (auto d = delegate())
            d->scrollViewWillBeginDecelerating(this);
        animateTo(target, 0.2, true);
        return true;
    }
    endGlide();
    CGPoint min = minimumContentOffset(), max = maximumContentOffset();
    auto axis = [this](CGFloat at, CGFloat by, CGFloat lo, CGFloat hi) {
        CGFloat proposed = at + by;
        // Past an edge the content follows at half speed, as under a finger.
        if (proposed < lo)
            return _bounces ? std::min(at, lo) + (proposed - std::min(at, lo)) / 2 : lo;
        if (proposed > hi)
            return _bounces ? std::max(at, hi) + (proposed - std::max(at, hi)) / 2 : hi;
        return proposed;
    };
    CGPoint next { axis(offset.x, move.x, min.x, max.x), axis(offset.y, move.y, min.y, max.y) };
    if (next == offset)
        return false;
    setContentOffset(next);
    // When the fingers pause, content past an edge springs back.
    unsigned generation = ++_wheelGeneration;
    std::weak_ptr<UIScrollView> weak = std::static_pointer_cast<UIScrollView>(sharedView());
    VirtualClock::shared().after(0.15, [weak, generation] {
        auto self = weak.lock();
        if (!self || self->_wheelGeneration != generation || self->_dragging || self->_gliding)
            return;
        CGPoint inside = self->clampedOffset(self->contentOffset());
        if (inside != self->contentOffset())
            self->animateTo(inside, 0.3, false);
    });
    return true;
}

// Zooming.

void UIScrollView::setZoomScale(CGFloat scale, bool)
{
    scale = std::clamp(scale, _minimumZoomScale, std::max(_minimumZoomScale, _maximumZoomScale));
    auto d = delegate();
    auto view = d ? d->viewForZoomingInScrollView(this) : nullptr;
    _zoomScale = scale;
    if (!view)
        return;
    view->setTransform(CGAffineTransformMakeScale(scale, scale));
    CGRect f = view->frame();
    view->setCenter({ view->center().x - f.origin.x, view->center().y - f.origin.y });
    _contentSize = view->frame().size;
    setContentOffset(clampedOffset(contentOffset()));
    d->scrollViewDidZoom(this);
    d->scrollViewDidEndZoomingWithViewAtScale(this, view.get(), scale);
}

void UIScrollView::zoomToRect(CGRect rect, bool animated)
{
    CGSize b = bounds().size;
    if (rect.size.width <= 0 || rect.size.height <= 0)
        return;
    CGFloat scale = std::min(b.width / rect.size.width, b.height / rect.size.height);
    setZoomScale(scale, animated);
    CGFloat s = _zoomScale;
    setContentOffset(clampedOffset({ CGRectGetMidX(rect) * s - b.width / 2, CGRectGetMidY(rect) * s - b.height / 2 }), animated);
}
