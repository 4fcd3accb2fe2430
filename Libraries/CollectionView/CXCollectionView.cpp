/*
 * Keeps the subviews of a scroll view in step with what a layout object reports for the current
 * bounds, and registers the collection view classes at load time. A change of size or offset may
 * invalidate the layout; the next layoutSubviews validates the data object, and
 * updateVisibleCellsNow then compares its attributes with _allVisibleViewsDict, reusing, making or
 * retiring views. Selection and highlighting live in sets of index paths rather than in the views,
 * so they outlast a view that scrolls away. Scroll events arrive here first, because the view is
 * its own scroll delegate, and go on to the user's delegate through forwardTarget. The class
 * registration at the end depends on its order: platform classes, then engine classes, then
 * aliases.
 */
#include "Libraries/CollectionView/CXCollectionView.h"

#include "Libraries/CollectionView/CXCollectionViewAliasing.h"
#include "Libraries/CollectionView/CXCollectionViewData.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/CATransaction.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UIKitCoding.h"
#include "Platform/UIKit/UINib.h"

#include <algorithm>

static constexpr unsigned kFlexibleSize = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;

std::shared_ptr<CXCollectionView> CXCollectionView::make(
    CGRect frame, std::shared_ptr<CXCollectionViewLayout> layout)
{
    // Initialisation is a second step because it calls self(), which hands out a shared pointer to
    // an object that must already be owned by one.
    auto view = std::shared_ptr<CXCollectionView>(new CXCollectionView());
    view->initWithFrameCollectionViewLayout(frame, std::move(layout));
    return view;
}

CXCollectionView::~CXCollectionView() = default;

void CXCollectionView::initWithFrame(CGRect frame)
{
    UIScrollView::initWithFrame(frame);
}

void CXCollectionView::initWithFrameCollectionViewLayout(
    CGRect frame, std::shared_ptr<CXCollectionViewLayout> layout)
{
    initWithFrame(frame);
    // The qualified call sets the scroll view's own delegate. The unqualified name would reach
    // this class's setDelegate, which takes the user's delegate and dereferences _ext, still null
    // until commonSetup has run.
    UIScrollView::setDelegate(std::static_pointer_cast<UIScrollViewDelegate>(self()));
    commonSetup();
    // The layout is copied here, not moved, because the data object on the next line is built from
    // the same pointer.
    setCollectionViewLayout(layout, false);
    _collectionViewData = CXCollectionViewData::make(self(), layout);
}

// All other flags start at zero through the field's initialiser, so selection is the one switched
// on here. _ext must exist before delegate(), setDelegate, initWithCoder or awakeFromNib is
// called, since they use it unchecked.
void CXCollectionView::commonSetup()
{
    _flags.allowsSelection = true;
    _ext = CXCollectionViewExt::make();
}

// Installs the layout that initWithCoder parked in _ext, then clears the parked pointer so that a
// second call does not install it again. With nothing parked, the present layout stays.
void CXCollectionView::awakeFromNib()
{
    UIScrollView::awakeFromNib();
    if (auto layout = _ext->nibLayout()) {
        setCollectionViewLayout(layout, false);
        _ext->setNibLayout(nullptr);
    }
}

// Expects an object that has already been through commonSetup, since _ext is used at once. The
// decoded layout is only parked here; awakeFromNib installs it.
bool CXCollectionView::initWithCoder(NSCoder& coder)
{
    decodeViewProperties(*this, coder);
    _ext->setNibLayout(
        coder.decodeObjectOfClass<CXCollectionViewLayout>("CXCollectionViewLayout", "UICollectionLayout"));
    // Reads a table of key to nib name and loads each nib by that name. Entries that are not text,
    // or whose nib is not found, are skipped, so a damaged entry costs one registration and not
    // the whole decode.
    auto readNibs = [&](std::string_view key, std::map<std::string, std::shared_ptr<UINib>>& table) {
        Value nibs = coder.decodeObjectForKey(key);
        if (auto dictionary = nibs.dictionary())
            for (auto& [name, nibName] : *dictionary)
                if (auto text = nibName.string())
                    if (auto nib = UINib::nibWithNibName(*text))
                        table[name] = nib;
    };
    readNibs("UICollectionViewCellNibDict", _cellNibDict);
    readNibs("UICollectionViewSupplementaryViewNibDict", _supplementaryViewNibDict);
    // The objects each registered nib is given when a view is made from it, by reuse key.
    _ext->nibCellsExternalObjects()
        = coder.decodeDictionaryOfObjectsOfClass("NSObject", "UICollectionViewCellPrototypeNibExternalObjects");
    _ext->supplementaryViewsExternalObjects() = coder.decodeDictionaryOfObjectsOfClass(
        "NSObject", "UICollectionViewSupplementaryViewPrototypeNibExternalObjects");
    return true;
}

// Mirrors initWithCoder key by key, so a changed key must change in both. Nibs are written by name
// only, and classes registered for reuse are not written: they must be registered again after
// decoding.
void CXCollectionView::encodeWithCoder(NSCoder& coder) const
{
    encodeViewProperties(*this, coder);
    coder.encodeObject(std::static_pointer_cast<Object>(_layout), "UICollectionLayout");
    auto writeNibs = [&](std::string_view key, const std::map<std::string, std::shared_ptr<UINib>>& table) {
        ValueDictionary names;
        for (auto& [name, nib] : table)
            if (nib)
                names[name] = nib->name();
        coder.encodeObject(Value(std::move(names)), key);
    };
    writeNibs("UICollectionViewCellNibDict", _cellNibDict);
    writeNibs("UICollectionViewSupplementaryViewNibDict", _supplementaryViewNibDict);
    coder.encodeObject(_ext->nibCellsExternalObjects(), "UICollectionViewCellPrototypeNibExternalObjects");
    coder.encodeObject(
        _ext->supplementaryViewsExternalObjects(), "UICollectionViewSupplementaryViewPrototypeNibExternalObjects");
}

std::string CXCollectionView::description() const
{
    return stringWithFormat("%@ collection view layout: %@", UIScrollView::description(),
        _layout ? _layout->description() : std::string("(null)"));
}

// Properties.

std::shared_ptr<CXCollectionViewDelegate> CXCollectionView::delegate() const
{
    return _ext->collectionViewDelegate();
}

// The flags record that a delegate was set, not that it is still alive: it is held weakly, so
// after it dies they stay true while delegate() gives null. Callers therefore test the flag and
// the pointer.
void CXCollectionView::setDelegate(const std::shared_ptr<CXCollectionViewDelegate>& delegate)
{
    _ext->setCollectionViewDelegate(delegate);
    // A C++ delegate answers every operation (the optional ones through nullopt or an empty body).
    bool responds = delegate != nullptr;
    _flags.delegateShouldSelectItemAtIndexPath = responds;
    _flags.delegateDidSelectItemAtIndexPath = responds;
    _flags.delegateShouldDeselectItemAtIndexPath = responds;
    _flags.delegateDidDeselectItemAtIndexPath = responds;
    _flags.delegateShouldHighlightItemAtIndexPath = responds;
    _flags.delegateDidHighlightItemAtIndexPath = responds;
    _flags.delegateDidUnhighlightItemAtIndexPath = responds;
    _flags.delegateDidEndDisplayingCell = responds;
    _flags.delegateDidEndDisplayingSupplementaryView = responds;
    _flags.delegateSupportsMenus = responds;
}

// Does not reload by itself. Setting the source already in place does nothing. The comparison uses
// the live pointer, so a source that has died counts as null, and code that reads the two flags
// must check dataSource() as well.
void CXCollectionView::setDataSource(const std::shared_ptr<CXCollectionViewDataSource>& dataSource)
{
    if (dataSource == _dataSource.lock())
        return;
    _dataSource = dataSource;
    _flags.dataSourceNumberOfSections = dataSource != nullptr;
    _flags.dataSourceViewForSupplementaryElement = dataSource != nullptr;
}

void CXCollectionView::setBackgroundView(std::shared_ptr<UIView> view)
{
    if (view == _backgroundView)
        return;
    if (_backgroundView)
        _backgroundView->removeFromSuperview();
    _backgroundView = std::move(view);
    if (!_backgroundView)
        return;
    // Subviews lie in content coordinates, so the frame starts at the content offset to look
    // fixed: a 320 by 480 view scrolled to y = 300 gives the background the frame (0, 300, 320,
    // 480). layoutSubviews repeats this on each pass.
    _backgroundView->setFrame({ contentOffset(), bounds().size });
    _backgroundView->setAutoresizingMask(kFlexibleSize);
    addSubview(_backgroundView);
    sendSubviewToBack(_backgroundView.get());
}

// Placement.

std::shared_ptr<CXCollectionViewCell> CXCollectionView::createPreparedCellForItemAtIndexPath(
    NSIndexPath indexPath, const CXLayoutAttributesPtr& attributes)
{
    // The local shared pointer keeps the weakly held source alive during the call. Without a
    // source or a cell the result is null; updateVisibleCellsNow then stores nothing and asks
    // again on its next pass.
    auto source = dataSource();
    if (!source)
        return nullptr;
    auto cell = source->collectionViewCellForItemAtIndexPath(this, indexPath);
    if (!cell)
        return nullptr;
    cell->applyLayoutAttributes(attributes);
    // Both states are set outright, true or false, because a reused cell may still carry those of
    // the item it showed before.
    cell->setHighlighted(_indexPathsForHighlightedItems.count(indexPath) > 0);
    cell->setSelected(_indexPathsForSelectedItems.count(indexPath) > 0);
    cell->setIsAccessibilityElement(true);
    return cell;
}

std::shared_ptr<CXCollectionReusableView> CXCollectionView::createPreparedSupplementaryViewForElementOfKind(
    const std::string& kind, NSIndexPath indexPath, const CXLayoutAttributesPtr& attributes)
{
    // Follows the same pattern as for cells, but there is no selection or highlight state to
    // restore.
    auto source = dataSource();
    if (!_flags.dataSourceViewForSupplementaryElement || !source)
        return nullptr;
    auto view = source->collectionViewViewForSupplementaryElementOfKindAtIndexPath(this, kind, indexPath);
    if (view)
        view->applyLayoutAttributes(attributes);
    return view;
}

// Brings the visible views in line with the layout; the argument is not used. If items 0 to 3 have
// views and the bounds now cover 2 to 5, then 2 and 3 get fresh attributes, 4 and 5 get views, and
// 0 and 1 are removed and offered for reuse.
void CXCollectionView::updateVisibleCellsNow(bool)
{
    if (!_collectionViewData)
        return;
    // The answer is copied: making a view may ask the data object again.
    auto attributesInView = _collectionViewData->layoutAttributesForElementsInRect(bounds());
    // An empty answer ends the pass before the removal step, so the present views stay where they
    // are.
    if (attributesInView.empty())
        return;
    std::set<CXCollectionViewItemKey> met;
    for (auto& attributes : attributesInView) {
        auto key = CXCollectionViewItemKey::collectionItemKeyForLayoutAttributes(*attributes);
        // The key is noted before a view is sought, so every element the layout reported counts as
        // met and its view is not retired below.
        met.insert(key);
        auto found = _allVisibleViewsDict.find(key);
        if (found != _allVisibleViewsDict.end()) {
            found->second->applyLayoutAttributes(attributes);
            continue;
        }
        std::shared_ptr<CXCollectionReusableView> view;
        // The kind is empty when the attributes carry none. For supplementary and decoration views
        // it selects what to make; the cell branch does not use it.
        const std::string kind = attributes->representedElementKind().value_or("");
        switch (key.type) {
        case CXCollectionViewItemTypeCell:
            view = createPreparedCellForItemAtIndexPath(key.indexPath, attributes);
            break;
        case CXCollectionViewItemTypeSupplementaryView:
            view = createPreparedSupplementaryViewForElementOfKind(kind, attributes->indexPath(), attributes);
            break;
        default:
            view = dequeueReusableOrCreateDecorationViewOfKind(kind, attributes->indexPath());
            break;
        }
        // Null views are not stored, so the branch above can use a found entry without a check.
        if (!view)
            continue;
        _allVisibleViewsDict[key] = view;
        addControlledSubview(view);
        // Cells and supplementary views already received their attributes while being prepared;
        // the decoration branch above applies none itself, so this call covers all three.
        view->applyLayoutAttributes(attributes);
    }
    // The views to retire are copied out first: erasing while iterating the map would invalidate
    // the iterator, and a delegate callback may change the map as well. The copied shared pointers
    // also keep each view alive after its entry is erased.
    std::vector<std::pair<CXCollectionViewItemKey, std::shared_ptr<CXCollectionReusableView>>> gone;
    for (auto& entry : _allVisibleViewsDict)
        if (!met.count(entry.first))
            gone.push_back(entry);
    auto d = delegate();
    for (auto& [key, view] : gone) {
        view->removeFromSuperview();
        _allVisibleViewsDict.erase(key);
        // By now the view is out of the map and indexPathForCell no longer finds it, which is why
        // the delegate is handed the index path.
        if (key.type == CXCollectionViewItemTypeCell) {
            if (_flags.delegateDidEndDisplayingCell && d)
                d->collectionViewDidEndDisplayingCellForItemAtIndexPath(
                    this, dynamic_cast<CXCollectionViewCell*>(view.get()), key.indexPath);
            // Queued only after the delegate has been told, so a delegate that dequeues a cell
            // during the callback cannot be given this same one.
            reuseCell(view);
        } else if (key.type == CXCollectionViewItemTypeSupplementaryView) {
            if (_flags.delegateDidEndDisplayingSupplementaryView && d)
                d->collectionViewDidEndDisplayingSupplementaryViewForElementOfKindAtIndexPath(
                    this, view.get(), key.identifier.value_or(""), key.indexPath);
            reuseSupplementaryView(view);
        } else {
            reuseDecorationView(view);
        }
    }
}

void CXCollectionView::addControlledSubview(const std::shared_ptr<UIView>& view)
{
    if (!view)
        return;
    // The scroll view has no indicator subviews here, so element views always go on top.
    insertSubviewAtIndex(view, subviews().size());
    // Collected in a separate list because bringSubviewToFront reorders the subviews being walked.
    // Only views with a z-index above 0 are raised; the rest, negative ones included, keep their
    // insertion order.
    std::vector<CXCollectionReusableView*> raised;
    for (auto& subview : subviews())
        if (auto reusable = dynamic_cast<CXCollectionReusableView*>(subview.get()))
            if (reusable->layoutAttributes() && reusable->layoutAttributes()->zIndex() > 0)
                raised.push_back(reusable);
    // Raising in ascending order leaves the highest on top: with z-indexes 5, 0 and 2 the view at
    // 2 is raised first, then the one at 5, giving 0, 2, 5 from back to front. The stable sort
    // keeps the present order among equals.
    std::stable_sort(
        raised.begin(), raised.end(), [](CXCollectionReusableView* a, CXCollectionReusableView* b) {
            return float(a->layoutAttributes()->zIndex()) < float(b->layoutAttributes()->zIndex());
        });
    for (auto* reusable : raised)
        bringSubviewToFront(reusable);
}

// Both sides must be dropped together: the layout holds the placement, and the data object holds
// the answers later passes read. reloadData adds its own setNeedsLayout after this call.
void CXCollectionView::invalidateLayout()
{
    if (_layout)
        _layout->invalidateLayout();
    if (_collectionViewData)
        _collectionViewData->invalidate();
}

void CXCollectionView::layoutSubviews()
{
    // The data source and delegate are called during the pass and may release the last outside
    // reference to this view; this pointer keeps it alive to the end.
    auto keep = self();
    UIScrollView::layoutSubviews();
    // Set by boundsChanged when the layout was invalidated for new bounds. The whole layer then
    // cross-fades from the old arrangement to the new one.
    if (_flags.fadeCellsForBoundsChange) {
        auto fade = CATransition::animation();
        fade->setDuration(0.25);
        fade->setType(kCATransitionFade);
        fade->setTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut));
        layer()->addAnimation(fade, "rotationAnimation");
    }
    if (_collectionViewData)
        _collectionViewData->validateLayoutInRect(bounds());
    if (_flags.fadeCellsForBoundsChange) {
        // Implicit animations are turned off so that the views jump to their new frames beneath
        // the fade instead of sliding as well. The commit below must test the same flag to balance
        // this begin.
        CATransaction::begin();
        CATransaction::setDisableActions(true);
    }
    if (!_flags.updatingLayout)
        updateVisibleCellsNow(true);
    if (_flags.fadeCellsForBoundsChange)
        CATransaction::commit();
    // The content size is known only after validation. When it differs from the scroll view's,
    // setting it may also move the bounds, so validation and placement run again with bounds()
    // read anew.
    if (_collectionViewData) {
        CGSize size = _collectionViewData->collectionViewContentRect().size;
        if (size != contentSize()) {
            setContentSize(size);
            _collectionViewData->validateLayoutInRect(bounds());
            updateVisibleCellsNow(true);
        }
    }
    if (_backgroundView)
        _backgroundView->setFrame({ contentOffset(), bounds().size });
    // Records what the visible views were built from, the baseline for the next batch update.
    // While a batch is running the baseline is left alone, and invalid counts are not recorded.
    if (_collectionViewData && _collectionViewData->itemCountsAreValid() && !_flags.updating)
        _shownItemCounts = _collectionViewData->sectionItemCounts();
    // Cleared last because the flag is tested three times above; one invalidation gives one fade.
    _flags.fadeCellsForBoundsChange = false;
    _flags.doneFirstLayout = true;
}

// Reached for size changes and for each offset change, so a layout that answers yes here is
// invalidated on every scroll step. The bounds passed are the new ones.
void CXCollectionView::boundsChanged()
{
    if (_layout && _layout->shouldInvalidateLayoutForBoundsChange(bounds())) {
        invalidateLayout();
        _flags.fadeCellsForBoundsChange = true;
    }
}

void CXCollectionView::boundsSizeDidChange(CGSize oldSize)
{
    UIScrollView::boundsSizeDidChange(oldSize);
    boundsChanged();
}

void CXCollectionView::contentOffsetDidChange()
{
    boundsChanged();
}

// The work is deferred: this drops the state, and the data source is asked again in the next
// layout pass. Removed views get no end-of-display callback, unlike those retired by
// updateVisibleCellsNow.
void CXCollectionView::reloadData()
{
    if (_reloadingSuspendedCount != 0) {
        // Caught up when the suspension ends, so the view does not stay behind its data source.
        _flags.reloadSkippedDuringSuspension = true;
        return;
    }
    // Cleared before the work so that a later resumeReloads does not repeat a reload that has
    // already been done.
    _flags.reloadSkippedDuringSuspension = false;
    _shownItemCounts.reset();
    invalidateLayout();
    for (auto& [key, view] : _allVisibleViewsDict)
        if (view)
            view->removeFromSuperview();
    _allVisibleViewsDict.clear();
    _indexPathsForSelectedItems.clear();
    _indexPathsForHighlightedItems.clear();
    setNeedsLayout();
}

// Suspensions nest. After two suspendReloads and three reloadData calls, the first resume takes
// the count from 2 to 1 and does nothing more; the second reaches 0 and runs a single reload. A
// resume without a matching suspend leaves the count at 0.
void CXCollectionView::resumeReloads()
{
    if (_reloadingSuspendedCount >= 1)
        --_reloadingSuspendedCount;
    if (_reloadingSuspendedCount == 0 && _flags.reloadSkippedDuringSuspension)
        reloadData();
}

// Queries.

long CXCollectionView::numberOfSections()
{
    // Counts come from the data object, not straight from the data source, so they agree with what
    // the layout pass uses. Without a data object there are 0 sections.
    return _collectionViewData ? _collectionViewData->numberOfSections() : 0;
}

long CXCollectionView::numberOfItemsInSection(long section)
{
    return _collectionViewData ? _collectionViewData->numberOfItemsInSection(section) : 0;
}

// Asks the layout, so it can also answer for items that have no view at the moment, unlike
// cellForItemAtIndexPath.
CXLayoutAttributesPtr CXCollectionView::layoutAttributesForItemAtIndexPath(NSIndexPath indexPath)
{
    return _layout ? _layout->layoutAttributesForItemAtIndexPath(indexPath) : nullptr;
}

CXLayoutAttributesPtr CXCollectionView::layoutAttributesForSupplementaryElementOfKind(
    const std::string& kind, NSIndexPath indexPath)
{
    return _layout ? _layout->layoutAttributesForSupplementaryViewOfKind(kind, indexPath) : nullptr;
}

// Returns cells in key order, including any that have moved out of the bounds but have not yet
// been retired by a layout pass.
std::vector<std::shared_ptr<CXCollectionViewCell>> CXCollectionView::allCells() const
{
    std::vector<std::shared_ptr<CXCollectionViewCell>> cells;
    for (auto& [key, view] : _allVisibleViewsDict)
        if (auto cell = std::dynamic_pointer_cast<CXCollectionViewCell>(view))
            cells.push_back(cell);
    return cells;
}

// The filter matters between a scroll and the next layout pass, when the map can still hold cells
// outside the new bounds.
std::vector<std::shared_ptr<CXCollectionViewCell>> CXCollectionView::visibleCells() const
{
    std::vector<std::shared_ptr<CXCollectionViewCell>> cells;
    CGRect b = bounds();
    for (auto& cell : allCells())
        if (CGRectIntersectsRect(cell->frame(), b))
            cells.push_back(cell);
    return cells;
}

// Paths are taken from the cells' attributes rather than from the map keys; a cell without
// attributes is left out.
std::vector<NSIndexPath> CXCollectionView::indexPathsForVisibleItems() const
{
    std::vector<NSIndexPath> paths;
    for (auto& cell : visibleCells())
        if (cell->layoutAttributes())
            paths.push_back(cell->layoutAttributes()->indexPath());
    return paths;
}

// Null means that the item has no view now, not that the item does not exist.
std::shared_ptr<CXCollectionViewCell> CXCollectionView::cellForItemAtIndexPath(NSIndexPath indexPath) const
{
    auto it = _allVisibleViewsDict.find(
        CXCollectionViewItemKey::collectionItemKeyForCellWithIndexPath(indexPath));
    return it == _allVisibleViewsDict.end() ? nullptr
                                            : std::dynamic_pointer_cast<CXCollectionViewCell>(it->second);
}

// A linear search by pointer identity. A cell waiting in a reuse queue has no entry, so it gives
// no path.
std::optional<NSIndexPath> CXCollectionView::indexPathForCell(const CXCollectionViewCell* cell) const
{
    for (auto& [key, view] : _allVisibleViewsDict)
        if (key.type == CXCollectionViewItemTypeCell && view.get() == cell)
            return key.indexPath;
    return std::nullopt;
}

// The point is in content coordinates, like the frames. Where cells overlap, the first in key
// order wins, whatever their z-index, and cells with user interaction disabled are passed over.
std::optional<NSIndexPath> CXCollectionView::indexPathForItemAtPoint(CGPoint point) const
{
    for (auto& [key, view] : _allVisibleViewsDict)
        if (key.type == CXCollectionViewItemTypeCell && CGRectContainsPoint(view->frame(), point)
            && view->isUserInteractionEnabled())
            return key.indexPath;
    return std::nullopt;
}

// Scroll view events.

std::shared_ptr<CXCollectionViewDelegate> CXCollectionView::forwardTarget() const
{
    // Gives null when the delegate is the same UIScrollViewDelegate object as this view:
    // forwarding would call the same method again without end. Both pointers are cast to that
    // common base so that they can be compared.
    auto d = delegate();
    if (d && static_cast<UIScrollViewDelegate*>(d.get()) == static_cast<const UIScrollViewDelegate*>(this))
        return nullptr;
    return d;
}

void CXCollectionView::scrollViewDidScroll(UIScrollView* scrollView)
{
    if (auto d = forwardTarget())
        d->scrollViewDidScroll(scrollView);
}

void CXCollectionView::scrollViewDidZoom(UIScrollView* scrollView)
{
    if (auto d = forwardTarget())
        d->scrollViewDidZoom(scrollView);
}

void CXCollectionView::scrollViewWillBeginDragging(UIScrollView* scrollView)
{
    if (auto d = forwardTarget())
        d->scrollViewWillBeginDragging(scrollView);
}

void CXCollectionView::scrollViewWillEndDraggingWithVelocityTargetContentOffset(
    UIScrollView* scrollView, CGPoint velocity, CGPoint* targetContentOffset)
{
    // The layout adjusts the target first and the delegate has the last word: if 130 is proposed
    // and the layout answers 100, the delegate sees 100 and may change it again. Without a layout
    // the target becomes the origin.
    if (targetContentOffset)
        *targetContentOffset = _layout
            ? _layout->targetContentOffsetForProposedContentOffset(*targetContentOffset, velocity)
            : CGPointZero;
    if (auto d = forwardTarget())
        d->scrollViewWillEndDraggingWithVelocityTargetContentOffset(
            scrollView, velocity, targetContentOffset);
}

void CXCollectionView::scrollViewDidEndDraggingWillDecelerate(UIScrollView* scrollView, bool decelerate)
{
    if (auto d = forwardTarget())
        d->scrollViewDidEndDraggingWillDecelerate(scrollView, decelerate);
    // The finger has been scrolling, so a touch still recorded on a cell must not end as a tap. It
    // is cancelled after the delegate has heard of the drag.
    if (_ext->touchingIndexPath())
        cellTouchCancelled();
}

void CXCollectionView::scrollViewWillBeginDecelerating(UIScrollView* scrollView)
{
    if (auto d = forwardTarget())
        d->scrollViewWillBeginDecelerating(scrollView);
}

void CXCollectionView::scrollViewDidEndDecelerating(UIScrollView* scrollView)
{
    if (auto d = forwardTarget())
        d->scrollViewDidEndDecelerating(scrollView);
}

void CXCollectionView::scrollViewDidEndScrollingAnimation(UIScrollView* scrollView)
{
    if (auto d = forwardTarget())
        d->scrollViewDidEndScrollingAnimation(scrollView);
}

std::shared_ptr<UIView> CXCollectionView::viewForZoomingInScrollView(UIScrollView* scrollView)
{
    auto d = forwardTarget();
    // Null means there is no view to zoom.
    return d ? d->viewForZoomingInScrollView(scrollView) : nullptr;
}

void CXCollectionView::scrollViewWillBeginZoomingWithView(UIScrollView* scrollView, UIView* view)
{
    if (auto d = forwardTarget())
        d->scrollViewWillBeginZoomingWithView(scrollView, view);
}

void CXCollectionView::scrollViewDidEndZoomingWithViewAtScale(
    UIScrollView* scrollView, UIView* view, CGFloat scale)
{
    if (auto d = forwardTarget())
        d->scrollViewDidEndZoomingWithViewAtScale(scrollView, view, scale);
}

bool CXCollectionView::scrollViewShouldScrollToTop(UIScrollView* scrollView)
{
    auto d = forwardTarget();
    // With nobody to ask, scrolling to the top is allowed.
    return d ? d->scrollViewShouldScrollToTop(scrollView) : true;
}

void CXCollectionView::scrollViewDidScrollToTop(UIScrollView* scrollView)
{
    if (auto d = forwardTarget())
        d->scrollViewDidScrollToTop(scrollView);
}

// Load-time aliasing. It lives in this file so that every program that uses the collection view
// links it; it runs before the program's other initialisers, so it uses only literals and
// function-local state.

std::vector<CXAliasRow> CXAliasRows()
{
    // The trailing underscore of each alias is needed: CXRegisterAliasClassesWithRows strips it to
    // form the public name, and without it the two names would be the same.
    return {
        { "UICollectionView", "CXUICollectionView_" },
        { "UICollectionViewCell", "CXUICollectionViewCell_" },
        { "UICollectionReusableView", "CXUICollectionReusableView_" },
        { "UICollectionViewLayout", "CXUICollectionViewLayout_" },
        { "UICollectionViewFlowLayout", "CXUICollectionViewFlowLayout_" },
        { "UICollectionViewLayoutAttributes", "CXUICollectionViewLayoutAttributes_" },
        { "UICollectionViewController", "CXUICollectionViewController_" },
    };
}

// Wraps a class's make() as a factory that returns the common Object base. make() must be callable
// without arguments; for CXCollectionView that gives a zero frame and no layout.
template <typename T> static ObjectFactory engineFactory()
{
    return [] { return std::shared_ptr<Object>(T::make()); };
}

// Superclasses are registered before the classes that name them, for example
// CXCollectionReusableView before CXCollectionViewCell. Keep that order when adding a class.
void CXRegisterEngineClasses()
{
    ClassRegistry::registerClass(
        "CXCollectionView", "UIScrollView", engineFactory<CXCollectionView>(), sizeof(CXCollectionView));
    ClassRegistry::registerClass("CXCollectionReusableView", "UIView",
        engineFactory<CXCollectionReusableView>(), sizeof(CXCollectionReusableView));
    ClassRegistry::registerClass("CXCollectionViewCell", "CXCollectionReusableView",
        engineFactory<CXCollectionViewCell>(), sizeof(CXCollectionViewCell));
    ClassRegistry::registerClass("CXCollectionViewLayout", "NSObject",
        engineFactory<CXCollectionViewLayout>(), sizeof(CXCollectionViewLayout));
    ClassRegistry::registerClass("CXCollectionViewFlowLayout", "CXCollectionViewLayout",
        engineFactory<CXCollectionViewFlowLayout>(), sizeof(CXCollectionViewFlowLayout));
    ClassRegistry::registerClass("CXCollectionViewLayoutAttributes", "NSObject",
        engineFactory<CXCollectionViewLayoutAttributes>(), sizeof(CXCollectionViewLayoutAttributes));
    ClassRegistry::registerClass("CXCollectionViewController", "UIViewController",
        engineFactory<CXCollectionViewController>(), sizeof(CXCollectionViewController));
    // The alias classes come without a factory. Their sizes matter, since CXRegisterAliasClass
    // compares them with those of the platform classes.
    ClassRegistry::registerClass(
        "CXUICollectionView_", "CXCollectionView", nullptr, sizeof(CXUICollectionView_));
    ClassRegistry::registerClass(
        "CXUICollectionViewCell_", "CXCollectionViewCell", nullptr, sizeof(CXUICollectionViewCell_));
    ClassRegistry::registerClass("CXUICollectionReusableView_", "CXCollectionReusableView", nullptr,
        sizeof(CXUICollectionReusableView_));
    ClassRegistry::registerClass(
        "CXUICollectionViewLayout_", "CXCollectionViewLayout", nullptr, sizeof(CXUICollectionViewLayout_));
    ClassRegistry::registerClass("CXUICollectionViewFlowLayout_", "CXCollectionViewFlowLayout", nullptr,
        sizeof(CXUICollectionViewFlowLayout_));
    ClassRegistry::registerClass("CXUICollectionViewLayoutAttributes_", "CXCollectionViewLayoutAttributes",
        nullptr, sizeof(CXUICollectionViewLayoutAttributes_));
    ClassRegistry::registerClass("CXUICollectionViewController_", "CXCollectionViewController", nullptr,
        sizeof(CXUICollectionViewController_));
}

// Links one pair of names. If the platform class exists, the alias is placed beneath it; otherwise
// the platform name is created as a subclass of the alias, so that the name can be looked up
// either way.
void CXRegisterAliasClass(const std::string& platformName, const std::string& aliasName)
{
    if (ClassRegistry::classExists(platformName)) {
        // Signed: a platform class smaller than the alias fits (an unsigned difference would wrap).
        long difference
            = long(ClassRegistry::instanceSize(platformName)) - long(ClassRegistry::instanceSize(aliasName));
        // The alias must be at least as large as its new superclass. Sizes of 900 for the platform
        // and 1000 for the alias give -100, and equal sizes give 0: both pass. 1008 against 1000
        // gives 8, so the alias keeps its old superclass and a warning is logged.
        if (difference < 1)
            ClassRegistry::setSuperclass(aliasName, platformName);
        else
            NSLogv("Warning! ivar size mismatch in " + aliasName + " - can't change the superclass.");
        return;
    }
    ClassRegistry::allocateClassPair(aliasName, platformName);
}

void CXRegisterAliasClassesWithRows(const std::vector<CXAliasRow>& rows, const std::string& sentinelName)
{
    // A program turns the whole aliasing off by having a class with the sentinel name; no row is
    // then touched.
    if (ClassRegistry::classExists(sentinelName))
        return;
    for (auto& row : rows)
        CXRegisterAliasClass(row.platformName, row.aliasName);
    // A second loop, so that each public class is created beneath an alias whose superclass is
    // already settled. "CXUICollectionView_" yields "CXUICollectionView"; a name without the
    // underscore is used unchanged.
    for (auto& row : rows) {
        std::string publicName = row.aliasName;
        if (!publicName.empty() && publicName.back() == '_')
            publicName.pop_back();
        ClassRegistry::allocateClassPair(row.aliasName, publicName);
    }
}

void CXRegisterAliasClasses()
{
    // The order matters: the platform classes must be present for the existence check, and the
    // engine classes for the size comparison and the change of superclass.
    UICollectionViewRegisterClasses();
    CXRegisterEngineClasses();
    CXRegisterAliasClassesWithRows(CXAliasRows(), CXCollectionViewDisableForwardSentinel);
}

__attribute__((constructor(CX_ALIASING_PRIORITY))) static void cxLoadTimeAliasing()
{
    CXRegisterAliasClasses();
}
