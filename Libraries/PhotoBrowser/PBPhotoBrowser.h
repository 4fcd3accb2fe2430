// PBPhotoBrowser: shows photos one page at a time in a horizontally paging scroll view of recycled
// zooming pages (PBZoomingScrollView), with a title that counts the pages ("3 of 12"), an optional
// caption bar and selection toggle per page, bars that fade after `delayToHideElements` seconds on
// the UI clock, the action button's actions and the thumbnail grid.
//
// The delegate (weak) gives the count and each photo lazily; photos are kept in their slot once
// asked. At most the current photo and its two neighbours keep their images; at most 2 spare pages
// are kept. A browser may be placed in a parent only once ("PBPhotoBrowser Instance Reuse").
// Main thread only; photos' loading ends reach it on the main thread.
#pragma once

#include "Libraries/PhotoBrowser/PBPhoto.h"
#include "Platform/Foundation/NSCoder.h"
#include "Platform/MessageUI/MFMailComposeViewController.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UIViewController.h"

#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

class PBPhotoBrowser;
class PBZoomingScrollView;
class PBCaptionView;
class PBGridViewController;
class HDProgressHUD;
class UIBarButtonItem;
class UIButton;
class UIColor;
class UIImage;
class UIToolbar;
class VirtualTimer;
class UIActivityViewController;

// What the browser asks of its data source and delegate. The two first are required; every other
// one is optional and answers nullopt (or false) when the delegate does not answer it.
class PBPhotoBrowserDelegate {
public:
    virtual ~PBPhotoBrowserDelegate() = default;
    virtual std::optional<size_t> numberOfPhotosInPhotoBrowser(PBPhotoBrowser* browser) = 0;
    virtual std::shared_ptr<PBPhotoProtocol> photoBrowserPhotoAtIndex(PBPhotoBrowser* browser, size_t index) = 0;
    // Whether the delegate gives thumbnail photos at all (without it there is no grid).
    virtual bool answersThumbPhotoAtIndex() const { return false; }
    virtual std::shared_ptr<PBPhotoProtocol> photoBrowserThumbPhotoAtIndex(PBPhotoBrowser* browser, size_t index)
    {
        (void)browser, (void)index;
        return nullptr;
    }
    virtual std::optional<std::shared_ptr<PBCaptionView>> photoBrowserCaptionViewForPhotoAtIndex(PBPhotoBrowser* browser, size_t index)
    {
        (void)browser, (void)index;
        return std::nullopt;
    }
    virtual std::optional<std::string> photoBrowserTitleForPhotoAtIndex(PBPhotoBrowser* browser, size_t index)
    {
        (void)browser, (void)index;
        return std::nullopt;
    }
    virtual void photoBrowserDidDisplayPhotoAtIndex(PBPhotoBrowser* browser, size_t index) { (void)browser, (void)index; }
    // True when the delegate handled the action (the built-in actions then do not run).
    virtual bool photoBrowserActionButtonPressedForPhotoAtIndex(PBPhotoBrowser* browser, size_t index)
    {
        (void)browser, (void)index;
        return false;
    }
    virtual std::optional<bool> photoBrowserIsPhotoSelectedAtIndex(PBPhotoBrowser* browser, size_t index)
    {
        (void)browser, (void)index;
        return std::nullopt;
    }
    virtual void photoBrowserPhotoAtIndexSelectedChanged(PBPhotoBrowser* browser, size_t index, bool selected)
    {
        (void)browser, (void)index, (void)selected;
    }
    // True when the delegate dismisses the browser itself.
    virtual bool photoBrowserDidFinishModalPresentation(PBPhotoBrowser* browser)
    {
        (void)browser;
        return false;
    }
};

class PBPhotoBrowser : public UIViewController,
                       public UIScrollViewDelegate,
                       public UIActionSheetDelegate,
                       public MFMailComposeViewControllerDelegate,
                       public NSCoding {
public:
    // A browser with no photo source yet (the delegate or photos are given later).
    static std::shared_ptr<PBPhotoBrowser> make();
    static std::shared_ptr<PBPhotoBrowser> initWithDelegate(const std::shared_ptr<PBPhotoBrowserDelegate>& delegate);
    static std::shared_ptr<PBPhotoBrowser> initWithPhotos(std::vector<std::shared_ptr<PBPhotoProtocol>> photos);
    ~PBPhotoBrowser() override;

    // Settings (set before the view loads).
    std::shared_ptr<PBPhotoBrowserDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<PBPhotoBrowserDelegate>& delegate) { _delegate = delegate; }
    bool zoomPhotosToFill() const { return _zoomPhotosToFill; }
    void setZoomPhotosToFill(bool fill) { _zoomPhotosToFill = fill; }
    bool displayNavArrows() const { return _displayNavArrows; }
    void setDisplayNavArrows(bool display) { _displayNavArrows = display; }
    bool displayActionButton() const { return _displayActionButton; }
    void setDisplayActionButton(bool display) { _displayActionButton = display; }
    bool displaySelectionButtons() const { return _displaySelectionButtons; }
    void setDisplaySelectionButtons(bool display) { _displaySelectionButtons = display; }
    bool alwaysShowControls() const { return _alwaysShowControls; }
    void setAlwaysShowControls(bool always) { _alwaysShowControls = always; }
    bool enableGrid() const { return _enableGrid; }
    void setEnableGrid(bool enable) { _enableGrid = enable; }
    bool enableSwipeToDismiss() const { return _enableSwipeToDismiss; }
    void setEnableSwipeToDismiss(bool enable) { _enableSwipeToDismiss = enable; }
    bool startOnGrid() const { return _startOnGrid; }
    void setStartOnGrid(bool start) { _startOnGrid = start; }
    size_t delayToHideElements() const { return _delayToHideElements; }
    void setDelayToHideElements(size_t seconds) { _delayToHideElements = seconds; }
    size_t currentIndex() const { return _currentPageIndex; }
    const std::shared_ptr<UIActivityViewController>& activityViewController() const { return _activityViewController; }

    // Data.
    void reloadData();
    void setCurrentPhotoIndex(size_t index);
    void setInitialPageIndex(size_t index) { setCurrentPhotoIndex(index); }
    void showNextPhotoAnimated(bool animated);
    void showPreviousPhotoAnimated(bool animated);
    void gotoNextPage() { showNextPhotoAnimated(false); }
    void gotoPreviousPage() { showPreviousPhotoAnimated(false); }
    void jumpToPageAtIndex(size_t index, bool animated);
    size_t numberOfPhotos();
    std::shared_ptr<PBPhotoProtocol> photoAtIndex(size_t index);
    std::shared_ptr<PBPhotoProtocol> thumbPhotoAtIndex(size_t index);
    std::shared_ptr<UIImage> imageForPhoto(const std::shared_ptr<PBPhotoProtocol>& photo);
    std::shared_ptr<PBCaptionView> captionViewForPhotoAtIndex(size_t index);
    bool photoIsSelectedAtIndex(size_t index);
    void setPhotoSelected(bool selected, size_t index);

    // Pages.
    void tilePages();
    void layoutVisiblePages();
    void performLayout();
    void updateNavigation();
    void didStartViewingPageAtIndex(size_t index);
    bool isDisplayingPageForIndex(size_t index) const;
    std::shared_ptr<PBZoomingScrollView> pageDisplayedAtIndex(size_t index) const;
    std::shared_ptr<PBZoomingScrollView> pageDisplayingPhoto(const std::shared_ptr<PBPhotoProtocol>& photo) const;
    void loadAdjacentPhotosIfNecessary(const std::shared_ptr<PBPhotoProtocol>& photo);
    void releaseAllUnderlyingPhotos(bool preserveCurrent);
    void updateVisiblePageStates();
    const std::set<std::shared_ptr<PBZoomingScrollView>>& visiblePages() const { return _visiblePages; }
    size_t recycledPageCount() const { return _recycledPages.size(); }
    const std::shared_ptr<UIScrollView>& pagingScrollView() const { return _pagingScrollView; }

    // Geometry.
    CGRect frameForPagingScrollView() const;
    CGRect frameForPageAtIndex(size_t index) const;
    CGSize contentSizeForPagingScrollView() const;
    CGPoint contentOffsetForPageAtIndex(size_t index) const;
    CGRect frameForToolbarAtOrientation() const;
    CGRect frameForCaptionView(const std::shared_ptr<PBCaptionView>& captionView, size_t index) const;
    CGRect frameForSelectedButton(const std::shared_ptr<UIButton>& button, size_t index) const;

    // Controls and bars.
    void setControlsHidden(bool hidden, bool animated, bool permanent);
    void hideControls() { setControlsHidden(true, true, false); }
    void toggleControls() { setControlsHidden(!areControlsHidden(), true, false); }
    bool areControlsHidden() const;
    void hideControlsAfterDelay();
    void cancelControlHiding();
    bool prefersStatusBarHidden() const override;
    UIStatusBarAnimation preferredStatusBarUpdateAnimation() const override { return UIStatusBarAnimationSlide; }
    bool presentingViewControllerPrefersStatusBarHidden() const;
    void setNavBarAppearance(bool animated);
    void storePreviousNavBarAppearance();
    void restorePreviousNavBarAppearance(bool animated);
    const std::shared_ptr<UIToolbar>& toolbar() const { return _toolbar; }
    const std::shared_ptr<UIBarButtonItem>& actionButton() const { return _actionButton; }
    const std::shared_ptr<UIBarButtonItem>& previousButton() const { return _previousButton; }
    const std::shared_ptr<UIBarButtonItem>& nextButton() const { return _nextButton; }
    const std::shared_ptr<UIBarButtonItem>& doneButton() const { return _doneButton; }

    // Actions.
    void doneButtonPressed(Object* sender);
    void actionButtonPressed(Object* sender);
    void actionSheetDidDismissWithButtonIndex(UIActionSheet* sheet, long buttonIndex) override;
    void savePhoto();
    void copyPhoto();
    void emailPhoto();
    void actuallySavePhoto(const std::shared_ptr<PBPhotoProtocol>& photo);
    void actuallyCopyPhoto(const std::shared_ptr<PBPhotoProtocol>& photo);
    void actuallyEmailPhoto(const std::shared_ptr<PBPhotoProtocol>& photo);
    void imageDidFinishSavingWithError(std::optional<Error> error);
    void mailComposeControllerDidFinishWithResultError(
        MFMailComposeViewController* controller, MFMailComposeResult result, const std::optional<Error>& error) override;
    std::shared_ptr<HDProgressHUD> progressHUD();
    void showProgressHUDWithMessage(const std::optional<std::string>& message);
    void hideProgressHUD(bool animated);
    void showProgressHUDCompleteMessage(const std::optional<std::string>& message);
    const std::shared_ptr<UIActionSheet>& actionsSheet() const { return _actionsSheet; }

    // Grid.
    void showGrid(bool animated);
    void showGridAnimated() { showGrid(true); }
    void hideGrid();
    const std::shared_ptr<PBGridViewController>& gridController() const { return _gridController; }

    // Controller life.
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;
    void didReceiveMemoryWarning() override;
    void willMoveToParentViewController(UIViewController* parent) override;
    void didMoveToParentViewController(UIViewController* parent) override;
    // Rotation: every orientation; the pages keep the current index across it.
    bool shouldAutorotate() const override { return true; }
    unsigned supportedInterfaceOrientations() const override { return UIInterfaceOrientationMaskAll; }
    void willRotateToInterfaceOrientation(UIInterfaceOrientation to, double duration) override;
    void willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation to, double duration) override;
    void didRotateFromInterfaceOrientation(UIInterfaceOrientation from) override;

    // The paging scroll view's delegate.
    void scrollViewDidScroll(UIScrollView* scrollView) override;
    void scrollViewWillBeginDragging(UIScrollView* scrollView) override;
    void scrollViewDidEndDecelerating(UIScrollView* scrollView) override;

    // Archives: a browser decoded from an interface file starts as a new one does; nothing of its
    // state is archived.
    bool initWithCoder(NSCoder& coder) override;
    void encodeWithCoder(NSCoder& coder) const override;
    // An instance not yet initialised, as the class registry makes it for an archive.
    static std::shared_ptr<Object> makeForArchive();

    // The localised fixed words ("of", "Done"...): the main bundle's default table.
    static std::string localized(const std::string& key);

protected:
    PBPhotoBrowser() = default;
    void initialisation();

private:
    void selectedButtonTapped(Object* sender);
    void handleLoadingDidEnd(const std::shared_ptr<PBPhotoProtocol>& photo);
    std::shared_ptr<PBPhotoBrowser> sharedBrowser() { return std::static_pointer_cast<PBPhotoBrowser>(shared_from_this()); }
    bool isLandscapePhone() const;

    std::weak_ptr<PBPhotoBrowserDelegate> _delegate;
    std::optional<size_t> _photoCount;
    std::vector<std::shared_ptr<PBPhotoProtocol>> _photos;
    std::vector<std::shared_ptr<PBPhotoProtocol>> _thumbPhotos;
    std::vector<std::shared_ptr<PBPhotoProtocol>> _depreciatedPhotoData;
    bool _hasDepreciatedPhotoData { false };
    std::shared_ptr<UIScrollView> _pagingScrollView;
    std::set<std::shared_ptr<PBZoomingScrollView>> _visiblePages;
    std::set<std::shared_ptr<PBZoomingScrollView>> _recycledPages;
    size_t _currentPageIndex { 0 };
    std::optional<size_t> _previousPageIndex;
    CGRect _previousLayoutBounds { CGRectZero };
    size_t _pageIndexBeforeRotation { 0 };

    std::shared_ptr<UIToolbar> _toolbar;
    std::shared_ptr<VirtualTimer> _controlVisibilityTimer;
    std::shared_ptr<UIBarButtonItem> _previousButton, _nextButton, _actionButton, _doneButton;
    std::shared_ptr<HDProgressHUD> _progressHUD;
    std::shared_ptr<UIActionSheet> _actionsSheet;
    std::shared_ptr<PBGridViewController> _gridController;
    std::shared_ptr<UIBarButtonItem> _gridPreviousRightNavItem;

    bool _previousNavBarHidden { false };
    bool _previousNavToolbarHidden { false };
    bool _previousNavBarTranslucent { false };
    int _previousNavBarStyle { 0 };
    int _previousStatusBarStyle { 0 };
    std::shared_ptr<UIColor> _previousNavBarTintColor;
    std::shared_ptr<UIColor> _previousNavBarBarTintColor;
    std::shared_ptr<UIBarButtonItem> _previousViewControllerBackButton;
    std::shared_ptr<UIImage> _previousNavigationBarBackgroundImageDefault;
    std::shared_ptr<UIImage> _previousNavigationBarBackgroundImageLandscapePhone;

    bool _hasBelongedToViewController { false };
    bool _isVCBasedStatusBarAppearance { true };
    bool _statusBarShouldBeHidden { false };
    bool _leaveStatusBarAlone { false };
    bool _performingLayout { false };
    bool _rotating { false };
    bool _viewIsActive { false };
    bool _didSavePreviousStateOfNavBar { false };
    bool _skipNextPagingScrollViewPositioning { false };
    bool _viewHasAppearedInitially { false };
    // (0, none): no remembered grid position.
    CGPoint _currentGridContentOffset { 0, 0 };
    bool _hasGridContentOffset { false };

    bool _zoomPhotosToFill { true };
    bool _displayNavArrows { false };
    bool _displayActionButton { true };
    bool _displaySelectionButtons { false };
    bool _alwaysShowControls { false };
    bool _enableGrid { true };
    bool _enableSwipeToDismiss { true };
    bool _startOnGrid { false };
    size_t _delayToHideElements { 5 };
    std::shared_ptr<UIActivityViewController> _activityViewController;
    std::shared_ptr<Object> _loadingObserver;
};
