/*
 * Implements tap, long press, pan, swipe, rotation and pinch on top of the base recogniser. Each
 * notes a starting point, angle or distance when touches begin, compares later moves with it, and
 * asks setState to begin, change, end or fail. Since setState may refuse a start, the code reads
 * state() again rather than assume it began. Measurements are made in window coordinates, so a
 * view that moves under the finger doesn't disturb them; pan converts to a view only when asked.
 */
#include "Platform/UIKit/UIGestureRecognizers.h"

#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIView.h"

#include <cmath>

static CGFloat distance(CGPoint a, CGPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Tap: the finger goes up near where it went down, with the taps required.
void UITapGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*)
{
    if (numberOfTouches() > size_t(_touchesRequired)) {
        setState(UIGestureRecognizerStateFailed);
        return;
    }
    // Taken again when another finger lands, because the centroid shifts with it.
    _start = locationInView(nullptr);
}

void UITapGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*)
{
    // Exactly 10 points of drift still counts as a tap; anything more fails.
    if (state() == UIGestureRecognizerStatePossible && distance(locationInView(nullptr), _start) > 10)
        setState(UIGestureRecognizerStateFailed);
}

void UITapGestureRecognizer::touchesEnded(const UITouchSet& touches, UIEvent*)
{
    if (state() != UIGestureRecognizerStatePossible)
        return;
    // The count may exceed the number required: with two taps required, a count of 1 fails, while
    // 2 or 3 recognises.
    if (!touches.empty() && touches.front()->tapCount() >= _taps)
        setState(UIGestureRecognizerStateRecognized);
    else
        setState(UIGestureRecognizerStateFailed);
}

// Long press: held for the minimum duration (on the virtual clock) without wandering off.
void UILongPressGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*)
{
    _start = locationInView(nullptr);
    // Marks this press. A timer from an earlier press finds a different number and does nothing.
    unsigned generation = ++_generation;
    // A weak reference, so a pending timer doesn't keep the recogniser alive.
    std::weak_ptr<UILongPressGestureRecognizer> weak = std::static_pointer_cast<UILongPressGestureRecognizer>(shared_from_this());
    VirtualClock::shared().after(_minimumPressDuration, [weak, generation] {
        auto self = weak.lock();
        if (self && self->_generation == generation && self->state() == UIGestureRecognizerStatePossible && self->numberOfTouches() > 0)
            self->setState(UIGestureRecognizerStateBegan);
    });
}

void UILongPressGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*)
{
    // The movement limit applies only before the press begins; afterwards any distance is reported
    // as a change.
    if (isActive())
        setState(UIGestureRecognizerStateChanged);
    else if (state() == UIGestureRecognizerStatePossible && distance(locationInView(nullptr), _start) > _allowableMovement)
        setState(UIGestureRecognizerStateFailed);
}

void UILongPressGestureRecognizer::touchesEnded(const UITouchSet&, UIEvent*)
{
    if (isActive())
        setState(UIGestureRecognizerStateEnded);
    else if (state() == UIGestureRecognizerStatePossible)
        setState(UIGestureRecognizerStateFailed);
}

void UILongPressGestureRecognizer::reset()
{
    // Needed because the state returns to Possible: without a new number, an old timer could begin
    // a press on the next touch too early.
    ++_generation;
    UIGestureRecognizer::reset();
}

// Pan: begins once the finger has moved 10 points; the translation counts from where it went down.
void UIPanGestureRecognizer::touchesBegan(const UITouchSet& touches, UIEvent*)
{
    // A further finger moves the centroid, so the start is taken afresh and the translation counts
    // from there.
    _startWindow = locationInView(nullptr);
    _offsetWindow = CGPointZero;
    _lastWindow = _startWindow;
    _velocityWindow = CGPointZero;
    _lastTime = touches.empty() ? 0 : touches.front()->timestamp();
}

void UIPanGestureRecognizer::touchesMoved(const UITouchSet& touches, UIEvent*)
{
    CGPoint now = locationInView(nullptr);
    double time = touches.empty() ? _lastTime : touches.front()->timestamp();
    // Time must advance, or this would divide by zero; otherwise the last velocity stays. Moving
    // 20 points in 0.05 seconds gives 400 points per second.
    if (time > _lastTime)
        _velocityWindow = { (now.x - _lastWindow.x) / (time - _lastTime), (now.y - _lastWindow.y) / (time - _lastTime) };
    _lastWindow = now;
    _lastTime = time;
    if (state() == UIGestureRecognizerStatePossible) {
        // Straight-line distance, so a move of (6, 8) is just enough.
        if (numberOfTouches() >= _minimumTouches && distance(now, _startWindow) >= 10)
            setState(UIGestureRecognizerStateBegan);
    } else if (isActive()) {
        setState(UIGestureRecognizerStateChanged);
    }
}

void UIPanGestureRecognizer::touchesEnded(const UITouchSet& touches, UIEvent*)
{
    // A finger that rests before lifting has no speed left.
    double time = touches.empty() ? _lastTime : touches.front()->timestamp();
    // More than a tenth of a second since the last move. This comes before setState so that the
    // action for the end reads the zero velocity.
    if (time - _lastTime > 0.1)
        _velocityWindow = CGPointZero;
    if (isActive())
        setState(UIGestureRecognizerStateEnded);
    else if (state() == UIGestureRecognizerStatePossible)
        setState(UIGestureRecognizerStateFailed);
}

// Converts a movement, not a position: both ends are mapped and subtracted, so the view's origin
// cancels out. For an unscaled view at (100, 50), the vector (5, 0) maps to (-100, -50) and (-95,
// -50), which leaves (5, 0).
static CGPoint windowVectorToView(CGPoint v, const UIView* view)
{
    if (!view)
        return v;
    CGPoint a = view->convertPointFromView(CGPointZero, nullptr);
    CGPoint b = view->convertPointFromView(v, nullptr);
    return { b.x - a.x, b.y - a.y };
}

static CGPoint viewVectorToWindow(CGPoint v, const UIView* view)
{
    if (!view)
        return v;
    CGPoint a = view->convertPointToView(CGPointZero, nullptr);
    CGPoint b = view->convertPointToView(v, nullptr);
    return { b.x - a.x, b.y - a.y };
}

CGPoint UIPanGestureRecognizer::translationInView(const UIView* view) const
{
    // With no touches left, locationInView would answer zero, so the last known position stands
    // in.
    CGPoint now = _touches.empty() ? _lastWindow : locationInView(nullptr);
    return windowVectorToView({ now.x - _startWindow.x + _offsetWindow.x, now.y - _startWindow.y + _offsetWindow.y }, view);
}

void UIPanGestureRecognizer::setTranslation(CGPoint translation, const UIView* view)
{
    CGPoint now = _touches.empty() ? _lastWindow : locationInView(nullptr);
    CGPoint t = viewVectorToWindow(translation, view);
    // Counting restarts at the finger, with the requested value as offset. With the finger at x
    // 130 and a translation set to zero, a move to 135 reads as 5.
    _startWindow = now;
    _offsetWindow = t;
}

CGPoint UIPanGestureRecognizer::velocityInView(const UIView* view) const { return windowVectorToView(_velocityWindow, view); }

// Swipe: 50 points mostly in an allowed direction.
void UISwipeGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*) { _start = locationInView(nullptr); }

void UISwipeGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*)
{
    if (state() != UIGestureRecognizerStatePossible)
        return;
    CGPoint now = locationInView(nullptr);
    CGFloat dx = now.x - _start.x, dy = now.y - _start.y;
    unsigned seen = 0;
    // The other axis must stay under half of the main one: (60, 20) is a swipe right, while (60,
    // 30) is none yet and leaves the state Possible.
    if (std::fabs(dx) >= 50 && std::fabs(dy) < std::fabs(dx) / 2)
        seen = dx > 0 ? UISwipeGestureRecognizerDirectionRight : UISwipeGestureRecognizerDirectionLeft;
    else if (std::fabs(dy) >= 50 && std::fabs(dx) < std::fabs(dy) / 2)
        seen = dy > 0 ? UISwipeGestureRecognizerDirectionDown : UISwipeGestureRecognizerDirectionUp;
    // A clear swipe in a direction not allowed fails at once instead of waiting for the finger to
    // turn.
    if (seen)
        setState(seen & _direction ? UIGestureRecognizerStateRecognized : UIGestureRecognizerStateFailed);
}

void UISwipeGestureRecognizer::touchesEnded(const UITouchSet& touches, UIEvent* event)
{
    // The lifting point counts as a last move, so a swipe that reaches 50 points only there is
    // still recognised.
    touchesMoved(touches, event);
    if (state() == UIGestureRecognizerStatePossible)
        setState(UIGestureRecognizerStateFailed);
}

// Rotation: the angle of the line between two fingers.
CGFloat UIRotationGestureRecognizer::angle() const
{
    // With a finger gone there is no line to measure, so the last angle holds and the rotation
    // doesn't jump.
    if (_touches.size() < 2)
        return _current;
    CGPoint a = _touches[0]->locationInView(nullptr), b = _touches[1]->locationInView(nullptr);
    return std::atan2(b.y - a.y, b.x - a.x);
}

void UIRotationGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*)
{
    // The second finger sets the base angle; a third one landing while tracking leaves it alone.
    if (_touches.size() >= 2 && !_tracking) {
        _tracking = true;
        _current = angle();
        _base = _current;
        _rotation = 0;
    }
}

void UIRotationGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*)
{
    if (!_tracking)
        return;
    CGFloat previous = _rotation;
    _current = angle();
    _rotation = _current - _base;
    _velocity = _rotation - previous;
    // In radians, a little under 3 degrees either way, so slight unsteadiness doesn't begin a
    // rotation.
    if (state() == UIGestureRecognizerStatePossible && std::fabs(_rotation) > 0.05)
        setState(UIGestureRecognizerStateBegan);
    else if (isActive())
        setState(UIGestureRecognizerStateChanged);
}

void UIRotationGestureRecognizer::touchesEnded(const UITouchSet&, UIEvent*)
{
    _tracking = false;
    if (isActive())
        setState(UIGestureRecognizerStateEnded);
    else if (state() == UIGestureRecognizerStatePossible)
        setState(UIGestureRecognizerStateFailed);
}

// Pinch: the scale follows the fingers' distance from the moment both are down.
CGFloat UIPinchGestureRecognizer::distance() const
{
    if (_touches.size() < 2)
        return _startDistance;
    CGPoint a = _touches[0]->locationInView(nullptr), b = _touches[1]->locationInView(nullptr);
    return std::hypot(b.x - a.x, b.y - a.y);
}

void UIPinchGestureRecognizer::setScale(CGFloat scale)
{
    // The next moves continue from the new scale.
    _scale = scale;
    CGFloat now = distance();
    // Chosen so that now / _baseDistance equals the new scale: fingers 200 apart with scale 2 give
    // a base of 100, and spreading them to 220 reads 2.2. A scale of zero or less can't be a
    // divisor, so the base becomes the present distance.
    _baseDistance = scale > 0 ? now / scale : now;
}

void UIPinchGestureRecognizer::touchesBegan(const UITouchSet& touches, UIEvent*)
{
    if (_touches.size() >= 2 && !_tracking) {
        _tracking = true;
        _startDistance = distance();
        _baseDistance = _startDistance;
        _scale = 1;
        _velocity = 0;
        _lastTime = touches.empty() ? 0 : touches.front()->timestamp();
    }
}

void UIPinchGestureRecognizer::touchesMoved(const UITouchSet& touches, UIEvent*)
{
    // Two fingers on the same spot give a base of zero, from which no scale can be formed.
    if (!_tracking || _baseDistance <= 0)
        return;
    CGFloat previous = _scale;
    CGFloat now = distance();
    // Fingers that start 100 apart and reach 150 give 1.5.
    _scale = now / _baseDistance;
    double time = touches.empty() ? _lastTime : touches.front()->timestamp();
    if (time > _lastTime)
        _velocity = (_scale - previous) / (time - _lastTime);
    _lastTime = time;
    // Measured from the distance at the start, not from the base, so setScale doesn't shift the
    // threshold of 3 points.
    if (state() == UIGestureRecognizerStatePossible && std::fabs(now - _startDistance) >= 3)
        setState(UIGestureRecognizerStateBegan);
    else if (isActive())
        setState(UIGestureRecognizerStateChanged);
}

void UIPinchGestureRecognizer::touchesEnded(const UITouchSet&, UIEvent*)
{
    // Lifting one finger ends the pair, so the next pair to land takes a new starting distance.
    _tracking = false;
    if (isActive())
        setState(UIGestureRecognizerStateEnded);
    else if (state() == UIGestureRecognizerStatePossible)
        setState(UIGestureRecognizerStateFailed);
}
