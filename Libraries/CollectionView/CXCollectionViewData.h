// CXCollectionViewData: the collection view's cache of what its data source and layout last said:
// section and item counts, the content size, and the layout attributes of the rectangle last asked
// for; it maps between index paths and flat (global) item indexes. Every query validates lazily, so
// a reload costs one pass of data-source calls however many queries follow. Holds neither the
// collection view nor the layout. Main thread only.
#pragma once

#include "Libraries/CollectionView/CXCollectionViewLayoutAttributes.h"

#include <memory>
#include <vector>

class CXCollectionView;
class CXCollectionViewLayout;

class CXCollectionViewData final : public Object {
public:
    static std::shared_ptr<CXCollectionViewData> make(const std::shared_ptr<CXCollectionView>& collectionView,
        const std::shared_ptr<CXCollectionViewLayout>& layout);

    std::shared_ptr<CXCollectionView> collectionView() const { return _collectionView.lock(); }
    void setCollectionView(const std::shared_ptr<CXCollectionView>& view) { _collectionView = view; }
    std::shared_ptr<CXCollectionViewLayout> layout() const { return _layout.lock(); }
    void setLayout(const std::shared_ptr<CXCollectionViewLayout>& layout) { _layout = layout; }

    // Drops the counts, the prepared layout and the valid rectangle (the cache stays until refreshed).
    void invalidate();
    void validateItemCounts();
    void updateItemCounts();
    void prepareToLoadData();
    void validateLayoutInRect(CGRect rect);
    const std::vector<CXLayoutAttributesPtr>& layoutAttributesForElementsInRect(CGRect rect);
    CGRect collectionViewContentRect() const { return { CGPointZero, _contentSize }; }

    long numberOfSections();
    long numberOfItems();
    long numberOfItemsInSection(long section);
    long numberOfItemsBeforeSection(long section);
    size_t globalIndexForItemAtIndexPath(NSIndexPath indexPath);
    // Past the last item: section = the number of sections, item = index - total.
    NSIndexPath indexPathForItemAtGlobalIndex(long index);
    CGRect rectForItemAtIndexPath(NSIndexPath) const { return CGRectZero; }

    // The per-section counts as last read, when they are valid; restoreItemCounts makes given counts
    // the valid ones without asking the data source (a batch update checks against what is shown).
    bool itemCountsAreValid() const { return _flags.itemCountsAreValid; }
    const std::vector<long>& sectionItemCounts() const { return _sectionItemCounts; }
    void restoreItemCounts(const std::vector<long>& counts);

    bool layoutIsPrepared() const { return _flags.layoutIsPrepared; }
    void setLayoutIsPrepared(bool prepared) { _flags.layoutIsPrepared = prepared; }
    const std::vector<CXLayoutAttributesPtr>& cachedLayoutAttributes() const
    {
        return _cachedLayoutAttributes;
    }
    void setCachedLayoutAttributes(std::vector<CXLayoutAttributesPtr> attributes)
    {
        _cachedLayoutAttributes = std::move(attributes);
    }
    std::string description() const override;

private:
    CXCollectionViewData() = default;

    CGRect _validLayoutRect { CGRectNull };
    long _numItems { 0 };
    long _numSections { 0 };
    std::vector<long> _sectionItemCounts;
    CGSize _contentSize;
    struct {
        unsigned contentSizeIsValid : 1;
        unsigned itemCountsAreValid : 1;
        unsigned layoutIsPrepared : 1;
    } _flags {};
    std::weak_ptr<CXCollectionView> _collectionView;
    std::weak_ptr<CXCollectionViewLayout> _layout;
    std::vector<CXLayoutAttributesPtr> _cachedLayoutAttributes;
};
