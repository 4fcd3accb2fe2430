/*
 * Runs a form over one User: viewDidLoad copies the user's company values into the nib's fields,
 * and later changes go back to the same User by separate paths. Typed name and web address travel
 * by the text-change notification, the date by the picker's accessory, the industry by the
 * industry delegate call, and the introduction when its text view ends editing or the screen is
 * left. The user and isEditable must be set before the view loads, because the fields are filled
 * just once.
 */
#include "ViewController/Contact/TRContactCompanyViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Shell/NSDate+ReadableString.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Contact/TRContactorDetailCells.h"
#include "Widgets/TRInputAccessoryView.h"

TARVO_REGISTER_CLASS(TRContactCompanyViewController, UIViewController);

namespace {
// A value that isn't a string, null included, reads as empty text, so an unset property can go
// straight into a field or a comparison.
std::string text(const Value& value) { return value.isString() ? value.stringValue() : std::string(); }
}

std::shared_ptr<TRContactCompanyViewController> TRContactCompanyViewController::make()
{
    auto controller = std::shared_ptr<TRContactCompanyViewController>(new TRContactCompanyViewController());
    controller->initWithNibName("TRContactCompanyViewController");
    return controller;
}

TRContactCompanyViewController::~TRContactCompanyViewController()
{
    // The observer added in viewDidLoad is registered for this object, so it has to go when the
    // object does.
    NSNotificationCenter::defaultCenter()->removeObserver(this, UITextFieldTextDidChangeNotification);
}

std::string TRContactCompanyViewController::yearText(const Value& date)
{
    // A value that holds no date gives an empty string, so an unset founding date leaves the field
    // blank.
    auto founded = date.date();
    return founded ? readableStringWithFormat(*founded, "y年") : std::string();
}

void TRContactCompanyViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRContactCompanyViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, "企业展示");
    TRScreenChrome::setBackButton(self, &TRContactCompanyViewController::back);
    TRScreenChrome::setupBackground(*this);

    if (auto card = cardImageView.lock())
        card->setImage(TRScreenChrome::cardImage());
    if (auto intro = companyIntroTextView.lock()) {
        // Negative insets shift the text up by 8 and left by 4, against the padding a text view
        // adds itself.
        intro->setContentInset(UIEdgeInsetsMake(-8, -4, 0, 0));
        intro->setDelegate(std::static_pointer_cast<UITextViewDelegate>(self));
    }
    if (auto arrow = arrowImageView.lock()) {
        arrow->setImage(TRContactorArrowImage());
        arrow->setHidden(true);
    }
    auto fieldDelegate = std::static_pointer_cast<UITextFieldDelegate>(self);
    // The four fields share this delegate, so textFieldShouldBeginEditing decides for each of them
    // whether it opens.
    for (auto* field : { &companyNameTF, &companyURLTF, &companyFoundationDateTF, &companyIndustryTF })
        if (auto shown = field->lock())
            shown->setDelegate(fieldDelegate);
    // The date field gets a picker in place of the keyboard. The picker is kept as a member
    // because dateDidPick reads the chosen date from it, not from the field's text.
    if (auto dateField = companyFoundationDateTF.lock()) {
        auto accessory = TRInputAccessoryView::init();
        accessory->addTarget(self, &TRContactCompanyViewController::dateDidPick);
        accessory->setTextField(dateField);
        datePicker = TRDatePicker::init();
        datePicker->setDatePickerMode(UIDatePickerModeDate);
        dateField->setInputAccessoryView(accessory);
        dateField->setInputView(datePicker);
    }
    // On a read-only card a placeholder would ask for input that can't be given, so empty fields
    // stay blank.
    if (!isEditable)
        for (auto* field : { &companyNameTF, &companyFoundationDateTF, &companyURLTF, &companyIndustryTF })
            if (auto shown = field->lock())
                shown->setPlaceholder("");

    auto show = [](const std::weak_ptr<UITextField>& field, const std::string& value) {
        if (auto shown = field.lock())
            shown->setText(value);
    };
    show(companyNameTF, user ? text(user->enterpriseName()) : "");
    show(companyURLTF, user ? text(user->enterpriseWebsite()) : "");
    show(companyFoundationDateTF, user ? yearText(user->enterpriseFoundDate()) : "");
    show(companyIndustryTF, user ? text(user->enterpriseIndustry()) : "");
    if (auto intro = companyIntroTextView.lock())
        intro->setText(user ? text(user->enterpriseDescription()) : "");

    // The block holds the screen weakly and so doesn't keep it alive. No sender is named here, so
    // textFieldDidChange has to sort out the fields that matter. Registering after the fields are
    // filled keeps the first filling from counting as typing.
    std::weak_ptr<TRContactCompanyViewController> weak = self;
    NSNotificationCenter::defaultCenter()->addObserver(
        self,
        [weak](const NSNotification& notification) {
            auto screen = weak.lock();
            auto field = std::dynamic_pointer_cast<UITextField>(notification.object);
            if (screen && field)
                screen->textFieldDidChange(field.get());
        },
        UITextFieldTextDidChangeNotification);
}

// Matches the sender by identity. Name and web address are stored from their text; the date and
// industry fields fall through, since their text only displays a value that is stored elsewhere.
void TRContactCompanyViewController::textFieldDidChange(UITextField* textField)
{
    if (!user || !textField)
        return;
    if (textField == companyNameTF.lock().get())
        user->setEnterpriseName(textField->text());
    else if (textField == companyURLTF.lock().get())
        user->setEnterpriseWebsite(textField->text());
}

bool TRContactCompanyViewController::textFieldShouldBeginEditing(UITextField* textField)
{
    // The industry is chosen in the industry picker; typed text there would be dropped.
    if (textField && textField == companyIndustryTF.lock().get())
        return false;
    return isEditable;
}

bool TRContactCompanyViewController::textFieldShouldReturn(UITextField* textField)
{
    if (!textField)
        return true;
    textField->resignFirstResponder();
    // Stores the final text directly as well, so the return key doesn't rely on a change
    // notification having come first.
    textFieldDidChange(textField);
    return true;
}

bool TRContactCompanyViewController::textViewShouldBeginEditing(UITextView*) { return isEditable; }

// Also runs from back(), which a read-only screen reaches too, hence the isEditable test.
// Comparing first avoids a needless write: a null description and an empty text view both read as
// "", so the null stays null.
void TRContactCompanyViewController::storeIntroduction()
{
    auto intro = companyIntroTextView.lock();
    if (isEditable && user && intro && intro->text() != text(user->enterpriseDescription()))
        user->setEnterpriseDescription(intro->text());
}

// An introduction typed without the return key is kept too: leaving the view is no cancel.
void TRContactCompanyViewController::textViewDidEndEditing(UITextView*) { storeIntroduction(); }

// The return key ends the input instead of adding a line. Only a replacement that is exactly one
// newline counts: a pasted "a\nb" passes and keeps its line break.
bool TRContactCompanyViewController::textViewShouldChangeTextInRangeReplacementText(UITextView* textView, NSRange, const std::string& replacement)
{
    if (replacement != "\n")
        return true;
    if (textView) {
        textView->resignFirstResponder();
        if (user)
            user->setEnterpriseDescription(textView->text());
    }
    return false;
}

// The user keeps the whole date while the field shows just its year: for 20 May 2014 the field
// reads "2014年". Without a user the field still changes, but nothing is stored.
void TRContactCompanyViewController::dateDidPick()
{
    auto field = companyFoundationDateTF.lock();
    if (!field || !datePicker)
        return;
    if (user)
        user->setEnterpriseFoundDate(datePicker->date());
    field->setText(yearText(Value(datePicker->date())));
    field->resignFirstResponder();
}

void TRContactCompanyViewController::onClickIndustry() { }

// No industry is stored as null rather than as an empty string, and the field is cleared.
void TRContactCompanyViewController::TRIndustryViewControllerDidSelectIndustry(const std::optional<std::string>& industry)
{
    if (user)
        user->setEnterpriseIndustry(industry ? Value(*industry) : Value::null());
    if (auto field = companyIndustryTF.lock())
        field->setText(industry.value_or(""));
}

void TRContactCompanyViewController::back()
{
    // Holds the screen until this method returns, since the delegate or the pop may drop the last
    // other reference.
    auto keep = sharedController();
    if (auto intro = companyIntroTextView.lock())
        intro->resignFirstResponder();
    // Comes before the delegate call, so that the delegate finds the new introduction in the user.
    storeIntroduction();
    if (auto target = delegate.lock())
        target->TRContactCompanyViewControllerDidComplete();
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}
