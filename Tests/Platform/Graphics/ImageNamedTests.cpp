// Pictures by name from the main bundle (the project's Resources folder and its checked-in artwork).
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"

#include <gtest/gtest.h>

namespace {

class ImageNamed : public ::testing::Test {
protected:
    // The screen scale is global and outlives a test, so it goes back to 2 even when a failed
    // ASSERT leaves a test early.
    void TearDown() override { UIGraphicsSetMainScreenScale(2); }
};

TEST_F(ImageNamed, PicksTheFileForTheScreenScale)
{
    // The sizes are in points and stay the same across screen scales; the scale decides how many
    // pixels stand behind them. The tab bar background is 640 pixels wide at scale 2 and 320 at
    // scale 1.
    struct Case {
        const char* name;
        CGFloat screenScale;
        CGFloat scale;
        CGSize points;
    };
    const Case cases[] = {
        { "bg_tabbar", 2, 2, { 320, 49 } },
        { "bg_tabbar", 1, 1, { 320, 49 } },
        { "mask_loading.png", 2, 2, { 101, 101 } },
        { "启动图", 2, 2, { 320, 568 } },
        { "Icon.png", 1, 1, { 57, 57 } },
        { "Icon.png", 2, 2, { 57, 57 } },
        // A name that fixes its own scale is taken as it is.
        { "Icon@2x.png", 1, 2, { 57, 57 } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at screen scale " + std::to_string(int(c.screenScale)));
        // The scale has to be set before the lookup, because the lookup picks its file by it.
        UIGraphicsSetMainScreenScale(c.screenScale);
        auto image = UIImage::imageNamed(c.name);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->scale(), c.scale);
        EXPECT_EQ(image->size().width, c.points.width);
        EXPECT_EQ(image->size().height, c.points.height);
        EXPECT_EQ(image->CGImage()->width(), size_t(c.points.width * c.scale));
    }
}

TEST_F(ImageNamed, SharesOneImagePerNameAndScaleAndAnswersNullForAbsentNames)
{
    UIGraphicsSetMainScreenScale(2);
    auto first = UIImage::imageNamed("bg_tabbar");
    // This compares pointers: the second lookup must give the very same object, not an equal one.
    EXPECT_EQ(UIImage::imageNamed("bg_tabbar"), first);
    UIGraphicsSetMainScreenScale(1);
    // `first` still holds its image, so a new object cannot reuse that address and make the
    // comparison misleading.
    EXPECT_NE(UIImage::imageNamed("bg_tabbar"), first);
    EXPECT_EQ(UIImage::imageNamed("no_such_picture"), nullptr);
    EXPECT_EQ(UIImage::imageNamed(""), nullptr);
    // An extension in the name is binding: the picture exists, but not as a .jpg, and no other
    // file is put in its place.
    EXPECT_EQ(UIImage::imageNamed("bg_tabbar.jpg"), nullptr);
}

TEST_F(ImageNamed, CopiesKeepTheNameTheImageWasLookedUpBy)
{
    UIGraphicsSetMainScreenScale(2);
    auto image = UIImage::imageNamed("bg_tabbar");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->name(), "bg_tabbar");
    // The original-mode and flipped copies below are made from this one rather than from `image`,
    // so they also show that the name and the caps survive a second copy.
    auto resizable = image->resizableImageWithCapInsets(UIEdgeInsetsMake(5, 10, 0, 10), UIImageResizingModeStretch);
    auto stretchable = image->stretchableImageWithLeftCapWidth(13, 7);
    auto original = resizable->imageWithRenderingMode(UIImageRenderingModeAlwaysOriginal);
    auto flipped = resizable->imageWithOrientation(UIImageOrientationDownMirrored);
    for (auto& copy : { resizable, stretchable, original, flipped })
        EXPECT_EQ(copy->name(), "bg_tabbar");
    EXPECT_EQ(flipped->imageOrientation(), UIImageOrientationDownMirrored);
    EXPECT_EQ(flipped->capInsets().left, 10);
    // Turning an image changes its orientation value alone; the pixels stay the same shared
    // object.
    EXPECT_EQ(flipped->CGImage(), image->CGImage());
    // Images not looked up by name have none.
    EXPECT_EQ(UIImage::imageWithCGImage(image->CGImage(), 2)->name(), "");
}

} // namespace
