/*
 * Fills a form from the signed-in member's record, writes each chosen value straight back into
 * that record and sends it once the required ones are there. The record is loaded before the
 * widgets are set up, because the show methods read it. Picker callbacks and dateDidPick change or
 * re-read the record and then redraw just their own field. A new avatar passes from the action
 * sheet through the image picker and the crop editor to an upload, whose reply puts the address on
 * the record. Request replies move to the main thread and hold the screen weakly.
 */
#include "ViewController/Contact/TRContactorImproveViewController.h"

#include "DataModel/TRDataCenter.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/NSAttributedString.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Shell/NSDate+ReadableString.h"
#include "Shell/TRUtility.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Contact/TRContactorAvatar.h"
#include "ViewController/Contact/TRContactorDetailCells.h"
#include "Widgets/HDProgressHUD.h"
#include "Widgets/TRInputAccessoryView.h"

TARVO_REGISTER_CLASS(TRContactorImproveViewController, UIViewController);

namespace {

// A value that is missing or not a string becomes empty text, so callers test for emptiness and
// never for type.
std::string text(const Value& value) { return value.isString() ? value.stringValue() : std::string(); }

void requestFailedAlert(const std::weak_ptr<UIViewController>& screen)
{
    TRScreenChrome::replyAlert(screen, "失败", "网络不可用，请求失败");
}

} // namespace

std::shared_ptr<TRContactorImproveViewController> TRContactorImproveViewController::make()
{
    // The constructor is protected, which std::make_shared cannot reach, so the object is built
    // with new inside the class.
    auto controller = std::shared_ptr<TRContactorImproveViewController>(new TRContactorImproveViewController());
    controller->initWithNibName("TRContactorImproveViewController");
    return controller;
}

std::shared_ptr<TRContactorImproveViewController> TRContactorImproveViewController::self()
{
    return std::static_pointer_cast<TRContactorImproveViewController>(sharedController());
}

std::string TRContactorImproveViewController::birthdayText(const Value& birthday)
{
    // A value that holds no date gives an empty string, which lets the field's placeholder show
    // through.
    auto date = birthday.date();
    return date ? readableStringWithFormat(*date, "yyyy年MM月dd日") : std::string();
}

void TRContactorImproveViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    TRScreenChrome::setupNavigationBar(*this, "完善个人资料");
    TRScreenChrome::setupBackground(*this);
    if (auto submit = submitButton.lock()) {
        auto image = UIImage::imageNamed("button_tabbar_done");
        submit->setBackgroundImage(image ? image->resizableImageWithCapInsets(UIEdgeInsetsMake(18, 12, 18, 12)) : nullptr, UIControlStateNormal);
    }
    setupData();
    setupWidget();
}

// The other methods check this pointer before use and show empty fields when it is null.
void TRContactorImproveViewController::setupData() { user = TRDataCenter::mainCenter()->userWithIdentifier(TRUtility::loggedinUserID()); }

void TRContactorImproveViewController::setupWidget()
{
    if (auto card = cardImageView.lock())
        card->setImage(TRScreenChrome::cardImage());
    if (auto name = nameLabel.lock()) {
        name->setText(user ? text(user->name()) : std::string());
        name->sizeToFit();
    }
    if (auto identity = identityButton.lock()) {
        auto image = UIImage::imageNamed("bg_personal_title");
        identity->setBackgroundImage(image ? image->resizableImageWithCapInsets(UIEdgeInsetsMake(2, 2, 2, 2)) : nullptr, UIControlStateNormal);
        std::string shown = user ? text(user->identity()) : std::string();
        // The fallback title is only shown on the button; the record's identity stays empty.
        identity->setTitle(shown.empty() ? "普通会员" : shown, UIControlStateNormal);
    }
    auto arrow = TRContactorArrowImage();
    for (auto& image : arrowImages)
        image->setImage(arrow);
    // Marks a field as required by its placeholder, visible while the field is empty. The three
    // fields passed here match the values onClickSubmit insists on, so change both together;
    // education is in neither.
    auto required = [](const std::weak_ptr<UITextField>& weak) {
        if (auto field = weak.lock())
            field->setAttributedPlaceholder(NSAttributedString("必填",
                { { NSForegroundColorAttributeName,
                    std::static_pointer_cast<Object>(UIColor::colorWithRed(235 / 255.0, 169 / 255.0, 166 / 255.0, 1)) } }));
    };
    required(dobTextField);
    required(hobbyTextField);
    required(industryTextField);
    auto me = self();
    // All four fields report here so that textFieldShouldBeginEditing can decide which one opens
    // for input.
    for (auto* weak : { &dobTextField, &eduTextField, &hobbyTextField, &industryTextField })
        if (auto field = weak->lock())
            field->setDelegate(std::static_pointer_cast<UITextFieldDelegate>(me));
    showPortrait();
    showDOB();
    showEducation();
    showHobby();
    showIndustry();
    if (auto field = dobTextField.lock()) {
        auto accessory = TRInputAccessoryView::init();
        accessory->addTarget(me, &TRContactorImproveViewController::dateDidPick);
        accessory->setTextField(field);
        // Kept in a member because dateDidPick reads the chosen date from it. As the field's input
        // view it takes the place of the keyboard, with the accessory above it.
        datePicker = TRDatePicker::init();
        datePicker->setDatePickerMode(UIDatePickerModeDate);
        field->setInputAccessoryView(accessory);
        field->setInputView(datePicker);
    }
}

// ---- Display ----

void TRContactorImproveViewController::showPortrait()
{
    auto camera = UIImage::imageNamed("button_avatar_camera");
    if (auto portrait = portraitImageView.lock()) {
        portrait->setPlaceholderImage(camera);
        std::string face = user ? text(user->userFace()) : std::string();
        // Without an avatar address the camera picture is set as the image itself; with one it is
        // the placeholder behind the loading picture.
        if (face.empty())
            portrait->setImage(camera);
        else
            portrait->setImageURL(face);
    }
    if (auto gender = genderImageView.lock()) {
        Value sex = user ? user->sex() : Value();
        // The number 1 selects the female icon and every other number, 0 included, the male one. A
        // value that is not a number clears the icon.
        if (sex.isNumber())
            gender->setImage(UIImage::imageNamed(sex.intValue() == 1 ? "icon_female" : "icon_male"));
        else
            gender->setImage(nullptr);
    }
}

void TRContactorImproveViewController::showDOB()
{
    if (auto field = dobTextField.lock())
        field->setText(user ? birthdayText(user->birthday()) : std::string());
}

void TRContactorImproveViewController::showEducation()
{
    auto field = eduTextField.lock();
    if (!field)
        return;
    auto place = user ? user->eduPlaceString() : std::nullopt;
    auto degree = user ? user->degreeString() : std::nullopt;
    // Place and degree are joined by a space when both exist; otherwise whichever one exists is
    // shown alone, and with neither the field is emptied.
    if (place && degree)
        field->setText(*place + " " + *degree);
    else
        field->setText(place ? *place : degree.value_or(""));
}

void TRContactorImproveViewController::showHobby()
{
    auto field = hobbyTextField.lock();
    if (!field)
        return;
    Value tags = user ? user->interestTagsArray() : Value();
    std::string joined;
    // The separator goes before each tag but the first, so "a" and "b" give "a ,b". When the tags
    // are not an array the loop never runs and the field is emptied.
    for (size_t i = 0; tags.isArray() && i < tags.count(); ++i)
        joined += (i == 0 ? "" : " ,") + text(tags[i]);
    field->setText(joined);
}

void TRContactorImproveViewController::showIndustry()
{
    if (auto field = industryTextField.lock())
        field->setText(user ? text(user->enterpriseIndustry()) : std::string());
}

bool TRContactorImproveViewController::textFieldShouldBeginEditing(UITextField* textField)
{
    // Only the birthday is edited in place; refusing the other fields keeps the keyboard closed
    // for them. The null test matters because an expired dobTextField also yields null, and two
    // nulls would compare equal.
    return textField && textField == dobTextField.lock().get();
}

void TRContactorImproveViewController::dateDidPick()
{
    // Stores whatever date the picker stands on, even if the member never moved it. The field is
    // then redrawn from the record, not from the picker.
    if (user && datePicker)
        user->setBirthday(datePicker->date());
    if (auto field = dobTextField.lock())
        field->resignFirstResponder();
    showDOB();
}

// ---- Pickers ----

void TRContactorImproveViewController::onClickEducation()
{
    auto picker = TRContactsEducationViewController::make();
    // The picker is given the same record object this form shows, not a copy.
    picker->user = user;
    picker->delegate = std::static_pointer_cast<TRContactsEducationDelegate>(self());
    if (auto navigation = navigationController())
        navigation->pushViewController(picker, true);
}

void TRContactorImproveViewController::onClickHobby()
{
    auto picker = TRHobbyViewController::make();
    picker->user = user;
    picker->delegate = std::static_pointer_cast<TRHobbyViewControllerDelegate>(self());
    if (auto navigation = navigationController())
        navigation->pushViewController(picker, true);
}

// The industry is required, so the form must offer a way to choose one.
void TRContactorImproveViewController::onClickIndustry()
{
    auto picker = TRContactorIndustryViewController::make();
    picker->user = user;
    picker->delegate = std::static_pointer_cast<TRIndustryViewControllerDelegate>(self());
    if (auto navigation = navigationController())
        navigation->pushViewController(picker, true);
}

// The info argument is not used: the field is redrawn from the record, so it shows a new education
// only if the record already holds it.
void TRContactorImproveViewController::TRContactsEducationViewControllerDidFinishEditingEducation(TRContactsEducationViewController*, const Value&)
{
    showEducation();
}

void TRContactorImproveViewController::TRHobbyViewControllerDidSelectHobbies(const std::vector<std::string>& hobbies)
{
    // The picker's list replaces the earlier tags as a whole and keeps its order. An empty choice
    // is stored as an empty array, which differs from tags that were never set.
    if (user) {
        Value tags = Value::makeArray();
        for (auto& hobby : hobbies)
            tags.append(hobby);
        user->setInterestTagsArray(tags);
    }
    showHobby();
}

void TRContactorImproveViewController::TRIndustryViewControllerDidSelectIndustry(const std::optional<std::string>& industry)
{
    // With no industry chosen the record gets a null value, which replaces any earlier choice.
    if (user)
        user->setEnterpriseIndustry(industry ? Value(*industry) : Value::null());
    showIndustry();
}

// Leaving does not undo the values already written to the record.
void TRContactorImproveViewController::back() { dismissViewControllerAnimated(true); }

// ---- Submit ----

void TRContactorImproveViewController::onClickSubmit()
{
    // The null test on user has to come first, as the other conditions dereference it. Education
    // is left out because it is optional.
    if (!user || !user->birthday().date() || user->interestTags().isNil() || user->enterpriseIndustry().isNil()) {
        UIAlertView::make("缺少信息", "请填写完整", {}, "确定")->show();
        return;
    }
    // The request is handed the member's identifier and no field values, so the edits are saved to
    // the store before it is queued.
    TRDataCenter::mainCenter()->saveContext();
    auto request = TRUpdateUserInfoRequest::make();
    request->setIsFirst(true);
    request->setUserID(text(user->identifier()));
    request->setDelegate(std::static_pointer_cast<TRUpdateUserInfoRequestDelegate>(self()));
    TRSessionManager::defaultManager()->addURLRequest(request);
    // The indicator covers the window until a reply arrives. Both the success and the failure
    // callback take it down, and a new way for the request to end must do so too.
    HDProgressHUD::showHUDAddedTo(TRContactorAvatar::firstWindow(), true);
}

void TRContactorImproveViewController::trUpdateUserInfoRequestDidReceiveJsonObject(TRUpdateUserInfoRequest&, const Value&)
{
    std::weak_ptr<TRContactorImproveViewController> weak = self();
    TRScreenChrome::syncOnMain([weak] {
        // Hidden before the screen is checked, because the indicator sits on the window and would
        // stay there if the screen were already gone.
        HDProgressHUD::hideAllHUDsForView(TRContactorAvatar::firstWindow(), true);
        auto screen = weak.lock();
        if (!screen)
            return;
        // Identifier and delegate are copied out now, so the completion block does not need the
        // screen to be alive after the dismissal. The delegate is called only once the form is off
        // the screen, and is skipped if it has gone.
        std::string identifier = screen->user ? text(screen->user->identifier()) : std::string();
        std::weak_ptr<TRContactorImproveViewControllerDelegate> delegate = screen->_delegate;
        screen->dismissViewControllerAnimated(true, [delegate, identifier] {
            if (auto target = delegate.lock())
                target->trContactorImproveViewControllerDidImproveUser(identifier);
        });
    });
}

bool TRContactorImproveViewController::trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>&)
{
    // Only the profile update is handled here; a failed avatar upload shows its alert from
    // trUploadRequestFailedWithError.
    if (!dynamic_cast<TRUpdateUserInfoRequest*>(&request))
        return true;
    std::weak_ptr<UIViewController> weak = self();
    TRScreenChrome::syncOnMain([weak] {
        HDProgressHUD::hideAllHUDsForView(TRContactorAvatar::firstWindow(), true);
        requestFailedAlert(weak);
    });
    return true;
}

// ---- Avatar ----

void TRContactorImproveViewController::onClickPortrait() { TRContactorAvatar::showSheet(std::static_pointer_cast<UIActionSheetDelegate>(self())); }

void TRContactorImproveViewController::actionSheetClickedButtonAtIndex(UIActionSheet* sheet, long buttonIndex)
{
    TRContactorAvatar::presentPicker(*this, sheet, buttonIndex, std::static_pointer_cast<UIImagePickerControllerDelegate>(self()));
}

void TRContactorImproveViewController::imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController*,
    const UIImagePickerMediaInfo& info)
{
    // Taken out of info first, since info is a reference and may no longer be valid when the
    // completion block runs.
    auto image = info.originalImage;
    std::weak_ptr<TRContactorImproveViewController> weak = self();
    // The editor waits for the dismissal to finish, because a controller that is still presenting
    // the picker cannot present another one.
    dismissViewControllerAnimated(true, [weak, image] {
        // The style belongs to the whole application, so it is set again whether or not the screen
        // still exists.
        UIApplication::sharedApplication()->setStatusBarStyle(UIStatusBarStyleLightContent);
        if (auto screen = weak.lock())
            TRContactorAvatar::presentEditor(*screen, image, std::static_pointer_cast<CRCropViewControllerDelegate>(screen));
    });
}

// The picked image is dropped here: nothing is uploaded and the record keeps its avatar.
void TRContactorImproveViewController::cropViewControllerDidCancel(CRCropViewController*) { dismissViewControllerAnimated(true); }

void TRContactorImproveViewController::cropViewControllerDidFinishCroppingImage(CRCropViewController*, const std::shared_ptr<UIImage>& image)
{
    std::weak_ptr<TRContactorImproveViewController> weak = self();
    // The upload starts after the editor has gone, so its progress indicator and any alert appear
    // over the form.
    dismissViewControllerAnimated(true, [weak, image] {
        if (auto screen = weak.lock())
            screen->uploadAvatar(image);
    });
}

void TRContactorImproveViewController::uploadAvatar(const std::shared_ptr<UIImage>& image)
{
    auto window = TRContactorAvatar::firstWindow();
    if (auto hud = HDProgressHUD::showHUDAddedTo(window, true))
        hud->setLabelText("正在上传头像...");
    // The upload request reads from a file path, so the image is written to disk first.
    auto path = TRContactorAvatar::writeAvatar(image, "TRContactorImproveViewController", __func__, __LINE__);
    if (!path) {
        // No request has been queued at this point, so no callback would ever remove the
        // indicator; it has to be hidden before returning.
        HDProgressHUD::hideHUDForView(window, true);
        UIAlertView::make("错误", "上传图片失败", {}, "确定")->show();
        return;
    }
    auto request = TRURLUploadRequest::makeWithFilePath(*path);
    request->setDelegate(std::static_pointer_cast<TRURLUploadRequestDelegate>(self()));
    TRSessionManager::defaultManager()->addURLRequest(request);
}

void TRContactorImproveViewController::trUploadRequestSucceedUploadImage(TRURLUploadRequest&, const Value& imageURL)
{
    std::weak_ptr<TRContactorImproveViewController> weak = self();
    TRScreenChrome::syncOnMain([weak, imageURL] {
        HDProgressHUD::hideAllHUDsForView(TRContactorAvatar::firstWindow(), true);
        auto address = TRURLUploadRequest::pictureAddress(imageURL);
        // A reply can count as a success and still carry no usable picture address. It is then
        // reported as a failure, and the record is left as it was.
        if (!address) {
            requestFailedAlert(weak);
            return;
        }
        TRScreenChrome::replyAlert(weak, "信息", "图片上传成功");
        auto screen = weak.lock();
        if (!screen)
            return;
        // This changes the record in memory only; the store is saved when the form is submitted.
        // showPortrait comes afterwards because it reads the address back from the record.
        if (screen->user)
            screen->user->setUserFace(*address);
        screen->showPortrait();
    });
}

void TRContactorImproveViewController::trUploadRequestFailedWithError(TRURLUploadRequest&, const std::optional<Error>&)
{
    // Ends like a reply without an address: the same alert, with the record and the shown portrait
    // unchanged.
    std::weak_ptr<UIViewController> weak = self();
    TRScreenChrome::syncOnMain([weak] {
        HDProgressHUD::hideAllHUDsForView(TRContactorAvatar::firstWindow(), true);
        requestFailedAlert(weak);
    });
}
