// UIControl: target-action for control events, and the normal, highlighted, disabled and selected
// states. A touch inside highlights the control and sends touch-down; lifting it inside (within
// 70 points of the bounds, as the platform allows) sends touch-up-inside, outside touch-up-outside.
#pragma once

#include "Platform/UIKit/UITargetAction.h"
#include "Platform/UIKit/UIView.h"

#include <vector>

// Bits that state() combines: disabled and selected together give 2 | 4 = 6. Normal is zero, so
// test for it with ==, as a & test can't find it.
enum UIControlState : unsigned {
    UIControlStateNormal = 0,
    UIControlStateHighlighted = 1 << 0,
    UIControlStateDisabled = 1 << 1,
    UIControlStateSelected = 1 << 2,
};

// One bit for each event, so a single registration can name several: touch-down with
// touch-up-inside is 1 | 64 = 65.
enum UIControlEvents : unsigned {
    UIControlEventTouchDown = 1 << 0,
    UIControlEventTouchDownRepeat = 1 << 1,
    UIControlEventTouchDragInside = 1 << 2,
    UIControlEventTouchDragOutside = 1 << 3,
    UIControlEventTouchDragEnter = 1 << 4,
    UIControlEventTouchDragExit = 1 << 5,
    UIControlEventTouchUpInside = 1 << 6,
    UIControlEventTouchUpOutside = 1 << 7,
    UIControlEventTouchCancel = 1 << 8,
    UIControlEventValueChanged = 1 << 12,
    UIControlEventEditingDidBegin = 1 << 16,
    UIControlEventEditingChanged = 1 << 17,
    UIControlEventEditingDidEnd = 1 << 18,
    UIControlEventEditingDidEndOnExit = 1 << 19,
    // Bits 0 to 11. Value-changed is bit 12 and so falls outside this mask, as do the editing
    // events.
    UIControlEventAllTouchEvents = 0x00000FFF,
    // Bits 16 to 19, the four editing events.
    UIControlEventAllEditingEvents = 0x000F0000,
    UIControlEventAllEvents = 0xFFFFFFFF,
};

enum UIControlContentHorizontalAlignment {
    UIControlContentHorizontalAlignmentCenter,
    UIControlContentHorizontalAlignmentLeft,
    UIControlContentHorizontalAlignmentRight,
    UIControlContentHorizontalAlignmentFill,
};
enum UIControlContentVerticalAlignment {
    UIControlContentVerticalAlignmentCenter,
    UIControlContentVerticalAlignmentTop,
    UIControlContentVerticalAlignmentBottom,
    UIControlContentVerticalAlignmentFill,
};

// Instances come from make(), which runs initWithFrame once a shared_ptr owns the object. Setters
// that change how the control looks ask for layout; the touch handlers are the only writers of the
// tracking and inside flags.
class UIControl : public UIView {
public:
    static std::shared_ptr<UIControl> make(CGRect frame = CGRectZero);

    // There is no check for duplicates: the same target and action added twice makes two entries,
    // and an event named by both runs the action twice.
    template <typename T, typename Method>
    void addTarget(const std::shared_ptr<T>& target, Method action, unsigned events)
    {
        _targets.push_back({ UITargetAction::make(target, action), events });
    }
    // A named block action (interface builders, tests).
    void addAction(UITargetAction action, unsigned events) { _targets.push_back({ std::move(action), events }); }
    // Removes the target's actions for the events (a null target: every target).
    void removeTarget(const Object* target, unsigned events = UIControlEventAllEvents);
    // Finds the entries through the method's key, since the stored action no longer carries the
    // method's type.
    template <typename Method>
    void removeTarget(const Object* target, Method action, unsigned events)
    {
        removeMatching(target, UITargetAction::methodKey(action), events);
    }
    // Sends the actions registered for any of the events.
    void sendActionsForControlEvents(unsigned events);
    // Counts entries, not distinct targets.
    size_t targetCount() const { return _targets.size(); }

    unsigned state() const;
    bool isEnabled() const { return _enabled; }
    virtual void setEnabled(bool enabled);
    bool isSelected() const { return _selected; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return _highlighted; }
    virtual void setHighlighted(bool highlighted);
    bool isTracking() const { return _tracking; }
    // Set without a bounds test at touch-down, then follows the finger with the 70 point margin,
    // and is false again after the end or a cancel.
    bool isTouchInside() const { return _touchInside; }
    UIControlContentHorizontalAlignment contentHorizontalAlignment() const { return _horizontalAlignment; }
    // Asks for layout even when the value is unchanged, unlike the state setters.
    void setContentHorizontalAlignment(UIControlContentHorizontalAlignment a) { _horizontalAlignment = a; setNeedsLayout(); }
    UIControlContentVerticalAlignment contentVerticalAlignment() const { return _verticalAlignment; }
    void setContentVerticalAlignment(UIControlContentVerticalAlignment a) { _verticalAlignment = a; setNeedsLayout(); }

    std::shared_ptr<UIView> hitTest(CGPoint point, UIEvent* event) override;
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;

protected:
    UIControl() = default;
    // Runs after the flag has its new value, and only on a real change. An override that skips
    // this version must ask for layout itself if it needs it.
    virtual void stateDidChange() { setNeedsLayout(); }

private:
    // One registration. Removal shrinks the event mask, and an entry whose mask reaches zero is
    // erased.
    struct Entry {
        UITargetAction action;
        unsigned events;
    };
    void removeMatching(const Object* target, const std::string& key, unsigned events);
    bool isInsideForTracking(const UITouchSet& touches) const;

    // Kept in the order of registration, which is also the order in which actions run.
    std::vector<Entry> _targets;
    bool _enabled { true };
    bool _selected { false };
    bool _highlighted { false };
    bool _tracking { false };
    bool _touchInside { false };
    UIControlContentHorizontalAlignment _horizontalAlignment { UIControlContentHorizontalAlignmentCenter };
    UIControlContentVerticalAlignment _verticalAlignment { UIControlContentVerticalAlignmentCenter };
};
