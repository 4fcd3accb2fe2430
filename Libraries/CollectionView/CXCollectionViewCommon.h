// Shared names of the collection view engine: element categories, kinds, update actions, the
// section marker of index paths and the registration of view classes by name.
#pragma once

#include "Platform/Foundation/NSRange.h"
#include "Platform/Graphics/CGGeometry.h"
#include "Platform/UIKit/NSIndexPath.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CXCollectionReusableView;

enum CXCollectionViewItemType : uint32_t {
    CXCollectionViewItemTypeCell = 0,
    CXCollectionViewItemTypeSupplementaryView = 1,
    CXCollectionViewItemTypeDecorationView = 2,
};

enum CXCollectionUpdateAction : int32_t {
    CXCollectionUpdateActionInsert = 0,
    CXCollectionUpdateActionDelete = 1,
    CXCollectionUpdateActionReload = 2,
    CXCollectionUpdateActionMove = 3,
};

inline constexpr const char* CXCollectionElementKindCell = "UICollectionElementKindCell";
inline constexpr const char* CXCollectionElementKindSectionHeader = "UICollectionElementKindSectionHeader";
inline constexpr const char* CXCollectionElementKindSectionFooter = "UICollectionElementKindSectionFooter";

// The item of an index path that stands for its whole section.
inline constexpr long CXSectionItem = long(NSNotFound);
inline NSIndexPath CXIndexPathForSection(long section)
{
    return NSIndexPath::indexPathForItem(CXSectionItem, section);
}

// The platform's hash of an index path: stable within a run, equal for equal paths.
inline uint32_t CXIndexPathHash(NSIndexPath path)
{
    return uint32_t(path.section) * 1000003u ^ uint32_t(path.row);
}

// A view class registered for cells, supplementary or decoration views: its registry name and a
// factory taking the frame ("new" is the factory with the zero rectangle). The names
// "UICollectionViewCell" and "UICollectionReusableView" stand for the engine's own classes.
struct CXReusableViewClass {
    std::string name;
    std::function<std::shared_ptr<CXCollectionReusableView>(CGRect frame)> factory;

    bool empty() const { return name.empty() && !factory; }
    bool operator==(const CXReusableViewClass& other) const { return name == other.name; }
};

// The registration of a C++ view class T (derived from CXCollectionReusableView, with a static
// make(CGRect)) under its own name.
template <typename T> CXReusableViewClass CXViewClass(std::string name)
{
    return { std::move(name),
        [](CGRect frame) { return std::static_pointer_cast<CXCollectionReusableView>(T::make(frame)); } };
}
