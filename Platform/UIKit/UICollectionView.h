// UICollectionView: items in sections over a scroll view, placed by a layout object. Only the
// elements in view have views: cells and supplementary views leaving the view go to reuse pools
// by identifier (and kind), where the data source's dequeue finds them. The layout runs again on
// reload, on invalidation and when the width (or, scrolling sideways, the height) changes.
// Tapping an item highlights and selects it when the delegate lets it. Main thread only.
#pragma once

#include "Platform/UIKit/NSIndexPath.h"
#include "Platform/UIKit/UICollectionViewLayout.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITouch.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

class UICollectionView;
class UINib;

// A view the collection view places and reuses: the base of cells and of section headers/footers.
class UICollectionReusableView : public UIView {
public:
    static std::shared_ptr<UICollectionReusableView> make(CGRect frame = CGRectZero);
    const std::string& reuseIdentifier() const { return _reuseIdentifier; }
    virtual void prepareForReuse() { }

protected:
    UICollectionReusableView() = default;

private:
    friend class UICollectionView;
    std::string _reuseIdentifier;
};

class UICollectionViewCell : public UICollectionReusableView {
public:
    static std::shared_ptr<UICollectionViewCell> make(CGRect frame = CGRectZero);

    const std::shared_ptr<UIView>& contentView() const { return _contentView; }
    const std::shared_ptr<UIView>& backgroundView() const { return _backgroundView; }
    void setBackgroundView(std::shared_ptr<UIView> view);
    // Shown over the background view while the cell is selected or highlighted.
    const std::shared_ptr<UIView>& selectedBackgroundView() const { return _selectedBackgroundView; }
    void setSelectedBackgroundView(std::shared_ptr<UIView> view);

    bool isSelected() const { return _selected; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return _highlighted; }
    virtual void setHighlighted(bool highlighted);

protected:
    UICollectionViewCell() = default;
    void initWithFrame(CGRect frame) override;

private:
    void updateSelectedBackground();
    std::shared_ptr<UIView> _contentView;
    std::shared_ptr<UIView> _backgroundView;
    std::shared_ptr<UIView> _selectedBackgroundView;
    bool _selected { false };
    bool _highlighted { false };
};

class UICollectionViewDataSource {
public:
    virtual ~UICollectionViewDataSource() = default;
    virtual long numberOfSectionsInCollectionView(UICollectionView* collectionView) { (void)collectionView; return 1; }
    virtual long collectionViewNumberOfItemsInSection(UICollectionView* collectionView, long section) = 0;
    virtual std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) = 0;
    // Asked only for the headers and footers the layout gives a size.
    virtual std::shared_ptr<UICollectionReusableView> collectionViewViewForSupplementaryElementOfKindAtIndexPath(
        UICollectionView* collectionView, const std::string& kind, NSIndexPath indexPath)
    {
        (void)collectionView;
        (void)kind;
        (void)indexPath;
        return nullptr;
    }
};

class UICollectionViewDelegate : public UIScrollViewDelegate {
public:
    virtual bool collectionViewShouldHighlightItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath)
    {
        (void)collectionView;
        (void)indexPath;
        return true;
    }
    virtual void collectionViewDidHighlightItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) { (void)collectionView; (void)indexPath; }
    virtual void collectionViewDidUnhighlightItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) { (void)collectionView; (void)indexPath; }
    virtual bool collectionViewShouldSelectItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath)
    {
        (void)collectionView;
        (void)indexPath;
        return true;
    }
    virtual void collectionViewDidSelectItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) { (void)collectionView; (void)indexPath; }
    virtual bool collectionViewShouldDeselectItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath)
    {
        (void)collectionView;
        (void)indexPath;
        return true;
    }
    virtual void collectionViewDidDeselectItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) { (void)collectionView; (void)indexPath; }
    virtual void collectionViewWillDisplayCellForItemAtIndexPath(UICollectionView* collectionView, UICollectionViewCell* cell, NSIndexPath indexPath)
    {
        (void)collectionView;
        (void)cell;
        (void)indexPath;
    }
    virtual void collectionViewDidEndDisplayingCellForItemAtIndexPath(UICollectionView* collectionView, UICollectionViewCell* cell,
        NSIndexPath indexPath)
    {
        (void)collectionView;
        (void)cell;
        (void)indexPath;
    }
};

// What a flow layout asks the delegate; an empty answer keeps the layout's own property.
class UICollectionViewDelegateFlowLayout : public UICollectionViewDelegate {
public:
    virtual std::optional<CGSize> collectionViewLayoutSizeForItemAtIndexPath(UICollectionView* collectionView,
        UICollectionViewLayout* layout, NSIndexPath indexPath)
    {
        (void)collectionView;
        (void)layout;
        (void)indexPath;
        return std::nullopt;
    }
    virtual std::optional<UIEdgeInsets> collectionViewLayoutInsetForSectionAtIndex(UICollectionView* collectionView,
        UICollectionViewLayout* layout, long section)
    {
        (void)collectionView;
        (void)layout;
        (void)section;
        return std::nullopt;
    }
    virtual std::optional<CGFloat> collectionViewLayoutMinimumLineSpacingForSectionAtIndex(UICollectionView* collectionView,
        UICollectionViewLayout* layout, long section)
    {
        (void)collectionView;
        (void)layout;
        (void)section;
        return std::nullopt;
    }
    virtual std::optional<CGFloat> collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(UICollectionView* collectionView,
        UICollectionViewLayout* layout, long section)
    {
        (void)collectionView;
        (void)layout;
        (void)section;
        return std::nullopt;
    }
    virtual std::optional<CGSize> collectionViewLayoutReferenceSizeForHeaderInSection(UICollectionView* collectionView,
        UICollectionViewLayout* layout, long section)
    {
        (void)collectionView;
        (void)layout;
        (void)section;
        return std::nullopt;
    }
    virtual std::optional<CGSize> collectionViewLayoutReferenceSizeForFooterInSection(UICollectionView* collectionView,
        UICollectionViewLayout* layout, long section)
    {
        (void)collectionView;
        (void)layout;
        (void)section;
        return std::nullopt;
    }
};

enum UICollectionViewScrollPosition : unsigned {
    UICollectionViewScrollPositionNone = 0,
    UICollectionViewScrollPositionTop = 1 << 0,
    UICollectionViewScrollPositionCenteredVertically = 1 << 1,
    UICollectionViewScrollPositionBottom = 1 << 2,
    UICollectionViewScrollPositionLeft = 1 << 3,
    UICollectionViewScrollPositionCenteredHorizontally = 1 << 4,
    UICollectionViewScrollPositionRight = 1 << 5,
};

class UICollectionView : public UIScrollView {
public:
    // Throws NSException (NSInvalidArgumentException) without a layout, as the platform does.
    static std::shared_ptr<UICollectionView> make(CGRect frame, std::shared_ptr<UICollectionViewLayout> layout);
    ~UICollectionView() override;

    const std::shared_ptr<UICollectionViewLayout>& collectionViewLayout() const { return _layout; }
    void setCollectionViewLayout(std::shared_ptr<UICollectionViewLayout> layout);
    std::shared_ptr<UICollectionViewDataSource> dataSource() const { return _dataSource.lock(); }
    void setDataSource(std::weak_ptr<UICollectionViewDataSource> dataSource);
    std::shared_ptr<UICollectionViewDelegate> collectionDelegate() const { return _collectionDelegate.lock(); }
    void setDelegate(std::weak_ptr<UICollectionViewDelegate> delegate);

    bool allowsSelection() const { return _allowsSelection; }
    void setAllowsSelection(bool allows) { _allowsSelection = allows; }
    bool allowsMultipleSelection() const { return _allowsMultipleSelection; }
    void setAllowsMultipleSelection(bool allows) { _allowsMultipleSelection = allows; }
    const std::shared_ptr<UIView>& backgroundView() const { return _backgroundView; }
    void setBackgroundView(std::shared_ptr<UIView> view);

    // Cells and supplementary views.
    using CellFactory = std::function<std::shared_ptr<UICollectionViewCell>()>;
    using SupplementaryFactory = std::function<std::shared_ptr<UICollectionReusableView>()>;
    void registerClass(CellFactory factory, const std::string& reuseIdentifier);
    void registerNib(const std::shared_ptr<UINib>& nib, const std::string& reuseIdentifier);
    void registerClassForSupplementaryViewOfKind(SupplementaryFactory factory, const std::string& kind, const std::string& reuseIdentifier);
    void registerNibForSupplementaryViewOfKind(const std::shared_ptr<UINib>& nib, const std::string& kind, const std::string& reuseIdentifier);
    // A pooled view, else a new one from the registration. Throws NSException
    // (NSInternalInconsistencyException) when nothing is registered for the identifier.
    std::shared_ptr<UICollectionViewCell> dequeueReusableCellWithReuseIdentifier(const std::string& reuseIdentifier, NSIndexPath indexPath);
    std::shared_ptr<UICollectionReusableView> dequeueReusableSupplementaryViewOfKind(const std::string& kind,
        const std::string& reuseIdentifier, NSIndexPath indexPath);

    // Items on screen.
    std::shared_ptr<UICollectionViewCell> cellForItemAtIndexPath(NSIndexPath indexPath) const;
    std::vector<std::shared_ptr<UICollectionViewCell>> visibleCells() const;
    std::vector<NSIndexPath> indexPathsForVisibleItems() const;
    std::optional<NSIndexPath> indexPathForCell(const UICollectionViewCell* cell) const;
    std::optional<NSIndexPath> indexPathForItemAtPoint(CGPoint point);
    std::shared_ptr<UICollectionReusableView> supplementaryViewOfKind(const std::string& kind, NSIndexPath indexPath) const;

    // Data.
    long numberOfSections();
    long numberOfItemsInSection(long section);
    void reloadData();
    void reloadSections(const std::vector<long>& sections);
    void reloadItemsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths);
    void insertItemsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths);
    void deleteItemsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths);
    // The updates take effect at once; the completion follows on the next main-queue turn.
    void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool finished)> completion = nullptr);
    std::optional<UICollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(NSIndexPath indexPath);

    // Selection and scrolling.
    std::vector<NSIndexPath> indexPathsForSelectedItems() const { return { _selected.begin(), _selected.end() }; }
    void selectItemAtIndexPath(std::optional<NSIndexPath> indexPath, bool animated, unsigned scrollPosition);
    void deselectItemAtIndexPath(NSIndexPath indexPath, bool animated);
    void scrollToItemAtIndexPath(NSIndexPath indexPath, unsigned scrollPosition, bool animated);

    // For tests and benchmarks: views the collection view made through registrations.
    size_t cellsCreatedCount() const { return _cellsCreated; }

    void layoutSubviews() override;
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override { (void)touches; (void)event; }

protected:
    UICollectionView() = default;
    void boundsSizeDidChange(CGSize oldSize) override;

private:
    // Unhighlights the item the followed finger holds and lets the finger go.
    void endHighlight();
    using SupplementaryKey = std::pair<std::string, NSIndexPath>;
    void ensureData();
    void ensureLayout();
    void clearVisible();
    void recycleCell(const std::shared_ptr<UICollectionViewCell>& cell);
    void recycleSupplementary(const std::string& kind, const std::shared_ptr<UICollectionReusableView>& view);
    void registerFactory(SupplementaryFactory factory, const std::string& kind, const std::string& reuseIdentifier);
    std::shared_ptr<UICollectionReusableView> dequeueReusableView(const std::string& kind, const std::string& reuseIdentifier);
    bool isValidIndexPath(NSIndexPath indexPath) const;

    std::shared_ptr<UICollectionViewLayout> _layout;
    std::weak_ptr<UICollectionViewDataSource> _dataSource;
    std::weak_ptr<UICollectionViewDelegate> _collectionDelegate;
    bool _allowsSelection { true };
    bool _allowsMultipleSelection { false };
    std::shared_ptr<UIView> _backgroundView;

    // Cells are reusable views of the kind "UICollectionElementKindCell": one registry, one pool.
    using ReusableID = std::pair<std::string, std::string>; // kind, reuse identifier
    std::map<ReusableID, SupplementaryFactory> _factories;
    std::map<ReusableID, std::vector<std::shared_ptr<UICollectionReusableView>>> _pool;
    std::map<NSIndexPath, std::shared_ptr<UICollectionViewCell>> _visible;
    std::map<SupplementaryKey, std::shared_ptr<UICollectionReusableView>> _visibleSupplementary;
    std::vector<long> _itemCounts;
    bool _needsReload { true };
    bool _reloading { false };
    std::set<NSIndexPath> _selected;
    std::optional<NSIndexPath> _highlighted;
    UITouchTracking _tracking;
    size_t _cellsCreated { 0 };
};

// Registers the collection view classes in the class registry (ClassRegistry.h) under their own
// names: "UICollectionView", "UICollectionViewCell", "UICollectionReusableView",
// "UICollectionViewLayout", "UICollectionViewFlowLayout". Idempotent; it also runs at start-up,
// and code that reads the registry before start-up's initialisers (load-time aliasing) calls it.
void UICollectionViewRegisterClasses();
