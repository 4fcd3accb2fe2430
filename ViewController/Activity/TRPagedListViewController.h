// TRPagedListViewController: the base of every paged list screen (activity lists, trend feed,
// help, vote and news lists). It owns the table's mechanics: the pull-to-refresh header that
// reloads the first page, the load-more row that asks for the next, one HUD per request on the
// first window, the request list and the paging rules of TRPagedListState.
//
// A screen gives its paging row (TRPagedListPaging), its request, how it stores a reply, its
// query and its rows through the hooks below, and keeps its own names as accessors over
// pagedList() (activityCount = limit(), isNoActiLeft = noneLeft(), ...).
//
// Threads: requests answer on the session's operation queue; the screen's endpoint delegate
// calls listRequestDidReceive / listRequestDidFail there, which hop to the main queue (a list that
// shows a reply whole stores it on a background store object first). Every
// request list, counter, flag, HUD and view is touched on the main queue only; a reply for a
// screen that is gone is dropped, and `~` clears the delegates of requests still out.
#pragma once

#include "Networking/TRURLJSONRequest.h"
#include "Platform/CoreData/NSFetchedResultsController.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Activity/TRPagedList.h"
#include "ViewController/Common/TRPendingRequests.h"
#include "Widgets/HDProgressHUD.h"
#include "Widgets/RIRefreshTableHeaderView.h"

#include <functional>
#include <memory>
#include <vector>

class TRDataCenter;

class TRPagedListViewController : public UIViewController,
                                  public UITableViewDataSource,
                                  public UITableViewDelegate,
                                  public RIRefreshTableHeaderDelegate,
                                  public NSFetchedResultsControllerDelegate,
                                  public virtual TRURLJSONRequestDelegate {
public:
    ~TRPagedListViewController() override;

    TRPagedListState& pagedList() { return _pagedList; }
    const TRPagedListState& pagedList() const { return _pagedList; }
    std::shared_ptr<UITableView> tableView() const { return _tableView.lock(); }
    void setTableView(const std::shared_ptr<UITableView>& tableView) { _tableView = tableView; }
    const std::shared_ptr<RIRefreshTableHeaderView>& refreshHeaderView() const { return _refreshHeaderView; }
    // The requests sent and not yet answered (main queue).
    std::vector<std::shared_ptr<TRURLRequest>> allRequests() const;
    bool reloading() const { return _pagedList.reloading(); }
    bool hasRequestData() const { return _pagedList.hasRequestData(); }

    void refreshData();
    void loadMoreData();

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    // Table.
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(
        UITableView* tableView, NSIndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    bool tableViewShouldHighlightRowAtIndexPath(UITableView*, NSIndexPath) override { return true; }
    void scrollViewDidScroll(UIScrollView* scrollView) override;
    void scrollViewDidEndDraggingWillDecelerate(UIScrollView* scrollView, bool decelerate) override;

    // Pull to refresh.
    void riRefreshTableHeaderDidTriggerRefresh(RIRefreshTableHeaderView* view) override;
    std::optional<bool> riRefreshTableHeaderDataSourceIsLoading(RIRefreshTableHeaderView* view) override;
    std::optional<Date> riRefreshTableHeaderDataSourceLastUpdated(RIRefreshTableHeaderView* view) override;

    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;

    // A screen's query (it names the screen its delegate) refetches by itself whenever the store
    // changes: the table counts again, so no row it counted outlives its record. A notice of a
    // change the table already counted (the query's last fetch came before the table's count, as
    // when a reply's page is stored and the table reloaded in one go) measures nothing again.
    void controllerDidChangeContent(NSFetchedResultsController& controller) override;

protected:
    explicit TRPagedListViewController(TRPagedListPaging paging);

    // The screen's request for a page, its delegate set to the screen; not yet queued.
    virtual std::shared_ptr<TRURLRequest> makeListRequest(long pageIndex, long pageSize, bool isRefresh) = 0;
    // Rebuilds the query with a fetch limit (0: none).
    virtual void setupDataWithLimit(long limit) = 0;
    // The records the query shows.
    virtual long numberOfRecords() const = 0;
    virtual std::shared_ptr<UITableViewCell> cellForRecord(UITableView& tableView, long row) = 0;
    virtual void didSelectRecord(long row) = 0;
    // Registers the screen's cell nibs (the load-more cell is registered by the base).
    virtual void registerCells(UITableView& tableView) { (void)tableView; }
    // The alert of a failed page (none by default).
    virtual void showFailureAlert() { }
    // Lists that send nothing while the network is unreachable.
    virtual bool requiresReachability() const { return false; }
    // Lists without a pull-to-refresh header (the news page pulls by its own rule).
    virtual bool hasRefreshHeader() const { return true; }
    // After a refresh's page request is queued (the news page adds its covers).
    virtual void refreshDidSend() { }

    // From the endpoint's success operation (any thread): `store` runs on the main queue with
    // the main store context, stores the reply and answers how many records it stored; it does
    // not run for a stale reply (one sent before the latest refresh).
    void listRequestDidReceive(TRURLRequest& request, std::function<long()> store);
    // The same for a reply a screen shows whole, however long: `store` runs on a background
    // store object's queue with that object (the store's background path) and answers how many
    // records it stored; once they are saved, the counters and the table follow on the main queue.
    // The request stays listed, its HUD up, until then, so the main loop never holds a reply's
    // records in one turn.
    void listRequestDidReceiveInBackground(TRURLRequest& request, std::function<long(TRDataCenter&)> store);
    // From the failure operation (any thread).
    void listRequestDidFail(TRURLRequest& request);

private:
    // Each page request with the ticket TRPagedListState gave it.
    using Pending = TRPendingRequests<TRURLRequest, uint64_t>;
    std::weak_ptr<TRPagedListViewController> weakSelf();
    void send(const TRPagedListState::Request& page);
    void endPull(bool wasReloading);
    // After a page was stored: the counters, the pull and the table, unless the reply was dropped.
    void showStoredPage(Pending::Entry& pending, long count, long fetched);

    TRPagedListState _pagedList;
    // The latest fetch number of any query when the table last counted its rows.
    uint64_t _countedAfterFetch { 0 };
    std::weak_ptr<UITableView> _tableView;
    std::shared_ptr<RIRefreshTableHeaderView> _refreshHeaderView;
    Pending _pending;
};
