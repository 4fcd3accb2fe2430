// The activities tab: the posters first, then the past official activities page by page, and a
// past activity opened from its row; the tab shown before is shown again at the end.
#include "App/Walk/Walk.h"

#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UIWindow.h"
#include "Shell/App/ISAppDelegate.h"
#include "Shell/App/TRMainViewController.h"
#include "ViewController/Activity/TRActivityCategoryTabBarController.h"
#include "ViewController/Activity/TRActivityDetailViewController.h"
#include "ViewController/Activity/TRActivityListViewController.h"
#include "ViewController/Activity/TRActivityMainViewController.h"
#include "Widgets/TRSegmentalButton.h"

void walkActivities(Walk& walk)
{
    auto login = walk.appDelegate()->window()->rootViewController();
    auto main = std::dynamic_pointer_cast<TRMainViewController>(login->presentedViewController());
    if (!main)
        walk.fail("the root tab bar");
    size_t before = main->selectedIndex();
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<TRActivityCategoryTabBarController> tab;
    size_t index = 0;
    for (; index < main->viewControllers().size(); ++index) {
        navigation = std::dynamic_pointer_cast<UINavigationController>(main->viewControllers()[index]);
        tab = navigation ? std::dynamic_pointer_cast<TRActivityCategoryTabBarController>(navigation->viewControllers().front()) : nullptr;
        if (tab)
            break;
    }
    if (!tab)
        walk.fail("the activities tab");
    auto& driver = walk.driver();
    auto bar = main->tabBar();
    CGRect rect = bar->convertRectToView(bar->rectForItemAtIndex(index), driver.window().get());
    if (!driver.tapAt({ rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2 }))
        walk.fail("the activities tab to take the tap");
    walk.waitForScreen("the posters", [&] { return main->selectedIndex() == index && tab->isViewLoaded() && tab->view()->window(); });
    auto posters = tab->ongoningActivityViewController();
    walk.waitForReply("the ongoing activities", [&] { return posters && posters->allRequests().empty() && posters->activityCount() > 0; });
    driver.advance(1);
    driver.settle();
    walk.step("the activities tab opens on \"活动预告\" with " + std::to_string(posters->activityCount()) + " posters", "activities-posters");

    auto segmental = tab->segmentalView();
    if (!segmental || segmental->buttonArray().size() < 2 || !driver.tap(segmental->buttonArray()[1]))
        walk.fail("the \"六大活动\" switch");
    walk.waitForScreen("the past activities", [&] { return tab->selectedIndex() == 1 && tab->historyActivityViewController()->activityTabController(); });
    auto list = std::dynamic_pointer_cast<TRActivityListViewController>(
        tab->historyActivityViewController()->activityTabController()->selectedViewController());
    if (!list)
        walk.fail("the official activity list");
    walk.waitForReply("the first page of past official activities", [&] { return list->receiveActivityCount() > 0 && list->allRequests().empty(); });
    // The HUD fades out before the screen is taken.
    driver.advance(1);
    driver.settle();
    walk.step("\"六大活动\" lists " + std::to_string(list->receiveActivityCount()) + " past official activities", "activities-history");

    auto cell = list->tableView()->cellForRowAtIndexPath(NSIndexPath { 0, 0 });
    if (!cell || !driver.tap(cell))
        walk.fail("the first past activity's row");
    walk.waitForScreen("the activity's detail", [&] {
        auto detail = std::dynamic_pointer_cast<TRActivityDetailViewController>(navigation->topViewController());
        return detail && detail->isViewLoaded() && detail->view()->window();
    });
    walk.step("a past activity opens over the tab", "activity-detail-past");
    navigation->popViewControllerAnimated(false);
    driver.settle();
    main->setSelectedIndex(before);
    driver.settle();
}
