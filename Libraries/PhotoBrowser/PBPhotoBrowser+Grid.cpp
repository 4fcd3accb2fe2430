// The switch between the paging view and the thumbnail grid, which slides in over 0.3 s.
#include "Libraries/CollectionView/CXCollectionView.h"
#include "Libraries/PhotoBrowser/PBGridViewController.h"
#include "Libraries/PhotoBrowser/PBPhotoBrowser.h"
#include "Libraries/PhotoBrowser/PBZoomingScrollView.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIToolbar.h"

void PBPhotoBrowser::showGrid(bool animated)
{
    // A second call while the grid is up does nothing. _gridController doubles as the "grid is
    // open" flag that the title and the controls look at.
    if (_gridController)
        return;
    _gridController = PBGridViewController::make();
    // There is no offset to hand over until hideGrid has stored one; after that the grid reopens
    // where it was left.
    _gridController->setInitialContentOffset(_hasGridContentOffset ? std::optional<CGPoint>(_currentGridContentOffset) : std::nullopt);
    _gridController->setBrowser(sharedBrowser());
    _gridController->setSelectionMode(_displaySelectionButtons);
    auto root = view();
    CGRect bounds = root->bounds();
    _gridController->view()->setFrame(CGRectOffset(bounds, 0, bounds.size.height));
    // The grid follows the browser's view when it turns.
    _gridController->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // A layout pass during the slide would otherwise reset the paging view's frame.
    // layoutVisiblePages skips that step once and clears the flag.
    _skipNextPagingScrollViewPositioning = true;
    addChildViewController(_gridController);
    root->addSubview(_gridController->view());
    if (_toolbar && _toolbar->superview())
        root->bringSubviewToFront(_toolbar.get());

    auto item = navigationItem();
    // The button is taken off the navigation bar while the grid is open, and remembered so that
    // hideGrid can put it back.
    if (_actionButton && item->rightBarButtonItem() == _actionButton) {
        _gridPreviousRightNavItem = _actionButton;
        item->setRightBarButtonItem(nullptr, true);
    } else {
        _gridPreviousRightNavItem = nullptr;
    }
    updateNavigation();
    setControlsHidden(false, true, true);

    auto grid = _gridController;
    // With a 480 point high view the grid moves from y 480 to 0 and the pages from 0 to -480. The
    // animation block runs before this call returns, so it may capture locals by reference; the
    // completion runs later and holds its own pointers.
    UIView::animateWithDuration(
        animated ? 0.3 : 0,
        [&] {
            grid->view()->setFrame(bounds);
            CGRect paging = _pagingScrollView->frame();
            _pagingScrollView->setFrame(CGRectOffset(paging, 0, -paging.size.height));
        },
        [grid, self = sharedBrowser()](bool) { grid->didMoveToParentViewController(self.get()); });
}

void PBPhotoBrowser::hideGrid()
{
    if (!_gridController)
        return;
    _currentGridContentOffset = _gridController->collectionView()->contentOffset();
    _hasGridContentOffset = true;
    if (_gridPreviousRightNavItem && _gridPreviousRightNavItem == _actionButton)
        navigationItem()->setRightBarButtonItem(_gridPreviousRightNavItem, true);

    CGRect normal = frameForPagingScrollView();
    _pagingScrollView->setFrame(CGRectOffset(normal, 0, -normal.size.height));
    auto grid = _gridController;
    // Cleared before updateNavigation, which would otherwise write the grid's title. The local
    // copy keeps the grid alive until it has slid out.
    _gridController = nullptr;
    updateNavigation();
    // The selection may have changed in the grid, so the buttons on the pages ask the delegate
    // again.
    updateVisiblePageStates();

    CGRect bounds = view()->bounds();
    UIView::animateWithDuration(
        0.3,
        [&] {
            grid->view()->setFrame(CGRectOffset(bounds, 0, bounds.size.height));
            _pagingScrollView->setFrame(normal);
        },
        [grid, weakSelf = std::weak_ptr<PBPhotoBrowser>(sharedBrowser())](bool) {
            grid->willMoveToParentViewController(nullptr);
            grid->view()->removeFromSuperview();
            grid->removeFromParentViewController();
            if (auto self = weakSelf.lock())
                self->setControlsHidden(false, true, false);
        });
}
