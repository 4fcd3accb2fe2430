// The meeting screen against the stand-in: its two layouts, the invitation card's tiles for
// stored and unknown members, the sponsor on the card, comment paging as the member scrolls, the
// edit button, and the layout screen's grid.
#include "MatchingFixture.h"

#include "DataModel/Activity.h"
#include "DataModel/User.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UINib.h"

#include "Networking/TRGetUserInfoRequest.h"
#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/StoredObjects.h"
#include "ViewController/Activity/TRAvatarCollectionViewCell.h"
#include "ViewController/Activity/TRMeetingCells.h"
#include "ViewController/Activity/TRMeetingViewController.h"
#include "ViewController/Activity/TRPostActivityCells.h"
#include "ViewController/Activity/TRPostActivityViewController.h"
#include "Widgets/TRCommentCell.h"
#include "Widgets/TRMeetingCommentTitleCell.h"
#include <latch>
#include <set>
#include <thread>

namespace {

class Meeting : public MatchingFixture {
protected:
    // Every member record asked for has been stored before the test ends: a store object's block
    // must not outlive the process's globals.
    void TearDown() override
    {
        quiet();
        driver.pumpUntil(
            [this] {
                for (auto& request : requestsTo("/app/user"))
                    if (!TRDataCenter::mainCenter()->userWithIdentifier(request.params["userId"]))
                        return false;
                return true;
            },
            hangGuardSeconds);
        MatchingFixture::TearDown();
    }

    // Each test starts from a store without the meetings, their comments and the guests.
    void SetUp() override
    {
        MatchingFixture::SetUp();
        auto center = TRDataCenter::mainCenter();
        auto context = center->managedObjectContext();
        for (auto id : { "act004", "act005" }) {
            auto comments = center->allCommentsControllerWithTopicID(id, 1, Value());
            (void)comments->performFetch();
            for (auto& comment : comments->fetchedObjects())
                context->deleteObject(comment);
            if (auto activity = center->activityWithIdentifier(id))
                context->deleteObject(activity);
        }
        for (auto id : { "u901", "u902", "u903", "u904", "u905" })
            if (auto user = center->userWithIdentifier(id))
                context->deleteObject(user);
        center->saveContext();
    }
    std::shared_ptr<TRMeetingViewController> open(const std::string& activityID, bool editable)
    {
        auto screen = TRMeetingViewController::make();
        screen->activityID = activityID;
        screen->isEditable = editable;
        pushOverRoot(screen);
        return screen;
    }
    // The first replies: the activity, the sponsor when unknown and the first comment page.
    bool loaded(const std::shared_ptr<TRMeetingViewController>& screen)
    {
        bool done = driver.pumpUntil(
                        [&] {
                            if (screen->isLoading || !screen->activity)
                                return false;
                            auto sponsor = screen->activity->sponsorUserID();
                            return !sponsor.isString() || screen->user != nullptr;
                        },
                        hangGuardSeconds)
            && quiet();
        driver.settle();
        return done;
    }
    std::vector<DevServerRequest> commentPages() const { return requestsTo("/app/comment/load"); }
    // Rows are measured as they come into view, so the content grows on the way down: the member
    // keeps scrolling until the end stays in view.
    void scrollToEnd(const std::shared_ptr<TRMeetingViewController>& screen)
    {
        auto table = screen->tableView;
        for (int swipe = 0; swipe < 50; ++swipe) {
            CGFloat height = table->contentSize().height;
            CGFloat bottom = std::max<CGFloat>(0, height - table->frame().size.height);
            table->setContentOffset(CGPointMake(0, bottom));
            driver.settle();
            if (table->contentSize().height == height)
                break;
        }
        screen->scrollViewDidEndDecelerating(table.get());
    }
    static void storeMember(const std::string& id)
    {
        auto center = TRDataCenter::mainCenter();
        center->newUserWithJsonObject(Value::makeDictionary({ { "_id", id }, { "name", "成员" + id },
            { "userFace", matchingStandIn().baseURL() + "/app/files/avatar-" + id + ".png" } }));
        center->saveContext();
    }
};

TEST_F(Meeting, EditableMeetingsShowTheInvitationCardOthersDoNot)
{
    struct Case {
        const char* activity;
        bool editable;
        long sections;
        CGFloat inviteHeight; // 0: no invitation card
    };
    for (auto c : { Case { "act004", true, 4, 67 }, Case { "act005", true, 4, 101 }, Case { "act004", false, 3, 0 } }) {
        SCOPED_TRACE(std::string(c.activity) + (c.editable ? " editable" : ""));
        auto screen = open(c.activity, c.editable);
        ASSERT_TRUE(loaded(screen));
        auto table = screen->tableView;
        ASSERT_EQ(table->numberOfSections(), c.sections);
        auto card = std::dynamic_pointer_cast<TRMeetingDetailCell>(table->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
        ASSERT_TRUE(card);
        EXPECT_EQ(card->editView.lock()->isHidden(), !c.editable);
        EXPECT_EQ(card->meetingNameTextView.lock()->text(), screen->activity->title().stringValue());
        EXPECT_EQ(card->typeLabel.lock()->text(), screen->activity->tag().stringValue());
        if (c.inviteHeight > 0) {
            EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath { 1, 0 }).size.height, c.inviteHeight);
            EXPECT_TRUE(std::dynamic_pointer_cast<TRMeetingInviteCell>(table->cellForRowAtIndexPath(NSIndexPath { 1, 0 })));
        }
        auto title = table->cellForRowAtIndexPath(NSIndexPath { c.editable ? 2 : 1, 0 });
        EXPECT_TRUE(std::dynamic_pointer_cast<TRMeetingCommentTitleCell>(title));
        matchingStandIn().clearRequests();
    }
}

TEST_F(Meeting, TilesShowStoredFacesAndFetchUnknownMembersEachOnItsOwnTile)
{
    for (auto id : { "u004", "u005", "u006", "u007", "u008" })
        storeMember(id);
    auto screen = open("act005", true);
    ASSERT_TRUE(loaded(screen));
    auto invite = std::dynamic_pointer_cast<TRMeetingInviteCell>(screen->tableView->cellForRowAtIndexPath(NSIndexPath { 1, 0 }));
    ASSERT_TRUE(invite);
    ASSERT_EQ(invite->inviteesArray.size(), 9u);
    auto tiles = invite->collectionView.lock();
    ASSERT_EQ(tiles->numberOfItemsInSection(0), 9);
    // Eight portraits to a row, all inside the card (its picture is the cell's back view).
    auto card = invite->contentView()->subviews().front()->frame();
    for (long i = 0; i < 9; ++i) {
        auto tile = tiles->cellForItemAtIndexPath(NSIndexPath { 0, i });
        ASSERT_TRUE(tile) << i;
        CGRect shown = tiles->convertRectToView(tile->frame(), invite->contentView().get());
        EXPECT_GE(shown.origin.x, card.origin.x) << i;
        EXPECT_LE(shown.origin.x + shown.size.width, card.origin.x + card.size.width) << i;
        EXPECT_EQ(tile->frame().origin.y == tiles->cellForItemAtIndexPath(NSIndexPath { 0, 0 })->frame().origin.y, i < 8) << i;
    }
    // Every unknown guest was asked for by id, once; stored members were not.
    auto asked = requestsTo("/app/user");
    std::set<std::string> askedIDs;
    for (auto& r : asked)
        askedIDs.insert(r.params["userId"]);
    for (auto id : { "u901", "u902", "u903", "u904" })
        EXPECT_TRUE(askedIDs.count(id)) << id;
    for (auto id : { "u004", "u005", "u006", "u007", "u008" })
        EXPECT_FALSE(askedIDs.count(id)) << id;
    // Each tile shows its own member's face, the guests' once their records are stored.
    ASSERT_TRUE(driver.pumpUntil(
        [] {
            for (auto id : { "u901", "u902", "u903", "u904" })
                if (!TRDataCenter::mainCenter()->userWithIdentifier(id))
                    return false;
            return true;
        },
        hangGuardSeconds));
    driver.settle();
    for (long i = 0; i < 9; ++i) {
        auto tile = std::dynamic_pointer_cast<TRPostActivityMemberCell>(tiles->cellForItemAtIndexPath(NSIndexPath { 0, i }));
        ASSERT_TRUE(tile) << i;
        auto stored = TRDataCenter::mainCenter()->userWithIdentifier(tile->userID());
        ASSERT_TRUE(stored) << tile->userID();
        EXPECT_EQ(tile->portraitImageView.lock()->imageURL(), stored->userFace().stringValue()) << tile->userID();
    }
}

// The screen and one of its member tiles both get a record of the same member at the same time
// (each stores it on a store object of its own): the member is stored once. The two records'
// names differ, so that the one stored second changes the member and saves too (a record the
// store already holds unchanged would leave nothing to save).
TEST_F(Meeting, TheScreenAndATileStoringOneMemberAtOnceKeepOneRecord)
{
    auto screen = TRMeetingViewController::make();
    auto tile = std::dynamic_pointer_cast<TRPostActivityMemberCell>(
        UINib::firstObject<UICollectionViewCell>(UINib::loadNibNamed("TRPostActivityMemberCell", nullptr)));
    ASSERT_TRUE(tile);
    BackgroundSaves saves;
    static int run = 0;
    for (int trial = 0; trial < 20; ++trial) {
        std::string id = "both-" + std::to_string(run) + "-" + std::to_string(trial);
        Value body
            = Value::makeDictionary({ { "_id", id }, { "name", "成员" }, { "userFace", "not a url" } });
        Value other
            = Value::makeDictionary({ { "_id", id }, { "name", "队员" }, { "userFace", "not a url" } });
        auto request = TRGetUserInfoRequest::make(id);
        std::latch start(2);
        std::thread byScreen([&] {
            start.arrive_and_wait();
            screen->trGetUserInfoRequestDidReceiveJsonObject(*request, body);
        });
        std::thread byTile([&] {
            start.arrive_and_wait();
            tile->trGetUserInfoRequestDidReceiveJsonObject(*request, other);
        });
        byScreen.join();
        byTile.join();
        // Never launched, so nothing else lets its session go.
        request->finishSession();
        ASSERT_TRUE(
            driver.pumpUntil([&] { return saves.count() == size_t(2 * (trial + 1)); }, hangGuardSeconds));
        driver.settle();
        EXPECT_EQ(storedCount("User", id), 1u) << id;
    }
    ++run;
}

TEST_F(Meeting, InviteesThatAreNoTextAreLeftOut)
{
    auto center = TRDataCenter::mainCenter();
    center->newActivityWithJsonObject(Value::makeDictionary({ { "_id", "odd-invitees" }, { "title", "例会" },
        { "invitees", Value::makeArray({ "u002", int64_t(5), Value(nullptr), Value::makeDictionary(), "u003" }) } }));
    center->saveContext();
    DevServerFault missing;
    missing.code = 404;
    matchingStandIn().setFault("/app/activity", missing);
    auto screen = open("odd-invitees", true);
    ASSERT_TRUE(driver.pumpUntil([&] { return !screen->isLoading; }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    driver.settle();
    auto invite = std::dynamic_pointer_cast<TRMeetingInviteCell>(screen->tableView->cellForRowAtIndexPath(NSIndexPath { 1, 0 }));
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->inviteesArray, (std::vector<std::string> { "u002", "u003" }));
    EXPECT_EQ(invite->collectionView.lock()->numberOfItemsInSection(0), 2);
}

TEST_F(Meeting, AReusedTileKeepsItsNewMembersFace)
{
    // A tile asked for one member, then shown for another before the reply: the late reply is
    // stored but leaves the tile alone.
    DevServerFault slow;
    slow.delayMilliseconds = 300;
    matchingStandIn().setFault("/app/user", slow);
    storeMember("u006");
    auto tile = std::dynamic_pointer_cast<TRPostActivityMemberCell>(UINib::firstObject<UICollectionViewCell>(
        UINib::loadNibNamed("TRPostActivityMemberCell", nullptr)));
    ASSERT_TRUE(tile);
    tile->setUserID("u902");
    tile->setUserID("u006");
    std::string face = TRDataCenter::mainCenter()->userWithIdentifier("u006")->userFace().stringValue();
    // The late reply is stored (its save reaches the main store)...
    ASSERT_TRUE(driver.pumpUntil([] { return TRDataCenter::mainCenter()->userWithIdentifier("u902") != nullptr; }, hangGuardSeconds));
    driver.settle();
    // ...but the tile keeps the member it shows now.
    EXPECT_EQ(tile->portraitImageView.lock()->imageURL(), face);
}

TEST_F(Meeting, TheCardShowsTheActivitysSponsorNotTheSignedInMember)
{
    auto screen = open("act005", false);
    ASSERT_TRUE(loaded(screen));
    auto asked = requestsTo("/app/user");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].params["userId"], "u905");
    EXPECT_TRUE(requestsTo("/app/user/self").empty());
    ASSERT_TRUE(screen->user);
    EXPECT_EQ(screen->user->identifier().stringValue(), "u905");
    // The screen holds the main store's objects, not another store object's.
    EXPECT_EQ(screen->user, TRDataCenter::mainCenter()->userWithIdentifier("u905"));
    EXPECT_EQ(screen->activity, TRDataCenter::mainCenter()->activityWithIdentifier("act005"));
    auto card = std::dynamic_pointer_cast<TRMeetingDetailCell>(screen->tableView->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->nameLabel.lock()->text(), "东方白");

    // Opened again, the stored sponsor is not asked for.
    matchingStandIn().clearRequests();
    auto again = open("act005", false);
    ASSERT_TRUE(loaded(again));
    EXPECT_TRUE(requestsTo("/app/user").empty());
}

// Nothing pins a meeting's comments: no row shows the pin button.
TEST_F(Meeting, CommentRowsShowNoPinButton)
{
    auto screen = open("act005", false);
    ASSERT_TRUE(loaded(screen));
    size_t rows = 0;
    for (auto& path : screen->tableView->indexPathsForVisibleRows()) {
        auto row = std::dynamic_pointer_cast<TRCommentCell>(screen->tableView->cellForRowAtIndexPath(path));
        if (!row)
            continue;
        ++rows;
        ASSERT_TRUE(row->stickyButton());
        EXPECT_TRUE(row->stickyButton()->isHidden()) << "row " << path.row;
    }
    EXPECT_GT(rows, 0u);
}

// Comments gone from the store after the table counted them (a merge, another screen's save): the
// rows further down still show the comments counted for them, not a reused row's.
TEST_F(Meeting, CommentsLeavingTheStoreBeforeTheirRowsComeIntoViewKeepTheRowsCounted)
{
    auto screen = open("act005", false);
    ASSERT_TRUE(loaded(screen));
    auto table = screen->tableView;
    ASSERT_EQ(table->numberOfRowsInSection(2), 10);
    auto counted = screen->commentFetchController->fetchedObjects();
    ASSERT_EQ(counted.size(), 10u);
    auto center = TRDataCenter::mainCenter();
    for (size_t k = 7; k < 10; ++k)
        center->managedObjectContext()->deleteObject(counted[k]);
    center->saveContext();
    ASSERT_TRUE(driver.pumpUntil(
        [&] { return screen->commentFetchController->fetchedObjects().size() == 7u; }, hangGuardSeconds));
    table->setContentOffset(
        CGPointMake(0, std::max<CGFloat>(0, table->contentSize().height - table->frame().size.height)));
    driver.settle();
    ASSERT_EQ(table->numberOfRowsInSection(2), 10);
    size_t checked = 0;
    for (auto& path : table->indexPathsForVisibleRows()) {
        if (path.section != 2)
            continue;
        auto row = std::dynamic_pointer_cast<TRCommentCell>(table->cellForRowAtIndexPath(path));
        ASSERT_TRUE(row) << "row " << path.row;
        EXPECT_EQ(row->comment().get(), counted[size_t(path.row)].get()) << "row " << path.row;
        checked += path.row >= 7;
    }
    EXPECT_GT(checked, 0u);
}

TEST_F(Meeting, CommentsPageAsTheMemberScrollsToTheEnd)
{
    auto screen = open("act005", false);
    ASSERT_TRUE(loaded(screen));
    auto pages = commentPages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].params["page"], "0");
    EXPECT_EQ(pages[0].params["count"], "10");
    EXPECT_EQ(pages[0].params["topicId"], "act005");
    // The first page shows at once: the query is fetched again after the reply.
    EXPECT_EQ(screen->tableView->numberOfRowsInSection(2), 10);

    // Reaching the end asks for the next page; while it is on its way, nothing more is asked.
    DevServerFault slow;
    slow.delayMilliseconds = 300;
    matchingStandIn().setFault("/app/comment/load", slow);
    scrollToEnd(screen);
    EXPECT_TRUE(screen->isLoading);
    scrollToEnd(screen);
    ASSERT_TRUE(loaded(screen));
    pages = commentPages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].params["page"], "2");
    EXPECT_EQ(screen->tableView->numberOfRowsInSection(2), 20);

    scrollToEnd(screen);
    ASSERT_TRUE(loaded(screen));
    EXPECT_EQ(commentPages().back().params["page"], "3");
    EXPECT_EQ(screen->tableView->numberOfRowsInSection(2), 25);
    auto row = std::dynamic_pointer_cast<TRCommentCell>(screen->tableView->cellForRowAtIndexPath(screen->tableView->indexPathsForVisibleRows().back()));
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->comment());
}

TEST_F(Meeting, ALongStoredThreadBuildsOnlyTheRowsInView)
{
    auto center = TRDataCenter::mainCenter();
    for (int n = 0; n < 300; ++n)
        center->newCommentWithJsonObject(Value::makeDictionary({ { "_id", "long-c" + std::to_string(n) }, { "topicId", "act004" },
            { "topicType", "activity" }, { "content", "第" + std::to_string(n) + "条" }, { "addTime", int64_t(1700000000000) + n * 60000 } }));
    center->saveContext();
    auto screen = open("act004", false);
    ASSERT_TRUE(loaded(screen));
    EXPECT_EQ(screen->tableView->numberOfRowsInSection(2), 300);
    EXPECT_LT(screen->cellCache.size(), 30u) << "rows are measured as they come into view";
    auto first = std::dynamic_pointer_cast<TRCommentCell>(screen->tableView->cellForRowAtIndexPath(NSIndexPath { 2, 0 }));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->comment()->identifier().stringValue(), "long-c299") << "newest first";
}

TEST_F(Meeting, AFailedPageLetsTheNextScrollAskAgain)
{
    auto screen = open("act005", false);
    ASSERT_TRUE(loaded(screen));
    DevServerFault refused;
    refused.httpStatus = 500;
    DevServerFault wrong;
    wrong.body = DevServerFault::Body::WrongType;
    for (auto fault : { refused, wrong }) {
        matchingStandIn().clearFaults();
        fault.times = 1;
        matchingStandIn().setFault("/app/comment/load", fault);
        size_t before = commentPages().size();
        scrollToEnd(screen);
        ASSERT_TRUE(driver.pumpUntil([&] { return !screen->isLoading; }, hangGuardSeconds));
        EXPECT_EQ(commentPages().size(), before + 1);
        EXPECT_TRUE(UIAlertView::log().empty());
    }
    scrollToEnd(screen);
    ASSERT_TRUE(loaded(screen));
    EXPECT_EQ(screen->tableView->numberOfRowsInSection(2), 20);
}

TEST_F(Meeting, EditOpensTheEditFormAndTheLayoutScreenHasNineTiles)
{
    auto screen = open("act004", true);
    ASSERT_TRUE(loaded(screen));
    auto card = std::dynamic_pointer_cast<TRMeetingDetailCell>(screen->tableView->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
    ASSERT_TRUE(card);
    ASSERT_TRUE(driver.tapText("编辑"));
    driver.advance(0.6);
    driver.settle();
    auto form = std::dynamic_pointer_cast<TREditActivityViewController>(navigation->topViewController());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->activityID, "act004");
    // Delete does nothing.
    navigation->popViewControllerAnimated(false);
    driver.settle();
    ASSERT_TRUE(driver.tapText("删除"));
    driver.settle();
    EXPECT_EQ(navigation->topViewController(), screen);

    auto layout = TRMeetingEditViewController::make();
    pushOverRoot(layout);
    auto grid = layout->memberCollectionView.lock();
    ASSERT_EQ(grid->numberOfItemsInSection(0), 9);
    for (long i = 0; i < 9; ++i) {
        auto tile = grid->cellForItemAtIndexPath(NSIndexPath { 0, i });
        ASSERT_TRUE(std::dynamic_pointer_cast<TRAvatarCollectionViewCell>(tile)) << i;
        EXPECT_EQ(tile->frame().size, CGSizeMake(50, 50));
    }
    EXPECT_EQ(layout->scrollView.lock()->contentSize(), CGSizeMake(320, 568));
    // Right under the bar and the 1-pt header, with no band between.
    CGRect first = grid->cellForItemAtIndexPath(NSIndexPath { 0, 0 })->frame();
    EXPECT_EQ(grid->convertRectToView(first, driver.window().get()).origin.y, 65);
}

} // namespace
