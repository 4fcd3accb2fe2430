// TRContactsEducationViewController: the education card (nib "TRContactsEducationViewController"):
// the degree and the place of study from popover menus, the school typed. Every choice and
// keystroke goes straight into the User it was given; back tells the delegate and pops. It saves
// nothing and sends nothing. Main thread only.
#pragma once

#include "DataModel/User.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIViewController.h"
#include "Widgets/TRPopoverView.h"

#include <memory>

class TRContactsEducationViewController;

class TRContactsEducationDelegate {
public:
    virtual ~TRContactsEducationDelegate() = default;
    virtual void TRContactsEducationViewControllerDidFinishEditingEducation(TRContactsEducationViewController* picker, const Value& info) = 0;
};

class TRContactsEducationViewController : public UIViewController, public virtual TRPopoverViewDelegate, public virtual UITextFieldDelegate {
public:
    static std::shared_ptr<TRContactsEducationViewController> make();
    ~TRContactsEducationViewController() override;

    std::shared_ptr<User> user;
    std::weak_ptr<TRContactsEducationDelegate> delegate;

    std::weak_ptr<UIImageView> cardImageView;
    std::weak_ptr<UIButton> degreeButton;
    std::weak_ptr<UIButton> areaButton;
    std::weak_ptr<UITextField> schoolTextField;
    // The menu opened last: 0 degree, 1 place.
    long status { 0 };

    void viewDidLoad() override;
    void onClickDegree();
    void onClickArea();
    void back();
    void textFieldDidChange(UITextField* textField);

    void trPopoverViewDidSelectItemAtIndex(TRPopoverView* popover, long index) override;
    void trPopoverViewDIdDismiss(TRPopoverView* popover) override;
    bool textFieldShouldReturn(UITextField* textField) override;

protected:
    TRContactsEducationViewController() = default;

private:
    void showDegree();
    void showPlace();
};
