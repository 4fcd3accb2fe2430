// TRContactCompanyViewController: the company card of a profile (nib
// "TRContactCompanyViewController"): name, web address, founding year, industry and introduction.
// On the own profile the fields write straight into the User it was given; otherwise they are
// read-only. Back tells the delegate and pops; it saves nothing and sends nothing. Main thread only.
#pragma once

#include "DataModel/User.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UITextView.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Contact/TRContactorIndustryViewController.h"
#include "Widgets/TRDatePicker.h"

#include <memory>

class TRContactCompanyViewControllerDelegate {
public:
    virtual ~TRContactCompanyViewControllerDelegate() = default;
    virtual void TRContactCompanyViewControllerDidComplete() = 0;
};

class TRContactCompanyViewController : public UIViewController,
                                       public virtual UITextFieldDelegate,
                                       public virtual UITextViewDelegate,
                                       public virtual TRIndustryViewControllerDelegate {
public:
    static std::shared_ptr<TRContactCompanyViewController> make();
    ~TRContactCompanyViewController() override;
    // The founding date as the year ("2014年"); calendar years, not week-based ones.
    static std::string yearText(const Value& date);

    std::shared_ptr<User> user;
    bool isEditable { false };
    std::weak_ptr<TRContactCompanyViewControllerDelegate> delegate;

    std::weak_ptr<UIImageView> cardImageView;
    std::weak_ptr<UIImageView> arrowImageView;
    std::weak_ptr<UITextField> companyNameTF;
    std::weak_ptr<UITextField> companyURLTF;
    std::weak_ptr<UITextField> companyFoundationDateTF;
    std::weak_ptr<UITextField> companyIndustryTF;
    std::weak_ptr<UITextView> companyIntroTextView;
    std::shared_ptr<TRDatePicker> datePicker;

    void viewDidLoad() override;
    void back();
    void dateDidPick();
    void onClickIndustry();
    void textFieldDidChange(UITextField* textField);

    bool textFieldShouldBeginEditing(UITextField* textField) override;
    bool textFieldShouldReturn(UITextField* textField) override;
    bool textViewShouldBeginEditing(UITextView* textView) override;
    void textViewDidEndEditing(UITextView* textView) override;
    bool textViewShouldChangeTextInRangeReplacementText(UITextView* textView, NSRange range, const std::string& text) override;
    void TRIndustryViewControllerDidSelectIndustry(const std::optional<std::string>& industry) override;

protected:
    TRContactCompanyViewController() = default;

private:
    void storeIntroduction();
};
