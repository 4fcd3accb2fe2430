/*
 * Checks two UIKit helpers: the string key made from an index path, and a date picker's placement
 * and settings with and without a window.
 */
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Shell/NSIndexPath+StringForCollection.h"
#include "Shell/UI/UIView+DatePicker.h"

#include <gtest/gtest.h>

TEST(Categories, IndexPathsAsCollectionKeys)
{
    // The row is passed first but the section leads the key, so row 10 of section 2 gives 2-10.
    EXPECT_EQ(stringForCollection(NSIndexPath::indexPathForRow(10, 2)), "2-10");
    EXPECT_EQ(stringForCollection(NSIndexPath::indexPathForRow(0, 0)), "0-0");
}

TEST(Categories, DatePickerLiesOverTheBottomOfTheFirstWindow)
{
    auto minimum = Date::now().dateByAddingTimeInterval(-86400),
         maximum = Date::now().dateByAddingTimeInterval(86400);
    {
        // Scoped to this block, so the driver is gone before the windowless case below.
        UITestDriver driver(CGSize { 320, 568 });
        auto picker = showDatePickerWithMode(UIDatePickerModeDate, minimum, maximum);
        EXPECT_EQ(picker->superview(), driver.window());
        EXPECT_EQ(picker->frame(), CGRectMake(0, 568 - 300, 320, 300));
        EXPECT_EQ(picker->datePickerMode(), UIDatePickerModeDate);
        // Ends the test on a missing zone, as the next line dereferences it.
        ASSERT_TRUE(picker->timeZone());
        EXPECT_EQ(picker->timeZone()->secondsFromGMTForDate(Date::now()), 8 * 3600);
        EXPECT_EQ(picker->minimumDate(), std::optional<Date>(minimum));
        EXPECT_EQ(picker->maximumDate(), std::optional<Date>(maximum));
        EXPECT_LE(std::abs(picker->date().timeIntervalSince1970 - Date::now().timeIntervalSince1970), 60);
    }
    // No window: placed above the screen and added nowhere.
    auto orphan = showDatePickerWithMode(UIDatePickerModeTime, std::nullopt, std::nullopt);
    // Same sum as above with a height of 0: 0 - 300.
    EXPECT_EQ(orphan->frame().origin.y, -300);
    EXPECT_FALSE(orphan->superview());
}
