// UINavigationController: a stack of controllers under a navigation bar. Push and pop change the
// stack and the shown view at once; the appearance did-callbacks and the pop's removal finish
// after 0.35 s on the virtual clock when animated, at once otherwise. The shown controller's view
// fills the area below the bar when its layout does not extend under a translucent bar;
// otherwise it fills the whole view and a scroll view at its root gets the top inset.
#pragma once

#include "Platform/UIKit/UIViewController.h"

class UINavigationBar;
class UIToolbar;

class UINavigationController : public UIViewController {
public:
    static std::shared_ptr<UINavigationController> withRootViewController(const std::shared_ptr<UIViewController>& root);
    static std::shared_ptr<UINavigationController> make();

    void pushViewController(const std::shared_ptr<UIViewController>& controller, bool animated);
    std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);
    std::vector<std::shared_ptr<UIViewController>> popToViewController(const std::shared_ptr<UIViewController>& controller, bool animated);
    std::vector<std::shared_ptr<UIViewController>> popToRootViewControllerAnimated(bool animated);
    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return _stack; }
    void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers, bool animated = false);
    std::shared_ptr<UIViewController> topViewController() const { return _stack.empty() ? nullptr : _stack.back(); }
    std::shared_ptr<UIViewController> visibleViewController() const;

    std::shared_ptr<UINavigationBar> navigationBar();
    bool isNavigationBarHidden() const { return _navigationBarHidden; }
    void setNavigationBarHidden(bool hidden, bool animated = false);
    std::shared_ptr<UIToolbar> toolbar();
    bool isToolbarHidden() const { return _toolbarHidden; }
    void setToolbarHidden(bool hidden, bool animated = false);
    // The bar shows the top item again (after a title or item change).
    void setNeedsBarUpdate();

    void loadView() override;
    void viewDidLayoutSubviews() override;

protected:
    UINavigationController() = default;
    std::vector<std::shared_ptr<UIViewController>> appearanceChildren() const override;

private:
    void show(const std::shared_ptr<UIViewController>& incoming, const std::vector<std::shared_ptr<UIViewController>>& outgoing,
        bool animated);
    void layoutTop();

    std::vector<std::shared_ptr<UIViewController>> _stack;
    std::shared_ptr<UINavigationBar> _navigationBar;
    std::shared_ptr<UIToolbar> _toolbar;
    bool _navigationBarHidden { false };
    bool _toolbarHidden { true };
};
