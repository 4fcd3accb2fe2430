// A reply held at the stand-in and let go after the member moved on: what it changes in the store
// lands whatever the member did, and what it shows acts on its own screen only. A delete closes
// only the deleted post's screens, a cast shows its results only on the vote in front, and a
// covered screen's failure waits until the screen is in front again (and goes with it).
#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/Function/FunctionFixture.h"

#include "DataModel/TRDataCenter.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIAlertView.h"
#include "ViewController/Function/TRHelpDetailViewController.h"
#include "ViewController/Function/TRVoteDetailViewController.h"
#include "ViewController/Function/TRVoteViewController.h"

#include <algorithm>
#include <functional>

namespace {
class ReplyScreens : public FunctionFixture {
public:
    void TearDown() override
    {
        standIn().releaseHeldReplies();
        standIn().clearFaults();
        FunctionFixture::TearDown();
        for (auto& id : added)
            standIn().store().remove("help", id);
        for (auto& [id, record] : savedVotes) {
            if (record)
                standIn().store().put("vote", id, *record);
            if (auto vote = TRDataCenter::mainCenter()->voteWithIdentifier(id)) {
                vote->setHasVoted(false);
                TRDataCenter::mainCenter()->saveContext();
            }
        }
    }

    // A post of the signed-in member, opened over a root screen, loaded.
    std::shared_ptr<TRHelpDetailViewController> openOwnPost(const std::string& id)
    {
        Value record = Value::makeDictionary({ { "_id", id }, { "title", "回复测试" }, { "content", "内容" },
            { "type", 0 }, { "typeDetail", 0 }, { "isDiscuss", false }, { "userId", DevServer::kDemoUserID },
            { "userName", DevServer::kDemoName }, { "status", 2 }, { "attentionNum", 0 },
            { "commentCount", 0 }, { "addTime", int64_t(2) }, { "topCommentList", Value::makeArray() },
            { "focusUserIds", Value::makeArray() } });
        standIn().store().put("help", id, record);
        added.push_back(id);
        return openPost(id);
    }
    std::shared_ptr<TRHelpDetailViewController> openPost(const std::string& id)
    {
        show(UIViewController::make());
        auto detail = TRHelpDetailViewController::make();
        detail->helpID = id;
        detail->isDiscuss = false;
        push(detail);
        EXPECT_TRUE(driver.pumpUntil([&] { return detail->help() != nullptr; }, hangGuardSeconds));
        EXPECT_TRUE(quiet());
        driver.advance(1);
        return detail;
    }
    // The vote list, a casting detail of `id` pushed from it with option 0 chosen.
    std::shared_ptr<TRVoteDetailViewController> openCasting(const std::string& id)
    {
        // Each cast starts from the seeded vote: the stand-in refuses a second one.
        auto saved
            = std::find_if(savedVotes.begin(), savedVotes.end(), [&](auto& v) { return v.first == id; });
        if (saved == savedVotes.end())
            savedVotes.emplace_back(id, standIn().store().get("vote", id));
        else if (saved->second)
            standIn().store().put("vote", id, *saved->second);
        if (auto vote = TRDataCenter::mainCenter()->voteWithIdentifier(id))
            vote->setHasVoted(false);
        list = show(TRVoteViewController::make());
        EXPECT_TRUE(driver.pumpUntil(
            [&] { return list->hasRequestData() && list->allRequests().empty(); }, hangGuardSeconds));
        auto detail = TRVoteDetailViewController::make();
        detail->voteID = id;
        detail->type = 0;
        detail->setDelegate(list);
        push(detail);
        EXPECT_TRUE(driver.pumpUntil(
            [&] { return detail->allRequests().empty() && detail->vote(); }, hangGuardSeconds));
        EXPECT_TRUE(quiet());
        driver.advance(1);
        detail->selectOption(0);
        return detail;
    }
    // Holds the next reply on `path`, runs `send`, and waits until the stand-in holds it.
    void holdWhile(const std::string& path, const std::function<void()>& send)
    {
        standIn().holdReplies(path);
        send();
        ASSERT_TRUE(driver.pumpUntil([&] { return standIn().heldReplyCount() == 1; }, hangGuardSeconds));
    }
    // Lets the held reply go and waits until `answered`, without the clock moving (the reply
    // lands where the member is now, mid-slide if a slide is under way).
    void release(const std::function<bool()>& answered)
    {
        standIn().releaseHeldReplies();
        ASSERT_TRUE(NSRunLoop::main()->runUntil(
            [&] {
                driver.settle();
                return answered();
            },
            hangGuardSeconds));
    }
    std::vector<std::shared_ptr<UIViewController>> stack() const { return navigation->viewControllers(); }
    static bool storedHelp(const std::string& id)
    {
        return TRDataCenter::mainCenter()->helpWithIdentifier(id) != nullptr;
    }
    static bool voted(const std::string& id)
    {
        auto vote = TRDataCenter::mainCenter()->voteWithIdentifier(id);
        return vote && vote->hasVoted().boolValue();
    }

    std::vector<std::string> added;
    std::vector<std::pair<std::string, std::optional<Value>>> savedVotes;
    std::shared_ptr<TRVoteViewController> list;
};

// How far the member's move has gone when the reply lands.
struct Moment {
    const char* name;
    double after; // seconds of the clock from the move to the release
};
const Moment kMoments[] = { { "0.1 s into the slide", 0.1 }, { "after the slide", 1.0 } };
} // namespace

TEST_F(ReplyScreens, ADeleteClosesThePostsScreensWhereverTheStackStands)
{
    for (auto& moment : kMoments) {
        SCOPED_TRACE(moment.name);
        UIAlertView::clearLog();
        std::string id = std::string("reply-delete-") + (moment.after < 0.5 ? "a" : "b");
        auto detail = openOwnPost(id);
        auto root = stack().front();
        holdWhile("/app/feature/help/delete", [&] { detail->trHelpDetailCellDidTriggerDelete(nullptr); });
        // "编辑" while the delete is on its way: the edit form slides in over the detail.
        detail->trHelpDetailCellDidTriggerEdit(nullptr);
        auto form = navigation->topViewController();
        ASSERT_NE(form, detail);
        driver.advance(moment.after);
        release([&] { return detail->allRequests().empty(); });
        driver.advance(1);
        driver.settle();
        // The detail and the form opened over it are gone; the screen under them stays.
        EXPECT_EQ(stack(), (std::vector<std::shared_ptr<UIViewController>> { root }));
        EXPECT_FALSE(storedHelp(id));
        EXPECT_TRUE(UIAlertView::log().empty());
        EXPECT_TRUE(quiet());
    }
}

TEST_F(ReplyScreens, ACastShowsItsResultsOnlyOnTheVoteInFront)
{
    for (auto& moment : kMoments) {
        SCOPED_TRACE(moment.name);
        auto detail = openCasting("vote003");
        holdWhile("/app/feature/vote/commitvote", [&] { detail->commitVote(); });
        // Another screen slides in over the vote before its reply lands.
        auto over = UIViewController::make();
        navigation->pushViewController(over, true);
        driver.advance(moment.after);
        release([&] { return detail->allRequests().empty(); });
        driver.advance(1);
        driver.settle();
        EXPECT_TRUE(voted("vote003"));
        EXPECT_EQ(stack(), (std::vector<std::shared_ptr<UIViewController>> { list, detail, over }));
        // Back on the vote: its results take its place.
        navigation->popViewControllerAnimated(true);
        driver.advance(1);
        driver.settle();
        auto results = std::dynamic_pointer_cast<TRVoteDetailViewController>(navigation->topViewController());
        ASSERT_TRUE(results);
        EXPECT_NE(results, detail);
        EXPECT_EQ(results->type, 1u);
        EXPECT_EQ(results->voteID, "vote003");
        EXPECT_EQ(stack().size(), 2u);
        EXPECT_TRUE(quiet());
    }
}

// The member goes back while the reply is on its way: the store still takes the service's change,
// whether the reply lands during the back slide or after the screen went away.
TEST_F(ReplyScreens, ASuccessIsStoredAfterTheMemberLeftItsScreen)
{
    struct Case {
        const char* name;
        std::function<std::weak_ptr<UIViewController>(ReplyScreens&, const std::string& suffix)> start;
        std::function<bool(const std::string& suffix)> stored;
    };
    const Case cases[] = {
        { "a deleted post",
            [](ReplyScreens& t, const std::string& suffix) {
                auto detail = t.openOwnPost("reply-left-" + suffix);
                t.holdWhile(
                    "/app/feature/help/delete", [&] { detail->trHelpDetailCellDidTriggerDelete(nullptr); });
                return std::weak_ptr<UIViewController>(detail);
            },
            [](const std::string& suffix) { return !storedHelp("reply-left-" + suffix); } },
        { "a cast vote",
            [](ReplyScreens& t, const std::string&) {
                auto detail = t.openCasting("vote003");
                t.holdWhile("/app/feature/vote/commitvote", [&] { detail->commitVote(); });
                return std::weak_ptr<UIViewController>(detail);
            },
            [](const std::string&) { return voted("vote003"); } },
    };
    for (auto& c : cases)
        for (auto& moment : kMoments) {
            SCOPED_TRACE(std::string(c.name) + ", " + moment.name);
            std::string suffix = moment.after < 0.5 ? "a" : "b";
            auto screen = c.start(*this, suffix);
            auto below = stack()[stack().size() - 2];
            navigation->popViewControllerAnimated(true);
            driver.advance(moment.after);
            standIn().releaseHeldReplies();
            ASSERT_TRUE(quiet());
            ASSERT_TRUE(driver.pumpUntil([&] { return c.stored(suffix); }, hangGuardSeconds));
            driver.advance(1);
            driver.settle();
            EXPECT_EQ(navigation->topViewController(), below);
            EXPECT_TRUE(screen.expired());
        }
}

// A failure of a covered screen waits until the screen is in front again; one of a screen the
// member left is never shown.
TEST_F(ReplyScreens, ACoveredScreensFailureShowsWhenItIsInFrontAgain)
{
    for (bool comesBack : { true, false }) {
        SCOPED_TRACE(comesBack ? "the member comes back" : "the member leaves");
        UIAlertView::clearLog();
        auto detail = openPost("help001");
        DevServerFault fault;
        fault.httpStatus = 500;
        standIn().setFault("/app/feature/help/detail/comment/focus", fault);
        holdWhile("/app/feature/help/detail/comment/focus",
            [&] { detail->trCommentHeaderViewDidTriggerFollow(nullptr); });
        auto over = UIViewController::make();
        navigation->pushViewController(over, true);
        driver.advance(0.1);
        release([&] { return detail->allRequests().empty(); });
        driver.advance(1);
        driver.settle();
        EXPECT_TRUE(UIAlertView::visibleAlerts().empty()) << UIAlertView::visibleAlerts().front()->message();
        if (comesBack) {
            navigation->popViewControllerAnimated(true);
        } else {
            // Back past the post: the detail leaves with the screen over it.
            navigation->popToViewController(stack().front(), true);
        }
        driver.advance(1);
        driver.settle();
        auto alerts = UIAlertView::visibleAlerts();
        if (comesBack) {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0]->message(), "操作失败");
            alerts[0]->dismissWithClickedButtonIndex(0, false);
        } else {
            EXPECT_TRUE(alerts.empty());
        }
        standIn().clearFaults();
        EXPECT_TRUE(quiet());
    }
}
