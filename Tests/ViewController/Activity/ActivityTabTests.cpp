// The activities tab: the segmented bar switches between posters and past activities; a detail
// opened from the past activities covers the bar on the tab's outer navigation controller.
#include "ActivityFixture.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIStoryboard.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UITabBarController.h"
#include "Platform/UIKit/UITabBarItem.h"
#include "Tests/Support/HangGuard.h"
#include "ViewController/Activity/TRActivityCategoryTabBarController.h"
#include "ViewController/Activity/TRActivityDetailViewController.h"
#include "ViewController/Activity/TRActivityListViewController.h"
#include "ViewController/Activity/TRActivityMainViewController.h"
#include "ViewController/Activity/TRActivitySponsorInfoViewController.h"
#include "ViewController/Activity/TRActivityTitleView.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "Widgets/TRSegmentalButton.h"

namespace {

class ActivityTabTests : public ActivityFixture {
protected:
    std::shared_ptr<TRActivityCategoryTabBarController> showTab()
    {
        auto tab = std::dynamic_pointer_cast<TRActivityCategoryTabBarController>(
            UIStoryboard::storyboardWithName("Main_iPhone")->instantiateViewControllerWithIdentifier("TRActivityCategoryTabBarController"));
        EXPECT_TRUE(tab);
        navigation = UINavigationController::withRootViewController(tab);
        driver.setRootViewController(navigation);
        driver.settle();
        // The posters refresh as they come on screen; their HUD covers the window until then.
        if (auto posters = tab ? tab->ongoningActivityViewController() : nullptr) {
            EXPECT_TRUE(driver.pumpUntil([&] { return posters->allRequests().empty(); }, hangGuardSeconds));
            driver.advance(1);
            driver.settle();
        }
        return tab;
    }
    std::shared_ptr<TRActivityListViewController> historyList(const std::shared_ptr<TRActivityCategoryTabBarController>& tab)
    {
        auto inner = tab->historyActivityViewController()->activityTabController();
        return inner ? std::dynamic_pointer_cast<TRActivityListViewController>(inner->selectedViewController()) : nullptr;
    }
    std::shared_ptr<UINavigationController> navigation;
};

TEST_F(ActivityTabTests, PostersFirstThenPastOfficialActivitiesAndADetailOnTheOuterNavigation)
{
    auto tab = showTab();
    ASSERT_TRUE(tab->segmentalView());
    EXPECT_EQ(tab->selectedIndex(), 0u);
    EXPECT_EQ(tab->viewControllers().size(), 2u);
    EXPECT_TRUE(tab->tabBar()->isHidden());
    EXPECT_TRUE(requestsTo("/app/activity/history").empty());

    // "六大活动": the list sends its first refresh as it comes on screen.
    auto buttons = tab->segmentalView()->buttonArray();
    ASSERT_EQ(buttons.size(), 2u);
    ASSERT_TRUE(driver.tap(buttons[1]));
    driver.settle();
    EXPECT_EQ(tab->selectedIndex(), 1u);
    // The past activities keep one list of the three, set to official activities.
    auto inner = tab->historyActivityViewController()->activityTabController();
    ASSERT_TRUE(inner);
    ASSERT_EQ(inner->viewControllers().size(), 1u);
    auto list = historyList(tab);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->activityType(), 1u);
    EXPECT_EQ(tab->historyActivityViewController()->segmentedControl()->numberOfSegments(), 1);
    ASSERT_TRUE(driver.pumpUntil([&] { return list->receiveActivityCount() > 0; }, hangGuardSeconds));
    ASSERT_EQ(requestsTo("/app/activity/history").size(), 1u);
    EXPECT_EQ(requestsTo("/app/activity/history")[0].params["tag"], "OFFICIAL");
    driver.advance(1);
    driver.settle();

    // A row opens the detail on the outer navigation controller, hiding the root tab bar.
    auto cell = list->tableView()->cellForRowAtIndexPath(NSIndexPath { 0, 0 });
    ASSERT_TRUE(cell);
    ASSERT_TRUE(driver.tap(cell));
    driver.settle();
    auto detail = std::dynamic_pointer_cast<TRActivityDetailViewController>(navigation->topViewController());
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->isHistory());
    EXPECT_TRUE(detail->hidesBottomBarWhenPushed());
    navigation->popViewControllerAnimated(false);
    driver.settle();
    EXPECT_EQ(navigation->topViewController(), tab);
    EXPECT_EQ(tab->selectedIndex(), 1u);
    // Coming back sends no second refresh.
    EXPECT_EQ(requestsTo("/app/activity/history").size(), 1u);
}

TEST_F(ActivityTabTests, ThePostButtonOpensTheSponsorScreenAndTheTabIconsKeepTheirColours)
{
    auto tab = showTab();
    // Inside a root tab bar, as in the app: the pushed screen covers it.
    auto root = UITabBarController::make();
    root->setViewControllers({ navigation });
    driver.setRootViewController(root);
    driver.settle();
    // The posters refresh again as they reappear; their HUD covers the window until then.
    ASSERT_TRUE(driver.pumpUntil([&] { return tab->ongoningActivityViewController()->allRequests().empty(); }, hangGuardSeconds));
    driver.advance(1);
    driver.settle();
    ASSERT_TRUE(root->isTabBarShown());
    auto item = tab->tabBarItem();
    ASSERT_TRUE(item && item->image() && item->selectedImage());
    EXPECT_EQ(item->image()->renderingMode(), UIImageRenderingModeAlwaysOriginal);
    EXPECT_EQ(item->selectedImage()->renderingMode(), UIImageRenderingModeAlwaysOriginal);

    auto post = tab->navigationItem()->rightBarButtonItem();
    ASSERT_TRUE(post && post->customView());
    ASSERT_TRUE(driver.tapText("发起"));
    driver.advance(0.6);
    driver.settle();
    auto sponsors = std::dynamic_pointer_cast<TRActivitySponsorInfoViewController>(navigation->topViewController());
    ASSERT_TRUE(sponsors);
    EXPECT_TRUE(sponsors->hidesBottomBarWhenPushed());
    EXPECT_FALSE(root->isTabBarShown());
    EXPECT_EQ(root->tabBar()->alpha(), 0);
    EXPECT_FALSE(sponsors->activity);
    EXPECT_EQ(TRScreenChrome::titleLabel(*sponsors)->text(), "赞助展示");
    // Both cards, without sponsor rows.
    auto table = sponsors->tableView.lock();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->numberOfSections(), 2);
}

// Interface files make it by its class name.
TEST(ActivityTitleView, IsMadeByItsClassName)
{
    auto made = std::dynamic_pointer_cast<TRActivityTitleView>(ClassRegistry::make("TRActivityTitleView"));
    ASSERT_TRUE(made);
    EXPECT_TRUE(ClassRegistry::isSubclassOf("TRActivityTitleView", "UIView"));
}

} // namespace
