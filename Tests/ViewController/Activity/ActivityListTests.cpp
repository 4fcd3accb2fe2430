// The activity list as a person uses it, against the stand-in: past official activities page by
// page, the joined count, a row opening the detail, the own list's marks, and failures.
#include "ActivityFixture.h"

#include "Platform/UIKit/UINavigationController.h"
#include "Tests/Support/HangGuard.h"
#include "ViewController/Activity/TRActivityDetailViewController.h"
#include "ViewController/Activity/TRActivityListCell.h"
#include "ViewController/Activity/TRActivityListViewController.h"

namespace {

class ActivityListTests : public ActivityFixture {
protected:
    static void SetUpTestSuite()
    {
        activityStandIn();
        // 2 seeded official past activities + 25 generated: a second page of 7.
        addActivities(25, true, "OFFICIAL", "gen-past-");
    }

    std::shared_ptr<TRActivityListViewController> showList(unsigned type = 1)
    {
        auto list = TRActivityListViewController::make();
        list->setActivityType(type);
        // Standing alone, the list lays its table below the bar.
        list->setShouldChangeConstraint(true);
        navigation = UINavigationController::withRootViewController(list);
        driver.setRootViewController(navigation);
        driver.settle();
        return list;
    }
    long rows(const std::shared_ptr<TRActivityListViewController>& list)
    {
        return list->tableView()->numberOfRowsInSection(0);
    }
    void selectRow(const std::shared_ptr<TRActivityListViewController>& list, long row)
    {
        auto table = list->tableView();
        table->scrollToRowAtIndexPath(NSIndexPath { 0, row }, UITableViewScrollPositionMiddle, false);
        // The HUD fades out before the rows take touches again.
        driver.advance(1);
        driver.settle();
        auto cell = table->cellForRowAtIndexPath(NSIndexPath { 0, row });
        ASSERT_TRUE(cell);
        ASSERT_TRUE(driver.tap(cell));
    }

    std::shared_ptr<UINavigationController> navigation;
};

TEST_F(ActivityListTests, PagesThroughPastOfficialActivitiesAndOpensADetailAsHistory)
{
    auto list = showList();
    ASSERT_TRUE(driver.pumpUntil([&] { return list->pagedList().received() > 0; }, hangGuardSeconds));
    auto first = requestsTo("/app/activity/history");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].params["page"], "1");
    EXPECT_EQ(first[0].params["size"], "20");
    EXPECT_EQ(first[0].params["tag"], "OFFICIAL");
    EXPECT_EQ(list->activityCount(), 20);
    EXPECT_FALSE(list->isNoActiLeft());
    EXPECT_EQ(rows(list), 21);
    for (auto& object : list->activitysController()->fetchedObjects()) {
        auto activity = std::dynamic_pointer_cast<Activity>(object);
        EXPECT_EQ(activity->tag().stringValue(), "OFFICIAL");
        EXPECT_TRUE(activity->isHistory().boolValue());
    }
    // The row shows the joined count.
    auto cell = std::dynamic_pointer_cast<TRActivityListCell>(list->tableView()->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->numberLabel()->text(), std::to_string(cell->activity()->joinMembersInfo().count()));
    EXPECT_EQ(cell->titleLabel()->text(), cell->activity()->title().stringValue());

    // The load-more row asks for the 21st record on.
    selectRow(list, 20);
    ASSERT_TRUE(driver.pumpUntil([&] { return list->receiveActivityCount() > 20; }, hangGuardSeconds));
    auto pages = requestsTo("/app/activity/history");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].params["page"], "21");
    EXPECT_EQ(list->receiveActivityCount(), 27);
    EXPECT_TRUE(list->isNoActiLeft());
    EXPECT_EQ(rows(list), 27);

    // A row opens the detail of a past activity.
    selectRow(list, 3);
    driver.settle();
    auto detail = std::dynamic_pointer_cast<TRActivityDetailViewController>(navigation->topViewController());
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->isHistory());
    auto shown = std::dynamic_pointer_cast<Activity>(list->activitysController()->fetchedObjects()[3]);
    EXPECT_EQ(detail->activityID(), shown->identifier().stringValue());
    EXPECT_TRUE(alertMessages().empty());
}

TEST_F(ActivityListTests, PullToRefreshShowsOnlyWhatTheRefreshStored)
{
    auto list = showList();
    ASSERT_TRUE(driver.pumpUntil([&] { return list->pagedList().received() == 20; }, hangGuardSeconds));
    list->loadMoreData();
    ASSERT_TRUE(driver.pumpUntil([&] { return list->receiveActivityCount() == 27; }, hangGuardSeconds));
    driver.advance(1);
    size_t sent = requestsTo("/app/activity/history").size();
    ASSERT_TRUE(driver.pullDown(list->tableView(), 80));
    // On a busy machine the reply may already be handled when the finger lifts.
    EXPECT_TRUE(list->reloading() || requestsTo("/app/activity/history").size() == sent + 1);
    ASSERT_TRUE(driver.pumpUntil([&] { return !list->reloading(); }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    driver.settle();
    EXPECT_EQ(list->receiveActivityCount(), 20);
    EXPECT_EQ(rows(list), 21);
    EXPECT_EQ(requestsTo("/app/activity/history").back().params["page"], "1");
}

TEST_F(ActivityListTests, AFinishedRefreshClosesTheHeader)
{
    auto list = showList();
    ASSERT_TRUE(driver.pumpUntil([&] { return list->pagedList().received() == 20; }, hangGuardSeconds));
    driver.advance(1);
    ASSERT_TRUE(driver.pullDown(list->tableView(), 80));
    ASSERT_TRUE(driver.pumpUntil([&] { return !list->reloading(); }, hangGuardSeconds));
    driver.settle();
    auto table = list->tableView();
    auto header = list->refreshHeaderView();
    EXPECT_EQ(table->contentInset().top, 0);
    // The list springs back with its inset: the first row at the top, the header out of sight.
    EXPECT_EQ(table->contentOffset().y, 0);
    EXPECT_LE(CGRectGetMaxY(header->frame()), table->bounds().origin.y);
    EXPECT_EQ(header->state(), RIPullRefreshNormal);
}

TEST_F(ActivityListTests, AFailedRefreshAlertsAndKeepsTheRows)
{
    auto list = showList();
    ASSERT_TRUE(driver.pumpUntil([&] { return list->pagedList().received() == 20; }, hangGuardSeconds));
    list->loadMoreData();
    ASSERT_TRUE(driver.pumpUntil([&] { return list->receiveActivityCount() == 27; }, hangGuardSeconds));
    DevServerFault fault;
    fault.dropConnection = true;
    activityStandIn().setFault("/app/activity/history", fault);
    list->refreshData();
    ASSERT_TRUE(driver.pumpUntil([&] { return !alertMessages().empty(); }, hangGuardSeconds));
    EXPECT_EQ(alertMessages().front(), "网络不可用，刷新失败！");
    EXPECT_EQ(UIAlertView::log().front()->title(), "信息");
    // The failed refresh reset nothing: all 27 rows stay, and a load-more continues after them.
    EXPECT_EQ(list->activityCount(), 27);
    EXPECT_EQ(rows(list), 27);
    EXPECT_TRUE(list->allRequests().empty());
}

TEST_F(ActivityListTests, ABodyThatIsNotAListIsTheFailure)
{
    auto list = showList();
    ASSERT_TRUE(quiet());
    DevServerFault fault;
    fault.body = DevServerFault::Body::WrongType;
    activityStandIn().setFault("/app/activity/history", fault);
    UIAlertView::clearLog();
    list->refreshData();
    ASSERT_TRUE(driver.pumpUntil([&] { return !alertMessages().empty(); }, hangGuardSeconds));
    EXPECT_EQ(alertMessages().front(), "网络不可用，刷新失败！");
}

TEST_F(ActivityListTests, TheOwnListMarksMineOnlyForTheSignedInMember)
{
    auto other = TRActivityListViewController::make();
    other->setIsPersonal(true);
    other->setActivityUserID("u003");
    navigation = UINavigationController::withRootViewController(other);
    driver.setRootViewController(navigation);
    driver.settle();
    ASSERT_TRUE(quiet());
    driver.settle();
    EXPECT_EQ(requestsTo("/app/activity/user").back().params["userId"], "u003");

    auto mine = TRActivityListViewController::make();
    mine->setIsPersonal(true);
    mine->setActivityUserID(DevServer::kDemoUserID);
    navigation = UINavigationController::withRootViewController(mine);
    driver.setRootViewController(navigation);
    driver.settle();
    ASSERT_TRUE(driver.pumpUntil([&] { return mine->receiveActivityCount() > 0; }, hangGuardSeconds));
    driver.settle();
    // Every record shown is one the demo member joined or followed; u003's list added none.
    for (auto& object : mine->activitysController()->fetchedObjects()) {
        auto activity = std::dynamic_pointer_cast<Activity>(object);
        EXPECT_TRUE(activity->joinMembersContainsUserID(DevServer::kDemoUserID)
            || activity->followMembersContainsUserID(DevServer::kDemoUserID))
            << activity->identifier().stringValue();
    }
}

// An activity leaving the list's query while the list is up (a merge, another screen's save): the
// query drops it at once, and the rows shown are the activities the list holds.
TEST_F(ActivityListTests, AnActivityLeavingTheStoresListLeavesNoRowShowingWhatTheListNoLongerHolds)
{
    auto list = showList();
    ASSERT_TRUE(driver.pumpUntil(
        [&] { return list->pagedList().received() > 0 && list->allRequests().empty(); }, hangGuardSeconds));
    driver.settle();
    auto before = list->activitysController()->fetchedObjects();
    ASSERT_GE(before.size(), 4u);
    auto center = TRDataCenter::mainCenter();
    // Retagged rather than deleted, so the record is put back as it was for the tests after.
    struct Retag {
        std::shared_ptr<NSManagedObject> activity;
        ~Retag()
        {
            activity->setValue("tag", Value("OFFICIAL"));
            TRDataCenter::mainCenter()->saveContext();
        }
    } retag { before[0] };
    before[0]->setValue("tag", Value("OTHER"));
    center->saveContext();
    // An activity beyond the page may take the freed place.
    ASSERT_TRUE(
        driver.pumpUntil([&] { return list->activitysController()->fetchedObjects().front() != before[0]; },
            hangGuardSeconds));
    driver.settle();
    EXPECT_EQ(rows(list),
        list->pagedList().numberOfRows(long(list->activitysController()->fetchedObjects().size())));
    auto cell = std::dynamic_pointer_cast<TRActivityListCell>(
        list->tableView()->cellForRowAtIndexPath(NSIndexPath { 0, 2 }));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->activity().get(), before[3].get());
}

// A reply the list drops as stale stores nothing. The held reply is made (with the titles of the
// time) when its request arrives; the service then renames the past activities and a newer refresh
// (and, after a held load-more, a newer load-more) brings the new titles before the held one lands.
struct OvertakenReply {
    const char* name;
    bool heldIsLoadMore;
};

class OvertakenReplyTests : public ActivityListTests, public ::testing::WithParamInterface<OvertakenReply> { };

TEST_P(OvertakenReplyTests, AnOlderReplyLandingLastWritesNothing)
{
    auto list = showList();
    ASSERT_TRUE(driver.pumpUntil([&] { return list->pagedList().received() == 20; }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    auto& standIn = activityStandIn();
    std::vector<Value> before;
    for (auto& activity : standIn.store().list("activity"))
        before.push_back(activity);
    struct Restore {
        DevServer& standIn;
        std::vector<Value>& activities;
        ~Restore()
        {
            for (auto& activity : activities)
                standIn.store().put("activity", activity["_id"].stringValue(), activity);
        }
    } restore { standIn, before };

    standIn.holdReplies("/app/activity/history");
    if (GetParam().heldIsLoadMore)
        list->loadMoreData();
    else
        list->refreshData();
    ASSERT_TRUE(driver.pumpUntil([&] { return standIn.heldReplyCount() == 1; }, hangGuardSeconds));
    for (auto activity : before) {
        activity.set("title", "新" + activity["title"].stringValue());
        standIn.store().put("activity", activity["_id"].stringValue(), activity);
    }
    list->refreshData();
    ASSERT_TRUE(driver.pumpUntil([&] { return list->allRequests().size() == 1; }, hangGuardSeconds));
    if (GetParam().heldIsLoadMore) {
        list->loadMoreData();
        // The second page: how many it holds depends on what other tests left at the shared stand-in.
        ASSERT_TRUE(driver.pumpUntil([&] { return list->allRequests().size() == 1 && list->receiveActivityCount() > 20; }, hangGuardSeconds));
    }
    standIn.releaseHeldReplies();
    ASSERT_TRUE(driver.pumpUntil([&] { return list->allRequests().empty(); }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    driver.settle();

    auto shown = list->activitysController()->fetchedObjects();
    ASSERT_EQ(long(shown.size()), list->receiveActivityCount());
    for (auto& object : shown) {
        auto activity = std::dynamic_pointer_cast<Activity>(object);
        EXPECT_TRUE(activity->title().stringValue().starts_with("新")) << activity->identifier().stringValue();
    }
    // The rows of the next reload and the saved store show the new titles.
    list->tableView()->reloadData();
    driver.settle();
    auto cell = std::dynamic_pointer_cast<TRActivityListCell>(list->tableView()->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->titleLabel()->text().starts_with("新"));
    auto stored = TRDataCenter::make();
    for (auto& object : shown) {
        auto again = stored->activityWithIdentifier(std::dynamic_pointer_cast<Activity>(object)->identifier().stringValue());
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->title().stringValue().starts_with("新")) << again->identifier().stringValue();
    }
}

INSTANTIATE_TEST_SUITE_P(Stale, OvertakenReplyTests,
    ::testing::Values(OvertakenReply { "RefreshOvertakenByARefresh", false }, OvertakenReply { "LoadMoreSentBeforeARefresh", true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ActivityListTests, AReplyForAListThatIsGoneReachesNoOne)
{
    std::weak_ptr<TRActivityListViewController> gone;
    {
        DevServerFault slow;
        slow.delayMilliseconds = 200;
        activityStandIn().setFault("/app/activity/history", slow);
        auto list = showList();
        gone = list;
        ASSERT_EQ(list->allRequests().size(), 1u);
        driver.setRootViewController(UIViewController::make());
        navigation.reset();
    }
    driver.settle();
    EXPECT_TRUE(gone.expired());
    ASSERT_TRUE(quiet());
    driver.settle();
    EXPECT_TRUE(alertMessages().empty());
}

} // namespace
