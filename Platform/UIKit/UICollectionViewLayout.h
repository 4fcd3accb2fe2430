// Collection view layouts: a layout places the items and supplementary views (section headers and
// footers) of a collection view and gives its content size. UICollectionViewFlowLayout lines items
// up along the scroll direction's cross axis and wraps them into lines, as the platform does: each
// section is its header, the section inset around its lines, then its footer; items of a line are
// centred on the line, a line of several items is spread to fill the available width (a single
// item is centred). Sizes, insets and spacings come from the layout's properties unless the
// collection view's delegate answers for them. Main thread only.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Graphics/UIGeometry.h"
#include "Platform/UIKit/NSIndexPath.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class UICollectionView;

inline const std::string UICollectionElementKindSectionHeader = "UICollectionElementKindSectionHeader";
inline const std::string UICollectionElementKindSectionFooter = "UICollectionElementKindSectionFooter";

enum UICollectionElementCategory { UICollectionElementCategoryCell, UICollectionElementCategorySupplementaryView };
enum UICollectionViewScrollDirection { UICollectionViewScrollDirectionVertical, UICollectionViewScrollDirectionHorizontal };

struct UICollectionViewLayoutAttributes {
    NSIndexPath indexPath;
    UICollectionElementCategory category { UICollectionElementCategoryCell };
    // The kind of a supplementary view; empty for cells.
    std::string elementKind;
    CGRect frame;
};

class UICollectionViewLayout : public Object {
public:
    UICollectionView* collectionView() const { return _collectionView; }
    // Recomputes everything on the next prepareLayout.
    virtual void invalidateLayout() { _valid = false; }
    bool isValid() const { return _valid; }
    // Runs the layout if it was invalidated. The queries below call it first, so a size asked
    // right after a reload is already the new one.
    void prepareIfNeeded();

    virtual CGSize collectionViewContentSize() const = 0;
    // Every element whose frame meets the rect, cells and supplementary views.
    virtual std::vector<UICollectionViewLayoutAttributes> layoutAttributesForElementsInRect(CGRect rect) const = 0;
    virtual std::optional<UICollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(NSIndexPath indexPath) const = 0;
    virtual std::optional<UICollectionViewLayoutAttributes> layoutAttributesForSupplementaryViewOfKind(const std::string& kind,
        NSIndexPath indexPath) const = 0;

protected:
    virtual void prepareLayout() = 0;
    // For the const queries: the layout is computed lazily, which does not change what it answers.
    void prepareIfNeeded() const { const_cast<UICollectionViewLayout*>(this)->prepareIfNeeded(); }

private:
    friend class UICollectionView;
    UICollectionView* _collectionView { nullptr };
    bool _valid { false };
};

class UICollectionViewFlowLayout : public UICollectionViewLayout {
public:
    static std::shared_ptr<UICollectionViewFlowLayout> make() { return std::shared_ptr<UICollectionViewFlowLayout>(new UICollectionViewFlowLayout()); }

    CGSize itemSize() const { return _itemSize; }
    void setItemSize(CGSize size) { _itemSize = size; invalidateLayout(); }
    CGFloat minimumLineSpacing() const { return _minimumLineSpacing; }
    void setMinimumLineSpacing(CGFloat spacing) { _minimumLineSpacing = spacing; invalidateLayout(); }
    CGFloat minimumInteritemSpacing() const { return _minimumInteritemSpacing; }
    void setMinimumInteritemSpacing(CGFloat spacing) { _minimumInteritemSpacing = spacing; invalidateLayout(); }
    UIEdgeInsets sectionInset() const { return _sectionInset; }
    void setSectionInset(UIEdgeInsets inset) { _sectionInset = inset; invalidateLayout(); }
    // Only the height (vertical scrolling) or the width (horizontal) is used.
    CGSize headerReferenceSize() const { return _headerReferenceSize; }
    void setHeaderReferenceSize(CGSize size) { _headerReferenceSize = size; invalidateLayout(); }
    CGSize footerReferenceSize() const { return _footerReferenceSize; }
    void setFooterReferenceSize(CGSize size) { _footerReferenceSize = size; invalidateLayout(); }
    UICollectionViewScrollDirection scrollDirection() const { return _scrollDirection; }
    void setScrollDirection(UICollectionViewScrollDirection direction) { _scrollDirection = direction; invalidateLayout(); }

    CGSize collectionViewContentSize() const override
    {
        prepareIfNeeded();
        return _contentSize;
    }
    std::vector<UICollectionViewLayoutAttributes> layoutAttributesForElementsInRect(CGRect rect) const override;
    std::optional<UICollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(NSIndexPath indexPath) const override;
    std::optional<UICollectionViewLayoutAttributes> layoutAttributesForSupplementaryViewOfKind(const std::string& kind,
        NSIndexPath indexPath) const override;

protected:
    UICollectionViewFlowLayout() = default;
    void prepareLayout() override;

private:
    struct Section {
        std::vector<CGRect> items;
        std::optional<CGRect> header;
        std::optional<CGRect> footer;
        CGRect frame; // the whole section, header and footer included
    };

    CGSize _itemSize { 50, 50 };
    CGFloat _minimumLineSpacing { 10 };
    CGFloat _minimumInteritemSpacing { 10 };
    UIEdgeInsets _sectionInset;
    CGSize _headerReferenceSize;
    CGSize _footerReferenceSize;
    UICollectionViewScrollDirection _scrollDirection { UICollectionViewScrollDirectionVertical };
    std::vector<Section> _sections;
    CGSize _contentSize;
};
