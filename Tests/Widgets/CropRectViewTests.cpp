/*
 * Checks the crop rectangle with its eight resize handles, first by calling its delegate methods
 * directly and then through touches in a window. A drag runs as begin, any number of resizes, end;
 * the frame at the beginning is the base, and the handle's translation is measured from it. The
 * tests cover the arithmetic of ratio and least size, where the handles lie and what they catch,
 * the order of the calls to the delegate, and the rule that one handle at a time takes a touch.
 */
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "Widgets/CRCropRectView.h"

#include <gtest/gtest.h>

namespace {
class Recorder : public CRCropRectViewDelegate {
public:
    void cropRectViewDidBeginEditing(CRCropRectView*) override { events.push_back("begin"); }
    void cropRectViewEditingChanged(CRCropRectView* view) override
    {
        events.push_back("changed");
        frames.push_back(view->frame());
    }
    void cropRectViewDidEndEditing(CRCropRectView*) override { events.push_back("end"); }
    std::vector<std::string> events;
    std::vector<CGRect> frames;
};

using Handle = const std::shared_ptr<CRResizeControl>& (CRCropRectView::*)() const;

// Runs one drag of `handle` by `translation` through the delegate calls a pan makes.
CGRect resize(CRCropRectView& view, Handle handle, CGPoint translation)
{
    // The handle is given as a pointer to its accessor, so the table of cases can name handles
    // before a view exists.
    auto& control = (view.*handle)();
    view.resizeControlViewDidBeginResizing(control.get());
    // The translation has to be set before the resize call that reads it, and after the begin call
    // that fixes the start rectangle.
    control->setTranslation(translation);
    view.resizeControlViewDidResize(control.get());
    view.resizeControlViewDidEndResizing(control.get());
    return view.frame();
}
}

// All cases start from x 50 to 250 and y 60 to 160. With the ratio kept, the larger movement
// leads: 40 to the right gives width 240 and so height 120; for the bottom-left corner the 20 down
// gives height 120, so width 240, and with the right side held at 250 the left side lands on 10.
// Without the ratio, the top edge 12 down leaves 88, exactly the least height.
TEST(CRCropRectView, HandlesResizeFromTheStartRectangle)
{
    struct Case {
        const char* name;
        Handle handle;
        CGPoint translation;
        bool keepRatio;
        CGRect expected;
    } cases[] = {
        { "right edge, ratio kept", &CRCropRectView::rightEdgeView, { 40, 0 }, true, { { 50, 60 }, { 240, 120 } } },
        { "top-left corner, ratio kept", &CRCropRectView::topLeftCornerView, { -20, -5 }, true, { { 30, 50 }, { 220, 110 } } },
        { "top-right corner, ratio kept", &CRCropRectView::topRightCornerView, { 20, -5 }, true, { { 50, 50 }, { 220, 110 } } },
        { "bottom-left corner, height basis", &CRCropRectView::bottomLeftCornerView, { -5, 20 }, true, { { 10, 60 }, { 240, 120 } } },
        { "top edge, free", &CRCropRectView::topEdgeView, { 7, 12 }, false, { { 50, 72 }, { 200, 88 } } },
        { "bottom edge, free", &CRCropRectView::bottomEdgeView, { 0, 30 }, false, { { 50, 60 }, { 200, 130 } } },
        { "left edge, free", &CRCropRectView::leftEdgeView, { 15, 3 }, false, { { 65, 60 }, { 185, 100 } } },
        // Below the 88-point minimum the right side stays where it is.
        { "right edge to width 60", &CRCropRectView::rightEdgeView, { -140, 0 }, false, { { 162, 60 }, { 88, 100 } } },
        { "left edge to width 60", &CRCropRectView::leftEdgeView, { 140, 0 }, false, { { 162, 60 }, { 88, 100 } } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = CRCropRectView::make({ { 50, 60 }, { 200, 100 } });
        view->setKeepingAspectRatio(c.keepRatio);
        if (c.keepRatio) {
            // The ratio is height over width, 100 / 200, and not the other way round.
            EXPECT_EQ(view->fixedAspectRatio(), 0.5);
        }
        CGRect got = resize(*view, c.handle, c.translation);
        EXPECT_EQ(got, c.expected) << NSStringFromCGRect(got);
    }
}

TEST(CRCropRectView, HandlesSitOnTheCornersAndEdgesAndOnlyThemTakeTouches)
{
    auto view = CRCropRectView::make({ { 0, 0 }, { 200, 100 } });
    view->layoutIfNeeded();
    // A handle is 44 points square and centred on its corner, so it reaches 22 points to either
    // side. An edge handle fills what the corners leave: 200 - 44 = 156 along the top and 100 - 44
    // = 56 down the side.
    EXPECT_EQ(view->topLeftCornerView()->frame(), CGRectMake(-22, -22, 44, 44));
    EXPECT_EQ(view->bottomRightCornerView()->frame(), CGRectMake(178, 78, 44, 44));
    EXPECT_EQ(view->topEdgeView()->frame(), CGRectMake(22, -22, 156, 44));
    EXPECT_EQ(view->rightEdgeView()->frame(), CGRectMake(178, 22, 44, 56));
    // This point lies 10 points outside the view's bounds and is still caught, because the outer
    // half of the handle takes touches too. In the middle, between y 22 and 78, no handle is hit
    // and the view lets the touch through.
    EXPECT_EQ(view->hitTest({ 100, -10 }, nullptr), view->topEdgeView());
    EXPECT_EQ(view->hitTest({ -15, 105 }, nullptr), view->bottomLeftCornerView());
    EXPECT_FALSE(view->hitTest({ 100, 52 }, nullptr));
    EXPECT_TRUE(view->showsGridMajor());
    EXPECT_FALSE(view->showsGridMinor());
    EXPECT_EQ(CRResizeControl::make()->frame(), CGRectMake(0, 0, 44, 44));
}

TEST(CRCropRectView, DraggedByTheDriver)
{
    UITestDriver driver({ 320, 480 });
    auto view = CRCropRectView::make({ { 60, 100 }, { 200, 100 } });
    auto recorder = std::make_shared<Recorder>();
    view->setDelegate(recorder);
    view->setKeepingAspectRatio(true);
    driver.window()->addSubview(view);
    view->layoutIfNeeded();

    // The right edge handle, dragged 40 points right.
    ASSERT_TRUE(driver.drag({ 260, 150 }, { 300, 150 }));
    ASSERT_GE(recorder->events.size(), 3u);
    EXPECT_EQ(recorder->events.front(), "begin");
    EXPECT_EQ(recorder->events.back(), "end");
    // The handle's translation adds the movement seen when the pan was recognised.
    CGFloat start = view->rightEdgeView()->startPoint().x;
    // The height is expected as half the width, since the ratio of 200 by 100 is locked. Had the
    // pan started with no movement seen, the width would be 240 and the height 120.
    CGFloat width = 200 + start + 40;
    EXPECT_EQ(view->frame(), CGRectMake(60, 100, width, width / 2)) << NSStringFromCGRect(view->frame());
}

TEST(CRCropRectView, AHandleTrackingATouchKeepsOtherTouchesOut)
{
    UITestDriver driver({ 320, 480 });
    auto view = CRCropRectView::make({ { 60, 100 }, { 200, 100 } });
    driver.window()->addSubview(view);
    view->layoutIfNeeded();
    // Sends one finger per event, so each of the two touches can be moved through its phases on
    // its own.
    auto send = [&](const std::shared_ptr<UITouch>& touch, CGPoint p, UITouchPhase phase) {
        touch->setPhase(phase);
        touch->setLocation(p, 0);
        auto event = UIEvent::make();
        event->setTouches({ touch }, 0);
        driver.window()->sendEvent(event.get());
    };
    // A finger on the right edge handle, then a second one on the left edge handle.
    auto first = UITouch::make(), second = UITouch::make();
    send(first, { 260, 150 }, UITouchPhaseBegan);
    EXPECT_EQ(first->view(), view->rightEdgeView());
    send(second, { 60, 150 }, UITouchPhaseBegan);
    // No view at all, not even the crop rectangle itself: while the right handle is tracking, the
    // other handles are closed to new touches.
    EXPECT_FALSE(second->view());
    send(second, { 60, 150 }, UITouchPhaseEnded);
    send(first, { 260, 150 }, UITouchPhaseEnded);
    // Once the first is lifted, the left handle takes touches again.
    auto third = UITouch::make();
    send(third, { 60, 150 }, UITouchPhaseBegan);
    EXPECT_EQ(third->view(), view->leftEdgeView());
    send(third, { 60, 150 }, UITouchPhaseEnded);
}
