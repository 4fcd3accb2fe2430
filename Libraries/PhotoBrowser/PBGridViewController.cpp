/*
 * Shows a browser's photos as a grid of square thumbnails. The controller asks the browser for the
 * photo at an index and fills a recycled cell; if the image is not ready it starts a load, and the
 * cell learns the outcome from notifications that it matches by photo. Tapping a cell makes its
 * photo current and closes the grid, while the corner button changes only the selection. Loads are
 * cancelled when cells scroll away or the grid disappears. Cells hold the controller weakly, and
 * code that needs the browser copes with its absence.
 */
#include "Libraries/PhotoBrowser/PBGridViewController.h"

#include "Libraries/CollectionView/CXCollectionView.h"
#include "Libraries/CollectionView/CXCollectionViewCommon.h"
#include "Libraries/CollectionView/CXCollectionViewFlowLayout.h"
#include "Libraries/PhotoBrowser/PBCircularProgressView.h"
#include "Libraries/PhotoBrowser/PBPhotoBrowser.h"
#include "Libraries/PhotoBrowser/PBPhotoBrowserVersion.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIScreen.h"

#include <algorithm>
#include <cmath>

namespace {
const std::string kGridCell = "GridCell";

// Uses only the area's size, so the area must start at the origin of the view's parent, as
// bounds() normally does. Rounding down keeps the view on whole points: 40 wide in 105 gives x =
// 32, not 32.5.
void centre(UIView& view, CGRect area)
{
    CGSize size = view.frame().size;
    view.setFrame(CGRectMake(std::floor((area.size.width - size.width) / 2), std::floor((area.size.height - size.height) / 2), size.width, size.height));
}
} // namespace

// MARK: - Cell

std::shared_ptr<PBGridCell> PBGridCell::make(CGRect frame)
{
    auto cell = std::shared_ptr<PBGridCell>(new PBGridCell());
    cell->initWithFrame(frame);
    return cell;
}

void PBGridCell::initWithFrame(CGRect frame)
{
    CXCollectionViewCell::initWithFrame(frame);
    setBackgroundColor(UIColor::colorWithWhite(0.12, 1));
    _imageView = UIImageView::make(bounds());
    _imageView->setContentMode(UIViewContentModeScaleAspectFill);
    _imageView->setClipsToBounds(true);
    addSubview(_imageView);

    _selectedButton = UIButton::buttonWithType(UIButtonTypeCustom);
    _selectedButton->setContentMode(UIViewContentModeTopRight);
    _selectedButton->setAdjustsImageWhenHighlighted(false);
    _selectedButton->setImage(UIImage::imageNamed("PBPhotoBrowser.bundle/images/ImageSelectedSmallOff.png"), UIControlStateNormal);
    _selectedButton->setImage(UIImage::imageNamed("PBPhotoBrowser.bundle/images/ImageSelectedSmallOn.png"), UIControlStateSelected);
    _selectedButton->setHidden(true);
    _selectedButton->setFrame(CGRectMake(0, 0, 44, 44));
    // shared_from_this() needs the cell to be owned by a shared_ptr already, which is why make()
    // creates it first and calls initWithFrame() afterwards.
    _selectedButton->addTarget(std::static_pointer_cast<PBGridCell>(shared_from_this()), &PBGridCell::selectionButtonPressed,
        UIControlEventTouchDown);
    addSubview(_selectedButton);

    // Added after the image and the button, so it lies above them; with interaction off, touches
    // still reach what is underneath.
    _loadingIndicator = PBCircularProgressView::make(CGRectMake(0, 0, 40, 40));
    _loadingIndicator->setUserInteractionEnabled(false);
    if (PBSystemVersionBelow(7)) {
        _loadingIndicator->setThicknessRatio(0.2f);
        _loadingIndicator->setRoundedCorners(1);
    } else {
        _loadingIndicator->setThicknessRatio(0.1f);
        _loadingIndicator->setRoundedCorners(0);
    }
    addSubview(_loadingIndicator);
}

// Block observers stay registered until they are removed, so a cell that was ever in use must take
// both out here.
PBGridCell::~PBGridCell()
{
    auto center = NSNotificationCenter::defaultCenter();
    if (_progressObserver)
        center->removeObserver(_progressObserver.get());
    if (_endObserver)
        center->removeObserver(_endObserver.get());
}

void PBGridCell::setGridController(const std::shared_ptr<PBGridViewController>& controller)
{
    _gridController = controller;
    // The observers are registered once and survive reuse. Registering again for a recycled cell
    // would make it handle a notification several times.
    if (_progressObserver)
        return;
    // Observed once the cell is in use: shared_from_this is ready then.
    std::weak_ptr<PBGridCell> weakCell = std::static_pointer_cast<PBGridCell>(shared_from_this());
    auto center = NSNotificationCenter::defaultCenter();
    _progressObserver = center->addObserverForName(PBPHOTO_PROGRESS_NOTIFICATION, nullptr, nullptr, [weakCell](const NSNotification& n) {
        // Progress is moved to the main queue before it touches the view. The cell may be gone or
        // show another photo by then, so the weak pointer is locked here and the photo is compared
        // in setProgressFromNotification(). Capturing the cell strongly would let the observer
        // keep it alive, and its destructor would never run to remove the observer.
        DispatchQueue::main()->async([weakCell, n] {
            if (auto cell = weakCell.lock())
                cell->setProgressFromNotification(n);
        });
    });
    _endObserver = center->addObserverForName(PBPHOTO_LOADING_DID_END_NOTIFICATION, nullptr, nullptr, [weakCell](const NSNotification& n) {
        if (auto cell = weakCell.lock())
            cell->handlePBPhotoLoadingDidEndNotification(n);
    });
}

void PBGridCell::layoutSubviews()
{
    CXCollectionViewCell::layoutSubviews();
    _imageView->setFrame(bounds());
    centre(*_loadingIndicator, bounds());
    CGSize size = _selectedButton->frame().size;
    _selectedButton->setFrame(CGRectMake(bounds().size.width - size.width, 0, size.width, size.height));
}

// Chooses between spinner and error mark but does not show the image. That is left to
// displayImage(), called by the controller when the image is ready or by the end-of-loading
// handler.
void PBGridCell::setPhoto(std::shared_ptr<PBPhotoProtocol> photo)
{
    _photo = std::move(photo);
    if (_photo) {
        if (_photo->underlyingImage())
            hideLoadingIndicator();
        else
            showLoadingIndicator();
    } else {
        showImageFailure();
    }
}

// Reads _selectionMode, so the mode has to be set before this call. The button appears only
// together with an image; prepareForReuse() hides it again.
void PBGridCell::displayImage()
{
    _imageView->setImage(_photo ? _photo->underlyingImage() : nullptr);
    _selectedButton->setHidden(!_selectionMode);
    hideImageFailure();
}

void PBGridCell::showLoadingIndicator()
{
    _loadingIndicator->setProgress(0);
    _loadingIndicator->setHidden(false);
    hideImageFailure();
}

void PBGridCell::hideLoadingIndicator() { _loadingIndicator->setHidden(true); }

void PBGridCell::showImageFailure()
{
    // The error mark exists only while it is shown: hideImageFailure() drops it, and the next
    // failure builds a new one. Repeated failures in between reuse the same view.
    if (!_loadingError) {
        _loadingError = UIImageView::make();
        _loadingError->setImage(UIImage::imageNamed("PBPhotoBrowser.bundle/images/ImageError.png"));
        _loadingError->setUserInteractionEnabled(false);
        _loadingError->sizeToFit();
        addSubview(_loadingError);
    }
    hideLoadingIndicator();
    _imageView->setImage(nullptr);
    centre(*_loadingError, bounds());
}

void PBGridCell::hideImageFailure()
{
    if (_loadingError) {
        _loadingError->removeFromSuperview();
        _loadingError = nullptr;
    }
}

void PBGridCell::setProgressFromNotification(const NSNotification& notification)
{
    auto info = std::dynamic_pointer_cast<PBPhotoProgress>(notification.object);
    // Every cell in use hears the progress of all photos, so reports for other photos are ignored.
    // A cleared cell has no photo and ignores them all.
    if (info && _photo && info->photo() == _photo)
        _loadingIndicator->setProgress(std::clamp(info->progress(), 0.0f, 1.0f));
}

void PBGridCell::handlePBPhotoLoadingDidEndNotification(const NSNotification& notification)
{
    if (!_photo || notification.object != _photo)
        return;
    // The notification says only that loading ended. Whether it succeeded is told by the image
    // being there or not.
    if (_photo->underlyingImage())
        displayImage();
    else
        showImageFailure();
    hideLoadingIndicator();
}

void PBGridCell::selectionButtonPressed()
{
    // The button flips first and the browser is then told the new state, under the index the
    // controller gave the cell. If the grid or its browser is gone, only the button changes.
    _selectedButton->setSelected(!_selectedButton->isSelected());
    auto grid = _gridController.lock();
    if (auto browser = grid ? grid->browser() : nullptr)
        browser->setPhotoSelected(_selectedButton->isSelected(), _index);
}

void PBGridCell::setIsSelected(bool selected)
{
    _isSelected = selected;
    _selectedButton->setSelected(selected);
}

void PBGridCell::touchesBegan(const UITouchSet& touches, UIEvent* event)
{
    // Dims the picture while it is pressed. Both the ended and the cancelled handler restore it,
    // since a touch finishes in one or the other and the cell would otherwise stay dim.
    _imageView->setAlpha(0.6);
    CXCollectionViewCell::touchesBegan(touches, event);
}

void PBGridCell::touchesEnded(const UITouchSet& touches, UIEvent* event)
{
    _imageView->setAlpha(1);
    CXCollectionViewCell::touchesEnded(touches, event);
}

void PBGridCell::touchesCancelled(const UITouchSet& touches, UIEvent* event)
{
    _imageView->setAlpha(1);
    CXCollectionViewCell::touchesCancelled(touches, event);
}

void PBGridCell::prepareForReuse()
{
    // Without a photo, late notifications for the old one no longer match, so they cannot put its
    // image or progress into the recycled cell.
    _photo = nullptr;
    _gridController.reset();
    _imageView->setImage(nullptr);
    _loadingIndicator->setProgress(0);
    _selectedButton->setHidden(true);
    hideImageFailure();
    CXCollectionViewCell::prepareForReuse();
}

// MARK: - Controller

std::shared_ptr<PBGridViewController> PBGridViewController::make()
{
    auto controller = std::shared_ptr<PBGridViewController>(new PBGridViewController());
    controller->init();
    return controller;
}

void PBGridViewController::init()
{
    // The metrics below are plain numbers that the layout asks for later through the delegate
    // methods. Names ending in L hold the values used when the status bar is not in portrait.
    initWithCollectionViewLayout(CXCollectionViewFlowLayout::make());
    if (PBIsPad()) {
        _columns = 6, _columnsL = 8, _margin = 1, _gutter = 2, _marginL = 1, _gutterL = 2;
    } else if (UIScreen::mainScreen()->bounds().size.height == 480) {
        _columns = 3, _columnsL = 4, _margin = 0, _gutter = 1, _marginL = 1, _gutterL = 2;
    } else {
        _columns = 3, _columnsL = 5, _margin = 0, _gutter = 1, _marginL = 0, _gutterL = 2;
    }
}

bool PBGridViewController::isPortrait() const
{
    auto orientation = UIApplication::sharedApplication()->statusBarOrientation();
    return orientation == UIInterfaceOrientationPortrait || orientation == UIInterfaceOrientationPortraitUpsideDown;
}

CGFloat PBGridViewController::getColumns() const { return isPortrait() ? _columns : _columnsL; }
CGFloat PBGridViewController::getMargin() const { return isPortrait() ? _margin : _marginL; }
CGFloat PBGridViewController::getGutter() const { return isPortrait() ? _gutter : _gutterL; }

void PBGridViewController::viewDidLoad()
{
    CXCollectionViewController::viewDidLoad();
    auto grid = collectionView();
    // The identifier has to be registered before the first dequeue in
    // collectionViewCellForItemAtIndexPath().
    grid->registerClassForCellWithReuseIdentifier(CXViewClass<PBGridCell>("PBGridCell"), kGridCell);
    grid->setAlwaysBounceVertical(true);
    grid->setBackgroundColor(UIColor::blackColor());
}

void PBGridViewController::viewWillDisappear(bool animated)
{
    // Covers the cells still on screen; those that scrolled off were cancelled when their display
    // ended.
    for (auto& cell : collectionView()->visibleCells())
        if (auto grid = std::dynamic_pointer_cast<PBGridCell>(cell); grid && grid->photo())
            grid->photo()->cancelAnyLoading();
    CXCollectionViewController::viewWillDisappear(animated);
}

void PBGridViewController::willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation to, double duration)
{
    CXCollectionViewController::willAnimateRotationToInterfaceOrientation(to, duration);
    // Columns, margin and gutter depend on the orientation, so the items are loaded again for the
    // new sizes. The inset follows, as the bar's height and the gutter may have changed too.
    collectionView()->reloadData();
    performLayout();
}

void PBGridViewController::viewWillLayoutSubviews()
{
    CXCollectionViewController::viewWillLayoutSubviews();
    performLayout();
}

void PBGridViewController::viewDidLayoutSubviews()
{
    CXCollectionViewController::viewDidLayoutSubviews();
    auto grid = collectionView();
    // A stored offset is restored first and the scroll to the current photo comes after it, so the
    // current photo has the last word. This runs on every layout pass. An empty browser is skipped
    // because it has no item to scroll to.
    if (_initialContentOffset)
        grid->setContentOffset(*_initialContentOffset);
    auto owner = browser();
    if (owner && owner->numberOfPhotos() > 0)
        grid->scrollToItemAtIndexPath(NSIndexPath::indexPathForItem(long(owner->currentIndex()), 0), CXCollectionViewScrollPositionNone, false);
}

void PBGridViewController::performLayout()
{
    CGFloat top = 0;
    if (auto owner = browser())
        if (auto navigation = owner->navigationController()) {
            CGRect bar = navigation->navigationBar()->frame();
            top = bar.origin.y + bar.size.height;
            // Before 7 a view not laid out full screen already starts below the status bar.
            if (PBSystemVersionBelow(7) && !owner->wantsFullScreenLayout())
                top -= 20;
        }
    // The inset lets the first row start below the navigation bar. A bar at y 20 and 44 high gives
    // 64, and a gutter of 1 makes it 65. In the case before 7 where 20 is taken off, it is 45.
    // Without a navigation controller only the gutter remains.
    collectionView()->setContentInset(UIEdgeInsetsMake(top + getGutter(), 0, 0, 0));
}

long PBGridViewController::collectionViewNumberOfItemsInSection(CXCollectionView*, long)
{
    auto owner = browser();
    return owner ? long(owner->numberOfPhotos()) : 0;
}

std::shared_ptr<CXCollectionViewCell> PBGridViewController::collectionViewCellForItemAtIndexPath(CXCollectionView* view, NSIndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<PBGridCell>(view->dequeueReusableCellWithReuseIdentifier(kGridCell, indexPath));
    if (!cell)
        cell = PBGridCell::make();
    auto owner = browser();
    size_t row = size_t(indexPath.item());
    auto photo = owner ? owner->thumbPhotoAtIndex(row) : nullptr;
    // The order matters. The photo is set first because the notification handlers compare against
    // it, and setGridController() registers those handlers on a cell's first use, so both must
    // come before a load starts or its end could be missed. The selection mode must be known
    // before displayImage() decides whether to show the button.
    cell->setPhoto(photo);
    cell->setGridController(std::static_pointer_cast<PBGridViewController>(shared_from_this()));
    cell->setSelectionMode(_selectionMode);
    cell->setIsSelected(owner && owner->photoIsSelectedAtIndex(row));
    cell->setIndex(row);
    // A ready image is shown at once. Otherwise the load is started and the cell fills itself when
    // the end notification arrives. With no photo at all, setPhoto() has already put up the error
    // mark.
    if (owner && owner->imageForPhoto(photo))
        cell->displayImage();
    else if (photo)
        photo->loadUnderlyingImageAndNotify();
    return cell;
}

void PBGridViewController::collectionViewDidSelectItemAtIndexPath(CXCollectionView*, NSIndexPath indexPath)
{
    if (auto owner = browser()) {
        // The index is set before the grid closes, so the browser already has the tapped photo as
        // current when hideGrid() runs.
        owner->setCurrentPhotoIndex(size_t(indexPath.item()));
        owner->hideGrid();
    }
}

void PBGridViewController::collectionViewDidEndDisplayingCellForItemAtIndexPath(CXCollectionView*, CXCollectionViewCell* cell, NSIndexPath)
{
    // The photo is null if the cell was already cleared for reuse, and then there is nothing to
    // cancel.
    if (auto grid = dynamic_cast<PBGridCell*>(cell); grid && grid->photo())
        grid->photo()->cancelAnyLoading();
}

std::optional<CGSize> PBGridViewController::collectionViewLayoutSizeForItemAtIndexPath(CXCollectionView*, CXCollectionViewLayout*, NSIndexPath)
{
    CGFloat columns = getColumns(), margin = getMargin(), gutter = getGutter();
    // A view narrower than its gutters gives no negative size.
    CGFloat side = std::max<CGFloat>(0, std::floor((view()->bounds().size.width - gutter * (columns - 1) - 2 * margin) / columns));
    return CGSize { side, side };
}

std::optional<CGFloat> PBGridViewController::collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(
    CXCollectionView*, CXCollectionViewLayout*, long)
{
    // The same gutter is used in the item size above; if the two differed, the columns would no
    // longer fit the width as computed.
    return getGutter();
}

std::optional<CGFloat> PBGridViewController::collectionViewLayoutMinimumLineSpacingForSectionAtIndex(
    CXCollectionView*, CXCollectionViewLayout*, long)
{
    return getGutter();
}

std::optional<UIEdgeInsets> PBGridViewController::collectionViewLayoutInsetForSectionAtIndex(CXCollectionView*, CXCollectionViewLayout*, long)
{
    CGFloat margin = getMargin();
    // The left and right insets are the two margins subtracted in the item size, so they must come
    // from the same getMargin().
    return UIEdgeInsetsMake(margin, margin, margin, margin);
}
