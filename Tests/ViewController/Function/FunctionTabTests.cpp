// The function tab: its tab item, its four menu rows and the screens they open, tapped through the
// test driver in the root tab bar, and the menu row's kinds.
#include "Tests/ViewController/MainTabsFixture.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UITabBarItem.h"
#include "Shell/App/TRMainViewController.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Function/TRFunctionCell.h"
#include "ViewController/Function/TRFunctionViewController.h"
#include "ViewController/Function/TRHelpTabBarController.h"
#include "ViewController/Function/TRHelpViewController.h"
#include "ViewController/Function/TRVoteViewController.h"
#include "ViewController/News/TRInformationListViewController.h"
#include "Widgets/HDProgressHUD.h"

namespace {

// Every test starts on the function page, reached by a real tap on the tab bar and not by
// selecting the tab in code. SetUp() stops at the first thing that is wrong, so the tests can use
// navigation and page without checking them again.
class FunctionTab : public MainTabsFixture {
protected:
    void SetUp() override
    {
        // A fatal failure inside the base SetUp() only returns from that function. The wrapper
        // makes this one stop too, before it uses a tab bar that may not be there.
        ASSERT_NO_FATAL_FAILURE(MainTabsFixture::SetUp());
        auto bar = main->tabBar();
        // The item's rectangle is in the bar's coordinates and the tap is given in the window's,
        // hence the conversion. The tap goes to the centre: an item at x 128 that is 64 wide is
        // hit at x 160.
        CGRect rect = bar->convertRectToView(bar->rectForItemAtIndex(2), driver.window().get());
        ASSERT_TRUE(driver.tapAt({ rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2 }));
        driver.settle();
        navigation = std::dynamic_pointer_cast<UINavigationController>(main->selectedViewController());
        ASSERT_NE(navigation, nullptr);
        page = std::dynamic_pointer_cast<TRFunctionViewController>(navigation->topViewController());
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->isViewLoaded());
    }

    // The table hands out cells for visible rows only, and the cast passes a null on, so a row
    // that is off screen or of another class comes back as null.
    std::shared_ptr<TRFunctionCell> row(long index)
    {
        return std::dynamic_pointer_cast<TRFunctionCell>(page->tableView.lock()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(index, 0)));
    }

    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<TRFunctionViewController> page;
};

TEST_F(FunctionTab, TheTabItemIsTheUntintedIconWithoutTitle)
{
    auto item = page->tabBarItem();
    EXPECT_EQ(item->title(), "");
    ASSERT_NE(item->image(), nullptr);
    ASSERT_NE(item->selectedImage(), nullptr);
    EXPECT_EQ(item->image()->renderingMode(), UIImageRenderingModeAlwaysOriginal);
    EXPECT_EQ(item->selectedImage()->renderingMode(), UIImageRenderingModeAlwaysOriginal);
    // The item's image carries its own rendering mode and need not be the same object as the named
    // one, so the bitmaps underneath are compared.
    EXPECT_EQ(item->image()->CGImage(), UIImage::imageNamed("icon_tabbar_function")->CGImage());
    EXPECT_EQ(item->selectedImage()->CGImage(), UIImage::imageNamed("icon_tabbar_function_active")->CGImage());
    UIEdgeInsets insets = item->imageInsets();
    // Equal and opposite insets move the icon 6 points down without changing its height.
    EXPECT_EQ(insets.top, 6);
    EXPECT_EQ(insets.bottom, -6);
    EXPECT_EQ(TRScreenChrome::titleLabel(*page)->text(), "翎澜");

    // Before system 7 a bar draws its images as they are.
    auto device = UIDevice::currentDevice();
    // The device object is shared by the whole process, so the version is kept and put back before
    // the checks. The older page must be made and woken while 6.1 is set, because its tab item
    // takes the rendering mode from the version at that moment.
    std::string version = device->systemVersion();
    device->setSystemVersion("6.1");
    auto older = TRFunctionViewController::make();
    older->awakeFromNib();
    device->setSystemVersion(version);
    EXPECT_EQ(older->tabBarItem()->image()->renderingMode(), UIImageRenderingModeAutomatic);
    EXPECT_EQ(older->tabBarItem()->selectedImage()->renderingMode(), UIImageRenderingModeAutomatic);
}

TEST_F(FunctionTab, FourRowsAndEachOpensItsScreenWithoutTheTabBar)
{
    auto table = page->tableView.lock();
    ASSERT_EQ(table->numberOfRowsInSection(0), 4);
    // The table begins below the 20 point status bar and the 44 point navigation bar.
    EXPECT_EQ(table->frame().origin.y, 64);
    EXPECT_EQ(driver.viewWithText("慈善公益"), nullptr) << "the charity entry is not on the page";

    struct Case {
        const char* title;
        const char* icon;
        std::function<bool(UIViewController&)> opened; // nullptr: nothing is pushed
    };
    // The class is looked up by name, so the test needs no header for it and holds in a build with
    // or without it. Without it the case carries an empty function, and a tap on that row must
    // push nothing.
    bool matchBuilt = ClassRegistry::classExists("TRMatchViewController");
    const Case cases[] = {
        { "翎澜共济", "icon_function_help", [](UIViewController& c) { return dynamic_cast<TRHelpTabBarController*>(&c) != nullptr; } },
        { "翎澜速配", "icon_function_match",
            matchBuilt ? std::function<bool(UIViewController&)>([](UIViewController& c) { return c.className() == "TRMatchViewController"; })
                       : nullptr },
        { "翎澜表决", "icon_function_vote", [](UIViewController& c) { return dynamic_cast<TRVoteViewController*>(&c) != nullptr; } },
        { "翎澜论剑", "icon_function_discuss", [](UIViewController& c) {
             auto list = dynamic_cast<TRHelpViewController*>(&c);
             // The class alone does not settle which list was opened, so the type and the title
             // are checked as well.
             return list && list->type == 2 && TRScreenChrome::titleLabel(c)->text() == "翎澜论剑";
         } },
    };
    for (long i = 0; i < 4; ++i) {
        auto& c = cases[i];
        SCOPED_TRACE(c.title);
        auto cell = row(i);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->functionTitleLabel.lock()->text(), c.title);
        EXPECT_EQ(cell->functionTypeImageView.lock()->image(), UIImage::imageNamed(c.icon));
        EXPECT_EQ(cell->arrowImageView.lock()->image(), UIImage::imageNamed("button_enter"));
        ASSERT_TRUE(driver.tap(cell));
        // Half a second lets the push animation finish before the top controller is read.
        driver.advance(0.5);
        driver.settle();
        auto top = navigation->topViewController();
        EXPECT_FALSE(table->indexPathForSelectedRow().has_value());
        // An empty std::function counts as false. Nothing was pushed in that case, so the page is
        // still on top and the loop must skip the back button below.
        if (!c.opened) {
            EXPECT_EQ(top, page);
            continue;
        }
        ASSERT_NE(top, page);
        EXPECT_TRUE(c.opened(*top)) << top->className();
        EXPECT_TRUE(top->hidesBottomBarWhenPushed());
        // A view that has a window is really on screen, and not merely at the top of the
        // controller stack.
        EXPECT_TRUE(top->view()->window());
        // A screen that loads on appearing covers the window with its HUD until the reply.
        ASSERT_TRUE(quiet());
        driver.advance(1);
        driver.settle();
        // An alert left open would take the tap meant for the back button. The loop ends when no
        // alert is left, or when one has no such button, since the tap then returns false.
        while (!UIAlertView::visibleAlerts().empty() && driver.tapAlertButton("确定"))
            driver.settle();
        // The pushed screen's own back button returns to the page.
        ASSERT_TRUE(driver.tapText("返回"));
        driver.advance(0.5);
        driver.settle();
        EXPECT_EQ(navigation->topViewController(), page);
    }
}

TEST_F(FunctionTab, TheCharityListIsPushedAsTypeFourWithTheTabBarStillShowing)
{
    // Called directly, since the page has no row that leads there.
    page->showCharityViewController();
    driver.advance(0.5);
    driver.settle();
    auto list = std::dynamic_pointer_cast<TRInformationListViewController>(navigation->topViewController());
    ASSERT_NE(list, nullptr) << navigation->topViewController()->className();
    EXPECT_EQ(list->type(), 4u);
    // Unlike the four rows' screens, the charity list keeps the tab bar.
    EXPECT_FALSE(list->hidesBottomBarWhenPushed());
    EXPECT_TRUE(main->isTabBarShown());
    // The page itself and the list on top of it.
    EXPECT_EQ(navigation->viewControllers().size(), 2u);
}

TEST(FunctionCell, EachKindShowsItsIconAndTitleAndAnUnknownKindOnlyTheArrow)
{
    // This test has no fixture to do it, so the interface files are registered here before the
    // cell is loaded from one.
    registerInterfaceFiles();
    auto cell = std::dynamic_pointer_cast<TRFunctionCell>(UINib::nibWithNibName("TRFunctionCell")->instantiateWithOwner(nullptr).front());
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->selectionStyle(), UITableViewCellSelectionStyleNone);
    ASSERT_NE(cell->backgroundImageView.lock()->image(), nullptr);
    // The top 12 points of the background are a cap that keeps its shape when the image is
    // stretched to the row.
    EXPECT_EQ(cell->backgroundImageView.lock()->image()->capInsets().top, 12);
    struct Case {
        unsigned long type;
        const char* title;
        const char* icon;
    };
    // One cell goes through the cases in order and is not reset between them. Kinds 3 and 5 both
    // give the charity row, while 99 comes straight after 0 and is expected to show the same title
    // and icon as that case.
    const Case cases[] = { { 3, "慈善公益", "icon_function_heart" }, { 5, "慈善公益", "icon_function_heart" },
        { 0, "翎澜共济", "icon_function_help" }, { 99, "翎澜共济", "icon_function_help" } };
    for (auto& c : cases) {
        SCOPED_TRACE(c.type);
        cell->type = c.type;
        cell->updateCellContent();
        EXPECT_EQ(cell->functionTitleLabel.lock()->text(), c.title);
        EXPECT_EQ(cell->functionTypeImageView.lock()->image(), UIImage::imageNamed(c.icon));
        EXPECT_EQ(cell->arrowImageView.lock()->image(), UIImage::imageNamed("button_enter"));
    }
}

} // namespace
