/*
 * Represents single steps of a batch update and orders steps of the same kind. The action decides
 * which of the two index paths makeWithAction fills, and compareIndexPaths reads the side that
 * belongs to the action. Section steps are recognised by the item value in their paths and are
 * ordered by section alone.
 */
#include "Libraries/CollectionView/CXCollectionViewUpdateItem.h"

#include "Platform/Foundation/NSString.h"

std::optional<CXCollectionViewUpdateItem> CXCollectionViewUpdateItem::makeWithAction(
    int32_t action, NSIndexPath path)
{
    switch (action) {
    case CXCollectionUpdateActionInsert:
        return makeWithInitialIndexPath(std::nullopt, path, action);
    case CXCollectionUpdateActionDelete:
        return makeWithInitialIndexPath(path, std::nullopt, action);
    case CXCollectionUpdateActionReload:
        return makeWithInitialIndexPath(path, path, action);
    default:
        return std::nullopt;
    }
}

bool CXCollectionViewUpdateItem::isSectionOperation() const
{
    // An absent path counts as item 0, so an insert is judged by its after path and a delete by
    // its before path.
    long before = indexPathBeforeUpdate ? indexPathBeforeUpdate->item() : 0;
    long after = indexPathAfterUpdate ? indexPathAfterUpdate->item() : 0;
    return before == CXSectionItem || after == CXSectionItem;
}

NSComparisonResult CXCollectionViewUpdateItem::compareIndexPaths(
    const CXCollectionViewUpdateItem& other) const
{
    std::optional<NSIndexPath> mine, theirs;
    // The action of this step picks the side for both. Reloads and moves pick none, so they
    // compare as the same as everything.
    if (updateAction == CXCollectionUpdateActionDelete) {
        mine = indexPathBeforeUpdate;
        theirs = other.indexPathBeforeUpdate;
    } else if (updateAction == CXCollectionUpdateActionInsert) {
        mine = indexPathAfterUpdate;
        theirs = other.indexPathAfterUpdate;
    }
    // Comparing an insert with a delete built by makeWithAction ends here too, since the other
    // step lacks the path on the chosen side.
    if (!mine || !theirs)
        return NSOrderedSame;
    if (isSectionOperation()) {
        if (mine->section == theirs->section)
            return NSOrderedSame;
        return mine->section < theirs->section ? NSOrderedAscending : NSOrderedDescending;
    }
    if (*mine == *theirs)
        return NSOrderedSame;
    return *mine < *theirs ? NSOrderedAscending : NSOrderedDescending;
}

std::string CXCollectionViewUpdateItem::description() const
{
    static const char* const names[] = { "insert", "delete", "reload", "move" };
    // The action is used as an index into names, so the range check must come first.
    std::string name = updateAction >= 0 && updateAction < 4 ? names[updateAction] : "(null)";
    auto path
        = [](const std::optional<NSIndexPath>& p) { return p ? p->description() : std::string("(null)"); };
    return stringWithFormat("Index path before update (%@) index path after update (%@) action (%@).",
        path(indexPathBeforeUpdate), path(indexPathAfterUpdate), name);
}
