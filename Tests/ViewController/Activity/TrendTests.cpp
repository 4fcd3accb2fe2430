// The trend feed as a person reads it: a member's activity, vote and help trends page by page,
// their rows, and where each row leads; the refresh and reply rules.
#include "ActivityFixture.h"

#include "Platform/UIKit/UINavigationController.h"
#include "Tests/Support/HangGuard.h"
#include "ViewController/Activity/TRActivityDetailViewController.h"
#include "ViewController/Activity/TRTrendListCell.h"
#include "ViewController/Activity/TRTrendViewController.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Function/TRHelpDetailViewController.h"
#include "ViewController/Function/TRVoteDetailViewController.h"
#include "Widgets/HDProgressHUD.h"

namespace {

const std::string kTrendMember = "u-trend-member";

class TrendTests : public ActivityFixture {
protected:
    // Runs once before the suite's first test, so the tests share these records and should leave
    // them as they are.
    static void SetUpTestSuite()
    {
        activityStandIn();
        // 25 activities the member follows (a second page of 5), half of them past.
        int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        for (int n = 1; n <= 25; ++n) {
            Value activity;
            std::string id = "trend-act-" + std::to_string(n);
            activity.set("_id", id);
            activity.set("title", "动态活动" + std::to_string(n));
            activity.set("tag", "OFFICIAL");
            activity.set("type", "沙龙");
            // Odd n begins n days ago and even n begins n days ahead: 1 is yesterday, 2 is the day
            // after tomorrow. No date lies within a day of now, so past or coming cannot flip
            // while the tests run.
            int64_t begin = now + (n % 2 ? -1 : 1) * int64_t(n) * 86400000LL;
            activity.set("beginDate", begin);
            // Each record is a minute older than the one before, so no two share an addTime.
            activity.set("addTime", now - int64_t(n) * 60000);
            activity.set("followMembers", Value::makeArray({ kTrendMember }));
            // Every third activity (3, 6, up to 24, eight in all) is joined as well as followed;
            // the others have an empty join dictionary.
            activity.set("joinMembers", n % 3 ? Value::makeDictionary() : Value::makeDictionary({ { kTrendMember, "all" } }));
            activityStandIn().store().put("activity", id, activity);
        }
    }

    // Type and user are set before the controller goes on screen, because showing it starts the
    // first load. The navigation controller is replaced each time, so a detail pushed by an
    // earlier feed is not left on top.
    std::shared_ptr<TRTrendViewController> showFeed(unsigned type, const std::string& user)
    {
        auto feed = TRTrendViewController::make();
        feed->setType(type);
        feed->setUserID(user);
        navigation = UINavigationController::withRootViewController(feed);
        driver.setRootViewController(navigation);
        driver.settle();
        return feed;
    }
    // Returns whether the requests drained within the guard time. The extra second and the settle
    // come after that result is taken and let follow-up work on screen finish.
    bool answered(const std::shared_ptr<TRTrendViewController>& feed)
    {
        bool done = driver.pumpUntil([&] { return feed->allRequests().empty(); }, hangGuardSeconds);
        driver.advance(1);
        driver.settle();
        return done;
    }
    long rows(const std::shared_ptr<TRTrendViewController>& feed) { return feed->tableView()->numberOfRowsInSection(0); }
    // A table keeps cells only for rows on screen, so the row is scrolled into view first, without
    // animation. The result can still be null, which callers must check before using it.
    std::shared_ptr<UITableViewCell> cellAt(const std::shared_ptr<TRTrendViewController>& feed, long row)
    {
        auto table = feed->tableView();
        table->scrollToRowAtIndexPath(NSIndexPath { 0, row }, UITableViewScrollPositionMiddle, false);
        driver.settle();
        return table->cellForRowAtIndexPath(NSIndexPath { 0, row });
    }

    std::shared_ptr<UINavigationController> navigation;
};

TEST_F(TrendTests, ActivityTrendsPageByPageAndOpenTheirDetails)
{
    auto feed = showFeed(0, kTrendMember);
    EXPECT_EQ(TRScreenChrome::titleLabel(*feed)->text(), "活动动态");
    ASSERT_TRUE(answered(feed));
    auto first = requestsTo("/app/activity/user");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].params["page"], "0");
    EXPECT_EQ(first[0].params["size"], "20");
    EXPECT_EQ(first[0].params["userId"], kTrendMember);
    ASSERT_EQ(feed->trendList().size(), 20u);
    EXPECT_FALSE(feed->noTrendLeft());
    // Twenty trends plus the load-more row, which sits at index 20 and is 50 high instead of 80.
    EXPECT_EQ(rows(feed), 21);
    EXPECT_EQ(feed->tableViewHeightForRowAtIndexPath(feed->tableView().get(), NSIndexPath { 0, 0 }), 80);
    EXPECT_EQ(feed->tableViewHeightForRowAtIndexPath(feed->tableView().get(), NSIndexPath { 0, 20 }), 50);

    // Rows alternate their colours and read "<action> <title>" with the action in red.
    for (long row : { 0L, 1L }) {
        auto cell = std::dynamic_pointer_cast<TRTrendListCell>(cellAt(feed, row));
        ASSERT_TRUE(cell);
        auto trend = feed->trendList()[size_t(row)];
        EXPECT_EQ(cell->trendTitleLabel()->attributedText().string(), trend->actionString() + " " + trend->title.value_or(""));
        EXPECT_TRUE(trend->actionString() == "参加了" || trend->actionString() == "关注了") << trend->actionString();
        // Reads the attributes of the first character only, which belongs to the action word.
        auto red = NSAttributesForegroundColor(cell->trendTitleLabel()->attributedText().attributesAtIndex(0));
        ASSERT_TRUE(red);
        EXPECT_TRUE(red->isEqual(*UIColor::colorWithRed(229 / 255.0, 136 / 255.0, 136 / 255.0, 1)));
        auto expected = row % 2 ? UIColor::colorWithRed(236 / 255.0, 232 / 255.0, 215 / 255.0, 1) : UIColor::colorWithRed(248 / 255.0, 246 / 255.0, 238 / 255.0, 1);
        EXPECT_TRUE(cell->backgroundImageView()->backgroundColor()->isEqual(*expected)) << row;
        // The text depends on the clock, so only its length is checked: 11 characters, as in
        // "12-31 23:59".
        EXPECT_EQ(cell->trendDateLabel()->text().size(), std::string("12-31 23:59").size());
    }

    // Load more asks from the 21st trend on; 5 come, the row goes.
    auto more = cellAt(feed, 20);
    ASSERT_TRUE(more);
    ASSERT_TRUE(driver.tap(more));
    ASSERT_TRUE(answered(feed));
    auto pages = requestsTo("/app/activity/user");
    ASSERT_EQ(pages.size(), 2u);
    // The parameter named page carries a position here: 20 trends are loaded, so the next request
    // says 21, not 1.
    EXPECT_EQ(pages[1].params["page"], "21");
    EXPECT_EQ(feed->trendList().size(), 25u);
    // Five trends are fewer than the 20 asked for, which ends the feed and removes the load-more
    // row, leaving 25 rows.
    EXPECT_TRUE(feed->noTrendLeft());
    EXPECT_EQ(rows(feed), 25);

    // Each row opens its activity: a past date as history, a coming one as current.
    for (long row = 0; row < 4; ++row) {
        auto trend = feed->trendList()[size_t(row)];
        auto cell = cellAt(feed, row);
        ASSERT_TRUE(cell);
        // The last detail's HUDs leave the window before the row can take the tap.
        ASSERT_TRUE(driver.pumpUntil([&] { return HDProgressHUD::allHUDsForView(driver.window()).empty(); }, hangGuardSeconds));
        ASSERT_TRUE(driver.tap(cell));
        std::shared_ptr<TRActivityDetailViewController> detail;
        // The condition assigns detail as it polls, so the wait ends once the top controller is a
        // detail screen. Its result is ignored because the assertion that follows covers a
        // timeout.
        driver.pumpUntil([&] { return bool(detail = std::dynamic_pointer_cast<TRActivityDetailViewController>(navigation->topViewController())); }, hangGuardSeconds);
        ASSERT_TRUE(detail) << row;
        // The "-" fallback makes a trend without an id fail here instead of matching an empty
        // detail id.
        EXPECT_EQ(detail->activityID(), trend->activityID.value_or("-"));
        EXPECT_EQ(detail->isHistory(), trend->activityDate->timeIntervalSinceNow() < 0) << row;
        navigation->popViewControllerAnimated(false);
        driver.settle();
        answered(feed);
    }

    // A pull brings the first page back and with it the load-more row.
    feed->riRefreshTableHeaderDidTriggerRefresh(feed->refreshHeaderView().get());
    EXPECT_TRUE(feed->trendList().empty()) << "the refresh empties the list";
    EXPECT_EQ(rows(feed), 0) << "and the table shows it at once";
    ASSERT_TRUE(answered(feed));
    EXPECT_EQ(feed->trendList().size(), 20u);
    EXPECT_FALSE(feed->noTrendLeft());
    EXPECT_EQ(rows(feed), 21);
    EXPECT_FALSE(feed->reloading());
}

TEST_F(TrendTests, VoteAndHelpTrendsOpenTheirDetails)
{
    struct Case {
        unsigned type;
        const char* title;
        const char* path;
    } cases[] = { { 1, "表决动态", "/app/feature/vote/user" }, { 2, "翎澜共济", "/app/feature/help/user" } };
    for (auto& c : cases) {
        // This member has voted and offered help in the seed.
        auto feed = showFeed(c.type, "u002");
        EXPECT_EQ(TRScreenChrome::titleLabel(*feed)->text(), c.title);
        ASSERT_TRUE(answered(feed));
        ASSERT_EQ(requestsTo(c.path).size(), 1u) << c.path;
        // Reports the failure and moves on, so the other type is still checked and element 0 is
        // not read from an empty list.
        if (feed->trendList().empty()) {
            ADD_FAILURE() << "no trends of type " << c.type;
            continue;
        }
        auto trend = feed->trendList()[0];
        if (c.type == 2) {
            EXPECT_EQ(trend->actionString(), "提供了");
        }
        ASSERT_TRUE(driver.tap(cellAt(feed, 0)));
        driver.settle();
        if (c.type == 1) {
            auto vote = std::dynamic_pointer_cast<TRVoteDetailViewController>(navigation->topViewController());
            ASSERT_TRUE(vote);
            EXPECT_EQ(vote->voteID, trend->voteID.value_or("-"));
            EXPECT_EQ(vote->type, 1u);
        } else {
            auto help = std::dynamic_pointer_cast<TRHelpDetailViewController>(navigation->topViewController());
            ASSERT_TRUE(help);
            EXPECT_EQ(help->helpID, trend->helpID.value_or("-"));
        }
    }
}

// Replies to a request sent before the latest refresh are dropped; a failure shows nothing.
TEST_F(TrendTests, AnOlderLoadMoreReplyAfterARefreshIsDropped)
{
    auto feed = showFeed(0, kTrendMember);
    ASSERT_TRUE(answered(feed));
    ASSERT_EQ(feed->trendList().size(), 20u);
    DevServerFault slow;
    // Only one reply is held back, and the load-more is sent first, so it takes the delay and the
    // refresh can overtake it.
    slow.delayMilliseconds = 400;
    slow.times = 1;
    activityStandIn().setFault("/app/activity/user", slow);
    feed->loadMoreTrend();
    feed->refreshTrend();
    ASSERT_TRUE(answered(feed));
    // Had the late reply been appended, its 5 trends would make 25.
    EXPECT_EQ(feed->trendList().size(), 20u) << "the refresh's page only";
    std::set<std::string> ids;
    for (auto& trend : feed->trendList())
        ids.insert(trend->activityID.value_or(""));
    // Twenty distinct ids show that no trend was listed twice.
    EXPECT_EQ(ids.size(), 20u);

    DevServerFault broken;
    broken.httpStatus = 500;
    activityStandIn().setFault("/app/activity/user", broken);
    feed->refreshTrend();
    ASSERT_TRUE(answered(feed));
    // The refresh empties the list before its reply comes, so after a failure it stays empty, with
    // no load-more row and no alert.
    EXPECT_TRUE(feed->trendList().empty());
    EXPECT_EQ(rows(feed), 0);
    EXPECT_TRUE(alertMessages().empty());
}

TEST_F(TrendTests, ReplyShapes)
{
    struct Case {
        Value body;
        size_t trends;
        // True for bodies that are not a list, such as a dictionary or the number 7. For these the
        // test leaves noTrendLeft open; null and an empty array must set it.
        bool failed;
    } cases[] = {
        { Value::null(), 0, false },
        { Value::makeArray(), 0, false },
        { Value::makeDictionary({ { "activityId", "x" } }), 0, true },
        { Value(7), 0, true },
        { Value::makeArray({ Value(1), Value("s"), Value::makeDictionary({ { "helpId", "h1" }, { "type", "SPONSER" }, { "title", "T" } }) }), 3, false },
    };
    for (auto& c : cases) {
        // Set before showFeed, since showing the controller sends the request.
        activityStandIn().setReplyBody("/app/activity/user", c.body);
        auto feed = showFeed(0, kTrendMember);
        ASSERT_TRUE(answered(feed));
        EXPECT_EQ(feed->trendList().size(), c.trends) << c.body.description();
        // Even a failed reply shows no load-more row, so rows and trends match in every case.
        EXPECT_EQ(rows(feed), long(c.trends));
        EXPECT_TRUE(feed->noTrendLeft() || c.failed);
        // Picks out the mixed array. Its number and its string each still become a trend, with no
        // action and no title, so row 0 reads as the lone separating space while row 2 reads "提供了
        // T".
        if (c.trends == 3) {
            EXPECT_EQ(std::dynamic_pointer_cast<TRTrendListCell>(cellAt(feed, 2))->trendTitleLabel()->attributedText().string(), "提供了 T");
            EXPECT_EQ(std::dynamic_pointer_cast<TRTrendListCell>(cellAt(feed, 0))->trendTitleLabel()->attributedText().string(), " ");
            // A help trend inside the activity feed still opens its help post.
            ASSERT_TRUE(driver.tap(cellAt(feed, 2)));
            driver.settle();
            EXPECT_TRUE(std::dynamic_pointer_cast<TRHelpDetailViewController>(navigation->topViewController()));
        }
    }
}

} // namespace
