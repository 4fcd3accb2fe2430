#include "ViewController/Activity/TRActivityListViewController.h"

#include "DataModel/TRDataCenter.h"
#include "DataModel/TRLog.h"
#include "DataModel/TRRecordMapping.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Shell/TRUtility.h"
#include "ViewController/Activity/TRActivityDetailViewController.h"
#include "ViewController/Activity/TRActivityListCell.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRActivityListViewController, UIViewController);

std::shared_ptr<TRActivityListViewController> TRActivityListViewController::make()
{
    auto controller = std::shared_ptr<TRActivityListViewController>(new TRActivityListViewController());
    controller->initWithNibName("TRActivityListViewController");
    return controller;
}

TRActivityListViewController::TRActivityListViewController()
    : TRPagedListViewController(TRPagedListPaging::activityList())
{
}

TRActivityListViewController::~TRActivityListViewController()
{
    if (_activitysController)
        _activitysController->setDelegate({});
}

void TRActivityListViewController::viewDidLoad()
{
    TRPagedListViewController::viewDidLoad();
    setupNavigationBar();
    if (_shouldChangeConstraint) {
        TRScreenChrome::setupBackground(*this);
        if (auto constraint = topSpaceConstraint())
            constraint->setConstant(64);
    }
}

void TRActivityListViewController::setupNavigationBar()
{
    auto self = std::static_pointer_cast<TRActivityListViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, "活动列表");
    TRScreenChrome::setBackButton(self, &TRActivityListViewController::back);
}

void TRActivityListViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

void TRActivityListViewController::registerCells(UITableView& tableView)
{
    tableView.registerNib(UINib::nibWithNibName("TRActivityListCell"), TRActivityListCell::kReuseIdentifier);
}

std::shared_ptr<TRURLRequest> TRActivityListViewController::makeListRequest(long pageIndex, long pageSize, bool isRefresh)
{
    (void)isRefresh;
    auto request = TRGetActivityListRequest::make();
    request->setPageIndex(static_cast<int>(pageIndex));
    request->setCount(static_cast<int>(pageSize));
    request->setDelegate(std::dynamic_pointer_cast<TRActivityListViewController>(shared_from_this()));
    if (_isPersonal) {
        request->setIsPersonal(true);
        request->setUserID(_activityUserID);
    } else {
        request->setTag(tag());
        request->setIsHistory(true);
        request->setIsPersonal(false);
    }
    return request;
}

void TRActivityListViewController::setupDataWithLimit(long limit)
{
    auto center = TRDataCenter::mainCenter();
    _activitysController = _isPersonal ? center->allMyActivitysControllerWithLimit(Value(static_cast<int64_t>(limit)))
                                       : center->allHistoryActivitysControllerWithTag(tag().value_or(""), Value(static_cast<int64_t>(limit)));
    _activitysController->setDelegate(std::dynamic_pointer_cast<TRActivityListViewController>(shared_from_this()));
    if (auto result = _activitysController->performFetch(); !result)
        TRLogError("Fetch all history activies with tag: %d error: %@", static_cast<int>(_activityType), result.error().description());
}

long TRActivityListViewController::numberOfRecords() const
{
    return _activitysController ? static_cast<long>(_activitysController->fetchedObjects().size()) : 0;
}

std::shared_ptr<UITableViewCell> TRActivityListViewController::cellForRecord(UITableView& tableView, long row)
{
    auto cell = std::dynamic_pointer_cast<TRActivityListCell>(tableView.dequeueReusableCellWithIdentifier(TRActivityListCell::kReuseIdentifier));
    if (!cell)
        cell = TRActivityListCell::make(TRActivityListCell::kReuseIdentifier);
    cell->setBackgroundColor(UIColor::clearColor());
    cell->setActivity(std::dynamic_pointer_cast<Activity>(_activitysController->fetchedObjects()[row]));
    cell->updateCellContent();
    return cell;
}

void TRActivityListViewController::didSelectRecord(long row)
{
    auto activity = std::dynamic_pointer_cast<Activity>(_activitysController->fetchedObjects()[row]);
    if (!activity)
        return;
    auto detail = TRActivityDetailViewController::make();
    detail->setIsHistory(activity->isHistory().boolValue());
    detail->setActivityID(activity->identifier().isString() ? activity->identifier().stringValue() : "");
    if (auto delegate = this->delegate())
        if (delegate->activityListViewControllerPushViewController(this, detail))
            return;
    if (auto navigation = navigationController())
        navigation->pushViewController(detail, true);
}

long TRActivityListViewController::storeActivities(
    const Value& activityList, bool isHistory, bool isPersonal, const std::optional<std::string>& userID)
{
    auto center = TRDataCenter::mainCenter();
    long count = 0;
    if (activityList.isArray()) {
        std::string me = TRUtility::loggedinUserID();
        auto archives = TRDataCenter::archiveActivityFields(activityList);
        auto lookups = center->lookUpActivities(activityList);
        for (auto& json : *activityList.array()) {
            auto activity = center->newActivityWithJsonObject(json);
            if (!activity)
                continue;
            // Marked only when not yet so: a list given again unchanged leaves nothing to save.
            if (isHistory)
                TRSetIfChanged(*activity, "isHistory", true);
            else if (isPersonal && userID && *userID == me)
                TRSetIfChanged(*activity, "isMine", true);
            ++count;
        }
    }
    center->saveContext();
    return count;
}

void TRActivityListViewController::trGetActivityListRequestDidReciveActivityList(TRGetActivityListRequest& request, const Value& activityList)
{
    // The request's inputs are read here, on its own queue; the store work waits for the main queue.
    bool isHistory = request.isHistory();
    bool isPersonal = request.isPersonal();
    auto userID = request.userID();
    auto weakSelf = std::weak_ptr<TRActivityListViewController>(
        std::dynamic_pointer_cast<TRActivityListViewController>(shared_from_this()));
    listRequestDidReceive(request, [weakSelf, activityList, isHistory, isPersonal, userID]() -> long {
        return weakSelf.lock() ? storeActivities(activityList, isHistory, isPersonal, userID) : 0;
    });
}

void TRActivityListViewController::showFailureAlert()
{
    UIAlertView::make("信息", "网络不可用，刷新失败！", {}, "确定")->show();
}
