// The popover's row button: the dark rectangle only while pressed, and its two reports.
#include "WidgetsTestSupport.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UILabel.h"
#include "Widgets/TRPopoverButton.h"

#include <gtest/gtest.h>

using namespace widgets_test;

namespace {

// Both reports go into one list so that their order can be checked. The highlight is read inside
// the touch-down call, because it is hidden again by the time the driver's tap returns.
class RecordingPopover final : public TRPopoverButtonDelegate {
public:
    void trPopoverButtonDidClick(TRPopoverButton*) override { events.push_back("click"); }
    void trPopoverButtonDidTouchDown(TRPopoverButton* button) override
    {
        events.push_back("down");
        highlightedAtTouchDown = !button->highlightView()->isHidden();
    }
    std::vector<std::string> events;
    bool highlightedAtTouchDown { false };
};

// A row as the popover's nib builds it: the button with its label, woken after the outlets.
std::shared_ptr<TRPopoverButton> row(const std::string& title)
{
    // The label must be both a subview and the button's text label before the button is woken,
    // since the highlight is expected directly below it among the subviews.
    auto button = TRPopoverButton::make({ 0, 0, 120, 40 });
    auto label = UILabel::make({ 10, 0, 100, 40 });
    label->setText(title);
    label->setTextColor(UIColor::whiteColor());
    button->addSubview(label);
    button->setTextLabel(label);
    button->awakeFromNib();
    return button;
}

TEST(TRPopoverButtonTest, ShowsTheDarkRectangleOnlyWhileHighlighted)
{
    auto button = row("最新");
    auto highlight = button->highlightView();
    ASSERT_TRUE(highlight);
    // The highlight is inset by 1 point on each side of the 120x40 button: it starts at x 1 and
    // measures 120 - 2 = 118 by 40 - 2 = 38.
    EXPECT_EQ(highlight->frame().origin.x, 1);
    EXPECT_EQ(highlight->frame().size.width, 118);
    EXPECT_EQ(highlight->frame().size.height, 38);
    // Directly below the label.
    auto& subviews = button->subviews();
    auto at = std::find(subviews.begin(), subviews.end(), highlight);
    ASSERT_NE(at, subviews.end());
    // Later subviews are drawn over earlier ones, so having the label next keeps the title
    // readable on top of the dark rectangle. The cast gives both sides the same pointer type.
    EXPECT_EQ(*(at + 1), std::static_pointer_cast<UIView>(button->textLabel()));
    EXPECT_TRUE(highlight->isHidden());
    // Sets the state directly, without a touch, so this test needs neither a window nor a
    // delegate.
    button->setHighlighted(true);
    EXPECT_FALSE(highlight->isHidden());
    button->setHighlighted(false);
    EXPECT_TRUE(highlight->isHidden());
}

TEST(TRPopoverButtonTest, ReportsTouchDownThenClickToItsDelegate)
{
    UITestDriver driver;
    auto button = row("热门");
    driver.window()->addSubview(button);
    auto popover = std::make_shared<RecordingPopover>();
    button->setDelegate(popover);
    ASSERT_TRUE(driver.tap(button));
    EXPECT_EQ(popover->events, (std::vector<std::string> { "down", "click" }));
    EXPECT_TRUE(popover->highlightedAtTouchDown);
    EXPECT_TRUE(button->highlightView()->isHidden());

    popover.reset(); // a popover that has gone hears nothing
    // With the recorder gone, what remains to check is that the tap itself still goes through.
    EXPECT_TRUE(driver.tap(button));
}

}
