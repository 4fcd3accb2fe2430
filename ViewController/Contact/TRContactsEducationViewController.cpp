/*
 * Edits a user's degree, place of study and school in place, with no separate draft. Taps on the
 * two buttons open a popover each, and both report to one selection method, which status steers to
 * the right field. School text arrives through a text-change notification and once more on Return.
 * After a menu choice the button is redrawn from the User, so it shows what is stored there. back
 * calls the delegate first and then pops the screen.
 */
#include "ViewController/Contact/TRContactsEducationViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRContactsEducationViewController, UIViewController);

namespace {
std::shared_ptr<UIColor> dark() { return UIColor::colorWithRed(49 / 255.0, 49 / 255.0, 49 / 255.0, 1); }
std::shared_ptr<UIColor> light() { return UIColor::colorWithRed(178 / 255.0, 178 / 255.0, 178 / 255.0, 1); }

// A missing value shows the placeholder in light grey, a present one its own text in dark grey, so
// title and colour must change together.
void showChoice(const std::weak_ptr<UIButton>& weak, const std::optional<std::string>& value, const std::string& placeholder)
{
    auto button = weak.lock();
    if (!button)
        return;
    button->setTitle(value ? *value : placeholder, UIControlStateNormal);
    button->setTitleColor(value ? dark() : light(), UIControlStateNormal);
}
}

std::shared_ptr<TRContactsEducationViewController> TRContactsEducationViewController::make()
{
    auto controller = std::shared_ptr<TRContactsEducationViewController>(new TRContactsEducationViewController());
    controller->initWithNibName("TRContactsEducationViewController");
    return controller;
}

TRContactsEducationViewController::~TRContactsEducationViewController()
{
    // Matches the registration in viewDidLoad. The bare this serves here because a shared pointer
    // to the object can no longer be had during destruction.
    NSNotificationCenter::defaultCenter()->removeObserver(this, UITextFieldTextDidChangeNotification);
}

void TRContactsEducationViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRContactsEducationViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, "教育程度");
    TRScreenChrome::setBackButton(self, &TRContactsEducationViewController::back);
    TRScreenChrome::setupBackground(*this);
    if (auto card = cardImageView.lock())
        card->setImage(TRScreenChrome::cardImage());
    // The block stays with the notification centre, so a strong capture would keep the screen
    // alive and its destructor, which removes the observer, would not run.
    std::weak_ptr<TRContactsEducationViewController> weak = self;
    NSNotificationCenter::defaultCenter()->addObserver(
        self,
        [weak](const NSNotification& notification) {
            auto screen = weak.lock();
            auto field = std::dynamic_pointer_cast<UITextField>(notification.object);
            if (screen && field)
                screen->textFieldDidChange(field.get());
        },
        UITextFieldTextDidChangeNotification);
    if (auto field = schoolTextField.lock()) {
        field->setDelegate(std::static_pointer_cast<UITextFieldDelegate>(self));
        Value school = user ? user->school() : Value();
        field->setText(school.isString() ? school.stringValue() : std::string());
    }
    showDegree();
    showPlace();
}

void TRContactsEducationViewController::showDegree()
{
    showChoice(degreeButton, user ? user->degreeString() : std::nullopt, "学历");
}

void TRContactsEducationViewController::showPlace()
{
    showChoice(areaButton, user ? user->eduPlaceString() : std::nullopt, "国内/外");
}

void TRContactsEducationViewController::onClickDegree()
{
    auto self = std::static_pointer_cast<TRContactsEducationViewController>(sharedController());
    if (auto button = degreeButton.lock())
        TRPopoverView::showPopoverWithIndex(2, button.get(), CGPointMake(25, 25), 1, std::static_pointer_cast<TRPopoverViewDelegate>(self), -1);
    // Both menus answer through trPopoverViewDidSelectItemAtIndex; 0 makes the next answer a
    // degree, as 1 makes it a place.
    status = 0;
}

void TRContactsEducationViewController::onClickArea()
{
    auto self = std::static_pointer_cast<TRContactsEducationViewController>(sharedController());
    if (auto button = areaButton.lock())
        TRPopoverView::showPopoverWithIndex(3, button.get(), CGPointMake(25, 25), 1, std::static_pointer_cast<TRPopoverViewDelegate>(self), -1);
    status = 1;
}

// Indexes outside 0 to 5 for the degree, or other than 0 and 1 for the place, leave the User as it
// was. With status 1, index 1 is stored as the place and index 4 is ignored.
void TRContactsEducationViewController::trPopoverViewDidSelectItemAtIndex(TRPopoverView*, long index)
{
    if (!user)
        return;
    if (status == 0) {
        if (index >= 0 && index <= 5)
            user->setDegree(index);
        showDegree();
    } else {
        if (index == 0 || index == 1)
            user->setEduPlace(index);
        showPlace();
    }
}

void TRContactsEducationViewController::trPopoverViewDIdDismiss(TRPopoverView*) { }

// The observer is registered without naming a field, so edits made elsewhere arrive too and are
// dropped by the pointer comparison.
void TRContactsEducationViewController::textFieldDidChange(UITextField* textField)
{
    auto field = schoolTextField.lock();
    if (user && field && textField == field.get())
        user->setSchool(field->text());
}

bool TRContactsEducationViewController::textFieldShouldReturn(UITextField* textField)
{
    auto field = schoolTextField.lock();
    if (field && textField == field.get()) {
        field->resignFirstResponder();
        if (user)
            user->setSchool(field->text());
    }
    return true;
}

void TRContactsEducationViewController::back()
{
    // Keeps the screen alive through the delegate call and the pop.
    auto keep = sharedController();
    // The dictionary carries nothing: the edits are already in the shared User.
    if (auto target = delegate.lock())
        target->TRContactsEducationViewControllerDidFinishEditingEducation(this, Value::makeDictionary());
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}
