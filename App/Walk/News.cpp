// The news tab: association news with its covers, group news and member releases through the
// segmented title, a member release opened with its body and comments, its share sheet, and the
// charity list that only the function page's charity operation opens (no row leads there).
#include "App/Walk/Walk.h"

#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UIWindow.h"
#include "Shell/App/ISAppDelegate.h"
#include "Shell/App/TRMainViewController.h"
#include "ViewController/Function/TRFunctionViewController.h"
#include "ViewController/News/TRInformationDetailViewController.h"
#include "ViewController/News/TRInformationListViewController.h"
#include "ViewController/News/TRInformationTabBarController.h"

namespace {

// The HUD fades before the screen takes touches again.
void letHUDFade(Walk& walk)
{
    walk.driver().advance(1);
    walk.driver().settle();
}

// Waits in two stages: the page is on screen, then its data is in. Covers are loaded through a
// second request list, so an empty allRequests() does not show that the pictures have come.
// hasRequestData() rules out the moment before the first request, when both lists are empty too.
void waitForPage(
    Walk& walk, const std::shared_ptr<TRInformationViewController>& page, const std::string& what)
{
    walk.waitForScreen(what, [&] { return page->isViewLoaded() && page->view()->window(); });
    walk.waitForReply(what + " and its covers", [&] {
        return page->hasRequestData() && page->allRequests().empty() && page->coverRequests().empty();
    });
    letHUDFade(walk);
}

// The counterpart of waitForPage for plain lists, without a cover request list to watch. It serves
// the member releases and the charity list.
void waitForList(
    Walk& walk, const std::shared_ptr<TRInformationListViewController>& list, const std::string& what)
{
    walk.waitForScreen(what, [&] { return list->isViewLoaded() && list->view()->window(); });
    walk.waitForReply(what, [&] { return list->hasRequestData() && list->allRequests().empty(); });
    letHUDFade(walk);
}

} // namespace

void walkNews(Walk& walk)
{
    // The sign-in scene remains the window's root and the tab bar is presented over it. Without a
    // signed-in member there is no tab bar to find, so this walk has to come after a sign-in.
    auto login = walk.appDelegate()->window()->rootViewController();
    auto main = std::dynamic_pointer_cast<TRMainViewController>(login->presentedViewController());
    if (!main)
        walk.fail("the root tab bar");
    auto& driver = walk.driver();
    walk.tapTab(3, "the news tab");
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<TRInformationTabBarController> tab;
    walk.waitForScreen("the news tab TRInformationTabBarController", [&] {
        // The tab switch may still be under way, so the selected controller is read again at each
        // poll. Both variables stay null until the expected classes are found.
        navigation = std::dynamic_pointer_cast<UINavigationController>(main->selectedViewController());
        tab = navigation
            ? std::dynamic_pointer_cast<TRInformationTabBarController>(navigation->topViewController())
            : nullptr;
        return tab && tab->isViewLoaded() && tab->view()->window();
    });
    // The three segments are controllers held by the tab, not screens on the navigation stack;
    // each is therefore waited for by its own view and requests, while `tab` stays on top.
    auto association = tab->associationInfoViewController();
    waitForPage(walk, association, "the association news page");
    walk.step("the news tab: association news, " + std::to_string(association->headInformations().size())
            + " covers and "
            + std::to_string(association->allInformationsController()->fetchedObjects().size()) + " items",
        "news-association");

    if (!driver.tapText("小组风采"))
        walk.fail("the group news segment to take a tap");
    waitForPage(walk, tab->enterpriseInfoViewController(), "the group news page");
    walk.step("tapped \"小组风采\": group news with its covers", "news-enterprise");

    if (!driver.tapText("翎澜发布"))
        walk.fail("the member releases segment to take a tap");
    auto releases = tab->headerInfoController();
    waitForList(walk, releases, "the member releases");
    walk.step("tapped \"翎澜发布\": member releases with the marks of the member's interests and industry",
        "news-releases");

    // A member release with a body of several paragraphs.
    auto table = releases->tableView();
    auto cell = table->cellForRowAtIndexPath(NSIndexPath { 0, 0 });
    // A null cell means that the first row is not in view or the list is empty, and the walk stops
    // before tapping.
    if (!cell || !driver.tap(cell))
        walk.fail("the first member release to take a tap");
    std::shared_ptr<TRInformationDetailViewController> detail;
    walk.waitForScreen("the news detail TRInformationDetailViewController", [&] {
        detail
            = std::dynamic_pointer_cast<TRInformationDetailViewController>(navigation->topViewController());
        return detail && detail->isViewLoaded() && detail->view()->window();
    });
    // A web view that has been given nothing is not loading either, so the HTML must be non-empty
    // before isLoading() says anything. The comments have a separate request list in their thread,
    // which must be empty as well.
    walk.waitForReply("the body and the comments", [&] {
        auto body = detail->detailCell();
        // The body has been laid in (a row made before the screen appeared has none) and loaded.
        return body && !body->webView()->loadedHTML().empty() && !body->webView()->isLoading()
            && detail->allRequests().empty() && detail->commentThread()->allRequests().empty();
    });
    letHUDFade(walk);
    walk.step("tapped the first release: its body, counts and comments", "news-detail");

    auto share = detail->shareButton();
    if (!share || !driver.tap(share))
        walk.fail("the share button to take a tap");
    // The sheet may not exist yet at the first polls, so it is tested for null before it is asked
    // whether it is visible.
    walk.waitForScreen(
        "the share sheet", [&] { return detail->shareSheet() && detail->shareSheet()->isVisible(); });
    walk.step("tapped the share button: the sheet \"分享\"", "news-share");
    if (!driver.tapText("取消"))
        walk.fail("the sheet's \"取消\" to take a tap");
    // The sheet lies over the detail, so it has to be gone before "返回" beneath it can be tapped.
    driver.settle();
    if (!driver.tapText("返回"))
        walk.fail("the detail's \"返回\" to take a tap");
    // The tab itself is expected on top, since the member releases are one of its segments.
    walk.waitForScreen("the news tab again", [&] { return navigation->topViewController() == tab; });
    driver.advance(0.5);
    driver.settle();
    walk.step("tapped \"取消\" and \"返回\": back on the member releases");

    // The charity list: the function page's operation, which no row of the page calls.
    walk.tapTab(2, "the function tab");
    // Each tab has its own navigation controller. A separate variable keeps this one apart from
    // the news tab's, which still holds `tab`.
    std::shared_ptr<UINavigationController> functionNavigation;
    std::shared_ptr<TRFunctionViewController> function;
    walk.waitForScreen("the function page", [&] {
        functionNavigation
            = std::dynamic_pointer_cast<UINavigationController>(main->selectedViewController());
        function = functionNavigation
            ? std::dynamic_pointer_cast<TRFunctionViewController>(functionNavigation->topViewController())
            : nullptr;
        return function && function->view()->window();
    });
    // Called once the function page is in a window, as the new list is then looked for on top of
    // that page's navigation controller.
    function->showCharityViewController();
    std::shared_ptr<TRInformationListViewController> charity;
    // This first wait just finds the controller, because waitForList needs the pointer; that the
    // view is loaded and in a window is tested there.
    walk.waitForScreen("the charity list", [&] {
        charity = std::dynamic_pointer_cast<TRInformationListViewController>(
            functionNavigation->topViewController());
        return charity != nullptr;
    });
    waitForList(walk, charity, "the charity list");
    walk.step("the function page's charity operation: \"慈善公益\"", "news-charity");
    if (!driver.tapText("返回"))
        walk.fail("the charity list's \"返回\" to take a tap");
    // Compared with the page object from before, so the charity list must have been the one screen
    // above it.
    walk.waitForScreen(
        "the function page again", [&] { return functionNavigation->topViewController() == function; });
    driver.advance(0.5);
    driver.settle();
    walk.step("tapped \"返回\": back on the function page");
}
