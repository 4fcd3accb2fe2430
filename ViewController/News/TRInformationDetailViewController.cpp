/*
 * Shows one news item in a two-section table: the item with its HTML body in section 0 and its
 * comments, run by a TRCommentThread, in section 1. Loading is chained: each appearance builds the
 * detail cell and starts its body, and the comments are refreshed once the body has finished or at
 * once when there is none. If the screen was opened without an item, it is fetched by its
 * identifier and the same chain runs again. Replies return through onMain with a weak pointer to
 * the screen. A thumbs-up or a posted comment raises the local count first.
 */
#include "ViewController/News/TRInformationDetailViewController.h"

#include "DataModel/TRDataCenter.h"
#include "Networking/TRSessionManager.h"
#include "Networking/TRURLConstants.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIWindow.h"
#include "Shell/TRUtility.h"
#include "ViewController/Activity/TRChangliaoShare.h"
#include "ViewController/Common/TRScreenChrome.h"

#include <algorithm>

TARVO_REGISTER_CLASS(TRInformationDetailViewController, UIViewController);

namespace {
constexpr long kDetailSection = 0;
constexpr CGFloat kHeaderHeight = 40;
constexpr CGFloat kFooterHeight = 10;

std::shared_ptr<UIWindow> firstWindow()
{
    auto windows = UIApplication::sharedApplication()->windows();
    return windows.empty() ? nullptr : windows.front();
}

// The HUD is added to the window, not to this screen's view, so it does not leave with the screen;
// whoever shows it must hide it, as hideBodyHUD and the destructor do. Returns null when the app
// has no window.
std::shared_ptr<HDProgressHUD> showHUD()
{
    auto window = firstWindow();
    if (!window)
        return nullptr;
    auto hud = HDProgressHUD::showHUDAddedTo(window, true);
    if (hud)
        hud->setRemoveFromSuperViewOnHide(true);
    return hud;
}

void alert(const std::string& message)
{
    UIAlertView::make("信息", message, {}, "确定")->show();
}

// The comment thread of a news item, with the comment page's own failure text.
TRCommentThreadSettings newsThreadSettings()
{
    auto settings = TRCommentThreadSettings::news();
    settings.pageFailureText = TRInformationDetailViewController::kCommentPageFailureMessage;
    return settings;
}
}

std::shared_ptr<TRInformationDetailViewController> TRInformationDetailViewController::make()
{
    auto controller = std::shared_ptr<TRInformationDetailViewController>(new TRInformationDetailViewController());
    controller->initWithNibName("TRInformationDetailViewController");
    return controller;
}

TRInformationDetailViewController::TRInformationDetailViewController() = default;

// Covers a screen released while its body is still loading or without having disappeared. self()
// cannot be used here, as shared_from_this no longer works once the last owner is gone.
TRInformationDetailViewController::~TRInformationDetailViewController()
{
    if (_bodyHUD)
        _bodyHUD->hide(false);
    if (_thread)
        _thread->removeKeyboardObservers();
}

// Needs a shared owner, so it cannot be called from the constructor. The cast turns the base class
// pointer into this type for delegates and button targets.
std::shared_ptr<TRInformationDetailViewController> TRInformationDetailViewController::self()
{
    return std::dynamic_pointer_cast<TRInformationDetailViewController>(shared_from_this());
}

std::vector<std::shared_ptr<TRURLRequest>> TRInformationDetailViewController::allRequests() const
{
    return _pending.requests();
}

void TRInformationDetailViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    // Without an item, an identifier set earlier is kept, and refreshNews uses it to fetch the
    // item.
    if (information && information->identifier().isString())
        _informationID = information->identifier().stringValue();
    // The order matters from here on: setupTableView needs both the screen height and the comment
    // thread, so they are set first.
    _screenHeight = UIScreen::mainScreen()->bounds().size.height;
    _thread = TRCommentThread::make(newsThreadSettings(), _informationID);
    _thread->setDelegate(self());
    setupBackground();
    setupNavigationBar();
    setupTableView();
    // The comment bar exists before the tap that dismisses its keyboard.
    _thread->setupInputToolbar();
    _thread->setupGesture();
    _thread->setupDataWithLimit(_thread->commentCount());
}

void TRInformationDetailViewController::setupBackground()
{
    TRScreenChrome::setupBackground(*this);
}

void TRInformationDetailViewController::setupNavigationBar()
{
    auto me = self();
    navigationItem()->setTitleView(TRScreenChrome::titleView(kTitle));
    auto share = UIButton::make(CGRect { 0, 0, 40, 31 });
    // The insets keep the corners of the picture intact: of the 40 x 31 button, 40 - 30 = 10
    // points across and 31 - 24 = 7 points down are left to stretch.
    if (auto background = UIImage::imageNamed("button_title_function"))
        share->setBackgroundImage(background->resizableImageWithCapInsets(UIEdgeInsets { 12, 15, 12, 15 }, UIImageResizingModeStretch), UIControlStateNormal);
    share->setImage(UIImage::imageNamed("icon_title_share"), UIControlStateNormal);
    _shareButton = share;
    share->addTarget(me, &TRInformationDetailViewController::share, UIControlEventTouchUpInside);
    navigationItem()->setRightBarButtonItem(TRScreenChrome::barButtonItem(share));
    TRScreenChrome::setBackButton(me, &TRInformationDetailViewController::back);
}

void TRInformationDetailViewController::setupTableView()
{
    _tableView = TRCommentThread::makeTableView(_screenHeight);
    // Nothing insets this table under the 64-pt bar (the background is the view's first subview).
    _tableView->setFrame(CGRectMake(0, 64, 320, _screenHeight - 64));
    _tableView->setDataSource(self());
    _tableView->setDelegate(self());
    view()->addSubview(_tableView);
    _thread->attach(view(), _tableView);
    // makeDetailCell dequeues by this identifier, so the nib has to be registered before the table
    // asks for its first row.
    _tableView->registerNib(UINib::nibWithNibName("TRInfoDetailCell"), TRInfoDetailCell::kReuseIdentifier);
}

// Runs on each appearance, so returning to the screen builds a new detail cell and loads the body
// again. With no item yet, loadDetailCell shows an empty row and leaves the comments alone; the
// reply to refreshNews then calls it a second time.
void TRInformationDetailViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    _thread->addKeyboardObservers();
    loadDetailCell();
    if (!information)
        refreshNews();
}

void TRInformationDetailViewController::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    // Pairs with addKeyboardObservers in viewDidAppear, so the thread does not react to a keyboard
    // while another screen is in front.
    _thread->removeKeyboardObservers();
}

void TRInformationDetailViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

bool TRInformationDetailViewController::hasUserAppreciated() const
{
    return information && information->hasUserAppreciated(TRUtility::loggedinUserID());
}

// Copies the item's values into the cell, which does not follow later changes to the item. Call it
// after changing a count and before reloading the row.
void TRInformationDetailViewController::fillDetailCell()
{
    if (!_detailCell)
        return;
    auto text = [](const Value& value) { return value.isString() ? value.stringValue() : std::string(); };
    // An item not yet arrived reads as empty, with counts of 0.
    _detailCell->setTitle(information ? text(information->title()) : std::string());
    _detailCell->setDate(information ? information->addTime().date() : std::nullopt);
    _detailCell->setThumbupCount(information ? static_cast<int>(information->appreciateCount().intValue()) : 0);
    _detailCell->setCommentCount(information ? static_cast<int>(information->commentCount().intValue()) : 0);
    _detailCell->updateCellContent();
}

// Takes one cell from the table and keeps it in _detailCell, so reloads hand back the same cell
// with its loaded body rather than a fresh one. If the nib gives no cell, _detailCell is null and
// callers must cope with that.
void TRInformationDetailViewController::makeDetailCell()
{
    _detailCell = std::dynamic_pointer_cast<TRInfoDetailCell>(_tableView->dequeueReusableCellWithIdentifier(TRInfoDetailCell::kReuseIdentifier));
    if (!_detailCell)
        return;
    _detailCell->setDelegate(self());
    _detailCell->setBackgroundColor(UIColor::clearColor());
    fillDetailCell();
}

// Three cases follow. An item with a body starts the load and shows a HUD, and the comments wait
// for trInfoDetailCellDidFinishLoad. An item without one refreshes the comments immediately. With
// no item, the table is just reloaded.
void TRInformationDetailViewController::loadDetailCell()
{
    makeDetailCell();
    if (!_detailCell)
        return;
    // A body load under way is replaced: its HUD goes with it.
    hideBodyHUD();
    // A body that is missing or not a string counts as empty.
    std::string content = information && information->content().isString() ? information->content().stringValue() : std::string();
    if (!content.empty()) {
        // Remembers which cell is loading. The pointer is used for comparison, so that callbacks
        // from a cell replaced since then can be told apart.
        _bodyCell = _detailCell.get();
        _detailCell->startLoadHTMLContent(content);
        _bodyHUD = showHUD();
    } else if (information) {
        // No body to wait for: the comments load at once.
        _thread->refreshComments();
    }
    _tableView->reloadData();
}

// Also forgets the loading cell, so a later callback from it is ignored. Calling this with no load
// under way does no harm.
void TRInformationDetailViewController::hideBodyHUD()
{
    if (_bodyHUD)
        _bodyHUD->hide(true);
    _bodyHUD = nullptr;
    _bodyCell = nullptr;
}

void TRInformationDetailViewController::send(const std::shared_ptr<TRURLRequest>& request, bool showsHUD)
{
    _pending.send(request, showsHUD);
}

// The request's reply carries a weak pointer, so it does not keep the screen alive. Work receives
// the screen as a parameter and should use that instead of capturing this.
void TRInformationDetailViewController::onMain(const TRURLRequest& request, std::function<void(TRInformationDetailViewController&)> work)
{
    Pending::onMain(std::weak_ptr<TRInformationDetailViewController>(self()), &TRInformationDetailViewController::_pending, request,
        [work = std::move(work)](TRInformationDetailViewController& screen, Pending::Entry&) { work(screen); });
}

// Used for an item that was not there on opening and again after a thumbs-up. It shows no HUD of
// its own, though loadDetailCell may show one when the reply arrives.
void TRInformationDetailViewController::refreshNews()
{
    auto request = TRGetNewsRequest::make(_informationID);
    request->setDelegate(self());
    send(request, false);
}

void TRInformationDetailViewController::trGetNewsRequestDidReceiveNewsInfo(TRGetNewsRequest& request, const Value& newsInfo)
{
    // Stored on a store object of this reply's own; the main store takes the save.
    auto center = TRDataCenter::make();
    // The call waits for the block, which makes the captures by reference valid and finishes the
    // save before the main store is asked for the item below.
    if (auto context = center->managedObjectContext())
        context->performBlockAndWait([&] {
            center->newInformationWithJsonObject(newsInfo);
            center->saveContext();
        });
    // The item is looked up again by identifier rather than handed over, because a Core Data
    // object belongs to the context that made it.
    onMain(request, [](TRInformationDetailViewController& screen) {
        screen.information = TRDataCenter::mainCenter()->informationWithIdentifier(screen._informationID);
        screen.loadDetailCell();
    });
}

void TRInformationDetailViewController::trCommentHeaderViewDidTriggerComment(TRCommentHeaderView* view)
{
    (void)view;
    _thread->startComment();
}

void TRInformationDetailViewController::trCommentHeaderViewDidTriggerThumbup(TRCommentHeaderView* view)
{
    (void)view;
    // A member who has already given a thumbs-up sends no second request. Without an item this
    // test is false and the request goes out with the identifier alone.
    if (hasUserAppreciated())
        return;
    auto request = TRAppreciateNewsRequest::make();
    request->setNewsId(_informationID);
    request->setDelegate(self());
    send(request, true);
}

// The first callback raises the stored count by one, say from 4 to 5, and saves it; the second
// redraws the row, so the change shows without waiting for the fetch it then starts.
void TRInformationDetailViewController::trAppreciateNewsRequestSucceed(TRAppreciateNewsRequest& request)
{
    Pending::onMain(
        std::weak_ptr<TRInformationDetailViewController>(self()),
        &TRInformationDetailViewController::_pending, request,
        [](TRInformationDetailViewController& screen, Pending::Entry&) {
            if (auto item = screen.information) {
                item->setAppreciateCount(item->appreciateCount().intValue() + 1);
                TRDataCenter::mainCenter()->saveContext();
            }
        },
        [](TRInformationDetailViewController& screen, Pending::Entry&) {
            screen.fillDetailCell();
            // Reloading section 0 alone leaves the comment rows as they are. The comment header
            // reads the member's thumbs-up again when loadDetailCell reloads the whole table after
            // the fetch.
            screen._tableView->reloadSections({ kDetailSection }, UITableViewRowAnimationNone);
            // The service's counts and the members who gave a thumbs-up.
            screen.refreshNews();
        });
}

bool TRInformationDetailViewController::commentThreadDidPostComment(TRCommentThread& thread)
{
    if (auto item = information) {
        item->setCommentCount(item->commentCount().intValue() + 1);
        TRDataCenter::mainCenter()->saveContext();
    }
    // The new count must be in the cell before the reload, since the table gets the same kept cell
    // back.
    fillDetailCell();
    _tableView->reloadData();
    thread.refreshComments();
    return true;
}

bool TRInformationDetailViewController::trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error)
{
    (void)error;
    // One handler serves both kinds of request, so the type picks the message. It is tested here,
    // and the closure keeps just the result, not the request.
    bool isThumbup = dynamic_cast<TRAppreciateNewsRequest*>(&request) != nullptr;
    onMain(request, [isThumbup](TRInformationDetailViewController&) {
        alert(isThumbup ? kThumbupFailureMessage : kLoadFailureMessage);
    });
    return true;
}

void TRInformationDetailViewController::trInfoDetailCellDidFinishLoad(TRInfoDetailCell* cell)
{
    // A cell replaced by a newer loadDetailCell may still finish; acting on it would hide the HUD
    // of the current load too early.
    if (cell != _bodyCell)
        return;
    hideBodyHUD();
    // The row height comes from the cell's cellHeight(), so the table has to ask again now that
    // the body is in.
    _tableView->reloadData();
    _thread->refreshComments();
}

void TRInformationDetailViewController::trInfoDetailCellFailedLoadWithError(TRInfoDetailCell* cell, const Error& error)
{
    (void)error;
    // The same test as on success: a failure in a replaced cell must not take away the HUD of the
    // load that followed it.
    if (cell == _bodyCell)
        hideBodyHUD();
}

void TRInformationDetailViewController::share()
{
    _shareSheet = TRChangliaoShare::showShareSheet(self(), view());
}

void TRInformationDetailViewController::actionSheetDidDismissWithButtonIndex(UIActionSheet* sheet, long buttonIndex)
{
    // This controller is the delegate for action sheets in general, so the tag picks out the share
    // sheet.
    if (!sheet || sheet->tag() != TRChangliaoShare::kShareSheetTag)
        return;
    // Left without a value when the item or its title is missing, which the share code can tell
    // apart from an empty title.
    std::optional<std::string> title;
    if (information && information->title().isString())
        title = information->title().stringValue();
    TRChangliaoShare::shareForButtonIndex(buttonIndex, title, kTRShareNewsPath, _informationID);
}

// ---- Table ----

long TRInformationDetailViewController::numberOfSectionsInTableView(UITableView*) { return 2; }

long TRInformationDetailViewController::tableViewNumberOfRowsInSection(UITableView*, long section)
{
    // The detail row exists even before the item does; it then shows empty text and counts of 0.
    return section == kDetailSection ? 1 : _thread->numberOfRows();
}

std::shared_ptr<UITableViewCell> TRInformationDetailViewController::tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    if (indexPath.section == kDetailSection) {
        // Before the first appearance the row shows the item without its body.
        if (!_detailCell)
            makeDetailCell();
        // The table must get a cell, so a plain one stands in when the nib could not supply it.
        return _detailCell ? _detailCell : TRInfoDetailCell::make();
    }
    return _thread->cellForRow(*tableView, indexPath);
}

std::optional<CGFloat> TRInformationDetailViewController::tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    // Without a detail cell the height is that of the row without any body.
    if (indexPath.section == kDetailSection)
        return _detailCell ? _detailCell->cellHeight() : TRInfoDetailCell::kChromeHeight;
    return _thread->heightForRow(*tableView, indexPath);
}

std::optional<CGFloat> TRInformationDetailViewController::tableViewEstimatedHeightForRowAtIndexPath(UITableView*, NSIndexPath indexPath)
{
    return indexPath.section == kDetailSection ? 350 : 80;
}

void TRInformationDetailViewController::tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    if (indexPath.section == kDetailSection) {
        tableView->deselectRowAtIndexPath(indexPath, true);
        return;
    }
    _thread->didSelectRow(*tableView, indexPath);
}

std::optional<CGFloat> TRInformationDetailViewController::tableViewHeightForHeaderInSection(UITableView*, long section)
{
    // In UIKit's grouped tables a height of 0 falls back to the default, while 0.01 leaves
    // practically no gap.
    return section == kDetailSection ? 0.01 : kHeaderHeight;
}

std::shared_ptr<UIView> TRInformationDetailViewController::tableViewViewForHeaderInSection(UITableView*, long section)
{
    if (section == kDetailSection)
        return nullptr;
    // Built once and kept across reloads. The thumbs-up state is set again each time the table
    // asks, so a reload is enough to bring it up to date.
    if (!_headerView)
        _headerView = _thread->makeHeaderView(shared_from_this(), self());
    if (_headerView) {
        _headerView->setHasFollowed(hasUserAppreciated());
        _headerView->updateViewContent();
    }
    return _headerView;
}

std::optional<CGFloat> TRInformationDetailViewController::tableViewHeightForFooterInSection(UITableView*, long section)
{
    return section == kDetailSection ? 0.01 : kFooterHeight;
}

std::shared_ptr<UIView> TRInformationDetailViewController::tableViewViewForFooterInSection(UITableView*, long section)
{
    if (section == kDetailSection)
        return nullptr;
    auto footer = UIView::make(CGRect { 0, 0, 320, kFooterHeight });
    footer->setBackgroundColor(UIColor::clearColor());
    // Spans x = 16 to 16 + 288 = 304, which leaves 16 points free on either side of the 320-point
    // footer.
    auto image = UIImageView::make(CGRect { 16, 0, 288, kFooterHeight });
    if (auto bottom = UIImage::imageNamed("round_bg_bottom.png"))
        image->setImage(bottom->stretchableImageWithLeftCapWidth(12, 8));
    image->setBackgroundColor(UIColor::colorWithRed(236 / 255.0, 232 / 255.0, 215 / 255.0, 1));
    footer->addSubview(image);
    return footer;
}

void TRInformationDetailViewController::scrollViewWillBeginDragging(UIScrollView* scrollView)
{
    (void)scrollView;
    // Dragging the list puts the comment keyboard away.
    _thread->resignInput();
}
