/*
 * Checks the crop editor and the image cutting beneath it with pictures whose pixels encode their
 * own position, so that a crop can be compared with the exact source area. The fixture puts an
 * editor into a window; show() gives it a picture and lets the layout come to rest before a test
 * drags, pinches or sets a rectangle. Rectangles on screen are in points, while zoomedCropRect()
 * and croppedImage() speak in the picture's pixels. The later tests rebuild the shown area from
 * the scroll view's offset and zoom alone, and hold frame and saved crop against it through seeded
 * sessions.
 */
#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "Platform/Graphics/UIColor.h"
#include "Tests/Widgets/WidgetTestSupport.h"
#include "Widgets/CRCropView.h"
#include "Widgets/UIImage+CRCrop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>

namespace {
// An opaque picture whose every pixel tells where it is: red and green are x and y modulo 256,
// blue carries their high bits.
RGBA8 positionColour(size_t x, size_t y) { return { uint8_t(x & 255), uint8_t(y & 255), uint8_t(((x >> 8) & 15) | ((y >> 8) << 4)), 255 }; }

std::shared_ptr<CGImage> positionBitmap(size_t width, size_t height)
{
    // Four bytes per pixel, row after row from the top, with no padding between rows.
    std::vector<uint8_t> rgba(width * height * 4);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            RGBA8 c = positionColour(x, y);
            uint8_t* p = &rgba[(y * width + x) * 4];
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
        }
    return CGImage::makeWithRGBA(width, height, rgba.data(), false);
}

// Width and height are pixels. The size in points is smaller by the scale: 200 x 100 at scale 2 is
// 100 x 50 points. An orientation that turns the picture swaps its sides on display but not in the
// bitmap.
std::shared_ptr<UIImage> positionImage(size_t width, size_t height, CGFloat scale = 1,
    UIImageOrientation orientation = UIImageOrientationUp)
{
    return UIImage::imageWithCGImage(positionBitmap(width, height), scale, orientation);
}

// Every pixel of `image` equals the source pixel at (x0 + x, y0 + y).
::testing::AssertionResult showsSourceFrom(const std::shared_ptr<UIImage>& image, long x0, long y0)
{
    // A null picture is reported as a failure, so callers can pass croppedImage() straight in. The
    // size is not checked here: only as many pixels as the picture has are compared, and tests
    // that care about the size check it themselves.
    if (!image)
        return ::testing::AssertionFailure() << "no image";
    auto& cg = image->CGImage();
    for (size_t y = 0; y < cg->height(); ++y)
        for (size_t x = 0; x < cg->width(); ++x) {
            RGBA8 want = positionColour(size_t(x0 + long(x)), size_t(y0 + long(y)));
            RGBA8 got = cg->pixelAt(x, y);
            // Alpha is left out; red, green and blue carry the whole position. The first wrong
            // pixel ends the comparison, and its coordinates usually tell whether the crop is
            // shifted or scaled.
            if (!(got.r == want.r && got.g == want.g && got.b == want.b))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << int(got.r) << "," << int(got.g) << ","
                                                     << int(got.b) << " instead of " << int(want.r) << "," << int(want.g) << ","
                                                     << int(want.b);
        }
    return ::testing::AssertionSuccess();
}

class CropFixture : public ::testing::Test {
protected:
    // The seeded sessions call this again by hand to get a fresh editor in the same window, so it
    // must not rely on running once per test.
    void SetUp() override
    {
        cropView = CRCropView::make({ { 0, 0 }, { 320, 460 } });
        driver.window()->addSubview(cropView);
    }
    void show(const std::shared_ptr<UIImage>& image)
    {
        cropView->setImage(image);
        // The rectangles that the tests read after show() depend on this layout pass, and settle()
        // lets whatever it started run out.
        cropView->layoutIfNeeded();
        driver.settle();
    }
    // A null target view stands for the window, which is the coordinate space the driver's touches
    // use.
    CGPoint windowPoint(const std::shared_ptr<UIView>& view, CGPoint p) { return view->convertPointToView(p, nullptr); }
    CGPoint centerOf(const std::shared_ptr<UIView>& view)
    {
        CGRect b = view->bounds();
        return windowPoint(view, { CGRectGetMidX(b), CGRectGetMidY(b) });
    }

    UITestDriver driver { { 320, 480 } };
    std::shared_ptr<CRCropView> cropView;
};

bool rectNear(CGRect a, CGRect b, CGFloat tolerance = 0.01)
{
    return std::fabs(a.origin.x - b.origin.x) <= tolerance && std::fabs(a.origin.y - b.origin.y) <= tolerance
        && std::fabs(a.size.width - b.size.width) <= tolerance && std::fabs(a.size.height - b.size.height) <= tolerance;
}
// A macro and not a function, so that a failure is reported at the line of the test. On failure
// the arguments are evaluated a second time for the message.
#define EXPECT_RECT(a, b) EXPECT_TRUE(rectNear((a), (b))) << NSStringFromCGRect(a) << " vs " << NSStringFromCGRect(b)
}

// In portrait the area leaves 20 points at the sides and 37 above and below: 320 x 460 becomes 280
// x 386. A picture of 400 x 300 is scaled by the smaller of 280 / 400 and 386 / 300, which is 0.7,
// to 280 x 210, and centred at y = 37 + (386 - 210) / 2 = 125. The four bands then fill the rest
// of the view without overlapping.
TEST_F(CropFixture, EditingAreaFollowsTheStatusBarOrientation)
{
    show(positionImage(400, 300));
    EXPECT_RECT(cropView->editingRect(), CGRectMake(20, 37, 280, 386));
    EXPECT_EQ(cropView->interfaceOrientation(), UIInterfaceOrientationPortrait);
    // The image is fitted into the editing area, and the crop rectangle and bands follow it.
    CGRect fitted = CGRectMake(20, 125, 280, 210);
    EXPECT_RECT(cropView->cropRect(), fitted);
    EXPECT_RECT(cropView->cropRectView()->frame(), fitted);
    EXPECT_RECT(cropView->topOverlayView()->frame(), CGRectMake(0, 0, 320, 125));
    EXPECT_RECT(cropView->leftOverlayView()->frame(), CGRectMake(0, 125, 20, 210));
    EXPECT_RECT(cropView->rightOverlayView()->frame(), CGRectMake(300, 125, 20, 210));
    EXPECT_RECT(cropView->bottomOverlayView()->frame(), CGRectMake(0, 335, 320, 125));

    // Set before the new frame is laid out, since the margins depend on it: in landscape all four
    // are 20, so 480 x 300 leaves 440 x 260.
    UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
    cropView->setFrame({ { 0, 0 }, { 480, 300 } });
    cropView->layoutIfNeeded();
    EXPECT_RECT(cropView->editingRect(), CGRectMake(20, 20, 440, 260));
    EXPECT_EQ(cropView->interfaceOrientation(), UIInterfaceOrientationLandscapeLeft);
}

TEST_F(CropFixture, UntouchedEditorGivesTheWholePicture)
{
    auto image = positionImage(300, 200);
    show(image);
    EXPECT_FALSE(cropView->userHasModifiedCropArea());
    auto cropped = cropView->croppedImage();
    ASSERT_TRUE(cropped);
    // The picture is shown at less than its full size, yet the crop must have all 300 x 200 source
    // pixels and not the pixels of the screen.
    EXPECT_EQ(cropped->CGImage()->width(), 300u);
    EXPECT_EQ(cropped->CGImage()->height(), 200u);
    EXPECT_TRUE(showsSourceFrom(cropped, 0, 0));
}

TEST_F(CropFixture, ATouchAwayFromTheHandlesPansTheImage)
{
    show(positionImage(400, 300));
    cropView->setCropRect(CGRectMake(100, 185, 120, 90));
    CGRect rect = cropView->cropRectView()->frame();
    CGPoint mid = { CGRectGetMidX(rect), CGRectGetMidY(rect) };
    // 30 points from every handle's frame: handles reach 22 points into the rectangle.
    ASSERT_GT(rect.size.width, 2 * (22 + 30));
    for (auto& handle : { cropView->cropRectView()->topEdgeView(), cropView->cropRectView()->leftEdgeView() })
        EXPECT_FALSE(CGRectContainsPoint(cropView->convertRectFromView(handle->frame(), cropView->cropRectView().get()), mid));
    // The crop rectangle lies above the scroll view but takes no touch here, so the touch falls
    // through to the picture.
    EXPECT_EQ(cropView->hitTest(mid, nullptr), cropView->scrollView());

    CGPoint before = cropView->scrollView()->contentOffset();
    ASSERT_TRUE(driver.drag(windowPoint(cropView, mid), windowPoint(cropView, { mid.x + 30, mid.y + 20 })));
    CGPoint after = cropView->scrollView()->contentOffset();
    // Pulling the picture right and down uncovers what lies to its upper left, so both parts of
    // the offset get smaller.
    EXPECT_LT(after.x, before.x);
    EXPECT_LT(after.y, before.y);
    EXPECT_RECT(cropView->cropRectView()->frame(), rect);
    // What is cropped is still exactly what lies under the rectangle.
    CGRect z = CGRectIntegral(cropView->zoomedCropRect());
    EXPECT_TRUE(showsSourceFrom(cropView->croppedImage(), long(z.origin.x), long(z.origin.y)));
}

TEST_F(CropFixture, ADragThatEndsMovingStopsWhereLifted)
{
    show(positionImage(400, 300));
    cropView->setCropRect(CGRectMake(100, 185, 120, 90));
    CGRect rect = cropView->cropRectView()->frame();
    CGPoint mid = { CGRectGetMidX(rect), CGRectGetMidY(rect) };
    CGPoint lifted;
    auto scroll = cropView->scrollView();
    // Record where the content was when the finger left.
    scroll->panGestureRecognizer()->addAction(UITargetAction::makeBlock("record", [&](Object*) {
        if (scroll->panGestureRecognizer()->state() == UIGestureRecognizerStateEnded)
            lifted = scroll->contentOffset();
    }));
    ASSERT_TRUE(driver.drag(windowPoint(cropView, mid), windowPoint(cropView, { mid.x - 40, mid.y }), true));
    // Both checks are needed: the flag shows that no slowing down is running, the equal offset
    // shows that the content didn't jump either.
    EXPECT_FALSE(scroll->isDecelerating());
    EXPECT_EQ(scroll->contentOffset(), lifted);
}

TEST_F(CropFixture, AutomaticZoomOnlyBeyondFivePoints)
{
    show(positionImage(400, 300));
    cropView->setCropRect(CGRectMake(100, 185, 120, 90));
    CGRect E = cropView->editingRect();
    CGRect crop = cropView->cropRect();
    // As during a drag: the rectangle has moved away from the scroll view's frame.
    cropView->layoutCropRectViewWithCropRect(CGRectInset(crop, 30, 30));
    // The editing area begins at x = 20. A left side at 15 is exactly 5 points outside and must
    // leave the crop alone; at 14.99 the zoom has to run. The limit itself still belongs to the
    // quiet side.
    cropView->automaticZoomIfEdgeTouched({ { CGRectGetMinX(E) - 5, 200 }, { 100, 100 } });
    EXPECT_RECT(cropView->cropRect(), crop);
    cropView->automaticZoomIfEdgeTouched({ { CGRectGetMinX(E) - 5.01, 200 }, { 100, 100 } });
    EXPECT_FALSE(rectNear(cropView->cropRect(), crop));
}

TEST_F(CropFixture, LeftEdgeIsCappedAtTheImage)
{
    for (bool keepRatio : { false, true }) {
        SCOPED_TRACE(keepRatio);
        show(positionImage(400, 300));
        cropView->setKeepingCropAspectRatio(keepRatio);
        auto rectView = cropView->cropRectView();
        // The untouched crop rectangle is the picture's own outline on screen, so it serves as the
        // limit.
        CGRect image = cropView->cropRect();
        // Drag the left edge 30 points past the image's left edge.
        rectView->resizeControlViewDidBeginResizing(rectView->leftEdgeView().get());
        rectView->leftEdgeView()->setTranslation({ -30, 0 });
        rectView->resizeControlViewDidResize(rectView->leftEdgeView().get());
        // Read before the drag ends, because the end lets the chosen area be zoomed and would hide
        // whether the cap worked. The right side must stay put as well: capping may shorten the
        // rectangle but not push it along.
        CGRect capped = rectView->frame();
        EXPECT_NEAR(CGRectGetMinX(capped), CGRectGetMinX(image), 0.01);
        EXPECT_NEAR(CGRectGetMaxX(capped), CGRectGetMaxX(image), 0.01);
        if (keepRatio)
            EXPECT_NEAR(capped.size.height / capped.size.width, image.size.height / image.size.width, 0.01);
        else
            EXPECT_NEAR(capped.size.height, image.size.height, 0.01);
        // Closes the drag, so that the second round doesn't start with a resize still under way.
        rectView->resizeControlViewDidEndResizing(rectView->leftEdgeView().get());
    }
}

TEST_F(CropFixture, HandleDragsThenZoomFillsTheEditingArea)
{
    show(positionImage(400, 300));
    auto rectView = cropView->cropRectView();
    CGRect start = rectView->frame();
    // Drag the bottom-right corner 60 points up and left with the finger.
    CGPoint corner = windowPoint(cropView, { CGRectGetMaxX(start), CGRectGetMaxY(start) });
    bool sawResizing = false;
    // The flag is true only while the finger is down, so it is sampled from an action on the
    // handle's own recogniser; after the drag it can no longer be seen.
    rectView->bottomRightCornerView()->gestureRecognizers().front()->addAction(
        UITargetAction::makeBlock("watch", [&](Object*) { sawResizing = sawResizing || cropView->isResizing(); }));
    ASSERT_TRUE(driver.drag(corner, { corner.x - 60, corner.y - 60 }));
    EXPECT_TRUE(sawResizing);
    EXPECT_FALSE(cropView->isResizing());
    // After the drag the chosen area fills the editing area, centred.
    CGRect E = cropView->editingRect();
    CGRect crop = cropView->cropRect();
    // The area keeps its shape when zoomed, so in general only one side can reach the editing
    // area. Taking 60 off both sides of 280 x 210 leaves about 220 x 150; the width fills up
    // first, by 280 / 220, and the height ends near 191.
    EXPECT_TRUE(std::fabs(crop.size.width - E.size.width) < 0.01 || std::fabs(crop.size.height - E.size.height) < 0.01)
        << NSStringFromCGRect(crop);
    // The centre of the editing area: 20 + 280 / 2 = 160 and 37 + 386 / 2 = 230.
    EXPECT_NEAR(CGRectGetMidX(crop), 160, 0.01);
    EXPECT_NEAR(CGRectGetMidY(crop), 230, 0.01);
    EXPECT_RECT(rectView->frame(), crop);
    EXPECT_TRUE(cropView->userHasModifiedCropArea());

    // Then pinch out and pan: the crop is still exactly the source under the rectangle.
    ASSERT_TRUE(driver.pinch(centerOf(cropView), 60, 120));
    EXPECT_GT(cropView->scrollView()->zoomScale(), 1.5);
    ASSERT_TRUE(driver.drag(centerOf(cropView), { centerOf(cropView).x + 25, centerOf(cropView).y + 15 }));
    CGRect z = CGRectIntegral(cropView->zoomedCropRect());
    auto cropped = cropView->croppedImage();
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->CGImage()->width(), size_t(z.size.width));
    EXPECT_EQ(cropped->CGImage()->height(), size_t(z.size.height));
    EXPECT_TRUE(showsSourceFrom(cropped, long(z.origin.x), long(z.origin.y)));
}

TEST_F(CropFixture, PinchZoomsWithinTheLimits)
{
    show(positionImage(400, 300));
    auto scroll = cropView->scrollView();
    // A thirtyfold spread has to stop at the upper limit and the squeeze from 200 to 5, a
    // fortieth, at 1, the scale at which the picture just fits. Equality is exact because the
    // scale is clamped to the limit.
    ASSERT_TRUE(driver.pinch(centerOf(cropView), 40, 40 * 30));
    EXPECT_EQ(scroll->zoomScale(), CRCropView::kMaximumZoomScale);
    ASSERT_TRUE(driver.pinch(centerOf(cropView), 200, 5));
    EXPECT_EQ(scroll->zoomScale(), 1);
}

TEST_F(CropFixture, ImageCropRectGivesThoseSourcePixels)
{
    show(positionImage(400, 300));
    cropView->setImageCropRect(CGRectMake(100, 60, 120, 90));
    CGRect z = CGRectIntegral(cropView->zoomedCropRect());
    // The rectangle is given in the picture's pixels and has to come back unchanged after being
    // turned into a zoom and an offset and read back again.
    EXPECT_RECT(z, CGRectMake(100, 60, 120, 90));
    EXPECT_TRUE(showsSourceFrom(cropView->croppedImage(), 100, 60));
    // A rectangle that misses the picture leaves the reset crop area.
    cropView->setImageCropRect(CGRectMake(500, 400, 50, 50));
    EXPECT_FALSE(cropView->userHasModifiedCropArea());
}

TEST_F(CropFixture, RotationSnapsAndShowsTheMinorGridWhileRunning)
{
    show(positionImage(200, 200));
    // Snapping goes to the nearest quarter turn, so the border is at pi / 4, about 0.785: 0.8 goes
    // up to pi / 2 and 0.7 goes back to 0.
    cropView->setRotationAngleSnap(0.8, true);
    EXPECT_NEAR(cropView->rotationAngle(), M_PI_2, 1e-6);
    cropView->setRotationAngleSnap(0.7, true);
    EXPECT_NEAR(cropView->rotationAngle(), 0, 1e-6);

    std::vector<bool> gridWhileRunning;
    for (auto& recognizer : cropView->scrollView()->gestureRecognizers())
        if (auto rotation = std::dynamic_pointer_cast<UIRotationGestureRecognizer>(recognizer))
            rotation->addAction(UITargetAction::makeBlock("watch", [&](Object*) {
                gridWhileRunning.push_back(cropView->cropRectView()->showsGridMinor());
            }));
    EXPECT_FALSE(cropView->cropRectView()->showsGridMinor());
    // A turn made with the fingers ends at 0.5 and is not snapped, although 0.5 lies below the
    // border and would snap to 0.
    ASSERT_TRUE(driver.rotate(centerOf(cropView), 60, 0, 0.5));
    ASSERT_GE(gridWhileRunning.size(), 2u);
    // The last recorded call belongs to the end of the gesture and must already find the grid
    // hidden; each call before it must find it shown. At least two calls are needed for both
    // halves to mean anything.
    for (size_t i = 0; i + 1 < gridWhileRunning.size(); ++i)
        EXPECT_TRUE(gridWhileRunning[i]) << i;
    EXPECT_FALSE(gridWhileRunning.back());
    EXPECT_FALSE(cropView->cropRectView()->showsGridMinor());
    EXPECT_NEAR(cropView->rotationAngle(), 0.5, 0.02);
}

TEST(CRCrop, SquareTurnedAQuarter)
{
    auto image = positionImage(64, 64);
    auto turned = rotatedImageWithtransform(*image, CGAffineTransformMakeRotation(M_PI_2), CGRectMake(0, 0, 64, 64));
    ASSERT_TRUE(turned);
    // A quarter turn clockwise on screen: the pixel at (x, y) comes from (y, 63 − x).
    for (size_t y = 0; y < 64; ++y)
        for (size_t x = 0; x < 64; ++x) {
            RGBA8 got = turned->CGImage()->pixelAt(x, y), want = positionColour(y, 63 - x);
            // One step of leeway per channel for resampling. Blue needs no check, as both
            // coordinates stay below 256. For instance the new top-left pixel is the old one at
            // (0, 63).
            ASSERT_LE(std::abs(got.r - want.r), 1) << x << "," << y;
            ASSERT_LE(std::abs(got.g - want.g), 1) << x << "," << y;
        }
}

TEST(CRCrop, ScaleTwoCutsPixelsAndOrientedPicturesComeUpright)
{
    auto doubled = positionImage(200, 100, 2);
    // The rectangle is in points: at scale 2, (10, 5) and 30 x 20 become pixel (20, 10) and 60 x
    // 40. The result keeps scale 2, so its size in points is still 30 x 20.
    auto cut = rotatedImageWithtransform(*doubled, CGAffineTransformIdentity, CGRectMake(10, 5, 30, 20));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->scale(), 2);
    EXPECT_EQ(cut->CGImage()->width(), 60u);
    EXPECT_EQ(cut->CGImage()->height(), 40u);
    EXPECT_TRUE(showsSourceFrom(cut, 20, 10));

    // Stored 80 × 40 with the camera's "turn right" mark (EXIF 6): shown 40 × 80.
    auto oriented = positionImage(80, 40, 1, UIImageOrientationFromEXIF(6));
    ASSERT_EQ(oriented->size(), CGSizeMake(40, 80));
    // The identity transform leaves only the orientation to be worked in. The result is marked as
    // upright, so its pixels must already be turned: its top-left pixel is the stored one at (0,
    // 39). No resampling happens, hence the exact comparison.
    auto upright = rotatedImageWithtransform(*oriented, CGAffineTransformIdentity, CGRectMake(0, 0, 40, 80));
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->imageOrientation(), UIImageOrientationUp);
    ASSERT_EQ(upright->CGImage()->width(), 40u);
    // Displayed (X, Y) comes from stored (Y, 39 − X).
    for (size_t y = 0; y < 80; ++y)
        for (size_t x = 0; x < 40; ++x) {
            RGBA8 got = upright->CGImage()->pixelAt(x, y), want = positionColour(y, 39 - x);
            ASSERT_EQ(got.r, want.r) << x << "," << y;
            ASSERT_EQ(got.g, want.g) << x << "," << y;
        }
    // Nothing to crop: no picture.
    EXPECT_FALSE(rotatedImageWithtransform(*doubled, CGAffineTransformIdentity, CGRectMake(500, 500, 10, 10)));
}

TEST(CRCropView, NoImageAndDegenerateInputsAreIgnored)
{
    UITestDriver driver({ 320, 480 });
    auto view = CRCropView::make({ { 0, 0 }, { 320, 460 } });
    driver.window()->addSubview(view);
    view->layoutIfNeeded();
    // Without a picture there is nothing to cut, and the editor gives null; laying it out
    // beforehand must work as well.
    EXPECT_FALSE(view->croppedImage());
    view->setImage(positionImage(300, 200));
    view->layoutIfNeeded();
    CGRect crop = view->cropRect();
    // Each of these four would lead to a division by zero or an empty area. They are dropped
    // without touching the crop, which is why one comparison after all of them is enough.
    view->setCropAspectRatio(0);
    view->setCropAspectRatio(-1);
    view->setCropRect(CGRectMake(40, 100, 0, 50));
    view->setImageCropRect(CGRectMake(0, 0, 0, 10));
    EXPECT_RECT(view->cropRect(), crop);
    // A zero-sized picture lays nothing out.
    view->setImage(UIImage::imageWithCGImage(nullptr));
    view->layoutIfNeeded();
    EXPECT_FALSE(view->imageView());
}

TEST_F(CropFixture, ReferencePicturesOfTheRectangleGridsAndBands)
{
    auto backdrop = UIView::make({ { 0, 0 }, { 320, 460 } });
    backdrop->setBackgroundColor(UIColor::colorWithWhite(0.15, 1));
    // The editor moves from the window into the backdrop, and the backdrop is what gets drawn for
    // the comparison. Whatever the bands let through is then a known dark grey and not the
    // window's content.
    cropView->removeFromSuperview();
    backdrop->addSubview(cropView);
    driver.window()->addSubview(backdrop);
    show(positionImage(256, 256));
    cropView->setCropRect(CGRectMake(60, 130, 200, 150));
    struct Case {
        const char* file;
        bool major, minor;
    } cases[] = {
        { "crop-grid-major.png", true, false },
        { "crop-grid-both.png", true, true },
        { "crop-grid-none.png", false, false },
    };
    for (auto& c : cases) {
        // Both flags are set in every case, so no picture depends on the order of the cases.
        cropView->cropRectView()->setShowsGridMajor(c.major);
        cropView->cropRectView()->setShowsGridMinor(c.minor);
        EXPECT_EQ(driver.compareWithReference(widgetReferencePath(c.file), backdrop, 1), "") << c.file;
    }
}

TEST_F(CropFixture, ACropRatioTakesTheLargestCentredRectangleOfIt)
{
    show(positionImage(400, 300));
    cropView->setCropAspectRatio(1);
    EXPECT_NEAR(cropView->cropAspectRatio(), 1, 1e-6);
    // The largest square in 400 x 300 is 300 x 300, starting at x = (400 - 300) / 2 = 50. On
    // screen it is limited by the width of 280, and sits at y = 37 + (386 - 280) / 2 = 90.
    EXPECT_RECT(cropView->cropRect(), CGRectMake(20, 90, 280, 280));
    CGRect z = CGRectIntegral(cropView->zoomedCropRect());
    EXPECT_RECT(z, CGRectMake(50, 0, 300, 300));
    EXPECT_TRUE(showsSourceFrom(cropView->croppedImage(), 50, 0));
}

namespace {

// The plain model of a crop session: the area the crop frame shows, in the picture's pixels, from
// nothing but the scroll view's offset and zoom and the fitting of the picture into the inset
// area; it must lie inside the picture, and the saved crop must be those pixels, of the frame's
// ratio.
struct CropModel {
    CGRect area; // in the picture's pixels
    CGFloat frameRatio;
};

// Repeats the sum by hand instead of asking zoomedCropRect(), so that a mistake there can't
// confirm itself. With a 400 x 300 picture fitted at 0.7 and zoom 2 the scale is 1.4 points per
// pixel: an offset of (140, 70) starts at pixel (100, 50), and a frame of 280 x 210 shows 200 x
// 150 pixels. Rotation doesn't enter into it, and a picture with a side of zero can't be modelled.
CropModel modelOf(const CRCropView& view)
{
    CGSize size = view.image()->size();
    CGRect inset = view.insetRect();
    CGFloat fit = std::min(inset.size.width / size.width, inset.size.height / size.height);
    auto scroll = view.scrollView();
    CGFloat scale = scroll->zoomScale() * fit;
    CGRect frame = view.cropRect();
    CGPoint offset = scroll->contentOffset();
    return { { { offset.x / scale, offset.y / scale },
                 { frame.size.width / scale, frame.size.height / scale } },
        frame.size.width / frame.size.height };
}

::testing::AssertionResult insidePicture(const CRCropView& view, const std::string& when)
{
    CGSize size = view.image()->size();
    CGRect a = modelOf(view).area;
    const CGFloat slack = 0.75; // pixels: the frame is laid out in points
    if (a.origin.x < -slack || a.origin.y < -slack || CGRectGetMaxX(a) > size.width + slack
        || CGRectGetMaxY(a) > size.height + slack)
        return ::testing::AssertionFailure() << when << ": the frame shows " << NSStringFromCGRect(a)
                                             << " of a " << size.width << "x" << size.height << " picture";
    // The rectangle on screen is the frame once no drag runs.
    if (!view.isResizing() && !rectNear(view.cropRectView()->frame(), view.cropRect(), 0.01))
        return ::testing::AssertionFailure()
            << when << ": rectangle " << NSStringFromCGRect(view.cropRectView()->frame())
            << " is not the frame " << NSStringFromCGRect(view.cropRect());
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult savedCropIsTheFrame(const CRCropView& view)
{
    CropModel model = modelOf(view);
    auto cropped = view.croppedImage();
    if (!cropped)
        return ::testing::AssertionFailure() << "no cropped image";
    auto& cg = cropped->CGImage();
    CGFloat w = CGFloat(cg->width()), h = CGFloat(cg->height());
    // The pixel rectangle is the frame's rounded outwards: up to a pixel more on each side.
    if (std::fabs(w - model.area.size.width) > 2.01 || std::fabs(h - model.area.size.height) > 2.01)
        return ::testing::AssertionFailure()
            << "saved " << w << "x" << h << " for a frame showing " << NSStringFromCGRect(model.area);
    // Below 20 pixels a side, a single pixel of rounding already shifts the ratio by more than the
    // 5 percent allowed here, so small crops are judged by their size alone.
    if (w >= 20 && h >= 20 && std::fabs(w / h - model.frameRatio) > 0.05 * model.frameRatio)
        return ::testing::AssertionFailure()
            << "saved ratio " << w / h << " for a frame of ratio " << model.frameRatio;
    // Its pixels are the picture's under the frame (a pixel of leeway for the rounding of edges).
    long x0 = std::lround(model.area.origin.x), y0 = std::lround(model.area.origin.y);
    // Five spread points instead of every pixel keep the many sessions quick; a shift, a wrong
    // scale or a mirrored crop still shows at one of them. The factors stay below 1 and are
    // applied to w - 1, so the indices remain within the picture.
    for (auto [fx, fy] :
        { std::pair { 0.1, 0.1 }, { 0.5, 0.5 }, { 0.9, 0.2 }, { 0.3, 0.85 }, { 0.95, 0.95 } }) {
        size_t x = size_t(fx * (w - 1)), y = size_t(fy * (h - 1));
        RGBA8 got = cg->pixelAt(x, y);
        bool found = false;
        for (long dy = -1; dy <= 1 && !found; ++dy)
            for (long dx = -1; dx <= 1 && !found; ++dx) {
                long sx = x0 + long(x) + dx, sy = y0 + long(y) + dy;
                // A neighbour left of or above the picture has no colour; as an unsigned value it
                // would become a huge coordinate and wrap into a plausible one.
                if (sx < 0 || sy < 0)
                    continue;
                RGBA8 want = positionColour(size_t(sx), size_t(sy));
                found = got.r == want.r && got.g == want.g && got.b == want.b;
            }
        if (!found)
            return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is not the picture's near "
                                                 << x0 + long(x) << "," << y0 + long(y);
    }
    return ::testing::AssertionSuccess();
}

// Seeded sessions over pictures of every shape (panoramas and narrow ones among them): handle
// drags in several steps (the automatic zoom runs between them), pinches both ways, pans, half
// turns, a locked ratio or not; after every step the frame shows only the picture, a locked
// ratio keeps its orientation, and the saved crop is what the frame shows. TARVO_CROP_SEEDS sets
// how many sessions.
TEST_F(CropFixture, SeededSessionsKeepTheFrameInsideThePicture)
{
    int sessions = 40;
    // Text that is not a number is read as 0 and raised to 1, so the test runs at least one
    // session whatever the variable holds.
    if (const char* env = std::getenv("TARVO_CROP_SEEDS"))
        sessions = std::max(1, std::atoi(env));
    const CGSize shapes[] = { { 400, 300 }, { 300, 400 }, { 1200, 90 }, { 2000, 140 }, { 90, 1100 },
        { 512, 512 }, { 640, 200 }, { 1055, 158 } };
    for (int seed = 1; seed <= sessions; ++seed) {
        // The seed is the session's number, so a failure named in the trace can be run again
        // alone. Every draw moves the generator on: adding, dropping or reordering one changes all
        // later steps of the session. The real-valued draws may also differ between standard
        // libraries.
        std::mt19937 random { unsigned(seed) };
        auto pick = [&](double lo, double hi) {
            return lo + (hi - lo) * std::uniform_real_distribution<double>(0, 1)(random);
        };
        CGSize shape = shapes[random() % std::size(shapes)];
        bool locked = random() % 2;
        SCOPED_TRACE("seed " + std::to_string(seed) + " picture " + std::to_string(int(shape.width)) + "x"
            + std::to_string(int(shape.height)) + (locked ? " locked" : ""));
        // The old editor leaves the window before SetUp() replaces the pointer to it. The
        // orientation goes back to portrait before the new editor is laid out, because the session
        // before may have ended in landscape.
        cropView->removeFromSuperview();
        UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationPortrait);
        SetUp();
        show(positionImage(size_t(shape.width), size_t(shape.height)));
        cropView->setKeepingCropAspectRatio(locked);
        CGRect fitted = cropView->cropRect();
        bool landscape = fitted.size.width >= fitted.size.height;
        // A square has no orientation to keep.
        bool orientationKept = locked && std::fabs(fitted.size.width / fitted.size.height - 1) > 0.05;
        // Short side over long side, so the value is the same for either orientation: 280 x 210
        // gives 0.75, and so does 210 x 280. Whether the orientation holds is checked separately
        // after each step.
        double ratio
            = std::min(fitted.size.width / fitted.size.height, fitted.size.height / fitted.size.width);
        // A locked ratio holds through every drag, the least size included (to a point's rounding).
        auto ratioKept = [&](const std::string& when) {
            CGRect f = cropView->cropRectView()->frame();
            double now = std::min(f.size.width / f.size.height, f.size.height / f.size.width);
            // One point of rounding on the shorter side is what counts: a rectangle of 100 x 75
            // may be off by 1 / 75 plus a little, about 1.4 percent, while a large one is held
            // more strictly.
            double slack = std::max(1.0 / f.size.width, 1.0 / f.size.height) + 1e-3;
            if (!locked || std::fabs(now / ratio - 1) <= slack)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure()
                << when << ": " << NSStringFromCGRect(f) << " breaks the ratio " << ratio;
        };
        bool turned = false;
        bool landscapeDevice = false;
        // The device turns: the editor's bounds swap between the portrait and landscape areas; the
        // crop rectangle is fitted to the new editing area at once (a drag under way ends).
        auto turnDevice = [&](const std::string& when) -> ::testing::AssertionResult {
            landscapeDevice = !landscapeDevice;
            UIApplication::sharedApplication()->setStatusBarOrientation(
                landscapeDevice ? UIInterfaceOrientationLandscapeLeft : UIInterfaceOrientationPortrait);
            cropView->setFrame({ { 0, 0 }, landscapeDevice ? CGSize { 480, 300 } : CGSize { 320, 460 } });
            cropView->layoutIfNeeded();
            driver.settle();
            CGRect shown = cropView->cropRectView()->frame(), editing = cropView->editingRect();
            if (cropView->isResizing() || !liesWithin(shown, editing)
                || shown.size.width < 1 || shown.size.height < 1 || !rectNear(shown, cropView->cropRect(), 0.01))
                return ::testing::AssertionFailure() << when << " device turn: rectangle " << NSStringFromCGRect(shown)
                                                     << ", crop area " << NSStringFromCGRect(cropView->cropRect())
                                                     << ", editing area " << NSStringFromCGRect(editing)
                                                     << (cropView->isResizing() ? ", still resizing" : "");
            return ::testing::AssertionSuccess();
        };
        // Fetched anew in each session, since the rectangle and its handles belong to the editor
        // that SetUp() has just made.
        auto rectView = cropView->cropRectView();
        const std::shared_ptr<CRResizeControl> handles[] = { rectView->topLeftCornerView(),
            rectView->topRightCornerView(), rectView->bottomLeftCornerView(),
            rectView->bottomRightCornerView(), rectView->topEdgeView(), rectView->leftEdgeView(),
            rectView->bottomEdgeView(), rectView->rightEdgeView() };
        for (int step = 0; step < 8; ++step) {
            std::string when = "step " + std::to_string(step);
            // Two of the six numbers lead to a handle drag, which makes it twice as frequent as
            // any other step.
            switch (random() % 6) {
            case 0:
            case 1: {
                auto handle = handles[random() % std::size(handles)];
                // Values in braces are evaluated from left to right, so x is always drawn before y
                // and a seed gives the same drag each time. In a plain function call the order
                // would be open.
                CGPoint end { std::round(pick(-160, 160)), std::round(pick(-160, 160)) };
                when += " drag " + std::to_string(int(end.x)) + "," + std::to_string(int(end.y));
                rectView->resizeControlViewDidBeginResizing(handle.get());
                for (int k = 1; k <= 4; ++k) {
                    // The translation counts from the start of the drag and not from the previous
                    // part: an end of 100 is sent as 25, 50, 75 and 100.
                    handle->setTranslation({ std::round(end.x * k / 4), std::round(end.y * k / 4) });
                    rectView->resizeControlViewDidResize(handle.get());
                    driver.settle();
                    // In about a third of the drags the device turns halfway. The loop still sends
                    // the remaining parts and the end, so resize calls that arrive after the drag
                    // was broken off must do no harm to frame or ratio.
                    if (k == 2 && random() % 3 == 0) {
                        ASSERT_TRUE(turnDevice(when));
                    }
                    // While the picture is half turned, the area is checked only once the drag is
                    // over, by the check that follows every step.
                    if (!turned) {
                        ASSERT_TRUE(insidePicture(*cropView, when + " part " + std::to_string(k)));
                    }
                    ASSERT_TRUE(ratioKept(when + " part " + std::to_string(k)));
                }
                rectView->resizeControlViewDidEndResizing(handle.get());
                driver.settle();
                break;
            }
            case 2: {
                // The extremes are 160 to 20, an eighth, and 40 to 220, five and a half times, so
                // pinches run into the lower limit as well as deep into the picture.
                CGFloat from = pick(40, 160), to = pick(20, 220);
                when += " pinch " + std::to_string(int(from)) + " to " + std::to_string(int(to));
                ASSERT_TRUE(driver.pinch(centerOf(cropView), from, to));
                break;
            }
            case 3: {
                CGPoint c = centerOf(cropView);
                CGPoint to { c.x + pick(-120, 120), c.y + pick(-120, 120) };
                when += " pan";
                ASSERT_TRUE(driver.drag(c, to));
                break;
            }
            case 4:
                ASSERT_TRUE(turnDevice(when));
                break;
            default:
                // A half turn keeps the picture's footprint, so the frame stays over it.
                turned = !turned;
                // The angle given is the total and not an addition: pi when turned, 0 when turned
                // back.
                cropView->setRotationAngleSnap(turned ? M_PI : 0, true);
                when += " turn";
                break;
            }
            driver.settle();
            ASSERT_TRUE(insidePicture(*cropView, when));
            if (orientationKept) {
                CGRect f = cropView->cropRect();
                EXPECT_EQ(f.size.width >= f.size.height, landscape) << when << ": " << NSStringFromCGRect(f);
            }
            // After a half turn the crop's pixels run backwards through the picture, so comparing
            // them by position works only while it is upright.
            if (!turned) {
                ASSERT_TRUE(savedCropIsTheFrame(*cropView)) << when;
            }
        }
    }
}

// The cases that were seen to leave the picture, as a member does them.
TEST_F(CropFixture, TheFrameNeverCoversMoreThanThePicture)
{
    // A 400x300 picture: the right edge 100 points in, released, then pinched in as far as it goes.
    show(positionImage(400, 300));
    auto rectView = cropView->cropRectView();
    // The frame is first 180 wide and 210 high, then zoomed on release. Pinching from 200 to 10
    // asks for far less than the smallest scale allowed, where the picture would no longer cover
    // the frame unless frame or scale gave way.
    rectView->resizeControlViewDidBeginResizing(rectView->rightEdgeView().get());
    rectView->rightEdgeView()->setTranslation({ -100, 0 });
    rectView->resizeControlViewDidResize(rectView->rightEdgeView().get());
    rectView->resizeControlViewDidEndResizing(rectView->rightEdgeView().get());
    driver.settle();
    ASSERT_TRUE(driver.pinch(centerOf(cropView), 200, 10));
    driver.settle();
    EXPECT_TRUE(insidePicture(*cropView, "pinched in"));
    CGRect frame = cropView->cropRect();
    auto cropped = cropView->croppedImage();
    ASSERT_TRUE(cropped);
    EXPECT_NEAR(CGFloat(cropped->CGImage()->width()) / CGFloat(cropped->CGImage()->height()),
        frame.size.width / frame.size.height, 0.02);

    // A panorama fitted 24 points high: a handle drag keeps the frame on the picture.
    show(positionImage(2400, 200));
    CGRect picture = cropView->cropRect();
    // 2400 x 200 is scaled by 280 / 2400 to about 23 points high, far below the least side of 88
    // that a handle drag otherwise keeps. Here the picture's own height has to win, or the frame
    // would reach above and below it.
    ASSERT_LT(picture.size.height, 88);
    rectView->resizeControlViewDidBeginResizing(rectView->leftEdgeView().get());
    rectView->leftEdgeView()->setTranslation({ 40, 0 });
    rectView->resizeControlViewDidResize(rectView->leftEdgeView().get());
    // Checked during the drag and again after release, since the zoom on release could hide a
    // frame that was too large or produce one.
    EXPECT_TRUE(insidePicture(*cropView, "panorama drag"));
    EXPECT_LE(rectView->frame().size.height, picture.size.height + 0.01);
    rectView->resizeControlViewDidEndResizing(rectView->leftEdgeView().get());
    driver.settle();
    EXPECT_TRUE(insidePicture(*cropView, "panorama released"));

    // A locked landscape ratio stays landscape however far one edge comes in.
    show(positionImage(400, 300));
    cropView->setKeepingCropAspectRatio(true);
    rectView->resizeControlViewDidBeginResizing(rectView->rightEdgeView().get());
    // The width comes down from 280 to 163, which is less than the starting height of 210. If the
    // height stayed, the frame would be upright; with the ratio kept it has to follow, to about
    // 122.
    rectView->rightEdgeView()->setTranslation({ -117, 0 });
    rectView->resizeControlViewDidResize(rectView->rightEdgeView().get());
    rectView->resizeControlViewDidEndResizing(rectView->rightEdgeView().get());
    driver.settle();
    auto locked = cropView->croppedImage();
    ASSERT_TRUE(locked);
    EXPECT_NEAR(CGFloat(locked->CGImage()->width()) / CGFloat(locked->CGImage()->height()), 4.0 / 3.0, 0.02);
}

} // namespace
