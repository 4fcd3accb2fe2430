// Reference pictures of the browser's page (small tolerance, the pinned CJK font).
#include "PhotoBrowserTestSupport.h"

#include "Libraries/PhotoBrowser/PBCircularProgressView.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"

using namespace photo_test;

namespace {

std::shared_ptr<UIImage> landscapePicture()
{
    UIGraphicsBeginImageContextWithOptions({ 480, 320 }, true, 1);
    if (auto context = UIGraphicsGetCurrentContext()) {
        context->setRGBFillColor(0.15, 0.35, 0.6, 1);
        context->fillRect(CGRectMake(0, 0, 480, 320));
        context->setRGBFillColor(0.95, 0.8, 0.3, 1);
        context->fillEllipseInRect(CGRectMake(170, 90, 140, 140));
    }
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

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
    auto browser = PBPhotoBrowser::initWithDelegate(host);
    browser->setDisplayNavArrows(true);
    stack.navigation->pushViewController(browser, false);
    driver.settle();
    driver.advance(0.5);
    ASSERT_TRUE(driver.pumpUntil([&] { return pageShowsImage(browser->pageDisplayedAtIndex(0)); }, 5));
    driver.settle();
    EXPECT_EQ(driver.compareWithReference(referencePath("zooming-page"), nullptr, 1, 8, 0.002), "");
}

TEST(PhotoBrowserPictures, APageWhileLoadingShowsTheRing)
{
    UITestDriver driver;
    auto host = std::make_shared<AlbumHost>(std::vector<std::string> { "http://127.0.0.1:9/never.png" });
    auto browser = albumBrowser(host);
    auto page = PBZoomingScrollView::initWithPhotoBrowser(browser);
    page->setFrame(CGRectMake(0, 0, 200, 200));
    page->showLoadingIndicator();
    page->loadingIndicator()->setProgress(0.25f);
    page->layoutIfNeeded();
    EXPECT_EQ(driver.compareWithReference(referencePath("page-loading"), page, 1, 8, 0.002), "");
}
