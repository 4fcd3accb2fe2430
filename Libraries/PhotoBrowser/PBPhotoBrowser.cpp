/*
 * Pages through photos sideways in a scroll view, with captions, bars and controls that fade out
 * after a delay. reloadData drops the cached count and photos and lets performLayout rebuild the
 * bar items. From then on scrolling and layout go through tilePages, which keeps page views for
 * the indexes in sight, and didStartViewingPageAtIndex, which empties photo slots far from the
 * current page. Images load separately and report by notification, which handleLoadingDidEnd turns
 * into a redraw. The paths share _currentPageIndex, and _performingLayout stops offsets set by
 * code from counting as scrolls.
 */
#include "Libraries/PhotoBrowser/PBPhotoBrowser.h"

#include "Libraries/ImageCache/IMImageCache.h"
#include "Libraries/PhotoBrowser/PBCaptionView.h"
#include "Libraries/PhotoBrowser/PBGridViewController.h"
#include "Libraries/PhotoBrowser/PBPhotoBrowserVersion.h"
#include "Libraries/PhotoBrowser/PBZoomingScrollView.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/VirtualTimer.h"
#include "Platform/UIKit/UIActivityViewController.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Platform/UIKit/UIKitLocalizedString.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIToolbar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace {

// The paging view sticks out of the screen by this much on both sides, which leaves a gap of 20
// points between two photos. The frames, the offsets and the tiling all count on the same value.
constexpr CGFloat kPadding = 10;

// The pattern must take its arguments in the order number, word, number: "%lu %s %lu" with 3, "of"
// and 12 gives "3 of 12". A pattern with fewer fields ignores the rest, so the grid title passes a
// 0 for b. Text beyond 255 bytes is cut off.
std::string format(const char* pattern, unsigned long a, const std::string& word, unsigned long b)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, pattern, a, word.c_str(), b);
    return buffer;
}

} // namespace

// A lookup that hands back the key itself counts as not found, so an app entry worded exactly like
// its key falls through to the table below.
std::string PBPhotoBrowser::localized(const std::string& key)
{
    // The app's own table (the main bundle's default one) may word a text its way; otherwise the
    // browser speaks the device's first preferred language the kit speaks, as the kit's own texts do.
    if (std::string own = NSBundle::mainBundle()->localizedStringForKey(key, "", ""); own != key)
        return own;
    // The keys are the English texts that callers pass in, so a change to such a text must be made
    // here as well. "photo" and "photos" have separate rows because updateNavigation chooses the
    // key by the count.
    static const std::map<std::string, std::string> simplifiedChinese {
        { "Cancel", "取消" },
        { "Copied", "已拷贝" },
        { "Copy", "拷贝" },
        { "Copying", "正在拷贝" },
        { "Dismiss", "好" },
        { "Done", "完成" },
        { "Email", "电子邮件" },
        { "Email failed to send. Please try again.", "邮件发送失败，请再试一次。" },
        { "Failed", "失败" },
        { "Photo", "照片" },
        { "Preparing", "正在准备" },
        { "Save", "存储" },
        { "Saved", "已存储" },
        { "Saving", "正在存储" },
        { "Select Photos", "选择照片" },
        { "of", "/" },
        { "photo", "张照片" },
        { "photos", "张照片" },
    };
    return UIKitLocalizedString(key, simplifiedChinese);
}

// Construction has two steps because initialisation calls sharedBrowser(), which needs an object
// already owned by a shared_ptr. That cannot be had inside the constructor.
std::shared_ptr<PBPhotoBrowser> PBPhotoBrowser::make()
{
    auto browser = std::shared_ptr<PBPhotoBrowser>(new PBPhotoBrowser());
    browser->initWithNibName("");
    browser->initialisation();
    return browser;
}

// The browser holds the delegate weakly, so the caller must keep it alive. If it is gone at the
// next recount, the browser counts 0 photos.
std::shared_ptr<PBPhotoBrowser> PBPhotoBrowser::initWithDelegate(const std::shared_ptr<PBPhotoBrowserDelegate>& delegate)
{
    auto browser = make();
    browser->_delegate = delegate;
    return browser;
}

// The list is a fallback: numberOfPhotos and photoAtIndex turn to it when there is no living
// delegate.
std::shared_ptr<PBPhotoBrowser> PBPhotoBrowser::initWithPhotos(std::vector<std::shared_ptr<PBPhotoProtocol>> photos)
{
    auto browser = make();
    browser->_depreciatedPhotoData = std::move(photos);
    browser->_hasDepreciatedPhotoData = true;
    return browser;
}

void PBPhotoBrowser::initialisation()
{
    // An app that does not set this key gets true, the system's own default. setControlsHidden
    // then hides the status bar through the view controller and not through the application.
    auto key = NSBundle::mainBundle()->objectForInfoDictionaryKey("UIViewControllerBasedStatusBarAppearance");
    _isVCBasedStatusBarAppearance = key.isNil() ? true : key.boolValue();
    if (PBSystemVersionBelow(7))
        setWantsFullScreenLayout(true);
    setHidesBottomBarWhenPushed(true);
    setAutomaticallyAdjustsScrollViewInsets(false);
    std::weak_ptr<PBPhotoBrowser> weakSelf = sharedBrowser();
    // The block holds the browser weakly. A strong pointer would let the notification center keep
    // the browser alive, and the destructor that removes the observer would not run.
    _loadingObserver = NSNotificationCenter::defaultCenter()->addObserverForName(
        PBPHOTO_LOADING_DID_END_NOTIFICATION, nullptr, nullptr, [weakSelf](const NSNotification& notification) {
            auto self = weakSelf.lock();
            // The observer listens to every sender, so photos that this browser does not show
            // arrive here too. handleLoadingDidEnd finds no page for those.
            auto photo = std::dynamic_pointer_cast<PBPhotoProtocol>(notification.object);
            if (self && photo)
                self->handleLoadingDidEnd(photo);
        });
}

std::shared_ptr<Object> PBPhotoBrowser::makeForArchive()
{
    return std::static_pointer_cast<Object>(std::shared_ptr<PBPhotoBrowser>(new PBPhotoBrowser()));
}

// Made by name for an archive: initWithCoder finishes it as make() does.
static const bool s_browserRegistered = ClassRegistry::registerClass(
    "PBPhotoBrowser", "UIViewController", PBPhotoBrowser::makeForArchive, sizeof(PBPhotoBrowser));

// Nothing is read from the archive, just as encodeWithCoder writes nothing. A decoded browser
// starts like one from make(), without delegate or photos.
bool PBPhotoBrowser::initWithCoder(NSCoder&)
{
    (void)s_browserRegistered;
    initWithNibName("");
    initialisation();
    return true;
}

void PBPhotoBrowser::encodeWithCoder(NSCoder&) const { }

PBPhotoBrowser::~PBPhotoBrowser()
{
    // The scroll view can outlive the browser if something else still holds it, so it must not
    // keep calling back.
    if (_pagingScrollView)
        _pagingScrollView->setDelegate({});
    if (_loadingObserver)
        NSNotificationCenter::defaultCenter()->removeObserver(_loadingObserver.get());
    cancelPreviousPerformRequests(this);
    if (_controlVisibilityTimer)
        _controlVisibilityTimer->invalidate();
    // The current photo is not preserved here: looking it up could call the delegate with a
    // browser that is being destroyed.
    releaseAllUnderlyingPhotos(false);
    // This cache is shared by the whole app, so images that other screens hold in its memory go
    // too.
    IMImageCache::sharedImageCache()->clearMemory();
}

// MARK: - Containment

void PBPhotoBrowser::willMoveToParentViewController(UIViewController* parent)
{
    // A browser can be given a parent until it has been taken out of one; after that a new parent
    // raises the exception. didMoveToParentViewController sets the flag when the parent becomes
    // null.
    if (parent && _hasBelongedToViewController)
        throw NSException("PBPhotoBrowser Instance Reuse", "PBPhotoBrowser instances cannot be reused.");
}

void PBPhotoBrowser::didMoveToParentViewController(UIViewController* parent)
{
    if (!parent)
        _hasBelongedToViewController = true;
}

// MARK: - View

void PBPhotoBrowser::viewDidLoad()
{
    // Starting on the grid implies having one, and a grid needs a delegate that supplies
    // thumbnails. Without such a delegate both flags end up false, whatever the app asked for, and
    // the browser opens on the pages.
    if (_startOnGrid)
        _enableGrid = true;
    if (_enableGrid) {
        auto delegate = _delegate.lock();
        _enableGrid = delegate && delegate->answersThumbPhotoAtIndex();
    }
    if (!_enableGrid)
        _startOnGrid = false;

    auto root = view();
    root->setBackgroundColor(UIColor::blackColor());
    root->setClipsToBounds(true);

    _pagingScrollView = UIScrollView::make(frameForPagingScrollView());
    _pagingScrollView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    _pagingScrollView->setPagingEnabled(true);
    _pagingScrollView->setDelegate(std::static_pointer_cast<UIScrollViewDelegate>(sharedBrowser()));
    _pagingScrollView->setShowsHorizontalScrollIndicator(false);
    _pagingScrollView->setShowsVerticalScrollIndicator(false);
    _pagingScrollView->setBackgroundColor(UIColor::blackColor());
    // The content size is worked out from the bounds of _pagingScrollView, so the member must be
    // assigned by now. This also asks for the photo count.
    _pagingScrollView->setContentSize(contentSizeForPagingScrollView());
    root->addSubview(_pagingScrollView);

    _toolbar = UIToolbar::make(frameForToolbarAtOrientation());
    _toolbar->setTintColor(PBSystemVersionBelow(7) ? nullptr : UIColor::whiteColor());
    _toolbar->setBarTintColor(nullptr);
    _toolbar->setBackgroundImage(nullptr);
    _toolbar->setBarStyle(UIBarStyleBlackTranslucent);
    _toolbar->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleWidth);

    // Whether the arrows appear is decided later: performLayout puts them in the toolbar when
    // there is more than one photo.
    if (_displayNavArrows) {
        std::string arrow = PBSystemVersionBelow(7) ? "PBPhotoBrowser.bundle/images/UIBarButtonItemArrow"
                                                    : "PBPhotoBrowser.bundle/images/UIBarButtonItemArrowOutline";
        _previousButton = UIBarButtonItem::withImage(UIImage::imageNamed(arrow + "Left.png"));
        _previousButton->setTarget(sharedBrowser(), &PBPhotoBrowser::gotoPreviousPage);
        _nextButton = UIBarButtonItem::withImage(UIImage::imageNamed(arrow + "Right.png"));
        _nextButton->setTarget(sharedBrowser(), &PBPhotoBrowser::gotoNextPage);
    }
    if (_displayActionButton) {
        _actionButton = UIBarButtonItem::withSystemItem(UIBarButtonSystemItemAction);
        _actionButton->setTarget(sharedBrowser(), &PBPhotoBrowser::actionButtonPressed);
    }

    // This must follow the creation of the toolbar, the arrows and the action button, because
    // performLayout fills the toolbar according to which of them exist.
    reloadData();

    if (_enableSwipeToDismiss) {
        auto swipe = UISwipeGestureRecognizer::make();
        swipe->setDirection(UISwipeGestureRecognizerDirectionUp | UISwipeGestureRecognizerDirectionDown);
        // The swipe shares the Done button's handler, which does nothing without a Done button. It
        // therefore closes the browser when that is the root of its navigation controller, not
        // when it was pushed.
        swipe->addTarget(sharedBrowser(), &PBPhotoBrowser::doneButtonPressed);
        root->addGestureRecognizer(swipe);
    }
}

void PBPhotoBrowser::performLayout()
{
    // Setting the content offset below makes the scroll view report a scroll. With this flag up,
    // scrollViewDidScroll ignores it and does not tile or change the current page halfway through.
    _performingLayout = true;
    size_t count = numberOfPhotos();
    // reloadData has already taken the subviews out of the paging view, so the sets are emptied
    // too. Otherwise tilePages would take those pages as still displayed and add none.
    _visiblePages.clear();
    _recycledPages.clear();

    auto navigation = navigationController();
    auto item = navigationItem();
    // As the root there is nothing to go back to, so the browser gets a Done button. Deeper in the
    // stack the back button does that job.
    bool isRoot = navigation && !navigation->viewControllers().empty() && navigation->viewControllers().front().get() == this;
    if (isRoot) {
        _doneButton = UIBarButtonItem::withTitle(localized("Done"));
        _doneButton->setTarget(sharedBrowser(), &PBPhotoBrowser::doneButtonPressed);
        item->setRightBarButtonItem(_doneButton);
    } else if (navigation) {
        auto& stack = navigation->viewControllers();
        auto self = std::find_if(stack.begin(), stack.end(), [this](auto& c) { return c.get() == this; });
        if (self != stack.end() && self != stack.begin()) {
            // The back button seen over this screen is taken from the navigation item of the
            // controller below it, so the item has to be set there and not on the browser.
            auto previous = *(self - 1);
            auto previousBack = previous->navigationItem()->backBarButtonItem();
            auto back = UIBarButtonItem::withTitle(previousBack ? previousBack->title() : previous->title());
            _previousViewControllerBackButton = previousBack;
            previous->navigationItem()->setBackBarButtonItem(back);
        }
    }

    auto fixedSpace = UIBarButtonItem::withSystemItem(UIBarButtonSystemItemFixedSpace);
    fixedSpace->setWidth(32);
    auto flexSpace = UIBarButtonItem::withSystemItem(UIBarButtonSystemItemFlexibleSpace);
    std::vector<std::shared_ptr<UIBarButtonItem>> items;
    bool hasItems = false;
    if (_enableGrid) {
        hasItems = true;
        auto grid = UIBarButtonItem::withImage(UIImage::imageNamed(
            std::string("PBPhotoBrowser.bundle/images/") + (PBSystemVersionBelow(7) ? "UIBarButtonItemGridiOS6" : "UIBarButtonItemGrid") + ".png"));
        grid->setTarget(sharedBrowser(), &PBPhotoBrowser::showGridAnimated);
        items.push_back(grid);
    } else {
        // The 32 point space stands in for the grid button at the left end, and another one for
        // the action button at the right, so that the arrows stay near the middle.
        items.push_back(fixedSpace);
    }
    if (_previousButton && _nextButton && count > 1) {
        hasItems = true;
        items.insert(items.end(), { flexSpace, _previousButton, flexSpace, _nextButton, flexSpace });
    } else {
        items.push_back(flexSpace);
    }
    if (_actionButton) {
        // The action button moves up to the navigation bar when the toolbar would hold nothing
        // else and no Done button takes that place. For a single photo in a pushed browser without
        // a grid, the toolbar is then left with spaces and is removed below.
        if (!hasItems && !item->rightBarButtonItem()) {
            item->setRightBarButtonItem(_actionButton);
            items.push_back(fixedSpace);
        } else {
            items.push_back(_actionButton);
        }
    } else {
        items.push_back(fixedSpace);
    }
    _toolbar->setItems(items);
    // The spaces are told apart by pointer, as the same two objects are used throughout. A spacer
    // made separately would count as content and keep an empty toolbar on screen.
    bool toolbarHasContent = std::any_of(items.begin(), items.end(), [&](auto& i) { return i != fixedSpace && i != flexSpace; });
    if (toolbarHasContent)
        view()->addSubview(_toolbar);
    else
        _toolbar->removeFromSuperview();

    updateNavigation();
    // The offset comes before the tiling because tilePages reads the pages in sight from the
    // scroll view's bounds, whose origin is the offset.
    _pagingScrollView->setContentOffset(contentOffsetForPageAtIndex(_currentPageIndex));
    tilePages();
    _performingLayout = false;
}

void PBPhotoBrowser::viewWillAppear(bool animated)
{
    auto application = UIApplication::sharedApplication();
    _leaveStatusBarAlone = presentingViewControllerPrefersStatusBarHidden();
    // An empty frame means that the status bar is already hidden, so the browser neither shows nor
    // restyles it.
    if (CGRectEqualToRect(application->statusBarFrame(), CGRectZero))
        _leaveStatusBarAlone = true;
    if (!_leaveStatusBarAlone && UIDevice::currentDevice()->userInterfaceIdiom() != UIUserInterfaceIdiomPad) {
        _previousStatusBarStyle = application->statusBarStyle();
        application->setStatusBarStyle(PBSystemVersionBelow(7) ? UIStatusBarStyleLightContent : UIStatusBarStyleDefault, animated);
    }
    auto navigation = navigationController();
    bool isRoot = navigation && !navigation->viewControllers().empty() && navigation->viewControllers().front().get() == this;
    // _viewIsActive stays true while another controller covers the browser on the stack. Coming
    // back from there must not save again, or the browser's own black bar would replace the app's
    // saved one.
    if (!_viewIsActive && navigation && !isRoot) {
        storePreviousNavBarAppearance();
        _didSavePreviousStateOfNavBar = true;
    }
    setNavBarAppearance(animated);
    if (navigation) {
        // Saved for viewWillDisappear. The navigation controller's toolbar is hidden because the
        // browser brings its own.
        _previousNavToolbarHidden = navigation->isToolbarHidden();
        navigation->setToolbarHidden(true, false);
    }
    hideControlsAfterDelay();
    // The grid opens by itself on the first appearance alone; later ones leave the view the user
    // last had.
    if (!_viewHasAppearedInitially && _startOnGrid)
        showGrid(false);
    _viewHasAppearedInitially = true;
}

// Until this is set scrollViewDidScroll returns at once, so code that moves the page earlier has
// to tile for itself, as setCurrentPhotoIndex does.
void PBPhotoBrowser::viewDidAppear(bool) { _viewIsActive = true; }

void PBPhotoBrowser::viewWillDisappear(bool animated)
{
    auto navigation = navigationController();
    if (navigation) {
        auto& stack = navigation->viewControllers();
        bool onStack = std::any_of(stack.begin(), stack.end(), [this](auto& c) { return c.get() == this; });
        bool isRoot = !stack.empty() && stack.front().get() == this;
        // When the browser is popped it has already left the stack at this point, while a
        // controller pushed over it leaves it there. The app's bar comes back in the first case
        // alone.
        if (!isRoot && !onStack) {
            _viewIsActive = false;
            if (_didSavePreviousStateOfNavBar)
                restorePreviousNavBarAppearance(animated);
        }
        navigation->navigationBar()->layer()->removeAllAnimations();
    }
    cancelPreviousPerformRequests(this);
    // The controls are shown without animation and as permanent, so that no new hide timer starts
    // for a screen that is going away.
    setControlsHidden(false, false, true);
    // This is the same test as in viewWillAppear, so a style is put back just where one was saved.
    if (!_leaveStatusBarAlone && UIDevice::currentDevice()->userInterfaceIdiom() != UIUserInterfaceIdiomPad)
        UIApplication::sharedApplication()->setStatusBarStyle(UIStatusBarStyle(_previousStatusBarStyle), animated);
    if (navigation)
        navigation->setToolbarHidden(_previousNavToolbarHidden, animated);
}

// Overwrites the look of a bar that the browser shares with the app's other screens, so
// storePreviousNavBarAppearance has to run before it.
void PBPhotoBrowser::setNavBarAppearance(bool animated)
{
    auto navigation = navigationController();
    if (!navigation)
        return;
    navigation->setNavigationBarHidden(false, animated);
    auto bar = navigation->navigationBar();
    bar->setTintColor(PBSystemVersionBelow(7) ? nullptr : UIColor::whiteColor());
    bar->setBarTintColor(nullptr);
    bar->setShadowImage(nullptr);
    bar->setTranslucent(true);
    bar->setBarStyle(UIBarStyleBlackTranslucent);
    // The app's own bar pictures would cover the black translucent bar; they are restored on leaving.
    bar->setBackgroundImage(nullptr, UIBarMetricsDefault);
    bar->setBackgroundImage(nullptr, UIBarMetricsLandscapePhone);
    navigation->setNeedsBarUpdate();
    // The page runs under the translucent bar.
    navigation->view()->setNeedsLayout();
}

void PBPhotoBrowser::storePreviousNavBarAppearance()
{
    auto navigation = navigationController();
    if (!navigation)
        return;
    auto bar = navigation->navigationBar();
    _didSavePreviousStateOfNavBar = true;
    _previousNavBarBarTintColor = bar->barTintColor();
    _previousNavBarTranslucent = bar->isTranslucent();
    _previousNavBarTintColor = bar->tintColor();
    _previousNavBarHidden = navigation->isNavigationBarHidden();
    _previousNavBarStyle = bar->barStyle();
    _previousNavigationBarBackgroundImageDefault = bar->backgroundImageForBarMetrics(UIBarMetricsDefault);
    _previousNavigationBarBackgroundImageLandscapePhone = bar->backgroundImageForBarMetrics(UIBarMetricsLandscapePhone);
}

void PBPhotoBrowser::restorePreviousNavBarAppearance(bool animated)
{
    auto navigation = navigationController();
    // Without a saved state the members hold no look of the app's, and writing them would spoil
    // its bar.
    if (!navigation || !_didSavePreviousStateOfNavBar)
        return;
    navigation->setNavigationBarHidden(_previousNavBarHidden, animated);
    auto bar = navigation->navigationBar();
    bar->setTintColor(_previousNavBarTintColor);
    bar->setTranslucent(_previousNavBarTranslucent);
    bar->setBarTintColor(_previousNavBarBarTintColor);
    bar->setBarStyle(UIBarStyle(_previousNavBarStyle));
    bar->setBackgroundImage(_previousNavigationBarBackgroundImageDefault, UIBarMetricsDefault);
    bar->setBackgroundImage(_previousNavigationBarBackgroundImageLandscapePhone, UIBarMetricsLandscapePhone);
    // The browser has left the stack by now. After going back one screen, the top controller is
    // the one whose back item performLayout replaced.
    if (auto top = navigation->topViewController()) {
        top->navigationItem()->setBackBarButtonItem(_previousViewControllerBackButton);
        _previousViewControllerBackButton = nullptr;
    }
    navigation->setNeedsBarUpdate();
    navigation->view()->setNeedsLayout();
}

void PBPhotoBrowser::viewWillLayoutSubviews()
{
    UIViewController::viewWillLayoutSubviews();
    layoutVisiblePages();
}

void PBPhotoBrowser::layoutVisiblePages()
{
    if (!_pagingScrollView)
        return;
    // The frame, size and offset changes below can all report a scroll, which must not change the
    // current page.
    _performingLayout = true;
    _toolbar->setFrame(frameForToolbarAtOrientation());
    size_t indexPriorToLayout = _currentPageIndex;
    // showGrid asks for one pass that leaves the frame alone, as the paging view is then on its
    // way off the screen. The flag is cleared right after, so the next layout positions it again.
    if (!_skipNextPagingScrollViewPositioning)
        _pagingScrollView->setFrame(frameForPagingScrollView());
    _skipNextPagingScrollViewPositioning = false;
    // Read from the paging view's bounds, so it has to follow the new frame.
    _pagingScrollView->setContentSize(contentSizeForPagingScrollView());
    // Every visible page is rescaled when the bounds changed, not only the first one.
    bool boundsChanged = !CGRectEqualToRect(view()->bounds(), _previousLayoutBounds);
    for (auto& page : _visiblePages) {
        size_t index = page->index();
        page->setFrame(frameForPageAtIndex(index));
        if (auto caption = page->captionView())
            caption->setFrame(frameForCaptionView(caption, index));
        if (auto button = page->selectedButton())
            button->setFrame(frameForSelectedButton(button, index));
        // A pass with unchanged bounds leaves the zoom scales as they are. Layout also runs for
        // small reasons, such as a subview being added.
        if (boundsChanged) {
            page->setMaxMinZoomScalesForCurrentBounds();
        }
    }
    if (boundsChanged)
        _previousLayoutBounds = view()->bounds();
    // Page offsets depend on the width. When a view turns from 320 to 480 points wide, page 2
    // moves from offset 680 to 1000, and keeping the old offset would show parts of two other
    // pages.
    _pagingScrollView->setContentOffset(contentOffsetForPageAtIndex(indexPriorToLayout));
    // The offset set here (ending a glide, or after a turn) is not seen as a scroll while the
    // layout runs, so the pages are tiled for it now: a page left from the old size would stay
    // "visible" off screen and keep a picture its photo no longer has.
    tilePages();
    didStartViewingPageAtIndex(_currentPageIndex);
    // The page from before the layout stays the current one, whatever the calls above led to.
    _currentPageIndex = indexPriorToLayout;
    _performingLayout = false;
}

void PBPhotoBrowser::didReceiveMemoryWarning()
{
    // The current photo keeps its image, so the page on screen can still be drawn. Other images
    // are loaded again when needed.
    releaseAllUnderlyingPhotos(true);
    _recycledPages.clear();
    UIViewController::didReceiveMemoryWarning();
}

void PBPhotoBrowser::willRotateToInterfaceOrientation(UIInterfaceOrientation, double)
{
    // The new width can shift the offset during the turn. scrollViewDidScroll is held off by
    // _rotating, and the saved index is put back before the pages are laid out for the new size.
    _pageIndexBeforeRotation = _currentPageIndex;
    _rotating = true;
    if (areControlsHidden())
        if (auto navigation = navigationController())
            navigation->navigationBar()->setHidden(true);
}

void PBPhotoBrowser::willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation, double)
{
    _currentPageIndex = _pageIndexBeforeRotation;
    hideControlsAfterDelay();
    layoutVisiblePages();
}

void PBPhotoBrowser::didRotateFromInterfaceOrientation(UIInterfaceOrientation)
{
    _rotating = false;
    if (areControlsHidden())
        if (auto navigation = navigationController()) {
            // Hidden controls normally mean alpha 0, and setControlsHidden changes nothing but the
            // alpha. A bar left with its hidden flag set would not come back when the controls are
            // shown.
            navigation->navigationBar()->setHidden(false);
            navigation->navigationBar()->setAlpha(0);
        }
}

// MARK: - Data

void PBPhotoBrowser::reloadData()
{
    // The count is cached, so without this reset a delegate with a new number of photos would not
    // be asked again.
    _photoCount.reset();
    size_t count = numberOfPhotos();
    // Must run before the slots are replaced, since it finds the images to unload through them.
    // The current photo keeps its image, so a delegate that answers with the same object needs no
    // new load.
    releaseAllUnderlyingPhotos(true);
    _photos.assign(count, nullptr);
    _thumbPhotos.assign(count, nullptr);
    // With 5 photos left an index of 7 becomes 4. Zero is tested first because count - 1 would
    // wrap round to a huge number.
    _currentPageIndex = count == 0 ? 0 : std::min(_currentPageIndex, count - 1);
    if (isViewLoaded()) {
        // Removing a view shortens the list being read, so the last one is taken until none is
        // left.
        while (!_pagingScrollView->subviews().empty())
            _pagingScrollView->subviews().back()->removeFromSuperview();
        performLayout();
        view()->setNeedsLayout();
    }
}

// The delegate is asked once and the answer is kept until reloadData. This keeps the count in step
// with the size of the photo slots while scrolling and layout call it often.
size_t PBPhotoBrowser::numberOfPhotos()
{
    if (!_photoCount) {
        if (auto delegate = _delegate.lock())
            _photoCount = delegate->numberOfPhotosInPhotoBrowser(this);
        else if (_hasDepreciatedPhotoData)
            _photoCount = _depreciatedPhotoData.size();
        if (!_photoCount)
            _photoCount = 0;
    }
    return *_photoCount;
}

// Photos are fetched when first asked for. A null answer is not kept, so the source is asked again
// next time. Before reloadData has sized the slots, any index is out of range and gives null.
std::shared_ptr<PBPhotoProtocol> PBPhotoBrowser::photoAtIndex(size_t index)
{
    if (index >= _photos.size())
        return nullptr;
    if (_photos[index])
        return _photos[index];
    std::shared_ptr<PBPhotoProtocol> photo;
    if (auto delegate = _delegate.lock())
        photo = delegate->photoBrowserPhotoAtIndex(this, index);
    else if (index < _depreciatedPhotoData.size())
        photo = _depreciatedPhotoData[index];
    if (photo)
        _photos[index] = photo;
    return photo;
}

// Works like photoAtIndex, but has no list to fall back on. Paging does not empty these slots, so
// thumbnail objects stay until the next reloadData, though releaseAllUnderlyingPhotos unloads
// their images.
std::shared_ptr<PBPhotoProtocol> PBPhotoBrowser::thumbPhotoAtIndex(size_t index)
{
    if (index >= _thumbPhotos.size())
        return nullptr;
    if (_thumbPhotos[index])
        return _thumbPhotos[index];
    std::shared_ptr<PBPhotoProtocol> photo;
    if (auto delegate = _delegate.lock(); delegate && delegate->answersThumbPhotoAtIndex())
        photo = delegate->photoBrowserThumbPhotoAtIndex(this, index);
    if (photo)
        _thumbPhotos[index] = photo;
    return photo;
}

// Null means either no photo or an image that is now being loaded. In the second case the end is
// announced by notification, and handleLoadingDidEnd updates the page.
std::shared_ptr<UIImage> PBPhotoBrowser::imageForPhoto(const std::shared_ptr<PBPhotoProtocol>& photo)
{
    if (!photo)
        return nullptr;
    if (auto image = photo->underlyingImage())
        return image;
    photo->loadUnderlyingImageAndNotify();
    return nullptr;
}

std::shared_ptr<PBCaptionView> PBPhotoBrowser::captionViewForPhotoAtIndex(size_t index)
{
    std::shared_ptr<PBCaptionView> captionView;
    auto delegate = _delegate.lock();
    auto answered = delegate ? delegate->photoBrowserCaptionViewForPhotoAtIndex(this, index) : std::nullopt;
    // Two kinds of "nothing" differ here. No answer leads to a standard caption if the photo has
    // text for one, while an answer that holds null means no caption at all.
    if (answered) {
        captionView = *answered;
    } else if (auto photo = photoAtIndex(index); photo && photo->caption()) {
        captionView = PBCaptionView::initWithPhoto(photo);
    }
    // A page tiled while the controls are faded out gets a faded caption, which setControlsHidden
    // later brings back with the rest.
    if (captionView)
        captionView->setAlpha(areControlsHidden() ? 0 : 1);
    return captionView;
}

bool PBPhotoBrowser::photoIsSelectedAtIndex(size_t index)
{
    if (!_displaySelectionButtons)
        return false;
    auto delegate = _delegate.lock();
    auto answer = delegate ? delegate->photoBrowserIsPhotoSelectedAtIndex(this, index) : std::nullopt;
    return answer.value_or(false);
}

// The browser keeps no record of the selection. The delegate must remember it, because
// photoIsSelectedAtIndex asks for it whenever a page is tiled again.
void PBPhotoBrowser::setPhotoSelected(bool selected, size_t index)
{
    if (!_displaySelectionButtons)
        return;
    if (auto delegate = _delegate.lock())
        delegate->photoBrowserPhotoAtIndexSelectedChanged(this, index, selected);
}

void PBPhotoBrowser::releaseAllUnderlyingPhotos(bool preserveCurrent)
{
    auto current = preserveCurrent ? photoAtIndex(_currentPageIndex) : nullptr;
    // The loop walks a copy, so a change to _photos set off by an unload cannot disturb it. The
    // slots keep their photo objects; it is the images that go.
    auto copy = _photos;
    for (auto& photo : copy)
        if (photo && photo != current)
            photo->unloadUnderlyingImage();
    for (auto& photo : _thumbPhotos)
        if (photo)
            photo->unloadUnderlyingImage();
}

// MARK: - Pages

void PBPhotoBrowser::tilePages()
{
    // On a 320 point screen the paging view is 340 wide and sticks out by 10 on both sides. At
    // offset 340 the sums give 360 / 340 and 659 / 340, so first and last are both 1. From offset
    // 361 the second is 680 / 340, and page 2 is added just as its first point comes into sight.
    CGRect visible = _pagingScrollView->bounds();
    long count = long(numberOfPhotos());
    CGFloat width = visible.size.width;
    long first = width > 0 ? long(std::floor((CGRectGetMinX(visible) + kPadding * 2) / width)) : 0;
    long last = width > 0 ? long(std::floor((CGRectGetMaxX(visible) - kPadding * 2 - 1) / width)) : 0;
    // Bouncing past the ends gives indexes outside the list: at offset -50 the first is floor(-30
    // / 340) = -1, which becomes 0.
    first = std::max(0L, std::min(first, count - 1));
    last = std::max(0L, std::min(last, count - 1));

    for (auto it = _visiblePages.begin(); it != _visiblePages.end();) {
        auto page = *it;
        // A page without an index maps to -1, which lies below the lowest possible first, so it is
        // recycled.
        long index = page->index() == PBNoPageIndex ? -1 : long(page->index());
        if (index < first || index > last) {
            _recycledPages.insert(page);
            // The caption and the button are subviews of the paging view and not of the page, so
            // removing the page would leave them behind.
            if (auto caption = page->captionView())
                caption->removeFromSuperview();
            if (auto button = page->selectedButton())
                button->removeFromSuperview();
            page->prepareForReuse();
            page->removeFromSuperview();
            it = _visiblePages.erase(it);
        } else {
            ++it;
        }
    }
    // Two spare pages are enough to go on scrolling in either direction, and the cap keeps a
    // reload or a fast glide from piling up views.
    while (_recycledPages.size() > 2)
        _recycledPages.erase(_recycledPages.begin());

    for (long index = first; index <= last; ++index) {
        if (isDisplayingPageForIndex(size_t(index)))
            continue;
        std::shared_ptr<PBZoomingScrollView> page;
        if (!_recycledPages.empty()) {
            page = *_recycledPages.begin();
            _recycledPages.erase(_recycledPages.begin());
        } else {
            page = PBZoomingScrollView::initWithPhotoBrowser(sharedBrowser());
        }
        _visiblePages.insert(page);
        page->setFrame(frameForPageAtIndex(size_t(index)));
        page->setIndex(size_t(index));
        page->setPhoto(photoAtIndex(size_t(index)));
        _pagingScrollView->addSubview(page);

        if (auto caption = captionViewForPhotoAtIndex(size_t(index))) {
            caption->setFrame(frameForCaptionView(caption, size_t(index)));
            _pagingScrollView->addSubview(caption);
            page->setCaptionView(caption);
        }
        if (_displaySelectionButtons) {
            auto button = UIButton::buttonWithType(UIButtonTypeCustom);
            button->setImage(UIImage::imageNamed("PBPhotoBrowser.bundle/images/ImageSelectedOff.png"), UIControlStateNormal);
            button->setImage(UIImage::imageNamed("PBPhotoBrowser.bundle/images/ImageSelectedOn.png"), UIControlStateSelected);
            button->sizeToFit();
            button->setAdjustsImageWhenHighlighted(false);
            button->addTarget(sharedBrowser(), &PBPhotoBrowser::selectedButtonTapped, UIControlEventTouchUpInside);
            button->setFrame(frameForSelectedButton(button, size_t(index)));
            _pagingScrollView->addSubview(button);
            page->setSelectedButton(button);
            // The button is new, so its state has to be asked from the delegate.
            button->setSelected(photoIsSelectedAtIndex(size_t(index)));
        }
    }
}

void PBPhotoBrowser::updateVisiblePageStates()
{
    for (auto& page : _visiblePages)
        if (auto button = page->selectedButton())
            button->setSelected(photoIsSelectedAtIndex(page->index()));
}

bool PBPhotoBrowser::isDisplayingPageForIndex(size_t index) const { return pageDisplayedAtIndex(index) != nullptr; }

std::shared_ptr<PBZoomingScrollView> PBPhotoBrowser::pageDisplayedAtIndex(size_t index) const
{
    for (auto& page : _visiblePages)
        if (page->index() == index)
            return page;
    return nullptr;
}

// Photos are compared by pointer, so a delegate that hands out a new object for the same picture
// will not match the page on screen. A null photo matches no page.
std::shared_ptr<PBZoomingScrollView> PBPhotoBrowser::pageDisplayingPhoto(const std::shared_ptr<PBPhotoProtocol>& photo) const
{
    for (auto& page : _visiblePages)
        if (page->photo() && page->photo() == photo)
            return page;
    return nullptr;
}

void PBPhotoBrowser::didStartViewingPageAtIndex(size_t index)
{
    size_t count = numberOfPhotos();
    if (count == 0) {
        // With no photos the controls stay.
        setControlsHidden(false, false, true);
        return;
    }
    // Signed arithmetic: on page 0 nothing lies below the previous page, so the current photo
    // and its next neighbour keep their images.
    // Far slots are emptied too, so the delegate is asked again when they come near.
    long current = long(index);
    // At page 5 the slots 4, 5 and 6 are kept and the others are unloaded and emptied. This bounds
    // the memory however long the list is.
    for (long i = 0; i < long(_photos.size()); ++i) {
        if (i >= current - 1 && i <= current + 1)
            continue;
        if (auto& photo = _photos[size_t(i)]) {
            photo->unloadUnderlyingImage();
            photo = nullptr;
        }
    }
    auto currentPhoto = photoAtIndex(index);
    // The neighbours wait until the current image is there, so they do not compete with it. If it
    // is still loading, handleLoadingDidEnd starts them later.
    if (currentPhoto && currentPhoto->underlyingImage())
        loadAdjacentPhotosIfNecessary(currentPhoto);
    // Layout passes come through here as well, so the delegate is told just when the index differs
    // from the last one reported. The optional is empty at first, which lets page 0 be reported
    // too.
    if (!_previousPageIndex || *_previousPageIndex != index) {
        if (auto delegate = _delegate.lock())
            delegate->photoBrowserDidDisplayPhotoAtIndex(this, index);
        _previousPageIndex = index;
    }
    updateNavigation();
}

void PBPhotoBrowser::loadAdjacentPhotosIfNecessary(const std::shared_ptr<PBPhotoProtocol>& photo)
{
    auto page = pageDisplayingPhoto(photo);
    // When a neighbour finishes loading, this stops it from loading its own neighbour in turn.
    // Otherwise one page would pull in the whole list, photo by photo.
    if (!page || page->index() != _currentPageIndex)
        return;
    size_t index = page->index();
    size_t count = numberOfPhotos();
    if (index > 0)
        if (auto previous = photoAtIndex(index - 1); previous && !previous->underlyingImage())
            previous->loadUnderlyingImageAndNotify();
    if (index + 1 < count)
        if (auto next = photoAtIndex(index + 1); next && !next->underlyingImage())
            next->loadUnderlyingImageAndNotify();
}

void PBPhotoBrowser::handleLoadingDidEnd(const std::shared_ptr<PBPhotoProtocol>& photo)
{
    if (auto page = pageDisplayingPhoto(photo)) {
        // The notification itself does not say how the load ended: an end without an image is
        // taken as a failure.
        if (photo->underlyingImage()) {
            page->displayImage();
            loadAdjacentPhotosIfNecessary(photo);
        } else {
            page->displayImageFailure();
        }
    }
    // Runs even without a matching page, since the action button depends on whether the current
    // photo has its image.
    updateNavigation();
}

void PBPhotoBrowser::updateNavigation()
{
    size_t count = numberOfPhotos();
    std::string title;
    // The grid shows a count such as "1 photo" or "5 photos", or a prompt in selection mode. On
    // the pages a single photo gets an empty title.
    if (_gridController) {
        if (_gridController->selectionMode())
            title = localized("Select Photos");
        else
            title = format("%lu %s", count, localized(count == 1 ? "photo" : "photos"), 0);
    } else if (count > 1) {
        auto delegate = _delegate.lock();
        auto answered = delegate ? delegate->photoBrowserTitleForPhotoAtIndex(this, _currentPageIndex) : std::nullopt;
        // Indexes start at 0 and the title at 1, so index 2 of 12 reads "3 of 12".
        title = answered ? *answered : format("%lu %s %lu", _currentPageIndex + 1, localized("of"), count);
    }
    setTitle(title);
    if (_previousButton)
        _previousButton->setEnabled(_currentPageIndex > 0);
    if (_nextButton)
        _nextButton->setEnabled(_currentPageIndex + 1 < count);
    if (_actionButton) {
        auto photo = photoAtIndex(_currentPageIndex);
        // There is nothing to share or save before the image has loaded, so the button stays
        // disabled until then.
        _actionButton->setEnabled(photo && photo->underlyingImage());
    }
    if (auto navigation = navigationController())
        navigation->setNeedsBarUpdate();
}

// An index past the end moves nothing and just restarts the hide timer. showNextPhotoAnimated
// relies on this on the last page, where it passes the count itself.
void PBPhotoBrowser::jumpToPageAtIndex(size_t index, bool animated)
{
    if (index < numberOfPhotos()) {
        CGRect pageFrame = frameForPageAtIndex(index);
        // Taking the padding off the page's x gives the offset where paging comes to rest: page 2
        // at x 690 needs offset 680 when the paging view is 340 wide.
        _pagingScrollView->setContentOffset({ pageFrame.origin.x - kPadding, 0 }, animated);
        updateNavigation();
    }
    hideControlsAfterDelay();
}

void PBPhotoBrowser::showNextPhotoAnimated(bool animated) { jumpToPageAtIndex(_currentPageIndex + 1, animated); }

void PBPhotoBrowser::showPreviousPhotoAnimated(bool animated)
{
    if (_currentPageIndex > 0)
        jumpToPageAtIndex(_currentPageIndex - 1, animated);
    else
        hideControlsAfterDelay();
}

// Before the view is loaded this just stores the index, and performLayout opens there. An index
// that is too high becomes the last photo.
void PBPhotoBrowser::setCurrentPhotoIndex(size_t index)
{
    size_t count = numberOfPhotos();
    _currentPageIndex = count == 0 ? 0 : std::min(index, count - 1);
    if (isViewLoaded()) {
        jumpToPageAtIndex(_currentPageIndex, false);
        // Scroll callbacks are ignored until the browser has appeared, so the pages for the new
        // offset are tiled here.
        if (!_viewIsActive)
            tilePages();
        else // on screen the jump is a scroll to that page: the same viewing step
            didStartViewingPageAtIndex(_currentPageIndex);
    }
}

void PBPhotoBrowser::selectedButtonTapped(Object* sender)
{
    auto button = dynamic_cast<UIButton*>(sender);
    if (!button)
        return;
    button->setSelected(!button->isSelected());
    // The button does not know its photo. The index is read from its page at the time of the tap,
    // which stays right as pages are reused for other photos.
    for (auto& page : _visiblePages)
        if (page->selectedButton().get() == button) {
            setPhotoSelected(button->isSelected(), page->index());
            return;
        }
}

// MARK: - Geometry

CGRect PBPhotoBrowser::frameForPagingScrollView() const
{
    // A 320 point wide view gives x -10 and width 340. One paging step is then a photo plus its
    // gap, and the gaps lie outside the screen when a page is at rest.
    CGRect frame = const_cast<PBPhotoBrowser*>(this)->view()->bounds();
    frame.origin.x -= kPadding;
    frame.size.width += 2 * kPadding;
    return CGRectIntegral(frame);
}

CGRect PBPhotoBrowser::frameForPageAtIndex(size_t index) const
{
    CGRect bounds = _pagingScrollView->bounds();
    CGRect page = bounds;
    page.size.width -= 2 * kPadding;
    // The x of the bounds is the current scroll offset, so it is replaced and not adjusted. With a
    // 340 point paging view, page 2 starts at 690 and is 320 wide.
    page.origin.x = bounds.size.width * CGFloat(index) + kPadding;
    page.origin.y = 0;
    return CGRectIntegral(page);
}

CGSize PBPhotoBrowser::contentSizeForPagingScrollView() const
{
    // Five photos in a 340 point wide paging view give 1700. The height equals that of the view,
    // so there is nothing to scroll up or down.
    CGRect bounds = _pagingScrollView->bounds();
    return { bounds.size.width * CGFloat(const_cast<PBPhotoBrowser*>(this)->numberOfPhotos()), bounds.size.height };
}

CGPoint PBPhotoBrowser::contentOffsetForPageAtIndex(size_t index) const
{
    return { _pagingScrollView->bounds().size.width * CGFloat(index), 0 };
}

bool PBPhotoBrowser::isLandscapePhone() const
{
    auto orientation = UIApplication::sharedApplication()->statusBarOrientation();
    bool landscape = orientation == UIInterfaceOrientationLandscapeLeft || orientation == UIInterfaceOrientationLandscapeRight;
    return landscape && UIDevice::currentDevice()->userInterfaceIdiom() != UIUserInterfaceIdiomPad;
}

CGRect PBPhotoBrowser::frameForToolbarAtOrientation() const
{
    CGFloat height = isLandscapePhone() ? 32 : 44;
    CGRect bounds = const_cast<PBPhotoBrowser*>(this)->view()->bounds();
    return CGRectIntegral(CGRectMake(0, bounds.size.height - height, bounds.size.width, height));
}

CGRect PBPhotoBrowser::frameForCaptionView(const std::shared_ptr<PBCaptionView>& captionView, size_t index) const
{
    CGRect page = frameForPageAtIndex(index);
    CGSize size = captionView->sizeThatFits(page.size);
    // The caption sits on top of the toolbar, if there is one in view: on a 480 point page a 60
    // point caption starts at 480 - 60 - 44 = 376. performLayout therefore settles the toolbar
    // before it tiles the pages.
    CGFloat toolbarHeight = _toolbar && _toolbar->superview() ? _toolbar->frame().size.height : 0;
    return CGRectIntegral(CGRectMake(page.origin.x, page.size.height - size.height - toolbarHeight, page.size.width, size.height));
}

CGRect PBPhotoBrowser::frameForSelectedButton(const std::shared_ptr<UIButton>& button, size_t index) const
{
    CGRect page = frameForPageAtIndex(index);
    CGFloat statusBar = UIApplication::sharedApplication()->statusBarFrame().size.height;
    // The thickness of the status bar is the shorter side of its frame, which also holds when that
    // frame is reported sideways.
    CGFloat y = std::min(statusBar, UIApplication::sharedApplication()->statusBarFrame().size.width);
    if (auto navigation = navigationController(); navigation && !areControlsHidden()) {
        CGRect bar = navigation->navigationBar()->frame();
        y += bar.origin.y + bar.size.height;
    }
    CGSize size = button->frame().size;
    return CGRectIntegral(CGRectMake(page.origin.x + page.size.width - 20 - size.width, y, size.width, size.height));
}

// MARK: - Paging scroll view

void PBPhotoBrowser::scrollViewDidScroll(UIScrollView*)
{
    // Offsets that come from code, a turn or a view not yet on screen are left to the methods that
    // caused them. What passes is scrolling on screen.
    if (!_viewIsActive || _performingLayout || _rotating)
        return;
    tilePages();
    CGRect visible = _pagingScrollView->bounds();
    // The page under the middle of the view is the current one. With a width of 340, offset 160
    // puts the middle at 330, still page 0, while offset 200 puts it at 370, page 1.
    long index = visible.size.width > 0 ? long(std::floor(CGRectGetMidX(visible) / visible.size.width)) : 0;
    long count = long(numberOfPhotos());
    index = std::max(0L, std::min(index, count - 1));
    size_t previous = _currentPageIndex;
    _currentPageIndex = size_t(index);
    // A drag reports many small steps, and unloading photos and telling the delegate is needed
    // only when the page changes.
    if (_currentPageIndex != previous)
        didStartViewingPageAtIndex(_currentPageIndex);
}

void PBPhotoBrowser::scrollViewWillBeginDragging(UIScrollView*) { setControlsHidden(true, true, false); }

void PBPhotoBrowser::scrollViewDidEndDecelerating(UIScrollView*) { updateNavigation(); }

// MARK: - Controls

bool PBPhotoBrowser::areControlsHidden() const { return _toolbar && _toolbar->alpha() == 0; }

// Moves the status bar, navigation bar, toolbar, captions and selection buttons together. Unless
// permanent is set, showing the controls starts the timer that hides them again. It needs the
// toolbar, so viewDidLoad must have run.
void PBPhotoBrowser::setControlsHidden(bool hidden, bool animated, bool permanent)
{
    // A request to hide turns into one to show when there are no photos, when the grid is open or
    // when the app wants the controls kept.
    if (numberOfPhotos() == 0 || _gridController || _alwaysShowControls)
        hidden = false;
    cancelControlHiding();
    double duration = animated ? 0.35 : 0;
    auto application = UIApplication::sharedApplication();
    bool ios7 = !PBSystemVersionBelow(7);
    if (!_leaveStatusBarAlone && ios7) {
        if (_isVCBasedStatusBarAppearance) {
            _statusBarShouldBeHidden = hidden;
            UIView::animateWithDuration(duration, [&] { setNeedsStatusBarAppearanceUpdate(); });
        } else {
            application->setStatusBarHidden(hidden, animated ? UIStatusBarAnimationSlide : UIStatusBarAnimationNone);
        }
    } else if (!_leaveStatusBarAlone && wantsFullScreenLayout()) {
        // Older systems lay the bar over the content: the navigation bar moves under the status bar.
        CGRect before = application->statusBarFrame();
        application->setStatusBarHidden(hidden, animated ? UIStatusBarAnimationFade : UIStatusBarAnimationNone);
        CGRect after = application->statusBarFrame();
        CGFloat height = std::min(after.size.width, after.size.height);
        // Once hidden, the status bar's frame may be empty. The height from before keeps the
        // navigation bar in its place while it fades.
        if (hidden)
            height = std::min(before.size.width, before.size.height);
        if (auto navigation = navigationController()) {
            CGRect bar = navigation->navigationBar()->frame();
            bar.origin.y = height;
            navigation->navigationBar()->setFrame(bar);
        }
    }
    // Coming back from hidden, the toolbar and captions are first put 20 points lower, so the
    // animation slides them up as they fade in.
    if (ios7 && !hidden && animated && areControlsHidden()) {
        _toolbar->setFrame(CGRectOffset(frameForToolbarAtOrientation(), 0, 20));
        for (auto& page : _visiblePages)
            if (auto caption = page->captionView()) {
                // Index 0 serves to get the height and the y, which do not depend on the page. The
                // x is then taken from where the caption already is.
                CGRect frame = frameForCaptionView(caption, 0);
                frame.origin.x = caption->frame().origin.x;
                caption->setFrame(CGRectOffset(frame, 0, 20));
            }
    }
    CGFloat alpha = hidden ? 0 : 1;
    UIView::animateWithDuration(duration, [&] {
        if (auto navigation = navigationController())
            navigation->navigationBar()->setAlpha(alpha);
        if (ios7)
            _toolbar->setFrame(CGRectOffset(frameForToolbarAtOrientation(), 0, hidden ? 20 : 0));
        // Set before the buttons are placed: frameForSelectedButton asks areControlsHidden, which
        // reads this alpha, to decide whether to leave room for the navigation bar.
        _toolbar->setAlpha(alpha);
        for (auto& page : _visiblePages) {
            if (auto caption = page->captionView()) {
                if (ios7) {
                    CGRect frame = frameForCaptionView(caption, 0);
                    frame.origin.x = caption->frame().origin.x;
                    caption->setFrame(CGRectOffset(frame, 0, hidden ? 20 : 0));
                }
                caption->setAlpha(alpha);
            }
            if (auto button = page->selectedButton()) {
                CGRect frame = frameForSelectedButton(button, 0);
                frame.origin.x = button->frame().origin.x;
                button->setFrame(frame);
            }
        }
    });
    // After hiding, this call has no effect, because hideControlsAfterDelay returns when the
    // controls are already hidden.
    if (!permanent)
        hideControlsAfterDelay();
}

void PBPhotoBrowser::hideControlsAfterDelay()
{
    if (areControlsHidden())
        return;
    // A new call replaces the running timer, so the delay counts from the latest activity.
    cancelControlHiding();
    std::weak_ptr<PBPhotoBrowser> weakSelf = sharedBrowser();
    // The weak pointer lets the browser go away while the timer is still waiting.
    _controlVisibilityTimer = VirtualTimer::scheduledTimer(double(_delayToHideElements), false, [weakSelf](VirtualTimer&) {
        if (auto self = weakSelf.lock())
            self->hideControls();
    });
}

void PBPhotoBrowser::cancelControlHiding()
{
    if (_controlVisibilityTimer) {
        _controlVisibilityTimer->invalidate();
        _controlVisibilityTimer = nullptr;
    }
}

bool PBPhotoBrowser::prefersStatusBarHidden() const
{
    // When the bar is to be left alone, the answer copies that of the screen the browser came
    // from, so nothing jumps on the way in or out.
    return _leaveStatusBarAlone ? presentingViewControllerPrefersStatusBarHidden() : _statusBarShouldBeHidden;
}

bool PBPhotoBrowser::presentingViewControllerPrefersStatusBarHidden() const
{
    auto navigation = navigationController();
    bool rootOfNavigation = navigation && !navigation->viewControllers().empty() && navigation->viewControllers().front().get() == this;
    // Presented modally, the browser follows the controller below it. If that is a navigation
    // controller, its top screen is the one that counts.
    if (auto presenting = presentingViewController(); presenting && (!navigation || rootOfNavigation)) {
        if (auto presentingNavigation = std::dynamic_pointer_cast<UINavigationController>(presenting))
            presenting = presentingNavigation->topViewController();
        return presenting && presenting->prefersStatusBarHidden();
    }
    if (navigation && navigation->viewControllers().size() >= 2) {
        auto& stack = navigation->viewControllers();
        auto self = std::find_if(stack.begin(), stack.end(), [this](auto& c) { return c.get() == this; });
        // When pushed, the browser follows the controller just beneath it on the stack.
        if (self != stack.end() && self != stack.begin())
            return (*(self - 1))->prefersStatusBarHidden();
    }
    return false;
}

void PBPhotoBrowser::doneButtonPressed(Object*)
{
    if (!_doneButton)
        return;
    auto delegate = _delegate.lock();
    // True from the delegate means that it closes the browser itself, so dismissing here as well
    // would be one time too many.
    if (delegate && delegate->photoBrowserDidFinishModalPresentation(this))
        return;
    dismissViewControllerAnimated(true);
}
