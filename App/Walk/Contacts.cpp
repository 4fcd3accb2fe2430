// The contacts tab: the directory as the stand-in sends it, a search by pinyin initials, the
// specially followed contacts, the groups, a member's profile followed, and the own profile with
// its pickers, the company card and a new avatar through the crop screen.
#include "App/Walk/Walk.h"

#include "Platform/Graphics/UIGraphics.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIImagePickerController.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITabBarController.h"
#include "Platform/UIKit/UIWindow.h"
#include "Shell/App/ISAppDelegate.h"
#include "Shell/App/TRMainViewController.h"
#include "Shell/TRUtility.h"
#include "ViewController/Contact/TRContactCompanyViewController.h"
#include "ViewController/Contact/TRContactGroupViewController.h"
#include "ViewController/Contact/TRContactorDetailViewController.h"
#include "ViewController/Contact/TRContactorIndustryViewController.h"
#include "ViewController/Contact/TRContactsEducationViewController.h"
#include "ViewController/Contact/TRContactsViewController.h"
#include "ViewController/Contact/TRHobbyViewController.h"
#include "Widgets/CRCropView.h"
#include "Widgets/CRCropViewController.h"

#include <cmath>

namespace {

// A photo as the image picker would hand it: wider than high, so the crop is a centred square.
std::shared_ptr<UIImage> portraitPhoto()
{
    // The figure is centred on x 300: the ellipse runs from 230 to 370 and the block below it from
    // 200 to 400. A centred square of the full height covers x 100 to 500, so the crop keeps the
    // whole figure.
    UIGraphicsBeginImageContextWithOptions({ 600, 400 }, true, 1);
    auto context = UIGraphicsGetCurrentContext();
    context->setRGBFillColor(0.55, 0.7, 0.85, 1);
    context->fillRect({ 0, 0, 600, 400 });
    context->setRGBFillColor(0.95, 0.82, 0.68, 1);
    context->fillEllipseInRect({ 230, 90, 140, 170 });
    context->setRGBFillColor(0.3, 0.25, 0.2, 1);
    context->fillRect({ 200, 300, 200, 100 });
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// Waits until the top screen is of the class asked for. It goes by class alone, so it suits a move
// to a screen of a different class; if the starting screen is already of that class, the wait is
// met before anything is pushed.
template <typename Screen>
std::shared_ptr<Screen> awaitTop(
    Walk& walk, const std::shared_ptr<UINavigationController>& navigation, const std::string& what)
{
    std::shared_ptr<Screen> shown;
    walk.waitForScreen(what, [&] {
        shown = std::dynamic_pointer_cast<Screen>(navigation->topViewController());
        return shown && shown->isViewLoaded() && shown->view()->window();
    });
    walk.driver().settle();
    return shown;
}

// Pops back to `screen`.
void popTo(Walk& walk, const std::shared_ptr<UINavigationController>& navigation,
    const std::shared_ptr<UIViewController>& screen)
{
    // Removes whatever lies above the screen in one step, whether one screen or several. The
    // screen has to be on this stack already.
    navigation->popToViewController(screen, false);
    walk.driver().settle();
}

// Expects the directory on top of the stack with its first rows in view. Each part goes back to it
// before the next one starts, since the rows tapped are looked up in its table.
void walkProfiles(Walk& walk, const std::shared_ptr<UINavigationController>& navigation,
    const std::shared_ptr<TRContactsViewController>& contacts)
{
    // The groups and one group's members.
    auto groupsRow = contacts->Contactstableview->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0));
    if (!groupsRow || !walk.driver().tap(groupsRow))
        walk.fail("the row 群组 to take the tap");
    auto groups = awaitTop<TRContactGroupViewController>(walk, navigation, "the contact groups");
    walk.step("群组 lists " + std::to_string(groups->groupsArray.size()) + " groups", "groups");
    // With no groups there is no row to tap, so this part is skipped. The return to the directory
    // after it works from the group list as well as from a group's members.
    if (!groups->groupsArray.empty()) {
        walk.driver().tap(
            groups->tableView.lock()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)));
        // A group's members are shown by the same class as the directory. The class test still
        // works here, because the group list on top at this moment is of another class.
        auto members = awaitTop<TRContactsViewController>(walk, navigation, "a group's members");
        walk.waitForReply("the directory for the group", [&] { return members->shownReplies() > 0; });
        walk.driver().settle();
        walk.step(
            "group " + members->groupName + " lists " + std::to_string(members->friends.size()) + " members",
            "group-members");
    }
    popTo(walk, navigation, contacts);

    // A member's profile, followed from its right button.
    if (contacts->contactors.empty() || contacts->contactors.front().empty())
        walk.fail("a member in the directory");
    // Row 0 of section 1 is the first member. Section 0 holds the fixed rows for followed contacts
    // and groups, so the members begin one section later.
    walk.driver().tap(contacts->Contactstableview->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 1)));
    auto profile = awaitTop<TRContactorDetailViewController>(walk, navigation, "a member's profile");
    // The profile can be on screen before its data has been refreshed, so the name is read after
    // the first refresh has been counted.
    walk.waitForReply("the profile refresh", [&] { return profile->refreshes() > 0; });
    walk.driver().settle();
    walk.step("the profile of " + (profile->user ? profile->user->name().stringValue() : std::string("?")),
        "profile");
    // The button is locked once and used for both taps. Its title is kept as the mark to compare
    // with, so the walk works whether the member is followed at the start or not.
    auto follow = profile->rightButton.lock();
    std::string before = follow ? follow->titleForState(UIControlStateNormal) : "";
    if (!follow || !walk.driver().tap(follow))
        walk.fail("the profile's follow button to take the tap");
    // The answer is recognised by the title changing from what it was, with no need to know either
    // wording.
    walk.waitForReply(
        "the follow answer", [&] { return follow->titleForState(UIControlStateNormal) != before; });
    walk.driver().advance(1);
    walk.driver().settle();
    walk.step("tapped \"" + before + "\": the button now reads \""
            + follow->titleForState(UIControlStateNormal) + "\"",
        "profile-followed");
    // The second tap undoes the first, and the wait asks for the original title, so the member is
    // left in the state in which it was found.
    walk.driver().tap(follow);
    walk.waitForReply(
        "the follow undone", [&] { return follow->titleForState(UIControlStateNormal) == before; });
    walk.driver().advance(1);
    popTo(walk, navigation, contacts);

    // The own profile, as the settings tab opens it.
    auto own = TRContactorDetailViewController::make();
    // These are set before the push: UIKit reads the bottom bar setting as the screen is pushed,
    // and the editable flag must stand before the profile builds its fields.
    own->setUserID(TRUtility::loggedinUserID());
    own->setIsEditable(true);
    own->setHidesBottomBarWhenPushed(true);
    navigation->pushViewController(own, false);
    walk.waitForReply("the own profile's refresh", [&] { return own->refreshes() > 0; });
    walk.driver().settle();
    walk.step("the own profile, editable", "own-profile");
    // The fields below are opened through this class of cell, so a profile that built another kind
    // of cell, or none yet, stops the walk here.
    auto cell = std::dynamic_pointer_cast<TRContactorEditableDetailCell>(own->detailCell);
    if (!cell)
        walk.fail("the own profile's editable fields");

    // The field's handler is called directly and not reached by a tap. Each picker is closed
    // through its own back() before the next is opened, so the profile is on top whenever a new
    // one is pushed.
    cell->onClickHobby();
    auto hobbies = awaitTop<TRHobbyViewController>(walk, navigation, "the hobby picker");
    walk.step("兴趣爱好: " + std::to_string(hobbies->selectedHobbies.size()) + " chosen of "
            + std::to_string(hobbies->totalHobbies.size()),
        "hobbies");
    hobbies->back();
    walk.driver().settle();

    cell->onClickIndustry();
    auto industry = awaitTop<TRContactorIndustryViewController>(walk, navigation, "the industry picker");
    // The industry is optional, and a member without one is reported as \"none chosen\".
    walk.step("行业: " + industry->selectedIndustry.value_or("none chosen"), "industry");
    industry->back();
    walk.driver().settle();

    cell->onClickEducation();
    auto education = awaitTop<TRContactsEducationViewController>(walk, navigation, "the education card");
    walk.step(
        "教育程度: " + education->degreeButton.lock()->titleForState(UIControlStateNormal), "education");
    walk.driver().tap(education->degreeButton.lock());
    walk.driver().advance(0.5);
    walk.step("the degree menu", "education-degrees");
    // The point is worked out from the window's height, 10 in from the left and 20 up from the
    // bottom: a window 568 high gives y 548. It is a tap on a place and not on a view, made while
    // the degree menu is open.
    walk.driver().tapAt({ 10, walk.driver().window()->bounds().size.height - 20 });
    walk.driver().advance(0.5);
    education->back();
    walk.driver().settle();

    cell->onClickCompany();
    auto company = awaitTop<TRContactCompanyViewController>(walk, navigation, "the company card");
    walk.step("企业展示: " + company->companyNameTF.lock()->text(), "company");
    company->back();
    walk.driver().settle();

    // A new avatar: the sheet, the library, the crop screen, the upload.
    auto card = std::dynamic_pointer_cast<TRContactorDetailMainCell>(
        own->tableView.lock()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)));
    if (!card)
        walk.fail("the own profile's card");
    // Opens the sheet that the next tap answers. The settling after each step lets the sheet, and
    // then the picker, come up before the driver acts on it.
    card->onClickPortrait();
    walk.driver().settle();
    if (!walk.driver().tapAlertButton("从相册选择"))
        walk.fail("the avatar sheet's \"从相册选择\"");
    walk.driver().settle();
    if (!walk.driver().pickImage(portraitPhoto()))
        walk.fail("the image picker to take a photo");
    std::shared_ptr<CRCropViewController> editor;
    // The crop screen is not pushed on this stack but presented in a navigation controller of its
    // own, by the tab bar controller if there is one and otherwise by this one. The casts give
    // both branches a common type.
    walk.waitForScreen("the crop screen", [&] {
        auto host = navigation->tabBarController()
            ? std::static_pointer_cast<UIViewController>(navigation->tabBarController())
            : std::static_pointer_cast<UIViewController>(navigation);
        auto presented = std::dynamic_pointer_cast<UINavigationController>(host->presentedViewController());
        editor = presented ? std::dynamic_pointer_cast<CRCropViewController>(presented->topViewController())
                           : nullptr;
        return editor && editor->view()->window();
    });
    // A box not laid out yet has zero width and height and would pass for a square, so the width
    // must be above zero. Sides less than 1 apart count as equal, so 280 by 279.5 passes.
    walk.waitForScreen("the crop box on the photo's centred square", [&] {
        CGRect box = editor->cropView()->cropRect();
        return box.size.width > 0 && std::abs(box.size.width - box.size.height) < 1;
    });
    walk.driver().settle();
    walk.step("the photo on the crop screen, a centred square", "crop");
    editor->done(nullptr);
    // No running upload is also the state before one has begun, so that test alone would not do.
    // The crop screen must be gone as well, and the member's picture must have an address
    // containing \"upload-\".
    walk.waitForReply("the avatar uploaded and the profile updated", [&] {
        return !(navigation->tabBarController() ? navigation->tabBarController()->presentedViewController()
                                                : navigation->presentedViewController())
            && !own->isUploadingAvatar() && own->user
            && own->user->userFace().stringValue().find("upload-") != std::string::npos;
    });
    // The card is looked up on each poll, as the table may have rebuilt it. The address must match
    // the member's new one before the picture counts, so the old avatar still on the card does not
    // end the wait.
    walk.waitForReply("the new avatar on the card", [&] {
        auto shown = std::dynamic_pointer_cast<TRContactorDetailMainCell>(
            own->tableView.lock()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)));
        auto portrait = shown ? shown->portraitImageView.lock() : nullptr;
        return portrait && portrait->imageURL() == own->user->userFace().stringValue()
            && showsItsPicture(portrait);
    });
    walk.driver().advance(1);
    walk.driver().settle();
    walk.step("the own profile with its new avatar", "own-profile-avatar");
    popTo(walk, navigation, contacts);
}

} // namespace

// Takes the directory, its search and the followed list in turn, then hands over to walkProfiles
// with the directory on top again.
void walkContacts(Walk& walk)
{
    // The tab bar is presented over the login screen, which stays the window's root. The walk can
    // therefore start just after signing in, when that presentation is in place.
    auto login = walk.appDelegate()->window()->rootViewController();
    auto main = std::dynamic_pointer_cast<TRMainViewController>(login->presentedViewController());
    if (!main)
        walk.fail("the root tab bar");
    main->setSelectedIndex(1);
    auto navigation = std::dynamic_pointer_cast<UINavigationController>(main->selectedViewController());
    auto contacts = navigation
        ? std::dynamic_pointer_cast<TRContactsViewController>(navigation->topViewController())
        : nullptr;
    if (!contacts)
        walk.fail("the contacts tab");
    // The tab is on screen before its members are, so the counts below wait for the first reply to
    // be shown.
    walk.waitForReply("the contacts directory", [&] { return contacts->shownReplies() > 0; });
    walk.driver().settle();
    walk.step("the directory lists " + std::to_string(contacts->friends.size()) + " members in "
            + std::to_string(contacts->contactorsIndex.size()) + " letter sections",
        "contacts");

    // The tap must come before the typing, as it gives the field the focus that takes the keys.
    // The tests stop at the first that fails, so a missing search bar leads to the same failure.
    auto field = contacts->trSearchBar ? contacts->trSearchBar->textField() : nullptr;
    if (!field || !walk.driver().tap(field) || !walk.driver().type("zs"))
        walk.fail("the search field to take \"zs\"");
    walk.driver().settle();
    walk.step("\"zs\" finds " + std::to_string(contacts->searchedContactors.size()) + " members",
        "contacts-search");
    contacts->trSearchBar->cancel(nullptr);
    walk.driver().advance(0.5);
    walk.driver().settle();
    // Back to the top, because the next lines ask for rows of section 0, and the table has no cell
    // for a row that is scrolled out of view.
    contacts->Contactstableview->setContentOffset(CGPointMake(0, 0));
    walk.driver().settle();

    auto favourites = contacts->Contactstableview->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    if (!favourites || !walk.driver().tap(favourites))
        walk.fail("the row 特别关注 to take the tap");
    std::shared_ptr<TRContactsViewController> list;
    // The followed list is of the same class as the directory, so the class alone would be met by
    // the directory itself. The extra comparison makes the wait hold out for the pushed screen.
    walk.waitForScreen("the specially followed contacts", [&] {
        list = std::dynamic_pointer_cast<TRContactsViewController>(navigation->topViewController());
        return list && list != contacts && list->view()->window();
    });
    walk.waitForReply("the directory for the followed list", [&] { return list->shownReplies() > 0; });
    walk.driver().settle();
    walk.step("特别关注 lists " + std::to_string(list->friends.size()) + " members", "contacts-favourites");
    // The directory must be on top again, since walkProfiles begins by tapping a row of its table.
    navigation->popViewControllerAnimated(false);
    walk.driver().settle();

    walkProfiles(walk, navigation, contacts);
}
