// A form with a gender field whose keyboard is the gender picker, with the accessory bar's done
// button filling the field: the walk pictures it and the widget tests drive it.
#pragma once

#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIViewController.h"
#include "Widgets/TRGenderPickerView.h"
#include "Widgets/TRInputAccessoryView.h"

#include <memory>

class PickerFixtureScreen final : public UIViewController {
public:
    static std::shared_ptr<PickerFixtureScreen> make()
    {
        return std::shared_ptr<PickerFixtureScreen>(new PickerFixtureScreen());
    }
    void viewDidLoad() override
    {
        view()->setBackgroundColor(UIColor::colorWithRed(0.93, 0.9, 0.84, 1));
        field = UITextField::make({ 20, 100, 280, 32 });
        field->setPlaceholder("性别");
        field->setBackgroundColor(UIColor::whiteColor());
        picker = TRGenderPickerView::init();
        auto accessory = TRInputAccessoryView::init();
        accessory->addTarget(std::static_pointer_cast<PickerFixtureScreen>(shared_from_this()),
            &PickerFixtureScreen::genderDidPick);
        accessory->setTextField(field);
        field->setInputView(picker);
        field->setInputAccessoryView(accessory);
        view()->addSubview(field);
    }
    void genderDidPick()
    {
        field->setText(picker->value() == 1 ? "男" : "女");
        field->resignFirstResponder();
    }
    std::shared_ptr<UITextField> field;
    std::shared_ptr<TRGenderPickerView> picker;

private:
    PickerFixtureScreen() = default;
};
