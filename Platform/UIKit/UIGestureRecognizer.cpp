/*
 * Runs the state machine shared by the recognisers and settles which of those watching the same
 * touches may go on. A subclass asks for a state through setState, which checks a start against
 * the owner's condition, the delegate, the required recogniser and the peers, then runs the
 * actions. reset() returns it to Possible for the next touches.
 */
#include "Platform/UIKit/UIGestureRecognizer.h"

#include "Platform/UIKit/UIView.h"

void UIGestureRecognizer::setEnabled(bool enabled)
{
    _enabled = enabled;
    // Only a gesture under way is cancelled, and its actions run with isEnabled() already false.
    if (!enabled && isActive())
        setState(UIGestureRecognizerStateCancelled);
}

bool UIGestureRecognizer::allowsSimultaneous(UIGestureRecognizer* other)
{
    // A partnership registered on either side is enough, and it is looked up before the delegates
    // are asked.
    for (auto* side : { this, other })
        for (auto& partner : side->_partners)
            if (auto p = partner.lock(); p && (p.get() == this || p.get() == other))
                return true;
    if (auto d = delegate(); d && d->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(this, other))
        return true;
    if (auto d = other->delegate(); d && d->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(other, this))
        return true;
    return false;
}

void UIGestureRecognizer::setState(UIGestureRecognizerState state)
{
    // Recognized is the same value as Ended, so a tap going straight from Possible to Ended passes
    // these checks too.
    bool starting = _state == UIGestureRecognizerStatePossible
        && (state == UIGestureRecognizerStateBegan || state == UIGestureRecognizerStateRecognized);
    // Conditions, delegates and actions may release the last owner, and members are still used
    // after them.
    auto keep = shared_from_this();
    if (starting) {
        bool refused = _beginCondition && !_beginCondition();
        if (auto d = delegate(); !refused && d && !d->gestureRecognizerShouldBegin(this))
            refused = true;
        if (auto required = _requiredToFail.lock(); required && required->state() != UIGestureRecognizerStateFailed)
            refused = true;
        for (auto& weakPeer : _peers) {
            auto peer = weakPeer.lock();
            if (!peer || peer.get() == this)
                continue;
            // A finished peer still holds the touches if it took them from the view; one that left
            // them to the view doesn't block.
            bool holds = peer->isActive() || (peer->state() == UIGestureRecognizerStateEnded && peer->tookTouches);
            if (holds && !allowsSimultaneous(peer.get()))
                refused = true;
        }
        if (refused) {
            // Fails without running actions, and leaves the peers as they were.
            _state = UIGestureRecognizerStateFailed;
            return;
        }
        _state = state;
        tookTouches = _cancelsTouchesInView;
        // The others of these touches fail unless they may recognise alongside.
        for (auto& weakPeer : _peers) {
            auto peer = weakPeer.lock();
            if (peer && peer.get() != this && peer->state() == UIGestureRecognizerStatePossible && !allowsSimultaneous(peer.get()))
                peer->_state = UIGestureRecognizerStateFailed;
        }
    } else {
        _state = state;
    }
    if (state != UIGestureRecognizerStateFailed && state != UIGestureRecognizerStatePossible)
        sendActions();
}

void UIGestureRecognizer::sendActions()
{
    // A copy, because an action may add or remove targets while the loop runs.
    auto actions = _actions;
    for (auto& action : actions)
        action.perform(this);
}

CGPoint UIGestureRecognizer::locationInView(const UIView* view) const
{
    if (_touches.empty())
        return CGPointZero;
    CGPoint sum;
    for (auto& touch : _touches) {
        CGPoint p = touch->locationInView(view);
        sum.x += p.x;
        sum.y += p.y;
    }
    // The mean of the touches: (10, 20) and (30, 40) give (20, 30).
    return { sum.x / _touches.size(), sum.y / _touches.size() };
}

void UIGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*) { }
void UIGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) { }
void UIGestureRecognizer::touchesEnded(const UITouchSet&, UIEvent*) { }

void UIGestureRecognizer::touchesCancelled(const UITouchSet&, UIEvent*)
{
    // An active gesture tells its targets; one still Possible fails silently, and a finished one
    // keeps its state.
    if (isActive())
        setState(UIGestureRecognizerStateCancelled);
    else if (_state == UIGestureRecognizerStatePossible)
        setState(UIGestureRecognizerStateFailed);
}

void UIGestureRecognizer::reset()
{
    _state = UIGestureRecognizerStatePossible;
    _touches.clear();
    _peers.clear();
    // Until this is cleared, an Ended recogniser still blocks its peers.
    tookTouches = false;
}
