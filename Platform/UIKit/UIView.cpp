/*
 * Runs the view tree and what hangs on it: moves between superviews, coordinates, hit testing,
 * tint, layout, drawing and animation blocks. A superview owns its subviews, and the way up is a
 * weak pointer; the geometry lives in the layer. Changes set flags and ask for a frame, layout
 * later runs down from the topmost marked ancestor, and drawing goes from renderContent through
 * drawLayerContent into the subviews. The animation functions push a motion context, let the
 * caller's changes be recorded in it, and pop it with the timing. The animation stacks are shared
 * by all views, so pushes and pops must pair.
 */
#include "Platform/UIKit/UIView.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIDisplayUpdates.h"
#include "Platform/UIKit/UIGestureRecognizer.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <typeinfo>

std::shared_ptr<UIView> UIView::make(CGRect frame)
{
    auto view = std::shared_ptr<UIView>(new UIView());
    // Kept out of the constructor, where a virtual call would not reach a subclass's
    // initWithFrame.
    view->initWithFrame(frame);
    return view;
}

UIView::UIView() : _layer(CALayer::layer()) { _layer->_view = this; }

UIView::UIView(std::shared_ptr<CALayer> layer) : _layer(layer ? std::move(layer) : CALayer::layer()) { _layer->_view = this; }

UIView::~UIView()
{
    // The layer is shared and may outlive the view, so its raw pointer back has to be cleared.
    _layer->_view = nullptr;
    for (auto& subview : _subviews)
        subview->_superview.reset();
}

void UIView::initWithFrame(CGRect frame) { setFrame(frame); }

void UIView::setFrame(CGRect frame)
{
    CGRect old = this->frame();
    _layer->setFrame(frame);
    // Judged by what frame() reports before and after, so setting the same frame again marks no
    // layout.
    if (old != this->frame())
        setNeedsLayout();
}

void UIView::setBounds(CGRect bounds)
{
    if (bounds == _layer->bounds())
        return;
    _layer->setBounds(bounds);
    setNeedsLayout();
}

void UIView::setCenter(CGPoint center) { _layer->setPosition(center); }
void UIView::setTransform(const CGAffineTransform& transform) { _layer->setAffineTransform(transform); }

void UIView::boundsSizeDidChange(CGSize oldSize)
{
    CGSize newSize = bounds().size;
    // Subviews take their autoresized frames before the layout is marked, so a later
    // layoutSubviews starts from them and has the last word.
    if (_autoresizesSubviews)
        for (auto& subview : _subviews)
            resizeSubview(*subview, oldSize, newSize);
    setNeedsLayout();
}

// Spreads the change over the flexible parts of one axis in proportion to their sizes.
static void autoresizeAxis(CGFloat& origin, CGFloat& size, CGFloat oldOuter, CGFloat newOuter, bool flexLead, bool flexSize, bool flexTrail)
{
    CGFloat delta = newOuter - oldOuter;
    if (delta == 0 || !(flexLead || flexSize || flexTrail))
        return;
    // With the outer size going from 320 to 480 and lead 20, size 280 and trail 20 all flexible,
    // delta is 160 and total 320: lead grows by 10 to 30, size by 140 to 420, and the 30 left over
    // is the trail. The trail is never stored, as it follows from the other two.
    CGFloat lead = origin, trail = oldOuter - origin - size;
    CGFloat total = (flexLead ? lead : 0) + (flexSize ? size : 0) + (flexTrail ? trail : 0);
    int count = int(flexLead) + int(flexSize) + int(flexTrail);
    auto share = [&](bool flexible, CGFloat part) {
        if (!flexible)
            return CGFloat(0);
        // Flexible parts that add up to nothing have no proportions, so they share evenly: two
        // flexible margins of 0 take half of the change each.
        return total > 0 ? delta * part / total : delta / count;
    };
    CGFloat dLead = share(flexLead, lead), dSize = share(flexSize, size);
    origin += dLead;
    // A superview that shrinks a lot must not leave a negative size.
    size = std::max<CGFloat>(0, size + dSize);
}

void UIView::resizeSubview(UIView& subview, CGSize oldSize, CGSize newSize)
{
    unsigned mask = subview._autoresizingMask;
    if (mask == UIViewAutoresizingNone)
        return;
    CGRect f = subview.frame();
    autoresizeAxis(f.origin.x, f.size.width, oldSize.width, newSize.width, mask & UIViewAutoresizingFlexibleLeftMargin,
        mask & UIViewAutoresizingFlexibleWidth, mask & UIViewAutoresizingFlexibleRightMargin);
    autoresizeAxis(f.origin.y, f.size.height, oldSize.height, newSize.height, mask & UIViewAutoresizingFlexibleTopMargin,
        mask & UIViewAutoresizingFlexibleHeight, mask & UIViewAutoresizingFlexibleBottomMargin);
    subview.setFrame(f);
}

// Hierarchy.

UIWindow* UIView::window() const
{
    // Walks up to the root, which counts only when it is a UIWindow. A window returns itself, and
    // a view in a loose tree gets null.
    const UIView* view = this;
    while (true) {
        auto parent = view->_superview.lock();
        if (!parent)
            return const_cast<UIWindow*>(dynamic_cast<const UIWindow*>(view));
        view = parent.get();
    }
}

// Alerts and action sheets: the platform shows them in a window of their own above the app's, so
// nothing the app adds to its window later (a HUD on the window) covers them or takes their touches.
static void keepAlertsOnTop(const UIView* view, std::vector<std::shared_ptr<UIView>>& subviews)
{
    if (!dynamic_cast<const UIWindow*>(view))
        return;
    // The partition is stable, so the order among ordinary views, and among the alerts, stays as
    // it was.
    std::stable_partition(subviews.begin(), subviews.end(), [](auto& v) {
        return !dynamic_cast<UIAlertView*>(v.get()) && !dynamic_cast<UIActionSheet*>(v.get());
    });
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) { insertSubviewAtIndex(view, _subviews.size()); }

void UIView::insertSubviewAtIndex(const std::shared_ptr<UIView>& view, size_t index)
{
    // A view may not go into itself or into one of its own descendants; that would close a loop,
    // and the walks up to the root would never end.
    if (!view || view.get() == this || isDescendantOfView(view.get()))
        return;
    attachSubview(view, index);
}

void UIView::insertSubviewAboveSubview(const std::shared_ptr<UIView>& view, const UIView* sibling)
{
    auto it = std::find_if(_subviews.begin(), _subviews.end(), [sibling](auto& v) { return v.get() == sibling; });
    // A sibling that is not found here puts the view in front of the rest.
    size_t index = it == _subviews.end() ? _subviews.size() : size_t(it - _subviews.begin()) + 1;
    if (view && view->superview().get() == this && it != _subviews.end()) {
        // attachSubview takes the view out before it inserts, which moves later positions down by
        // one. With A, B, C and A going above B, the index 2 becomes 1, and inserting A into B, C
        // at 1 gives B, A, C.
        auto current = std::find(_subviews.begin(), _subviews.end(), view);
        if (current < it)
            --index;
    }
    insertSubviewAtIndex(view, index);
}

void UIView::insertSubviewBelowSubview(const std::shared_ptr<UIView>& view, const UIView* sibling)
{
    auto it = std::find_if(_subviews.begin(), _subviews.end(), [sibling](auto& v) { return v.get() == sibling; });
    // Here a sibling that is not found sends the view to the back. The index is corrected as for
    // inserting above: with A, B, C and A going below C, 2 becomes 1 and the result is B, A, C.
    size_t index = it == _subviews.end() ? 0 : size_t(it - _subviews.begin());
    if (view && view->superview().get() == this && it != _subviews.end()) {
        auto current = std::find(_subviews.begin(), _subviews.end(), view);
        if (current < it)
            --index;
    }
    insertSubviewAtIndex(view, index);
}

void UIView::attachSubview(const std::shared_ptr<UIView>& view, size_t index)
{
    // Keeps the view alive while it is between lists, as the old superview may hold the last other
    // reference.
    auto keep = view;
    bool sameParent = view->superview().get() == this;
    if (sameParent) {
        // A move within the same superview only reorders.
        _subviews.erase(std::find(_subviews.begin(), _subviews.end(), view));
        _subviews.insert(_subviews.begin() + std::min(index, _subviews.size()), view);
        keepAlertsOnTop(this, _subviews);
        return;
    }
    // Window and tint both follow from the ancestors, so the old values must be read before the
    // view is detached; afterwards there is nothing left to compare with.
    UIWindow* oldWindow = view->window();
    UIWindow* newWindow = window();
    auto oldTint = view->tintColor();
    // The "will" calls run while the view still sits in its old place, and the "did" calls further
    // down once it is in the new one. A move within one window sends no window calls.
    view->willMoveToSuperview(this);
    if (oldWindow != newWindow)
        view->propagateWindowChange(oldWindow, newWindow, false);
    view->detachFromSuperview();
    view->_superview = sharedView();
    _subviews.insert(_subviews.begin() + std::min(index, _subviews.size()), view);
    view->setNeedsLayout();
    if (oldWindow != newWindow)
        view->propagateWindowChange(oldWindow, newWindow, true);
    // What a view drew in the tint it had alone (a system button's title, set before it was added)
    // takes the tint of its new place.
    if (auto tint = view->tintColor(); tint != oldTint && !tint->isEqual(*oldTint))
        view->notifyTintChange();
    view->didMoveToSuperview();
    didAddSubview(view.get());
    // Sorted after the hooks, so an index that fell above an alert is put right, whatever index
    // the caller gave.
    keepAlertsOnTop(this, _subviews);
    setNeedsLayout();
}

void UIView::detachFromSuperview()
{
    auto parent = _superview.lock();
    if (!parent)
        return;
    // The superview hears of the removal while the view is still in its list. Callers must hold a
    // reference to this view: the erase may drop the last one, and _superview is written after it.
    parent->willRemoveSubview(this);
    auto& siblings = parent->_subviews;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](auto& v) { return v.get() == this; }), siblings.end());
    _superview.reset();
}

void UIView::removeFromSuperview()
{
    auto parent = _superview.lock();
    if (!parent)
        return;
    // The superview's list may own the view, and the steps after detaching still use it. The
    // window is also read now, since it cannot be found from here once the view is detached.
    auto keep = sharedView();
    UIWindow* oldWindow = window();
    // A first responder leaving its window resigns.
    if (oldWindow) {
        // This has to come before detaching, so that the responder still resigns from inside the
        // window's tree.
        if (auto responder = oldWindow->firstResponder(); responder) {
            auto* view = dynamic_cast<UIView*>(responder.get());
            if (view && view->isDescendantOfView(this))
                responder->resignFirstResponder();
        }
    }
    willMoveToSuperview(nullptr);
    if (oldWindow)
        propagateWindowChange(oldWindow, nullptr, false);
    detachFromSuperview();
    // A view taken out of its tree stops moving: its motions, and its subviews', end.
    endMotionsOfTree();
    UIDisplaySetNeedsFrame();
    if (oldWindow)
        propagateWindowChange(oldWindow, nullptr, true);
    didMoveToSuperview();
}

void UIView::endMotionsOfTree()
{
    _layer->endMotions();
    for (auto& subview : _subviews)
        subview->endMotionsOfTree();
}

CGFloat UIView::drawnAlpha() const
{
    // setAlpha puts the end value into _alpha at once. The values on the way there exist only in
    // the layer's presentation, so drawing must ask here and not read _alpha.
    return _layer->drawnMoving() ? _layer->presentationValue(CAMotionProperty::ViewAlpha).v[0] : _alpha;
}

void UIView::propagateWindowChange(UIWindow* oldWindow, UIWindow* newWindow, bool after)
{
    (void)oldWindow;
    // Runs twice for a move, before it with after false and then with after true. At each level
    // the controller hears first, then the view, then its subviews.
    auto keep = sharedView();
    if (_viewController)
        _viewController->viewMovingToWindow(newWindow, after);
    if (after)
        didMoveToWindow();
    else
        willMoveToWindow(newWindow);
    // A copy, because the hooks may add or remove subviews while the loop runs.
    auto children = _subviews;
    for (auto& subview : children)
        subview->propagateWindowChange(oldWindow, newWindow, after);
}

bool UIView::isDescendantOfView(const UIView* view) const
{
    // The walk starts at the view itself, so a view counts as its own descendant; the checks on
    // adding subviews and on resigning the first responder rely on that.
    for (const UIView* v = this; v; v = v->_superview.lock().get())
        if (v == view)
            return true;
    return false;
}

void UIView::bringSubviewToFront(const UIView* view)
{
    auto it = std::find_if(_subviews.begin(), _subviews.end(), [view](auto& v) { return v.get() == view; });
    if (it == _subviews.end())
        return;
    auto keep = *it;
    _subviews.erase(it);
    _subviews.push_back(keep);
    // In a window, a view brought to the front still ends up below the alerts and action sheets.
    keepAlertsOnTop(this, _subviews);
    UIDisplaySetNeedsFrame();
}

void UIView::sendSubviewToBack(const UIView* view)
{
    auto it = std::find_if(_subviews.begin(), _subviews.end(), [view](auto& v) { return v.get() == view; });
    if (it == _subviews.end())
        return;
    auto keep = *it;
    _subviews.erase(it);
    _subviews.insert(_subviews.begin(), keep);
    UIDisplaySetNeedsFrame();
}

void UIView::exchangeSubviewAtIndex(size_t index1, size_t index2)
{
    if (index1 < _subviews.size() && index2 < _subviews.size())
        std::swap(_subviews[index1], _subviews[index2]);
    UIDisplaySetNeedsFrame();
}

std::shared_ptr<UIView> UIView::viewWithTag(long tag)
{
    // Searches depth first, this view before its subviews. When a tag is used twice the first one
    // met wins, so a match deep inside the first subview comes before the second subview itself.
    if (_tag == tag)
        return sharedView();
    for (auto& subview : _subviews)
        if (auto found = subview->viewWithTag(tag))
            return found;
    return nullptr;
}

// Coordinates.

CGAffineTransform UIView::transformToRoot() const
{
    CGAffineTransform t = CGAffineTransformIdentity;
    const UIView* view = this;
    while (auto parent = view->_superview.lock()) {
        // Each step is added after the ones before, from the inside out. For a view at (10, 20) in
        // a superview at (100, 50), both with bounds from zero, the point (1, 1) becomes (11, 21)
        // and then (111, 71). The root's own transform is left out, as the loop stops there.
        t = CGAffineTransformConcat(t, view->_layer->transformToSuperlayer());
        view = parent.get();
    }
    // A window's bounds space is the screen's; a loose tree's root counts as the root space.
    return t;
}

CGPoint UIView::convertPointToView(CGPoint point, const UIView* view) const
{
    // Goes up to the root and back down into the other view, so the two views need no direct
    // relation but must share a root for the result to mean anything. A null view stands for the
    // root's space.
    CGPoint root = CGPointApplyAffineTransform(point, transformToRoot());
    return view ? CGPointApplyAffineTransform(root, CGAffineTransformInvert(view->transformToRoot())) : root;
}

CGPoint UIView::convertPointFromView(CGPoint point, const UIView* view) const
{
    CGPoint root = view ? CGPointApplyAffineTransform(point, view->transformToRoot()) : point;
    return CGPointApplyAffineTransform(root, CGAffineTransformInvert(transformToRoot()));
}

CGRect UIView::convertRectToView(CGRect rect, const UIView* view) const
{
    CGAffineTransform t = transformToRoot();
    // The two transforms are joined before the rectangle is touched, because a turned rectangle
    // comes back as its bounding box. Done in two steps, a 10 by 10 square taken through a 45
    // degree turn and back would come out as 20 by 20.
    if (view)
        t = CGAffineTransformConcat(t, CGAffineTransformInvert(view->transformToRoot()));
    return CGRectApplyAffineTransform(rect, t);
}

CGRect UIView::convertRectFromView(CGRect rect, const UIView* view) const
{
    CGAffineTransform t = view ? view->transformToRoot() : CGAffineTransformIdentity;
    t = CGAffineTransformConcat(t, CGAffineTransformInvert(transformToRoot()));
    return CGRectApplyAffineTransform(rect, t);
}

// Hit testing.

bool UIView::pointInside(CGPoint point, UIEvent*) const { return CGRectContainsPoint(bounds(), point); }

std::shared_ptr<UIView> UIView::hitTest(CGPoint point, UIEvent* event)
{
    // The model alpha counts here, not the one drawn, so a view fading in takes touches from the
    // start. A point outside the bounds ends the search, so subviews that stick out get no touches
    // there.
    if (_hidden || !_userInteractionEnabled || _alpha < 0.01 || !pointInside(point, event))
        return nullptr;
    // Front to back in subview order; zPosition, which changes the drawing order, plays no part
    // here.
    for (auto it = _subviews.rbegin(); it != _subviews.rend(); ++it) {
        auto subview = *it;
        CGPoint local = CGPointApplyAffineTransform(point, CGAffineTransformInvert(subview->_layer->transformToSuperlayer()));
        if (auto hit = subview->hitTest(local, event))
            return hit;
    }
    return sharedView();
}

// Appearance.

void UIView::setAlpha(CGFloat alpha)
{
    CAMotionValue to;
    to.v[0] = alpha;
    _layer->recordMotion(CAMotionProperty::ViewAlpha, to);
    _alpha = alpha;
}

void UIView::setBackgroundColor(std::shared_ptr<UIColor> color)
{
    auto pattern = [](const std::shared_ptr<UIColor>& c) { return c && c->CGColor().pattern; };
    // A pattern has no single colour to blend, so a change to or from one is made at once without
    // a motion. No colour at all is recorded as an empty value, so fading to or from clear still
    // works.
    if (!pattern(color) && !pattern(_backgroundColor))
        _layer->recordMotion(CAMotionProperty::ViewBackgroundColor,
            CALayer::colorValue(color ? std::optional<::CGColor>(color->CGColor()) : std::nullopt));
    _backgroundColor = std::move(color);
    setNeedsDisplay();
}

void UIView::setHidden(bool hidden)
{
    if (hidden == _hidden)
        return;
    _hidden = hidden;
    UIDisplaySetNeedsFrame();
    // A hidden view must not keep the keyboard's focus, so a first responder in it or below it
    // resigns. Showing the view again does not bring that back.
    if (hidden) {
        if (auto* w = window())
            if (auto responder = w->firstResponder(); responder) {
                auto* view = dynamic_cast<UIView*>(responder.get());
                if (view && view->isDescendantOfView(this))
                    responder->resignFirstResponder();
            }
    }
}

std::shared_ptr<UIColor> UIView::defaultTintColor()
{
    static auto blue = UIColor::colorWithRed(0, 122.0 / 255, 1, 1);
    return blue;
}

UIViewTintAdjustmentMode UIView::tintAdjustmentMode() const
{
    // The nearest setting wins, starting at the view itself, so a subview with a mode of its own
    // is not affected by a dimmed ancestor.
    for (const UIView* v = this; v; v = v->_superview.lock().get())
        if (v->_tintAdjustmentMode != UIViewTintAdjustmentModeAutomatic)
            return v->_tintAdjustmentMode;
    return UIViewTintAdjustmentModeNormal;
}

std::shared_ptr<UIColor> UIView::tintColor() const
{
    // Dimming outranks the colours: the view gets this grey even when it has a tint of its own.
    if (tintAdjustmentMode() == UIViewTintAdjustmentModeDimmed)
        return UIColor::colorWithWhite(0.56, 1);
    for (const UIView* v = this; v; v = v->_superview.lock().get())
        if (v->_tintColor)
            return v->_tintColor;
    return defaultTintColor();
}

void UIView::setTintColor(std::shared_ptr<UIColor> color)
{
    _tintColor = std::move(color);
    notifyTintChange();
}

void UIView::setTintAdjustmentMode(UIViewTintAdjustmentMode mode)
{
    _tintAdjustmentMode = mode;
    notifyTintChange();
}

void UIView::notifyTintChange()
{
    // Goes through the whole subtree, including views with their own tint, because a change of
    // mode can change the colour they show too.
    tintColorDidChange();
    for (auto& subview : _subviews)
        subview->notifyTintChange();
}

// Gestures.

void UIView::addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer)
{
    if (!recognizer)
        return;
    // A recognizer belongs to one view at a time. It leaves the old one first, since that removal
    // clears its view and would otherwise undo the setView below.
    if (auto old = recognizer->view(); old && old.get() != this)
        old->removeGestureRecognizer(recognizer.get());
    if (std::find(_gestureRecognizers.begin(), _gestureRecognizers.end(), recognizer) != _gestureRecognizers.end())
        return;
    _gestureRecognizers.push_back(recognizer);
    recognizer->setView(sharedView());
}

void UIView::removeGestureRecognizer(const UIGestureRecognizer* recognizer)
{
    auto it = std::find_if(_gestureRecognizers.begin(), _gestureRecognizers.end(), [recognizer](auto& r) { return r.get() == recognizer; });
    if (it == _gestureRecognizers.end())
        return;
    (*it)->setView(nullptr);
    _gestureRecognizers.erase(it);
}

// Layout.

void UIView::setNeedsLayout()
{
    _needsLayout = true;
    // Moves, resizes, subviews added or taken away all come through here.
    UIDisplaySetNeedsFrame();
    // Outside a window only the flag is kept. attachSubview marks the view again once it has its
    // new superview, and that call schedules the pass if there is a window by then.
    if (window())
        UIWindow::scheduleLayoutPass();
}

void UIView::layoutIfNeeded()
{
    // The platform lays out from the topmost ancestor that needs it, so a superview's layout
    // that moves this view comes first.
    UIView* top = this;
    // The walk does not stop at an ancestor that needs nothing, as one further up may still be
    // marked; the last marked one found is the topmost.
    for (auto parent = _superview.lock(); parent; parent = parent->_superview.lock())
        if (parent->_needsLayout)
            top = parent.get();
    auto keep = top->sharedView();
    top->layoutTree();
}

void UIView::layoutTree()
{
    if (_needsLayout) {
        // Cleared before the callbacks, so a setNeedsLayout made during the layout is kept for
        // another pass and not wiped out afterwards.
        _needsLayout = false;
        if (_viewController)
            _viewController->viewWillLayoutSubviews();
        layoutSubviews();
        if (_viewController)
            _viewController->viewDidLayoutSubviews();
    }
    // Subviews are visited even when this view needed nothing, since a marked one may sit deeper
    // down. The list is copied because a layout may change it.
    auto children = _subviews;
    for (auto& subview : children)
        subview->layoutTree();
}

void UIView::layoutSubviews() { }

CGSize UIView::sizeThatFits(CGSize) const { return bounds().size; }

void UIView::sizeToFit()
{
    CGSize size = sizeThatFits(bounds().size);
    CGRect f = frame();
    f.size = size;
    setFrame(f);
}

CGSize UIView::systemLayoutSizeFittingSize(CGSize targetSize) const
{
    // A function set for the view decides first. The intrinsic size counts only when both sides
    // are known; with a width but no height the answer comes from sizeThatFits.
    if (_fittingSize)
        return _fittingSize(*this, targetSize);
    CGSize intrinsic = intrinsicContentSize();
    if (intrinsic.width != UIViewNoIntrinsicMetric && intrinsic.height != UIViewNoIntrinsicMetric)
        return intrinsic;
    return sizeThatFits(targetSize);
}

void UIView::updateConstraintsIfNeeded()
{
    // Subviews go first, so a view updates its own constraints when those below it are done. The
    // copy allows for an update that changes the list.
    for (auto& subview : std::vector<std::shared_ptr<UIView>>(_subviews))
        subview->updateConstraintsIfNeeded();
    if (!_needsUpdateConstraints)
        return;
    // Cleared first, so a request made from within updateConstraints is not lost.
    _needsUpdateConstraints = false;
    updateConstraints();
}

void UIView::updateConstraints()
{
    if (_updateConstraints)
        _updateConstraints(*this);
}

// Drawing.

void UIView::drawRect(CGRect) { }

void UIView::setNeedsDisplay()
{
    _needsDisplay = true;
    UIDisplaySetNeedsFrame();
}

static void addRoundedRect(CGContext& context, CGRect r, CGFloat radius)
{
    // The radius is held to half the shorter side, or the arcs would overlap: a 100 by 30
    // rectangle with radius 20 gets 15, and its short ends become half circles.
    radius = std::min({ radius, r.size.width / 2, r.size.height / 2 });
    CGFloat x0 = CGRectGetMinX(r), y0 = CGRectGetMinY(r), x1 = CGRectGetMaxX(r), y1 = CGRectGetMaxY(r);
    context.moveToPoint(x0 + radius, y0);
    context.addArcToPoint(x1, y0, x1, y1, radius);
    context.addArcToPoint(x1, y1, x0, y1, radius);
    context.addArcToPoint(x0, y1, x0, y0, radius);
    context.addArcToPoint(x0, y0, x1, y0, radius);
    context.closePath();
}

void UIView::drawLayerContent(const std::shared_ptr<CGContext>& context)
{
    CGRect b = _layer->drawnBounds();
    CGFloat radius = _layer->drawnCornerRadius();
    // The view's own background colour goes before the layer's, which is drawn only when the view
    // has none.
    const ::CGColor* background = _backgroundColor ? &_backgroundColor->CGColor() : nullptr;
    std::optional<::CGColor> moving;
    if (_layer->drawnMoving() && _layer->motionOf(CAMotionProperty::ViewBackgroundColor)) {
        moving = CALayer::colorFrom(_layer->presentationValue(CAMotionProperty::ViewBackgroundColor));
        // A moving colour can be empty at this moment, on the way to or from clear; the model's
        // colour must not be drawn in its place.
        background = moving ? &*moving : nullptr;
    }
    if (background) {
        context->saveGState();
        context->setFillColorWithColor(*background);
        if (radius > 0) {
            addRoundedRect(*context, b, radius);
            context->fillPath();
        } else {
            context->fillRect(b);
        }
        context->restoreGState();
    } else if (auto color = _layer->drawnBackgroundColor()) {
        context->setFillColorWithColor(*color);
        context->fillRect(b);
    }
    context->saveGState();
    // What the view drew for its model size is stretched over the bounds seen now, as the
    // platform stretches a layer's kept contents while its bounds move.
    if (CGRect model = bounds(); b != model && model.size.width > 0 && model.size.height > 0) {
        // Maps the model bounds onto the drawn ones: the model's origin goes to zero, the size is
        // scaled, then the drawn origin is added. With a model width of 100 and 50 seen now, what
        // was drawn at 100 lands at 50.
        context->translateCTM(b.origin.x, b.origin.y);
        context->scaleCTM(b.size.width / model.size.width, b.size.height / model.size.height);
        context->translateCTM(-model.origin.x, -model.origin.y);
    }
    size_t depth = context->gStateDepth();
    UIGraphicsPushContext(context);
    // The layer draws: by default the view's drawRect, or a layer of its own class draws itself.
    _layer->drawInContext(*context);
    UIGraphicsPopContext();
    // A drawRect that leaves a save open (with its clip) must not cut what is drawn after it.
    for (size_t open = context->gStateDepth(); open > depth; --open) {
        context->restoreGState();
        if (context->gStateDepth() == open)
            break; // held by a transparency layer the drawer began
    }
    // Ends the stretching, so the layer's contents and sublayers are not scaled with it.
    context->restoreGState();
    _needsDisplay = false;
    _layer->drawContentsAndSublayers(*context);
}

namespace {

bool sparesCoveredViews = true;
size_t sparedViews = 0;

bool isTranslation(const CGAffineTransform& t) { return t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1; }

bool onDevicePixels(CGRect r, const CGAffineTransform& toDevice)
{
    auto whole = [](CGFloat v) { return std::fabs(v - std::round(v)) < 1e-6; };
    // Reads only the scale and offset of the transform, so it holds only where nothing is turned
    // or skewed; renderContent checks that first. At scale 2 an edge at 10.5 falls on 21 and
    // passes, while 10.25 falls on 20.5 and fails: such an edge is blended, and what lies below
    // would show through.
    return whole(r.origin.x * toDevice.a + toDevice.tx) && whole(CGRectGetMaxX(r) * toDevice.a + toDevice.tx)
        && whole(r.origin.y * toDevice.d + toDevice.ty) && whole(CGRectGetMaxY(r) * toDevice.d + toDevice.ty);
}

bool drawnAsIs(const UIView& view, const CALayer& layer)
{
    // A layer on the move is drawn where it is now, not where the model says.
    return !layer.drawnMoving() && !view.isHidden() && view.alpha() >= 1 && layer.opacity() >= 1 && !layer.isHidden() && layer.shadowOpacity() <= 0
        && isTranslation(layer.transformToSuperlayer());
}

// The part of `view`'s superview, in the superview's coordinates, that `view` or one of its
// descendants (two levels down at most) paints fully opaque; `toDevice` maps the superview's
// coordinates to the device's.
std::optional<CGRect> opaqueCover(const UIView& view, const CGAffineTransform& toDevice, int depth)
{
    const CALayer& layer = *view.layer();
    // Rounded corners leave parts of the rectangle unpainted.
    if (!drawnAsIs(view, layer) || layer.cornerRadius() > 0)
        return std::nullopt;
    CGAffineTransform up = layer.transformToSuperlayer();
    CGAffineTransform inner = CGAffineTransformConcat(up, toDevice);
    CGRect bounds = view.bounds();
    CGRect frame = CGRectApplyAffineTransform(bounds, up);
    if (view.drawsOpaquelyOverBounds(inner) && onDevicePixels(frame, toDevice))
        return frame;
    if (depth <= 0)
        return std::nullopt;
    std::optional<CGRect> best;
    for (auto& subview : view.subviews()) {
        auto cover = opaqueCover(*subview, inner, depth - 1);
        if (!cover)
            continue;
        // Only the largest single rectangle is kept; covers side by side are not joined. A part
        // that sticks out of this view counts unless the layer masks it away.
        CGRect inSuper = CGRectApplyAffineTransform(*cover, up);
        if (layer.masksToBounds())
            inSuper = CGRectIntersection(inSuper, frame);
        if (CGRectIsEmpty(inSuper) || !onDevicePixels(inSuper, toDevice))
            continue;
        if (!best || inSuper.size.width * inSuper.size.height > best->size.width * best->size.height)
            best = inSuper;
    }
    return best;
}

} // namespace

bool UIView::drawsOnlyInsideBounds(const UIView& view)
{
    const CALayer& layer = *view.layer();
    // Subviews, sublayers, contents or a shadow may reach past the bounds, and a covered frame
    // would then say nothing about them.
    if (!view.subviews().empty() || !layer.sublayers().empty() || layer.contents() || layer.shadowOpacity() > 0)
        return false;
    // Asks for the exact class, because a subclass may draw anywhere. An image view qualifies only
    // with scale to fill, as other modes can place the image beyond the bounds.
    if (typeid(view) == typeid(UIView))
        return true;
    return typeid(view) == typeid(UIImageView) && view.contentMode() == UIViewContentModeScaleToFill;
}

void UIView::setSparesCoveredViews(bool spares) { sparesCoveredViews = spares; }

size_t UIView::coveredViewsSpared() { return sparedViews; }

bool UIView::drawsOpaquelyOverBounds(const CGAffineTransform&) const
{
    if (_layer->cornerRadius() > 0)
        return false;
    if (_backgroundColor) {
        // Once the view has a colour the layer's is not drawn, so a see-through view colour means
        // not opaque, even over an opaque layer colour.
        const ::CGColor& color = _backgroundColor->CGColor();
        return !color.pattern && color.rgba()[3] >= 1;
    }
    auto color = _layer->backgroundColor();
    return color && !color->pattern && color->rgba()[3] >= 1;
}

void UIView::renderInSuperviewSpace(const std::shared_ptr<CGContext>& context)
{
    if (_hidden || drawnAlpha() < 0.01 || _layer->isHidden())
        return;
    context->saveGState();
    // Enters the view's place in its superview. Snapshots call renderContent directly and so leave
    // out the view's own position and transform.
    context->concatCTM(_layer->drawnTransformToSuperlayer());
    renderContent(context);
    context->restoreGState();
}

void UIView::renderContent(const std::shared_ptr<CGContext>& context)
{
    CGFloat alpha = drawnAlpha() * _layer->drawnOpacity();
    auto shadowColor = _layer->drawnShadowColor();
    float shadowOpacity = _layer->drawnShadowOpacity();
    bool shadow = shadowOpacity > 0 && shadowColor;
    // A faded or shadowed view is drawn with its subviews as one picture, which is then faded or
    // shadowed as a whole. Fading each part alone would let overlapping subviews show through one
    // another.
    bool group = alpha < 1 || shadow;
    context->saveGState();
    if (shadow) {
        auto c = shadowColor->rgba();
        // The colour's alpha and the opacity multiply: 0.5 and 0.5 give a shadow of 0.25.
        context->setShadowWithColor(_layer->drawnShadowOffset(), _layer->drawnShadowRadius(),
            CGColor::rgb(c[0], c[1], c[2], c[3] * shadowOpacity));
    }
    if (group) {
        context->setAlpha(alpha);
        // Background, contents, sublayers and border draw over the bounds, so only a view
        // without them (a clear background draws nothing in the layer) can narrow its layer to
        // where it draws.
        auto clear = [](const ::CGColor* color) { return !color || (!color->pattern && color->rgba()[3] <= 0); };
        auto layerBackground = _layer->backgroundColor();
        std::optional<CGRect> area;
        // On screen, where a view draws may be on the move: its layer is not narrowed there.
        if (!CALayer::drawsPresentation() && clear(_backgroundColor ? &_backgroundColor->CGColor() : nullptr)
            && clear(layerBackground ? &*layerBackground : nullptr)
            && !_layer->contents() && _layer->sublayers().empty() && _layer->borderWidth() <= 0)
            area = drawingArea();
        if (area)
            context->beginTransparencyLayerWithRect(*area);
        else
            context->beginTransparencyLayer();
        // The shadow belongs to the finished group; left on, each fill and line inside would cast
        // one of its own.
        context->setShadowWithColor({ 0, 0 }, 0, std::nullopt);
    }
    CGRect b = _layer->drawnBounds();
    CGFloat radius = _layer->drawnCornerRadius();
    // This clip stays until the end of the method, so it cuts the subviews and the border as well
    // as the view's own drawing.
    if (_layer->masksToBounds()) {
        if (radius > 0) {
            context->beginPath();
            addRoundedRect(*context, b, radius);
            context->clip();
        } else {
            context->clipToRect(b);
        }
    }
    drawLayerContent(context);
    auto children = _subviews;
    // Layers draw by zPosition among siblings, in subview order where it is equal.
    std::stable_sort(children.begin(), children.end(),
        [](const std::shared_ptr<UIView>& a, const std::shared_ptr<UIView>& b) { return a->_layer->zPosition() < b->_layer->zPosition(); });
    // What a later sibling paints over opaquely on whole device pixels would be painted over
    // anyway: a subview inside such a cover is not drawn, one reaching under it is drawn with
    // the cover's pixels cut out. The picture is the same either way.
    std::vector<std::optional<CGRect>> covers(children.size());
    // Read after the view's transforms are in place, as covers are judged on real device pixels.
    // On a turned or skewed context no cover is looked for and the subviews are drawn in full.
    CGAffineTransform toDevice = context->getCTM();
    bool aligned = sparesCoveredViews && toDevice.b == 0 && toDevice.c == 0 && toDevice.a != 0 && toDevice.d != 0;
    // Starts at 1, since nothing lies under the first subview for it to cover.
    for (size_t i = 1; aligned && i < children.size(); ++i)
        covers[i] = opaqueCover(*children[i], toDevice, 2);
    for (size_t i = 0; i < children.size(); ++i) {
        auto& subview = children[i];
        std::optional<CGRect> under;
        CGFloat hidden = 0;
        CGAffineTransform up = subview->_layer->drawnTransformToSuperlayer();
        CGRect frame = CGRectApplyAffineTransform(subview->_layer->drawnBounds(), up);
        // Only later siblings are painted on top. Of their covers the one hiding the most is used:
        // on a 100 by 100 frame, one hiding 100 by 60 is taken before one hiding 100 by 40.
        for (size_t j = i + 1; j < children.size(); ++j) {
            if (!covers[j])
                continue;
            CGRect overlap = CGRectIntersection(*covers[j], frame);
            CGFloat area = CGRectIsNull(overlap) ? 0 : overlap.size.width * overlap.size.height;
            if (area > hidden) {
                hidden = area;
                under = covers[j];
            }
        }
        if (!under) {
            subview->renderInSuperviewSpace(context);
            continue;
        }
        // Leaving a subview out needs both conditions: its frame lies wholly inside the cover and
        // it draws nothing beyond that frame.
        if (isTranslation(up) && !subview->_layer->drawnMoving() && drawsOnlyInsideBounds(*subview) && CGRectContainsRect(*under, frame)) {
            ++sparedViews;
            continue;
        }
        context->saveGState();
        context->beginPath();
        // The negative inset makes a huge rectangle around the cover. By the even-odd rule a point
        // inside the cover lies in two rectangles and is cut out, while a point outside it lies in
        // one and is drawn.
        context->addRect(CGRectInset(*under, -1e5, -1e5));
        context->addRect(*under);
        context->eoClip();
        subview->renderInSuperviewSpace(context);
        context->restoreGState();
    }
    CGFloat borderWidth = _layer->drawnBorderWidth();
    if (auto borderColor = _layer->drawnBorderColor(); borderWidth > 0 && borderColor) {
        // Drawn after the subviews, so it lies on top of them. A stroke spreads to both sides of
        // its path, hence the inset by half: a width of 2 puts the path 1 inside the edge and the
        // line fills 0 to 2, with a radius of 10 becoming 9.
        CGFloat w = borderWidth;
        context->setStrokeColorWithColor(*borderColor);
        context->setLineWidth(w);
        context->beginPath();
        if (radius > 0)
            addRoundedRect(*context, CGRectInset(b, w / 2, w / 2), std::max<CGFloat>(0, radius - w / 2));
        else
            context->addRect(CGRectInset(b, w / 2, w / 2));
        context->strokePath();
    }
    if (group)
        context->endTransparencyLayer();
    context->restoreGState();
}

std::shared_ptr<UIImage> UIView::snapshotImage(CGFloat scale)
{
    if (scale <= 0)
        scale = UIGraphicsMainScreenScale();
    CGRect b = bounds();
    auto context = CGContext::makeImageContext(b.size, false, scale);
    if (!context)
        return nullptr;
    // Puts the bounds' origin at the image's corner, so a view scrolled to (0, 200) shows the part
    // starting there.
    context->translateCTM(-b.origin.x, -b.origin.y);
    bool hidden = _hidden;
    // Lets a hidden view be pictured too; the flag is put back as soon as the drawing is done.
    _hidden = false;
    renderContent(context);
    _hidden = hidden;
    return UIImage::imageWithCGImage(context->makeImage(), scale);
}

void UIView::renderPresentation(const std::shared_ptr<CGContext>& context)
{
    // The switch is shared by all layers, so the value found is put back and not simply false; a
    // call made while it was already on would otherwise turn it off for the outer one.
    bool was = CALayer::drawsPresentation();
    CALayer::setDrawsPresentation(true);
    renderContent(context);
    CALayer::setDrawsPresentation(was);
}

std::shared_ptr<UIImage> UIView::presentationImage(CGFloat scale)
{
    bool was = CALayer::drawsPresentation();
    CALayer::setDrawsPresentation(true);
    auto image = snapshotImage(scale);
    CALayer::setDrawsPresentation(was);
    return image;
}

UIResponder* UIView::nextResponder() const
{
    // A controller's view passes on to its controller and not straight to the superview. A root
    // view without a controller ends the chain with null.
    if (_viewController)
        return static_cast<UIResponder*>(_viewController);
    return _superview.lock().get();
}

// Animations.

namespace {
// The settings of one beginAnimations and commitAnimations pair. The innermost pair is on top of
// the stack, and the setters change that one.
struct AnimationBlock {
    std::string animationID;
    void* context { nullptr };
    double duration { 0.2 };
    double delay { 0 };
    UIViewAnimationCurve curve { UIViewAnimationCurveEaseInOut };
    std::function<void(const std::string&, bool, void*)> didStop;
};
std::vector<AnimationBlock>& animationStack()
{
    static std::vector<AnimationBlock> stack;
    return stack;
}
std::vector<double>& durationStack()
{
    static std::vector<double> stack;
    return stack;
}

CAMotionCurve curveOf(UIViewAnimationCurve curve)
{
    switch (curve) {
    case UIViewAnimationCurveEaseIn:
        return { CAMotionCurve::EaseIn };
    case UIViewAnimationCurveEaseOut:
        return { CAMotionCurve::EaseOut };
    case UIViewAnimationCurveLinear:
        return { CAMotionCurve::Linear };
    case UIViewAnimationCurveEaseInOut:
        break;
    }
    // Ease in and out also serves for a value that matches no case.
    return { CAMotionCurve::EaseInOut };
}

CAMotionContext viewContext(bool animates, bool fromCurrentState)
{
    CAMotionContext context;
    context.kind = CAMotionContext::View;
    context.animates = animates;
    context.beginsFromCurrentState = fromCurrentState;
    return context;
}
}

CAMotionCurve UIView::curveForAnimationCurve(long curve)
{
    // The keyboard's notifications name a curve of their own (7).
    if (curve == 7)
        return { CAMotionCurve::Keyboard };
    // A number outside the known curves must not be cast to the enum, so it falls back to ease in
    // and out.
    if (curve < 0 || curve > UIViewAnimationCurveLinear)
        return { CAMotionCurve::EaseInOut };
    return curveOf(UIViewAnimationCurve(curve));
}

void UIView::runAfterAnimation(double delay, std::function<void()> block)
{
    // Even without a delay the block is queued and not called here, so a completion never runs
    // before the function that started the animation has returned.
    if (delay > 0)
        VirtualClock::shared().after(delay, std::move(block));
    else
        DispatchQueue::main()->async(std::move(block));
}

// Knows only the block-based animations. Between beginAnimations and commitAnimations the duration
// sits in the other stack, and this gives 0 unless a block runs inside.
double UIView::currentAnimationDuration() { return durationStack().empty() ? 0 : durationStack().back(); }

void UIView::animateWithDuration(double duration, const std::function<void()>& animations, Completion completion)
{
    animateWithDuration(duration, 0, 0, animations, std::move(completion));
}

void UIView::animateWithDuration(double duration, double delay, unsigned options, const std::function<void()>& animations,
    Completion completion)
{
    // The curve is the two bits from bit 16 up: options of 0x20000 give curve 2.
    animateWithCurve(duration, delay, options, curveOf(UIViewAnimationCurve((options >> 16) & 3)), animations, std::move(completion));
}

void UIView::animateWithDuration(double duration, double delay, CGFloat damping, CGFloat velocity, unsigned options,
    const std::function<void()>& animations, Completion completion)
{
    CAMotionCurve curve { CAMotionCurve::Spring, damping, velocity };
    animateWithCurve(duration, delay, options, curve, animations, std::move(completion));
}

void UIView::animateWithCurve(double duration, double delay, unsigned options, CAMotionCurve curve,
    const std::function<void()>& animations, Completion completion)
{
    // With animations off the changes land at once, but the delay still counts for the completion.
    if (!s_animationsEnabled)
        duration = 0;
    // Changes made in the block are recorded under this context, and the pop gives them their
    // delay, duration and curve together. Both stacks are popped in reverse order, so a nested
    // call leaves the outer one as it was.
    CAMotionContext::push(viewContext(duration > 0, options & UIViewAnimationOptionBeginFromCurrentState));
    durationStack().push_back(duration);
    if (animations)
        animations();
    durationStack().pop_back();
    CAMotionContext::pop(delay, duration, curve, duration > 0);
    // The completion is timed from the numbers and not told by the layer: a delay of 0.1 and a
    // duration of 0.3 call it after 0.4, with true in each case.
    if (completion)
        runAfterAnimation(delay + duration, [completion] { completion(true); });
}

void UIView::performWithoutAnimation(const std::function<void()>& actions)
{
    // A context that does not animate lies on top of an outer animation's while the actions run,
    // then gives way to it again.
    CAMotionContext::push(viewContext(false, false));
    if (actions)
        actions();
    CAMotionContext::pop(0, 0, {}, false);
}

void UIView::transitionWithView(const std::shared_ptr<UIView>&, double duration, unsigned options, const std::function<void()>& animations,
    Completion completion)
{
    animateWithDuration(duration, 0, options, animations, std::move(completion));
}

void UIView::beginAnimations(const std::string& animationID, void* context)
{
    AnimationBlock block;
    block.animationID = animationID;
    block.context = context;
    animationStack().push_back(block);
    // Pushed together with the block; commitAnimations takes one off each stack, so the two stay
    // in step.
    CAMotionContext::push(viewContext(s_animationsEnabled, false));
}

void UIView::commitAnimations()
{
    // A commit without a begin must stop here, or it would pop a motion context that belongs to
    // someone else.
    if (animationStack().empty())
        return;
    AnimationBlock block = animationStack().back();
    animationStack().pop_back();
    // The timing is read only now, so a duration, delay or curve set after the changes, but before
    // the commit, still applies to them.
    CAMotionContext::pop(block.delay, block.duration, curveOf(block.curve), s_animationsEnabled);
    if (block.didStop) {
        // A duration of 0.3 with a delay of 0.1 makes 0.4; with animations off only the 0.1 is
        // left.
        double total = (s_animationsEnabled ? block.duration : 0) + block.delay;
        runAfterAnimation(total, [block] { block.didStop(block.animationID, true, block.context); });
    }
}

void UIView::setAnimationDuration(double duration)
{
    // Like the other setters here, it does nothing outside a begin and commit pair, so a stray
    // call leaves no setting behind for the next one.
    if (!animationStack().empty())
        animationStack().back().duration = duration;
}

void UIView::setAnimationDelay(double delay)
{
    if (!animationStack().empty())
        animationStack().back().delay = delay;
}

void UIView::setAnimationCurve(UIViewAnimationCurve curve)
{
    if (!animationStack().empty())
        animationStack().back().curve = curve;
}

void UIView::setAnimationBeginsFromCurrentState(bool fromCurrentState)
{
    if (animationStack().empty())
        return;
    // The innermost context may be of another kind, pushed since the begin, and that one must be
    // left alone.
    if (CAMotionContext* context = CAMotionContext::innermost(); context && context->kind == CAMotionContext::View)
        context->beginsFromCurrentState = fromCurrentState;
}

void UIView::setAnimationDidStopBlock(std::function<void(const std::string&, bool, void*)> block)
{
    if (!animationStack().empty())
        animationStack().back().didStop = std::move(block);
}
