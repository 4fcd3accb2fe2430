// The engine's grid under one, two and three fingers: seeded finger programs against the model of
// Tests/Support/FingerSelectionModel.h (the first finger down is followed, others change nothing),
// with the engine's own looks: a followed finger takes the selected look from the other selected
// items until it ends, and an item selected when its highlight ends may keep the highlighted look.
#include "GridFixture.h"

#include "Tests/Support/FingerSelectionModel.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace engine_fingers {

struct Counting : CXCollectionViewDataSource, CXCollectionViewDelegateFlowLayout {
    int highlights { 0 }, unhighlights { 0 };
    long collectionViewNumberOfItemsInSection(CXCollectionView*, long) override { return 12; }
    std::shared_ptr<CXCollectionViewCell> collectionViewCellForItemAtIndexPath(
        CXCollectionView* cv, NSIndexPath p) override
    {
        auto cell = std::static_pointer_cast<GridCell>(cv->dequeueReusableCellWithReuseIdentifier("Cell", p));
        cell->configure(p.item());
        return cell;
    }
    void collectionViewDidHighlightItemAtIndexPath(CXCollectionView*, NSIndexPath) override { ++highlights; }
    void collectionViewDidUnhighlightItemAtIndexPath(CXCollectionView*, NSIndexPath) override { ++unhighlights; }
};

struct World {
    UITestDriver driver;
    std::shared_ptr<Counting> source = std::make_shared<Counting>();
    std::shared_ptr<CXCollectionViewFlowLayout> layout = CXCollectionViewFlowLayout::make();
    std::shared_ptr<CXCollectionView> view;
    explicit World(bool multiple)
    {
        layout->setItemSize({ 90, 90 });
        layout->setSectionInset({ 10, 10, 10, 10 });
        view = CXCollectionView::make({ { 0, 0 }, { 320, 568 } }, layout);
        view->registerClassForCellWithReuseIdentifier(CXViewClass<GridCell>("GridCell"), "Cell");
        view->setDataSource(source);
        view->setDelegate(source);
        view->setAllowsMultipleSelection(multiple);
        driver.window()->addSubview(view);
        view->layoutIfNeeded();
    }
    std::shared_ptr<CXCollectionViewCell> cell(size_t i) const
    {
        return view->cellForItemAtIndexPath({ 0, long(i) });
    }
    finger_selection::Surface surface()
    {
        finger_selection::Surface s;
        s.items = 12;
        s.multiple = view->allowsMultipleSelection();
        s.otherSelectedLooksOffWhileTracking = true;
        s.highlightLookKeptWhenSelected = true;
        s.point = [this](size_t i) {
            CGRect f = cell(i)->frame();
            return view->convertPointToView({ CGRectGetMidX(f), CGRectGetMidY(f) }, nullptr);
        };
        s.selected = [this] {
            std::set<size_t> result;
            for (auto& path : view->indexPathsForSelectedItems())
                result.insert(size_t(path.item()));
            return result;
        };
        s.highlighted = [this] {
            std::set<size_t> result;
            for (auto& path : view->indexPathsForHighlightedItems())
                result.insert(size_t(path.item()));
            return result;
        };
        s.highlightedLook = [this](size_t i) { return cell(i)->isHighlighted(); };
        s.selectedLook = [this](size_t i) { return cell(i)->isSelected(); };
        s.highlightCalls = [this] { return std::make_pair(source->highlights, source->unhighlights); };
        return s;
    }
};

unsigned seedCount()
{
    const char* env = std::getenv("TARVO_FINGER_SEEDS");
    return env ? unsigned(std::strtoul(env, nullptr, 10)) : 60;
}

TEST(EngineFingers, SeededProgramsAgreeWithTheModel)
{
    for (unsigned seed = 1; seed <= seedCount(); ++seed) {
        World world(seed % 2 == 0);
        auto faults = finger_selection::run(world.driver, world.surface(), seed);
        ASSERT_TRUE(faults.empty()) << faults;
    }
}

// A pinch that the window cancels, over a grid with item 1 selected: no item stays highlighted and
// the selected item has its look back.
TEST(EngineFingers, APinchCancelledLeavesNoHighlightAndTheSelectionShown)
{
    World world(false);
    world.view->selectItemAtIndexPath({ 0, 1 }, false, 0);
    auto surface = world.surface();
    std::vector<std::shared_ptr<UITouch>> first, second;
    world.driver.sendTouches({ surface.point(4) }, UITouchPhaseBegan, first);
    world.driver.sendTouches({ surface.point(7) }, UITouchPhaseBegan, second);
    EXPECT_FALSE(world.cell(1)->isSelected());
    world.driver.window()->cancelTouchesUnderWay();
    EXPECT_TRUE(world.view->indexPathsForHighlightedItems().empty());
    for (size_t i = 0; i < 12; ++i)
        EXPECT_FALSE(world.cell(i)->isHighlighted()) << "item " << i;
    EXPECT_TRUE(world.cell(1)->isSelected());

    // A real pinch across the grid, both fingers down at once on two items.
    CGPoint a = surface.point(4), b = surface.point(5);
    ASSERT_TRUE(world.driver.pinch({ (a.x + b.x) / 2, (a.y + b.y) / 2 }, b.x - a.x, b.x - a.x + 120));
    world.driver.settle();
    EXPECT_TRUE(world.view->indexPathsForHighlightedItems().empty());
    for (size_t i = 0; i < 12; ++i)
        EXPECT_FALSE(world.cell(i)->isHighlighted()) << "item " << i;
    EXPECT_TRUE(world.cell(1)->isSelected());
    EXPECT_EQ(surface.selected(), std::set<size_t> { 1 });
}

} // namespace engine_fingers
