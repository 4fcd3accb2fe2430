// UIGestureRecognizer: watches the touches of a view and its subviews and sends its actions when
// its gesture is seen. The window gives touches to the recognisers on the touched view's chain
// before the view; one that begins (or recognises) with cancelsTouchesInView makes the window
// cancel the touches in the view, and makes the other recognisers of those touches fail unless
// the delegate lets them recognise simultaneously. Actions run for began, changed, ended and
// cancelled. Main thread only.
#pragma once

#include "Platform/Graphics/CGGeometry.h"
#include "Platform/UIKit/UITargetAction.h"
#include "Platform/UIKit/UITouch.h"

#include <functional>
#include <memory>
#include <vector>

class UIGestureRecognizer;

enum UIGestureRecognizerState {
    UIGestureRecognizerStatePossible,
    UIGestureRecognizerStateBegan,
    UIGestureRecognizerStateChanged,
    UIGestureRecognizerStateEnded,
    UIGestureRecognizerStateCancelled,
    UIGestureRecognizerStateFailed,
    UIGestureRecognizerStateRecognized = UIGestureRecognizerStateEnded,
};

class UIGestureRecognizerDelegate {
public:
    virtual ~UIGestureRecognizerDelegate() = default;
    virtual bool gestureRecognizerShouldBegin(UIGestureRecognizer* recognizer) { (void)recognizer; return true; }
    virtual bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer* recognizer,
        UIGestureRecognizer* other)
    {
        (void)recognizer;
        (void)other;
        return false;
    }
    virtual bool gestureRecognizerShouldReceiveTouch(UIGestureRecognizer* recognizer, UITouch* touch)
    {
        (void)recognizer;
        (void)touch;
        return true;
    }
};

class UIGestureRecognizer : public Object {
public:
    template <typename T, typename Method>
    void addTarget(const std::shared_ptr<T>& target, Method action) { _actions.push_back(UITargetAction::make(target, action)); }
    void addAction(UITargetAction action) { _actions.push_back(std::move(action)); }
    void removeTarget(const Object* target) { std::erase_if(_actions, [target](auto& a) { return a.matchesTarget(target); }); }

    UIGestureRecognizerState state() const { return _state; }
    // Moves the state; actions run for began, changed, ended and cancelled. A recogniser that may
    // not begin (the delegate refuses, or another one holds the touches) fails instead.
    void setState(UIGestureRecognizerState state);

    std::shared_ptr<UIView> view() const { return _view.lock(); }
    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled);
    bool cancelsTouchesInView() const { return _cancelsTouchesInView; }
    void setCancelsTouchesInView(bool cancels) { _cancelsTouchesInView = cancels; }
    bool delaysTouchesBegan() const { return _delaysTouchesBegan; }
    void setDelaysTouchesBegan(bool delays) { _delaysTouchesBegan = delays; }
    bool delaysTouchesEnded() const { return _delaysTouchesEnded; }
    void setDelaysTouchesEnded(bool delays) { _delaysTouchesEnded = delays; }
    std::shared_ptr<UIGestureRecognizerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<UIGestureRecognizerDelegate> delegate) { _delegate = std::move(delegate); }
    // This recogniser waits for `other` to fail before it recognises.
    void requireGestureRecognizerToFail(const std::shared_ptr<UIGestureRecognizer>& other) { _requiredToFail = other; }
    // The owner's own say on starting, asked before the delegate (a scroll view refuses a pan along
    // an axis it cannot scroll, so the scroll view around it takes the pan).
    void setBeginCondition(std::function<bool()> condition) { _beginCondition = std::move(condition); }
    // This recogniser and `other` always recognise together (a view's own pair, such as a scroll
    // view's pan and pinch), whatever the delegates say.
    void recognizeSimultaneouslyWith(const std::shared_ptr<UIGestureRecognizer>& other) { _partners.push_back(other); }

    // The centroid of the touches in `view` (window coordinates when null).
    CGPoint locationInView(const UIView* view) const;
    size_t numberOfTouches() const { return _touches.size(); }

    // Touch delivery (the window calls these).
    virtual void touchesBegan(const UITouchSet& touches, UIEvent* event);
    virtual void touchesMoved(const UITouchSet& touches, UIEvent* event);
    virtual void touchesEnded(const UITouchSet& touches, UIEvent* event);
    virtual void touchesCancelled(const UITouchSet& touches, UIEvent* event);
    virtual void reset();

    // For the window and views.
    void setView(const std::shared_ptr<UIView>& view) { _view = view; }
    bool isActive() const { return _state == UIGestureRecognizerStateBegan || _state == UIGestureRecognizerStateChanged; }
    bool hasFinished() const { return _state >= UIGestureRecognizerStateEnded; }
    void setPeers(std::vector<std::weak_ptr<UIGestureRecognizer>> peers) { _peers = std::move(peers); }
    bool allowsSimultaneous(UIGestureRecognizer* other);
    // Set after this recogniser took its touches from the view.
    bool tookTouches { false };

protected:
    UIGestureRecognizer() = default;
    void sendActions();

    UITouchSet _touches;
    friend class UIWindow;

private:
    std::vector<UITargetAction> _actions;
    UIGestureRecognizerState _state { UIGestureRecognizerStatePossible };
    std::weak_ptr<UIView> _view;
    std::weak_ptr<UIGestureRecognizerDelegate> _delegate;
    std::weak_ptr<UIGestureRecognizer> _requiredToFail;
    std::function<bool()> _beginCondition;
    std::vector<std::weak_ptr<UIGestureRecognizer>> _partners;
    std::vector<std::weak_ptr<UIGestureRecognizer>> _peers;
    bool _enabled { true };
    bool _cancelsTouchesInView { true };
    bool _delaysTouchesBegan { false };
    bool _delaysTouchesEnded { true };
};

// Makes a recogniser of type T with one target-action pair.
template <typename R, typename T, typename Method>
std::shared_ptr<R> makeGestureRecognizer(const std::shared_ptr<T>& target, Method action)
{
    auto recognizer = R::make();
    recognizer->addTarget(target, action);
    return recognizer;
}
