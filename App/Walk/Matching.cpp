// Matching and an activity's sponsors and service guide: the matching home from the function
// page, the group match and a card's direct match, the first group match as a first sign-in
// presents it, then the sponsors and the service guide of activities loaded from the service.
// Then the screens no screen of the app opens: the schedule, the type grid and posting form, a
// meeting with its edit form, and the meeting layout screen.
#include "App/Walk/Walk.h"

#include "DataModel/Activity.h"
#include "DataModel/TRDataCenter.h"
#include "Networking/TRGetActivityInfoRequest.h"
#include "Networking/TRSessionManager.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UIWindow.h"
#include "Shell/App/ISAppDelegate.h"
#include "Shell/App/TRMainViewController.h"
#include "ViewController/Activity/TRActivityMatchViewController.h"
#include "ViewController/Activity/TRActivityRoutineViewController.h"
#include "ViewController/Activity/TRActivityServiceInfoViewController.h"
#include "ViewController/Activity/TRActivitySponsorCells.h"
#include "ViewController/Activity/TRActivitySponsorInfoViewController.h"
#include "ViewController/Activity/TRActivityTypeViewController.h"
#include "ViewController/Activity/TRDirectMatchViewController.h"
#include "ViewController/Activity/TRMatchCell.h"
#include "ViewController/Activity/TRMatchHeaderCell.h"
#include "ViewController/Activity/TRMatchViewController.h"
#include "ViewController/Activity/TRMeetingViewController.h"
#include "ViewController/Activity/TRPostActivityViewController.h"
#include "ViewController/Contact/TRContactsViewController.h"
#include "ViewController/Function/TRFunctionViewController.h"

#include <atomic>
#include <mutex>

namespace {

// Loads one activity from the service into the main store, as the activity detail would.
class ActivityLoader final : public virtual TRGetActivityInfoRequestDelegate {
public:
    // Stores the reply before raising _done, both under the lock, so a poll that sees done() true
    // also finds the body, even if the reply arrives on another thread.
    void trGetActivityInfoRequestDidReceiveJsonObject(
        TRGetActivityInfoRequest&, const Value& jsonObject) override
    {
        std::lock_guard lock(_lock);
        _body = jsonObject;
        _done = true;
    }
    // A failure raises _done too, otherwise loadActivity would go on waiting for a body that is
    // not coming. _body keeps its default value, and it is then the making of the activity that
    // decides whether the walk goes on.
    bool trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>&) override
    {
        std::lock_guard lock(_lock);
        _done = true;
        return true;
    }
    bool done()
    {
        std::lock_guard lock(_lock);
        return _done;
    }
    // Of use once done() is true; before that it gives the default value. It returns by value, so
    // the caller works on its own Value after the lock is released.
    Value body()
    {
        std::lock_guard lock(_lock);
        return _body;
    }

private:
    // Guards both fields below, which the delegate methods write and the polling reads.
    std::mutex _lock;
    bool _done { false };
    Value _body;
};

// Sends the request, waits for either outcome, makes the activity in the main data center and
// saves it. The local loader lives until the function returns, so the delegate exists for the
// whole wait, however the request holds it.
std::shared_ptr<Activity> loadActivity(Walk& walk, const std::string& id)
{
    auto loader = std::make_shared<ActivityLoader>();
    auto request = TRGetActivityInfoRequest::make(id);
    // The delegate is set before the request is queued, so that no reply can come while there is
    // nobody to receive it.
    request->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(loader));
    TRSessionManager::defaultManager()->addURLRequest(request);
    walk.waitForReply("the activity " + id, [&] { return loader->done(); });
    auto center = TRDataCenter::mainCenter();
    auto activity = center->newActivityWithJsonObject(loader->body());
    // One test covers both ways to go wrong: a failed request with its default body, and a reply
    // from which no activity can be made.
    if (!activity)
        walk.fail("the activity " + id + " from the service");
    center->saveContext();
    return activity;
}

// Waits until the top controller is a Screen in a window, then lets the slide finish. The second
// part matters to awaitReplies, which looks at nothing but an empty request list and is meant to
// run after this. Some callers already hold the controller they pushed and ignore the result.
template <typename Screen>
std::shared_ptr<Screen> awaitTop(
    Walk& walk, const std::shared_ptr<UINavigationController>& navigation, const std::string& what)
{
    std::shared_ptr<Screen> screen;
    walk.waitForScreen(what, [&] {
        screen = std::dynamic_pointer_cast<Screen>(navigation->topViewController());
        return screen && screen->isViewLoaded() && screen->view()->window();
    });
    // The push's slide ends before the screen appears and sends its requests.
    walk.driver().advance(0.6);
    walk.driver().settle();
    return screen;
}

// Waits for the screen's requests, then for its HUD to fade.
template <typename Screen>
void awaitReplies(Walk& walk, const std::shared_ptr<Screen>& screen, const std::string& what)
{
    // The list is empty before a screen has sent anything as well as after the last reply. This
    // wait therefore means something only when the screen has already appeared, which is why the
    // slide is advanced first.
    walk.waitForReply(what, [&] { return screen->allRequests().empty(); });
    walk.driver().advance(1);
    walk.driver().settle();
}

// Goes back by tapping "返回", so the shown screen must have that text. `to` is the very object
// expected on top afterwards, not a label, which also proves how many screens the tap removed.
// Screens left by other means use popToViewController below.
void back(Walk& walk, const std::shared_ptr<UINavigationController>& navigation,
    const std::shared_ptr<UIViewController>& to)
{
    if (!walk.driver().tapText("返回"))
        walk.fail("\"返回\" to take a tap");
    walk.waitForScreen("the screen before", [&] { return navigation->topViewController() == to; });
    walk.driver().advance(0.5);
    walk.driver().settle();
}

} // namespace

void walkMatching(Walk& walk)
{
    auto main = walk.mainTabBar();
    auto& driver = walk.driver();
    walk.tapTab(2, "the function tab");
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<TRFunctionViewController> page;
    walk.waitForScreen("the function page", [&] {
        // Looked up afresh at each poll, because the tab's controller may not be selected yet;
        // page stays null until it is.
        navigation = std::dynamic_pointer_cast<UINavigationController>(main->selectedViewController());
        page = navigation
            ? std::dynamic_pointer_cast<TRFunctionViewController>(navigation->topViewController())
            : nullptr;
        return page && page->view()->window();
    });

    // The matching home and its top matches.
    if (!driver.tapText("翎澜速配"))
        walk.fail("the match entry to take a tap");
    auto home = awaitTop<TRMatchViewController>(walk, navigation, "the matching home TRMatchViewController");
    awaitReplies(walk, home, "the top matches");
    walk.step("the matching home: " + std::to_string(home->topMatchs.size()) + " top matches", "match-home");

    // A direct match with a contact chosen in the picker (one choice, no search).
    auto header = std::dynamic_pointer_cast<TRMatchHeaderCell>(
        home->tableView->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
    // The tests run from left to right: a header row that is not there gives null and fails before
    // its button is touched.
    if (!header || !driver.tap(header->directMatchButton.lock()))
        walk.fail("the direct match button to take a tap");
    auto picker = awaitTop<TRContactsViewController>(
        walk, navigation, "the contacts picker TRContactsViewController");
    // The table can be on screen with nothing in it, so the wait asks for a shown reply and for
    // contacts before a row is looked up.
    walk.waitForReply("the picker's directory",
        [&] { return picker->shownReplies() >= 1u && !picker->contactors.empty(); });
    driver.settle();
    NSIndexPath firstContact { 1, 0 }; // below the favourites row
    // UIKit's cellForRowAtIndexPath gives nil for rows out of view, so the row is scrolled in and
    // laid out before it is fetched.
    picker->Contactstableview->scrollToRowAtIndexPath(firstContact, UITableViewScrollPositionTop, false);
    driver.settle();
    auto contactRow = picker->Contactstableview->cellForRowAtIndexPath(firstContact);
    // The tap happens inside the condition, and the selection is read after it. The order cannot
    // be changed: before the tap there is no choice to count. Exactly one selected user is
    // accepted, so a tap that picked none or added to an earlier choice fails here.
    if (!contactRow || !driver.tap(contactRow) || !picker->selectedUsers
        || picker->selectedUsers->size() != 1)
        walk.fail("a contact to be chosen in the picker");
    // A name that is not a string becomes an empty text in the step's title instead of ending the
    // walk.
    std::string chosenName = picker->selectedUsers->front()->name().isString()
        ? picker->selectedUsers->front()->name().stringValue()
        : "";
    walk.step("the contacts picker with " + chosenName + " chosen", "match-picker");
    if (!picker->trToolBar || !driver.tap(picker->trToolBar->button))
        walk.fail("the picker's submit to take a tap");
    auto chosenMatch
        = awaitTop<TRDirectMatchViewController>(walk, navigation, "the direct match with the chosen contact");
    awaitReplies(walk, chosenMatch, "the match with the chosen contact");
    walk.step("matched with the chosen contact " + chosenName, "match-direct-chosen");
    // The picker was pushed between the home and this match, yet one "返回" must land on home. The
    // walk thus expects the picker to have left the stack once a contact was submitted.
    back(walk, navigation, home);

    // The group match over all members, and its best card in detail.
    header = std::dynamic_pointer_cast<TRMatchHeaderCell>(
        home->tableView->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
    // The header was fetched again just above, since the table may have replaced the cell while
    // other screens covered it.
    if (!header || !driver.tap(header->groupMatchButton.lock()))
        walk.fail("the group match button to take a tap");
    auto group = awaitTop<TRActivityMatchViewController>(
        walk, navigation, "the group match TRActivityMatchViewController");
    awaitReplies(walk, group, "the group match");
    walk.step(
        "tapped \"全体匹配\": " + std::to_string(group->topMatchs.size()) + " ranked matches", "match-group");
    // Fetched after the replies are in, because the ranked cards come from them; row 0 is the
    // first in rank.
    auto first = group->tableView.lock()->cellForRowAtIndexPath(NSIndexPath { 0, 0 });
    if (!first || !driver.tap(first))
        walk.fail("the first ranked card to take a tap");
    auto direct = awaitTop<TRDirectMatchViewController>(
        walk, navigation, "the direct match TRDirectMatchViewController");
    driver.advance(1);
    driver.settle();
    // Either name may be absent, and value_or then puts an empty text in its place.
    walk.step("the best match in detail: " + direct->match->name1.value_or("") + " and "
            + direct->match->name2.value_or(""),
        "match-direct");
    // Undoes the pushes in reverse: the detail, the group match, then the home. Each target is
    // checked as an object, so a wrong order would stop at the first call.
    back(walk, navigation, group);
    back(walk, navigation, home);
    back(walk, navigation, page);

    // The first group match, as a first sign-in presents it over the tab bar.
    auto firstMatch = TRActivityMatchViewController::make();
    // Set before the screen is presented, so that the flag is there when its view is made.
    firstMatch->setIsFirstMatch(true);
    // Presented in a navigation controller of its own, which `navigation` does not know. For that
    // reason awaitTop cannot be used, and the wait below asks firstMatch itself.
    main->presentViewController(UINavigationController::withRootViewController(firstMatch), true);
    walk.waitForScreen(
        "the first group match", [&] { return firstMatch->isViewLoaded() && firstMatch->view()->window(); });
    // The same time that awaitTop allows for a slide, needed here by hand before awaitReplies can
    // rely on an empty request list.
    driver.advance(0.6);
    driver.settle();
    awaitReplies(walk, firstMatch, "the first group match");
    walk.step("the first group match with its note", "match-group-first");
    if (!driver.tapText("返回"))
        walk.fail("the first match's \"返回\" to take a tap");
    // The screen was presented, not pushed, so its end shows in the tab bar having no presented
    // controller, not in a change of the navigation's top.
    walk.waitForScreen("the tab bar uncovered", [&] { return !main->presentedViewController(); });
    driver.advance(0.5);
    driver.settle();

    // An activity's sponsors and its service guide with one card unfolded.
    auto sponsored = loadActivity(walk, "act009");
    auto sponsors = TRActivitySponsorInfoViewController::make();
    // The activity and the hidden bottom bar are both set before the push; UIKit reads the latter
    // when the controller is pushed.
    sponsors->activity = sponsored;
    sponsors->setHidesBottomBarWhenPushed(true);
    navigation->pushViewController(sponsors, true);
    awaitTop<TRActivitySponsorInfoViewController>(
        walk, navigation, "the sponsors TRActivitySponsorInfoViewController");
    driver.advance(1);
    // A row without a logo address is skipped, as its image would not come and the wait could not
    // end. With three rows in view, one without an address, one with its image and one still
    // loading, the result is false until the third has its image.
    walk.waitForReply("the sponsors' logos", [&] {
        for (auto& cell : sponsors->tableView.lock()->visibleCells())
            if (auto row = std::dynamic_pointer_cast<TRActivitySponsorCell>(cell);
                row && !row->iconURL.empty() && !row->iconImageView.lock()->image())
                return false;
        return true;
    });
    driver.settle();
    walk.step("the sponsors of " + sponsored->title().stringValue(), "activity-sponsors");
    back(walk, navigation, page);

    auto guided = loadActivity(walk, "act002");
    auto guide = TRActivityServiceInfoViewController::make();
    guide->activity = guided;
    guide->setHidesBottomBarWhenPushed(true);
    navigation->pushViewController(guide, true);
    awaitTop<TRActivityServiceInfoViewController>(
        walk, navigation, "the service guide TRActivityServiceInfoViewController");
    // The card is a row of the table, reached as row 0 of section 0, although its class is named
    // after a section header.
    auto card = std::dynamic_pointer_cast<TRActivityServiceInfoSectionHeaderView>(
        guide->tableView.lock()->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
    if (!card || !driver.tap(card))
        walk.fail("the first service card to take a tap");
    driver.advance(1);
    driver.settle();
    walk.step(
        "the service guide: " + std::to_string(guide->serviceTitles.size()) + " cards, the first unfolded",
        "activity-service-guide");
    back(walk, navigation, page);

    // The schedule, pushed as the activity detail's menu would.
    auto schedule = TRActivityRoutineViewController::make();
    schedule->setHidesBottomBarWhenPushed(true);
    navigation->pushViewController(schedule, true);
    awaitTop<TRActivityRoutineViewController>(
        walk, navigation, "the schedule TRActivityRoutineViewController");
    walk.step("the schedule: ten items, two of them long", "activity-schedule");
    // Returns straight to the function page without animation, so there is no slide to wait for
    // and settling is enough. The schedule, type grid, meeting and layout screens are all left
    // this way.
    navigation->popToViewController(page, false);
    driver.settle();

    // Posting: the type grid, a tile's posting form with a description typed, and "取消".
    auto types = TRActivityTypeViewController::make();
    types->setHidesBottomBarWhenPushed(true);
    navigation->pushViewController(types, true);
    awaitTop<TRActivityTypeViewController>(walk, navigation, "the type grid TRActivityTypeViewController");
    walk.step("the type grid: nine types", "activity-post-types");
    auto tile = types->collectionView.lock()->cellForItemAtIndexPath(NSIndexPath { 0, 0 });
    if (!tile || !driver.tap(tile))
        walk.fail("the first type tile to take a tap");
    // Tapping the tile pushes the form on the same navigation controller, with the type grid left
    // beneath it.
    auto form = awaitTop<TRPostActivityViewController>(
        walk, navigation, "the posting form TRPostActivityViewController");
    auto description = std::dynamic_pointer_cast<TRPostActivityDescriptionCell>(
        form->tableView.lock()->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
    // The tap must come before the typing, since it gives the text view the focus that the typed
    // text goes to. If the tap fails, type is not called.
    if (!description || !driver.tap(description->activityDetailTextView.lock())
        || !driver.type("周五晚上一起读书，欢迎带上最近在读的一本书来分享。"))
        walk.fail("the description to take the typing");
    driver.pressReturn();
    driver.settle();
    walk.step("the posting form with a description typed", "activity-post-form");
    if (!driver.tapText("取消"))
        walk.fail("the form's \"取消\" to take a tap");
    // "取消" leads to the type grid first. Waiting for it keeps the pop below from starting while
    // the form is still sliding away.
    walk.waitForScreen("the type grid again", [&] { return navigation->topViewController() == types; });
    navigation->popToViewController(page, false);
    driver.settle();

    // A meeting with its invitees and comments, and its edit form.
    auto meeting = TRMeetingViewController::make();
    // Unlike the sponsors and the guide, this screen is given an id and loads its activity itself.
    // That is why meeting->activity is read after the wait below.
    meeting->activityID = "act005";
    meeting->isEditable = true;
    meeting->setHidesBottomBarWhenPushed(true);
    navigation->pushViewController(meeting, true);
    awaitTop<TRMeetingViewController>(walk, navigation, "the meeting TRMeetingViewController");
    // isLoading can also be false before loading begins, so the user has to be present too before
    // the data counts as complete.
    walk.waitForReply(
        "the meeting's activity, sponsor and comments", [&] { return !meeting->isLoading && meeting->user; });
    walk.waitForRequests("the invitees' portraits");
    driver.advance(0.5);
    driver.settle();
    // Section 3 holds the comments, one to a row, so its row count is the number reported.
    walk.step("the meeting " + meeting->activity->title().stringValue() + ": "
            + std::to_string(meeting->tableView->numberOfRowsInSection(3)) + " comments",
        "meeting");
    if (!driver.tapText("编辑"))
        walk.fail("the meeting card's \"编辑\" to take a tap");
    auto edit = awaitTop<TREditActivityViewController>(
        walk, navigation, "the edit form TREditActivityViewController");
    walk.step("the edit form of the meeting", "activity-edit-form");
    if (!driver.tapText("取消"))
        walk.fail("the edit form's \"取消\" to take a tap");
    walk.waitForScreen("the meeting again", [&] { return navigation->topViewController() == meeting; });
    // The meeting is still on the stack after "取消"; this removes it and ends on the function page.
    navigation->popToViewController(page, false);
    driver.settle();

    auto layout = TRMeetingEditViewController::make();
    layout->setHidesBottomBarWhenPushed(true);
    navigation->pushViewController(layout, true);
    awaitTop<TRMeetingEditViewController>(walk, navigation, "the meeting layout TRMeetingEditViewController");
    walk.step("the meeting layout: nine tiles", "meeting-layout");
    // The walk ends where it began, with the function page on top of its tab.
    navigation->popToViewController(page, false);
    driver.settle();
}
