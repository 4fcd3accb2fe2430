// Registration, dequeuing and reuse; selection, highlighting and scrolling without the driver;
// reusable views and cells; layout changes; the controller.
#include "GridFixture.h"

#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAccessibility.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIKitGeometry.h"

#include <gtest/gtest.h>

namespace {

// Drives the collection view largely without a controller and checks what it queues, reports and
// lays out. Plain is data source and delegate in one: it supplies a settable number of cells and
// writes the selection and highlight calls into log, which tests clear and then compare with exact
// sequences. Loose shows a 320 by 480 view of it in the driver's window and lays it out once, so
// its tests start with cells on screen; Shelves does the same with a layout that adds a decoration
// view. Tests change something, run a layout pass or advance the driver where an animation is
// involved, and then read the view's state. The remaining tests build a view, a cell or a
// controller on their own.
struct Plain : CXCollectionViewDataSource, CXCollectionViewDelegateFlowLayout {
    long count { 30 };
    std::vector<std::string> log;
    // Has three states: true, false, and empty for a delegate that gives no answer. Left empty, a
    // tap still selects, as DownOutBackInUp shows.
    std::optional<bool> allowSelect;
    // The section is ignored, so each section asked about has count items.
    long collectionViewNumberOfItemsInSection(CXCollectionView*, long) override { return count; }
    std::shared_ptr<CXCollectionViewCell> collectionViewCellForItemAtIndexPath(
        CXCollectionView* cv, NSIndexPath p) override
    {
        auto cell = std::static_pointer_cast<GridCell>(cv->dequeueReusableCellWithReuseIdentifier("Cell", p));
        // The item number doubles as the value, so no array has to be kept in step when a test
        // changes count.
        cell->configure(p.item());
        return cell;
    }
    std::optional<bool> collectionViewShouldSelectItemAtIndexPath(CXCollectionView*, NSIndexPath p) override
    {
        log.push_back("shouldSelect " + p.description());
        return allowSelect;
    }
    void collectionViewDidSelectItemAtIndexPath(CXCollectionView*, NSIndexPath p) override
    {
        log.push_back("didSelect " + p.description());
    }
    void collectionViewDidDeselectItemAtIndexPath(CXCollectionView*, NSIndexPath p) override
    {
        log.push_back("didDeselect " + p.description());
    }
    void collectionViewDidHighlightItemAtIndexPath(CXCollectionView*, NSIndexPath p) override
    {
        log.push_back("didHighlight " + p.description());
    }
    void collectionViewDidUnhighlightItemAtIndexPath(CXCollectionView*, NSIndexPath p) override
    {
        log.push_back("didUnhighlight " + p.description());
    }
};

struct Loose : ::testing::Test {
    UITestDriver driver;
    std::shared_ptr<Plain> source = std::make_shared<Plain>();
    std::shared_ptr<CXCollectionViewFlowLayout> layout = CXCollectionViewFlowLayout::make();
    std::shared_ptr<CXCollectionView> view;
    void SetUp() override
    {
        // The view is filled and laid out here, so a test that changes count afterwards has to
        // call reloadData() and layoutIfNeeded(), or report the change as an insertion or
        // deletion.
        view = CXCollectionView::make({ { 0, 0 }, { 320, 480 } }, layout);
        view->registerClassForCellWithReuseIdentifier(CXViewClass<GridCell>("GridCell"), "Cell");
        view->setDataSource(source);
        view->setDelegate(source);
        driver.window()->addSubview(view);
        view->layoutIfNeeded();
    }
    // Calls the view's touch methods directly, without the driver. The caller keeps t: the first
    // call creates the touch and later calls move the same object, so one variable stands for one
    // finger from down to up.
    void touch(UITouchPhase phase, CGPoint point, std::shared_ptr<UITouch>& t)
    {
        if (!t)
            t = UITouch::make();
        t->setPhase(phase);
        // Points are given in the view's own coordinates, and the touch stores them in the
        // window's, which is what a null target means in the conversion.
        t->setLocation(view->convertPointToView(point, nullptr), 0);
        UITouchSet set { t };
        if (phase == UITouchPhaseBegan)
            view->touchesBegan(set, nullptr);
        else if (phase == UITouchPhaseMoved)
            view->touchesMoved(set, nullptr);
        else if (phase == UITouchPhaseEnded)
            view->touchesEnded(set, nullptr);
        else
            view->touchesCancelled(set, nullptr);
    }
    // The item must have a visible cell. Its frame is in the view's content coordinates, the same
    // ones touch() converts from.
    CGPoint centreOf(long item)
    {
        auto f = view->cellForItemAtIndexPath({ 0, item })->frame();
        return { CGRectGetMidX(f), CGRectGetMidY(f) };
    }
};

TEST_F(Loose, DequeueIsLastInFirstOutAndMakesOnlyWhenTheQueueIsEmpty)
{
    auto a = view->dequeueReusableCellWithReuseIdentifier("Cell", { 0, 0 });
    auto b = view->dequeueReusableCellWithReuseIdentifier("Cell", { 0, 1 });
    EXPECT_NE(a, b);
    EXPECT_EQ(a->reuseIdentifier(), "Cell");
    EXPECT_EQ(a->collectionView(), view);
    // a is queued before b, so getting b back first shows that the newest entry is taken.
    view->reuseCell(a);
    view->reuseCell(b);
    EXPECT_EQ(view->dequeueReusableCellWithReuseIdentifier("Cell", { 0, 2 }), b);
    EXPECT_EQ(view->dequeueReusableCellWithReuseIdentifier("Cell", { 0, 2 }), a);
    // Both queued cells have been taken out again, so the next request finds an empty queue and
    // has to create exactly one view.
    auto made = view->viewsCreatedCount();
    view->dequeueReusableCellWithReuseIdentifier("Cell", { 0, 2 });
    EXPECT_EQ(view->viewsCreatedCount(), made + 1);
}

TEST_F(Loose, PlatformClassNamesStandForTheEngineClasses)
{
    // There is a class name but no factory, so the view has to resolve the platform's name to its
    // own class.
    view->registerClassForCellWithReuseIdentifier({ "UICollectionViewCell", nullptr }, "Platform");
    auto cell = view->dequeueReusableCellWithReuseIdentifier("Platform", { 0, 0 });
    EXPECT_EQ(cell->className(), "CXCollectionViewCell");
    view->registerClassForSupplementaryViewOfKindWithReuseIdentifier(
        { "UICollectionReusableView", nullptr }, "Badge", "B");
    auto supplementary = CXCollectionView::make({ { 0, 0 }, { 100, 100 } });
    supplementary->registerClassForSupplementaryViewOfKindWithReuseIdentifier(
        { "UICollectionReusableView", nullptr }, "Badge", "B");
    // Without a layout it is made with new; it keeps the plain identifier.
    auto made = supplementary->dequeueReusableSupplementaryViewOfKind("Badge", "B", { 0, 0 });
    ASSERT_TRUE(made);
    EXPECT_EQ(made->className(), "CXCollectionReusableView");
    EXPECT_EQ(made->reuseIdentifier(), "B");
    // With a layout that has no attributes for the element: nil.
    EXPECT_EQ(view->dequeueReusableSupplementaryViewOfKind("Badge", "B", { 0, 0 }), nullptr);
    // Decoration classes are registered with the layout, although the view is the one asked to
    // dequeue them.
    layout->registerClassForDecorationViewOfKind({ "UICollectionReusableView", nullptr }, "Shelf");
    auto decoration = view->dequeueReusableOrCreateDecorationViewOfKind("Shelf", { 0, 0 });
    EXPECT_EQ(decoration->className(), "CXCollectionReusableView");
    EXPECT_EQ(decoration->reuseIdentifier(), "Shelf");
}

TEST_F(Loose, SupplementaryViewsQueueUnderKindAndIdentifier)
{
    // The width of 0 does not matter in a vertical layout: the header below comes out 320 wide,
    // the full width of the view, and only the height of 20 is used.
    layout->setHeaderReferenceSize({ 0, 20 });
    layout->invalidateLayout();
    view->registerClassForSupplementaryViewOfKindWithReuseIdentifier(
        CXViewClass<GridHeader>("GridHeader"), CXCollectionElementKindSectionHeader, "H");
    auto header
        = view->dequeueReusableSupplementaryViewOfKind(CXCollectionElementKindSectionHeader, "H", { 0, 0 });
    ASSERT_TRUE(header);
    EXPECT_EQ(header->frame(), CGRect({ { 0, 0 }, { 320, 20 } }));
    // Gives the header attributes to lose; without this step the null check at the end would prove
    // nothing about queuing.
    header->applyLayoutAttributes(
        view->layoutAttributesForSupplementaryElementOfKind(CXCollectionElementKindSectionHeader, { 0, 0 }));
    view->reuseSupplementaryView(header);
    // The queue's key joins the text of the kind constant and the identifier with a slash, so the
    // same identifier under two kinds does not share a queue.
    EXPECT_EQ(view->supplementaryViewReuseQueues().at("UICollectionElementKindSectionHeader/H").size(), 1u);
    EXPECT_EQ(header->layoutAttributes(), nullptr);
}

TEST_F(Loose, NibWinsOverClassAndMustGiveAReusableView)
{
    // Static, so the registered factory refers to nothing that ends with the test body. It also
    // keeps its value if the test is repeated, which is why the check compares with an earlier
    // reading.
    static int nibCells = 0;
    UINib::registerNib("TestGridCellNib", [](const std::shared_ptr<Object>&) {
        ++nibCells;
        return UINibObjects { GridCell::make({ { 0, 0 }, { 50, 50 } }) };
    });
    UINib::registerNib(
        "TestNotAViewNib", [](const std::shared_ptr<Object>&) { return UINibObjects { UIView::make() }; });
    // "Cell" already has a class from SetUp, so this identifier now has both, and the counter
    // shows which of them is used.
    view->registerNibForCellWithReuseIdentifier(UINib::nibWithNibName("TestGridCellNib"), "Cell");
    int before = nibCells;
    view->dequeueReusableCellWithReuseIdentifier("Cell", { 0, 0 });
    EXPECT_EQ(nibCells, before + 1);

    view->registerNibForCellWithReuseIdentifier(UINib::nibWithNibName("TestNotAViewNib"), "Bad");
    // Read before the failing request: a nib whose first object is rejected must not be counted as
    // a created view.
    auto made = view->viewsCreatedCount();
    try {
        view->dequeueReusableCellWithReuseIdentifier("Bad", { 0, 0 });
        // Reached only when the call above returned without throwing.
        ADD_FAILURE() << "no exception";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
        EXPECT_EQ(e.reason(),
            "CXCollectionView: the nib registered for Bad does not give a reusable view as its first "
            "top-level object");
    }
    EXPECT_EQ(view->viewsCreatedCount(), made);
}

TEST_F(Loose, UnregisteredIdentifiersRaise)
{
    // Each way of dequeuing is paired with its exact message. Cells and decorations name a single
    // identifier, while supplementary views name kind and identifier together.
    struct Case {
        std::function<void()> call;
        std::string reason;
    };
    for (auto& c : std::vector<Case> { { [&] {
                                            view->dequeueReusableCellWithReuseIdentifier("Nope", { 0, 0 });
                                        },
                                           "Class not registered for identifier Nope" },
             { [&] {
                  view->dequeueReusableSupplementaryViewOfKind("Kind", "Nope", { 0, 0 });
              },
                 "Class not registered for kind/identifier Kind/Nope" },
             { [&] {
                  view->dequeueReusableOrCreateDecorationViewOfKind("Shelf", { 0, 0 });
              },
                 "Class not registered for identifier Shelf" } }) {
        try {
            c.call();
            ADD_FAILURE() << c.reason;
        } catch (const NSException& e) {
            EXPECT_EQ(e.name(), NSInvalidArgumentException);
            EXPECT_EQ(e.reason(), c.reason);
            EXPECT_TRUE(e.userInfo().isMissing());
        }
    }
}

TEST_F(Loose, ScrollPositionTable)
{
    CGRect r { { 100, 300 }, { 50, 50 } };
    // 9 is 1 + 8, one vertical and one horizontal flag, which may be combined.
    EXPECT_NO_THROW(view->makeRect(r, 9));
    struct Case {
        unsigned position;
        const char* reason;
    };
    // 5 is 1 + 4, two vertical flags, and 40 is 8 + 32, two horizontal ones. 45 has both conflicts
    // at once and is reported as vertical, so that axis has to be tested first.
    for (Case c : { Case { 5, "vertical" }, Case { 40, "horizontal" }, Case { 45, "vertical" } }) {
        try {
            view->makeRect(r, c.position);
            ADD_FAILURE() << c.position;
        } catch (const NSException& e) {
            EXPECT_EQ(e.reason(),
                std::string("CXCollectionViewScrollPosition: attempt to use a scroll position with multiple ")
                    + c.reason + " positioning styles")
                << c.position;
        }
    }
    // The spare height is split evenly: (480 - 50) / 2 = 215, so the top lies at 300 - 215 = 85.
    // The height becomes the view's, while x and width stay the item's because no horizontal flag
    // is given.
    EXPECT_EQ(view->makeRect(r, CXCollectionViewScrollPositionCenteredVertically),
        CGRect({ { 100, 300 - 215 }, { 50, 480 } }));
    // To sit at the bottom, the item needs 480 - 50 = 430 points above it, which puts the top at
    // 170. The same sum for r gives 300 - 430 = -130, the case that is raised below.
    EXPECT_EQ(view->makeRect({ { 100, 600 }, { 50, 50 } }, CXCollectionViewScrollPositionBottom).origin.y,
        600 - 430);
    // Raised to the top of the content (no inset here).
    EXPECT_EQ(view->makeRect(r, CXCollectionViewScrollPositionBottom).origin.y, 0);
    // The item needs 320 - 50 = 270 points to its left, giving -170. Unlike y, x is not raised to
    // the start of the content here; callers that need a valid offset have to limit it themselves.
    EXPECT_EQ(view->makeRect(r, CXCollectionViewScrollPositionRight).origin.x, 100 - 270);
    // With a top inset the lowest allowed y is the negated inset: centring gives 0 - 215 = -215,
    // which is raised to -20 and not to 0.
    view->setContentInset({ 20, 0, 0, 0 });
    EXPECT_EQ(
        view->makeRect({ { 0, 0 }, { 50, 50 } }, CXCollectionViewScrollPositionCenteredVertically).origin.y,
        -20);
}

TEST_F(Loose, ScrollToItemPerPosition)
{
    // Makes the content much taller than the view, so item 150 can reach the top, bottom and
    // centre without being stopped at either end.
    source->count = 300;
    view->reloadData();
    view->layoutIfNeeded();
    CGFloat itemY = view->layoutAttributesForItemAtIndexPath({ 0, 150 })->frame().origin.y;
    view->scrollToItemAtIndexPath({ 0, 150 }, CXCollectionViewScrollPositionTop, false);
    EXPECT_EQ(view->contentOffset().y, itemY);
    view->scrollToItemAtIndexPath({ 0, 150 }, CXCollectionViewScrollPositionBottom, false);
    // The item's lower edge meets the view's: for an itemY of 1800 the edge is at 1850 and the
    // offset is 1370.
    EXPECT_EQ(view->contentOffset().y, itemY + 50 - 480);
    view->scrollToItemAtIndexPath({ 0, 150 }, CXCollectionViewScrollPositionCenteredVertically, false);
    // The item's middle meets the view's middle: for an itemY of 1800 that is 1825 - 240 = 1585.
    EXPECT_EQ(view->contentOffset().y, itemY + 25 - 240);
    // Centring the first item would need an offset of 25 - 240 = -215, so the view stays at the
    // top.
    view->scrollToItemAtIndexPath({ 0, 0 }, CXCollectionViewScrollPositionCenteredVertically, false);
    EXPECT_EQ(view->contentOffset().y, 0);
    // An item the layout has no attributes for: nothing.
    view->scrollToItemAtIndexPath({ 4, 0 }, CXCollectionViewScrollPositionTop, false);
    EXPECT_EQ(view->contentOffset().y, 0);
}

TEST_F(Loose, SingleSelectionRules)
{
    view->selectItemAtIndexPath({ 0, 1 }, false, 0);
    source->log.clear();
    // Without notification the previous item's deselection is still told.
    view->selectItemAtIndexPath({ 0, 2 }, false, 0);
    EXPECT_EQ(source->log, std::vector<std::string>({ "didDeselect {0, 1}" }));
    source->log.clear();
    // A refusal still deselects the previous item, and selects nothing.
    source->allowSelect = false;
    view->selectItemAtIndexPath({ 0, 3 }, false, 0, true);
    // The order matters: the delegate is asked about the new item before it hears that the old one
    // was deselected.
    EXPECT_EQ(source->log, std::vector<std::string>({ "shouldSelect {0, 3}", "didDeselect {0, 2}" }));
    EXPECT_TRUE(view->indexPathsForSelectedItems().empty());
    source->allowSelect = true;
    view->selectItemAtIndexPath({ 0, 3 }, false, 0, true);
    source->log.clear();
    // Item 3 is already selected. Selecting it again asks and tells as before, but must not report
    // a deselection of the item itself.
    view->selectItemAtIndexPath({ 0, 3 }, false, 0, true);
    EXPECT_EQ(source->log, std::vector<std::string>({ "shouldSelect {0, 3}", "didSelect {0, 3}" }));
    // Items without a visible cell still change the sets.
    view->selectItemAtIndexPath({ 0, 29 }, false, 0);
    EXPECT_EQ(view->indexPathsForSelectedItems(), std::vector<NSIndexPath>({ { 0, 29 } }));
}

TEST_F(Loose, DownOutBackInUp)
{
    std::shared_ptr<UITouch> t;
    touch(UITouchPhaseBegan, centreOf(4), t);
    // This point is over item 0. The finger has left item 4, which loses its highlight, and the
    // expected log shows that item 0 does not gain one in its place.
    touch(UITouchPhaseMoved, { 2, 2 }, t);
    touch(UITouchPhaseMoved, centreOf(4), t);
    touch(UITouchPhaseEnded, centreOf(4), t);
    // On release the highlight ends before the selection is asked for, so the last three entries
    // have a fixed order.
    std::vector<std::string> expected { "didHighlight {0, 4}", "didUnhighlight {0, 4}", "didHighlight {0, 4}",
        "didUnhighlight {0, 4}", "shouldSelect {0, 4}", "didSelect {0, 4}" };
    EXPECT_EQ(source->log, expected);
    EXPECT_TRUE(view->extVars()->touchingIndexPath() == std::nullopt);
}

TEST_F(Loose, UnhighlightingKeepsASelectedCellHighlighted)
{
    view->selectItemAtIndexPath({ 0, 2 }, false, 0);
    view->highlightItemAtIndexPath({ 0, 2 }, false, 0, false);
    // The result says whether the item was in the highlighted set. The path is removed from the
    // set, yet the cell keeps its highlighted look because it is still selected.
    EXPECT_TRUE(view->unhighlightItemAtIndexPath({ 0, 2 }, false, false));
    EXPECT_TRUE(view->cellForItemAtIndexPath({ 0, 2 })->isHighlighted());
    EXPECT_TRUE(view->indexPathsForHighlightedItems().empty());
    // The first call already removed the path, so there is nothing left to take away.
    EXPECT_FALSE(view->unhighlightItemAtIndexPath({ 0, 2 }, false, false));
}

TEST_F(Loose, ItemAtPointIgnoresNonInteractiveCells)
{
    // Taken while the cell still accepts touches, so the same point is used for both answers and
    // only the interaction flag differs.
    CGPoint p = centreOf(3);
    EXPECT_EQ(view->indexPathForItemAtPoint(p), NSIndexPath::indexPathForItem(3, 0));
    view->cellForItemAtIndexPath({ 0, 3 })->setUserInteractionEnabled(false);
    EXPECT_EQ(view->indexPathForItemAtPoint(p), std::nullopt);
    // The point falls in the gap between the first two cells: five 50 point cells in a width of
    // 320 leave 70 points for four gaps, so the first runs from 50 to about 67.5.
    EXPECT_EQ(view->indexPathForItemAtPoint({ 60, 5 }), std::nullopt);
}

TEST_F(Loose, ReloadDataDropsViewsUnqueuedAndEmptiesTheSelection)
{
    view->selectItemAtIndexPath({ 0, 1 }, false, 0);
    // Held by the test so that the cell can still be examined after the view has let go of it.
    auto cell = view->cellForItemAtIndexPath({ 0, 0 });
    view->reloadData();
    EXPECT_EQ(cell->superview(), nullptr);
    // Cells removed by a reload are not kept for reuse, unlike those handed to reuseCell().
    EXPECT_TRUE(view->cellReuseQueues().empty());
    EXPECT_TRUE(view->indexPathsForSelectedItems().empty());
    // Suspended: nothing at all, then caught up when the suspension ends.
    view->layoutIfNeeded();
    view->selectItemAtIndexPath({ 0, 1 }, false, 0);
    view->suspendReloads();
    view->reloadData();
    // The selection surviving is the sign that the reload was held back; it is emptied as soon as
    // reloads resume.
    EXPECT_EQ(view->indexPathsForSelectedItems().size(), 1u);
    view->resumeReloads();
    EXPECT_TRUE(view->indexPathsForSelectedItems().empty());
}

TEST_F(Loose, ZIndexOrderAndFixedBackgroundView)
{
    auto background = UIView::make();
    view->setBackgroundView(background);
    // Setting the same view twice must leave it among the subviews once.
    view->setBackgroundView(background);
    EXPECT_EQ(std::count(view->subviews().begin(), view->subviews().end(), background), 1);
    auto high = CXCollectionReusableView::make();
    auto a = CXCollectionViewLayoutAttributes::layoutAttributesForDecorationViewOfKind("x", { 0, 0 });
    a->setZIndex(2);
    high->applyLayoutAttributes(a);
    auto low = CXCollectionReusableView::make();
    auto b = a->copy();
    b->setZIndex(1);
    low->applyLayoutAttributes(b);
    // Added in the opposite order to their z-indexes, so plain appending would leave low in front
    // and fail the check that follows. The last subview is the one in front.
    view->addControlledSubview(high);
    view->addControlledSubview(low);
    EXPECT_EQ(view->subviews().back(), high);
    view->setContentOffset({ 0, 100 });
    view->layoutIfNeeded();
    // The background's origin follows the content offset, which is what keeps it still on screen
    // while the content scrolls.
    EXPECT_EQ(background->frame(), CGRect({ { 0, 100 }, { 320, 480 } }));
    EXPECT_EQ(view->subviews().front(), background);
}

TEST_F(Loose, SameFrameChangesNothing)
{
    // Removes whatever the first layout may have left, so an animation found at the end could only
    // come from setting the frame.
    view->layer()->removeAllAnimations();
    view->setFrame(view->frame());
    view->layoutIfNeeded();
    EXPECT_EQ(view->layer()->animationForKey("rotationAnimation"), nullptr);
}

TEST_F(Loose, LayoutChangeKeepsTheCentreItemAndTheSelectedCellInFront)
{
    source->count = 200;
    view->reloadData();
    view->layoutIfNeeded();
    view->setContentOffset({ 0, 600 });
    view->layoutIfNeeded();
    // The middle of the visible area: half the width across, and the offset plus half of 480 down,
    // at 840. The assertion guards against this point falling in a gap, where there would be no
    // item to follow.
    auto centre = view->indexPathForItemAtPoint({ 160, 600 + 240 });
    ASSERT_TRUE(centre);
    view->selectItemAtIndexPath(*centre, false, 0);
    auto bigger = CXCollectionViewFlowLayout::make();
    bigger->setItemSize({ 100, 100 });
    view->setCollectionViewLayout(bigger, false);
    EXPECT_EQ(view->collectionViewLayout(), bigger);
    // The replaced layout must let go of the view, or two layouts would both claim it.
    EXPECT_EQ(layout->collectionView(), nullptr);
    // The expected offset is worked out from the new layout alone: the old centre item is centred
    // again at its new size. For a 100 point cell at y 2640 that is 2640 - 190 = 2450; a negative
    // result on either axis becomes 0.
    CGRect frame = bigger->layoutAttributesForItemAtIndexPath(*centre)->frame();
    CGRect target = view->makeRect(frame,
        CXCollectionViewScrollPositionCenteredVertically
            | CXCollectionViewScrollPositionCenteredHorizontally);
    EXPECT_EQ(view->contentOffset(),
        CGPoint({ std::max<CGFloat>(0, target.origin.x), std::max<CGFloat>(0, target.origin.y) }));
    EXPECT_GE(view->contentOffset().y, 0);
    view->layoutIfNeeded();
    // The layout pass must find the cell already where the new layout puts it, not at its old
    // place or size.
    EXPECT_EQ(view->cellForItemAtIndexPath(*centre)->frame(), frame);
    // The first items: never a negative offset.
    view->setContentOffset({ 0, 0 });
    view->layoutIfNeeded();
    view->setCollectionViewLayout(CXCollectionViewFlowLayout::make(), true);
    EXPECT_GE(view->contentOffset().y, 0);
    EXPECT_GE(view->contentOffset().x, 0);
    // Takes the driver's clock past the animated change, after which the view must no longer
    // report an update in progress.
    driver.advance(0.31);
    EXPECT_FALSE(view->isUpdatingLayout());
}

// A layout change keeps the offset within the new layout's range on both axes: a grid turned from
// horizontal to vertical scrolling must not rest scrolled sideways, nor a shorter one past its end.
TEST_F(Loose, LayoutChangeClampsTheOffsetToTheNewRange)
{
    // Each case starts at an offset that the second layout may not be able to hold. In the second
    // one, with 10 point spacing, 200 items of 100 points need 67 rows and 7360 points, but items
    // of 40 need only 34 rows and 1690. The offset of 6000 then has to come down to 1210 or less.
    struct Case {
        const char* name;
        int32_t fromDirection, toDirection;
        CGSize fromItem, toItem;
        CGPoint offset;
    } cases[] = {
        { "horizontal to vertical", CXCollectionViewScrollDirectionHorizontal, CXCollectionViewScrollDirectionVertical,
            { 50, 50 }, { 75, 75 }, { 900, 0 } },
        { "vertical, smaller items near the end", CXCollectionViewScrollDirectionVertical,
            CXCollectionViewScrollDirectionVertical, { 100, 100 }, { 40, 40 }, { 0, 6000 } },
        { "horizontal, smaller items near the end", CXCollectionViewScrollDirectionHorizontal,
            CXCollectionViewScrollDirectionHorizontal, { 100, 100 }, { 40, 40 }, { 2400, 0 } },
        { "vertical to horizontal", CXCollectionViewScrollDirectionVertical, CXCollectionViewScrollDirectionHorizontal,
            { 50, 50 }, { 100, 100 }, { 0, 1500 } },
    };
    // Both ways of changing the layout are tried, since the animated one settles its offset
    // through a separate transition.
    for (bool animated : { false, true })
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (animated ? ", animated" : ""));
            source->count = 200;
            auto from = CXCollectionViewFlowLayout::make();
            from->setScrollDirection(c.fromDirection);
            from->setItemSize(c.fromItem);
            view->setCollectionViewLayout(from, false);
            // The view is shared by all the rounds, so the reload makes it read the count again
            // and start without a selection or cells from the round before.
            view->reloadData();
            view->layoutIfNeeded();
            CGSize size = view->contentSize();
            // The starting offset is itself cut to the first layout's range, so an offset out of
            // range at the end can only come from the change of layout.
            view->setContentOffset({ std::min(c.offset.x, size.width - 320), std::min(c.offset.y, size.height - 480) });
            view->layoutIfNeeded();
            auto to = CXCollectionViewFlowLayout::make();
            to->setScrollDirection(c.toDirection);
            to->setItemSize(c.toItem);
            view->setCollectionViewLayout(to, animated);
            driver.advance(0.31);
            view->layoutIfNeeded();
            CGSize content = view->contentSize();
            CGPoint offset = view->contentOffset();
            EXPECT_GE(offset.x, 0);
            EXPECT_GE(offset.y, 0);
            // Content narrower than the view would make the difference negative; the only valid
            // offset is then 0.
            EXPECT_LE(offset.x, std::max<CGFloat>(0, content.width - 320)) << NSStringFromCGSize(content);
            EXPECT_LE(offset.y, std::max<CGFloat>(0, content.height - 480)) << NSStringFromCGSize(content);
            // The first column is whole: the item at the left edge starts inside the bounds.
            for (auto& cell : view->visibleCells()) {
                if (CGRectGetMinX(cell->frame()) < 10) {
                    EXPECT_GE(CGRectGetMinX(cell->frame()) - offset.x, 0);
                }
            }
        }
}

TEST_F(Loose, SelectedCellComesToTheFrontOnALayoutChange)
{
    view->selectItemAtIndexPath({ 0, 3 }, false, 0);
    auto selected = view->cellForItemAtIndexPath({ 0, 3 });
    view->setCollectionViewLayout(CXCollectionViewFlowLayout::make(), true);
    std::vector<std::shared_ptr<UIView>> cells;
    // Other subviews are left out, so the check compares the order of the cells alone. The driver
    // has not been advanced, so this is the order while the change is still animating.
    for (auto& subview : view->subviews())
        if (std::dynamic_pointer_cast<CXCollectionViewCell>(subview))
            cells.push_back(subview);
    ASSERT_FALSE(cells.empty());
    EXPECT_EQ(cells.back(), selected);
}

TEST(LayoutBeforeFirstPass, IsInstalledWithoutTransition)
{
    auto view = CXCollectionView::make({ { 0, 0 }, { 320, 480 } }, CXCollectionViewFlowLayout::make());
    auto other = CXCollectionViewFlowLayout::make();
    // Asks for animation, but no layout pass has run and there are no cells to move. The layout is
    // simply put in place, with no views created and no update left open.
    view->setCollectionViewLayout(other, true);
    EXPECT_EQ(view->collectionViewLayout(), other);
    EXPECT_TRUE(view->visibleViewsDict().empty());
    EXPECT_FALSE(view->isUpdatingLayout());
}

TEST(ReusableViews, ApplyingAttributesByIdentity)
{
    auto view = CXCollectionReusableView::make();
    auto a = CXCollectionViewLayoutAttributes::layoutAttributesForCellWithIndexPath({ 0, 0 });
    a->setFrame({ { 10, 10 }, { 40, 30 } });
    a->setAlpha(0.5);
    a->setZIndex(4);
    view->applyLayoutAttributes(a);
    EXPECT_EQ(view->frame(), CGRect({ { 10, 10 }, { 40, 30 } }));
    EXPECT_EQ(view->layer()->opacity(), 0.5f);
    EXPECT_EQ(view->layer()->zPosition(), 4);
    // The same object again changes nothing, even mutated; an equal copy applies everything.
    a->setFrame({ { 0, 0 }, { 10, 10 } });
    view->applyLayoutAttributes(a);
    EXPECT_EQ(view->frame(), CGRect({ { 10, 10 }, { 40, 30 } }));
    view->applyLayoutAttributes(a->copy());
    EXPECT_EQ(view->frame(), CGRect({ { 0, 0 }, { 10, 10 } }));
    // Reuse drops the stored attributes, so the next ones applied are not compared with those of
    // the view's former place.
    view->prepareForReuse();
    EXPECT_EQ(view->layoutAttributes(), nullptr);
}

TEST(ReusableViews, HighlightReachesLabelsAndImagesButNotControls)
{
    auto cell = CXCollectionViewCell::make({ { 0, 0 }, { 100, 100 } });
    auto label = UILabel::make();
    // Interaction is off for all three subviews, so the button is passed over for being a control
    // and not for accepting touches.
    label->setUserInteractionEnabled(false);
    auto image = UIImageView::make();
    image->setUserInteractionEnabled(false);
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setUserInteractionEnabled(false);
    cell->contentView()->addSubview(label);
    cell->contentView()->addSubview(image);
    cell->contentView()->addSubview(button);
    cell->setHighlighted(true);
    EXPECT_TRUE(label->isHighlighted());
    EXPECT_TRUE(image->isHighlighted());
    EXPECT_FALSE(button->isHighlighted());
    auto selectedBackground = UIView::make();
    cell->setSelectedBackgroundView(selectedBackground);
    // The cell is still highlighted at this point, yet the new background stays hidden; it is
    // being selected that shows it.
    EXPECT_EQ(selectedBackground->alpha(), 0.0);
    cell->setSelected(true);
    EXPECT_EQ(selectedBackground->alpha(), 1.0);
    EXPECT_EQ(cell->accessibilityTraits(), UIAccessibilityTraitSelected);
    // Clears both states and hides the background again, so a reused cell does not show up
    // selected for a different item.
    cell->prepareForReuse();
    EXPECT_FALSE(cell->isSelected());
    EXPECT_FALSE(cell->isHighlighted());
    EXPECT_EQ(selectedBackground->alpha(), 0.0);
}

TEST(ReusableViews, MenuGestureSaysNotYetImplemented)
{
    std::vector<std::string> lines;
    NSLogSetCaptureHook([&](const std::string& line) { lines.push_back(line); });
    auto cell = CXCollectionViewCell::make();
    cell->menuGesture(nullptr);
    // The hook refers to the local vector, so it has to be removed before the test returns, or
    // later log lines would be written to a vector that no longer exists.
    NSLogSetCaptureHook(nullptr);
    EXPECT_EQ(lines, std::vector<std::string>({ "Not yet implemented: menuGesture:" }));
}

// A controller whose interface file's root view is the collection view.
class NibGrid : public CXCollectionViewController {
public:
    static std::shared_ptr<NibGrid> make()
    {
        auto c = std::shared_ptr<NibGrid>(new NibGrid());
        // The test below registers a nib under this name before it calls make().
        c->initWithNibName("TestNibGrid");
        c->initFromInterfaceFile();
        return c;
    }
};

TEST(Controller, InterfaceFileRootIsWrappedInAContainer)
{
    UITestDriver driver;
    UINib::registerNib("TestNibGrid", [](const std::shared_ptr<Object>&) {
        return UINibObjects { CXCollectionView::make(
            { { 0, 0 }, { 320, 400 } }, CXCollectionViewFlowLayout::make()) };
    });
    auto controller = NibGrid::make();
    auto root = controller->view();
    auto cv = controller->collectionView();
    // The nib's root was the collection view itself, but the controller's view is a plain
    // container around it, filled edge to edge and resized together with it.
    EXPECT_FALSE(std::dynamic_pointer_cast<CXCollectionView>(root));
    ASSERT_EQ(root->subviews().size(), 1u);
    EXPECT_EQ(root->subviews().front(), cv);
    EXPECT_EQ(cv->frame(), root->bounds());
    EXPECT_EQ(cv->autoresizingMask(), UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // The controller has several base classes, so its data source part may lie at a different
    // address from the object. The cast makes both sides point to the same part.
    EXPECT_EQ(cv->dataSource().get(), static_cast<CXCollectionViewDataSource*>(controller.get()));
    EXPECT_TRUE(std::dynamic_pointer_cast<CXCollectionViewFlowLayout>(controller->layout()));
    // NibGrid supplies no cells, and the base class raises an exception when asked for one instead
    // of returning null.
    EXPECT_THROW(controller->collectionViewCellForItemAtIndexPath(cv.get(), { 0, 0 }), NSException);
}

} // namespace

namespace {

// A flow layout with a decoration view behind each section and, on request, one cell more than
// the data has (a layout that answers for an item the data does not know).
class ShelfLayout : public CXCollectionViewFlowLayout {
public:
    static std::shared_ptr<ShelfLayout> make()
    {
        auto layout = std::shared_ptr<ShelfLayout>(new ShelfLayout());
        // The object is made with new and not through the base class's make(), so the common setup
        // has to be run here.
        layout->commonInit();
        layout->registerClassForDecorationViewOfKind(
            CXViewClass<CXCollectionReusableView>("CXCollectionReusableView"), "Shelf");
        return layout;
    }
    // When set, the layout also reports item 999, far beyond the hundred or so items the tests
    // use.
    bool phantom { false };
    std::vector<CXLayoutAttributesPtr> layoutAttributesForElementsInRect(CGRect rect) override
    {
        auto result = CXCollectionViewFlowLayout::layoutAttributesForElementsInRect(rect);
        auto shelf
            = CXCollectionViewLayoutAttributes::layoutAttributesForDecorationViewOfKind("Shelf", { 0, 0 });
        shelf->setFrame({ { 0, 0 }, { 320, 40 } });
        shelf->setZIndex(-1);
        // Follows the rule that only elements touching rect are returned. The shelf ends at y 40,
        // so a rect that starts at 200 leaves it out, which is how scrolling makes it disappear.
        if (CGRectIntersectsRect(shelf->frame(), rect))
            result.push_back(shelf);
        // Added whatever rect is asked for, so each query meets the unknown item.
        if (phantom)
            result.push_back(cellAt(NSIndexPath::indexPathForItem(999, 0)));
        return result;
    }
    CXLayoutAttributesPtr layoutAttributesForDecorationViewOfKind(
        const std::string& kind, NSIndexPath path) override
    {
        auto shelf = CXCollectionViewLayoutAttributes::layoutAttributesForDecorationViewOfKind(kind, path);
        shelf->setFrame({ { 0, 0 }, { 320, 40 } });
        return shelf;
    }
    CXLayoutAttributesPtr cellAt(NSIndexPath path)
    {
        auto a = CXCollectionViewLayoutAttributes::layoutAttributesForCellWithIndexPath(path);
        a->setFrame({ { 0, 5 }, { 10, 10 } });
        return a;
    }
};

struct Shelves : ::testing::Test {
    UITestDriver driver;
    std::shared_ptr<Plain> source = std::make_shared<Plain>();
    std::shared_ptr<ShelfLayout> layout = ShelfLayout::make();
    // Members are initialised in the order they are declared, so layout has to stay above view,
    // whose initialiser uses it.
    std::shared_ptr<CXCollectionView> view = CXCollectionView::make({ { 0, 0 }, { 320, 300 } }, layout);
    void SetUp() override
    {
        // Set before the first layout pass, so the view never sees the default count and needs no
        // reload.
        source->count = 100;
        view->registerClassForCellWithReuseIdentifier(CXViewClass<GridCell>("GridCell"), "Cell");
        view->setDataSource(source);
        view->setDelegate(source);
        driver.window()->addSubview(view);
        view->layoutIfNeeded();
    }
    // Looks only at views the collection view has on record as visible, so null means the
    // decoration has left the screen, even if it waits in a queue.
    std::shared_ptr<CXCollectionReusableView> shelf()
    {
        for (auto& [key, element] : view->visibleViewsDict())
            if (key.type == CXCollectionViewItemTypeDecorationView)
                return element;
        return nullptr;
    }
};

TEST_F(Shelves, DecorationLeavingIsQueuedSilently)
{
    auto decoration = shelf();
    ASSERT_TRUE(decoration);
    EXPECT_EQ(decoration->reuseIdentifier(), "Shelf");
    source->log.clear();
    // The shelf covers y 0 to 40 and the view now shows 200 to 500, so the layout no longer
    // returns it.
    view->setContentOffset({ 0, 200 });
    view->layoutIfNeeded();
    EXPECT_FALSE(shelf());
    EXPECT_EQ(view->decorationViewReuseQueues().at("Shelf").size(), 1u);
    EXPECT_EQ(decoration->superview(), nullptr);
    EXPECT_TRUE(source->log.empty());
}

// Mended: a decoration view visible when a batch starts stayed a subview for ever.
TEST_F(Shelves, DecorationOfABatchIsQueuedWhenTheAnimationEnds)
{
    auto decoration = shelf();
    ASSERT_TRUE(decoration);
    // The data has to change before the insertion is reported: 100 items plus one inserted must
    // equal the new count of 101.
    source->count = 101;
    view->insertItemsAtIndexPaths({ { 0, 0 } });
    driver.advance(0.31);
    // The decoration held from before the batch must be gone once the animation has ended; the
    // layout pass below then has to show one again.
    EXPECT_EQ(decoration->superview(), nullptr);
    view->layoutIfNeeded();
    ASSERT_TRUE(shelf());
    // Looks for strays: a reusable view among the subviews must also be on record as visible.
    // Subviews of other types fail the cast and pass the check.
    for (auto& subview : view->subviews()) {
        auto reusable = std::dynamic_pointer_cast<CXCollectionReusableView>(subview);
        bool onRecord = false;
        for (auto& [key, element] : view->visibleViewsDict())
            onRecord = onRecord || element == reusable;
        EXPECT_TRUE(!reusable || onRecord);
    }
}

// Mended: the layout's preparation read the new-to-old map past its end for an item the data
// does not have.
TEST_F(Shelves, AttributesPastTheDataAreSkippedInTheUpdate)
{
    layout->phantom = true;
    layout->invalidateLayout();
    // Plain makes a cell for whatever item it is asked about without looking anything up, so item
    // 999 can be shown although the data has only 100 items.
    view->layoutIfNeeded();
    // One less than before, to match the single deletion reported next. The update then has to
    // renumber the items while the layout still reports one that has no old or new position.
    source->count = 99;
    view->deleteItemsAtIndexPaths({ { 0, 0 } });
    driver.advance(0.31);
    view->layoutIfNeeded();
    EXPECT_TRUE(view->cellForItemAtIndexPath({ 0, 0 }));
}

} // namespace

namespace {

TEST_F(Loose, NibCellsGetTheirExternalObjects)
{
    // Static because the factory captures nothing and can still write to it.
    static const Object* seen = nullptr;
    UINib::registerNib("TestExternalCellNib", [](const std::shared_ptr<Object>&) {
        // Read while the nib is being instantiated, the only time the objects should be available;
        // the last check confirms that they are withdrawn afterwards.
        seen = UINib::currentExternalObjects();
        return UINibObjects { GridCell::make({ { 0, 0 }, { 50, 50 } }) };
    });
    // Only its address matters: any object would do to recognise what the nib receives.
    auto external = CXCollectionViewLayoutAttributes::make();
    // The entry's key is the reuse identifier, which has to match the one the nib is registered
    // under.
    view->extVars()->nibCellsExternalObjects()["Ext"] = external;
    view->registerNibForCellWithReuseIdentifier(UINib::nibWithNibName("TestExternalCellNib"), "Ext");
    view->dequeueReusableCellWithReuseIdentifier("Ext", { 0, 0 });
    EXPECT_EQ(seen, external.get());
    EXPECT_EQ(UINib::currentExternalObjects(), nullptr);
}

} // namespace
