// Selection, highlighting, touch tracking and scrolling to an item.
#include "Libraries/CollectionView/CXCollectionView.h"

#include "Platform/Foundation/NSException.h"
#include "Platform/UIKit/UITouch.h"

#include <algorithm>

// Keeps the sets of selected and highlighted index paths and carries them over to the look of the
// cells now present; an item without a cell is still recorded in the sets. The delegate is asked
// before a change and told after it, when the caller wants that. Touch handling sits on top:
// touch-down highlights one item, moving off it and back switches the highlight, and lifting over
// it selects or deselects. Scrolling to an item turns its frame into a rectangle that leaves the
// scroll view only one place to stop.
bool CXCollectionView::highlightItemAtIndexPath(
    NSIndexPath indexPath, bool animated, unsigned scrollPosition, bool notifyDelegate)
{
    auto d = delegate();
    // An answer without a value counts as yes. A no leaves before the cell or the set is touched,
    // and touchesBegan then does not follow the finger.
    if (notifyDelegate && _flags.delegateShouldHighlightItemAtIndexPath && d
        && !d->collectionViewShouldHighlightItemAtIndexPath(this, indexPath).value_or(true))
        return false;
    if (auto cell = cellForItemAtIndexPath(indexPath))
        cell->setHighlighted(true);
    _indexPathsForHighlightedItems.insert(indexPath);
    if (scrollPosition != CXCollectionViewScrollPositionNone)
        scrollToItemAtIndexPath(indexPath, scrollPosition, animated);
    // The delegate is fetched again because the earlier question, the cell or the scroll may have
    // run code that replaced it.
    if (notifyDelegate && _flags.delegateDidHighlightItemAtIndexPath && (d = delegate()))
        d->collectionViewDidHighlightItemAtIndexPath(this, indexPath);
    return true;
}

// Returns true only when a highlight was really ended. touchesMoved asks for the check of the
// cell's look; lifting and cancelling do not, so the record is cleared even if the cell has gone.
bool CXCollectionView::unhighlightItemAtIndexPath(
    NSIndexPath indexPath, bool, bool notifyDelegate, bool shouldCheckHighlight)
{
    if (!_indexPathsForHighlightedItems.count(indexPath))
        return false;
    auto cell = cellForItemAtIndexPath(indexPath);
    if (shouldCheckHighlight && (!cell || !cell->isHighlighted()))
        return false;
    // A selected cell keeps its highlighted look.
    if (cell)
        cell->setHighlighted(cell->isHighlighted() && _indexPathsForSelectedItems.count(indexPath));
    // Removed before the delegate is told, so the delegate already finds the item unhighlighted.
    _indexPathsForHighlightedItems.erase(indexPath);
    auto d = delegate();
    if (notifyDelegate && _flags.delegateDidUnhighlightItemAtIndexPath && d)
        d->collectionViewDidUnhighlightItemAtIndexPath(this, indexPath);
    return true;
}

// Under multiple selection, selecting an item that is already selected works as a toggle and
// deselects it. Under single selection the old item goes first and the new one follows.
void CXCollectionView::selectItemAtIndexPath(
    NSIndexPath indexPath, bool animated, unsigned scrollPosition, bool notifyDelegate)
{
    // Delegate calls and the segue can run code that drops the last outside reference to the view;
    // holding one here keeps it alive until the method returns.
    auto keep = self();
    auto d = delegate();
    if (_flags.allowsMultipleSelection && _indexPathsForSelectedItems.count(indexPath)) {
        if (notifyDelegate && _flags.delegateShouldDeselectItemAtIndexPath && d
            && !d->collectionViewShouldDeselectItemAtIndexPath(this, indexPath).value_or(true))
            return;
        deselectItemAtIndexPath(indexPath, animated, notifyDelegate);
        return;
    }
    bool shouldSelect = true;
    if (notifyDelegate && _flags.delegateShouldSelectItemAtIndexPath && d)
        shouldSelect = d->collectionViewShouldSelectItemAtIndexPath(this, indexPath).value_or(true);
    // The delegate has answered by now, but its no takes effect only after this step: the previous
    // item loses its selection even when the new one is refused. Choosing the same item again
    // skips the deselection.
    if (!_flags.allowsMultipleSelection && !_indexPathsForSelectedItems.empty()) {
        NSIndexPath previous = *_indexPathsForSelectedItems.begin();
        if (previous != indexPath)
            deselectItemAtIndexPath(previous, true, true);
    }
    if (!shouldSelect)
        return;
    auto cell = cellForItemAtIndexPath(indexPath);
    if (cell)
        cell->setSelected(true);
    // Recorded before the segue, so code that the segue runs and that reads the selection finds
    // this item in it.
    _indexPathsForSelectedItems.insert(indexPath);
    if (cell)
        cell->performSelectionSegue();
    if (scrollPosition != CXCollectionViewScrollPositionNone)
        scrollToItemAtIndexPath(indexPath, scrollPosition, animated);
    if (notifyDelegate && _flags.delegateDidSelectItemAtIndexPath && (d = delegate()))
        d->collectionViewDidSelectItemAtIndexPath(this, indexPath);
}

void CXCollectionView::deselectItemAtIndexPath(NSIndexPath indexPath, bool, bool notifyDelegate)
{
    auto d = delegate();
    // The delegate may refuse only under multiple selection; under single selection a refusal
    // would leave two items selected when one replaces the other.
    if (_flags.allowsMultipleSelection && notifyDelegate && _flags.delegateShouldDeselectItemAtIndexPath && d
        && !d->collectionViewShouldDeselectItemAtIndexPath(this, indexPath).value_or(true))
        return;
    if (!_indexPathsForSelectedItems.count(indexPath))
        return;
    if (auto cell = cellForItemAtIndexPath(indexPath)) {
        if (cell->isSelected())
            cell->setSelected(false);
        // A selected item keeps the highlighted look when its highlight ends; once it is no
        // longer selected nothing else would take that look away.
        if (cell->isHighlighted() && !_indexPathsForHighlightedItems.count(indexPath))
            cell->setHighlighted(false);
    }
    _indexPathsForSelectedItems.erase(indexPath);
    if (notifyDelegate && _flags.delegateDidDeselectItemAtIndexPath && d)
        d->collectionViewDidDeselectItemAtIndexPath(this, indexPath);
}

void CXCollectionView::userSelectedItemAtIndexPath(NSIndexPath indexPath)
{
    // Only multiple selection lets a tap deselect. Under single selection a tap on the selected
    // item selects it again, with its delegate calls.
    if (_flags.allowsMultipleSelection && _indexPathsForSelectedItems.count(indexPath))
        deselectItemAtIndexPath(indexPath, true, true);
    else if (_flags.allowsSelection)
        selectItemAtIndexPath(indexPath, true, CXCollectionViewScrollPositionNone, true);
}

void CXCollectionView::setAllowsMultipleSelection(bool allows)
{
    _flags.allowsMultipleSelection = allows;
    if (allows || _indexPathsForSelectedItems.empty())
        return;
    // deselectItemAtIndexPath erases from the live set, so the loop walks a copy. Paths come in
    // order and the loop stops deselecting at one left: of items 1, 4 and 7, items 1 and 4 go and
    // 7 stays. The flag is already off, so the delegate cannot refuse.
    auto selected = _indexPathsForSelectedItems;
    for (auto& path : selected)
        if (_indexPathsForSelectedItems.size() != 1)
            deselectItemAtIndexPath(path, true, true);
}

// Gives selected cells back the look touchesBegan took from them. The set never lost them, so it
// says which cells to restore.
void CXCollectionView::cellTouchCancelled()
{
    auto selected = _indexPathsForSelectedItems;
    for (auto& path : selected)
        if (auto cell = cellForItemAtIndexPath(path))
            cell->setSelected(true);
}

// Touches.

// One finger is followed from touch-down to lift; a second finger neither moves the highlight nor
// selects, so a pinch or two taps at once leave no item highlighted.

void CXCollectionView::touchesBegan(const UITouchSet& touches, UIEvent* event)
{
    UIScrollView::touchesBegan(touches, event);
    auto& tracking = _ext->tracking();
    if (touches.empty() || !touches.front() || tracking.following())
        return;
    auto keep = self();
    tracking.end();
    _ext->setTouchingIndexPath(std::nullopt);
    _ext->setCurrentIndexPath(std::nullopt);
    auto path = indexPathForItemAtPoint(touches.front()->locationInView(this));
    if (!path || !_flags.allowsSelection)
        return;
    if (!highlightItemAtIndexPath(*path, true, CXCollectionViewScrollPositionNone, true))
        return;
    // Two paths are kept: the touching path stays at the item first pressed, while the current
    // path records whether the finger has left it.
    tracking.follow(touches.front());
    _ext->setTouchingIndexPath(path);
    _ext->setCurrentIndexPath(path);
    // Other selected cells lose only their look while the finger is down; the set is untouched, so
    // a touch that selects nothing can be undone by cellTouchCancelled.
    if (!_flags.allowsMultipleSelection)
        for (auto& selected : _indexPathsForSelectedItems)
            if (selected != *path)
                if (auto cell = cellForItemAtIndexPath(selected))
                    cell->setSelected(false);
}

void CXCollectionView::touchesMoved(const UITouchSet& touches, UIEvent* event)
{
    UIScrollView::touchesMoved(touches, event);
    auto touching = _ext->touchingIndexPath();
    auto touch = _ext->tracking().in(touches);
    if (!touching || !touch)
        return;
    auto keep = self();
    auto under = indexPathForItemAtPoint(touch->locationInView(this));
    auto current = _ext->currentIndexPath();
    // Pressing item 3 and sliding to 4 ends the highlight and makes 4 current. Going on to 5
    // changes nothing, and returning to 3 highlights it again.
    if (current == touching && under != touching) {
        // The current path moves on only if a highlight was ended, so otherwise the next movement
        // tries again.
        if (unhighlightItemAtIndexPath(*touching, true, true, true))
            _ext->setCurrentIndexPath(under);
        return;
    }
    if (current != touching && under == touching) {
        highlightItemAtIndexPath(*touching, true, CXCollectionViewScrollPositionNone, true);
        _ext->setCurrentIndexPath(touching);
    }
}

void CXCollectionView::touchesEnded(const UITouchSet& touches, UIEvent* event)
{
    UIScrollView::touchesEnded(touches, event);
    auto touching = _ext->touchingIndexPath();
    auto touch = _ext->tracking().in(touches);
    if (!touching || !touch)
        return;
    auto keep = self();
    // Tracking ends before any delegate call, so code run from those calls no longer finds a
    // finger being followed.
    _ext->tracking().end();
    unhighlightItemAtIndexPath(*touching, true, true, false);
    auto under = indexPathForItemAtPoint(touch->locationInView(this));
    // The place of the lift decides. Over the pressed item it counts as a tap; elsewhere nothing
    // is selected and the cells dimmed at touch-down get their look back.
    if (under == touching) {
        userSelectedItemAtIndexPath(*touching);
    } else if (!_flags.allowsMultipleSelection) {
        bool other = std::any_of(_indexPathsForSelectedItems.begin(), _indexPathsForSelectedItems.end(),
            [&](const NSIndexPath& p) { return p != *touching; });
        if (other)
            cellTouchCancelled();
    }
    _ext->setTouchingIndexPath(std::nullopt);
    _ext->setCurrentIndexPath(std::nullopt);
}

void CXCollectionView::touchesCancelled(const UITouchSet& touches, UIEvent* event)
{
    UIScrollView::touchesCancelled(touches, event);
    if (!_ext->tracking().in(touches))
        return;
    auto keep = self();
    _ext->tracking().end();
    if (auto touching = _ext->touchingIndexPath())
        unhighlightItemAtIndexPath(*touching, true, true, false);
    // A drag's end gives the selected items their look back; a cancel with no drag (a pinch, the
    // window taking the touches) does so now.
    if (!isDragging())
        cellTouchCancelled();
}

// Scrolling to an item.

void CXCollectionView::scrollToItemAtIndexPath(NSIndexPath indexPath, unsigned scrollPosition, bool animated)
{
    auto keep = self();
    // Layout runs at once, so the attributes below are read after pending layout work and not
    // before it.
    layoutSubviews();
    auto attributes = _layout ? _layout->layoutAttributesForItemAtIndexPath(indexPath) : nullptr;
    if (!attributes)
        return;
    scrollRectToVisible(makeRect(attributes->frame(), scrollPosition), animated);
}

// Along each axis with a position, the result is as long as the bounds, so only one offset shows
// all of it. An axis without a position keeps the item's own extent and scrolls no further than
// needed.
CGRect CXCollectionView::makeRect(CGRect rect, unsigned scrollPosition) const
{
    // Bits 1, 2 and 4 are vertical, 8, 16 and 32 horizontal. The value 18 is 2 plus 16, one of
    // each, and passes; 3 is 1 plus 2, two vertical ones, and throws.
    unsigned vertical = scrollPosition & 7u;
    unsigned horizontal = scrollPosition & 56u;
    if (vertical != 0 && vertical != 1 && vertical != 2 && vertical != 4)
        throw NSException(NSInvalidArgumentException,
            "CXCollectionViewScrollPosition: attempt to use a scroll position with multiple vertical "
            "positioning styles");
    if (horizontal != 0 && horizontal != 8 && horizontal != 16 && horizontal != 32)
        throw NSException(NSInvalidArgumentException,
            "CXCollectionViewScrollPosition: attempt to use a scroll position with multiple horizontal "
            "positioning styles");
    CGSize b = layer()->bounds().size;
    CGFloat x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    switch (vertical) {
    case CXCollectionViewScrollPositionTop:
        h = b.height;
        break;
    case CXCollectionViewScrollPositionCenteredVertically:
        // An item at y 1000, 100 high, in bounds 600 high gives 1000 - (300 - 50) = 750. The
        // rectangle runs from 750 to 1350 and its middle, 1050, is the item's middle.
        y -= b.height * 0.5 - h * 0.5;
        h = b.height;
        // Near the top the sum goes negative: an item at y 0 would give -250, and with a top inset
        // of 20 it is held at -20.
        y = std::max(y, -contentInset().top);
        break;
    case CXCollectionViewScrollPositionBottom:
        // The same item gives 1000 - (600 - 100) = 500, so the rectangle ends at 1100, where the
        // item ends.
        y -= b.height - h;
        h = b.height;
        y = std::max(y, -contentInset().top);
        break;
    default:
        break;
    }
    switch (horizontal) {
    case CXCollectionViewScrollPositionLeft:
        w = b.width;
        break;
    case CXCollectionViewScrollPositionCenteredHorizontally:
        // Centred as above but without a lower limit, so x can be negative here: an item at 0, 100
        // wide, in bounds 400 wide gives -150. setCollectionViewLayout limits its target itself.
        x -= b.width * 0.5 - w * 0.5;
        w = b.width;
        break;
    case CXCollectionViewScrollPositionRight:
        x -= b.width - w;
        w = b.width;
        break;
    default:
        break;
    }
    return { { x, y }, { w, h } };
}
