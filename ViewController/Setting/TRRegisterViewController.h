// TRRegisterViewController: the registration panel the sign-in screen slides up (nib
// "TRRegisterViewController"). It collects seven fields and sends only the name; the reply is
// logged and nothing else happens. Gender and birthday are picked with pickers over an accessory
// bar; the industry field never edits.
#pragma once

#include "Networking/TRRegisterRequest.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITextField.h"
#include "ViewController/Setting/ModalViewController.h"

#include <memory>
#include <vector>

struct NSNotification;
class TRGenderPickerView;
class TRDatePicker;
class UITapGestureRecognizer;

class TRRegisterViewController : public ModalViewController, public virtual UITextFieldDelegate, public virtual TRURLJSONRequestDelegate {
public:
    static std::shared_ptr<TRRegisterViewController> make();
    ~TRRegisterViewController() override;

    std::weak_ptr<UIScrollView> scrollView;
    std::weak_ptr<UIImageView> backgroundImageView;
    std::vector<std::shared_ptr<UIView>> lineArray;
    std::weak_ptr<UITextField> nameTextField;
    std::weak_ptr<UITextField> pnTextField;
    std::weak_ptr<UITextField> genderTextField;
    std::weak_ptr<UITextField> birthdayTextField;
    std::weak_ptr<UITextField> companyTextField;
    std::weak_ptr<UITextField> industryTextField;
    std::weak_ptr<UITextField> jobTitleTextField;

    std::shared_ptr<TRRegisterRequest> request() const { return _request; }
    double scrollViewHeight() const { return _scrollViewHeight; }
    std::shared_ptr<TRGenderPickerView> genderPicker() const { return _genderPicker; }
    std::shared_ptr<TRDatePicker> datePicker() const { return _datePicker; }

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    void onClickSubmit();
    void back();
    void genderDidPick();
    void dateDidPick();
    void didRecognizeTapGesture();
    void keyboardWillShow(const NSNotification& notification);
    void keyboardWillHide(const NSNotification& notification);

    bool textFieldShouldBeginEditing(UITextField* textField) override;
    void trJSONRequestDidReceiveJSONObject(TRURLJSONRequest& request, const Value& jsonObject) override;

    // The platform's default text of a date: "yyyy-MM-dd HH:mm:ss +0000" in UTC.
    static std::string dateDescription(Date date);

protected:
    TRRegisterViewController() = default;

private:
    std::vector<std::shared_ptr<UITextField>> fields() const;

    std::shared_ptr<TRRegisterRequest> _request;
    double _scrollViewHeight { 0 };
    std::shared_ptr<TRGenderPickerView> _genderPicker;
    std::shared_ptr<TRDatePicker> _datePicker;
    std::shared_ptr<UITapGestureRecognizer> _tap;
    bool _observingKeyboard { false };
};
