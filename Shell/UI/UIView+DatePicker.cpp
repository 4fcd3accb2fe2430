/*
 * Builds a date picker from the first window's height, sets it up and attaches it there when a
 * window exists.
 */
#include "Shell/UI/UIView+DatePicker.h"

#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIWindow.h"

std::shared_ptr<UIDatePicker> showDatePickerWithMode(
    UIDatePickerMode mode, std::optional<Date> minimumDate, std::optional<Date> maximumDate)
{
    auto windows = UIApplication::sharedApplication()->windows();
    auto window = windows.empty() ? nullptr : windows.front();
    CGFloat height = window ? window->frame().size.height : 0;
    // The top edge is 300 above the window's bottom: a window 568 high puts it at y 268.
    auto picker = UIDatePicker::make(CGRectMake(0, height - 300, 320, 300));
    picker->setDate(Date::now());
    picker->setTimeZone(NSTimeZone::timeZoneForSecondsFromGMT(8 * 3600));
    picker->setDatePickerMode(mode);
    picker->setMinimumDate(minimumDate);
    picker->setMaximumDate(maximumDate);
    if (window)
        window->addSubview(picker);
    return picker;
}
