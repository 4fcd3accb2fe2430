// CXCollectionViewLayout: the abstract base of the engine's layouts. It names what the collection
// view asks (attributes in a rectangle, of one item, supplementary or decoration view, content
// size), keeps the decoration view registrations, and gives the default start and end attributes
// of items that appear or disappear during a batch update (filled by prepareForCollectionViewUpdates
// and emptied by finalizeCollectionViewUpdates). Holds its collection view weakly; the collection
// view sets itself on the layout it is given. Main thread only.
#pragma once

#include "Libraries/CollectionView/CXCollectionViewItemKey.h"
#include "Libraries/CollectionView/CXCollectionViewLayoutAttributes.h"
#include "Libraries/CollectionView/CXCollectionViewUpdateItem.h"
#include "Platform/Foundation/NSCoder.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

class CXCollectionView;
class UINib;

class CXCollectionViewLayout : public Object, public NSCoding {
public:
    static std::shared_ptr<CXCollectionViewLayout> make();

    std::shared_ptr<CXCollectionView> collectionView() const { return _collectionView.lock(); }
    void setCollectionView(const std::shared_ptr<CXCollectionView>& collectionView)
    {
        _collectionView = collectionView;
    }

    // Hooks; subclasses that override invalidateLayout call the base.
    virtual void invalidateLayout();
    virtual bool shouldInvalidateLayoutForBoundsChange(CGRect newBounds);
    // The layout attributes class: a new, empty attributes object of it.
    virtual CXLayoutAttributesPtr makeLayoutAttributes() const
    {
        return CXCollectionViewLayoutAttributes::make();
    }
    virtual void prepareLayout() { }
    virtual std::vector<CXLayoutAttributesPtr> layoutAttributesForElementsInRect(CGRect rect);
    virtual CXLayoutAttributesPtr layoutAttributesForItemAtIndexPath(NSIndexPath indexPath);
    virtual CXLayoutAttributesPtr layoutAttributesForSupplementaryViewOfKind(
        const std::string& kind, NSIndexPath indexPath);
    virtual CXLayoutAttributesPtr layoutAttributesForDecorationViewOfKind(
        const std::string& kind, NSIndexPath indexPath);
    virtual CGPoint targetContentOffsetForProposedContentOffset(CGPoint proposed, CGPoint velocity);
    virtual CGSize collectionViewContentSize() { return CGSizeZero; }

    // Batch updates.
    virtual void prepareForCollectionViewUpdates(const std::vector<CXCollectionViewUpdateItem>& updateItems);
    virtual CXLayoutAttributesPtr initialLayoutAttributesForAppearingItemAtIndexPath(NSIndexPath indexPath);
    virtual CXLayoutAttributesPtr finalLayoutAttributesForDisappearingItemAtIndexPath(NSIndexPath indexPath);
    virtual CXLayoutAttributesPtr initialLayoutAttributesForInsertedSupplementaryElementOfKind(
        const std::string& kind, NSIndexPath indexPath);
    virtual CXLayoutAttributesPtr finalLayoutAttributesForDeletedSupplementaryElementOfKind(
        const std::string& kind, NSIndexPath indexPath);
    virtual void finalizeCollectionViewUpdates();

    // Decoration views, by kind. Neither registration removes the other of the same kind.
    void registerClassForDecorationViewOfKind(CXReusableViewClass viewClass, const std::string& kind)
    {
        _decorationViewClassDict[kind] = std::move(viewClass);
    }
    void registerNibForDecorationViewOfKind(std::shared_ptr<UINib> nib, const std::string& kind)
    {
        _decorationViewNibDict[kind] = std::move(nib);
    }
    const std::map<std::string, CXReusableViewClass>& decorationViewClassDict() const
    {
        return _decorationViewClassDict;
    }
    const std::map<std::string, std::shared_ptr<UINib>>& decorationViewNibDict() const
    {
        return _decorationViewNibDict;
    }
    std::map<std::string, std::shared_ptr<Object>>& decorationViewExternalObjectsTables()
    {
        return _decorationViewExternalObjectsTables;
    }

    // Archives: the base reads and writes nothing.
    bool initWithCoder(NSCoder&) override { return true; }
    void encodeWithCoder(NSCoder&) const override { }

    CGSize collectionViewBoundsSize() const { return _collectionViewBoundsSize; }
    void setCollectionViewBoundsSize(CGSize size) { _collectionViewBoundsSize = size; }

protected:
    CXCollectionViewLayout() = default;

private:
    std::weak_ptr<CXCollectionView> _collectionView;
    CGSize _collectionViewBoundsSize;
    std::map<CXCollectionViewItemKey, CXLayoutAttributesPtr> _initialAnimationLayoutAttributesDict;
    std::map<CXCollectionViewItemKey, CXLayoutAttributesPtr> _finalAnimationLayoutAttributesDict;
    std::set<long> _deletedSectionsSet;
    std::set<long> _insertedSectionsSet;
    std::map<std::string, CXReusableViewClass> _decorationViewClassDict;
    std::map<std::string, std::shared_ptr<UINib>> _decorationViewNibDict;
    std::map<std::string, std::shared_ptr<Object>> _decorationViewExternalObjectsTables;
    [[maybe_unused]] char filler[200] {};
};
