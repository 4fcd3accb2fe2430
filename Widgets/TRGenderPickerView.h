// TRGenderPickerView: the keyboard replacement of a gender field: two full-width rows, "男" and
// "女", with a check mark on the chosen one; male at first. The choice lives in the buttons'
// selected states. Main thread only.
#pragma once

#include "Platform/UIKit/UIView.h"

class UIButton;
class UIImageView;

class TRGenderPickerView final : public UIView {
public:
    // 320 by 122 points.
    static std::shared_ptr<TRGenderPickerView> init();

    void setupLayout();
    void onClickMale(UIButton* sender);
    void onClickFemale(UIButton* sender);
    // 1 while male is chosen, 0 while female is.
    int value() const;

    const std::shared_ptr<UIButton>& maleButton() const { return _maleButton; }
    const std::shared_ptr<UIButton>& femaleButton() const { return _femaleButton; }
    const std::shared_ptr<UIImageView>& maleCheckImageView() const { return _maleCheckImageView; }
    const std::shared_ptr<UIImageView>& femaleCheckImageView() const { return _femaleCheckImageView; }

private:
    TRGenderPickerView() = default;

    std::shared_ptr<UIButton> _maleButton;
    std::shared_ptr<UIButton> _femaleButton;
    std::shared_ptr<UIImageView> _maleCheckImageView;
    std::shared_ptr<UIImageView> _femaleCheckImageView;
};
