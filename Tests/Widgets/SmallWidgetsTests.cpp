/*
 * Drives a segment button, a picture zoom view and a set of colour helpers through their public
 * calls. The two widgets sit in a 320 by 480 window of a UITestDriver, which supplies the taps and
 * lets time pass; the colour helpers and the zoomed size are plain calculations checked without a
 * window. The button test watches a recording delegate, while the zoom test finds what was added
 * by looking at the window's subviews. Pictures are drawn in code, so no image files are needed.
 */
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Widgets/TRSegmentalButton.h"
#include "Widgets/TRZoomView.h"
#include "Widgets/UIColor+RGBValues.h"

#include <gtest/gtest.h>

namespace {
// Keeps every reported sender in order, so a test can check both how many clicks arrived and who
// sent them. The raw pointers own nothing and serve only for comparison.
class SegmentOwner : public TRSegmentalDelegate {
public:
    void segmentalButtonDidClick(TRSegmentalButton* button) override { clicked.push_back(button); }
    std::vector<TRSegmentalButton*> clicked;
};

std::shared_ptr<UIImage> solidImage(CGSize size, const std::shared_ptr<UIColor>& color)
{
    // Opaque and at scale 1, so the size in points is also the size in pixels. The image has to be
    // taken before the context is ended, because ending it removes the current context.
    UIGraphicsBeginImageContextWithOptions(size, true, 1);
    color->setFill();
    UIRectFill({ { 0, 0 }, size });
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

void expectRGB(const std::shared_ptr<UIColor>& color, CGFloat r, CGFloat g, CGFloat b)
{
    // A fatal assertion leaves only this helper, not the test that called it. Here it stops a null
    // colour from being dereferenced below.
    ASSERT_TRUE(color);
    CGFloat cr, cg, cb, ca;
    ASSERT_TRUE(color->getRed(&cr, &cg, &cb, &ca));
    EXPECT_NEAR(cr, r, 1e-6);
    EXPECT_NEAR(cg, g, 1e-6);
    EXPECT_NEAR(cb, b, 1e-6);
}
}

TEST(TRSegmentalButton, TitleColoursByStateAndTapSelects)
{
    UITestDriver driver({ 320, 480 });
    auto owner = std::make_shared<SegmentOwner>();
    auto button = TRSegmentalButton::make("活动", owner);
    button->setFrame({ { 0, 100 }, { 160, 40 } });
    driver.window()->addSubview(button);

    EXPECT_EQ(button->titleForState(UIControlStateNormal), "活动");
    expectRGB(button->titleColorForState(UIControlStateNormal), 170 / 255.0, 157 / 255.0, 148 / 255.0);
    expectRGB(button->titleColorForState(UIControlStateHighlighted), 120 / 255.0, 90 / 255.0, 72 / 255.0);
    expectRGB(button->titleColorForState(UIControlStateSelected), 120 / 255.0, 90 / 255.0, 72 / 255.0);
    EXPECT_EQ(button->titleLabel()->font()->pointSize(), 16);

    ASSERT_TRUE(driver.tap(button));
    ASSERT_EQ(owner->clicked.size(), 1u);
    EXPECT_EQ(owner->clicked[0], button.get());
    EXPECT_TRUE(button->isSelected());

    // The owner has gone: the tap still selects.
    button->setSelected(false);
    // The selection was cleared just above, so the check after the tap proves a new selection and
    // not the one left by the first tap. From here on the recorded clicks can no longer be read.
    owner.reset();
    ASSERT_TRUE(driver.tap(button));
    EXPECT_TRUE(button->isSelected());
}

TEST(TRZoomView, ZoomedSizes)
{
    // The longer side is brought down to 320 and the other follows in proportion: 480x640 is
    // halved to 240x320. A picture already within 320, such as 300x200, keeps its size and is not
    // enlarged.
    struct Case {
        CGSize image, zoomed;
    } cases[] = {
        { { 640, 480 }, { 320, 240 } },
        { { 480, 640 }, { 240, 320 } },
        { { 300, 200 }, { 300, 200 } },
        { { 400, 400 }, { 320, 320 } },
    };
    for (auto& c : cases) {
        CGSize s = TRZoomView::zoomedSize(c.image);
        EXPECT_NEAR(s.width, c.zoomed.width, 1e-9) << c.image.width << "x" << c.image.height;
        EXPECT_NEAR(s.height, c.zoomed.height, 1e-9) << c.image.width << "x" << c.image.height;
    }
}

TEST(TRZoomView, ShowsOnBlackAndTapPutsThePictureBack)
{
    UITestDriver driver({ 320, 480 });
    auto avatar = UIImageView::make({ { 30, 200 }, { 44, 44 } });
    avatar->setImage(solidImage({ 640, 480 }, UIColor::redColor()));
    auto container = UIView::make({ { 10, 10 }, { 200, 300 } });
    // The avatar sits inside an offset container so that its own frame differs from its place in
    // the window. Without the offset, a missing coordinate conversion would go unnoticed.
    container->addSubview(avatar);
    driver.window()->addSubview(container);

    TRZoomView::showImageView(avatar);
    // A newly added subview goes last, so the backdrop is the window's last child. Were nothing
    // added, this would be the container, which the next check rules out.
    auto backdrop = driver.window()->subviews().back();
    ASSERT_NE(backdrop, container);
    EXPECT_EQ(backdrop->alpha(), 1);
    EXPECT_TRUE(CGRectEqualToRect(backdrop->frame(), CGRectMake(0, 0, 320, 480)));
    auto picture = std::dynamic_pointer_cast<UIImageView>(backdrop->viewWithTag(1));
    ASSERT_TRUE(picture);
    EXPECT_TRUE(CGSizeEqualToSize(picture->frame().size, CGSizeMake(320, 240)));
    // Checked before any time has passed: frame, centre and alpha already hold their final values.
    EXPECT_TRUE(CGPointEqualToPoint(picture->center(), CGPointMake(160, 240)));
    driver.advance(0.3);
    (void)driver.screenshot("widgets-zoom-test");

    // The 240 high picture is centred on y 240 and so covers 120 to 360. A tap at y 50 therefore
    // lands beside it, on the backdrop.
    ASSERT_TRUE(driver.tapAt({ 160, 50 }));
    // The avatar's place in window coordinates: 10 + 30 = 40 across and 10 + 200 = 210 down.
    EXPECT_TRUE(CGRectEqualToRect(picture->frame(), CGRectMake(40, 210, 44, 44)));
    EXPECT_EQ(backdrop->alpha(), 0);
    // The backdrop is already at alpha 0 but stays in the window until the closing time has
    // passed; only then is it removed.
    EXPECT_TRUE(backdrop->superview());
    driver.advance(0.31);
    EXPECT_FALSE(backdrop->superview());
}

TEST(UIColorRGBValues, ComponentsLightnessAndShades)
{
    auto rgb = UIColor::colorWithRed(0.2, 0.4, 0.6, 0.5);
    EXPECT_NEAR(red(*rgb), 0.2, 1e-9);
    EXPECT_NEAR(green(*rgb), 0.4, 1e-9);
    EXPECT_NEAR(blue(*rgb), 0.6, 1e-9);
    EXPECT_NEAR(alpha(*rgb), 0.5, 1e-9);
    EXPECT_TRUE(isClearColor(*UIColor::clearColor()));
    EXPECT_FALSE(isClearColor(*rgb));

    // The first two rows differ by 0.01 in blue and fall on opposite sides, which fixes the
    // boundary: mid grey itself still counts as light.
    struct Lightness {
        std::shared_ptr<UIColor> color;
        bool lighter;
    } lightness[] = {
        { UIColor::colorWithRed(0.5, 0.5, 0.5, 1), true },
        { UIColor::colorWithRed(0.5, 0.5, 0.49, 1), false },
        // Grey colours are read as the RGB colour they draw as.
        { UIColor::whiteColor(), true },
        { UIColor::blackColor(), false },
        { UIColor::colorWithWhite(0.5, 1), true },
    };
    for (auto& c : lightness)
        EXPECT_EQ(isLighterColor(*c.color), c.lighter) << c.color->description();
    EXPECT_EQ(red(*UIColor::whiteColor()), 1);
    EXPECT_EQ(blue(*UIColor::whiteColor()), 1);
    EXPECT_EQ(green(*UIColor::colorWithWhite(0.25, 1)), 0.25);

    // Brightness 0.9 leaves little room above, so the lighter shade stops at 1.0 while hue,
    // saturation and alpha stay as they were. The darker shade is three quarters of it: 0.9 * 0.75
    // = 0.675.
    auto bright = UIColor::colorWithHue(0.3, 0.5, 0.9, 0.7);
    CGFloat h, s, b, a;
    ASSERT_TRUE(lighterColor(*bright)->getHue(&h, &s, &b, &a));
    EXPECT_NEAR(h, 0.3, 1e-6);
    EXPECT_NEAR(s, 0.5, 1e-6);
    EXPECT_NEAR(b, 1.0, 1e-6);
    EXPECT_NEAR(a, 0.7, 1e-6);
    ASSERT_TRUE(darkerColor(*bright)->getHue(&h, &s, &b, &a));
    EXPECT_NEAR(b, 0.675, 1e-6);

    // White and black are special: lighter and darker give the same result for each, 0.99 for
    // white and 0.01 for black, with alpha still 1.
    for (auto& [color, grey] : { std::pair { UIColor::whiteColor(), 0.99 }, std::pair { UIColor::blackColor(), 0.01 } }) {
        for (auto shade : { lighterColor(*color), darkerColor(*color) }) {
            CGFloat w, al;
            ASSERT_TRUE(shade->getWhite(&w, &al));
            EXPECT_NEAR(w, grey, 1e-9);
            EXPECT_EQ(al, 1);
        }
    }
    // A pattern colour has no hue.
    EXPECT_FALSE(lighterColor(*UIColor::colorWithPatternImage(solidImage({ 2, 2 }, UIColor::redColor()))));
}
