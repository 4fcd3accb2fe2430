/*
 * Runs a paged table whose records, cells and requests come from hooks such as makeListRequest().
 * A pull, the first appearance or a tap on the row after the records takes a ticket from the
 * paging state, and the request waits in the pending set with that ticket attached. A current
 * reply is stored, then counted; the new limit goes into the store query and the table reloads. A
 * failure keeps the rows and shows an alert. Replies hop to the main queue before they touch the
 * paging state or the views.
 */
#include "ViewController/Activity/TRPagedListViewController.h"

#include "DataModel/TRDataCenter.h"
#include "Networking/TRReachability.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UINib.h"
#include "Widgets/TRMeetingCommentTitleCell.h"

TRPagedListViewController::TRPagedListViewController(TRPagedListPaging paging)
    : _pagedList(paging)
{
}

TRPagedListViewController::~TRPagedListViewController() = default;

std::vector<std::shared_ptr<TRURLRequest>> TRPagedListViewController::allRequests() const
{
    return _pending.requests();
}

void TRPagedListViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto table = tableView();
    if (!table)
        return;
    auto self = std::dynamic_pointer_cast<TRPagedListViewController>(shared_from_this());
    table->setDelegate(self);
    table->setDataSource(self);
    table->setBackgroundColor(UIColor::clearColor());
    registerCells(*table);
    table->registerNib(UINib::nibWithNibName("TRLoadMoreCell"), TRLoadMoreCell::kReuseIdentifier);
    if (hasRefreshHeader()) {
        CGRect bounds = table->bounds();
        // The header sits just above the first row, out of sight until the table is pulled down,
        // with 10 points free on each side: a table 320 wide gives a header 300 wide.
        _refreshHeaderView = RIRefreshTableHeaderView::make(
            CGRect { 10, -bounds.size.height, bounds.size.width - 20, bounds.size.height });
        _refreshHeaderView->setDelegate(self);
        table->addSubview(_refreshHeaderView);
    }
    // Stored records show at once, before any reply.
    setupDataWithLimit(_pagedList.limit());
}

void TRPagedListViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // Only the first appearance asks for data here; later ones leave the rows and their paging as
    // they are.
    if (!_pagedList.hasRequestData()) {
        refreshData();
        _pagedList.setHasRequestData(true);
    }
}

void TRPagedListViewController::refreshData()
{
    if (requiresReachability()
        && TRReachability::reachabilityForInternetConnection()->currentReachabilityStatus() == 0) {
        // Nothing is sent, so no reply would ever end a pull: end it on the next turn, once the
        // header that triggered it has shown its loading state.
        if (_pagedList.reloading()) {
            // The flags are read again when the block runs: a refresh sent in between owns the
            // pull, and its reply or failure ends it.
            DispatchQueue::main()->async([weakSelf = weakSelf()] {
                if (auto self = weakSelf.lock();
                    self && self->_pagedList.reloading() && !self->_pagedList.isRefreshing())
                    self->endPull(true);
            });
        }
        return;
    }
    send(_pagedList.beginRefresh());
    refreshDidSend();
}

void TRPagedListViewController::loadMoreData()
{
    // Offline, the return comes before a ticket is taken, so the next tap can ask again.
    if (requiresReachability()
        && TRReachability::reachabilityForInternetConnection()->currentReachabilityStatus() == 0)
        return;
    if (auto page = _pagedList.beginLoadMore(numberOfRecords()))
        send(*page);
}

std::weak_ptr<TRPagedListViewController> TRPagedListViewController::weakSelf()
{
    return std::dynamic_pointer_cast<TRPagedListViewController>(shared_from_this());
}

void TRPagedListViewController::send(const TRPagedListState::Request& page)
{
    auto request = makeListRequest(page.pageIndex, page.pageSize, page.isRefresh);
    if (!request)
        return;
    // The ticket travels as the entry's extra value, which ties a later reply or failure to this
    // refresh or load-more.
    _pending.send(request, true, page.ticket);
}

// Callers read the reloading flag before they hand over the outcome, because handling it clears
// the flag and the header would then stay in its loading state.
void TRPagedListViewController::endPull(bool wasReloading)
{
    _pagedList.setReloading(false);
    if (wasReloading && _refreshHeaderView)
        if (auto table = tableView())
            _refreshHeaderView->riRefreshScrollViewDataSourceDidFinishedLoading(table.get());
}

void TRPagedListViewController::showStoredPage(Pending::Entry& pending, long count, long fetched)
{
    bool wasReloading = _pagedList.reloading();
    if (!_pagedList.handleReply(pending.extra, count, fetched))
        return;
    endPull(wasReloading);
    // The query must take the new limit before the reload, or the table would count its rows under
    // the old one.
    setupDataWithLimit(_pagedList.limit());
    if (auto table = tableView())
        table->reloadData();
}

void TRPagedListViewController::listRequestDidReceive(TRURLRequest& request, std::function<long()> store)
{
    // The HUD is this request's own; a stale reply (sent before the latest refresh) hides only it
    // and leaves the table, the counters and a newer pull alone.
    // The page is stored whatever the screen; the counters and the table follow on the screen only.
    struct Stored {
        long fetched = 0;
        long count = 0;
    };
    // The two callbacks share this slot: the first fills it once the page is stored, the second
    // reads it. An empty slot means the reply was dropped.
    auto stored = std::make_shared<std::optional<Stored>>();
    Pending::onMain(
        weakSelf(), &TRPagedListViewController::_pending, request,
        [store = std::move(store), stored](TRPagedListViewController& self, Pending::Entry& pending) {
            // A reply the list drops writes nothing: stored first, its older records would
            // overwrite what a newer refresh brought, and the next reload would show them.
            if (!self._pagedList.isCurrent(pending.extra))
                return;
            Stored page;
            // Counted before storing, as the records may grow while the page is written: 20 shown
            // and 20 new could otherwise read as 40 shown, and the fetched-plus-count rule would
            // give 60 instead of 40.
            page.fetched = self.numberOfRecords();
            page.count = store ? store() : 0;
            *stored = page;
        },
        [stored](TRPagedListViewController& self, Pending::Entry& pending) {
            if (*stored)
                self.showStoredPage(pending, (*stored)->count, (*stored)->fetched);
        });
}

// Checks the ticket on the main queue, stores on the store object's own queue, then returns to the
// main queue to count the page. The `store` function runs off the main thread, so it must not
// touch the views or the paging state.
void TRPagedListViewController::listRequestDidReceiveInBackground(
    TRURLRequest& request, std::function<long(TRDataCenter&)> store)
{
    // Made here, off the main thread, the store object stores on a private queue of its own.
    auto center = TRDataCenter::make();
    center->managedObjectContext();
    const TRURLRequest* key = &request;
    DispatchQueue::main()->async([weak = weakSelf(), key, center, store = std::move(store)]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        auto* pending = self->_pending.find(key);
        if (!pending)
            return;
        // A reply the list drops writes nothing (see listRequestDidReceive).
        if (!self->_pagedList.isCurrent(pending->extra)) {
            self->_pending.take(key);
            return;
        }
        long fetched = self->numberOfRecords();
        // Holding the request keeps it alive while the page is stored; it is needed again to find
        // its entry afterwards.
        std::shared_ptr<TRURLRequest> sent = pending->request;
        center->managedObjectContext()->performBlock([center, weak, sent, fetched, store = std::move(store)] {
            long count = store ? store(*center) : 0;
            center->saveContext();
            // handleReply() tests the ticket once more: a refresh started during the storing makes
            // this page stale, and it then leaves the limit and the table alone.
            Pending::onMain(weak, &TRPagedListViewController::_pending, *sent,
                [fetched, count](TRPagedListViewController& self, Pending::Entry& pending) {
                    self.showStoredPage(pending, count, fetched);
                });
        });
    });
}

void TRPagedListViewController::listRequestDidFail(TRURLRequest& request)
{
    Pending::onMain(weakSelf(), &TRPagedListViewController::_pending, request,
        [](TRPagedListViewController& self, Pending::Entry& pending) {
            bool wasReloading = self._pagedList.reloading();
            // A failure from before the latest refresh stops here, with no alert and without
            // ending the newer pull.
            if (!self._pagedList.handleFailure(pending.extra))
                return;
            self.endPull(wasReloading);
            self.showFailureAlert();
        });
}

bool TRPagedListViewController::trDataRequestFailedWithError(
    TRURLDataRequest& request, const std::optional<Error>& error)
{
    (void)error;
    listRequestDidFail(request);
    return true;
}

void TRPagedListViewController::controllerDidChangeContent(NSFetchedResultsController& controller)
{
    // Rows already counted after this fetch need no second reload: with a count taken at fetch 7,
    // a change from fetch 7 is skipped and one from fetch 8 reloads. A fetch number of 0 skips the
    // comparison and reloads.
    if (controller.fetchNumber() != 0 && controller.fetchNumber() <= _countedAfterFetch)
        return;
    if (auto table = tableView())
        table->reloadData();
}

long TRPagedListViewController::tableViewNumberOfRowsInSection(UITableView* tableView, long section)
{
    (void)section;
    // Only the screen's own table marks the count as up to date; a call for another table must not
    // suppress its reload.
    if (tableView && tableView == this->tableView().get())
        _countedAfterFetch = NSFetchedResultsController::latestFetchNumber();
    return _pagedList.numberOfRows(numberOfRecords());
}

std::shared_ptr<UITableViewCell> TRPagedListViewController::tableViewCellForRowAtIndexPath(
    UITableView* tableView, NSIndexPath indexPath)
{
    long row = indexPath.row;
    // With 20 records, rows 0 to 19 show records and row 20 is the load-more row.
    if (row < numberOfRecords())
        return cellForRecord(*tableView, row);
    auto cell = tableView->dequeueReusableCellWithIdentifier(TRLoadMoreCell::kReuseIdentifier);
    if (cell)
        cell->setBackgroundColor(UIColor::clearColor());
    return cell;
}

void TRPagedListViewController::tableViewDidSelectRowAtIndexPath(
    UITableView* tableView, NSIndexPath indexPath)
{
    tableView->deselectRowAtIndexPath(indexPath, true);
    long row = indexPath.row;
    if (row < numberOfRecords())
        didSelectRecord(row);
    else
        loadMoreData();
}

void TRPagedListViewController::scrollViewDidScroll(UIScrollView* scrollView)
{
    if (_refreshHeaderView)
        _refreshHeaderView->riRefreshScrollViewDidScroll(scrollView);
}

void TRPagedListViewController::scrollViewDidEndDraggingWillDecelerate(
    UIScrollView* scrollView, bool decelerate)
{
    (void)decelerate;
    if (_refreshHeaderView)
        _refreshHeaderView->riRefreshScrollViewDidEndDragging(scrollView);
}

void TRPagedListViewController::riRefreshTableHeaderDidTriggerRefresh(RIRefreshTableHeaderView* view)
{
    (void)view;
    // Set before refreshData(), which reads the flag to end the pull when the network is
    // unreachable.
    _pagedList.setReloading(true);
    refreshData();
}

std::optional<bool> TRPagedListViewController::riRefreshTableHeaderDataSourceIsLoading(
    RIRefreshTableHeaderView* view)
{
    (void)view;
    // The header reads the same flag that endPull() clears before it reports that loading has
    // finished.
    return _pagedList.reloading();
}

std::optional<Date> TRPagedListViewController::riRefreshTableHeaderDataSourceLastUpdated(
    RIRefreshTableHeaderView* view)
{
    (void)view;
    return Date::now();
}
