// The root tab bar: the unread counts it asked for, then each tab tapped in order.
#include "App/Walk/Walk.h"
#include "Widgets/HDProgressHUD.h"

#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UITabBarItem.h"
#include "Platform/UIKit/UIWindow.h"
#include "Resources/Interface/TRPlaceholderViewController.h"
#include "Shell/App/ISAppDelegate.h"
#include "Shell/App/TRMainViewController.h"
#include "ViewController/Contact/TRContactsViewController.h"
#include "Widgets/HDProgressHUD.h"

namespace {

// The screens' names, tab by tab.
const char* const kTabScreens[]
    = { "tab-activities", "tab-contacts", "tab-function", "tab-news", "tab-settings" };

} // namespace

void walkTabBar(Walk& walk)
{
    auto login = walk.appDelegate()->window()->rootViewController();
    auto main = std::dynamic_pointer_cast<TRMainViewController>(login->presentedViewController());
    if (!main)
        walk.fail("the root tab bar");
    walk.waitForReply("the unread counts (MessageCountNotification)",
        [&] { return walk.lastMessageCount().isDictionary(); });
    auto counts = walk.lastMessageCount();
    walk.step("unread messages: " + std::to_string(counts["total"].intValue())
        + ", comments: " + std::to_string(counts["comment"].intValue()));

    auto& tabs = main->viewControllers();
    for (size_t i = 0; i < tabs.size(); ++i) {
        auto bar = main->tabBar();
        CGRect rect = bar->convertRectToView(bar->rectForItemAtIndex(i), walk.driver().window().get());
        std::string title = tabs[i]->tabBarItem()->title();
        // A loading HUD still fading out over the window takes taps, as it would a person's: wait
        // until it has gone, and for a slide under way to end.
        walk.driver().waitForInteraction();
        walk.driver().pumpUntil(
            [&] {
                return !walk.driver().find<HDProgressHUD>(
                    [](HDProgressHUD& hud) { return !hud.isHidden() && hud.superview(); });
            },
            5);
        if (!walk.driver().tapAt(
                { rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2 }))
            walk.fail("the tab " + title + " to take the tap");
        auto navigation = std::dynamic_pointer_cast<UINavigationController>(tabs[i]);
        auto scene = navigation ? navigation->topViewController() : tabs[i];
        walk.waitForScreen("the tab " + title,
            [&] { return main->selectedIndex() == i && scene->isViewLoaded() && scene->view()->window(); });
        // A tab that refreshes as it appears covers the window with its HUD until the reply.
        auto window = walk.driver().window();
        walk.waitForReply("the tab " + title + "'s first replies", [&] {
            walk.driver().advance(0.1);
            return HDProgressHUD::allHUDsForView(window).empty();
        });
        // The directory fills the contacts tab when its first reply is shown (no HUD marks it).
        if (auto contacts = std::dynamic_pointer_cast<TRContactsViewController>(scene))
            walk.waitForReply("the contacts directory", [&] { return contacts->shownReplies() > 0; });
        walk.driver().settle();
        std::string name = i < std::size(kTabScreens) ? kTabScreens[i] : "tab-" + std::to_string(i + 1);
        walk.step("tab " + std::to_string(i + 1) + " \"" + title + "\" shows " + walk.describeShown(), name);
    }
}
