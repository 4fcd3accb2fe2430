// The photo model's loading roads, the loading ring's drawing and the faults mended on the way.
#include "PhotoBrowserTestSupport.h"

#include "Libraries/PhotoBrowser/PBCircularProgressView.h"
#include "Libraries/PhotoBrowser/PBGridViewController.h"
#include "Platform/AssetsLibrary/ALAssetsLibrary.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/MessageUI/MFMailComposeViewController.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Tests/Support/HangGuard.h"

#include <cmath>
#include <filesystem>

using namespace photo_test;

namespace {

// Counts the end notifications each photo gets.
struct EndCounter {
    // A null object subscribes to this notification from every sender, so one counter serves all
    // photos of a test and tells them apart by address. The block holds this, so the counter must
    // stay where it was built; the destructor takes the observer out before the list goes away.
    EndCounter()
    {
        token = NSNotificationCenter::defaultCenter()->addObserverForName(
            PBPHOTO_LOADING_DID_END_NOTIFICATION, nullptr, nullptr, [this](const NSNotification& n) { ends.push_back(n.object.get()); });
    }
    ~EndCounter() { NSNotificationCenter::defaultCenter()->removeObserver(token.get()); }
    size_t count(const Object* photo) const { return size_t(std::count(ends.begin(), ends.end(), photo)); }
    std::shared_ptr<Object> token;
    // The addresses are compared and not dereferenced. A test has to keep its photos alive while
    // it counts, or a new object could take a freed address and be counted for the old one.
    std::vector<const Object*> ends;
};

// Scale 1 makes points equal to pixels, so { 30, 20 } gives a picture of 30 x 20 pixels. The image
// must be taken before the context is ended, and each begin needs its end, because the contexts
// form a stack.
std::shared_ptr<UIImage> solidImage(CGSize size)
{
    UIGraphicsBeginImageContextWithOptions(size, true, 1);
    if (auto context = UIGraphicsGetCurrentContext()) {
        context->setRGBFillColor(0.2, 0.6, 0.3, 1);
        context->fillRect(CGRectMake(0, 0, size.width, size.height));
    }
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// The server logs paths without the host, so the URL is cut at "/app/" before comparing. A URL
// without that part would make substr throw. The log goes on growing, so clear it first when the
// count should cover one test.
size_t requestsFor(const std::string& url)
{
    auto path = url.substr(url.find("/app/"));
    size_t count = 0;
    for (auto& request : server().requests())
        count += request.path == path;
    return count;
}

} // namespace

TEST(PhotoModel, EveryRoadEndsOnceOnALaterTurn)
{
    UITestDriver driver;
    EndCounter ends;
    auto library = ALAssetsLibrary::libraryPath();
    std::filesystem::create_directories(library);
    // The same id names the file in the library folder and stands in the asset URL below, which is
    // how that road finds its picture.
    auto uuid = NSUUID().UUIDString();
    ASSERT_TRUE(writeToFile(UIImagePNGRepresentation(solidImage({ 30, 20 })).value(), library + "/" + uuid + ".png").ok());
    auto file = std::filesystem::temp_directory_path() / ("photo-" + uuid + ".png");
    ASSERT_TRUE(writeToFile(UIImagePNGRepresentation(solidImage({ 12, 8 })).value(), file.string()).ok());

    struct Road {
        const char* name;
        std::shared_ptr<PBPhoto> photo;
        bool hasImage;
    } roads[] = {
        { "image", PBPhoto::photoWithImage(solidImage({ 4, 4 })), true },
        { "web", PBPhoto::photoWithURL(addPicture(64, 48)), true },
        { "library in capitals", PBPhoto::photoWithURL("ASSETS-LIBRARY://asset/asset.PNG?id=" + uuid + "&ext=PNG"), true },
        { "unknown asset", PBPhoto::photoWithURL("assets-library://asset/asset.PNG?id=" + NSUUID().UUIDString() + "&ext=PNG"), false },
        { "asset id that is a path", PBPhoto::photoWithURL("assets-library://asset/asset.PNG?id=../../etc/passwd&ext=PNG"), false },
        { "file path", PBPhoto::photoWithFilePath(file.string()), true },
        { "plain file URL", PBPhoto::photoWithURL("file://" + file.string()), false },
        { "no source", PBPhoto::photoWithURL(""), false },
        { "missing picture", PBPhoto::photoWithURL(server().baseURL() + "/app/files/none-such.png"), false },
    };
    for (auto& road : roads) {
        road.photo->loadUnderlyingImageAndNotify();
        EXPECT_EQ(ends.count(road.photo.get()), 0u) << road.name << ": never inside the caller's stack";
    }
    // This wait is over once each photo has ended at least once. The settle after it gives a
    // second, unwanted notification time to arrive, so that the exact count of 1 below means
    // something.
    ASSERT_TRUE(driver.pumpUntil([&] {
        return std::all_of(std::begin(roads), std::end(roads), [&](auto& road) { return ends.count(road.photo.get()) > 0; });
    }, hangGuardSeconds));
    driver.settle();
    for (auto& road : roads) {
        EXPECT_EQ(ends.count(road.photo.get()), 1u) << road.name;
        EXPECT_EQ(road.photo->underlyingImage() != nullptr, road.hasImage) << road.name;
        EXPECT_FALSE(road.photo->isLoading()) << road.name;
    }
    std::filesystem::remove(file);
}

TEST(PhotoModel, TwoLoadsMakeOneRequestAndUnloadingCancels)
{
    emptyCaches();
    UITestDriver driver;
    EndCounter ends;
    auto url = addPicture(200, 150);
    // The log is emptied after the picture is added and before the first load, so requestsFor sees
    // this test's traffic alone.
    server().clearRequests();
    auto photo = PBPhoto::photoWithURL(url);
    // The 300 ms delay keeps the reply away until the unload has run; with a fast reply the
    // download could be finished before there was anything to cancel. Faults are keyed by path,
    // hence the cut at "/app/".
    DevServerFault slow;
    slow.delayMilliseconds = 300;
    slow.times = 1;
    server().setFault(url.substr(url.find("/app/")), slow);
    photo->loadUnderlyingImageAndNotify();
    photo->loadUnderlyingImageAndNotify();
    // Unloading a running download cancels it: the late answer sets nothing and ends nothing.
    photo->unloadUnderlyingImage();
    EXPECT_FALSE(photo->isLoading());
    // The condition is never true, so this pumps the full 0.8 seconds, well past the delayed
    // reply, and its false result is expected. Waiting for an event would not do, since the point
    // is that none comes.
    driver.pumpUntil([] { return false; }, 0.8);
    EXPECT_EQ(photo->underlyingImage(), nullptr);
    EXPECT_EQ(ends.count(photo.get()), 0u);
    // Zero is as good as one here: the cancel may win before the request reaches the server. Two
    // would mean the second load did not join the first.
    EXPECT_LE(requestsFor(url), 1u);

    // A file read that ends after an unload delivers nothing either.
    auto file = std::filesystem::temp_directory_path() / ("photo-late-" + NSUUID().UUIDString() + ".png");
    ASSERT_TRUE(writeToFile(UIImagePNGRepresentation(solidImage({ 8, 8 })).value(), file.string()).ok());
    auto local = PBPhoto::photoWithFilePath(file.string());
    local->loadUnderlyingImageAndNotify();
    local->unloadUnderlyingImage();
    driver.pumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(local->underlyingImage(), nullptr);
    EXPECT_EQ(ends.count(local.get()), 0u);
    std::filesystem::remove(file);
}

// Page 0 has no page before it, and photo indexes are size_t, where 0 - 1 wraps round to the
// largest value. Code that releases distant neighbours has to treat this end of the album apart,
// or it may drop photos 0 and 1, which are both needed here.
TEST(PhotoBrowserFaults, OnTheFirstPageTheNextNeighbourIsKeptAndTheActionButtonWorks)
{
    emptyCaches();
    UITestDriver driver;
    Stack stack(driver);
    auto host = std::make_shared<AlbumHost>(albumURLs());
    auto browser = albumBrowser(host);
    browser->setDisplayActionButton(true);
    // The index is set before the push, so the browser's view comes up on page 0.
    browser->setCurrentPhotoIndex(0);
    stack.navigation->pushViewController(browser, false);
    driver.settle();
    ASSERT_TRUE(driver.pumpUntil([&] { return host->photos[0]->underlyingImage() && host->photos[1]->underlyingImage(); }, hangGuardSeconds));
    driver.settle();
    // Nothing below page 0 is unloaded: the current photo keeps its image and the button is on.
    EXPECT_TRUE(host->photos[0]->underlyingImage());
    EXPECT_TRUE(host->photos[1]->underlyingImage());
    ASSERT_TRUE(browser->actionButton());
    EXPECT_TRUE(browser->actionButton()->isEnabled());
}

TEST(PhotoBrowserFaults, AFailedLoadShowsTheCentredErrorImageAndNoRing)
{
    emptyCaches();
    UITestDriver driver;
    Stack stack(driver);
    // A fresh UUID in the name means that neither the store nor a cache can hold this picture, so
    // the load has to fail at the server.
    auto missing = server().baseURL() + "/app/files/missing-" + NSUUID().UUIDString() + ".png";
    auto host = std::make_shared<AlbumHost>(std::vector<std::string> { missing, addPicture(0 + 1, 1) });
    auto browser = albumBrowser(host);
    stack.navigation->pushViewController(browser, false);
    driver.settle();
    auto page = browser->pageDisplayedAtIndex(0);
    ASSERT_TRUE(page);
    ASSERT_TRUE(driver.pumpUntil([&] { return page->loadingError() != nullptr; }, hangGuardSeconds));
    EXPECT_TRUE(page->loadingIndicator()->isHidden());
    CGRect error = page->loadingError()->frame();
    // The origin is rounded down to whole points. In a page 375 wide, an error image 100 wide
    // would start at 137, not at 137.5.
    EXPECT_EQ(error.origin.x, std::floor((page->bounds().size.width - error.size.width) / 2));
    EXPECT_EQ(error.origin.y, std::floor((page->bounds().size.height - error.size.height) / 2));
    ASSERT_TRUE(driver.screenshot("photo-browser-failed").ok());
}

TEST(PhotoBrowserFaults, AZeroSizeImageOrEmptyBoundsKeepTheScalesAtOne)
{
    UITestDriver driver;
    auto host = std::make_shared<AlbumHost>(std::vector<std::string> {});
    auto browser = albumBrowser(host);
    auto page = PBZoomingScrollView::initWithPhotoBrowser(browser);
    auto photo = PBPhoto::photoWithImage(solidImage({ 600, 400 }));
    // The photo is loaded before the page gets it, so the page has an image but still no size of
    // its own. That isolates the empty bounds, where a ratio of 0 to the image size would give a
    // scale of 0.
    photo->loadUnderlyingImageAndNotify();
    driver.settle();
    page->setPhoto(photo);
    // No size yet: the scales stay 1 until the page has one.
    EXPECT_EQ(page->minimumZoomScale(), 1);
    EXPECT_EQ(page->zoomScale(), 1);
    page->setFrame(CGRectMake(0, 0, 300, 500));
    page->setMaxMinZoomScalesForCurrentBounds();
    // The width gives 300 / 600 = 0.5 and the height 500 / 400 = 1.25. The smaller one is the
    // minimum, since at 1.25 the picture would be wider than the page.
    EXPECT_DOUBLE_EQ(page->minimumZoomScale(), 0.5);
    EXPECT_EQ(page->maximumZoomScale(), 3);
}

// The item size is asked for directly with a null collection view and layout, so it has to come
// from the grid's own view. At a width of 1 the answer stops at 0 instead of going below it; at
// 320 it is 106, and three such cells take 318, leaving 2 points over.
TEST(PhotoBrowserFaults, AGridNarrowerThanItsGuttersGivesNoNegativeSize)
{
    UITestDriver driver;
    auto grid = PBGridViewController::make();
    grid->view()->setFrame(CGRectMake(0, 0, 1, 100));
    auto size = grid->collectionViewLayoutSizeForItemAtIndexPath(nullptr, nullptr, NSIndexPath::indexPathForItem(0, 0));
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 0);
    grid->view()->setFrame(CGRectMake(0, 0, 320, 100));
    EXPECT_EQ(grid->collectionViewLayoutSizeForItemAtIndexPath(nullptr, nullptr, NSIndexPath::indexPathForItem(0, 0))->width, 106);
}

// A subject outside ASCII has to travel as a base64 encoded word, since plain mail headers are
// ASCII. A line break in the subject would begin a new header, here a Bcc, so composing the
// message fails as a whole and no text is returned.
TEST(PhotoBrowserFaults, TheMailedPhotoIsAnImagePNG)
{
    auto composer = MFMailComposeViewController::make();
    composer->setSubject("照片 Photo");
    composer->addAttachmentData(Data::fromString("\x89PNG"), "image/png", "Photo.png");
    auto text = composer->messageText();
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text.value().find("Content-Type: image/png; name=\"Photo.png\""), std::string::npos);
    EXPECT_NE(text.value().find("Subject: =?UTF-8?B?"), std::string::npos);
    EXPECT_NE(text.value().find("multipart/mixed"), std::string::npos);
    composer->setSubject("Photo\r\nBcc: someone@example.com");
    EXPECT_FALSE(composer->messageText().ok());
}

// MARK: - The loading ring, sampled at 40 x 40

namespace {
// Each call takes a new snapshot, so a sample shows the state at that moment. At scale 1 the
// coordinates are pixels. Alpha tells the parts apart: 255 is filled, about 77 is the bare track
// and 0 is the hole.
RGBA8 sample(const std::shared_ptr<PBCircularProgressView>& view, CGFloat x, CGFloat y)
{
    auto image = view->snapshotImage(1);
    return image->CGImage()->pixelAt(size_t(x), size_t(y));
}
} // namespace

TEST(CircularProgressView, DrawsTheRingTheWedgeAndTheHole)
{
    UITestDriver driver;
    auto ring = PBCircularProgressView::make();
    // The centre is (20, 20) and the radius 20, so a ratio of 0.3 makes a band 6 wide, from radius
    // 14 to 20. The point (37, 20) lies at 17, inside it. The points (33, 8) and (7, 8) lie at
    // about 17.7, in the top right and top left quadrants.
    ring->setThicknessRatio(0.3f);
    // 0: only the faint track on the ring, the hole transparent.
    EXPECT_NEAR(sample(ring, 37, 20).a, 77, 3);
    EXPECT_EQ(sample(ring, 20, 20).a, 0);
    // 0.25 clockwise fills the top right quadrant of the ring only.
    ring->setProgress(0.25f);
    EXPECT_EQ(sample(ring, 33, 8).a, 255);
    EXPECT_NEAR(sample(ring, 7, 8).a, 77, 3);
    // Zero turns the direction round: the same quarter now runs from the top to the left, so the
    // two samples swap their values.
    ring->setClockwiseProgress(0);
    EXPECT_EQ(sample(ring, 7, 8).a, 255);
    EXPECT_NEAR(sample(ring, 33, 8).a, 77, 3);
    // Thickness 1 leaves a disc, 0 nothing.
    ring->setThicknessRatio(1.5f);
    EXPECT_EQ(ring->thicknessRatio(), 1);
    EXPECT_GT(sample(ring, 20, 20).a, 0);
    ring->setThicknessRatio(-1);
    EXPECT_EQ(ring->thicknessRatio(), 0);
    EXPECT_EQ(sample(ring, 37, 20).a, 0);
}

TEST(CircularProgressView, AnimatesProgressAndSpins)
{
    UITestDriver driver;
    auto ring = PBCircularProgressView::make();
    ring->setProgress(0.25f);
    // The progress goes from 0.25 to 0.75, and the animation for that distance is expected to last
    // 0.5 seconds. Advancing by 0.6 passes its end, after which the layer no longer has it.
    ring->setProgress(0.75f, true);
    auto animation = std::dynamic_pointer_cast<CABasicAnimation>(ring->layer()->animationForKey("progress"));
    ASSERT_TRUE(animation);
    EXPECT_FLOAT_EQ(float(animation->duration()), 0.5f);
    EXPECT_EQ(ring->progress(), 0.75f);
    driver.advance(0.6);
    EXPECT_FALSE(ring->layer()->animationForKey("progress"));
    ring->setProgress(1.7f);
    EXPECT_EQ(ring->progress(), 1);

    // Nonzero starts or keeps the spin; zero stops it; a progress stops it too.
    ring->setIndeterminate(1);
    ring->setIndeterminate(1);
    EXPECT_TRUE(ring->layer()->animationForKey("indeterminateAnimation"));
    EXPECT_EQ(ring->indeterminate(), 1);
    // Ten seconds later the spin is still attached, unlike the progress animation, which leaves
    // the layer when it is done.
    driver.advance(10);
    EXPECT_TRUE(ring->layer()->animationForKey("indeterminateAnimation"));
    ring->setProgress(0.5f);
    EXPECT_FALSE(ring->layer()->animationForKey("indeterminateAnimation"));
    // A negative value counts as nonzero, so this starts the spin again and the zero after it has
    // something to stop.
    ring->setIndeterminate(-1);
    ring->setIndeterminate(0);
    EXPECT_FALSE(ring->layer()->animationForKey("indeterminateAnimation"));
    EXPECT_EQ(ring->indeterminate(), 0);
}

// The ring is drawn by its own layer class; while the progress animates it is drawn at the value
// the UI clock has reached, eased in and out, and the model value is final at once.
TEST(CircularProgressView, TheLayerDrawsTheAnimatedProgressOnTheClock)
{
    UITestDriver driver;
    auto ring = PBCircularProgressView::make();
    ASSERT_TRUE(dynamic_cast<PBCircularProgressLayer*>(ring->layer().get()));
    // Core Animation redraws a layer for a changing property only if its class says so for that
    // key. Without it for "progress", the animation would run but the ring would not be drawn at
    // the values in between.
    EXPECT_TRUE(ring->circularProgressLayer().needsDisplayForKey("progress"));
    EXPECT_FALSE(ring->circularProgressLayer().needsDisplayForKey("thicknessRatio"));
    ring->setProgress(1, true);
    EXPECT_EQ(ring->progress(), 1);
    // Right of the centre lies at a quarter turn, left of it at three quarters.
    struct Step {
        double advance;
        uint8_t right, left;
    } steps[] = { { 0.1, 77, 77 }, { 0.4, 255, 77 }, { 0.6, 255, 255 } };
    for (auto& step : steps) {
        driver.advance(step.advance);
        SCOPED_TRACE(step.advance);
        EXPECT_NEAR(sample(ring, 37, 20).a, step.right, 3);
        EXPECT_NEAR(sample(ring, 3, 20).a, step.left, 3);
    }
    EXPECT_FALSE(ring->layer()->animationForKey("progress"));
}

TEST(PhotoBrowserFaults, EveryFailureRoadShowsTheErrorImageAndEveryDeliveryTheImage)
{
    struct Case {
        const char* what;
        // A case gets both forms of the address: faults are set by server path, while the store
        // replaces a file by its bare name.
        std::function<void(const std::string& path, const std::string& name)> arrange;
        bool fails;
        std::optional<bool> progressMoves; // unset where it does not matter
    };
    const Case cases[] = {
        { "a body that is no picture", [](const std::string&, const std::string& name) { server().store().putFile(name, "not a picture at all"); }, true, std::nullopt },
        { "a connection dropped mid-reply",
            [](const std::string& path, const std::string&) {
                DevServerFault fault;
                fault.dropConnection = true;
                server().setFault(path, fault);
            },
            true, std::nullopt },
        { "a body trickled under a length",
            [](const std::string& path, const std::string&) {
                DevServerFault fault;
                fault.delivery = DevServerFault::Delivery::Trickled;
                fault.pieces = 6;
                server().setFault(path, fault);
            },
            false, true },
        { "a chunked body without a length",
            [](const std::string& path, const std::string&) {
                DevServerFault fault;
                fault.delivery = DevServerFault::Delivery::Chunked;
                fault.pieces = 6;
                server().setFault(path, fault);
            },
            false, false },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        emptyCaches();
        UITestDriver driver;
        Stack stack(driver);
        auto url = addPicture(900, 700);
        // A URL of the base plus "/app/files/a.png" gives the path "/app/files/a.png" and the name
        // "a.png".
        auto path = url.substr(server().baseURL().size());
        auto name = path.substr(std::string("/app/files/").size());
        // This has to come after the picture is added, because a case may overwrite that file, and
        // before the push, because the browser then begins to load.
        c.arrange(path, name);
        auto host = std::make_shared<AlbumHost>(std::vector<std::string> { url });
        auto browser = albumBrowser(host);
        stack.navigation->pushViewController(browser, false);
        driver.settle();
        auto page = browser->pageDisplayedAtIndex(0);
        ASSERT_TRUE(page);
        float most = 0;
        bool ended = driver.pumpUntil(
            [&] {
                // The largest value is kept because the ring is hidden by the end and may have
                // moved at any earlier turn. A hidden ring is left out, so its progress cannot
                // count as movement.
                if (!page->loadingIndicator()->isHidden())
                    most = std::max(most, page->loadingIndicator()->progress());
                return page->loadingError() != nullptr || pageShowsImage(page);
            },
            hangGuardSeconds);
        // The faults go before the assertions, since a failing ASSERT_TRUE returns at once and
        // would leave them set for the tests that follow.
        server().clearFaults();
        ASSERT_TRUE(ended);
        EXPECT_EQ(page->loadingError() != nullptr, c.fails);
        EXPECT_EQ(pageShowsImage(page), !c.fails);
        EXPECT_TRUE(page->loadingIndicator()->isHidden());
        // An unset optional equals neither true nor false, so cases that leave it open skip both
        // checks.
        if (c.progressMoves == true) {
            EXPECT_GT(most, 0.f) << "the ring followed the bytes";
        } else if (c.progressMoves == false) {
            EXPECT_EQ(most, 0.f) << "no length, no progress";
        }
    }
}

TEST(PhotoBrowserFaults, RoundedCapsSitOnTheRingOfALayerThatIsNotSquare)
{
    UITestDriver driver;
    // 60 x 40: the ring is centred at (30, 20) with radius 20; its middle runs at radius 15.
    auto ring = PBCircularProgressView::make();
    ring->setFrame(CGRectMake(0, 0, 60, 40));
    ring->setThicknessRatio(0.5f);
    ring->setProgress(0.25f);
    // A ratio of 0.5 makes the band 10 wide, so a cap has radius 5. The start cap is centred at
    // (30, 5) and the end cap at (45, 20). The samples (28, 6) and (44, 22) each lie about 2.2
    // from their cap's centre, well inside it.
    struct Case {
        long rounded;
        uint8_t startSide, endSide;
    };
    // Just before the start at the top and just past the end at the right, inside the ring: the
    // caps reach there, the bare wedge does not.
    const Case cases[] = { { 0, 77, 77 }, { 1, 255, 255 } };
    for (auto& c : cases) {
        SCOPED_TRACE(c.rounded);
        ring->setRoundedCorners(c.rounded);
        EXPECT_NEAR(sample(ring, 28, 6).a, c.startSide, 3);
        EXPECT_NEAR(sample(ring, 44, 22).a, c.endSide, 3);
    }
}

// A browser decoded from an archive starts as a new one does and works from its delegate.
TEST(PhotoBrowserArchive, ADecodedBrowserStartsAsANewOne)
{
    UITestDriver driver;
    auto data = NSKeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<Object>(PBPhotoBrowser::make()));
    ASSERT_TRUE(data.ok());
    // The object comes back under its base type, so the cast that follows also proves that the
    // archive restored the right class.
    auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClass("PBPhotoBrowser", data.value());
    ASSERT_TRUE(decoded.ok());
    auto browser = std::dynamic_pointer_cast<PBPhotoBrowser>(decoded.value());
    ASSERT_TRUE(browser);
    EXPECT_TRUE(browser->hidesBottomBarWhenPushed());
    EXPECT_TRUE(browser->displayActionButton());
    EXPECT_TRUE(browser->zoomPhotosToFill());
    auto host = std::make_shared<AlbumHost>(std::vector<std::string> { addPicture(40, 30) });
    // The delegate is set after decoding and before the push, so the browser can ask it for photos
    // when its view appears.
    browser->setDelegate(host);
    Stack stack(driver);
    stack.navigation->pushViewController(browser, false);
    driver.settle();
    // It hears its photos' loading end, so the page shows the picture.
    ASSERT_TRUE(driver.pumpUntil([&] { return pageShowsImage(browser->pageDisplayedAtIndex(0)); }, hangGuardSeconds));
}
