/*
 * Shows a fixed menu and pushes the screen that belongs to the tapped row. The tab item is set on
 * waking and the table is prepared once the view loads; after that the table pulls its rows from
 * kRowTypes, and a tap goes from the row number to a show method and on to push. All the pushes go
 * through that one method, which ignores a null controller, so a screen that cannot be made leaves
 * the menu as it is. Row numbers and cell kinds differ after the third row, so the two must not be
 * mixed up.
 */
#include "ViewController/Function/TRFunctionViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UITabBarController.h"
#include "Platform/UIKit/UITabBarItem.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Common/TRTypedScreen.h"
#include "ViewController/Function/TRFunctionCell.h"
#include "ViewController/Function/TRHelpTabBarController.h"
#include "ViewController/Function/TRHelpViewController.h"
#include "ViewController/Function/TRVoteViewController.h"

#include <cstdlib>

TARVO_REGISTER_CLASS(TRFunctionViewController, UIViewController);

namespace {

// Given to the table both as the estimate and as the real row height, so the two cannot drift
// apart.
constexpr CGFloat kRowHeight = 60;
// The cell kind of each row: the charity kind (3) is left out of the menu.
constexpr unsigned long kRowTypes[] = { 0, 1, 2, 4 };

// A screen of another family, made by class name (its own factory picks its nib) so this page
// does not wait for it.
std::shared_ptr<UIViewController> screenNamed(const std::string& name)
{
    // The cast also turns an object that is not a view controller into null, which push then
    // ignores.
    return std::dynamic_pointer_cast<UIViewController>(ClassRegistry::make(name));
}

} // namespace

std::shared_ptr<TRFunctionViewController> TRFunctionViewController::make(const std::string& nibName)
{
    auto controller = std::shared_ptr<TRFunctionViewController>(new TRFunctionViewController());
    controller->initWithNibName(nibName);
    return controller;
}

void TRFunctionViewController::awakeFromNib()
{
    UIViewController::awakeFromNib();
    setupTabbar();
}

void TRFunctionViewController::setupTabbar()
{
    // The background belongs to the surrounding tab bar and is skipped when there is none yet; the
    // tab item belongs to this controller and is set either way.
    if (auto tabs = tabBarController())
        tabs->tabBar()->setBackgroundImage(UIImage::imageNamed("bg_tabbar"));
    setTabBarItem(TRScreenChrome::tabBarItem("icon_tabbar_function", "icon_tabbar_function_active"));
}

void TRFunctionViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    setupNavigationBar();
    setupBackground();
    setupTableView();
}

void TRFunctionViewController::setupNavigationBar() { TRScreenChrome::setupNavigationBar(*this, "翎澜"); }

void TRFunctionViewController::setupBackground() { TRScreenChrome::setupBackground(*this); }

void TRFunctionViewController::setupTableView()
{
    auto table = tableView.lock();
    if (!table)
        return;
    CGFloat height = UIScreen::mainScreen()->bounds().size.height;
    // The table starts 64 points down and loses the same 64 in height, so it ends at the screen's
    // bottom: a height of 568 gives a table of 504.
    table->setFrame(CGRectMake(0, 64, 320, height - 64));
    auto me = std::static_pointer_cast<TRFunctionViewController>(sharedController());
    table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(me));
    table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(me));
    table->setEstimatedRowHeight(kRowHeight);
    // The nib has to be registered under the same identifier that the cell method dequeues with,
    // otherwise the rows would not come from it.
    table->registerNib(UINib::nibWithNibName("TRFunctionCell"), TRFunctionCellIdentifier);
    table->setBackgroundColor(UIColor::clearColor());
    table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
}

// ---- Table ----

long TRFunctionViewController::numberOfSectionsInTableView(UITableView*) { return 1; }

long TRFunctionViewController::tableViewNumberOfRowsInSection(UITableView*, long) { return long(std::size(kRowTypes)); }

std::optional<CGFloat> TRFunctionViewController::tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath) { return kRowHeight; }

// UIKit does not select a row that refuses highlighting, so true keeps taps coming to the
// selection method. The cell's selection style is none, so no highlight is drawn.
bool TRFunctionViewController::tableViewShouldHighlightRowAtIndexPath(UITableView*, NSIndexPath) { return true; }

std::shared_ptr<UITableViewCell> TRFunctionViewController::tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<TRFunctionCell>(tableView->dequeueReusableCellWithIdentifier(TRFunctionCellIdentifier, indexPath));
    // Covers a dequeued cell of another class as well as none at all; the plain cell has no
    // outlets from the nib.
    if (!cell)
        cell = TRFunctionCell::make();
    // Outside the table of kinds the cell keeps the kind it had, which is 0 for a new one.
    if (indexPath.row >= 0 && indexPath.row < long(std::size(kRowTypes)))
        cell->type = kRowTypes[indexPath.row];
    // Has to follow the assignment of the kind: a reused cell would otherwise show the icon and
    // title of its former row.
    cell->updateCellContent();
    return cell;
}

void TRFunctionViewController::tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    tableView->deselectRowAtIndexPath(indexPath, true);
    // Chosen by row number, not by cell kind: row 3 shows kind 4 and opens the discussions. A
    // change to the order or length of kRowTypes needs the same change here.
    switch (indexPath.row) {
    case 0:
        showHelpViewController();
        break;
    case 1:
        showMatchViewController();
        break;
    case 2:
        showVoteViewController();
        break;
    case 3:
        showDiscussionViewController();
        break;
    default:
        break;
    }
}

// ---- Actions ----

void TRFunctionViewController::push(const std::shared_ptr<UIViewController>& controller, bool hidesBottomBar)
{
    if (!controller)
        return;
    // UIKit looks at this flag when the controller is pushed, so setting it after the push would
    // leave the tab bar in place.
    if (hidesBottomBar)
        controller->setHidesBottomBarWhenPushed(true);
    if (auto navigation = navigationController())
        navigation->pushViewController(controller, true);
}

void TRFunctionViewController::showHelpViewController() { push(TRHelpTabBarController::make(), true); }

void TRFunctionViewController::showMatchViewController() { push(screenNamed("TRMatchViewController"), true); }

void TRFunctionViewController::showVoteViewController() { push(TRVoteViewController::make("TRVoteViewController"), true); }

void TRFunctionViewController::showDiscussionViewController()
{
    auto discussions = TRHelpViewController::make("TRHelpViewController");
    // Set before the push, so the screen already knows its kind when it comes on show.
    discussions->type = 2;
    push(discussions, true);
}

void TRFunctionViewController::showCharityViewController()
{
    auto charity = screenNamed("TRInformationListViewController");
    // Without its news type the list would show another kind of news: nothing is pushed then.
    auto typed = std::dynamic_pointer_cast<TRTypedScreen>(charity);
    if (!typed)
        return;
    // The type is set through the TRTypedScreen side of the same object that is pushed below.
    // Unlike the screens of the menu rows, this one keeps the tab bar.
    typed->setScreenType(4);
    push(charity, false);
}
