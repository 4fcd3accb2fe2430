/*
 * Lists votes from the local store and keeps that store fed from the service. makeListRequest
 * builds a page request, its reply goes through storeVotes into the data center, and the fetched
 * results controller made by setupDataWithLimit supplies the rows that voteAt hands to the cell,
 * height and tap code. A tap pushes a vote detail with this screen as its delegate, and a
 * successful cast comes back here to swap that detail for one showing results.
 */
#include "ViewController/Function/TRVoteViewController.h"

#include "DataModel/TRDataCenter.h"
#include "DataModel/TRLog.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Function/TRFunctionLook.h"
#include "ViewController/Function/TRVoteCells.h"

TARVO_REGISTER_CLASS(TRVoteViewController, UIViewController);

namespace {
// First load, refresh and load more all use the same size of 10, so a page index means the same
// stretch of the list whichever of them asks.
TRPagedListPaging votePaging()
{
    TRPagedListPaging paging;
    paging.refreshPageIndex = 0;
    paging.refreshPageSize = TRVoteViewController::kPageSize;
    paging.loadMorePageSize = TRVoteViewController::kPageSize;
    paging.pageSize = TRVoteViewController::kPageSize;
    paging.initialLimit = TRVoteViewController::kPageSize;
    return paging;
}
}

std::shared_ptr<TRVoteViewController> TRVoteViewController::make(const std::string& nibName)
{
    auto controller = std::shared_ptr<TRVoteViewController>(new TRVoteViewController());
    controller->initWithNibName(nibName);
    return controller;
}

// The paging comes from a free function because the base is constructed before any member of this
// class exists.
TRVoteViewController::TRVoteViewController()
    : TRPagedListViewController(votePaging())
{
}

TRVoteViewController::~TRVoteViewController()
{
    // Detaches the screen from the fetch, so a controller still held elsewhere has no reference to
    // a screen that is going away.
    if (_allVotesController)
        _allVotesController->setDelegate({});
}

void TRVoteViewController::viewDidLoad()
{
    TRPagedListViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRVoteViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, "投票");
    TRScreenChrome::setBackButton(self, &TRVoteViewController::back);
    TRScreenChrome::setupBackground(*this);
    if (auto table = tableView())
        table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
}

void TRVoteViewController::viewDidAppear(bool animated)
{
    // Read before the base call, so the value tells of earlier appearances and not of anything
    // that call starts. On a first appearance the extra reload is skipped; on a return, for
    // instance from a detail where a vote was cast, the visible cards are filled again from the
    // store.
    bool shownBefore = hasRequestData();
    TRPagedListViewController::viewDidAppear(animated);
    if (shownBefore)
        if (auto table = tableView())
            table->reloadData();
}

void TRVoteViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

void TRVoteViewController::registerCells(UITableView& tableView)
{
    tableView.registerNib(UINib::nibWithNibName("TRVoteHasImageCell"), TRVoteHasImageCell::kReuseIdentifier);
    tableView.registerNib(UINib::nibWithNibName("TRVoteNoImageCell"), TRVoteNoImageCell::kReuseIdentifier);
}

// Refresh and load more differ only in the page index and size passed in, so the flag is not
// needed.
std::shared_ptr<TRURLRequest> TRVoteViewController::makeListRequest(long pageIndex, long pageSize, bool isRefresh)
{
    (void)isRefresh;
    auto request = TRGetVoteInfoRequest::make();
    request->setPageIndex(static_cast<int>(pageIndex));
    request->setCount(static_cast<int>(pageSize));
    request->setDelegate(std::static_pointer_cast<TRGetVoteInfoRequestDelegate>(
        std::static_pointer_cast<TRVoteViewController>(sharedController())));
    return request;
}

void TRVoteViewController::setupDataWithLimit(long limit)
{
    // The old controller is detached before it is replaced, so changes seen under the old limit no
    // longer reach this screen. The new one gets its delegate before it fetches. A failed fetch is
    // only logged, and the screen goes on with whatever fetchedObjects() holds.
    if (_allVotesController)
        _allVotesController->setDelegate({});
    _allVotesController = TRDataCenter::mainCenter()->allVotesControllerWithLimit(Value(static_cast<int64_t>(limit)));
    _allVotesController->setDelegate(std::static_pointer_cast<NSFetchedResultsControllerDelegate>(
        std::static_pointer_cast<TRVoteViewController>(sharedController())));
    if (auto result = _allVotesController->performFetch(); !result)
        TRLogError("Fetch all votes failed with error: %@", result.error().description());
}

long TRVoteViewController::numberOfRecords() const
{
    // Zero until setupDataWithLimit has run for the first time.
    return _allVotesController ? static_cast<long>(_allVotesController->fetchedObjects().size()) : 0;
}

std::shared_ptr<Vote> TRVoteViewController::voteAt(long row) const
{
    // A row outside the records gives null instead of reading past the end: with 10 votes, rows 0
    // to 9 give a vote and row 10 gives null. The height and tap code rely on this.
    if (!_allVotesController || row < 0 || row >= numberOfRecords())
        return nullptr;
    return std::dynamic_pointer_cast<Vote>(_allVotesController->fetchedObjects()[size_t(row)]);
}

std::shared_ptr<UITableViewCell> TRVoteViewController::cellForRecord(UITableView& tableView, long row)
{
    auto vote = voteAt(row);
    // The picture test must stay the same as in tableViewHeightForRowAtIndexPath, or a 300-point
    // card would land in a 120-point row. A missing vote falls through to the cell without a
    // picture.
    if (vote && !TRFunctionLook::text(vote->picture()).empty()) {
        auto cell = std::dynamic_pointer_cast<TRVoteHasImageCell>(tableView.dequeueReusableCellWithIdentifier(TRVoteHasImageCell::kReuseIdentifier));
        if (!cell)
            cell = TRVoteHasImageCell::make();
        // The cell may be a reused one, so the vote is set first and updateCellContent then
        // replaces what the last row left.
        cell->vote = vote;
        cell->updateCellContent();
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<TRVoteNoImageCell>(tableView.dequeueReusableCellWithIdentifier(TRVoteNoImageCell::kReuseIdentifier));
    if (!cell)
        cell = TRVoteNoImageCell::make();
    cell->vote = vote;
    cell->updateCellContent();
    return cell;
}

std::optional<CGFloat> TRVoteViewController::tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    (void)tableView;
    // A row with no vote behind it gets the load-more height: with 10 votes, row 10 is 50 points
    // tall.
    auto vote = voteAt(indexPath.row);
    if (!vote)
        return kLoadMoreRowHeight;
    return TRFunctionLook::text(vote->picture()).empty() ? TRVoteNoImageCell::kHeight : TRVoteHasImageCell::kHeight;
}

// One true flag is enough: a vote still open, with userVoted false but hasVoted true, gives 1. The
// conditional covers the whole || chain, not just its last term.
unsigned TRVoteViewController::detailTypeForVote(const Vote& vote)
{
    // The device's own record of a cast counts too: the list may not have been refreshed since.
    return vote.isEnd() || vote.userVoted().boolValue() || vote.hasVoted().boolValue() ? 1 : 0;
}

void TRVoteViewController::didSelectRecord(long row)
{
    auto vote = voteAt(row);
    if (!vote)
        return;
    // The detail needs its delegate, voteID and type before its view loads, so all three are set
    // ahead of the push.
    auto detail = TRVoteDetailViewController::make();
    detail->setDelegate(std::static_pointer_cast<TRVoteDetailViewControllerDelegate>(
        std::static_pointer_cast<TRVoteViewController>(sharedController())));
    detail->voteID = TRFunctionLook::text(vote->identifier());
    detail->type = detailTypeForVote(*vote);
    if (auto navigation = navigationController())
        navigation->pushViewController(detail, true);
}

long TRVoteViewController::storeVotes(const Value& voteList)
{
    auto center = TRDataCenter::mainCenter();
    long count = 0;
    // Counts only the entries that gave a record: 10 entries of which 2 return null make 8. A
    // reply that is not an array stores nothing and returns 0. The context is saved once, after
    // the loop.
    if (voteList.isArray())
        for (auto& json : *voteList.array())
            count += center->newVoteWithJsonObject(json) != nullptr;
    center->saveContext();
    return count;
}

void TRVoteViewController::trGetVoteInfoRequestDidReceiveVoteList(TRGetVoteInfoRequest& request, const Value& voteList)
{
    // The closure holds its own copy of the list, and storeVotes is static, so storing needs
    // neither the reply nor this screen to be alive.
    listRequestDidReceive(request, [voteList]() -> long { return storeVotes(voteList); });
}

void TRVoteViewController::showFailureAlert()
{
    UIAlertView::make("信息", "网络不可用，加载失败", {}, "确定")->show();
}

void TRVoteViewController::trVoteDetailViewControllerVoteSucceed(TRVoteDetailViewController* detail)
{
    auto navigation = navigationController();
    if (!navigation || !detail)
        return;
    // The ID is copied before the pop, which may release the detail that owns it. The pop is not
    // animated, so the member sees one transition, the push of the results. The stack goes from
    // list and casting screen to list and results, and back from the results leads to the list.
    std::string voteID = detail->voteID;
    navigation->popToViewController(sharedController(), false);
    auto results = TRVoteDetailViewController::make();
    results->voteID = voteID;
    results->type = 1;
    navigation->pushViewController(results, true);
}
