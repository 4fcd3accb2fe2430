// The sign-in screen as a new member tries it: typing, the passcode by SMS, signing in, the first
// sign-in flow, automatic sign-in, the failures, and the registration panel.
#include "Tests/ViewController/Setting/SettingFixture.h"

#include "DataModel/TRWorkingFolder.h"
#include "DataModel/User.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIScreen.h"
#include "Shell/App/TRMainViewController.h"
#include "Tools/DevServer/DevStore.h"
#include "ViewController/Activity/TRActivityMatchViewController.h"
#include "ViewController/Contact/TRContactorImproveViewController.h"
#include "ViewController/Setting/TRRegisterViewController.h"
#include "Widgets/TRGenderPickerView.h"
#include "Widgets/HDProgressHUD.h"

namespace {

// Drives the sign-in screen against the local service and follows what it presents: the tab bar
// over the sign-in screen, then screens wrapped in a navigation controller over the tab bar. The
// helpers below walk that chain and give null where a link is absent, so tests can poll them while
// animations and replies are still under way. Stored defaults, the alert log and the service's
// faults are shared by the tests, so a test that depends on them puts them in order before it
// taps.
class SignIn : public SettingFixture {
protected:
    // The cast turns both "nothing presented" and "some other screen presented" into null, so a
    // null result means the sign-in has not led into the app.
    std::shared_ptr<TRMainViewController> tabBar(const std::shared_ptr<TRLoginViewController>& login)
    {
        return std::dynamic_pointer_cast<TRMainViewController>(login->presentedViewController());
    }
    // Takes two steps: the presented controller must be a navigation controller, and its top
    // screen must be of the wanted type. A null controller, nothing presented or another top
    // screen all give null, which lets a wait call it before the screen exists.
    template <typename T>
    std::shared_ptr<T> presentedOver(const std::shared_ptr<UIViewController>& controller)
    {
        auto navigation = controller ? std::dynamic_pointer_cast<UINavigationController>(controller->presentedViewController()) : nullptr;
        return navigation ? std::dynamic_pointer_cast<T>(navigation->topViewController()) : nullptr;
    }
    // Presentation alone is not enough: the tab bar's view must also be in a window, so that later
    // taps and checks act on a screen that is really shown. The wait is bounded, so callers have
    // to check the result.
    bool signedIn(const std::shared_ptr<TRLoginViewController>& login)
    {
        return driver.pumpUntil([&] { return tabBar(login) && tabBar(login)->view()->window(); }, hangGuardSeconds);
    }
};

TEST_F(SignIn, TypingAndTappingSignsInStoresTheMemberAndRunsTheFirstSignInFlow)
{
    auto login = showSignIn();
    ASSERT_TRUE(fillIn(login));
    // Filling in the screen includes asking for the passcode, and that request raises this alert.
    // It stays in the log for the count at the end of the test.
    EXPECT_EQ(alertMessages(), std::vector<std::string> { "验证码将发送到手机，请查收" });
    // Read before signing in, to be compared later with the passcode the app stores.
    auto passcode = *standIn().passcodeFor(DevServer::kDemoPhone);

    ASSERT_TRUE(driver.tap(login->loginButton.lock()));
    // Checked straight after the tap, before the test waits for the sign-in to finish; once the
    // tab bar is up the HUD would be on its way out.
    EXPECT_NE(HDProgressHUD::HUDForView(login->view()), nullptr) << "the HUD lies on the screen's own view";
    ASSERT_TRUE(signedIn(login));
    driver.advance(1);
    EXPECT_EQ(HDProgressHUD::HUDForView(login->view()), nullptr);

    auto defaults = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults->stringForKey("TRUserIDKey"), DevServer::kDemoUserID);
    EXPECT_EQ(defaults->stringForKey("TRUserNameKey"), DevServer::kDemoName);
    EXPECT_EQ(defaults->stringForKey("TRPhoneNumberKey"), DevServer::kDemoPhone);
    EXPECT_EQ(defaults->stringForKey("TRPasscodeKey"), passcode);
    // The data folder must belong to the member: its path contains the component derived from the
    // user id, and the database file already exists inside it.
    auto folder = TRWorkingFolder::sharedWorkingFolder()->dataModelPath();
    EXPECT_NE(folder.find(TRWorkingFolder::pathComponentForUserID(DevServer::kDemoUserID)), std::string::npos) << folder;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "TarvoData.sqlite")) << folder;

    // The own record went out with the new session.
    auto session = TRSessionManager::defaultManager()->sessionID();
    ASSERT_TRUE(session && !session->empty());
    auto requests = standIn().requests();
    // Searched from the end, so the latest request for the own record is judged. An earlier one
    // could carry the cookie of another session.
    auto own = std::find_if(requests.rbegin(), requests.rend(), [](auto& r) { return r.path == "/app/user/self"; });
    ASSERT_NE(own, requests.rend());
    EXPECT_EQ(own->headers["Cookie"], "u=" + *session);
    auto me = TRDataCenter::mainCenter()->userWithIdentifier(DevServer::kDemoUserID);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(me->name().stringValue(), DevServer::kDemoName);
    // The member's own record is stored as a person, but it must not turn up as a contact or as a
    // special one.
    EXPECT_FALSE(me->inContact().boolValue());
    EXPECT_FALSE(me->isSpecial().boolValue());

    // First sign-in: the mark is set, the completion comes over the tab bar, then the first match.
    EXPECT_FALSE(TRUtility::isFirstLoggedInUser(DevServer::kDemoUserID));
    auto main = tabBar(login);
    // Polled because the completion is presented some time after the tab bar appears. The button
    // tapped next belongs to it, so the tap has to wait for this.
    ASSERT_TRUE(driver.pumpUntil(
        [&] { return presentedOver<TRContactorImproveViewController>(main) != nullptr; }, hangGuardSeconds));
    ASSERT_TRUE(driver.tapText("完成"));
    ASSERT_TRUE(driver.pumpUntil(
        [&] { return presentedOver<TRActivityMatchViewController>(main) != nullptr; }, hangGuardSeconds));
    EXPECT_TRUE(presentedOver<TRActivityMatchViewController>(main)->isFirstMatch());
    // The log was not cleared in this test, so the one entry is the passcode alert from filling in
    // the screen. A second entry would come from the sign-in or the first sign-in flow.
    EXPECT_EQ(alertMessages().size(), 1u) << "no alert besides the passcode's";
}

TEST_F(SignIn, AMemberSeenBeforeTakesTheSegueAndANewOneGetsTheCompletion)
{
    for (bool seen : { true, false }) {
        SCOPED_TRACE(seen);
        // Without this the second pass would find the credentials stored by the first, and its
        // screen would sign in by itself before the fields are filled.
        TRUtility::logout();
        // The mark of a member seen before is kept in the defaults under the user id itself.
        // Removing that key makes the member new again, which the second pass needs because the
        // first one set the mark.
        if (seen)
            TRUtility::markLoggedinUser(DevServer::kDemoUserID);
        else
            NSUserDefaults::standardUserDefaults()->removeObjectForKey(DevServer::kDemoUserID);
        auto login = showSignIn();
        ASSERT_TRUE(fillIn(login));
        ASSERT_TRUE(driver.tap(login->loginButton.lock()));
        ASSERT_TRUE(signedIn(login));
        EXPECT_EQ(login->mainViewController(), tabBar(login)) << "kept by the segue's preparation or the presentation";
        // Gives the completion time to appear. For the member seen before, its absence proves
        // something only after this wait.
        driver.advance(1);
        driver.settle();
        // With seen true the completion must be absent, with seen false it must be there; the
        // comparison covers both passes.
        EXPECT_EQ(presentedOver<TRContactorImproveViewController>(tabBar(login)) != nullptr, !seen);
        login->dismissViewControllerAnimated(false);
        driver.settle();
    }
}

TEST_F(SignIn, FailuresShowTheirAlertOrNoneAndLeaveWhatWasDone)
{
    struct Case {
        const char* name;
        const char* path;
        // Used when the row has no body; rows with a body leave it empty.
        DevServerFault fault;
        std::optional<Value> body; // answered with code 200 instead of the route's reply
        const char* alert; // nullptr: none
        // Also steers the end of the loop: true expects the next screen to sign in by itself,
        // false expects all the credential keys to be gone.
        bool credentialsStored;
        const char* unstoredMember = nullptr; // a member the reply names, who must not be stored
    };
    // These builders change one field of a fresh fault, so a row differs from a normal reply in a
    // single respect.
    auto status = [](int http) { DevServerFault f; f.httpStatus = http; return f; };
    auto code = [](long value) { DevServerFault f; f.code = value; return f; };
    auto wrong = [] { DevServerFault f; f.body = DevServerFault::Body::WrongType; return f; };
    constexpr const char* kOtherMember = "u002";
    // A row below replies with this record, so it has to exist in the service's store before the
    // table is built.
    ASSERT_TRUE(standIn().store().get("user", kOtherMember));
    // The rows cover two stages, the reply to the sign-in and the reply with the own record. One
    // row stands apart: an own record answered with 500 says nothing about the member, so the
    // credentials stay and no alert appears. The others show the alert and leave no credentials.
    const Case cases[] = {
        { "sign-in answered 500", "/app/account/applogin", status(500), std::nullopt, "登录失败", false },
        { "sign-in refused with code 403", "/app/account/applogin", code(403), std::nullopt, "登录失败", false },
        { "sign-in body of the wrong kind", "/app/account/applogin", wrong(), std::nullopt, "登录失败", false },
        { "sign-in without a user id", "/app/account/applogin", {}, Value::makeDictionary({ { "sessionId", "s1" } }), "登录失败", false },
        { "sign-in with an empty user id", "/app/account/applogin", {},
            Value::makeDictionary({ { "sessionId", "s1" }, { "userId", "" } }), "登录失败", false },
        { "sign-in without a session id", "/app/account/applogin", {},
            Value::makeDictionary({ { "userId", DevServer::kDemoUserID } }), "登录失败", false },
        { "sign-in with an empty session id", "/app/account/applogin", {},
            Value::makeDictionary({ { "sessionId", "" }, { "userId", DevServer::kDemoUserID } }), "登录失败", false },
        { "sign-in with a null session id", "/app/account/applogin", {},
            Value::makeDictionary({ { "sessionId", Value::null() }, { "userId", DevServer::kDemoUserID } }), "登录失败", false },
        { "own record answered 500", "/app/user/self", status(500), std::nullopt, nullptr, true },
        // The service answered, with no member in it: a refused sign-in that takes back what it stored.
        { "own record null", "/app/user/self", {}, Value::null(), "登录失败", false },
        { "own record a number", "/app/user/self", {}, Value(42), "登录失败", false },
        { "own record a list", "/app/user/self", {},
            Value::makeArray({ Value::makeDictionary({ { "_id", DevServer::kDemoUserID } }) }), "登录失败", false },
        { "own record without an id", "/app/user/self", {}, Value::makeDictionary({ { "name", "无名" } }), "登录失败", false },
        { "own record with an empty id", "/app/user/self", {},
            Value::makeDictionary({ { "_id", "" }, { "name", "无名" } }), "登录失败", false },
        // Another member's record is no own record, however it names that member.
        { "own record of another member", "/app/user/self", {}, standIn().store().get("user", kOtherMember), "登录失败", false,
            kOtherMember },
        { "own record of another member by its userId", "/app/user/self", {},
            Value::makeDictionary({ { "userId", kOtherMember }, { "name", "李娜" } }), "登录失败", false, kOtherMember },
        { "own record of another member beside the own userId", "/app/user/self", {},
            Value::makeDictionary({ { "_id", kOtherMember }, { "userId", DevServer::kDemoUserID }, { "name", "李娜" } }), "登录失败",
            false, kOtherMember },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row that keeps its credentials would otherwise let the next row's screen sign in by
        // itself.
        TRUtility::logout();
        UIAlertView::clearLog();
        auto login = showSignIn();
        ASSERT_TRUE(fillIn(login));
        // Filling in the screen has just logged the passcode alert. Clearing it here leaves the
        // log to the sign-in, so the comparison below can be exact.
        UIAlertView::clearLog();
        // Set once the screen is filled, so the altered reply meets the requests that follow the
        // tap on the sign-in button.
        if (c.body)
            standIn().setReplyBody(c.path, *c.body);
        else
            standIn().setFault(c.path, c.fault);
        ASSERT_TRUE(driver.tap(login->loginButton.lock()));
        // Sign-in, then (after its reply's hop) the own record: done when the screen lists none.
        ASSERT_TRUE(driver.pumpUntil([&] { return login->allRequests().empty(); }, hangGuardSeconds));
        // The screen listing no requests is followed by a wait for the session manager, and then
        // by time for the HUD to go and for anything wrongly presented to show itself.
        ASSERT_TRUE(quiet());
        driver.advance(1);
        driver.settle();
        // Lifted before the follow-up at the end of the loop, where a screen with kept credentials
        // must get normal replies and enter the app.
        standIn().clearFaults();
        EXPECT_EQ(HDProgressHUD::HUDForView(login->view()), nullptr);
        EXPECT_EQ(login->presentedViewController(), nullptr);
        EXPECT_EQ(alertMessages(), c.alert ? std::vector<std::string> { c.alert } : std::vector<std::string> {});
        // Both sides are booleans, so the row that keeps its credentials must still have the demo
        // id, and the others must not.
        EXPECT_EQ(TRUtility::loggedinUserID() == DevServer::kDemoUserID, c.credentialsStored);
        if (!c.credentialsStored) {
            // The keys are checked one by one, because a removed id could still leave the name,
            // phone or passcode behind.
            for (auto key : kCredentialKeys)
                EXPECT_TRUE(NSUserDefaults::standardUserDefaults()->objectForKey(key).isNil()) << key << " stays unstored";
        }
        EXPECT_EQ(login->userNameTextField.lock()->text(), DevServer::kDemoName) << "the fields stay as typed";
        // A refused record must not reach the main store either. For the rows that name "u002",
        // looking up that id has to find nothing.
        if (c.unstoredMember) {
            EXPECT_EQ(TRDataCenter::mainCenter()->userWithIdentifier(c.unstoredMember), nullptr) << "the other member stays unstored";
        }
        // Closes the alert so that it does not lie over the next row's screen.
        if (c.alert)
            driver.tapAlertButton("确定");
        if (c.credentialsStored) {
            // The next launch signs in by itself.
            auto again = showSignIn();
            EXPECT_TRUE(signedIn(again));
            again->dismissViewControllerAnimated(false);
            driver.settle();
        }
    }
}

// Stored credentials whose sign-in now leads to no member record are refused and taken back: the
// next screen waits for input instead of signing in into the same answer again.
TEST_F(SignIn, AnAutomaticSignInIntoNoMemberRecordIsRefusedAndForgotten)
{
    // Credentials as an earlier sign-in stored them, with a passcode the stand-in takes.
    ASSERT_TRUE(fillIn(showSignIn()));
    // The screen above was filled but its sign-in button was not tapped. It served to make the
    // service issue a passcode, which is stored below as if a sign-in had succeeded.
    auto passcode = standIn().passcodeFor(DevServer::kDemoPhone);
    ASSERT_TRUE(passcode);
    TRUtility::updateLoggedinUserID(
        DevServer::kDemoUserID, DevServer::kDemoName, DevServer::kDemoPhone, *passcode);

    // Needed for the wait below, which ends as soon as the log has an entry. The passcode alert
    // left in it would end that wait at once.
    UIAlertView::clearLog();
    // The reply has a name but no id, so it does not count as a member record although the request
    // itself succeeds.
    standIn().setReplyBody("/app/user/self", Value::makeDictionary({ { "name", "无名" } }));
    // Taken before the screen is shown. The automatic sign-in must raise it by exactly one, and
    // the later screen must leave it at that number.
    size_t before = requestsTo("/app/account/applogin");
    auto automatic = showSignIn();
    ASSERT_TRUE(driver.pumpUntil([] { return !UIAlertView::log().empty(); }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    driver.advance(1);
    driver.settle();
    standIn().clearFaults();
    EXPECT_EQ(requestsTo("/app/account/applogin"), before + 1);
    EXPECT_EQ(alertMessages(), std::vector<std::string> { "登录失败" });
    EXPECT_EQ(HDProgressHUD::HUDForView(automatic->view()), nullptr);
    EXPECT_EQ(automatic->presentedViewController(), nullptr);
    for (auto key : kCredentialKeys)
        EXPECT_TRUE(NSUserDefaults::standardUserDefaults()->objectForKey(key).isNil())
            << key << " taken back";
    driver.tapAlertButton("确定");

    // With the credentials taken back, a new screen has nothing to sign in with. Faults are
    // already cleared, so a further attempt would succeed and show up in both checks below.
    auto next = showSignIn();
    ASSERT_TRUE(quiet());
    driver.advance(1);
    EXPECT_EQ(requestsTo("/app/account/applogin"), before + 1) << "nothing signs in by itself";
    EXPECT_EQ(next->presentedViewController(), nullptr);
}

TEST_F(SignIn, APasscodeRequestThatFailsSaysSo)
{
    auto login = showSignIn();
    DevServerFault fault;
    fault.httpStatus = 500;
    // The fault is tied to the SMS path, so the alert expected below comes from the passcode
    // request alone.
    standIn().setFault("/app/sys/sms", fault);
    ASSERT_TRUE(typeInto(login->userNameTextField.lock(), DevServer::kDemoName));
    ASSERT_TRUE(driver.tap(login->inviteButton.lock()));
    ASSERT_TRUE(driver.pumpUntil([] { return !UIAlertView::log().empty(); }, hangGuardSeconds));
    EXPECT_EQ(alertMessages(), std::vector<std::string> { "获取邀请码失败" });
}

TEST_F(SignIn, OnlyAStoredIdSignsInByItself)
{
    size_t before = requestsTo("/app/account/applogin");
    auto waiting = showSignIn();
    // Proving that nothing happens needs a wait: the request count and the presented screen are
    // read after the session is idle and a second has passed.
    ASSERT_TRUE(quiet());
    driver.advance(1);
    EXPECT_EQ(requestsTo("/app/account/applogin"), before) << "no stored id: the screen waits";
    EXPECT_EQ(waiting->presentedViewController(), nullptr);

    // Sign in once to store the credentials, then a new screen signs in from them alone.
    ASSERT_TRUE(fillIn(waiting));
    ASSERT_TRUE(driver.tap(waiting->loginButton.lock()));
    ASSERT_TRUE(signedIn(waiting));
    waiting->dismissViewControllerAnimated(false);
    driver.settle();
    auto automatic = showSignIn();
    EXPECT_TRUE(signedIn(automatic));
    // Automatic sign-in works from the stored values and does not copy them into the text fields.
    // The screen's userName() gives the stored name while the field is still empty.
    EXPECT_EQ(automatic->userNameTextField.lock()->text(), "") << "the fields stay as they are";
    EXPECT_EQ(automatic->userName(), DevServer::kDemoName);
}

// A stored id without its name, phone or passcode (a crash cut an earlier release's four writes)
// signs in by itself no more: it would only send empty fields and fail.
TEST_F(SignIn, AnIdWithoutTheRestOfItsSignInWaitsForInput)
{
    // Any value will do, since the test expects that no sign-in request carries it to the service.
    auto passcode = std::string("8642");
    for (auto missing : { "TRUserNameKey", "TRPhoneNumberKey", "TRPasscodeKey" }) {
        SCOPED_TRACE(missing);
        UIAlertView::clearLog();
        // All four values are written again in each round and one is then removed, so exactly one
        // is absent. Without the rewrite the second round would lack two.
        TRUtility::updateLoggedinUserID(DevServer::kDemoUserID, DevServer::kDemoName, DevServer::kDemoPhone, passcode);
        NSUserDefaults::standardUserDefaults()->removeObjectForKey(missing);
        size_t before = requestsTo("/app/account/applogin");
        auto waiting = showSignIn();
        ASSERT_TRUE(quiet());
        driver.advance(1);
        EXPECT_EQ(requestsTo("/app/account/applogin"), before) << "nothing signs in by itself";
        EXPECT_EQ(waiting->presentedViewController(), nullptr);
        EXPECT_TRUE(UIAlertView::log().empty());
    }
}

// The panel on either screen height: its height, its place, the button's title and action, and
// the keyboard left to it while it is shown.
void checkThePanel(UITestDriver& sized, const std::shared_ptr<TRLoginViewController>& login, CGFloat screenHeight, CGFloat panelHeight)
{
    // The same button opens and closes the panel, and its title tells which of the two comes next.
    auto button = login->registerButton.lock();
    ASSERT_TRUE(sized.tap(button));
    auto panel = login->modalViewCtrl();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentViewController(), login);
    EXPECT_EQ(panel->view()->frame().size.height, panelHeight);
    // The panel is centred, which leaves 45 points above and below on either screen. For a height
    // of 568 the centre is 284, and 478 points reach from 45 to 523; for 480 it is 240, and 390
    // points reach from 45 to 435.
    EXPECT_EQ(panel->view()->center(), CGPointMake(160, screenHeight / 2));
    EXPECT_EQ(button->titleForState(UIControlStateNormal), "返回登录");
    // Opening the panel puts the session manager on the guest session.
    EXPECT_EQ(TRSessionManager::defaultManager()->sessionID(), std::string(TRGuestSessionID));

    // The keyboard belongs to the panel while it is shown.
    ASSERT_TRUE(sized.tap(panel->nameTextField.lock()));
    // Both screens have a scroll view that could make room for the keyboard. While the panel is
    // shown its own one must move and the one underneath must stay still.
    EXPECT_EQ(login->scrollView.lock()->contentInset().bottom, 0);
    EXPECT_GT(panel->scrollView.lock()->contentInset().bottom, 0);
    // A tap on the panel beside its fields.
    CGRect title = panel->view()->convertRectToView(CGRectMake(0, 0, 320, 30), sized.window().get());
    ASSERT_TRUE(sized.tapAt(CGPointMake(10, title.origin.y + 15)));
    sized.advance(0.5);
    EXPECT_EQ(panel->scrollView.lock()->contentInset().bottom, 0) << "a tap outside restores the inset";
    std::weak_ptr<TRRegisterViewController> weakPanel = panel;
    panel.reset();

    ASSERT_TRUE(sized.tap(button));
    // Closing is not immediate: the panel stays attached while it slides out, and is let go after
    // the 0.6 seconds that follow.
    EXPECT_NE(login->modalViewCtrl(), nullptr) << "still sliding";
    sized.advance(0.6);
    sized.settle();
    EXPECT_TRUE(login->childViewControllers().empty());
    EXPECT_EQ(login->modalViewCtrl(), nullptr);
    EXPECT_EQ(button->titleForState(UIControlStateNormal), "申请账号");
    // The sign-in screen takes the keyboard again.
    ASSERT_TRUE(sized.tap(login->userNameTextField.lock()));
    EXPECT_GT(login->scrollView.lock()->contentInset().bottom, 0);
    sized.tapOutside();
    EXPECT_EQ(login->scrollView.lock()->contentInset().bottom, 0);
}

TEST_F(SignIn, TheRegistrationPanelSlidesInAndOutAndTakesTheKeyboard)
{
    auto login = showSignIn();
    checkThePanel(driver, login, 568, 478);
    ASSERT_TRUE(quiet());
}

TEST_F(SignIn, TheLogoPanelAndRegistrationFormMoveOnASmallScreen)
{
    auto login = showSignIn();
    EXPECT_EQ(login->logoView.lock()->center(), CGPointMake(160, 210));
    EXPECT_EQ(login->panelView.lock()->center(), CGPointMake(160, 340));
    checkThePanel(driver, login, 480, 390);
    ASSERT_TRUE(quiet());
}

TEST_F(SignIn, TheGuestRequestsReplyNeverEntersTheApp)
{
    // Both outcomes of the guest's request are tried: a complete record, which would look like a
    // successful sign-in, and a failure, which would look like a refused one. Neither may present
    // the app, raise an alert or close the panel.
    for (bool record : { true, false }) {
        SCOPED_TRACE(record ? "a member record" : "a failure");
        UIAlertView::clearLog();
        auto login = showSignIn();
        DevServerFault failure;
        failure.httpStatus = 500;
        if (record)
            standIn().setReplyBody("/app/user/self", Value::makeDictionary({ { "_id", "u-guest" }, { "name", "访客" } }));
        else
            standIn().setFault("/app/user/self", failure);
        size_t before = requestsTo("/app/user/self");
        ASSERT_TRUE(driver.tap(login->registerButton.lock()));
        // Waits until the guest's request has reached the service. An idle session alone could
        // also mean that the request had not yet been sent, and the checks below would then pass
        // without testing its reply.
        ASSERT_TRUE(driver.pumpUntil([&] { return requestsTo("/app/user/self") > before; }, hangGuardSeconds));
        ASSERT_TRUE(quiet());
        driver.advance(1);
        driver.settle();
        standIn().clearFaults();
        EXPECT_EQ(login->presentedViewController(), nullptr);
        EXPECT_NE(login->modalViewCtrl(), nullptr) << "the panel stays";
        EXPECT_TRUE(UIAlertView::log().empty());
        EXPECT_EQ(TRDataCenter::mainCenter()->userWithIdentifier("u-guest"), nullptr);
        // True means that no mark is stored for the default user id, so the guest's reply did not
        // run the steps of a real sign-in.
        EXPECT_TRUE(TRUtility::isFirstLoggedInUser(TRTarvoDefaultUserID)) << "no member marked as seen";
    }
}

} // namespace

namespace {

// Opens the registration panel from the sign-in screen and checks what its form sends and how its
// fields behave. Tests call openForm() first and check the result for null. They call the form's
// handlers directly for submitting and for the gender choice, and read the outcome from the
// service's list of requests or from the fields.
class RegistrationForm : public SettingFixture {
protected:
    std::shared_ptr<TRRegisterViewController> openForm()
    {
        login = showSignIn();
        // An expectation and not an assertion, because gtest's fatal assertions work only in
        // functions that return void. The 0.6 seconds let the panel finish sliding in before a
        // test taps its fields.
        EXPECT_TRUE(driver.tap(login->registerButton.lock()));
        driver.advance(0.6);
        driver.settle();
        return login->modalViewCtrl();
    }
    std::vector<DevServerRequest> registrations() const
    {
        std::vector<DevServerRequest> sent;
        for (auto& r : standIn().requests())
            if (r.path == "/app/account/register")
                sent.push_back(r);
        return sent;
    }
    // Keeps the sign-in screen, parent of the panel, at hand while a test works with the form.
    std::shared_ptr<TRLoginViewController> login;
};

TEST_F(RegistrationForm, SendsOnlyTheNameAndNothingWithoutOne)
{
    auto form = openForm();
    ASSERT_NE(form, nullptr);
    // A baseline, so the checks count what this form sent and not what the service had received
    // before.
    size_t before = registrations().size();
    form->onClickSubmit();
    ASSERT_TRUE(quiet());
    EXPECT_EQ(registrations().size(), before) << "an empty name sends nothing";

    // Every field filled; only the name goes out, with the registration token.
    ASSERT_TRUE(driver.tap(form->nameTextField.lock()));
    ASSERT_TRUE(driver.type("赵敏"));
    ASSERT_TRUE(driver.tap(form->pnTextField.lock()));
    ASSERT_TRUE(driver.type("13900000000"));
    ASSERT_TRUE(driver.tap(form->companyTextField.lock()));
    ASSERT_TRUE(driver.type("赵氏实业"));
    form->onClickSubmit();
    ASSERT_TRUE(quiet());
    auto sent = registrations();
    ASSERT_EQ(sent.size(), before + 1);
    // The whole body is compared, so a phone number or company sent along would fail the test
    // although both fields were filled.
    EXPECT_EQ(NSJSONSerialization::JSONObjectWithString(sent.back().body, 0).value(), Value::makeDictionary({ { "name", "赵敏" } }));
    EXPECT_EQ(sent.back().headers["Cookie"], std::string("u=") + DevServer::kRegistrationToken);
    EXPECT_TRUE(alertMessages().empty()) << "the outcome is silent";
}

TEST_F(RegistrationForm, GenderFromThePickerAndTheIndustryFieldNeverEdits)
{
    auto form = openForm();
    ASSERT_NE(form, nullptr);
    struct Case {
        bool female;
        const char* shown;
    };
    // Both choices run on the same form, so the second round also shows that a new choice replaces
    // the text of the first.
    for (auto c : { Case { true, "女" }, Case { false, "男" } }) {
        SCOPED_TRACE(c.shown);
        ASSERT_TRUE(driver.tap(form->genderTextField.lock()));
        ASSERT_TRUE(form->genderTextField.lock()->isFirstResponder());
        // The picker takes the keyboard's place as the field's input view, so it is up once the
        // field has focus.
        EXPECT_EQ(form->genderTextField.lock()->inputView(), form->genderPicker());
        if (c.female)
            form->genderPicker()->onClickFemale(nullptr);
        else
            form->genderPicker()->onClickMale(nullptr);
        // The picker encodes female as 0 and male as 1.
        EXPECT_EQ(form->genderPicker()->value(), c.female ? 0 : 1);
        // Copies the picked value into the field as text and ends its editing; the checks on the
        // text and on the focus depend on this call.
        form->genderDidPick();
        EXPECT_EQ(form->genderTextField.lock()->text(), c.shown);
        EXPECT_FALSE(form->genderTextField.lock()->isFirstResponder());
    }
    // The tap's own result is left unchecked, as the field may turn it down; what counts is that
    // the field has no focus afterwards.
    driver.tap(form->industryTextField.lock());
    EXPECT_FALSE(form->industryTextField.lock()->isFirstResponder()) << "the industry field never takes focus";
}

} // namespace

namespace {

// Builds the path of a recorded picture below the source folder. Without TARVO_SOURCE_DIR the path
// is relative to the working directory: "sign-in-568" gives
// "./Tests/ViewController/Setting/References/sign-in-568.png", so the tests must then be started
// from the source folder.
std::string settingReference(const std::string& name)
{
    const char* sourceDir = std::getenv("TARVO_SOURCE_DIR");
    return std::string(sourceDir ? sourceDir : ".") + "/Tests/ViewController/Setting/References/" + name + ".png";
}

TEST_F(SignIn, TheSignInScreenLooksAsRecorded)
{
    showSignIn();
    // The picture is taken after a second and a settle, so that no animation is caught halfway.
    driver.advance(1);
    driver.settle();
    EXPECT_EQ(driver.compareWithReference(settingReference("sign-in-568")), "");
}

TEST_F(SignIn, TheSignInScreenLooksAsRecordedOnASmallScreen)
{
    showSignIn();
    driver.advance(1);
    driver.settle();
    EXPECT_EQ(driver.compareWithReference(settingReference("sign-in-480")), "");
}

} // namespace
