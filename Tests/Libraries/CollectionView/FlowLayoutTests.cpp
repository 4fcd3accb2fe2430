// The flow layout and its grid model, with the numbers the layout rules give.
#include "GridFixture.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Feeds the layout item counts and, if wanted, item sizes. The tests change counts and size
// directly, then have the layout invalidated so that it asks again.
struct SizedSource : CXCollectionViewDataSource, CXCollectionViewDelegateFlowLayout {
    std::vector<long> counts { 10 };
    // When left empty, the delegate answers no size and the layout falls back on its own itemSize.
    std::function<std::optional<CGSize>(NSIndexPath)> size;
    std::optional<long> numberOfSectionsInCollectionView(CXCollectionView*) override
    {
        return long(counts.size());
    }
    long collectionViewNumberOfItemsInSection(CXCollectionView*, long s) override
    {
        return counts.at(size_t(s));
    }
    std::shared_ptr<CXCollectionViewCell> collectionViewCellForItemAtIndexPath(
        CXCollectionView*, NSIndexPath) override
    {
        // The tests here query the layout and never have the view lay out its cells, so no cell is
        // needed.
        return nullptr;
    }
    std::optional<CGSize> collectionViewLayoutSizeForItemAtIndexPath(
        CXCollectionView*, CXCollectionViewLayout*, NSIndexPath p) override
    {
        return size ? size(p) : std::nullopt;
    }
};

// Puts a flow layout under a view that is never shown. Tests set up layout and source, call
// build(), and then ask for frames or the content size. The layout computes its data at the first
// such question, not in build().
struct Flow : ::testing::Test {
    std::shared_ptr<SizedSource> source = std::make_shared<SizedSource>();
    std::shared_ptr<CXCollectionViewFlowLayout> layout = CXCollectionViewFlowLayout::make();
    std::shared_ptr<CXCollectionView> view;

    // May be called again in one test, as the loops over alignments do: each call makes a new view
    // around the same layout.
    void build(CGSize bounds = { 320, 480 })
    {
        view = CXCollectionView::make({ { 0, 0 }, bounds }, layout);
        view->setDataSource(source);
        view->setDelegate(source);
        // Without this, a second build() could answer from data computed for the earlier counts,
        // sizes or alignment.
        layout->invalidateLayout();
    }
    // Takes the item first and then the section, the reverse of the braced { section, item } index
    // paths used elsewhere.
    CGRect frameOf(long item, long section = 0)
    {
        return layout->layoutAttributesForItemAtIndexPath(NSIndexPath::indexPathForItem(item, section))
            ->frame();
    }
    // The values, as the expected frames show: 0 places a row at the start, 1 in the centre, 2 at
    // the end, and 3 spreads it so the gaps take up the free space. After changing these on a
    // layout already queried, invalidate it.
    void align(long common, long last)
    {
        layout->setRowAlignmentOptions({ { CXFlowLayoutCommonRowHorizontalAlignmentKey, common },
            { CXFlowLayoutLastRowHorizontalAlignmentKey, last },
            { CXFlowLayoutRowVerticalAlignmentKey, 1 } });
    }
};

TEST_F(Flow, DefaultsOfANewLayout)
{
    EXPECT_EQ(layout->itemSize(), CGSize({ 50, 50 }));
    EXPECT_EQ(layout->minimumLineSpacing(), 10);
    EXPECT_EQ(layout->minimumInteritemSpacing(), 10);
    EXPECT_EQ(layout->scrollDirection(), CXCollectionViewScrollDirectionVertical);
    EXPECT_EQ(layout->headerReferenceSize(), CGSizeZero);
    EXPECT_EQ(layout->sectionInset().top, 0);
    // Both common and last rows are justified by default, which is why tests that never call
    // align() expect stretched gaps.
    CXRowAlignmentOptions expected { { CXFlowLayoutCommonRowHorizontalAlignmentKey, 3 },
        { CXFlowLayoutLastRowHorizontalAlignmentKey, 3 }, { CXFlowLayoutRowVerticalAlignmentKey, 1 } };
    EXPECT_EQ(layout->rowAlignmentOptions(), expected);
}

TEST_F(Flow, WorkedExampleTenItemsIn320Points)
{
    build();
    // Five items and four gaps take 5 x 50 + 4 x 10 = 290 of the 320 points. Justified, the 30
    // left over add 7.5 to each gap, so the columns stand 67.5 apart. Centred, the row starts at
    // 30 / 2 = 15, and aligned to the end it starts at 30.
    std::vector<CGFloat> xs;
    for (long i = 0; i < 5; ++i)
        xs.push_back(frameOf(i).origin.x);
    EXPECT_EQ(xs, std::vector<CGFloat>({ 0, 67.5, 135, 202.5, 270 }));
    EXPECT_EQ(frameOf(5).origin, CGPoint({ 0, 60 }));
    EXPECT_EQ(layout->collectionViewContentSize(), CGSize({ 320, 110 }));
    align(1, 1);
    layout->invalidateLayout();
    EXPECT_EQ(frameOf(0).origin.x, 15);
    align(2, 2);
    layout->invalidateLayout();
    EXPECT_EQ(frameOf(0).origin.x, 30);
}

TEST_F(Flow, AlignmentsOfFullAndLastRows)
{
    source->counts = { 7 };
    // fullStart is the x of item 0, lastFirst and lastSecond those of items 5 and 6. In the case {
    // 0, 2 } the last row starts at 30, the free space of a full row, and not at 210, the free
    // space beside its own two items; its second item follows at 30 + 60 = 90.
    struct Case {
        long common, last;
        CGFloat fullStart, lastFirst, lastSecond;
    };
    // The last row (2 items) takes a full row's count, so it stands in the columns above.
    for (Case c : { Case { 3, 3, 0, 0, 67.5 }, Case { 1, 1, 15, 15, 75 }, Case { 2, 0, 30, 0, 60 },
             Case { 0, 2, 0, 30, 90 } }) {
        align(c.common, c.last);
        build();
        EXPECT_EQ(frameOf(0).origin.x, c.fullStart) << c.common << "/" << c.last;
        EXPECT_EQ(frameOf(5).origin.x, c.lastFirst) << c.common << "/" << c.last;
        EXPECT_EQ(frameOf(6).origin.x, c.lastSecond) << c.common << "/" << c.last;
    }
}

TEST_F(Flow, OversizeItemGetsARowOfItsOwn)
{
    source->counts = { 3 };
    source->size = [](NSIndexPath p) -> std::optional<CGSize> {
        return p.item() == 1 ? CGSize { 400, 50 } : CGSize { 50, 50 };
    };
    // The 400-point item is wider than the view. Its expected starts are those of a row with all
    // 320 points free: half of that is 160, the whole is 320. Negative free space (320 - 400) does
    // not enter into it. Its neighbours stay out of its row, so the three rows stand at 0, 60 and
    // 120.
    for (auto [alignment, x] :
        std::vector<std::pair<long, CGFloat>> { { 0, 0 }, { 1, 160 }, { 2, 320 }, { 3, 0 } }) {
        align(alignment, alignment);
        build();
        EXPECT_EQ(frameOf(1).origin.x, x) << alignment;
        EXPECT_EQ(frameOf(1).origin.y, 60);
        EXPECT_EQ(frameOf(2).origin.y, 120);
    }
}

TEST_F(Flow, HorizontalScrolling)
{
    layout->setScrollDirection(CXCollectionViewScrollDirectionHorizontal);
    build({ 320, 568 });
    // 9 items fit down 568 points (530), the justify gap grows to 10 + 38 / 8.
    EXPECT_EQ(frameOf(0).origin, CGPoint({ 0, 0 }));
    EXPECT_EQ(frameOf(1).origin, CGPoint({ 0, 64.75 }));
    // Items run down the first column, so the tenth opens a second one at 50 + 10 = 60. Two
    // columns give the content width of 110.
    EXPECT_EQ(frameOf(9).origin, CGPoint({ 60, 0 }));
    EXPECT_EQ(layout->collectionViewContentSize(), CGSize({ 110, 568 }));
    EXPECT_TRUE(layout->shouldInvalidateLayoutForBoundsChange({ { 0, 0 }, { 320, 500 } }));
    // Only the height counts across a sideways scroll.
    EXPECT_FALSE(layout->shouldInvalidateLayoutForBoundsChange({ { 0, 0 }, { 100, 568 } }));
}

TEST_F(Flow, HeadersFootersAndInsets)
{
    // The header and footer are given no width: in a vertical layout only the height counts, and
    // the frames below span the full 320 points.
    layout->setHeaderReferenceSize({ 0, 30 });
    layout->setFooterReferenceSize({ 0, 20 });
    layout->setSectionInset({ 5, 10, 15, 10 });
    // Five items need 290 of the 300 points between the side insets, so each section is a single
    // row.
    source->counts = { 5, 5 };
    build();
    auto header
        = layout->layoutAttributesForSupplementaryViewOfKind(CXCollectionElementKindSectionHeader, { 1, 0 });
    ASSERT_TRUE(header);
    // Section 0: 30 header + 5 + 50 + 15 + 20 footer = 120.
    EXPECT_EQ(header->frame(), CGRect({ { 0, 120 }, { 320, 30 } }));
    // Section 1 starts at 120; its 30-point header and top inset of 5 put the items at 155.
    EXPECT_EQ(frameOf(0, 1).origin, CGPoint({ 10, 155 }));
    auto footer
        = layout->layoutAttributesForSupplementaryViewOfKind(CXCollectionElementKindSectionFooter, { 0, 0 });
    EXPECT_EQ(footer->frame(), CGRect({ { 0, 100 }, { 320, 20 } }));
    // An unknown kind, and a section past the last one, are answered with null instead of an empty
    // frame.
    EXPECT_FALSE(layout->layoutAttributesForSupplementaryViewOfKind("Other", { 0, 0 }));
    EXPECT_FALSE(
        layout->layoutAttributesForSupplementaryViewOfKind(CXCollectionElementKindSectionHeader, { 2, 0 }));
    EXPECT_EQ(layout->collectionViewContentSize().height, 240);
    // Zero reference sizes give no supplementary attributes at all.
    layout->setHeaderReferenceSize(CGSizeZero);
    layout->setFooterReferenceSize(CGSizeZero);
    layout->invalidateLayout();
    for (auto& a : layout->layoutAttributesForElementsInRect({ { 0, 0 }, { 320, 1000 } }))
        EXPECT_TRUE(a->isCell());
}

TEST_F(Flow, SectionInsetInvalidatesOnlyWhenItChanges)
{
    build();
    // Asking for the content size makes the layout compute its data; data() is null before that
    // and after an invalidation.
    layout->collectionViewContentSize();
    ASSERT_TRUE(layout->data());
    // The inset is already zero, so setting an equal one must keep the computed data.
    layout->setSectionInset({});
    EXPECT_TRUE(layout->data());
    layout->setSectionInset({ 1, 0, 0, 0 });
    EXPECT_FALSE(layout->data());
    // Unlike the inset, a new item size leaves computed data in place. Code that changes it after
    // a query has to call invalidateLayout() for the change to show.
    layout->setItemSize({ 10, 10 });
    layout->collectionViewContentSize();
    layout->setItemSize({ 20, 20 });
    EXPECT_TRUE(layout->data());
}

TEST_F(Flow, BoundsChangesThatInvalidate)
{
    build();
    layout->collectionViewContentSize();
    // A vertical layout depends on the width alone: a new origin or a new height keeps it, and a
    // width of 480 instead of 320 does not.
    EXPECT_FALSE(layout->shouldInvalidateLayoutForBoundsChange({ { 0, 300 }, { 320, 480 } }));
    EXPECT_FALSE(layout->shouldInvalidateLayoutForBoundsChange({ { 0, 0 }, { 320, 200 } }));
    EXPECT_TRUE(layout->shouldInvalidateLayoutForBoundsChange({ { 0, 0 }, { 480, 320 } }));
}

TEST_F(Flow, DelegateSizesAndContentWidthOfTheWidestSection)
{
    layout->setSectionInset({ 0, 7, 0, 3 });
    align(0, 0);
    source->counts = { 2 };
    // Item 0 is 40 wide and item 1 is 60. From the left inset of 7 the second starts at 7 + 40 +
    // 10 = 57, and the row is 110 wide.
    source->size = [](NSIndexPath p) -> std::optional<CGSize> { return CGSize { 40.0 + 20 * p.item(), 30 }; };
    build();
    EXPECT_EQ(frameOf(0), CGRect({ { 7, 0 }, { 40, 30 } }));
    EXPECT_EQ(frameOf(1), CGRect({ { 57, 0 }, { 60, 30 } }));
    // Aligned to the start, the free space to the right is not counted, so the content is narrower
    // than the view.
    EXPECT_EQ(layout->collectionViewContentSize(), CGSize({ 110 + 7 + 3, 30 }));
}

// Mended: a last line with its own alignment (centre above, start below) had one frame in the
// rectangle query and another in the single-item query.
TEST_F(Flow, FixedSizeLastLineAgreesBetweenQueries)
{
    align(1, 0);
    source->counts = { 7 };
    build();
    // The rectangle covers both rows, the full one and the last one of two items, so each
    // alignment is compared in both queries.
    auto all = layout->layoutAttributesForElementsInRect({ { 0, 0 }, { 320, 480 } });
    ASSERT_EQ(all.size(), 7u);
    for (auto& a : all)
        EXPECT_EQ(a->frame(), frameOf(a->indexPath().item())) << a->indexPath().description();
    // Fixed numbers as well, since two queries could agree on a wrong frame.
    EXPECT_EQ(frameOf(0).origin.x, 15);
    EXPECT_EQ(frameOf(5).origin.x, 0);
}

// Mended: rows closed while items remain were laid out with the last row's alignment.
TEST_F(Flow, SizedRowsTakeTheCommonAlignment)
{
    align(1, 0);
    source->counts = { 7 };
    // The same 50 x 50 as the default, but answered by the delegate, so rows are built from single
    // item sizes. The result must match the fixed-size case: 15 for the full row and 0 for the
    // last.
    source->size = [](NSIndexPath) -> std::optional<CGSize> { return CGSize { 50, 50 }; };
    build();
    EXPECT_EQ(frameOf(0).origin.x, 15);
    EXPECT_EQ(frameOf(5).origin.x, 0);
}

// Mended: a first item of zero extent opened no row (and the item went nowhere).
TEST_F(Flow, ZeroExtentItemsStillGetRows)
{
    source->counts = { 3 };
    source->size = [](NSIndexPath p) -> std::optional<CGSize> {
        return p.item() == 0 ? CGSize { 0, 0 } : CGSize { 50, 50 };
    };
    build();
    // A line contributes all its items, the empty one included.
    EXPECT_EQ(layout->layoutAttributesForElementsInRect({ { 0, 0 }, { 320, 480 } }).size(), 3u);
    // The empty item stays in the first row beside item 1 and does not take a row of its own.
    EXPECT_EQ(frameOf(1).origin.y, frameOf(0).origin.y);
    EXPECT_EQ(frameOf(0).size, CGSizeZero);
}

// Mended: with zero extents and gaps the last row's fit count never ended.
TEST_F(Flow, ZeroExtentLastRowEnds)
{
    layout->setMinimumInteritemSpacing(0);
    source->counts = { 4 };
    // Each item adds nothing to the row's width and there is no gap, so the width never fills up
    // and the count of items has to end the row. All four share one row, 10 points high.
    source->size = [](NSIndexPath) -> std::optional<CGSize> { return CGSize { 0, 10 }; };
    build();
    EXPECT_EQ(layout->collectionViewContentSize().height, 10);
}

// Departs from a listed edge case, as the rule itself says: a lone last-row item with justify
// stands in the first column.
TEST_F(Flow, LoneLastRowItemStandsInTheFirstColumn)
{
    // Five items fill the first row and leave one over. With no second item to spread against, it
    // stands at x 0.
    source->counts = { 6 };
    build();
    EXPECT_EQ(frameOf(5).origin, CGPoint({ 0, 60 }));
}

// Drives the grid model without a view or layout. The dimension, the alignment and the section's
// values must be in place before computeLayout(), which builds the rows from them.
TEST(GridModel, FixedSectionCountsAndIncompleteRowIndex)
{
    auto info = CXGridLayoutInfo::make();
    info->setDimension(320);
    info->setRowAlignmentOptions({ { CXFlowLayoutLastRowHorizontalAlignmentKey, 3 } });
    auto section = info->addSection();
    section->setFixedItemSize(true);
    section->setItemSize({ 50, 50 });
    // With a fixed item size the section needs only a count, so items() stays empty after the
    // layout.
    section->setItemsCount(10);
    section->setHorizontalInterstice(10);
    section->setVerticalInterstice(10);
    section->computeLayout();
    EXPECT_EQ(section->itemsCount(), 10);
    EXPECT_TRUE(section->items().empty());
    ASSERT_EQ(section->rows().size(), 2u);
    // Ten items fill two rows of five exactly, yet the last row, index 1, is still the one
    // reported here.
    EXPECT_EQ(section->indexOfImcompleteRow(), 1);
    EXPECT_EQ(section->rows()[1]->itemCount(), 5);
    EXPECT_EQ(section->headerFrame(), CGRect({ { 0, 0 }, { 320, 0 } }));
    auto snapshot = section->snapshot();
    EXPECT_EQ(snapshot->rows().size(), 2u);
    EXPECT_EQ(snapshot->itemsByRowCount(), 5);
}

// Rows are built in blocks as they are asked for: rows held past their section's relayout and the
// section itself keep their places, including those of a block only partly used.
TEST(GridModel, HeldRowsOutliveTheirSectionsRelayout)
{
    // Items as wide as the dimension give one row each, so row n stands at y = 10n.
    auto info = CXGridLayoutInfo::make();
    info->setDimension(100);
    auto section = info->addSection();
    section->setFixedItemSize(true);
    section->setItemSize({ 100, 10 });
    section->setItemsCount(150); // one item a row: two full blocks and part of a third
    section->computeLayout();
    ASSERT_EQ(section->rows().size(), 150u);
    // Held across the relayout below, which replaces 150 rows with 3, and across the release of
    // the section and the info.
    auto first = section->rows().front();
    auto last = section->rows().back();
    section->invalidate();
    section->setItemsCount(3);
    section->computeLayout();
    ASSERT_EQ(section->rows().size(), 3u);
    EXPECT_EQ(section->rows()[2]->rowFrame(), CGRect({ { 0, 20 }, { 100, 10 } }));
    section.reset();
    info.reset();
    EXPECT_EQ(first->index(), 0);
    EXPECT_EQ(first->rowFrame(), CGRect({ { 0, 0 }, { 100, 10 } }));
    // The last of the 150 rows keeps its old index and place, 149 x 10 = 1490, though the relaid
    // section had only three rows.
    EXPECT_EQ(last->index(), 149);
    EXPECT_EQ(last->rowFrame(), CGRect({ { 0, 1490 }, { 100, 10 } }));
}

// Over random configurations: both queries agree, every item appears once, and the content
// covers every frame.
TEST_F(Flow, RandomConfigurationsKeepTheQueriesConsistent)
{
    // The seed is fixed, so a round named in a failure can be run again with the same
    // configuration. pick(n) gives 0 to n - 1.
    std::mt19937 random(20261212);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (int round = 0; round < 60; ++round) {
        // A fresh layout each round, so no setting or computed data carries over from the one
        // before.
        layout = CXCollectionViewFlowLayout::make();
        align(pick(4), pick(4));
        layout->setScrollDirection(pick(3) == 0 ? 1 : 0);
        layout->setMinimumLineSpacing(pick(15));
        layout->setMinimumInteritemSpacing(pick(15));
        layout->setItemSize({ CGFloat(10 + pick(90)), CGFloat(10 + pick(90)) });
        layout->setSectionInset(
            { CGFloat(pick(20)), CGFloat(pick(20)), CGFloat(pick(20)), CGFloat(pick(20)) });
        // Zero is among the sizes drawn, so rounds with and without headers both occur.
        layout->setHeaderReferenceSize({ CGFloat(pick(3) * 20), CGFloat(pick(3) * 20) });
        source->counts.clear();
        // One to three sections of 0 to 24 items, so empty sections are covered too.
        for (int s = 0, n = 1 + pick(3); s < n; ++s)
            source->counts.push_back(pick(25));
        bool sized = pick(2) == 0;
        // The index section x 50 + item reaches 124 at most, so within a round no two items share
        // an entry.
        std::vector<CGSize> sizes(200);
        // Sides run from 5 to 154. The shortest line, 200 less two insets of 19, is 162, so each
        // item fits and the oversize rule stays out of this test.
        for (auto& size : sizes)
            size = { CGFloat(5 + pick(150)), CGFloat(5 + pick(150)) };
        source->size = sized ? std::function<std::optional<CGSize>(NSIndexPath)>(
                           [sizes](NSIndexPath p) -> std::optional<CGSize> {
                               return sizes[size_t(p.section * 50 + p.item()) % sizes.size()];
                           })
                             : nullptr;
        build({ CGFloat(200 + pick(300)), CGFloat(200 + pick(400)) });
        CGSize content = layout->collectionViewContentSize();
        // Reaches one point past the content on every side, so frames lying on its edge are
        // included.
        auto all = layout->layoutAttributesForElementsInRect(
            { { -1, -1 }, { content.width + 2, content.height + 2 } });
        std::set<NSIndexPath> seen;
        for (auto& a : all) {
            // Headers come back from the same query; only cells are counted against the source's
            // items.
            if (!a->isCell())
                continue;
            EXPECT_TRUE(seen.insert(a->indexPath()).second)
                << "round " << round << " twice " << a->indexPath().description();
            EXPECT_EQ(a->frame(), layout->layoutAttributesForItemAtIndexPath(a->indexPath())->frame())
                << "round " << round;
            // The tolerance absorbs rounding where free space is divided among gaps.
            EXPECT_LE(CGRectGetMaxY(a->frame()), content.height + 0.001) << "round " << round;
            EXPECT_LE(CGRectGetMaxX(a->frame()), content.width + 0.001) << "round " << round;
        }
        long total = 0;
        for (long c : source->counts)
            total += c;
        // No item was seen twice, so an equal count means that none is missing.
        EXPECT_EQ(long(seen.size()), total) << "round " << round;
        // A rectangle anywhere, the inset bands across the lines included, answers every item
        // whose frame meets it.
        for (int r = 0; r < 20; ++r) {
            // The origin lies within the content, but the rectangle may stretch up to 120 points
            // beyond it.
            CGRect probe { { CGFloat(pick(int(content.width) + 1)), CGFloat(pick(int(content.height) + 1)) },
                { CGFloat(1 + pick(120)), CGFloat(1 + pick(120)) } };
            std::set<NSIndexPath> answered;
            for (auto& a : layout->layoutAttributesForElementsInRect(probe))
                if (a->isCell())
                    answered.insert(a->indexPath());
            // Only missed items are faults. The query may answer more than the probe touches,
            // since a line brings all its items with it.
            for (auto& a : all)
                if (a->isCell() && CGRectIntersectsRect(a->frame(), probe)) {
                    EXPECT_TRUE(answered.count(a->indexPath()))
                        << "round " << round << " missed " << a->indexPath().description();
                }
        }
    }
}

} // namespace
