/*
 * Shows a data source's items by keeping views just for what the layout reports inside the visible
 * bounds. A layout pass runs ensureLayout, which has ensureData read the item counts and then
 * prepares the layout; the resulting attributes are compared with the maps of visible views. Views
 * that drop out go to pools by kind and identifier, from which the dequeue methods serve the data
 * source. Counts, visible cells and selection all go by index path, and batch changes end in a
 * full reload. The layout must be attached before data or layout is asked for, since those paths
 * use it unchecked.
 */
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UIStandInView.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITouch.h"

#include <algorithm>

// Reusable views and cells.

std::shared_ptr<UICollectionReusableView> UICollectionReusableView::make(CGRect frame)
{
    auto view = std::shared_ptr<UICollectionReusableView>(new UICollectionReusableView());
    view->initWithFrame(frame);
    return view;
}

std::shared_ptr<UICollectionViewCell> UICollectionViewCell::make(CGRect frame)
{
    auto cell = std::shared_ptr<UICollectionViewCell>(new UICollectionViewCell());
    cell->initWithFrame(frame);
    return cell;
}

// The content view follows the cell's size through its mask. It must exist before a selected
// background is shown, because that view is inserted relative to it.
void UICollectionViewCell::initWithFrame(CGRect frame)
{
    UICollectionReusableView::initWithFrame(frame);
    _contentView = UIView::make(bounds());
    _contentView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    addSubview(_contentView);
}

// Index 0 places the view beneath both the selected background and the content. Passing null just
// removes the old view.
void UICollectionViewCell::setBackgroundView(std::shared_ptr<UIView> view)
{
    if (_backgroundView)
        _backgroundView->removeFromSuperview();
    _backgroundView = std::move(view);
    if (_backgroundView) {
        _backgroundView->setFrame(bounds());
        _backgroundView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        insertSubviewAtIndex(_backgroundView, 0);
    }
}

// The new view is attached at once only if the cell is selected or highlighted now; otherwise it
// waits detached.
void UICollectionViewCell::setSelectedBackgroundView(std::shared_ptr<UIView> view)
{
    if (_selectedBackgroundView)
        _selectedBackgroundView->removeFromSuperview();
    _selectedBackgroundView = std::move(view);
    updateSelectedBackground();
}

void UICollectionViewCell::setSelected(bool selected)
{
    _selected = selected;
    updateSelectedBackground();
}

void UICollectionViewCell::setHighlighted(bool highlighted)
{
    _highlighted = highlighted;
    updateSelectedBackground();
}

// One view serves both flags and is attached while either is set, so ending the highlight on a
// selected cell leaves it in place.
void UICollectionViewCell::updateSelectedBackground()
{
    if (!_selectedBackgroundView)
        return;
    bool shown = _selected || _highlighted;
    if (!shown) {
        _selectedBackgroundView->removeFromSuperview();
        return;
    }
    if (_selectedBackgroundView->superview().get() == this)
        return;
    // The frame is set on each attachment because the cell may have been resized while the view
    // was detached and its mask had no effect.
    _selectedBackgroundView->setFrame(bounds());
    _selectedBackgroundView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Above the background view, below the content.
    insertSubviewBelowSubview(_selectedBackgroundView, _contentView.get());
}

// The collection view.

std::shared_ptr<UICollectionView> UICollectionView::make(CGRect frame, std::shared_ptr<UICollectionViewLayout> layout)
{
    if (!layout)
        throw NSException("NSInvalidArgumentException", "UICollectionView must be initialized with a non-nil layout parameter");
    auto view = std::shared_ptr<UICollectionView>(new UICollectionView());
    view->initWithFrame(frame);
    view->setBackgroundColor(UIColor::blackColor());
    view->setCollectionViewLayout(std::move(layout));
    return view;
}

// The layout is shared and can outlive the view, so its plain back pointer has to be cleared. The
// comparison spares a layout that has since been attached to another collection view.
UICollectionView::~UICollectionView()
{
    if (_layout && _layout->_collectionView == this)
        _layout->_collectionView = nullptr;
}

void UICollectionView::setCollectionViewLayout(std::shared_ptr<UICollectionViewLayout> layout)
{
    if (!layout)
        throw NSException("NSInvalidArgumentException", "the collection view's layout must not be nil");
    // The old layout is released before the new one is linked. This order also works when the same
    // layout is set again: its pointer is cleared and then set back.
    if (_layout && _layout->_collectionView == this)
        _layout->_collectionView = nullptr;
    _layout = std::move(layout);
    _layout->_collectionView = this;
    _layout->invalidateLayout();
    setNeedsLayout();
}

// Counts are not read here but on the next ensureData, so the data source need not be ready to
// answer yet.
void UICollectionView::setDataSource(std::weak_ptr<UICollectionViewDataSource> dataSource)
{
    _dataSource = std::move(dataSource);
    _needsReload = true;
    setNeedsLayout();
}

// The object is held weakly under its collection type and also passed to the scroll view as its
// delegate, so scrolling callbacks reach the same object.
void UICollectionView::setDelegate(std::weak_ptr<UICollectionViewDelegate> delegate)
{
    _collectionDelegate = delegate;
    UIScrollView::setDelegate(std::weak_ptr<UIScrollViewDelegate>(delegate.lock()));
    // A flow layout's sizes may come from the new delegate.
    _layout->invalidateLayout();
    setNeedsLayout();
}

void UICollectionView::setBackgroundView(std::shared_ptr<UIView> view)
{
    if (_backgroundView)
        _backgroundView->removeFromSuperview();
    _backgroundView = std::move(view);
    // Index 0 keeps it behind the cells. Its frame is set in layoutSubviews, which moves it along
    // with the visible area.
    if (_backgroundView)
        insertSubviewAtIndex(_backgroundView, 0);
    setNeedsLayout();
}

// Registration and reuse.

namespace {
// Cells share the factory and pool maps with supplementary views, and this kind keeps their
// entries apart.
const std::string UICollectionElementKindCell = "UICollectionElementKindCell";
}

// An empty factory removes the registration. Views already in the pool stay there and can still be
// dequeued.
void UICollectionView::registerFactory(SupplementaryFactory factory, const std::string& kind, const std::string& reuseIdentifier)
{
    if (factory)
        _factories[{ kind, reuseIdentifier }] = std::move(factory);
    else
        _factories.erase({ kind, reuseIdentifier });
}

void UICollectionView::registerClass(CellFactory factory, const std::string& reuseIdentifier)
{
    // An empty factory must stay empty here: wrapped in a lambda it would count as present, and
    // registerFactory would store it instead of erasing the entry.
    SupplementaryFactory made;
    if (factory)
        made = [factory = std::move(factory)]() -> std::shared_ptr<UICollectionReusableView> { return factory(); };
    registerFactory(std::move(made), UICollectionElementKindCell, reuseIdentifier);
}

// The nib is instantiated anew for each cell the pool cannot supply, and the first cell among its
// objects is used.
void UICollectionView::registerNib(const std::shared_ptr<UINib>& nib, const std::string& reuseIdentifier)
{
    SupplementaryFactory made;
    if (nib)
        made = [nib]() -> std::shared_ptr<UICollectionReusableView> {
            return UINib::firstObject<UICollectionViewCell>(nib->instantiateWithOwner(nullptr));
        };
    registerFactory(std::move(made), UICollectionElementKindCell, reuseIdentifier);
}

void UICollectionView::registerClassForSupplementaryViewOfKind(SupplementaryFactory factory, const std::string& kind, const std::string& reuseIdentifier)
{
    registerFactory(std::move(factory), kind, reuseIdentifier);
}

void UICollectionView::registerNibForSupplementaryViewOfKind(const std::shared_ptr<UINib>& nib, const std::string& kind, const std::string& reuseIdentifier)
{
    SupplementaryFactory made;
    if (nib)
        made = [nib] { return UINib::firstObject<UICollectionReusableView>(nib->instantiateWithOwner(nullptr)); };
    registerFactory(std::move(made), kind, reuseIdentifier);
}

// Hands out the most recently recycled view of this kind and identifier, or makes a new one.
// prepareForReuse is called on recycled views only, so a factory must return its view ready for
// first use.
std::shared_ptr<UICollectionReusableView> UICollectionView::dequeueReusableView(const std::string& kind, const std::string& reuseIdentifier)
{
    auto& pool = _pool[{ kind, reuseIdentifier }];
    if (!pool.empty()) {
        auto view = pool.back();
        pool.pop_back();
        view->prepareForReuse();
        return view;
    }
    auto it = _factories.find({ kind, reuseIdentifier });
    std::shared_ptr<UICollectionReusableView> view = it == _factories.end() ? nullptr : it->second();
    // A missing registration and a factory that returned null both end here, so callers never
    // receive null.
    if (!view)
        throw NSException("NSInternalInconsistencyException", "could not dequeue a view of kind: " + kind + " with identifier " + reuseIdentifier
                + " - must register a nib or a class for the identifier");
    // This identifier later tells the recycle methods which pool the view belongs to; with an
    // empty one it would be dropped instead of kept.
    view->_reuseIdentifier = reuseIdentifier;
    ++_cellsCreated;
    return view;
}

std::shared_ptr<UICollectionViewCell> UICollectionView::dequeueReusableCellWithReuseIdentifier(const std::string& reuseIdentifier, NSIndexPath)
{
    // Only cell factories (which make UICollectionViewCell) serve this kind.
    return std::static_pointer_cast<UICollectionViewCell>(dequeueReusableView(UICollectionElementKindCell, reuseIdentifier));
}

std::shared_ptr<UICollectionReusableView> UICollectionView::dequeueReusableSupplementaryViewOfKind(const std::string& kind,
    const std::string& reuseIdentifier, NSIndexPath)
{
    return dequeueReusableView(kind, reuseIdentifier);
}

// Both flags are cleared so that the next item to use the cell does not inherit them. The
// selection itself lives in _selected, from which layoutSubviews marks the cell again.
void UICollectionView::recycleCell(const std::shared_ptr<UICollectionViewCell>& cell)
{
    cell->removeFromSuperview();
    cell->setHighlighted(false);
    cell->setSelected(false);
    // Cells the data source made itself, without a registration, are not reused.
    if (!cell->reuseIdentifier().empty())
        _pool[{ UICollectionElementKindCell, cell->reuseIdentifier() }].push_back(cell);
}

// The pool is chosen by kind as well as identifier, so two kinds registered under one identifier
// never swap views.
void UICollectionView::recycleSupplementary(const std::string& kind, const std::shared_ptr<UICollectionReusableView>& view)
{
    view->removeFromSuperview();
    if (!view->reuseIdentifier().empty())
        _pool[{ kind, view->reuseIdentifier() }].push_back(view);
}

// Items on screen.

std::shared_ptr<UICollectionViewCell> UICollectionView::cellForItemAtIndexPath(NSIndexPath indexPath) const
{
    // A valid item that has scrolled out of sight also gives null, as no cell is made here.
    auto it = _visible.find(indexPath);
    return it == _visible.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<UICollectionViewCell>> UICollectionView::visibleCells() const
{
    std::vector<std::shared_ptr<UICollectionViewCell>> result;
    for (auto& [path, cell] : _visible)
        result.push_back(cell);
    return result;
}

std::vector<NSIndexPath> UICollectionView::indexPathsForVisibleItems() const
{
    std::vector<NSIndexPath> result;
    for (auto& [path, cell] : _visible)
        result.push_back(path);
    return result;
}

// Searches by identity among the visible cells, so a cell that has been recycled gives no path.
std::optional<NSIndexPath> UICollectionView::indexPathForCell(const UICollectionViewCell* cell) const
{
    for (auto& [path, c] : _visible)
        if (c.get() == cell)
            return path;
    return std::nullopt;
}

// Layouts are queried by rectangle, so the point becomes a 1 by 1 square around it: for x = 100 it
// spans 99.5 to 100.5. That square can touch a neighbouring item, which the exact test on the
// frame then rules out.
std::optional<NSIndexPath> UICollectionView::indexPathForItemAtPoint(CGPoint point)
{
    ensureLayout();
    for (auto& attributes : _layout->layoutAttributesForElementsInRect(CGRectMake(point.x - 0.5, point.y - 0.5, 1, 1)))
        if (attributes.category == UICollectionElementCategoryCell && CGRectContainsPoint(attributes.frame, point))
            return attributes.indexPath;
    return std::nullopt;
}

std::shared_ptr<UICollectionReusableView> UICollectionView::supplementaryViewOfKind(const std::string& kind, NSIndexPath indexPath) const
{
    auto it = _visibleSupplementary.find({ kind, indexPath });
    return it == _visibleSupplementary.end() ? nullptr : it->second;
}

// Data.

void UICollectionView::ensureData()
{
    // The second test stops recursion: a data source that asks for counts while its items are
    // being counted gets those gathered so far, and 0 for sections not reached yet.
    if (!_needsReload || _reloading)
        return;
    _reloading = true;
    _needsReload = false;
    auto source = dataSource();
    // A negative answer counts as zero, and so does having no data source.
    long sections = source ? std::max(0L, source->numberOfSectionsInCollectionView(this)) : 0;
    _itemCounts.assign(size_t(sections), 0);
    for (long s = 0; s < sections; ++s)
        _itemCounts[size_t(s)] = std::max(0L, source->collectionViewNumberOfItemsInSection(this, s));
    _reloading = false;
    // Whatever the layout prepared from the old counts is out of date now.
    _layout->invalidateLayout();
}

void UICollectionView::ensureLayout()
{
    // Holds the view until the method returns, because the data source and delegate are called on
    // the way and may give up the last other reference.
    auto keep = sharedView();
    // A data source that went away leaves nothing to show.
    if (!dataSource() && !_itemCounts.empty()) {
        clearVisible();
        // Makes ensureData run again, which without a data source empties the counts.
        _needsReload = true;
    }
    ensureData();
    // The layout may have been prepared already by someone asking it directly.
    _layout->prepareIfNeeded();
    CGSize size = _layout->collectionViewContentSize();
    // This runs in each layout pass, so an unchanged size is not set again.
    if (size != contentSize())
        setContentSize(size);
}

long UICollectionView::numberOfSections()
{
    ensureData();
    return long(_itemCounts.size());
}

// A section out of range has 0 items; it is not an error.
long UICollectionView::numberOfItemsInSection(long section)
{
    ensureData();
    return section >= 0 && section < long(_itemCounts.size()) ? _itemCounts[size_t(section)] : 0;
}

// Judges by the counts as they stand and does not load them, so callers run ensureData or
// ensureLayout first.
bool UICollectionView::isValidIndexPath(NSIndexPath indexPath) const
{
    return indexPath.section >= 0 && indexPath.section < long(_itemCounts.size()) && indexPath.item() >= 0
        && indexPath.item() < _itemCounts[size_t(indexPath.section)];
}

// The delegate hears about each cell before it is recycled, while the cell is still in place with
// its selected state.
void UICollectionView::clearVisible()
{
    auto delegate = collectionDelegate();
    for (auto& [path, cell] : _visible) {
        if (delegate)
            delegate->collectionViewDidEndDisplayingCellForItemAtIndexPath(this, cell.get(), path);
        recycleCell(cell);
    }
    _visible.clear();
    for (auto& [key, view] : _visibleSupplementary)
        recycleSupplementary(key.first, view);
    _visibleSupplementary.clear();
}

void UICollectionView::reloadData()
{
    // Recycled cells wait in the pools for the next layout pass. The counts are read right away,
    // since the selection can only be checked against new ones.
    auto keep = sharedView();
    clearVisible();
    _highlighted.reset();
    // As on the platform, a reload keeps the selection of items that still exist.
    _needsReload = true;
    ensureData();
    // If section 0 now has 4 items, a selected item 2 is kept and a selected item 5 is dropped.
    // Paths are compared, not the data behind them.
    std::erase_if(_selected, [&](const NSIndexPath& path) { return !isValidIndexPath(path); });
    setNeedsLayout();
}

// On screen the items as they were fade into their new places.
static constexpr double kItemFadeSeconds = 0.3;

// The list of sections is not used, as everything is reloaded. The fade must start first, because
// reloadData takes the old cells away at once.
void UICollectionView::reloadSections(const std::vector<long>&)
{
    UIStandInView::crossFade(*this, kItemFadeSeconds);
    reloadData();
}

void UICollectionView::reloadItemsAtIndexPaths(const std::vector<NSIndexPath>&)
{
    UIStandInView::crossFade(*this, kItemFadeSeconds);
    reloadData();
}

// reloadData asks for the counts immediately, so the data source must already include the new
// items when this is called.
void UICollectionView::insertItemsAtIndexPaths(const std::vector<NSIndexPath>&)
{
    UIStandInView::crossFade(*this, kItemFadeSeconds);
    reloadData();
}

void UICollectionView::deleteItemsAtIndexPaths(const std::vector<NSIndexPath>&)
{
    UIStandInView::crossFade(*this, kItemFadeSeconds);
    reloadData();
}

// The fade starts before the updates run, so it begins from the old items. The layout pass is
// forced so that the new cells are in place before the completion is scheduled; the completion is
// always passed true.
void UICollectionView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion)
{
    auto keep = sharedView();
    UIStandInView::crossFade(*this, kItemFadeSeconds);
    if (updates)
        updates();
    reloadData();
    layoutIfNeeded();
    if (completion)
        UIView::runAfterAnimation(0, [completion = std::move(completion)] { completion(true); });
}

// Bringing the layout up to date first means the answer reflects the present data and bounds.
std::optional<UICollectionViewLayoutAttributes> UICollectionView::layoutAttributesForItemAtIndexPath(NSIndexPath indexPath)
{
    ensureLayout();
    return _layout->layoutAttributesForItemAtIndexPath(indexPath);
}

// Layout.

void UICollectionView::boundsSizeDidChange(CGSize oldSize)
{
    UIScrollView::boundsSizeDidChange(oldSize);
    // The first frame is set before the layout is attached.
    if (_layout)
        _layout->invalidateLayout();
}

void UICollectionView::layoutSubviews()
{
    // The delegate and data source are called below, and either could release the view in the
    // middle of the pass.
    auto keep = sharedView();
    ensureLayout();
    // The origin of the bounds is the scroll offset, so this rectangle is in content coordinates
    // like the layout's frames.
    CGRect visible = bounds();
    if (_backgroundView)
        _backgroundView->setFrame(visible);
    auto elements = _layout->layoutAttributesForElementsInRect(visible);
    std::map<NSIndexPath, CGRect> wantedCells;
    std::map<SupplementaryKey, CGRect> wantedSupplementary;
    for (auto& attributes : elements) {
        if (attributes.category == UICollectionElementCategoryCell) {
            // A path the data does not have is skipped, since the data source could not supply a
            // cell for it.
            if (isValidIndexPath(attributes.indexPath))
                wantedCells[attributes.indexPath] = attributes.frame;
        } else {
            wantedSupplementary[{ attributes.elementKind, attributes.indexPath }] = attributes.frame;
        }
    }
    auto delegate = collectionDelegate();
    // Views that left the view go to the pools first, so new items can reuse them.
    for (auto it = _visible.begin(); it != _visible.end();) {
        if (!wantedCells.count(it->first)) {
            // Cell and path are copied because erasing destroys the entry that holds them. The
            // entry goes before the delegate is called, so a lookup from there no longer finds the
            // cell.
            auto cell = it->second;
            NSIndexPath path = it->first;
            it = _visible.erase(it);
            if (delegate)
                delegate->collectionViewDidEndDisplayingCellForItemAtIndexPath(this, cell.get(), path);
            recycleCell(cell);
        } else {
            ++it;
        }
    }
    for (auto it = _visibleSupplementary.begin(); it != _visibleSupplementary.end();) {
        if (!wantedSupplementary.count(it->first)) {
            // Recycling comes before the erase here, as it still reads the kind and the view from
            // the entry.
            recycleSupplementary(it->first.first, it->second);
            it = _visibleSupplementary.erase(it);
        } else {
            ++it;
        }
    }
    auto source = dataSource();
    for (auto& [path, frame] : wantedCells) {
        // An item already on screen is only moved; the data source is asked again after a reload
        // or once the item has left and come back.
        if (auto it = _visible.find(path); it != _visible.end()) {
            it->second->setFrame(frame);
            continue;
        }
        auto cell = source ? source->collectionViewCellForItemAtIndexPath(this, path) : nullptr;
        if (!cell)
            throw NSException("NSInternalInconsistencyException",
                "the view returned from collectionView:cellForItemAtIndexPath: (" + path.description() + ") was not retrieved by "
                "calling dequeueReusableCellWithReuseIdentifier:forIndexPath: or is nil");
        cell->setFrame(frame);
        // A cell from the pool comes back unselected, so its state is taken from the set. This
        // also covers items selected while off screen.
        cell->setSelected(_selected.count(path) > 0);
        // Recorded and added before the delegate hears of it, so that cellForItemAtIndexPath
        // already works inside that callback.
        _visible[path] = cell;
        addSubview(cell);
        if (delegate)
            delegate->collectionViewWillDisplayCellForItemAtIndexPath(this, cell.get(), path);
    }
    for (auto& [key, frame] : wantedSupplementary) {
        if (auto it = _visibleSupplementary.find(key); it != _visibleSupplementary.end()) {
            it->second->setFrame(frame);
            continue;
        }
        auto view = source ? source->collectionViewViewForSupplementaryElementOfKindAtIndexPath(this, key.first, key.second) : nullptr;
        // Unlike a cell, a supplementary view may be missing. Nothing is recorded for it, so the
        // data source is asked again in the next pass.
        if (!view)
            continue;
        view->setFrame(frame);
        _visibleSupplementary[key] = view;
        addSubview(view);
    }
}

// Selection and scrolling.

void UICollectionView::selectItemAtIndexPath(std::optional<NSIndexPath> indexPath, bool animated, unsigned scrollPosition)
{
    // A null path clears the selection in either mode; otherwise single selection drops all but
    // the given path. The loop runs over a copy because deselectItemAtIndexPath erases from
    // _selected.
    if (!_allowsMultipleSelection || !indexPath)
        for (auto path : std::vector<NSIndexPath>(_selected.begin(), _selected.end()))
            if (path != indexPath)
                deselectItemAtIndexPath(path, animated);
    if (!indexPath)
        return;
    // The path is recorded even when the item has no cell yet. The delegate is not told here;
    // touchesEnded does that for taps.
    _selected.insert(*indexPath);
    if (auto cell = cellForItemAtIndexPath(*indexPath))
        cell->setSelected(true);
    if (scrollPosition != UICollectionViewScrollPositionNone)
        scrollToItemAtIndexPath(*indexPath, scrollPosition, animated);
}

void UICollectionView::deselectItemAtIndexPath(NSIndexPath indexPath, bool)
{
    // Nothing was erased, so the item was not selected and its cell needs no change.
    if (!_selected.erase(indexPath))
        return;
    if (auto cell = cellForItemAtIndexPath(indexPath))
        cell->setSelected(false);
}

void UICollectionView::scrollToItemAtIndexPath(NSIndexPath indexPath, unsigned position, bool animated)
{
    // Finding the attributes also updates the layout, so the content size that limits the offset
    // below is current.
    auto attributes = layoutAttributesForItemAtIndexPath(indexPath);
    if (!attributes)
        throw NSException("NSInvalidArgumentException", "attempt to scroll to invalid index path: " + indexPath.description());
    CGRect item = attributes->frame;
    CGRect b = bounds();
    UIEdgeInsets inset = contentInset();
    // An axis without a position bit keeps its present offset.
    CGPoint offset = b.origin;
    CGFloat visibleHeight = b.size.height - inset.top - inset.bottom;
    CGFloat visibleWidth = b.size.width - inset.left - inset.right;
    // Lines the item up with the area inside the insets. In a view 400 high without insets, an
    // item at 1000 and 100 high gives 1000 for top, 850 for centred and 700 for bottom. If several
    // bits of one axis are set, the first tested wins.
    if (position & UICollectionViewScrollPositionTop)
        offset.y = item.origin.y - inset.top;
    else if (position & UICollectionViewScrollPositionCenteredVertically)
        offset.y = CGRectGetMidY(item) - inset.top - visibleHeight / 2;
    else if (position & UICollectionViewScrollPositionBottom)
        offset.y = CGRectGetMaxY(item) - inset.top - visibleHeight;
    if (position & UICollectionViewScrollPositionLeft)
        offset.x = item.origin.x - inset.left;
    else if (position & UICollectionViewScrollPositionCenteredHorizontally)
        offset.x = CGRectGetMidX(item) - inset.left - visibleWidth / 2;
    else if (position & UICollectionViewScrollPositionRight)
        offset.x = CGRectGetMaxX(item) - inset.left - visibleWidth;
    // Without a position the scroll view is only asked to make the item visible, and no alignment
    // is computed.
    if (position == UICollectionViewScrollPositionNone) {
        scrollRectToVisible(item, animated);
        layoutIfNeeded();
        return;
    }
    CGPoint min = minimumContentOffset(), max = maximumContentOffset();
    // Items near the ends cannot always reach the requested position: with a maximum of 800, an
    // offset of 1000 becomes 800.
    offset = { std::clamp(offset.x, min.x, max.x), std::clamp(offset.y, min.y, max.y) };
    setContentOffset(offset, animated);
    layoutIfNeeded();
}

// Touches: a tap highlights the item under the finger, lifting it selects.

void UICollectionView::touchesBegan(const UITouchSet& touches, UIEvent*)
{
    // One finger at a time: others are ignored while it is down.
    if (!_allowsSelection || touches.empty() || _tracking.following())
        return;
    // Clears any highlight left from an earlier touch, so that at most one item is highlighted.
    endHighlight();
    auto path = indexPathForItemAtPoint(touches.front()->locationInView(this));
    if (!path)
        return;
    auto delegate = collectionDelegate();
    // A refusal leaves the touch unfollowed, so lifting the finger will not select the item
    // either.
    if (delegate && !delegate->collectionViewShouldHighlightItemAtIndexPath(this, *path))
        return;
    _tracking.follow(touches.front());
    _highlighted = path;
    if (auto cell = cellForItemAtIndexPath(*path))
        cell->setHighlighted(true);
    if (delegate)
        delegate->collectionViewDidHighlightItemAtIndexPath(this, *path);
}

// Shared by lifting, cancelling and the start of a new touch. The highlight is cleared before the
// delegate is told, so a nested call finds nothing left to end.
void UICollectionView::endHighlight()
{
    _tracking.end();
    if (!_highlighted)
        return;
    NSIndexPath path = *_highlighted;
    _highlighted.reset();
    if (auto cell = cellForItemAtIndexPath(path))
        cell->setHighlighted(false);
    if (auto delegate = collectionDelegate())
        delegate->collectionViewDidUnhighlightItemAtIndexPath(this, path);
}

// The highlight ends but nothing is selected. Other touches leave the followed one alone.
void UICollectionView::touchesCancelled(const UITouchSet& touches, UIEvent*)
{
    if (_tracking.in(touches))
        endHighlight();
}

void UICollectionView::touchesEnded(const UITouchSet& touches, UIEvent*)
{
    if (!_tracking.in(touches) || !_highlighted)
        return;
    // The delegate callbacks below may drop the last other reference to the view.
    auto keep = sharedView();
    // Copied first, because endHighlight clears _highlighted.
    NSIndexPath path = *_highlighted;
    endHighlight();
    auto delegate = collectionDelegate();
    // With multiple selection a tap on a selected item toggles it off, and the delegate can
    // refuse.
    if (_allowsMultipleSelection && _selected.count(path)) {
        if (delegate && !delegate->collectionViewShouldDeselectItemAtIndexPath(this, path))
            return;
        deselectItemAtIndexPath(path, false);
        if (delegate)
            delegate->collectionViewDidDeselectItemAtIndexPath(this, path);
        return;
    }
    if (delegate && !delegate->collectionViewShouldSelectItemAtIndexPath(this, path))
        return;
    // selectItemAtIndexPath would drop the old items too, but silently. Doing it here lets the
    // delegate hear of each one before the new selection. A tap on the item already selected keeps
    // it and reports it as selected again.
    if (!_allowsMultipleSelection) {
        for (auto old : std::vector<NSIndexPath>(_selected.begin(), _selected.end())) {
            if (old == path)
                continue;
            deselectItemAtIndexPath(old, false);
            if (delegate)
                delegate->collectionViewDidDeselectItemAtIndexPath(this, old);
        }
    }
    selectItemAtIndexPath(path, false, UICollectionViewScrollPositionNone);
    if (delegate)
        delegate->collectionViewDidSelectItemAtIndexPath(this, path);
}

// The collection view is registered without a factory, as its make needs a frame and a layout; the
// view and cell classes can be made without arguments.
void UICollectionViewRegisterClasses()
{
    // Names are literals: this may run before any of the program's other initialisers.
    ClassRegistry::registerClass("UICollectionView", "UIScrollView", nullptr, sizeof(UICollectionView));
    ClassRegistry::registerClass("UICollectionReusableView", "UIView",
        [] { return std::shared_ptr<Object>(UICollectionReusableView::make()); }, sizeof(UICollectionReusableView));
    ClassRegistry::registerClass("UICollectionViewCell", "UICollectionReusableView",
        [] { return std::shared_ptr<Object>(UICollectionViewCell::make()); }, sizeof(UICollectionViewCell));
    ClassRegistry::registerClass("UICollectionViewLayout", "NSObject", nullptr, sizeof(UICollectionViewLayout));
    ClassRegistry::registerClass("UICollectionViewFlowLayout", "UICollectionViewLayout",
        [] { return std::shared_ptr<Object>(UICollectionViewFlowLayout::make()); }, sizeof(UICollectionViewFlowLayout));
}

// Nothing reads the value: its initialiser is there to run the registration during static
// initialisation, and the comma expression supplies the true.
[[maybe_unused]] static const bool collectionViewClassesRegistered = (UICollectionViewRegisterClasses(), true);
