/*
 * Runs the "更多" tab: a two-section menu plus the unread marks on the tab bar. awakeFromNib sets up
 * the tab item and subscribes to the count notification, so counts can be taken in before the view
 * exists; viewDidLoad then builds the table and fills _settingTags. Each appearance sends a count
 * request, and counts arriving by notification pass through updateMessageCount to
 * applyMessageCount, which updates the badge, the dot and the table. A row's title is its key: it
 * selects the icon, the colour and the action, so the same string has to appear in each of those
 * tables.
 */
#include "ViewController/Setting/TRSettingViewController.h"

#include "Networking/TRGetMessageCountRequest.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UITabBarController.h"
#include "Platform/UIKit/UITabBarItem.h"
#include "Shell/TRUtility.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Contact/TRContactorDetailViewController.h"
#include "ViewController/Setting/TRAssociation.h"
#include "ViewController/Setting/TRAssociationViewController.h"
#include "ViewController/Setting/TRFeedbackViewController.h"
#include "ViewController/Setting/TRHistoryViewController.h"
#include "ViewController/Setting/TRSettingAboutViewController.h"
#include "ViewController/Setting/TRSettingCell.h"
#include "ViewController/Setting/TRSettingMessageViewController.h"

TARVO_REGISTER_CLASS(TRSettingViewController, UIViewController);

namespace {

constexpr const char* kMessageCountNotification = "MessageCountNotification";
constexpr CGFloat kRowHeight = 50;

struct MenuEntry {
    const char* icon;
    bool logout;
};

// Dividing by 255.0 keeps the arithmetic in floating point: 85 / 255.0 is about 0.33, where 85 /
// 255 would be 0.
std::shared_ptr<UIColor> menuColor() { return UIColor::colorWithRed(85 / 255.0, 85 / 255.0, 58 / 255.0, 1); }
std::shared_ptr<UIColor> logoutColor() { return UIColor::colorWithRed(231 / 255.0, 151 / 255.0, 149 / 255.0, 1); }

} // namespace

// Built in one place because the menu, the icon table and the action table compare it as a key;
// all three must get the same string.
std::string TRSettingViewController::associationEntryTitle() { return std::string("关于") + TRAssociationShortName; }

std::shared_ptr<TRSettingViewController> TRSettingViewController::make(const std::string& nibName)
{
    auto controller = std::shared_ptr<TRSettingViewController>(new TRSettingViewController());
    controller->initWithNibName(nibName);
    return controller;
}

TRSettingViewController::~TRSettingViewController()
{
    // Registration happens in awakeFromNib, so a controller for which that has not run has nothing
    // to remove.
    if (_observing)
        NSNotificationCenter::defaultCenter()->removeObserver(this);
}

void TRSettingViewController::awakeFromNib()
{
    UIViewController::awakeFromNib();
    setupTabbar();
    auto me = std::static_pointer_cast<TRSettingViewController>(sharedController());
    // The observer block holds the screen weakly, so being subscribed through it does not keep the
    // controller alive.
    std::weak_ptr<TRSettingViewController> weak = me;
    NSNotificationCenter::defaultCenter()->addObserver(
        me, [weak](const NSNotification& note) { if (auto screen = weak.lock()) screen->updateMessageCount(note); },
        kMessageCountNotification);
    _observing = true;
}

void TRSettingViewController::setupTabbar()
{
    auto item = tabBarItem();
    item->setTitle("");
    item->setImage(UIImage::imageNamed("icon_tabbar_more"));
    item->setSelectedImage(UIImage::imageNamed("icon_tabbar_more_active"));
    // Top and bottom insets of 6 and -6 cancel out in height, so the image moves down 6 points
    // without being resized, into the room left by the empty title.
    item->setImageInsets(UIEdgeInsetsMake(6, 0, -6, 0));
    auto tabs = tabBarController();
    // Without a tab bar controller no dot is created, which is why applyMessageCount tests
    // _redDotImageView before using it.
    if (!tabs)
        return;
    auto bar = tabs->tabBar();
    bar->setBackgroundImage(UIImage::imageNamed("bg_tabbar"));
    // A fixed place in the bar's own coordinates: x from 300 to 308, y from 6 to 14. It stays
    // hidden until a count asks for it.
    _redDotImageView = UIImageView::make(CGRectMake(300, 6, 8, 8));
    _redDotImageView->setImage(UIImage::imageNamed("icon_reminder_dot"));
    _redDotImageView->setHidden(true);
    bar->addSubview(_redDotImageView);
}

void TRSettingViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    if (auto button = LogoutButton.lock())
        button->setBackgroundColor(UIColor::redColor());
    setupTableView();
    setupNavigationBar();
    setupBackground();
    // Until this has run _settingTags is empty and the table reports no sections.
    initdata();
}

void TRSettingViewController::setupTableView()
{
    auto table = SettingTableView.lock();
    if (!table)
        return;
    auto me = std::static_pointer_cast<TRSettingViewController>(sharedController());
    table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(me));
    table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(me));
    table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    table->setBackgroundColor(UIColor::clearColor());
    auto footer = UIView::make();
    footer->setBackgroundColor(UIColor::redColor());
    table->setTableFooterView(footer);
    table->registerNib(UINib::nibWithNibName("TRSettingCell"), TRSettingCellIdentifier);
}

void TRSettingViewController::setupNavigationBar() { TRScreenChrome::setupNavigationBar(*this, "更多"); }

void TRSettingViewController::setupBackground() { TRScreenChrome::setupBackground(*this); }

void TRSettingViewController::initdata()
{
    // The inner lists are the sections, their order the row order. Icons and actions follow the
    // titles, but tableViewCellForRowAtIndexPath finds "消息通知" by its position, section 1 row 1, so
    // moving that entry means changing the test there too.
    _settingTags = {
        { associationEntryTitle(), "协会组织架构", "协会发展事记" },
        { "资料编辑", "消息通知", "关于软件", "意见反馈", "退出登录" },
    };
}

void TRSettingViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // Sent on each appearance, not just the first, so the marks are refreshed after a return from
    // the message screen, where messages may have been read.
    TRSessionManager::defaultManager()->addURLRequest(TRGetMessageCountRequest::make());
}

std::shared_ptr<UIImage> TRSettingViewController::iconImageForTitle(const std::string& title)
{
    // Built on the first call and kept. The lookup is an exact match on the title, and a title not
    // listed gets a null image.
    static const std::vector<std::pair<std::string, const char*>> icons {
        { associationEntryTitle(), "icon_more_logo" },
        { "协会组织架构", "icon_more_organization" },
        { "协会发展事记", "icon_more_history" },
        { "资料编辑", "icon_more_settings" },
        { "消息通知", "icon_more_message" },
        { "关于软件", "icon_more_about" },
        { "意见反馈", "icon_more_feedback" },
        { "退出登录", "icon_more_logout" },
    };
    for (auto& [name, icon] : icons)
        if (name == title)
            return UIImage::imageNamed(icon);
    return nullptr;
}

// ---- Unread counts ----

void TRSettingViewController::updateMessageCount(const NSNotification& notification)
{
    Value counts = notification.userInfo;
    std::weak_ptr<TRSettingViewController> weak = std::static_pointer_cast<TRSettingViewController>(sharedController());
    // Badge, dot and table are UIKit state, which belongs to the main thread, so the counts are
    // applied through syncOnMain. The block carries its own Value instead of a reference to the
    // notification.
    TRScreenChrome::syncOnMain([weak, counts] {
        if (auto screen = weak.lock())
            screen->applyMessageCount(counts);
    });
}

// Shows either the badge or the dot, not both. With comment 3 and total 5 the badge reads 3 and
// the dot is hidden; with comment 0 and total 2 the badge is cleared and the dot appears; with
// both 0 neither shows.
void TRSettingViewController::applyMessageCount(const Value& counts)
{
    // Kept for the "消息通知" row, which reads it whenever its cell is built.
    _msgCountInfo = counts;
    long comment = counts["comment"].intValue();
    long total = counts["total"].intValue();
    if (comment != 0) {
        tabBarItem()->setBadgeValue(std::to_string(comment));
        if (_redDotImageView)
            _redDotImageView->setHidden(true);
    } else {
        tabBarItem()->setBadgeValue("");
        if (_redDotImageView)
            _redDotImageView->setHidden(total == 0);
    }
    if (auto tabs = tabBarController())
        tabs->tabBar()->setNeedsDisplay();
    // Counts can arrive before the view has loaded. They then wait in _msgCountInfo until the
    // table first asks for its cells.
    if (isViewLoaded())
        if (auto table = SettingTableView.lock())
            table->reloadData();
}

// ---- Table ----

long TRSettingViewController::numberOfSectionsInTableView(UITableView*) { return static_cast<long>(_settingTags.size()); }

long TRSettingViewController::tableViewNumberOfRowsInSection(UITableView*, long section)
{
    // A section outside _settingTags has 0 rows; the range test comes first so that the vector is
    // not indexed with it.
    return section >= 0 && section < long(_settingTags.size()) ? static_cast<long>(_settingTags[section].size()) : 0;
}

std::optional<std::string> TRSettingViewController::tableViewTitleForHeaderInSection(UITableView*, long section)
{
    if (section == 0)
        return std::string("协会");
    if (section == 1)
        return std::string("设置");
    return std::nullopt;
}

std::optional<CGFloat> TRSettingViewController::tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath) { return kRowHeight; }

std::shared_ptr<UITableViewCell> TRSettingViewController::tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<TRSettingCell>(tableView->dequeueReusableCellWithIdentifier(TRSettingCellIdentifier, indexPath));
    if (!cell)
        cell = TRSettingCell::make();
    // A reused cell may still show the counter from an earlier row, so it is cleared for each row
    // and set again for the message row alone.
    cell->hideCounter();
    long rows = tableViewNumberOfRowsInSection(tableView, indexPath.section);
    // The background depends on the place in the section, making each section look like one card.
    // In section 1 with its 5 rows, row 0 gets the top image, rows 1 to 3 the middle one and row 4
    // the bottom one, without a line under it.
    if (indexPath.row == 0) {
        cell->backgroundImage = TRScreenChrome::cardTopImage();
        cell->shouldShowLine = true;
    } else if (indexPath.row == rows - 1) {
        cell->backgroundImage = TRScreenChrome::cardBottomImage();
        cell->shouldShowLine = false;
    } else {
        cell->backgroundImage = TRScreenChrome::cardContentImage();
        cell->shouldShowLine = true;
        // This sits in the middle-row branch, so it works as long as "消息通知" is neither first nor
        // last in its section.
        if (indexPath.section == 1 && indexPath.row == 1)
            cell->setMsgCountInfo(_msgCountInfo);
    }
    const std::string& title = _settingTags[indexPath.section][indexPath.row];
    cell->settingTitle = title;
    cell->iconImage = iconImageForTitle(title);
    bool logoutRow = title == "退出登录";
    cell->shouldShowArrow = !logoutRow;
    cell->titleColor = logoutRow ? logoutColor() : menuColor();
    // Comes last, once the image, title, arrow and colour fields all hold this row's values.
    cell->updateCellContent();
    return cell;
}

void TRSettingViewController::tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    tableView->deselectRowAtIndexPath(indexPath, true);
    auto cell = std::dynamic_pointer_cast<TRSettingCell>(tableView->cellForRowAtIndexPath(indexPath));
    // No cell of the expected type at that row means no title to look up, and the tap does
    // nothing.
    if (!cell)
        return;
    const std::string& title = cell->settingTitle;
    using Action = void (TRSettingViewController::*)();
    // Matched by title instead of row number, so reordering the menu leaves the actions right. A
    // title missing from this table does nothing when tapped.
    const std::vector<std::pair<std::string, Action>> actions {
        { associationEntryTitle(), &TRSettingViewController::showAboutTarvo },
        { "协会组织架构", &TRSettingViewController::showOrganization },
        { "协会发展事记", &TRSettingViewController::showHistory },
        { "关于软件", &TRSettingViewController::showAboutApp },
        { "意见反馈", &TRSettingViewController::showFeedBack },
        { "资料编辑", &TRSettingViewController::showEditViewController },
        { "消息通知", &TRSettingViewController::showMessageViewController },
        { "退出登录", &TRSettingViewController::logout },
    };
    for (auto& [name, action] : actions)
        if (name == title) {
            (this->*action)();
            // Leaves straight after the action: title refers to a string inside the cell, and it
            // is not read again once the action has run.
            return;
        }
}

// ---- Actions ----

void TRSettingViewController::push(const std::shared_ptr<UIViewController>& controller)
{
    // UIKit looks at this flag when the controller is pushed, so it has to be set before the push.
    controller->setHidesBottomBarWhenPushed(true);
    if (auto navigation = navigationController())
        navigation->pushViewController(controller, true);
}

void TRSettingViewController::showAboutTarvo()
{
    auto about = TRSettingAboutViewController::make();
    about->setViewControllerTitle(associationEntryTitle());
    // showAboutApp opens the same screen class; the title and this type are what set the two
    // apart.
    about->setAboutType(1);
    push(about);
}

void TRSettingViewController::showOrganization() { push(TRAssociationViewController::make()); }
void TRSettingViewController::showHistory() { push(TRHistoryViewController::make()); }

void TRSettingViewController::showAboutApp()
{
    auto about = TRSettingAboutViewController::make();
    about->setViewControllerTitle("关于软件");
    about->setAboutType(2);
    push(about);
}

void TRSettingViewController::showFeedBack() { push(TRFeedbackViewController::make()); }

void TRSettingViewController::showEditViewController()
{
    auto profile = TRContactorDetailViewController::make();
    // The contact detail screen doubles as the profile editor: it is made editable and given the
    // id of the logged-in member before it is pushed.
    profile->setIsEditable(true);
    profile->setUserID(TRUtility::loggedinUserID());
    push(profile);
}

void TRSettingViewController::showMessageViewController() { push(TRSettingMessageViewController::make()); }

void TRSettingViewController::logout()
{
    // The session ends first, then the whole tab interface is dismissed. Outside a tab bar
    // controller the logout still happens, without a change of screen.
    TRUtility::logout();
    if (auto tabs = tabBarController())
        tabs->dismissViewControllerAnimated(true);
}
