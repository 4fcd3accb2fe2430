// TRContactorImproveViewController: the profile completion of a first sign-in (nib
// "TRContactorImproveViewController"), presented in a navigation controller of its own over the
// tab bar. It shows the signed-in member's card and asks for the birthday, education, hobbies and
// industry, working on the record of the shared store; birthday, hobbies (an empty list counts)
// and industry are required. Submit saves the store and sends the whole profile as the first
// completion; once the service accepts it the form dismisses itself and then tells its delegate.
// A new avatar is uploaded at once and travels with the submit. Main thread only; request
// callbacks hop to it synchronously.
#pragma once

#include "DataModel/User.h"
#include "Libraries/ImageCache/RIImageView.h"
#include "Networking/TRURLUploadRequest.h"
#include "Networking/TRUpdateUserInfoRequest.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIImagePickerController.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Contact/TRContactorIndustryViewController.h"
#include "ViewController/Contact/TRContactsEducationViewController.h"
#include "ViewController/Contact/TRHobbyViewController.h"
#include "Widgets/CRCropViewController.h"
#include "Widgets/TRDatePicker.h"

#include <memory>
#include <string>
#include <vector>

class TRContactorImproveViewControllerDelegate {
public:
    virtual ~TRContactorImproveViewControllerDelegate() = default;
    virtual void trContactorImproveViewControllerDidImproveUser(const std::string& userID) = 0;
};

class TRContactorImproveViewController : public UIViewController,
                                         public virtual TRContactsEducationDelegate,
                                         public virtual TRHobbyViewControllerDelegate,
                                         public virtual TRIndustryViewControllerDelegate,
                                         public virtual TRUpdateUserInfoRequestDelegate,
                                         public virtual TRURLUploadRequestDelegate,
                                         public virtual UIImagePickerControllerDelegate,
                                         public virtual UIActionSheetDelegate,
                                         public virtual CRCropViewControllerDelegate,
                                         public virtual UITextFieldDelegate {
public:
    static std::shared_ptr<TRContactorImproveViewController> make();
    // The birthday as the form shows it ("2014年12月29日"): calendar years, not week-based ones.
    static std::string birthdayText(const Value& birthday);

    std::shared_ptr<TRContactorImproveViewControllerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRContactorImproveViewControllerDelegate> delegate) { _delegate = std::move(delegate); }

    std::shared_ptr<User> user;
    std::weak_ptr<UIButton> submitButton;
    std::weak_ptr<UIImageView> cardImageView;
    std::weak_ptr<RIImageView> portraitImageView;
    std::weak_ptr<UIImageView> genderImageView;
    std::weak_ptr<UILabel> nameLabel;
    std::weak_ptr<UIButton> identityButton;
    std::vector<std::shared_ptr<UIImageView>> arrowImages;
    std::weak_ptr<UITextField> dobTextField;
    std::weak_ptr<UITextField> eduTextField;
    std::weak_ptr<UITextField> hobbyTextField;
    std::weak_ptr<UITextField> industryTextField;
    std::shared_ptr<TRDatePicker> datePicker;

    void viewDidLoad() override;
    void setupData();
    void onClickPortrait();
    void onClickEducation();
    void onClickHobby();
    void onClickIndustry();
    void onClickSubmit();
    void back();
    void dateDidPick();
    void showPortrait();
    void showDOB();
    void showEducation();
    void showHobby();
    void showIndustry();

    bool textFieldShouldBeginEditing(UITextField* textField) override;
    void TRContactsEducationViewControllerDidFinishEditingEducation(TRContactsEducationViewController* picker, const Value& info) override;
    void TRHobbyViewControllerDidSelectHobbies(const std::vector<std::string>& hobbies) override;
    void TRIndustryViewControllerDidSelectIndustry(const std::optional<std::string>& industry) override;

    void trUpdateUserInfoRequestDidReceiveJsonObject(TRUpdateUserInfoRequest& request, const Value& jsonObject) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;
    void trUploadRequestSucceedUploadImage(TRURLUploadRequest& request, const Value& imageURL) override;
    void trUploadRequestFailedWithError(TRURLUploadRequest& request, const std::optional<Error>& error) override;

    void actionSheetClickedButtonAtIndex(UIActionSheet* sheet, long buttonIndex) override;
    void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController* picker, const UIImagePickerMediaInfo& info) override;
    void cropViewControllerDidFinishCroppingImage(CRCropViewController* controller, const std::shared_ptr<UIImage>& image) override;
    void cropViewControllerDidCancel(CRCropViewController* controller) override;

protected:
    TRContactorImproveViewController() = default;

private:
    std::shared_ptr<TRContactorImproveViewController> self();
    void setupWidget();
    void uploadAvatar(const std::shared_ptr<UIImage>& image);

    std::weak_ptr<TRContactorImproveViewControllerDelegate> _delegate;
};
