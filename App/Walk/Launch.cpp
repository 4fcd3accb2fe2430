// The launch: the splash over the sign-in scene from the first frame, the session manager made
// off the main thread, the fade two seconds later.
#include "App/Walk/Walk.h"

#include "Networking/TRSessionManager.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"
#include "Shell/App/ISAppDelegate.h"
#include "Shell/App/TRSplashView.h"

void walkLaunch(Walk& walk)
{
    auto delegate = walk.appDelegate();
    if (!delegate)
        walk.fail("the app delegate ISAppDelegate");
    auto splash = delegate->splashView();
    auto root = delegate->window() ? delegate->window()->rootViewController() : nullptr;
    if (!splash || !root || splash->superview() != root->view())
        walk.fail("the splash over the first screen");
    walk.step("the splash lies over " + walk.describeShown() + ", status bar style "
            + std::to_string(int(UIApplication::sharedApplication()->statusBarStyle())),
        "splash");

    walk.waitForReply("the session manager", [&] { return !delegate->networkSessionQueueLabel().empty(); });
    walk.step("the session manager was made on " + delegate->networkSessionQueueLabel());
    walk.waitForScreen("the splash to fade out", [&] { return delegate->splashView() == nullptr; });
    walk.step("the splash faded out and is gone: " + walk.describeShown());
}
