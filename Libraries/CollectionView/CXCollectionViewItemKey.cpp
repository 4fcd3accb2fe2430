/*
 * Computes the hash and the debug text of an element key.
 */
#include "Libraries/CollectionView/CXCollectionViewItemKey.h"

#include "Platform/Foundation/NSString.h"

uint32_t CXCollectionViewItemKey::hash() const
{
    // A missing identifier counts as 0, and a wider string hash keeps only its low 32 bits, so
    // unequal keys may share a hash and equality decides.
    uint32_t identifierHash = identifier ? uint32_t(std::hash<std::string> {}(*identifier)) : 0;
    return (CXIndexPathHash(indexPath) + type) * 31u + identifierHash;
}

std::string CXCollectionViewItemKey::description() const
{
    static const char* const names[] = { "Cell", "Supplementary", "Decoration" };
    const char* name = type < 3 ? names[type] : "<INVALID>";
    return stringWithFormat("<%@: %p Type = %@ Identifier=%@ IndexPath = %@>", "CXCollectionViewItemKey",
        static_cast<const void*>(this), name, identifier ? *identifier : std::string("(null)"),
        indexPath.description());
}
