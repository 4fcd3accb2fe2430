// The small model classes: the data cache, item keys, update items and layout attributes.
#include "GridFixture.h"

#include "Libraries/CollectionView/CXCollectionViewItemKey.h"
#include "Libraries/CollectionView/CXCollectionViewUpdateItem.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Checks the data cache with a source and a layout that count how often they are asked, then
// checks item keys, update items and layout attributes as plain values. The fixture gives the
// source to a view and builds the cache from that view and the layout. Cache tests set the
// source's numbers before querying; a later change needs invalidate before it shows. The counters
// tell a cached answer from a repeated question.
struct CountingSource : CXCollectionViewDataSource {
    std::optional<long> sections;
    std::vector<long> counts;
    int asked { 0 };
    std::optional<long> numberOfSectionsInCollectionView(CXCollectionView*) override { return sections; }
    long collectionViewNumberOfItemsInSection(CXCollectionView*, long section) override
    {
        ++asked;
        // A negative section turns into a huge unsigned value, so this one comparison rejects both
        // ends and answers 0.
        return size_t(section) < counts.size() ? counts[size_t(section)] : 0;
    }
    std::shared_ptr<CXCollectionViewCell> collectionViewCellForItemAtIndexPath(
        CXCollectionView*, NSIndexPath) override
    {
        return nullptr;
    }
};

struct CountingLayout : CXCollectionViewLayout {
    static std::shared_ptr<CountingLayout> make()
    {
        return std::shared_ptr<CountingLayout>(new CountingLayout());
    }
    int prepared { 0 }, asked { 0 };
    void prepareLayout() override { ++prepared; }
    std::vector<CXLayoutAttributesPtr> layoutAttributesForElementsInRect(CGRect) override
    {
        ++asked;
        // One usable cell comes with a null entry and an object of category 7, so a caller that
        // does not filter would report three elements instead of one.
        auto odd = CXCollectionViewLayoutAttributes::make();
        odd->setElementCategory(7);
        return { CXCollectionViewLayoutAttributes::layoutAttributesForCellWithIndexPath({ 0, 0 }), nullptr,
            odd };
    }
};

struct DataFixture : ::testing::Test {
    std::shared_ptr<CountingSource> source = std::make_shared<CountingSource>();
    std::shared_ptr<CountingLayout> layout = CountingLayout::make();
    std::shared_ptr<CXCollectionView> view = CXCollectionView::make({ { 0, 0 }, { 320, 480 } }, layout);
    std::shared_ptr<CXCollectionViewData> data;
    void SetUp() override
    {
        view->setDataSource(source);
        data = CXCollectionViewData::make(view, layout);
    }
};

// Global indexes run through the sections in order: 0 to 2 are in section 0, the empty section 1
// takes none, and 3 and 4 are in section 2. Index 5, one past the end, maps to item 0 of section
// 3. Going back, item 1 of section 2 is 3 + 0 + 1 = 4.
TEST_F(DataFixture, CountsThreeZeroTwoAndTheGlobalIndexMap)
{
    source->sections = 3;
    source->counts = { 3, 0, 2 };
    EXPECT_EQ(data->numberOfSections(), 3);
    EXPECT_EQ(data->numberOfItems(), 5);
    EXPECT_EQ(data->indexPathForItemAtGlobalIndex(3), NSIndexPath::indexPathForItem(0, 2));
    EXPECT_EQ(data->indexPathForItemAtGlobalIndex(5), NSIndexPath::indexPathForItem(0, 3));
    EXPECT_EQ(data->globalIndexForItemAtIndexPath(NSIndexPath::indexPathForItem(1, 2)), 4u);
    EXPECT_EQ(data->numberOfItemsBeforeSection(0), 0);
    EXPECT_EQ(data->numberOfItemsBeforeSection(-2), 0);
    EXPECT_EQ(data->numberOfItemsBeforeSection(3), 5);
    EXPECT_EQ(data->numberOfItemsInSection(3), 0);
    EXPECT_EQ(data->numberOfItemsInSection(-1), 0);
    // Counted once however many queries follow.
    EXPECT_EQ(source->asked, 3);
}

TEST_F(DataFixture, SectionsWithoutAnAnswerAreOneAndZeroMeansNone)
{
    source->counts = { 4 };
    EXPECT_EQ(data->numberOfSections(), 1);
    EXPECT_EQ(data->numberOfItems(), 4);
    source->sections = 0;
    // Without this the cached single section and its four items would still be returned.
    // Afterwards the section count of zero wins, although the source still holds 4 for section 0.
    data->invalidate();
    EXPECT_EQ(data->numberOfSections(), 0);
    EXPECT_EQ(data->numberOfItems(), 0);
    EXPECT_EQ(data->numberOfItemsInSection(0), 0);
}

// The -5 is clamped before it is summed, so the total is 2 and not -3, and global index 0 falls in
// section 1.
TEST_F(DataFixture, NegativeCountCountsAsNone)
{
    source->sections = 2;
    source->counts = { -5, 2 };
    EXPECT_EQ(data->numberOfItemsInSection(0), 0);
    EXPECT_EQ(data->numberOfItems(), 2);
    EXPECT_EQ(data->indexPathForItemAtGlobalIndex(0), NSIndexPath::indexPathForItem(0, 1));
}

// The second query with the same rectangle is served from the cache, leaving both counters at 1.
// invalidate drops the prepared layout as well as the stored attributes, so the next query raises
// both to 2.
TEST_F(DataFixture, SameRectangleAsksTheLayoutOnceUntilInvalidatedAndDropsForeignObjects)
{
    source->counts = { 1 };
    CGRect r { { 0, 0 }, { 320, 480 } };
    EXPECT_EQ(data->layoutAttributesForElementsInRect(r).size(), 1u);
    data->layoutAttributesForElementsInRect(r);
    EXPECT_EQ(layout->asked, 1);
    EXPECT_EQ(layout->prepared, 1);
    data->invalidate();
    data->layoutAttributesForElementsInRect(r);
    EXPECT_EQ(layout->asked, 2);
    EXPECT_EQ(layout->prepared, 2);
}

TEST(ItemKey, EqualityAndHash)
{
    auto a = CXCollectionViewItemKey::collectionItemKeyForCellWithIndexPath({ 1, 2 });
    auto b = CXCollectionViewItemKey::collectionItemKeyForCellWithIndexPath({ 1, 2 });
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    auto header = CXCollectionViewLayoutAttributes::layoutAttributesForSupplementaryViewOfKind(
        CXCollectionElementKindSectionHeader, { 1, 2 });
    auto supplementary = CXCollectionViewItemKey::collectionItemKeyForLayoutAttributes(*header);
    // The index paths are equal here, so the keys must also differ by type, or a cell and a header
    // at {1, 2} would collide.
    EXPECT_FALSE(a == supplementary);
    EXPECT_EQ(supplementary.type, CXCollectionViewItemTypeSupplementaryView);
    auto copy = a;
    EXPECT_EQ(copy, a);
    EXPECT_NE(a.description().find("Type = Cell"), std::string::npos);
    CXCollectionViewItemKey odd { 9, {}, std::nullopt };
    EXPECT_NE(odd.description().find("<INVALID>"), std::string::npos);
}

TEST(UpdateItem, ActionsPathsAndOrder)
{
    // A move needs two index paths, so the one-path maker returns nothing. The dereferences below
    // rely on the other actions giving a value.
    EXPECT_FALSE(CXCollectionViewUpdateItem::makeWithAction(CXCollectionUpdateActionMove, { 0, 0 }));
    auto reload = *CXCollectionViewUpdateItem::makeWithAction(CXCollectionUpdateActionReload, { 1, 3 });
    EXPECT_EQ(reload.indexPathBeforeUpdate, reload.indexPathAfterUpdate);
    auto insert = *CXCollectionViewUpdateItem::makeWithAction(CXCollectionUpdateActionInsert, { 0, 1 });
    EXPECT_FALSE(insert.indexPathBeforeUpdate);
    EXPECT_EQ(insert.description(),
        "Index path before update ((null)) index path after update ({0, 1}) action (insert).");
    EXPECT_TRUE(
        CXCollectionViewUpdateItem::makeWithAction(CXCollectionUpdateActionDelete, CXIndexPathForSection(2))
            ->isSectionOperation());

    // Paths are given as item, then section. The inverse order puts higher sections first and
    // higher items first within a section: 4 and 2 of section 1, then 7 of section 0. Deleting in
    // that order leaves the positions of the remaining deletes unchanged.
    std::vector<CXCollectionViewUpdateItem> deletes;
    for (NSIndexPath p : { NSIndexPath::indexPathForItem(2, 1), NSIndexPath::indexPathForItem(7, 0),
             NSIndexPath::indexPathForItem(4, 1) })
        deletes.push_back(*CXCollectionViewUpdateItem::makeWithAction(CXCollectionUpdateActionDelete, p));
    std::stable_sort(deletes.begin(), deletes.end(),
        [](auto& a, auto& b) { return a.inverseCompareIndexPaths(b) == NSOrderedAscending; });
    EXPECT_EQ(deletes[0].indexPathBeforeUpdate, NSIndexPath::indexPathForItem(4, 1));
    EXPECT_EQ(deletes[1].indexPathBeforeUpdate, NSIndexPath::indexPathForItem(2, 1));
    EXPECT_EQ(deletes[2].indexPathBeforeUpdate, NSIndexPath::indexPathForItem(7, 0));
    // Section operations compare by section only.
    auto s1 = *CXCollectionViewUpdateItem::makeWithAction(
        CXCollectionUpdateActionDelete, CXIndexPathForSection(1));
    auto s1item = *CXCollectionViewUpdateItem::makeWithAction(
        CXCollectionUpdateActionDelete, NSIndexPath::indexPathForItem(3, 1));
    EXPECT_EQ(s1.compareIndexPaths(s1item), NSOrderedSame);
    // A reload of {1, 3} and an insert at {0, 1} compare as the same despite their paths, so this
    // result does not mean an equal position.
    EXPECT_EQ(reload.compareIndexPaths(insert), NSOrderedSame);
}

TEST(LayoutAttributes, FrameCenterAndSizeStayConsistent)
{
    auto a = CXCollectionViewLayoutAttributes::make();
    a->setFrame({ { 10, 20 }, { 30, 40 } });
    // The centre is the origin plus half the size: 10 + 15 and 20 + 20. Moving it to zero keeps
    // the size and shifts the origin to -15, -20.
    EXPECT_EQ(a->center(), CGPoint({ 25, 40 }));
    EXPECT_EQ(a->size(), CGSize({ 30, 40 }));
    a->setCenter({ 0, 0 });
    EXPECT_EQ(a->frame(), CGRect({ { -15, -20 }, { 30, 40 } }));
    a->setSize({ 10, 10 });
    EXPECT_EQ(a->frame(), CGRect({ { -15, -20 }, { 10, 10 } }));
    EXPECT_EQ(a->center(), CGPoint({ 0, 0 }));
}

TEST(LayoutAttributes, DefaultsEqualityAndCopies)
{
    auto plain = CXCollectionViewLayoutAttributes::make();
    EXPECT_EQ(plain->alpha(), 1.0f);
    EXPECT_TRUE(CATransform3DIsIdentity(plain->transform3D()));
    EXPECT_EQ(plain->zIndex(), 0);
    EXPECT_FALSE(plain->isHidden());
    EXPECT_EQ(plain->elementCategory(), 0u);
    EXPECT_FALSE(plain->elementKind());
    EXPECT_FALSE(plain->isEqual(*plain->copy()));

    auto a = CXCollectionViewLayoutAttributes::layoutAttributesForCellWithIndexPath({ 0, 3 });
    auto b = CXCollectionViewLayoutAttributes::layoutAttributesForCellWithIndexPath({ 0, 3 });
    a->setFrame({ { 0, 0 }, { 10, 10 } });
    b->setFrame({ { 50, 50 }, { 20, 20 } });
    // The frames differ, yet the two are equal since they name the same cell. Equal objects need
    // equal hashes, or lookups in hashed containers would miss them.
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    a->setAlpha(0.5);
    a->setZIndex(3);
    a->setHidden(true);
    auto c = a->copy();
    EXPECT_EQ(c->frame(), a->frame());
    EXPECT_EQ(c->alpha(), 0.5f);
    EXPECT_EQ(c->zIndex(), 3);
    EXPECT_TRUE(c->isHidden());
    EXPECT_NE(a->description().find("elementKind:UICollectionElementKindCell"), std::string::npos);
}

} // namespace
