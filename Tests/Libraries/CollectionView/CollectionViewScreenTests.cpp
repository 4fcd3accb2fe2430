// The engine as a new user meets it: a controller subclass in a navigation controller on a
// 320x568 screen, driven through the UI test driver.
#include "GridFixture.h"

#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UINavigationController.h"

#include <gtest/gtest.h>

namespace {

// Runs a real controller on a driven screen. A test fills grid->sections, calls show(), then sends
// touches at points from windowPointOf() and compares three things: the delegate calls in
// grid->log, the view's selected and highlighted index paths, and the look of the cells. Touches
// take effect through the driver, so tests settle it before they check positions or cells.
struct GridScreen : ::testing::Test {
    UITestDriver driver;
    std::shared_ptr<GridController> grid = GridController::make();
    std::shared_ptr<UINavigationController> navigation;

    // Set grid->sections before this call: the first appearance loads the data, and later
    // appearances do not load it again. The closing layout pass makes sure the visible cells exist
    // before a test asks for one.
    void show()
    {
        navigation = UINavigationController::withRootViewController(grid);
        driver.setRootViewController(navigation);
        driver.settle();
        grid->collectionView()->layoutIfNeeded();
    }
    std::shared_ptr<CXCollectionView> cv() { return grid->collectionView(); }
    // Cell frames are in the scrolled content's coordinates, while the driver taps in the
    // window's, so the centre is converted with a null target view, which means the window. The
    // item must have a cell on screen at the time of the call.
    CGPoint windowPointOf(NSIndexPath path)
    {
        auto cell = cv()->cellForItemAtIndexPath(path);
        EXPECT_TRUE(cell) << path.description();
        CGRect f = cell->frame();
        return cv()->convertPointToView({ CGRectGetMidX(f), CGRectGetMidY(f) }, nullptr);
    }
};

TEST_F(GridScreen, ShowsOnlyTheCellsOfTheBoundsAndScrolls)
{
    grid->sections = { range(0, 40), range(100, 140), range(200, 240) };
    show();
    auto view = cv();
    // 320 wide with 10-point insets: 5 columns of 50 x 50; each section is 8 lines.
    EXPECT_EQ(view->contentSize().width, 320);
    // One section is 540 points tall (30 + 10 + 400 + 70 + 10 + 20), so the content is 1620,
    // nearly three screens, and most cells must stay unmade at first.
    EXPECT_EQ(view->contentSize().height, 3 * (30 + 10 + 8 * 50 + 7 * 10 + 10 + 20));
    auto first = grid->shown();
    // Two empty maps would also be equal, so the comparison below proves something only once this
    // holds.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, grid->expected());
    for (auto& cell : view->visibleCells())
        EXPECT_TRUE(CGRectIntersectsRect(cell->frame(), view->bounds()));
    EXPECT_TRUE(view->cellForItemAtIndexPath({ 0, 0 }));
    EXPECT_FALSE(view->cellForItemAtIndexPath({ 2, 39 }));
    ASSERT_TRUE(driver.screenshot("collection-grid-top"));

    // A drag without speed, then one with: only the bounds' elements have views, the rest queued.
    int before = GridCell::made();
    // The finger travels 350 points up. The offset check asks for just over 200, so it does not
    // depend on how much of the travel the pan uses up before it starts to scroll.
    ASSERT_TRUE(driver.drag({ 160, 500 }, { 160, 150 }));
    driver.settle();
    view->layoutIfNeeded();
    EXPECT_GT(view->contentOffset().y, 200);
    EXPECT_EQ(grid->shown(), grid->expected());
    EXPECT_FALSE(grid->endedDisplaying.empty());
    ASSERT_TRUE(driver.drag({ 160, 500 }, { 160, 100 }, true));
    // A drag with speed keeps scrolling after the finger lifts, so the driver's clock is moved on
    // by 2.5 before the cells are compared.
    driver.advance(2.5);
    view->layoutIfNeeded();
    EXPECT_EQ(grid->shown(), grid->expected());
    ASSERT_TRUE(driver.screenshot("collection-grid-scrolled"));
    for (auto& [key, element] : view->visibleViewsDict()) {
        EXPECT_EQ(element->superview().get(), view.get());
        EXPECT_TRUE(CGRectIntersectsRect(element->frame(), view->bounds())) << key.description();
    }
    // Cells made stay near what one screen shows: the queues feed the rest.
    EXPECT_LT(GridCell::made() - before, 20);
    // Views that left the bounds wait in one queue per reuse identifier, so the sizes are summed.
    // The total must not be zero, or the loop after it would check nothing.
    size_t queued = 0;
    for (auto& [identifier, queue] : view->cellReuseQueues())
        queued += queue.size();
    EXPECT_GT(queued, 0u);
    for (auto& [identifier, queue] : view->cellReuseQueues())
        for (auto& cell : queue)
            EXPECT_EQ(cell->superview(), nullptr);
}

TEST_F(GridScreen, TapOnBWithASelectedTellsTheSixCallsInOrder)
{
    grid->sections = { range(0, 10) };
    show();
    cv()->selectItemAtIndexPath({ 0, 0 }, false, CXCollectionViewScrollPositionNone);
    // Drops the calls logged during set-up, so the log holds the tap's calls alone.
    grid->log.clear();
    ASSERT_TRUE(driver.tapAt(windowPointOf({ 0, 1 })));
    driver.settle();
    // The highlight ends before selection is asked about, and the old item is deselected between
    // the question and the new item's didSelect.
    std::vector<std::string> expected { "shouldHighlight {0, 1}", "didHighlight {0, 1}",
        "didUnhighlight {0, 1}", "shouldSelect {0, 1}", "didDeselect {0, 0}", "didSelect {0, 1}" };
    EXPECT_EQ(grid->log, expected);
    EXPECT_EQ(cv()->indexPathsForSelectedItems(), std::vector<NSIndexPath>({ { 0, 1 } }));
    EXPECT_TRUE(cv()->cellForItemAtIndexPath({ 0, 1 })->isSelected());
    EXPECT_FALSE(cv()->cellForItemAtIndexPath({ 0, 0 })->isSelected());
}

TEST_F(GridScreen, RefusedHighlightIsNotTracked)
{
    grid->sections = { range(0, 10) };
    // Refusing the highlight ends the matter for that touch: no didHighlight, no shouldSelect and
    // no selection follow, so the log keeps a single line.
    grid->refuseHighlight = { { 0, 2 } };
    show();
    ASSERT_TRUE(driver.tapAt(windowPointOf({ 0, 2 })));
    driver.settle();
    EXPECT_TRUE(cv()->indexPathsForSelectedItems().empty());
    EXPECT_EQ(grid->log, std::vector<std::string>({ "shouldHighlight {0, 2}" }));
}

TEST_F(GridScreen, MultipleSelectionAndTurningItOff)
{
    grid->sections = { range(0, 10) };
    show();
    cv()->setAllowsMultipleSelection(true);
    for (long i : { 1, 3, 5 })
        ASSERT_TRUE(driver.tapAt(windowPointOf({ 0, i })));
    driver.settle();
    EXPECT_EQ(cv()->indexPathsForSelectedItems().size(), 3u);
    // A tap on a selected item deselects it.
    ASSERT_TRUE(driver.tapAt(windowPointOf({ 0, 3 })));
    EXPECT_EQ(cv()->indexPathsForSelectedItems().size(), 2u);
    // Selects item 3 again, so that 1, 3 and 5 are all selected when multiple selection goes off.
    // One of the three may stay, which makes two deselections.
    ASSERT_TRUE(driver.tapAt(windowPointOf({ 0, 3 })));
    grid->log.clear();
    cv()->setAllowsMultipleSelection(false);
    EXPECT_EQ(cv()->indexPathsForSelectedItems().size(), 1u);
    // rfind with position 0 matches only at the start of the line, so this counts didDeselect
    // calls whatever item they name. The test does not fix which item survives.
    long deselections = std::count_if(
        grid->log.begin(), grid->log.end(), [](auto& line) { return line.rfind("didDeselect", 0) == 0; });
    EXPECT_EQ(deselections, 2);
}

TEST_F(GridScreen, ACancellingDragEndsTheTouchWithTheSelectionLookBack)
{
    // Sixty items make 12 lines, more than the screen holds, so the pan has something to scroll.
    // Moving by 60 points at most still leaves item 0, at 40 to 90, partly in view for the checks
    // at the end.
    grid->sections = { range(0, 60) };
    show();
    cv()->selectItemAtIndexPath({ 0, 0 }, false, CXCollectionViewScrollPositionNone);
    grid->log.clear();
    // The finger goes down on item 7 and drags: the pan cancels the touch.
    CGPoint start = windowPointOf({ 0, 7 });
    ASSERT_TRUE(driver.drag(start, { start.x, start.y - 60 }));
    driver.settle();
    EXPECT_EQ(cv()->indexPathsForSelectedItems(), std::vector<NSIndexPath>({ { 0, 0 } }));
    EXPECT_TRUE(cv()->indexPathsForHighlightedItems().empty());
    // A cancelled touch ends its highlight but never reaches shouldSelect, so the selection of
    // item 0 is not touched and no deselection is logged.
    std::vector<std::string> expected { "shouldHighlight {0, 7}", "didHighlight {0, 7}",
        "didUnhighlight {0, 7}" };
    EXPECT_EQ(grid->log, expected);
    // The touch took the selected look from item 0; the end of the drag gives it back.
    auto cell = cv()->cellForItemAtIndexPath({ 0, 0 });
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->isSelected());
    EXPECT_FALSE(cv()->cellForItemAtIndexPath({ 0, 7 })->isHighlighted());
}

TEST_F(GridScreen, WidthChangeInvalidatesWithTheFadeAndScrollingDoesNot)
{
    grid->sections = { range(0, 30) };
    show();
    auto view = cv();
    // Headless, the record stays until removed: start from none.
    view->layer()->removeAnimationForKey("rotationAnimation");
    // Scrolling moves only the origin of the bounds. The width stays the same, so no relayout and
    // no fade may follow.
    view->setContentOffset({ 0, 40 });
    view->layoutIfNeeded();
    EXPECT_EQ(view->layer()->animationForKey("rotationAnimation"), nullptr);
    view->setFrame({ view->frame().origin, { 480, view->frame().size.height } });
    view->layoutIfNeeded();
    // The cast gives null both when no animation is stored under the key and when it is of another
    // class, so the assertion covers the two cases.
    auto fade = std::dynamic_pointer_cast<CATransition>(view->layer()->animationForKey("rotationAnimation"));
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->type(), kCATransitionFade);
    EXPECT_DOUBLE_EQ(fade->duration(), 0.25);
    // Seven columns now fit across (7 x 50 + 6 x 10 = 410 of 460).
    CGFloat top = view->layoutAttributesForItemAtIndexPath({ 0, 0 })->frame().origin.y;
    // Item 6 is the last of the first line and item 7 opens the second, since an eighth column
    // would need 470 of the 460 points.
    EXPECT_EQ(view->layoutAttributesForItemAtIndexPath({ 0, 6 })->frame().origin.y, top);
    EXPECT_GT(view->layoutAttributesForItemAtIndexPath({ 0, 7 })->frame().origin.y, top);
    EXPECT_EQ(grid->shown(), grid->expected());
}

TEST_F(GridScreen, FirstAppearanceReloadsAndSelectionIsClearedOnAppearance)
{
    grid->sections = { range(0, 10) };
    show();
    cv()->selectItemAtIndexPath({ 0, 4 }, false, CXCollectionViewScrollPositionNone);
    // Changes the data without a reload. If a later appearance reloaded, item 0 would show 50
    // instead of 0.
    grid->sections = { range(50, 60) };
    // One round trip off the screen and back. Each begin is paired with its end, and it is the
    // return that clears the selection.
    grid->beginAppearance(false, false);
    grid->endAppearance(false, false);
    grid->beginAppearance(true, false);
    grid->endAppearance(true, false);
    // No second reload: the cells still show the first data.
    EXPECT_EQ(grid->shown().at({ 0, 0 }), 0);
    EXPECT_TRUE(cv()->indexPathsForSelectedItems().empty());
    // With clearing turned off, the same round trip must leave the selected item alone.
    grid->setClearsSelectionOnViewWillAppear(false);
    cv()->selectItemAtIndexPath({ 0, 4 }, false, CXCollectionViewScrollPositionNone);
    grid->beginAppearance(false, false);
    grid->endAppearance(false, false);
    grid->beginAppearance(true, false);
    grid->endAppearance(true, false);
    EXPECT_EQ(cv()->indexPathsForSelectedItems().size(), 1u);
}

} // namespace
