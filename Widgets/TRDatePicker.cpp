/*
 * Makes the date picker and recolours its backmost subview on each draw, before the platform's own
 * drawing.
 */
#include "Widgets/TRDatePicker.h"

#include "Platform/Foundation/NSTimeZone.h"
#include "Platform/Graphics/UIColor.h"

std::shared_ptr<TRDatePicker> TRDatePicker::init()
{
    auto picker = make({ 0, 0, 320, 216 });
    picker->setTimeZone(NSTimeZone::timeZoneWithName("GTM+8"));
    return picker;
}

std::shared_ptr<TRDatePicker> TRDatePicker::make(CGRect frame)
{
    auto picker = std::shared_ptr<TRDatePicker>(new TRDatePicker());
    picker->initWithFrame(frame);
    return picker;
}

void TRDatePicker::drawRect(CGRect rect)
{
    // The subview belongs to the platform's picker, so it is looked up at draw time and skipped
    // when there is none.
    if (!subviews().empty())
        subviews().front()->setBackgroundColor(UIColor::colorWithRed(237 / 255.0, 234 / 255.0, 227 / 255.0, 1));
    UIDatePicker::drawRect(rect);
}
