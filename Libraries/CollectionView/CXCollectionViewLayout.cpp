/*
 * Gives a layout without elements, plus the bookkeeping that animates a batch update. The element
 * queries here answer nothing and are there to be overridden. For an update,
 * prepareForCollectionViewUpdates must run first: it fills one dictionary of starting attributes
 * and one of ending attributes, keyed by element, and the sets of inserted and deleted sections.
 * The initial and final item lookups then read them, fading items whose whole section comes or
 * goes, and finalizeCollectionViewUpdates empties all four for the next update.
 */
#include "Libraries/CollectionView/CXCollectionViewLayout.h"

#include "Libraries/CollectionView/CXCollectionView.h"
#include "Libraries/CollectionView/CXCollectionViewData.h"

std::shared_ptr<CXCollectionViewLayout> CXCollectionViewLayout::make()
{
    return std::shared_ptr<CXCollectionViewLayout>(new CXCollectionViewLayout());
}

// Without a collection view there is nothing to do. Otherwise the cached data is invalidated
// before layout is requested, so the coming pass does not rely on old counts.
void CXCollectionViewLayout::invalidateLayout()
{
    auto view = collectionView();
    if (!view)
        return;
    if (auto data = view->collectionViewData())
        data->invalidate();
    view->setNeedsLayout();
}

// Moving the origin alone, as scrolling does, answers false. With no collection view the
// comparison is with a zero size.
bool CXCollectionViewLayout::shouldInvalidateLayoutForBoundsChange(CGRect newBounds)
{
    auto view = collectionView();
    CGSize current = view ? view->bounds().size : CGSizeZero;
    return newBounds.size.width != current.width || newBounds.size.height != current.height;
}

std::vector<CXLayoutAttributesPtr> CXCollectionViewLayout::layoutAttributesForElementsInRect(CGRect)
{
    return {};
}
CXLayoutAttributesPtr CXCollectionViewLayout::layoutAttributesForItemAtIndexPath(NSIndexPath)
{
    return nullptr;
}
CXLayoutAttributesPtr CXCollectionViewLayout::layoutAttributesForSupplementaryViewOfKind(
    const std::string&, NSIndexPath)
{
    return nullptr;
}
CXLayoutAttributesPtr CXCollectionViewLayout::layoutAttributesForDecorationViewOfKind(
    const std::string&, NSIndexPath)
{
    return nullptr;
}
CGPoint CXCollectionViewLayout::targetContentOffsetForProposedContentOffset(CGPoint proposed, CGPoint)
{
    return proposed;
}

// Works on a copy because attributes are shared by pointer, and clearing the alpha in place would
// change them for other holders as well.
static CXLayoutAttributesPtr transparentCopy(const CXLayoutAttributesPtr& attributes)
{
    auto copy = attributes->copy();
    copy->setAlpha(0);
    return copy;
}

void CXCollectionViewLayout::prepareForCollectionViewUpdates(
    const std::vector<CXCollectionViewUpdateItem>& updateItems)
{
    auto view = collectionView();
    if (!view)
        return;
    const CXCollectionViewUpdate* update = view->currentUpdate();
    // Where every visible element was before the update.
    for (auto& [key, element] : view->visibleViewsDict()) {
        if (auto attributes = element->layoutAttributes()) {
            auto copy = attributes->copy();
            _initialAnimationLayoutAttributesDict
                [CXCollectionViewItemKey::collectionItemKeyForLayoutAttributes(*copy)]
                = copy;
        }
    }
    // Where the items now in view came from, transparent.
    if (update && update->oldModel) {
        auto data = view->collectionViewData();
        auto attributesInView = data ? data->layoutAttributesForElementsInRect(view->visibleBoundRects())
                                     : std::vector<CXLayoutAttributesPtr> {};
        for (auto& attributes : attributesInView) {
            if (!attributes->isCell())
                continue;
            size_t index = data->globalIndexForItemAtIndexPath(attributes->indexPath());
            // An index past the map (the layout answered for an item the data does not have) has no origin.
            if (index >= update->newToOldIndexMap.size())
                continue;
            // After an insert at the front of a single section of three, the map reads NSNotFound,
            // 0, 1, 2: new item 1 came from old index 0, and its present frame is stored under old
            // item 0. The inserted item has no old place and is skipped.
            size_t old = update->newToOldIndexMap[index];
            if (old == NSNotFound)
                continue;
            // The attributes may be the data's cached ones, so the path and alpha are changed on a
            // copy.
            auto copy = attributes->copy();
            copy->setIndexPath(update->oldModel->indexPathForItemAtGlobalIndex(long(old)));
            copy->setAlpha(0);
            _finalAnimationLayoutAttributesDict[CXCollectionViewItemKey::collectionItemKeyForLayoutAttributes(
                *copy)]
                = copy;
        }
    }
    for (auto& item : updateItems) {
        if (item.isSectionOperation()) {
            // Insert needs an index path after the update and reload needs both, as they are
            // dereferenced untested; a reload counts as one section going and one coming.
            if (item.updateAction == CXCollectionUpdateActionInsert) {
                _insertedSectionsSet.insert(item.indexPathAfterUpdate->section);
            } else if (item.updateAction == CXCollectionUpdateActionReload) {
                _deletedSectionsSet.insert(item.indexPathBeforeUpdate->section);
                _insertedSectionsSet.insert(item.indexPathAfterUpdate->section);
            } else if (item.indexPathBeforeUpdate) {
                _deletedSectionsSet.insert(item.indexPathBeforeUpdate->section);
            }
            continue;
        }
        // A deleted item is looked up by its old path among the ending attributes, an inserted or
        // reloaded one by its new path among the starting ones. Other actions leave the
        // dictionaries alone, and an item without an entry gets none.
        std::map<CXCollectionViewItemKey, CXLayoutAttributesPtr>* dict = nullptr;
        std::optional<NSIndexPath> path;
        if (item.updateAction == CXCollectionUpdateActionDelete) {
            dict = &_finalAnimationLayoutAttributesDict;
            path = item.indexPathBeforeUpdate;
        } else if (item.updateAction == CXCollectionUpdateActionInsert
            || item.updateAction == CXCollectionUpdateActionReload) {
            dict = &_initialAnimationLayoutAttributesDict;
            path = item.indexPathAfterUpdate;
        }
        if (!dict || !path)
            continue;
        auto key = CXCollectionViewItemKey::collectionItemKeyForCellWithIndexPath(*path);
        auto it = dict->find(key);
        if (it != dict->end())
            it->second = transparentCopy(it->second);
    }
}

// Null means that nothing was recorded for the path. The copy made for an inserted section leaves
// the recorded attributes as they were.
CXLayoutAttributesPtr CXCollectionViewLayout::initialLayoutAttributesForAppearingItemAtIndexPath(
    NSIndexPath indexPath)
{
    auto it = _initialAnimationLayoutAttributesDict.find(
        CXCollectionViewItemKey::collectionItemKeyForCellWithIndexPath(indexPath));
    if (it == _initialAnimationLayoutAttributesDict.end())
        return nullptr;
    return _insertedSectionsSet.count(indexPath.section) ? transparentCopy(it->second) : it->second;
}

CXLayoutAttributesPtr CXCollectionViewLayout::finalLayoutAttributesForDisappearingItemAtIndexPath(
    NSIndexPath indexPath)
{
    auto it = _finalAnimationLayoutAttributesDict.find(
        CXCollectionViewItemKey::collectionItemKeyForCellWithIndexPath(indexPath));
    if (it == _finalAnimationLayoutAttributesDict.end())
        return nullptr;
    return _deletedSectionsSet.count(indexPath.section) ? transparentCopy(it->second) : it->second;
}

CXLayoutAttributesPtr CXCollectionViewLayout::initialLayoutAttributesForInsertedSupplementaryElementOfKind(
    const std::string&, NSIndexPath indexPath)
{
    return initialLayoutAttributesForAppearingItemAtIndexPath(indexPath);
}

CXLayoutAttributesPtr CXCollectionViewLayout::finalLayoutAttributesForDeletedSupplementaryElementOfKind(
    const std::string&, NSIndexPath)
{
    return nullptr;
}

// Preparation only adds or replaces entries, so whatever stayed here would answer for the same
// index paths in a later update.
void CXCollectionViewLayout::finalizeCollectionViewUpdates()
{
    _initialAnimationLayoutAttributesDict.clear();
    _finalAnimationLayoutAttributesDict.clear();
    _deletedSectionsSet.clear();
    _insertedSectionsSet.clear();
}
