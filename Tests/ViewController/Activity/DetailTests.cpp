// The activity detail as a person uses it, against the stand-in: the card, the toolbar's follow and
// sign-up, the comment thread with replies and calls, inviting, sharing, the card's buttons, and
// each failure and reply shape.
#include "ActivityFixture.h"

#include "DataModel/ActivityDetail.h"
#include "Libraries/Changliao/CLApi.h"
#include "Networking/TRAddActivityRequest.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Shell/NSDate+ReadableString.h"
#include "Tests/Platform/UIKit/TemporaryPasteboards.h"
#include "Tests/Support/HangGuard.h"
#include "Tools/ChangliaoPeer/ChangliaoPeer.h"
#include "ViewController/Activity/TRActivityDetailViewController.h"
#include "ViewController/Activity/TRActivityMatchViewController.h"
#include "ViewController/Activity/TRActivityServiceInfoViewController.h"
#include "ViewController/Activity/TRActivitySponsorInfoViewController.h"
#include "ViewController/Activity/TRAlbumTabBarController.h"
#include "ViewController/Activity/TRChangliaoShare.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "ViewController/Contact/TRContactsViewController.h"
#include "Widgets/HDProgressHUD.h"

namespace {

class DetailTests : public ActivityFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first. The keyboard and the action sheet log are shared by
        // the whole process, so whatever an earlier test left in them is dropped here.
        ActivityFixture::SetUp();
        UIKeyboard::shared().reset();
        UIActionSheet::clearLog();
    }
    void TearDown() override
    {
        // The keyboard goes back to its start before the base fixture takes its own things down,
        // the reverse of the order in SetUp.
        UIKeyboard::shared().reset();
        ActivityFixture::TearDown();
    }
    // Returns once the push has settled, with the replies still to come: a caller that needs the
    // activity's data has to call answered() next. The id and the history flag are set before the
    // push because the choice of toolbar and the first requests depend on them.
    std::shared_ptr<TRActivityDetailViewController> open(const std::string& id, bool history)
    {
        auto root = UIViewController::make();
        navigation = UINavigationController::withRootViewController(root);
        driver.setRootViewController(navigation);
        driver.settle();
        auto detail = TRActivityDetailViewController::make();
        detail->setActivityID(id);
        detail->setIsHistory(history);
        navigation->pushViewController(detail, false);
        driver.settle();
        return detail;
    }
    // True when the detail's own requests and those of its comment thread are both gone at the
    // same moment, false when the guard time runs out first. The extra second and the settle run
    // in either case; after them the failure test expects no HUD on the screen. Call it after the
    // action that sends, since empty queues count as answered.
    bool answered(const std::shared_ptr<TRActivityDetailViewController>& detail)
    {
        bool done = driver.pumpUntil([&] { return detail->allRequest().empty() && detail->commentThread()->allRequests().empty(); }, hangGuardSeconds);
        driver.advance(1);
        driver.settle();
        return done;
    }
    // The card is the only row asked for in section 0; comments are in section 1. The result is
    // null when there is no cell there or it is of another type, so callers check it first.
    std::shared_ptr<TRActivityDetailCell> card(const std::shared_ptr<TRActivityDetailViewController>& detail)
    {
        return std::dynamic_pointer_cast<TRActivityDetailCell>(detail->tableView()->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
    }
    // A body that is not valid JSON comes back as a default Value, so a caller sees a failed
    // comparison instead of a parse error.
    static Value body(const DevServerRequest& request)
    {
        auto json = NSJSONSerialization::JSONObjectWithString(request.body);
        return json.ok() ? json.value() : Value();
    }

    std::shared_ptr<UINavigationController> navigation;
};

// An activity not yet stored: the card and the toolbar fill in when its record arrives.
TEST_F(DetailTests, AnActivityOpenedByAnIdNotYetStoredFillsInFromItsReply)
{
    // Another test may have stored this activity already. Without the removal the detail would
    // find it at once and the check for a missing activity after opening would fail.
    auto center = TRDataCenter::mainCenter();
    if (auto stored = center->activityWithIdentifier("act003")) {
        stored->removeFromStorage();
        center->saveContext();
    }
    auto detail = open("act003", false);
    EXPECT_FALSE(detail->activity());
    ASSERT_TRUE(answered(detail));
    ASSERT_TRUE(detail->activity());
    auto cell = card(detail);
    ASSERT_TRUE(cell);
    auto activity = detail->activity();
    EXPECT_EQ(cell->titleLabel()->text(), activity->title().stringValue());
    EXPECT_EQ(cell->introLimitLabel()->text(), std::to_string(activity->maxMembers().intValue()) + "人");
    EXPECT_EQ(cell->descriptionTimeLabel()->text(), readableStringWithFormat(*activity->beginDate().date(), "M月d日 EEE H:m"));
    EXPECT_EQ(cell->activityScheduleTextView()->text(), "上午场\t主题演讲\n下午场\t分组讨论");
    EXPECT_EQ(cell->descriptionTagLabel()->text(), activity->type().stringValue());
    EXPECT_EQ(cell->introFeeLabel()->text(), activity->feeDescription().stringValue());
    // The lower part of the card is stacked: the divider lies 5 points under the description, the
    // arrange label 5 below the divider's top, the schedule directly under that label, and the
    // card ends with the schedule. With a description ending at 200 the divider is at 205 and the
    // label at 210; a label 20 high puts the schedule at 230, and a schedule 40 high makes the
    // cell 270.
    auto schedule = cell->activityScheduleTextView()->frame();
    EXPECT_EQ(cell->cellHeight(), schedule.origin.y + schedule.size.height);
    EXPECT_EQ(schedule.origin.y, cell->arrangeLabel()->frame().origin.y + cell->arrangeLabel()->frame().size.height);
    EXPECT_EQ(cell->arrangeLabel()->frame().origin.y, cell->dividerImageView()->frame().origin.y + 5);
    auto description = cell->activityDescriptionTextView()->frame();
    EXPECT_EQ(cell->dividerImageView()->frame().origin.y, description.origin.y + description.size.height + 5);
    // The table has to give the row the height the card worked out, or the schedule would be cut
    // off or followed by a gap.
    EXPECT_EQ(detail->tableView()->rectForRowAtIndexPath(NSIndexPath { 0, 0 }).size.height, cell->cellHeight());

    // The ongoing toolbar shows the counts.
    size_t followers = activity->followMembersArray().count();
    bool following = activity->followMembersContainsUserID(DevServer::kDemoUserID);
    EXPECT_EQ(detail->labelFocus()->text(), (following ? "已关注  " : "关注  ") + std::to_string(followers));
    size_t joiners = activity->joinMembersInfo().count();
    bool joined = activity->joinMembersContainsUserID(DevServer::kDemoUserID);
    EXPECT_EQ(detail->labelParticipate()->text(), (joined ? "已报名  " : "报名  ") + std::to_string(joiners));
    EXPECT_FALSE(detail->ongoingToolbar()->isHidden());
    EXPECT_TRUE(detail->historyActivityToolbar()->isHidden());

    // Follow and sign-up send the id it was opened with and turn the counts.
    ASSERT_TRUE(driver.tap(detail->focusButton()));
    ASSERT_TRUE(answered(detail));
    ASSERT_EQ(requestsTo("/app/activity/concern").size(), 1u);
    EXPECT_EQ(requestsTo("/app/activity/concern")[0].params["activityId"], "act003");
    EXPECT_EQ(detail->labelFocus()->text(), (following ? "关注  " : "已关注  ") + std::to_string(following ? followers - 1 : followers + 1));
    ASSERT_TRUE(driver.tap(detail->participateButton()));
    ASSERT_TRUE(answered(detail));
    EXPECT_EQ(requestsTo("/app/activity/join")[0].params["activityId"], "act003");
    EXPECT_EQ(detail->labelParticipate()->text(), (joined ? "报名  " : "已报名  ") + std::to_string(joined ? joiners - 1 : joiners + 1));
    // And back.
    ASSERT_TRUE(driver.tap(detail->focusButton()));
    ASSERT_TRUE(answered(detail));
    ASSERT_TRUE(driver.tap(detail->participateButton()));
    ASSERT_TRUE(answered(detail));
    EXPECT_EQ(detail->labelFocus()->text(), (following ? "已关注  " : "关注  ") + std::to_string(followers));
    EXPECT_EQ(detail->labelParticipate()->text(), (joined ? "已报名  " : "报名  ") + std::to_string(joiners));
}

// The seeded thread of act001 holds 25 comments: pages of ten, the load-more row goes after the third.
TEST_F(DetailTests, CommentsPageByPageAndAReplyNamesTheAnsweredMember)
{
    auto detail = open("act001", false);
    ASSERT_TRUE(answered(detail));
    auto thread = detail->commentThread();
    // Opening the detail loads the first page by itself, and only that one.
    auto loads = requestsTo("/app/comment/load");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].params["topicType"], "activity");
    EXPECT_EQ(loads[0].params["page"], "1");
    EXPECT_EQ(loads[0].params["count"], "10");
    ASSERT_EQ(thread->comments().size(), 10u);
    // Ten comments and the load-more row make eleven rows.
    EXPECT_EQ(detail->tableView()->numberOfRowsInSection(1), 11);
    // The load-more row is last each time, at index 10 before page 2 and at index 20 before page
    // 3, so the row count is read anew in each pass. The row has to be scrolled into view first,
    // because a table gives no cell for a row that is off screen.
    for (int page = 2; page <= 3; ++page) {
        auto table = detail->tableView();
        long last = table->numberOfRowsInSection(1) - 1;
        table->scrollToRowAtIndexPath(NSIndexPath { 1, last }, UITableViewScrollPositionMiddle, false);
        driver.settle();
        ASSERT_TRUE(driver.tap(table->cellForRowAtIndexPath(NSIndexPath { 1, last })));
        ASSERT_TRUE(answered(detail));
        EXPECT_EQ(requestsTo("/app/comment/load").back().params["page"], std::to_string(page));
    }
    size_t total = thread->comments().size();
    // At least 25, not exactly: this test posts a comment to the same thread further down, so a
    // thread that is already longer is accepted.
    EXPECT_GE(total, 25u);
    EXPECT_TRUE(thread->isNoCommentLeft());
    // With no comment left the load-more row is gone and rows and comments match, 25 rows for 25
    // comments where there would otherwise be 26.
    EXPECT_EQ(detail->tableView()->numberOfRowsInSection(1), long(total));

    // A comment row starts a reply; the phone button calls its author; Send posts the reply.
    auto comment = thread->comments()[0];
    detail->tableView()->scrollToRowAtIndexPath(NSIndexPath { 1, 0 }, UITableViewScrollPositionTop, false);
    driver.settle();
    {
        // The comment's text takes its own touches: the row is tapped by its author's portrait.
        auto row = detail->tableView()->cellForRowAtIndexPath(NSIndexPath { 1, 0 });
        ASSERT_TRUE(row);
        // A null target view means window coordinates, which is what tapAt needs. The point is 24
        // to the right of and 12 below the row's corner, on the portrait.
        CGRect frame = row->convertRectToView(row->bounds(), nullptr);
        ASSERT_TRUE(driver.tapAt(CGPoint { frame.origin.x + 24, frame.origin.y + 12 }));
    }
    driver.advance(0.5);
    driver.settle();
    auto bar = thread->inputToolbar();
    // The bar remembers whom the reply is for; the same id has to turn up in the posted body
    // below.
    EXPECT_EQ(bar->commentedUserID(), comment->commentUserID().stringValue());
    // The bar rides on the keyboard.
    EXPECT_EQ(bar->frame().origin.y + bar->frame().size.height, 568 - UIKeyboard::height);
    auto app = UIApplication::sharedApplication();
    // Counted before the press, so that addresses opened earlier do not matter.
    size_t opened = app->openedURLs().size();
    bar->inputButtonPressed();
    // The author may have no phone number; the call is checked only when there is one.
    if (!bar->phoneNumber().value_or("").empty()) {
        ASSERT_EQ(app->openedURLs().size(), opened + 1);
        EXPECT_EQ(app->openedURLs().back(), TRCommentThread::telURLForPhone(*bar->phoneNumber()));
        EXPECT_EQ(app->openedURLs().back().rfind("tel://", 0), 0u);
    }
    ASSERT_TRUE(driver.type("我也去"));
    ASSERT_TRUE(driver.pressReturn());
    // The post is awaited by itself first: answered() looks only for empty queues and does not
    // prove that a comment was sent.
    ASSERT_TRUE(driver.pumpUntil([&] { return !requestsTo("/app/activity/comment").empty(); }, hangGuardSeconds));
    ASSERT_TRUE(answered(detail));
    auto post = body(requestsTo("/app/activity/comment")[0]);
    EXPECT_EQ(post["content"].stringValue(), "我也去");
    EXPECT_EQ(post["topicId"].stringValue(), "act001");
    EXPECT_EQ(post["commentedUserId"].stringValue(), comment->commentUserID().stringValue());
    // A posted comment refreshes the activity and the thread.
    EXPECT_EQ(requestsTo("/app/activity").size(), 2u);
    EXPECT_EQ(requestsTo("/app/comment/load").back().params["page"], "1");
}

// The invite button opens the contact picker; the members ticked there, in the order ticked,
// are invited once the picker's submit has brought the detail back. A submit with no one
// ticked sends and shows nothing.
TEST_F(DetailTests, InviteSendsTheMembersTickedInThePickerInOrderAndNothingForNoOne)
{
    auto detail = open("act002", false);
    ASSERT_TRUE(answered(detail));
    // Null when the invite button cannot be tapped or when another screen is on top, so each
    // caller asserts the result. The wait for the picker's first shown reply comes before the
    // return because the members' rows are looked up straight afterwards.
    auto openPicker = [&]() -> std::shared_ptr<TRContactsViewController> {
        if (!driver.tap(detail->inviteButton()))
            return nullptr;
        driver.settle();
        auto picker = std::dynamic_pointer_cast<TRContactsViewController>(navigation->topViewController());
        if (picker)
            driver.pumpUntil([&] { return picker->shownReplies() >= 1u; }, hangGuardSeconds);
        driver.advance(1);
        driver.settle();
        return picker;
    };
    // Taps a member's row in the picker, scrolled into view first.
    auto tick = [&](const std::shared_ptr<TRContactsViewController>& picker, const std::string& id) {
        // The table has one section in front of the members' when favourites or groups are
        // enabled, so indexes into contactors shift by one: with favourites on, contactors[0][2]
        // is row 2 of section 1. False is returned when no member has the id or the row could not
        // be tapped.
        long fixed = (picker->enableFavourite || picker->enableGroup) ? 1 : 0;
        for (size_t s = 0; s < picker->contactors.size(); ++s)
            for (size_t r = 0; r < picker->contactors[s].size(); ++r)
                if (picker->contactors[s][r]->identifier().stringValue() == id) {
                    NSIndexPath path { long(s) + fixed, long(r) };
                    picker->Contactstableview->scrollToRowAtIndexPath(path, UITableViewScrollPositionMiddle, false);
                    driver.settle();
                    auto cell = picker->Contactstableview->cellForRowAtIndexPath(path);
                    bool tapped = cell && driver.tap(cell);
                    driver.settle();
                    return tapped;
                }
        return false;
    };

    auto picker = openPicker();
    ASSERT_TRUE(picker);
    // These flags are how the detail sets up the shared contact screen for inviting: ticking, the
    // toolbar with its submit button, a way back and the favourites are on, the rest is off.
    EXPECT_TRUE(picker->enableBack);
    EXPECT_TRUE(picker->enableFavourite);
    EXPECT_FALSE(picker->enableFavouriteOnly);
    EXPECT_TRUE(picker->enableSelect);
    EXPECT_TRUE(picker->enableToolbar);
    EXPECT_FALSE(picker->enableGroup);
    EXPECT_FALSE(picker->enableSearch);
    EXPECT_FALSE(picker->enableTabbar);
    EXPECT_FALSE(picker->enableTargetGroup);
    ASSERT_TRUE(picker->trToolBar);

    // Submitted with no one ticked: back on the detail, nothing sent, nothing shown.
    driver.tap(picker->trToolBar->button);
    driver.settle();
    EXPECT_EQ(navigation->topViewController(), detail);
    EXPECT_TRUE(detail->allRequest().empty());
    EXPECT_TRUE(alertMessages().empty());

    picker = openPicker();
    ASSERT_TRUE(picker);
    // The ids are deliberately neither ascending nor descending, so a list in sorted order would
    // not match the body checked below.
    for (auto id : { "u007", "u003", "u005" })
        ASSERT_TRUE(tick(picker, id)) << id;
    ASSERT_EQ(picker->selectedUsers->size(), 3u);
    driver.tap(picker->trToolBar->button);
    driver.settle();
    EXPECT_EQ(navigation->topViewController(), detail);
    // Looked at before answered(), while the invitation is still under way; by the time that
    // returns the HUD is expected to be gone.
    EXPECT_EQ(HDProgressHUD::allHUDsForView(detail->view()).size(), 1u) << "the HUD lies on the screen's own view";
    ASSERT_TRUE(answered(detail));
    auto invites = requestsTo("/app/activity/invite");
    ASSERT_EQ(invites.size(), 1u);
    // The activity goes in the parameters and the members in the body, a bare JSON array of ids in
    // the order they were ticked.
    EXPECT_EQ(invites[0].params["activityId"], "act002");
    EXPECT_EQ(body(invites[0]), Value::makeArray({ "u007", "u003", "u005" }));
    EXPECT_EQ(alertMessages(), std::vector<std::string> { "发送邀请成功" });
}

namespace {
// Keeps the rows it is told about as plain pointers, only to compare them with the tapped row; it
// does not own them. Focus calls are counted so that the test can show the comment button sends
// none.
class TitleRowListener : public TRCommentTitleCellDelegate {
public:
    void commentCellDidTriggerComment(TRMeetingCommentTitleCell* cell) override { comments.push_back(cell); }
    void commentCellDidTriggerFocus(TRMeetingCommentTitleCell*) override { ++focuses; }
    std::vector<TRMeetingCommentTitleCell*> comments;
    int focuses { 0 };
};
}

// The title row: its comment button tells a delegate with the row; the detail's own table has no
// such row registered, so the detail makes none there, and one from a table that has it answers
// to the detail.
TEST_F(DetailTests, TheMemberLimitShowsOnlyWhenThereIsOne)
{
    // The optional tells two records apart that show the same: nullopt leaves the key out
    // altogether, while a null Value stores the key with nothing in it. Both have to give an empty
    // label, not "0人".
    struct Case {
        const char* name;
        std::optional<Value> limit; // none: the record has no "maxMembers"
        const char* shown;
    };
    const Case cases[] = {
        { "a limit", Value(30), "30人" },
        { "none", std::nullopt, "" },
        { "null", Value::null(), "" },
    };
    auto center = TRDataCenter::mainCenter();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an id of its own, so that no case meets a record stored by the one before
        // it.
        Value record = Value::makeDictionary({ { "_id", std::string("limit-") + c.name }, { "title", "读书会" } });
        if (c.limit)
            record.set("maxMembers", *c.limit);
        auto activity = center->newActivityWithJsonObject(record);
        ASSERT_TRUE(activity);
        // The card is loaded straight from its nib, without a table or a screen. The activity is
        // set before showLayout() and the label is read only after it.
        auto cell = UINib::firstObject<TRActivityDetailCell>(UINib::loadNibNamed("TRActivityDetailCell", nullptr));
        ASSERT_TRUE(cell);
        cell->setActivity(activity);
        cell->showLayout();
        EXPECT_EQ(cell->introLimitLabel()->text(), c.shown);
    }
}

// The screen answers an activity post, but only for a request of its own: one it never sent
// reaches it and changes nothing.
TEST_F(DetailTests, AnActivityPostItDidNotSendChangesNothing)
{
    auto detail = open("act002", false);
    ASSERT_TRUE(answered(detail));
    // The log is emptied after the detail has loaded, so the check at the end sees only what the
    // foreign post causes.
    UIAlertView::clearLog();
    auto post = TRAddActivityRequest::make();
    post->setActivityID("act002");
    // With the detail as its delegate the reply does reach the screen, yet the request goes
    // through the session manager directly and was never one of the detail's own.
    post->setDelegate(std::static_pointer_cast<TRAddActivityRequestDelegate>(detail));
    TRSessionManager::defaultManager()->addURLRequest(post);
    // The path is not enough to find the post, because opening the detail has already sent a
    // request to the same one; the method tells them apart.
    auto posted = [&] {
        for (auto& request : requestsTo("/app/activity"))
            if (request.method == "POST")
                return true;
        return false;
    };
    ASSERT_TRUE(driver.pumpUntil([&] { return posted() && TRSessionManager::defaultManager()->sessionRequestsArray().empty(); }, hangGuardSeconds));
    driver.settle();
    EXPECT_TRUE(UIAlertView::log().empty());
}

TEST_F(DetailTests, TheTitleRowsCommentButtonTellsItsDelegateAndTheDetailShowsNone)
{
    // The row is put directly into the window, so its button can be tapped without any table
    // around it.
    auto row = UINib::firstObject<TRActivityDetailTitleCell>(UINib::loadNibNamed("TRActivityDetailTitleCell", nullptr));
    ASSERT_TRUE(row);
    row->setFrame(CGRect { 0, 100, 320, 44 });
    driver.window()->addSubview(row);
    ASSERT_TRUE(driver.tapText("评论")) << "no delegate: the tap does nothing";
    auto listener = std::make_shared<TitleRowListener>();
    row->setDelegate(listener);
    ASSERT_TRUE(driver.tapText("评论"));
    // One entry after two taps: the tap made before the listener was set has left nothing behind.
    EXPECT_EQ(listener->comments, std::vector<TRMeetingCommentTitleCell*> { row.get() });
    EXPECT_EQ(listener->focuses, 0);
    // The loose row leaves the window before the detail is opened, so the second half runs without
    // it.
    row->removeFromSuperview();

    auto detail = open("act002", false);
    ASSERT_TRUE(answered(detail));
    EXPECT_EQ(detail->tableViewGenerateDetailTitleCell(detail->tableView().get(), NSIndexPath { 1, 0 }), nullptr);
    for (long section = 0; section < detail->tableView()->numberOfSections(); ++section)
        for (long r = 0; r < detail->tableView()->numberOfRowsInSection(section); ++r)
            EXPECT_FALSE(std::dynamic_pointer_cast<TRActivityDetailTitleCell>(detail->tableView()->cellForRowAtIndexPath(NSIndexPath { section, r })));
    // A table made here with the nib registered: the same call on the detail that gave null for
    // its own table now makes a row.
    auto table = UITableView::make(CGRect { 0, 0, 320, 480 });
    table->registerNib(UINib::nibWithNibName("TRActivityDetailTitleCell"), TRActivityDetailTitleCell::kReuseIdentifier);
    auto made = detail->tableViewGenerateDetailTitleCell(table.get(), NSIndexPath { 0, 0 });
    ASSERT_TRUE(made);
    // The detail is cast to its delegate base before comparing, since a base part of an object can
    // have another address than the object itself.
    EXPECT_EQ(made->delegate().get(), static_cast<TRCommentTitleCellDelegate*>(detail.get()));
}

TEST_F(DetailTests, TheShareButtonSendsTheActivitysPageToChangliao)
{
    TemporaryPasteboards pasteboards;
    // The registration is held by CLApi itself and not by this test, so it is reset before use and
    // again at the end.
    CLApi::resetForTesting();
    ASSERT_TRUE(CLApi::registerApp(std::string("cl-detail-tests")));
    ChangliaoPeer peer;
    // The peer has to be installed before the share; it keeps each exchange it receives, and the
    // checks below read them.
    peer.install();
    auto detail = open("act001", false);
    ASSERT_TRUE(answered(detail));
    // share() puts up the action sheet and sends nothing yet; the exchange follows only after an
    // entry has been chosen.
    detail->share();
    auto sheet = detail->actionSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), "分享");
    ASSERT_TRUE(driver.tapAlertButton("分享到畅聊圈"));
    ASSERT_TRUE(driver.pumpUntil([&] { return peer.exchanges().size() == 1; }, hangGuardSeconds));
    EXPECT_EQ(peer.exchanges()[0].record["scene"], Value("1"));
    EXPECT_EQ(peer.exchanges()[0].record["title"], detail->activity()->title());
    // The page's address is built from the path and the activity's id by the same helper, so the
    // check covers which activity is shared, not the form of the address.
    EXPECT_EQ(peer.exchanges()[0].record["mediaUrl"], Value(TRChangliaoShare::pageURL("/app/share/activity", "act001")));
    // The second round is cancelled, and the number of exchanges has to stay at one.
    detail->share();
    ASSERT_TRUE(driver.tapAlertButton("取消"));
    driver.settle();
    EXPECT_EQ(peer.exchanges().size(), 1u);
    peer.uninstall();
    CLApi::resetForTesting();
}

TEST_F(DetailTests, TheCardsButtonsOpenTheirScreens)
{
    auto detail = open("act001", false);
    ASSERT_TRUE(answered(detail));
    auto cell = card(detail);
    ASSERT_TRUE(cell);
    ASSERT_TRUE(driver.tap(cell->matchButton()));
    driver.settle();
    auto match = std::dynamic_pointer_cast<TRActivityMatchViewController>(navigation->topViewController());
    ASSERT_TRUE(match);
    EXPECT_TRUE(match->isFromActivity());
    auto joined = detail->activity()->joinMembersInfo();
    // The members who have signed up are the candidates for matching, so the two counts have to
    // agree.
    EXPECT_EQ(match->candidateUserIDs().size(), joined.count());
    // Each screen is popped without animation and settled before the next button is tapped,
    // because that button is on the detail underneath. The cell found at the start is used
    // throughout.
    navigation->popViewControllerAnimated(false);
    driver.settle();
    // The service guide and the sponsors open with the activity.
    ASSERT_TRUE(driver.tap(cell->serviceInfoButton()));
    driver.settle();
    auto service = std::dynamic_pointer_cast<TRActivityServiceInfoViewController>(navigation->topViewController());
    ASSERT_TRUE(service);
    // Pointers are compared: the screen has to hold the very activity object of the detail, not
    // another with the same content.
    EXPECT_EQ(service->activity, detail->activity());
    navigation->popViewControllerAnimated(false);
    driver.settle();
    ASSERT_TRUE(driver.tap(cell->sponsorInfoButton()));
    driver.settle();
    auto sponsors = std::dynamic_pointer_cast<TRActivitySponsorInfoViewController>(navigation->topViewController());
    ASSERT_TRUE(sponsors);
    EXPECT_EQ(sponsors->activity, detail->activity());
}

TEST_F(DetailTests, EachFailureShowsItsAlert)
{
    auto detail = open("act002", false);
    ASSERT_TRUE(answered(detail));
    DevServerFault broken;
    broken.httpStatus = 500;
    // Each case breaks one path, runs the action that uses it and names the one alert expected; a
    // null message means the failure stays silent. refreshData() appears twice because it reloads
    // both comments and activity: a failed comment load is reported, a failed activity load is
    // not. The invite case calls the picker's delegate method directly, with a user made from an
    // id alone.
    struct Case {
        const char* path;
        std::function<void()> act;
        const char* message;
    } cases[] = {
        { "/app/activity/concern", [&] { detail->focus(); }, "网络不可用，关注失败！" },
        { "/app/activity/join", [&] { detail->participate(); }, "网络不可用，参加失败!" },
        { "/app/activity/invite", [&] { detail->TRContactsViewControllerDidSelectUsers({ TRDataCenter::mainCenter()->newUserWithJsonObject(Value::makeDictionary({ { "_id", "u004" } })) }); }, "网络不可用，邀请失败!" },
        { "/app/comment/load", [&] { detail->refreshData(); }, "网络不可用，无法加载" },
        { "/app/activity/comment", [&] { detail->commentThread()->startComment(); detail->commentThread()->sendText("好"); }, "网络不可用，评论失败!" },
        { "/app/activity", [&] { detail->refreshData(); }, nullptr },
    };
    for (auto& c : cases) {
        UIAlertView::clearLog();
        // Earlier faults are cleared first so that exactly one path fails in each round; otherwise
        // the refresh cases could show an alert that belongs to another one. The fault has to be
        // set before act(), which sends the request.
        activityStandIn().clearFaults();
        activityStandIn().setFault(c.path, broken);
        c.act();
        ASSERT_TRUE(answered(detail)) << c.path;
        if (c.message) {
            EXPECT_EQ(alertMessages(), std::vector<std::string> { c.message }) << c.path;
            // The alert is dismissed so that it does not lie over the screen in the next round.
            driver.tapAlertButton("确定");
        } else {
            EXPECT_TRUE(alertMessages().empty()) << c.path;
        }
        // Both places are searched, the window and the detail's own view, so a HUD left behind on
        // either is found.
        EXPECT_TRUE(HDProgressHUD::allHUDsForView(driver.window()).empty()) << c.path;
        EXPECT_TRUE(HDProgressHUD::allHUDsForView(detail->view()).empty()) << c.path;
    }
}

TEST_F(DetailTests, RepliesOfAnotherShapeChangeNothing)
{
    auto detail = open("act002", false);
    ASSERT_TRUE(answered(detail));
    // The state before the odd replies is noted here, as every round is compared with it.
    auto activity = detail->activity();
    bool following = activity->followMembersContainsUserID(DevServer::kDemoUserID);
    bool joined = activity->joinMembersContainsUserID(DevServer::kDemoUserID);
    std::string title = activity->title().stringValue();
    // An array, null, a number and a string: none is a dictionary, so each reply has to be passed
    // over. The requests themselves succeed, which is why no alert is expected either, unlike in
    // the failure test.
    for (const Value& shape : { Value::makeArray(), Value::null(), Value(3), Value("x") }) {
        activityStandIn().setReplyBody("/app/activity/concern", shape);
        activityStandIn().setReplyBody("/app/activity/join", shape);
        activityStandIn().setReplyBody("/app/activity", shape);
        // The three actions go out together and one answered() waits for them all.
        detail->focus();
        detail->participate();
        detail->refreshData();
        ASSERT_TRUE(answered(detail));
        EXPECT_EQ(activity->followMembersContainsUserID(DevServer::kDemoUserID), following) << shape.description();
        EXPECT_EQ(activity->joinMembersContainsUserID(DevServer::kDemoUserID), joined) << shape.description();
        EXPECT_EQ(detail->activity()->title().stringValue(), title);
        EXPECT_TRUE(alertMessages().empty());
    }
    // A dictionary without "concern" takes the member out; a sign-up reply toggles whatever it holds.
    activityStandIn().setReplyBody("/app/activity/concern", Value::makeDictionary());
    activityStandIn().setReplyBody("/app/activity/join", Value::makeDictionary({ { "nonsense", 1 } }));
    detail->focus();
    detail->participate();
    ASSERT_TRUE(answered(detail));
    // False whatever the state was before: an empty dictionary does not toggle the follow, it ends
    // it. The sign-up below is compared with its earlier value instead, so not joined becomes
    // joined and the other way round.
    EXPECT_FALSE(detail->activity()->followMembersContainsUserID(DevServer::kDemoUserID));
    EXPECT_NE(detail->activity()->joinMembersContainsUserID(DevServer::kDemoUserID), joined);
    activityStandIn().clearFaults();
    // Put the service's state back for the other tests.
    detail->refreshData();
    ASSERT_TRUE(answered(detail));
}

TEST_F(DetailTests, APastActivityShowsTheCameraAndGalleryAndReturningReloadsWithoutARequest)
{
    // Opened as history, the two toolbars change places compared with an ongoing activity: this
    // time the history one is visible.
    auto detail = open("act008", true);
    ASSERT_TRUE(answered(detail));
    EXPECT_TRUE(detail->ongoingToolbar()->isHidden());
    EXPECT_FALSE(detail->historyActivityToolbar()->isHidden());
    // Service calls only: pictures load on their own.
    auto calls = [] {
        size_t n = 0;
        for (auto& r : activityStandIn().requests())
            n += r.path.rfind("/app/files/", 0) != 0;
        return n;
    };
    // Taken after the detail has loaded but before the gallery is opened, so neither opening the
    // album nor coming back from it may send a service call.
    size_t sent = calls();
    ASSERT_TRUE(driver.tap(detail->showGalleryButton()));
    driver.settle();
    auto album = std::dynamic_pointer_cast<TRAlbumTabBarController>(navigation->topViewController());
    ASSERT_TRUE(album);
    EXPECT_EQ(album->activityID(), "act008");
    navigation->popViewControllerAnimated(false);
    driver.settle();
    EXPECT_EQ(calls(), sent) << "coming back only reloads the table";
}

} // namespace
