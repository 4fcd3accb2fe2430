// The photo crop screen on the avatar road: a profile screen picks a photo, presents the crop
// screen in a navigation controller with a centred square, and gets the square's pixels on Done.
#include "WidgetTestSupport.h"
#include "WidgetsTestSupport.h"

#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "Platform/UIKit/UIImagePickerController.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIToolbar.h"
#include "Widgets/CRCropView.h"
#include "Widgets/CRCropViewController.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace widgets_test;

namespace {

// Every pixel says where it is: red and green are x and y modulo 256, blue their high bits.
RGBA8 positionColour(size_t x, size_t y) { return { uint8_t(x & 255), uint8_t(y & 255), uint8_t(((x >> 8) & 15) | ((y >> 8) << 4)), 255 }; }

// Builds an opaque test photo in which no two pixels share a colour, up to 4096 pixels a side.
// Pixel (300, 260) gets red 44, green 4 and blue 17, the blue being 1 for x past 256 and 16 for y
// past 256.
std::shared_ptr<UIImage> positionImage(size_t width, size_t height)
{
    std::vector<uint8_t> rgba(width * height * 4);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            RGBA8 c = positionColour(x, y);
            // Rows are packed without padding: in a photo 400 wide, pixel (2, 1) starts at byte
            // (400 + 2) * 4 = 1608.
            uint8_t* p = &rgba[(y * width + x) * 4];
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
        }
    return UIImage::imageWithCGImage(CGImage::makeWithRGBA(width, height, rgba.data(), false));
}

::testing::AssertionResult showsSourceFrom(const std::shared_ptr<UIImage>& image, long x0, long y0)
{
    // A missing image is reported as a failed assertion here, before the next line would
    // dereference it.
    if (!image)
        return ::testing::AssertionFailure() << "no image";
    auto& cg = image->CGImage();
    for (size_t y = 0; y < cg->height(); ++y)
        for (size_t x = 0; x < cg->width(); ++x) {
            // The image's own (0, 0) must be the source's (x0, y0). With x0 = 120 and y0 = 70,
            // pixel (5, 3) has to carry the colour of source pixel (125, 73), so a crop shifted by
            // a single pixel fails. Alpha is not compared.
            RGBA8 want = positionColour(size_t(x0 + long(x)), size_t(y0 + long(y)));
            RGBA8 got = cg->pixelAt(x, y);
            if (!(got.r == want.r && got.g == want.g && got.b == want.b))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " differs";
        }
    return ::testing::AssertionSuccess();
}

// The profile screen's avatar road.
class ProfileFixture final : public UIViewController, public UIImagePickerControllerDelegate, public CRCropViewControllerDelegate {
public:
    // The constructor is private so that each fixture is owned by a shared_ptr, which the
    // shared_from_this() calls below depend on.
    static std::shared_ptr<ProfileFixture> make() { return std::shared_ptr<ProfileFixture>(new ProfileFixture()); }
    void viewDidLoad() override
    {
        auto button = UIButton::make({ 20, 100, 280, 44 });
        button->setTitle("更换头像", UIControlStateNormal);
        button->addTarget(std::static_pointer_cast<ProfileFixture>(shared_from_this()), &ProfileFixture::changeAvatar, UIControlEventTouchUpInside);
        view()->addSubview(button);
    }
    void changeAvatar()
    {
        auto picker = UIImagePickerController::make();
        // The delegate interface is a separate base of this class, unrelated to the type
        // shared_from_this() returns, so the pointer has to be cast across with
        // dynamic_pointer_cast.
        picker->setDelegate(std::dynamic_pointer_cast<UIImagePickerControllerDelegate>(shared_from_this()));
        presentViewController(picker, true);
    }
    void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController*, const UIImagePickerMediaInfo& info) override
    {
        // Copied out of info, which is only a reference for the length of this call, while the
        // completion block may run after it.
        auto photo = info.originalImage;
        std::weak_ptr<ProfileFixture> weakSelf = std::static_pointer_cast<ProfileFixture>(shared_from_this());
        // The crop screen is presented from the completion because a controller can present only
        // one other at a time, so the picker must be gone first. The block holds the profile
        // weakly and presents nothing if it has been destroyed meanwhile.
        dismissViewControllerAnimated(true, [weakSelf, photo] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            auto crop = CRCropViewController::make();
            crop->setDelegate(std::dynamic_pointer_cast<CRCropViewControllerDelegate>(self));
            crop->setImage(photo);
            crop->setCropAspectRatio(1.0f);
            crop->setKeepingCropAspectRatio(true);
            // The flag is read once, as the crop screen is built, so a test that wants the toolbar
            // must change it before the photo is picked.
            crop->setToolbarHidden(self->toolbarHidden);
            // Keeps the crop screen reachable for the tests. It stays set after a dismissal and is
            // replaced by the next pick.
            self->cropper = crop;
            self->presentViewController(UINavigationController::withRootViewController(crop), true);
        });
    }
    // Keeps the cropped image and closes the screen. The profile presented the navigation
    // controller, so dismissing from the profile takes the crop screen away with it.
    void cropViewControllerDidFinishCroppingImage(CRCropViewController*, const std::shared_ptr<UIImage>& image) override
    {
        avatar = image;
        dismissViewControllerAnimated(true);
    }
    // Only counts and closes; avatar is left as it was, which is how a test tells Cancel from
    // Done.
    void cropViewControllerDidCancel(CRCropViewController*) override
    {
        ++cancels;
        dismissViewControllerAnimated(true);
    }

    bool toolbarHidden { true };
    std::shared_ptr<CRCropViewController> cropper;
    std::shared_ptr<UIImage> avatar;
    int cancels { 0 };

private:
    ProfileFixture() = default;
};

// Holds a driver with the profile as root. The crop and cropView pointers are null until open()
// has run, so centre() and the checks on the crop screen need open() first.
class CropScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        profile = ProfileFixture::make();
        driver.setRootViewController(profile);
    }
    // Walks the whole road from the profile's button to a visible crop screen. The ASSERT macros
    // return from this function only, which is why it is void.
    void open(const std::shared_ptr<UIImage>& photo)
    {
        ASSERT_TRUE(driver.tapText("更换头像"));
        ASSERT_TRUE(driver.pickImage(photo));
        // Gives the picker's animated dismissal time to end, since cropper is assigned only in its
        // completion block.
        driver.advance(1);
        ASSERT_TRUE(profile->cropper);
        crop = profile->cropper;
        cropView = crop->cropView();
    }
    // Centre of the crop rectangle in window coordinates, which a null target view stands for. It
    // is worked out on each call, so it follows the rectangle: a frame of { 20, 100, 280, 280 }
    // gives (160, 240).
    CGPoint centre() const
    {
        CGRect f = cropView->convertRectToView(cropView->cropRect(), nullptr);
        return { CGRectGetMidX(f), CGRectGetMidY(f) };
    }

    UITestDriver driver;
    std::shared_ptr<ProfileFixture> profile;
    std::shared_ptr<CRCropViewController> crop;
    std::shared_ptr<CRCropView> cropView;
};

TEST_F(CropScreenTest, TheAvatarRoadHandsOverTheSquaresPixels)
{
    open(positionImage(400, 300));
    CGRect square = cropView->cropRect();
    EXPECT_NEAR(square.size.width, square.size.height, 0.5);
    EXPECT_NEAR(CGRectGetMidX(square), CGRectGetMidX(cropView->bounds()), 1);
    EXPECT_TRUE(crop->navigationController()->isToolbarHidden());
    EXPECT_TRUE(cropView->keepingCropAspectRatio());

    // The pinch and the drag take the photo away from its opening position, so the later pixel
    // check proves a real offset and scale and not just the defaults.
    ASSERT_TRUE(driver.pinch(centre(), 60, 120));
    ASSERT_TRUE(driver.drag(centre(), { centre().x + 20, centre().y + 10 }));
    driver.advance(1);
    // Read before Done closes the screen. CGRectIntegral rounds outward: an x of 100.3 with a
    // width of 149.5 ends at 249.8, so it becomes 100 to 250, a width of 150.
    CGRect z = CGRectIntegral(cropView->zoomedCropRect());
    // The kit speaks the Chinese device's language.
    ASSERT_TRUE(driver.tapText("完成"));
    ASSERT_TRUE(profile->avatar);
    EXPECT_EQ(profile->avatar->CGImage()->width(), size_t(z.size.width));
    // One pixel of difference is allowed because outward rounding treats the axes separately: a
    // side of 100 starting at 10 stays 100, but starting at 10.5 it covers 10 to 111, which is
    // 101.
    EXPECT_NEAR(double(profile->avatar->CGImage()->width()), double(profile->avatar->CGImage()->height()), 1);
    // An exact match also shows that the pixels were taken at the photo's own resolution, with no
    // resampling.
    EXPECT_TRUE(showsSourceFrom(profile->avatar, long(z.origin.x), long(z.origin.y)));
    // The dismissal is animated, so the profile is checked only after time has passed.
    driver.advance(1);
    EXPECT_FALSE(profile->presentedViewController());
}

// The avatar stays null because only the Done callback writes it, and the count of 1 shows that
// the delegate was told exactly once.
TEST_F(CropScreenTest, CancelTellsTheDelegate)
{
    open(positionImage(200, 300));
    ASSERT_TRUE(driver.tapText("取消"));
    EXPECT_EQ(profile->cancels, 1);
    EXPECT_FALSE(profile->avatar);
}

TEST_F(CropScreenTest, TheRatioSheetFromTheToolbar)
{
    // Must come before open(), which makes the fixture copy the flag into the new crop screen.
    profile->toolbarHidden = false;
    struct Case {
        size_t width, height;
    };
    for (Case photo : { Case { 300, 400 }, Case { 400, 300 } }) {
        SCOPED_TRACE(photo.width);
        // On the first round no crop screen exists yet. On the second the earlier one still covers
        // the profile, whose button open() has to tap.
        if (crop)
            profile->dismissViewControllerAnimated(false);
        driver.advance(1);
        open(positionImage(photo.width, photo.height));
        ASSERT_TRUE(driver.tapText("比例"));
        ASSERT_TRUE(crop->actionSheet());
        auto sheet = crop->actionSheet();
        ASSERT_EQ(sheet->numberOfButtons(), 10);
        const char* titles[] = { "原始比例", "正方形", "3 x 2", "3 x 5", "4 x 3", "4 x 6", "5 x 7", "8 x 10", "16 x 9", "取消" };
        for (long i = 0; i < 10; ++i)
            EXPECT_EQ(sheet->buttonTitleAtIndex(i), titles[i]);
        ASSERT_TRUE(driver.tapAlertButton("原始比例"));
        // The photo's own proportions (the crop view then zooms the area to fill the screen).
        CGRect after = cropView->cropRect();
        // An upright 300 by 400 photo must give 0.75 and a 400 by 300 one 1.333, so the row
        // follows the photo and not a fixed shape.
        EXPECT_NEAR(after.size.width / after.size.height, double(photo.width) / double(photo.height), 0.02);
    }
    // The ratio rows, as a table of what they leave.
    struct Row {
        const char* title;
        double ratio;
    };
    // These run on the 400 by 300 photo left open by the loop above. Each ratio is the smaller
    // number over the larger, whichever the title puts first: "3 x 2" leaves 2 / 3 just as "4 x 6"
    // does, and "8 x 10" leaves 0.8. The result is upright or square even on a wide photo.
    for (Row row : { Row { "正方形", 1.0 }, Row { "3 x 2", 2.0 / 3 }, Row { "4 x 6", 2.0 / 3 }, Row { "8 x 10", 0.8 } }) {
        SCOPED_TRACE(row.title);
        ASSERT_TRUE(driver.tapText("比例"));
        ASSERT_TRUE(driver.tapAlertButton(row.title));
        CGRect r = cropView->cropRect();
        EXPECT_NEAR(r.size.width / r.size.height, row.ratio, 0.02);
    }
    ASSERT_TRUE(driver.tapText("比例"));
    ASSERT_TRUE(driver.tapAlertButton("16 x 9"));
    CGRect wide = cropView->cropRect();
    // The exception to the upright rows: 9 / 16 = 0.5625 is height over width here, so this
    // rectangle lies on its side.
    EXPECT_NEAR(wide.size.height / wide.size.width, 0.5625, 0.02);
}

TEST_F(CropScreenTest, TheRatioSheetIsOpaqueBetweenItsRows)
{
    // Under the sheet lies a photo whose every pixel differs, so anything showing through the
    // seams between the rows would differ from seam to seam.
    profile->toolbarHidden = false;
    open(positionImage(300, 400));
    ASSERT_TRUE(driver.tapText("比例"));
    auto sheet = crop->actionSheet();
    ASSERT_TRUE(sheet);
    // Lets the sheet finish appearing, so that the snapshot and the row frames show it at rest.
    driver.advance(1);
    // At scale 1 a point is a pixel, so the window coordinates gathered below index the picture
    // directly.
    auto picture = driver.window()->snapshotImage(1)->CGImage();
    std::vector<CGRect> rows;
    for (auto& button : sheet->buttonViews())
        rows.push_back(button->convertRectToView(button->bounds(), nullptr));
    ASSERT_EQ(rows.size(), 10u);
    // The nine ratio rows touch; the cancel row stands apart.
    RGBA8 first = picture->pixelAt(160, size_t(CGRectGetMaxY(rows[0])));
    EXPECT_EQ(first.a, 255);
    // The seam under row 0 is the sample, and i runs from 1 to 7, the last being the seam between
    // rows 7 and 8. Going on to 8 would sample the gap above the cancel row.
    for (size_t i = 1; i + 2 < rows.size(); ++i) {
        SCOPED_TRACE(i);
        // Rows may overlap by less than half a point from rounding: a bottom at 200.3 against a
        // next top of 200 passes, 200.6 does not.
        ASSERT_LT(CGRectGetMaxY(rows[i]), rows[i + 1].origin.y + 0.5);
        RGBA8 seam = picture->pixelAt(160, size_t(CGRectGetMaxY(rows[i])));
        EXPECT_TRUE(seam.r == first.r && seam.g == first.g && seam.b == first.b) << int(seam.r) << "," << int(seam.g) << "," << int(seam.b);
    }
    EXPECT_EQ(driver.compareWithReference(referencePath("crop-ratio-sheet")), "");
}

TEST_F(CropScreenTest, TheScreenTurnsEveryWayUpsideDownIncluded)
{
    open(positionImage(200, 300));
    // Portrait comes last, so the upside-down turn after the loop is a real turn.
    for (auto orientation : { UIInterfaceOrientationPortraitUpsideDown, UIInterfaceOrientationLandscapeLeft,
             UIInterfaceOrientationLandscapeRight, UIInterfaceOrientationPortrait }) {
        SCOPED_TRACE(int(orientation));
        ASSERT_TRUE(driver.rotateTo(orientation));
        EXPECT_EQ(crop->interfaceOrientation(), orientation);
    }
    // Turned upside down, the editor still crops.
    ASSERT_TRUE(driver.rotateTo(UIInterfaceOrientationPortraitUpsideDown));
    // The second label is tried only when the first is not found, so Done is tapped once at most.
    ASSERT_TRUE(driver.tapText("完成") || driver.tapText("Done"));
    driver.advance(1);
    ASSERT_TRUE(profile->avatar);
    EXPECT_GT(profile->avatar->size().width, 0);
}

// At every window size and through every turn, the crop rectangle lies inside the editing area
// and is the crop area, so all eight handles can be reached; a turn during a handle's drag ends
// the drag and fits the rectangle too.
TEST(CropScreenTurns, TheCropRectangleStaysInsideTheEditingArea)
{
    const CGSize sizes[] = { { 320, 480 }, { 320, 568 }, { 375, 667 }, { 414, 896 }, { 768, 1024 } };
    // Five sizes, each with and without a drag, make ten fresh screens. Within one screen the
    // three turns follow each other, so each starts from the rectangle the previous one left.
    for (CGSize size : sizes)
        for (bool duringDrag : { false, true }) {
            SCOPED_TRACE(NSStringFromCGSize(size) + (duringDrag ? " turned during a drag" : ""));
            UITestDriver driver(size);
            auto profile = ProfileFixture::make();
            driver.setRootViewController(profile);
            ASSERT_TRUE(driver.tapText("更换头像"));
            ASSERT_TRUE(driver.pickImage(positionImage(600, 800)));
            driver.advance(1);
            ASSERT_TRUE(profile->cropper);
            auto cropView = profile->cropper->cropView();
            auto rectView = cropView->cropRectView();
            for (auto orientation : { UIInterfaceOrientationLandscapeLeft, UIInterfaceOrientationPortrait,
                     UIInterfaceOrientationLandscapeRight }) {
                SCOPED_TRACE(int(orientation));
                auto handle = rectView->bottomRightCornerView();
                if (duringDrag) {
                    // The handle's callbacks are called directly in place of a finger. No end is
                    // sent before the turn, so the rotation meets a resize still in progress.
                    rectView->resizeControlViewDidBeginResizing(handle.get());
                    handle->setTranslation({ -30, -60 });
                    rectView->resizeControlViewDidResize(handle.get());
                }
                ASSERT_TRUE(driver.rotateTo(orientation));
                if (duringDrag) {
                    // The finger goes on moving and lifts: the drag has already ended.
                    handle->setTranslation({ -90, -200 });
                    // These late calls must leave the rectangle alone: the checks below are the
                    // same as for a turn without a drag, and a further shrink by this translation
                    // would break the fit.
                    rectView->resizeControlViewDidResize(handle.get());
                    rectView->resizeControlViewDidEndResizing(handle.get());
                    driver.advance(1);
                }
                EXPECT_FALSE(cropView->isResizing());
                CGRect shown = rectView->frame(), editing = cropView->editingRect();
                EXPECT_TRUE(liesWithin(shown, editing))
                    << NSStringFromCGRect(shown) << " in " << NSStringFromCGRect(editing);
                EXPECT_GE(shown.size.width, 88);
                EXPECT_GE(shown.size.height, 88);
                // Compared as text so that a failure prints both rectangles in full.
                EXPECT_EQ(NSStringFromCGRect(shown), NSStringFromCGRect(cropView->cropRect()));
                // Fitted: it fills the editing area one way.
                EXPECT_TRUE(std::fabs(shown.size.width - editing.size.width) < 0.5
                    || std::fabs(shown.size.height - editing.size.height) < 0.5)
                    << NSStringFromCGRect(shown) << " in " << NSStringFromCGRect(editing);
            }
        }
}

TEST_F(CropScreenTest, CropAndImageRectKeepOnlyTheLastAndShrink)
{
    open(positionImage(400, 300));
    crop->setImageCropRect({ 10, 10, 100, 100 });
    // Far larger than the view on purpose. Setting one rectangle clears the other, so the image
    // rectangle reads back with width 0, while this one reads back as given, 5000, and only the
    // rectangle on screen is shrunk.
    crop->setCropRect({ 0, 0, 5000, 5000 });
    EXPECT_EQ(crop->imageCropRect().size.width, 0);
    EXPECT_EQ(crop->cropRect().size.width, 5000);
    CGRect current = cropView->cropRect();
    EXPECT_LE(current.size.width, 400);
    // The same rule the other way round: the image rectangle now wins and the crop rectangle is
    // cleared.
    crop->setImageCropRect({ 10, 10, 100, 100 });
    EXPECT_EQ(crop->cropRect().size.width, 0);
    EXPECT_EQ(crop->imageCropRect().size.width, 100);
}

TEST_F(CropScreenTest, DoneWithoutTheDelegatesOperationDoesNothing)
{
    // This local hides the fixture's crop member; the screen is made the window's root here
    // without going through open().
    auto crop = CRCropViewController::make();
    crop->setImage(positionImage(200, 200));
    // A plain instance of the delegate base, so Done reaches only its default operations.
    auto silent = std::make_shared<CRCropViewControllerDelegate>();
    crop->setDelegate(silent);
    auto navigation = UINavigationController::withRootViewController(crop);
    driver.setRootViewController(navigation);
    crop->done(nullptr);
    EXPECT_EQ(driver.window()->rootViewController(), navigation);
    // Closing the screen is left to the delegate, as ProfileFixture does it, so with a silent one
    // the view is still in its window.
    EXPECT_TRUE(crop->view()->window());
}

}
