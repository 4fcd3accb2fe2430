// The function tab: its menu and the discussion list opened from it; then the help tab's demand
// and supply lists, a new post's form, the member's own post with its pinned comments and its edit
// form, a discussion's detail, the vote list, a vote with choices made and cast, its results, and
// the result screen that no screen opens (shown directly).
#include "App/Walk/Walk.h"

#include "DataModel/Help.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UIWindow.h"
#include "Shell/App/ISAppDelegate.h"
#include "Shell/App/TRMainViewController.h"
#include "ViewController/Function/TRFunctionViewController.h"
#include "ViewController/Function/TRHelpDetailViewController.h"
#include "ViewController/Function/TRHelpPostViewController.h"
#include "ViewController/Function/TRHelpTabBarController.h"
#include "ViewController/Function/TRHelpViewController.h"
#include "ViewController/Function/TRVoteCells.h"
#include "ViewController/Function/TRVoteDetailCells.h"
#include "ViewController/Function/TRVoteDetailViewController.h"
#include "ViewController/Function/TRVoteResultViewController.h"
#include "ViewController/Function/TRVoteViewController.h"

namespace {

// Returns the top controller once it is a T whose view is in a window. The callbacks below
// dereference the result without a null check, so they count on waitForScreen returning after the
// condition has held. It waits for neither the slide nor the requests; callers do that next with
// waitForReply and fade.
template <typename T>
std::shared_ptr<T> waitForTop(
    Walk& walk, const std::shared_ptr<UINavigationController>& navigation, const std::string& awaited)
{
    // Declared outside the lambda so that the last poll's value survives it. While another class
    // is on top the cast gives null and the poll goes on.
    std::shared_ptr<T> top;
    // isViewLoaded() is asked before view(), because UIKit's view getter loads a view that is not
    // there yet, and a poll should watch the screen come up, not cause it to.
    walk.waitForScreen(awaited, [&] {
        top = std::dynamic_pointer_cast<T>(navigation->topViewController());
        return top && top->isViewLoaded() && top->view()->window();
    });
    return top;
}

// Lets the screen's HUD fade before the next touch or picture.
void fade(UITestDriver& driver)
{
    driver.advance(1);
    driver.settle();
}

// Leaves the top screen by popping in code, so it works whether or not that screen shows a "返回" to
// tap. `to` is just the text of the wait: which screen came up is not compared with it. There must
// be a screen beneath, since UIKit pops nothing at the root and the top would then stay the same.
void back(Walk& walk, const std::shared_ptr<UINavigationController>& navigation, const std::string& to)
{
    // Taken before the pop, because the wait below recognises the new screen by its being a
    // different object from this one.
    auto top = navigation->topViewController();
    navigation->popViewControllerAnimated(true);
    walk.waitForScreen(to, [&] {
        return navigation->topViewController() != top && navigation->topViewController()->view()->window();
    });
    walk.driver().advance(0.5);
    walk.driver().settle();
}

// The row of a list showing the record with this id.
long rowOf(const std::vector<std::shared_ptr<NSManagedObject>>& objects, const std::string& id)
{
    // The index in the fetched objects doubles as the row in section 0, which is how the callers
    // use it. If the wanted id is the sixth record, i is 5 and the caller opens { 0, 5 }. With
    // duplicate ids the first one wins.
    for (size_t i = 0; i < objects.size(); ++i)
        if (objects[i]->valueForKey("identifier").stringValue() == id)
            return long(i);
    // The result is signed so that -1 can mean "not in the list"; each caller tests for it before
    // building an index path.
    return -1;
}

} // namespace

void walkFunction(Walk& walk)
{
    auto main = walk.mainTabBar();
    auto& driver = walk.driver();
    walk.tapTab(2, "the function tab");
    // Both are filled by the poll below and used to the end of the walk: navigation for each push
    // and pop, page as the object that the first return is compared with.
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<TRFunctionViewController> page;
    walk.waitForScreen("the function page TRFunctionViewController", [&] {
        // Read again at each poll, since the tab may not have switched yet. A selected controller
        // that is no navigation controller leaves navigation null, page becomes null with it and
        // the wait continues.
        navigation = std::dynamic_pointer_cast<UINavigationController>(main->selectedViewController());
        page = navigation
            ? std::dynamic_pointer_cast<TRFunctionViewController>(navigation->topViewController())
            : nullptr;
        return page && page->isViewLoaded() && page->view()->window();
    });
    walk.step("the function page: four entries", "function");

    if (!driver.tapText("翎澜论剑"))
        walk.fail("the discussion entry to take a tap");
    std::shared_ptr<TRHelpViewController> discussions;
    walk.waitForScreen("the discussion list TRHelpViewController", [&] {
        discussions = std::dynamic_pointer_cast<TRHelpViewController>(navigation->topViewController());
        return discussions && discussions->isViewLoaded() && discussions->view()->window();
    });
    // An empty request list alone would also be true before the first request goes out, so
    // hasRequestData() has to hold as well. The same pair guards the other lists of this walk.
    walk.waitForReply("the discussions",
        [&] { return discussions->hasRequestData() && discussions->allRequests().empty(); });
    // The HUD fades before the bar takes touches again.
    driver.advance(1);
    driver.settle();
    walk.step("tapped \"翎澜论剑\": the discussion list (type " + std::to_string(discussions->type) + ")",
        "function-discussions");
    if (!driver.tapText("返回"))
        walk.fail("the discussion list's \"返回\" to take a tap");
    // Compared with the page object found at the start, so another instance of the same class
    // would not pass.
    walk.waitForScreen("the function page again", [&] { return navigation->topViewController() == page; });
    driver.advance(0.5);
    driver.settle();
    walk.step("tapped \"返回\": back on the function page");

    // The help tab: demand, then supply.
    if (!driver.tapText("翎澜共济"))
        walk.fail("the help entry to take a tap");
    // The demand and supply lists belong to this tab and are not on the navigation stack. Waiting
    // for the top screen therefore says nothing about their data, and each list gets its own wait
    // below.
    auto tab = waitForTop<TRHelpTabBarController>(walk, navigation, "the help tab TRHelpTabBarController");
    auto demand = tab->demandViewController();
    walk.waitForReply(
        "the demand posts", [&] { return demand->hasRequestData() && demand->allRequests().empty(); });
    fade(driver);
    walk.step("tapped \"翎澜共济\": " + std::to_string(demand->allHelpsController()->fetchedObjects().size())
            + " demand posts",
        "help-demand");
    auto segments = tab->segmentalView();
    // No touch is sent here, so the walk sets the index and then calls the change handler itself.
    // The index comes first because the handler is handed the segment view and can read the new
    // value from it.
    segments->setSelectedIndex(1);
    tab->segmentalViewValueDidChange(segments.get());
    auto supply = tab->provideViewController();
    walk.waitForReply(
        "the supply posts", [&] { return supply->hasRequestData() && supply->allRequests().empty(); });
    fade(driver);
    walk.step("switched to \"提供\": " + std::to_string(supply->allHelpsController()->fetchedObjects().size())
            + " supply posts",
        "help-supply");
    // Back to the demand list, since the member's own post is opened from that list further down.
    segments->setSelectedIndex(0);
    tab->segmentalViewValueDidChange(segments.get());
    driver.settle();

    // A new demand post's form from the "+" menu, filled in but not sent.
    tab->trPopoverViewDidSelectItemAtIndex(nullptr, 0);
    auto form
        = waitForTop<TRHelpPostViewController>(walk, navigation, "the post form TRHelpPostViewController");
    form->trPopoverViewDidSelectItemAtIndex(nullptr, 2);
    // The two text fields are weak pointers, locked and used without a test. That holds because
    // waitForTop has returned, so the form's view is loaded and on screen.
    form->titleTextField.lock()->setText("找年会场地");
    form->descriptionTextView.lock()->setText("两百人左右，需要舞台和音响。");
    form->onClickEmergency();
    driver.settle();
    walk.step("\"+\", \"需求\": the post form, filled in", "help-post");
    back(walk, navigation, "the help tab again");

    // The member's own post: pinned comments and pin buttons, then its edit form.
    long own = rowOf(demand->allHelpsController()->fetchedObjects(), "help013");
    // Stops here if the record is missing; -1 would otherwise go into the index path as a row.
    if (own < 0)
        walk.fail("the member's own post in the demand list");
    // Calls the table's delegate method directly, so the row need not be scrolled into view as it
    // would for a tap.
    demand->tableViewDidSelectRowAtIndexPath(demand->tableView().get(), NSIndexPath { 0, own });
    auto detail = waitForTop<TRHelpDetailViewController>(
        walk, navigation, "the help detail TRHelpDetailViewController");
    // The comments belong to the thread, which keeps a request list of its own. The detail's list
    // being empty does not show that they have come, so both lists are tested, and the receive
    // count keeps an idle thread from passing.
    walk.waitForReply("the post and its comments", [&] {
        return detail->help() && detail->allRequests().empty() && detail->thread()->receiveCommentCount() > 0
            && detail->thread()->allRequests().empty();
    });
    fade(driver);
    walk.step("opened the own post: " + std::to_string(detail->help()->topCommentList().size())
            + " pinned comments",
        "help-detail");
    detail->trHelpDetailCellDidTriggerEdit(detail->helpDetailCell().get());
    auto edit
        = waitForTop<TRHelpEditViewController>(walk, navigation, "the edit form TRHelpEditViewController");
    walk.step("\"编辑\": the edit form", "help-edit");
    // Three screens lie above the function page: the edit form, the detail and the help tab. Each
    // call removes one, so the number of calls must match the pushes made since the help entry was
    // tapped.
    back(walk, navigation, "the detail again");
    back(walk, navigation, "the help tab again");
    back(walk, navigation, "the function page again");

    // A discussion with a pinned comment and a reply.
    if (!driver.tapText("翎澜论剑"))
        walk.fail("the discussion entry to take a tap");
    // The list of the first visit has been popped, yet its object still has its data and would
    // satisfy the next wait at once. The variable must take the controller that is on top now.
    discussions = waitForTop<TRHelpViewController>(walk, navigation, "the discussion list");
    walk.waitForReply("the discussions",
        [&] { return discussions->hasRequestData() && discussions->allRequests().empty(); });
    fade(driver);
    walk.step("the discussion list: "
            + std::to_string(discussions->allHelpsController()->fetchedObjects().size()) + " discussions",
        "discussions");
    long pinned = rowOf(discussions->allHelpsController()->fetchedObjects(), "disc009");
    if (pinned < 0)
        walk.fail("the discussion with a pinned comment");
    discussions->tableViewDidSelectRowAtIndexPath(discussions->tableView().get(), NSIndexPath { 0, pinned });
    auto discussion = waitForTop<TRHelpDetailViewController>(walk, navigation, "the discussion's detail");
    walk.waitForReply("the discussion and its comments", [&] {
        return discussion->help() && discussion->allRequests().empty()
            && discussion->thread()->receiveCommentCount() > 0 && discussion->thread()->allRequests().empty();
    });
    fade(driver);
    walk.step("opened a discussion: its pinned comment and the reply", "discussion-detail");
    back(walk, navigation, "the discussion list again");
    back(walk, navigation, "the function page again");

    // Votes: the list, a vote with choices made, cast, and its results.
    if (!driver.tapText("翎澜表决"))
        walk.fail("the vote entry to take a tap");
    auto votes = waitForTop<TRVoteViewController>(walk, navigation, "the vote list TRVoteViewController");
    walk.waitForReply("the votes", [&] { return votes->hasRequestData() && votes->allRequests().empty(); });
    // Has to follow the wait for the votes: a table without image cells passes this test
    // immediately. Cells of other classes are skipped, and one card still lacking its picture is
    // enough to keep waiting.
    walk.waitForReply("the pictures of the votes in view", [&] {
        for (auto& cell : votes->tableView()->visibleCells())
            if (auto card = std::dynamic_pointer_cast<TRVoteHasImageCell>(cell);
                card && !showsItsPicture(card->voteImageView.lock()))
                return false;
        return true;
    });
    fade(driver);
    walk.step("tapped \"翎澜表决\": " + std::to_string(votes->allVotesController()->fetchedObjects().size())
            + " votes",
        "votes");
    long open = rowOf(votes->allVotesController()->fetchedObjects(), "vote002");
    if (open < 0)
        walk.fail("an open vote in the list");
    votes->tableViewDidSelectRowAtIndexPath(votes->tableView().get(), NSIndexPath { 0, open });
    auto casting = waitForTop<TRVoteDetailViewController>(
        walk, navigation, "the vote detail TRVoteDetailViewController");
    walk.waitForReply("the vote", [&] {
        return casting->hasRequestData() && casting->allRequests().empty()
            && casting->thread()->allRequests().empty();
    });
    // detailCell() may still be null when the data is in, so a missing card counts as not ready.
    walk.waitForReply("the vote's picture", [&] {
        auto card = casting->detailCell();
        return card && showsItsPicture(card->voteImageView.lock());
    });
    fade(driver);
    // Indexes start at zero: 0 is option 1 and 2 is option 3. Two choices in a row put the
    // single-choice rule to use before the vote is cast.
    casting->selectOption(0);
    casting->selectOption(2);
    driver.settle();
    // The chosen option lies below the fold: bring it into view, as a person would scroll to it.
    if (auto table = casting->tableView.lock())
        table->scrollToRowAtIndexPath(NSIndexPath { 1, 2 }, UITableViewScrollPositionBottom, false);
    // The scroll above is not animated, so settling is enough and no time has to be advanced
    // before the picture.
    driver.settle();
    walk.step("chose option 1, then option 3 of a single-choice vote", "vote-cast");
    casting->commitVote();
    // Casting and results use the same class, so waitForTop would accept the casting screen at
    // once. The results are told apart by being another object with type 1.
    walk.waitForScreen("the results in place of the casting screen", [&] {
        auto top = std::dynamic_pointer_cast<TRVoteDetailViewController>(navigation->topViewController());
        return top && top != casting && top->type == 1 && top->view()->window();
    });
    auto results = std::dynamic_pointer_cast<TRVoteDetailViewController>(navigation->topViewController());
    walk.waitForReply("the vote's results", [&] {
        return results->hasRequestData() && results->allRequests().empty()
            && results->thread()->allRequests().empty();
    });
    fade(driver);
    walk.step("cast: the results as bars", "vote-results");

    auto resultScreen = TRVoteResultViewController::make();
    // The vote just cast, set before the push so that the screen has its id when it comes up.
    resultScreen->voteID = "vote002";
    navigation->pushViewController(resultScreen, true);
    waitForTop<TRVoteResultViewController>(walk, navigation, "the result screen TRVoteResultViewController");
    driver.advance(0.5);
    driver.settle();
    walk.step("the result screen, opened directly (no screen opens it)", "vote-result-screen");
    // Three pops reach the function page from here because the results took the casting screen's
    // place. Had both stayed on the stack, a fourth would be needed.
    back(walk, navigation, "the results again");
    back(walk, navigation, "the vote list again");
    back(walk, navigation, "the function page again");
}
