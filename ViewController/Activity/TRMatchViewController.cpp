/*
 * Runs a table of one header row and a card per match record, filled by a single request on first
 * appearance. A reply is parsed where it arrives, then swapped in on the main queue if its request
 * is still listed. The header's buttons come back through the delegate methods and push the next
 * screens. A direct match takes two steps: the picker's callback stores an id and a flag, and the
 * next viewDidAppear acts on them.
 */
#include "ViewController/Activity/TRMatchViewController.h"

#include "Networking/TRReachability.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIWindow.h"
#include "ViewController/Activity/TRActivityMatchViewController.h"
#include "ViewController/Activity/TRDirectMatchViewController.h"
#include "ViewController/Activity/TRMatchCell.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Contact/TRContactsViewController.h"


TARVO_REGISTER_CLASS(TRMatchViewController, UIViewController);

namespace {
constexpr CGFloat kHeaderRowHeight = 168;
constexpr CGFloat kCardRowHeight = 62;
constexpr int kMatchCount = 5;
} // namespace

// Touches no screen state, which is what lets the reply callback run it off the main queue.
// Elements that are not dictionaries are skipped, so the result can be shorter than the list:
// three elements with one number among them give two records.
std::vector<std::shared_ptr<MatchLocal>> TRMatchRecords(const Value& list)
{
    std::vector<std::shared_ptr<MatchLocal>> records;
    if (!list.isArray())
        return records;
    for (const auto& element : *list.array())
        if (element.isDictionary())
            records.push_back(MatchLocal::initWithJsonObject(element));
    return records;
}

std::shared_ptr<TRMatchViewController> TRMatchViewController::make()
{
    auto controller = std::shared_ptr<TRMatchViewController>(new TRMatchViewController());
    controller->initWithNibName("TRMatchViewController");
    return controller;
}


// Shares ownership with the controller's existing owners, so the callbacks can take a weak pointer
// from it. The static cast holds because the shared controller is this very object.
std::shared_ptr<TRMatchViewController> TRMatchViewController::self()
{
    return std::static_pointer_cast<TRMatchViewController>(sharedController());
}

void TRMatchViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    topMatchs.clear();
    auto me = self();
    TRScreenChrome::setupNavigationBar(*this, "志同道合");
    TRScreenChrome::setBackButton(me, &TRMatchViewController::back);
    TRScreenChrome::setupBackground(*this);

    CGRect screen = UIScreen::mainScreen()->bounds();
    // The table starts 64 points down, below the navigation bar, and gives up the same 64 in
    // height: a screen 568 high leaves 504. The width is fixed at 320.
    tableView = UITableView::make(CGRectMake(0, 64, 320, screen.size.height - 64));
    view()->addSubview(tableView);
    tableView->setBackgroundColor(UIColor::clearColor());
    tableView->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    tableView->setEstimatedRowHeight(kCardRowHeight);
    tableView->setDelegate(std::static_pointer_cast<UITableViewDelegate>(me));
    tableView->setDataSource(std::static_pointer_cast<UITableViewDataSource>(me));
    // Both nibs must be registered under the identifiers that tableViewCellForRowAtIndexPath
    // dequeues with.
    tableView->registerNib(UINib::nibWithNibName("TRMatchCell"), TRMatchCellIdentifier);
    tableView->registerNib(UINib::nibWithNibName("TRMatchHeaderCell"), TRMatchHeaderCellIdentifier);
}

// The push to the direct match waits for this call because the picker still covers the screen when
// it reports its choice.
void TRMatchViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    if (!_hasRequestData) {
        // Marks that the first appearance has asked, not that a reply came. Later appearances take
        // the other branch and just redraw the records at hand.
        _hasRequestData = true;
        refreshData();
    } else if (tableView) {
        tableView->reloadData();
    }
    if (_shouldGoDirect) {
        // Cleared before the push; otherwise coming back from the direct match would open it
        // again.
        _shouldGoDirect = false;
        auto direct = TRDirectMatchViewController::make();
        direct->userID = _directUserID;
        if (auto navigation = navigationController())
            navigation->pushViewController(direct, true);
    }
}

void TRMatchViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}


// Returning while offline comes before anything is listed, so no HUD appears. The delegate is set
// before send, which hands the request to the session at once.
void TRMatchViewController::refreshData()
{
    if (TRReachability::reachabilityForInternetConnection()->currentReachabilityStatus() == 0)
        return;
    auto request = TRGetTopMatchListRequest::make(kMatchCount);
    request->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(self()));
    _requests.send(request);
}

void TRMatchViewController::trGetTopMatchListRequestDidReceiveMatchList(TRGetTopMatchListRequest& request, const Value& matchList)
{
    std::weak_ptr<TRMatchViewController> weak = self();
    // Serves as a key for finish and is not dereferenced in the block. While the request is
    // listed, the list's shared pointer keeps this address from being reused.
    const TRURLRequest* sent = &request;
    // The records are read here, on the session's queue: the main queue only takes the list,
    // however long the reply is.
    auto records = std::make_shared<std::vector<std::shared_ptr<MatchLocal>>>(TRMatchRecords(matchList));
    DispatchQueue::main()->async([weak, sent, records] {
        auto screen = weak.lock();
        if (!screen || !screen->_requests.finish(sent))
            return;
        // The swap moves the list in without copying it; the former records end up in the shared
        // holder and are released with the block.
        std::swap(screen->topMatchs, *records);
        if (screen->tableView)
            screen->tableView->reloadData();
    });
}

// Answers true at once and leaves the cleanup to the main queue. There finish takes the HUD down,
// while the records already shown stay as they are.
bool TRMatchViewController::trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>&)
{
    std::weak_ptr<TRMatchViewController> weak = self();
    const TRURLRequest* failed = &request;
    DispatchQueue::main()->async([weak, failed] {
        auto screen = weak.lock();
        if (!screen || !screen->_requests.finish(failed))
            return;
    });
    return true;
}

// ---- Table ----

long TRMatchViewController::tableViewNumberOfRowsInSection(UITableView*, long) { return long(topMatchs.size()) + 1; }

// Row 0 is the header, so a row shows the record one index lower: with five records there are six
// rows, and row 5 shows topMatchs[4].
std::shared_ptr<UITableViewCell> TRMatchViewController::tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    if (indexPath.row == 0) {
        auto header = std::dynamic_pointer_cast<TRMatchHeaderCell>(table->dequeueReusableCellWithIdentifier(TRMatchHeaderCellIdentifier, indexPath));
        if (header)
            header->delegate = std::static_pointer_cast<TRMatchHeaderCellDelegate>(self());
        return header;
    }
    auto cell = std::dynamic_pointer_cast<TRMatchCell>(table->dequeueReusableCellWithIdentifier(TRMatchCellIdentifier, indexPath));
    if (!cell)
        return nullptr;
    long count = long(topMatchs.size());
    cell->backgroundImage = TRMatchCardImage(indexPath.row - 1, count);
    // A row past the records gets null instead of an out-of-range read. The assignment is made in
    // that case too, so a reused cell does not keep its previous match.
    cell->match = indexPath.row - 1 < count ? topMatchs[size_t(indexPath.row - 1)] : nullptr;
    cell->updateCellContent();
    return cell;
}

std::optional<CGFloat> TRMatchViewController::tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath indexPath)
{
    return indexPath.row == 0 ? kHeaderRowHeight : kCardRowHeight;
}

// Covers the header as well, whose real height is 168; the table corrects the estimate once it
// asks for the row's true height.
std::optional<CGFloat> TRMatchViewController::tableViewEstimatedHeightForRowAtIndexPath(UITableView*, NSIndexPath)
{
    return kCardRowHeight;
}

void TRMatchViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    table->deselectRowAtIndexPath(indexPath, true);
}

// ---- Header buttons ----

void TRMatchViewController::trMatchHeaderCellDirectMatch(TRMatchHeaderCell&) { showDirectMatch(); }

void TRMatchViewController::trMatchHeaderCellGroupMatch(TRMatchHeaderCell&) { showGroupMatch(); }

void TRMatchViewController::showDirectMatch()
{
    auto picker = TRContactsViewController::make();
    picker->enableBack = true;
    picker->enableFavourite = true;
    picker->enableFavouriteOnly = false;
    picker->enableGroup = false;
    picker->enableSearch = false;
    picker->enableSelect = true;
    picker->enableTabbar = false;
    picker->enableTargetGroup = false;
    picker->enableToolbar = true;
    picker->enableSingleSelection = true;
    picker->delegate = std::static_pointer_cast<TRContactsSelectionDelegate>(self());
    if (auto navigation = navigationController())
        navigation->pushViewController(picker, true);
}

// Records the choice without navigating. An empty selection or a null first user changes nothing,
// and users after the first are ignored. An identifier that is not text becomes an empty id, and
// the direct match still opens.
void TRMatchViewController::TRContactsViewControllerDidSelectUsers(const std::vector<std::shared_ptr<User>>& users)
{
    if (users.empty() || !users.front())
        return;
    _shouldGoDirect = true;
    _directUserID = users.front()->identifier().isString() ? users.front()->identifier().stringValue() : "";
}

void TRMatchViewController::showGroupMatch()
{
    auto group = TRActivityMatchViewController::make();
    if (auto navigation = navigationController())
        navigation->pushViewController(group, true);
}
