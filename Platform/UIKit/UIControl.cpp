/*
 * Turns touches into control events and runs the registered actions whose mask overlaps the event.
 * The touch handlers test the first touch against the enlarged bounds, keep the tracking, inside
 * and highlight flags, and call sendActionsForControlEvents. Changes to enabled, selected and
 * highlighted end in stateDidChange, the hook for subclasses.
 */
#include "Platform/UIKit/UIControl.h"

#include "Platform/UIKit/UITouch.h"

std::shared_ptr<UIControl> UIControl::make(CGRect frame)
{
    auto control = std::shared_ptr<UIControl>(new UIControl());
    control->initWithFrame(frame);
    return control;
}

void UIControl::removeTarget(const Object* target, unsigned events)
{
    // Clears the given bits and drops an entry only when none remain: a mask of 65 (touch-down 1,
    // touch-up-inside 64) less 64 leaves 1, so that entry stays.
    std::erase_if(_targets, [&](Entry& e) {
        if (!e.action.matchesTarget(target))
            return false;
        e.events &= ~events;
        return e.events == 0;
    });
}

void UIControl::removeMatching(const Object* target, const std::string& key, unsigned events)
{
    // Target and method key must both match, so the target's other methods stay registered.
    std::erase_if(_targets, [&](Entry& e) {
        if (!e.action.matchesTarget(target) || e.action.key != key)
            return false;
        e.events &= ~events;
        return e.events == 0;
    });
}

void UIControl::sendActionsForControlEvents(unsigned events)
{
    // An action may release the last owner of this control; this reference lasts until the loop
    // ends.
    auto keep = sharedView();
    // Actions may add or remove targets, which would invalidate a loop over _targets itself. Such
    // changes count from the next send.
    auto targets = _targets;
    for (auto& entry : targets)
        if (entry.events & events)
            entry.action.perform(this);
}

unsigned UIControl::state() const
{
    unsigned s = UIControlStateNormal;
    if (_highlighted)
        s |= UIControlStateHighlighted;
    if (!_enabled)
        s |= UIControlStateDisabled;
    if (_selected)
        s |= UIControlStateSelected;
    return s;
}

void UIControl::setEnabled(bool enabled)
{
    if (_enabled == enabled)
        return;
    _enabled = enabled;
    stateDidChange();
}

void UIControl::setSelected(bool selected)
{
    if (_selected == selected)
        return;
    _selected = selected;
    stateDidChange();
}

void UIControl::setHighlighted(bool highlighted)
{
    // Each move of a finger calls this, so an equal value must not ask for layout again.
    if (_highlighted == highlighted)
        return;
    _highlighted = highlighted;
    stateDidChange();
}

std::shared_ptr<UIView> UIControl::hitTest(CGPoint point, UIEvent* event)
{
    // A disabled control takes no touches, and neither do its subviews.
    if (!_enabled)
        return nullptr;
    return UIView::hitTest(point, event);
}

bool UIControl::isInsideForTracking(const UITouchSet& touches) const
{
    if (touches.empty())
        return false;
    CGPoint p = touches.front()->locationInView(this);
    // A negative inset grows the rectangle: bounds of 100 by 40 at the origin accept x from -70 to
    // 170 and y from -70 to 110.
    return CGRectContainsPoint(CGRectInset(bounds(), -70, -70), p);
}

void UIControl::touchesBegan(const UITouchSet& touches, UIEvent*)
{
    auto keep = sharedView();
    _tracking = true;
    _touchInside = true;
    setHighlighted(true);
    sendActionsForControlEvents(UIControlEventTouchDown);
    if (!touches.empty() && touches.front()->tapCount() > 1)
        sendActionsForControlEvents(UIControlEventTouchDownRepeat);
}

void UIControl::touchesMoved(const UITouchSet& touches, UIEvent*)
{
    auto keep = sharedView();
    bool inside = isInsideForTracking(touches);
    // Enter and exit go out only when the finger crosses the edge, and before the flag and
    // highlight change.
    if (inside != _touchInside)
        sendActionsForControlEvents(inside ? UIControlEventTouchDragEnter : UIControlEventTouchDragExit);
    _touchInside = inside;
    setHighlighted(inside);
    sendActionsForControlEvents(inside ? UIControlEventTouchDragInside : UIControlEventTouchDragOutside);
}

void UIControl::touchesEnded(const UITouchSet& touches, UIEvent*)
{
    auto keep = sharedView();
    bool inside = isInsideForTracking(touches);
    // Cleared before sending, so a touch-up action already finds the control untracked and
    // unhighlighted.
    _tracking = false;
    _touchInside = false;
    setHighlighted(false);
    sendActionsForControlEvents(inside ? UIControlEventTouchUpInside : UIControlEventTouchUpOutside);
}

void UIControl::touchesCancelled(const UITouchSet&, UIEvent*)
{
    auto keep = sharedView();
    _tracking = false;
    _touchInside = false;
    setHighlighted(false);
    sendActionsForControlEvents(UIControlEventTouchCancel);
}
