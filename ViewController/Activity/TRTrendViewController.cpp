/*
 * Feeds an in-memory list of trends to a paged table screen. The base class asks makeListRequest
 * for each page, and the reply comes back through a closure that appends rows and returns how many
 * it added. A generation number, raised by each refresh and remembered per request, ties a reply
 * to the list it was meant for. The type and user must be set before the view loads, as the title
 * and requests read them.
 */
#include "ViewController/Activity/TRTrendViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Activity/TRActivityDetailViewController.h"
#include "ViewController/Activity/TRTrendListCell.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Function/TRHelpDetailViewController.h"
#include "ViewController/Function/TRVoteDetailViewController.h"

TARVO_REGISTER_CLASS(TRTrendViewController, UIViewController);

std::shared_ptr<TRTrendViewController> TRTrendViewController::make()
{
    auto controller = std::shared_ptr<TRTrendViewController>(new TRTrendViewController());
    controller->initWithNibName("TRTrendViewController");
    return controller;
}

TRTrendViewController::TRTrendViewController()
    : TRPagedListViewController(TRPagedListPaging::trendFeed())
{
}

std::string TRTrendViewController::titleForType(unsigned long type)
{
    switch (type) {
    case 0:
        return "活动动态";
    case 1:
        return "表决动态";
    case 2:
        return "翎澜共济";
    default:
        return "";
    }
}

void TRTrendViewController::viewDidLoad()
{
    // Emptied before the base class sets up the table, so the first row count starts from zero.
    _trendList.clear();
    TRPagedListViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRTrendViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, titleForType(_type));
    TRScreenChrome::setBackButton(self, &TRTrendViewController::back);
    TRScreenChrome::setupBackground(*this);
    if (auto table = tableView())
        table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
}

void TRTrendViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

void TRTrendViewController::registerCells(UITableView& tableView)
{
    // The same identifier is used by cellForRecord, which lets the dequeue there return a cell
    // loaded from this nib.
    tableView.registerNib(UINib::nibWithNibName("TRTrendListCell"), TRTrendListCell::kReuseIdentifier);
}

void TRTrendViewController::refreshTrend()
{
    refreshData();
}

void TRTrendViewController::riRefreshTableHeaderDidTriggerRefresh(RIRefreshTableHeaderView* view)
{
    TRPagedListViewController::riRefreshTableHeaderDidTriggerRefresh(view);
}

std::shared_ptr<TRURLRequest> TRTrendViewController::makeListRequest(long pageIndex, long pageSize, bool isRefresh)
{
    // Only a refresh starts a new generation; loading more keeps the current one and adds to the
    // list. Suppose a load-more goes out in generation 3 and a refresh then moves to 4: the late
    // reply still carries 3 and its rows are dropped, so they cannot land in the new list.
    if (isRefresh) {
        // The old rows go at once, so no tap reaches a trend that is no longer listed.
        ++_generation;
        _trendList.clear();
        if (auto table = tableView())
            table->reloadData();
    }
    auto request = TRGetTrendListRequest::make();
    request->setTrendType(unsigned(_type));
    request->setUserID(_userID);
    request->setPageIndex(int(pageIndex));
    request->setCount(int(pageSize));
    request->setDelegate(std::dynamic_pointer_cast<TRTrendViewController>(shared_from_this()));
    // Keyed by the request's address. Plain assignment overwrites any entry left under that
    // address, so a new request never inherits an older generation.
    _requestGeneration[request.get()] = _generation;
    return request;
}

void TRTrendViewController::trGetTrendListRequestDidReceiveJsonObject(TRGetTrendListRequest& request, const Value& trendList)
{
    auto weakSelf = std::weak_ptr<TRTrendViewController>(std::dynamic_pointer_cast<TRTrendViewController>(shared_from_this()));
    // The address serves only as a map key inside the closure and is never dereferenced there, so
    // it does not matter whether the request is still alive.
    const TRURLRequest* key = &request;
    // The controller is captured weakly and the reply by value, so the closure neither keeps the
    // screen alive nor depends on the caller's object.
    listRequestDidReceive(request, [weakSelf, key, trendList]() -> long {
        auto self = weakSelf.lock();
        if (!self)
            return 0;
        auto it = self->_requestGeneration.find(key);
        // Worked out before the erase, which invalidates the iterator. The entry is removed for
        // current and outdated replies alike, and a request without an entry counts as outdated.
        bool current = it != self->_requestGeneration.end() && it->second == self->_generation;
        if (it != self->_requestGeneration.end())
            self->_requestGeneration.erase(it);
        if (!current)
            return 0;
        auto trends = trendsFromReply(trendList);
        self->_trendList.insert(self->_trendList.end(), trends.begin(), trends.end());
        // The count covers this page only, not the whole list.
        return long(trends.size());
    });
}

std::vector<std::shared_ptr<TRTrend>> TRTrendViewController::trendsFromReply(const Value& trendList)
{
    std::vector<std::shared_ptr<TRTrend>> trends;
    if (trendList.isArray())
        for (auto& info : *trendList.array())
            trends.push_back(TRTrend::initWithTrendInfo(info));
    return trends;
}

std::optional<CGFloat> TRTrendViewController::tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    (void)tableView;
    // Rows past the records get the lower height. With 20 records, rows 0 to 19 are 80 high and
    // row 20 is 50.
    return indexPath.row < numberOfRecords() ? 80 : 50;
}

std::shared_ptr<UITableViewCell> TRTrendViewController::cellForRecord(UITableView& tableView, long row)
{
    auto cell = std::dynamic_pointer_cast<TRTrendListCell>(tableView.dequeueReusableCellWithIdentifier(TRTrendListCell::kReuseIdentifier));
    if (!cell)
        cell = TRTrendListCell::make(TRTrendListCell::kReuseIdentifier);
    cell->setBackgroundColor(UIColor::clearColor());
    // Alternates by position: row 0 takes the lighter colour, row 1 the darker. The colour and
    // trend are both set before updateCellContent, which is what draws them.
    cell->setRowColor(row % 2 ? UIColor::colorWithRed(236 / 255.0, 232 / 255.0, 215 / 255.0, 1)
                              : UIColor::colorWithRed(248 / 255.0, 246 / 255.0, 238 / 255.0, 1));
    cell->setTrend(_trendList[size_t(row)]);
    cell->updateCellContent();
    return cell;
}

void TRTrendViewController::didSelectRecord(long row)
{
    // The index is not checked, so the table must never offer a row the list lacks. Reloading
    // right after the list is cleared in makeListRequest keeps that true.
    auto trend = _trendList[size_t(row)];
    std::shared_ptr<UIViewController> next;
    switch (trend->type) {
    case 0: {
        auto detail = TRActivityDetailViewController::make();
        // An activity counts as history when its date has passed: an hour ago gives -3600, which
        // is below zero. A trend without a date is treated as not yet past.
        detail->setIsHistory(trend->activityDate && trend->activityDate->timeIntervalSinceNow() < 0);
        detail->setActivityID(trend->activityID.value_or(""));
        next = detail;
        break;
    }
    case 1: {
        auto detail = TRVoteDetailViewController::make();
        detail->voteID = trend->voteID.value_or("");
        detail->type = 1;
        next = detail;
        break;
    }
    case 2: {
        auto detail = TRHelpDetailViewController::make();
        detail->helpID = trend->helpID.value_or("");
        next = detail;
        break;
    }
    default:
        // An unknown type opens nothing. Leaving here also keeps a null controller from reaching
        // the push below.
        return;
    }
    if (auto navigation = navigationController())
        navigation->pushViewController(next, true);
}
