// Where the browser comes to rest as a member swipes, pinches, double taps and turns the phone,
// while the album changes under it: on one whole photo, titled with the photo shown.
#include "PhotoBrowserTestSupport.h"

#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Support/HangGuard.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>

using namespace photo_test;

namespace {

// A plain picture of the given size, which must be above zero. At scale 1 its size in points is
// its size in pixels, so page scales do not depend on the screen.
std::shared_ptr<UIImage> picture(CGFloat width, CGFloat height)
{
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(width, height), true, 1);
    UIGraphicsGetCurrentContext()->setRGBFillColor(0.2, 0.5, 0.7, 1);
    UIGraphicsGetCurrentContext()->fillRect(CGRectMake(0, 0, width, height));
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// Photos at hand, and some that never load (no one listens on port 9).
class Album final : public PBPhotoBrowserDelegate {
public:
    std::optional<size_t> numberOfPhotosInPhotoBrowser(PBPhotoBrowser*) override { return photos.size(); }
    std::shared_ptr<PBPhotoProtocol> photoBrowserPhotoAtIndex(PBPhotoBrowser*, size_t index) override
    {
        // The album can be replaced by a shorter one before the browser has been told to reload,
        // so an index past the end is answered with null.
        return index < photos.size() ? photos[index] : nullptr;
    }
    // Replaces the whole album, and the browser learns of it through reloadData(). Without a
    // generator all photos are 640 by 960 and at hand. With one, about a quarter never load and
    // the others are 480 to 1240 high in steps of 40 (480 + 40 * 19 = 1240).
    void fill(size_t count, std::mt19937* random = nullptr)
    {
        photos.clear();
        atHand.clear();
        for (size_t i = 0; i < count; ++i) {
            // Pushed before the photo, because the next statement reads it back to choose which
            // kind to make. The two vectors stay index for index alike.
            atHand.push_back(!(random && (*random)() % 4 == 0));
            photos.push_back(!atHand.back() ? PBPhoto::photoWithURL("http://127.0.0.1:9/never.png")
                                            : PBPhoto::photoWithImage(picture(
                                                640, random ? 480 + 40 * CGFloat((*random)() % 20) : 960)));
        }
    }
    std::vector<std::shared_ptr<PBPhoto>> photos;
    std::vector<bool> atHand; // made from a picture, so it loads at once
};

// The album is kept beside its browser because the checks compare the two and the tests refill it
// later.
struct Shown {
    std::shared_ptr<Album> album = std::make_shared<Album>();
    std::shared_ptr<PBPhotoBrowser> browser;
};

// Opens a browser on the photo at index, which must be below count, and returns once the push has
// come to rest. The options and the index are set before the push, so the first layout already
// uses them.
Shown show(UITestDriver& driver, Stack& stack, size_t count, size_t index, std::mt19937* random = nullptr)
{
    Shown shown;
    shown.album->fill(count, random);
    shown.browser = PBPhotoBrowser::initWithDelegate(shown.album);
    shown.browser->setDisplayActionButton(false);
    shown.browser->setZoomPhotosToFill(true);
    shown.browser->setCurrentPhotoIndex(index);
    stack.navigation->pushViewController(shown.browser, false);
    driver.settle();
    driver.advance(0.5);
    return shown;
}

// The plain model of a browser at rest: the paging view on a whole page inside its range, the
// title naming that page, the page shown being that photo's, every page's offset a number.
::testing::AssertionResult restsOnAPhoto(PBPhotoBrowser& browser, size_t count)
{
    auto& paging = *browser.pagingScrollView();
    CGPoint o = paging.contentOffset();
    CGFloat width = paging.bounds().size.width;
    // Checked first: the comparisons below mean nothing on an offset that is not a number.
    if (!std::isfinite(o.x) || !std::isfinite(o.y))
        return ::testing::AssertionFailure() << "offset not finite";
    // A view still in motion could pass over a whole page by chance, so it must have stopped.
    if (paging.isDecelerating() || paging.isDragging())
        return ::testing::AssertionFailure() << "still moving";
    // The offset counted in pages: with a width of 360, an offset of 720 is page 2, while 900 is
    // 2.5 and fails as lying between photos.
    double page = o.x / width;
    if (std::abs(page - std::round(page)) > 1e-6 || o.y != 0)
        return ::testing::AssertionFailure() << "rests between photos, " << page << " pages in";
    // Clamped before the cast, since turning a negative double into an unsigned type is undefined.
    size_t index = size_t(std::max(0.0, std::round(page)));
    // An empty album has no page to name, so the checks on index and photo are skipped for it;
    // motion, offset and title still count.
    if (count > 0 && index >= count)
        return ::testing::AssertionFailure() << "rests on page " << index + 1 << " of " << count;
    if (count > 0 && browser.currentIndex() != index)
        return ::testing::AssertionFailure()
            << "current index " << browser.currentIndex() << " but page " << index << " shown";
    // The title counts from 1, as in "6 / 12" for index 5. With no photo or a single one it is
    // empty.
    std::string title = count < 2 ? "" : std::to_string(index + 1) + " / " + std::to_string(count);
    if (browser.title() != title)
        return ::testing::AssertionFailure()
            << "title \"" << browser.title() << "\" on page " << index + 1 << " of " << count;
    // The photo is compared by identity, so a page kept from before a reload fails even if its
    // picture looks alike.
    auto shownPage = browser.pageDisplayedAtIndex(index);
    if (count > 0 && (!shownPage || shownPage->photo().get() != browser.photoAtIndex(index).get()))
        return ::testing::AssertionFailure() << "page " << index << " shows no page or another photo";
    // Each page is a zooming scroll view with an offset and scale of its own, which a division by
    // an empty size could spoil while the outer view looks right.
    for (auto& visible : browser.visiblePages()) {
        CGPoint p = visible->contentOffset();
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(visible->zoomScale()))
            return ::testing::AssertionFailure()
                << "page " << visible->index() << " offset or zoom not finite";
    }
    return ::testing::AssertionSuccess();
}

// The plain model of the pages at rest: the tiling rule over the paging view's bounds gives the
// pages on screen, each framed for its index and showing its photo's picture as it stands; the
// photo shown (a photo at hand loads at once) and, once it has its picture, its neighbours at
// hand are loaded (unless a memory warning let them go while that photo stayed in view); photos
// two or more pages away hold no picture.
::testing::AssertionResult pagesAsTiled(
    PBPhotoBrowser& browser, const Album& album, bool neighboursHeld = true)
{
    auto& paging = *browser.pagingScrollView();
    CGRect bounds = paging.bounds();
    long count = long(album.photos.size()), width = long(bounds.size.width);
    // The 20 points on either side are margins that show no photo, so they do not count as a page
    // being visible. With width 360 and offset 360: (360 + 20) / 360 gives page 1, and (720 - 21)
    // / 360 also gives 1. Halfway, at 540, the same sums give pages 1 and 2.
    long first = long(std::floor((CGRectGetMinX(bounds) + 20) / double(width)));
    long last = long(std::floor((CGRectGetMaxX(bounds) - 20 - 1) / double(width)));
    // Kept within the album when the view is pulled past an end. For an empty album count - 1 is
    // -1 and both ends become 0, so page 0 is still expected on screen.
    first = std::max(0L, std::min(first, count - 1));
    last = std::max(0L, std::min(last, count - 1));
    std::set<size_t> tiled, shown;
    for (long i = first; i <= last; ++i)
        tiled.insert(size_t(i));
    for (auto& page : browser.visiblePages()) {
        shown.insert(page->index());
        if (page->superview().get() != &paging)
            return ::testing::AssertionFailure() << "page " << page->index() << " is not on the paging view";
        // Catches a page still framed for the size before a turn.
        if (!CGRectEqualToRect(page->frame(), browser.frameForPageAtIndex(page->index())))
            return ::testing::AssertionFailure() << "page " << page->index() << " framed "
                                                 << NSStringFromCGRect(page->frame()) << " for another size";
        if (count > 0 && page->photo().get() != browser.photoAtIndex(page->index()).get())
            return ::testing::AssertionFailure() << "page " << page->index() << " shows another photo";
        // Also by identity: after a photo has let its picture go or been loaded again, the page
        // has to follow, null included.
        if (page->photo() && page->photoImageView()->image().get() != page->photo()->underlyingImage().get())
            return ::testing::AssertionFailure()
                << "page " << page->index() << " shows a picture its photo no longer has";
    }
    // Compared as whole sets, so a missing page and a leftover one both fail, and the message
    // lists the two sides.
    if (shown != tiled) {
        auto list = [](const std::set<size_t>& pages) {
            std::string text;
            for (size_t i : pages)
                text += " " + std::to_string(i);
            return text;
        };
        return ::testing::AssertionFailure()
            << "pages on screen:" << list(shown) << ", tiled:" << list(tiled);
    }
    // Without photos there is no current one, and atHand[current] below would read past the end.
    if (count == 0)
        return ::testing::AssertionSuccess();
    size_t current = browser.currentIndex();
    auto loaded = [&](size_t i) { return album.photos[i]->underlyingImage() != nullptr; };
    // A photo from an address that does not answer cannot load, so loading is demanded only of
    // those at hand. This relies on atHand being filled along with photos.
    if (album.atHand[current] && !loaded(current))
        return ::testing::AssertionFailure() << "photo " << current << " is shown but not loaded";
    for (size_t i = 0; i < album.photos.size(); ++i) {
        // Written as i + 1 == current because current - 1 would wrap round at index 0.
        bool neighbour = i + 1 == current || i == current + 1;
        // Neighbours are demanded only once the shown photo has its picture. If that one never
        // loads, their preloading is not expected.
        if (neighboursHeld && neighbour && loaded(current) && album.atHand[i] && !loaded(i))
            return ::testing::AssertionFailure()
                << "neighbour " << i << " of photo " << current << " not preloaded";
        // The upper bound on memory: after a long way through the album at most three photos may
        // still hold a picture.
        if (!neighbour && i != current && loaded(i))
            return ::testing::AssertionFailure()
                << "photo " << i << " keeps its picture beside photo " << current;
    }
    return ::testing::AssertionSuccess();
}

// Plays frames of 1/60 s until no timer is pending, so glides, turns and scheduled callbacks have
// all run. The cap of 900 frames, 15 seconds, ends the loop when a timer keeps renewing itself.
void runOut(UITestDriver& driver)
{
    for (int i = 0; i < 900 && VirtualClock::shared().pendingCount() > 0; ++i)
        driver.advance(1.0 / 60);
    driver.settle();
}

// The first half of a turn of the phone, as it happens mid-glide: the new size is laid out.
void startTurning(
    Stack& stack, const std::shared_ptr<PBPhotoBrowser>& browser, UIInterfaceOrientation orientation)
{
    auto application = UIApplication::sharedApplication();
    std::vector<std::shared_ptr<UIViewController>> chain { stack.navigation, browser };
    // The order is that of a real turn: controllers hear of it while the old size is still in
    // force, then the window changes, then they are told again with the new size. The navigation
    // controller comes before the browser in both rounds.
    for (auto& c : chain)
        c->willRotateToInterfaceOrientation(orientation, 0.4);
    application->setStatusBarOrientation(orientation);
    browser->view()->window()->setContentOrientation(orientation);
    for (auto& c : chain)
        c->willAnimateRotationToInterfaceOrientation(orientation, 0.4);
    // Lays out at once, so the paging view meets its new size while its glide is still going. The
    // turn stays open until endTurning() is called.
    UIWindow::layoutAllWindows();
}

// Closes what startTurning() began. It takes the orientation the phone had before the turn, not
// the new one.
void endTurning(Stack& stack, const std::shared_ptr<PBPhotoBrowser>& browser, UIInterfaceOrientation from)
{
    for (auto& c : std::vector<std::shared_ptr<UIViewController>> { stack.navigation, browser })
        c->didRotateFromInterfaceOrientation(from);
}

} // namespace

TEST(PhotoBrowserRest, ReloadedShorterMidGlideItRestsOnAPhotoItHas)
{
    UITestDriver driver;
    Stack stack(driver);
    // Index 17 is far beyond the five photos left after the reload, so the browser has to find its
    // way back into range.
    auto [album, browser] = show(driver, stack, 20, 17);
    // Scheduled before the drag, since drag() itself moves the clock on. The captures copy the
    // shared pointers, so the callback owns what it uses.
    VirtualClock::shared().after(0.26, [&, album = album, browser = browser] {
        album->fill(5);
        browser->reloadData();
    });
    // The last argument makes it a fling, so the paging view goes on gliding after the finger has
    // lifted.
    driver.drag({ 300, 300 }, { 20, 300 }, true);
    runOut(driver);
    EXPECT_TRUE(restsOnAPhoto(*browser, 5));
}

TEST(PhotoBrowserRest, TurnedMidGlideItRestsOnTheNextPhotoOrThePhotoItWasOn)
{
    UITestDriver driver;
    Stack stack(driver);
    auto [album, browser] = show(driver, stack, 12, 5);
    VirtualClock::shared().after(
        0.26, [&, browser = browser] { startTurning(stack, browser, UIInterfaceOrientationLandscapeLeft); });
    driver.drag({ 300, 300 }, { 40, 300 }, true);
    runOut(driver);
    // Sent after the glide has run out, so the browser comes to rest while the turn is still open.
    endTurning(stack, browser, UIInterfaceOrientationPortrait);
    driver.settle();
    EXPECT_TRUE(restsOnAPhoto(*browser, 12));
    EXPECT_TRUE(pagesAsTiled(*browser, *album));
    // The new width may reach the glide before or after the halfway point, so the starting photo
    // and the next are both right.
    EXPECT_TRUE(browser->currentIndex() == 5 || browser->currentIndex() == 6) << browser->currentIndex();
}

// A flick of 150 points from photo 6 while the phone turns: at rest only the photo shown is on
// screen, and after a memory warning the way back to photo 6 loads it again.
TEST(PhotoBrowserRest, TurnedMidFlickThePagesAreTiledForTheNewSize)
{
    UITestDriver driver;
    Stack stack(driver);
    auto [album, browser] = show(driver, stack, 12, 5);
    VirtualClock::shared().after(
        0.26, [&, browser = browser] { startTurning(stack, browser, UIInterfaceOrientationLandscapeLeft); });
    driver.drag({ 250, 300 }, { 100, 300 }, true);
    runOut(driver);
    endTurning(stack, browser, UIInterfaceOrientationPortrait);
    driver.settle();
    ASSERT_TRUE(restsOnAPhoto(*browser, 12));
    EXPECT_TRUE(pagesAsTiled(*browser, *album));

    size_t restedOn = browser->currentIndex();
    // Lets pictures go that are not on screen, so each photo on the way back has to be loaded
    // anew.
    browser->didReceiveMemoryWarning();
    driver.settle();
    CGSize screen = browser->view()->bounds().size;
    // One fling per page until index 5 is in view; if the browser rested there already, nothing is
    // done. Dragging to the right goes back and dragging to the left goes on. The index is read
    // from the browser, not counted, so a swipe that did not turn the page is simply tried again.
    for (size_t index = restedOn; index != 5;) {
        bool back = index > 5;
        driver.drag({ back ? 40 : screen.width - 40, 200 }, { back ? screen.width - 40 : 40, 200 }, true);
        runOut(driver);
        index = browser->currentIndex();
        SCOPED_TRACE(index);
        ASSERT_TRUE(restsOnAPhoto(*browser, 12));
        // Neighbours are demanded again here: the swipe has brought another photo into view, which
        // ends the allowance made after a warning.
        EXPECT_TRUE(pagesAsTiled(*browser, *album));
    }
}

TEST(PhotoBrowserRest, ADoubleTapOnAPageWithoutAPictureDoesNothing)
{
    UITestDriver driver;
    Stack stack(driver);
    auto album = std::make_shared<Album>();
    // Filled by hand, so atHand stays empty. restsOnAPhoto() works with such an album,
    // pagesAsTiled() does not.
    album->photos = { PBPhoto::photoWithImage(picture(640, 960)),
        PBPhoto::photoWithURL("http://127.0.0.1:9/never.png"), PBPhoto::photoWithImage(picture(640, 960)) };
    auto browser = PBPhotoBrowser::initWithDelegate(album);
    stack.navigation->pushViewController(browser, false);
    driver.settle();
    driver.advance(0.5);
    // The page swiped to is made as it comes into view: still loading, then failed.
    driver.drag({ 300, 284 }, { 20, 284 }, true);
    runOut(driver);
    ASSERT_EQ(browser->currentIndex(), 1u);
    auto page = browser->pageDisplayedAtIndex(1);
    ASSERT_TRUE(page);
    // The wait at the end of the first round lasts until the ring is hidden, so the second double
    // tap meets the page after its load has failed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        CGFloat zoom = page->zoomScale();
        EXPECT_TRUE(driver.tapAt({ 160, 284 }, 2));
        driver.advance(0.5);
        EXPECT_TRUE(std::isfinite(page->contentOffset().x) && std::isfinite(page->contentOffset().y));
        // A double tap zooms around the touched point. Without a picture there is nothing to zoom,
        // so offset and scale must stay exactly as they were.
        EXPECT_EQ(page->contentOffset(), CGPointZero);
        EXPECT_EQ(page->zoomScale(), zoom);
        ASSERT_TRUE(driver.pumpUntil([&] { return page->loadingIndicator()->isHidden(); }, hangGuardSeconds));
    }
    EXPECT_TRUE(restsOnAPhoto(*browser, 3));
}

TEST(PhotoBrowserRest, ARecycledPageStartsAtItsOwnScale)
{
    UITestDriver driver;
    auto album = std::make_shared<Album>();
    album->fill(1);
    // No browser is on screen to ask for the picture, so the test loads it itself; setPhoto() can
    // then show it at once.
    album->photos[0]->loadUnderlyingImageAndNotify();
    ASSERT_TRUE(
        driver.pumpUntil([&] { return album->photos[0]->underlyingImage() != nullptr; }, hangGuardSeconds));
    auto browser = PBPhotoBrowser::initWithDelegate(album);
    auto page = PBZoomingScrollView::initWithPhotoBrowser(browser);
    page->setFrame(CGRectMake(0, 0, 320, 480));
    page->setPhoto(album->photos[0]);
    ASSERT_TRUE(pageShowsImage(page));
    page->setZoomScale(2.5);
    page->setContentOffset({ 210, 340 });
    // Makes sure the offset was taken and not clamped, otherwise the check for zero after the
    // reuse would prove nothing.
    ASSERT_EQ(page->contentOffset(), CGPointMake(210, 340));
    // Reuse must clear both offset and scale, or the next photo would open at the place and zoom
    // of the last one.
    page->prepareForReuse();
    EXPECT_EQ(page->contentOffset(), CGPointZero);
    EXPECT_EQ(page->zoomScale(), 1);
}

TEST(PhotoBrowserRest, AZoomedPhotoAtItsEdgePagesOn)
{
    UITestDriver driver;
    Stack stack(driver);
    auto [album, browser] = show(driver, stack, 3, 0);
    auto page = browser->pageDisplayedAtIndex(0);
    ASSERT_TRUE(pageShowsImage(page));
    EXPECT_TRUE(driver.tapAt({ 160, 284 }, 2));
    driver.advance(0.5);
    // The rest of the test needs room to pan inside the page, which there is only when it is
    // zoomed in.
    ASSERT_GT(page->zoomScale(), page->minimumZoomScale());
    // Pan the zoomed photo to its right edge, then once more.
    for (int i = 0; i < 6 && page->contentOffset().x < page->maximumContentOffset().x; ++i)
        driver.drag({ 300, 284 }, { 40, 284 }, false);
    // The loop above gives up after six drags; this tells reaching the edge from running out of
    // tries.
    ASSERT_EQ(page->contentOffset().x, page->maximumContentOffset().x);
    // Drags inside the zoomed photo move the photo and must not turn the page.
    EXPECT_EQ(browser->currentIndex(), 0u);
    driver.drag({ 300, 284 }, { 40, 284 }, true);
    runOut(driver);
    EXPECT_EQ(browser->currentIndex(), 1u) << "the swipe at the edge pages on";
    EXPECT_TRUE(restsOnAPhoto(*browser, 3));
}

// Seeded gesture programs on the browser (flings, slow drags, pinches, double taps, turns of the
// phone during a glide) while the album is reloaded at random moments with 0 to 30
// photos, some never loading; every rest is checked against the plain model.
// TARVO_PHOTO_REST_SEEDS sets how many seeds.
TEST(PhotoBrowserRest, SeededGestureProgramsRestOnAPhoto)
{
    const char* env = std::getenv("TARVO_PHOTO_REST_SEEDS");
    // Unset gives six seeds, and 0 runs none.
    unsigned seeds = env ? unsigned(std::atoi(env)) : 6;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        // Album, gestures and timed callbacks all draw from this one generator, so a seed repeats
        // its whole program. An added or removed draw changes everything after it for all seeds.
        std::mt19937 random(seed);
        UITestDriver driver;
        Stack stack(driver);
        // From 1 to 30, so the start index can be taken modulo count. Later reloads may leave the
        // album empty.
        size_t count = 1 + random() % 30;
        auto [album, browser] = show(driver, stack, count, random() % count, &random);
        UIInterfaceOrientation orientation = UIInterfaceOrientationPortrait;
        // The photo in view at the last memory warning, while it stays in view.
        std::optional<size_t> warnedOn;
        for (int move = 0; move < 10; ++move) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " move " << move);
            if (random() % 3 == 0) {
                size_t next = random() % 31;
                VirtualClock::shared().after(
                    0.02 * double(random() % 40), [&, next, album = album, browser = browser] {
                        // Album and count change together before the browser is told, so the
                        // checks after the move use the new length. The delay is at most 0.02 * 39
                        // = 0.78 s, well within the 15 seconds runOut() allows, so the reload has
                        // happened by then.
                        album->fill(next, &random);
                        count = next;
                        browser->reloadData();
                    });
            }
            if (random() % 5 == 0)
                VirtualClock::shared().after(0.02 * double(random() % 40), [&, browser = browser] {
                    // The index is noted when the warning arrives, not when it is scheduled,
                    // because the browser may have moved on in between.
                    browser->didReceiveMemoryWarning();
                    warnedOn = browser->currentIndex();
                });
            // 0 and 1 fling, 2 drags slowly, 3 double taps and 4 pinches; a turn can go only with
            // a fling.
            int gesture = int(random() % 5);
            // The phone turns while a fling glides (its fingers already lifted); the turn lasts 0.4 s.
            bool turns = gesture < 2 && random() % 4 == 0;
            UIInterfaceOrientation from = orientation;
            if (turns) {
                orientation = orientation == UIInterfaceOrientationPortrait ? UIInterfaceOrientationLandscapeLeft
                                                                            : UIInterfaceOrientationPortrait;
                // Starts between 0.22 and 0.50 s (0.22 + 0.02 * 14) and ends 0.4 s later. The end
                // is scheduled from inside the start, so it cannot come first. Orientations are
                // captured by value, as the loop changes its own before the timer fires.
                VirtualClock::shared().after(0.22 + 0.02 * double(random() % 15), [&, to = orientation, from, browser = browser] {
                    startTurning(stack, browser, to);
                    VirtualClock::shared().after(0.4, [&, from, browser] { endTurning(stack, browser, from); });
                });
            }
            // Read before the gesture, so the touch points fit the size the view has now, even if
            // a turn is waiting.
            CGSize screen = browser->view()->bounds().size;
            // Stays 60 points off the top and bottom: a height of 568 gives 60 to 507. The floor
            // of 1 keeps the modulo from dividing by zero.
            CGFloat y = 60 + CGFloat(random() % int(std::max<CGFloat>(1, screen.height - 120)));
            CGFloat x = 20 + CGFloat(random() % int(std::max<CGFloat>(1, screen.width - 40)));
            switch (gesture) {
            // Flings run level to within 10 points of either side, so they may go back or on, and
            // may also pull past the ends of the album.
            case 0:
            case 1:
                driver.drag({ x, y }, { random() % 2 ? 10 : screen.width - 10, y }, true);
                break;
            case 2:
                // Moves by -100 to 99 across and -30 to 29 down. The draw is made an int before
                // the subtraction, which would wrap round on an unsigned value.
                driver.drag({ x, y },
                    { x + CGFloat(int(random() % 200) - 100), y + CGFloat(int(random() % 60) - 30) }, false);
                break;
            case 3:
                driver.tapAt({ x, y }, 2);
                break;
            default:
                // Both finger distances are drawn from 60 to 139, so the pinch may zoom in, zoom
                // out or hardly move.
                driver.pinch({ x, y }, 60 + CGFloat(random() % 80), 60 + CGFloat(random() % 80));
            }
            runOut(driver);
            driver.settle();
            // The plain rest is checked first; the tiling check after it reads the album at the
            // browser's current index.
            EXPECT_TRUE(restsOnAPhoto(*browser, count));
            // A warning excuses missing neighbours only while the same photo stays in view. Once
            // the browser rests on another one, preloading is demanded again.
            if (warnedOn && *warnedOn != browser->currentIndex())
                warnedOn.reset();
            EXPECT_TRUE(pagesAsTiled(*browser, *album, !warnedOn));
        }
    }
}
