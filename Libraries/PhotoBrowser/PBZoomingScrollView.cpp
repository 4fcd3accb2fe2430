/*
 * A page goes through loading, showing or failed, and its zoom limits follow that state. A photo
 * given to the page is shown at once if the browser already has its image; otherwise the ring
 * appears and the limits drop to 0 until displayImage is called. displayImage asks the browser
 * again and ends in either a sized, zoomable photo or the error picture. From then on, zoom
 * changes come back through the scroll delegate, which decides whether the page may pan and
 * recentres the photo. A page must pass through prepareForReuse before it takes another photo,
 * because displayImage does nothing while an image is still set.
 */
#include "Libraries/PhotoBrowser/PBZoomingScrollView.h"

#include "Libraries/PhotoBrowser/PBCircularProgressView.h"
#include "Libraries/PhotoBrowser/PBPhotoBrowser.h"
#include "Libraries/PhotoBrowser/PBPhotoBrowserVersion.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/VirtualTimer.h"

#include <algorithm>
#include <cmath>

// Setup happens here and not in the constructor because the tap views, the scroll delegate and the
// progress block need a shared_ptr to the page, which does not exist until construction is over.
std::shared_ptr<PBZoomingScrollView> PBZoomingScrollView::initWithPhotoBrowser(const std::shared_ptr<PBPhotoBrowser>& browser)
{
    auto page = std::shared_ptr<PBZoomingScrollView>(new PBZoomingScrollView());
    page->initWithFrame(CGRectZero);
    page->_photoBrowser = browser;

    // The background goes in first, so it lies under the photo and receives only the taps that
    // miss it.
    page->_tapView = PBTapDetectingView::make(page->bounds());
    page->_tapView->setTapDelegate(page);
    page->_tapView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    page->_tapView->setBackgroundColor(UIColor::blackColor());
    page->addSubview(page->_tapView);

    page->_photoImageView = PBTapDetectingImageView::make(CGRectZero);
    page->_photoImageView->setTapDelegate(page);
    page->_photoImageView->setContentMode(UIViewContentModeCenter);
    page->_photoImageView->setBackgroundColor(UIColor::blackColor());
    page->addSubview(page->_photoImageView);

    page->_loadingIndicator = PBCircularProgressView::make(CGRectMake(140, 30, 40, 40));
    // The ring takes no touches, so a tap on it reaches the view beneath.
    page->_loadingIndicator->setUserInteractionEnabled(false);
    if (PBSystemVersionBelow(7)) {
        page->_loadingIndicator->setThicknessRatio(0.2f);
        page->_loadingIndicator->setRoundedCorners(1);
    } else {
        page->_loadingIndicator->setThicknessRatio(0.1f);
        page->_loadingIndicator->setRoundedCorners(0);
    }
    page->_loadingIndicator->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleTopMargin
        | UIViewAutoresizingFlexibleBottomMargin | UIViewAutoresizingFlexibleRightMargin);
    page->addSubview(page->_loadingIndicator);

    // Progress arrives on the download's thread: the page hops to the main queue and checks
    // there that the photo is still its own.
    std::weak_ptr<PBZoomingScrollView> weakPage = page;
    // The block holds the page weakly; a strong pointer would let the registration keep the page
    // alive, and the destructor that removes it would not run.
    page->_progressObserver = NSNotificationCenter::defaultCenter()->addObserverForName(
        PBPHOTO_PROGRESS_NOTIFICATION, nullptr, nullptr, [weakPage](const NSNotification& notification) {
            DispatchQueue::main()->async([weakPage, notification] {
                if (auto page = weakPage.lock())
                    page->setProgressFromNotification(notification);
            });
        });

    page->setBackgroundColor(UIColor::blackColor());
    page->setDelegate(std::static_pointer_cast<UIScrollViewDelegate>(page));
    page->setShowsHorizontalScrollIndicator(false);
    page->setShowsVerticalScrollIndicator(false);
    page->setDecelerationRate(UIScrollViewDecelerationRateFast);
    page->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    return page;
}

PBZoomingScrollView::~PBZoomingScrollView()
{
    if (_progressObserver)
        NSNotificationCenter::defaultCenter()->removeObserver(_progressObserver.get());
}

// Dropping the photo first cancels its loading. The image must then be cleared too, or
// displayImage would return early for the next photo.
void PBZoomingScrollView::prepareForReuse()
{
    hideImageFailure();
    setPhoto(nullptr);
    _captionView.reset();
    _selectedButton.reset();
    _photoImageView->setImage(nullptr);
    _index = PBNoPageIndex;
    // The next photo starts from the top left at its own scale, not where this one was left.
    setMaximumZoomScale(1);
    setMinimumZoomScale(1);
    setZoomScale(1);
    setContentOffset(CGPointZero);
}

// Loading is cancelled only when the photo is taken away with null; replacing one photo directly
// by another leaves the first one's loading alone. If the browser is gone, the page just shows the
// ring.
void PBZoomingScrollView::setPhoto(std::shared_ptr<PBPhotoProtocol> photo)
{
    if (_photo && !photo)
        _photo->cancelAnyLoading();
    _photo = std::move(photo);
    auto browser = _photoBrowser.lock();
    if (browser && browser->imageForPhoto(_photo))
        displayImage();
    else
        showLoadingIndicator();
}

// Call this once the photo's loading has ended, whichever way: a photo for which the browser has
// no image counts as failed. Repeated calls are harmless, as an image already on show is kept.
void PBZoomingScrollView::displayImage()
{
    if (!_photo || _photoImageView->image())
        return;
    // The zoom goes back to 1 before the photo gets its frame, because a frame set under a zoom
    // transform would not stand for the image's own size.
    setMaximumZoomScale(1);
    setMinimumZoomScale(1);
    setZoomScale(1);
    setContentSize({ 0, 0 });
    auto browser = _photoBrowser.lock();
    auto image = browser ? browser->imageForPhoto(_photo) : nullptr;
    if (image) {
        hideLoadingIndicator();
        _photoImageView->setImage(image);
        _photoImageView->setHidden(false);
        CGSize size = image->size();
        _photoImageView->setFrame({ { 0, 0 }, size });
        setContentSize(size);
        setMaxMinZoomScalesForCurrentBounds();
    } else {
        displayImageFailure();
    }
    setNeedsLayout();
}

// The error view is made on the first failure and kept until hideImageFailure. It is centred here
// at once, and layoutSubviews centres it again when the page changes size.
void PBZoomingScrollView::displayImageFailure()
{
    hideLoadingIndicator();
    _photoImageView->setImage(nullptr);
    if (!_loadingError) {
        _loadingError = UIImageView::make();
        _loadingError->setImage(UIImage::imageNamed("PBPhotoBrowser.bundle/images/ImageError.png"));
        _loadingError->setUserInteractionEnabled(false);
        _loadingError->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleTopMargin
            | UIViewAutoresizingFlexibleBottomMargin | UIViewAutoresizingFlexibleRightMargin);
        _loadingError->sizeToFit();
        addSubview(_loadingError);
    }
    CGRect area = bounds();
    CGSize size = _loadingError->frame().size;
    // Rounding down keeps the origin on whole points: a picture 45 wide on a page 320 wide starts
    // at 137, not 137.5.
    _loadingError->setFrame(CGRectMake(std::floor((area.size.width - size.width) / 2), std::floor((area.size.height - size.height) / 2),
        size.width, size.height));
}

void PBZoomingScrollView::hideImageFailure()
{
    if (_loadingError) {
        _loadingError->removeFromSuperview();
        // Clearing the pointer also tells layoutSubviews that there is nothing to centre, and
        // makes the next failure build a new view.
        _loadingError = nullptr;
    }
}

// Photos are compared by identity, so progress of a photo this page has since given up is dropped,
// as is a notification carrying some other object. A value such as 1.2 is held to a full ring.
void PBZoomingScrollView::setProgressFromNotification(const NSNotification& notification)
{
    auto info = std::dynamic_pointer_cast<PBPhotoProgress>(notification.object);
    if (info && _photo && info->photo() == _photo)
        _loadingIndicator->setProgress(std::clamp(info->progress(), 0.0f, 1.0f));
}

// The zoom limits of 0 mark a page without a picture; handleDoubleTap checks for them and
// backgroundPoint avoids dividing by them.
void PBZoomingScrollView::showLoadingIndicator()
{
    setZoomScale(0);
    setMinimumZoomScale(0);
    setMaximumZoomScale(0);
    _loadingIndicator->setProgress(0);
    _loadingIndicator->setHidden(false);
    hideImageFailure();
}

void PBZoomingScrollView::hideLoadingIndicator() { _loadingIndicator->setHidden(true); }

// Fits the photo to the page and must run again when the page's size changes. A 1600 x 1200 image
// on a 320 x 480 page gives ratios 0.2 and 0.4; the smaller one, 0.2, shows the whole image and
// becomes the minimum.
void PBZoomingScrollView::setMaxMinZoomScalesForCurrentBounds()
{
    setMaximumZoomScale(1);
    setMinimumZoomScale(1);
    setZoomScale(1);
    auto image = _photoImageView->image();
    if (!image)
        return;
    CGSize imageSize = image->size();
    // The transform is cleared first so that the frame below is taken as the image's unscaled
    // size.
    _photoImageView->setTransform(CGAffineTransformIdentity);
    _photoImageView->setFrame({ { 0, 0 }, imageSize });
    CGSize boundsSize = bounds().size;
    // Before the page has a size (or with an empty picture) the scales stay 1.
    if (boundsSize.width <= 0 || boundsSize.height <= 0 || imageSize.width <= 0 || imageSize.height <= 0)
        return;
    CGFloat xScale = boundsSize.width / imageSize.width;
    CGFloat yScale = boundsSize.height / imageSize.height;
    CGFloat minScale = std::min(xScale, yScale);
    // A picture smaller than the page both ways is not enlarged to fit: 100 x 100 on 320 x 480
    // gives 3.2 and 4.8, and the minimum stays 1.
    if (xScale >= 1 && yScale >= 1)
        minScale = 1;
    CGFloat maxScale = PBIsPad() ? 4 : 3;
    // Both limits must be in place before the zoom is chosen, since initialZoomScaleWithMinScale
    // reads them back from the view.
    setMaximumZoomScale(maxScale);
    setMinimumZoomScale(minScale);
    setZoomScale(initialZoomScaleWithMinScale());
    // A page that starts filled overflows on one side, so it starts at the middle: a 1600 x 2000
    // image at 0.24 is 384 x 480, and on a 320 x 480 page the offset is 32, 0.
    if (zoomScale() != minScale)
        setContentOffset({ (imageSize.width * zoomScale() - boundsSize.width) / 2, (imageSize.height * zoomScale() - boundsSize.height) / 2 });
    updateScrollEnabled();
    setNeedsLayout();
}

void PBZoomingScrollView::updateScrollEnabled()
{
    // A page that starts filled keeps still (the pages swipe) until the user zooms; any other zoom
    // above the minimum can be panned, a double tap's included.
    CGFloat initial = initialZoomScaleWithMinScale();
    // With a minimum of 0.2 and a filled start of 0.24, scrolling is off at both of these and on
    // at 1.6. Without a filled start the two are equal and only the minimum counts.
    bool filledStart = initial != minimumZoomScale() && zoomScale() == initial;
    setScrollEnabled(zoomScale() > minimumZoomScale() && !filledStart);
}

// The starting zoom is the minimum, unless the browser wants photos filled and the photo's shape
// is close to the page's. Its result depends on the current bounds, image and limits, so it is
// worked out anew on each call.
CGFloat PBZoomingScrollView::initialZoomScaleWithMinScale() const
{
    CGFloat zoom = minimumZoomScale();
    auto browser = _photoBrowser.lock();
    auto image = _photoImageView ? _photoImageView->image() : nullptr;
    if (browser && browser->zoomPhotosToFill() && image) {
        CGSize boundsSize = bounds().size, imageSize = image->size();
        if (boundsSize.height > 0 && imageSize.height > 0 && imageSize.width > 0) {
            CGFloat boundsAR = boundsSize.width / boundsSize.height;
            CGFloat imageAR = imageSize.width / imageSize.height;
            // Filling crops the photo, so it is kept to similar shapes: on a 320 x 480 page
            // (0.667) a 1600 x 2000 image (0.8) differs by 0.133 and is filled, while 1600 x 1200
            // (1.333) is not.
            if (std::fabs(boundsAR - imageAR) < 0.17) {
                CGFloat xScale = boundsSize.width / imageSize.width;
                CGFloat yScale = boundsSize.height / imageSize.height;
                // The larger ratio covers the page: 0.2 and 0.24 give 0.24. A tiny image of the
                // same shape is still stopped by the maximum.
                zoom = std::min(std::max(std::max(xScale, yScale), minimumZoomScale()), maximumZoomScale());
            }
        }
    }
    return zoom;
}

// A scroll view's bounds move with its content offset, so giving the tap view those bounds keeps
// it over the visible area. The ring and the error picture are centred in the same area.
void PBZoomingScrollView::layoutSubviews()
{
    CGRect area = bounds();
    _tapView->setFrame(area);
    if (!_loadingIndicator->isHidden()) {
        CGSize size = _loadingIndicator->frame().size;
        _loadingIndicator->setFrame(CGRectMake(std::floor((area.size.width - size.width) / 2), std::floor((area.size.height - size.height) / 2),
            size.width, size.height));
    }
    if (_loadingError) {
        CGSize size = _loadingError->frame().size;
        _loadingError->setFrame(CGRectMake(std::floor((area.size.width - size.width) / 2), std::floor((area.size.height - size.height) / 2),
            size.width, size.height));
    }
    UIScrollView::layoutSubviews();
    CGSize boundsSize = area.size;
    CGRect centred = _photoImageView->frame();
    // The frame already includes the zoom. A photo 200 wide on a page 320 wide starts at 60; a
    // wider one starts at 0 and is reached by scrolling.
    centred.origin.x = boundsSize.width > centred.size.width ? std::floor((boundsSize.width - centred.size.width) / 2) : 0;
    centred.origin.y = boundsSize.height > centred.size.height ? std::floor((boundsSize.height - centred.size.height) / 2) : 0;
    if (!CGRectEqualToRect(centred, _photoImageView->frame()))
        _photoImageView->setFrame(centred);
}

// Only the photo is scaled; the background, ring and error picture keep their size.
std::shared_ptr<UIView> PBZoomingScrollView::viewForZoomingInScrollView(UIScrollView*) { return _photoImageView; }

void PBZoomingScrollView::scrollViewWillBeginDragging(UIScrollView*)
{
    if (auto browser = _photoBrowser.lock())
        browser->cancelControlHiding();
}

void PBZoomingScrollView::scrollViewWillBeginZoomingWithView(UIScrollView*, UIView*)
{
    // A page resting at its filled start has scrolling off; it is turned on for the pinch, and
    // scrollViewDidZoom then settles it as the zoom changes.
    setScrollEnabled(true);
    if (auto browser = _photoBrowser.lock())
        browser->cancelControlHiding();
}

void PBZoomingScrollView::scrollViewDidEndDraggingWillDecelerate(UIScrollView*, bool)
{
    if (auto browser = _photoBrowser.lock())
        browser->hideControlsAfterDelay();
}

// Layout is forced at once, so the photo is recentred with this zoom step and not a moment later.
void PBZoomingScrollView::scrollViewDidZoom(UIScrollView*)
{
    updateScrollEnabled();
    setNeedsLayout();
    layoutIfNeeded();
}

// A double tap reports a single tap first, so toggling waits 0.2 seconds to give handleDoubleTap
// time to cancel it. The delayed call is registered under the browser, the same target the cancel
// uses.
void PBZoomingScrollView::handleSingleTap(CGPoint)
{
    std::weak_ptr<PBPhotoBrowser> weakBrowser = _photoBrowser;
    if (auto browser = weakBrowser.lock())
        performAfterDelay(browser.get(), 0.2, [weakBrowser] {
            if (auto browser = weakBrowser.lock())
                browser->toggleControls();
        });
}

void PBZoomingScrollView::handleDoubleTap(CGPoint point)
{
    // The pending toggle is cancelled before the check for an image, so a double tap on a loading
    // page does not toggle the controls either.
    auto browser = _photoBrowser.lock();
    if (browser)
        cancelPreviousPerformRequests(browser.get());
    // A page still loading or failed has no zoom limits (all 0): there is nothing to zoom.
    if (!_photoImageView->image() || maximumZoomScale() <= 0)
        return;
    // From a zoom the user chose, a double tap goes back to the minimum; from the minimum or the
    // starting zoom it goes in.
    if (zoomScale() != minimumZoomScale() && zoomScale() != initialZoomScaleWithMinScale()) {
        setZoomScale(minimumZoomScale(), true);
    } else {
        // With limits 0.2 and 3 the target is 1.6, so a 320 x 480 page shows a 200 x 300 piece of
        // the photo around the tap.
        CGFloat scale = (maximumZoomScale() + minimumZoomScale()) / 2;
        CGFloat width = bounds().size.width / scale, height = bounds().size.height / scale;
        zoomToRect(CGRectMake(point.x - width / 2, point.y - height / 2, width, height), true);
    }
    if (browser)
        browser->hideControlsAfterDelay();
}

CGPoint PBZoomingScrollView::backgroundPoint(UITouch* touch) const
{
    CGPoint at = touch->locationInView(_tapView.get());
    // The zoom is 0 while the ring is shown, so 1 stands in to keep the division valid.
    CGFloat scale = zoomScale() > 0 ? zoomScale() : 1;
    return { at.x / scale + contentOffset().x, at.y / scale + contentOffset().y };
}

// A location in the image view is in the photo's unscaled coordinates, which are the ones
// zoomToRect expects.
void PBZoomingScrollView::imageViewSingleTapDetected(UIImageView* view, UITouch* touch) { handleSingleTap(touch->locationInView(view)); }
void PBZoomingScrollView::imageViewDoubleTapDetected(UIImageView* view, UITouch* touch) { handleDoubleTap(touch->locationInView(view)); }
void PBZoomingScrollView::viewSingleTapDetected(UIView*, UITouch* touch) { handleSingleTap(backgroundPoint(touch)); }
void PBZoomingScrollView::viewDoubleTapDetected(UIView*, UITouch* touch) { handleDoubleTap(backgroundPoint(touch)); }
