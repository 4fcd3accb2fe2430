// A hurried member on the real tabs: seeded random taps on tabs, rows and "返回" at random
// moments, with the stand-in answering late or failing. After every step: each stack shows one
// screen and holds each controller once, a tap begun during a slide changed no stack and a back
// taken popped exactly one screen, every screen that believes it is shown is in the window, and
// no HUD stays once nothing is in flight. TARVO_TAB_WALK_SEEDS=n walks seeds 1 to n; by default
// 203 and 204 come first: 204, after 203, pushes a list in its last steps whose slide ends only at
// rest, so that list's first load and its HUD start after the walk's last step.
#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/MainTabsFixture.h"
#include "Tests/ViewController/SessionIdle.h"

#include "DataModel/TRDataCenter.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "ViewController/Function/TRFunctionViewController.h"
#include "ViewController/Function/TRHelpDetailViewController.h"
#include "ViewController/Function/TRVoteDetailViewController.h"
#include "ViewController/Function/TRVoteViewController.h"

#include <map>
#include <random>
#include <set>

namespace {
class TabWalk : public MainTabsFixture {
protected:
    void TearDown() override
    {
        standIn().clearFaults();
        waitUntilSessionIdle(driver);
        MainTabsFixture::TearDown();
    }

    // Every controller of the window: the tab bar's, their children and what they present.
    void collect(const std::shared_ptr<UIViewController>& controller,
        std::vector<std::shared_ptr<UIViewController>>& out)
    {
        if (!controller || std::find(out.begin(), out.end(), controller) != out.end())
            return;
        out.push_back(controller);
        for (auto& child : controller->childViewControllers())
            collect(child, out);
        collect(controller->presentedViewController(), out);
    }
    std::vector<std::shared_ptr<UIViewController>> controllers()
    {
        std::vector<std::shared_ptr<UIViewController>> all;
        collect(main, all);
        return all;
    }
    std::map<UINavigationController*, std::vector<UIViewController*>> stacks()
    {
        std::map<UINavigationController*, std::vector<UIViewController*>> result;
        for (auto& c : controllers())
            if (auto nav = std::dynamic_pointer_cast<UINavigationController>(c)) {
                auto& stack = result[nav.get()];
                for (auto& s : nav->viewControllers())
                    stack.push_back(s.get());
            }
        return result;
    }
    // The navigation controller the member sees: the selected tab's, or inside what is presented.
    std::shared_ptr<UINavigationController> shownNavigation()
    {
        std::shared_ptr<UIViewController> shown = main;
        while (auto presented = shown->presentedViewController())
            shown = presented;
        for (int depth = 0; depth < 8 && shown; ++depth) {
            if (auto nav = std::dynamic_pointer_cast<UINavigationController>(shown))
                return nav;
            auto tabs = std::dynamic_pointer_cast<UITabBarController>(shown);
            shown = tabs ? tabs->selectedViewController() : nullptr;
        }
        return nullptr;
    }
    std::vector<UIViewController*> presented()
    {
        std::vector<UIViewController*> chain;
        for (auto c = main->presentedViewController(); c; c = c->presentedViewController())
            chain.push_back(c.get());
        return chain;
    }
    static double now() { return VirtualClock::shared().now(); }
    double slideUntil = -1;
    std::string trail;

    static CGPoint centre(const std::shared_ptr<UIView>& view)
    {
        CGRect b = view->bounds();
        return view->convertPointToView({ CGRectGetMidX(b), CGRectGetMidY(b) }, nullptr);
    }

    void check(const std::string& where)
    {
        SCOPED_TRACE(where);
        for (auto& [nav, stack] : stacks()) {
            std::set<UIViewController*> unique(stack.begin(), stack.end());
            EXPECT_EQ(unique.size(), stack.size()) << "a controller twice in a stack";
            if (!nav->isViewLoaded())
                continue;
            size_t inView = 0;
            for (auto* c : stack) {
                EXPECT_EQ(c->parentViewController().get(), nav) << c->className();
                if (c->isViewLoaded() && c->view()->superview().get() == nav->view().get())
                    ++inView;
            }
            EXPECT_EQ(inView, stack.empty() ? 0u : 1u) << "screens shown in one stack";
        }
        for (auto& c : controllers())
            if (c->isAppeared()) {
                EXPECT_TRUE(c->isViewLoaded() && c->view()->window())
                    << c->className() << " believes it is shown";
            }
    }
};
} // namespace

TEST_F(TabWalk, HurriedTapsKeepEveryStackAndWhatIsShownTrue)
{
    std::vector<unsigned> seeds { 203, 204, 1, 2, 3 };
    if (const char* env = std::getenv("TARVO_TAB_WALK_SEEDS")) {
        seeds.clear();
        for (unsigned seed = 1; seed <= unsigned(std::atoi(env)); ++seed)
            seeds.push_back(seed);
    }
    const char* paths[] = { "/app/news/paginate", "/app/news/load", "/app/comment/load", "/app/feature/vote",
        "/app/feature/vote/detail", "/app/feature/help", "/app/feature/help/detail", "/app/activity",
        "/app/user/directory", "/app/message", "/app/association/group", "/app/sys/aboutTarvo",
        "/app/sys/aboutSystem" };
    for (unsigned seed : seeds) {
        if (HasFailure())
            break;
        std::mt19937 random(seed);
        trail = main->isAppeared() ? "" : "tab bar not appeared at the start\n";
        // The stand-in answers each path late, refused or not at all, by the seed.
        standIn().clearFaults();
        for (auto* path : paths) {
            DevServerFault fault;
            fault.delayMilliseconds = int(random() % 120);
            switch (random() % 6) {
            case 0:
                fault.httpStatus = 500;
                break;
            case 1:
                fault.dropConnection = true;
                break;
            default:
                break;
            }
            standIn().setFault(path, fault);
        }
        for (int step = 0; step < 40 && !HasFailure(); ++step) {
            std::string what = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            // Alerts and sheets are answered first, as a member must.
            if (auto alerts = UIAlertView::visibleAlerts(); !alerts.empty()) {
                alerts.back()->tapButtonAtIndex(0);
                driver.settle();
                continue;
            }
            if (auto sheets = UIActionSheet::visibleSheets(); !sheets.empty()) {
                sheets.back()->tapButtonAtIndex(
                    sheets.back()->cancelButtonIndex() >= 0 ? sheets.back()->cancelButtonIndex() : 0);
                driver.settle();
                continue;
            }
            auto before = stacks();
            auto presentedBefore = presented();
            // The model's own clock of slides, not the kit's switch: a stack or presentation
            // that changed starts a slide of 0.35 s or more from its tap.
            bool sliding = now() < slideUntil;
            auto nav = shownNavigation();
            size_t depth = nav ? nav->viewControllers().size() : 0;
            bool back = false;
            switch (random() % 6) {
            case 0: {
                auto bar = main->tabBar();
                size_t index = random() % main->viewControllers().size();
                what += " tab " + std::to_string(index);
                CGRect rect = bar->convertRectToView(bar->rectForItemAtIndex(index), driver.window().get());
                if (!main->presentedViewController() && main->isTabBarShown())
                    driver.tapAt({ CGRectGetMidX(rect), CGRectGetMidY(rect) });
                break;
            }
            case 1:
            case 2: {
                auto top = nav ? nav->topViewController() : nullptr;
                what += std::string(" row of ") + (top ? top->className() : "nothing");
                std::vector<std::shared_ptr<UITableViewCell>> cells;
                if (top && top->isViewLoaded())
                    for (auto& cell : driver.findAll<UITableViewCell>(top->view())) {
                        CGPoint p = centre(cell);
                        // Signing out would end the walk: that row is left alone.
                        bool signsOut = false;
                        for (auto& label : driver.findAll<UIView>(cell))
                            signsOut = signsOut || UITestDriver::textOf(*label) == "退出登录";
                        if (cell->window() && !signsOut && p.y > 70
                            && p.y < driver.window()->bounds().size.height - 55)
                            cells.push_back(cell);
                    }
                if (!cells.empty())
                    driver.tapAt(centre(cells[random() % cells.size()]));
                break;
            }
            case 3: {
                what += " back";
                auto button = driver.viewWithText("返回");
                if (button && button->window()) {
                    back = true;
                    driver.tapAt(centre(button));
                }
                break;
            }
            default:
                what += " wait";
                driver.advance(0.05 * double(random() % 12));
                break;
            }
            driver.settle();
            trail += what + (stacks() != before ? " (stack changed)" : "")
                + (presented() != presentedBefore ? " (presented changed)" : "")
                + (main->isAppeared() ? "" : " (tab bar not appeared)") + "\n";
            check(what);
            if (stacks() != before || presented() != presentedBefore)
                slideUntil = now() + 0.3;
            if (sliding) {
                EXPECT_TRUE(stacks() == before && presented() == presentedBefore)
                    << what << ": a tap begun during a slide changed what is shown";
            } else if (back && nav && depth >= 2 && shownNavigation() == nav
                && nav->viewControllers().size() != depth) {
                EXPECT_EQ(nav->viewControllers().size(), depth - 1) << what << ": one back pops one screen";
            }
        }
        // Everything in flight ends: no HUD is left, and what is shown is appeared. A slide the
        // last steps began ends first, as its screen's first load (with its HUD) goes out only
        // when the screen appears; only then is the session's idleness the end of every request.
        standIn().clearFaults();
        driver.advance(1);
        ASSERT_TRUE(waitUntilSessionIdle(driver));
        for (auto& alert : UIAlertView::visibleAlerts())
            alert->tapButtonAtIndex(0);
        ASSERT_TRUE(waitUntilSessionIdle(driver));
        driver.advance(1);
        check("seed " + std::to_string(seed) + " at rest");
        for (auto& hud : HDProgressHUD::allHUDsForView(driver.window()))
            EXPECT_TRUE(hud->isHidden()) << "seed " << seed << ": a HUD outlives its request\n" << trail;
        if (auto nav = shownNavigation(); nav && !main->presentedViewController()) {
            EXPECT_TRUE(nav->topViewController()->isAppeared())
                << "seed " << seed << ": " << nav->topViewController()->className()
                << " shown but not appeared (its stack " << (nav->isAppeared() ? "appeared" : "not appeared")
                << ", " << nav->viewControllers().size() << " deep; the tab bar "
                << (main->isAppeared() ? "appeared" : "not appeared") << ")\n"
                << trail;
        }
    }
}

// A member's action whose reply is held at the stand-in while the member moves on: pushes another
// screen over the one that sent it, switches tabs, or goes back, 0.1 s into that move's slide or
// after it; then the reply is let go. A plain model says what each reply may change: a delete
// removes the post from the store and closes the post's screens (the detail and what was opened
// over it) wherever the member is; a cast marks the vote and shows its results only on the vote in
// front (at once, or when the member comes back); a refused follow changes nothing and its alert
// shows only on the post in front. No other stack changes. By default each action meets each move
// once, 0.1 s into the slide or after it in turn (9 seeds); TARVO_TAB_WALK_SEEDS=n walks seeds 1 to
// n, the first 18 taking every action, move and moment once and later ones drawing them.
TEST_F(TabWalk, RepliesHeldWhileTheMemberMovesOnActOnTheirOwnScreen)
{
    // Signed in as the demo member on a session the stand-in knows, so that every action reaches
    // the service and the member owns the posts made for the walk.
    TRUtility::updateLoggedinUserID(DevServer::kDemoUserID, DevServer::kDemoName, DevServer::kDemoPhone, "");
    standIn().store().put(
        "session", "tab-walk-session", Value::makeDictionary({ { "userId", DevServer::kDemoUserID } }));
    TRUtility::updateSessionID("tab-walk-session");
    TRSessionManager::defaultManager()->setSessionID("tab-walk-session");
    std::vector<unsigned> seeds;
    if (const char* env = std::getenv("TARVO_TAB_WALK_SEEDS")) {
        for (unsigned seed = 1; seed <= unsigned(std::atoi(env)); ++seed)
            seeds.push_back(seed);
    } else {
        // Seed 1 + pick takes action pick % 3, move pick / 3 % 3, the early moment when pick >= 9.
        for (unsigned pick = 0; pick < 9; ++pick)
            seeds.push_back(1 + pick + 9 * ((pick % 3 + pick / 3) % 2));
    }
    // The function tab, where the posts and votes live.
    size_t functionTab = 0;
    for (size_t i = 0; i < main->viewControllers().size(); ++i)
        if (auto nav = std::dynamic_pointer_cast<UINavigationController>(main->viewControllers()[i]);
            nav && std::dynamic_pointer_cast<TRFunctionViewController>(nav->viewControllers().front()))
            functionTab = i;
    auto nav = std::static_pointer_cast<UINavigationController>(main->viewControllers()[functionTab]);
    auto tapTab = [&](size_t index) {
        auto bar = main->tabBar();
        CGRect rect = bar->convertRectToView(bar->rectForItemAtIndex(index), driver.window().get());
        driver.waitForInteraction();
        driver.tapAt({ CGRectGetMidX(rect), CGRectGetMidY(rect) });
        driver.settle();
    };
    auto seededVote = standIn().store().get("vote", "vote003");
    for (unsigned seed : seeds) {
        if (HasFailure())
            break;
        // The first 18 seeds take every action, move and moment once; later ones draw them.
        std::mt19937 random(seed);
        unsigned pick = seed <= 18 ? seed - 1 : unsigned(random());
        enum Action { Delete, Cast, Follow } action = Action(pick % 3);
        enum Move { Push, SwitchTab, Back } move = Move(pick / 3 % 3);
        double moment = pick / 9 % 2 ? 0.1 : 1.0;
        if (seed > 18)
            moment = 0.02 * double(1 + random() % 25);
        const char* actions[] = { "delete", "cast", "refused follow" };
        const char* moves[] = { "push", "tab switch", "back" };
        std::string what = "seed " + std::to_string(seed) + ": " + actions[action] + ", then " + moves[move]
            + " " + std::to_string(moment) + " s in";
        SCOPED_TRACE(what);
        UIAlertView::clearLog();
        tapTab(functionTab);
        nav->popToRootViewControllerAnimated(false);
        driver.settle();

        // The screen that sends the action, pushed on the function tab and loaded.
        std::string postID = "walk-post-" + std::to_string(seed);
        std::shared_ptr<UIViewController> sender;
        std::string path;
        if (action == Cast) {
            if (seededVote)
                standIn().store().put("vote", "vote003", *seededVote);
            if (auto stored = TRDataCenter::mainCenter()->voteWithIdentifier("vote003"))
                stored->setHasVoted(false);
            auto list = TRVoteViewController::make();
            nav->pushViewController(list, false);
            driver.settle();
            ASSERT_TRUE(driver.pumpUntil(
                [&] { return list->hasRequestData() && list->allRequests().empty(); }, hangGuardSeconds));
            auto detail = TRVoteDetailViewController::make();
            detail->voteID = "vote003";
            detail->type = 0;
            detail->setDelegate(list);
            nav->pushViewController(detail, false);
            driver.settle();
            ASSERT_TRUE(driver.pumpUntil(
                [&] { return detail->allRequests().empty() && detail->vote(); }, hangGuardSeconds));
            detail->selectOption(0);
            sender = detail;
            path = "/app/feature/vote/commitvote";
        } else {
            if (action == Delete) {
                standIn().store().put("help", postID,
                    Value::makeDictionary({ { "_id", postID }, { "title", "走查" }, { "content", "内容" },
                        { "type", 0 }, { "typeDetail", 0 }, { "isDiscuss", false },
                        { "userId", DevServer::kDemoUserID }, { "userName", DevServer::kDemoName },
                        { "status", 2 }, { "attentionNum", 0 }, { "commentCount", 0 },
                        { "addTime", int64_t(2) }, { "topCommentList", Value::makeArray() },
                        { "focusUserIds", Value::makeArray() } }));
            } else {
                DevServerFault refused;
                refused.httpStatus = 500;
                standIn().setFault("/app/feature/help/detail/comment/focus", refused);
            }
            auto detail = TRHelpDetailViewController::make();
            detail->helpID = action == Delete ? postID : "help001";
            nav->pushViewController(detail, false);
            driver.settle();
            ASSERT_TRUE(driver.pumpUntil(
                [&] { return detail->help() && detail->allRequests().empty(); }, hangGuardSeconds))
                << "appeared " << detail->isAppeared() << ", tab " << main->selectedIndex() << " of " << functionTab
                << ", presented " << bool(main->presentedViewController()) << ", alerts " << UIAlertView::log().size()
                << ", user " << TRUtility::loggedinUserID();
            sender = detail;
            path = action == Delete ? "/app/feature/help/delete" : "/app/feature/help/detail/comment/focus";
        }
        ASSERT_TRUE(waitUntilSessionIdle(driver));
        driver.advance(1);
        driver.settle();
        auto below = nav->viewControllers()[nav->viewControllers().size() - 2];
        std::vector<UIViewController*> upToBelow;
        for (auto& c : nav->viewControllers())
            if (c != sender)
                upToBelow.push_back(c.get());
        auto others = stacks();
        others.erase(nav.get());

        // The action, held at the stand-in.
        standIn().holdReplies(path);
        if (action == Cast)
            std::static_pointer_cast<TRVoteDetailViewController>(sender)->commitVote();
        else if (action == Delete)
            std::static_pointer_cast<TRHelpDetailViewController>(sender)->trHelpDetailCellDidTriggerDelete(
                nullptr);
        else
            std::static_pointer_cast<TRHelpDetailViewController>(sender)->trCommentHeaderViewDidTriggerFollow(
                nullptr);
        ASSERT_TRUE(driver.pumpUntil([&] { return standIn().heldReplyCount() == 1; }, hangGuardSeconds));

        // The member moves on.
        size_t otherTab = (functionTab + 1) % main->viewControllers().size();
        std::shared_ptr<UIViewController> over;
        switch (move) {
        case Push:
            if (action == Delete) {
                std::static_pointer_cast<TRHelpDetailViewController>(sender)->trHelpDetailCellDidTriggerEdit(
                    nullptr);
                over = nav->topViewController();
                ASSERT_NE(over, sender);
            } else {
                over = UIViewController::make();
                nav->pushViewController(over, true);
            }
            break;
        case SwitchTab:
            tapTab(otherTab);
            break;
        case Back: {
            auto back = driver.viewWithText("返回");
            ASSERT_TRUE(back);
            ASSERT_TRUE(driver.tap(back));
            break;
        }
        }
        std::vector<UIViewController*> moved;
        for (auto& c : nav->viewControllers())
            moved.push_back(c.get());
        driver.advance(moment);
        std::weak_ptr<UIViewController> weakSender = sender;
        sender.reset();
        standIn().releaseHeldReplies();
        ASSERT_TRUE(waitUntilSessionIdle(driver));
        driver.advance(1);
        driver.settle();

        // The model: the store, then which stack may change and what shows.
        if (action == Delete) {
            EXPECT_FALSE(TRDataCenter::mainCenter()->helpWithIdentifier(postID))
                << "the deleted post is still stored";
        } else if (action == Cast) {
            auto vote = TRDataCenter::mainCenter()->voteWithIdentifier("vote003");
            EXPECT_TRUE(vote && vote->hasVoted().boolValue()) << "the cast is not stored";
        }
        auto now = stacks();
        for (auto& [other, stack] : others)
            EXPECT_EQ(now[other], stack) << "another tab's stack changed";
        std::vector<UIViewController*> expected = moved;
        if (action == Delete)
            expected = upToBelow;
        EXPECT_EQ(now[nav.get()], expected) << "the function tab's stack";
        EXPECT_TRUE(UIAlertView::visibleAlerts().empty())
            << "an alert over another screen: " << UIAlertView::visibleAlerts().front()->message();

        // Back on the sender (when it is still there): its results or its alert show now.
        if (move != Back && action != Delete) {
            if (move == Push) {
                nav->popViewControllerAnimated(true);
            } else {
                tapTab(functionTab);
            }
            driver.advance(1);
            driver.settle();
            if (action == Cast) {
                auto results
                    = std::dynamic_pointer_cast<TRVoteDetailViewController>(nav->topViewController());
                ASSERT_TRUE(results);
                EXPECT_EQ(results->type, 1u) << "the results do not show when the member is back";
                EXPECT_EQ(nav->viewControllers()[nav->viewControllers().size() - 2], below);
            } else {
                auto alerts = UIAlertView::visibleAlerts();
                ASSERT_EQ(alerts.size(), 1u) << "the refused follow is not told when the member is back";
                EXPECT_EQ(alerts[0]->message(), "操作失败");
            }
        } else if (action == Follow) {
            EXPECT_TRUE(UIAlertView::log().empty()) << "an alert of a post the member left";
        }
        for (auto& alert : UIAlertView::visibleAlerts())
            alert->tapButtonAtIndex(0);
        standIn().clearFaults();
        standIn().store().remove("help", postID);
        ASSERT_TRUE(waitUntilSessionIdle(driver));
        driver.advance(1);
        EXPECT_TRUE(weakSender.expired() || move != Back) << "the screen left stays alive";
    }
    if (seededVote)
        standIn().store().put("vote", "vote003", *seededVote);
}
