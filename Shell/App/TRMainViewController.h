// TRMainViewController: the root tab bar, the scene "TRMainViewController" of the storyboard
// "Main_iPhone" and the destination of the sign-in screen's modal segue "TRSegueIdenifierLogin".
// The storyboard gives it its five tabs, each in a navigation controller, and wakes them before
// any view loads. When its view loads it shows the bar over "bg_tabbar" on black and asks the
// service once for the unread counts (the request posts "MessageCountNotification" itself).
// Main thread only.
#pragma once

#include "Platform/UIKit/UITabBarController.h"

class TRMainViewController final : public UITabBarController {
public:
    static std::shared_ptr<TRMainViewController> make();

    // Each tab in a navigation controller shows the tab bar item its root screen has once woken
    // (the screens make their own items when the storyboard wakes them, after this bar was built).
    void awakeFromNib() override;
    void viewDidLoad() override;

private:
    TRMainViewController() = default;
    void setupTabBar();
};

inline constexpr const char* TRMainViewControllerIdentifier = "TRMainViewController";
inline constexpr const char* TRSegueIdenifierLogin = "TRSegueIdenifierLogin";
