// The function tab: its menu, then the discussion list opened from the menu and left by its back
// button.
#include "App/Walk/Walk.h"

#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UIWindow.h"
#include "Shell/App/ISAppDelegate.h"
#include "Shell/App/TRMainViewController.h"
#include "ViewController/Function/TRFunctionViewController.h"
#include "ViewController/Function/TRHelpViewController.h"

void walkFunction(Walk& walk)
{
    auto login = walk.appDelegate()->window()->rootViewController();
    auto main = std::dynamic_pointer_cast<TRMainViewController>(login->presentedViewController());
    if (!main)
        walk.fail("the root tab bar");
    auto& driver = walk.driver();
    auto bar = main->tabBar();
    CGRect rect = bar->convertRectToView(bar->rectForItemAtIndex(2), driver.window().get());
    if (!driver.tapAt({ rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2 }))
        walk.fail("the function tab to take the tap");
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<TRFunctionViewController> page;
    walk.waitForScreen("the function page TRFunctionViewController", [&] {
        navigation = std::dynamic_pointer_cast<UINavigationController>(main->selectedViewController());
        page = navigation ? std::dynamic_pointer_cast<TRFunctionViewController>(navigation->topViewController()) : nullptr;
        return page && page->isViewLoaded() && page->view()->window();
    });
    walk.step("the function page: four entries", "function");

    if (!driver.tapText("翎澜论剑"))
        walk.fail("the discussion entry to take a tap");
    std::shared_ptr<TRHelpViewController> discussions;
    walk.waitForScreen("the discussion list TRHelpViewController", [&] {
        discussions = std::dynamic_pointer_cast<TRHelpViewController>(navigation->topViewController());
        return discussions && discussions->isViewLoaded() && discussions->view()->window();
    });
    walk.waitForReply("the discussions", [&] { return discussions->hasRequestData() && discussions->allRequests().empty(); });
    // The HUD fades before the bar takes touches again.
    driver.advance(1);
    driver.settle();
    walk.step("tapped \"翎澜论剑\": the discussion list (type " + std::to_string(discussions->type) + ")", "function-discussions");
    if (!driver.tapText("返回"))
        walk.fail("the discussion list's \"返回\" to take a tap");
    walk.waitForScreen("the function page again", [&] { return navigation->topViewController() == page; });
    driver.advance(0.5);
    driver.settle();
    walk.step("tapped \"返回\": back on the function page");
}
