#include "Widgets/TRInputAccessoryView.h"

#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITextField.h"

std::shared_ptr<TRInputAccessoryView> TRInputAccessoryView::init()
{
    auto objects = UINib::loadNibNamed("TRInputAccessoryView", nullptr);
    return objects.empty() ? nullptr : std::dynamic_pointer_cast<TRInputAccessoryView>(objects.front());
}

std::shared_ptr<TRInputAccessoryView> TRInputAccessoryView::make(CGRect frame)
{
    auto view = std::shared_ptr<TRInputAccessoryView>(new TRInputAccessoryView());
    view->initWithFrame(frame);
    return view;
}

void TRInputAccessoryView::onClickCancel(UIButton*)
{
    if (auto field = textField())
        field->resignFirstResponder();
}

void TRInputAccessoryView::onClickDone(UIButton*)
{
    // Sent only when there is a target that has the action; the bar leaves editing to it.
    if (_action.hasTarget && _action.invoke)
        _action.perform(this);
}
