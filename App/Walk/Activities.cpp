// The activities tab: the posters first and an ongoing activity's detail with its share sheet, then
// the past official activities, a past activity opened from its row, a photo added to it and its
// album; the member's own activity list and trend feed; the tab shown before is shown again at the end.
#include "App/Walk/Walk.h"

#include <algorithm>

#include "Libraries/PhotoBrowser/PBPhotoBrowser.h"
#include "Libraries/PhotoBrowser/PBZoomingScrollView.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIImagePickerController.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UIWindow.h"
#include "Shell/App/ISAppDelegate.h"
#include "Shell/App/TRMainViewController.h"
#include "Shell/TRUtility.h"
#include "ViewController/Activity/TRActivityCategoryTabBarController.h"
#include "ViewController/Activity/TRActivityDetailCell.h"
#include "ViewController/Activity/TRActivityDetailViewController.h"
#include "ViewController/Activity/TRActivityListViewController.h"
#include "ViewController/Activity/TRActivityMainViewController.h"
#include "ViewController/Activity/TRAlbumTabBarController.h"
#include "ViewController/Activity/TRTrendViewController.h"
#include "Widgets/TRSegmentalButton.h"

namespace {

// The walk's photo: a drawn picture, as the photo library would hand it over.
std::shared_ptr<UIImage> walkPhoto()
{
    // The context is opaque at scale 1, so the picture is 480 by 360 pixels. The origin is the top
    // left corner, so the last fill, from y 260 to 360, is a band along the bottom edge.
    UIGraphicsBeginImageContextWithOptions(CGSize { 480, 360 }, true, 1);
    auto context = UIGraphicsGetCurrentContext();
    context->setFillColorWithColor(CGColor::rgb(0.16, 0.42, 0.62, 1));
    context->fillRect(CGRect { 0, 0, 480, 360 });
    context->setFillColorWithColor(CGColor::rgb(0.95, 0.78, 0.3, 1));
    context->fillEllipseInRect(CGRect { 300, 40, 110, 110 });
    context->setFillColorWithColor(CGColor::rgb(0.2, 0.55, 0.3, 1));
    context->fillRect(CGRect { 0, 260, 480, 100 });
    // The image has to be read while this context is still the current one. Ending the context
    // first would leave nothing to copy from.
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// The poster on a detail's card (none while the card is not built).
std::shared_ptr<RIImageView> detailPoster(TRActivityDetailViewController& detail)
{
    // Looks the cell up afresh on each call, so a caller that polls sees a card the table has
    // rebuilt since the last poll. A missing cell and a cell of another class both come out of the
    // cast as null.
    auto card = std::dynamic_pointer_cast<TRActivityDetailCell>(
        detail.tableView()->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
    return card ? card->activityImageView() : nullptr;
}

} // namespace

// Everything happens on the one navigation controller found here. Each part waits for its screen,
// then for the requests behind it, then records a step. Pushes and pops are paired, because later
// parts look for their screen at the top of the same stack and expect to start from the tab's own
// screen.
void walkActivities(Walk& walk)
{
    auto main = walk.mainTabBar();
    // Kept for the end of the walk, where the selection is put back to this index.
    size_t before = main->selectedIndex();
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<TRActivityCategoryTabBarController> tab;
    size_t index = 0;
    // The tab is recognised by the class of its navigation controller's first screen, so its
    // position in the tab bar may change. On a match, navigation, tab and index all describe the
    // same entry after the break. With no match, tab is left null.
    for (; index < main->viewControllers().size(); ++index) {
        navigation = std::dynamic_pointer_cast<UINavigationController>(main->viewControllers()[index]);
        tab = navigation ? std::dynamic_pointer_cast<TRActivityCategoryTabBarController>(
                  navigation->viewControllers().front())
                         : nullptr;
        if (tab)
            break;
    }
    // The code below uses tab without testing it again, so this failure has to end the walk.
    if (!tab)
        walk.fail("the activities tab");
    auto& driver = walk.driver();
    walk.tapTab(index, "the activities tab");
    // The selected index alone is not enough: the view must also be loaded and in a window before
    // its contents can be tapped or pictured.
    walk.waitForScreen("the posters",
        [&] { return main->selectedIndex() == index && tab->isViewLoaded() && tab->view()->window(); });
    auto posters = tab->ongoningActivityViewController();
    // An empty request list is also what a screen shows before it has asked for anything, so the
    // count must be above zero as well. A null controller fails the first test, and the wait
    // simply goes on.
    walk.waitForReply("the ongoing activities",
        [&] { return posters && posters->allRequests().empty() && posters->activityCount() > 0; });
    driver.advance(1);
    driver.settle();
    walk.step("the activities tab opens on \"活动预告\" with " + std::to_string(posters->activityCount())
            + " posters",
        "activities-posters");

    // The emptiness test comes before the index, so an empty list gives null here and ends in the
    // same failure as a tap that is not taken.
    auto poster = posters->posterViewControllers().empty() ? nullptr : posters->posterViewControllers()[0];
    if (!poster || !driver.tap(poster->posterImageView()))
        walk.fail("the first poster");
    // Declared outside the wait because the condition fills it in. While the posters are still on
    // top the cast gives null and the wait continues; once the wait returns, the pointer is set
    // and can be used unchecked.
    std::shared_ptr<TRActivityDetailViewController> ongoing;
    walk.waitForScreen("the ongoing activity's detail", [&] {
        ongoing = std::dynamic_pointer_cast<TRActivityDetailViewController>(navigation->topViewController());
        return ongoing && ongoing->isViewLoaded() && ongoing->view()->window();
    });
    walk.waitForReply("the activity's poster", [&] { return showsItsPicture(detailPoster(*ongoing)); });
    // The detail and its comment thread keep separate request lists. Both must be empty, or the
    // comment count in the step's text could be taken before the comments are in.
    walk.waitForReply("the activity and its comments",
        [&] { return ongoing->allRequest().empty() && ongoing->commentThread()->allRequests().empty(); });
    walk.waitForHUDs("the detail's HUDs");
    walk.step("\"" + ongoing->activity()->title().stringValue() + "\" opens with its card and "
            + std::to_string(ongoing->commentThread()->comments().size()) + " comments",
        "activity-detail");
    // The sheet is opened by a direct call and not by a tap. It is closed through its cancel
    // button before the screen under it is popped.
    ongoing->share();
    driver.settle();
    walk.step("the share sheet offers the timeline and a friend", "activity-share-sheet");
    if (!driver.tapAlertButton("取消"))
        walk.fail("the share sheet's cancel");
    // Takes the detail off so that the tab is on top again. The later wait for a past activity
    // looks for the same class of screen on this stack, and would be met at once by this one if it
    // stayed.
    navigation->popViewControllerAnimated(false);
    driver.settle();
    // The posters refresh again as they come back.
    walk.waitForReply("the posters' refresh", [&] { return posters->allRequests().empty(); });
    walk.waitForHUDs("the posters' HUD");

    // The second button is the \"六大活动\" switch. The tests run left to right, so the size is known
    // to be at least two before index 1 is read.
    auto segmental = tab->segmentalView();
    if (!segmental || segmental->buttonArray().size() < 2 || !driver.tap(segmental->buttonArray()[1]))
        walk.fail("the \"六大活动\" switch");
    // The inner tab controller is part of the condition because the next statement reads its
    // selected page. Checking the index alone could let that line run on a null pointer.
    walk.waitForScreen("the past activities", [&] {
        return tab->selectedIndex() == 1 && tab->historyActivityViewController()->activityTabController();
    });
    // The list sits two levels down: the history screen holds a tab controller of its own, and the
    // list is the page selected in it.
    auto list = std::dynamic_pointer_cast<TRActivityListViewController>(
        tab->historyActivityViewController()->activityTabController()->selectedViewController());
    if (!list)
        walk.fail("the official activity list");
    // The count guards against the moment before the first request, when the request list is empty
    // too. It also means that an empty first page does not satisfy this wait.
    walk.waitForReply("the first page of past official activities",
        [&] { return list->receiveActivityCount() > 0 && list->allRequests().empty(); });
    // The HUD fades out before the screen is taken.
    driver.advance(1);
    driver.settle();
    walk.step(
        "\"六大活动\" lists " + std::to_string(list->receiveActivityCount()) + " past official activities",
        "activities-history");

    // A table gives a cell just for rows it has built, so a null here means the first row is not
    // on screen.
    auto cell = list->tableView()->cellForRowAtIndexPath(NSIndexPath { 0, 0 });
    if (!cell || !driver.tap(cell))
        walk.fail("the first past activity's row");
    walk.waitForScreen("the activity's detail", [&] {
        auto detail
            = std::dynamic_pointer_cast<TRActivityDetailViewController>(navigation->topViewController());
        return detail && detail->isViewLoaded() && detail->view()->window();
    });
    // The pointer inside the wait was local to its condition, so the cast is made again to keep
    // the screen. The wait has just seen a detail of this class on top, so the result is taken
    // without a check.
    auto past = std::dynamic_pointer_cast<TRActivityDetailViewController>(navigation->topViewController());
    // Its first load starts as its slide ends.
    driver.waitForInteraction();
    // The poster first: its arrival lays the card out again, which can ask for more.
    walk.waitForReply("the past activity's poster", [&] { return showsItsPicture(detailPoster(*past)); });
    // Looked at after the poster, so requests started by the card's new layout are waited for as
    // well.
    walk.waitForReply("the past activity and its comments",
        [&] { return past->allRequest().empty() && past->commentThread()->allRequests().empty(); });
    walk.waitForHUDs("the past detail's HUDs");
    walk.step("a past activity opens over the tab with its camera and album", "activity-detail-past");

    // A photo from the library, uploaded and attached.
    if (!driver.tap(past->addCameraButton()) || !driver.tapAlertButton("相册") || !driver.presentedPicker())
        walk.fail("the photo library picker");
    // Hands the drawn picture to the picker that the check above found presented. The upload
    // follows from this.
    driver.pickImage(walkPhoto());
    // Each poll moves the driver's time on by 0.1, so work that depends on time can proceed. The
    // wait ends on whichever alert appears first, so a refusal is reported with its own text and
    // not as a missing reply.
    walk.waitForReply("the photo's upload and attach", [&] {
        driver.advance(0.1);
        return !UIAlertView::visibleAlerts().empty();
    });
    // The wait ended on a list that was not empty, so there is a first alert to read.
    auto shown = UIAlertView::visibleAlerts().front();
    if (shown->message() != "上传成功")
        walk.fail("\"上传成功\" (got \"" + shown->message() + "\")");
    // The alert is closed before the album button is tapped, since an alert left up would lie over
    // it.
    driver.tapAlertButton("确定");
    walk.waitForHUDs("the upload's HUD");
    walk.step("a photo is uploaded to the past activity: \"上传成功\"");

    if (!driver.tap(past->showGalleryButton()))
        walk.fail("the album button");
    std::shared_ptr<TRAlbumTabBarController> album;
    // The album is a tab controller, so being on top of the stack does not yet mean that its first
    // page is showing. The condition therefore asks for that page's view to be in a window.
    walk.waitForScreen("the album", [&] {
        album = std::dynamic_pointer_cast<TRAlbumTabBarController>(navigation->topViewController());
        return album && album->allImagesController() && album->allImagesController()->view()->window();
    });
    // The thumbnails load from the service.
    auto thumbnailsShown = [&](const std::shared_ptr<TRActivityAlbumViewController>& page) {
        // Checks just the cells the grid has built. Items out of view give null and are passed
        // over, since their pictures may not be asked for until they scroll in. A missing or empty
        // grid counts as shown.
        auto grid = page->collectionView();
        for (long item = 0; grid && item < grid->numberOfItemsInSection(0); ++item) {
            auto cell = std::dynamic_pointer_cast<TRActivityAlbumCell>(
                grid->cellForItemAtIndexPath(NSIndexPath { 0, item }));
            if (cell && (!cell->imageView() || !cell->imageView()->image()))
                return false;
        }
        return true;
    };
    // Time is advanced inside the condition, and the cells are looked up again on each poll, so a
    // cell that replaces another is checked too.
    walk.waitForReply("the album's thumbnails", [&] {
        driver.advance(0.1);
        return thumbnailsShown(album->allImagesController());
    });
    driver.settle();
    walk.step(
        "\"全部相片\" shows " + std::to_string(album->allImagesController()->imageURLs().size()) + " photos",
        "activity-album-all");

    // The third photo (or the one before the last in a shorter album) opens in the photo browser;
    // a swipe shows the next, a double tap zooms it.
    {
        // A missing grid is counted as zero photos, so it falls into the same failure as an album
        // that is too short.
        auto grid = album->allImagesController()->collectionView();
        long count = grid ? grid->numberOfItemsInSection(0) : 0;
        if (count < 2)
            walk.fail("an album of two photos or more");
        // The index must leave one photo after it for the swipe. With 10 photos min(2, 8) gives 2,
        // with 3 it gives 1, and with 2 it gives 0, so first + 1 is a valid index in each case.
        size_t first = size_t(std::min<long>(2, count - 2));
        auto cell = grid->cellForItemAtIndexPath(NSIndexPath { 0, long(first) });
        if (!cell || !driver.tap(cell))
            walk.fail("a photo of the album to take a tap");
        std::shared_ptr<PBPhotoBrowser> browser;
        walk.waitForScreen("the photo browser", [&] {
            browser = std::dynamic_pointer_cast<PBPhotoBrowser>(navigation->topViewController());
            return browser && browser->isViewLoaded() && browser->view()->window();
        });
        // The page is asked for by index each time, because the browser may not have one displayed
        // for that photo yet. A page without its image does not count either.
        auto shows = [&](size_t index) {
            auto page = browser->pageDisplayedAtIndex(index);
            return page && page->photoImageView()->image();
        };
        walk.waitForReply("the tapped photo", [&] {
            driver.advance(0.1);
            return shows(first);
        });
        driver.advance(0.5);
        walk.step("the photo browser opens on \"" + browser->title() + "\"", "photo-browser");
        CGRect bounds = browser->view()->bounds();
        CGFloat middle = bounds.size.height / 2;
        // The drag runs leftwards at half height, from 85% to 15% of the width. On a view 320 wide
        // that is from x 272 to x 48, well over half a page, which brings in the next photo.
        if (!driver.drag({ bounds.size.width * 0.85, middle }, { bounds.size.width * 0.15, middle }, true))
            walk.fail("the photo to take a swipe");
        // The index can move on before the next picture has loaded, so both are required before
        // the screen is taken.
        walk.waitForReply("the next photo", [&] {
            driver.advance(0.1);
            return browser->currentIndex() == first + 1 && shows(first + 1);
        });
        walk.step("a swipe shows \"" + browser->title() + "\"", "photo-browser-next");
        driver.tapAt({ bounds.size.width / 2, middle }, 2);
        driver.advance(0.6);
        // The page is fetched again after the zoom, and a missing one is reported as 0.0. The
        // number is printed with six decimals and cut to four characters, so a scale of 2.5 reads
        // \"2.50\".
        auto page = browser->pageDisplayedAtIndex(first + 1);
        walk.step(
            "a double tap zooms the photo to " + std::to_string(page ? page->zoomScale() : 0.0).substr(0, 4),
            "photo-browser-zoomed");
        navigation->popViewControllerAnimated(false);
        driver.settle();
        // Compares with the album held above and not just its class, so the code below goes on
        // with the very screen it has a pointer to.
        walk.waitForScreen("the album again", [&] { return navigation->topViewController() == album; });
    }
    if (!driver.tap(album->segmentalView()->buttonArray()[1]))
        walk.fail("\"我上传的\"");
    // The second page must be selected and in a window before its grid is looked at, because the
    // thumbnail check passes a page that has no grid yet.
    walk.waitForScreen("the member's photos",
        [&] { return album->selectedIndex() == 1 && album->myImagesController()->view()->window(); });
    walk.waitForReply("the member's thumbnails", [&] {
        driver.advance(0.1);
        return thumbnailsShown(album->myImagesController());
    });
    driver.settle();
    walk.step("\"我上传的\" shows the member's "
            + std::to_string(album->myImagesController()->imageURLs().size()) + " photos",
        "activity-album-mine");
    // The first pop removes the album and the second the past activity's detail, which brings the
    // tab back to the top. Neither is animated, so the second need not wait for the first to slide
    // out.
    navigation->popViewControllerAnimated(false);
    navigation->popViewControllerAnimated(false);
    driver.settle();

    // The member's own activities and trend feed, as a profile opens them.
    auto own = TRActivityListViewController::make();
    // The three properties are set before the push, so they are in place by the time the push
    // brings the view up and its loading begins.
    own->setIsPersonal(true);
    own->setActivityUserID(TRUtility::loggedinUserID());
    own->setShouldChangeConstraint(true);
    navigation->pushViewController(own, false);
    // The member may have no activities at all, so the wait asks whether a request was made and
    // not for a count above zero, which might not come.
    walk.waitForReply(
        "the member's own activities", [&] { return own->hasRequestData() && own->allRequests().empty(); });
    walk.waitForHUDs("the own list's HUD");
    walk.step("the member's own list shows "
            + std::to_string(own->activitysController()->fetchedObjects().size()) + " activities",
        "activity-list-own");
    navigation->popViewControllerAnimated(false);
    driver.settle();
    auto trends = TRTrendViewController::make();
    // The type and the member are set before the push, as for the list above. The wait below
    // likewise accepts an empty feed once its request has been made and answered.
    trends->setType(0);
    trends->setUserID(TRUtility::loggedinUserID());
    navigation->pushViewController(trends, false);
    walk.waitForReply("the member's activity trends",
        [&] { return trends->hasRequestTrend() && trends->allRequests().empty(); });
    walk.waitForHUDs("the trend feed's HUD");
    walk.step(
        "\"活动动态\" lists " + std::to_string(trends->trendList().size()) + " trends", "activity-trends");
    navigation->popViewControllerAnimated(false);
    driver.settle();
    // The stack is back at its first screen by now, so the tab is left as it was found.
    main->setSelectedIndex(before);
    driver.settle();
}
