#include "Platform/Foundation/NSException.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"

#include <gtest/gtest.h>

namespace {
// A data source and flow delegate: item counts per section, optional item sizes, and a record of
// what the collection view asked and told.
class Grid : public UICollectionViewDataSource, public UICollectionViewDelegateFlowLayout {
public:
    std::vector<long> items { 100 };
    std::vector<CGSize> sizes; // per item of section 0 when set
    std::vector<std::string> calls;
    bool refuseSelect { false };
    bool returnNil { false };

    long numberOfSectionsInCollectionView(UICollectionView*) override { return long(items.size()); }
    long collectionViewNumberOfItemsInSection(UICollectionView*, long section) override { return items[size_t(section)]; }
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* view, NSIndexPath path) override
    {
        calls.push_back("cell " + path.description());
        if (returnNil)
            return nullptr;
        auto cell = view->dequeueReusableCellWithReuseIdentifier("tag", path);
        cell->setTag(path.item());
        return cell;
    }
    std::shared_ptr<UICollectionReusableView> collectionViewViewForSupplementaryElementOfKindAtIndexPath(UICollectionView* view,
        const std::string& kind, NSIndexPath path) override
    {
        calls.push_back(kind.substr(kind.size() - 6) + " " + std::to_string(path.section));
        return view->dequeueReusableSupplementaryViewOfKind(kind, "header", path);
    }
    std::optional<CGSize> collectionViewLayoutSizeForItemAtIndexPath(UICollectionView*, UICollectionViewLayout*, NSIndexPath path) override
    {
        if (path.section == 0 && size_t(path.item()) < sizes.size())
            return sizes[size_t(path.item())];
        return std::nullopt;
    }
    bool collectionViewShouldSelectItemAtIndexPath(UICollectionView*, NSIndexPath) override { return !refuseSelect; }
    void collectionViewDidSelectItemAtIndexPath(UICollectionView*, NSIndexPath path) override { calls.push_back("select " + path.description()); }
    void collectionViewDidDeselectItemAtIndexPath(UICollectionView*, NSIndexPath path) override
    {
        calls.push_back("deselect " + path.description());
    }
};

struct CollectionFixture : ::testing::Test {
    UITestDriver driver;
    std::shared_ptr<Grid> grid = std::make_shared<Grid>();
    std::shared_ptr<UICollectionViewFlowLayout> layout = UICollectionViewFlowLayout::make();
    std::shared_ptr<UICollectionView> view;

    void SetUp() override
    {
        // 4 items of 70 across 320 points with 10-point side insets: a 300-point line.
        layout->setItemSize({ 70, 70 });
        layout->setSectionInset({ 5, 10, 5, 10 });
        layout->setMinimumLineSpacing(10);
        layout->setMinimumInteritemSpacing(5);
        view = UICollectionView::make(CGRectMake(0, 0, 320, 400), layout);
        view->registerClass([] { return UICollectionViewCell::make(); }, "tag");
        view->registerClassForSupplementaryViewOfKind([] { return UICollectionReusableView::make(); }, UICollectionElementKindSectionHeader,
            "header");
        view->setDataSource(grid);
        view->setDelegate(grid);
        driver.window()->addSubview(view);
        driver.settle();
    }
    std::vector<std::string> selections() const
    {
        std::vector<std::string> result;
        for (auto& call : grid->calls)
            if (call.rfind("select", 0) == 0 || call.rfind("deselect", 0) == 0)
                result.push_back(call);
        return result;
    }
};

CGRect frameOf(UICollectionView& view, NSIndexPath path)
{
    auto attributes = view.layoutAttributesForItemAtIndexPath(path);
    return attributes ? attributes->frame : CGRectNull;
}
}

TEST_F(CollectionFixture, FlowLayoutWrapsJustifiesAndSizesTheContent)
{
    // Four 70-point items fill the 300 points between the insets: the 20 points left spread
    // over three gaps; 100 items make 25 lines.
    EXPECT_EQ(frameOf(*view, { 0, 0 }), CGRectMake(10, 5, 70, 70));
    EXPECT_NEAR(frameOf(*view, { 0, 1 }).origin.x, 10 + 70 + 20.0 / 3, 1e-9);
    EXPECT_EQ(frameOf(*view, { 0, 3 }).origin.x, 240);
    EXPECT_EQ(frameOf(*view, { 0, 4 }), CGRectMake(10, 5 + 70 + 10, 70, 70));
    EXPECT_EQ(view->contentSize(), CGSizeMake(320, 5 + 25 * 70 + 24 * 10 + 5));
    EXPECT_FALSE(view->layoutAttributesForItemAtIndexPath({ 0, 100 }));

    struct Case {
        const char* name;
        std::vector<CGSize> sizes;
        std::vector<CGRect> frames;
        CGFloat contentHeight;
    };
    const Case cases[] = {
        // A lone item on its line sits in the middle; a wider item than the line still gets one.
        { "lone item", { { 100, 30 } }, { CGRectMake(110, 5, 100, 30) }, 40 },
        { "too wide", { { 400, 30 }, { 50, 20 } }, { CGRectMake(10, 5, 400, 30), CGRectMake(135, 45, 50, 20) }, 70 },
        // Items of one line are centred on the line's thickness.
        { "mixed heights", { { 100, 40 }, { 100, 20 } }, { CGRectMake(10, 5, 100, 40), CGRectMake(210, 15, 100, 20) }, 50 },
        // Tags of varying widths: 140 + 5 + 140 fits 300, the third wraps.
        { "tags", { { 140, 30 }, { 140, 30 }, { 140, 30 } },
            { CGRectMake(10, 5, 140, 30), CGRectMake(170, 5, 140, 30), CGRectMake(90, 45, 140, 30) }, 80 },
        { "empty", {}, {}, 10 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grid->items = { long(c.sizes.size()) };
        grid->sizes = c.sizes;
        view->reloadData();
        // Asked right after the reload, before any layout pass, the size is already the new one.
        EXPECT_EQ(layout->collectionViewContentSize().height, c.contentHeight);
        view->layoutIfNeeded();
        for (size_t i = 0; i < c.frames.size(); ++i)
            EXPECT_EQ(frameOf(*view, { 0, long(i) }), c.frames[i]) << "item " << i;
        EXPECT_EQ(view->contentSize().height, c.contentHeight);
    }
}

TEST_F(CollectionFixture, HeadersFootersAndHorizontalScrolling)
{
    grid->items = { 2, 0 };
    layout->setHeaderReferenceSize({ 999, 30 }); // only the height counts when scrolling vertically
    view->reloadData();
    view->layoutIfNeeded();
    auto header = view->supplementaryViewOfKind(UICollectionElementKindSectionHeader, { 1, 0 });
    ASSERT_TRUE(header);
    // Section 0: header 30, inset 5, a line of 70, inset 5; section 1 has no items but keeps its parts.
    EXPECT_EQ(header->frame(), CGRectMake(0, 110, 320, 30));
    EXPECT_EQ(frameOf(*view, { 0, 0 }), CGRectMake(10, 35, 70, 70));
    EXPECT_EQ(view->contentSize().height, 110 + 30 + 10);
    // No footer size: the data source is never asked for one.
    for (auto& call : grid->calls)
        EXPECT_EQ(call.find("Footer"), std::string::npos);

    grid->items = { 9 };
    layout->setHeaderReferenceSize({ 20, 999 });
    layout->setScrollDirection(UICollectionViewScrollDirectionHorizontal);
    view->reloadData();
    view->layoutIfNeeded();
    // Sideways, lines are columns filling the 400-point height between the 5-point insets:
    // five 70-point items per column.
    EXPECT_EQ(frameOf(*view, { 0, 0 }), CGRectMake(20 + 10, 5, 70, 70));
    EXPECT_EQ(frameOf(*view, { 0, 5 }).origin.x, 20 + 10 + 70 + 10);
    EXPECT_EQ(view->contentSize(), CGSizeMake(20 + 10 + 70 + 10 + 70 + 10, 400));
}

TEST_F(CollectionFixture, OnlyItemsInViewHaveCellsAndScrollingReusesThem)
{
    // 400 points show lines 0..4 (the fifth starts at 325).
    auto visible = view->indexPathsForVisibleItems();
    ASSERT_EQ(visible.size(), 20u);
    EXPECT_EQ(visible.back(), (NSIndexPath { 0, 19 }));
    EXPECT_TRUE(view->cellForItemAtIndexPath({ 0, 7 }));
    EXPECT_FALSE(view->cellForItemAtIndexPath({ 0, 20 }));
    EXPECT_EQ(view->cellForItemAtIndexPath({ 0, 7 })->tag(), 7);
    size_t made = view->cellsCreatedCount();
    EXPECT_EQ(made, 20u);

    for (CGFloat y = 0; y <= view->maximumContentOffset().y; y += 23) {
        view->setContentOffset({ 0, y });
        view->layoutIfNeeded();
    }
    // One extra line may be partly in view at each edge.
    EXPECT_LE(view->cellsCreatedCount(), made + 4);
    EXPECT_TRUE(view->cellForItemAtIndexPath({ 0, 99 }));
    EXPECT_FALSE(view->cellForItemAtIndexPath({ 0, 0 }));
    auto cell = view->cellForItemAtIndexPath({ 0, 99 });
    EXPECT_EQ(view->indexPathForCell(cell.get()), (NSIndexPath { 0, 99 }));
    EXPECT_EQ(cell->superview(), view);

    // A narrower view lays out again: three items per line now.
    view->setContentOffset({ 0, 0 });
    view->setFrame(CGRectMake(0, 0, 250, 400));
    view->layoutIfNeeded();
    EXPECT_EQ(frameOf(*view, { 0, 3 }).origin.y, 5 + 70 + 10);
    EXPECT_EQ(view->contentSize().width, 250);
}

TEST_F(CollectionFixture, TapsSelectUnlessRefusedOrDisabled)
{
    EXPECT_TRUE(driver.tap(view->cellForItemAtIndexPath({ 0, 1 })));
    EXPECT_EQ(view->indexPathsForSelectedItems(), (std::vector<NSIndexPath> { { 0, 1 } }));
    EXPECT_TRUE(view->cellForItemAtIndexPath({ 0, 1 })->isSelected());
    EXPECT_FALSE(view->cellForItemAtIndexPath({ 0, 1 })->isHighlighted());
    // Single selection moves; tapping the selected item again keeps it.
    driver.tap(view->cellForItemAtIndexPath({ 0, 2 }));
    driver.tap(view->cellForItemAtIndexPath({ 0, 2 }));
    EXPECT_EQ(selections(), (std::vector<std::string> { "select {0, 1}", "deselect {0, 1}", "select {0, 2}", "select {0, 2}" }));
    EXPECT_FALSE(view->cellForItemAtIndexPath({ 0, 1 })->isSelected());

    grid->calls.clear();
    grid->refuseSelect = true;
    driver.tap(view->cellForItemAtIndexPath({ 0, 3 }));
    EXPECT_TRUE(selections().empty());
    grid->refuseSelect = false;
    view->setAllowsSelection(false);
    driver.tap(view->cellForItemAtIndexPath({ 0, 3 }));
    EXPECT_TRUE(selections().empty());
    EXPECT_EQ(view->indexPathsForSelectedItems(), (std::vector<NSIndexPath> { { 0, 2 } }));

    // Multiple selection toggles.
    view->setAllowsSelection(true);
    view->setAllowsMultipleSelection(true);
    driver.tap(view->cellForItemAtIndexPath({ 0, 3 }));
    driver.tap(view->cellForItemAtIndexPath({ 0, 2 }));
    EXPECT_EQ(selections(), (std::vector<std::string> { "select {0, 3}", "deselect {0, 2}" }));
    EXPECT_EQ(view->indexPathsForSelectedItems(), (std::vector<NSIndexPath> { { 0, 3 } }));

    // A selection survives scrolling its cell away and back, and a reload that keeps the item.
    view->scrollToItemAtIndexPath({ 0, 99 }, UICollectionViewScrollPositionBottom, false);
    EXPECT_FALSE(view->cellForItemAtIndexPath({ 0, 3 }));
    view->scrollToItemAtIndexPath({ 0, 0 }, UICollectionViewScrollPositionTop, false);
    EXPECT_TRUE(view->cellForItemAtIndexPath({ 0, 3 })->isSelected());
    grid->items = { 2 };
    view->reloadData();
    EXPECT_TRUE(view->indexPathsForSelectedItems().empty());
}

TEST_F(CollectionFixture, RegistrationsAndFaults)
{
    // An unregistered identifier and a nil cell are programming faults.
    EXPECT_THROW(view->dequeueReusableCellWithReuseIdentifier("nobody", { 0, 0 }), NSException);
    EXPECT_THROW(UICollectionView::make(CGRectZero, nullptr), NSException);
    EXPECT_THROW(view->scrollToItemAtIndexPath({ 0, 500 }, UICollectionViewScrollPositionTop, false), NSException);
    grid->returnNil = true;
    view->reloadData();
    EXPECT_THROW(view->layoutIfNeeded(), NSException);
    grid->returnNil = false;

    // Cells from an interface file: its first cell, woken, one file load per new cell.
    struct NibCell : UICollectionViewCell {
        int woke = 0;
        void awakeFromNib() override { ++woke; }
        static std::shared_ptr<NibCell> make()
        {
            auto cell = std::shared_ptr<NibCell>(new NibCell());
            cell->initWithFrame(CGRectMake(0, 0, 70, 70));
            return cell;
        }
    };
    auto loads = std::make_shared<int>(0);
    UINib::registerNib("TestTagCell", [loads](const std::shared_ptr<Object>&) {
        ++*loads;
        auto label = UILabel::make();
        auto cell = NibCell::make();
        cell->contentView()->addSubview(label);
        return UINibObjects { label, cell };
    });
    view->registerNib(UINib::nibWithNibName("TestTagCell"), "tag");
    view->reloadData();
    view->layoutIfNeeded();
    // The twenty pooled cells serve first. Scrolling to 200 shows lines 2..7: lines 0 and 1
    // give back 8 cells for the 12 new items, the other 4 come from the file.
    EXPECT_EQ(*loads, 0);
    view->setContentOffset({ 0, 200 });
    view->layoutIfNeeded();
    EXPECT_EQ(*loads, 4);
    auto cell = std::dynamic_pointer_cast<NibCell>(view->visibleCells().back());
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->woke, 1);
    EXPECT_EQ(cell->reuseIdentifier(), "tag");
}

TEST_F(CollectionFixture, ADataSourceThatWentAwayLeavesNothingToShow)
{
    grid.reset();
    view->setContentOffset({ 0, 100 });
    EXPECT_NO_THROW(driver.settle());
    EXPECT_TRUE(view->visibleCells().empty());
    EXPECT_EQ(view->numberOfSections(), 0);
}

TEST_F(CollectionFixture, BatchUpdatesCompleteOnTheNextTurn)
{
    bool done = false;
    view->performBatchUpdates([&] { grid->items = { 3 }; }, [&](bool finished) { done = finished; });
    EXPECT_EQ(view->numberOfItemsInSection(0), 3);
    EXPECT_EQ(view->visibleCells().size(), 3u);
    EXPECT_FALSE(done);
    driver.settle();
    EXPECT_TRUE(done);
}
