// TRActivityTabBarController: the container inside the past-activities screen. Of its activity
// lists it keeps the first, set to official activities, and removes the second and third; every
// list hands the detail it opens here, and from here to `activityDelegate` (marked to hide the
// root tab bar), else it is pushed on this controller's own navigation controller.
#pragma once

#include "Platform/UIKit/UITabBarController.h"
#include "ViewController/Activity/TRActivityListViewController.h"

class TRActivityTabBarController;

class TRActivityTabBarControllerDelegate {
public:
    virtual ~TRActivityTabBarControllerDelegate() = default;
    virtual bool activityTabBarControllerPushViewController(
        TRActivityTabBarController* controller, const std::shared_ptr<UIViewController>& screen)
    {
        (void)controller;
        (void)screen;
        return false;
    }
};

class TRActivityTabBarController : public UITabBarController, public TRActivityListViewControllerDelegate {
public:
    static std::shared_ptr<TRActivityTabBarController> make();

    std::shared_ptr<TRActivityTabBarControllerDelegate> activityDelegate() const { return _activityDelegate.lock(); }
    void setActivityDelegate(std::weak_ptr<TRActivityTabBarControllerDelegate> delegate) { _activityDelegate = std::move(delegate); }

    void viewDidLoad() override;
    void setupListViewController();
    bool activityListViewControllerPushViewController(
        TRActivityListViewController* list, const std::shared_ptr<UIViewController>& controller) override;

protected:
    TRActivityTabBarController() = default;

private:
    std::weak_ptr<TRActivityTabBarControllerDelegate> _activityDelegate;
};
