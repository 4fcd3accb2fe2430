/*
 * Lays out two tappable rows with a check mark each and keeps them in step: either tap handler
 * sets both buttons and both marks, so exactly one row is chosen afterwards. The handlers and
 * value use the views unchecked, so setupLayout must run first, as init makes sure.
 */
#include "Widgets/TRGenderPickerView.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Widgets/TRWidgetImages.h"

namespace {
const char* const kMaleTitle = "男";
const char* const kFemaleTitle = "女";
}

std::shared_ptr<TRGenderPickerView> TRGenderPickerView::init()
{
    auto view = std::shared_ptr<TRGenderPickerView>(new TRGenderPickerView());
    view->initWithFrame({ 0, 0, 320, 122 });
    view->setupLayout();
    return view;
}

void TRGenderPickerView::setupLayout()
{
    auto self = std::static_pointer_cast<TRGenderPickerView>(shared_from_this());
    setBackgroundColor(UIColor::colorWithRed(246 / 255.0, 243 / 255.0, 234 / 255.0, 1));
    // Both rows differ only in title, frame and action; the view itself is the target, hence the
    // shared pointer taken above.
    auto row = [&](const char* title, CGRect frame, void (TRGenderPickerView::*action)(UIButton*)) {
        auto button = UIButton::buttonWithType(UIButtonTypeCustom);
        button->setTitle(title, UIControlStateNormal);
        button->titleLabel()->setFont(UIFont::systemFontOfSize(18));
        button->setTitleColor(UIColor::blackColor(), UIControlStateNormal);
        button->setFrame(frame);
        button->addTarget(self, action, UIControlEventTouchUpInside);
        addSubview(button);
        return button;
    };
    _maleButton = row(kMaleTitle, { 0, 0, 320, 61 }, &TRGenderPickerView::onClickMale);
    // Two rows of 61 points fill the view's 122.
    _femaleButton = row(kFemaleTitle, { 0, 61, 320, 61 }, &TRGenderPickerView::onClickFemale);
    auto check = TRWidgetImageNamed("icon_selected");
    // Added after the buttons, so the marks lie on top of them. The second mark's y is 61 + 20 =
    // 81, the same place within its row.
    _maleCheckImageView = UIImageView::make({ 125, 20, 19, 19 });
    _maleCheckImageView->setImage(check);
    addSubview(_maleCheckImageView);
    _femaleCheckImageView = UIImageView::make({ 125, 81, 19, 19 });
    _femaleCheckImageView->setImage(check);
    addSubview(_femaleCheckImageView);
    // Sets the first choice, and must come last because it touches all four views.
    onClickMale(nullptr);
}

void TRGenderPickerView::onClickMale(UIButton*)
{
    _maleButton->setSelected(true);
    _femaleButton->setSelected(false);
    _maleCheckImageView->setAlpha(1);
    _femaleCheckImageView->setAlpha(0);
}

void TRGenderPickerView::onClickFemale(UIButton*)
{
    _maleButton->setSelected(false);
    _femaleButton->setSelected(true);
    _maleCheckImageView->setAlpha(0);
    _femaleCheckImageView->setAlpha(1);
}

// Asking one button is enough, since the handlers set the two to opposite states.
int TRGenderPickerView::value() const { return _maleButton->isSelected() ? 1 : 0; }
