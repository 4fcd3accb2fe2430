// CXCollectionViewItemKey: names one element (a cell, a supplementary view or a decoration view at
// an index path, with its kind) and keys the dictionaries of visible views and of attributes. A
// value: copies are equal, equal keys hash alike.
#pragma once

#include "Libraries/CollectionView/CXCollectionViewLayoutAttributes.h"

#include <optional>
#include <string>
#include <tuple>

struct CXCollectionViewItemKey {
    uint32_t type { CXCollectionViewItemTypeCell };
    NSIndexPath indexPath;
    std::optional<std::string> identifier;

    static CXCollectionViewItemKey collectionItemKeyForCellWithIndexPath(NSIndexPath indexPath)
    {
        return { CXCollectionViewItemTypeCell, indexPath, std::string(CXCollectionElementKindCell) };
    }
    static CXCollectionViewItemKey collectionItemKeyForLayoutAttributes(
        const CXCollectionViewLayoutAttributes& attributes)
    {
        return { attributes.representedElementCategory(), attributes.indexPath(),
            attributes.representedElementKind() };
    }

    // (hash of the index path + type) x 31 + hash of the identifier, wrapping.
    uint32_t hash() const;
    std::string description() const;
    CXCollectionViewItemKey withIndexPath(NSIndexPath path) const { return { type, path, identifier }; }

    bool operator==(const CXCollectionViewItemKey& other) const
    {
        return type == other.type && indexPath == other.indexPath && identifier == other.identifier;
    }
    // An order for ordered containers: by category, then index path, then kind.
    bool operator<(const CXCollectionViewItemKey& other) const
    {
        return std::tie(type, indexPath, identifier)
            < std::tie(other.type, other.indexPath, other.identifier);
    }
};
