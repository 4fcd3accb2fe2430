// The contacts screens no road of the app reaches, each shown on a navigation controller of its
// own over the tab bar: the profile field editor (with the signed-in member's card), the sample
// contact list over the bundle's "contactors", a contact's page from it, the sample company and
// hobby screens it opens, and the empty tag screen.
#include "App/Walk/Walk.h"

#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITableView.h"
#include "Shell/App/TRMainViewController.h"
#include "Shell/TRUtility.h"
#include "ViewController/Contact/TRCompanyViewController.h"
#include "ViewController/Contact/TRContactLikeViewController.h"
#include "ViewController/Contact/TRInfoEditViewController.h"

namespace {

// Presents `screen` at the root of a navigation controller of its own over the tab bar.
std::shared_ptr<UINavigationController> presentAlone(
    Walk& walk, const std::shared_ptr<UIViewController>& screen, const std::string& what)
{
    // The screen becomes the root of a new navigation controller, which is returned because
    // screens opened from it are pushed there and not on a stack of the tab bar. Its caller must
    // call dismissAlone before presenting another, since a controller presents one screen at a
    // time.
    auto main = walk.mainTabBar();
    auto navigation = UINavigationController::withRootViewController(screen);
    main->presentViewController(navigation, false);
    walk.waitForScreen(what, [&] { return screen->isViewLoaded() && screen->view()->window(); });
    walk.driver().settle();
    return navigation;
}

// Dismisses from the tab bar, so the whole presented stack goes at once, however many screens were
// pushed on it.
void dismissAlone(Walk& walk)
{
    auto main = walk.mainTabBar();
    main->dismissViewControllerAnimated(false);
    walk.waitForScreen("the tab bar uncovered", [&] { return !main->presentedViewController(); });
    walk.driver().settle();
}

// Opens the screen behind a table row and returns it once it is on top of the stack. The caller
// names the class it expects; while the old screen, or one of another class, is on top the cast
// gives null and the wait goes on.
template <typename Screen>
std::shared_ptr<Screen> tapRowFor(Walk& walk, const std::shared_ptr<UINavigationController>& navigation,
    const std::shared_ptr<UITableView>& table, NSIndexPath path, const std::string& what)
{
    // The table has a cell to give just for rows in view, so the row is scrolled to the middle and
    // the layout settled before the lookup. Without this a row further down could come back null.
    table->scrollToRowAtIndexPath(path, UITableViewScrollPositionMiddle, false);
    walk.driver().settle();
    auto cell = table->cellForRowAtIndexPath(path);
    if (!cell || !walk.driver().tap(cell))
        walk.fail("the row for " + what + " to take a tap");
    std::shared_ptr<Screen> shown;
    walk.waitForScreen(what, [&] {
        shown = std::dynamic_pointer_cast<Screen>(navigation->topViewController());
        return shown && shown->isViewLoaded() && shown->view()->window();
    });
    walk.driver().advance(0.5);
    walk.driver().settle();
    return shown;
}

} // namespace

void walkContactSamples(Walk& walk)
{
    auto editor = TRInfoEditViewController::make();
    // The member's id is set before setupData is called, and both come before the screen is shown,
    // so its rows are ready when they are counted below.
    editor->userID = TRUtility::loggedinUserID();
    editor->setupData();
    presentAlone(walk, editor, "the profile field editor");
    walk.step("on its own navigation controller: the field editor \"资料编辑\", "
            + std::to_string(editor->lefttags.size()) + " rows",
        "field-editor");
    dismissAlone(walk);

    auto list = TRContactLikeViewController::make();
    auto navigation = presentAlone(walk, list, "the sample contact list");
    std::string letters;
    // Joins the section titles into one string, so titles A, B and C are reported as \"ABC\".
    for (auto& title : list->index)
        letters += title;
    walk.step("on its own navigation controller: the sample contacts, " + std::to_string(list->data.size())
            + " records under " + letters,
        "sample-contacts");
    auto detail = tapRowFor<TRContactDetailViewController>(
        walk, navigation, list->tableView, NSIndexPath::indexPathForRow(0, 0), "a sample contact's page");
    walk.step("the sample contact page of " + detail->contactor["姓名"], "sample-contact");
    // The path is row 0 of section 4: indexPathForRow takes the row first and the section second.
    auto company = tapRowFor<TRCompanyViewController>(
        walk, navigation, detail->TRContactDetail, NSIndexPath::indexPathForRow(0, 4), "the sample company");
    walk.step("the sample company: " + (company->vals.empty() ? std::string() : company->vals.front()),
        "sample-company");
    // The contact's page has to be on top again, because the next row tapped is in its table.
    navigation->popViewControllerAnimated(false);
    walk.driver().settle();
    auto hobbies = tapRowFor<TRContactorHobbyViewController>(
        walk, navigation, detail->TRContactDetail, NSIndexPath::indexPathForRow(0, 5), "the sample hobbies");
    // The tag store is held weakly, so it is locked first and the taps are left out if it is gone.
    // Each tap looks its cell up anew, so the repeated 2 goes to whatever cell is at that position
    // after the tap before it.
    if (auto store = hobbies->CollectionViewTagStore.lock())
        for (long item : { 0L, 2L, 2L })
            walk.driver().tap(store->cellForItemAtIndexPath({ 0, item }));
    walk.driver().settle();
    walk.step(
        "the sample hobbies: " + std::to_string(hobbies->currenttags.size()) + " tags chosen from the store",
        "sample-hobbies");
    // Takes the hobbies, the contact's page and the list away together, which frees the tab bar to
    // present the tag screen.
    dismissAlone(walk);

    auto tags = TRTagViewController::make();
    presentAlone(walk, tags, "the tag screen");
    walk.step("on its own navigation controller: the empty tag screen", "sample-tags");
    dismissAlone(walk);
}
