/*
 * Hosts a root controller's view, keeps its appearance callbacks in step with the window's
 * visibility, and routes touches. sendEvent drops fingers the window has cancelled and passes the
 * rest to deliver, which picks a view and recognisers when a touch begins and keeps them until it
 * ends. Recognisers hear each event before views, so they can take a touch over. _activeTouches
 * serves both exclusive touch and cancelling, while _delivering puts a cancel requested by a
 * handler off until delivery is over.
 */
#include "Platform/UIKit/UIWindow.h"

#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIControl.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIViewController.h"

#include <algorithm>
#include <set>

std::shared_ptr<UIWindow> UIWindow::make(CGRect frame)
{
    auto window = std::shared_ptr<UIWindow>(new UIWindow());
    window->initWithFrame(frame);
    return window;
}

UIWindow::~UIWindow() = default;

void UIWindow::initWithFrame(CGRect frame)
{
    UIView::initWithFrame(frame);
    // Calls the base version on purpose: the window starts hidden without telling the application
    // or the controller. The first setHidden(false) is then a real change and does its full work.
    UIView::setHidden(true);
}

void UIWindow::makeKeyAndVisible()
{
    // Shown first, so the application has heard that the window is visible before it becomes key.
    setHidden(false);
    makeKeyWindow();
}

void UIWindow::makeKeyWindow()
{
    // The application holds which window is key; isKeyWindow asks it, so no flag here can go
    // stale.
    UIApplication::sharedApplication()->setKeyWindow(std::static_pointer_cast<UIWindow>(sharedView()));
}

bool UIWindow::isKeyWindow() const { return UIApplication::sharedApplication()->keyWindow().get() == this; }

void UIWindow::setHidden(bool hidden)
{
    // Without this, showing a visible window again would repeat the appearance calls.
    if (hidden == isHidden())
        return;
    UIView::setHidden(hidden);
    // Holds the window for the whole call, whatever the application or the controller releases
    // meanwhile.
    auto self = std::static_pointer_cast<UIWindow>(sharedView());
    auto app = UIApplication::sharedApplication();
    if (hidden) {
        app->windowDidHide(this);
        if (_rootViewController)
            _rootViewController->endAppearance(false, false);
    } else {
        app->windowDidBecomeVisible(self);
        if (_rootViewController) {
            // Pending layout is done first, so the appearance callbacks see the view at the
            // window's size.
            layoutIfNeeded();
            _rootViewController->beginAppearance(true, false);
            _rootViewController->endAppearance(true, false);
        }
    }
}

// Takes the old controller out fully before the new one comes in, each removal or insertion
// standing between its begin and end calls. In a hidden window no appearance calls are made here;
// setHidden makes them when the window is shown. Null just empties the window.
void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller)
{
    if (controller == _rootViewController)
        return;
    // Read once, so each begin gets its matching end even if a callback changes the window's
    // visibility.
    bool visible = !isHidden();
    if (_rootViewController) {
        if (visible)
            _rootViewController->beginAppearance(false, false);
        // view() would load a missing view, which would be wasted on a controller that is leaving.
        if (_rootViewController->isViewLoaded())
            _rootViewController->view()->removeFromSuperview();
        if (visible)
            _rootViewController->endAppearance(false, false);
    }
    _rootViewController = std::move(controller);
    if (!_rootViewController)
        return;
    // Loads the view if needed, so viewDidLoad runs before will-appear.
    auto view = _rootViewController->view();
    view->setFrame(rootViewFrame());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    if (visible)
        _rootViewController->beginAppearance(true, false);
    // Index 0 keeps the root view beneath subviews added straight to the window.
    insertSubviewAtIndex(view, 0);
    layoutIfNeeded();
    if (visible)
        _rootViewController->endAppearance(true, false);
}

void UIWindow::layoutSubviews()
{
    // Layout alone must not cause the root view to load.
    if (_rootViewController && _rootViewController->isViewLoaded())
        _rootViewController->view()->setFrame(rootViewFrame());
}

CGRect UIWindow::rootViewFrame() const { return bounds(); }

void UIWindow::setContentOrientation(UIInterfaceOrientation orientation)
{
    // The window turns with its content, so touches and pictures follow the turned layout; the
    // screen's bounds stay portrait.
    bool wasLandscape = UIInterfaceOrientationIsLandscape(_contentOrientation);
    _contentOrientation = orientation;
    // Only a change between portrait and landscape swaps the sides: 320 by 568 becomes 568 by 320.
    // A turn from one landscape to the other keeps the frame, yet the layout below still runs.
    if (wasLandscape != UIInterfaceOrientationIsLandscape(orientation)) {
        CGRect turned = frame();
        std::swap(turned.size.width, turned.size.height);
        setFrame(turned);
    }
    setNeedsLayout();
    layoutIfNeeded();
}

void UIWindow::setFirstResponder(const std::shared_ptr<UIResponder>& responder) { _firstResponder = responder; }

void UIWindow::layoutAllWindows()
{
    for (auto& window : UIApplication::sharedApplication()->windows())
        window->layoutIfNeeded();
}

// Merges requests: however many come before the block runs, they cause one pass. Calls from other
// threads schedule nothing.
void UIWindow::scheduleLayoutPass()
{
    static bool scheduled = false;
    if (scheduled || !NSThread::isMainThread())
        return;
    scheduled = true;
    NSRunLoop::main()->performBlock([] {
        // Cleared before the layout, so a request made during the pass schedules another one
        // instead of being lost.
        scheduled = false;
        layoutAllWindows();
    });
}

// The recognisers that see a touch: those on the hit view and its ancestors. A tap recogniser of
// an ancestor leaves a control's taps to the control, as the platform does.
static std::vector<std::shared_ptr<UIGestureRecognizer>> recognizersFor(UIView* hit, UITouch* touch)
{
    // Recognisers are collected from the hit view outwards, so the innermost come first. This
    // happens once, when the touch begins; enabling a recogniser later does not add it to that
    // touch.
    std::vector<std::shared_ptr<UIGestureRecognizer>> result;
    bool inControl = dynamic_cast<UIControl*>(hit) != nullptr;
    for (UIView* view = hit; view; view = view->superview().get()) {
        for (auto& recognizer : view->gestureRecognizers()) {
            if (!recognizer->isEnabled())
                continue;
            // Only taps of ancestors are left out. The control's own tap recognisers stay, and so
            // do other kinds on ancestors, so a drag that starts on a button can still reach a pan
            // recogniser around it.
            if (inControl && view != hit && dynamic_cast<UITapGestureRecognizer*>(recognizer.get()))
                continue;
            if (auto d = recognizer->delegate(); d && !d->gestureRecognizerShouldReceiveTouch(recognizer.get(), touch))
                continue;
            result.push_back(recognizer);
        }
    }
    return result;
}

void UIWindow::cancelTouchesUnderWay()
{
    // A handler may ask for this in the middle of a delivery, whose lists are then in use. The
    // outermost sendEvent calls back here once it is done.
    if (_delivering > 0) {
        _cancelPending = true;
        return;
    }
    // Must be cleared before the sendEvent below, which tests it at its end.
    _cancelPending = false;
    UITouchSet underWay;
    for (auto& weak : _activeTouches)
        if (auto touch = weak.lock(); touch && !touch->cancelledByWindow
            && touch->phase() != UITouchPhaseEnded && touch->phase() != UITouchPhaseCancelled)
            underWay.push_back(touch);
    if (underWay.empty())
        return;
    // All touches change phase before one shared event is sent, as deliver reads the phase of the
    // first touch only.
    for (auto& touch : underWay)
        touch->setPhase(UITouchPhaseCancelled);
    auto event = UIEvent::make();
    event->setTouches(underWay, underWay.front()->timestamp());
    sendEvent(event.get());
    // Set only after the event has gone out: sendEvent filters out touches with this mark, so
    // setting it earlier would swallow the cancellation itself.
    for (auto& touch : underWay)
        touch->cancelledByWindow = true;
}

void UIWindow::sendEvent(UIEvent* event)
{
    if (!event || event->allTouches().empty())
        return;
    // Keeps the window alive while handlers run, since one of them may release it.
    auto self = sharedView();
    // A finger the window cancelled gets nothing more, whatever it does after.
    UITouchSet live;
    for (auto& touch : event->allTouches())
        if (!touch->cancelledByWindow)
            live.push_back(touch);
    if (live.empty())
        return;
    // The event is changed in place, so handlers find only the live touches in allTouches.
    if (live.size() != event->allTouches().size())
        event->setTouches(live, event->timestamp());
    // A count rather than a flag, because a handler may send another event from inside this one. A
    // pending cancel waits until the count is back to 0.
    ++_delivering;
    deliver(event);
    --_delivering;
    if (_cancelPending && _delivering == 0)
        cancelTouchesUnderWay();
}

// Needs at least one touch, which sendEvent ensures. The phase of the first touch stands for the
// whole event.
void UIWindow::deliver(UIEvent* event)
{
    auto self = sharedView();
    const UITouchSet& touches = event->allTouches();
    UITouchPhase phase = touches.front()->phase();

    if (phase == UITouchPhaseBegan) {
        std::erase_if(_activeTouches, [](auto& weak) { return weak.expired(); });
        for (auto& touch : touches) {
            CGPoint p = touch->locationInView(nullptr);
            auto hit = hitTest(convertPointFromView(p, nullptr), event);
            // Exclusive touch: a view that tracks a touch with it set takes the window's touches for
            // itself, and such a view takes none while other views track touches.
            if (hit) {
                // Touches earlier in this same event are already in the list and count too. A
                // second finger on the same view is let through; one refused here gets no view and
                // no recognisers, so nothing of it is delivered later either.
                for (auto& weak : _activeTouches) {
                    auto other = weak.lock();
                    auto otherView = other ? other->view() : nullptr;
                    if (otherView && otherView != hit && (otherView->isExclusiveTouch() || hit->isExclusiveTouch())) {
                        hit = nullptr;
                        break;
                    }
                }
            }
            // A finger that hit nothing is not recorded, so it blocks no later touch and is not
            // part of a cancel.
            if (hit)
                _activeTouches.push_back(touch);
            // The view stays fixed from here on: later moves go to it even when the finger has
            // left its bounds.
            touch->setView(hit);
            touch->setWindow(std::static_pointer_cast<UIWindow>(self));
            auto recognizers = hit ? recognizersFor(hit.get(), touch.get()) : std::vector<std::shared_ptr<UIGestureRecognizer>> {};
            for (auto& r : recognizers)
                touch->recognizers().push_back(r);
        }
    }

    // The recognisers of these touches, each with its touches.
    std::vector<std::pair<std::shared_ptr<UIGestureRecognizer>, UITouchSet>> groups;
    // Grouping gives a recogniser its fingers in one call: two touches that share a recogniser
    // make one entry with both, not two calls with one each. The shared pointers also keep
    // recognisers alive through the callbacks.
    for (auto& touch : touches)
        for (auto& weak : touch->recognizers()) {
            auto r = weak.lock();
            if (!r)
                continue;
            auto it = std::find_if(groups.begin(), groups.end(), [&](auto& g) { return g.first == r; });
            if (it == groups.end())
                groups.push_back({ r, { touch } });
            else
                it->second.push_back(touch);
        }
    // Each recogniser gets the same list, itself included. The pointers are weak, so peers do not
    // keep one another alive.
    std::vector<std::weak_ptr<UIGestureRecognizer>> peers;
    for (auto& group : groups)
        peers.push_back(group.first);
    for (auto& [recognizer, own] : groups) {
        if (phase == UITouchPhaseBegan) {
            recognizer->setPeers(peers);
            for (auto& t : own)
                recognizer->_touches.push_back(t);
        }
        // Together with the next test this skips a recogniser that has finished in whatever way.
        // It hears nothing more until the reset below, once its last touch is gone.
        if (recognizer->hasFinished() && recognizer->state() != UIGestureRecognizerStateEnded)
            continue;
        if (recognizer->state() == UIGestureRecognizerStateEnded)
            continue;
        switch (phase) {
        case UITouchPhaseBegan:
            recognizer->touchesBegan(own, event);
            break;
        case UITouchPhaseMoved:
        case UITouchPhaseStationary:
            recognizer->touchesMoved(own, event);
            break;
        case UITouchPhaseEnded:
            recognizer->touchesEnded(own, event);
            break;
        case UITouchPhaseCancelled:
            recognizer->touchesCancelled(own, event);
            break;
        }
    }

    // Done before the views are told, so a touch sent from a view's handler is not refused because
    // of a finger already lifted.
    if (phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled)
        std::erase_if(_activeTouches, [&](auto& weak) {
            auto t = weak.lock();
            return !t || std::find(touches.begin(), touches.end(), t) != touches.end();
        });

    // Then the views, unless a recogniser took the touches over.
    std::vector<std::pair<std::shared_ptr<UIView>, UITouchSet>> byView;
    // Views are grouped like the recognisers. A touch whose view has been cut off earlier is
    // passed over for the rest of its life.
    for (auto& touch : touches) {
        auto view = touch->view();
        if (!view || touch->deliveredToViewCancelled)
            continue;
        bool taken = false;
        for (auto& weak : touch->recognizers())
            if (auto r = weak.lock(); r && r->tookTouches)
                taken = true;
        if (taken) {
            touch->deliveredToViewCancelled = true;
            // A view that has seen the touch begin must be told that it is over, once; the mark
            // set above stops further calls. If the touch was taken as it began, the view never
            // heard of it and needs no cancel.
            if (phase != UITouchPhaseBegan) {
                UITouchSet one { touch };
                view->touchesCancelled(one, event);
            }
            continue;
        }
        auto it = std::find_if(byView.begin(), byView.end(), [&](auto& g) { return g.first == view; });
        if (it == byView.end())
            byView.push_back({ view, { touch } });
        else
            it->second.push_back(touch);
    }
    for (auto& [view, own] : byView) {
        switch (phase) {
        case UITouchPhaseBegan:
            view->touchesBegan(own, event);
            break;
        case UITouchPhaseMoved:
        case UITouchPhaseStationary:
            view->touchesMoved(own, event);
            break;
        case UITouchPhaseEnded:
            view->touchesEnded(own, event);
            break;
        case UITouchPhaseCancelled:
            view->touchesCancelled(own, event);
            break;
        }
    }

    // Recognisers are cleaned up after the views, because the takeover test above reads their
    // state.
    if (phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled) {
        for (auto& group : groups) {
            // Named, not a structured binding: clang 14 (the fuzz build) cannot capture bindings.
            auto& recognizer = group.first;
            const auto& own = group.second;
            std::erase_if(recognizer->_touches, [&](auto& t) { return std::find(own.begin(), own.end(), t) != own.end(); });
            // With two fingers down, lifting one leaves the other in the list and the recogniser
            // carries on; only the last one leads to the reset.
            if (recognizer->_touches.empty()) {
                // With no finger left it can no longer succeed, so it fails before it is reset for
                // the next touch.
                if (recognizer->state() == UIGestureRecognizerStatePossible)
                    recognizer->setState(UIGestureRecognizerStateFailed);
                recognizer->reset();
            }
        }
    }
    // Layout changes made by the handlers are carried out before sendEvent returns.
    UIWindow::layoutAllWindows();
}
