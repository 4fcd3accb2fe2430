// The concrete gesture recognisers: tap, long press, pan, swipe, rotation and pinch.
#pragma once

#include "Platform/UIKit/UIGestureRecognizer.h"

// Recognises taps through the three touch handlers it overrides. The constructor is private, so
// make() is how an instance is created, already owned by a shared_ptr; it uses plain new because
// std::make_shared could not reach the constructor.
class UITapGestureRecognizer final : public UIGestureRecognizer {
public:
    static std::shared_ptr<UITapGestureRecognizer> make() { return std::shared_ptr<UITapGestureRecognizer>(new UITapGestureRecognizer()); }
    long numberOfTapsRequired() const { return _taps; }
    void setNumberOfTapsRequired(long taps) { _taps = taps; }
    long numberOfTouchesRequired() const { return _touchesRequired; }
    void setNumberOfTouchesRequired(long touches) { _touchesRequired = touches; }

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

private:
    UITapGestureRecognizer() = default;
    // One tap with one finger unless changed. Both setters store what they are given without a
    // range check.
    long _taps { 1 };
    long _touchesRequired { 1 };
    CGPoint _start;
};

class UILongPressGestureRecognizer final : public UIGestureRecognizer {
public:
    static std::shared_ptr<UILongPressGestureRecognizer> make()
    {
        return std::shared_ptr<UILongPressGestureRecognizer>(new UILongPressGestureRecognizer());
    }
    double minimumPressDuration() const { return _minimumPressDuration; }
    void setMinimumPressDuration(double duration) { _minimumPressDuration = duration; }
    CGFloat allowableMovement() const { return _allowableMovement; }
    void setAllowableMovement(CGFloat movement) { _allowableMovement = movement; }

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    // Among the recognisers here, this is the one that overrides reset() as well as the touch
    // handlers, so a change to its per-gesture state has a further place to be kept in step.
    void reset() override;

private:
    UILongPressGestureRecognizer() = default;
    // The press duration is in seconds and the allowed movement in points: by default half a
    // second within 10 points.
    double _minimumPressDuration { 0.5 };
    CGFloat _allowableMovement { 10 };
    CGPoint _start;
    // Unsigned, so counting past the largest value wraps to zero instead of being undefined.
    unsigned _generation { 0 };
};

// Left open for subclassing, unlike the other recognisers here: the class is not final and its
// constructor is protected. make() builds a plain pan recogniser, so a subclass needs a factory of
// its own.
class UIPanGestureRecognizer : public UIGestureRecognizer {
public:
    static std::shared_ptr<UIPanGestureRecognizer> make() { return std::shared_ptr<UIPanGestureRecognizer>(new UIPanGestureRecognizer()); }
    // Movement since the gesture began, in `view`'s coordinates (the window's when null).
    CGPoint translationInView(const UIView* view) const;
    void setTranslation(CGPoint translation, const UIView* view);
    // Points per second, from the last moves.
    CGPoint velocityInView(const UIView* view) const;
    size_t minimumNumberOfTouches() const { return _minimumTouches; }
    // The count is a size_t, so a negative argument turns into a huge minimum: -1 becomes the
    // largest size_t.
    void setMinimumNumberOfTouches(size_t count) { _minimumTouches = count; }

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

protected:
    UIPanGestureRecognizer() = default;

private:
    CGPoint _startWindow;
    CGPoint _offsetWindow;
    CGPoint _lastWindow;
    CGPoint _velocityWindow;
    double _lastTime { 0 };
    size_t _minimumTouches { 1 };
};

// Each direction is its own bit (1, 2, 4, 8), so several fit in one value: right or left is 1 | 2
// = 3. A new direction needs an unused bit.
enum UISwipeGestureRecognizerDirection : unsigned {
    UISwipeGestureRecognizerDirectionRight = 1 << 0,
    UISwipeGestureRecognizerDirectionLeft = 1 << 1,
    UISwipeGestureRecognizerDirectionUp = 1 << 2,
    UISwipeGestureRecognizerDirectionDown = 1 << 3,
};

class UISwipeGestureRecognizer final : public UIGestureRecognizer {
public:
    static std::shared_ptr<UISwipeGestureRecognizer> make() { return std::shared_ptr<UISwipeGestureRecognizer>(new UISwipeGestureRecognizer()); }
    // A mask rather than a single enumerator, hence unsigned: test it with &, since == fails once
    // two directions are set.
    unsigned direction() const { return _direction; }
    void setDirection(unsigned direction) { _direction = direction; }

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

private:
    UISwipeGestureRecognizer() = default;
    unsigned _direction { UISwipeGestureRecognizerDirectionRight };
    CGPoint _start;
};

class UIRotationGestureRecognizer final : public UIGestureRecognizer {
public:
    static std::shared_ptr<UIRotationGestureRecognizer> make()
    {
        return std::shared_ptr<UIRotationGestureRecognizer>(new UIRotationGestureRecognizer());
    }
    // Radians since the gesture began (settable, as the platform allows).
    CGFloat rotation() const { return _rotation; }
    // Moves the base so that _current - _base equals the new rotation. With _current at 1.2,
    // setting 0 makes _base 1.2, and an angle of 1.5 is then 0.3 from the base. The velocity is
    // left as it was.
    void setRotation(CGFloat rotation) { _rotation = rotation; _base = _current - rotation; }
    CGFloat velocity() const { return _velocity; }

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

private:
    UIRotationGestureRecognizer() = default;
    CGFloat angle() const;
    CGFloat _rotation { 0 };
    CGFloat _base { 0 };
    CGFloat _current { 0 };
    CGFloat _velocity { 0 };
    bool _tracking { false };
};

// Two fingers moving apart or together: scale is the fingers' distance over the distance when
// they both came down (settable, as the platform allows); begins once the distance has changed
// by 3 points.
class UIPinchGestureRecognizer final : public UIGestureRecognizer {
public:
    static std::shared_ptr<UIPinchGestureRecognizer> make() { return std::shared_ptr<UIPinchGestureRecognizer>(new UIPinchGestureRecognizer()); }
    CGFloat scale() const { return _scale; }
    void setScale(CGFloat scale);
    // Scale per second, from the last moves.
    CGFloat velocity() const { return _velocity; }

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

private:
    UIPinchGestureRecognizer() = default;
    CGFloat distance() const;
    // A factor, so no change is 1, where the rotation recogniser's no change is 0.
    CGFloat _scale { 1 };
    // Zero is only the starting value: scale is a ratio, so a real distance has to be known before
    // one can be worked out. Fingers 100 points apart at the start and 150 now give 1.5.
    CGFloat _baseDistance { 0 };
    CGFloat _startDistance { 0 };
    CGFloat _velocity { 0 };
    double _lastTime { 0 };
    bool _tracking { false };
};
