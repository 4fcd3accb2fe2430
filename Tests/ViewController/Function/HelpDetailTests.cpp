// The help detail against the stand-in: the owner's pinned section and pin buttons, pinning and
// unpinning, following, comments and replies, calling an author, discussions' threads, failures,
// deleting, a post opened by id alone and each request's own HUD.
#include "Tests/ViewController/Function/FunctionFixture.h"

#include "DataModel/TRDataCenter.h"
#include "Platform/UIKit/UIApplication.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Function/TRFunctionLook.h"
#include "ViewController/Function/TRHelpDetailViewController.h"
#include "Widgets/HDProgressHUD.h"

namespace {

class HelpDetail : public FunctionFixture {
protected:
    // The detail of a post, pushed over a root screen, after the post's reply and its first page.
    std::shared_ptr<TRHelpDetailViewController> open(const std::string& id, bool discuss, bool wait = true)
    {
        // A blank screen goes underneath so that the detail has something to pop to. It also gives
        // a second open() in the same test a fresh navigation controller.
        show(UIViewController::make());
        auto detail = TRHelpDetailViewController::make();
        detail->helpID = id;
        detail->isDiscuss = discuss;
        push(detail);
        // Pass false for a post that may have no comments: settleDetail() waits for a comment
        // count above 0, which such a post never reaches, so the wait would run to the hang guard
        // and fail.
        if (wait) {
            EXPECT_TRUE(settleDetail(detail));
        }
        return detail;
    }
    // The screen's own first load is over: the post's reply and the first page it asked for. A
    // refresh sent before then is overtaken by the screen's own, whose answer is the one shown.
    bool settleDetail(const std::shared_ptr<TRHelpDetailViewController>& detail)
    {
        // Two empty request lists are not enough, because there is a moment between the post's
        // reply and the thread's first request when nothing is out. The count above 0 shows that
        // the first page has really arrived.
        bool loaded = driver.pumpUntil(
            [&] { return detail->allRequests().empty() && detail->thread()->allRequests().empty() && detail->thread()->receiveCommentCount() > 0; },
            hangGuardSeconds);
        // quiet() stands first so that it runs even when the wait above failed; the other way
        // round it would be skipped.
        loaded = quiet() && loaded;
        driver.advance(1);
        driver.settle();
        return loaded;
    }
    static std::shared_ptr<TRCommentCell> cellAt(const std::shared_ptr<TRHelpDetailViewController>& detail, long section, long row)
    {
        auto table = detail->tableView();
        // Asks the screen's data source method and not the table, so it also gives a cell for a
        // row that is scrolled out of sight. The result is null when the row is not a comment
        // cell.
        return std::dynamic_pointer_cast<TRCommentCell>(detail->tableViewCellForRowAtIndexPath(table.get(), NSIndexPath { section, row }));
    }
    static Value stored(const std::string& id) { return standIn().store().get("help", id).value_or(Value()); }
};

TEST_F(HelpDetail, TheOwnerSeesPinnedCommentsAndPinButtonsOthersDoNot)
{
    auto detail = open("help013", false);
    ASSERT_TRUE(detail->help());
    EXPECT_TRUE(detail->enableSticky());
    // Section 1 holds the pinned comments and section 2 the thread; the row checks and index paths
    // in these tests rely on that.
    EXPECT_EQ(detail->tableView()->numberOfSections(), 3);
    ASSERT_EQ(detail->tableView()->numberOfRowsInSection(1), 2);
    for (long row = 0; row < 2; ++row) {
        auto pinned = cellAt(detail, 1, row);
        ASSERT_TRUE(pinned);
        EXPECT_FALSE(pinned->stickyButton()->isHidden());
        EXPECT_EQ(pinned->stickyButton()->titleForState(UIControlStateNormal), "取消置顶");
    }
    // The first page of ten holds one pinned comment: nine in the thread, and paging goes on.
    EXPECT_EQ(detail->thread()->receiveCommentCount(), 10);
    // The end of the list has to be judged by the ten comments received, not by the nine kept in
    // the thread. A short count of nine would look like the last page and stop the paging.
    EXPECT_FALSE(detail->thread()->isNoCommentLeft());
    EXPECT_EQ(detail->thread()->comments().size(), 9u);
    // The section has one row more than the nine comments while further pages can be loaded.
    EXPECT_EQ(detail->tableView()->numberOfRowsInSection(2), 10);
    auto thread = cellAt(detail, 2, 0);
    ASSERT_TRUE(thread);
    EXPECT_FALSE(thread->stickyButton()->isHidden());
    EXPECT_EQ(thread->stickyButton()->titleForState(UIControlStateNormal), "置顶");
    EXPECT_TRUE(detail->helpDetailCell()->isEditable);
    EXPECT_FALSE(detail->helpDetailCell()->editPanel.lock()->isHidden());

    // The same checks on a post of another member: its pinned comment is still shown, but without
    // the button, and the edit panel is hidden.
    auto other = open("help001", false);
    EXPECT_FALSE(other->enableSticky());
    ASSERT_EQ(other->tableView()->numberOfRowsInSection(1), 1);
    EXPECT_TRUE(cellAt(other, 1, 0)->stickyButton()->isHidden());
    EXPECT_TRUE(other->helpDetailCell()->editPanel.lock()->isHidden());
}

TEST_F(HelpDetail, PinningAndUnpinningGoToTheServiceAndComeBackWithThePost)
{
    auto detail = open("help013", false);
    auto comment = detail->thread()->comments()[0];
    // The id is kept now, because the comment leaves its place in the thread once it is pinned.
    std::string id = comment->identifier().stringValue();
    // The temporary cell lives until the end of the full statement, so the raw pointer is valid
    // during the call but must not be kept by it.
    detail->trCommentCellDidMakeSticky(cellAt(detail, 2, 0).get());
    // The post starts with two pins. The third appears only when the post has been loaded again,
    // so this waits for the whole round trip.
    ASSERT_TRUE(driver.pumpUntil([&] { return detail->help() && detail->help()->topCommentList().size() == 3; }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    auto sent = requestsTo("/app/feature/help/detail/comment/top");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].params["helpId"], "help013");
    EXPECT_EQ(sent[0].params["commentId"], id);
    EXPECT_EQ(detail->tableView()->numberOfRowsInSection(1), 3);
    // Unpinning sends the same request for the pinned one.
    long row = 0;
    // The place of the new pin in the list is not assumed. The loop counts up to it, and the index
    // is also its row in section 1: a pin in third place gives row 2.
    for (auto& pinned : detail->help()->topCommentList()) {
        if (pinned->identifier().stringValue() == id)
            break;
        ++row;
    }
    detail->trCommentCellDidCancelSticky(cellAt(detail, 1, row).get());
    ASSERT_TRUE(driver.pumpUntil([&] { return detail->help() && detail->help()->topCommentList().size() == 2; }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    // Requests are counted from SetUp() on, so the two are the pin and the unpin. The post is back
    // at its two pins for later tests.
    EXPECT_EQ(requestsTo("/app/feature/help/detail/comment/top").size(), 2u);
    EXPECT_TRUE(UIAlertView::log().empty());
}

TEST_F(HelpDetail, FollowingOwnPostsIsRefusedOthersUpdateTheCount)
{
    auto own = open("help013", false);
    own->trCommentHeaderViewDidTriggerFollow(own->headerView().get());
    ASSERT_EQ(UIAlertView::log().size(), 1u);
    EXPECT_EQ(UIAlertView::log()[0]->message(), "无法关注自己");
    // Waiting first gives a request that was wrongly sent the time to be recorded, so the empty
    // list below means something.
    ASSERT_TRUE(quiet());
    EXPECT_TRUE(requestsTo("/app/feature/help/detail/comment/focus").empty());
    UIAlertView::log()[0]->dismissWithClickedButtonIndex(0, false);

    long before = stored("help002")["attentionNum"].intValue();
    auto other = open("help002", false, false);
    ASSERT_TRUE(driver.pumpUntil([&] { return other->help() != nullptr && other->allRequests().empty(); }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    EXPECT_EQ(other->headerView()->followCount(), before);
    other->trCommentHeaderViewDidTriggerFollow(other->headerView().get());
    ASSERT_TRUE(driver.pumpUntil([&] { return other->headerView()->followCount() == before + 1; }, hangGuardSeconds));
    EXPECT_EQ(requestsTo("/app/feature/help/detail/comment/focus").size(), 1u);
    // The star keeps reading "not followed".
    EXPECT_FALSE(other->headerView()->hasFollowed());
    // Following again unfollows at the stand-in.
    other->trCommentHeaderViewDidTriggerFollow(other->headerView().get());
    ASSERT_TRUE(driver.pumpUntil([&] { return other->headerView()->followCount() == before; }, hangGuardSeconds));
}

TEST_F(HelpDetail, CommentsRepliesAndCallsOnAHelpPost)
{
    auto detail = open("help013", false);
    auto thread = detail->thread();
    // Starts a comment on the post itself, as a tap in the header would; the reply further down
    // starts from a row instead.
    detail->trCommentHeaderViewDidTriggerComment(detail->headerView().get());
    thread->sendText("欢迎联系");
    ASSERT_TRUE(driver.pumpUntil([&] { return !requestsTo("/app/feature/help/detail/comment/add").empty(); }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    auto sent = requestsTo("/app/feature/help/detail/comment/add");
    EXPECT_EQ(sent[0].params["isDiscuss"], "false");
    // The discussion flag travels as a text parameter, while the topic id is in the JSON body.
    EXPECT_EQ(bodyOf(sent[0])["topicId"].stringValue(), "help013");
    ASSERT_TRUE(driver.pumpUntil([&] { return thread->comments().front()->content().stringValue() == "欢迎联系"; }, hangGuardSeconds));

    // A reply names the author, answers the member on the wire, and the phone button calls them.
    auto comment = thread->comments()[1];
    // Rows in section 2 follow the order of the thread, so row 1 is comments()[1]. Row 0 is the
    // comment the member has just written.
    detail->tableViewDidSelectRowAtIndexPath(detail->tableView().get(), NSIndexPath { 2, 1 });
    auto author = comment->commentUserInfo();
    EXPECT_EQ(thread->inputToolbar()->textView()->placeholder(), "回复: " + author->name().stringValue());
    auto app = UIApplication::sharedApplication();
    // The application object is shared by the process and may already have opened addresses, so
    // the check is on one more than before.
    size_t opened = app->openedURLs().size();
    thread->inputToolbar()->inputButtonPressed();
    ASSERT_EQ(app->openedURLs().size(), opened + 1);
    EXPECT_EQ(app->openedURLs().back(), "tel://" + author->phone().stringValue());
    thread->sendText("收到");
    ASSERT_TRUE(quiet());
    sent = requestsTo("/app/feature/help/detail/comment/add");
    ASSERT_EQ(sent.size(), 2u);
    // The reply names the member it answers, not the id of the comment.
    EXPECT_EQ(bodyOf(sent[1])["commentedUserId"].stringValue(), comment->commentUserID().stringValue());
    // Takes the member's comments on this post out again. Other tests open help013 as well and
    // count on ten comments in its first page, one of them pinned.
    for (auto& c : standIn().store().list("comment"))
        if (c["topicId"].stringValue() == "help013" && c["commentUserId"].stringValue() == DevServer::kDemoUserID)
            standIn().store().remove("comment", c["_id"].stringValue());
}

TEST_F(HelpDetail, ADiscussionsThreadIsStoredAsDiscussionAndTravelsAsOne)
{
    auto detail = open("disc009", true);
    auto loads = requestsTo("/app/comment/load");
    ASSERT_FALSE(loads.empty());
    // The request says "help" for a discussion too, and only isDiscuss tells them apart. The
    // stored comments carry "discussion" instead, as the loop below checks.
    EXPECT_EQ(loads.back().params["topicType"], "help");
    EXPECT_EQ(loads.back().params["isDiscuss"], "true");
    for (auto& comment : detail->thread()->comments())
        EXPECT_EQ(comment->topicType().stringValue(), "discussion");
    ASSERT_EQ(detail->tableView()->numberOfRowsInSection(1), 1);
    // The pinned comment's reply is in the thread, answering its author.
    bool reply = false;
    for (auto& comment : detail->thread()->comments())
        reply = reply || !comment->commentedUserID().stringValue().empty();
    EXPECT_TRUE(reply);
    EXPECT_EQ(TRScreenChrome::titleLabel(*detail)->text(), "翎澜论剑");
}

TEST_F(HelpDetail, FailuresShowTheirOwnTexts)
{
    // Opened without the wait and settled on the next line with an ASSERT, so the test stops if
    // the first load fails; the check inside open() would let it go on.
    auto detail = open("help001", false, false);
    ASSERT_TRUE(settleDetail(detail));
    struct Case {
        const char* path;
        // The actions hold detail by reference and run inside this test, while it is still alive.
        std::function<void()> act;
        const char* message; // nullptr: no alert
    };
    const Case cases[] = {
        { "/app/comment/load", [&] { detail->thread()->refreshComments(); }, "网络不可用，获取评论信息失败" },
        { "/app/feature/help/detail/comment/add", [&] { detail->thread()->sendText("你好"); }, "网络不可用，评论失败" },
        { "/app/feature/help/detail", [&] { detail->refreshHelpInfo(); }, nullptr },
        { "/app/feature/help/detail/comment/top",
            [&] { detail->trCommentCellDidMakeSticky(cellAt(detail, 2, 0).get()); }, "网络不可用，操作失败" },
        { "/app/feature/help/detail/comment/focus", [&] { detail->trCommentHeaderViewDidTriggerFollow(nullptr); }, "操作失败" },
        { "/app/feature/help/delete", [&] { detail->trHelpDetailCellDidTriggerDelete(nullptr); }, "网络不可用，操作失败" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Emptied in each round, so that exactly one alert can be expected from this case alone.
        UIAlertView::clearLog();
        DevServerFault refused;
        refused.httpStatus = 500;
        // The fault is set for one path, and before the action, so the request it sends is the one
        // that meets the error 500.
        standIn().setFault(c.path, refused);
        c.act();
        ASSERT_TRUE(quiet());
        driver.settle();
        if (c.message) {
            ASSERT_EQ(UIAlertView::log().size(), 1u);
            EXPECT_EQ(UIAlertView::log()[0]->title(), "信息");
            EXPECT_EQ(UIAlertView::log()[0]->message(), c.message);
            UIAlertView::log()[0]->dismissWithClickedButtonIndex(0, false);
        } else {
            EXPECT_TRUE(UIAlertView::log().empty());
        }
        // A failed request has to leave the screen's list as well, or the screen would seem to be
        // loading for ever.
        EXPECT_TRUE(detail->allRequests().empty());
        // Lifted before the next round, so each case fails through its own path only.
        standIn().clearFaults();
    }
    // The refused delete kept the post and the screen.
    EXPECT_TRUE(TRDataCenter::mainCenter()->helpWithIdentifier("help001"));
    EXPECT_EQ(navigation->topViewController(), detail);
}

TEST_F(HelpDetail, ADeleteRemovesThePostOnlyWhenTheServiceDid)
{
    // Another member's post: the stand-in refuses; the post stays, here and there.
    auto other = open("help001", false);
    other->trHelpDetailCellDidTriggerDelete(nullptr);
    ASSERT_TRUE(quiet());
    driver.settle();
    ASSERT_EQ(UIAlertView::log().size(), 1u);
    // A refusal by the service gives the same text as the failed delete with status 500 in the
    // test above.
    EXPECT_EQ(UIAlertView::log()[0]->message(), "网络不可用，操作失败");
    UIAlertView::log()[0]->dismissWithClickedButtonIndex(0, false);
    EXPECT_EQ(navigation->topViewController(), other);
    EXPECT_TRUE(TRDataCenter::mainCenter()->helpWithIdentifier("help001"));
    EXPECT_FALSE(stored("help001").isMissing());

    // An own post: gone from the store and the stand-in, and the screen pops.
    Value record = Value::makeDictionary({ { "_id", "detail-own" }, { "title", "删除测试" }, { "content", "内容" }, { "type", 0 },
        { "typeDetail", 0 }, { "isDiscuss", false }, { "userId", DevServer::kDemoUserID }, { "userName", DevServer::kDemoName },
        { "status", 2 }, { "attentionNum", 0 }, { "commentCount", 0 }, { "addTime", int64_t(2) }, { "topCommentList", Value::makeArray() },
        { "focusUserIds", Value::makeArray() } });
    // The record has to be in the store before the screen opens, since the screen asks for the
    // post as it appears.
    standIn().store().put("help", "detail-own", record);
    UIAlertView::clearLog();
    // The post has no comments, so the wait for a first page is left out and the test waits for
    // the post itself.
    auto own = open("detail-own", false, false);
    ASSERT_TRUE(driver.pumpUntil([&] { return own->help() != nullptr; }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    // Shows that the local copy exists, so that its absence further down is the work of the
    // delete.
    ASSERT_TRUE(TRDataCenter::mainCenter()->helpWithIdentifier("detail-own"));
    own->trHelpDetailCellDidTriggerDelete(nullptr);
    ASSERT_TRUE(quiet());
    driver.advance(1);
    driver.settle();
    // The test still holds the screen after the pop, so the comparison is with a live object.
    EXPECT_NE(navigation->topViewController(), own);
    EXPECT_FALSE(TRDataCenter::mainCenter()->helpWithIdentifier("detail-own"));
    EXPECT_TRUE(standIn().store().get("help", "detail-own") == std::nullopt);
    EXPECT_TRUE(UIAlertView::log().empty());
}

TEST_F(HelpDetail, APinDroppedFromTheStoreBeforeTheTableLaysOutKeepsTheRowsItCounted)
{
    auto detail = open("help013", false);
    auto table = detail->tableView();
    ASSERT_EQ(table->numberOfRowsInSection(1), 2);
    // The store loses a pin (another screen's save, a reply) before this table is reloaded.
    auto pinned = detail->help()->topCommentList();
    ASSERT_EQ(pinned.size(), 2u);
    // Only the stored post changes here. The table has already counted two rows and goes by that
    // number until it is reloaded.
    detail->help()->setTopCommentList({ pinned[0] });
    // Scrolling by one point makes the table lay out again without counting its rows anew. It may
    // then ask for row 1 although the stored list has only index 0, so the screen has to answer
    // from the pins it counted.
    table->setContentOffset(CGPointMake(0, 1));
    table->layoutIfNeeded();
    auto second = cellAt(detail, 1, 1);
    ASSERT_TRUE(second);
    // The second row still shows the comment that was dropped from the store.
    EXPECT_EQ(second->comment(), pinned[1]);
    // The next reload shows what the store holds.
    table->reloadData();
    table->layoutIfNeeded();
    EXPECT_EQ(table->numberOfRowsInSection(1), 1);
    // The post belongs to the shared data center, so both pins are put back.
    detail->help()->setTopCommentList(pinned);
}

TEST_F(HelpDetail, APostOpenedByIdAloneFillsInWhenItArrives)
{
    auto center = TRDataCenter::mainCenter();
    // An earlier test may have left the post in the shared data center. It must be gone for the
    // empty start below to be seen.
    if (auto stale = center->helpWithIdentifier("help014")) {
        center->managedObjectContext()->deleteObject(stale);
        center->saveContext();
    }
    show(UIViewController::make());
    auto detail = TRHelpDetailViewController::make();
    detail->helpID = "help014";
    // Settles the screen but does not wait for the reply, so the checks that follow see it before
    // the post is there.
    push(detail);
    // Nothing stored yet: an empty card and no pin buttons.
    EXPECT_FALSE(detail->help());
    EXPECT_FALSE(detail->enableSticky());
    ASSERT_TRUE(driver.pumpUntil([&] { return detail->help() != nullptr; }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    driver.settle();
    // The owner's post: the card shows it (awaiting review), pin buttons are offered.
    EXPECT_TRUE(detail->enableSticky());
    EXPECT_EQ(detail->helpDetailCell()->helpTitleLabel.lock()->text(), "求购办公家具［待审］");
    EXPECT_EQ(requestsTo("/app/comment/load").back().params["topicId"], "help014");
}

TEST_F(HelpDetail, APinSentWhileAFollowIsOutKeepsItsHUD)
{
    Value original = stored("help001");
    auto detail = open("help001", false);
    // The pin's reply is held at the stand-in until the follow's has been handled, however slow
    // the machine.
    standIn().holdReplies("/app/feature/help/detail/comment/top");
    // The follow goes out first and its reply is not held, so it is handled while the pin is still
    // waiting with its HUD up.
    detail->trCommentHeaderViewDidTriggerFollow(nullptr);
    detail->trCommentCellDidMakeSticky(cellAt(detail, 2, 0).get());
    // Only the pin showed a HUD; the follow's reply leaves it up.
    auto huds = HDProgressHUD::allHUDsForView(driver.window());
    ASSERT_EQ(huds.size(), 1u);
    auto pinHUD = huds[0];
    ASSERT_TRUE(driver.pumpUntil([&] { return requestsTo("/app/feature/help/detail/comment/focus").size() == 1 && detail->allRequests().size() == 1 && standIn().heldReplyCount() == 1; }, hangGuardSeconds));
    // Gives a HUD that was wrongly told to hide the time to do so before the check.
    driver.advance(0.2);
    EXPECT_FALSE(pinHUD->isHidden());
    standIn().releaseHeldReplies();
    ASSERT_TRUE(quiet());
    driver.advance(1);
    driver.settle();
    // The same HUD object as before: it goes away with the pin's own reply.
    EXPECT_TRUE(pinHUD->isHidden());
    standIn().store().put("help", "help001", original);
}

} // namespace
