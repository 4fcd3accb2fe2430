/*
 * Caches what the data source and the layout answer, so that repeated queries don't ask them
 * again. Item counts are fetched on demand and turned into global indexes, which number the items
 * of all sections in one run. A query for a rectangle validates the counts first, then prepares
 * the layout, then fetches attributes, so a layout can rely on the counts while it prepares.
 * invalidate makes all three stages due again.
 */
#include "Libraries/CollectionView/CXCollectionViewData.h"

#include "Libraries/CollectionView/CXCollectionView.h"
#include "Libraries/CollectionView/CXCollectionViewLayout.h"
#include "Platform/Foundation/NSString.h"

#include <algorithm>

std::shared_ptr<CXCollectionViewData> CXCollectionViewData::make(
    const std::shared_ptr<CXCollectionView>& collectionView,
    const std::shared_ptr<CXCollectionViewLayout>& layout)
{
    auto data = std::shared_ptr<CXCollectionViewData>(new CXCollectionViewData());
    data->_collectionView = collectionView;
    data->_layout = layout;
    return data;
}

void CXCollectionViewData::invalidate()
{
    // Only the validity marks change: the old counts, content size and attributes stay stored
    // until the next query replaces them.
    _flags.itemCountsAreValid = false;
    _flags.layoutIsPrepared = false;
    _validLayoutRect = CGRectNull;
}

void CXCollectionViewData::validateItemCounts()
{
    if (!_flags.itemCountsAreValid)
        updateItemCounts();
}

void CXCollectionViewData::updateItemCounts()
{
    auto view = collectionView();
    auto source = view ? view->dataSource() : nullptr;
    long sections = 1;
    // A source that gives no number of sections counts as having one; without a source there is
    // one section with no items.
    if (source)
        sections = source->numberOfSectionsInCollectionView(view.get()).value_or(1);
    _numSections = std::max(0L, sections);
    _numItems = 0;
    if (sections < 1) {
        _sectionItemCounts.clear();
        _sectionItemCounts.shrink_to_fit();
    } else {
        _sectionItemCounts.resize(size_t(sections));
        for (long section = 0; section < sections; ++section) {
            // A negative count counts as none: it would make every global index wrong.
            long count = source
                ? std::max(0L, source->collectionViewNumberOfItemsInSection(view.get(), section))
                : 0;
            // Answers of 3, -1 and 2 are stored as 3, 0 and 2, with a total of 5.
            _sectionItemCounts[size_t(section)] = count;
            _numItems += count;
        }
    }
    _flags.itemCountsAreValid = true;
}

// Installs known counts without asking the data source, and marks them valid so that later queries
// don't ask it either; the layout's state is left alone.
void CXCollectionViewData::restoreItemCounts(const std::vector<long>& counts)
{
    _sectionItemCounts = counts;
    _numSections = long(counts.size());
    _numItems = 0;
    for (long count : counts)
        _numItems += count;
    _flags.itemCountsAreValid = true;
}

void CXCollectionViewData::prepareToLoadData()
{
    if (_flags.layoutIsPrepared)
        return;
    if (auto layout = this->layout()) {
        layout->prepareLayout();
        // The size is read after prepareLayout because a layout may compute it there.
        _contentSize = layout->collectionViewContentSize();
    }
    _flags.layoutIsPrepared = true;
}

void CXCollectionViewData::validateLayoutInRect(CGRect rect)
{
    validateItemCounts();
    prepareToLoadData();
    // Only an equal rectangle reuses the cache; a smaller one inside it is fetched anew.
    if (rect == _validLayoutRect)
        return;
    _validLayoutRect = rect;
    std::vector<CXLayoutAttributesPtr> kept;
    if (auto layout = this->layout()) {
        auto all = layout->layoutAttributesForElementsInRect(rect);
        kept.reserve(all.size());
        // Null entries and categories beyond decoration views are dropped, so readers of the cache
        // need not test for them.
        for (auto& attributes : all)
            if (attributes
                && attributes->representedElementCategory() <= CXCollectionViewItemTypeDecorationView)
                kept.push_back(std::move(attributes));
    }
    _cachedLayoutAttributes = std::move(kept);
}

const std::vector<CXLayoutAttributesPtr>& CXCollectionViewData::layoutAttributesForElementsInRect(CGRect rect)
{
    validateLayoutInRect(rect);
    // The reference is to the cache itself, whose contents change when another rectangle is
    // validated.
    return _cachedLayoutAttributes;
}

long CXCollectionViewData::numberOfSections()
{
    validateItemCounts();
    return _numSections;
}

long CXCollectionViewData::numberOfItems()
{
    validateItemCounts();
    return _numItems;
}

long CXCollectionViewData::numberOfItemsInSection(long section)
{
    validateItemCounts();
    if (section < 0 || section >= _numSections || _sectionItemCounts.empty())
        return 0;
    return _sectionItemCounts[size_t(section)];
}

long CXCollectionViewData::numberOfItemsBeforeSection(long section)
{
    validateItemCounts();
    if (section <= 0)
        return 0;
    long total = 0;
    // A section past the end yields the total: with counts 3, 0 and 2, section 2 gives 3 and
    // section 9 gives 5.
    long end = std::min(section, long(_sectionItemCounts.size()));
    for (long i = 0; i < end; ++i)
        total += _sectionItemCounts[size_t(i)];
    return total;
}

size_t CXCollectionViewData::globalIndexForItemAtIndexPath(NSIndexPath indexPath)
{
    return size_t(numberOfItemsBeforeSection(indexPath.section) + indexPath.item());
}

NSIndexPath CXCollectionViewData::indexPathForItemAtGlobalIndex(long index)
{
    validateItemCounts();
    long before = 0;
    long section = 0;
    for (; section < _numSections; ++section) {
        long count = _sectionItemCounts[size_t(section)];
        // The strict comparison passes over empty sections: with counts 3, 0 and 2, index 3
        // becomes item 0 of section 2. Index 5 is past the end and gives item 0 of section 3,
        // which does not exist.
        if (before + count > index)
            break;
        before += count;
    }
    return NSIndexPath::indexPathForItem(index - before, section);
}

std::string CXCollectionViewData::description() const
{
    // The cast is needed because the count readers validate first, so describing the object can
    // query the data source.
    auto self = const_cast<CXCollectionViewData*>(this);
    return stringWithFormat("<%@: %p numItems:%ld numSections:%ld>", className(),
        static_cast<const void*>(this), self->numberOfItems(), self->numberOfSections());
}
