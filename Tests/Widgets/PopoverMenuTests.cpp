// The pop-up menu as the posting and education screens open it: below a button, a row tapped or
// the backdrop tapped, the pre-highlighted row following the first touch, and the panel placed
// above or below its point.
#include "WidgetsTestSupport.h"

#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Widgets/TRPopoverView.h"

#include "Platform/UIKit/UIKitGeometry.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace widgets_test;

namespace {
// Opens the pop-up menu through showPopoverWithIndex, taps it or calls its button handlers, and
// checks titles, highlights, placement and the reports to the delegate. MenuOwner stores each
// report as text ending in "shown" or "gone", depending on whether the panel has a superview at
// that moment, so one list records both order and timing. The fixture opens menus from a button
// near the top of a 320 x 480 window; tests that need exact points use an anchor as large as the
// window. Opening and closing are animated, so the clock is advanced after each before final
// states are read.
class MenuOwner : public TRPopoverViewDelegate {
public:
    void trPopoverViewDidSelectItemAtIndex(TRPopoverView* popover, long index) override
    {
        events.push_back("select " + std::to_string(index) + (popover->superview() ? " shown" : " gone"));
    }
    void trPopoverViewDIdDismiss(TRPopoverView* popover) override { events.push_back(std::string("dismiss") + (popover->superview() ? " shown" : " gone")); }
    std::vector<std::string> events;
};

class PopoverMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The menus are built from the interface files, so these are registered before a test
        // opens one.
        registerInterfaceFiles();
        button = UIButton::make({ { 20, 60 }, { 80, 40 } });
        driver.window()->addSubview(button);
    }
    // Opens a variant and lets its opening finish. selected is the row highlighted from the start,
    // -1 for none; direction 1 asks for the panel below the point and 0 for above it.
    std::shared_ptr<TRPopoverView> show(long variant, long selected, unsigned long direction = 1)
    {
        auto popover = TRPopoverView::showPopoverWithIndex(variant, button.get(), { 25, 25 }, direction, owner, selected);
        driver.advance(0.5);
        return popover;
    }
    // The order is that of buttonArray, whose positions are also the row indexes reported to the
    // delegate.
    std::vector<std::string> titles(const std::shared_ptr<TRPopoverView>& popover)
    {
        std::vector<std::string> out;
        for (auto& b : popover->buttonArray())
            out.push_back(b->titleForState(UIControlStateNormal));
        return out;
    }
    // A row counts as highlighted when its highlight view is not hidden.
    std::vector<bool> highlights(const std::shared_ptr<TRPopoverView>& popover)
    {
        std::vector<bool> out;
        for (auto& b : popover->buttonArray())
            out.push_back(!b->highlightView()->isHidden());
        return out;
    }

    // The tests' literal points depend on this size: (300, 460), for one, is a spot on the
    // backdrop near the bottom right corner.
    UITestDriver driver { { 320, 480 } };
    std::shared_ptr<UIButton> button;
    std::shared_ptr<MenuOwner> owner = std::make_shared<MenuOwner>();
};
}

TEST_F(PopoverMenu, ARowIsReportedBeforeTheDismissalWhichComesAfterRemoval)
{
    auto popover = show(1, -1);
    ASSERT_TRUE(popover);
    // Two columns in the file, numbered row by row.
    EXPECT_EQ(titles(popover), (std::vector<std::string> { "饭局", "酒会", "图书馆", "聚会", "讲座", "展览" }));
    // The opening animation must have ended with the panel at full size and fully opaque before a
    // row is tapped.
    EXPECT_EQ(popover->transform(), CGAffineTransformIdentity);
    EXPECT_EQ(popover->alpha(), 1);
    ASSERT_TRUE(driver.tap(popover->buttonArray()[2]));
    driver.advance(0.3);
    // The third button is row 2. Its selection arrives while the panel is still on screen, the
    // dismissal only after the closing animation has removed it.
    EXPECT_EQ(owner->events, (std::vector<std::string> { "select 2 shown", "dismiss gone" }));
    // superView() is a view the popover keeps, not UIView's superview(). It has to leave its
    // parent as well, or it would stay behind after the menu.
    EXPECT_FALSE(popover->superView()->superview());
}

TEST_F(PopoverMenu, ABackdropTapOnlyDismissesAndOnlyOnce)
{
    auto popover = show(2, -1);
    ASSERT_TRUE(popover);
    EXPECT_EQ(titles(popover), (std::vector<std::string> { "EMBA", "MBA", "本科", "硕士", "博士", "其他" }));
    ASSERT_TRUE(driver.tapAt({ 300, 460 }));
    // Taps while it closes: the backdrop again, and a row.
    ASSERT_TRUE(popover->isDismissing());
    driver.tapAt({ 300, 460 });
    // The handler is called directly, so the click arrives during the closing whatever hit testing
    // would do. It must add no selection and no second dismissal.
    popover->trPopoverButtonDidClick(popover->buttonArray()[0].get());
    driver.advance(0.3);
    EXPECT_EQ(owner->events, (std::vector<std::string> { "dismiss gone" }));
}

TEST_F(PopoverMenu, ThePreHighlightedRowFollowsTheFirstTouch)
{
    struct Case {
        const char* name;
        long selected;
        std::vector<long> touches;
        std::vector<bool> expected;
    } cases[] = {
        { "none highlighted", -1, { 2 }, { false, false, false } },
        { "row 1, then a touch on row 2", 1, { 2 }, { false, false, true } },
        { "a later touch changes nothing more", 1, { 2, 0 }, { false, false, true } },
        { "out of range is none", 7, { 0 }, { false, false, false } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto popover = show(5, c.selected);
        ASSERT_TRUE(popover);
        ASSERT_EQ(popover->buttonArray().size(), 3u);
        if (c.selected == 1) {
            EXPECT_EQ(highlights(popover), (std::vector<bool> { false, true, false }));
        }
        // With row 1 highlighted, the touch on row 2 moves the highlight there and the following
        // touch on row 0 leaves it. With no row highlighted at first, a touch highlights none.
        for (long row : c.touches)
            popover->trPopoverButtonDidTouchDown(popover->buttonArray()[size_t(row)].get());
        EXPECT_EQ(highlights(popover), c.expected);
        popover->dismiss();
        driver.advance(0.3);
    }
}

TEST_F(PopoverMenu, PlacedAboveOrBelowItsPoint)
{
    auto window = driver.window();
    // The anchor covers the window from its origin, so points given in it are window points too.
    auto anchor = UIView::make({ { 0, 0 }, { 320, 480 } });
    window->addSubview(anchor);
    // The panel is 80 high and the point lies at y 200, so the centre is at 200 - 40 = 160 above
    // it and at 200 + 40 = 240 below it.
    for (auto [direction, y] : { std::pair { 0ul, 160.0 }, std::pair { 1ul, 240.0 } }) {
        auto popover = TRPopoverView::showPopoverWithIndex(3, anchor.get(), { 100, 200 }, direction, owner, -1);
        ASSERT_TRUE(popover);
        ASSERT_EQ(popover->bounds().size.height, 80);
        // Read without waiting for the animation: a scaling transform changes a view's frame but
        // not its centre or bounds.
        EXPECT_EQ(popover->center(), CGPointMake(100, y));
        popover->dismiss();
        driver.advance(0.5);
    }
    // A variant the file does not hold shows nothing.
    size_t subviews = window->subviews().size();
    EXPECT_FALSE(TRPopoverView::showPopoverWithIndex(8, anchor.get(), { 100, 200 }, 1, owner, -1));
    EXPECT_FALSE(TRPopoverView::showPopoverWithIndex(-1, anchor.get(), { 100, 200 }, 1, owner, -1));
    // A refused variant must not leave an empty backdrop in the window either.
    EXPECT_EQ(window->subviews().size(), subviews);
}

// Seeded placements of every variant, each side asked: the panel lies inside the window, on the
// asked side of its point whenever it fits there, and on the other side when only that one has
// the room. The help screens' "+" button sits at the window's right edge. TARVO_POPOVER_SEEDS
// sets how many placements.
TEST_F(PopoverMenu, EveryPanelLiesInsideTheWindow)
{
    auto window = driver.window();
    auto anchor = UIView::make({ { 0, 0 }, { 320, 480 } });
    window->addSubview(anchor);
    int placements = 120;
    // atoi gives 0 for text that is no number. That and negative counts are raised to 1, so at
    // least one random placement runs.
    if (const char* env = std::getenv("TARVO_POPOVER_SEEDS"))
        placements = std::max(1, std::atoi(env));
    // The seed is fixed and the generator's sequence is set by the standard, so a failing
    // placement comes back on the next run.
    std::mt19937 random { 79 };
    struct Placement {
        long variant;
        unsigned long direction;
        CGPoint point;
    };
    std::vector<Placement> all = { { 7, 1, { 305, 40 } }, { 4, 1, { 305, 40 } } }; // the "+" menus
    // Variants run from 1 to 7, and the points include the window's far edges, 320 and 480. Braced
    // values are evaluated from left to right, so the draws go to the variant, direction, x and y
    // in a fixed order.
    for (int i = 0; i < placements; ++i)
        all.push_back(
            { long(1 + random() % 7), random() % 2, { CGFloat(random() % 321), CGFloat(random() % 481) } });
    for (auto& p : all) {
        SCOPED_TRACE("variant " + std::to_string(p.variant) + " direction " + std::to_string(p.direction)
            + " at " + NSStringFromCGPoint(p.point));
        auto popover
            = TRPopoverView::showPopoverWithIndex(p.variant, anchor.get(), p.point, p.direction, owner, -1);
        ASSERT_TRUE(popover);
        // The frame includes the transform, so it is the panel's resting place only once the
        // opening has ended.
        driver.advance(0.5);
        CGRect panel = popover->frame();
        CGRect area = window->bounds();
        EXPECT_GE(CGRectGetMinX(panel), CGRectGetMinX(area) - 0.01) << NSStringFromCGRect(panel);
        EXPECT_LE(CGRectGetMaxX(panel), CGRectGetMaxX(area) + 0.01) << NSStringFromCGRect(panel);
        EXPECT_GE(CGRectGetMinY(panel), CGRectGetMinY(area) - 0.01) << NSStringFromCGRect(panel);
        EXPECT_LE(CGRectGetMaxY(panel), CGRectGetMaxY(area) + 0.01) << NSStringFromCGRect(panel);
        // A side fits when the panel, grown as it appears, fits there.
        CGFloat h = panel.size.height, grown = h * 0.05;
        // An 80-point panel grows by 4 points at each end. With the point at y 400, below needs
        // 400 + 80 + 4 = 484 and does not fit in 480, while above starts at 400 - 84 = 316 and
        // does.
        bool fitsBelow = p.point.y - grown >= 0 && p.point.y + h + grown <= CGRectGetMaxY(area),
             fitsAbove = p.point.y - h - grown >= 0 && p.point.y + grown <= CGRectGetMaxY(area);
        // The asked side comes first, and the other one counts only if the asked side lacks room.
        // When neither fits, just the checks against the window apply.
        if (p.direction ? fitsBelow : fitsAbove) {
            // A panel below its point touches it with its top edge, a panel above with its bottom
            // edge.
            EXPECT_NEAR(p.direction ? CGRectGetMinY(panel) : CGRectGetMaxY(panel), p.point.y, 0.01);
        } else if (p.direction ? fitsAbove : fitsBelow) {
            EXPECT_NEAR(p.direction ? CGRectGetMaxY(panel) : CGRectGetMinY(panel), p.point.y, 0.01);
        }
        popover->dismiss();
        driver.advance(0.5);
    }
}

TEST_F(PopoverMenu, TheBubblesArrowFallsOnItsPoint)
{
    // On a light page, just below the point the arrow's tip is dark, and a little to either side
    // of it the page shows: the arrow points at the point, not somewhere along the panel's edge.
    auto window = driver.window();
    auto page = UIView::make({ { 0, 0 }, { 320, 480 } });
    page->setBackgroundColor(UIColor::whiteColor());
    window->addSubview(page);
    const CGPoint point { 160, 120 };
    for (long variant = 1; variant <= 7; ++variant) {
        SCOPED_TRACE(variant);
        auto popover = TRPopoverView::showPopoverWithIndex(variant, page.get(), point, 1, owner, -1);
        ASSERT_TRUE(popover);
        driver.advance(0.5);
        // At scale 1 a pixel is a point, so the sample is taken at window coordinates, 3 points
        // below the arrow's tip.
        auto picture = window->snapshotImage(1)->CGImage();
        auto dark = [&](CGFloat dx) { return picture->pixelAt(size_t(point.x + dx), size_t(point.y + 3)).r < 128; };
        EXPECT_TRUE(dark(0));
        EXPECT_FALSE(dark(-15));
        EXPECT_FALSE(dark(15));
        popover->dismiss();
        driver.advance(0.5);
    }
}

TEST_F(PopoverMenu, ReferencePicturesOfTheBubbles)
{
    for (auto [variant, file] : { std::pair { 1l, "popover-variant-1" }, std::pair { 2l, "popover-variant-2" } }) {
        auto popover = show(variant, 1);
        auto page = UIView::make({ { 0, 0 }, { popover->bounds().size.width + 20, popover->bounds().size.height + 20 } });
        page->setBackgroundColor(UIColor::colorWithRed(0.93, 0.9, 0.84, 1));
        // The panel moves from the window to a page 20 points larger, where centring it leaves 10
        // points of page on each side.
        popover->removeFromSuperview();
        popover->setCenter({ page->bounds().size.width / 2, page->bounds().size.height / 2 });
        page->addSubview(popover);
        page->layoutIfNeeded();
        EXPECT_EQ(driver.compareWithReference(referencePath(file), page, 2), "") << file;
        // The menu is not dismissed here, so the view it left in the window is taken out by hand
        // before the next variant opens.
        popover->superView()->removeFromSuperview();
    }
}
