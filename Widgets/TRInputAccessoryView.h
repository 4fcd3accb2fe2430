// TRInputAccessoryView: the bar above a picker that replaces a text field's keyboard. Cancel
// ends the field's editing; Done sends the screen's action, which reads the picker. Made from the
// nib "TRInputAccessoryView". The target and the field are held weakly, so a form screen that owns
// its fields (whose accessory bars name the screen) is freed when it closes. Main thread only.
#pragma once

#include "Platform/UIKit/UITargetAction.h"
#include "Platform/UIKit/UIView.h"

class UIButton;
class UITextField;

class TRInputAccessoryView final : public UIView {
public:
    // The first top-level object of the nib "TRInputAccessoryView".
    static std::shared_ptr<TRInputAccessoryView> init();
    // What the nib makes: an empty bar of the given frame.
    static std::shared_ptr<TRInputAccessoryView> make(CGRect frame);

    template <typename T, typename C>
    void addTarget(const std::shared_ptr<T>& target, void (C::*action)())
    {
        _action = UITargetAction::make(target, action);
    }
    // An action by name only: a target that has no such action does nothing on Done.
    void addTarget(UITargetAction action) { _action = std::move(action); }

    std::shared_ptr<UITextField> textField() const { return _textField.lock(); }
    void setTextField(const std::shared_ptr<UITextField>& field) { _textField = field; }

    void onClickCancel(UIButton* sender);
    void onClickDone(UIButton* sender);

private:
    TRInputAccessoryView() = default;

    UITargetAction _action;
    std::weak_ptr<UITextField> _textField;
};
