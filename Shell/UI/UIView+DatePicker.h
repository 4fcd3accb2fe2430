// UIView(DatePicker) and UIViewController(DatePicker): a date picker laid over the bottom of the
// application's first window. Nothing takes it away again; its owner removes it.
#pragma once

#include "Platform/UIKit/UIDatePicker.h"

#include <memory>
#include <optional>

// A 320 x 300 picker at the bottom of the first window (at y -300 when there is no window, and
// then added nowhere), set to now in the fixed zone eight hours east of UTC, with the mode and
// limits given. Returns the picker.
std::shared_ptr<UIDatePicker> showDatePickerWithMode(
    UIDatePickerMode mode, std::optional<Date> minimumDate, std::optional<Date> maximumDate);
