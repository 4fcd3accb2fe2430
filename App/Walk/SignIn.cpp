// Sign-in as a person does it: the sign-in scene, the registration panel opened and closed, the
// demo member's name and phone typed, a passcode asked for (the stand-in prints it as its SMS),
// the passcode typed and "登录" tapped; then the root tab bar, with the profile completion and
// the first group match of a first sign-in closed as they offer.
#include "App/Walk/Walk.h"

#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIWindow.h"
#include "Shell/App/ISAppDelegate.h"
#include "Shell/App/TRMainViewController.h"
#include "Tools/DevServer/DevServer.h"
#include "ViewController/Activity/TRActivityMatchViewController.h"
#include "ViewController/Contact/TRContactorImproveViewController.h"
#include "ViewController/Setting/TRLoginViewController.h"
#include "ViewController/Setting/TRRegisterViewController.h"

namespace {

void typeInto(
    Walk& walk, const std::shared_ptr<UITextField>& field, const std::string& text, const std::string& what)
{
    if (!field || !walk.driver().tap(field) || !field->isFirstResponder() || !walk.driver().type(text))
        walk.fail("the " + what + " field to take typing");
}

std::shared_ptr<UIViewController> topOfNavigation(const std::shared_ptr<UIViewController>& controller)
{
    auto navigation = std::dynamic_pointer_cast<UINavigationController>(controller);
    return navigation ? navigation->topViewController() : controller;
}

} // namespace

void walkSignInSection(Walk& walk)
{
    auto window = walk.appDelegate()->window();
    auto& driver = walk.driver();
    std::shared_ptr<TRLoginViewController> login;
    walk.waitForScreen("the sign-in screen TRLoginViewController", [&] {
        login = std::dynamic_pointer_cast<TRLoginViewController>(window->rootViewController());
        return login && login->isViewLoaded() && login->view()->window() && !login->presentedViewController();
    });
    walk.step("the sign-in screen", "sign-in");

    auto registerButton = login->registerButton.lock();
    if (!registerButton || !driver.tap(registerButton))
        walk.fail("the register button to take a tap");
    walk.waitForScreen("the registration panel", [&] {
        auto panel = login->modalViewCtrl();
        return panel && panel->view()->center().y == login->view()->bounds().size.height / 2;
    });
    driver.advance(0.6);
    walk.step("tapped \"申请账号\": the registration panel slid up", "sign-in-register");
    if (!driver.tap(registerButton))
        walk.fail("the register button (\"返回登录\") to take a tap");
    walk.waitForScreen("the registration panel to slide away", [&] { return !login->modalViewCtrl(); });
    walk.step("tapped \"返回登录\": the panel slid away");

    typeInto(walk, login->userNameTextField.lock(), DevServer::kDemoName, "name");
    typeInto(walk, login->phoneNumberTextField.lock(), DevServer::kDemoPhone, "phone");
    if (!driver.tap(login->inviteButton.lock()))
        walk.fail("the passcode button to take a tap");
    walk.waitForReply("the passcode alert", [&] { return !UIAlertView::visibleAlerts().empty(); });
    std::string message = UIAlertView::visibleAlerts().front()->message();
    driver.tapAlertButton("确定");
    auto passcode = walk.server().passcodeFor(DevServer::kDemoPhone);
    if (!passcode)
        walk.fail("a passcode sent to " + std::string(DevServer::kDemoPhone));
    // The passcode stays a standing password for signing in again: the walk says that one was
    // sent, never which.
    walk.step("asked for a passcode: \"" + message + "\"; the stand-in sent one");
    typeInto(walk, login->passcodeTextField.lock(), *passcode, "passcode");
    driver.tapOutside();
    driver.settle();
    walk.step(
        "typed " + std::string(DevServer::kDemoName) + ", " + DevServer::kDemoPhone + " and the passcode",
        "sign-in-filled");

    if (!driver.tap(login->loginButton.lock()))
        walk.fail("the sign-in button to take a tap");
    std::shared_ptr<TRMainViewController> main;
    walk.waitForReply("the root tab bar TRMainViewController", [&] {
        main = std::dynamic_pointer_cast<TRMainViewController>(login->presentedViewController());
        return (main && main->isViewLoaded() && main->view()->window())
            || !UIAlertView::visibleAlerts().empty();
    });
    if (!UIAlertView::visibleAlerts().empty())
        walk.fail("a signed-in member (the sign-in screen said \""
            + UIAlertView::visibleAlerts().front()->message() + "\")");
    walk.step("tapped \"登录\": signed in and the root tab bar is shown");

    // A first sign-in on this device: the profile completion comes over the tab bar, then the
    // first group match.
    driver.advance(0.5);
    driver.settle();
    if (auto improve = std::dynamic_pointer_cast<TRContactorImproveViewController>(
            topOfNavigation(main->presentedViewController()))) {
        walk.step("first sign-in: the profile completion is shown", "completion");
        if (!driver.tapText("完成"))
            walk.fail("the profile completion's \"完成\" to take a tap");
        std::shared_ptr<TRActivityMatchViewController> match;
        walk.waitForScreen("the first group match", [&] {
            match = std::dynamic_pointer_cast<TRActivityMatchViewController>(
                topOfNavigation(main->presentedViewController()));
            return match && match->isViewLoaded() && match->view()->window();
        });
        walk.step(std::string("the first group match is shown (first match: ")
            + (match->isFirstMatch() ? "yes" : "no") + ")");
        // It slides in, then its first load holds the window's touches under a HUD: let both end
        // before "返回".
        driver.waitForInteraction();
        walk.waitForReply("the first group match's list", [&] { return match->allRequests().empty(); });
        driver.advance(1);
        driver.settle();
        if (!driver.tapText("返回"))
            walk.fail("the group match's \"返回\" to take a tap");
        walk.waitForScreen("the tab bar uncovered", [&] { return !main->presentedViewController(); });
    }
}
