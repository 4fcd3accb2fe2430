// Batch updates keep the data source and the view consistent: a property test over random
// operations, the refused mismatches, and the listed animation cases.
#include "GridFixture.h"

#include "Platform/Foundation/NSException.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIKitGeometry.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Captures the maps of each update as the layout reads them.
class RecordingFlowLayout : public CXCollectionViewFlowLayout {
public:
    static std::shared_ptr<RecordingFlowLayout> make()
    {
        auto layout = std::shared_ptr<RecordingFlowLayout>(new RecordingFlowLayout());
        // commonInit runs on the finished object, before the setters, so that its defaults cannot
        // overwrite the values set here.
        layout->commonInit();
        layout->setRowAlignmentOptions({ { CXFlowLayoutCommonRowHorizontalAlignmentKey, 3 },
            { CXFlowLayoutLastRowHorizontalAlignmentKey, 3 } });
        layout->setHeaderReferenceSize({ 0, 24 });
        layout->setSectionInset({ 4, 10, 4, 10 });
        return layout;
    }
    // A copy rather than a pointer, so the tests can read the maps after the view has dropped its
    // current update.
    std::optional<CXCollectionViewUpdate> lastUpdate;
    void prepareForCollectionViewUpdates(const std::vector<CXCollectionViewUpdateItem>& items) override
    {
        // The update is copied before the base class handles the items; when the view has none,
        // the last copy is left as it was.
        if (auto update = collectionView()->currentUpdate())
            lastUpdate = *update;
        CXCollectionViewFlowLayout::prepareForCollectionViewUpdates(items);
    }
};

struct Updates : ::testing::Test {
    UITestDriver driver;
    // Declared before the grid because members are initialised in this order and the grid is built
    // from the layout.
    std::shared_ptr<RecordingFlowLayout> layout = RecordingFlowLayout::make();
    std::shared_ptr<GridController> grid = GridController::make(layout);
    // Starts above every value the random test shows at first (the highest is 229), so a value
    // identifies one item for the whole run.
    long nextValue { 1000 };

    // The sections are set before the grid becomes the root, so the first layout pass already
    // counts them.
    void show(std::vector<std::vector<long>> sections)
    {
        grid->sections = std::move(sections);
        driver.setRootViewController(grid);
        driver.settle();
        cv()->layoutIfNeeded();
    }
    // Looked up through the grid each time, because some tests replace the grid inside a loop.
    std::shared_ptr<CXCollectionView> cv() { return grid->collectionView(); }
    void finish()
    {
        // The tests expect an update's animation to be over after this step; the layout pass that
        // follows brings the visible cells up to date.
        driver.advance(0.31);
        cv()->layoutIfNeeded();
    }
    // Every element view is a subview and every reusable subview is on record.
    void expectNoOrphans(const std::string& context)
    {
        std::set<const UIView*> recorded;
        for (auto& [key, view] : cv()->visibleViewsDict()) {
            recorded.insert(view.get());
            EXPECT_EQ(view->superview().get(), cv().get()) << context;
        }
        // Call this after finish(): a deleted cell stays a subview while it fades out, without
        // being the view on record for its path.
        for (auto& subview : cv()->subviews()) {
            if (dynamic_cast<CXCollectionReusableView*>(subview.get())) {
                EXPECT_TRUE(recorded.count(subview.get())) << context << " orphan subview";
            }
        }
    }
    // Joins the sections in order, so a position in the result is the same global index that the
    // update maps use.
    std::vector<long> flat() const
    {
        std::vector<long> all;
        for (auto& s : grid->sections)
            all.insert(all.end(), s.begin(), s.end());
        return all;
    }
};

TEST_F(Updates, InsertOutsideABatchAnimatesAtOnceAndCloses)
{
    show({ range(0, 5) });
    // The data source changes before the view is told, because the view checks the new counts
    // against the announced operations.
    grid->sections[0].insert(grid->sections[0].begin() + 1, 77);
    cv()->insertItemsAtIndexPaths({ { 0, 1 } });
    // The two flags end at different times: the update itself is closed when the call returns,
    // while the layout animation still runs.
    EXPECT_FALSE(cv()->isUpdating());
    EXPECT_TRUE(cv()->isUpdatingLayout());
    // The new value 77 is shown at index 1 at once, and the old value 1 has moved on to index 2.
    EXPECT_EQ(grid->shown().at({ 0, 1 }), 77);
    EXPECT_EQ(grid->shown().at({ 0, 2 }), 1);
    finish();
    EXPECT_FALSE(cv()->isUpdatingLayout());
    // Reloads are live again.
    grid->sections = { range(50, 52) };
    // No operation is announced here, so the change from six items to two reaches the cells only
    // if the reload is carried out.
    cv()->reloadData();
    cv()->layoutIfNeeded();
    EXPECT_EQ(grid->shown(), grid->expected());
}

TEST_F(Updates, DeletingItemZeroMovesTheOthersAndRecyclesItsCellAfterTheAnimation)
{
    show({ range(0, 3) });
    // Both cells are held so that identity can be checked: the second must be moved, not rebuilt,
    // and the first must outlive its path.
    auto deleted = cv()->cellForItemAtIndexPath({ 0, 0 });
    auto second = cv()->cellForItemAtIndexPath({ 0, 1 });
    grid->sections[0].erase(grid->sections[0].begin());
    cv()->deleteItemsAtIndexPaths({ { 0, 0 } });
    EXPECT_EQ(cv()->cellForItemAtIndexPath({ 0, 0 }), second);
    // The deleted cell is still in the view with its target opacity of 0 already set, which is the
    // state of a fade in progress.
    EXPECT_EQ(deleted->superview().get(), cv().get());
    EXPECT_EQ(deleted->layer()->opacity(), 0.0f);
    // The cell must not be queued yet, or it could be handed out for another item while it is
    // still fading. The map may also have no queue at all, hence the first test.
    EXPECT_TRUE(cv()->cellReuseQueues().empty() || cv()->cellReuseQueues().at("Cell").empty());
    finish();
    EXPECT_EQ(deleted->superview(), nullptr);
    EXPECT_EQ(cv()->cellReuseQueues().at("Cell").size(), 1u);
    EXPECT_EQ(grid->shown(), grid->expected());
    // Of the three old items, 0 is gone and 1 and 2 become 0 and 1, so old to new reads
    // NSNotFound, 0, 1.
    EXPECT_EQ(layout->lastUpdate->oldToNewIndexMap, std::vector<size_t>({ NSNotFound, 0, 1 }));
    // Read the other way, the new items 0 and 1 come from the old items 1 and 2.
    EXPECT_EQ(layout->lastUpdate->newToOldIndexMap, std::vector<size_t>({ 1, 2 }));
}

TEST_F(Updates, ReloadFadesTheOldCellAndBringsANewOne)
{
    show({ range(0, 3) });
    auto old = cv()->cellForItemAtIndexPath({ 0, 1 });
    // The value changes in place and the count stays the same, so only the reload call tells the
    // view that the cell is out of date.
    grid->sections[0][1] = 99;
    cv()->reloadItemsAtIndexPaths({ { 0, 1 } });
    auto fresh = cv()->cellForItemAtIndexPath({ 0, 1 });
    // Two separate cells are needed because the old one fades out over the same frame in which the
    // new one appears.
    EXPECT_NE(fresh, old);
    EXPECT_EQ(old->layer()->opacity(), 0.0f);
    EXPECT_EQ(fresh->frame(), old->frame());
    finish();
    EXPECT_EQ(old->superview(), nullptr);
    EXPECT_EQ(grid->shown().at({ 0, 1 }), 99);
}

TEST_F(Updates, CompletionRunsOnceWithFinished)
{
    show({ range(0, 3) });
    int calls = 0;
    bool finishedFlag = false;
    cv()->performBatchUpdates(
        [&] {
            grid->sections[0].push_back(3);
            cv()->insertItemsAtIndexPaths({ { 0, 3 } });
        },
        [&](bool finished) {
            ++calls;
            finishedFlag = finished;
        });
    // The completion waits for the animation, so it has not run when performBatchUpdates returns.
    EXPECT_EQ(calls, 0);
    finish();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(finishedFlag);
    // A second batch without a completion shows that the first one is not kept and called again.
    cv()->performBatchUpdates([&] {
        grid->sections[0].push_back(4);
        cv()->insertItemsAtIndexPaths({ { 0, 4 } });
    });
    finish();
    EXPECT_EQ(calls, 1);
}

TEST_F(Updates, SectionInsertWithItsItemsAndDeleteSectionsAsOneUpdate)
{
    show({ range(0, 3), range(10, 13) });
    cv()->performBatchUpdates([&] {
        // The data source gets the section with both items at once, so the view has to treat the
        // item inserts as part of the section insert and not count them twice.
        grid->sections.insert(grid->sections.begin() + 1, { 5, 6 });
        // Item inserts into the new section are covered by it, wherever they sort.
        cv()->insertItemsAtIndexPaths({ { 1, 1 } });
        cv()->insertSections({ 1 });
        cv()->insertItemsAtIndexPaths({ { 1, 0 } });
    });
    finish();
    EXPECT_EQ(grid->shown(), grid->expected());
    EXPECT_EQ(grid->shown().at({ 1, 0 }), 5);
    // With the first section gone, the section holding 5 and 6 becomes section 0, so the path {0,
    // 1} shows 6.
    grid->sections.erase(grid->sections.begin());
    cv()->deleteSections({ 0 });
    finish();
    EXPECT_EQ(grid->shown(), grid->expected());
    EXPECT_EQ(grid->shown().at({ 0, 1 }), 6);
    expectNoOrphans("after section delete");
}

// A step changes the data source and announces something that does not match it, or throws by
// itself.
struct Mismatch {
    const char* name;
    std::function<void(GridController&, CXCollectionView&)> step;
    // Compared with the whole reason of the exception, so any change to the message wording has to
    // be made here too.
    const char* reasonStart;
};

TEST_F(Updates, MismatchesRaiseWithNothingChangedAndReloadRecovers)
{
    std::vector<Mismatch> cases {
        { "count off by one",
            [](GridController& g, CXCollectionView& v) {
                // Two items are added and one is announced: 3 + 1 makes 4, while the data source
                // reports 5.
                g.sections[0].push_back(7);
                g.sections[0].push_back(8);
                v.insertItemsAtIndexPaths({ { 0, 3 } });
            },
            "CXCollectionView: invalid update: section 0 has 5 items after the update, expected 4 (3 before, "
            "1 inserted, 0 deleted, 0 moved in, 0 moved out)" },
        { "path out of range",
            [](GridController& g, CXCollectionView& v) {
                g.sections[0].pop_back();
                // The section had three items before the update, so item 9 names nothing, although
                // the data source did lose one item.
                v.deleteItemsAtIndexPaths({ { 0, 9 } });
            },
            "CXCollectionView: invalid update: Index path before update ({0, 9}) index path after update "
            "((null)) action (delete). names an item or section that does not exist" },
        { "duplicate delete",
            [](GridController& g, CXCollectionView& v) {
                g.sections[0].pop_back();
                // The same path is given twice in one call; the message reports a contradiction,
                // not a wrong count.
                v.deleteItemsAtIndexPaths({ { 0, 1 }, { 0, 1 } });
            },
            "CXCollectionView: invalid update: Index path before update ({0, 1}) index path after update "
            "((null)) action (delete). contradicts another operation of the same update" },
        { "section count",
            [](GridController& g, CXCollectionView& v) {
                // Two sections are added and one is announced: 2 + 1 makes 3, while the data
                // source reports 4.
                g.sections.push_back({ 1 });
                g.sections.push_back({ 2 });
                v.insertSections({ 2 });
            },
            "CXCollectionView: invalid update: 4 sections after the update, expected 3 (2 before, 1 "
            "inserted, 0 deleted)" },
        { "exception from the updates block",
            [](GridController&, CXCollectionView& v) {
                // This batch is nested in the one the test opens, so the exception has to pass
                // through both and leave neither open.
                v.performBatchUpdates([] { throw NSException(NSInternalInconsistencyException, "boom"); });
            },
            "boom" },
    };
    for (auto& c : cases) {
        // Each case starts with a new grid and layout, since the last one left its data source
        // changed. The assignment inside the call also points the fixture at the new layout.
        grid = GridController::make(layout = RecordingFlowLayout::make());
        show({ range(0, 3), range(10, 12) });
        // A selection is made first so that the test can tell whether a refused update disturbs
        // it.
        cv()->selectItemAtIndexPath({ 0, 1 }, false, CXCollectionViewScrollPositionNone);
        auto before = grid->shown();
        int completions = 0;
        try {
            cv()->performBatchUpdates([&] { c.step(*grid, *cv()); }, [&](bool) { ++completions; });
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const NSException& e) {
            EXPECT_EQ(e.reason(), c.reasonStart) << c.name;
            EXPECT_TRUE(e.userInfo().isMissing() || e.userInfo().isNull()) << c.name;
        }
        // The updating state must be reset on the way out of the exception, or later updates and
        // reloads would be taken as part of this one.
        EXPECT_FALSE(cv()->isUpdating()) << c.name;
        EXPECT_EQ(cv()->currentUpdate(), nullptr);
        finish();
        // A refused update never calls its completion, not even after the time an animation would
        // take.
        EXPECT_EQ(completions, 0) << c.name;
        // The cells still show the old content although the data source has already changed.
        EXPECT_EQ(grid->shown(), before) << c.name;
        EXPECT_EQ(cv()->indexPathsForSelectedItems().size(), 1u) << c.name;
        // A reload reads the data source afresh and needs no operations to match, so it brings the
        // view back in line with the changed sections.
        cv()->reloadData();
        cv()->layoutIfNeeded();
        EXPECT_EQ(grid->shown(), grid->expected()) << c.name;
        expectNoOrphans(c.name);
    }
}

// A correct update made while the engine's counts are stale (no layout pass since they were
// dropped) is applied, never refused; with no counts at all it is applied as a reload.
TEST_F(Updates, CorrectUpdateWithStaleCountsIsApplied)
{
    // The function puts the view in a state where its counts are out of date, and no layout pass
    // follows before the update.
    struct Stale {
        const char* name;
        std::function<void(Updates&)> before;
    };
    std::vector<Stale> cases {
        { "right after reloadData", [](Updates& t) { t.cv()->reloadData(); } },
        { "after a width change",
            [](Updates& t) {
                auto frame = t.cv()->frame();
                // Making the view 40 points narrower changes the layout without changing the
                // number of items.
                t.cv()->setFrame({ frame.origin, { frame.size.width - 40, frame.size.height } });
            } },
        { "after a section inset change",
            [](Updates& t) { t.layout->setSectionInset({ 8, 20, 8, 20 }); } },
        { "before the first layout pass", [](Updates&) {} },
    };
    for (auto& c : cases) {
        grid = GridController::make(layout = RecordingFlowLayout::make());
        bool laidOut = std::string(c.name) != "before the first layout pass";
        if (laidOut) {
            show({ range(0, 4) });
        } else {
            // Asking for the view loads it, but it is not in a window yet, so the update arrives
            // before the first layout pass.
            grid->sections = { range(0, 4) };
            grid->view();
        }
        c.before(*this);
        int completions = 0;
        // The data source now has five items. If the view took its counts only at this point, it
        // would find 5, add the announced insert and wrongly expect 6.
        grid->sections[0].insert(grid->sections[0].begin() + 1, 77);
        EXPECT_NO_THROW(cv()->performBatchUpdates(
            [&] { cv()->insertItemsAtIndexPaths({ { 0, 1 } }); }, [&](bool) { ++completions; }))
            << c.name;
        // The grid is shown only after the update, so its first layout pass has to pick up the
        // inserted item.
        if (!laidOut) {
            driver.setRootViewController(grid);
            driver.settle();
        }
        finish();
        // The completion runs exactly once, also where the update was applied as a reload.
        EXPECT_EQ(completions, 1) << c.name;
        EXPECT_EQ(cv()->numberOfItemsInSection(0), 5) << c.name;
        EXPECT_EQ(grid->shown(), grid->expected()) << c.name;
        EXPECT_EQ(grid->shown().size(), 5u) << c.name;
        expectNoOrphans(c.name);
        // The next update is checked against the counts now shown.
        grid->sections[0].push_back(78);
        // Index 5 is valid only if the view now counts five items, so this would raise if the
        // first insert had been lost or counted twice.
        EXPECT_NO_THROW(cv()->insertItemsAtIndexPaths({ { 0, 5 } })) << c.name;
        finish();
        EXPECT_EQ(grid->shown(), grid->expected()) << c.name;
    }
}

// The selected and highlighted items follow their items through an update; deleted ones drop out.
TEST_F(Updates, SelectionAndHighlightFollowTheirItems)
{
    show({ range(0, 6) });
    // Without multiple selection, selecting item 4 would replace item 2.
    cv()->setAllowsMultipleSelection(true);
    cv()->selectItemAtIndexPath({ 0, 2 }, false, CXCollectionViewScrollPositionNone);
    cv()->selectItemAtIndexPath({ 0, 4 }, false, CXCollectionViewScrollPositionNone);
    cv()->highlightItemAtIndexPath({ 0, 3 }, false, CXCollectionViewScrollPositionNone, false);
    auto selectedCell = cv()->cellForItemAtIndexPath({ 0, 2 });

    grid->sections[0].insert(grid->sections[0].begin(), 90);
    // An insert at the front moves every item up by one: the selection goes from 2 and 4 to 3 and
    // 5, and the highlight from 3 to 4.
    cv()->insertItemsAtIndexPaths({ { 0, 0 } });
    finish();
    auto selected = cv()->indexPathsForSelectedItems();
    // Compared as sets, so the test does not depend on the order in which the view reports its
    // selection.
    EXPECT_EQ(std::set<NSIndexPath>(selected.begin(), selected.end()),
        std::set<NSIndexPath>({ { 0, 3 }, { 0, 5 } }));
    EXPECT_EQ(cv()->indexPathsForHighlightedItems(), std::set<NSIndexPath>({ { 0, 4 } }));
    // The cell must travel with its item. Index 2 now holds an item that was not selected, so its
    // cell must not look selected.
    EXPECT_EQ(cv()->cellForItemAtIndexPath({ 0, 3 }), selectedCell);
    EXPECT_TRUE(selectedCell->isSelected());
    EXPECT_FALSE(cv()->cellForItemAtIndexPath({ 0, 2 })->isSelected());

    // Deleting a selected item drops it; the other moves up.
    grid->sections[0].erase(grid->sections[0].begin() + 3);
    // The path {0, 3} is one of the two selected. The other moves from 5 to 4 and the highlight
    // from 4 to 3.
    cv()->deleteItemsAtIndexPaths({ { 0, 3 } });
    finish();
    selected = cv()->indexPathsForSelectedItems();
    EXPECT_EQ(selected, std::vector<NSIndexPath>({ { 0, 4 } }));
    EXPECT_EQ(cv()->indexPathsForHighlightedItems(), std::set<NSIndexPath>({ { 0, 3 } }));

    // A move carries the selection to the new place.
    auto moved = grid->sections[0][4];
    grid->sections[0].erase(grid->sections[0].begin() + 4);
    grid->sections[0].insert(grid->sections[0].begin(), moved);
    // The source path counts items before the move and the target path counts them after it.
    cv()->moveItemAtIndexPath({ 0, 4 }, { 0, 0 });
    finish();
    EXPECT_EQ(cv()->indexPathsForSelectedItems(), std::vector<NSIndexPath>({ { 0, 0 } }));
    EXPECT_EQ(grid->shown().at({ 0, 0 }), moved);
}

// Random single and batched operations on a reference array that is the data source.
TEST_F(Updates, RandomUpdatesKeepEveryVisibleCellOnItsItem)
{
    // The seed is fixed, so a failing step number can be reproduced by running the test again.
    std::mt19937 random(7);
    // Gives a number from 0 to n - 1, and 0 without drawing when n is not positive.
    auto pick = [&](long n) { return n <= 0 ? 0L : long(random() % unsigned(n)); };
    show({ range(0, 12), range(100, 107), range(200, 230) });
    int completions = 0;
    for (int step = 0; step < 150; ++step) {
        auto& s = grid->sections;
        // Taken before the data source is touched, because the maps are checked later against the
        // old order.
        auto before = flat();
        std::string context = "step " + std::to_string(step);
        // Nine kinds, of which 0 and 1 both insert items, so the grid tends not to run empty.
        int kind = int(pick(9));
        // Picks a section that has items, or gives -1 when there is none; the caller then skips
        // the step.
        auto nonEmpty = [&]() -> long {
            std::vector<long> candidates;
            for (long i = 0; i < long(s.size()); ++i)
                if (!s[size_t(i)].empty())
                    candidates.push_back(i);
            return candidates.empty() ? -1 : candidates[size_t(pick(long(candidates.size())))];
        };
        bool batched = pick(2) == 0;
        // The body only announces the change, since the data source has been changed by then. Only
        // the batched form has a completion to count.
        auto run = [&](const std::function<void()>& body) {
            if (batched)
                cv()->performBatchUpdates(body, [&](bool) { ++completions; });
            else
                body();
        };
        int expectedCompletions = completions + (batched ? 1 : 0);
        if (kind <= 1) { // insert items
            if (s.empty())
                continue;
            long sec = pick(long(s.size()));
            std::set<long> added;
            for (long i = 0, n = 1 + pick(3); i < n; ++i) {
                // One more than the size, so that an item can also be added at the end.
                long at = pick(long(s[size_t(sec)].size()) + 1);
                added.insert(nextValue);
                s[size_t(sec)].insert(s[size_t(sec)].begin() + at, nextValue++);
            }
            std::vector<NSIndexPath> paths;
            // Paths are collected after all the inserts because a later one can shift an earlier
            // one: a value put at 2 ends at 3 if the next goes in at 0.
            for (long i = 0; i < long(s[size_t(sec)].size()); ++i)
                if (added.count(s[size_t(sec)][size_t(i)]))
                    paths.push_back(NSIndexPath::indexPathForItem(i, sec));
            run([&] { cv()->insertItemsAtIndexPaths(paths); });
        } else if (kind == 2) { // delete items
            long sec = nonEmpty();
            if (sec < 0)
                continue;
            // A set, so that the same item drawn twice is deleted once; a duplicate delete would
            // be refused.
            std::set<long> items;
            for (long i = 0, n = 1 + pick(3); i < n; ++i)
                items.insert(pick(long(s[size_t(sec)].size())));
            std::vector<NSIndexPath> paths;
            // From the highest index down, so that an erase does not shift those still to come.
            // Every path therefore keeps its number from before the update, as deletes require.
            for (auto it = items.rbegin(); it != items.rend(); ++it) {
                paths.push_back(NSIndexPath::indexPathForItem(*it, sec));
                s[size_t(sec)].erase(s[size_t(sec)].begin() + *it);
            }
            run([&] { cv()->deleteItemsAtIndexPaths(paths); });
        } else if (kind == 3) { // move an item
            long from = nonEmpty();
            if (from < 0)
                continue;
            long item = pick(long(s[size_t(from)].size()));
            long value = s[size_t(from)][size_t(item)];
            s[size_t(from)].erase(s[size_t(from)].begin() + item);
            long to = pick(long(s.size()));
            // Drawn after the item was taken out, so within one section the target already counts
            // without it, as the view expects.
            long at = pick(long(s[size_t(to)].size()) + 1);
            s[size_t(to)].insert(s[size_t(to)].begin() + at, value);
            run([&] {
                cv()->moveItemAtIndexPath(
                    NSIndexPath::indexPathForItem(item, from), NSIndexPath::indexPathForItem(at, to));
            });
        } else if (kind == 4) { // reload items
            long sec = nonEmpty();
            if (sec < 0)
                continue;
            long item = pick(long(s[size_t(sec)].size()));
            // A new value makes the reload visible: a cell that was not refreshed would still show
            // the old one.
            s[size_t(sec)][size_t(item)] = nextValue++;
            run([&] { cv()->reloadItemsAtIndexPaths({ NSIndexPath::indexPathForItem(item, sec) }); });
        } else if (kind == 5) { // insert a section
            if (s.size() >= 5)
                continue;
            long at = pick(long(s.size()) + 1);
            std::vector<long> values;
            // Between 0 and 7 items, so empty sections also occur.
            for (long i = 0, n = pick(8); i < n; ++i)
                values.push_back(nextValue++);
            s.insert(s.begin() + at, values);
            run([&] { cv()->insertSections({ at }); });
        } else if (kind == 6) { // delete a section
            // The last section is never deleted, so the item and section operations always have
            // one to work on.
            if (s.size() <= 1)
                continue;
            long at = pick(long(s.size()));
            s.erase(s.begin() + at);
            run([&] { cv()->deleteSections({ at }); });
        } else if (kind == 7) { // move a section
            long from = pick(long(s.size())), to = pick(long(s.size()));
            auto moved = s[size_t(from)];
            s.erase(s.begin() + from);
            // With one section erased, the highest possible target equals the remaining size and
            // so means the end.
            s.insert(s.begin() + to, moved);
            run([&] { cv()->moveSection(from, to); });
        } else { // a batch of deletes then inserts in one section
            long sec = nonEmpty();
            if (sec < 0)
                continue;
            auto old = s[size_t(sec)];
            // The delete index counts the old items and the insert index counts those left after
            // the delete. With three items, deleting 2 and inserting at 2 is valid: the new item
            // takes the last place.
            long del = pick(long(old.size()));
            s[size_t(sec)].erase(s[size_t(sec)].begin() + del);
            long at = pick(long(s[size_t(sec)].size()) + 1);
            s[size_t(sec)].insert(s[size_t(sec)].begin() + at, nextValue++);
            // This kind is always a batch, whatever was drawn above, so the expected number of
            // completions is set again.
            batched = true;
            expectedCompletions = completions + 1;
            cv()->performBatchUpdates(
                [&] {
                    cv()->deleteItemsAtIndexPaths({ NSIndexPath::indexPathForItem(del, sec) });
                    cv()->insertItemsAtIndexPaths({ NSIndexPath::indexPathForItem(at, sec) });
                },
                [&](bool) { ++completions; });
        }
        // Now and then scroll, so the bounds hold other items.
        if (pick(4) == 0) {
            // The largest offset that still fills the bounds, or 0 when the content is shorter
            // than the view. The scroll comes before finish(), so it meets a running animation.
            CGFloat maxY = std::max<CGFloat>(0, cv()->contentSize().height - cv()->bounds().size.height);
            cv()->setContentOffset({ 0, CGFloat(pick(long(maxY) + 1)) });
        }
        finish();
        EXPECT_EQ(completions, expectedCompletions) << context;
        EXPECT_EQ(grid->shown(), grid->expected()) << context;
        expectNoOrphans(context);
        // The maps follow the values: an item that stayed maps to its new place.
        if (kind != 4 && layout->lastUpdate) {
            auto& update = *layout->lastUpdate;
            auto after = flat();
            // The sizes are asserted first because the loop below indexes the map by the old
            // positions.
            ASSERT_EQ(update.oldToNewIndexMap.size(), before.size()) << context;
            ASSERT_EQ(update.newToOldIndexMap.size(), after.size()) << context;
            for (size_t o = 0; o < before.size(); ++o) {
                // Values are unique, so finding the same value again means finding the same item.
                // This is why reloads are left out: they replace the value of an item that stays.
                auto found = std::find(after.begin(), after.end(), before[o]);
                size_t expectedNew = found == after.end() ? NSNotFound : size_t(found - after.begin());
                EXPECT_EQ(update.oldToNewIndexMap[o], expectedNew) << context << " old " << o;
            }
            // Cleared so that these maps are not compared with the arrays of a later step.
            layout->lastUpdate.reset();
        }
    }
}

} // namespace

namespace {
// Every element in view sits where the layout puts it now.
::testing::AssertionResult everyViewWhereTheLayoutSays(CXCollectionView& view)
{
    auto layout = view.collectionViewLayout();
    for (auto& [key, element] : view.visibleViewsDict()) {
        // Stays null for other kinds of element and for a supplementary view that has no
        // attributes of its own to name its kind.
        CXLayoutAttributesPtr attributes;
        if (key.type == CXCollectionViewItemTypeCell)
            attributes = layout->layoutAttributesForItemAtIndexPath(key.indexPath);
        else if (key.type == CXCollectionViewItemTypeSupplementaryView && element->layoutAttributes())
            attributes = layout->layoutAttributesForSupplementaryViewOfKind(
                element->layoutAttributes()->elementKind().value_or(""), key.indexPath);
        // Without attributes the element is compared with its own frame and passes, so the failure
        // branch is reached only when there are attributes to print.
        CGRect at = element->frame(), want = attributes ? attributes->frame() : at;
        if (std::abs(at.origin.x - want.origin.x) > 0.01 || std::abs(at.origin.y - want.origin.y) > 0.01
            || std::abs(at.size.width - want.size.width) > 0.01 || std::abs(at.size.height - want.size.height) > 0.01)
            return ::testing::AssertionFailure() << key.description() << " at " << NSStringFromCGRect(element->frame())
                                                 << " where the layout says " << NSStringFromCGRect(attributes->frame());
    }
    return ::testing::AssertionSuccess();
}
}

// A grid turned while an animated layout change runs: once it ends, cells, headers and footers
// are laid out for the new bounds (a horizontal grid's headers and footers take the new height).
TEST(LayoutChangeAcrossATurn, EveryElementTakesTheNewBounds)
{
    // Long sections, whose lines change with the turn, and short ones of one line either way (the
    // content's length along the scrolling axis stays as it was).
    const std::vector<std::vector<long>> contents[] = { { range(0, 7), range(7, 20), range(20, 24) },
        { range(0, 3), range(3, 6), range(6, 9), range(9, 11) } };
    // Every combination is run: two kinds of change, two directions, two contents and three
    // moments for the turn, which makes 24 grids.
    for (bool batch : { false, true })
    for (int32_t direction : { CXCollectionViewScrollDirectionHorizontal, CXCollectionViewScrollDirectionVertical })
        for (auto& sections : contents)
        for (double turnAt : { 0.0, 0.1, 0.29 }) {
            SCOPED_TRACE(std::string(batch ? "batch update, " : "layout change, ") + (direction ? "horizontal" : "vertical")
                + " turned at " + std::to_string(turnAt) + " with " + std::to_string(sections.size()) + " sections");
            UITestDriver driver;
            // Both layouts of a run come from here, so in the animated change they differ only in
            // item size.
            auto make = [&](CGSize item) {
                auto layout = CXCollectionViewFlowLayout::make();
                layout->setScrollDirection(direction);
                layout->setItemSize(item);
                // Width and height are both set, since a vertical flow layout uses the height of a
                // header and a horizontal one its width.
                layout->setHeaderReferenceSize({ 30, 30 });
                layout->setFooterReferenceSize({ 20, 20 });
                layout->setSectionInset({ 10, 10, 10, 10 });
                return layout;
            };
            auto grid = GridController::make(make({ 50, 50 }));
            grid->sections = sections;
            driver.setRootViewController(grid);
            driver.settle();
            auto view = grid->collectionView();
            view->layoutIfNeeded();
            if (batch) {
                grid->sections[1].push_back(100);
                // The item was appended, so its path is the new size less one: in the long content
                // section 1 grows from 13 to 14 items and the path is {1, 13}.
                view->performBatchUpdates(
                    [&] { view->insertItemsAtIndexPaths({ NSIndexPath::indexPathForItem(long(grid->sections[1].size()) - 1, 1) }); },
                    nullptr);
            } else {
                view->setCollectionViewLayout(make({ 60, 40 }), true);
            }
            // The turn comes right at the start, during the animation or shortly before its end.
            driver.advance(turnAt);
            CGRect f = view->frame();
            // Swapping the sides of the frame stands for the turn; the origin stays where it was.
            std::swap(f.size.width, f.size.height);
            view->setFrame(f);
            // This pass runs before the remaining time is advanced, so elements can still be on
            // their way to places worked out for the old bounds.
            view->layoutIfNeeded();
            // No layout pass of its own after the animation: what the window would run anyway.
            driver.advance(0.31);
            driver.settle();
            EXPECT_FALSE(view->isUpdatingLayout());
            // The layout is asked again now, and it is the one the view currently uses, so after
            // an animated change the frames are held against the new layout.
            EXPECT_TRUE(everyViewWhereTheLayoutSays(*view));
        }
}
