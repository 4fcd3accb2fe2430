// CXCollectionViewUpdateItem: one operation of a batch update (insert, delete, reload, move) with
// the index path before and after it. A section operation has paths whose item is CXSectionItem.
// A value.
#pragma once

#include "Libraries/CollectionView/CXCollectionViewCommon.h"

#include <memory>
#include <optional>
#include <string>

class Object;

enum NSComparisonResult { NSOrderedAscending = -1, NSOrderedSame = 0, NSOrderedDescending = 1 };

struct CXCollectionViewUpdateItem {
    std::optional<NSIndexPath> indexPathBeforeUpdate;
    std::optional<NSIndexPath> indexPathAfterUpdate;
    int32_t updateAction { CXCollectionUpdateActionInsert };
    // Carried for callers; the engine never sets or reads it.
    std::shared_ptr<Object> gap;

    static CXCollectionViewUpdateItem makeWithInitialIndexPath(
        std::optional<NSIndexPath> initial, std::optional<NSIndexPath> final, int32_t action)
    {
        return { initial, final, action, nullptr };
    }
    // Insert: after = path; delete: before = path; reload: both. Any other action: none.
    static std::optional<CXCollectionViewUpdateItem> makeWithAction(int32_t action, NSIndexPath path);
    static CXCollectionViewUpdateItem makeWithOldIndexPath(NSIndexPath oldPath, NSIndexPath newPath)
    {
        return { oldPath, newPath, CXCollectionUpdateActionMove, nullptr };
    }

    bool isSectionOperation() const;
    NSComparisonResult compareIndexPaths(const CXCollectionViewUpdateItem& other) const;
    NSComparisonResult inverseCompareIndexPaths(const CXCollectionViewUpdateItem& other) const
    {
        return NSComparisonResult(-int(compareIndexPaths(other)));
    }
    std::string description() const;
};
