// CXCollectionView: a scroll view that shows items grouped in sections, placed by a layout object
// (CXCollectionViewLayout; CXCollectionViewFlowLayout is the concrete one). A data source gives the
// counts and the views; a delegate hears about selection, highlighting and views leaving the
// screen. Views exist only for the elements whose attributes fall in the bounds; views that leave
// go to last-in-first-out reuse queues (cells by reuse identifier, supplementary views by
// "kind/identifier", decoration views by kind). Batch updates animate the visible views from the
// old layout to the new one; an update that does not match the data source raises
// NSInvalidArgumentException and changes nothing. Data source and delegate are held weakly.
// The collection view is its own scroll view delegate and forwards the scroll events to its
// delegate. Main thread only.
#pragma once

#include "Libraries/CollectionView/CXCollectionViewCell.h"
#include "Libraries/CollectionView/CXCollectionViewItemKey.h"
#include "Libraries/CollectionView/CXCollectionViewLayout.h"
#include "Libraries/CollectionView/CXCollectionViewUpdateItem.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITouch.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

class CXCollectionView;
class CXCollectionViewData;
class UINib;

class CXCollectionViewDataSource {
public:
    virtual ~CXCollectionViewDataSource() = default;
    virtual long collectionViewNumberOfItemsInSection(CXCollectionView* collectionView, long section) = 0;
    virtual std::shared_ptr<CXCollectionViewCell> collectionViewCellForItemAtIndexPath(
        CXCollectionView* collectionView, NSIndexPath indexPath)
        = 0;
    // Without an answer there is one section.
    virtual std::optional<long> numberOfSectionsInCollectionView(CXCollectionView* collectionView)
    {
        (void)collectionView;
        return std::nullopt;
    }
    // Without an answer no supplementary view is shown.
    virtual std::shared_ptr<CXCollectionReusableView>
    collectionViewViewForSupplementaryElementOfKindAtIndexPath(
        CXCollectionView* collectionView, const std::string& kind, NSIndexPath indexPath)
    {
        (void)collectionView;
        (void)kind;
        (void)indexPath;
        return nullptr;
    }
};

// All optional. A "should" without an answer (nullopt) allows.
class CXCollectionViewDelegate : public UIScrollViewDelegate {
public:
    virtual std::optional<bool> collectionViewShouldHighlightItemAtIndexPath(CXCollectionView*, NSIndexPath)
    {
        return std::nullopt;
    }
    virtual void collectionViewDidHighlightItemAtIndexPath(CXCollectionView*, NSIndexPath) { }
    virtual void collectionViewDidUnhighlightItemAtIndexPath(CXCollectionView*, NSIndexPath) { }
    virtual std::optional<bool> collectionViewShouldSelectItemAtIndexPath(CXCollectionView*, NSIndexPath)
    {
        return std::nullopt;
    }
    virtual std::optional<bool> collectionViewShouldDeselectItemAtIndexPath(CXCollectionView*, NSIndexPath)
    {
        return std::nullopt;
    }
    virtual void collectionViewDidSelectItemAtIndexPath(CXCollectionView*, NSIndexPath) { }
    virtual void collectionViewDidDeselectItemAtIndexPath(CXCollectionView*, NSIndexPath) { }
    virtual void collectionViewDidEndDisplayingCellForItemAtIndexPath(
        CXCollectionView*, CXCollectionViewCell*, NSIndexPath)
    {
    }
    virtual void collectionViewDidEndDisplayingSupplementaryViewForElementOfKindAtIndexPath(
        CXCollectionView*, CXCollectionReusableView*, const std::string&, NSIndexPath)
    {
    }
    // Menus are not supported: these are never called.
    virtual std::optional<bool> collectionViewShouldShowMenuForItemAtIndexPath(CXCollectionView*, NSIndexPath)
    {
        return std::nullopt;
    }
};

// What a flow layout asks the collection view's delegate; nullopt keeps the layout's property.
class CXCollectionViewDelegateFlowLayout : public CXCollectionViewDelegate {
public:
    virtual std::optional<CGSize> collectionViewLayoutSizeForItemAtIndexPath(
        CXCollectionView*, CXCollectionViewLayout*, NSIndexPath)
    {
        return std::nullopt;
    }
    virtual std::optional<UIEdgeInsets> collectionViewLayoutInsetForSectionAtIndex(
        CXCollectionView*, CXCollectionViewLayout*, long)
    {
        return std::nullopt;
    }
    virtual std::optional<CGFloat> collectionViewLayoutMinimumLineSpacingForSectionAtIndex(
        CXCollectionView*, CXCollectionViewLayout*, long)
    {
        return std::nullopt;
    }
    virtual std::optional<CGFloat> collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(
        CXCollectionView*, CXCollectionViewLayout*, long)
    {
        return std::nullopt;
    }
    virtual std::optional<CGSize> collectionViewLayoutReferenceSizeForHeaderInSection(
        CXCollectionView*, CXCollectionViewLayout*, long)
    {
        return std::nullopt;
    }
    virtual std::optional<CGSize> collectionViewLayoutReferenceSizeForFooterInSection(
        CXCollectionView*, CXCollectionViewLayout*, long)
    {
        return std::nullopt;
    }
};

enum CXCollectionViewScrollPosition : unsigned {
    CXCollectionViewScrollPositionNone = 0,
    CXCollectionViewScrollPositionTop = 1,
    CXCollectionViewScrollPositionCenteredVertically = 2,
    CXCollectionViewScrollPositionBottom = 4,
    CXCollectionViewScrollPositionLeft = 8,
    CXCollectionViewScrollPositionCenteredHorizontally = 16,
    CXCollectionViewScrollPositionRight = 32,
};

// The batch update being applied: the models before and after it and the maps between old and
// new global item indexes (NSNotFound for an item that is gone, or new).
struct CXCollectionViewUpdate {
    std::shared_ptr<CXCollectionViewData> oldModel;
    std::shared_ptr<CXCollectionViewData> newModel;
    std::vector<size_t> oldToNewIndexMap;
    std::vector<size_t> newToOldIndexMap;
};

// The side record of one collection view: what does not live in its fields.
class CXCollectionViewExt final : public Object {
public:
    static std::shared_ptr<CXCollectionViewExt> make()
    {
        return std::shared_ptr<CXCollectionViewExt>(new CXCollectionViewExt());
    }
    std::shared_ptr<CXCollectionViewDelegate> collectionViewDelegate() const
    {
        return _collectionViewDelegate.lock();
    }
    void setCollectionViewDelegate(std::weak_ptr<CXCollectionViewDelegate> delegate)
    {
        _collectionViewDelegate = std::move(delegate);
    }
    const std::shared_ptr<CXCollectionViewLayout>& nibLayout() const { return _nibLayout; }
    void setNibLayout(std::shared_ptr<CXCollectionViewLayout> layout) { _nibLayout = std::move(layout); }
    std::map<std::string, std::shared_ptr<Object>>& nibCellsExternalObjects()
    {
        return _nibCellsExternalObjects;
    }
    std::map<std::string, std::shared_ptr<Object>>& supplementaryViewsExternalObjects()
    {
        return _supplementaryViewsExternalObjects;
    }
    const std::optional<NSIndexPath>& touchingIndexPath() const { return _touchingIndexPath; }
    void setTouchingIndexPath(std::optional<NSIndexPath> path) { _touchingIndexPath = path; }
    const std::optional<NSIndexPath>& currentIndexPath() const { return _currentIndexPath; }
    void setCurrentIndexPath(std::optional<NSIndexPath> path) { _currentIndexPath = path; }
    // The finger the record follows: other fingers are ignored while it is down.
    UITouchTracking& tracking() { return _tracking; }

private:
    CXCollectionViewExt() = default;
    std::weak_ptr<CXCollectionViewDelegate> _collectionViewDelegate;
    std::shared_ptr<CXCollectionViewLayout> _nibLayout;
    std::map<std::string, std::shared_ptr<Object>> _nibCellsExternalObjects;
    std::map<std::string, std::shared_ptr<Object>> _supplementaryViewsExternalObjects;
    std::optional<NSIndexPath> _touchingIndexPath;
    std::optional<NSIndexPath> _currentIndexPath;
    UITouchTracking _tracking;
};

class CXCollectionView : public UIScrollView, public UIScrollViewDelegate, public NSCoding {
public:
    using ViewsDict = std::map<CXCollectionViewItemKey, std::shared_ptr<CXCollectionReusableView>>;
    using ReuseQueues = std::map<std::string, std::vector<std::shared_ptr<CXCollectionReusableView>>>;

    static std::shared_ptr<CXCollectionView> make(
        CGRect frame = CGRectZero, std::shared_ptr<CXCollectionViewLayout> layout = nullptr);
    ~CXCollectionView() override;
    std::string description() const override;

    // The layout; setting one is setCollectionViewLayout(layout, false).
    const std::shared_ptr<CXCollectionViewLayout>& collectionViewLayout() const { return _layout; }
    void setCollectionViewLayout(std::shared_ptr<CXCollectionViewLayout> layout, bool animated = false);
    std::shared_ptr<CXCollectionViewDataSource> dataSource() const { return _dataSource.lock(); }
    void setDataSource(const std::shared_ptr<CXCollectionViewDataSource>& dataSource);
    std::shared_ptr<CXCollectionViewDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<CXCollectionViewDelegate>& delegate);
    const std::shared_ptr<UIView>& backgroundView() const { return _backgroundView; }
    void setBackgroundView(std::shared_ptr<UIView> view);
    const std::shared_ptr<CXCollectionViewData>& collectionViewData() const { return _collectionViewData; }
    void setCollectionViewData(std::shared_ptr<CXCollectionViewData> data)
    {
        _collectionViewData = std::move(data);
    }
    const std::shared_ptr<CXCollectionViewExt>& extVars() const { return _ext; }
    // Only while a batch update is being applied.
    const CXCollectionViewUpdate* currentUpdate() const { return _update.get(); }
    const ViewsDict& visibleViewsDict() const { return _allVisibleViewsDict; }
    // Always the current bounds.
    CGRect visibleBoundRects() const { return bounds(); }
    void setVisibleBoundRects(CGRect rect) { _visibleBoundRects = rect; }

    // Registration, dequeuing and reuse queues. A later registration under one key replaces the
    // earlier one of its table; a nib wins over a class.
    void registerClassForCellWithReuseIdentifier(
        CXReusableViewClass viewClass, const std::string& identifier);
    void registerClassForSupplementaryViewOfKindWithReuseIdentifier(
        CXReusableViewClass viewClass, const std::string& kind, const std::string& identifier);
    void registerNibForCellWithReuseIdentifier(std::shared_ptr<UINib> nib, const std::string& identifier);
    void registerNibForSupplementaryViewOfKindWithReuseIdentifier(
        std::shared_ptr<UINib> nib, const std::string& kind, const std::string& identifier);
    // Throws NSException (NSInvalidArgumentException) when nothing is registered for the identifier
    // (or the kind), or when a registered nib does not give a view of the needed kind first.
    std::shared_ptr<CXCollectionViewCell> dequeueReusableCellWithReuseIdentifier(
        const std::string& identifier, NSIndexPath indexPath);
    std::shared_ptr<CXCollectionReusableView> dequeueReusableSupplementaryViewOfKind(
        const std::string& kind, const std::string& identifier, NSIndexPath indexPath);
    std::shared_ptr<CXCollectionReusableView> dequeueReusableOrCreateDecorationViewOfKind(
        const std::string& kind, NSIndexPath indexPath);
    void queueReusableView(
        const std::shared_ptr<CXCollectionReusableView>& view, ReuseQueues& queues, const std::string& key);
    void reuseCell(const std::shared_ptr<CXCollectionReusableView>& cell);
    void reuseSupplementaryView(const std::shared_ptr<CXCollectionReusableView>& view);
    void reuseDecorationView(const std::shared_ptr<CXCollectionReusableView>& view);
    const ReuseQueues& cellReuseQueues() const { return _cellReuseQueues; }
    const ReuseQueues& supplementaryViewReuseQueues() const { return _supplementaryViewReuseQueues; }
    const ReuseQueues& decorationViewReuseQueues() const { return _decorationViewReuseQueues; }

    // Placement.
    void updateVisibleCellsNow(bool now);
    std::shared_ptr<CXCollectionViewCell> createPreparedCellForItemAtIndexPath(
        NSIndexPath indexPath, const CXLayoutAttributesPtr& attributes);
    std::shared_ptr<CXCollectionReusableView> createPreparedSupplementaryViewForElementOfKind(
        const std::string& kind, NSIndexPath indexPath, const CXLayoutAttributesPtr& attributes);
    void addControlledSubview(const std::shared_ptr<UIView>& view);
    void invalidateLayout();
    void layoutSubviews() override;
    // Drops the visible views (not queued) and the selection; the next layout pass asks again.
    void reloadData();

    // Queries.
    long numberOfSections();
    long numberOfItemsInSection(long section);
    CXLayoutAttributesPtr layoutAttributesForItemAtIndexPath(NSIndexPath indexPath);
    CXLayoutAttributesPtr layoutAttributesForSupplementaryElementOfKind(
        const std::string& kind, NSIndexPath indexPath);
    std::vector<std::shared_ptr<CXCollectionViewCell>> allCells() const;
    std::vector<std::shared_ptr<CXCollectionViewCell>> visibleCells() const;
    std::vector<NSIndexPath> indexPathsForVisibleItems() const;
    std::shared_ptr<CXCollectionViewCell> cellForItemAtIndexPath(NSIndexPath indexPath) const;
    std::optional<NSIndexPath> indexPathForCell(const CXCollectionViewCell* cell) const;
    std::optional<NSIndexPath> indexPathForItemAtPoint(CGPoint point) const;

    // Selection, highlighting and scrolling.
    bool allowsSelection() const { return _flags.allowsSelection; }
    void setAllowsSelection(bool allows) { _flags.allowsSelection = allows; }
    bool allowsMultipleSelection() const { return _flags.allowsMultipleSelection; }
    void setAllowsMultipleSelection(bool allows);
    std::vector<NSIndexPath> indexPathsForSelectedItems() const
    {
        return { _indexPathsForSelectedItems.begin(), _indexPathsForSelectedItems.end() };
    }
    const std::set<NSIndexPath>& indexPathsForHighlightedItems() const
    {
        return _indexPathsForHighlightedItems;
    }
    void selectItemAtIndexPath(
        NSIndexPath indexPath, bool animated, unsigned scrollPosition, bool notifyDelegate = false);
    void deselectItemAtIndexPath(NSIndexPath indexPath, bool animated, bool notifyDelegate = false);
    bool highlightItemAtIndexPath(
        NSIndexPath indexPath, bool animated, unsigned scrollPosition, bool notifyDelegate);
    bool unhighlightItemAtIndexPath(
        NSIndexPath indexPath, bool animated, bool notifyDelegate, bool shouldCheckHighlight = false);
    void userSelectedItemAtIndexPath(NSIndexPath indexPath);
    void cellTouchCancelled();
    void scrollToItemAtIndexPath(NSIndexPath indexPath, unsigned scrollPosition, bool animated);
    // Throws NSException (NSInvalidArgumentException) for two positions of one group.
    CGRect makeRect(CGRect rect, unsigned scrollPosition) const;

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;

    // Batch updates. Outside performBatchUpdates each operation is an update of its own.
    void insertSections(const std::vector<long>& sections);
    void deleteSections(const std::vector<long>& sections);
    void reloadSections(const std::vector<long>& sections);
    void moveSection(long section, long newSection);
    void insertItemsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths);
    void deleteItemsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths);
    void reloadItemsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths);
    void moveItemAtIndexPath(NSIndexPath indexPath, NSIndexPath newIndexPath);
    // The completion runs once, with finished, when the 0.3 s animation ends.
    void performBatchUpdates(
        const std::function<void()>& updates, std::function<void(bool finished)> completion = nullptr);
    std::vector<CXCollectionViewUpdateItem>* arrayForUpdateAction(int32_t action);
    void suspendReloads() { ++_reloadingSuspendedCount; }
    void resumeReloads();
    bool isUpdating() const { return _flags.updating; }
    bool isUpdatingLayout() const { return _flags.updatingLayout; }

    // The scroll view's events, forwarded to the delegate.
    void scrollViewDidScroll(UIScrollView* scrollView) override;
    void scrollViewDidZoom(UIScrollView* scrollView) override;
    void scrollViewWillBeginDragging(UIScrollView* scrollView) override;
    void scrollViewWillEndDraggingWithVelocityTargetContentOffset(
        UIScrollView* scrollView, CGPoint velocity, CGPoint* targetContentOffset) override;
    void scrollViewDidEndDraggingWillDecelerate(UIScrollView* scrollView, bool decelerate) override;
    void scrollViewWillBeginDecelerating(UIScrollView* scrollView) override;
    void scrollViewDidEndDecelerating(UIScrollView* scrollView) override;
    void scrollViewDidEndScrollingAnimation(UIScrollView* scrollView) override;
    std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView* scrollView) override;
    void scrollViewWillBeginZoomingWithView(UIScrollView* scrollView, UIView* view) override;
    void scrollViewDidEndZoomingWithViewAtScale(
        UIScrollView* scrollView, UIView* view, CGFloat scale) override;
    bool scrollViewShouldScrollToTop(UIScrollView* scrollView) override;
    void scrollViewDidScrollToTop(UIScrollView* scrollView) override;

    // Archives: the view's properties, the layout ("UICollectionLayout", installed by awakeFromNib)
    // and the nibs registered for cells and supplementary views ("UICollectionViewCellNibDict",
    // "UICollectionViewSupplementaryViewNibDict": key -> nib name).
    bool initWithCoder(NSCoder& coder) override;
    void encodeWithCoder(NSCoder& coder) const override;

    // Views made through registrations, for tests and benchmarks.
    size_t viewsCreatedCount() const { return _viewsCreated; }
    void awakeFromNib() override;

protected:
    CXCollectionView() = default;
    void initWithFrame(CGRect frame) override;
    void initWithFrameCollectionViewLayout(CGRect frame, std::shared_ptr<CXCollectionViewLayout> layout);
    void boundsSizeDidChange(CGSize oldSize) override;
    void contentOffsetDidChange() override;

private:
    void commonSetup();
    std::shared_ptr<CXCollectionView> self()
    {
        return std::static_pointer_cast<CXCollectionView>(sharedView());
    }
    std::shared_ptr<CXCollectionReusableView> makeFromNib(const std::shared_ptr<UINib>& nib,
        const std::shared_ptr<Object>& external, const std::string& key, bool cell);
    void boundsChanged();
    void updateSections(const std::vector<long>& sections, int32_t action);
    void updateRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths, int32_t action);
    void setupCellAnimations();
    void endItemAnimations();
    void closeBatch();
    void restoreShownItemCounts();
    void remapIndexPaths(std::set<NSIndexPath>& paths, CXCollectionViewData& oldModel,
        CXCollectionViewData& newModel, const std::vector<size_t>& oldToNew);
    void prepareLayoutForUpdates();
    void updateWithItems(
        const std::vector<CXCollectionViewUpdateItem>& items, const std::vector<long>& sectionOldToNew);
    std::shared_ptr<CXCollectionViewDelegate> forwardTarget() const;

    std::shared_ptr<CXCollectionViewLayout> _layout;
    std::weak_ptr<CXCollectionViewDataSource> _dataSource;
    std::shared_ptr<UIView> _backgroundView;
    std::set<NSIndexPath> _indexPathsForSelectedItems;
    ReuseQueues _cellReuseQueues;
    ReuseQueues _supplementaryViewReuseQueues;
    ReuseQueues _decorationViewReuseQueues;
    std::set<NSIndexPath> _indexPathsForHighlightedItems;
    int32_t _reloadingSuspendedCount { 0 };
    ViewsDict _allVisibleViewsDict;
    std::shared_ptr<CXCollectionViewData> _collectionViewData;
    std::unique_ptr<CXCollectionViewUpdate> _update;
    CGRect _visibleBoundRects;
    int32_t _updateCount { 0 };
    std::vector<CXCollectionViewUpdateItem> _insertItems, _deleteItems, _reloadItems, _moveItems;
    std::vector<CXCollectionViewUpdateItem> _originalInsertItems, _originalDeleteItems;
    std::function<void(bool)> _updateCompletionHandler;
    std::map<std::string, CXReusableViewClass> _cellClassDict;
    std::map<std::string, std::shared_ptr<UINib>> _cellNibDict;
    std::map<std::string, CXReusableViewClass> _supplementaryViewClassDict;
    std::map<std::string, std::shared_ptr<UINib>> _supplementaryViewNibDict;
    struct {
        unsigned delegateShouldHighlightItemAtIndexPath : 1;
        unsigned delegateDidHighlightItemAtIndexPath : 1;
        unsigned delegateDidUnhighlightItemAtIndexPath : 1;
        unsigned delegateShouldSelectItemAtIndexPath : 1;
        unsigned delegateShouldDeselectItemAtIndexPath : 1;
        unsigned delegateDidSelectItemAtIndexPath : 1;
        unsigned delegateDidDeselectItemAtIndexPath : 1;
        unsigned delegateSupportsMenus : 1;
        unsigned delegateDidEndDisplayingCell : 1;
        unsigned delegateDidEndDisplayingSupplementaryView : 1;
        unsigned dataSourceNumberOfSections : 1;
        unsigned dataSourceViewForSupplementaryElement : 1;
        unsigned reloadSkippedDuringSuspension : 1;
        unsigned scheduledUpdateVisibleCells : 1;
        unsigned scheduledUpdateVisibleCellLayoutAttributes : 1;
        unsigned allowsSelection : 1;
        unsigned allowsMultipleSelection : 1;
        unsigned updating : 1;
        unsigned fadeCellsForBoundsChange : 1;
        unsigned updatingLayout : 1;
        unsigned needsReload : 1;
        unsigned reloading : 1;
        unsigned skipLayoutDuringSnapshotting : 1;
        unsigned layoutInvalidatedSinceLastCellUpdate : 1;
        unsigned doneFirstLayout : 1;
    } _flags {};
    std::shared_ptr<CXCollectionViewExt> _ext;
    // The per-section counts the visible views were built from, kept until the next reload: a batch
    // update is checked against these, not against a data source that has already changed. None
    // before the first layout pass and after reloadData; a batch then is applied as a reload.
    std::optional<std::vector<long>> _shownItemCounts;
    size_t _viewsCreated { 0 };
    [[maybe_unused]] char filler[200] {};
};
