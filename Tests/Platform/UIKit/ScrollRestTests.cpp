// Where scroll views come to rest: inside the range as it stands then, whatever changed under a
// glide, a bounce or a pinch; on a whole page when paging; never at an offset that is not a number.
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UICollectionViewLayout.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>

namespace {

// A list of 44-point rows whose number a test changes in mid-gesture. A cell comes from the
// table's pool when the pool has one and is built otherwise, so rows scrolling into view can take
// over the cells of rows that left.
class Rows : public UITableViewDataSource, public UITableViewDelegate {
public:
    // Read afresh each time the table asks, so a new value has to be followed by reloadData() for
    // the table to learn of it.
    long count { 100 };
    long tableViewNumberOfRowsInSection(UITableView*, long) override { return count; }
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath) override { return 44; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath) override
    {
        auto cell = table->dequeueReusableCellWithIdentifier("row");
        return cell ? cell : UITableViewCell::make(UITableViewCellStyleDefault, "row");
    }
};

class Items : public UICollectionViewDataSource, public UICollectionViewDelegateFlowLayout {
public:
    long count { 120 };
    long collectionViewNumberOfItemsInSection(UICollectionView*, long) override { return count; }
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(
        UICollectionView* view, NSIndexPath path) override
    {
        // There is no fallback as in the table's source: a class for "item" has to be registered
        // with the view before its first layout.
        return view->dequeueReusableCellWithReuseIdentifier("item", path);
    }
};

class Zooming : public UIScrollViewDelegate {
public:
    std::shared_ptr<UIView> view = UIView::make(CGRectMake(0, 0, 320, 400));
    std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView*) override { return view; }
};

// The plain model of rest: a finite offset inside [minimum, maximum] on each axis, and with
// paging an offset on a page boundary.
::testing::AssertionResult restsSoundly(const UIScrollView& view)
{
    // The limits are read now, not remembered from before the gesture, so a change of content or
    // insets during it counts.
    CGPoint o = view.contentOffset(), min = view.minimumContentOffset(), max = view.maximumContentOffset();
    // This has to come first: comparisons with NaN are false, so a NaN offset would slip through
    // the range check below.
    if (!std::isfinite(o.x) || !std::isfinite(o.y))
        return ::testing::AssertionFailure() << "offset not finite";
    if (view.isDecelerating() || view.isDragging())
        return ::testing::AssertionFailure() << "still moving";
    if (o.x < min.x - 1e-6 || o.x > max.x + 1e-6 || o.y < min.y - 1e-6 || o.y > max.y + 1e-6)
        return ::testing::AssertionFailure() << "offset (" << o.x << ", " << o.y << ") outside (" << min.x
                                             << ", " << min.y << ")..(" << max.x << ", " << max.y << ")";
    if (view.isPagingEnabled()) {
        CGSize page = view.bounds().size;
        // The ends of the range count as rest too, since they need not be multiples of the page.
        // With a page of 320, 640 passes as round(2) * 320, while 500 rounds to 640, is 140 away
        // and passes only if it is an end. An axis without size has no pages and passes.
        auto onPage = [](CGFloat at, CGFloat size, CGFloat lo, CGFloat hi) {
            return size <= 0 || std::abs(at - std::round(at / size) * size) < 1e-6 || std::abs(at - lo) < 1e-6
                || std::abs(at - hi) < 1e-6;
        };
        if (!onPage(o.x, page.width, min.x, max.x) || !onPage(o.y, page.height, min.y, max.y))
            return ::testing::AssertionFailure() << "offset (" << o.x << ", " << o.y << ") between pages";
    }
    return ::testing::AssertionSuccess();
}

// Plays the clock frame by frame until nothing is pending, then lets the driver settle. The cap of
// 600 steps, 10 seconds at 60 a second, ends the loop even if something keeps rescheduling itself.
void runOut(UITestDriver& driver)
{
    for (int i = 0; i < 600 && VirtualClock::shared().pendingCount() > 0; ++i)
        driver.advance(1.0 / 60);
    driver.settle();
}

} // namespace

// A member flicks a list and the refresh answers while it glides: the list rests on its content.
TEST(ScrollRest, AGlideRestsInsideARangeThatChangedUnderIt)
{
    struct Case {
        const char* name;
        bool paging;
        CGPoint from, to;
        std::function<void(UIScrollView&)> change;
    };
    const Case cases[] {
        { "content shrinks", false, { 160, 380 }, { 160, 60 },
            [](UIScrollView& s) {
                // The range now ends at 600 - 400 = 200, which the 320-point drag has already
                // passed when the glide begins.
                s.setContentSize({ 320, 600 });
            } },
        { "insets shrink", false, { 160, 380 }, { 160, 60 },
            [](UIScrollView& s) { s.setContentInset(UIEdgeInsetsMake(0, 0, -300, 0)); } },
        { "pages go away", true, { 300, 200 }, { 20, 200 },
            [](UIScrollView& s) {
                // Two pages leave 640 - 320 = 320 as the furthest offset, while the gesture set
                // out from 960, the fourth page.
                s.setContentSize({ 320 * 2, 400 });
            } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        UITestDriver driver;
        auto view = UIScrollView::make(CGRectMake(0, 0, 320, 400));
        view->setPagingEnabled(c.paging);
        view->setContentSize(c.paging ? CGSizeMake(320 * 20, 400) : CGSizeMake(320, 8000));
        if (c.paging)
            view->setContentOffset({ 320 * 3, 0 });
        driver.window()->addSubview(view);
        bool changed = false;
        // Queued before the gesture because drag() itself moves the clock; set afterwards, the
        // change would find the glide already over. The captured locals are still alive when it
        // fires, as runOut() empties the clock within the same pass of the loop.
        VirtualClock::shared().after(0.26, [&] {
            EXPECT_TRUE(view->isDecelerating()) << "the change comes mid-glide";
            c.change(*view);
            changed = true;
        });
        driver.drag(c.from, c.to, true);
        runOut(driver);
        // Without this the case could pass on a glide that nothing had disturbed.
        EXPECT_TRUE(changed);
        EXPECT_TRUE(restsSoundly(*view));
    }
}

TEST(ScrollRest, AListReloadedShorterMidFlickShowsItsRows)
{
    UITestDriver driver;
    auto rows = std::make_shared<Rows>();
    auto table = UITableView::make(CGRectMake(0, 0, 320, 480), UITableViewStylePlain);
    table->setDataSource(rows);
    table->setDelegate(rows);
    driver.window()->addSubview(table);
    table->reloadData();
    driver.settle();
    VirtualClock::shared().after(0.26, [&] {
        // The count changes before the reload and in the same callback, so the table asks for the
        // new number at once and no layout falls between the two.
        rows->count = 5;
        table->reloadData();
    });
    driver.drag({ 160, 400 }, { 160, 60 }, true);
    runOut(driver);
    EXPECT_TRUE(restsSoundly(*table));
    // Five rows take 5 * 44 = 220 of the 480 points, so all of them show only if the table came
    // back to the top. A table stranded further down would have fewer visible cells.
    EXPECT_EQ(table->visibleCells().size(), 5u) << "offset " << table->contentOffset().y;
}

TEST(ScrollRest, AnOffsetSetByCodeEndsTheGlide)
{
    UITestDriver driver;
    auto view = UIScrollView::make(CGRectMake(0, 0, 320, 400));
    view->setPagingEnabled(true);
    view->setContentSize({ 320 * 12, 400 });
    view->setContentOffset({ 320 * 5, 0 });
    driver.window()->addSubview(view);
    // The offset given is the one the drag began from, 1600, but in mid-glide the view stands
    // elsewhere, so this is a real move and not a repeat.
    VirtualClock::shared().after(0.26, [&] { view->setContentOffset({ 320 * 5, 0 }); });
    driver.drag({ 300, 200 }, { 40, 200 }, true);
    runOut(driver);
    // An exact value is needed here: a glide that went on to the neighbouring page would also
    // satisfy restsSoundly().
    EXPECT_EQ(view->contentOffset().x, 320 * 5);
    EXPECT_FALSE(view->isDecelerating());
}

TEST(ScrollRest, OffsetsThatAreNotNumbersAreRefused)
{
    auto view = UIScrollView::make(CGRectMake(0, 0, 320, 400));
    view->setContentSize({ 320, 2000 });
    view->setContentOffset({ 0, 120 });
    // The points are bad in x, in y and in both. An offset is refused whole: the valid 0 beside
    // the NaN must not replace the y of 120.
    for (CGPoint bad : { CGPointMake(NAN, 0), CGPointMake(0, INFINITY), CGPointMake(-INFINITY, NAN) }) {
        view->setContentOffset(bad);
        EXPECT_EQ(view->contentOffset(), CGPointMake(0, 120));
    }
}

// Fingers that pinch a zoomed view closed near its corner leave it past its edge; it springs back.
TEST(ScrollRest, APinchEndingWithinTheLimitsSpringsBackIntoRange)
{
    UITestDriver driver;
    auto zooming = std::make_shared<Zooming>();
    auto view = UIScrollView::make(CGRectMake(0, 0, 320, 400));
    view->addSubview(zooming->view);
    view->setDelegate(zooming);
    view->setContentSize({ 320, 400 });
    // The limit is raised before the zoom below, because setZoomScale() clamps to the limit in
    // force. The delegate is set earlier still, since it supplies the view to scale.
    view->setMaximumZoomScale(3);
    driver.window()->addSubview(view);
    view->setZoomScale(2);
    view->setContentOffset({ 0, 0 });
    // Fingers closing from 120 to 90 points apart scale by 0.75, taking the zoom from 2 to about
    // 1.5. Keeping the content under (240, 340) in place then asks for an offset near (-60, -85),
    // outside a range that begins at 0.
    driver.pinch({ 240, 340 }, 120, 90);
    runOut(driver);
    // A scale strictly between 1 and 2 shows that the pinch took effect and ended within the zoom
    // limits, so it is the offset that has to spring back, not the scale.
    EXPECT_GT(view->zoomScale(), 1);
    EXPECT_LT(view->zoomScale(), 2);
    EXPECT_TRUE(restsSoundly(*view));
}

// Seeded gesture programs (flings, drags, pinches, interrupted gestures) on scroll views, tables
// and collection views while their content changes at random moments; every rest is checked
// against the plain model. TARVO_SCROLL_REST_SEEDS sets how many seeds.
TEST(ScrollRest, SeededGestureProgramsRestInsideTheRange)
{
    const char* env = std::getenv("TARVO_SCROLL_REST_SEEDS");
    unsigned seeds = env ? unsigned(std::atoi(env)) : 12;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        // One generator feeds the whole program of a seed, including the changes fired by the
        // clock. An added or removed draw therefore alters what follows it in that seed.
        std::mt19937 random(seed);
        UITestDriver driver;
        // The sources live outside the branches below because views hold their data sources
        // weakly; they have to last until the seed's final move.
        auto rows = std::make_shared<Rows>();
        auto items = std::make_shared<Items>();
        auto zooming = std::make_shared<Zooming>();
        std::shared_ptr<UIScrollView> view;
        std::function<void()> changeData;
        // Seeds 1, 2 and 3 give a table, a collection view and a plain scroll view, so the default
        // 12 seeds cover each kind four times.
        int kind = int(seed % 3);
        if (kind == 0) {
            view = UIScrollView::make(CGRectMake(0, 0, 320, 480));
            bool paging = random() % 2 == 0;
            view->setPagingEnabled(paging);
            // From 1 to 20 pages wide and 1 to 3 high. Whole multiples of the frame keep both ends
            // of a paged range on page boundaries.
            view->setContentSize({ 320 * CGFloat(1 + random() % 20), 480 * CGFloat(1 + random() % 3) });
            // Pages are paged, other content is zoomed and inset.
            if (!paging) {
                view->addSubview(zooming->view);
                view->setDelegate(zooming);
                view->setMaximumZoomScale(3);
            }
            // The view and the paging flag are copied since this runs from a timer, after the
            // branch that declares the flag has ended. The generator is taken by reference so that
            // its sequence goes on.
            changeData = [&, view, paging] {
                // A paged view takes the first case without drawing a number, so its insets stay
                // as they were.
                switch (paging ? 0 : random() % 3) {
                case 0:
                    view->setContentSize(
                        { 320 * CGFloat(1 + random() % 20), 480 * CGFloat(1 + random() % 3) });
                    break;
                case 1:
                    view->setContentInset(
                        UIEdgeInsetsMake(CGFloat(random() % 80), 0, CGFloat(random() % 80), 0));
                    break;
                default:
                    view->setContentInset(UIEdgeInsetsZero);
                }
            };
        } else if (kind == 1) {
            auto table = UITableView::make(CGRectMake(0, 0, 320, 480), UITableViewStylePlain);
            table->setDataSource(rows);
            table->setDelegate(rows);
            view = table;
            changeData = [&, table] {
                // Anything from 0 to 119 rows, so the table may become empty, or shorter than its
                // frame, under a moving finger.
                rows->count = long(random() % 120);
                table->reloadData();
            };
        } else {
            auto layout = UICollectionViewFlowLayout::make();
            layout->setItemSize({ 70, 70 });
            auto collection = UICollectionView::make(CGRectMake(0, 0, 320, 480), layout);
            // Items can only dequeue, so this registration is what gives it cells.
            collection->registerClass([] { return UICollectionViewCell::make(); }, "item");
            collection->setDataSource(items);
            collection->setDelegate(items);
            view = collection;
            changeData = [&, collection] {
                items->count = long(random() % 150);
                collection->reloadData();
            };
        }
        driver.window()->addSubview(view);
        driver.settle();
        for (int move = 0; move < 10; ++move) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " kind " << kind << " move " << move);
            // About half the moves have a change, 0 to 0.78 seconds after they start, so it can
            // fall under the finger, in the glide or bounce, or after rest.
            if (random() % 2 == 0)
                VirtualClock::shared().after(0.02 * double(random() % 40), [&] { changeData(); });
            // Both ends lie within 20..299 by 20..459, inside the 320 by 480 frame.
            CGPoint from { 20 + CGFloat(random() % 280), 20 + CGFloat(random() % 440) };
            CGPoint to { 20 + CGFloat(random() % 280), 20 + CGFloat(random() % 440) };
            // Flings have two of the four chances, slow drags and pinches one each. Pinches also
            // go to the tables, collections and paged views, which are given no view to zoom.
            switch (random() % 4) {
            case 0:
            case 1:
                driver.drag(from, to, true);
                break;
            case 2:
                driver.drag(from, to, false);
                break;
            default:
                driver.pinch(from, 60 + CGFloat(random() % 100), 60 + CGFloat(random() % 100));
            }
            // Emptying the clock after each move keeps a late change from reaching the next one,
            // so a failure belongs to the move named in the trace.
            runOut(driver);
            EXPECT_TRUE(restsSoundly(*view));
        }
    }
}
