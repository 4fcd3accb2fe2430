// The arrow popover over a screen: placement, taps, dismissal, state views and its pictures.
#include "WidgetsTestSupport.h"

#include "Platform/Graphics/NSString+UIKitAdditions.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIViewController.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Widgets/BXPopoverView.h"
#include "Widgets/TRSelectView.h"
#include "Widgets/TRWidgetImages.h"

#include "Platform/UIKit/UIKitGeometry.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace widgets_test;

namespace {

// Selections are kept as a list and dismissals as a count, so a test can tell a repeated report
// from a single one.
class RecordingPopoverDelegate final : public BXPopoverViewDelegate {
public:
    void popoverViewDidSelectItemAtIndex(BXPopoverView*, long index) override { selected.push_back(index); }
    void popoverViewDidDismiss(BXPopoverView*) override { ++dismissed; }
    std::vector<long> selected;
    int dismissed { 0 };
};

class PopoverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Interface files have to be registered before a test loads a view from one, as the
        // TRSelectView rows do.
        registerInterfaceFiles();
        screen = UIViewController::make();
        driver.setRootViewController(screen);
        // A plain mid-tone fills the screen, so the edges of the box and its arrow stand out in
        // the reference pictures.
        screen->view()->setBackgroundColor(UIColor::colorWithRed(0.55, 0.45, 0.38, 1));
    }
    std::shared_ptr<UIView> host() { return screen->view(); }
    CGPoint windowPoint(const std::shared_ptr<BXPopoverView>& popover, const std::shared_ptr<UIView>& item) const
    {
        (void)popover;
        // A null view converts to window coordinates, where the driver taps. The item's bounds are
        // converted, not its frame, because the frame is relative to its parent.
        CGRect f = item->convertRectToView(item->bounds(), nullptr);
        return { CGRectGetMidX(f), CGRectGetMidY(f) };
    }

    UITestDriver driver;
    std::shared_ptr<UIViewController> screen;
    std::shared_ptr<RecordingPopoverDelegate> delegate = std::make_shared<RecordingPopoverDelegate>();
};

TEST_F(PopoverTest, TheArrowIsClampedAndTheBoxStaysTenPointsInside)
{
    struct Case {
        CGFloat x;
        CGFloat arrowX;
    };
    // The arrow stays at least 31 points from either side of the 320-point screen: 5 becomes 31,
    // 315 becomes 289, and 160 is far enough in to stay.
    for (Case c : { Case { 5, 31 }, Case { 315, 320 - 31 }, Case { 160, 160 } }) {
        SCOPED_TRACE(c.x);
        auto popover = BXPopoverView::showPopoverAtPointInViewWithStringArrayDelegate({ c.x, 300 }, host(),
            { "最新发布的互助信息", "我关注的" }, delegate);
        EXPECT_EQ(popover->arrowPoint().x, c.arrowX);
        // The box has its own limit of 10 points from each edge, so it must lie between 10 and 310
        // even when the arrow is pushed to its limit.
        EXPECT_GE(popover->boxFrame().origin.x, 10);
        EXPECT_LE(CGRectGetMaxX(popover->boxFrame()), 310);
        popover->dismiss(false);
    }
}

TEST_F(PopoverTest, OpensBelowWhenThereIsNoRoomAbove)
{
    auto text = "下午三点在会议室集合";
    auto high = BXPopoverView::showPopoverAtPointInViewWithTextDelegate({ 160, 60 }, host(), text, delegate);
    // Taken from the first popover to work out the second one's position. Both show the same text,
    // so the content height is the same.
    CGFloat contentHeight = high->contentView()->frame().size.height;
    EXPECT_FALSE(high->isAbove());
    // The box begins 12 points from the touched point, on either side: below it starts at 72, and
    // above it ends 12 points short of the point.
    EXPECT_EQ(high->boxFrame().origin.y, 60 + 12);
    high->dismiss(false);
    // Exactly enough room above: content height + 62.
    auto low = BXPopoverView::showPopoverAtPointInViewWithTextDelegate({ 160, contentHeight + 62 }, host(), text, delegate);
    EXPECT_TRUE(low->isAbove());
    EXPECT_EQ(CGRectGetMaxY(low->boxFrame()), contentHeight + 62 - 12);
    low->dismiss(false);
}

// Seeded placements of string lists of every length over the whole screen: the box and every
// item lie inside the overlay, the box sits on the side of its arrow, and it goes below only
// where it fits there or has more room than above. TARVO_POPOVER_SEEDS sets how many.
TEST_F(PopoverTest, EveryItemIsOnScreenWhereverThePopoverOpens)
{
    int placements = 120;
    // Text that is not a number reads as 0, and the maximum turns that into one placement, so the
    // loop runs at least once.
    if (const char* env = std::getenv("TARVO_POPOVER_SEEDS"))
        placements = std::max(1, std::atoi(env));
    // A fixed seed repeats the same lists and points on every run, so the count and point in a
    // failure trace lead back to the same case.
    std::mt19937 random { 400 };
    const std::vector<std::string> words
        = { "最新发布", "我关注的", "全部", "需求", "供给", "讨论区的话题", "A", "会员之间的互助" };
    for (int i = 0; i < placements; ++i) {
        // Between 1 and 12 items. Words are drawn with repeats, so equal captions can occur in one
        // list.
        std::vector<std::string> items(1 + random() % 12);
        for (auto& item : items)
            item = words[random() % words.size()];
        // Both ends are included: x runs from 0 to 320 and y from 0 to 568, so the screen's edges
        // and corners are tried as well.
        CGPoint point { CGFloat(random() % 321), CGFloat(random() % 569) };
        SCOPED_TRACE(std::to_string(items.size()) + " items at " + NSStringFromCGPoint(point));
        auto popover
            = BXPopoverView::showPopoverAtPointInViewWithStringArrayDelegate(point, host(), items, delegate);
        ASSERT_TRUE(popover);
        // Every item stays on screen at every frame of the appearance, which grows the overlay
        // past its size about the arrow.
        CGRect screenArea = driver.window()->bounds();
        // 24 frames of 1/60 second are 0.4 seconds, longer than the 0.3 that other tests allow for
        // the appearance, so the last frames see the popover at rest.
        for (int frame = 0; frame < 24; ++frame) {
            driver.advance(1.0 / 60);
            for (auto& item : popover->subviewsArray()) {
                CGRect f = item->convertRectToView(item->bounds(), nullptr);
                // The negative inset enlarges the screen by a hundredth of a point, so rounding in
                // the scaled frames does not count as leaving it.
                ASSERT_TRUE(CGRectContainsRect(CGRectInset(screenArea, -0.01, -0.01), f))
                    << NSStringFromCGRect(f) << " at frame " << frame;
            }
        }
        CGRect area = popover->bounds();
        CGRect box = popover->boxFrame();
        EXPECT_TRUE(CGRectContainsRect(area, box)) << NSStringFromCGRect(box);
        for (auto& item : popover->subviewsArray()) {
            // Converted to the popover's own coordinates, the space its bounds and box frame are
            // in. The loop above used the window because the overlay itself was being scaled.
            CGRect f = item->convertRectToView(item->bounds(), popover.get());
            EXPECT_TRUE(CGRectContainsRect(area, f)) << NSStringFromCGRect(f);
        }
        CGFloat arrowY = popover->arrowPoint().y;
        if (popover->isAbove()) {
            EXPECT_LE(CGRectGetMinY(box), arrowY);
        } else {
            EXPECT_GE(CGRectGetMaxY(box), arrowY);
        }
        // Looks only at boxes opened below that do not fit there. In an area 568 high with the
        // arrow at 200, a 400-point box has 356 points below and is accepted, since 368 is more
        // than the 200 above; with the arrow at 300 it would fail, 268 against 300.
        if (!popover->isAbove() && CGRectGetMaxY(area) - (arrowY + 12) < box.size.height) {
            EXPECT_GE(CGRectGetMaxY(area) - arrowY, arrowY - CGRectGetMinY(area)) << "below without the room";
        }
        popover->dismiss(false);
    }
}

TEST_F(PopoverTest, AZeroHeightTitleGivesNoBandAndItemsFromTheTop)
{
    auto popover = BXPopoverView::showPopoverAtPointInViewWithTitleWithStringArrayDelegate({ 160, 300 }, host(), "", { "一", "二" }, delegate);
    EXPECT_FALSE(popover->titleView());
    // With no title band the content starts right at the box's 10-point inner margin.
    EXPECT_EQ(popover->contentView()->frame().origin.y, popover->boxFrame().origin.y + 10);
    EXPECT_EQ(popover->subviewsArray().front()->frame().origin.y, 10 + 0 * 1); // the empty title's own 10
    popover->dismiss(false);
}

TEST_F(PopoverTest, GapTapsDoNothingAndAnOutsideTapDismissesOnce)
{
    auto first = UIView::make({ 0, 0, 120, 30 });
    auto second = UIView::make({ 0, 0, 120, 30 });
    auto popover = BXPopoverView::showPopoverAtPointInViewWithViewArrayDelegate({ 160, 300 }, host(), { first, second }, delegate);
    driver.advance(0.3);
    CGRect a = first->convertRectToView(first->bounds(), nullptr);
    // Five points under the first item is the middle of the gap. The tap lands inside the box but
    // on no item, so it must neither select nor dismiss.
    ASSERT_TRUE(driver.tapAt({ CGRectGetMidX(a), CGRectGetMaxY(a) + 5 })); // the 10-point gap
    EXPECT_TRUE(delegate->selected.empty());
    EXPECT_TRUE(popover->superview());
    ASSERT_TRUE(driver.tapAt(windowPoint(popover, second)));
    EXPECT_EQ(delegate->selected, (std::vector<long> { 1 }));
    EXPECT_TRUE(popover->superview()); // the delegate dismisses, not the popover

    // This point is outside the box, so it starts the animated dismissal.
    ASSERT_TRUE(driver.tapAt({ 20, 40 }));
    driver.advance(0.1);
    driver.tapAt({ 20, 40 }); // during the 0.3-s dismissal
    // The report comes when the animation ends, so a third of the way through the count is still
    // 0.
    EXPECT_EQ(delegate->dismissed, 0);
    // The time since the first outside tap is now 0.35 seconds. Had the second tap started the 0.3
    // seconds afresh, the end would be at 0.4 and the count still 0.
    driver.advance(0.25);
    EXPECT_EQ(delegate->dismissed, 1);
    EXPECT_FALSE(popover->superview());
    // A further second gives a second report, if the extra tap had queued one, time to arrive.
    driver.advance(1);
    EXPECT_EQ(delegate->dismissed, 1);
}

TEST_F(PopoverTest, ButtonItemsReportOnce)
{
    auto popover = BXPopoverView::showPopoverAtPointInViewWithStringArrayDelegate({ 160, 300 }, host(), { "全部", "需求", "供给" }, delegate);
    driver.advance(0.3);
    ASSERT_TRUE(driver.tapText("需求"));
    EXPECT_EQ(delegate->selected, (std::vector<long> { 1 }));
    // Without animation the dismissal is reported inside the call, so the count is right with no
    // time advanced.
    popover->dismiss(false);
    EXPECT_EQ(delegate->dismissed, 1);
}

TEST_F(PopoverTest, TheHelpListsSelectViews)
{
    BXPopoverView::Views rows;
    for (auto title : { "全部", "我发布的", "我关注的" }) {
        // Rows are full views, not captions. A tap on the text within a row has to be reported as
        // the index of that row in the list.
        auto row = TRSelectView::loadFromNib();
        row->setTitle(title);
        rows.push_back(row);
    }
    auto popover = BXPopoverView::showPopoverAtPointInViewWithViewArrayDelegate({ 160, 70 }, host(), rows, delegate);
    driver.advance(0.3);
    EXPECT_FALSE(popover->titleView());
    ASSERT_TRUE(driver.tapText("我关注的"));
    EXPECT_EQ(delegate->selected, (std::vector<long> { 2 }));
}

TEST_F(PopoverTest, AShortPictureListShowsTheLaterItemsWithTheirCaptionOnly)
{
    auto popover = BXPopoverView::showPopoverAtPointInViewWithStringArrayWithImageArrayDelegate({ 160, 300 }, host(), { "成功", "失败", "其他" },
        { TRWidgetImageNamed("success") }, delegate);
    ASSERT_EQ(popover->subviewsArray().size(), 3u);
    // The first item has a picture above or beside its caption and is taller. The third has no
    // matching picture, yet it must still be listed and simply take less height.
    EXPECT_GT(popover->subviewsArray()[0]->frame().size.height, popover->subviewsArray()[2]->frame().size.height);
    popover->dismiss(false);
}

TEST_F(PopoverTest, AGoneDelegateHearsNothing)
{
    std::shared_ptr<BXPopoverView> popover;
    {
        // The test's only reference to this delegate ends with the block, before the item is
        // tapped. Selection and dismissal must then run with nobody to tell.
        auto screenDelegate = std::make_shared<RecordingPopoverDelegate>();
        popover = BXPopoverView::showPopoverAtPointInViewWithStringArrayDelegate({ 160, 300 }, host(), { "一" }, screenDelegate);
    }
    driver.advance(0.3);
    ASSERT_TRUE(driver.tapText("一"));
    ASSERT_TRUE(driver.tapAt({ 20, 40 }));
    // Just past the 0.3-second dismissal. The popover must leave its parent even when no delegate
    // hears of it.
    driver.advance(0.31);
    EXPECT_FALSE(popover->superview());
}

TEST_F(PopoverTest, StateMarksAndTheirPlace)
{
    for (bool titled : { false, true }) {
        SCOPED_TRACE(titled);
        auto popover = titled ? BXPopoverView::showPopoverAtPointInViewWithTitleWithTextDelegate({ 160, 300 }, host(), "上传", "正在上传照片", delegate)
                              : BXPopoverView::showPopoverAtPointInViewWithTextDelegate({ 160, 300 }, host(), "正在上传照片", delegate);
        // Called before the appearance has run, so the mark has to end in the right place although
        // both happen in the same 0.3 seconds.
        popover->showError();
        driver.advance(0.3);
        // The mark is added last and so is the last subview; anything put on top of it later would
        // break this lookup.
        auto mark = std::dynamic_pointer_cast<UIImageView>(popover->contentView()->subviews().back());
        ASSERT_TRUE(mark);
        CGRect b = popover->contentView()->bounds();
        // The mark starts 20 points above the middle, and a title moves it down by 20. For content
        // 100 points high that is y 30 without a title and 50 with one.
        EXPECT_EQ(mark->frame().origin.y, CGRectGetMidY(b) - 20 + (titled ? 20 : 0));
        EXPECT_EQ(mark->alpha(), 1);
        // The original text is hidden through its opacity and stays in the list of items.
        EXPECT_EQ(popover->subviewsArray().front()->alpha(), 0);
        popover->dismiss(false);
    }
}

TEST_F(PopoverTest, AStateMessageFitsWhereTheTitleWas)
{
    struct Case {
        const char* message;
        std::function<void(BXPopoverView&, const std::string&)> show;
    };
    // Three different calls put their message where the title was, so the same fitting rules are
    // checked for each.
    const Case cases[] = {
        { "正在提交您的选择", [](BXPopoverView& p, const std::string& m) { p.showActivityIndicatorWithMessage(m); } },
        { "已提交", [](BXPopoverView& p, const std::string& m) { p.hideActivityIndicatorWithMessage(m); } },
        { "照片已保存到相册", [](BXPopoverView& p, const std::string& m) { p.showImageWithMessage(TRWidgetImageNamed("success"), m); } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto popover = BXPopoverView::showPopoverAtPointInViewWithTitleWithStringArrayDelegate({ 160, 400 }, host(), "筛选", { "全部", "需求" }, delegate);
        driver.advance(0.3);
        // Taken before the message changes the box, to show that a box growing for a longer text
        // does not move its arrow.
        CGPoint arrow = popover->arrowPoint();
        c.show(*popover, c.message);
        driver.advance(0.5);
        auto title = std::dynamic_pointer_cast<UILabel>(popover->titleView());
        ASSERT_TRUE(title);
        EXPECT_EQ(title->text(), c.message);
        // The label must be at least as wide as its text measures in the same font, or the message
        // would be cut.
        EXPECT_GE(title->frame().size.width, sizeWithFont(c.message, title->font()).width);
        // Inside the box, and the box still points where it did.
        CGRect box = popover->boxFrame();
        CGRect label = title->convertRectToView(title->bounds(), popover.get());
        EXPECT_GE(label.origin.x, box.origin.x);
        EXPECT_LE(CGRectGetMaxX(label), CGRectGetMaxX(box));
        EXPECT_EQ(popover->arrowPoint().x, arrow.x);
        EXPECT_EQ(popover->arrowPoint().y, arrow.y);
        popover->dismiss(false);
    }
}

// A state message wider than the screen keeps the box inside the host less its margins; the
// message is cut at its end, never at the host's left edge.
TEST_F(PopoverTest, AStateMessageWiderThanTheScreenKeepsTheBoxInside)
{
    const std::string message = "正在提交您的选择，请稍候片刻，马上就好，不要离开这个页面";
    // Makes sure the message really is wider than the 320-point screen. With a shorter one the
    // checks below would pass without testing the limit.
    ASSERT_GT(sizeWithFont(message, UIFont::fontWithName("HelveticaNeue-Bold", 16)).width, 320);
    for (CGFloat x : { 40.0, 160.0, 300.0 }) {
        SCOPED_TRACE(x);
        auto popover = BXPopoverView::showPopoverAtPointInViewWithTitleWithStringArrayDelegate({ x, 400 }, host(), "筛选", { "全部", "需求" }, delegate);
        driver.advance(0.3);
        popover->showActivityIndicatorWithMessage(message);
        driver.advance(0.5);
        CGRect box = popover->boxFrame();
        EXPECT_GE(box.origin.x, 10);
        EXPECT_LE(CGRectGetMaxX(box), host()->bounds().size.width - 10);
        auto title = std::dynamic_pointer_cast<UILabel>(popover->titleView());
        ASSERT_TRUE(title);
        // The label keeps the full message; only its drawing is cut to the width it gets.
        EXPECT_EQ(title->text(), message);
        CGRect label = title->convertRectToView(title->bounds(), popover.get());
        // The label also keeps 10 points from both sides of the box, so it cannot reach out
        // through the host's left edge.
        EXPECT_GE(label.origin.x, box.origin.x + 10);
        EXPECT_LE(CGRectGetMaxX(label), CGRectGetMaxX(box) - 10);
        popover->dismiss(false);
    }
}

TEST_F(PopoverTest, Pictures)
{
    auto above = BXPopoverView::showPopoverAtPointInViewWithTitleWithStringArrayDelegate({ 160, 400 }, host(), "筛选", { "全部", "需求", "供给" }, delegate);
    driver.advance(0.3);
    EXPECT_TRUE(above->isAbove());
    // The whole host is compared, popover included, so a change of position shows as well as a
    // change of look. Each picture is taken after a pause that lets the animation settle.
    EXPECT_EQ(driver.compareWithReference(referencePath("popover-above"), host(), 1), "");
    above->showActivityIndicatorWithMessage("正在提交");
    driver.advance(0.3);
    EXPECT_TRUE(above->activityIndicator()->isAnimating());
    EXPECT_EQ(driver.compareWithReference(referencePath("popover-activity"), host(), 1), "");
    // The same popover moves on from the activity state. Hiding the indicator sets the new
    // message, and the success mark then takes its place; the indicator must be gone by the time
    // of the picture.
    above->hideActivityIndicatorWithMessage("已提交");
    above->showSuccess();
    driver.advance(0.3);
    EXPECT_FALSE(above->activityIndicator());
    EXPECT_EQ(driver.compareWithReference(referencePath("popover-success"), host(), 1), "");
    above->dismiss(false);

    // At y 80 there is too little room above for a title and text, so this covers the picture with
    // the arrow at the top of the box.
    auto below = BXPopoverView::showPopoverAtPointInViewWithTitleWithTextDelegate({ 60, 80 }, host(), "提示", "长按照片可以保存到相册", delegate);
    driver.advance(0.3);
    EXPECT_FALSE(below->isAbove());
    EXPECT_EQ(driver.compareWithReference(referencePath("popover-below"), host(), 1), "");
    below->dismiss(false);
}

}
