// The remote image view against pictures served by the stand-in: thumbnail sizes, cached
// pictures, failures, reused cells and late answers.
#include "Tests/Support/HangGuard.h"
#include "WidgetsTestSupport.h"

#include "Libraries/ImageCache/RICache.h"
#include "Libraries/ImageCache/RIImageLoader.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Widgets/TRRIImageView.h"

#include <gtest/gtest.h>

using namespace widgets_test;

namespace {

// A picture of the given size, stored in the stand-in under /app/files/<name>.
std::string servePicture(const std::string& name, CGSize size)
{
    // Scale 1 makes the PNG's pixel size equal to the requested size, which the thumbnail sizes in
    // the tests are worked out from.
    UIGraphicsBeginImageContextWithOptions(size, true, 1);
    UIColor::colorWithRed(0.2, 0.5, 0.8, 1)->setFill();
    UIRectFill({ 0, 0, size.width, size.height });
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    auto png = UIImagePNGRepresentation(image);
    // The picture is in the store before its address is returned, so a caller can request it
    // straight away.
    server().store().putFile(name, std::string(png.value().stringView()));
    return server().baseURL() + "/app/files/" + name;
}

std::shared_ptr<UIImage> placeholder()
{
    // Drawn once, on the first call, and then shared. The tests compare image pointers with it to
    // tell whether a view still shows its placeholder, which would fail if every call drew a new
    // one.
    static auto made = [] {
        UIGraphicsBeginImageContextWithOptions({ 44, 44 }, true, 1);
        UIColor::grayColor()->setFill();
        UIRectFill({ 0, 0, 44, 44 });
        auto image = UIGraphicsGetImageFromCurrentImageContext();
        UIGraphicsEndImageContext();
        return image;
    }();
    return made;
}

// Counts successes and failures separately, so a test can wait for one and check that the other
// did not happen.
class RecordingImageDelegate final : public TRRIImageViewDelegate {
public:
    void imageViewLoadedImage(TRRIImageView*) override { ++loaded; }
    void imageViewFailedToLoadImageError(TRRIImageView*, const Error& error) override
    {
        ++failed;
        lastError = error;
    }
    int loaded { 0 };
    int failed { 0 };
    std::optional<Error> lastError;
};

// Each test gets its own driver, delegate and list of addresses, but the server and the image
// loader are shared between tests. Faults and running downloads must therefore not be left behind.
class TRRIImageViewTest : public ::testing::Test {
protected:
    void SetUp() override { server().clearFaults(); }
    // Runs even when a test stopped at a fatal assertion. It first waits for the downloads to end
    // and then clears the faults, so that the next test starts with neither.
    void TearDown() override
    {
        // No download outlives the test.
        EXPECT_TRUE(driver.pumpUntil([&] { return !loading(); }, hangGuardSeconds));
        server().clearFaults();
    }
    bool loading() const
    {
        // Only addresses in the list are looked at. A test that requests one without going through
        // picture() has to add it itself, or its download would not be waited for.
        for (auto& url : urls)
            if (RIImageLoader::sharedImageLoader()->isLoadingImageURL(url))
                return true;
        return false;
    }
    // Serves the picture and records its address in one step; emplace_back returns the new
    // element, which is copied into the result.
    std::string picture(const std::string& name, CGSize size) { return urls.emplace_back(servePicture(name, size)); }

    UITestDriver driver;
    std::vector<std::string> urls;
    std::shared_ptr<RecordingImageDelegate> delegate = std::make_shared<RecordingImageDelegate>();
};

TEST_F(TRRIImageViewTest, LoadedPicturesAreRedrawnToTheirThumbnailSize)
{
    // Without a bound the shorter side goes to 100: 400x200 is scaled by 0.5 to 200x100. The 50x40
    // picture lies within 100 both ways and keeps its size. With a bound of 600, 1200x800 is
    // scaled by 0.75 to 900x600.
    struct Case {
        const char* name;
        CGSize picture;
        std::optional<double> bound;
        CGSize shown;
    };
    const Case cases[] = {
        { "thumb-50x40.png", { 50, 40 }, std::nullopt, { 50, 40 } },
        { "thumb-400x200.png", { 400, 200 }, std::nullopt, { 200, 100 } },
        { "thumb-200x400.png", { 200, 400 }, std::nullopt, { 100, 200 } },
        { "thumb-300x300.png", { 300, 300 }, std::nullopt, { 100, 100 } },
        // The shorter side goes to the bound: a large landscape picture is wider than it.
        { "thumb-1200x800.png", { 1200, 800 }, 600, { 900, 600 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = TRRIImageView::initWithPlaceholderImage(placeholder(), delegate);
        view->setCustomThumbWidth(c.bound);
        view->setCustomThumbHeight(c.bound);
        // The delegate is shared by all the cases, so each waits for one more report than there
        // were before it.
        int before = delegate->loaded;
        view->setImageURL(picture(c.name, c.picture));
        // The driver has not been pumped since the address was set, so the download cannot have
        // been shown yet.
        EXPECT_EQ(view->image(), placeholder());
        ASSERT_TRUE(driver.pumpUntil([&] { return delegate->loaded == before + 1; }, hangGuardSeconds));
        EXPECT_EQ(view->image()->size().width, c.shown.width);
        EXPECT_EQ(view->image()->size().height, c.shown.height);
    }
}

TEST_F(TRRIImageViewTest, ACachedPictureShowsAtOnce)
{
    auto url = picture("cached-400x300.png", { 400, 300 });
    auto first = TRRIImageView::initWithPlaceholderImage(placeholder(), delegate);
    first->setImageURL(url);
    ASSERT_TRUE(driver.pumpUntil([&] { return delegate->loaded == 1; }, hangGuardSeconds));
    // The cache writes its files behind the caller's back: wait until the picture is on disk.
    auto key = RIImageLoader::cacheKeyForURL(url);
    ASSERT_TRUE(driver.pumpUntil([&] { return RICache::currentCache()->imageForKey(key) != nullptr; }, hangGuardSeconds));

    auto second = TRRIImageView::initWithPlaceholderImage(placeholder(), delegate);
    // The checks follow without pumping the driver, so the picture can only have come from the
    // cache, within the call itself.
    second->setImageURL(url);
    EXPECT_NE(second->image(), placeholder());
    EXPECT_NEAR(second->image()->size().width, 400.0 * 100 / 300, 1); // whole pixels
    // A picture from the cache is reported to the delegate like a downloaded one: one report for
    // each view.
    EXPECT_EQ(delegate->loaded, 2);
}

TEST_F(TRRIImageViewTest, NoURLShowsThePlaceholderAndIgnoresTheLateAnswer)
{
    // The delay is set before the request goes out, so the address is certain to be emptied while
    // the answer is still pending.
    server().setFault("/app/files/late-300x200.png", delayed(300));
    auto view = TRRIImageView::initWithPlaceholderImage(placeholder(), delegate);
    view->setImageURL(picture("late-300x200.png", { 300, 200 }));
    view->setImageURL("");
    EXPECT_EQ(view->image(), placeholder());
    EXPECT_TRUE(view->imageURL().empty());
    // Waits until the loader has finished with the old address, then lets the driver settle, so
    // that a late answer would have had its chance to replace the placeholder.
    ASSERT_TRUE(driver.pumpUntil([&] { return !loading(); }, hangGuardSeconds));
    driver.settle();
    EXPECT_EQ(view->image(), placeholder());
    EXPECT_EQ(delegate->loaded, 0);
}

TEST_F(TRRIImageViewTest, FailuresKeepThePlaceholderAndTellTheDelegate)
{
    struct Case {
        const char* name;
        bool drop;
    };
    // Two kinds of failure: a name that was never stored, and a stored picture whose request is
    // dropped. Both must end in one failure report and an unchanged placeholder.
    for (Case c : { Case { "missing.png", false }, Case { "dropped-80x80.png", true } }) {
        SCOPED_TRACE(c.name);
        std::string url = server().baseURL() + "/app/files/" + c.name;
        if (c.drop) {
            url = picture(c.name, { 80, 80 });
            server().setFault(std::string("/app/files/") + c.name, dropped());
        } else {
            // This address does not come from picture(), so it is recorded by hand for the wait in
            // TearDown.
            urls.push_back(url);
        }
        auto view = TRRIImageView::initWithPlaceholderImage(placeholder(), delegate);
        int before = delegate->failed;
        view->setImageURL(url);
        ASSERT_TRUE(driver.pumpUntil([&] { return delegate->failed == before + 1; }, hangGuardSeconds));
        EXPECT_EQ(view->image(), placeholder());
        EXPECT_EQ(delegate->loaded, 0);
    }
}

TEST_F(TRRIImageViewTest, AReusedCellNeverShowsTheFirstPicture)
{
    // The delay turns the order of the answers round: the second row's picture arrives while the
    // first row's is still held back.
    server().setFault("/app/files/row1-300x300.png", delayed(400));
    auto first = picture("row1-300x300.png", { 300, 300 });
    auto second = picture("row2-120x60.png", { 120, 60 });
    auto cell = TRRIImageView::initWithPlaceholderImage(placeholder(), delegate);
    cell->setImageURL(first);
    cell->setImageURL(second);
    ASSERT_TRUE(driver.pumpUntil([&] { return delegate->loaded == 1; }, hangGuardSeconds));
    // The shorter side, 60, goes up to 100, so the width becomes 120 * 100 / 60 = 200. A picture
    // with one side over 100 is thus enlarged if its other side is shorter than that.
    EXPECT_EQ(cell->image()->size().width, 100 * 120 / 60);
    // The first row's picture arrives later and changes nothing.
    ASSERT_TRUE(driver.pumpUntil([&] { return !loading(); }, hangGuardSeconds));
    driver.settle();
    // Still one report: the overtaken picture is neither shown nor announced.
    EXPECT_EQ(delegate->loaded, 1);
    EXPECT_EQ(cell->image()->size().height, 100);
}

TEST_F(TRRIImageViewTest, ALatePictureAfterTheScreenHasGoneTellsNobody)
{
    server().setFault("/app/files/gone-90x90.png", delayed(200));
    auto view = TRRIImageView::initWithPlaceholderImage(placeholder());
    {
        // The delegate lives only inside this block and is gone before the delayed answer comes.
        // The view outlives it and must cope without it.
        auto screen = std::make_shared<RecordingImageDelegate>();
        view->setDelegate(screen);
        view->setImageURL(picture("gone-90x90.png", { 90, 90 }));
    }
    ASSERT_TRUE(driver.pumpUntil([&] { return !loading(); }, hangGuardSeconds));
    driver.settle();
    // The view still takes the picture. Its width of 90 tells it from the 44 wide placeholder, and
    // being under 100 it is not resized.
    EXPECT_EQ(view->image()->size().width, 90);
}

}
