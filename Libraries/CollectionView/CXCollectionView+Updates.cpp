// Batch updates (insert, delete, reload, move of items and sections) and layout changes.
//
// An update is checked against the model before it and the data source's new counts before
// anything changes: an update that names what does not exist, contradicts itself or whose counts do
// not add up raises NSInvalidArgumentException and leaves data and views as they were (a mismatch
// would otherwise bind cells to other items). The maps between old and new item positions are
// built from the operations' meaning: deletes, reloads and moves-from in the old coordinates,
// inserts and moves-to in the new ones.
#include "Libraries/CollectionView/CXCollectionView.h"

#include "Libraries/CollectionView/CXCollectionViewData.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/CATransaction.h"

#include <algorithm>

namespace {

using Item = CXCollectionViewUpdateItem;

// The path an item is sorted by: a section operation sorts as the end of its section.
NSIndexPath sortPath(const Item& item)
{
    // Deletes are placed by where the item was; everything else by where it will be, as those are
    // the coordinates each is given in.
    auto path = item.updateAction == CXCollectionUpdateActionDelete ? item.indexPathBeforeUpdate
                                                                    : item.indexPathAfterUpdate;
    if (!path)
        return {};
    // As the end of its section, a section delete comes before that section's item deletes in
    // descending order, and a section insert after its item inserts in ascending order.
    return item.isSectionOperation() ? CXIndexPathForSection(path->section) : *path;
}

void sortAscending(std::vector<Item>& items)
{
    // A stable sort keeps operations with equal paths in the order in which they were requested.
    std::stable_sort(
        items.begin(), items.end(), [](const Item& a, const Item& b) { return sortPath(a) < sortPath(b); });
}

void sortDescending(std::vector<Item>& items)
{
    // The operands are swapped rather than the ascending result reversed, so equal paths still
    // keep their request order.
    std::stable_sort(
        items.begin(), items.end(), [](const Item& a, const Item& b) { return sortPath(b) < sortPath(a); });
}

[[noreturn]] void invalidUpdate(const std::string& reason)
{
    throw NSException(NSInvalidArgumentException, reason);
}

// What the checked update means for positions.
struct UpdatePlan {
    // Indexed by an item's global index before the update. NSNotFound marks an item that does not
    // carry over: a deleted one, or one in a deleted or reloaded section. An item reloaded by
    // itself keeps its mapping.
    std::vector<size_t> oldToNew;
    // The same relation read from the new side; NSNotFound marks an item with no old counterpart.
    std::vector<size_t> newToOld;
    // Old section -> new section, -1 for a deleted one; reloaded sections map but are marked fresh.
    std::vector<long> sectionOldToNew;
    // Kept apart because their place is known but their content is not carried over.
    // endItemAnimations sets them to -1 before the views are moved.
    std::set<long> reloadedOldSections;
};

// Works in three stages: each operation is checked for existence and conflicts, old sections are
// given their new places, and then items are matched section by section while the counts are
// compared. Any failure throws, and since neither the view's data nor its cells are touched here,
// the caller only has to close the batch.
UpdatePlan planUpdate(CXCollectionViewData& oldModel, CXCollectionViewData& newModel,
    const std::vector<Item>& deletes, const std::vector<Item>& inserts, const std::vector<Item>& reloads,
    const std::vector<Item>& moves)
{
    long oldSections = oldModel.numberOfSections();
    long newSections = newModel.numberOfSections();
    auto oldItemExists = [&](NSIndexPath p) {
        // The section is tested first, so the item count is never asked for a section out of
        // range. In a section of 3 items, item 3 fails.
        return p.section >= 0 && p.section < oldSections && p.item() >= 0
            && p.item() < oldModel.numberOfItemsInSection(p.section);
    };
    auto newItemExists = [&](NSIndexPath p) {
        return p.section >= 0 && p.section < newSections && p.item() >= 0
            && p.item() < newModel.numberOfItemsInSection(p.section);
    };
    auto oldSectionExists = [&](long s) { return s >= 0 && s < oldSections; };
    auto newSectionExists = [&](long s) { return s >= 0 && s < newSections; };
    auto missing = [](const Item& item) {
        invalidUpdate(stringWithFormat(
            "CXCollectionView: invalid update: %@ names an item or section that does not exist",
            item.description()));
    };
    auto contradiction = [](const Item& item) {
        invalidUpdate(stringWithFormat(
            "CXCollectionView: invalid update: %@ contradicts another operation of the same update",
            item.description()));
    };

    // Sections, in old and new coordinates.
    std::map<long, int> oldSectionUse, newSectionUse;
    std::set<long> deletedSections, insertedSections, reloadedSections;
    std::map<long, long> sectionMoves; // old -> new
    // An old section can be named by one delete, reload or move. The second emplace for the same
    // section fails, so even the same delete given twice counts as a contradiction.
    auto useOld = [&](long s, int action, const Item& item) {
        if (!oldSectionExists(s))
            missing(item);
        if (!oldSectionUse.emplace(s, action).second)
            contradiction(item);
    };
    // New sections have their own table because equal numbers on the two sides mean different
    // things: deleting old section 2 and inserting a new section 2 in one update is valid.
    auto useNew = [&](long s, int action, const Item& item) {
        if (!newSectionExists(s))
            missing(item);
        if (!newSectionUse.emplace(s, action).second)
            contradiction(item);
    };
    // Section operations are gathered before any item operation, whatever the order of the
    // requests, because the item checks below ask which sections are deleted, inserted or
    // reloaded.
    for (auto& item : deletes)
        if (item.isSectionOperation()) {
            useOld(item.indexPathBeforeUpdate->section, CXCollectionUpdateActionDelete, item);
            deletedSections.insert(item.indexPathBeforeUpdate->section);
        }
    for (auto& item : reloads)
        if (item.isSectionOperation()) {
            useOld(item.indexPathBeforeUpdate->section, CXCollectionUpdateActionReload, item);
            reloadedSections.insert(item.indexPathBeforeUpdate->section);
        }
    for (auto& item : moves)
        if (item.isSectionOperation()) {
            // Both ends are needed, and this test has to come before the paths are dereferenced.
            if (!item.indexPathBeforeUpdate || !item.indexPathAfterUpdate)
                missing(item);
            useOld(item.indexPathBeforeUpdate->section, CXCollectionUpdateActionMove, item);
            useNew(item.indexPathAfterUpdate->section, CXCollectionUpdateActionMove, item);
            sectionMoves[item.indexPathBeforeUpdate->section] = item.indexPathAfterUpdate->section;
        }
    for (auto& item : inserts)
        if (item.isSectionOperation()) {
            useNew(item.indexPathAfterUpdate->section, CXCollectionUpdateActionInsert, item);
            insertedSections.insert(item.indexPathAfterUpdate->section);
        }

    // Items: deletes, reloads and moves-from name old items; inserts and moves-to new places.
    std::map<NSIndexPath, int> oldItemUse, newItemUse;
    // Tallies for the count check and its message. Items deleted and moved out are counted by old
    // section, items inserted and moved in by new section.
    std::map<long, long> deletedIn, movedOutOf, insertedIn, movedInto;
    for (auto& item : deletes) {
        if (item.isSectionOperation())
            continue;
        NSIndexPath p = *item.indexPathBeforeUpdate;
        // Existence is checked even for an item whose section is deleted, so a path out of range
        // is still reported.
        if (!oldItemExists(p))
            missing(item);
        // An item of a deleted section goes with its section.
        if (deletedSections.count(p.section))
            continue;
        // A reloaded section already replaces all its items, so deleting one of them separately
        // conflicts with it.
        if (reloadedSections.count(p.section)
            || !oldItemUse.emplace(p, CXCollectionUpdateActionDelete).second)
            contradiction(item);
        ++deletedIn[p.section];
    }
    for (auto& item : reloads) {
        if (item.isSectionOperation())
            continue;
        NSIndexPath p = *item.indexPathBeforeUpdate;
        if (!oldItemExists(p))
            missing(item);
        // Stricter than for deletes: reloading an item of a deleted section is a contradiction,
        // while deleting one is merely redundant.
        if (deletedSections.count(p.section) || reloadedSections.count(p.section)
            || !oldItemUse.emplace(p, CXCollectionUpdateActionReload).second)
            contradiction(item);
    }
    for (auto& item : moves) {
        if (item.isSectionOperation())
            continue;
        if (!item.indexPathBeforeUpdate || !item.indexPathAfterUpdate)
            missing(item);
        NSIndexPath from = *item.indexPathBeforeUpdate, to = *item.indexPathAfterUpdate;
        if (!oldItemExists(from) || !newItemExists(to))
            missing(item);
        // The source must come from a section that carries its items over, and each source and
        // each destination may be used once. A destination inside an inserted section is allowed.
        if (deletedSections.count(from.section) || reloadedSections.count(from.section)
            || !oldItemUse.emplace(from, CXCollectionUpdateActionMove).second
            || !newItemUse.emplace(to, CXCollectionUpdateActionMove).second)
            contradiction(item);
        ++movedOutOf[from.section];
        ++movedInto[to.section];
    }
    for (auto& item : inserts) {
        if (item.isSectionOperation())
            continue;
        NSIndexPath p = *item.indexPathAfterUpdate;
        if (!newItemExists(p))
            missing(item);
        // An item of an inserted section comes with its section.
        if (insertedSections.count(p.section))
            continue;
        if (!newItemUse.emplace(p, CXCollectionUpdateActionInsert).second)
            contradiction(item);
        ++insertedIn[p.section];
    }

    // Section counts, then where each old section goes.
    long expectedSections = oldSections + long(insertedSections.size()) - long(deletedSections.size());
    // With 3 sections, 1 inserted and 2 deleted, 2 are expected. Moves do not enter the sum, since
    // each takes one section away and puts one back.
    if (expectedSections != newSections)
        invalidUpdate(stringWithFormat("CXCollectionView: invalid update: %ld sections after the update, "
                                       "expected %ld (%ld before, %ld inserted, %ld deleted)",
            newSections, expectedSections, oldSections, long(insertedSections.size()),
            long(deletedSections.size())));
    // For each new section, the old one it comes from; an inserted section keeps -1.
    std::vector<long> newSectionSource(size_t(newSections), -1);
    std::vector<bool> taken(size_t(newSections), false);
    // Inserted sections and move destinations have fixed places, so they are claimed before the
    // remaining sections are spread over what is free.
    for (long s : insertedSections)
        taken[size_t(s)] = true;
    for (auto& [from, to] : sectionMoves) {
        taken[size_t(to)] = true;
        newSectionSource[size_t(to)] = from;
    }
    UpdatePlan plan;
    plan.sectionOldToNew.assign(size_t(oldSections), -1);
    plan.reloadedOldSections = reloadedSections;
    long slot = 0;
    // The other sections fill the free places in their old order. With 4 sections, section 1
    // deleted and one inserted at 0, place 0 is taken, so old 0 goes to 1, old 2 to 2 and old 3 to
    // 3.
    for (long s = 0; s < oldSections; ++s) {
        if (deletedSections.count(s) || sectionMoves.count(s))
            continue;
        // The search cannot run out of places: the section count was checked above and no section
        // is used twice, so there are as many free places as sections left.
        while (slot < newSections && taken[size_t(slot)])
            ++slot;
        newSectionSource[size_t(slot)] = s;
        taken[size_t(slot)] = true;
    }
    for (long t = 0; t < newSections; ++t)
        if (newSectionSource[size_t(t)] >= 0)
            plan.sectionOldToNew[size_t(newSectionSource[size_t(t)])] = t;

    // Moves into a section by destination.
    std::map<NSIndexPath, size_t> moveSources;
    // Keyed by destination so the matching loop can ask, for each new place, whether a moved item
    // lands there. The value is the item's old global index.
    for (auto& item : moves)
        if (!item.isSectionOperation())
            moveSources[*item.indexPathAfterUpdate]
                = oldModel.globalIndexForItemAtIndexPath(*item.indexPathBeforeUpdate);

    // Everything starts as not found; an old item that no new place claims stays that way and
    // counts as gone.
    plan.oldToNew.assign(size_t(oldModel.numberOfItems()), NSNotFound);
    plan.newToOld.assign(size_t(newModel.numberOfItems()), NSNotFound);
    for (long t = 0; t < newSections; ++t) {
        long source = newSectionSource[size_t(t)];
        long count = newModel.numberOfItemsInSection(t);
        // An inserted or reloaded section has no items that carry over by position, so its count
        // is accepted as the data source gives it.
        bool fresh = source < 0 || reloadedSections.count(source);
        std::vector<size_t> survivors;
        if (!fresh) {
            long before = oldModel.numberOfItemsInSection(source);
            for (long i = 0; i < before; ++i) {
                NSIndexPath p = NSIndexPath::indexPathForItem(i, source);
                auto use = oldItemUse.find(p);
                // Deleted and moved items are left out. A reloaded item survives, because it keeps
                // its place and only its cell is replaced.
                if (use == oldItemUse.end() || use->second == CXCollectionUpdateActionReload)
                    survivors.push_back(oldModel.globalIndexForItemAtIndexPath(p));
            }
            // 5 items with 2 deleted and 1 inserted leave 3 survivors and an expected count of 4.
            // A move within the section takes one survivor and adds one moved in, so the count
            // stays the same.
            long expected = long(survivors.size()) + insertedIn[t] + movedInto[t];
            if (expected != count)
                invalidUpdate(stringWithFormat("CXCollectionView: invalid update: section %ld has %ld items "
                                               "after the update, expected %ld (%ld before, "
                                               "%ld inserted, %ld deleted, %ld moved in, %ld moved out)",
                    t, count, expected, before, insertedIn[t], deletedIn[source], movedInto[t],
                    movedOutOf[source]));
        }
        size_t next = 0;
        size_t base = newModel.globalIndexForItemAtIndexPath(NSIndexPath::indexPathForItem(0, t));
        // Survivors fill the places no operation names, in their old order. From A B C D with B
        // deleted and one item inserted at 0, the new places hold the new item, A, C and D; A maps
        // from 0 to 1, C stays at 2 and D at 3.
        for (long i = 0; i < count; ++i) {
            NSIndexPath p = NSIndexPath::indexPathForItem(i, t);
            size_t old = NSNotFound;
            // Moves are asked first, so an item moved into an inserted section still keeps its
            // identity although that section is fresh.
            if (auto moved = moveSources.find(p); moved != moveSources.end())
                old = moved->second;
            else if (newItemUse.count(p) || fresh)
                old = NSNotFound;
            else if (next < survivors.size())
                old = survivors[next++];
            size_t now = base + size_t(i);
            plan.newToOld[now] = old;
            if (old != NSNotFound && old < plan.oldToNew.size())
                plan.oldToNew[old] = now;
        }
    }
    return plan;
}

} // namespace

// The pointer leads to the member list itself, so adding through it records the operation in the
// open batch. An unknown action gives null and the caller records nothing.
std::vector<CXCollectionViewUpdateItem>* CXCollectionView::arrayForUpdateAction(int32_t action)
{
    switch (action) {
    case CXCollectionUpdateActionInsert:
        return &_insertItems;
    case CXCollectionUpdateActionDelete:
        return &_deleteItems;
    case CXCollectionUpdateActionReload:
        return &_reloadItems;
    case CXCollectionUpdateActionMove:
        return &_moveItems;
    default:
        return nullptr;
    }
}

void CXCollectionView::updateRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths, int32_t action)
{
    // Outside a batch the call opens one, records its items and runs it. Inside a batch it only
    // records, and whoever opened the batch runs it.
    bool opened = !_flags.updating;
    if (opened)
        setupCellAnimations();
    if (auto* list = arrayForUpdateAction(action))
        for (auto& path : indexPaths)
            if (auto item = CXCollectionViewUpdateItem::makeWithAction(action, path))
                list->push_back(*item);
    if (opened)
        endItemAnimations();
}

void CXCollectionView::updateSections(const std::vector<long>& sections, int32_t action)
{
    // Sections travel as paths in the section form, which is how later steps tell them from items.
    std::vector<NSIndexPath> paths;
    for (long s : sections)
        paths.push_back(CXIndexPathForSection(s));
    updateRowsAtIndexPaths(paths, action);
}

void CXCollectionView::insertSections(const std::vector<long>& sections)
{
    updateSections(sections, CXCollectionUpdateActionInsert);
}
void CXCollectionView::reloadSections(const std::vector<long>& sections)
{
    updateSections(sections, CXCollectionUpdateActionReload);
}

void CXCollectionView::deleteSections(const std::vector<long>& sections)
{
    // One update: the sections' item deletes and the section deletes together.
    bool opened = !_flags.updating;
    // Opened here so that updateSections below finds a batch in progress and does not run an
    // update of its own. Opening also brings back the counts shown before the change, which the
    // loop needs even if the data source has already dropped the sections.
    if (opened)
        setupCellAnimations();
    for (long s : sections)
        for (long i = 0, n = numberOfItemsInSection(s); i < n; ++i)
            _deleteItems.push_back(*CXCollectionViewUpdateItem::makeWithAction(
                CXCollectionUpdateActionDelete, NSIndexPath::indexPathForItem(i, s)));
    // The section deletes overlap the item deletes just recorded; planUpdate accepts that and does
    // not count those items separately.
    updateSections(sections, CXCollectionUpdateActionDelete);
    if (opened)
        endItemAnimations();
}

void CXCollectionView::moveSection(long section, long newSection)
{
    // Recorded before a batch is opened, which works because setupCellAnimations leaves the
    // operation lists alone.
    _moveItems.push_back(CXCollectionViewUpdateItem::makeWithInitialIndexPath(
        CXIndexPathForSection(section), CXIndexPathForSection(newSection), CXCollectionUpdateActionMove));
    if (!_flags.updating) {
        setupCellAnimations();
        endItemAnimations();
    }
}

void CXCollectionView::insertItemsAtIndexPaths(const std::vector<NSIndexPath>& p)
{
    updateRowsAtIndexPaths(p, CXCollectionUpdateActionInsert);
}
void CXCollectionView::deleteItemsAtIndexPaths(const std::vector<NSIndexPath>& p)
{
    updateRowsAtIndexPaths(p, CXCollectionUpdateActionDelete);
}
void CXCollectionView::reloadItemsAtIndexPaths(const std::vector<NSIndexPath>& p)
{
    updateRowsAtIndexPaths(p, CXCollectionUpdateActionReload);
}

void CXCollectionView::moveItemAtIndexPath(NSIndexPath indexPath, NSIndexPath newIndexPath)
{
    _moveItems.push_back(CXCollectionViewUpdateItem::makeWithOldIndexPath(indexPath, newIndexPath));
    // Inside a batch the move waits for the others; alone it is a complete update.
    if (!_flags.updating) {
        setupCellAnimations();
        endItemAnimations();
    }
}

// Runs the caller's block with the batch open, so the operations called in it are gathered and
// then checked and animated as one update.
void CXCollectionView::performBatchUpdates(
    const std::function<void()>& updates, std::function<void(bool finished)> completion)
{
    auto keep = self();
    setupCellAnimations();
    // Without closing the batch on an exception, the view would stay marked as updating with its
    // reloads suspended. The exception still goes on to the caller.
    try {
        if (updates)
            updates();
    } catch (...) {
        closeBatch();
        throw;
    }
    // Stored only after the block has finished. If the update is then refused, closeBatch drops
    // the handler, so it is not called for an update that did not happen.
    if (completion)
        _updateCompletionHandler = std::move(completion);
    endItemAnimations();
}

// Puts the data back to the item counts the views on screen were built from, so that the update
// has a before state to be compared with.
void CXCollectionView::restoreShownItemCounts()
{
    if (!_shownItemCounts || !_collectionViewData)
        return;
    // With valid and equal counts nothing is invalidated, and the layout already prepared stays in
    // use.
    if (_collectionViewData->itemCountsAreValid() && _collectionViewData->sectionItemCounts() == *_shownItemCounts)
        return;
    // A layout prepared from other counts would place the old items wrongly.
    if (_layout)
        _layout->invalidateLayout();
    _collectionViewData->invalidate();
    // The counts are set after the invalidation, so that it does not act on the restored values.
    _collectionViewData->restoreItemCounts(*_shownItemCounts);
}

void CXCollectionView::setupCellAnimations()
{
    // Only when a batch is first opened; restoring again in the middle of one would disturb the
    // state its operations are based on.
    if (!_flags.updating)
        restoreShownItemCounts();
    // Comes after the restore, so the visible cells are brought up to date against the old counts
    // and the animation starts from them.
    updateVisibleCellsNow(true);
    // Balanced by resumeReloads, either in closeBatch or at the end of a successful update.
    suspendReloads();
    _flags.updating = true;
}

// Used on the paths where no update is carried out to its end. It also drops the completion
// handler, so a caller that still wants to call it has to take it out first.
void CXCollectionView::closeBatch()
{
    _insertItems.clear();
    _deleteItems.clear();
    _reloadItems.clear();
    _moveItems.clear();
    _originalInsertItems.clear();
    _originalDeleteItems.clear();
    _update.reset();
    _updateCompletionHandler = nullptr;
    _flags.updating = false;
    resumeReloads();
}

void CXCollectionView::endItemAnimations()
{
    auto keep = self();
    if (!_shownItemCounts) {
        // Nothing shown was built from known counts, so there is nothing to check the update
        // against: the data source's present state is shown as it is.
        auto completion = std::move(_updateCompletionHandler);
        // Closed before the reload, because closing resumes the reloads that opening the batch
        // suspended.
        closeBatch();
        reloadData();
        if (completion)
            completion(true);
        return;
    }
    ++_updateCount;
    auto oldModel = _collectionViewData;
    // Held in a local until the plan is accepted, so a refused update leaves the view with its old
    // model.
    auto newModel = CXCollectionViewData::make(self(), _layout);

    // The order in which operations were requested does not matter from here on. The sorted lists
    // are copied because the layout is shown them as they were asked for, while the view works
    // with a list in which reloads are split.
    sortDescending(_deleteItems);
    sortAscending(_insertItems);
    _originalDeleteItems = _deleteItems;
    _originalInsertItems = _insertItems;

    UpdatePlan plan;
    try {
        // Raised inside the try block so that it takes the same clean-up path as a refused plan.
        if (!oldModel)
            invalidUpdate("CXCollectionView: invalid update: the collection view has no data yet");
        plan = planUpdate(*oldModel, *newModel, _deleteItems, _insertItems, _reloadItems, _moveItems);
    } catch (...) {
        --_updateCount;
        closeBatch();
        throw;
    }

    // The new model is in place before the layout is invalidated and the data is loaded, so
    // anything that asks the view for its data meanwhile gets the new counts.
    _collectionViewData = newModel;
    if (_layout)
        _layout->invalidateLayout();
    newModel->prepareToLoadData();

    // Reloads become a delete where the item was and an insert where it now is.
    std::vector<Item> reloadDeletes, reloadInserts;
    for (auto& item : _reloadItems) {
        if (item.isSectionOperation())
            continue;
        reloadDeletes.push_back(
            *Item::makeWithAction(CXCollectionUpdateActionDelete, *item.indexPathBeforeUpdate));
        // The insert goes where the item ends up, not where it was: reloading item 2 while item 0
        // is deleted gives a delete at 2 and an insert at 1.
        size_t old = oldModel->globalIndexForItemAtIndexPath(*item.indexPathBeforeUpdate);
        size_t now = old < plan.oldToNew.size() ? plan.oldToNew[old] : NSNotFound;
        if (now != NSNotFound)
            reloadInserts.push_back(*Item::makeWithAction(
                CXCollectionUpdateActionInsert, newModel->indexPathForItemAtGlobalIndex(long(now))));
    }
    // Item inserts inside an inserted section are left out of the working list. Those that come
    // into view get their cells from the visible pass at the end of updateWithItems.
    std::set<long> insertedSections;
    for (auto& item : _insertItems)
        if (item.isSectionOperation())
            insertedSections.insert(item.indexPathAfterUpdate->section);
    std::vector<Item> workingInserts;
    for (auto& item : _insertItems)
        if (item.isSectionOperation() || !insertedSections.count(item.indexPathAfterUpdate->section))
            workingInserts.push_back(item);

    std::vector<Item> deletes = reloadDeletes;
    deletes.insert(deletes.end(), _deleteItems.begin(), _deleteItems.end());
    sortDescending(deletes);
    std::vector<Item> inserts = reloadInserts;
    inserts.insert(inserts.end(), workingInserts.begin(), workingInserts.end());
    sortAscending(inserts);
    // Deletes, then moves, then inserts: views that leave or change place are taken out of the old
    // dictionary before cells for new items are made.
    std::vector<Item> operations = deletes;
    operations.insert(operations.end(), _moveItems.begin(), _moveItems.end());
    operations.insert(operations.end(), inserts.begin(), inserts.end());

    // The selection and highlighting follow their items; deleted items drop out.
    remapIndexPaths(_indexPathsForSelectedItems, *oldModel, *newModel, plan.oldToNew);
    remapIndexPaths(_indexPathsForHighlightedItems, *oldModel, *newModel, plan.oldToNew);

    _update = std::make_unique<CXCollectionViewUpdate>(
        CXCollectionViewUpdate { oldModel, newModel, plan.oldToNew, plan.newToOld });
    std::vector<long> sectionOldToNew = plan.sectionOldToNew;
    // A reloaded section then counts as gone for its supplementary views, so they are recycled
    // instead of being moved along. The index is in range because planUpdate checked it.
    for (long s : plan.reloadedOldSections)
        sectionOldToNew[size_t(s)] = -1;
    try {
        updateWithItems(operations, sectionOldToNew);
    } catch (...) {
        --_updateCount;
        closeBatch();
        throw;
    }
    _originalInsertItems.clear();
    _originalDeleteItems.clear();
    _insertItems.clear();
    _deleteItems.clear();
    _reloadItems.clear();
    _moveItems.clear();
    _update.reset();
    --_updateCount;
    // The counts now shown become the before state of the next update.
    _shownItemCounts = newModel->sectionItemCounts();
    _flags.updating = false;
    // Comes last, so that a reload allowed again here finds the lists, flag and counts settled.
    resumeReloads();
}

// The result is built in a second set because old and new paths overlap: with items 1 and 2
// selected and item 0 deleted, they become 0 and 1, and changing the set in place could mix the
// two meanings of 1.
void CXCollectionView::remapIndexPaths(std::set<NSIndexPath>& paths, CXCollectionViewData& oldModel,
    CXCollectionViewData& newModel, const std::vector<size_t>& oldToNew)
{
    std::set<NSIndexPath> mapped;
    for (auto& path : paths) {
        // A path the old model does not know has no global index to look up, so it is dropped.
        if (path.section < 0 || path.section >= oldModel.numberOfSections() || path.item() < 0
            || path.item() >= oldModel.numberOfItemsInSection(path.section))
            continue;
        size_t old = oldModel.globalIndexForItemAtIndexPath(path);
        size_t now = old < oldToNew.size() ? oldToNew[old] : NSNotFound;
        if (now != NSNotFound)
            mapped.insert(newModel.indexPathForItemAtGlobalIndex(long(now)));
    }
    paths = std::move(mapped);
}

void CXCollectionView::prepareLayoutForUpdates()
{
    if (!_layout)
        return;
    // The layout is told of the operations as requested, with a reload as one reload and not as
    // the delete and insert pair used for the views. It has to hear them before it is asked for
    // appearing and disappearing attributes.
    std::vector<Item> items = _originalDeleteItems;
    items.insert(items.end(), _originalInsertItems.begin(), _originalInsertItems.end());
    items.insert(items.end(), _reloadItems.begin(), _reloadItems.end());
    items.insert(items.end(), _moveItems.begin(), _moveItems.end());
    _layout->prepareForCollectionViewUpdates(items);
}

namespace {

// One view's part in the animation. The start is applied at once and the end inside the animation;
// either may be null, and that step is then skipped.
struct AnimationRecord {
    std::shared_ptr<CXCollectionReusableView> view;
    CXLayoutAttributesPtr start;
    CXLayoutAttributesPtr end;
};

CXLayoutAttributesPtr transparentCopy(const CXLayoutAttributesPtr& attributes)
{
    if (!attributes)
        return nullptr;
    // Alpha is changed on a copy because the original may still be in use by the view or the
    // layout.
    auto copy = attributes->copy();
    copy->setAlpha(0);
    return copy;
}

} // namespace

// Moves views from the old dictionary to a new one while noting where each starts and ends: first
// the listed operations, then what stays, then cells that scroll into view. Only then are the
// dictionaries exchanged and the records animated. Views that leave are recycled when the
// animation is over.
void CXCollectionView::updateWithItems(
    const std::vector<CXCollectionViewUpdateItem>& items, const std::vector<long>& sectionOldToNew)
{
    auto keep = self();
    prepareLayoutForUpdates();
    auto& oldModel = _update->oldModel;
    auto& newModel = _update->newModel;
    std::vector<AnimationRecord> records;
    // Keyed by new positions, while _allVisibleViewsDict still uses old ones. Keeping them apart
    // stops item 3 before the update from being taken for item 3 after it.
    ViewsDict newVisible;
    // Views that leave, grouped by category. They stay on screen here until the animation ends,
    // since queueing them at once would remove them before they could fade.
    std::map<uint32_t, std::vector<std::shared_ptr<CXCollectionReusableView>>> recycle { { 0, {} }, { 2, {} },
        { 1, {} } };
    CGRect visible = visibleBoundRects();
    auto layout = _layout;

    auto deleteItem = [&](NSIndexPath path) {
        auto end = layout ? layout->finalLayoutAttributesForDisappearingItemAtIndexPath(path) : nullptr;
        auto found
            = _allVisibleViewsDict.find(CXCollectionViewItemKey::collectionItemKeyForCellWithIndexPath(path));
        if (found == _allVisibleViewsDict.end())
            return;
        auto view = found->second;
        auto start = view->layoutAttributes();
        // When the layout names no end, the cell fades out where it stands.
        if (!end)
            end = transparentCopy(start);
        records.push_back({ view, start, end });
        // Taking it out keeps the later pass from treating it as a cell that stays. It also makes
        // a repeated delete harmless, as when deleteSections lists both the items and their
        // section: the second finds no view.
        _allVisibleViewsDict.erase(found);
        recycle[CXCollectionViewItemTypeCell].push_back(view);
    };
    auto addCell
        = [&](NSIndexPath path, const CXLayoutAttributesPtr& start, const CXLayoutAttributesPtr& end) {
              auto cell = createPreparedCellForItemAtIndexPath(path, start);
              if (!cell)
                  return;
              addControlledSubview(cell);
              auto key = CXCollectionViewItemKey::collectionItemKeyForCellWithIndexPath(path);
              // If a cell already holds this key, it is handed over for recycling instead of being
              // overwritten and left on screen.
              if (auto previous = newVisible.find(key); previous != newVisible.end())
                  recycle[CXCollectionViewItemTypeCell].push_back(previous->second);
              newVisible[key] = cell;
              records.push_back({ cell, start, end });
          };

    for (auto& item : items) {
        // Only section deletes act here, spread over the items the old model has. Items of
        // inserted and moved sections are handled by the index map and the visible pass below.
        if (item.isSectionOperation()) {
            if (item.updateAction == CXCollectionUpdateActionDelete) {
                long s = item.indexPathBeforeUpdate->section;
                for (long i = 0, n = oldModel->numberOfItemsInSection(s); i < n; ++i)
                    deleteItem(NSIndexPath::indexPathForItem(i, s));
            }
            continue;
        }
        if (item.updateAction == CXCollectionUpdateActionDelete) {
            deleteItem(*item.indexPathBeforeUpdate);
        } else if (item.updateAction == CXCollectionUpdateActionInsert) {
            NSIndexPath path = *item.indexPathAfterUpdate;
            auto start = layout ? layout->initialLayoutAttributesForAppearingItemAtIndexPath(path) : nullptr;
            auto end = layout ? layout->layoutAttributesForItemAtIndexPath(path) : nullptr;
            // A cell is made if it is in view at either end of its movement, so one that slides in
            // from outside or out of view is animated as well.
            if ((start && CGRectIntersectsRect(start->frame(), visible))
                || (end && CGRectIntersectsRect(end->frame(), visible))) {
                if (!start)
                    start = transparentCopy(end);
                addCell(path, start, end);
            }
        } else if (item.updateAction == CXCollectionUpdateActionMove) {
            NSIndexPath from = *item.indexPathBeforeUpdate, to = *item.indexPathAfterUpdate;
            auto end = layout ? layout->layoutAttributesForItemAtIndexPath(to) : nullptr;
            auto found = _allVisibleViewsDict.find(
                CXCollectionViewItemKey::collectionItemKeyForCellWithIndexPath(from));
            // A visible cell keeps its view and moves from where it is now to its new key. One
            // that was out of view has no view to move, so a new cell fades in at the destination.
            if (found != _allVisibleViewsDict.end()) {
                auto view = found->second;
                _allVisibleViewsDict.erase(found);
                auto key = CXCollectionViewItemKey::collectionItemKeyForCellWithIndexPath(to);
                newVisible[key] = view;
                records.push_back({ view, view->layoutAttributes(), end });
            } else {
                addCell(to, transparentCopy(end), end);
            }
        }
    }

    // What stays: cells follow their item, supplementary views their section; the rest is recycled.
    for (auto& [key, view] : _allVisibleViewsDict) {
        if (key.type == CXCollectionViewItemTypeCell) {
            size_t old = oldModel->globalIndexForItemAtIndexPath(key.indexPath);
            size_t now = old < _update->oldToNewIndexMap.size() ? _update->oldToNewIndexMap[old] : NSNotFound;
            auto newKey = key;
            if (now != NSNotFound)
                newKey = key.withIndexPath(newModel->indexPathForItemAtGlobalIndex(long(now)));
            // A cell is given up if its item has no new place, as in a reloaded section, or if an
            // operation above has already filled that place.
            if (now == NSNotFound || newVisible.count(newKey)) {
                recycle[CXCollectionViewItemTypeCell].push_back(view);
                continue;
            }
            auto start = layout ? layout->initialLayoutAttributesForAppearingItemAtIndexPath(key.indexPath)
                                : nullptr;
            auto end = layout ? layout->layoutAttributesForItemAtIndexPath(newKey.indexPath) : nullptr;
            records.push_back({ view, start, end });
            newVisible[newKey] = view;
        } else if (key.type == CXCollectionViewItemTypeSupplementaryView) {
            long section = key.indexPath.section;
            long now = section >= 0 && size_t(section) < sectionOldToNew.size()
                ? sectionOldToNew[size_t(section)]
                : -1;
            // Only the section number changes; the item number within it stays. For a section that
            // is gone the path is built with -1, but the test below rejects it before it is used.
            auto newKey = key.withIndexPath(NSIndexPath::indexPathForItem(key.indexPath.item(), now));
            if (now < 0 || newVisible.count(newKey)) {
                recycle[CXCollectionViewItemTypeSupplementaryView].push_back(view);
                continue;
            }
            auto start = view->layoutAttributes();
            // The kind comes from the view's attributes if they carry one, otherwise from the key.
            std::string kind
                = start && start->elementKind() ? *start->elementKind() : key.identifier.value_or("");
            auto end = layout ? layout->layoutAttributesForSupplementaryViewOfKind(kind, newKey.indexPath)
                              : nullptr;
            records.push_back({ view, start, end });
            newVisible[newKey] = view;
        } else {
            // Decoration views are not followed through an update; the layout pass requested at
            // the end brings them back.
            recycle[CXCollectionViewItemTypeDecorationView].push_back(view);
        }
    }

    // Cells that come into view without an operation of their own.
    if (layout) {
        for (auto& attributes : layout->layoutAttributesForElementsInRect(visible)) {
            if (!attributes->isCell())
                continue;
            auto key = CXCollectionViewItemKey::collectionItemKeyForLayoutAttributes(*attributes);
            if (newVisible.count(key))
                continue;
            auto start = layout->initialLayoutAttributesForAppearingItemAtIndexPath(attributes->indexPath());
            // Without special appearing attributes the cell starts where it ends, so it is simply
            // there and does not move.
            addCell(attributes->indexPath(), start ? start : attributes, attributes);
        }
    }

    _allVisibleViewsDict = std::move(newVisible);
    // Applied outside the animation block, so these become the values from which the animation
    // starts.
    for (auto& record : records)
        if (record.start)
            record.view->applyLayoutAttributes(record.start);

    // The completion block must not keep the collection view alive just to recycle its cells.
    std::weak_ptr<CXCollectionView> weak = self();
    // Taken out before the animation starts, so it is called once and an update begun meanwhile
    // can store its own.
    auto completion = std::move(_updateCompletionHandler);
    _updateCompletionHandler = nullptr;
    UIView::animateWithDuration(
        0.3,
        [&] {
            _flags.updatingLayout = true;
            CATransaction::begin();
            CATransaction::setAnimationDuration(0.3);
            // The block holds its own copy of the recycle lists, which keeps the leaving views
            // alive until they can be queued.
            CATransaction::setCompletionBlock([weak, recycle] {
                auto view = weak.lock();
                if (!view)
                    return;
                for (auto& [category, views] : recycle)
                    for (auto& element : views) {
                        if (category == CXCollectionViewItemTypeCell)
                            view->reuseCell(element);
                        else if (category == CXCollectionViewItemTypeSupplementaryView)
                            view->reuseSupplementaryView(element);
                        else
                            view->reuseDecorationView(element);
                    }
                view->_flags.updatingLayout = false;
                // Elements the batch did not make (headers of new sections) come with the next pass.
                view->setNeedsLayout();
            });
            for (auto& record : records)
                if (record.end)
                    record.view->applyLayoutAttributes(record.end);
            CATransaction::commit();
        },
        [completion](bool finished) {
            if (completion)
                completion(finished);
        });
    // Called once the animation has been set up, not when it ends; all the attributes it needs
    // have been collected by then.
    if (layout)
        layout->finalizeCollectionViewUpdates();
}

// Layout changes.

namespace {

// Asks either layout for the same element, so that its place before and after a change can be
// compared. The kind is not used for cells.
CXLayoutAttributesPtr attributesFromLayout(
    CXCollectionViewLayout& layout, const CXCollectionViewItemKey& key, const std::string& kind)
{
    switch (key.type) {
    case CXCollectionViewItemTypeCell:
        return layout.layoutAttributesForItemAtIndexPath(key.indexPath);
    case CXCollectionViewItemTypeSupplementaryView:
        return layout.layoutAttributesForSupplementaryViewOfKind(kind, key.indexPath);
    default:
        return layout.layoutAttributesForDecorationViewOfKind(kind, key.indexPath);
    }
}

} // namespace

void CXCollectionView::setCollectionViewLayout(std::shared_ptr<CXCollectionViewLayout> layout, bool animated)
{
    if (layout == _layout)
        return;
    auto keep = self();
    // With no area, no first layout yet, or a layout missing on either side, there are no two
    // states to animate between. The layout is just exchanged, and the scheduled pass builds the
    // views.
    if (CGRectIsEmpty(bounds()) || !_flags.doneFirstLayout || !layout || !_layout) {
        if (_layout)
            _layout->setCollectionView(nullptr);
        _collectionViewData = CXCollectionViewData::make(self(), layout);
        if (layout)
            layout->setCollectionView(self());
        _layout = std::move(layout);
        _flags.scheduledUpdateVisibleCells = true;
        _flags.scheduledUpdateVisibleCellLayoutAttributes = false;
        setNeedsDisplay();
        return;
    }
    auto oldLayout = _layout;
    // Linked before the data is loaded, because a layout reads bounds and counts from its
    // collection view. _layout itself still points to the old layout until the last line.
    layout->setCollectionView(self());
    auto newData = CXCollectionViewData::make(self(), layout);
    _collectionViewData = newData;
    newData->prepareToLoadData();

    // A selected cell stays in front while the views move.
    std::set<CXCollectionViewItemKey> visibleKeys;
    // Copied now, because views of entering elements are added to the dictionary further down and
    // would no longer be told apart from those already shown.
    for (auto& [key, view] : _allVisibleViewsDict)
        visibleKeys.insert(key);
    std::vector<CXCollectionViewItemKey> front;
    for (auto& path : _indexPathsForSelectedItems) {
        auto key = CXCollectionViewItemKey::collectionItemKeyForCellWithIndexPath(path);
        if (visibleKeys.count(key))
            front.push_back(key);
    }
    // With no selected cell in view, the first element in key order takes the front place.
    if (front.empty() && !visibleKeys.empty())
        front.push_back(*visibleKeys.begin());
    if (!front.empty())
        bringSubviewToFront(_allVisibleViewsDict[front.front()].get());

    // Keep the item at the centre in view.
    CGPoint target = contentOffset();
    CGRect b = bounds();
    // The bounds' origin is the scroll offset, so their middle is already a point in the content.
    auto centreItem = indexPathForItemAtPoint({ CGRectGetMidX(b), CGRectGetMidY(b) });
    if (!centreItem) {
        auto items = indexPathsForVisibleItems();
        // If the centre lies between items, the middle one of the visible items is used: of 5, the
        // one at index 2.
        if (!items.empty())
            centreItem = items[items.size() / 2];
    }
    if (centreItem)
        if (auto attributes = layout->layoutAttributesForItemAtIndexPath(*centreItem)) {
            // Centred on both axes, the rectangle has the size of the bounds, so its origin can be
            // used directly as the scroll offset.
            CGRect r = makeRect(attributes->frame(),
                CXCollectionViewScrollPositionCenteredVertically
                    | CXCollectionViewScrollPositionCenteredHorizontally);
            target = r.origin;
        }
    // Within the new layout's range: raised to 0 and lowered to where the new content's far edge
    // meets the bounds' (a narrower content must not leave the view scrolled past its end).
    CGSize contentSize = newData->collectionViewContentRect().size;
    UIEdgeInsets inset = contentInset();
    target.x = std::max<CGFloat>(0, std::min<CGFloat>(target.x, contentSize.width + inset.right - b.size.width));
    // With content 2000 high, a bottom inset of 20 and bounds 600 high, the largest offset is
    // 1420, so 1700 becomes 1420. The maximum is taken last, so content shorter than the bounds
    // gives 0 and not a negative offset.
    target.y = std::max<CGFloat>(0, std::min<CGFloat>(target.y, contentSize.height + inset.bottom - b.size.height));

    // An element's attributes in the old layout and in the new one.
    struct Infos {
        CXLayoutAttributesPtr previous;
        CXLayoutAttributesPtr next;
    };
    std::map<CXCollectionViewItemKey, Infos> infos;
    // What the new layout shows at the target. Every view whose key is not in it is recycled at
    // the end.
    std::set<CXCollectionViewItemKey> newlyVisible;
    auto attributesInTarget = newData->layoutAttributesForElementsInRect({ target, b.size });
    for (auto& attributes : attributesInTarget) {
        auto key = CXCollectionViewItemKey::collectionItemKeyForLayoutAttributes(*attributes);
        newlyVisible.insert(key);
        std::string kind = attributes->elementKind().value_or("");
        auto previous = attributesFromLayout(*oldLayout, key, kind);
        auto next = attributesFromLayout(*layout, key, kind);
        // An entering element needs both ends: without a place in the old layout there is nothing
        // for it to move from.
        if (previous && next)
            infos[key] = { previous, next };
    }
    for (auto& key : visibleKeys) {
        auto& view = _allVisibleViewsDict[key];
        // Each category keeps its kind elsewhere: supplementary views in their attributes,
        // decoration views in their reuse identifier, and cells have none.
        std::string kind;
        if (key.type == CXCollectionViewItemTypeSupplementaryView)
            kind = view->layoutAttributes() ? view->layoutAttributes()->elementKind().value_or("")
                                            : std::string();
        else if (key.type == CXCollectionViewItemTypeDecorationView)
            kind = view->reuseIdentifier();
        infos[key]
            = { attributesFromLayout(*oldLayout, key, kind), attributesFromLayout(*layout, key, kind) };
    }
    for (auto& [key, info] : infos) {
        auto found = _allVisibleViewsDict.find(key);
        if (found != _allVisibleViewsDict.end()) {
            // Visible cells are set to their exact old place, so the movement starts there.
            if (key.type == CXCollectionViewItemTypeCell && info.previous)
                found->second->applyLayoutAttributes(info.previous);
            continue;
        }
        if (!info.previous)
            continue;
        std::shared_ptr<CXCollectionReusableView> view;
        std::string kind = info.previous->elementKind().value_or("");
        // Entering views are made with their old attributes. The decoration dequeue reads _layout,
        // which is still the old layout here, so it uses that layout's registrations and places
        // the view where it was.
        if (key.type == CXCollectionViewItemTypeCell)
            view = createPreparedCellForItemAtIndexPath(key.indexPath, info.previous);
        else if (key.type == CXCollectionViewItemTypeSupplementaryView)
            view = createPreparedSupplementaryViewForElementOfKind(
                kind, info.previous->indexPath(), info.previous);
        else
            view = dequeueReusableOrCreateDecorationViewOfKind(kind, key.indexPath);
        if (!view)
            continue;
        _allVisibleViewsDict[key] = view;
        addControlledSubview(view);
    }

    // Elements without a view are passed over; the others are told before and after their new
    // attributes are applied, with both layouts still at hand.
    auto applyNewLayout = [this, infos, oldLayout, layout] {
        for (auto& [key, info] : infos) {
            auto found = _allVisibleViewsDict.find(key);
            if (found == _allVisibleViewsDict.end())
                continue;
            found->second->willTransitionFromLayout(oldLayout.get(), layout.get());
            if (info.next)
                found->second->applyLayoutAttributes(info.next);
            found->second->didTransitionFromLayout(oldLayout.get(), layout.get());
        }
    };
    auto freeUnused = [this, newlyVisible] {
        // Collected first, because erasing from the dictionary while walking it would invalidate
        // the loop's iterator.
        std::vector<std::pair<CXCollectionViewItemKey, std::shared_ptr<CXCollectionReusableView>>> gone;
        for (auto& entry : _allVisibleViewsDict)
            if (!newlyVisible.count(entry.first))
                gone.push_back(entry);
        for (auto& [key, view] : gone) {
            // Taken out of the visible dictionary before it is queued, so a view is not listed as
            // shown and as free at the same time.
            _allVisibleViewsDict.erase(key);
            if (key.type == CXCollectionViewItemTypeCell)
                reuseCell(view);
            else if (key.type == CXCollectionViewItemTypeSupplementaryView)
                reuseSupplementaryView(view);
            else
                reuseDecorationView(view);
        }
    };
    if (animated) {
        // freeUnused holds a plain pointer to the view, so the completion may call it only after
        // the weak reference has been locked.
        std::weak_ptr<CXCollectionView> weak = self();
        UIView::animateWithDuration(
            0.3,
            [&] {
                _flags.updatingLayout = true;
                setContentOffset(target);
                setContentSize(contentSize);
                applyNewLayout();
            },
            [weak, freeUnused, target, contentSize](bool) {
                auto view = weak.lock();
                if (!view)
                    return;
                freeUnused();
                view->_flags.updatingLayout = false;
                // If something else scrolled or resized the content during the animation, the
                // views placed for the target no longer fit, and a layout pass follows at once.
                if (view->contentOffset() != target || view->UIScrollView::contentSize() != contentSize)
                    view->layoutSubviews();
            });
    } else {
        // The same steps without animation; as nothing has to stay visible on its way out, unused
        // views are freed immediately.
        setContentOffset(target);
        setContentSize(contentSize);
        applyNewLayout();
        freeUnused();
    }
    // Unlinked only now, since the transition calls above still hand the old layout to the views.
    oldLayout->setCollectionView(nullptr);
    _layout = layout;
}
