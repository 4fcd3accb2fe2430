// Lists and the kit's grid under one, two and three fingers: seeded finger programs checked
// against a model in which the first finger down is followed and the others change nothing
// (Tests/Support/FingerSelectionModel.h), and the two cases a person meets first, as a table.
#include "Tests/Support/FingerSelectionModel.h"

#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace finger_selection_kit {

// The delegate's view of highlighting: the items it was told are highlighted now, and the counts.
struct HighlightRecord {
    // A set hides repeats: highlighting item 2 twice leaves one entry here but raises highlights
    // to 2, so a doubled call shows only in the counts.
    std::set<size_t> highlighted;
    int highlights { 0 }, unhighlights { 0 };
    void on(size_t item)
    {
        highlighted.insert(item);
        ++highlights;
    }
    // Erasing an item that is not in the set does nothing, yet the count still rises, so an
    // unhighlight without a matching highlight leaves its trace there.
    void off(size_t item)
    {
        highlighted.erase(item);
        ++unhighlights;
    }
};

// Serves ten plain rows and records what the table reports about highlighting. The row count must
// stay equal to the items value that ListWorld::surface() gives the model.
class Rows : public UITableViewDataSource, public UITableViewDelegate, public HighlightRecord {
public:
    long tableViewNumberOfRowsInSection(UITableView*, long) override { return 10; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath path) override
    {
        // The queue may have no spare cell, so one is made on demand. The text is set after both
        // paths; otherwise a reused cell would still show the row it served before.
        auto cell = table->dequeueReusableCellWithIdentifier("row");
        if (!cell)
            cell = UITableViewCell::make(UITableViewCellStyleDefault, "row");
        cell->textLabel()->setText("row " + std::to_string(path.row));
        return cell;
    }
    void tableViewDidHighlightRowAtIndexPath(UITableView*, NSIndexPath path) override { on(size_t(path.row)); }
    void tableViewDidUnhighlightRowAtIndexPath(UITableView*, NSIndexPath path) override { off(size_t(path.row)); }
};

// The grid's counterpart of Rows: one section of twelve items, a number that GridWorld::surface()
// repeats for the model.
class Items : public UICollectionViewDataSource, public UICollectionViewDelegateFlowLayout, public HighlightRecord {
public:
    long numberOfSectionsInCollectionView(UICollectionView*) override { return 1; }
    long collectionViewNumberOfItemsInSection(UICollectionView*, long) override { return 12; }
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* view, NSIndexPath path) override
    {
        // There is no fallback for a missing cell here, because GridWorld registers a class for
        // "item" before the grid asks for one.
        return view->dequeueReusableCellWithReuseIdentifier("item", path);
    }
    void collectionViewDidHighlightItemAtIndexPath(UICollectionView*, NSIndexPath path) override { on(size_t(path.item())); }
    void collectionViewDidUnhighlightItemAtIndexPath(UICollectionView*, NSIndexPath path) override { off(size_t(path.item())); }
};

// A window holding one table, built anew for each program so that no selection or highlight
// carries over. The closures that surface() returns capture this world's address, so the world
// must stay in place and outlive them.
struct ListWorld {
    UITestDriver driver;
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::shared_ptr<UITableView> table = UITableView::make(CGRectMake(0, 0, 320, 568));
    ListWorld()
    {
        // Source and delegate are in place before the table enters the window, so the settle below
        // lays out real rows that a finger can hit.
        table->setDataSource(rows);
        table->setDelegate(rows);
        driver.window()->addSubview(table);
        driver.settle();
    }
    // Hands the model closures rather than values: each call reads the table or the record as it
    // is at that moment, so one surface serves a whole program.
    finger_selection::Surface surface()
    {
        finger_selection::Surface s;
        s.items = 10;
        s.point = [this](size_t i) {
            // The row's rectangle is in the table's own coordinates; converting to a null view
            // gives window coordinates, which is where touches are sent.
            CGRect r = table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(long(i), 0));
            return table->convertPointToView({ CGRectGetMidX(r), CGRectGetMidY(r) }, nullptr);
        };
        s.selected = [this] {
            std::set<size_t> result;
            // With no selected row the set stays empty, and with one it holds just that row, so
            // lists and grids can be compared in the same form.
            if (auto path = table->indexPathForSelectedRow())
                result.insert(size_t(path->row));
            return result;
        };
        s.highlighted = [this] { return rows->highlighted; };
        // Asks the cell itself, independently of what the delegate was told. A row that has no
        // cell at the moment counts as not highlighted.
        s.highlightedLook = [this](size_t i) {
            auto cell = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(long(i), 0));
            return cell && cell->isHighlighted();
        };
        s.selectedLook = [this](size_t i) {
            auto cell = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(long(i), 0));
            return cell && cell->isSelected();
        };
        s.highlightCalls = [this] { return std::make_pair(rows->highlights, rows->unhighlights); };
        return s;
    }
};

// The same arrangement for a flow-layout grid, with single or multiple selection chosen by the
// caller. The same lifetime rule holds for the closures of its surface().
struct GridWorld {
    UITestDriver driver;
    std::shared_ptr<Items> items = std::make_shared<Items>();
    std::shared_ptr<UICollectionViewFlowLayout> layout = UICollectionViewFlowLayout::make();
    std::shared_ptr<UICollectionView> grid;
    explicit GridWorld(bool multiple)
    {
        // The insets leave 300 of the 320 points. Three items take 270 and a fourth would need
        // 360, so a line holds at most three and the twelve items need at least four lines.
        layout->setItemSize({ 90, 90 });
        layout->setSectionInset({ 10, 10, 10, 10 });
        grid = UICollectionView::make(CGRectMake(0, 0, 320, 568), layout);
        grid->registerClass([] { return UICollectionViewCell::make(); }, "item");
        grid->setDataSource(items);
        grid->setDelegate(items);
        grid->setAllowsMultipleSelection(multiple);
        driver.window()->addSubview(grid);
        driver.settle();
    }
    finger_selection::Surface surface()
    {
        finger_selection::Surface s;
        s.items = 12;
        // Read back from the grid, so the model judges by the mode the grid is really in.
        s.multiple = grid->allowsMultipleSelection();
        s.point = [this](size_t i) {
            // The frame comes from the layout and not from a cell, so finding the point does not
            // depend on a cell being there.
            CGRect r = grid->layoutAttributesForItemAtIndexPath(NSIndexPath::indexPathForItem(long(i), 0))->frame;
            return grid->convertPointToView({ CGRectGetMidX(r), CGRectGetMidY(r) }, nullptr);
        };
        s.selected = [this] {
            std::set<size_t> result;
            for (auto& path : grid->indexPathsForSelectedItems())
                result.insert(size_t(path.item()));
            return result;
        };
        s.highlighted = [this] { return items->highlighted; };
        s.highlightedLook = [this](size_t i) {
            auto cell = grid->cellForItemAtIndexPath(NSIndexPath::indexPathForItem(long(i), 0));
            return cell && cell->isHighlighted();
        };
        s.selectedLook = [this](size_t i) {
            auto cell = grid->cellForItemAtIndexPath(NSIndexPath::indexPathForItem(long(i), 0));
            return cell && cell->isSelected();
        };
        s.highlightCalls = [this] { return std::make_pair(items->highlights, items->unhighlights); };
        return s;
    }
};

// Seeds per test: 60 when the variable is unset, otherwise its decimal value, so "500" gives a
// longer run. A value of 0 runs no programs.
unsigned seedCount()
{
    const char* env = std::getenv("TARVO_FINGER_SEEDS");
    return env ? unsigned(std::strtoul(env, nullptr, 10)) : 60;
}

TEST(FingerSelection, SeededProgramsOnAListAgreeWithTheModel)
{
    for (unsigned seed = 1; seed <= seedCount(); ++seed) {
        ListWorld world;
        // An empty string means agreement; otherwise the text describes the disagreement, and the
        // assertion stops at the first failing seed.
        auto faults = finger_selection::run(world.driver, world.surface(), seed);
        ASSERT_TRUE(faults.empty()) << faults;
    }
}

TEST(FingerSelection, SeededProgramsOnTheKitsGridAgreeWithTheModel)
{
    for (unsigned seed = 1; seed <= seedCount(); ++seed) {
        // Even seeds allow multiple selection and odd ones do not, so the default 60 seeds give 30
        // programs in each mode.
        GridWorld world(seed % 2 == 0);
        auto faults = finger_selection::run(world.driver, world.surface(), seed);
        ASSERT_TRUE(faults.empty()) << faults;
    }
}

// What a person meets first: two fingers on rows 2 and 5, lifted in either order.
TEST(FingerSelection, TwoFingersOnAListSelectOnlyTheFirstFingersRow)
{
    struct Case {
        const char* name;
        bool liftFirstFingerFirst;
    } cases[] = { { "first finger lifted first", true }, { "second finger lifted first", false } };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListWorld world;
        auto surface = world.surface();
        // Each finger keeps its own vector, passed when it goes down and again when it lifts, so
        // that the two phases belong to the same touch.
        std::vector<std::shared_ptr<UITouch>> first, second;
        world.driver.sendTouches({ surface.point(2) }, UITouchPhaseBegan, first);
        world.driver.sendTouches({ surface.point(5) }, UITouchPhaseBegan, second);
        // Checked while both fingers are down: the second one must neither add row 5 nor take the
        // highlight from row 2.
        EXPECT_EQ(world.rows->highlighted, std::set<size_t> { 2 });
        if (c.liftFirstFingerFirst) {
            world.driver.sendTouches({ surface.point(2) }, UITouchPhaseEnded, first);
            world.driver.sendTouches({ surface.point(5) }, UITouchPhaseEnded, second);
        } else {
            world.driver.sendTouches({ surface.point(5) }, UITouchPhaseEnded, second);
            world.driver.sendTouches({ surface.point(2) }, UITouchPhaseEnded, first);
        }
        EXPECT_EQ(surface.selected(), std::set<size_t> { 2 });
        EXPECT_TRUE(world.rows->highlighted.empty());
        // The record above is what the delegate heard; this asks the cells, which could still look
        // highlighted after the delegate was told otherwise.
        for (size_t i = 0; i < 10; ++i)
            EXPECT_FALSE(surface.highlightedLook(i)) << "row " << i;
    }
}

} // namespace finger_selection_kit
