/*
 * Keeps a finger's last two window locations and converts them for a view, picks an event's
 * touches by view, and tells whether a followed finger is still down. The followed finger is held
 * weakly, so a touch that is gone counts as none.
 */
#include "Platform/UIKit/UITouch.h"

#include "Platform/UIKit/UIView.h"

#include <algorithm>

void UITouch::setLocation(CGPoint windowPoint, double timestamp)
{
    // A touch that has just begun has no earlier place, so its first location also stands as the
    // previous one and the finger does not seem to have jumped.
    _previousLocation = _phase == UITouchPhaseBegan && _timestamp == 0 ? windowPoint : _location;
    _location = windowPoint;
    _timestamp = timestamp;
}

CGPoint UITouch::locationInView(const UIView* view) const
{
    return view ? view->convertPointFromView(_location, nullptr) : _location;
}

CGPoint UITouch::previousLocationInView(const UIView* view) const
{
    return view ? view->convertPointFromView(_previousLocation, nullptr) : _previousLocation;
}

UITouchSet UIEvent::touchesForView(const UIView* view) const
{
    UITouchSet result;
    std::copy_if(_touches.begin(), _touches.end(), std::back_inserter(result), [view](auto& t) { return t->view().get() == view; });
    return result;
}

bool UITouchTracking::following() const
{
    // A followed finger that ended or was cancelled without the view hearing it (a recogniser or
    // the window took it) no longer holds the place.
    auto followed = _touch.lock();
    return followed && followed->phase() != UITouchPhaseEnded && followed->phase() != UITouchPhaseCancelled;
}

std::shared_ptr<UITouch> UITouchTracking::in(const UITouchSet& touches) const
{
    auto followed = _touch.lock();
    if (!followed)
        return nullptr;
    for (auto& touch : touches)
        if (touch == followed)
            return followed;
    return nullptr;
}
