// Settings last: the settings tab with its unread badge, each of its screens in turn with what the
// service gave it (the about texts, the organisation chart, the history and an entry, a feedback
// sent), the message centre with a section opened, the badge once the read messages are consumed,
// and signing out.
#include "App/Walk/Walk.h"

#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UITabBarItem.h"
#include "Platform/UIKit/UIWindow.h"
#include "Shell/App/ISAppDelegate.h"
#include "Shell/App/TRMainViewController.h"
#include "Tools/DevServer/DevServer.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Setting/TRAssociationCollectionViewCell.h"
#include "ViewController/Setting/TRAssociationViewController.h"
#include "ViewController/Setting/TRFeedbackViewController.h"
#include "ViewController/Setting/TRHistoryDetailViewController.h"
#include "ViewController/Setting/TRHistoryViewController.h"
#include "ViewController/Setting/TRLoginViewController.h"
#include "ViewController/Setting/TRSettingAboutViewController.h"
#include "ViewController/Setting/TRSettingCell.h"
#include "ViewController/Setting/TRSettingMessageViewController.h"
#include "ViewController/Setting/TRSettingViewController.h"
#include "Widgets/HDProgressHUD.h"

#include <algorithm>

namespace {

// open and back work as a pair: open must start with the settings screen on top, because its wait
// takes a top screen other than settings as the new one. With another screen still pushed, that
// wait could end before the tap had any effect. walk is held by reference, so the Walk must
// outlive this struct.
struct SettingsWalk {
    Walk& walk;
    std::shared_ptr<TRMainViewController> main;
    std::shared_ptr<TRSettingViewController> settings;

    std::shared_ptr<UINavigationController> navigation() const { return settings->navigationController(); }

    // Taps a menu row and waits for the screen it pushes.
    std::shared_ptr<UIViewController> open(long section, long row)
    {
        // The tab asks for its unread counts each time it appears, and their reply reloads it.
        walk.waitForRequests("the settings tab's unread counts");
        auto table = settings->SettingTableView.lock();
        // On a short screen the lower rows lie under the tab bar until scrolled up.
        table->scrollToRowAtIndexPath(
            NSIndexPath::indexPathForRow(row, section), UITableViewScrollPositionMiddle, false);
        // The scroll has to settle before the cell is asked for: as in UIKit, a table gives a cell
        // only for a row that is on screen, and null otherwise.
        walk.driver().settle();
        auto cell = std::dynamic_pointer_cast<TRSettingCell>(
            table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, section)));
        // A null cell is tested before the tap. fail throws, so the code below can read
        // cell->settingTitle without another check.
        if (!cell || !walk.driver().tap(cell))
            walk.fail(
                "the settings row " + std::to_string(section) + "." + std::to_string(row) + " to take a tap");
        std::shared_ptr<UIViewController> top;
        // The lambda stores the controller it tests in top, so the screen returned is the one that
        // met the condition. isViewLoaded comes before view(), since asking a controller for its
        // view would load it.
        walk.waitForScreen("the screen of \"" + cell->settingTitle + "\"", [&] {
            top = navigation()->topViewController();
            return top != settings && top->isViewLoaded() && top->view()->window();
        });
        // The wait ends as soon as the new view is in the window, which can be before its slide is
        // over. The caller gets the screen only after this extra time.
        walk.driver().advance(0.5);
        walk.driver().settle();
        return top;
    }

    // Leaves one level only: any change of the top screen counts as success. A screen two levels
    // down therefore needs two calls.
    void back()
    {
        // Read before the tap, because the wait below compares the new top screen with this one.
        auto from = navigation()->topViewController();
        // A screen still loading (the news detail's body and comments) holds the window's
        // touches under its HUD: let its loads end and the HUD fade first.
        auto window = UIApplication::sharedApplication()->windows().front();
        // At most 100 rounds, so a HUD that stays cannot hang the walk. After the last round the
        // loop simply ends, and the tap below decides whether the walk fails.
        for (int i = 0; i < 100 && !HDProgressHUD::allHUDsForView(window).empty(); ++i) {
            // The condition is false on purpose: this pumps for its full 0.1 s, so 100 rounds give
            // loads up to about 10 s to finish.
            walk.driver().pumpUntil([&] { return false; }, 0.1);
            walk.driver().advance(0.5);
            walk.driver().settle();
        }
        if (!walk.driver().tapText("返回"))
            walk.fail("the back button to take a tap");
        walk.waitForScreen(
            "the previous screen again", [&] { return navigation()->topViewController() != from; });
        walk.driver().advance(0.5);
        walk.driver().settle();
    }
};

// A place in the settings table, with the name under which the screen it opens is pictured.
struct Row {
    long section, row;
    const char* screen;
};

// The badge as a word for the step's line: an empty badge value reads "none", any other is given
// as it is.
std::string badgeOf(const std::shared_ptr<TRSettingViewController>& settings)
{
    auto badge = settings->tabBarItem()->badgeValue();
    return badge.empty() ? "none" : badge;
}

} // namespace

// Needs a signed-in member, with the tab bar presented over the sign-in screen, and ends signed
// out. A section that needs the tab bar cannot follow it without a new sign-in. Each missed wait
// or tap leaves through walk.fail, which throws.
void walkSettings(Walk& walk)
{
    // The sign-in screen stays the window's root after signing in and only presents the tab bar.
    // It is kept for the end, where signing out is seen by its presenting nothing. If either cast
    // fails, main is null, so one check covers both.
    auto login = std::dynamic_pointer_cast<TRLoginViewController>(
        walk.appDelegate()->window()->rootViewController());
    auto main
        = login ? std::dynamic_pointer_cast<TRMainViewController>(login->presentedViewController()) : nullptr;
    if (!main)
        walk.fail("the root tab bar");
    // The settings tab is found as the last one, not by a fixed number: with five tabs, tab is 4.
    size_t tab = main->viewControllers().size() - 1;
    walk.tapTab(tab, "the settings tab");
    auto navigation = std::dynamic_pointer_cast<UINavigationController>(main->viewControllers()[tab]);
    auto settings = navigation
        ? std::dynamic_pointer_cast<TRSettingViewController>(navigation->topViewController())
        : nullptr;
    // A failed navigation cast also leaves settings null, so this check covers both casts and
    // navigation can be used below.
    if (!settings)
        walk.fail("the settings tab TRSettingViewController");
    navigation->popToRootViewControllerAnimated(false);
    walk.waitForReply(
        "the unread counts on the settings tab", [&] { return settings->msgCountInfo().isDictionary(); });
    walk.step("the settings tab: badge " + badgeOf(settings) + ", unread "
            + std::to_string(settings->msgCountInfo()["total"].intValue()),
        "settings");

    SettingsWalk road { walk, main, settings };
    auto firstWindow = [] { return UIApplication::sharedApplication()->windows().front(); };

    // The about pages: the service's text (the association's with its site linked).
    for (auto& row : { Row { 0, 0, "about-association" }, Row { 1, 2, "about-software" } }) {
        // open returns whatever screen came up; the cast proves that the row led to the right
        // kind.
        auto about = std::dynamic_pointer_cast<TRSettingAboutViewController>(road.open(row.section, row.row));
        if (!about)
            walk.fail("the about page TRSettingAboutViewController");
        // The text is an optional that stays empty until it is there. The step below dereferences
        // it, so this wait must come first.
        walk.waitForReply("the about text", [&] { return about->content().has_value(); });
        walk.driver().settle();
        walk.step("the about page \"" + about->viewControllerTitle()
                + "\": " + std::to_string(about->content()->size()) + " bytes of text",
            row.screen);
        road.back();
    }

    // The organisation chart: a card per title, once both replies are in and the portraits drawn.
    auto chart = std::dynamic_pointer_cast<TRAssociationViewController>(road.open(0, 1));
    if (!chart)
        walk.fail("the organisation chart TRAssociationViewController");
    // The sections show that the chart's data is in, but the portraits come later and have a wait
    // of their own. Without it the picture could show placeholders.
    walk.waitForReply("the organisation chart", [&] { return !chart->sections().empty(); });
    walk.waitForReply("the office holders' portraits", [&] {
        auto tiles = walk.driver().findAll<TRAssociationCollectionViewCell>(chart->view());
        // The test for no tiles is needed because all_of is true for an empty list, which would
        // end the wait before a card was laid out. A tile without a portrait view counts as done;
        // one still showing its placeholder keeps the wait going.
        return !tiles.empty() && std::all_of(tiles.begin(), tiles.end(), [](auto& tile) {
            auto portrait = tile->avatarImageView.lock();
            return !portrait || portrait->image() != portrait->placeholderImage();
        });
    });
    walk.driver().settle();
    std::string titles;
    // Only titles after the first get the separator, as the string is still empty at the first: A
    // and B give "A、B".
    for (auto& title : chart->sections())
        titles += (titles.empty() ? "" : "、") + title;
    walk.step("the organisation chart: " + titles, "organisation");
    road.back();

    // The history and its first entry.
    auto history = std::dynamic_pointer_cast<TRHistoryViewController>(road.open(0, 2));
    if (!history)
        walk.fail("the association history TRHistoryViewController");
    // Entries alone are not enough: the first one is tapped next, and a HUD over the window would
    // take that tap.
    walk.waitForReply("the history entries",
        [&] { return !history->historyInfomations().empty() && !HDProgressHUD::HUDForView(firstWindow()); });
    walk.driver().settle();
    walk.step("the association history: " + std::to_string(history->historyInfomations().size()) + " entries",
        "history");
    auto firstEntry = history->tableView.lock()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    if (!firstEntry || !walk.driver().tap(firstEntry))
        walk.fail("the first history entry to take a tap");
    std::shared_ptr<TRHistoryDetailViewController> entry;
    // The cast gives null until the detail page is on top, so this one condition checks both that
    // the page has the right type and that it is in the window.
    walk.waitForScreen("the history entry's page", [&] {
        entry = std::dynamic_pointer_cast<TRHistoryDetailViewController>(
            road.navigation()->topViewController());
        return entry && entry->view()->window();
    });
    walk.driver().advance(0.5);
    walk.driver().settle();
    walk.step("the history entry \"" + TRScreenChrome::titleLabel(*entry)->text() + "\"", "history-entry");
    // The entry lies two levels down, so the first call returns to the history and the second to
    // the settings screen, where the next open has to start.
    road.back();
    road.back();

    // Feedback: a line typed and sent; the form closes itself.
    auto feedback = std::dynamic_pointer_cast<TRFeedbackViewController>(road.open(1, 3));
    if (!feedback)
        walk.fail("the feedback form TRFeedbackViewController");
    auto text = feedback->textView.lock();
    // The order matters: the tap gives the text view the focus, and only then can typing reach it.
    // The first part that fails stops the rest.
    if (!text || !walk.driver().tap(text) || !walk.driver().type("希望增加活动提醒功能，谢谢！"))
        walk.fail("the feedback text to take typing");
    walk.driver().settle();
    walk.step("the feedback form, filled in", "feedback");
    // Return closes the keyboard, which on a short screen lies over the send button.
    walk.driver().pressReturn();
    walk.driver().settle();
    if (!walk.driver().tap(feedback->submitButton.lock()))
        walk.fail("the feedback's send button to take a tap");
    // No back() here: the form leaves the stack by itself, and settings on top again is what shows
    // that the sending went through.
    walk.waitForReply("the feedback sent and the form closed",
        [&] { return road.navigation()->topViewController() == settings; });
    walk.driver().advance(0.5);
    walk.driver().settle();
    walk.step("feedback sent: back in settings");

    auto messages = std::dynamic_pointer_cast<TRSettingMessageViewController>(road.open(1, 1));
    if (!messages)
        walk.fail("the message centre TRSettingMessageViewController");
    // Waits for the requests to end rather than for messages to appear, since a member may have
    // none and the four lists would then stay empty.
    walk.waitForReply("the member's messages", [&] { return messages->allRequests().empty(); });
    walk.driver().advance(0.5);
    walk.driver().settle();
    walk.step("the message centre: " + std::to_string(messages->comments().size()) + " comments, "
            + std::to_string(messages->invites().size()) + " invitations, "
            + std::to_string(messages->matches().size()) + " matches, "
            + std::to_string(messages->favourite().size()) + " followed",
        "messages");
    auto table = messages->tableView.lock();
    // Row 0 of a section is its header, and tapping it opens the section. The comments follow from
    // row 1, which is why the first comment is looked up there below.
    auto header = table ? table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)) : nullptr;
    if (!header || !walk.driver().tap(header))
        walk.fail("the comments' header to take a tap");
    walk.driver().settle();
    walk.step("opened the comments", "messages-open");

    // Reading a comment: it opens what it is about, and leaving consumes it.
    long unreadComments = settings->msgCountInfo()["comment"].intValue();
    // With no comments there is nothing to tap, and the walk goes straight on to leaving the
    // message centre.
    if (!messages->comments().empty()) {
        auto first = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0));
        if (!first || !walk.driver().tap(first))
            walk.fail("the first comment to take a tap");
        // Three things end this wait: another screen on top, an alert, or no request left open.
        // The lines below tell them apart; an alert counts as a failure and its message is
        // reported.
        walk.waitForReply("the comment's topic", [&] {
            return navigation->topViewController() != messages || !UIAlertView::visibleAlerts().empty()
                || messages->allRequests().empty();
        });
        walk.driver().advance(0.5);
        walk.driver().settle();
        if (!UIAlertView::visibleAlerts().empty())
            walk.fail("the comment's topic (the message centre said \""
                + UIAlertView::visibleAlerts().front()->message() + "\")");
        // The class name is read before going back, since back() changes the top screen.
        std::string opened = navigation->topViewController()->className();
        // Going back is right only if a screen was pushed. Otherwise it would leave the message
        // centre itself, and the wait below would fail.
        if (navigation->topViewController() != messages)
            road.back();
        walk.waitForScreen(
            "the message centre again", [&] { return navigation->topViewController() == messages; });
        walk.step("read the first comment: it opened " + opened);
    }
    // Counts the message posts in the server's record of requests. The wait below looks for a rise
    // in this number, so posts from earlier in the walk do no harm.
    auto consumes = [&] {
        auto requests = walk.server().requests();
        return std::count_if(requests.begin(), requests.end(),
            [](auto& r) { return r.method == "POST" && r.path == "/app/message"; });
    };
    // Must be read before back(), because leaving the message centre sends the post. Read
    // afterwards, it could already include that post, and the wait for a higher number would time
    // out.
    auto consumed = consumes();
    road.back();
    walk.waitForReply("the consume of the read messages", [&] { return consumes() > consumed; });
    // The settings tab asks for the counts each time it comes into view: away and back again.
    for (size_t index : { size_t(0), tab }) {
        walk.tapTab(index, "the tab " + std::to_string(index));
        walk.driver().settle();
    }
    // With 3 unread before, the wait ends at 2 or fewer. With 0 before, the count cannot fall, so
    // the wait ends at once.
    walk.waitForReply("a count reply after the consume", [&] {
        return unreadComments == 0 || settings->msgCountInfo()["comment"].intValue() < unreadComments;
    });
    walk.driver().settle();
    walk.step("back in settings: badge " + badgeOf(settings), "settings-read");

    // Scrolled and tapped here instead of through open, which waits for a pushed screen: signing
    // out pushes none, it takes the whole tab bar away.
    settings->SettingTableView.lock()->scrollToRowAtIndexPath(
        NSIndexPath::indexPathForRow(4, 1), UITableViewScrollPositionMiddle, false);
    walk.driver().settle();
    // The counts' HUD can still be fading on a loaded machine, and would take the row's tap.
    walk.waitForHUDs("the counts' HUD");
    auto logout
        = settings->SettingTableView.lock()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(4, 1));
    if (!logout || !walk.driver().tap(logout))
        walk.fail("the sign-out row to take a tap");
    // The sign-in screen was under the tab bar all along, so the sign-out is complete when it
    // presents nothing any more.
    walk.waitForScreen("the sign-in screen uncovered", [&] { return !login->presentedViewController(); });
    walk.driver().advance(1);
    walk.driver().settle();
    walk.step("signed out: the sign-in screen, no automatic sign-in", "sign-in-signed-out");
}
