/*
 * Shows the registration form as a child panel and sends the request built from its name field.
 * Gender and birthday are picked rather than typed: their fields get a picker as input view, and
 * the bar above it calls genderDidPick or dateDidPick to write the text. fields gathers the live
 * outlets for the steps that treat them alike. Keyboard notifications only move the bottom inset,
 * and leaving goes through the delegate, which owns the slide and the removal.
 */
#include "ViewController/Setting/TRRegisterViewController.h"

#include "Networking/TRSessionManager.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "Widgets/TRDatePicker.h"
#include "Widgets/TRGenderPickerView.h"
#include "Widgets/TRInputAccessoryView.h"

#include <cmath>
#include <ctime>

TARVO_REGISTER_CLASS(TRRegisterViewController, UIViewController);

namespace {
double keyboardDuration(const NSNotification& notification)
{
    // A notification without a numeric duration animates over 0.25 seconds.
    auto duration = notification.userInfo[UIKeyboardAnimationDurationUserInfoKey];
    return duration.isNumber() ? duration.doubleValue() : 0.25;
}
}

std::shared_ptr<TRRegisterViewController> TRRegisterViewController::make()
{
    auto controller = std::shared_ptr<TRRegisterViewController>(new TRRegisterViewController());
    controller->initWithNibName("TRRegisterViewController");
    return controller;
}

TRRegisterViewController::~TRRegisterViewController()
{
    // The form is destroyed once its panel is dismissed, which can happen with a request still
    // under way; without a delegate that request no longer reports to it.
    if (_request)
        _request->setDelegate({});
    if (_observingKeyboard)
        NSNotificationCenter::defaultCenter()->removeObserver(this);
}

std::vector<std::shared_ptr<UITextField>> TRRegisterViewController::fields() const
{
    // Outlets that are unset or already gone are left out, so callers need no null check. A field
    // missing from this list gets neither the delegate in viewDidLoad nor the tap that drops the
    // keyboard.
    std::vector<std::shared_ptr<UITextField>> all;
    for (auto& weak : { nameTextField, pnTextField, genderTextField, birthdayTextField, companyTextField, industryTextField, jobTitleTextField })
        if (auto field = weak.lock())
            all.push_back(field);
    return all;
}

void TRRegisterViewController::viewDidLoad()
{
    ModalViewController::viewDidLoad();
    auto me = std::static_pointer_cast<TRRegisterViewController>(sharedController());
    view()->setBackgroundColor(UIColor::blackColor());
    if (auto background = backgroundImageView.lock()) {
        auto image = UIImage::imageNamed("bg_loginframe");
        background->setImage(image ? image->resizableImageWithCapInsets(UIEdgeInsetsMake(79, 27, 79, 27), UIImageResizingModeStretch) : nullptr);
    }
    for (auto& line : lineArray)
        line->setBackgroundColor(TRScreenChrome::dottedRuleColor());
    for (auto& field : fields())
        field->setDelegate(std::static_pointer_cast<UITextFieldDelegate>(me));

    if (auto gender = genderTextField.lock()) {
        // The picker takes the place of the system keyboard and is kept in a member because
        // genderDidPick reads it later. Turning the wheel alone changes no text; the bar's action
        // does.
        _genderPicker = TRGenderPickerView::init();
        gender->setInputView(_genderPicker);
        auto bar = TRInputAccessoryView::init();
        bar->setTextField(gender);
        bar->addTarget(me, &TRRegisterViewController::genderDidPick);
        gender->setInputAccessoryView(bar);
    }
    if (auto birthday = birthdayTextField.lock()) {
        _datePicker = TRDatePicker::init();
        _datePicker->setDatePickerMode(UIDatePickerModeDate);
        birthday->setInputView(_datePicker);
        auto bar = TRInputAccessoryView::init();
        bar->setTextField(birthday);
        bar->addTarget(me, &TRRegisterViewController::dateDidPick);
        birthday->setInputAccessoryView(bar);
    }

    // A weak pointer, as the blocks live in the notification center until the destructor removes
    // them, and a strong one would keep that destructor from ever running.
    std::weak_ptr<TRRegisterViewController> weak = me;
    auto center = NSNotificationCenter::defaultCenter();
    center->addObserver(me, [weak](const NSNotification& note) { if (auto form = weak.lock()) form->keyboardWillShow(note); },
        UIKeyboardWillShowNotification);
    center->addObserver(me, [weak](const NSNotification& note) { if (auto form = weak.lock()) form->keyboardWillHide(note); },
        UIKeyboardWillHideNotification);
    _observingKeyboard = true;

    _tap = UITapGestureRecognizer::make();
    _tap->addTarget(me, &TRRegisterViewController::didRecognizeTapGesture);
    view()->addGestureRecognizer(_tap);
}

void TRRegisterViewController::viewDidLayoutSubviews()
{
    ModalViewController::viewDidLayoutSubviews();
    if (auto scroll = scrollView.lock()) {
        // The content matches the frame, so the form scrolls only while the keyboard's inset is
        // added.
        scroll->setContentSize(scroll->frame().size);
        _scrollViewHeight = scroll->frame().size.height;
    }
}

void TRRegisterViewController::onClickSubmit()
{
    auto name = nameTextField.lock();
    if (!name || name->text().empty())
        return;
    // A new submission detaches the one before it, so only the latest request can report to this
    // form. With an empty name the method has already returned and the earlier request stays as it
    // was.
    if (_request)
        _request->setDelegate({});
    _request = TRRegisterRequest::make(name->text());
    _request->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(std::static_pointer_cast<TRRegisterViewController>(sharedController())));
    TRSessionManager::defaultManager()->addURLRequest(_request);
}

void TRRegisterViewController::back()
{
    // The form does not remove itself: the delegate slides it out and detaches it, and without a
    // delegate nothing happens.
    if (auto owner = delegate())
        owner->modalViewControllerWannaDismiss(this);
}

void TRRegisterViewController::genderDidPick()
{
    auto gender = genderTextField.lock();
    if (!gender)
        return;
    // A value of 1 writes "男"; 0, or no picker at all, writes "女".
    gender->setText(_genderPicker && _genderPicker->value() != 0 ? "男" : "女");
    gender->resignFirstResponder();
}

std::string TRRegisterViewController::dateDescription(Date date)
{
    // floor rounds down for times before 1970 too: -0.5 becomes -1 and prints as 1969-12-31
    // 23:59:59, where a plain cast would give 0 and land in 1970.
    std::time_t seconds = static_cast<std::time_t>(std::floor(date.timeIntervalSince1970));
    std::tm parts {};
    // The parts are taken in UTC, which is what makes the fixed "+0000" true. A four-digit year
    // gives 25 characters, well within the buffer.
    gmtime_r(&seconds, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

void TRRegisterViewController::dateDidPick()
{
    auto birthday = birthdayTextField.lock();
    if (!birthday)
        return;
    // Without a picker the text stays as it was, but the field still gives up the keyboard below.
    if (_datePicker)
        birthday->setText(dateDescription(_datePicker->date()));
    birthday->resignFirstResponder();
}

void TRRegisterViewController::didRecognizeTapGesture()
{
    for (auto& field : fields())
        field->resignFirstResponder();
}

bool TRRegisterViewController::textFieldShouldBeginEditing(UITextField* textField)
{
    auto industry = industryTextField.lock();
    // The industry field refuses editing, so a tap on it brings up no keyboard; every other field
    // may be edited, and so may all if that outlet is unset.
    return !(industry && textField == industry.get());
}

void TRRegisterViewController::keyboardWillShow(const NSNotification& notification)
{
    auto scroll = scrollView.lock();
    if (!scroll)
        return;
    CGRect end = CGRectFromString(notification.userInfo[UIKeyboardFrameEndUserInfoKey].stringValue());
    // Converting from a null view reads the frame in window coordinates, so the height fits this
    // view, wherever the panel stands.
    CGRect keyboard = view()->convertRectFromView(end, nullptr);
    UIView::animateWithDuration(keyboardDuration(notification), [scroll, keyboard] {
        scroll->setContentInset(UIEdgeInsetsMake(0, 0, keyboard.size.height, 0));
    });
}

void TRRegisterViewController::keyboardWillHide(const NSNotification& notification)
{
    auto scroll = scrollView.lock();
    if (!scroll)
        return;
    UIView::animateWithDuration(keyboardDuration(notification), [scroll] { scroll->setContentInset(UIEdgeInsetsMake(0, 0, 0, 0)); });
}

void TRRegisterViewController::trJSONRequestDidReceiveJSONObject(TRURLJSONRequest&, const Value& jsonObject)
{
    NSLog("%@", jsonObject.description());
}
