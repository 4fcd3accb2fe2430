/*
 * Runs the sign-in as a chain of asynchronous steps, each begun by the reply to the one before.
 * login or autoLogin fills the three credential members, sendLogin posts them, the login reply
 * stores them and asks for the member's own record, and storeOwnRecord writes it on the store's
 * context before enterApplication opens the tab bar. queue and forget bracket each request: a
 * reply acts only if its request is still listed. Replies capture a weak screen and the request's
 * address, so one that comes after the screen is gone does nothing. The registration panel is a
 * weakly held child.
 */
#include "ViewController/Setting/TRLoginViewController.h"

#include "DataModel/TRDataCenter.h"
#include "DataModel/TRJSONValues.h"
#include "DataModel/TRWorkingFolder.h"
#include "DataModel/User.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIStoryboard.h"
#include "Shell/App/TRMainViewController.h"
#include "Shell/TRUtility.h"
#include "Widgets/HDProgressHUD.h"
#include "ViewController/Activity/TRActivityMatchViewController.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Setting/TRRegisterViewController.h"

#include <algorithm>

TARVO_REGISTER_CLASS(TRLoginViewController, UIViewController);

namespace {

constexpr double kPanelSlideSeconds = 0.5;

// Only a height of exactly 480 points, the 3.5-inch iPhone in portrait, counts as small; 568 does
// not. Both the fixed positions in viewDidLayoutSubviews and the form height in showModalView hang
// on it.
bool isSmallScreen() { return UIScreen::mainScreen()->bounds().size.height == 480; }

// The member a record describes, read as the store reads it ("_id", else "userId").
std::optional<std::string> memberIDOfRecord(const Value& record)
{
    // A body that is no dictionary yields no id, and storeOwnRecord then refuses it, because an
    // empty optional never equals a string.
    if (!record.isDictionary())
        return std::nullopt;
    auto identifier = TRNonEmptyString(record["_id"]);
    return identifier ? identifier : TRNonEmptyString(record["userId"]);
}

double keyboardDuration(const NSNotification& notification)
{
    // Using the keyboard's own duration keeps the scroll view in step with it; a notification
    // without a numeric duration falls back to 0.25 seconds.
    auto duration = notification.userInfo[UIKeyboardAnimationDurationUserInfoKey];
    return duration.isNumber() ? duration.doubleValue() : 0.25;
}

} // namespace

std::shared_ptr<TRLoginViewController> TRLoginViewController::make(const std::string& nibName)
{
    // The constructor is protected, so std::make_shared cannot reach it and new is called inside
    // this member. The shared pointer exists before initWithNibName runs, so the controller
    // already has an owner by then.
    auto controller = std::shared_ptr<TRLoginViewController>(new TRLoginViewController());
    controller->initWithNibName(nibName);
    return controller;
}

TRLoginViewController::~TRLoginViewController()
{
    // Requests still listed here have not been answered yet; clearing their delegate keeps a later
    // reply from being addressed to a destroyed screen.
    for (auto& request : _allRequests)
        request->setDelegate({});
    // The flag is set in viewDidLoad, so a controller whose view never loaded has no observer to
    // remove.
    if (_observingKeyboard)
        NSNotificationCenter::defaultCenter()->removeObserver(this);
}

std::shared_ptr<TRLoginViewController> TRLoginViewController::self()
{
    // The cast is unchecked and holds because the shared controller is this very object. It needs
    // a living shared owner, which is why the destructor passes the raw pointer instead.
    return std::static_pointer_cast<TRLoginViewController>(sharedController());
}

void TRLoginViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto me = self();
    view()->setBackgroundColor(UIColor::blackColor());
    if (auto main = mainImageView.lock())
        main->setImage(UIImage::imageNamed("启动图"));
    if (auto mask = maskImageView.lock()) {
        auto image = UIImage::imageNamed("mask_loading.png");
        mask->setImage(image ? image->stretchableImageWithLeftCapWidth(50, 50) : nullptr);
    }
    if (auto card = cardImageView.lock()) {
        auto image = UIImage::imageNamed("bg_loginframe");
        // The insets keep 79 points at top and bottom and 27 at the sides unscaled, so the frame's
        // corners hold their shape. On a card 400 points high only the middle 242 stretch.
        card->setImage(image ? image->resizableImageWithCapInsets(UIEdgeInsetsMake(79, 27, 79, 27), UIImageResizingModeStretch) : nullptr);
    }
    for (auto& line : linesImageView)
        line->setBackgroundColor(TRScreenChrome::dottedRuleColor());

    // Outlets are weak and may be unset, so each is checked. The delegate set here is what brings
    // the return key to textFieldShouldReturn.
    for (auto& field : { userNameTextField.lock(), phoneNumberTextField.lock(), passcodeTextField.lock() })
        if (field)
            field->setDelegate(std::static_pointer_cast<UITextFieldDelegate>(me));
    if (auto field = passcodeTextField.lock())
        field->setReturnKeyType(UIReturnKeyDone);
    if (auto button = registerButton.lock())
        button->addTarget(me, &TRLoginViewController::registerNewUser, UIControlEventTouchUpInside);
    if (auto button = loginButton.lock())
        button->addTarget(me, &TRLoginViewController::login, UIControlEventTouchUpInside);
    if (auto button = inviteButton.lock()) {
        button->addTarget(me, &TRLoginViewController::getInviteCode, UIControlEventTouchUpInside);
        button->setBackgroundImage(UIImage::imageNamed("button_invite"), UIControlStateNormal);
    }

    // The observer blocks hold the screen weakly. A strong pointer stored in the notification
    // center would keep the screen alive, and the observers are removed only in its destructor.
    std::weak_ptr<TRLoginViewController> weak = me;
    auto center = NSNotificationCenter::defaultCenter();
    center->addObserver(me, [weak](const NSNotification& note) { if (auto screen = weak.lock()) screen->keyboardWillShow(note); },
        UIKeyboardWillShowNotification);
    center->addObserver(me, [weak](const NSNotification& note) { if (auto screen = weak.lock()) screen->keyboardWillHide(note); },
        UIKeyboardWillHideNotification);
    _observingKeyboard = true;

    _tap = UITapGestureRecognizer::make();
    _tap->addTarget(me, &TRLoginViewController::didRecognizeTapGesture);
    view()->addGestureRecognizer(_tap);
}

void TRLoginViewController::viewDidLayoutSubviews()
{
    UIViewController::viewDidLayoutSubviews();
    if (auto scroll = scrollView.lock()) {
        // Content as large as the frame leaves nothing to scroll at rest; the bottom inset added
        // in keyboardWillShow is what makes room to scroll.
        scroll->setContentSize(scroll->frame().size);
        _scrollViewHeight = scroll->frame().size.height;
        scroll->setDelaysContentTouches(false);
    }
    // Layout can run many times and may put the outlets back, so the positions are set again on
    // each pass. The x of 160 is the middle of a 320-point-wide screen.
    if (isSmallScreen()) {
        if (auto logo = logoView.lock())
            logo->setCenter(CGPointMake(160, 210));
        if (auto panel = panelView.lock())
            panel->setCenter(CGPointMake(160, 340));
    }
}

void TRLoginViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // Only a whole sign-in signs in by itself: an id without its passcode would only fail.
    if (TRUtility::storedCredentials())
        autoLogin();
}

void TRLoginViewController::prepareForSegue(UIStoryboardSegue* segue, const std::shared_ptr<Object>&)
{
    // On the segue path the storyboard creates the tab bar, so it is picked up here; on the
    // first-sign-in path enterApplication sets the same member itself.
    if (auto main = std::dynamic_pointer_cast<TRMainViewController>(segue->destinationViewController()))
        _mainViewController = main;
}

// ---- Requests ----

void TRLoginViewController::queue(const std::shared_ptr<TRURLRequest>& request)
{
    // The delegate and the list entry are in place before the request is handed over. A reply
    // whose request is not listed would be dropped by forget.
    request->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(self()));
    _allRequests.push_back(request);
    TRSessionManager::defaultManager()->addURLRequest(request);
}

bool TRLoginViewController::forget(const TRURLRequest* request)
{
    // Requests are matched by address alone and the argument is never dereferenced. The list owns
    // its requests, so no other request can take the address while one is listed. Erasing the
    // entry may destroy the request, so callers use the pointer only for comparison afterwards.
    auto found = std::find_if(_allRequests.begin(), _allRequests.end(), [request](auto& listed) { return listed.get() == request; });
    if (found == _allRequests.end())
        return false;
    _allRequests.erase(found);
    return true;
}

void TRLoginViewController::getInviteCode()
{
    auto request = TRGetInviteCodeRequest::make();
    request->setUserName(userNameTextField.lock() ? userNameTextField.lock()->text() : std::string());
    request->setPhoneNumber(phoneNumberTextField.lock() ? phoneNumberTextField.lock()->text() : std::string());
    queue(request);
}

void TRLoginViewController::login()
{
    // The fields are copied into members at the moment of sending, and the login reply stores
    // these copies. Text edited while the request is under way therefore does not end up in the
    // stored credentials.
    _userName = userNameTextField.lock() ? userNameTextField.lock()->text() : std::string();
    _phoneNumber = phoneNumberTextField.lock() ? phoneNumberTextField.lock()->text() : std::string();
    _passcode = passcodeTextField.lock() ? passcodeTextField.lock()->text() : std::string();
    sendLogin();
}

void TRLoginViewController::autoLogin()
{
    // viewDidAppear has already checked, but this method is public and needs the values, so it
    // reads them again and does nothing without them.
    auto stored = TRUtility::storedCredentials();
    if (!stored)
        return;
    _userName = stored->userName;
    _phoneNumber = stored->phoneNumber;
    _passcode = stored->passcode;
    sendLogin();
}

void TRLoginViewController::sendLogin()
{
    auto request = TRLoginRequest::make();
    request->setName(_userName);
    request->setPhone(_phoneNumber);
    request->setPassword(_passcode);
    queue(request);
    // The HUD stays up across both the login and the own-record request. Every way out of the
    // chain takes it down: enterApplication, ownRecordFailed, ownRecordRefused and the login
    // failures.
    HDProgressHUD::showHUDAddedTo(view(), true);
}

void TRLoginViewController::trGetInviteRequestDidReceiveJsonObject(TRGetInviteCodeRequest& request, const Value&)
{
    std::weak_ptr<TRLoginViewController> weak = self();
    // Only the address crosses to the main queue, as the reference is not known to outlive this
    // callback. forget then drops a second callback for the same request.
    const TRURLRequest* sent = &request;
    DispatchQueue::main()->async([weak, sent] {
        auto screen = weak.lock();
        if (!screen || !screen->forget(sent))
            return;
        screen->showAlert("验证码将发送到手机，请查收");
    });
}

void TRLoginViewController::trLoginRequestSucceedWithSessionIDUserID(
    TRLoginRequest& request, const std::optional<std::string>& sessionID, const std::optional<std::string>& userID)
{
    std::weak_ptr<TRLoginViewController> weak = self();
    const TRURLRequest* sent = &request;
    // The ids are captured by value, because the references passed in may be gone by the time the
    // main queue runs the block.
    DispatchQueue::main()->async([weak, sent, sessionID, userID] {
        auto screen = weak.lock();
        if (!screen || !screen->forget(sent))
            return;
        // Without a member id there is no folder, store or record to open, and without a session
        // no later request would be accepted: either is a refused sign-in, and nothing is stored
        // (stored credentials would sign in again by themselves).
        if (!userID || userID->empty() || !sessionID || sessionID->empty()) {
            HDProgressHUD::hideHUDForView(screen->view(), true);
            screen->showAlert("登录失败");
            return;
        }
        TRUtility::updateLoggedinUserID(*userID, screen->_userName, screen->_phoneNumber, screen->_passcode);
        TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
        // The session id has to be set before the own-record request is queued, since it replaces
        // the guest token that registerNewUser may have left behind.
        TRSessionManager::defaultManager()->setSessionID(*sessionID);
        auto own = TRGetUserInfoRequest::make();
        // The raw pointer stays valid because queue puts the request into the owning list. A newer
        // sign-in overwrites it, and the older sign-in's record is then ignored like the guest
        // reply.
        screen->_ownRecordRequest = own.get();
        screen->_ownRecordUserID = *userID;
        screen->queue(own);
    });
}

void TRLoginViewController::trGetUserInfoRequestDidReceiveJsonObject(TRGetUserInfoRequest& request, const Value& jsonObject)
{
    std::weak_ptr<TRLoginViewController> weak = self();
    const TRURLRequest* sent = &request;
    DispatchQueue::main()->async([weak, sent, jsonObject] {
        auto screen = weak.lock();
        if (!screen || !screen->forget(sent))
            return;
        // The guest request sent for the registration panel never enters the app.
        if (sent != screen->_ownRecordRequest)
            return;
        // The pointer is cleared because forget may have freed the request, and a later one, such
        // as the guest request, could be allocated at the same address and be taken for it.
        screen->_ownRecordRequest = nullptr;
        screen->storeOwnRecord(jsonObject, screen->_ownRecordUserID);
    });
}

void TRLoginViewController::storeOwnRecord(const Value& body, const std::string& userID)
{
    auto center = TRDataCenter::mainCenter();
    std::weak_ptr<TRLoginViewController> weak = self();
    // The record is written on the store's own context, and the body and id are copied into the
    // block because it may run after this method has returned.
    center->managedObjectContext()->performBlock([center, body, userID, weak] {
        // Another member's record is not touched at all: stored as the signed-in member it would
        // open the app as nobody and overwrite that member (a contact would lose its marks).
        auto user = memberIDOfRecord(body) == userID ? center->newUserWithJsonObject(body) : nullptr;
        if (user) {
            // The member's own record is neither a contact nor a marked one; both flags are
            // cleared before saveContext so that they are saved together with the record.
            user->setInContact(false);
            user->setIsSpecial(false);
            center->saveContext();
        }
        bool stored = user != nullptr;
        // The views may be touched only on the main queue, so just the outcome, a plain bool, is
        // carried back and not the managed user object.
        DispatchQueue::main()->async([weak, stored] {
            auto screen = weak.lock();
            if (!screen)
                return;
            // A body that is no record of the member signed in stores nothing: the app must not
            // open without it.
            if (stored)
                screen->enterApplication();
            else
                screen->ownRecordRefused();
        });
    });
}

void TRLoginViewController::enterApplication()
{
    // Each sendLogin adds a HUD of its own, so two quick sign-ins can leave two on the view; all
    // of them are removed here.
    HDProgressHUD::hideAllHUDsForView(view(), true);
    std::string userID = TRUtility::loggedinUserID();
    if (!TRUtility::isFirstLoggedInUser(userID)) {
        performSegueWithIdentifier(TRSegueIdenifierLogin, self());
        return;
    }
    // The mark is set before anything is presented, so the next sign-in of this member takes the
    // segue above even if the profile completion was never finished.
    TRUtility::markLoggedinUser(userID);
    auto storyboard = UIStoryboard::storyboardWithName("Main_iPhone");
    auto main = storyboard ? std::dynamic_pointer_cast<TRMainViewController>(
                                 storyboard->instantiateViewControllerWithIdentifier(TRMainViewControllerIdentifier))
                           : nullptr;
    if (!main)
        return;
    _mainViewController = main;
    std::weak_ptr<TRLoginViewController> weak = self();
    std::weak_ptr<TRMainViewController> weakMain = main;
    // The profile form is presented from the completion block, because a controller can present
    // another only once it is on screen itself. Both pointers are weak, so a screen or tab bar
    // gone by then ends the sequence quietly.
    presentViewController(main, true, [weak, weakMain] {
        auto screen = weak.lock();
        auto tabBar = weakMain.lock();
        if (!screen || !tabBar)
            return;
        auto improve = TRContactorImproveViewController::make();
        improve->setDelegate(std::static_pointer_cast<TRContactorImproveViewControllerDelegate>(screen));
        tabBar->presentViewController(UINavigationController::withRootViewController(improve), true);
    });
}

void TRLoginViewController::trContactorImproveViewControllerDidImproveUser(const std::string&)
{
    // The tab bar presents the match and not this screen, which is covered by it. The id passed in
    // is not needed, as the step depends only on the tab bar still being there.
    auto main = _mainViewController.lock();
    if (!main)
        return;
    auto match = TRActivityMatchViewController::make();
    match->setIsFirstMatch(true);
    main->presentViewController(UINavigationController::withRootViewController(match), true);
}

// A failed request leaves the stored credentials alone, so the next appearance signs in again;
// only ownRecordRefused takes them back.
void TRLoginViewController::ownRecordFailed() { HDProgressHUD::hideHUDForView(view(), true); }

// The service answered the own record with no member, or another one, in it: that is a refused
// sign-in, not a request that may go through later. The credentials stored on the way are taken
// back, or they would sign in again by themselves into the same answer.
void TRLoginViewController::ownRecordRefused()
{
    TRUtility::logout();
    HDProgressHUD::hideHUDForView(view(), true);
    showAlert("登录失败");
}

bool TRLoginViewController::trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>&)
{
    std::weak_ptr<TRLoginViewController> weak = self();
    const TRURLRequest* sent = &request;
    enum class Kind { Login, UserInfo, Invite, Other };
    // The type is worked out now, while the request is certainly alive, since the block on the
    // main queue holds only its address.
    Kind kind = dynamic_cast<TRLoginRequest*>(&request)     ? Kind::Login
        : dynamic_cast<TRGetUserInfoRequest*>(&request)     ? Kind::UserInfo
        : dynamic_cast<TRGetInviteCodeRequest*>(&request) ? Kind::Invite
                                                            : Kind::Other;
    DispatchQueue::main()->async([weak, sent, kind] {
        auto screen = weak.lock();
        if (!screen || !screen->forget(sent))
            return;
        switch (kind) {
        case Kind::Login:
            HDProgressHUD::hideHUDForView(screen->view(), true);
            screen->showAlert("登录失败");
            break;
        case Kind::UserInfo:
            // The guest request's failure is silent; only the own record's takes the HUD down.
            if (sent == screen->_ownRecordRequest) {
                // Cleared for the same reason as after a reply: a later request at the same
                // address must not pass for the own record.
                screen->_ownRecordRequest = nullptr;
                screen->ownRecordFailed();
            }
            break;
        case Kind::Invite:
            screen->showAlert("获取邀请码失败");
            break;
        case Kind::Other:
            break;
        }
    });
    return true;
}

void TRLoginViewController::showAlert(const std::string& message)
{
    UIAlertView::make("信息", message, {}, "确定")->show();
}

// ---- Input ----

bool TRLoginViewController::textFieldShouldReturn(UITextField* textField)
{
    // Return walks the form in order: name to phone, phone to passcode, and on the passcode it
    // drops the keyboard and signs in, just as the login button does.
    auto name = userNameTextField.lock();
    auto phone = phoneNumberTextField.lock();
    auto code = passcodeTextField.lock();
    if (name && textField == name.get()) {
        if (phone)
            phone->becomeFirstResponder();
    } else if (phone && textField == phone.get()) {
        if (code)
            code->becomeFirstResponder();
    } else if (code && textField == code.get()) {
        code->resignFirstResponder();
        login();
    }
    return true;
}

void TRLoginViewController::didRecognizeTapGesture()
{
    for (auto& field : { userNameTextField.lock(), phoneNumberTextField.lock(), passcodeTextField.lock() })
        if (field)
            field->resignFirstResponder();
}

void TRLoginViewController::keyboardWillShow(const NSNotification& notification)
{
    // While the registration panel is open it handles the same notifications for its own scroll
    // view, so the screen behind it stays still.
    if (_modalViewCtrl.lock())
        return;
    auto scroll = scrollView.lock();
    if (!scroll)
        return;
    CGRect end = CGRectFromString(notification.userInfo[UIKeyboardFrameEndUserInfoKey].stringValue());
    // The end frame arrives as a string in window or screen coordinates. Converting from a null
    // view means from the window, which gives the height in this view's terms, rotation included.
    CGRect keyboard = view()->convertRectFromView(end, nullptr);
    auto button = loginButton.lock();
    UIView::animateWithDuration(keyboardDuration(notification), [scroll, keyboard, button] {
        // A keyboard 216 points high gives a bottom inset of 216. The inset must come before the
        // scroll, or there would be no room to bring the login button above the keyboard.
        scroll->setContentInset(UIEdgeInsetsMake(0, 0, keyboard.size.height, 0));
        if (button)
            scroll->scrollRectToVisible(button->convertRectToView(button->bounds(), scroll.get()), true);
    });
}

void TRLoginViewController::keyboardWillHide(const NSNotification& notification)
{
    if (_modalViewCtrl.lock())
        return;
    auto scroll = scrollView.lock();
    if (!scroll)
        return;
    auto button = loginButton.lock();
    UIView::animateWithDuration(keyboardDuration(notification), [scroll, button] {
        // Undoes the inset of keyboardWillShow and scrolls the button back into its resting place
        // within the same animation.
        scroll->setContentInset(UIEdgeInsetsMake(0, 0, 0, 0));
        if (button)
            scroll->scrollRectToVisible(button->convertRectToView(button->bounds(), scroll.get()), true);
    });
}

// ---- Registration panel ----

void TRLoginViewController::registerNewUser()
{
    // The guest token is set first so that the request below goes out under it. The reply is
    // dropped, because this request is never recorded in _ownRecordRequest; a later sign-in
    // replaces the token.
    TRSessionManager::defaultManager()->setSessionID(std::string(TRGuestSessionID));
    queue(TRGetUserInfoRequest::make());
    showModalView();
}

void TRLoginViewController::cancelRegister() { hideModalView(); }

// The form's back() ends here through its delegate, so leaving from inside the form and tapping
// the register button take the same path.
void TRLoginViewController::modalViewControllerWannaDismiss(ModalViewController*) { hideModalView(); }

void TRLoginViewController::setRegisterButtonShowsPanel(bool shown)
{
    auto button = registerButton.lock();
    if (!button)
        return;
    auto me = self();
    // The old action has to go before the new one is added. Otherwise one tap would run both
    // registerNewUser and cancelRegister.
    button->removeTarget(me.get(), UIControlEventTouchUpInside);
    button->setTitle(shown ? "返回登录" : "申请账号", UIControlStateNormal);
    if (shown)
        button->addTarget(me, &TRLoginViewController::cancelRegister, UIControlEventTouchUpInside);
    else
        button->addTarget(me, &TRLoginViewController::registerNewUser, UIControlEventTouchUpInside);
}

void TRLoginViewController::showModalView()
{
    // The weak pointer locks for as long as the form is alive, which includes the slide out, so a
    // second form is never stacked on the first.
    if (_modalViewCtrl.lock())
        return;
    auto form = TRRegisterViewController::make();
    CGRect frame = form->view()->frame();
    frame.size.height = isSmallScreen() ? 390 : 478;
    form->view()->setFrame(frame);
    // This pointer does not own the form; addChildViewController below does, and without it the
    // form would die when this method returns.
    _modalViewCtrl = form;
    form->setDelegate(std::static_pointer_cast<ModalViewControllerDelegate>(self()));
    addChildViewController(form);
    CGRect bounds = view()->bounds();
    // The form starts wholly below the screen. With a height of 568 its centre lies at 852, so a
    // 478-point form has its top at 613; the animation moves the centre to 284, leaving 45 points
    // above and below. At 480 with a 390-point form the margins are 45 as well.
    form->view()->setCenter(CGPointMake(bounds.size.width / 2, bounds.size.height * 1.5));
    view()->addSubview(form->view());
    form->didMoveToParentViewController(this);
    auto formView = form->view();
    UIView::animateWithDuration(kPanelSlideSeconds, [formView, bounds] {
        formView->setCenter(CGPointMake(bounds.size.width / 2, bounds.size.height / 2));
    });
    setRegisterButtonShowsPanel(true);
}

void TRLoginViewController::hideModalView()
{
    auto form = _modalViewCtrl.lock();
    if (!form)
        return;
    auto formView = form->view();
    CGRect bounds = view()->bounds();
    // The completion block holds the form strongly, so it survives the slide. Only then is it
    // detached, in the order UIKit asks of a container: notice to the child, view out, child out.
    // Detaching earlier would make the panel vanish instead of sliding.
    UIView::animateWithDuration(
        kPanelSlideSeconds,
        [formView, bounds] { formView->setCenter(CGPointMake(bounds.size.width / 2, bounds.size.height * 1.5)); },
        [form](bool) {
            form->willMoveToParentViewController(nullptr);
            form->view()->removeFromSuperview();
            form->removeFromParentViewController();
        });
    // The button changes at once and does not wait for the slide to finish.
    setRegisterButtonShowsPanel(false);
}
