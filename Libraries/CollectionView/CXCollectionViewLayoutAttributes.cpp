/*
 * Builds attributes objects for cells, supplementary views and decoration views, and derives their
 * dependent geometry. Each factory stamps a category, a kind and an index path on a blank object
 * from make, and isEqual compares just those three values. Geometry goes through setters that also
 * write derived fields, so the order in which copy calls them matters.
 */
#include "Libraries/CollectionView/CXCollectionViewLayoutAttributes.h"

#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UIKitGeometry.h"

std::shared_ptr<CXCollectionViewLayoutAttributes> CXCollectionViewLayoutAttributes::make()
{
    return std::shared_ptr<CXCollectionViewLayoutAttributes>(new CXCollectionViewLayoutAttributes());
}

std::shared_ptr<CXCollectionViewLayoutAttributes> CXCollectionViewLayoutAttributes::makeEmpty() const
{
    return make();
}

std::shared_ptr<CXCollectionViewLayoutAttributes>
CXCollectionViewLayoutAttributes::layoutAttributesForCellWithIndexPath(NSIndexPath indexPath)
{
    auto a = make();
    // Cells get a fixed kind of their own, because isEqual answers false for an object that has
    // none.
    a->setElementKind(std::string(CXCollectionElementKindCell));
    a->setElementCategory(CXCollectionViewItemTypeCell);
    a->setIndexPath(indexPath);
    return a;
}

std::shared_ptr<CXCollectionViewLayoutAttributes>
CXCollectionViewLayoutAttributes::layoutAttributesForSupplementaryViewOfKind(
    const std::string& kind, NSIndexPath indexPath)
{
    auto a = make();
    a->setElementCategory(CXCollectionViewItemTypeSupplementaryView);
    a->setElementKind(kind);
    a->setIndexPath(indexPath);
    return a;
}

std::shared_ptr<CXCollectionViewLayoutAttributes>
CXCollectionViewLayoutAttributes::layoutAttributesForDecorationViewOfKind(
    const std::string& kind, NSIndexPath indexPath)
{
    auto a = make();
    a->setElementCategory(CXCollectionViewItemTypeDecorationView);
    a->setElementKind(kind);
    a->setIndexPath(indexPath);
    return a;
}

std::shared_ptr<CXCollectionViewLayoutAttributes> CXCollectionViewLayoutAttributes::copy() const
{
    // setFrame has to run before setCenter and setSize: it overwrites both of those fields, so run
    // last it would discard the values just copied.
    auto c = makeEmpty();
    c->setIndexPath(_indexPath);
    c->setElementKind(_elementKind);
    c->setElementCategory(_elementCategory);
    c->setFrame(_frame);
    c->setCenter(_center);
    c->setSize(_size);
    c->setTransform3D(_transform3D);
    c->setAlpha(_alpha);
    c->setZIndex(_zIndex);
    c->setHidden(_hidden);
    return c;
}

bool CXCollectionViewLayoutAttributes::isEqual(const CXCollectionViewLayoutAttributes& other) const
{
    // This holds even for an object compared with itself, so a blank one from make matches nothing
    // until its kind is set.
    if (!_elementKind || !other._elementKind)
        return false;
    return _elementCategory == other._elementCategory && *_elementKind == *other._elementKind
        && _indexPath == other._indexPath;
}

uint32_t CXCollectionViewLayoutAttributes::hash() const
{
    // The category is left out, so two elements that differ in category alone share a hash and
    // isEqual separates them. Equal objects have the same kind and path, and so the same hash.
    uint32_t kindHash = _elementKind ? uint32_t(std::hash<std::string> {}(*_elementKind)) : 0;
    return kindHash * 31u + CXIndexPathHash(_indexPath);
}

std::string CXCollectionViewLayoutAttributes::description() const
{
    return stringWithFormat("<%@: %p frame:%@ indexPath:%@ elementKind:%@>", className(),
        static_cast<const void*>(this), NSStringFromCGRect(_frame), _indexPath.description(),
        _elementKind ? *_elementKind : std::string("(null)"));
}

void CXCollectionViewLayoutAttributes::setFrame(CGRect frame)
{
    _frame = frame;
    _size = frame.size;
    // A frame at (10, 20) of size 100 by 40 gives the center (60, 40).
    _center = { CGRectGetMidX(frame), CGRectGetMidY(frame) };
}

void CXCollectionViewLayoutAttributes::setCenter(CGPoint center)
{
    _center = center;
    // The size stays and the origin moves: with size 100 by 40, a center of (60, 40) puts the
    // origin at (10, 20).
    _frame.origin = { center.x - _frame.size.width * 0.5, center.y - _frame.size.height * 0.5 };
}

void CXCollectionViewLayoutAttributes::setSize(CGSize size)
{
    _size = size;
    _frame.size = size;
}
