// The gender and date pickers in the keyboard's place, and the select view from its nib.
#include "WidgetsTestSupport.h"

#include "App/Walk/PickerFixtureScreen.h"
#include "Platform/Foundation/NSTimeZone.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIViewController.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Widgets/TRDatePicker.h"
#include "Widgets/TRGenderPickerView.h"
#include "Widgets/TRInputAccessoryView.h"
#include "Widgets/TRSelectView.h"

#include <gtest/gtest.h>

using namespace widgets_test;

namespace {

// The value is 1 for male and 0 for female, and the check marks follow it through their alpha, so
// exactly one is visible in each state tested here.
TEST(TRPickersTest, TheGenderPickerReadsMaleWithTheUpperCheckMarkThenFemale)
{
    UITestDriver driver;
    registerInterfaceFiles();
    auto form = PickerFixtureScreen::make();
    driver.setRootViewController(form);
    auto picker = form->picker;
    EXPECT_EQ(picker->frame().size.height, 122);
    EXPECT_EQ(picker->value(), 1);
    EXPECT_EQ(picker->maleCheckImageView()->alpha(), 1);
    EXPECT_EQ(picker->femaleCheckImageView()->alpha(), 0);
    EXPECT_TRUE(picker->maleCheckImageView()->image());

    // Focusing the field brings up the picker where the keyboard would be. The texts tapped below
    // can only be found once it is showing.
    ASSERT_TRUE(driver.tap(form->field));
    EXPECT_EQ(driver.compareWithReference(referencePath("gender-picker"), nullptr, 1), "");
    ASSERT_TRUE(driver.tapText("男")); // already chosen: nothing changes
    EXPECT_EQ(picker->value(), 1);
    ASSERT_TRUE(driver.tapText("女"));
    EXPECT_EQ(picker->value(), 0);
    EXPECT_EQ(picker->maleCheckImageView()->alpha(), 0);
    EXPECT_EQ(picker->femaleCheckImageView()->alpha(), 1);
    // The choice has changed the picker's value already; after this tap the field's text is
    // checked, along with its loss of focus.
    ASSERT_TRUE(driver.tapText("完成"));
    EXPECT_EQ(form->field->text(), "女");
    EXPECT_FALSE(form->field->isFirstResponder());
}

TEST(TRPickersTest, BothDatePickersWorkInTheDevicesZone)
{
    UITestDriver driver;
    // Two ways of making the picker must agree: the one without a frame has to end up with the
    // same 320x216 as the one given it.
    auto fromInit = TRDatePicker::init();
    auto fromFrame = TRDatePicker::make({ 0, 0, 320, 216 });
    for (auto& picker : { fromInit, fromFrame }) {
        EXPECT_FALSE(picker->timeZone()); // none: the device's own
        EXPECT_EQ(picker->frame().size.width, 320);
        EXPECT_EQ(picker->frame().size.height, 216);
    }
    // Drawn, it colours its first subview.
    fromInit->snapshotImage(1);
    // The snapshot above comes first because the colour is set while drawing. This check keeps
    // front() from being called on an empty list.
    ASSERT_FALSE(fromInit->subviews().empty());
    // Starting from zero means that a colour that cannot be read fails the checks below instead of
    // comparing leftover values.
    CGFloat r = 0, g = 0, b = 0, a = 0;
    fromInit->subviews().front()->backgroundColor()->getRed(&r, &g, &b, &a);
    // Scaled back to 0 to 255, with half a step of tolerance, so a component matches if it rounds
    // to the expected level.
    EXPECT_NEAR(r * 255, 237, 0.5);
    EXPECT_NEAR(g * 255, 234, 0.5);
    EXPECT_NEAR(b * 255, 227, 0.5);
}

TEST(TRPickersTest, TheSelectViewComesFromItsNib)
{
    UITestDriver driver;
    registerInterfaceFiles();
    auto row = TRSelectView::loadFromNib();
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->titleLabel());
    row->setTitle("我关注的");
    EXPECT_EQ(row->titleLabel()->text(), "我关注的");
    // The first row is still held here, so a second one cannot reuse its address and the pointers
    // can be compared.
    EXPECT_NE(TRSelectView::loadFromNib(), row); // one row per load
}

} // namespace
