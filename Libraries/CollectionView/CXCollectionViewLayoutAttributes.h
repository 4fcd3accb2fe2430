// CXCollectionViewLayoutAttributes: where one element goes (geometry, transform, opacity,
// stacking, visibility) and what it is (index path, category, kind). Frame, center and size stay
// consistent through their setters; everything else is a plain store. Two attributes are equal
// when they name the same element (category, kind and index path), whatever their geometry; an
// object without a kind is equal to nothing. Main thread only.
#pragma once

#include "Libraries/CollectionView/CXCollectionViewCommon.h"
#include "Platform/Foundation/Object.h"
#include "Platform/UIKit/CATransform3D.h"

#include <optional>

class CXCollectionViewLayoutAttributes : public Object {
public:
    // Category cell, no kind, alpha 1, identity transform, z-index 0, not hidden.
    static std::shared_ptr<CXCollectionViewLayoutAttributes> make();
    static std::shared_ptr<CXCollectionViewLayoutAttributes> layoutAttributesForCellWithIndexPath(
        NSIndexPath indexPath);
    static std::shared_ptr<CXCollectionViewLayoutAttributes> layoutAttributesForSupplementaryViewOfKind(
        const std::string& kind, NSIndexPath indexPath);
    static std::shared_ptr<CXCollectionViewLayoutAttributes> layoutAttributesForDecorationViewOfKind(
        const std::string& kind, NSIndexPath indexPath);

    // A new object of the same class with every property copied through the setters.
    std::shared_ptr<CXCollectionViewLayoutAttributes> copy() const;
    bool isEqual(const CXCollectionViewLayoutAttributes& other) const;
    uint32_t hash() const;
    std::string description() const override;

    CGRect frame() const { return _frame; }
    void setFrame(CGRect frame);
    CGPoint center() const { return _center; }
    void setCenter(CGPoint center);
    CGSize size() const { return _size; }
    void setSize(CGSize size);
    const CATransform3D& transform3D() const { return _transform3D; }
    void setTransform3D(const CATransform3D& transform) { _transform3D = transform; }
    float alpha() const { return _alpha; }
    void setAlpha(float alpha) { _alpha = alpha; }
    int32_t zIndex() const { return _zIndex; }
    void setZIndex(int32_t zIndex) { _zIndex = zIndex; }
    bool isHidden() const { return _hidden; }
    void setHidden(bool hidden) { _hidden = hidden; }
    NSIndexPath indexPath() const { return _indexPath; }
    void setIndexPath(NSIndexPath indexPath) { _indexPath = indexPath; }
    uint32_t elementCategory() const { return _elementCategory; }
    void setElementCategory(uint32_t category) { _elementCategory = category; }
    const std::optional<std::string>& elementKind() const { return _elementKind; }
    void setElementKind(std::optional<std::string> kind) { _elementKind = std::move(kind); }

    uint32_t representedElementCategory() const { return _elementCategory; }
    const std::optional<std::string>& representedElementKind() const { return _elementKind; }
    bool isCell() const { return _elementCategory == CXCollectionViewItemTypeCell; }
    bool isSupplementaryView() const { return _elementCategory == CXCollectionViewItemTypeSupplementaryView; }
    bool isDecorationView() const { return _elementCategory == CXCollectionViewItemTypeDecorationView; }

protected:
    CXCollectionViewLayoutAttributes() = default;
    // A fresh object of this object's own class (subclasses override it so copies keep their class).
    virtual std::shared_ptr<CXCollectionViewLayoutAttributes> makeEmpty() const;

private:
    struct {
        unsigned isCellKind : 1;
        unsigned isDecorationView : 1;
        unsigned isHidden : 1;
    } _layoutFlags {};
    [[maybe_unused]] char filler[20] {};
    bool _hidden { false };
    float _alpha { 1 };
    int32_t _zIndex { 0 };
    NSIndexPath _indexPath;
    uint32_t _elementCategory { CXCollectionViewItemTypeCell };
    std::optional<std::string> _elementKind;
    CGPoint _center;
    CGSize _size;
    CGRect _frame;
    CATransform3D _transform3D;
};

using CXLayoutAttributesPtr = std::shared_ptr<CXCollectionViewLayoutAttributes>;
