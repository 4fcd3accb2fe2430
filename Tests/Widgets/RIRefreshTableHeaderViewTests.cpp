// The pull-to-refresh header in a list screen that refreshes through the stand-in's news list.
#include "Tests/Support/HangGuard.h"
#include "WidgetsTestSupport.h"

#include "Networking/TRGetNewsListRequest.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UIViewController.h"
#include "Widgets/RIRefreshTableHeaderView.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace widgets_test;

namespace {

// A paged list screen as the news, activity and help lists are: the header over the table,
// inset by 10 points, refreshing through a real list request.
class ListFixtureScreen final : public UIViewController,
                                public UITableViewDataSource,
                                public UITableViewDelegate,
                                public RIRefreshTableHeaderDelegate,
                                public TrGetNewsListRequestDelegate {
public:
    // The constructor is private, so a screen can only be made inside a shared_ptr, which
    // shared_from_this needs in viewDidLoad and in the request code.
    static std::shared_ptr<ListFixtureScreen> make() { return std::shared_ptr<ListFixtureScreen>(new ListFixtureScreen()); }

    void viewDidLoad() override
    {
        auto self = std::static_pointer_cast<ListFixtureScreen>(shared_from_this());
        tableView = UITableView::make(view()->bounds());
        tableView->setDataSource(self);
        tableView->setDelegate(self);
        CGRect b = tableView->bounds();
        // The header is as high as the table and ends where the content begins, so it stays out of
        // sight until the table is pulled down. For a 320 x 480 table the frame is (10, -480, 300,
        // 480).
        refreshHeaderView = RIRefreshTableHeaderView::make({ 10, -b.size.height, b.size.width - 20, b.size.height });
        refreshHeaderView->setDelegate(self);
        tableView->addSubview(refreshHeaderView);
        view()->addSubview(tableView);
    }

    long tableViewNumberOfRowsInSection(UITableView*, long) override { return 30; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView*, NSIndexPath indexPath) override
    {
        auto cell = UITableViewCell::make(UITableViewCellStyleDefault, "row");
        cell->textLabel()->setText("新闻 " + std::to_string(indexPath.row));
        return cell;
    }

    // The header is told of scrolling by its screen. It is called first, so the inset noted
    // afterwards is the one it has just set, and insets count only while a finger drags.
    void scrollViewDidScroll(UIScrollView* scrollView) override
    {
        refreshHeaderView->riRefreshScrollViewDidScroll(scrollView);
        maxTopInsetWhileDragging = std::max(maxTopInsetWhileDragging, scrollView->isDragging() ? scrollView->contentInset().top : 0);
    }
    void scrollViewDidEndDraggingWillDecelerate(UIScrollView* scrollView, bool) override
    {
        // State and arrow are read before the header hears of the release, since that call can
        // already switch it to loading.
        stateAtRelease = refreshHeaderView->state();
        // A half turn has cos 180° = -1 in a, so a + 1 is 0 but for rounding. An arrow that is not
        // turned has a = 1 and gives 2.
        arrowTurnedAtRelease = std::abs(refreshHeaderView->arrowImage()->affineTransform().a + 1) < 1e-9;
        refreshHeaderView->riRefreshScrollViewDidEndDragging(scrollView);
        // Read here: the reply can close the header before the pull returns to the test.
        statusAfterRelease = refreshHeaderView->statusLabel()->text();
    }

    // reloading is set before the request goes out, so the header is told that loading is under
    // way if it asks again. The request is kept so that TearDown can wait for it.
    void riRefreshTableHeaderDidTriggerRefresh(RIRefreshTableHeaderView*) override
    {
        ++triggered;
        reloading = true;
        auto request = TRGetNewsListRequest::make(std::nullopt, 0, 10);
        // The delegate type is a different base of this class from the view controller, so the
        // pointer is cast across at run time.
        request->setDelegate(std::dynamic_pointer_cast<TRURLRequestDelegate>(shared_from_this()));
        requests.push_back(request);
        TRSessionManager::defaultManager()->addURLRequest(request);
    }
    std::optional<bool> riRefreshTableHeaderDataSourceIsLoading(RIRefreshTableHeaderView*) override { return reloading; }
    std::optional<Date> riRefreshTableHeaderDataSourceLastUpdated(RIRefreshTableHeaderView*) override { return Date::now(); }

    void trGetNewsListRequestDidReceiveJsonObject(TRGetNewsListRequest&, const Value&) override { finish(); }
    // A failure ends through the same finish as a reply, so finished counts both outcomes.
    bool trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>&) override
    {
        finish();
        return true;
    }
    // Closes the header from a block queued on the main queue, not inside the request's callback.
    // The block holds the screen weakly, so a screen freed in the meantime is neither kept alive
    // nor touched.
    void finish()
    {
        std::weak_ptr<ListFixtureScreen> weakSelf = std::static_pointer_cast<ListFixtureScreen>(shared_from_this());
        DispatchQueue::main()->async([weakSelf] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            // Counted even when no reload is under way, so a test waiting for the reply does not
            // depend on the reloading flag.
            ++self->finished;
            if (self->reloading) {
                // Cleared before the header is told, so that it gets false if it asks whether
                // loading goes on.
                self->reloading = false;
                self->refreshHeaderView->riRefreshScrollViewDataSourceDidFinishedLoading(self->tableView.get());
            }
        });
    }

    std::shared_ptr<UITableView> tableView;
    std::shared_ptr<RIRefreshTableHeaderView> refreshHeaderView;
    std::vector<std::shared_ptr<TRURLRequest>> requests;
    bool reloading { false };
    int triggered { 0 };
    int finished { 0 };
    // Stays -1 until a drag has ended.
    int stateAtRelease { -1 };
    bool arrowTurnedAtRelease { false };
    std::string statusAfterRelease;
    CGFloat maxTopInsetWhileDragging { 0 };

private:
    ListFixtureScreen() = default;
};

class RefreshHeaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server().clearFaults();
        // The line of the last refresh outlives a test in the user defaults, so it is removed
        // before the screen and its header are built.
        NSUserDefaults::standardUserDefaults()->removeObjectForKey("RIRefreshTableView_LastRefresh");
        screen = ListFixtureScreen::make();
        driver.setRootViewController(screen);
    }
    void TearDown() override
    {
        // Waits until this test's requests have settled, so that no late reply runs into the next
        // test. The faults are cleared only after that.
        EXPECT_TRUE(driver.pumpUntil([&] { return requestsSettled(screen->requests); }, hangGuardSeconds));
        server().clearFaults();
    }

    UITestDriver driver;
    std::shared_ptr<ListFixtureScreen> screen;
};

TEST_F(RefreshHeaderTest, SitsAboveTheContentWithAnEmptyLastUpdateLine)
{
    auto header = screen->refreshHeaderView;
    CGRect table = screen->tableView->bounds();
    EXPECT_EQ(header->frame().origin.x, 10);
    EXPECT_EQ(header->frame().origin.y, -table.size.height);
    EXPECT_EQ(header->frame().size.width, table.size.width - 20);
    EXPECT_EQ(header->state(), RIPullRefreshNormal);
    EXPECT_EQ(header->statusLabel()->text(), "继续下拉以刷新...");
    EXPECT_EQ(header->lastUpdatedLabel()->text(), "");
    EXPECT_FALSE(header->arrowImage()->isHidden());
}

TEST_F(RefreshHeaderTest, APullToExactlyTheTriggerLeavesTheArrowAndStillRefreshes)
{
    // The reply is delayed so that the loading state can be examined before the header closes
    // again.
    server().setFault("/app/news/paginate", delayed(1500));
    ASSERT_TRUE(driver.pullDown(screen->tableView, 65));
    // The two limits differ at the edge: a pull of exactly 65 points does not yet turn the arrow,
    // but on release it is enough to refresh.
    EXPECT_EQ(screen->stateAtRelease, RIPullRefreshNormal);
    EXPECT_FALSE(screen->arrowTurnedAtRelease);
    EXPECT_EQ(screen->triggered, 1);
    auto header = screen->refreshHeaderView;
    EXPECT_EQ(header->state(), RIPullRefreshLoading);
    EXPECT_EQ(header->statusLabel()->text(), "载入中...");
    EXPECT_TRUE(header->activityView()->isAnimating());
    EXPECT_TRUE(header->arrowImage()->isHidden());
    // An inset of 60 with an offset of -60 holds the lowest 60 points of the header in view for as
    // long as it loads.
    EXPECT_EQ(screen->tableView->contentInset().top, 60);
    EXPECT_EQ(screen->tableView->contentOffset().y, -60);
    // The reply still closes it (and no request outlives the test).
    ASSERT_TRUE(driver.pumpUntil([&] { return screen->finished == 1; }, hangGuardSeconds));
    EXPECT_EQ(header->state(), RIPullRefreshNormal);
}

TEST_F(RefreshHeaderTest, APullPastTheTriggerTurnsTheArrowAndTheReplyClosesTheHeader)
{
    ASSERT_TRUE(driver.pullDown(screen->tableView, 80));
    EXPECT_EQ(screen->stateAtRelease, RIPullRefreshPulling);
    EXPECT_TRUE(screen->arrowTurnedAtRelease);
    EXPECT_EQ(screen->statusAfterRelease, "载入中...");
    ASSERT_TRUE(driver.pumpUntil([&] { return screen->finished == 1; }, hangGuardSeconds));
    // Lets the closing animation run out, so that the inset has reached its final value.
    driver.advance(0.31);
    auto header = screen->refreshHeaderView;
    EXPECT_EQ(header->state(), RIPullRefreshNormal);
    EXPECT_EQ(screen->tableView->contentInset().top, 0);
    EXPECT_FALSE(header->activityView()->isAnimating());
    auto line = header->lastUpdatedLabel()->text();
    // rfind with position 0 can match only at the start, so this checks the prefix. The size check
    // then asks for some text after it.
    EXPECT_EQ(line.rfind("上次更新: ", 0), 0u) << line;
    EXPECT_GT(line.size(), std::string("上次更新: ").size());
    // The whole line as shown is stored, not the date alone.
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey("RIRefreshTableView_LastRefresh"), line);
}

TEST_F(RefreshHeaderTest, AnInjectedFailureClosesItToo)
{
    // The dropped request reaches the screen through trDataRequestFailedWithError, not as a reply.
    server().setFault("/app/news/paginate", dropped());
    ASSERT_TRUE(driver.pullDown(screen->tableView, 80));
    ASSERT_TRUE(driver.pumpUntil([&] { return screen->finished == 1; }, hangGuardSeconds));
    driver.advance(0.31);
    EXPECT_EQ(screen->refreshHeaderView->state(), RIPullRefreshNormal);
    EXPECT_EQ(screen->tableView->contentInset().top, 0);
    // The last refresh line is saved after a failed request too.
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults()->stringForKey("RIRefreshTableView_LastRefresh"));
}

TEST_F(RefreshHeaderTest, AReleaseWhileTheScreenIsLoadingDoesNothing)
{
    // The header asks its delegate whether loading is under way. With true as the answer, even a
    // pull past the limit triggers nothing and falls back to the normal state.
    screen->reloading = true;
    ASSERT_TRUE(driver.pullDown(screen->tableView, 80));
    EXPECT_EQ(screen->triggered, 0);
    EXPECT_EQ(screen->refreshHeaderView->state(), RIPullRefreshNormal);
    EXPECT_EQ(screen->tableView->contentInset().top, 0);
}

TEST_F(RefreshHeaderTest, WhileLoadingTheInsetFollowsThePullUpToSixty)
{
    server().setFault("/app/news/paginate", delayed(3000));
    ASSERT_TRUE(driver.pullDown(screen->tableView, 80));
    ASSERT_EQ(screen->refreshHeaderView->state(), RIPullRefreshLoading);
    // Cleared after the first pull, so the value read below comes from the second pull alone.
    screen->maxTopInsetWhileDragging = 0;
    ASSERT_TRUE(driver.pullDown(screen->tableView, 200));
    // The inset follows the pull only up to 60, so a pull of 200 points gives 60 and not 200.
    EXPECT_EQ(screen->maxTopInsetWhileDragging, 60);
    EXPECT_EQ(screen->tableView->contentInset().top, 60);
    // Scrolled up into the content, nothing is held open.
    CGPoint middle = screen->tableView->convertPointToView({ 160, 300 }, nullptr);
    // The table rests at an offset of -60, so dragging 200 points upwards takes it past 0 and into
    // the rows.
    ASSERT_TRUE(driver.drag(middle, { middle.x, middle.y - 200 }));
    EXPECT_GT(screen->tableView->contentOffset().y, 0);
    EXPECT_EQ(screen->tableView->contentInset().top, 0);
    // The second pull came while the first request was running and must not have sent another.
    EXPECT_EQ(screen->triggered, 1);
    ASSERT_TRUE(driver.pumpUntil([&] { return screen->finished == 1; }, hangGuardSeconds));
}

TEST_F(RefreshHeaderTest, ScrollingThatIsNoDragChangesNothing)
{
    auto table = screen->tableView;
    // An inset of 5 is one the header would not set itself, so any interference shows. The offset
    // of -100 lies far past the limit, but no finger is dragging.
    table->setContentInset({ 5, 0, 0, 0 });
    table->setContentOffset({ 0, -100 });
    EXPECT_EQ(screen->refreshHeaderView->state(), RIPullRefreshNormal);
    EXPECT_EQ(table->contentInset().top, 5);
    // And a release that was not preceded by pulling: the offset alone decides.
    table->setContentOffset({ 0, -30 });
    // The release is reported by hand at 30 points, short of the 65 needed, so nothing starts.
    screen->refreshHeaderView->riRefreshScrollViewDidEndDragging(table.get());
    EXPECT_EQ(screen->triggered, 0);
}

TEST_F(RefreshHeaderTest, AHeaderWhoseScreenIsGoneCallsNothing)
{
    auto table = UITableView::make({ 0, 0, 320, 480 });
    auto header = RIRefreshTableHeaderView::make({ 10, -480, 300, 480 });
    table->addSubview(header);
    {
        // This local is the only strong pointer the test holds to the screen, so the screen goes
        // at the end of the block and the header is left with no delegate to call.
        auto gone = ListFixtureScreen::make();
        header->setDelegate(gone);
    }
    table->setContentOffset({ 0, -80 });
    header->riRefreshScrollViewDidEndDragging(table.get());
    // With no delegate to say that loading is under way, 80 points are enough for the loading
    // state, though nobody is told to load.
    EXPECT_EQ(header->state(), RIPullRefreshLoading);
    header->riRefreshScrollViewDataSourceDidFinishedLoading(table.get());
    EXPECT_EQ(header->state(), RIPullRefreshNormal);
    // No delegate is left to give a date, so the line stays empty even after a finished load.
    EXPECT_EQ(header->lastUpdatedLabel()->text(), "");
}

TEST_F(RefreshHeaderTest, Pictures)
{
    auto header = RIRefreshTableHeaderView::make({ 0, 0, 300, 80 });
    auto card = UIView::make({ 0, 0, 300, 80 });
    card->setBackgroundColor(UIColor::colorWithRed(0.93, 0.9, 0.84, 1));
    card->addSubview(header);
    // The state is set directly, with no table and no delegate, so the pictures show the header's
    // looks alone. The second is reached from the pulling state, as in a real pull.
    header->setState(RIPullRefreshPulling);
    EXPECT_EQ(driver.compareWithReference(referencePath("refresh-pulling"), card, 2), "");
    header->setState(RIPullRefreshLoading);
    EXPECT_EQ(driver.compareWithReference(referencePath("refresh-loading"), card, 2), "");
}

}
