// Reference pictures of the browser's page (small tolerance, the pinned CJK font).
#include "PhotoBrowserTestSupport.h"

#include "Libraries/CollectionView/CXCollectionView.h"
#include "Libraries/PhotoBrowser/PBCircularProgressView.h"
#include "Libraries/PhotoBrowser/PBGridViewController.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Tests/Support/HangGuard.h"

using namespace photo_test;

namespace {

// Draws a blue 480 by 320 picture with a yellow circle, 140 across, in the centre (170 + 70 = 240,
// 90 + 70 = 160). A shifted or stretched page thus shows up in a comparison. Drawing at scale 1
// makes a point one pixel on any screen.
std::shared_ptr<UIImage> landscapePicture()
{
    UIGraphicsBeginImageContextWithOptions({ 480, 320 }, true, 1);
    if (auto context = UIGraphicsGetCurrentContext()) {
        context->setRGBFillColor(0.15, 0.35, 0.6, 1);
        context->fillRect(CGRectMake(0, 0, 480, 320));
        context->setRGBFillColor(0.95, 0.8, 0.3, 1);
        context->fillEllipseInRect(CGRectMake(170, 90, 140, 140));
    }
    // The image has to be taken before the context is ended, since ending it removes the current
    // context.
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// Serves photos already in memory, so no server takes part. The index is not checked: it has to be
// below photos.size().
class LocalHost final : public PBPhotoBrowserDelegate {
public:
    std::optional<size_t> numberOfPhotosInPhotoBrowser(PBPhotoBrowser*) override { return photos.size(); }
    std::shared_ptr<PBPhotoProtocol> photoBrowserPhotoAtIndex(PBPhotoBrowser*, size_t index) override { return photos[index]; }
    std::vector<std::shared_ptr<PBPhoto>> photos;
};

} // namespace

TEST(PhotoBrowserPictures, AFittedLandscapePhotoWithAChineseCaptionAndTheToolbar)
{
    UITestDriver driver;
    Stack stack(driver);
    auto host = std::make_shared<LocalHost>();
    auto photo = PBPhoto::photoWithImage(landscapePicture());
    photo->setCaption("2014年会员年会合影，感谢各位会员的支持");
    host->photos = { photo, PBPhoto::photoWithImage(landscapePicture()) };
    // The host is filled before the browser is made, so the count and the photos are there when it
    // first asks.
    auto browser = PBPhotoBrowser::initWithDelegate(host);
    browser->setDisplayNavArrows(true);
    stack.navigation->pushViewController(browser, false);
    driver.settle();
    driver.advance(0.5);
    // Waits until the page itself shows the image; comparing earlier could catch a page still
    // empty.
    ASSERT_TRUE(driver.pumpUntil([&] { return pageShowsImage(browser->pageDisplayedAtIndex(0)); }, hangGuardSeconds));
    driver.settle();
    EXPECT_EQ(driver.compareWithReference(referencePath("zooming-page"), nullptr, 1, 8, 0.002), "");
}

TEST(PhotoBrowserPictures, APageWhileLoadingShowsTheRing)
{
    UITestDriver driver;
    // The address cannot deliver a picture, and the page below is given no photo at all, so its
    // look comes from the calls made here.
    auto host = std::make_shared<AlbumHost>(std::vector<std::string> { "http://127.0.0.1:9/never.png" });
    auto browser = albumBrowser(host);
    auto page = PBZoomingScrollView::initWithPhotoBrowser(browser);
    page->setFrame(CGRectMake(0, 0, 200, 200));
    page->showLoadingIndicator();
    // A fixed quarter of the ring makes the drawing the same on each run.
    page->loadingIndicator()->setProgress(0.25f);
    // Forces the pending layout, so the subviews are in place before the picture is taken.
    page->layoutIfNeeded();
    EXPECT_EQ(driver.compareWithReference(referencePath("page-loading"), page, 1, 8, 0.002), "");
}

TEST(PhotoBrowserPictures, AFailedPageShowsTheErrorImageAlone)
{
    UITestDriver driver;
    auto host = std::make_shared<AlbumHost>(std::vector<std::string> { "http://127.0.0.1:9/never.png" });
    auto browser = albumBrowser(host);
    auto page = PBZoomingScrollView::initWithPhotoBrowser(browser);
    page->setFrame(CGRectMake(0, 0, 200, 200));
    // The ring is shown first on purpose: the failure then has to remove it, and a ring left
    // behind would spoil the comparison.
    page->showLoadingIndicator();
    page->displayImageFailure();
    page->layoutIfNeeded();
    EXPECT_EQ(driver.compareWithReference(referencePath("page-failed"), page, 1, 8, 0.002), "");
}

namespace {

// Thumbnails drawn here, a few of them selected.
class GridHost final : public PBPhotoBrowserDelegate {
public:
    std::optional<size_t> numberOfPhotosInPhotoBrowser(PBPhotoBrowser*) override { return photos.size(); }
    std::shared_ptr<PBPhotoProtocol> photoBrowserPhotoAtIndex(PBPhotoBrowser*, size_t index) override { return photos[index]; }
    // Tells the browser that this delegate supplies thumbnails. They are the same photo objects as
    // the full pages.
    bool answersThumbPhotoAtIndex() const override { return true; }
    std::shared_ptr<PBPhotoProtocol> photoBrowserThumbPhotoAtIndex(PBPhotoBrowser*, size_t index) override { return photos[index]; }
    // Of the seven photos used below, 0, 3 and 6 are selected.
    std::optional<bool> photoBrowserIsPhotoSelectedAtIndex(PBPhotoBrowser*, size_t index) override { return index % 3 == 0; }
    std::vector<std::shared_ptr<PBPhoto>> photos;
};

} // namespace

TEST(PhotoBrowserPictures, TheGridInSelectionModeWithALoadingAndAFailedCell)
{
    UITestDriver driver;
    Stack stack(driver);
    auto host = std::make_shared<GridHost>();
    for (int i = 0; i < 7; ++i)
        host->photos.push_back(PBPhoto::photoWithImage(landscapePicture()));
    auto browser = PBPhotoBrowser::initWithDelegate(host);
    browser->setEnableGrid(true);
    // Set before the push, so the browser opens on the grid and no slide has to be waited out.
    browser->setStartOnGrid(true);
    browser->setDisplaySelectionButtons(true);
    stack.navigation->pushViewController(browser, false);
    driver.settle();
    driver.advance(0.5);
    auto grid = browser->gridController();
    ASSERT_TRUE(grid);
    driver.settle();
    // Gives null when the item has no cell on screen or its cell is of another class, hence the
    // assertion before the two cells are used.
    auto cellAt = [&](long item) {
        return std::dynamic_pointer_cast<PBGridCell>(grid->collectionView()->cellForItemAtIndexPath(NSIndexPath::indexPathForItem(item, 0)));
    };
    // Items 1 and 2 are both unselected (1 % 3 and 2 % 3 are not 0), so the reference shows the
    // ring and the error image beside selected cells, not on them.
    auto loading = cellAt(1), failed = cellAt(2);
    ASSERT_TRUE(loading && failed);
    // The two states as a slow and a failed download leave them.
    loading->imageView()->setImage(nullptr);
    // The thumbnail was removed first, because these photos are in memory and their cells already
    // show them.
    loading->showLoadingIndicator();
    loading->loadingIndicator()->setProgress(0.25f);
    failed->imageView()->setImage(nullptr);
    // The ring goes before the error image comes, leaving one state in the cell.
    failed->hideLoadingIndicator();
    failed->showImageFailure();
    // Lets the changed cells be laid out before the screen is compared.
    driver.settle();
    EXPECT_EQ(driver.compareWithReference(referencePath("grid-selection"), nullptr, 1, 8, 0.002), "");
}
