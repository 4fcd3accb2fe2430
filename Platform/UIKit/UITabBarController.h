// UITabBarController: one shown controller of several, chosen with a tab bar at the bottom. The
// bar hides while the shown navigation controller's stack holds a controller that asked for it
// (hidesBottomBarWhenPushed, from the second controller on).
#pragma once

#include "Platform/UIKit/UIViewController.h"

class UITabBar;

class UITabBarControllerDelegate {
public:
    virtual ~UITabBarControllerDelegate() = default;
    virtual bool tabBarControllerShouldSelectViewController(class UITabBarController* controller, UIViewController* selected)
    {
        (void)controller;
        (void)selected;
        return true;
    }
    virtual void tabBarControllerDidSelectViewController(class UITabBarController* controller, UIViewController* selected)
    {
        (void)controller;
        (void)selected;
    }
};

class UITabBarController : public UIViewController {
public:
    static std::shared_ptr<UITabBarController> make();

    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return _controllers; }
    void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers, bool animated = false);
    size_t selectedIndex() const { return _selectedIndex; }
    void setSelectedIndex(size_t index);
    std::shared_ptr<UIViewController> selectedViewController() const;
    void setSelectedViewController(const std::shared_ptr<UIViewController>& controller);
    std::shared_ptr<UITabBar> tabBar();
    std::shared_ptr<UITabBarControllerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<UITabBarControllerDelegate> delegate) { _delegate = std::move(delegate); }
    // Whether the bar is shown now (see the class comment).
    bool isTabBarShown() const;

    void loadView() override;
    void viewWillLayoutSubviews() override;

protected:
    UITabBarController() = default;
    std::vector<std::shared_ptr<UIViewController>> appearanceChildren() const override;

private:
    void tabTapped(size_t index);

    std::vector<std::shared_ptr<UIViewController>> _controllers;
    size_t _selectedIndex { 0 };
    std::shared_ptr<UITabBar> _tabBar;
    std::weak_ptr<UITabBarControllerDelegate> _delegate;
};
