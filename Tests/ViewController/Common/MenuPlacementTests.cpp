// Every menu a screen of the app shows (its popover menus and the kit's action sheets) lies wholly
// inside the window, in both screen sizes: each row opens its screen as the app does, from the root
// tab bar, taps the control the menu hangs from, and follows the menu and its rows through every
// frame of its appearance to rest.
#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/MainTabsFixture.h"
#include "Tests/ViewController/SessionIdle.h"

#include "Platform/Net/SCNetworkReachability.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tools/DevServer/DevStore.h"
#include "ViewController/Activity/TRActivityTypeViewController.h"
#include "ViewController/Activity/TRPostActivityCells.h"
#include "ViewController/Activity/TRPostActivityViewController.h"
#include "ViewController/Contact/TRContactorDetailCells.h"
#include "ViewController/Contact/TRContactorDetailViewController.h"
#include "ViewController/Contact/TRContactsEducationViewController.h"
#include "ViewController/Function/TRFunctionViewController.h"
#include "ViewController/Function/TRHelpPostViewController.h"
#include "ViewController/Function/TRHelpTabBarController.h"
#include "ViewController/Function/TRHelpViewController.h"
#include "ViewController/News/TRInformationDetailViewController.h"
#include "ViewController/News/TRInformationTabBarController.h"
#include "ViewController/Setting/TRSettingViewController.h"
#include "Widgets/TRPopoverView.h"

#include <functional>
#include <sstream>
#include <string>

namespace {

class MenuPlacement : public MainTabsFixture {
protected:
    // Signed in on a session the stand-in knows, with the network reachable, so every list loads.
    void SetUp() override
    {
        SCNetworkReachability::setFlagsProviderForTesting(
            [](const SCNetworkReachability::Target&) -> std::optional<uint32_t> {
                return kSCNetworkReachabilityFlagsReachable;
            });
        MainTabsFixture::SetUp();
        TRUtility::updateLoggedinUserID(
            DevServer::kDemoUserID, DevServer::kDemoName, DevServer::kDemoPhone, "");
        standIn().store().put("session", "menu-placement-session",
            Value::makeDictionary({ { "userId", DevServer::kDemoUserID } }));
        TRUtility::updateSessionID("menu-placement-session");
        TRSessionManager::defaultManager()->setSessionID("menu-placement-session");
    }
    void TearDown() override
    {
        waitUntilSessionIdle(driver);
        MainTabsFixture::TearDown();
        SCNetworkReachability::setFlagsProviderForTesting(nullptr);
    }

    // The tab whose stack starts with a screen of type T, selected by a tap on its item and taken
    // back to that first screen.
    template <typename T> std::shared_ptr<UINavigationController> tab()
    {
        auto& tabs = main->viewControllers();
        // Every stack back at its first screen, so the tab bar shows.
        for (auto& each : tabs)
            if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(each))
                navigation->popToRootViewControllerAnimated(false);
        driver.settle();
        for (size_t i = 0; i < tabs.size(); ++i) {
            auto navigation = std::dynamic_pointer_cast<UINavigationController>(tabs[i]);
            if (!navigation || !std::dynamic_pointer_cast<T>(navigation->viewControllers().front()))
                continue;
            auto bar = main->tabBar();
            CGRect item = bar->convertRectToView(bar->rectForItemAtIndex(i), driver.window().get());
            if (!driver.tapAt({ CGRectGetMidX(item), CGRectGetMidY(item) }))
                return nullptr;
            driver.settle();
            return navigation;
        }
        return nullptr;
    }
    // The screen of type T on top of the stack once it is in the window and its slide and HUD are
    // over.
    template <typename T> std::shared_ptr<T> top(const std::shared_ptr<UINavigationController>& navigation)
    {
        std::shared_ptr<T> shown;
        bool came = navigation
            && driver.pumpUntil(
                [&] {
                    driver.advance(0.1);
                    shown = std::dynamic_pointer_cast<T>(navigation->topViewController());
                    return shown && shown->isViewLoaded() && shown->view()->window();
                },
                hangGuardSeconds);
        if (!came)
            return nullptr;
        // The slide ends, then the first load's HUD (which takes the taps) fades.
        bool clear = driver.waitForInteraction(hangGuardSeconds) && waitUntilSessionIdle(driver)
            && driver.pumpUntil(
                [&] {
                    driver.advance(0.1);
                    return HDProgressHUD::allHUDsForView(driver.window()).empty();
                },
                hangGuardSeconds);
        driver.settle();
        return clear ? shown : nullptr;
    }
    std::shared_ptr<TRHelpTabBarController> helpTab()
    {
        auto navigation = tab<TRFunctionViewController>();
        if (!navigation || !driver.tapText("翎澜共济"))
            return nullptr;
        return top<TRHelpTabBarController>(navigation);
    }
    std::shared_ptr<TRHelpViewController> discussions()
    {
        auto navigation = tab<TRFunctionViewController>();
        if (!navigation || !driver.tapText("翎澜论剑"))
            return nullptr;
        return top<TRHelpViewController>(navigation);
    }
    // The post form a list's "+" menu opens with its row `index`.
    std::shared_ptr<UIButton> typeButtonOfTheFormFrom(
        const std::shared_ptr<UIViewController>& list, const std::shared_ptr<UIButton>& plus, size_t index)
    {
        if (!list || !plus || !driver.tap(plus))
            return nullptr;
        driver.advance(0.5);
        auto menu = driver.find<TRPopoverView>();
        if (!menu || menu->buttonArray().size() <= index || !driver.tap(menu->buttonArray()[index]))
            return nullptr;
        auto form = top<TRHelpPostViewController>(list->navigationController());
        return form ? form->typeButton.lock() : nullptr;
    }
    // The own profile, from the settings tab's row.
    std::shared_ptr<TRContactorDetailViewController> ownProfile()
    {
        auto navigation = tab<TRSettingViewController>();
        if (!navigation)
            return nullptr;
        std::static_pointer_cast<TRSettingViewController>(navigation->topViewController())
            ->showEditViewController();
        return top<TRContactorDetailViewController>(navigation);
    }
    std::shared_ptr<TRContactsEducationViewController> education()
    {
        auto profile = ownProfile();
        auto cell = profile ? std::dynamic_pointer_cast<TRContactorEditableDetailCell>(profile->detailCell)
                            : nullptr;
        if (!cell)
            return nullptr;
        cell->onClickEducation();
        return top<TRContactsEducationViewController>(profile->navigationController());
    }
    // A news item's screen, pushed on the news tab as its list pushes it; its share button.
    std::shared_ptr<UIView> newsShareButton()
    {
        auto navigation = tab<TRInformationTabBarController>();
        if (!navigation)
            return nullptr;
        auto detail = TRInformationDetailViewController::make();
        detail->setInformationID("news001");
        navigation->pushViewController(detail, true);
        auto shown = top<TRInformationDetailViewController>(navigation);
        return shown ? shown->shareButton() : nullptr;
    }
    // The own profile's portrait, the control of its avatar sheet.
    std::shared_ptr<UIView> portrait()
    {
        auto profile = ownProfile();
        auto card = profile ? std::dynamic_pointer_cast<TRContactorDetailMainCell>(
                        profile->tableView.lock()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)))
                            : nullptr;
        return card ? card->portraitImageView.lock() : nullptr;
    }

    // How the device turns around each menu.
    enum class Turn { none, landscapeFirst, whileShown };
    void checkEveryMenu(Turn turn = Turn::none);
    std::shared_ptr<UIAlertView> longAlert;
    std::shared_ptr<UIButton> alertButton;
};

// The shown menu (a popover menu, an action sheet or an alert) and its rows.
std::vector<std::shared_ptr<UIView>> menuAndRows(UITestDriver& driver)
{
    std::vector<std::shared_ptr<UIView>> parts;
    if (auto alert = driver.find<UIAlertView>()) {
        parts.push_back(alert->panel());
        parts.insert(parts.end(), alert->buttonViews().begin(), alert->buttonViews().end());
    } else if (auto menu = driver.find<TRPopoverView>()) {
        parts.push_back(menu);
        parts.insert(parts.end(), menu->buttonArray().begin(), menu->buttonArray().end());
    } else if (auto sheet = driver.find<UIActionSheet>()) {
        parts.push_back(sheet);
        if (auto title = sheet->titleLabel())
            parts.push_back(title);
        parts.insert(parts.end(), sheet->buttonViews().begin(), sheet->buttonViews().end());
    }
    return parts;
}

// The menu and its rows inside the window at every frame of the appearance and at rest; the
// failure names the first frame that is not.
::testing::AssertionResult insideTheWindow(
    UITestDriver& driver, const std::vector<std::shared_ptr<UIView>>& parts)
{
    CGRect window = CGRectInset(driver.window()->bounds(), -0.01, -0.01);
    for (int frame = 0; frame <= 40; ++frame) {
        for (auto& part : parts) {
            CGRect shown = part->convertRectToView(part->bounds(), nullptr);
            if (!CGRectContainsRect(window, shown))
                return ::testing::AssertionFailure()
                    << (part == parts.front() ? "the menu" : "a row") << " at " << NSStringFromCGRect(shown)
                    << " in " << NSStringFromCGRect(driver.window()->bounds()) << " at frame " << frame;
        }
        driver.advance(1.0 / 60);
    }
    return ::testing::AssertionSuccess();
}

void MenuPlacement::checkEveryMenu(Turn turn)
{
    struct Row {
        const char* screen;
        // Opens the screen and returns the control its menu hangs from.
        std::function<std::shared_ptr<UIView>()> control;
        size_t rows;
    };
    const Row rows[] = {
        { "the help tab's \"+\"",
            [&] {
                auto tab = helpTab();
                return tab ? std::static_pointer_cast<UIView>(tab->rightButton()) : nullptr;
            },
            2 },
        { "the discussion list's \"+\"",
            [&] {
                auto list = discussions();
                return list ? std::static_pointer_cast<UIView>(list->rightButton()) : nullptr;
            },
            6 },
        { "the demand form's type button",
            [&]() -> std::shared_ptr<UIView> {
                auto tab = helpTab();
                return tab ? typeButtonOfTheFormFrom(tab, tab->rightButton(), 0) : nullptr;
            },
            3 },
        { "the supply form's type button",
            [&]() -> std::shared_ptr<UIView> {
                auto tab = helpTab();
                return tab ? typeButtonOfTheFormFrom(tab, tab->rightButton(), 1) : nullptr;
            },
            3 },
        { "the discussion form's type button",
            [&]() -> std::shared_ptr<UIView> {
                auto list = discussions();
                return list ? typeButtonOfTheFormFrom(list, list->rightButton(), 2) : nullptr;
            },
            6 },
        // No screen opens the posting form yet: it is pushed as a tile of the type grid pushes it.
        { "the posting form's category button",
            [&]() -> std::shared_ptr<UIView> {
                auto navigation = tab<TRFunctionViewController>();
                if (!navigation)
                    return nullptr;
                auto types = TRActivityTypeViewController::make();
                types->setHidesBottomBarWhenPushed(true);
                navigation->pushViewController(types, true);
                if (!top<TRActivityTypeViewController>(navigation))
                    return nullptr;
                auto tile = types->collectionView.lock()->cellForItemAtIndexPath(NSIndexPath { 0, 0 });
                auto form
                    = tile && driver.tap(tile) ? top<TRPostActivityViewController>(navigation) : nullptr;
                auto cell = form ? std::dynamic_pointer_cast<TRPostActivityDescriptionCell>(
                                form->tableView.lock()->cellForRowAtIndexPath(NSIndexPath { 0, 0 }))
                                 : nullptr;
                return cell ? cell->categoryButton.lock() : nullptr;
            },
            6 },
        { "the education card's degree button",
            [&]() -> std::shared_ptr<UIView> {
                auto card = education();
                return card ? card->degreeButton.lock() : nullptr;
            },
            6 },
        { "the education card's area button",
            [&]() -> std::shared_ptr<UIView> {
                auto card = education();
                return card ? card->areaButton.lock() : nullptr;
            },
            2 },
        // The kit's action sheet: its title and buttons are its rows. (The crop screen a new
        // avatar opens hides its toolbar, so its ratio sheet is not offered there.)
        { "the own profile's portrait", [&] { return portrait(); }, 4 },
        { "the news item's share button", [&] { return newsShareButton(); }, 4 },
        // The kit's alert with a message from another app, over the settings tab, shown by a
        // button of the test's own.
        { "an alert with a long message",
            [&]() -> std::shared_ptr<UIView> {
                if (!tab<TRSettingViewController>())
                    return nullptr;
                std::string message;
                while (message.size() < 3000)
                    message += "来自另一个应用的消息 message ";
                longAlert = UIAlertView::make("信息", message, {}, "取消", { "确定" });
                alertButton = UIButton::make(CGRectMake(20, 100, 120, 44));
                alertButton->addAction(UITargetAction::makeBlock("showAlert", [this](Object*) { longAlert->show(); }),
                    UIControlEventTouchUpInside);
                driver.window()->addSubview(alertButton);
                return alertButton;
            },
            2 },
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.screen);
        auto control = row.control();
        ASSERT_TRUE(control) << "the screen did not open";
        if (turn == Turn::landscapeFirst) {
            ASSERT_TRUE(driver.rotateTo(UIInterfaceOrientationLandscapeLeft));
        }
        ASSERT_TRUE(driver.tap(control)) << "the control took no tap";
        auto parts = menuAndRows(driver);
        ASSERT_FALSE(parts.empty()) << "no menu";
        EXPECT_EQ(parts.size() - 1, row.rows);
        if (turn == Turn::whileShown) {
            driver.advance(0.1); // halfway through its appearance
            ASSERT_TRUE(driver.rotateTo(UIInterfaceOrientationLandscapeLeft));
            EXPECT_TRUE(insideTheWindow(driver, parts)) << "turned to landscape";
            ASSERT_TRUE(driver.rotateTo(UIInterfaceOrientationPortrait));
        }
        EXPECT_TRUE(insideTheWindow(driver, parts));
        if (turn == Turn::landscapeFirst) {
            ASSERT_TRUE(driver.rotateTo(UIInterfaceOrientationPortrait));
            EXPECT_TRUE(insideTheWindow(driver, parts)) << "turned back";
        }
        if (auto menu = std::dynamic_pointer_cast<TRPopoverView>(parts.front()))
            menu->dismiss();
        if (auto sheet = std::dynamic_pointer_cast<UIActionSheet>(parts.front()))
            sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), false);
        if (driver.find<UIAlertView>()) {
            EXPECT_TRUE(driver.tapAlertButton("确定")) << "the alert's button cannot be reached";
            alertButton->removeFromSuperview();
        }
        driver.advance(1);
        driver.settle();
        EXPECT_TRUE(menuAndRows(driver).empty()) << "the menu stayed";
    }
}

TEST_F(MenuPlacement, EveryScreensMenuLiesInsideTheWindow)
{
    checkEveryMenu();
}

TEST_F(MenuPlacement, EveryScreensMenuLiesInsideTheWindowOnASmallScreen)
{
    checkEveryMenu();
}

TEST_F(MenuPlacement, EveryScreensMenuLiesInsideTheWindowOnALargeScreen)
{
    checkEveryMenu();
}

TEST_F(MenuPlacement, EveryScreensMenuLiesInsideALandscapeWindow)
{
    checkEveryMenu(Turn::landscapeFirst);
}

TEST_F(MenuPlacement, EveryScreensMenuLiesInsideALandscapeWindowOnASmallScreen)
{
    checkEveryMenu(Turn::landscapeFirst);
}

TEST_F(MenuPlacement, EveryScreensMenuFollowsATurnWhileShownOnAMidScreen)
{
    checkEveryMenu(Turn::whileShown);
}

TEST_F(MenuPlacement, EveryScreensMenuFollowsATurnWhileShownOnATablet)
{
    checkEveryMenu(Turn::whileShown);
}

} // namespace
