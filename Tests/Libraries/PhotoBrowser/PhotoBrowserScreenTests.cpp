// The browser as a person uses it, through the UI test driver, on the stand-in's album.
#include "PhotoBrowserTestSupport.h"

#include "Libraries/PhotoBrowser/PBCircularProgressView.h"
#include "Platform/Foundation/NSCache.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/Graphics/CGImage.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIToolbar.h"
#include "Tests/Support/DeviceLanguage.h"
#include "Tests/Support/HangGuard.h"

#include <algorithm>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PB_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PB_TEST_SANITIZED 1
#endif
#endif
#ifdef PB_TEST_SANITIZED
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using namespace photo_test;

namespace {

// Bytes the program holds on the heap now.
size_t liveHeapBytes()
{
#ifdef PB_TEST_SANITIZED
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

struct Opened {
    std::shared_ptr<AlbumHost> host;
    std::shared_ptr<PBPhotoBrowser> browser;
};

Opened openAlbum(UITestDriver& driver, Stack& stack, size_t index, std::vector<std::string> urls = albumURLs())
{
    Opened opened;
    opened.host = std::make_shared<AlbumHost>(std::move(urls));
    opened.browser = albumBrowser(opened.host);
    opened.browser->setCurrentPhotoIndex(index);
    stack.navigation->pushViewController(opened.browser, true);
    driver.settle();
    driver.advance(0.5);
    return opened;
}

bool currentShows(const std::shared_ptr<PBPhotoBrowser>& browser)
{
    return pageShowsImage(browser->pageDisplayedAtIndex(browser->currentIndex()));
}

} // namespace

TEST(PhotoBrowserScreen, MainRoadThroughTheAlbum)
{
    emptyCaches();
    UITestDriver driver;
    Stack stack(driver);
    ASSERT_EQ(albumURLs().size(), 12u);
    auto [host, browser] = openAlbum(driver, stack, 2);

    EXPECT_EQ(browser->title(), "3 / 12");
    ASSERT_TRUE(driver.pumpUntil([&] { return currentShows(browser); }, hangGuardSeconds));
    EXPECT_EQ(host->displayed, std::vector<size_t> { 2 });
    // The neighbours come after the current photo shows.
    ASSERT_TRUE(driver.pumpUntil([&] { return host->photos[1]->underlyingImage() && host->photos[3]->underlyingImage(); }, hangGuardSeconds));

    auto page = browser->pageDisplayedAtIndex(2);
    ASSERT_TRUE(driver.screenshot("photo-browser").ok());

    // A drag to the left with speed pages to photo 4.
    EXPECT_TRUE(driver.drag({ 260, 300 }, { 120, 300 }, true));
    driver.settle();
    EXPECT_EQ(browser->currentIndex(), 3u);
    EXPECT_EQ(browser->title(), "4 / 12");
    EXPECT_EQ(host->displayed, (std::vector<size_t> { 2, 3 }));
    // The drag hid the bars.
    EXPECT_EQ(browser->toolbar()->alpha(), 0);
    EXPECT_EQ(stack.navigation->navigationBar()->alpha(), 0);
    ASSERT_TRUE(driver.pumpUntil([&] { return currentShows(browser) && host->photos[4]->underlyingImage(); }, hangGuardSeconds));
    // Only the current photo and its neighbours hold images.
    for (size_t i = 0; i < host->photos.size(); ++i)
        EXPECT_EQ(host->photos[i]->underlyingImage() != nullptr, i >= 2 && i <= 4) << i;
    EXPECT_LE(browser->recycledPageCount(), 2u);

    // A single tap shows the bars 0.2 s later.
    auto current = browser->pageDisplayedAtIndex(3);
    EXPECT_TRUE(driver.tapAt({ 160, 300 }));
    driver.advance(0.1);
    EXPECT_EQ(stack.navigation->navigationBar()->alpha(), 0);
    driver.advance(0.15);
    EXPECT_EQ(stack.navigation->navigationBar()->alpha(), 1);
    EXPECT_EQ(browser->toolbar()->alpha(), 1);

    // A double tap zooms in halfway between the limits, and a second back; no toggle.
    CGFloat minimum = current->minimumZoomScale(), maximum = current->maximumZoomScale();
    EXPECT_TRUE(driver.tapAt({ 160, 300 }, 2));
    driver.advance(0.5);
    EXPECT_DOUBLE_EQ(current->zoomScale(), (maximum + minimum) / 2);
    EXPECT_EQ(stack.navigation->navigationBar()->alpha(), 1);
    EXPECT_TRUE(driver.tapAt({ 160, 300 }, 2));
    driver.advance(0.5);
    EXPECT_DOUBLE_EQ(current->zoomScale(), minimum);
    EXPECT_EQ(stack.navigation->navigationBar()->alpha(), 1);

    // The bars fade 5 s after the last double tap.
    driver.advance(4.4);
    EXPECT_EQ(browser->toolbar()->alpha(), 1);
    driver.advance(0.2);
    EXPECT_EQ(browser->toolbar()->alpha(), 0);
    EXPECT_EQ(stack.navigation->navigationBar()->alpha(), 0);

    // Back restores the bar as the album had it.
    stack.navigation->popViewControllerAnimated(true);
    driver.advance(0.5);
    auto bar = stack.navigation->navigationBar();
    EXPECT_EQ(bar->barStyle(), UIBarStyleDefault);
    EXPECT_FALSE(bar->isTranslucent());
    ASSERT_TRUE(bar->barTintColor());
    EXPECT_EQ(bar->alpha(), 1);
    EXPECT_EQ(stack.root->navigationItem()->backBarButtonItem(), nullptr);

    // The same browser cannot be pushed again; a new one opens on the second photo.
    try {
        stack.navigation->pushViewController(browser, false);
        ADD_FAILURE() << "no exception";
    } catch (const NSException& exception) {
        EXPECT_EQ(exception.name(), "PBPhotoBrowser Instance Reuse");
        EXPECT_EQ(exception.reason(), "PBPhotoBrowser instances cannot be reused.");
    }
    auto again = openAlbum(driver, stack, 1);
    EXPECT_EQ(again.browser->title(), "2 / 12");
}

TEST(PhotoBrowserScreen, RotationRescalesEveryVisiblePageAndKeepsThePlace)
{
    emptyCaches();
    UITestDriver driver;
    Stack stack(driver);
    std::vector<std::string> urls;
    for (int i = 0; i < 4; ++i)
        urls.push_back(addPicture(1024, 768));
    auto [host, browser] = openAlbum(driver, stack, 1, urls);
    ASSERT_TRUE(driver.pumpUntil([&] { return host->photos[0]->underlyingImage() && host->photos[1]->underlyingImage() && host->photos[2]->underlyingImage(); }, hangGuardSeconds));
    driver.settle();
    EXPECT_EQ(browser->toolbar()->frame().size.height, 44);

    auto fitted = [&](const std::shared_ptr<PBZoomingScrollView>& page) {
        CGSize bounds = page->bounds().size;
        return std::min(bounds.width / 1024, bounds.height / 768);
    };
    ASSERT_TRUE(driver.rotateTo(UIInterfaceOrientationLandscapeLeft));
    EXPECT_EQ(browser->currentIndex(), 1u);
    EXPECT_EQ(browser->title(), "2 / 4");
    EXPECT_EQ(browser->toolbar()->frame().size.height, 32) << "a phone's toolbar is lower in landscape";
    ASSERT_FALSE(browser->visiblePages().empty());
    for (auto& page : browser->visiblePages()) {
        SCOPED_TRACE(page->index());
        EXPECT_GT(page->bounds().size.width, page->bounds().size.height) << "the page turned";
        EXPECT_DOUBLE_EQ(page->minimumZoomScale(), fitted(page));
        EXPECT_DOUBLE_EQ(page->zoomScale(), fitted(page));
    }
    auto current = browser->pageDisplayedAtIndex(1);
    ASSERT_TRUE(current);
    EXPECT_DOUBLE_EQ(current->convertRectToView(current->bounds(), nullptr).origin.x, 0) << "the current page fills the screen";
    // The next page comes in at the landscape scale too.
    EXPECT_TRUE(driver.drag({ 310, 160 }, { 10, 160 }, true));
    driver.settle();
    EXPECT_EQ(browser->currentIndex(), 2u);
    auto next = browser->pageDisplayedAtIndex(2);
    ASSERT_TRUE(driver.pumpUntil([&] { return pageShowsImage(next); }, hangGuardSeconds));
    EXPECT_DOUBLE_EQ(next->zoomScale(), fitted(next));
    EXPECT_GT(next->bounds().size.width, next->bounds().size.height);

    ASSERT_TRUE(driver.rotateTo(UIInterfaceOrientationPortrait));
    EXPECT_EQ(browser->currentIndex(), 2u);
    EXPECT_EQ(browser->toolbar()->frame().size.height, 44);
    for (auto& page : browser->visiblePages())
        EXPECT_DOUBLE_EQ(page->zoomScale(), fitted(page)) << page->index();
}

TEST(PhotoBrowserScreen, AMemoryWarningKeepsOnlyTheCurrentPhoto)
{
    emptyCaches();
    UITestDriver driver;
    Stack stack(driver);
    auto [host, browser] = openAlbum(driver, stack, 2);
    ASSERT_TRUE(driver.pumpUntil([&] { return host->photos[1]->underlyingImage() && host->photos[2]->underlyingImage() && host->photos[3]->underlyingImage(); }, hangGuardSeconds));

    driver.memoryWarning();
    for (size_t i = 0; i < host->photos.size(); ++i)
        EXPECT_EQ(host->photos[i]->underlyingImage() != nullptr, i == 2) << i;
    EXPECT_EQ(browser->recycledPageCount(), 0u);
    EXPECT_TRUE(currentShows(browser));
}

// Paging through many large photos: the image pipeline's memory cache stays within its byte limit
// and the browser keeps only three photos, so the heap stays bounded however long the album.
TEST(PhotoBrowserScreen, PagingSixtyLargePhotosKeepsTheHeapBounded)
{
    emptyCaches();
    auto cache = IMImageCache::sharedImageCache();
    uint32_t previousLimit = cache->maxMemoryCost();
    constexpr uint64_t limit = 32ull << 20;
    constexpr uint64_t photoBytes = 1600ull * 1200ull * 4ull;
    cache->setMaxMemoryCost(uint32_t(limit));
    UITestDriver driver;
    Stack stack(driver);
    std::vector<std::string> urls;
    for (int i = 0; i < 60; ++i)
        urls.push_back(addPicture(1600, 1200));
    size_t start = liveHeapBytes();
    size_t peak = start;
    {
        auto [host, browser] = openAlbum(driver, stack, 0, urls);
        for (size_t i = 0; i < urls.size(); ++i) {
            if (i > 0)
                browser->showNextPhotoAnimated(false);
            ASSERT_TRUE(driver.pumpUntil([&] { return currentShows(browser); }, hangGuardSeconds)) << i;
            peak = std::max(peak, liveHeapBytes());
        }
        EXPECT_EQ(browser->currentIndex(), 59u);
        EXPECT_LE(cache->memCache()->totalCost(), limit);
    }
    // The cache's limit, the three photos the browser holds, and room for the rest of the work.
    EXPECT_LT(peak - start, limit + 3 * photoBytes + (32ull << 20)) << "grew by " << (peak - start) / 1048576 << " MB";
    cache->setMaxMemoryCost(previousLimit);
    emptyCaches();
}

// Jumping on screen is a scroll to that page: the delegate hears it, far photos let go of their
// images and their slots, so the delegate is asked again when they come near.
TEST(PhotoBrowserScreen, AJumpOnScreenRunsThePageViewingStep)
{
    emptyCaches();
    UITestDriver driver;
    Stack stack(driver);
    auto [host, browser] = openAlbum(driver, stack, 2);
    ASSERT_TRUE(driver.pumpUntil([&] { return currentShows(browser) && host->photos[3]->underlyingImage(); }, hangGuardSeconds));
    EXPECT_EQ(host->displayed, std::vector<size_t> { 2 });
    auto askedFor = [&](size_t index) { return std::count(host->asked.begin(), host->asked.end(), index); };
    EXPECT_EQ(askedFor(2), 1);

    browser->setCurrentPhotoIndex(8);
    EXPECT_EQ(host->displayed, (std::vector<size_t> { 2, 8 }));
    EXPECT_EQ(browser->title(), "9 / 12");
    for (size_t i : { 1, 2, 3 })
        EXPECT_FALSE(host->photos[i]->underlyingImage()) << i;
    ASSERT_TRUE(driver.pumpUntil([&] { return currentShows(browser); }, hangGuardSeconds));

    browser->setCurrentPhotoIndex(2);
    EXPECT_EQ(host->displayed, (std::vector<size_t> { 2, 8, 2 }));
    EXPECT_EQ(askedFor(2), 2) << "the emptied slot is asked for again";
    EXPECT_FALSE(host->photos[8]->underlyingImage());
}

// A photo that starts filled keeps still until zoomed; once zoomed, by a double tap too, it pans,
// and the page recomputes this with every zoom.
TEST(PhotoBrowserScreen, AZoomedPhotoPansWhateverZoomedIt)
{
    emptyCaches();
    UITestDriver driver;
    Stack stack(driver);
    std::vector<std::string> urls { addPicture(640, 960), addPicture(640, 960) };
    auto [host, browser] = openAlbum(driver, stack, 0, urls);
    ASSERT_TRUE(driver.pumpUntil([&] { return currentShows(browser); }, hangGuardSeconds));
    auto page = browser->pageDisplayedAtIndex(0);
    ASSERT_GT(page->zoomScale(), page->minimumZoomScale()) << "the photo starts filled";
    EXPECT_FALSE(page->isScrollEnabled());

    EXPECT_TRUE(driver.tapAt({ 160, 300 }, 2));
    driver.advance(0.5);
    EXPECT_GT(page->zoomScale(), page->initialZoomScaleWithMinScale());
    EXPECT_TRUE(page->isScrollEnabled()) << "a double tap zoomed in";
    EXPECT_TRUE(driver.tapAt({ 160, 300 }, 2));
    driver.advance(0.5);
    EXPECT_EQ(page->zoomScale(), page->minimumZoomScale());
    EXPECT_FALSE(page->isScrollEnabled());
    EXPECT_TRUE(driver.tapAt({ 160, 300 }, 2));
    driver.advance(0.5);
    EXPECT_GT(page->zoomScale(), page->minimumZoomScale());
    EXPECT_TRUE(page->isScrollEnabled()) << "the same page zoomed again";
}

// Over a bar with the app's own picture, the browser's bar is the black translucent one with
// white items, the back item too; leaving gives the picture back.
TEST(PhotoBrowserScreen, TheBarIsBlackTranslucentOverTheAppsPicture)
{
    UITestDriver driver;
    Stack stack(driver);
    auto bar = stack.navigation->navigationBar();
    std::vector<uint8_t> brown(4 * 4 * 4, 90);
    auto leather = UIImage::imageWithCGImage(CGImage::makeWithRGBA(4, 4, brown.data(), false), 1);
    bar->setBackgroundImage(leather, UIBarMetricsDefault);
    bar->setBackgroundImage(leather, UIBarMetricsLandscapePhone);
    auto [host, browser] = openAlbum(driver, stack, 0);
    EXPECT_EQ(bar->backgroundImageForBarMetrics(UIBarMetricsDefault), nullptr);
    EXPECT_EQ(bar->backgroundImageForBarMetrics(UIBarMetricsLandscapePhone), nullptr);
    EXPECT_EQ(bar->barStyle(), UIBarStyleBlackTranslucent);
    EXPECT_TRUE(CGColorEqualToColor(bar->tintColor()->CGColor(), UIColor::whiteColor()->CGColor()));
    auto back = std::dynamic_pointer_cast<UIButton>(bar->backButton());
    ASSERT_TRUE(back);
    EXPECT_TRUE(CGColorEqualToColor(back->titleLabel()->textColor()->CGColor(), UIColor::whiteColor()->CGColor()))
        << "the back item is white, not the kit's blue";

    stack.navigation->popViewControllerAnimated(false);
    driver.settle();
    EXPECT_EQ(bar->backgroundImageForBarMetrics(UIBarMetricsDefault), leather);
    EXPECT_EQ(bar->backgroundImageForBarMetrics(UIBarMetricsLandscapePhone), leather);
}

// The browser's own words follow the device's language as the kit's do: the Chinese phone's by
// default, English on a device that prefers it, English again for a language neither speaks.
TEST(PhotoBrowserScreen, ItsTextsSpeakTheDevicesLanguage)
{
    struct Case {
        const char* locale;
        std::vector<std::string> languages;
        const char* title;
        const char* done;
        const char* saving;
    };
    const Case cases[] = {
        { "zh_CN", { "zh-Hans", "en" }, "3 / 12", "完成", "正在存储" },
        { "en_US", { "en", "zh-Hans" }, "3 of 12", "Done", "Saving" },
        { "fr_FR", { "fr" }, "3 of 12", "Done", "Saving" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.locale);
        ScopedDeviceLanguage language(c.locale, c.languages);
        UITestDriver driver;
        auto host = std::make_shared<AlbumHost>(albumURLs());
        auto browser = albumBrowser(host);
        browser->setCurrentPhotoIndex(2);
        // Presented on its own, the browser offers a Done button.
        driver.setRootViewController(UINavigationController::withRootViewController(browser));
        driver.settle();
        EXPECT_EQ(browser->title(), c.title);
        auto done = browser->navigationItem()->rightBarButtonItem();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->title(), c.done);
        EXPECT_EQ(PBPhotoBrowser::localized("Saving"), c.saving);
    }
}
