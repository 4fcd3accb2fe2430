// TRLoginViewController: the first scene of the storyboard "Main_iPhone". A member signs in with
// name, mobile number and an SMS passcode; with stored credentials every appearance signs in
// again by itself. After the sign-in it stores the credentials, switches the working folder and
// store to the member, sets the session id, fetches and stores the own record and presents the
// root tab bar (on a member's first sign-in on this device: the profile completion over it, then
// the first group match). The register button slides the registration panel up over the screen.
//
// Request callbacks arrive on the session manager's queue and hop to the main queue; the list of
// outstanding requests is only touched there. Only the own-record reply that follows this
// screen's own successful sign-in enters the app: the guest request sent when the panel opens is
// answered into nothing, and a reply that is no member record, or another member's, is a refused
// sign-in.
#pragma once

#include "Networking/TRGetInviteCodeRequest.h"
#include "Networking/TRGetUserInfoRequest.h"
#include "Networking/TRLoginRequest.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Contact/TRContactorImproveViewController.h"
#include "ViewController/Setting/ModalViewController.h"

#include <memory>
#include <string>
#include <vector>

struct NSNotification;
class TRMainViewController;
class TRRegisterViewController;
class UITapGestureRecognizer;

// The fixed token the own-record request carries before the registration panel opens.
inline constexpr const char* TRGuestSessionID = "c5b08f48df89f7b02717bd1a";

class TRLoginViewController : public UIViewController,
                              public virtual ModalViewControllerDelegate,
                              public virtual TRLoginRequestDelegate,
                              public virtual TRGetUserInfoRequestDelegate,
                              public virtual TRGetInviteCodeRequestDelegate,
                              public virtual UITextFieldDelegate,
                              public virtual TRContactorImproveViewControllerDelegate {
public:
    // `nibName`: the storyboard scene's view.
    static std::shared_ptr<TRLoginViewController> make(const std::string& nibName = "");
    ~TRLoginViewController() override;

    // Outlets (the storyboard sets them; weak except the rules).
    std::weak_ptr<UIScrollView> scrollView;
    std::weak_ptr<UIImageView> logoView;
    std::weak_ptr<UIView> panelView;
    std::weak_ptr<UIImageView> cardImageView;
    std::vector<std::shared_ptr<UIView>> linesImageView;
    std::weak_ptr<UITextField> userNameTextField;
    std::weak_ptr<UITextField> phoneNumberTextField;
    std::weak_ptr<UITextField> passcodeTextField;
    std::weak_ptr<UIButton> inviteButton;
    std::weak_ptr<UIButton> loginButton;
    std::weak_ptr<UIButton> registerButton;
    std::weak_ptr<UIImageView> mainImageView;
    std::weak_ptr<UIImageView> maskImageView;

    const std::string& userName() const { return _userName; }
    const std::string& phoneNumber() const { return _phoneNumber; }
    const std::string& passcode() const { return _passcode; }
    const std::vector<std::shared_ptr<TRURLRequest>>& allRequests() const { return _allRequests; }
    double scrollViewHeight() const { return _scrollViewHeight; }
    std::shared_ptr<TRRegisterViewController> modalViewCtrl() const { return _modalViewCtrl.lock(); }
    std::shared_ptr<TRMainViewController> mainViewController() const { return _mainViewController.lock(); }

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewDidAppear(bool animated) override;
    void prepareForSegue(UIStoryboardSegue* segue, const std::shared_ptr<Object>& sender) override;

    // Actions.
    void getInviteCode();
    void login();
    void autoLogin();
    void registerNewUser();
    void cancelRegister();
    void didRecognizeTapGesture();
    void keyboardWillShow(const NSNotification& notification);
    void keyboardWillHide(const NSNotification& notification);
    void showModalView();
    void hideModalView();

    bool textFieldShouldReturn(UITextField* textField) override;
    void modalViewControllerWannaDismiss(ModalViewController* controller) override;
    void trContactorImproveViewControllerDidImproveUser(const std::string& userID) override;

    void trGetInviteRequestDidReceiveJsonObject(TRGetInviteCodeRequest& request, const Value& jsonObject) override;
    void trLoginRequestSucceedWithSessionIDUserID(
        TRLoginRequest& request, const std::optional<std::string>& sessionID, const std::optional<std::string>& userID) override;
    void trGetUserInfoRequestDidReceiveJsonObject(TRGetUserInfoRequest& request, const Value& jsonObject) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;

protected:
    TRLoginViewController() = default;

private:
    std::shared_ptr<TRLoginViewController> self();
    void queue(const std::shared_ptr<TRURLRequest>& request);
    // Removes the request from the outstanding list; false when it was not listed (already done).
    bool forget(const TRURLRequest* request);
    void sendLogin();
    void storeOwnRecord(const Value& body, const std::string& userID);
    void enterApplication();
    void ownRecordFailed();
    void ownRecordRefused();
    void showAlert(const std::string& message);
    void setRegisterButtonShowsPanel(bool shown);

    std::string _userName;
    std::string _phoneNumber;
    std::string _passcode;
    std::vector<std::shared_ptr<TRURLRequest>> _allRequests;
    // The own-record request that follows this screen's own successful sign-in: the only one whose
    // reply enters the app.
    const TRURLRequest* _ownRecordRequest { nullptr };
    // The member id that sign-in answered: the own record must describe this member.
    std::string _ownRecordUserID;
    double _scrollViewHeight { 0 };
    std::weak_ptr<TRRegisterViewController> _modalViewCtrl;
    std::weak_ptr<TRMainViewController> _mainViewController;
    std::shared_ptr<UITapGestureRecognizer> _tap;
    bool _observingKeyboard { false };
};
