/*
 * Drives an app's UI from a test on a virtual clock: it finds views by what they show, sends them
 * made-up touches and keystrokes, turns the device and compares pictures. Gestures share one path:
 * sendTouches builds the event for the window, and step moves the clock between events, so no real
 * time needs to pass. Most actions end in settle, which runs queued work and layout until nothing
 * is left, so a test can look at the result at once. The clock, application, keyboard and screen
 * are shared by the whole process; a constructor takes them over and the destructor resets or
 * releases what it took, apart from the screen's size and scale.
 */
#include "Platform/UIKit/Testing/UITestDriver.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIAccessibility.h"
#include "Platform/UIKit/UIAccessibilityElement.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImagePickerController.h"
#include "Platform/UIKit/UIKeyInput.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITabBarController.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UITextView.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIViewController.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

// The length of one screen frame in seconds. Moves of a finger are one frame apart, and advance
// never passes more than this at once.
static constexpr double kFrame = 1.0 / 60;

// This form owns a window the size of the screen. The size is set before the window is made, as
// the window takes its frame from the screen's bounds.
UITestDriver::UITestDriver(CGSize screenSize)
{
    VirtualClock::shared().setVirtual(true);
    UIApplication::sharedApplication()->reset();
    UIKeyboard::shared().reset();
    UIScreen::mainScreen()->setSize(screenSize);
    UIScreen::mainScreen()->setScale(2);
    _window = UIWindow::make(UIScreen::mainScreen()->bounds());
    _window->makeKeyAndVisible();
}

// This form makes no window: _window stays null, and window() then answers with whatever window
// the application under test has put up.
UITestDriver::UITestDriver(UITestDriverAttachToApplication, CGSize screenSize)
{
    VirtualClock::shared().setVirtual(true);
    UIApplication::sharedApplication()->reset();
    UIKeyboard::shared().reset();
    UIScreen::mainScreen()->setSize(screenSize);
    UIScreen::mainScreen()->setScale(2);
}

// The driver's own window comes first, then the application's key window, then the first in its
// list. With no window at all the answer is null, which callers have to check for.
std::shared_ptr<UIWindow> UITestDriver::window() const
{
    if (_window)
        return _window;
    if (auto key = UIApplication::sharedApplication()->keyWindow())
        return key;
    auto windows = UIApplication::sharedApplication()->windows();
    return windows.empty() ? nullptr : windows.front();
}

UITestDriver::~UITestDriver()
{
    // Work still queued runs while the clock is virtual and the window has its controllers. The
    // real clock comes back last, after the resets.
    settle();
    if (_window)
        _window->setRootViewController(nullptr);
    UIKeyboard::shared().reset();
    UIApplication::sharedApplication()->reset();
    UIAccessibility::reset();
    VirtualClock::shared().setVirtual(false);
}

void UITestDriver::setRootViewController(const std::shared_ptr<UIViewController>& controller)
{
    if (auto shown = window())
        shown->setRootViewController(controller);
    settle();
}

// Finding.

static void collect(const std::shared_ptr<UIView>& view, std::vector<std::shared_ptr<UIView>>& out)
{
    // Returning before the subviews are visited leaves out the whole subtree: a visible label in a
    // hidden panel is not found.
    if (view->isHidden() || view->alpha() < 0.01)
        return;
    auto& subviews = view->subviews();
    // Subviews are taken last to first and the view itself after them, which gives front to back
    // order. A view with subviews A and B yields B, A, then the view, so the first match of a
    // search is the one in front.
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
        collect(*it, out);
    out.push_back(view);
}

// With a root, the search covers that tree alone and the root is the last entry; without one, it
// covers the application's windows, the front one first.
std::vector<std::shared_ptr<UIView>> UITestDriver::allViews(const std::shared_ptr<UIView>& root) const
{
    std::vector<std::shared_ptr<UIView>> result;
    if (root) {
        collect(root, result);
        return result;
    }
    // Later windows are in front.
    auto windows = UIApplication::sharedApplication()->windows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        collect(*it, result);
    return result;
}

// The text a view is searched by. An empty text field answers with its placeholder, since that is
// what it shows; once something is typed, the placeholder no longer finds it.
std::string UITestDriver::textOf(const UIView& view)
{
    if (auto* label = dynamic_cast<const UILabel*>(&view))
        return label->text();
    if (auto* button = dynamic_cast<const UIButton*>(&view))
        return button->currentTitle();
    if (auto* field = dynamic_cast<const UITextField*>(&view))
        return field->text().empty() ? field->placeholder() : field->text();
    if (auto* text = dynamic_cast<const UITextView*>(&view))
        return text->text();
    return "";
}

std::shared_ptr<UIView> UITestDriver::viewWithText(const std::string& text) const
{
    // The first pass skips a label whose direct superview is a button. Subviews come before their
    // parent in allViews, so the label would otherwise be returned in place of the button. The
    // second pass accepts such a label if nothing else has the text.
    for (auto& view : allViews())
        if (!dynamic_cast<UILabel*>(view.get()) || !dynamic_cast<UIButton*>(view->superview().get()))
            if (textOf(*view) == text)
                return view;
    // A button's own label counts as the button.
    for (auto& view : allViews())
        if (textOf(*view) == text)
            return view;
    return nullptr;
}

std::shared_ptr<UIView> UITestDriver::viewWithAccessibilityLabel(const std::string& label) const
{
    for (auto& view : allViews())
        if (view->accessibilityLabel() == label)
            return view;
    return nullptr;
}

// Touches.

void UITestDriver::step(double seconds)
{
    // The clock moves first, so that the run loop sees the timers and dates of the new time, and
    // layout comes last to take in what they changed. Unlike settle, this is a single round and
    // does not drain the main queue itself.
    VirtualClock::shared().advance(seconds);
    // While a finger drags, only tracking-mode work runs, as on the device.
    std::string mode
        = UIApplication::sharedApplication()->isTracking() ? UITrackingRunLoopMode : NSDefaultRunLoopMode;
    NSRunLoop::main()->runMode(mode, Date::now());
    UIWindow::layoutAllWindows();
}

// Sends one event holding all the fingers. The touches are made in the Began phase and must be
// handed back unchanged for the later phases, since a gesture is followed through the same UITouch
// objects. The points must not be empty. The result is false if the application ignores touches,
// if there is no window, or if the first finger has no view.
bool UITestDriver::sendTouches(
    const std::vector<CGPoint>& points, UITouchPhase phase, std::vector<std::shared_ptr<UITouch>>& touches)
{
    auto app = UIApplication::sharedApplication();
    if (app->isIgnoringInteractionEvents())
        return false;
    // The key window goes before the driver's own, so touches follow a window that has become key
    // in the meantime.
    auto window = app->keyWindow() ? app->keyWindow() : this->window();
    if (!window)
        return false;
    double now = VirtualClock::shared().now();
    if (phase == UITouchPhaseBegan) {
        touches.clear();
        for (size_t i = 0; i < points.size(); ++i)
            touches.push_back(UITouch::make());
    }
    // Should there be fewer points than touches, the remaining fingers take the last point: with
    // two touches and one point, i = 1 is cut to index 0.
    for (size_t i = 0; i < touches.size(); ++i) {
        touches[i]->setPhase(phase);
        touches[i]->setLocation(points[std::min(i, points.size() - 1)], now);
    }
    auto event = UIEvent::make();
    event->setTouches(touches, now);
    window->sendEvent(event.get());
    return touches.front()->view() != nullptr;
}

// Looks through the elements a view offers beside its subviews, such as parts it draws itself. An
// entry of another type, or null, fails the cast and is passed over.
std::shared_ptr<UIAccessibilityElement> UITestDriver::accessibilityElementWithLabel(
    const std::string& label) const
{
    for (auto& view : allViews())
        for (long i = 0, n = view->accessibilityElementCount(); i < n; ++i)
            if (auto element
                = std::dynamic_pointer_cast<UIAccessibilityElement>(view->accessibilityElementAtIndex(i));
                element && element->accessibilityLabel() == label)
                return element;
    return nullptr;
}

// One press of 0.05 seconds, whatever the tap count: a count of 2 marks this press as a double tap
// and does not press twice. True means that the press landed on a view, not that the view acted on
// it.
bool UITestDriver::tapAt(CGPoint point, long tapCount)
{
    std::vector<std::shared_ptr<UITouch>> touches;
    if (!sendTouches({ point }, UITouchPhaseBegan, touches))
        return false;
    // The touches exist only once Began has been sent, so the count is set here, in time for the
    // Ended event.
    for (auto& t : touches)
        t->setTapCount(tapCount);
    step(0.05);
    sendTouches({ point }, UITouchPhaseEnded, touches);
    settle();
    return true;
}

static CGPoint centerInWindow(const std::shared_ptr<UIView>& view)
{
    // The middle comes from the bounds with their origin, because a scrolled view's bounds do not
    // start at zero. With origin y 100 and height 200, the middle is at y 200 in the view's own
    // coordinates. A null target converts to the window's.
    CGRect b = view->bounds();
    return view->convertPointToView({ CGRectGetMidX(b), CGRectGetMidY(b) }, nullptr);
}

// Lets virtual time pass, a frame at a time, while the application ignores touches, as it may
// during a transition. Callers here do not look at the result: if the limit runs out, sendTouches
// refuses the gesture.
bool UITestDriver::waitForInteraction(double limit)
{
    auto app = UIApplication::sharedApplication();
    for (double waited = 0; app->isIgnoringInteractionEvents() && waited < limit; waited += kFrame)
        advance(kFrame);
    return !app->isIgnoringInteractionEvents();
}

bool UITestDriver::tap(const std::shared_ptr<UIView>& view)
{
    // The wait comes before the window check, because what runs during it can add the view to a
    // window or take it out.
    waitForInteraction();
    if (!view || !view->window())
        return false;
    // The tap goes to a point on the screen. If another view covers the middle, that one gets it.
    return tapAt(centerInWindow(view));
}

bool UITestDriver::tapText(const std::string& text)
{
    // The view is looked up before tap waits, so the text must already be showing when this is
    // called.
    return tap(viewWithText(text));
}

bool UITestDriver::longPress(const std::shared_ptr<UIView>& view, double seconds)
{
    waitForInteraction();
    if (!view || !view->window())
        return false;
    CGPoint p = centerInWindow(view);
    std::vector<std::shared_ptr<UITouch>> touches;
    if (!sendTouches({ p }, UITouchPhaseBegan, touches))
        return false;
    // The hold is made of steps of 0.1 seconds and rounds up: 0.25 seconds takes three steps, 0.3
    // in all. Timers that recognize a long press fire within these steps, while the finger is
    // still down.
    for (double t = 0; t < seconds; t += 0.1)
        step(0.1);
    sendTouches({ p }, UITouchPhaseEnded, touches);
    settle();
    return true;
}

bool UITestDriver::swipe(const std::shared_ptr<UIView>& view, UISwipeDirection direction, CGFloat distance)
{
    waitForInteraction();
    if (!view || !view->window())
        return false;
    CGPoint from = centerInWindow(view);
    CGPoint to = from;
    switch (direction) {
    case UISwipeDirection::Left:
        to.x -= distance;
        break;
    case UISwipeDirection::Right:
        to.x += distance;
        break;
    case UISwipeDirection::Up:
        to.y -= distance;
        break;
    case UISwipeDirection::Down:
        to.y += distance;
        break;
    }
    // Six frames and a quick lift give the finger speed: a distance of 200 is covered in 0.1
    // seconds, 2000 points a second.
    return drag(from, to, true, 6);
}

bool UITestDriver::drag(CGPoint from, CGPoint to, bool decelerate, int steps)
{
    std::vector<std::shared_ptr<UITouch>> touches;
    if (!sendTouches({ from }, UITouchPhaseBegan, touches))
        return false;
    // At least one step, so that a Moved event is sent even when the caller asks for none.
    steps = std::max(steps, 1);
    for (int i = 1; i <= steps; ++i) {
        step(kFrame);
        // The finger moves in a straight line; the last step, i equal to steps, lands exactly on
        // the end. From y 100 to y 40 in six steps it passes 90, 80, 70, 60, 50 and 40. The
        // product is formed in floating point before the division, so the share is not cut to a
        // whole number.
        CGPoint p { from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps };
        sendTouches({ p }, UITouchPhaseMoved, touches);
    }
    // Without speed, the finger rests before it lifts.
    step(decelerate ? kFrame / 2 : 0.2);
    sendTouches({ to }, UITouchPhaseEnded, touches);
    // Let any deceleration or bounce run out.
    for (int i = 0; i < 600 && VirtualClock::shared().pendingCount() > 0; ++i)
        step(kFrame);
    settle();
    return true;
}

// Several fingers at once: finger k goes from from[k] to to[k], so both lists need the same
// length. The fingers' new places go out together in one event per frame, so a gesture never sees
// one finger moved ahead of the others.
bool UITestDriver::dragTouches(const std::vector<CGPoint>& from, const std::vector<CGPoint>& to, int steps)
{
    if (from.empty() || from.size() != to.size())
        return false;
    std::vector<std::shared_ptr<UITouch>> touches;
    if (!sendTouches(from, UITouchPhaseBegan, touches))
        return false;
    steps = std::max(steps, 1);
    for (int i = 1; i <= steps; ++i) {
        step(kFrame);
        std::vector<CGPoint> points;
        for (size_t k = 0; k < from.size(); ++k)
            points.push_back({ from[k].x + (to[k].x - from[k].x) * i / steps,
                from[k].y + (to[k].y - from[k].y) * i / steps });
        sendTouches(points, UITouchPhaseMoved, touches);
    }
    // The fingers rest before they lift, so the gesture ends without speed.
    step(0.2);
    sendTouches(to, UITouchPhaseEnded, touches);
    // Up to 600 frames, ten virtual seconds, for what the gesture set off. The limit ends the loop
    // when something keeps scheduling new work, such as a repeating timer.
    for (int i = 0; i < 600 && VirtualClock::shared().pendingCount() > 0; ++i)
        step(kFrame);
    settle();
    return true;
}

// The two fingers lie on a level line with the centre midway between them. Around x 160, going
// from distance 100 to 200 moves them from 110 and 210 to 60 and 260, which doubles the distance.
bool UITestDriver::pinch(CGPoint center, CGFloat fromDistance, CGFloat toDistance, int steps)
{
    return dragTouches(
        { { center.x - fromDistance / 2, center.y }, { center.x + fromDistance / 2, center.y } },
        { { center.x - toDistance / 2, center.y }, { center.x + toDistance / 2, center.y } }, steps);
}

bool UITestDriver::rotate(CGPoint center, CGFloat radius, CGFloat fromAngle, CGFloat toAngle, int steps)
{
    // Intermediate points follow the arc, so the fingers keep their distance.
    std::vector<std::shared_ptr<UITouch>> touches;
    // Two fingers opposite each other on the circle, with the angle in radians. Around (100, 100)
    // with radius 50, angle 0 gives (50, 100) and (150, 100). As y grows downward, a growing angle
    // turns clockwise on the screen.
    auto at = [&](CGFloat angle) {
        CGFloat dx = radius * std::cos(angle), dy = radius * std::sin(angle);
        return std::vector<CGPoint> { { center.x - dx, center.y - dy }, { center.x + dx, center.y + dy } };
    };
    if (!sendTouches(at(fromAngle), UITouchPhaseBegan, touches))
        return false;
    steps = std::max(steps, 1);
    for (int i = 1; i <= steps; ++i) {
        step(kFrame);
        sendTouches(at(fromAngle + (toAngle - fromAngle) * i / steps), UITouchPhaseMoved, touches);
    }
    step(0.2);
    sendTouches(at(toAngle), UITouchPhaseEnded, touches);
    settle();
    return true;
}

bool UITestDriver::pullDown(const std::shared_ptr<UIScrollView>& scrollView, CGFloat distance)
{
    if (!scrollView || !scrollView->window())
        return false;
    // The finger starts 20 points below the visible top edge; the bounds' origin takes in how far
    // the content is scrolled.
    CGRect b = scrollView->bounds();
    CGPoint from = scrollView->convertPointToView({ CGRectGetMidX(b), b.origin.y + 20 }, nullptr);
    std::vector<std::shared_ptr<UITouch>> touches;
    if (!sendTouches({ from }, UITouchPhaseBegan, touches))
        return false;
    // The first 10 points start the pan; past the top the content follows at half speed.
    CGFloat over = std::max<CGFloat>(0, scrollView->minimumContentOffset().y - scrollView->contentOffset().y);
    // The finger's way after the first 10 points, doubled to make up for the half speed. For a
    // distance of 60 from the top it is 120; with the content already pulled 15 past the top it is
    // 90. Content scrolled 30 down from the top adds 60. At most one of the two corrections is
    // above zero.
    CGFloat finger = 2 * std::max<CGFloat>(0, distance - over)
        + 2 * std::max<CGFloat>(0, scrollView->contentOffset().y - scrollView->minimumContentOffset().y);
    step(kFrame);
    // The 10 points that start the pan are a move of their own, and the later positions are
    // counted from there, so the pull itself gets the full finger distance.
    sendTouches({ { from.x, from.y + 10 } }, UITouchPhaseMoved, touches);
    const int steps = 20;
    for (int i = 1; i <= steps; ++i) {
        step(kFrame);
        sendTouches({ { from.x, from.y + 10 + finger * i / steps } }, UITouchPhaseMoved, touches);
    }
    // A rest before the lift, so the pull ends where it was aimed and not with a flick.
    step(0.2);
    sendTouches({ { from.x, from.y + 10 + finger } }, UITouchPhaseEnded, touches);
    for (int i = 0; i < 600 && VirtualClock::shared().pendingCount() > 0; ++i)
        step(kFrame);
    settle();
    return true;
}

// The condition is tested before each drag and once more after the last, so nothing moves if it
// already holds, and with maxDrags 0 it is merely tested.
bool UITestDriver::dragUntil(const std::shared_ptr<UIScrollView>& scrollView, CGFloat dy,
    const std::function<bool()>& predicate, int maxDrags)
{
    if (!scrollView || !scrollView->window())
        return false;
    CGRect b = scrollView->bounds();
    for (int i = 0; i < maxDrags && !predicate(); ++i) {
        // The vertical middle is read anew for each drag, as scrolling moves the bounds' origin.
        // With the old value from b, the start would be off by as much as the content has scrolled
        // since.
        CGPoint mid = scrollView->convertPointToView(
            { CGRectGetMidX(b), CGRectGetMidY(scrollView->bounds()) }, nullptr);
        // A positive dy moves the finger up, bringing later content into view.
        CGPoint from { mid.x, mid.y + dy / 2 }, to { mid.x, mid.y - dy / 2 };
        drag(from, to, false, 8);
    }
    return predicate();
}

// Typing.

static UIKeyInput* keyInput()
{
    // Typing goes to the key window's first responder, if it takes key input; otherwise the result
    // is null. The pointer does not keep the responder alive, so it must be looked up again after
    // anything that can change the focus.
    auto window = UIApplication::sharedApplication()->keyWindow();
    if (!window)
        return nullptr;
    auto responder = window->firstResponder();
    return dynamic_cast<UIKeyInput*>(responder.get());
}

// True means that there was an input to type into. Typing stops early, still with true, when a
// keystroke leaves no input focused.
bool UITestDriver::type(const std::string& text)
{
    auto* input = keyInput();
    if (!input)
        return false;
    // One keystroke per character (UTF-8 sequences kept whole).
    for (size_t i = 0; i < text.size();) {
        // The first byte tells how long the character is: "é" is the bytes C3 A9, and C3 lies from
        // C0 up to DF, so two bytes go out as one key. A sequence cut off at the end of the text
        // is sent as it is, since substr stops at the end.
        size_t length = 1;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF0)
            length = 4;
        else if (c >= 0xE0)
            length = 3;
        else if (c >= 0xC0)
            length = 2;
        std::string key = text.substr(i, length);
        i += length;
        // A line break is the Return key, which an input may treat as more than text, for instance
        // by giving up the focus.
        if (key == "\n")
            input->insertReturn();
        else
            input->insertText(key);
        // Any key can move the focus. If another input has it now, the rest of the text goes
        // there, as it would for a person typing on.
        if (!keyInput())
            break;
        input = keyInput();
    }
    settle();
    return true;
}

bool UITestDriver::paste(const std::string& text)
{
    auto* input = keyInput();
    if (!input)
        return false;
    // The text arrives in one call, not key by key as with type, so the input handles it as a
    // single change.
    input->pasteText(text);
    settle();
    return true;
}

bool UITestDriver::pressReturn()
{
    auto* input = keyInput();
    if (!input)
        return false;
    input->insertReturn();
    settle();
    return true;
}

bool UITestDriver::deleteBackward(int count)
{
    auto* input = keyInput();
    if (!input)
        return false;
    // The deletions follow each other directly; queued work and layout run once, after the last.
    for (int i = 0; i < count; ++i)
        input->deleteBackward();
    settle();
    return true;
}

bool UITestDriver::tapOutside()
{
    // A fixed point near the top left corner. Whatever view lies there receives the tap, and the
    // result is false if none does.
    return tapAt({ 2, 30 });
}

// A person's tap on the button as drawn, once the app takes touches again: a button the window
// does not show, or that something covers, cannot be tapped.
bool UITestDriver::tapAlertButton(const std::string& title)
{
    waitForInteraction();
    auto tapShown = [this](const std::shared_ptr<UIButton>& button) {
        auto shown = window();
        if (!button || !shown)
            return false;
        CGPoint centre = centerInWindow(button);
        // The same hit test a touch goes through decides whether the button can be reached. The
        // view found may be the button or something inside it, such as its label; anything else
        // lies over it.
        auto hit = CGRectContainsPoint(shown->bounds(), centre) ? shown->hitTest(centre, nullptr) : nullptr;
        if (!hit || !hit->isDescendantOfView(button.get()))
            return false;
        bool taken = tapAt(centre);
        settle();
        return taken;
    };
    // An empty result means that no panel has such a button, while false means that one has it but
    // it could not be tapped. The difference matters below: a covered alert button ends the search
    // instead of passing it on to the action sheets.
    auto tapIn = [&](const auto& panels) {
        for (auto& panel : panels)
            if (auto index = panel->indexOfButtonWithTitle(title); index >= 0 && size_t(index) < panel->buttonViews().size())
                return std::optional<bool>(tapShown(panel->buttonViews()[size_t(index)]));
        return std::optional<bool>();
    };
    if (auto tapped = tapIn(UIAlertView::visibleAlerts()))
        return *tapped;
    return tapIn(UIActionSheet::visibleSheets()).value_or(false);
}

std::shared_ptr<UIImagePickerController> UITestDriver::presentedPicker() const
{
    // The picker is the last controller of the presentation chain from the root.
    std::shared_ptr<UIImagePickerController> found;
    // Each picker found replaces the one before, so the innermost wins, even with another kind of
    // controller presented over it.
    auto shown = window();
    for (auto c = shown ? shown->rootViewController() : nullptr; c; c = c->presentedViewController())
        if (auto picker = std::dynamic_pointer_cast<UIImagePickerController>(c))
            found = picker;
    return found;
}

bool UITestDriver::pickImage(const std::shared_ptr<UIImage>& image)
{
    auto picker = presentedPicker();
    if (!picker)
        return false;
    // The picker is told its result directly; its own screens are not tapped through.
    picker->pickImage(image);
    settle();
    return true;
}

bool UITestDriver::pickMedia(const UIImagePickerMediaInfo& info)
{
    auto picker = presentedPicker();
    if (!picker)
        return false;
    picker->pickMedia(info);
    settle();
    return true;
}

bool UITestDriver::cancelImagePicker()
{
    auto picker = presentedPicker();
    if (!picker)
        return false;
    picker->cancel();
    settle();
    return true;
}

// Device.

namespace {

// The controllers from the root down to the shown one, containers first.
std::vector<std::shared_ptr<UIViewController>> shownChain(const std::shared_ptr<UIViewController>& root)
{
    // Goes down from the root through shownChild, then adds the last controller's children whose
    // views are in a window, and their children in turn, as the loop also reaches what it appends.
    // isViewLoaded is asked first because view() would load the view. The limit of 64 ends a chain
    // that leads back to itself. With a null root the index wraps to the largest value and the
    // second loop does not run.
    std::vector<std::shared_ptr<UIViewController>> chain;
    for (auto c = root; c && chain.size() < 64; c = c->shownChild())
        chain.push_back(c);
    // The shown controller's own children (a grid over a browser, say) turn with it.
    for (size_t i = chain.size() - 1; i < chain.size() && chain.size() < 64; ++i)
        for (auto& child : chain[i]->childViewControllers())
            if (child->isViewLoaded() && child->view()->window())
                chain.push_back(child);
    return chain;
}

// Gathers every controller reachable from this one, shown or not: children, the whole navigation
// stack, all tabs and what is presented. One controller can be reached in several ways, as a child
// and as part of a stack, so the search in the list keeps it from being entered twice.
void collectControllers(
    const std::shared_ptr<UIViewController>& controller, std::vector<std::shared_ptr<UIViewController>>& all)
{
    if (!controller || std::find(all.begin(), all.end(), controller) != all.end())
        return;
    // Entered before going deeper, so a path that leads back here stops.
    all.push_back(controller);
    for (auto& child : controller->childViewControllers())
        collectControllers(child, all);
    if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(controller))
        for (auto& stacked : navigation->viewControllers())
            collectControllers(stacked, all);
    if (auto tabs = std::dynamic_pointer_cast<UITabBarController>(controller))
        for (auto& tab : tabs->viewControllers())
            collectControllers(tab, all);
    collectControllers(controller->presentedViewController(), all);
}

} // namespace

bool UITestDriver::rotateTo(UIInterfaceOrientation orientation, double duration)
{
    auto shown = window();
    auto root = shown ? shown->rootViewController() : nullptr;
    if (!root)
        return false;
    // The chain is fixed before the first callback. Each controller in it thus gets all three
    // calls, even if one of them changes the hierarchy, and the shared pointers keep them alive
    // until the end.
    auto chain = shownChain(root);
    // The controller shown decides for the whole screen. The mask has one bit per orientation, at
    // the place of its value: portrait is 1, so its bit is 1 << 1, or 2.
    auto decider = root->shownController();
    if (!decider->shouldAutorotate() || !(decider->supportedInterfaceOrientations() & (1u << orientation)))
        return false;
    auto application = UIApplication::sharedApplication();
    auto from = application->statusBarOrientation();
    // Both are compared, as the window's content may still be turned differently from the status
    // bar. If both fit, no callback is sent.
    if (from == orientation && shown->contentOrientation() == orientation)
        return true;
    // The order is the one controllers rely on: "will" while the old orientation still holds,
    // "will animate" with the new one set, "did" once the duration has passed, with the old
    // orientation as its argument.
    for (auto& c : chain)
        c->willRotateToInterfaceOrientation(orientation, duration);
    application->setStatusBarOrientation(orientation);
    shown->setContentOrientation(orientation);
    for (auto& c : chain)
        c->willAnimateRotationToInterfaceOrientation(orientation, duration);
    advance(duration);
    for (auto& c : chain)
        c->didRotateFromInterfaceOrientation(from);
    settle();
    return true;
}

void UITestDriver::memoryWarning()
{
    auto application = UIApplication::sharedApplication();
    // Observers hear of it first. The controllers are gathered afterwards, so the list reflects
    // what the observers changed, and gathered in full before the first is told, so a controller
    // that drops others does not disturb the loop.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        UIApplicationDidReceiveMemoryWarningNotification, application);
    std::vector<std::shared_ptr<UIViewController>> all;
    if (auto shown = window())
        collectControllers(shown->rootViewController(), all);
    for (auto& controller : all)
        controller->didReceiveMemoryWarning();
    settle();
}

// Time.

void UITestDriver::settle()
{
    // One round moves no time: it runs what is due now, drains the main queue, runs the run loop
    // and lays out. Each of these can queue more work, so rounds go on until the drain ran nothing
    // and the queue is empty. Work that queues itself again each time would never end, hence the
    // limit of 100 rounds.
    for (int round = 0; round < 100; ++round) {
        VirtualClock::shared().advance(0);
        bool ran = DispatchQueue::drainMainQueue();
        NSRunLoop::main()->runMode(NSDefaultRunLoopMode, Date::now());
        UIWindow::layoutAllWindows();
        if (!ran && !DispatchQueue::mainQueueHasWork())
            break;
    }
}

void UITestDriver::advance(double seconds)
{
    // In frames, so each step's layout and queued work happen in order.
    while (seconds > 1e-9) {
        // The last slice may be shorter: 0.04 seconds is two frames and a rest of about 0.0067.
        // The bound of 1e-9 keeps a rounding remainder of the subtractions from costing another
        // round. Zero or negative seconds do nothing, not even settle.
        double slice = std::min(seconds, kFrame);
        VirtualClock::shared().advance(slice);
        settle();
        seconds -= slice;
    }
}

bool UITestDriver::pumpUntil(const std::function<bool()>& predicate, double timeoutSeconds)
{
    return NSRunLoop::main()->runUntil(
        [&] {
            // Each round tests the condition after settling and, if it fails, again after moving
            // the clock by a frame. It can thus be called twice a round and should have no side
            // effects.
            settle();
            if (predicate())
                return true;
            VirtualClock::shared().advance(kFrame);
            return predicate();
        },
        timeoutSeconds);
}

// Screenshots.

std::string UITestDriver::outputDirectory()
{
    // An empty variable counts as unset; the fallback is a directory below the current one.
    if (const char* dir = std::getenv("TARVO_SCREENSHOT_DIR"); dir && *dir)
        return dir;
    return (std::filesystem::current_path() / "screenshots").string();
}

// Without a view, the whole window is drawn. On success the result is the path of the written
// file.
Result<std::string> UITestDriver::screenshot(const std::string& name, const std::shared_ptr<UIView>& view)
{
    settle();
    std::shared_ptr<UIView> target = view ? view : std::static_pointer_cast<UIView>(window());
    auto image = target ? target->snapshotImage() : nullptr;
    if (!image)
        return Error::make("UITestDriver", 1, "the view has no size to draw");
    auto png = UIImagePNGRepresentation(image);
    if (!png)
        return png.error();
    std::string dir = outputDirectory();
    std::error_code ec;
    // Taking the error code keeps this call from throwing. If the directory could not be made,
    // opening the file fails and the check of the stream reports it.
    std::filesystem::create_directories(dir, ec);
    std::string path = dir + "/" + name + ".png";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.value().bytes()), std::streamsize(png.value().length()));
    if (!out)
        return Error::make("UITestDriver", 2, "cannot write " + path);
    return path;
}

static bool writeFile(const std::string& path, const Data& bytes)
{
    // As in screenshot, a failure to make the directory shows in the stream's state, which is the
    // result.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.bytes()), std::streamsize(bytes.length()));
    return bool(out);
}

// An empty result means that the pictures match; otherwise it is a sentence on what went wrong,
// fit for a test's failure message.
std::string UITestDriver::compareWithReference(const std::string& referencePath,
    const std::shared_ptr<UIView>& view, CGFloat scale, int tolerance, double maxDifferingFraction)
{
    settle();
    std::shared_ptr<UIView> target = view ? view : std::static_pointer_cast<UIView>(window());
    auto image = target ? target->snapshotImage(scale) : nullptr;
    return compareImageWithReference(image, referencePath, tolerance, maxDifferingFraction);
}

// Does not settle first and draws presentationImage, not the snapshotImage used for screenshots,
// so a test can look at the screen in the middle of an animation.
std::shared_ptr<UIImage> UITestDriver::screenImage(const std::shared_ptr<UIView>& view) const
{
    std::shared_ptr<UIView> target = view ? view : std::static_pointer_cast<UIView>(window());
    return target ? target->presentationImage() : nullptr;
}

std::shared_ptr<UIImage> UITestDriver::screenImageAfter(double seconds, const std::shared_ptr<UIView>& view)
{
    // Time passes in frames, so an animation gets its steps in between: 0.1 seconds is six of
    // them.
    advance(seconds);
    return screenImage(view);
}

std::string UITestDriver::compareImageWithReference(
    const std::shared_ptr<UIImage>& image, const std::string& referencePath, int tolerance, double maxDifferingFraction) const
{
    if (!image)
        return "the view has no size to draw";
    auto png = UIImagePNGRepresentation(image);
    if (!png)
        return png.error().description();
    // When recording, the picture becomes the new reference and counts as a match without any
    // comparison. Only the exact value "1" turns this on.
    const char* record = std::getenv("TARVO_RECORD_REFERENCES");
    if (record && std::string(record) == "1")
        return writeFile(referencePath, png.value()) ? "" : "cannot write " + referencePath;
    auto reference = UIImage::imageWithContentsOfFile(referencePath);
    if (!reference || !reference->CGImage())
        return "no readable reference picture at " + referencePath;
    // The picture is named after the reference: "login.png" gives "login.actual.png" in the output
    // directory. It is written only when the comparison fails.
    std::string actualPath
        = outputDirectory() + "/" + std::filesystem::path(referencePath).stem().string() + ".actual.png";
    auto actual = image->CGImage();
    auto expected = reference->CGImage();
    // The sizes must agree before the pixels are compared, since the loop reads both pictures at
    // the same x and y.
    if (actual->width() != expected->width() || actual->height() != expected->height()) {
        writeFile(actualPath, png.value());
        return "size " + std::to_string(actual->width()) + "x" + std::to_string(actual->height())
            + " differs from the reference's " + std::to_string(expected->width()) + "x"
            + std::to_string(expected->height()) + "; picture written to " + actualPath;
    }
    size_t differing = 0;
    for (size_t y = 0; y < actual->height(); ++y)
        for (size_t x = 0; x < actual->width(); ++x) {
            // A pixel counts once, however many of its channels are off, and a difference equal to
            // the tolerance still passes: with tolerance 2, 100 against 102 is equal and 100
            // against 103 is not.
            RGBA8 a = actual->pixelAt(x, y), b = expected->pixelAt(x, y);
            if (std::abs(a.r - b.r) > tolerance || std::abs(a.g - b.g) > tolerance
                || std::abs(a.b - b.b) > tolerance || std::abs(a.a - b.a) > tolerance)
                ++differing;
        }
    // The share of all pixels decides, and the limit itself still passes: 25 differing pixels in a
    // 100 by 100 picture are 0.0025.
    double fraction = double(differing) / double(actual->width() * actual->height());
    if (fraction <= maxDifferingFraction)
        return "";
    writeFile(actualPath, png.value());
    return std::to_string(differing) + " pixels differ from " + referencePath + "; picture written to "
        + actualPath;
}
