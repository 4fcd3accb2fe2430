// The radial and the striped progress views: texts, announcements, drawing, the animation ticks
// and the scrolling timer on the UI clock.
#include "WidgetsTestSupport.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/RunLoop/VirtualTimer.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAccessibility.h"
#include "Widgets/HDRadialProgressLabel.h"
#include "Widgets/HDRadialProgressTheme.h"
#include "Widgets/HDRadialProgressView.h"
#include "Widgets/HDStripedProgressView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace widgets_test;

namespace {

// Drives the radial and striped progress views through their setters and reads back texts,
// announcements, pictures and timer states. The striped tests move time themselves by advancing
// the shared virtual clock: 0.008 s is one tick of the value animation and 0.02 s one tick of the
// scrolling pattern, while a whole second lets a value settle. For the picture tests, card puts a
// view on a light ground with an equal margin on each side, keeping its size but moving its
// origin, and the driver compares the result with a stored picture.
std::shared_ptr<UIView> card(const std::shared_ptr<UIView>& content, CGFloat margin = 10)
{
    CGSize size = content->frame().size;
    auto view = UIView::make({ 0, 0, size.width + 2 * margin, size.height + 2 * margin });
    view->setBackgroundColor(UIColor::colorWithRed(0.96, 0.94, 0.9, 1));
    content->setFrame({ { margin, margin }, size });
    view->addSubview(content);
    return view;
}

TEST(HDRadialProgressViewTest, EightStepsOfWhichThreeAreDone)
{
    UITestDriver driver;
    auto view = HDRadialProgressView::make({ 0, 0, 100, 100 });
    // Announcements are collected in one shared list, so it is emptied before the two setters. The
    // count of 2 below then belongs to this view alone.
    UIAccessibility::reset();
    view->setProgressTotal(8);
    view->setProgressCounter(3);
    // 3 of 8 is 37.5 percent. The label shows it as a whole number, 38, while the accessibility
    // value and the announcement keep two decimals.
    EXPECT_EQ(view->label()->text(), "38");
    EXPECT_EQ(view->accessibilityValue(), "37.50");
    EXPECT_EQ(UIAccessibility::announcements().size(), 2u); // one per set
    EXPECT_EQ(UIAccessibility::announcements().back(), "Progress changed to: 37.50");
    // The label is as wide as the view less the theme's thickness: 100 - 85 leaves 15 for the ring
    // here.
    EXPECT_EQ(view->label()->bounds().size.width, 85);
    auto pictureCard = card(view);
    EXPECT_EQ(driver.compareWithReference(referencePath("radial-divided"), pictureCard, 2), "");
    EXPECT_EQ(view->label()->font()->pointSize(), 42); // shrunk to half the hole
    view->theme()->sliceDividerHidden = true;
    // The divider flag is a plain member of the theme, so assigning it tells the view nothing. The
    // redraw has to be asked for.
    view->setNeedsDisplay();
    EXPECT_EQ(driver.compareWithReference(referencePath("radial-continuous"), pictureCard, 2), "");
}

TEST(HDRadialProgressViewTest, StartingSliceAndTheFullContinuousRing)
{
    UITestDriver driver;
    auto view = HDRadialProgressView::make({ 0, 0, 100, 100 });
    view->setProgressTotal(8);
    view->setProgressCounter(3);
    view->setStartingSlice(3);
    EXPECT_EQ(driver.compareWithReference(referencePath("radial-start3"), card(view), 2), "");
}

// A total of 0 read "nan" and drew nothing: now it reads 0 and still draws nothing.
TEST(HDRadialProgressViewTest, ATotalOfZeroReadsZeroAndDrawsNothing)
{
    UITestDriver driver;
    auto view = HDRadialProgressView::make({ 0, 0, 100, 100 });
    UIAccessibility::reset();
    // With a counter of 2 and a total of 0 the division has no finite result, so the text, the
    // accessibility value and the announcement must each fall back to zero.
    view->setProgressCounter(2);
    view->setProgressTotal(0);
    EXPECT_EQ(view->label()->text(), "0");
    EXPECT_EQ(view->accessibilityValue(), "0.00");
    EXPECT_EQ(UIAccessibility::announcements().back(), "Progress changed to: 0.00");
    // The label still shows its "0", so it is hidden to leave just the ring's own drawing in the
    // snapshot.
    view->label()->setHidden(true);
    auto image = view->snapshotImage(1);
    auto data = UIImagePNGRepresentation(image);
    auto blank = UIView::make({ 0, 0, 100, 100 });
    blank->setBackgroundColor(UIColor::clearColor());
    // The encoded lengths are compared, so the blank view needs the same size, scale and clear
    // background as the radial view.
    EXPECT_EQ(data.value().length(), UIImagePNGRepresentation(blank->snapshotImage(1)).value().length());
}

TEST(HDRadialProgressViewTest, TheLabelFollowsTheThemesThickness)
{
    auto view = HDRadialProgressView::make({ 0, 0, 100, 100 });
    view->theme()->setThickness(25);
    EXPECT_EQ(view->label()->bounds().size.width, 75);
    auto thinner = HDRadialProgressTheme::standardTheme();
    thinner->setThickness(5);
    view->setTheme(thinner);
    EXPECT_EQ(view->label()->bounds().size.width, 95);
    // Changed after setTheme, so the view must also follow a theme it was given later: 100 - 35 =
    // 65.
    thinner->setThickness(35);
    EXPECT_EQ(view->label()->bounds().size.width, 65);
}

// The driver is a fixture member, so it exists before a test makes its bar and outlives the bars
// local to the test.
class StripedTest : public ::testing::Test {
protected:
    UITestDriver driver;
};

TEST_F(StripedTest, ZeroToHalfTakesFiftyOneTicksAndANewValueContinues)
{
    auto bar = HDStripedProgressView::make({ 0, 0, 280, 24 });
    bar->setProgress(0.5f);
    // The value moves by 0.01 a tick. Fifty ticks bring it about to 0.5 but not exactly there, so
    // the timer still runs; tick 51 sets the target itself and stops the timer.
    for (int tick = 1; tick <= 50; ++tick)
        VirtualClock::shared().advance(0.008);
    EXPECT_NE(bar->progress(), 0.5f);
    EXPECT_TRUE(bar->animationTimer()->isValid());
    VirtualClock::shared().advance(0.008);
    EXPECT_EQ(bar->progress(), 0.5f);
    EXPECT_FALSE(bar->animationTimer()->isValid());

    // The timer has ended, so a new target must start the ticking again. Ten ticks from 0.5 give
    // about 0.6, clear of the 0.55 bound.
    bar->setProgress(1.0f);
    for (int tick = 0; tick < 10; ++tick)
        VirtualClock::shared().advance(0.008);
    float midway = bar->progress();
    EXPECT_GT(midway, 0.55f);
    bar->setProgress(0.2f); // continues from the value shown
    VirtualClock::shared().advance(0.008);
    EXPECT_LT(bar->progress(), midway);
}

// A target the bar can never reach in steps of 0.01 (NaN, an infinity, a huge value) is kept
// within 0 to 1, so the animation ends like any other.
TEST_F(StripedTest, AnyTargetEndsTheAnimation)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float given, reached;
    };
    for (Case c : { Case { std::nanf(""), 0 }, Case { inf, 1 }, Case { -inf, 0 }, Case { 1e30f, 1 },
             Case { -1e30f, 0 } }) {
        SCOPED_TRACE(c.given);
        auto bar = HDStripedProgressView::make({ 0, 0, 280, 24 });
        // No tick has passed when the next target arrives, so the odd value replaces the target of
        // an animation that is already under way.
        bar->setProgress(0.5f);
        bar->setProgress(c.given);
        // The way from 0 to 1 takes about 100 ticks. The limit of 200 ends the loop with a failed
        // check, not a hang, should the timer never stop.
        for (int tick = 0; tick < 200 && bar->animationTimer()->isValid(); ++tick)
            VirtualClock::shared().advance(0.008);
        EXPECT_FALSE(bar->animationTimer()->isValid());
        EXPECT_EQ(bar->progress(), c.reached);
        EXPECT_TRUE(bar->snapshotImage(1));
    }
}

TEST_F(StripedTest, ThePatternScrollsAndWrapsEveryStripeWidth)
{
    struct Case {
        int type;
        float width;
    };
    // The stripe width belongs to the type, 50 points for type 0 and 15 for type 1, and the bar
    // reports that width even after another one was set.
    for (Case c : { Case { 0, 50 }, Case { 1, 15 } }) {
        SCOPED_TRACE(c.type);
        auto bar = HDStripedProgressView::make({ 0, 0, 280, 24 });
        bar->setType(c.type);
        bar->setStripeWidth(99); // does not last
        EXPECT_EQ(bar->stripeWidth(), c.width);
        bar->setAnimate(true);
        // The extra 1e-6 puts the clock just past the moment the tick is due, so rounding in the
        // later sums of 0.02 cannot leave a tick out.
        VirtualClock::shared().advance(0.02 + 1e-6);
        // The first tick puts the offset one stripe width to the left. The ticks after it add a
        // point each, so for type 0 fifty of them lead from -50 back to 0.
        EXPECT_EQ(bar->offset(), -c.width);
        for (int tick = 0; tick < int(c.width); ++tick)
            VirtualClock::shared().advance(0.02);
        EXPECT_EQ(bar->offset(), 0);
        bar->setAnimate(false);
        EXPECT_FALSE(bar->timer()->isValid());
    }
}

// Timers that held the bar kept a removed bar alive and ticking for ever.
TEST_F(StripedTest, ARemovedBarStopsTickingAndIsFreed)
{
    // The weak pointer watches the bar without keeping it alive. The timer is held strongly, so
    // that it can still be asked about its state once the bar is gone.
    std::weak_ptr<HDStripedProgressView> watch;
    std::shared_ptr<VirtualTimer> scrolling;
    {
        auto bar = HDStripedProgressView::make({ 0, 0, 280, 24 });
        driver.window()->addSubview(bar);
        bar->setAnimate(true);
        bar->setProgress(0.8f);
        scrolling = bar->timer();
        watch = bar;
        // This drops the window's reference and the closing brace drops the local one. The bar is
        // freed there unless one of its two running timers still holds it.
        bar->removeFromSuperview();
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(scrolling->isValid());
    // A second is long enough for either timer to fire if it were still scheduled. The empty count
    // shows that both have left the clock.
    VirtualClock::shared().advance(1);
    EXPECT_EQ(VirtualClock::shared().pendingCount(), 0u);
}

TEST_F(StripedTest, AColourChangeRemakesTheBand)
{
    auto bar = HDStripedProgressView::make({ 0, 0, 280, 24 });
    bar->setType(1);
    bar->setProgress(0.5f);
    // One second covers 125 ticks, more than the 51 needed, so the value has settled before the
    // band is looked at.
    VirtualClock::shared().advance(1);
    bar->snapshotImage(1);
    auto band = bar->gradientProgress();
    ASSERT_TRUE(band);
    bar->setColor(UIColor::orangeColor());
    // The colour change drops the band at once, and the next drawing makes another. The old one is
    // kept in band to tell a new band from a reused one.
    EXPECT_FALSE(bar->gradientProgress());
    bar->snapshotImage(1);
    EXPECT_TRUE(bar->gradientProgress());
    EXPECT_NE(bar->gradientProgress(), band);
}

TEST_F(StripedTest, NoPercentageOnAFillOfFortyPointsOrLess)
{
    // Gives the PNG bytes of a settled bar, so two equal strings mean that the text made no
    // difference to the picture.
    auto picture = [&](float progress, bool text) {
        auto bar = HDStripedProgressView::make({ 0, 0, 280, 24 });
        bar->setShowText(text);
        bar->setProgress(progress);
        VirtualClock::shared().advance(1);
        return std::string(UIImagePNGRepresentation(bar->snapshotImage(1)).value().stringView());
    };
    // 0.14 x 280 = 39.2 points (40.2 less the 1-point inset): no text either way.
    EXPECT_EQ(picture(0.14f, true), picture(0.14f, false));
    // 0.5 x 280 = 140 points, far above the limit, so here the percentage must show.
    EXPECT_NE(picture(0.5f, true), picture(0.5f, false));
}

TEST_F(StripedTest, Pictures)
{
    struct Case {
        const char* name;
        float progress;
        int type;
        bool flat;
    };
    const Case cases[] = {
        { "striped-stripes", 0.6f, 0, false }, { "striped-bands", 0.6f, 1, false }, { "striped-flat", 0.6f, 2, true },
        { "striped-full", 1.0f, 0, false }, { "striped-low", 0.02f, 0, false }, { "striped-narrow", 0.12f, 0, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bar = HDStripedProgressView::make({ 0, 0, 280, 24 });
        bar->setType(c.type);
        bar->setFlat(c.flat);
        bar->setProgress(c.progress);
        VirtualClock::shared().advance(1);
        // An exact comparison of floats holds because the animation ends by taking over the
        // target, not by summing up to it.
        EXPECT_EQ(bar->progress(), c.progress);
        // A sibling drawn after the bar is not cut by the bar's open clip.
        auto pictureCard = card(bar);
        // It lies at (0, 0) and is 8 points wide, inside the 10-point margin and so wholly outside
        // the bar. A clip left open would remove it from the picture.
        auto after = UIView::make({ 0, 0, 8, 8 });
        after->setBackgroundColor(UIColor::redColor());
        pictureCard->addSubview(after);
        EXPECT_EQ(driver.compareWithReference(referencePath(c.name), pictureCard, 2), "");
    }
}

}
