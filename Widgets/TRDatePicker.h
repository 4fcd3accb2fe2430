// TRDatePicker: the platform's date picker at the keyboard's size with the application's light
// background. Its zone is looked up by the name "GTM+8", which no zone database knows, so it works
// in the device's own zone, as one made with a frame does. Main thread only.
#pragma once

#include "Platform/UIKit/UIDatePicker.h"

class TRDatePicker final : public UIDatePicker {
public:
    // 320 by 216 points, zone "GTM+8" (that is, none).
    static std::shared_ptr<TRDatePicker> init();
    // The platform picker's set-up alone.
    static std::shared_ptr<TRDatePicker> make(CGRect frame);

    void drawRect(CGRect rect) override;

private:
    TRDatePicker() = default;
};
