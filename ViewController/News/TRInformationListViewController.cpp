/*
 * Fills in the hooks of the paged-list base for a single news type. A request built by
 * makeListRequest names this screen as its delegate, so the reply arrives at
 * trGetNewsListRequestDidReceiveJsonObject, which hands the base a job that stores the items and
 * returns their count. setupDataWithLimit then builds a new fetched results controller for the
 * limit, and the row count, cells and taps all read that controller. The type has to be set before
 * the view loads, because viewDidLoad uses it to decide on the bar and the requests and fetches
 * use it too.
 */
#include "ViewController/News/TRInformationListViewController.h"

#include "DataModel/TRDataCenter.h"
#include "DataModel/TRLog.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/News/TRInfoTableViewCell.h"
#include "ViewController/News/TRInformationRows.h"

TARVO_REGISTER_CLASS(TRInformationListViewController, UIViewController);

namespace {
constexpr unsigned kCharityType = 4;
}

TRPagedListPaging TRInformationListViewController::paging()
{
    // With 5 rows shown, a refresh that stores 20 items raises the limit to 25, since a refresh
    // does not reset it. If 25 rows then show, load-more asks for index 25 with size 5, so the
    // index counts items, not pages. The limit only caps the fetch: when fewer items are stored,
    // fewer rows show.
    TRPagedListPaging paging;
    paging.refreshPageIndex = 0;
    paging.loadMoreBase = TRPagedListPaging::LoadMoreBase::Fetched;
    paging.refreshPageSize = 20;
    paging.loadMorePageSize = 5;
    paging.pageSize = 5;
    paging.initialLimit = 5;
    paging.limitRule = TRPagedListPaging::LimitRule::FetchedPlusCount;
    paging.refreshResetsLimit = false;
    return paging;
}

std::shared_ptr<TRInformationListViewController> TRInformationListViewController::make(const std::string& nibName)
{
    auto controller = std::shared_ptr<TRInformationListViewController>(new TRInformationListViewController());
    controller->initWithNibName(nibName);
    return controller;
}

TRInformationListViewController::TRInformationListViewController()
    : TRPagedListViewController(paging())
{
}

TRInformationListViewController::~TRInformationListViewController()
{
    // Null until setupDataWithLimit has run once, as when the screen goes away before its view
    // loads.
    if (_allInformationsController)
        _allInformationsController->setDelegate({});
}

void TRInformationListViewController::viewDidLoad()
{
    _screenHeight = UIScreen::mainScreen()->bounds().size.height;
    setupNavigationBar();
    TRScreenChrome::setupBackground(*this);
    // Starts below the 20-point status bar and 44-point navigation bar and ends above the 49-point
    // tab bar: on a 480-point screen the height is 367, from 64 to 431.
    auto table = UITableView::make(CGRect { 10, 64, 300, _screenHeight - 20 - 44 - 49 });
    table->setBackgroundColor(UIColor::clearColor());
    table->setShowsVerticalScrollIndicator(false);
    table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    view()->addSubview(table);
    setTableView(table);
    // The base wires the table, registers the rows, adds the refresh header and fetches.
    TRPagedListViewController::viewDidLoad();
    // Places the header directly above the first row, as tall as the table, so it stays out of
    // sight until a pull. For a table 367 high its y is -367.
    if (auto header = refreshHeaderView()) {
        CGRect bounds = table->bounds();
        header->setFrame(CGRect { 0, -bounds.size.height, bounds.size.width, bounds.size.height });
    }
}

void TRInformationListViewController::setupNavigationBar()
{
    // Only the charity list stands alone; member releases sit under the news tab's bar.
    if (_type != kCharityType)
        return;
    auto self = std::static_pointer_cast<TRInformationListViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, kCharityTitle);
    TRScreenChrome::setBackButton(self, &TRInformationListViewController::back);
}

void TRInformationListViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

void TRInformationListViewController::registerCells(UITableView& tableView)
{
    // The identifier has to be the one TRInformationRows::cell dequeues; otherwise that function
    // falls back to a cell made without this registration.
    tableView.registerNib(UINib::nibWithNibName("TRInfoTableViewCell"), TRInfoTableViewCell::kReuseIdentifier);
    tableView.registerNib(UINib::nibWithNibName("TRInfoTableViewHasImageCell"), TRInfoTableViewHasImageCell::kReuseIdentifier);
}

std::shared_ptr<TRURLRequest> TRInformationListViewController::makeListRequest(long pageIndex, long pageSize, bool isRefresh)
{
    (void)isRefresh;
    return TRInformationRows::listRequest(_type, pageIndex, pageSize, std::dynamic_pointer_cast<TRInformationListViewController>(shared_from_this()));
}

void TRInformationListViewController::setupDataWithLimit(long limit)
{
    // Each call replaces the controller, so row numbers taken from the previous one no longer
    // hold. shared_from_this needs a shared owner, which make() provides.
    TRInformationRows::fetch(_allInformationsController, _type, limit, std::dynamic_pointer_cast<TRInformationListViewController>(shared_from_this()));
}

long TRInformationListViewController::numberOfRecords() const
{
    return TRInformationRows::count(_allInformationsController);
}

std::shared_ptr<UITableViewCell> TRInformationListViewController::cellForRecord(UITableView& tableView, long row)
{
    // Dereferences the controller unchecked, so the row must lie below numberOfRecords(), which is
    // 0 while there is no controller.
    return TRInformationRows::cell(tableView, *_allInformationsController, row);
}

void TRInformationListViewController::didSelectRecord(long row)
{
    TRInformationRows::openRow(*this, *_allInformationsController, row);
}

long TRInformationListViewController::storeNewsList(TRDataCenter& center, const Value& jsonObject)
{
    // A reply of another shape stores nothing, and the 0 returned leaves the limit at the rows
    // already shown.
    if (!jsonObject.isArray()) {
        TRLogError("Receive news list json object: %@", jsonObject.description());
        return 0;
    }
    long count = 0;
    for (auto& json : *jsonObject.array()) {
        // One rejected item is logged and skipped without losing the rest: three items with one
        // rejected return 2, and the limit grows by 2.
        if (center.newInformationWithJsonObject(json))
            ++count;
        else
            TRLogError("Can not generate information with json object: %@", json.description());
    }
    return count;
}

void TRInformationListViewController::trGetNewsListRequestDidReceiveJsonObject(TRGetNewsListRequest& request, const Value& jsonObject)
{
    // The list shows every item of a reply, so a reply of any length is stored off the main thread.
    listRequestDidReceiveInBackground(
        request, [jsonObject](TRDataCenter& center) -> long { return storeNewsList(center, jsonObject); });
}

void TRInformationListViewController::showFailureAlert()
{
    UIAlertView::make("信息", kFailureMessage, {}, "确定")->show();
}
