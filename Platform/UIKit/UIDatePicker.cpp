/*
 * Builds the picker over a white background that resizes with it, and keeps the date within the
 * optional limits. pickDate goes through setDate before it sends value-changed, so actions read
 * the limited date.
 */
#include "Platform/UIKit/UIDatePicker.h"

#include "Platform/Graphics/UIColor.h"

std::shared_ptr<UIDatePicker> UIDatePicker::make(CGRect frame)
{
    auto picker = std::shared_ptr<UIDatePicker>(new UIDatePicker());
    picker->initWithFrame(frame);
    return picker;
}

void UIDatePicker::initWithFrame(CGRect frame)
{
    UIControl::initWithFrame(frame);
    auto background = UIView::make(bounds());
    background->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    background->setBackgroundColor(UIColor::whiteColor());
    addSubview(background);
}

void UIDatePicker::setDate(Date date, bool)
{
    // The maximum is applied last, so it wins if the minimum is later than it.
    if (_minimumDate && date.timeIntervalSince1970 < _minimumDate->timeIntervalSince1970)
        date = *_minimumDate;
    if (_maximumDate && date.timeIntervalSince1970 > _maximumDate->timeIntervalSince1970)
        date = *_maximumDate;
    _date = date;
}

void UIDatePicker::pickDate(Date date)
{
    setDate(date);
    sendActionsForControlEvents(UIControlEventValueChanged);
}
