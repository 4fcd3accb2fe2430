/*
 * Drives a scroll view with simulated touches and checks where it ends and what its delegate hears
 * on the way. The fixture puts a 320 by 400 view with 2000 points of content in the driver's
 * window, and a recording delegate logs the calls and can step in by redirecting a glide, holding
 * an inset or supplying a view to zoom. A fast drag returns after its glide has ended, so tests
 * read the final offset directly, and passing states such as a bounce are caught in the delegate.
 * The last test nests two scroll views and checks which of them a pan moves.
 */
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UIViewController.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
// Logs the drag and glide calls in order and checks the view's state inside them, where it can
// differ from the state after the gesture. Its public fields let a test choose the answers.
class ScrollRecorder : public UIScrollViewDelegate {
public:
    std::vector<std::string> calls;
    // The lowest y offset since the last reset. It starts at 0, so it moves only when the content
    // is pulled past the top.
    CGFloat minimumSeen { 0 };
    // When set, it is written over the proposed target as the finger lifts, which moves the end of
    // the glide.
    std::optional<CGPoint> redirect;
    std::shared_ptr<UIView> zoomView;
    bool keepRefreshInset { false };
    void scrollViewDidScroll(UIScrollView* s) override { minimumSeen = std::min(minimumSeen, s->contentOffset().y); }
    void scrollViewWillBeginDragging(UIScrollView* s) override
    {
        calls.push_back("willBegin");
        EXPECT_TRUE(UIApplication::sharedApplication()->isTracking());
        EXPECT_TRUE(s->isDragging());
    }
    void scrollViewWillEndDraggingWithVelocityTargetContentOffset(UIScrollView*, CGPoint, CGPoint* target) override
    {
        calls.push_back("willEnd");
        if (redirect)
            *target = *redirect;
    }
    void scrollViewDidEndDraggingWillDecelerate(UIScrollView* s, bool decelerate) override
    {
        calls.push_back(decelerate ? "didEnd decelerate" : "didEnd");
        // The inset is set as the finger lifts, before the bounce back, so the range already
        // begins at -65 when the view looks for its place of rest.
        if (keepRefreshInset && s->contentOffset().y <= -65)
            s->setContentInset(UIEdgeInsetsMake(65, 0, 0, 0));
    }
    void scrollViewDidEndDecelerating(UIScrollView* s) override
    {
        calls.push_back("didEndDecelerating");
        // The glide must be marked as over before the delegate is told, so that a delegate can
        // start a new movement from here.
        EXPECT_FALSE(s->isDecelerating());
    }
    std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView*) override { return zoomView; }
};

// The fixture keeps the recorder alive for the length of a test. Its content gives a range of 0 to
// 2000 - 400 = 1600.
struct ScrollFixture : ::testing::Test {
    UITestDriver driver;
    std::shared_ptr<ScrollRecorder> recorder = std::make_shared<ScrollRecorder>();
    std::shared_ptr<UIScrollView> scroll = UIScrollView::make(CGRectMake(0, 0, 320, 400));
    void SetUp() override
    {
        scroll->setContentSize({ 320, 2000 });
        scroll->setDelegate(recorder);
        driver.window()->addSubview(scroll);
    }
};
}

TEST_F(ScrollFixture, DragWithoutSpeedStopsWhereTheFingerLeft)
{
    driver.drag({ 160, 300 }, { 160, 100 }, false);
    // The first move (over 10 points) only starts the pan.
    EXPECT_NEAR(scroll->contentOffset().y, 200 - 200.0 / 12, 0.5);
    EXPECT_EQ(recorder->calls, (std::vector<std::string> { "willBegin", "willEnd", "didEnd" }));
    EXPECT_FALSE(scroll->isDragging());
    EXPECT_FALSE(UIApplication::sharedApplication()->isTracking());
}

TEST_F(ScrollFixture, DragWithSpeedDeceleratesOnTheClock)
{
    driver.drag({ 160, 300 }, { 160, 100 }, true);
    // The finger alone accounts for about 183 points, so an offset past 300 can only come from the
    // glide.
    EXPECT_GT(scroll->contentOffset().y, 300);
    EXPECT_LE(scroll->contentOffset().y, 1600);
    EXPECT_EQ(recorder->calls, (std::vector<std::string> { "willBegin", "willEnd", "didEnd decelerate", "didEndDecelerating" }));
    // The delegate may choose where it stops.
    recorder->calls.clear();
    recorder->redirect = CGPoint { 0, 1000 };
    driver.drag({ 160, 300 }, { 160, 100 }, true);
    // Exact, wherever the first glide ended, because the redirected target decides the rest and
    // not the speed.
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 1000);
}

TEST_F(ScrollFixture, PullingPastTheTopBouncesBackOrHoldsTheRefreshInset)
{
    driver.pullDown(scroll, 65);
    EXPECT_NEAR(recorder->minimumSeen, -65, 1);
    // The bounce is over by now, so the pull itself shows only in minimumSeen.
    EXPECT_EQ(scroll->contentOffset().y, 0);
    recorder->keepRefreshInset = true;
    recorder->minimumSeen = 0;
    driver.pullDown(scroll, 70);
    EXPECT_NEAR(recorder->minimumSeen, -70, 1);
    // Pulled to -70, the view springs back just to the new edge at -65 and not to 0.
    EXPECT_EQ(scroll->contentOffset().y, -65);
    // Without bouncing the content stops at the edge.
    scroll->setContentInset(UIEdgeInsetsZero);
    scroll->setContentOffset({ 0, 0 });
    scroll->setBounces(false);
    // Reset after the inset and offset are put back, so that calls made by those changes do not
    // count against the pull.
    recorder->minimumSeen = 0;
    driver.pullDown(scroll, 50);
    EXPECT_EQ(recorder->minimumSeen, 0);
}

// Content left scrolled comes back into range when it shrinks, when its insets change and when
// scrolling is turned off, whether the view scrolls or not; a drag in progress decides alone.
TEST_F(ScrollFixture, AnOffsetLeftOutOfRangeComesBackAtRest)
{
    struct Case {
        const char* name;
        bool scrollEnabled;
        CGFloat start;
        std::function<void(UIScrollView&)> change;
        CGFloat offset;
    };
    // The expected offsets are the nearest ends of the new ranges: 500 - 400 = 100 after
    // shrinking, 2000 - 400 = 1600 for a start at 1800, and 4 where a top inset of -4 moves the
    // beginning of the range down.
    const Case cases[] = {
        { "content shrinks", true, 1200, [](UIScrollView& s) { s.setContentSize({ 320, 500 }); }, 100 },
        { "content shrinks, not scrolling", false, 1200, [](UIScrollView& s) { s.setContentSize({ 320, 500 }); }, 100 },
        { "scrolling turned off", true, 1800, [](UIScrollView& s) { s.setScrollEnabled(false); }, 1600 },
        { "insets change, not scrolling", false, 0, [](UIScrollView& s) { s.setContentInset(UIEdgeInsetsMake(-4, 0, -4, 0)); }, 4 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = UIScrollView::make(CGRectMake(0, 0, 320, 400));
        view->setContentSize({ 320, 2000 });
        view->setScrollEnabled(c.scrollEnabled);
        view->setContentOffset({ 0, c.start });
        // The view is in no window and the clock does not move before the check, so the setter
        // itself has to bring the offset back.
        c.change(*view);
        EXPECT_EQ(view->contentOffset().y, c.offset);
    }
    // Growing content leaves the offset alone.
    scroll->setContentOffset({ 0, 300 });
    scroll->setContentSize({ 320, 3000 });
    EXPECT_EQ(scroll->contentOffset().y, 300);
}

TEST_F(ScrollFixture, PagingSnapsToPagesAndOffsetsClamp)
{
    scroll->setContentSize({ 320 * 4, 400 });
    scroll->setPagingEnabled(true);
    driver.drag({ 300, 200 }, { 100, 200 }, true);
    EXPECT_EQ(scroll->contentOffset().x, 320);
    // A slow drag of 50 points stays under half a page, so the view returns to page 1 at 320.
    driver.drag({ 300, 200 }, { 250, 200 }, false);
    EXPECT_EQ(scroll->contentOffset().x, 320);
    driver.drag({ 300, 200 }, { 100, 200 }, true);
    EXPECT_EQ(scroll->contentOffset().x, 640);
    scroll->scrollRectToVisible(CGRectMake(1200, 0, 40, 40), false);
    // The rectangle ends at 1240, and 1240 - 320 = 920 is the least scrolling that shows it.
    // Offsets set by code are not snapped to pages.
    EXPECT_EQ(scroll->contentOffset().x, 920);
    EXPECT_EQ(scroll->maximumContentOffset(), CGPointMake(960, 0));
}

TEST_F(ScrollFixture, ZoomScalesTheDelegatesViewWithinLimits)
{
    recorder->zoomView = UIView::make(CGRectMake(0, 0, 320, 400));
    scroll->addSubview(recorder->zoomView);
    scroll->setMaximumZoomScale(3);
    scroll->setZoomScale(5);
    EXPECT_EQ(scroll->zoomScale(), 3);
    // Zooming replaces the fixture's content size with the scaled view's: 320 * 3 by 400 * 3.
    EXPECT_EQ(scroll->contentSize(), CGSizeMake(960, 1200));
    scroll->zoomToRect(CGRectMake(0, 0, 160, 200), false);
    // A 160 by 200 rectangle fills the 320 by 400 frame at scale 2 on both axes.
    EXPECT_EQ(scroll->zoomScale(), 2);
    EXPECT_EQ(recorder->zoomView->frame(), CGRectMake(0, 0, 640, 800));
    EXPECT_EQ(scroll->contentOffset(), CGPointMake(0, 0));
}

TEST(NestedScrollViews, APanAlongAnAxisTheInnerCannotScrollGoesToTheOuter)
{
    UITestDriver driver;
    auto root = UIViewController::make();
    driver.setRootViewController(root);
    auto pager = UIScrollView::make({ { 0, 0 }, { 320, 480 } });
    pager->setPagingEnabled(true);
    pager->setContentSize({ 960, 480 });
    root->view()->addSubview(pager);
    // The inner view is the middle of the pager's three pages and at first has nothing to scroll,
    // its content being as large as its frame.
    auto page = UIScrollView::make({ { 320, 0 }, { 320, 480 } });
    page->setContentSize({ 320, 480 });
    pager->addSubview(page);
    pager->setContentOffset({ 320, 0 });
    driver.settle();

    struct Case {
        const char* what;
        CGSize innerContent;
        CGPoint from, to;
        CGFloat pagerX;
        bool innerScrolls;
    };
    const Case cases[] = {
        { "sideways over a page that fits: the pager pages", { 320, 480 }, { 260, 200 }, { 60, 200 }, 640, false },
        { "sideways over a wider page: the page scrolls", { 640, 480 }, { 260, 200 }, { 160, 200 }, 320, true },
        { "down a taller page: the page scrolls", { 320, 960 }, { 160, 300 }, { 160, 200 }, 320, true },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share both views, so each begins from the middle page and an unscrolled inner
        // view.
        pager->setContentOffset({ 320, 0 });
        page->setContentOffset({ 0, 0 });
        page->setContentSize(c.innerContent);
        driver.settle();
        EXPECT_TRUE(driver.drag(c.from, c.to));
        EXPECT_DOUBLE_EQ(pager->contentOffset().x, c.pagerX);
        // The pan takes over after its first few points, so the page moves most of the way.
        CGPoint moved = page->contentOffset();
        // The drags run along one axis, so the sum is the distance moved whichever axis it was.
        // Half of the 100 points is enough to tell scrolling from standing still.
        EXPECT_EQ(moved.x + moved.y > 50, c.innerScrolls) << moved.x << ", " << moved.y;
    }
}
