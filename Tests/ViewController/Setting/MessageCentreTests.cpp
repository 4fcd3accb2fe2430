// The message centre against the stand-in: the fetch and its notices, folding, where each message
// leads, the read marks and their consume, and the failure roads.
#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/Setting/SettingFixture.h"
#include "Tests/ViewController/StoredObjects.h"

#include "App/Walk/WalkSignIn.h"
#include "DataModel/Information.h"
#include "DataModel/MatchLocal.h"
#include "DataModel/MessageContents.h"
#include "DataModel/Vote.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/Net/SCNetworkReachability.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Activity/TRActivityDetailViewController.h"
#include "ViewController/Activity/TRDirectMatchViewController.h"
#include "ViewController/Common/TRPendingRequests.h"
#include "ViewController/Function/TRHelpDetailViewController.h"
#include "ViewController/Function/TRVoteDetailViewController.h"
#include "ViewController/News/TRInformationDetailViewController.h"
#include "ViewController/Setting/TRSettingMessageViewController.h"
#include "Widgets/HDProgressHUD.h"

#include "DataModel/TRWorkingFolder.h"
#include "Networking/TRGetMessageRequest.h"

#include <latch>
#include <map>
#include <thread>

namespace {

Value record(const std::string& id, const std::string& type, Value content)
{
    return Value::makeDictionary({ { "_id", id }, { "messageType", type }, { "content", content },
        { "addTime", int64_t(1700000000000) } });
}

Value comment(const std::string& id, const std::string& topicType, const std::string& topicId)
{
    return record(id, "COMMENT",
        Value::makeDictionary({ { "msg", "评论了" + topicType }, { "topicType", topicType },
            { "topicId", topicId },
            { "commentUser", Value::makeDictionary({ { "name", "李娜" }, { "userFace", "not a url" } }) } }));
}

class MessageCentre : public SettingFixture {
protected:
    void SetUp() override
    {
        SettingFixture::SetUp();
        SCNetworkReachability::setFlagsProviderForTesting(
            [this](const SCNetworkReachability::Target&) -> std::optional<uint32_t> {
                return reachable ? kSCNetworkReachabilityFlagsReachable : 0u;
            });
        auto signedIn = walkSignIn(standIn());
        ASSERT_TRUE(signedIn.ok());
        UIApplication::sharedApplication()->cancelAllLocalNotifications();
        ASSERT_TRUE(removeStoredObjects("Message"));
    }
    void TearDown() override
    {
        SettingFixture::TearDown();
        SCNetworkReachability::setFlagsProviderForTesting(nullptr);
    }

    // The message centre on top of a navigation stack, after its first appearance's fetch.
    std::shared_ptr<TRSettingMessageViewController> open()
    {
        auto root = UIViewController::make();
        navigation = UINavigationController::withRootViewController(root);
        driver.setRootViewController(navigation);
        driver.settle();
        auto screen = TRSettingMessageViewController::make();
        navigation->pushViewController(screen, false);
        driver.settle();
        // The reply is stored, then handled on the main queue; the consume it sends goes out.
        EXPECT_TRUE(driver.pumpUntil([&] { return screen->allRequests().empty(); }, hangGuardSeconds));
        driver.settle();
        EXPECT_TRUE(quiet());
        driver.advance(1);
        driver.settle();
        return screen;
    }
    std::vector<std::string> consumeBodies()
    {
        std::vector<std::string> bodies;
        for (auto& r : standIn().requests())
            if (r.method == "POST" && r.path == "/app/message")
                bodies.push_back(r.body);
        return bodies;
    }
    void tapRow(const std::shared_ptr<TRSettingMessageViewController>& screen, long section, long row)
    {
        auto table = screen->tableView.lock();
        table->scrollToRowAtIndexPath(
            NSIndexPath::indexPathForRow(row, section), UITableViewScrollPositionMiddle, false);
        driver.settle();
        auto cell = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, section));
        ASSERT_NE(cell, nullptr);
        ASSERT_TRUE(driver.tap(cell));
        driver.settle();
    }

    bool reachable { true };
    std::shared_ptr<UINavigationController> navigation;
};

TEST_F(MessageCentre, TheReplyIsStoredItsNoticesNotifiedAndConsumed)
{
    Value list = Value::makeArray({ comment("m-c1", "help", "help001"), comment("m-c2", "news", "news001"),
        record(
            "m-i1", "INVITE", Value::makeDictionary({ { "msg", "邀请你参加" }, { "activityId", "act001" } })),
        record("m-o1", "OTHER", Value::makeDictionary({ { "msg", "系统通知一" } })),
        record("m-o2", "OTHER", Value::makeDictionary({ { "msg", "" } })),
        record("m-o3", "OTHER", Value::makeDictionary({ { "msg", "系统通知三" } })),
        record("m-x1", "UNKNOWN", Value::makeDictionary({})) });
    standIn().setReplyBody("/app/message", list);
    auto screen = open();
    EXPECT_TRUE(screen->hasRequestMessage());
    EXPECT_EQ(screen->comments().size(), 2u);
    EXPECT_EQ(screen->invites().size(), 1u);
    EXPECT_EQ(HDProgressHUD::HUDForView(UIApplication::sharedApplication()->windows().front()), nullptr);
    auto& notes = UIApplication::sharedApplication()->scheduledLocalNotifications();
    ASSERT_EQ(notes.size(), 2u) << "only notices with text are notified";
    EXPECT_EQ(notes[0]->alertBody, "系统通知一");
    EXPECT_EQ(notes[1]->alertBody, "系统通知三");
    auto bodies = consumeBodies();
    ASSERT_FALSE(bodies.empty());
    EXPECT_EQ(NSJSONSerialization::JSONObjectWithString(bodies.back(), 0).value(),
        Value::makeArray({ "m-o1", "m-o2", "m-o3" }));

    // Folding: header and footer only, then the messages between them.
    auto table = screen->tableView.lock();
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
    screen->TRSettingMessageHeaderViewDidClickAtSection(0);
    EXPECT_EQ(table->numberOfRowsInSection(0), 4);
    driver.settle();
    auto header = std::dynamic_pointer_cast<TRSettingMessageCommentHeaderView>(
        table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->countButton.lock()->titleForState(UIControlStateNormal), "2");
    EXPECT_EQ(header->arrowImageView.lock()->image()->imageOrientation(), UIImageOrientationDownMirrored);
    screen->TRSettingMessageHeaderViewDidClickAtSection(0);
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
}

TEST_F(MessageCentre, EachMessageOpensItsTarget)
{
    Value match
        = Value::makeDictionary({ { "name1", "王勇" }, { "userFace1", "http://127.0.0.1/none.png" } });
    Value list = Value::makeArray({ comment("r-c-help", "help", "help001"),
        comment("r-c-vote", "vote", "vote-none"), comment("r-c-disc", "discussion", "disc001"),
        record("r-i", "INVITE", Value::makeDictionary({ { "msg", "邀请" }, { "activityId", "act001" } })),
        record("r-m", "MATCHING", Value::makeDictionary({ { "msg", "配对" }, { "display", match } })),
        record("r-f", "FRIEND",
            Value::makeDictionary(
                { { "msg", "关注" }, { "topicType", "help" }, { "topicId", "help002" } })) });
    standIn().setReplyBody("/app/message", list);
    auto screen = open();
    standIn().clearFaults();
    for (int section = 0; section < 4; ++section)
        screen->TRSettingMessageHeaderViewDidClickAtSection(section);

    struct Case {
        const char* id;
        std::function<bool(UIViewController*)> pushed; // nullptr: nothing is pushed
    };
    const Case cases[] = {
        { "r-c-help",
            [](UIViewController* c) {
                auto d = dynamic_cast<TRHelpDetailViewController*>(c);
                return d && d->helpID == "help001";
            } },
        { "r-c-vote",
            [](UIViewController* c) {
                auto d = dynamic_cast<TRVoteDetailViewController*>(c);
                return d && d->voteID == "vote-none" && d->type == 0;
            } },
        { "r-c-disc", nullptr },
        { "r-i",
            [](UIViewController* c) {
                auto d = dynamic_cast<TRActivityDetailViewController*>(c);
                return d && d->activityID() == "act001" && !d->isHistory();
            } },
        { "r-m",
            [](UIViewController* c) {
                auto d = dynamic_cast<TRDirectMatchViewController*>(c);
                return d && d->match && d->match->name1 == "王勇";
            } },
        { "r-f",
            [](UIViewController* c) {
                auto d = dynamic_cast<TRHelpDetailViewController*>(c);
                return d && d->helpID == "help002";
            } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.id);
        long section = -1, row = -1;
        const std::vector<std::shared_ptr<Message>>* lists[]
            = { &screen->comments(), &screen->invites(), &screen->matches(), &screen->favourite() };
        for (int s = 0; s < 4; ++s)
            for (size_t i = 0; i < lists[s]->size(); ++i)
                if ((*lists[s])[i]->identifier().stringValue() == c.id)
                    section = s, row = long(i) + 1;
        ASSERT_GE(section, 0);
        tapRow(screen, section, row);
        ASSERT_TRUE(quiet());
        // The reply's step runs on the main queue after the manager has let the request go.
        if (c.pushed)
            driver.pumpUntil([&] { return navigation->topViewController() != screen; }, hangGuardSeconds);
        driver.advance(1);
        driver.settle();
        auto top = navigation->topViewController();
        if (!c.pushed) {
            EXPECT_EQ(top, screen);
            continue;
        }
        EXPECT_TRUE(c.pushed(top.get())) << top->className();
        navigation->popViewControllerAnimated(false);
        driver.settle();
        // The screen just left may have answered its first load already (the missing vote's with
        // an alert): wait for what is in flight and close what it showed, so it does not cover
        // the next row's tap; a HUD hidden meanwhile fades out on the clock.
        ASSERT_TRUE(quiet());
        for (auto& alert : UIAlertView::visibleAlerts())
            alert->dismissWithClickedButtonIndex(0, false);
        driver.advance(1);
        driver.settle();
        ASSERT_EQ(HDProgressHUD::HUDForView(UIApplication::sharedApplication()->windows().front()), nullptr);
    }
    // A second tap records nothing more; leaving consumes each read message once.
    tapRow(screen, 0, 3);
    EXPECT_EQ(screen->consumedIDs().size(), 6u);
    size_t before = consumeBodies().size();
    screen->back();
    ASSERT_TRUE(quiet());
    auto bodies = consumeBodies();
    ASSERT_EQ(bodies.size(), before + 1);
    EXPECT_EQ(NSJSONSerialization::JSONObjectWithString(bodies.back(), 0).value().array()->size(), 6u);
}

TEST_F(MessageCentre, LeavingBeforeTheReplyTakesItsHUDAlong)
{
    // The screen is gone before its fetch answers: nothing is left to hide the HUD that
    // covers the window and swallows every touch.
    auto root = UIViewController::make();
    navigation = UINavigationController::withRootViewController(root);
    driver.setRootViewController(navigation);
    driver.settle();
    DevServerFault slow;
    slow.delayMilliseconds = 300;
    standIn().setFault("/app/message", slow);
    {
        auto screen = TRSettingMessageViewController::make();
        navigation->pushViewController(screen, false);
        driver.settle();
        ASSERT_EQ(screen->allRequests().size(), 1u);
        screen->back();
        driver.advance(1);
    }
    ASSERT_TRUE(quiet());
    driver.advance(1);
    auto hud = driver.find<HDProgressHUD>();
    EXPECT_TRUE(!hud || hud->isHidden());
}

// The list's reply hides the HUD the centre showed for it, not the topmost one on the window: one
// that another screen showed over it meanwhile, for a request of its own, stays up.
TEST_F(MessageCentre, ItsReplyHidesItsOwnHUDNotOneShownOverIt)
{
    standIn().setReplyBody("/app/message", Value::makeArray({ comment("o-c1", "news", "news001") }));
    standIn().holdReplies("/app/message");
    auto root = UIViewController::make();
    navigation = UINavigationController::withRootViewController(root);
    driver.setRootViewController(navigation);
    driver.settle();
    auto screen = TRSettingMessageViewController::make();
    navigation->pushViewController(screen, false);
    ASSERT_TRUE(driver.pumpUntil([&] { return standIn().heldReplyCount() == 1; }, hangGuardSeconds));
    auto window = UIApplication::sharedApplication()->windows().front();
    auto own = HDProgressHUD::HUDForView(window);
    ASSERT_NE(own, nullptr);
    auto other = TRPendingRequests<>::hudOnFirstWindow();
    ASSERT_EQ(HDProgressHUD::HUDForView(window), other);

    standIn().releaseHeldReplies();
    ASSERT_TRUE(driver.pumpUntil([&] { return screen->allRequests().empty(); }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    driver.advance(1);
    driver.settle();
    EXPECT_EQ(screen->comments().size(), 1u);
    EXPECT_TRUE(own->isHidden() || own->isHiding());
    EXPECT_FALSE(other->isHiding()) << "another screen's HUD was hidden by the centre's reply";
    EXPECT_FALSE(other->isHidden());
    EXPECT_EQ(HDProgressHUD::HUDForView(window), other);
    other->hide(false);
}

// The reply is over for the session once its delegate has handed it to a background store; the
// screen hears of it, and hides its HUD, only when that store has stored it. Until then nothing counts
// as idle, so that a wait for idleness (as every walk takes before it looks for HUDs left behind)
// waits for what the member will see. A background store of the test's own has stored the reply's
// message before it and holds that claim, and the background turn, until it saves, so the reply's
// store waits behind it for as long as the test needs. Its context is made on a thread of its own:
// one first asked for on the main thread (where a sync onto a global queue runs its block) is a
// main-queue context, whose claims go at the end of each upsert, and would hold nothing.
TEST_F(MessageCentre, AReplyStillBeingStoredKeepsTheSessionBusyUntilItsScreenHeardIt)
{
    standIn().setReplyBody("/app/message", Value::makeArray({ comment("m-held", "news", "news001") }));
    auto holder = TRDataCenter::make();
    std::thread([&] {
        holder->managedObjectContext()->performBlockAndWait([&] {
            holder->newMessageWithJsonObject(comment("m-holder", "news", "news002"));
            holder->newMessageWithJsonObject(comment("m-held", "news", "news-stale"));
        });
    }).join();
    ASSERT_EQ(holder->managedObjectContext()->concurrencyType(), NSPrivateQueueConcurrencyType);
    auto root = UIViewController::make();
    navigation = UINavigationController::withRootViewController(root);
    driver.setRootViewController(navigation);
    driver.settle();
    auto screen = TRSettingMessageViewController::make();
    navigation->pushViewController(screen, false);
    driver.settle();
    // The session is done with the request; its reply waits in the store (the holder's block is over,
    // so the block under way is the reply's).
    auto manager = TRSessionManager::defaultManager();
    ASSERT_TRUE(driver.pumpUntil(
        [&] {
            return manager->launchingRequests().empty() && manager->sessionRequestsArray().empty()
                && manager->sessionOperationQueue()->operationCount() == 0
                && NSManagedObjectContext::blocksUnderWay() > 0;
        },
        hangGuardSeconds));
    driver.settle();
    auto window = UIApplication::sharedApplication()->windows().front();
    auto hud = HDProgressHUD::HUDForView(window);
    ASSERT_NE(hud, nullptr);
    EXPECT_FALSE(sessionIsIdle()) << "idle while a reply is still being stored";
    EXPECT_FALSE(hud->isHiding());
    EXPECT_EQ(screen->allRequests().size(), 1u);

    // The holder saves; the reply's store takes the turn, stores its message over the holder's and
    // the screen hears of it.
    holder->managedObjectContext()->performBlock([holder] { holder->saveContext(); });
    ASSERT_TRUE(quiet());
    EXPECT_TRUE(hud->isHiding() || hud->isHidden());
    EXPECT_TRUE(screen->allRequests().empty());
    std::map<std::string, std::string> shown;
    for (auto& message : screen->comments()) {
        auto content = std::dynamic_pointer_cast<CommentMessageContent>(message->messageContent());
        shown[message->identifier().stringValue()] = content ? content->topicId.value_or("") : "";
    }
    EXPECT_EQ(shown, (std::map<std::string, std::string> { { "m-held", "news001" }, { "m-holder", "news002" } }));
}

TEST_F(MessageCentre, FailuresAndAnUnreachableNetwork)
{
    // Unreachable: nothing is fetched, and leaving still consumes an empty list.
    reachable = false;
    size_t fetches = requestsTo("/app/message");
    auto quietScreen = open();
    EXPECT_EQ(requestsTo("/app/message"), fetches) << "no fetch without a network";
    quietScreen->back();
    ASSERT_TRUE(quiet());
    EXPECT_EQ(consumeBodies().back(), "[]");
    reachable = true;

    // A news item that is not stored and comes back without an id: "解析失败", nothing pushed.
    standIn().setReplyBody("/app/message", Value::makeArray({ comment("f-c-news", "news", "news-missing") }));
    standIn().setReplyBody("/app/news/load", Value::makeDictionary({ { "title", "无标识" } }));
    auto screen = open();
    screen->TRSettingMessageHeaderViewDidClickAtSection(0);
    UIAlertView::clearLog();
    tapRow(screen, 0, 1);
    ASSERT_TRUE(quiet());
    // The reply's step runs on the main queue after the manager has let the request go.
    driver.pumpUntil([] { return !UIAlertView::log().empty(); }, hangGuardSeconds);
    driver.settle();
    EXPECT_EQ(alertMessages(), std::vector<std::string> { "解析失败" });
    EXPECT_EQ(navigation->topViewController(), screen);
    driver.tapAlertButton("确定");

    // The list refused: "网络不可用，加载失败".
    standIn().clearFaults();
    DevServerFault refused;
    refused.httpStatus = 500;
    standIn().setFault("/app/message", refused);
    UIAlertView::clearLog();
    open();
    driver.pumpUntil([] { return !UIAlertView::log().empty(); }, hangGuardSeconds);
    EXPECT_EQ(alertMessages(), std::vector<std::string> { "网络不可用，加载失败" });
    driver.tapAlertButton("确定");
}

} // namespace

namespace {

TEST_F(MessageCentre, TopicsNotStoredAreFetchedUnderTheHUDAndVotesOpenByTheirState)
{
    // Votes in the store: one voted, one closed, one open; a fourth is not stored.
    auto center = TRDataCenter::mainCenter();
    int64_t now = int64_t(Date::now().timeIntervalSince1970 * 1000);
    center
        ->newVoteWithJsonObject(
            Value::makeDictionary({ { "_id", "v-voted" }, { "deadLine", now + 86400000 } }))
        ->setHasVoted(true);
    center->newVoteWithJsonObject(
        Value::makeDictionary({ { "_id", "v-closed" }, { "deadLine", now - 86400000 } }));
    center->newVoteWithJsonObject(
        Value::makeDictionary({ { "_id", "v-open" }, { "deadLine", now + 86400000 } }));
    center->saveContext();
    Value list
        = Value::makeArray({ comment("t-news", "news", "news002"), comment("t-act", "activity", "act003"),
            comment("t-voted", "vote", "v-voted"), comment("t-closed", "vote", "v-closed"),
            comment("t-open", "vote", "v-open"), comment("t-none", "vote", "v-none") });
    standIn().setReplyBody("/app/message", list);
    auto screen = open();
    standIn().clearFaults();
    screen->TRSettingMessageHeaderViewDidClickAtSection(0);
    driver.settle();
    DevServerFault slow;
    slow.delayMilliseconds = 300;
    standIn().setFault("/app/news/load", slow);
    standIn().setFault("/app/activity", slow);

    struct Case {
        const char* id;
        bool fetched;
        std::function<bool(UIViewController*)> pushed;
    };
    const Case cases[] = {
        { "t-news", true,
            [](UIViewController* c) {
                auto d = dynamic_cast<TRInformationDetailViewController*>(c);
                return d && d->information && d->information->identifier().stringValue() == "news002";
            } },
        { "t-act", true,
            [](UIViewController* c) {
                auto d = dynamic_cast<TRActivityDetailViewController*>(c);
                return d && d->activityID() == "act003" && !d->isHistory();
            } },
        { "t-voted", false,
            [](UIViewController* c) {
                auto d = dynamic_cast<TRVoteDetailViewController*>(c);
                return d && d->type == 1;
            } },
        { "t-closed", false,
            [](UIViewController* c) {
                auto d = dynamic_cast<TRVoteDetailViewController*>(c);
                return d && d->type == 1;
            } },
        { "t-open", false,
            [](UIViewController* c) {
                auto d = dynamic_cast<TRVoteDetailViewController*>(c);
                return d && d->type == 0;
            } },
        { "t-none", false,
            [](UIViewController* c) {
                auto d = dynamic_cast<TRVoteDetailViewController*>(c);
                return d && d->type == 0;
            } },
    };
    auto window = UIApplication::sharedApplication()->windows().front();
    for (auto& c : cases) {
        SCOPED_TRACE(c.id);
        long row = -1;
        for (size_t i = 0; i < screen->comments().size(); ++i)
            if (screen->comments()[i]->identifier().stringValue() == c.id)
                row = long(i) + 1;
        ASSERT_GT(row, 0);
        tapRow(screen, 0, row);
        EXPECT_EQ(HDProgressHUD::HUDForView(window) != nullptr, c.fetched) << "the HUD lies over the fetch";
        EXPECT_EQ(screen->allRequests().size(), c.fetched ? 1u : 0u);
        ASSERT_TRUE(
            driver.pumpUntil([&] { return navigation->topViewController() != screen; }, hangGuardSeconds));
        driver.advance(1);
        driver.settle();
        auto top = navigation->topViewController();
        EXPECT_TRUE(c.pushed(top.get())) << top->className();
        navigation->popViewControllerAnimated(false);
        driver.settle();
        ASSERT_TRUE(quiet());
        // What the opened screen left over the window (its own HUD) goes with it.
        HDProgressHUD::hideAllHUDsForView(window, false);
        driver.advance(1);
        driver.settle();
        for (auto& alert : UIAlertView::visibleAlerts())
            alert->dismissWithClickedButtonIndex(0, false);
    }
}

// The reply's contents are archived side by side before the upserts: each stored message must get
// its own record's archive, whatever is skipped between (notices, records without an id, contents
// that are no dictionary and so leave the stored one alone, a content that cannot be archived).
TEST_F(MessageCentre, EachStoredMessageGetsItsOwnRecordsArchivedContent)
{
    auto center = TRDataCenter::mainCenter();
    Value kept = Value::makeDictionary({ { "msg", "之前的" } });
    center->newMessageWithJsonObject(record("m-kept-text", "COMMENT", kept));
    center->newMessageWithJsonObject(record("m-kept-missing", "COMMENT", kept));

    Value list = Value::makeArray();
    std::map<std::string, Value> expected; // identifier -> the stored content's bytes
    for (int n = 0; n < 40; ++n) {
        std::string id = "m-" + std::to_string(n);
        Value content = Value::makeDictionary({ { "msg", "第" + std::to_string(n) + "条" }, { "n", n } });
        if (n % 7 == 3)
            list.append(record("notice-" + std::to_string(n), "OTHER", content));
        if (n % 11 == 5)
            list.append(
                Value::makeDictionary({ { "messageType", "COMMENT" }, { "content", content } })); // no id
        list.append(record(id, n % 2 ? "INVITE" : "COMMENT", content));
        expected[id] = TRArchivedData(content);
    }
    list.append(record("m-kept-text", "COMMENT", "not a dictionary"));
    list.append(Value::makeDictionary({ { "_id", "m-kept-missing" }, { "messageType", "COMMENT" } }));
    expected["m-kept-text"] = expected["m-kept-missing"] = TRArchivedData(kept);
    Value unwritable = Value::makeDictionary({ { "msg",
        std::string("a\xff"
                    "b") } });
    list.append(record("m-unwritable", "COMMENT", unwritable));
    expected["m-unwritable"] = Value::null();
    ASSERT_TRUE(TRArchivedData(unwritable).isNull());

    auto notices = TRSettingMessageViewController::storeMessageList(*center, list);
    EXPECT_EQ(notices.size(), 6u);
    for (auto& [id, bytes] : expected) {
        auto message = center->messageWithIdentifier(id);
        ASSERT_NE(message, nullptr) << id;
        EXPECT_EQ(message->valueForKey("content"), bytes) << id;
    }
    EXPECT_EQ(center->messageWithIdentifier("notice-3"), nullptr);
}

// Two replies of the same 300 new messages reach the screen at once (each stored on a store
// object of its own): the centre holds 300 unread messages, not 600, and so does the file. The
// replies' texts differ, so that the one stored second changes its records and saves too (a
// reply the store already holds unchanged would leave nothing to save).
TEST_F(MessageCentre, TwoRepliesStoredAtOnceKeepEachMessageOnce)
{
    auto screen = open();
    Value list = Value::makeArray();
    Value again = Value::makeArray();
    std::vector<std::string> ids;
    for (int n = 0; n < 300; ++n) {
        ids.push_back("twice-" + std::to_string(n));
        list.append(record(
            ids.back(), "COMMENT", Value::makeDictionary({ { "msg", "第" + std::to_string(n) + "条" } })));
        again.append(record(
            ids.back(), "COMMENT", Value::makeDictionary({ { "msg", "又第" + std::to_string(n) + "条" } })));
    }
    BackgroundSaves saves;
    auto first = TRGetMessageRequest::make();
    auto second = TRGetMessageRequest::make();
    std::latch start(2);
    std::thread one([&] {
        start.arrive_and_wait();
        screen->trGetMessageRequestDidReceiveMessageList(*first, list);
    });
    std::thread other([&] {
        start.arrive_and_wait();
        screen->trGetMessageRequestDidReceiveMessageList(*second, again);
    });
    one.join();
    other.join();
    // Never launched, so nothing else lets their sessions go.
    first->finishSession();
    second->finishSession();
    ASSERT_TRUE(driver.pumpUntil([&] { return saves.count() == 2u; }, hangGuardSeconds));
    driver.settle();
    size_t unread = 0;
    for (auto& message : TRDataCenter::mainCenter()->messagesWithMessageType("COMMENT").value_or(
             std::vector<std::shared_ptr<Message>> {}))
        unread += message->identifier().stringValue().rfind("twice-", 0) == 0;
    EXPECT_EQ(unread, 300u);
    size_t twice = 0;
    for (auto& id : ids)
        twice += storedCount("Message", id) != 1;
    EXPECT_EQ(twice, 0u);
    TRDataCenter::waitForWriter();
    auto file = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    auto coordinator = NSPersistentStoreCoordinator::make(TRDataCenter::mainCenter()->managedObjectModel());
    ASSERT_TRUE(coordinator
                    ->addPersistentStoreWithType(NSSQLiteStoreType,
                        TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite")
                    .ok());
    file->setPersistentStoreCoordinator(coordinator);
    auto request = NSFetchRequest::make("Message");
    std::vector<Value> wanted(ids.begin(), ids.end());
    request->setPredicate(NSPredicate::in("identifier", wanted));
    size_t inFile = 0;
    file->performBlockAndWait([&] { inFile = file->executeFetchRequest(*request).valueOr({}).size(); });
    EXPECT_EQ(inFile, 300u);
}

TEST_F(MessageCentre, CellsShowOnlyTheirOwnTypeAndAnEmptyCountHides)
{
    auto cell = UINib::firstObject<TRSettingMessageCommentCell>(
        UINib::loadNibNamed("TRSettingMessageCommentCell", nullptr));
    ASSERT_NE(cell, nullptr);
    auto center = TRDataCenter::mainCenter();
    auto shown = center->newMessageWithJsonObject(comment("c-shown", "help", "help001"));
    auto other = center->newMessageWithJsonObject(record(
        "c-other", "INVITE", Value::makeDictionary({ { "msg", "邀请" }, { "activityId", "act001" } })));
    cell->setMessage(shown);
    cell->showLayout();
    EXPECT_EQ(cell->commentLabel.lock()->text(), "评论了help");
    EXPECT_EQ(cell->userNameLabel.lock()->text(), "李娜");
    EXPECT_EQ(cell->portraitImageView.lock()->image()->name(), "button_avatar_default")
        << "a malformed portrait address keeps the placeholder";
    cell->setMessage(other);
    cell->showLayout();
    EXPECT_EQ(cell->commentLabel.lock()->text(), "评论了help") << "a message of another type changes nothing";

    auto header = UINib::firstObject<TRSettingMessageCommentHeaderView>(
        UINib::loadNibNamed("TRSettingMessageCommentHeaderView", nullptr));
    ASSERT_NE(header, nullptr);
    header->setCount(3);
    EXPECT_FALSE(header->countButton.lock()->isHidden());
    EXPECT_EQ(header->countButton.lock()->titleForState(UIControlStateNormal), "3");
    header->setCount(0);
    EXPECT_TRUE(header->countButton.lock()->isHidden());
    header->setIsFolded(true);
    EXPECT_EQ(header->arrowImageView.lock()->image()->name(), "icon_arrow_down");
    EXPECT_EQ(header->arrowImageView.lock()->image()->imageOrientation(), UIImageOrientationDownMirrored);
    header->setIsFolded(false);
    EXPECT_EQ(header->arrowImageView.lock()->image()->imageOrientation(), UIImageOrientationUp);
}

} // namespace

namespace {

TEST_F(MessageCentre, AnOpenSectionReadsAsOneCard)
{
    Value list = Value::makeArray({ comment("p-1", "help", "help001"), comment("p-2", "news", "news001"),
        comment("p-3", "vote", "vote001"),
        record("p-i", "INVITE",
            Value::makeDictionary({ { "msg", "邀请您参加 新春联谊会" }, { "activityId", "act001" } })) });
    standIn().setReplyBody("/app/message", list);
    auto screen = open();
    screen->TRSettingMessageHeaderViewDidClickAtSection(0);
    driver.advance(1);
    driver.settle();
    const char* sourceDir = std::getenv("TARVO_SOURCE_DIR");
    EXPECT_EQ(driver.compareWithReference(std::string(sourceDir ? sourceDir : ".")
                      + "/Tests/ViewController/Setting/References/messages-open.png",
                  screen->view(), 2),
        "");
}

} // namespace

// The list's first load failing while the centre slides away after "返回" (held at the stand-in,
// let go during the slide) shows no alert over the screen the member went back to.
TEST_F(MessageCentre, AFirstLoadFailingDuringTheBackSlideShowsNothing)
{
    auto root = UIViewController::make();
    navigation = UINavigationController::withRootViewController(root);
    driver.setRootViewController(navigation);
    driver.settle();
    DevServerFault refused;
    refused.httpStatus = 500;
    standIn().setFault("/app/message", refused);
    standIn().holdReplies("/app/message");
    UIAlertView::clearLog();
    auto screen = TRSettingMessageViewController::make();
    navigation->pushViewController(screen, true);
    ASSERT_TRUE(driver.pumpUntil([&] { return standIn().heldReplyCount() == 1; }, hangGuardSeconds));
    double popped = VirtualClock::shared().now();
    screen->back();
    standIn().releaseHeldReplies();
    // The failure lands during the slide: the run loop turns while the clock stands.
    ASSERT_TRUE(NSRunLoop::main()->runUntil(
        [&] {
            driver.settle();
            return screen->allRequests().empty();
        },
        hangGuardSeconds));
    driver.settle();
    EXPECT_LT(VirtualClock::shared().now() - popped, 0.35);
    EXPECT_EQ(navigation->topViewController(), root);
    EXPECT_EQ(alertMessages(), std::vector<std::string> {});
    screen.reset();
    driver.advance(0.5);
    EXPECT_EQ(alertMessages(), std::vector<std::string> {});
    for (auto& hud : HDProgressHUD::allHUDsForView(driver.window()))
        EXPECT_TRUE(hud->isHidden());
    standIn().clearFaults();
    EXPECT_TRUE(quiet());
}
