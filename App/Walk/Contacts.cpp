// The contacts tab: the directory as the stand-in sends it, a search by pinyin initials, and the
// specially followed contacts.
#include "App/Walk/Walk.h"

#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIWindow.h"
#include "Shell/App/ISAppDelegate.h"
#include "Shell/App/TRMainViewController.h"
#include "ViewController/Contact/TRContactsViewController.h"

void walkContacts(Walk& walk)
{
    auto login = walk.appDelegate()->window()->rootViewController();
    auto main = std::dynamic_pointer_cast<TRMainViewController>(login->presentedViewController());
    if (!main)
        walk.fail("the root tab bar");
    main->setSelectedIndex(1);
    auto navigation = std::dynamic_pointer_cast<UINavigationController>(main->selectedViewController());
    auto contacts = navigation ? std::dynamic_pointer_cast<TRContactsViewController>(navigation->topViewController()) : nullptr;
    if (!contacts)
        walk.fail("the contacts tab");
    walk.waitForReply("the contacts directory", [&] { return contacts->shownReplies() > 0; });
    walk.driver().settle();
    walk.step("the directory lists " + std::to_string(contacts->friends.size()) + " members in "
            + std::to_string(contacts->contactorsIndex.size()) + " letter sections",
        "contacts");

    auto field = contacts->trSearchBar ? contacts->trSearchBar->textField() : nullptr;
    if (!field || !walk.driver().tap(field) || !walk.driver().type("zs"))
        walk.fail("the search field to take \"zs\"");
    walk.driver().settle();
    walk.step("\"zs\" finds " + std::to_string(contacts->searchedContactors.size()) + " members", "contacts-search");
    contacts->trSearchBar->cancel(nullptr);
    walk.driver().settle();

    auto favourites = contacts->Contactstableview->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    if (!favourites || !walk.driver().tap(favourites))
        walk.fail("the row 特别关注 to take the tap");
    std::shared_ptr<TRContactsViewController> list;
    walk.waitForScreen("the specially followed contacts", [&] {
        list = std::dynamic_pointer_cast<TRContactsViewController>(navigation->topViewController());
        return list && list != contacts && list->view()->window();
    });
    walk.waitForReply("the directory for the followed list", [&] { return list->shownReplies() > 0; });
    walk.driver().settle();
    walk.step("特别关注 lists " + std::to_string(list->friends.size()) + " members", "contacts-favourites");
    navigation->popViewControllerAnimated(false);
    walk.driver().settle();
}
