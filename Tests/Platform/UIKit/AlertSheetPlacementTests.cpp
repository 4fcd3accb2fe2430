// Alerts and action sheets stay inside the window at every window size and across turns: the
// panel and its buttons lie within the window in portrait, after a turn to landscape and after
// turning back, a long message scrolls inside the panel instead of pushing the buttons off, and
// the button is then taken by a real tap where it is drawn.
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace alert_sheet_placement {

const CGSize kWindowSizes[] = { { 320, 480 }, { 320, 568 }, { 375, 667 }, { 414, 896 }, { 768, 1024 } };

std::string longText(size_t characters)
{
    // Chinese and Latin mixed, as a reply from another app may be.
    static const std::string pieces[] = { "消息", "内容", "message ", "很长", "text, " };
    std::string text;
    for (size_t i = 0; i < characters;) {
        auto& piece = pieces[i % 5];
        text += piece;
        i += piece.size() > 6 ? piece.size() : 2;
    }
    return text;
}

struct Overlay {
    std::string name;
    // Shows the overlay; answers the title of the button to tap at the end.
    std::function<std::string(UITestDriver&)> show;
};

// Whether `rect` (in `view`'s coordinates) lies inside the window, and if not, where it lies.
::testing::AssertionResult insideWindow(UITestDriver& driver, const std::shared_ptr<UIView>& view, CGRect rect)
{
    CGRect inWindow = view->convertRectToView(rect, nullptr);
    CGRect window = driver.window()->bounds();
    if (CGRectContainsRect(CGRectInset(window, -0.01, -0.01), inWindow))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << NSStringFromCGRect(inWindow) << " outside " << NSStringFromCGRect(window);
}

// Each button is on screen, or inside a scroll view whose visible part is on screen and whose
// content holds the button (reachable by scrolling).
::testing::AssertionResult reachable(UITestDriver& driver, const std::vector<std::shared_ptr<UIButton>>& buttons)
{
    for (auto& button : buttons) {
        auto scroll = std::dynamic_pointer_cast<UIScrollView>(button->superview());
        if (!scroll) {
            if (auto inside = insideWindow(driver, button, button->bounds()); !inside)
                return inside << " (button " << UITestDriver::textOf(*button) << ")";
            continue;
        }
        if (auto inside = insideWindow(driver, scroll, scroll->bounds()); !inside)
            return inside << " (scrolling rows)";
        CGRect content = { CGPointZero, scroll->contentSize() };
        if (!CGRectContainsRect(content, button->frame()))
            return ::testing::AssertionFailure() << "button " << UITestDriver::textOf(*button) << " at "
                                                 << NSStringFromCGRect(button->frame()) << " beyond the content "
                                                 << NSStringFromCGRect(content);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult placed(UITestDriver& driver)
{
    for (auto& alert : UIAlertView::visibleAlerts()) {
        if (auto inside = insideWindow(driver, alert->panel(), alert->panel()->bounds()); !inside)
            return inside << " (alert panel)";
        if (auto ok = reachable(driver, alert->buttonViews()); !ok)
            return ok;
        // The whole message is in the scrolling text's content.
        for (auto& view : driver.allViews(alert)) {
            auto label = std::dynamic_pointer_cast<UILabel>(view);
            auto scroll = label ? std::dynamic_pointer_cast<UIScrollView>(label->superview()) : nullptr;
            if (scroll && label->frame().origin.y + label->frame().size.height > scroll->contentSize().height + 0.01)
                return ::testing::AssertionFailure() << "the message ends below the scrolling text";
        }
    }
    for (auto& sheet : UIActionSheet::visibleSheets())
        if (auto ok = reachable(driver, sheet->buttonViews()); !ok)
            return ok << " (sheet)";
    return ::testing::AssertionSuccess();
}

TEST(AlertSheetPlacement, InsideTheWindowAtEverySizeAndAcrossTurns)
{
    std::vector<Overlay> overlays {
        { "short alert",
            [](UITestDriver&) {
                UIAlertView::make("信息", "网络错误", {}, "确定")->show();
                return std::string("确定");
            } },
        { "alert with a 1,024-character message",
            [](UITestDriver&) {
                UIAlertView::make("信息", longText(1024), {}, "取消", { "确定" })->show();
                return std::string("确定");
            } },
        { "alert with a long title and eight buttons",
            [](UITestDriver&) {
                UIAlertView::make(longText(300), longText(600), {}, "取消",
                    { "一", "二", "三", "四", "五", "六", "七" })
                    ->show();
                return std::string("七");
            } },
        { "sheet with a title",
            [](UITestDriver& driver) {
                UIActionSheet::make("更换头像", {}, "取消", "", { "拍照", "从相册选择" })->showInView(driver.window());
                return std::string("取消");
            } },
        { "sheet with twelve rows",
            [](UITestDriver& driver) {
                std::vector<std::string> rows;
                for (int i = 1; i <= 12; ++i)
                    rows.push_back("第" + std::to_string(i) + "项");
                UIActionSheet::make("分享到", {}, "取消", "删除", rows)->showInView(driver.window());
                return std::string("第12项");
            } },
    };
    for (CGSize size : kWindowSizes)
        for (auto& overlay : overlays)
            for (bool turnBack : { false, true }) {
                SCOPED_TRACE(overlay.name + " in " + NSStringFromCGSize(size) + (turnBack ? ", turned back" : ""));
                UITestDriver driver(size);
                UIAlertView::clearLog();
                UIActionSheet::clearLog();
                driver.setRootViewController(UIViewController::make());
                std::string button = overlay.show(driver);
                driver.settle();
                EXPECT_TRUE(placed(driver)) << "portrait";
                ASSERT_TRUE(driver.rotateTo(UIInterfaceOrientationLandscapeLeft));
                EXPECT_TRUE(placed(driver)) << "landscape";
                if (turnBack) {
                    ASSERT_TRUE(driver.rotateTo(UIInterfaceOrientationPortrait));
                    EXPECT_TRUE(placed(driver)) << "portrait again";
                }
                // The sheet's far rows come into view by scrolling; then a real tap takes the button.
                for (auto& sheet : UIActionSheet::visibleSheets())
                    for (auto& view : sheet->subviews())
                        if (auto rows = std::dynamic_pointer_cast<UIScrollView>(view))
                            rows->setContentOffset({ 0, std::max<CGFloat>(0, rows->contentSize().height - rows->bounds().size.height) });
                for (auto& alert : UIAlertView::visibleAlerts())
                    for (auto& view : driver.allViews(alert))
                        if (auto text = std::dynamic_pointer_cast<UIScrollView>(view))
                            text->setContentOffset({ 0, std::max<CGFloat>(0, text->contentSize().height - text->bounds().size.height) });
                driver.settle();
                EXPECT_TRUE(driver.tapAlertButton(button));
                EXPECT_TRUE(UIAlertView::visibleAlerts().empty());
                EXPECT_TRUE(UIActionSheet::visibleSheets().empty());
            }
}

// The long message scrolls: a drag over the text moves it, and the buttons do not move with it.
TEST(AlertSheetPlacement, ALongMessageScrollsUnderFixedButtons)
{
    UITestDriver driver({ 320, 568 });
    UIAlertView::clearLog();
    auto alert = UIAlertView::make("信息", longText(1024), {}, "确定");
    alert->show();
    driver.settle();
    auto text = driver.find<UIScrollView>(nullptr, alert);
    ASSERT_TRUE(text);
    EXPECT_GT(text->contentSize().height, text->bounds().size.height);
    CGRect before = alert->buttonViews()[0]->convertRectToView(alert->buttonViews()[0]->bounds(), nullptr);
    CGPoint mid = text->convertPointToView({ CGRectGetMidX(text->bounds()), CGRectGetMidY(text->bounds()) }, nullptr);
    ASSERT_TRUE(driver.drag(mid, { mid.x, mid.y - 150 }));
    EXPECT_GT(text->contentOffset().y, 50);
    CGRect after = alert->buttonViews()[0]->convertRectToView(alert->buttonViews()[0]->bounds(), nullptr);
    EXPECT_EQ(before, after);
    EXPECT_TRUE(driver.tapAlertButton("确定"));
    EXPECT_TRUE(UIAlertView::visibleAlerts().empty());
}

// A view the app puts on its window after an alert or sheet came up (a HUD shown on the window
// while a reply comes in) stays under it, however it was put there: the panel's buttons still
// take a real tap, as on the platform, where alerts and sheets have a window of their own.
TEST(AlertSheetPlacement, ViewsTheAppPutsOnTheWindowLaterStayUnderAlertsAndSheets)
{
    using Cover = std::function<void(UIWindow&, const std::shared_ptr<UIView>&)>;
    const std::pair<const char*, Cover> covers[] = {
        { "added", [](UIWindow& window, const std::shared_ptr<UIView>& view) { window.addSubview(view); } },
        { "added at the top index",
            [](UIWindow& window, const std::shared_ptr<UIView>& view) {
                window.insertSubviewAtIndex(view, window.subviews().size());
            } },
        { "brought to the front",
            [](UIWindow& window, const std::shared_ptr<UIView>& view) {
                window.insertSubviewAtIndex(view, 0);
                window.bringSubviewToFront(view.get());
            } },
        { "added above the panel",
            [](UIWindow& window, const std::shared_ptr<UIView>& view) {
                window.insertSubviewAboveSubview(view, window.subviews().back().get());
            } },
    };
    const std::pair<const char*, std::function<void(UITestDriver&)>> panels[] = {
        { "alert", [](UITestDriver&) { UIAlertView::make("信息", "网络错误", {}, "取消", { "确定" })->show(); } },
        { "sheet",
            [](UITestDriver& driver) {
                UIActionSheet::make("分享", {}, "取消", "分享到畅聊圈", { "分享给畅聊好友" })->showInView(driver.window());
            } },
    };
    for (auto& [panelName, show] : panels)
        for (auto& [coverName, cover] : covers) {
            SCOPED_TRACE(std::string(panelName) + ", a full-window view " + coverName);
            UITestDriver driver({ 320, 568 });
            UIAlertView::clearLog();
            UIActionSheet::clearLog();
            driver.setRootViewController(UIViewController::make());
            show(driver);
            driver.settle();
            auto hud = UIView::make(driver.window()->bounds());
            hud->setBackgroundColor(UIColor::colorWithWhite(0, 0.5));
            cover(*driver.window(), hud);
            driver.settle();
            EXPECT_EQ(hud->superview().get(), driver.window().get());
            EXPECT_TRUE(driver.tapAlertButton("取消"));
            EXPECT_TRUE(UIAlertView::visibleAlerts().empty());
            EXPECT_TRUE(UIActionSheet::visibleSheets().empty());
            // Once the panel is gone the view takes the window's touches again.
            CGPoint middle = { CGRectGetMidX(driver.window()->bounds()), CGRectGetMidY(driver.window()->bounds()) };
            EXPECT_EQ(driver.window()->hitTest(middle, nullptr), hud);
        }
}

} // namespace alert_sheet_placement
