// UIWindow: the root of a view tree on the screen. It delivers touch events (to the gesture
// recognisers on the touched view's chain first, then to the view), keeps the first responder and
// shows the simulated keyboard for text inputs. A view with exclusive touch set keeps other views'
// touches out while it tracks one (and gets none while others track). Main thread only.
#pragma once

#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIView.h"

#include <memory>

class UIViewController;

using UIWindowLevel = CGFloat;
inline constexpr UIWindowLevel UIWindowLevelNormal = 0;
inline constexpr UIWindowLevel UIWindowLevelAlert = 2000;
inline constexpr UIWindowLevel UIWindowLevelStatusBar = 1000;

class UIWindow : public UIView {
public:
    static std::shared_ptr<UIWindow> make(CGRect frame);
    ~UIWindow() override;

    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    UIWindowLevel windowLevel() const { return _windowLevel; }
    void setWindowLevel(UIWindowLevel level) { _windowLevel = level; }
    void setHidden(bool hidden) override;

    std::shared_ptr<UIViewController> rootViewController() const { return _rootViewController; }
    void setRootViewController(std::shared_ptr<UIViewController> controller);

    // The orientation the window's content is laid out for: landscape turns the window's size and
    // its root view's with it (the screen stays portrait). The test driver's rotation sets it.
    UIInterfaceOrientation contentOrientation() const { return _contentOrientation; }
    void setContentOrientation(UIInterfaceOrientation orientation);
    CGRect rootViewFrame() const;

    // Delivers a touch event: hit-testing began touches, recognisers first, then the views. Phases
    // of touches the window cancelled are dropped.
    void sendEvent(UIEvent* event);
    // Cancels every touch under way: recognisers and views get touchesCancelled, recognisers
    // reset, a scroll view's drag ends. Asked during a delivery, it runs once that delivery ends.
    void cancelTouchesUnderWay();

    std::shared_ptr<UIResponder> firstResponder() const { return _firstResponder.lock(); }

    // Runs one layout pass over every window (what the end of a run-loop turn does).
    static void layoutAllWindows();
    // Schedules layoutAllWindows on the main run loop once.
    static void scheduleLayoutPass();

protected:
    UIWindow() = default;
    void initWithFrame(CGRect frame) override;
    void layoutSubviews() override;

private:
    friend class UIResponder;
    void setFirstResponder(const std::shared_ptr<UIResponder>& responder);
    void deliver(UIEvent* event);

    UIWindowLevel _windowLevel { UIWindowLevelNormal };
    std::shared_ptr<UIViewController> _rootViewController;
    std::weak_ptr<UIResponder> _firstResponder;
    bool _switching { false };
    UIInterfaceOrientation _contentOrientation { UIInterfaceOrientationPortrait };
    // Touches delivered to a view and not yet ended (for exclusive touch, and to cancel them).
    std::vector<std::weak_ptr<UITouch>> _activeTouches;
    int _delivering { 0 };
    bool _cancelPending { false };
};
