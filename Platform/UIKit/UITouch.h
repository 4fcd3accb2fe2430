// UITouch and UIEvent: one finger's state and the event that carries the fingers down at once.
// Made by the window's event delivery (and the test driver); locations are window coordinates.
#pragma once

#include "Platform/Graphics/CGGeometry.h"
#include "Platform/UIKit/UIResponder.h"

#include <memory>
#include <vector>

class UIGestureRecognizer;

enum UITouchPhase { UITouchPhaseBegan, UITouchPhaseMoved, UITouchPhaseStationary, UITouchPhaseEnded, UITouchPhaseCancelled };

class UITouch final : public Object {
public:
    static std::shared_ptr<UITouch> make() { return std::shared_ptr<UITouch>(new UITouch()); }

    // Location in `view`'s coordinates (window coordinates when view is null).
    CGPoint locationInView(const UIView* view) const;
    CGPoint previousLocationInView(const UIView* view) const;

    UITouchPhase phase() const { return _phase; }
    double timestamp() const { return _timestamp; }
    long tapCount() const { return _tapCount; }
    std::shared_ptr<UIView> view() const { return _view.lock(); }
    std::shared_ptr<UIWindow> window() const { return _window.lock(); }
    const std::vector<std::weak_ptr<UIGestureRecognizer>>& gestureRecognizers() const { return _recognizers; }

    // For event delivery.
    void setPhase(UITouchPhase phase) { _phase = phase; }
    void setLocation(CGPoint windowPoint, double timestamp);
    void setTapCount(long count) { _tapCount = count; }
    void setView(const std::shared_ptr<UIView>& view) { _view = view; }
    void setWindow(const std::shared_ptr<UIWindow>& window) { _window = window; }
    std::vector<std::weak_ptr<UIGestureRecognizer>>& recognizers() { return _recognizers; }
    // Set when a recogniser took the touch over: the view got touchesCancelled and no more.
    bool deliveredToViewCancelled { false };
    // Set when the window cancelled the touch (interaction began to be ignored): its later phases
    // are dropped.
    bool cancelledByWindow { false };

private:
    UITouch() = default;

    UITouchPhase _phase { UITouchPhaseBegan };
    CGPoint _location;
    CGPoint _previousLocation;
    double _timestamp { 0 };
    long _tapCount { 1 };
    std::weak_ptr<UIView> _view;
    std::weak_ptr<UIWindow> _window;
    std::vector<std::weak_ptr<UIGestureRecognizer>> _recognizers;
};

// The one finger a list or grid follows from touch-down to lift: the first to go down on it while
// none is followed. Other fingers neither move its highlight nor select, so a second finger cannot
// strand a highlighted row or select the row under itself.
class UITouchTracking {
public:
    // Whether a finger is followed and still down.
    bool following() const;
    void follow(const std::shared_ptr<UITouch>& touch) { _touch = touch; }
    // The followed finger when `touches` holds it, else null.
    std::shared_ptr<UITouch> in(const UITouchSet& touches) const;
    void end() { _touch.reset(); }

private:
    std::weak_ptr<UITouch> _touch;
};

enum UIEventType { UIEventTypeTouches, UIEventTypeMotion, UIEventTypeRemoteControl };

class UIEvent final : public Object {
public:
    static std::shared_ptr<UIEvent> make() { return std::shared_ptr<UIEvent>(new UIEvent()); }
    UIEventType type() const { return UIEventTypeTouches; }
    double timestamp() const { return _timestamp; }
    const UITouchSet& allTouches() const { return _touches; }
    UITouchSet touchesForView(const UIView* view) const;

    void setTouches(UITouchSet touches, double timestamp)
    {
        _touches = std::move(touches);
        _timestamp = timestamp;
    }

private:
    UIEvent() = default;
    UITouchSet _touches;
    double _timestamp { 0 };
};
