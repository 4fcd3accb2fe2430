// The root tab bar after sign-in: presented modally by the segue, its look, its one unread-count
// request, its five tabs.
#include "AppFixture.h"

#include "App/Walk/WalkSignIn.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIStoryboard.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UITabBarItem.h"
#include "Platform/UIKit/UIWindow.h"
#include "Resources/Interface/TRPlaceholderViewController.h"
#include "Shell/App/TRMainViewController.h"
#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/SessionIdle.h"
#include "Tools/DevServer/DevStore.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

const auto* const stopTheStandIn = ::testing::AddGlobalTestEnvironment(new StopTheStandIn);

// The order is the tab order: the tests use a position in this list as the tab's index, so moving
// an entry changes which tab is tapped and what is expected there.
const std::vector<std::string> kTabs { "TRActivityCategoryTabBarController", "TRContactsViewController",
    "TRFunctionViewController", "TRInformationTabBarController", "TRSettingViewController" };

class TabBar : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // One test makes the count request fail with status 500; a fault left in place would reach
        // the next test.
        standIn().clearFaults();
        _observer = NSNotificationCenter::defaultCenter()->addObserverForName(
            "MessageCountNotification", nullptr, nullptr, [this](const NSNotification& notification) {
                // The lock guards _counts against a notification posted on another thread while a
                // test reads it.
                std::lock_guard guard(_lock);
                _counts.push_back(notification.userInfo);
            });
    }
    void TearDown() override
    {
        // Removed before anything else ends, because the handler captures this and writes to the
        // fixture's members.
        NSNotificationCenter::defaultCenter()->removeObserver(_observer.get());
        // A tab's own refresh (the contacts directory) ends before the next test.
        waitUntilSessionIdle(driver);
        AppFixture::TearDown();
    }

    // Returns a copy made under the lock, so the caller can examine it while further notifications
    // arrive.
    std::vector<Value> counts()
    {
        std::lock_guard guard(_lock);
        return _counts;
    }
    size_t countRequests()
    {
        auto requests = standIn().requests();
        return size_t(std::count_if(
            requests.begin(), requests.end(), [](auto& r) { return r.path == "/app/message/count"; }));
    }

    // Launch, let the splash go, sign in through the request classes and take the segue, as the
    // sign-in screen does.
    std::shared_ptr<TRMainViewController> signInAndShowTheTabBar()
    {
        auto delegate = launch();
        // The checks here are non-fatal because a fatal one can be used only in a function
        // returning void.
        EXPECT_NE(delegate, nullptr);
        EXPECT_TRUE(driver.pumpUntil([&] { return delegate->splashView() == nullptr; }, hangGuardSeconds));
        auto signedIn = walkSignIn(standIn());
        EXPECT_TRUE(signedIn.ok()) << (signedIn.ok() ? "" : signedIn.error().localizedDescription());
        auto login = delegate->window()->rootViewController();
        login->performSegueWithIdentifier(TRSegueIdenifierLogin, nullptr);
        driver.settle();
        // Yields null if nothing was presented or the screen is of another type; the callers
        // assert on that.
        return std::dynamic_pointer_cast<TRMainViewController>(login->presentedViewController());
    }

    bool tapTab(const std::shared_ptr<TRMainViewController>& main, size_t index)
    {
        auto bar = main->tabBar();
        // The bar reports the item's rectangle in its own coordinates, while the tap is aimed in
        // the window's, so it is converted first.
        CGRect rect = bar->convertRectToView(bar->rectForItemAtIndex(index), driver.window().get());
        // Touches wait for the tab bar's slide in; then the first tab's first load holds them
        // under its HUD until its reply.
        driver.waitForInteraction();
        waitUntilSessionIdle(driver);
        driver.advance(1);
        // Aims at the middle of the item: an item starting at x 64 and 64 wide is tapped at x 96.
        return driver.tapAt({ rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2 });
    }

    std::shared_ptr<Object> _observer;
    std::mutex _lock;
    std::vector<Value> _counts;
};

TEST_F(TabBar, TheStoryboardWakesTheFiveTabsInOrderBeforeAnyViewLoads)
{
    auto board = UIStoryboard::storyboardWithName("Main_iPhone");
    ASSERT_NE(board, nullptr);
    auto main = std::dynamic_pointer_cast<TRMainViewController>(
        board->instantiateViewControllerWithIdentifier("TRMainViewController"));
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(main->isViewLoaded());
    ASSERT_EQ(main->viewControllers().size(), kTabs.size());
    for (size_t i = 0; i < kTabs.size(); ++i) {
        SCOPED_TRACE(kTabs[i]);
        // Each tab is a navigation controller, and the screen to identify is the one on top of its
        // stack.
        auto navigation = std::dynamic_pointer_cast<UINavigationController>(main->viewControllers()[i]);
        ASSERT_NE(navigation, nullptr);
        auto scene = navigation->topViewController();
        // A tab may hold either a placeholder or a real screen. The placeholder is known by its
        // stored identifier and must have been woken exactly once; a real screen is known by its
        // class name.
        if (auto placeholder = std::dynamic_pointer_cast<TRPlaceholderViewController>(scene)) {
            EXPECT_EQ(placeholder->identifier(), kTabs[i]);
            EXPECT_EQ(placeholder->awakeCount(), 1);
        } else {
            ASSERT_NE(scene, nullptr);
            EXPECT_EQ(scene->className(), kTabs[i]);
        }
        EXPECT_FALSE(scene->isViewLoaded());
        // Compares pointers: the scene must belong to this very storyboard object.
        EXPECT_EQ(scene->storyboard(), board);
    }
    EXPECT_EQ(mainStoryboardTabIdentifiers(), kTabs);
    EXPECT_EQ(countRequests(), 0u) << "nothing asked before the view loads";
}

// A screen makes its own tab bar item when the storyboard wakes it; its tab shows that item.
TEST_F(TabBar, EachTabShowsTheItemItsScreenMadeWhenWoken)
{
    class ScreenWithItsOwnItem final : public UIViewController {
    public:
        static std::shared_ptr<ScreenWithItsOwnItem> make()
        {
            auto screen = std::shared_ptr<ScreenWithItsOwnItem>(new ScreenWithItsOwnItem());
            screen->initWithNibName("");
            return screen;
        }
        void awakeFromNib() override
        {
            setTabBarItem(UITabBarItem::make("", UIImage::imageNamed("Icon.png")));
        }
    };
    // A small storyboard built in code, with two tabs of the same screen class. It is registered
    // under its own name, so Main_iPhone stays as it is.
    UIStoryboardDefinition board;
    board.initialScene = "Tabs";
    board.scenes["Tabs"] = [](UIStoryboard&) {
        auto main = TRMainViewController::make();
        main->setViewControllers(
            { UINavigationController::withRootViewController(ScreenWithItsOwnItem::make()),
                UINavigationController::withRootViewController(ScreenWithItsOwnItem::make()) });
        return main;
    };
    UIStoryboard::registerStoryboard("TabItems", board);
    auto main = std::dynamic_pointer_cast<TRMainViewController>(
        UIStoryboard::storyboardWithName("TabItems")->instantiateInitialViewController());
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(main->tabBar()->items().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        auto root = std::dynamic_pointer_cast<UINavigationController>(main->viewControllers()[i])
                        ->topViewController();
        // The bar must hold the same item object that the screen made, not an equal one. Both
        // screens use the same image, so the image check alone could not tell their items apart.
        EXPECT_EQ(main->tabBar()->items()[i], root->tabBarItem());
        EXPECT_EQ(main->tabBar()->items()[i]->image(), UIImage::imageNamed("Icon.png"));
    }
    EXPECT_EQ(main->tabBar()->selectedItem(), main->tabBar()->items()[0]);
}

TEST_F(TabBar, SignInAndTheSeguePresentItWithOneUnreadCountRequestAndFiveWorkingTabs)
{
    // Counting starts from nothing here, so the totals below cover the launch, the sign-in and the
    // segue together.
    standIn().clearRequests();
    auto main = signInAndShowTheTabBar();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->presentingViewController(), driver.window()->rootViewController());
    EXPECT_EQ(main->tabBar()->backgroundImage(), UIImage::imageNamed("bg_tabbar"));
    EXPECT_NE(main->tabBar()->backgroundImage(), nullptr);
    // Starting values outside the colour range, so the checks pass only if getWhite fills both in.
    // White 0 with alpha 1 is opaque black.
    CGFloat white = -1, alpha = -1;
    ASSERT_TRUE(main->view()->backgroundColor()->getWhite(&white, &alpha));
    EXPECT_EQ(white, 0);
    EXPECT_EQ(alpha, 1);

    ASSERT_TRUE(driver.pumpUntil([&] { return !counts().empty(); }, hangGuardSeconds));
    auto posted = counts();
    ASSERT_EQ(posted.size(), 1u);
    // What the stand-in holds for the demo member: unread messages, and those of them comments.
    int total = 0, comment = 0;
    // The expected numbers are worked out from the store instead of being written down. An unread
    // comment counts in both: three unread messages of which one is a comment give a total of 3
    // and a comment count of 1.
    for (auto& message : standIn().store().list("message"))
        if (message["userId"].stringValue() == DevServer::kDemoUserID && !message["read"].boolValue()) {
            ++total;
            comment += message["messageType"].stringValue() == "COMMENT";
        }
    // Without these lower bounds, an empty store would let the comparisons below pass with 0 on
    // both sides.
    EXPECT_GE(total, 4);
    EXPECT_GE(comment, 1);
    EXPECT_EQ(posted[0]["total"].intValue(), total);
    EXPECT_EQ(posted[0]["comment"].intValue(), comment);
    EXPECT_EQ(countRequests(), 1u);
    auto requests = standIn().requests();
    auto count = std::find_if(
        requests.begin(), requests.end(), [](auto& r) { return r.path == "/app/message/count"; });
    EXPECT_EQ(count->method, "GET");

    // Starts at 1 because the first tab is already showing, and ends at 0 so that returning to it
    // is tested as well.
    for (size_t i : { 1u, 2u, 3u, 4u, 0u }) {
        SCOPED_TRACE(kTabs[i]);
        ASSERT_TRUE(tapTab(main, i));
        driver.settle();
        EXPECT_EQ(main->selectedIndex(), i);
        // Picks a text that only a properly shown scene would display. The tab's name is just the
        // starting value; the conditions here and below give each of the five tabs its own text.
        std::string shown = kTabs[i] == std::string("TRSettingViewController") ? "退出登录"
            : kTabs[i] == std::string("TRActivityCategoryTabBarController")    ? "活动预告"
                                                                               : kTabs[i];
        if (kTabs[i] == std::string("TRContactsViewController"))
            shown = "特别关注";
        if (kTabs[i] == std::string("TRFunctionViewController"))
            shown = "翎澜论剑";
        if (kTabs[i] == std::string("TRInformationTabBarController"))
            shown = "协会动态";
        EXPECT_NE(driver.viewWithText(shown), nullptr) << "the tab shows its scene";
        // A tab's first load (the news page's) holds the window's touches under its HUD until
        // the reply: let it end before the next tab is tapped.
        waitUntilSessionIdle(driver);
        driver.advance(1);
        driver.settle();
    }
    // Once when the tab bar loaded, and once more when the settings tab came into view.
    EXPECT_TRUE(driver.pumpUntil([&] { return countRequests() >= 2; }, hangGuardSeconds));
    // The pump stops as soon as there are two requests; the exact comparison then fails if a third
    // was made.
    EXPECT_EQ(countRequests(), 2u);
}

TEST_F(TabBar, AFailingCountRequestBreaksNothing)
{
    DevServerFault fault;
    fault.httpStatus = 500;
    // Set before the launch, so the very first count request already meets the failure.
    standIn().setFault("/app/message/count", fault);
    auto main = signInAndShowTheTabBar();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(driver.pumpUntil([&] { return countRequests() > 0; }, hangGuardSeconds));
    // The failed reply has been handled once the manager has nothing in flight.
    ASSERT_TRUE(waitUntilSessionIdle(driver));
    // A failed reply must post no notification at all, not one with zero counts.
    EXPECT_TRUE(counts().empty());
    // The fault is still set here, and the settings tab must open all the same.
    ASSERT_TRUE(tapTab(main, 4));
    driver.settle();
    EXPECT_NE(driver.viewWithText("退出登录"), nullptr);
}

} // namespace
