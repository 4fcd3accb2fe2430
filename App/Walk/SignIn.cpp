// Sign-in: the sign-in scene (a placeholder until its screen exists), the sign-in road through the
// request classes, then the segue to the root tab bar as the sign-in screen takes it.
#include "App/Walk/Walk.h"
#include "App/Walk/WalkSignIn.h"

#include "Platform/UIKit/UIWindow.h"
#include "Resources/Interface/TRPlaceholderViewController.h"
#include "Shell/App/ISAppDelegate.h"
#include "Shell/App/TRMainViewController.h"

void walkSignInSection(Walk& walk)
{
    auto window = walk.appDelegate()->window();
    std::shared_ptr<UIViewController> login;
    walk.waitForScreen("the sign-in scene TRLoginViewController", [&] {
        login = window->rootViewController();
        auto placeholder = std::dynamic_pointer_cast<TRPlaceholderViewController>(login);
        return login && (!placeholder || placeholder->identifier() == "TRLoginViewController") && !login->presentedViewController();
    });
    walk.step("the sign-in scene: " + walk.describeShown(), "sign-in");

    auto signedIn = walkSignIn(walk.server(), walk.options().replyTimeoutSeconds);
    if (!signedIn.ok())
        walk.fail("a signed-in member (" + signedIn.error().localizedDescription() + ")");
    walk.step("signed in as " + signedIn.value().name + " (" + signedIn.value().phone + "), user id " + signedIn.value().userID
        + "; own record stored");

    login->performSegueWithIdentifier(TRSegueIdenifierLogin, nullptr);
    walk.waitForScreen("the root tab bar TRMainViewController", [&] {
        auto main = std::dynamic_pointer_cast<TRMainViewController>(login->presentedViewController());
        return main && main->isViewLoaded() && main->view()->window();
    });
    walk.step("the segue " + std::string(TRSegueIdenifierLogin) + " presented the root tab bar");
}
