// UIDatePicker: a date, a mode and an optional time zone, with value-changed when the date is
// picked (the test driver sets it). Its first subview is its background.
#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/NSTimeZone.h"
#include "Platform/UIKit/UIControl.h"

#include <optional>

enum UIDatePickerMode { UIDatePickerModeTime, UIDatePickerModeDate, UIDatePickerModeDateAndTime, UIDatePickerModeCountDownTimer };

// Open to subclasses (a picker that colours its background when drawn).
class UIDatePicker : public UIControl {
public:
    static std::shared_ptr<UIDatePicker> make(CGRect frame = CGRectMake(0, 0, 320, 216));

    Date date() const { return _date; }
    void setDate(Date date, bool animated = false);
    UIDatePickerMode datePickerMode() const { return _mode; }
    void setDatePickerMode(UIDatePickerMode mode) { _mode = mode; }
    // No zone means the device's.
    std::optional<NSTimeZone> timeZone() const { return _timeZone; }
    void setTimeZone(std::optional<NSTimeZone> zone) { _timeZone = std::move(zone); }
    std::optional<Date> minimumDate() const { return _minimumDate; }
    void setMinimumDate(std::optional<Date> date) { _minimumDate = date; }
    std::optional<Date> maximumDate() const { return _maximumDate; }
    void setMaximumDate(std::optional<Date> date) { _maximumDate = date; }
    // What a person's spin of the wheels does: the date changes (within the limits) and
    // value-changed is sent.
    void pickDate(Date date);

protected:
    UIDatePicker() = default;
    void initWithFrame(CGRect frame) override;

private:
    Date _date { Date::now() };
    UIDatePickerMode _mode { UIDatePickerModeDateAndTime };
    std::optional<NSTimeZone> _timeZone;
    std::optional<Date> _minimumDate;
    std::optional<Date> _maximumDate;
};
