/*
 * Turns host events into touches, scrolling, zooming and text edits on the application's key
 * window. handle() picks a path by event kind; pointer and touch-screen fingers share one path, in
 * which a single UITouch stays in _touches from down to up and is sent in a fresh UIEvent for each
 * phase. Wheel and zoom start at the view under the point and walk outwards through its
 * superviews. Keys and text go to the window's first responder. _composition is shared by the text
 * paths and the key path: while it is not empty, Return and Backspace do nothing and Escape only
 * clears it.
 */
#include "Platform/UIKit/UIHostInput.h"

#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIKeyInput.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UITextView.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"

#include <algorithm>
#include <vector>

UIHostInput::~UIHostInput() = default;

// Asked afresh for each event and not stored, so a touch's later phases go to whichever window is
// key at that moment. It can be null, and callers check for that.
std::shared_ptr<UIWindow> UIHostInput::window() const { return UIApplication::sharedApplication()->keyWindow(); }

size_t UIHostInput::fingersDown() const { return _touches.size(); }

void UIHostInput::handle(const UIHostEvent& event)
{
    switch (event.kind) {
    case UIHostEventKind::PointerDown:
        beginFinger(UIHostPointerFinger, event.point);
        break;
    case UIHostEventKind::PointerMove:
        moveFinger(UIHostPointerFinger, event.point);
        break;
    case UIHostEventKind::PointerUp:
        endFinger(UIHostPointerFinger, event.point, false);
        break;
    case UIHostEventKind::PointerLeave:
        // Leaving with the button up has no touch to cancel.
        if (_touches.count(UIHostPointerFinger))
            endFinger(UIHostPointerFinger, event.point, true);
        break;
    case UIHostEventKind::FocusLost:
        cancelAllFingers();
        break;
    case UIHostEventKind::FingerDown:
        beginFinger(event.finger, event.point);
        break;
    case UIHostEventKind::FingerMove:
        moveFinger(event.finger, event.point);
        break;
    case UIHostEventKind::FingerUp:
        endFinger(event.finger, event.point, false);
        break;
    case UIHostEventKind::FingerCancel:
        endFinger(event.finger, event.point, true);
        break;
    case UIHostEventKind::Wheel:
        scroll(event);
        break;
    case UIHostEventKind::Zoom:
        zoom(event);
        break;
    case UIHostEventKind::KeyDown:
        key(event);
        break;
    case UIHostEventKind::Text:
        text(event.text);
        break;
    case UIHostEventKind::Composition:
        compose(event.text);
        break;
    }
}

// MARK: Fingers

void UIHostInput::beginFinger(int64_t id, CGPoint point)
{
    auto app = UIApplication::sharedApplication();
    auto shown = window();
    // A finger already down (a button pressed twice without a release seen) ends first.
    if (_touches.count(id))
        endFinger(id, point, true);
    // During a slide a finger put down is dropped, as the phone drops it.
    if (!shown || app->isIgnoringInteractionEvents())
        return;
    auto touch = UITouch::make();
    touch->setPhase(UITouchPhaseBegan);
    // One clock reading serves both the touch and the event, so their times agree.
    double now = VirtualClock::shared().now();
    touch->setLocation(point, now);
    // Stored before it is sent, so fingersDown() already counts this finger while the window
    // handles the event.
    _touches[id] = touch;
    auto event = UIEvent::make();
    // The event carries just the finger that changed; other fingers still down are not listed in
    // it.
    event->setTouches({ touch }, now);
    shown->sendEvent(event.get());
}

void UIHostInput::moveFinger(int64_t id, CGPoint point)
{
    auto found = _touches.find(id);
    // A pointer moving with its button up has no entry and stops here.
    if (found == _touches.end())
        return;
    // A copy of the shared_ptr, not a reference into the map: the touch must outlive its entry,
    // which is erased just below or may be while the event is handled.
    auto touch = found->second;
    auto shown = window();
    // The window cancelled it (a slide began): it is forgotten; later phases would be dropped.
    if (touch->cancelledByWindow || !shown) {
        _touches.erase(found);
        return;
    }
    // The move is skipped but the finger stays in the table, so a later move carries on with its
    // own point. This comes after the cancelled check, so a cancelled touch is forgotten even
    // while interaction is ignored.
    if (UIApplication::sharedApplication()->isIgnoringInteractionEvents())
        return;
    double now = VirtualClock::shared().now();
    touch->setPhase(UITouchPhaseMoved);
    touch->setLocation(point, now);
    auto event = UIEvent::make();
    event->setTouches({ touch }, now);
    shown->sendEvent(event.get());
}

void UIHostInput::endFinger(int64_t id, CGPoint point, bool cancelled)
{
    auto found = _touches.find(id);
    if (found == _touches.end())
        return;
    auto touch = found->second;
    // Removed before anything is sent: the finger is gone from the table even if nothing is
    // delivered, and a second end for the same id, even one made during delivery, returns early.
    _touches.erase(found);
    auto shown = window();
    if (touch->cancelledByWindow || !shown)
        return;
    double now = VirtualClock::shared().now();
    touch->setPhase(cancelled ? UITouchPhaseCancelled : UITouchPhaseEnded);
    touch->setLocation(point, now);
    auto event = UIEvent::make();
    event->setTouches({ touch }, now);
    shown->sendEvent(event.get());
}

void UIHostInput::cancelAllFingers()
{
    // The fingers are copied out first because endFinger() erases from _touches, which would
    // invalidate the iterator of a loop running over it. Each is cancelled at its last known
    // place, since losing the focus brings no point for it.
    std::vector<std::pair<int64_t, CGPoint>> down;
    for (auto& [id, touch] : _touches)
        down.push_back({ id, touch->locationInView(nullptr) });
    for (auto& [id, point] : down)
        endFinger(id, point, true);
}

// MARK: Wheel and zoom

namespace {

std::shared_ptr<UIView> viewUnder(const std::shared_ptr<UIWindow>& window, CGPoint point)
{
    // A point outside the window gives null, which makes the callers' outward walk end before it
    // starts.
    if (!window || !CGRectContainsPoint(window->bounds(), point))
        return nullptr;
    return window->hitTest(point, nullptr);
}

} // namespace

void UIHostInput::scroll(const UIHostEvent& event)
{
    auto shown = window();
    if (!shown || UIApplication::sharedApplication()->isIgnoringInteractionEvents())
        return;
    if (event.control) {
        UIHostEvent zooming = event;
        // Only the sign of delta.y counts, not its size: negative enlarges by 1.1, positive
        // shrinks by the inverse (about 0.909), zero leaves 1. As the two are inverses, a step
        // each way cancels out: 2 becomes 2.2, then 2 again.
        zooming.scale = event.delta.y < 0 ? 1.1 : event.delta.y > 0 ? 1 / 1.1 : 1;
        zoom(zooming);
        return;
    }
    // The innermost scroll view under the pointer that takes the scroll; one at its edge or
    // scrolling the other way hands it outwards, as a drag does.
    for (auto view = viewUnder(shown, event.point); view; view = view->superview())
        if (auto scrollView = std::dynamic_pointer_cast<UIScrollView>(view))
            if (scrollView->scrollByWheel(event.delta, event.precise))
                return;
}

void UIHostInput::zoom(const UIHostEvent& event)
{
    auto shown = window();
    // Written as !(scale > 0) so that NaN is refused along with zero and negative factors; scale
    // <= 0 would let NaN through.
    if (!shown || UIApplication::sharedApplication()->isIgnoringInteractionEvents() || !(event.scale > 0))
        return;
    for (auto view = viewUnder(shown, event.point); view; view = view->superview())
        if (auto scrollView = std::dynamic_pointer_cast<UIScrollView>(view)) {
            auto delegate = scrollView->delegate();
            // A scroll view zooms only if its delegate names a view to zoom and its limits leave a
            // range. One that fails either test is passed over and the search goes on outwards, so
            // a plain list inside a zoomable page still zooms the page.
            if (delegate && delegate->viewForZoomingInScrollView(scrollView.get())
                && scrollView->maximumZoomScale() > scrollView->minimumZoomScale()) {
                scrollView->setZoomScale(scrollView->zoomScale() * event.scale);
                return;
            }
        }
}

// MARK: Keys and text

namespace {

// Null when the responder takes no key input. The pointer owns nothing, so whoever keeps it must
// also keep the responder alive, as key() does.
UIKeyInput* keyInputOf(const std::shared_ptr<UIResponder>& responder)
{
    return responder ? dynamic_cast<UIKeyInput*>(responder.get()) : nullptr;
}

// Walks depth first, a view before its subviews, and this order is the Tab order. A hidden or
// nearly transparent view is skipped with everything inside it.
void collectTextInputs(const std::shared_ptr<UIView>& view, std::vector<std::shared_ptr<UIView>>& inputs)
{
    if (!view || view->isHidden() || view->alpha() < 0.01)
        return;
    if ((std::dynamic_pointer_cast<UITextField>(view) || std::dynamic_pointer_cast<UITextView>(view))
        && view->canBecomeFirstResponder())
        inputs.push_back(view);
    for (auto& subview : view->subviews())
        collectTextInputs(subview, inputs);
}

std::string textOf(const std::shared_ptr<UIResponder>& responder)
{
    if (auto field = std::dynamic_pointer_cast<UITextField>(responder))
        return field->text();
    if (auto view = std::dynamic_pointer_cast<UITextView>(responder))
        return view->text();
    // Other responders read as empty before and after a deletion, so the cut loop in key() stops
    // after one character for them.
    return {};
}

// Escape: an alert's or sheet's cancel first, else the back button of the stack shown.
bool cancelOrGoBack(const std::shared_ptr<UIWindow>& window)
{
    auto alerts = UIAlertView::visibleAlerts();
    if (!alerts.empty()) {
        // The last alert in the list is the one answered. Without a cancel button (a negative
        // index) nothing is tapped, yet Escape is still used up and does not reach the sheets or
        // the back button behind it.
        auto& alert = alerts.back();
        if (alert->cancelButtonIndex() >= 0)
            alert->tapButtonAtIndex(alert->cancelButtonIndex());
        return true;
    }
    auto sheets = UIActionSheet::visibleSheets();
    if (!sheets.empty()) {
        auto& sheet = sheets.back();
        if (sheet->cancelButtonIndex() >= 0)
            sheet->tapButtonAtIndex(sheet->cancelButtonIndex());
        return true;
    }
    auto root = window ? window->rootViewController() : nullptr;
    auto shown = root ? root->shownController() : nullptr;
    auto navigation = shown ? shown->navigationController() : nullptr;
    // The bottom controller of a stack has nothing to go back to, so at least two are needed.
    if (navigation && navigation->viewControllers().size() > 1) {
        navigation->popViewControllerAnimated(true);
        return true;
    }
    return false;
}

} // namespace

void UIHostInput::key(const UIHostEvent& event)
{
    auto shown = window();
    if (!shown)
        return;
    auto responder = shown->firstResponder();
    auto* input = keyInputOf(responder);
    if (event.control) {
        switch (event.key) {
        case UIHostKey::Left:
        case UIHostKey::Right:
            // Calling an empty std::function throws, so a host that set no handler is skipped.
            if (turnDevice)
                turnDevice(event.key == UIHostKey::Right);
            return;
        case UIHostKey::C:
        case UIHostKey::X:
            if (responder && responder->canPerformAction("copy:", nullptr)) {
                responder->copy(nullptr);
                // Cut: the text copied, then taken away as a person would, one character at a time
                // through the same checks; a delegate that refuses a deletion ends it there.
                if (event.key == UIHostKey::X && input)
                    for (std::string before = textOf(responder); input->hasText();) {
                        input->deleteBackward();
                        std::string after = textOf(responder);
                        if (after == before || keyInputOf(shown->firstResponder()) != input)
                            break;
                        before = std::move(after);
                    }
            }
            return;
        case UIHostKey::V:
            if (responder && responder->canPerformAction("paste:", nullptr))
                responder->paste(nullptr);
            return;
        default:
            return;
        }
    }
    switch (event.key) {
    case UIHostKey::Escape:
        // A composition takes Escape before any alert, sheet or back button does.
        if (!_composition.empty()) {
            compose("");
            return;
        }
        cancelOrGoBack(shown);
        return;
    case UIHostKey::Return:
        // During a composition this key belongs to the input method; acting on it here would edit
        // the text around the marked part.
        if (input && _composition.empty())
            input->insertReturn();
        return;
    case UIHostKey::Backspace:
        if (input && _composition.empty())
            input->deleteBackward();
        return;
    case UIHostKey::Tab: {
        std::vector<std::shared_ptr<UIView>> inputs;
        collectTextInputs(shown, inputs);
        if (inputs.empty())
            return;
        auto current = std::find_if(inputs.begin(), inputs.end(), [&](auto& view) { return view == responder; });
        size_t index = current == inputs.end() ? 0 : size_t(current - inputs.begin());
        size_t count = inputs.size();
        // Wraps at both ends. With three inputs, Tab from index 2 gives 3 % 3 = 0, and Shift+Tab
        // from 0 gives (0 + 3 - 1) % 3 = 2; adding count first keeps the unsigned value from going
        // below zero. When no listed input has the focus, Tab takes the first and Shift+Tab the
        // last.
        size_t next = current == inputs.end() ? (event.shift ? count - 1 : 0)
                                              : (event.shift ? (index + count - 1) % count : (index + 1) % count);
        inputs[next]->becomeFirstResponder();
        return;
    }
    default:
        return;
    }
}

void UIHostInput::text(const std::string& committed)
{
    _composition.clear();
    auto shown = window();
    auto* input = keyInputOf(shown ? shown->firstResponder() : nullptr);
    if (!input || committed.empty())
        return;
    // The marked text is cleared first, so the committed text takes its place instead of being
    // added to it.
    input->setMarkedText("");
    input->insertText(committed);
}

void UIHostInput::compose(const std::string& composing)
{
    // Recorded even when nothing takes key input, since key() reads it to decide what Escape,
    // Return and Backspace do.
    _composition = composing;
    auto shown = window();
    if (auto* input = keyInputOf(shown ? shown->firstResponder() : nullptr))
        input->setMarkedText(composing);
}
