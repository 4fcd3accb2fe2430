// What the hobby and industry pickers share: their submit, field and library looks.
#pragma once

#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UITextField.h"

#include <memory>

namespace TRContactPickerChrome {
// The done button's background "button_tabbar_done" (caps 18, 12, 18, 12).
void styleSubmitButton(const std::shared_ptr<UIButton>& button);
// The input background (caps 7) with a 10 x 30 inset on the left, the add button's background
// (caps 15, 12, 15, 12) and the library's paper body (caps 4, 11, 4, 11).
void styleWidgets(const std::shared_ptr<UITextField>& field, const std::shared_ptr<UIButton>& add,
    const std::shared_ptr<UIImageView>& library);
}
