// The settings tab: the unread indicators from count notifications posted off the main thread,
// each menu row's screen, and signing out.
#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/MainTabsFixture.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UITabBarItem.h"
#include "Shell/App/TRMainViewController.h"
#include "Widgets/HDProgressHUD.h"
#include "ViewController/Contact/TRContactorDetailViewController.h"
#include "ViewController/Setting/TRAssociation.h"
#include "ViewController/Setting/TRAssociationViewController.h"
#include "ViewController/Setting/TRFeedbackViewController.h"
#include "ViewController/Setting/TRHistoryViewController.h"
#include "ViewController/Setting/TRSettingAboutViewController.h"
#include "ViewController/Setting/TRSettingCell.h"
#include "ViewController/Setting/TRSettingMessageViewController.h"
#include "ViewController/Setting/TRSettingViewController.h"

#include <atomic>
#include <thread>

namespace {

class SettingTab : public MainTabsFixture {
protected:
    void SetUp() override
    {
        // A fatal failure inside the base SetUp only returns from that function. Without this
        // wrapper the lines below would go on and use a main controller that may not be set.
        ASSERT_NO_FATAL_FAILURE(MainTabsFixture::SetUp());
        main->setSelectedIndex(4);
        driver.settle();
        auto navigation = std::dynamic_pointer_cast<UINavigationController>(main->selectedViewController());
        settings = std::dynamic_pointer_cast<TRSettingViewController>(navigation->topViewController());
        ASSERT_NE(settings, nullptr);
        ASSERT_TRUE(settings->isViewLoaded());
    }

    std::shared_ptr<TRSettingCell> row(long section, long row)
    {
        // The result is null when the table gives no cell or one of another class, so callers that
        // may meet this assert first. The index path takes the row before the section, the reverse
        // of this function's parameters.
        return std::dynamic_pointer_cast<TRSettingCell>(
            settings->SettingTableView.lock()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, section)));
    }

    // Posts the counts from a worker thread, as the request does, and waits for the handler.
    void postFromWorker(long comment, long total)
    {
        std::atomic<bool> done { false };
        std::thread worker([&] {
            NSNotificationCenter::defaultCenter()->postNotificationName(
                "MessageCountNotification", nullptr, Value::makeDictionary({ { "comment", comment }, { "total", total } }));
            done = true;
        });
        // The main queue has to keep running while the worker posts. Joining at once would block
        // this thread, and a handler that waits for the main thread could then never finish.
        EXPECT_TRUE(driver.pumpUntil([&] { return done.load(); }, hangGuardSeconds));
        // The worker refers to the local flag, and a std::thread destroyed while still joinable
        // ends the program, so it is joined before the function returns.
        worker.join();
        driver.settle();
    }

    std::shared_ptr<TRSettingViewController> settings;
};

TEST_F(SettingTab, CountsFromAWorkerThreadSetBadgeDotAndRowCounter)
{
    // Nothing before any reply.
    auto messages = row(1, 1);
    ASSERT_NE(messages, nullptr);
    EXPECT_TRUE(messages->countButton.lock()->isHidden());
    EXPECT_TRUE(messages->countImageView.lock()->isHidden());
    EXPECT_TRUE(settings->redDotImageView()->isHidden());
    // The dot hangs on the tab bar and not in the settings screen's view, so it can be seen from
    // the other tabs as well.
    EXPECT_EQ(settings->redDotImageView()->superview().get(), main->tabBar().get());

    struct Case {
        long comment, total;
        const char* badge;
        bool redDot;
        const char* counter; // nullptr: hidden
        bool rowDot;
    };
    // Comments take precedence: with 3 of 5 the badge and the row show "3" and no dot appears.
    // With 0 of 2 both dots appear without a number, and 0 of 0 clears everything. The cases share
    // one screen, so each also checks that the previous state was taken back.
    const Case cases[] = { { 3, 5, "3", false, "3", false }, { 0, 2, "", true, nullptr, true }, { 0, 0, "", false, nullptr, false } };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.comment) + "/" + std::to_string(c.total));
        postFromWorker(c.comment, c.total);
        EXPECT_EQ(settings->tabBarItem()->badgeValue(), c.badge);
        EXPECT_EQ(!settings->redDotImageView()->isHidden(), c.redDot);
        // The row is fetched again after every post, as an update of the table may have put
        // another cell in its place.
        auto cell = row(1, 1);
        EXPECT_EQ(!cell->countButton.lock()->isHidden(), c.counter != nullptr);
        if (c.counter) {
            EXPECT_EQ(cell->countButton.lock()->titleForState(UIControlStateNormal), c.counter);
        }
        EXPECT_EQ(!cell->countImageView.lock()->isHidden(), c.rowDot);
    }
}

TEST_F(SettingTab, TheMenuLooksAsItsCardsAndEachRowOpensItsScreen)
{
    auto table = settings->SettingTableView.lock();
    EXPECT_EQ(table->numberOfSections(), 2);
    EXPECT_TRUE(row(0, 0)->shouldShowLine);
    EXPECT_FALSE(row(0, 2)->shouldShowLine);
    EXPECT_FALSE(row(1, 4)->shouldShowArrow);
    EXPECT_EQ(row(0, 0)->settingTitle, "关于" + std::string(TRAssociationShortName));

    struct Case {
        long section, row;
        std::function<bool(UIViewController&)> opened;
    };
    // Row 4 of the second section is left out because it signs out instead of opening a screen. It
    // has a test of its own below.
    const Case cases[] = {
        { 0, 0, [](UIViewController& c) {
             auto about = dynamic_cast<TRSettingAboutViewController*>(&c);
             return about && about->aboutType() == 1 && about->viewControllerTitle() == "关于" + std::string(TRAssociationShortName);
         } },
        { 0, 1, [](UIViewController& c) { return dynamic_cast<TRAssociationViewController*>(&c) != nullptr; } },
        { 0, 2, [](UIViewController& c) { return dynamic_cast<TRHistoryViewController*>(&c) != nullptr; } },
        { 1, 0, [](UIViewController& c) {
             auto profile = dynamic_cast<TRContactorDetailViewController*>(&c);
             // The menu opens the signed-in user's own profile, so it must be editable and carry
             // that user's ID.
             return profile && profile->isEditable() && profile->userID() == TRUtility::loggedinUserID();
         } },
        { 1, 1, [](UIViewController& c) { return dynamic_cast<TRSettingMessageViewController*>(&c) != nullptr; } },
        { 1, 2, [](UIViewController& c) {
             auto about = dynamic_cast<TRSettingAboutViewController*>(&c);
             return about && about->aboutType() == 2 && about->viewControllerTitle() == "关于软件";
         } },
        { 1, 3, [](UIViewController& c) { return dynamic_cast<TRFeedbackViewController*>(&c) != nullptr; } },
    };
    auto navigation = settings->navigationController();
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.section) + "." + std::to_string(c.row));
        auto cell = row(c.section, c.row);
        ASSERT_NE(cell, nullptr);
        ASSERT_TRUE(driver.tap(cell));
        driver.advance(0.5);
        driver.settle();
        auto top = navigation->topViewController();
        // If the tap opened nothing, the settings screen itself would still be on top. Stopping
        // here keeps the check and the pop below from working on the wrong screen.
        ASSERT_NE(top, settings);
        EXPECT_TRUE(c.opened(*top)) << top->className();
        EXPECT_TRUE(top->hidesBottomBarWhenPushed());
        navigation->popViewControllerAnimated(false);
        // Whatever the screen asked for has ended, and its HUD or alert is gone. A reply may still
        // be on its way through the store's queue when the session is idle: wait for the HUD.
        ASSERT_TRUE(quiet());
        ASSERT_TRUE(driver.pumpUntil([&] { return !driver.find<HDProgressHUD>([](HDProgressHUD& hud) { return !hud.isHidden(); }); }, hangGuardSeconds));
        driver.advance(1);
        driver.settle();
        for (auto& alert : UIAlertView::visibleAlerts())
            alert->dismissWithClickedButtonIndex(0, false);
        driver.settle();
    }
}

TEST_F(SettingTab, SigningOutRemovesTheCredentialsAndUncoversTheSignInScreen)
{
    // Stores a full set of credentials first, so that the checks after signing out have something
    // whose removal they can show.
    TRUtility::updateLoggedinUserID(DevServer::kDemoUserID, DevServer::kDemoName, DevServer::kDemoPhone, "123456");
    size_t before = requestsTo("/app/account/applogin");
    ASSERT_TRUE(driver.tap(row(1, 4)));
    driver.advance(1);
    driver.settle();
    auto defaults = NSUserDefaults::standardUserDefaults();
    for (auto key : kCredentialKeys)
        EXPECT_FALSE(defaults->objectForKey(key).isString()) << key;
    // The mark under the user's own ID is no credential and has to survive signing out, unlike the
    // keys checked above.
    EXPECT_EQ(defaults->stringForKey(DevServer::kDemoUserID), "loginMark");
    EXPECT_EQ(login->presentedViewController(), nullptr);
    EXPECT_TRUE(login->view()->window());
    ASSERT_TRUE(quiet());
    EXPECT_EQ(requestsTo("/app/account/applogin"), before) << "no automatic sign-in after signing out";
}

} // namespace

namespace {

TEST_F(SettingTab, TheMenuWithItsCounterAndDotLooksAsRecorded)
{
    struct Case {
        long comment, total;
        const char* reference;
    };
    // The counter comes first and the dot second on the same screen, so the second picture also
    // shows that the number from the first is gone.
    for (auto c : { Case { 3, 5, "settings-counter" }, Case { 0, 2, "settings-dot" } }) {
        SCOPED_TRACE(c.reference);
        postFromWorker(c.comment, c.total);
        driver.advance(1);
        driver.settle();
        const char* sourceDir = std::getenv("TARVO_SOURCE_DIR");
        std::string path = std::string(sourceDir ? sourceDir : ".") + "/Tests/ViewController/Setting/References/" + c.reference + ".png";
        EXPECT_EQ(driver.compareWithReference(path), "");
    }
}

} // namespace
