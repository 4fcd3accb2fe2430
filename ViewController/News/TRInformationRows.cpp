/*
 * Stateless helpers that work on a fetched results controller owned by the calling screen. fetch
 * puts a new controller in the caller's pointer, count gives the number of rows, and cell and
 * openRow both find their item through informationAt, so a tap opens the item its row displays.
 */
#include "ViewController/News/TRInformationRows.h"

#include "DataModel/TRDataCenter.h"
#include "DataModel/TRLog.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/News/TRInfoTableViewCell.h"
#include "ViewController/News/TRInformationDetailViewController.h"

namespace TRInformationRows {

std::shared_ptr<TRURLRequest> listRequest(unsigned type, long pageIndex, long pageSize, const std::shared_ptr<TrGetNewsListRequestDelegate>& delegate)
{
    auto request = TRGetNewsListRequest::make(Information::typeStringForInfoType(type), static_cast<int>(pageIndex), static_cast<int>(pageSize));
    request->setDelegate(delegate);
    return request;
}

void fetch(std::shared_ptr<NSFetchedResultsController>& controller, unsigned type, long limit,
    const std::shared_ptr<NSFetchedResultsControllerDelegate>& delegate)
{
    controller = TRDataCenter::mainCenter()->allInformationsControllerWithType(type, Value(static_cast<int64_t>(limit)));
    // The delegate is set before the fetch so that it is in place for changes from then on. A
    // failed fetch still leaves the new controller in the caller's pointer.
    controller->setDelegate(delegate);
    if (auto result = controller->performFetch(); !result)
        TRLogError("Fetch all [%d] informations error: %@", static_cast<int>(type), result.error().description());
}

long count(const std::shared_ptr<NSFetchedResultsController>& controller)
{
    return controller ? static_cast<long>(controller->fetchedObjects().size()) : 0;
}

std::shared_ptr<Information> informationAt(const NSFetchedResultsController& controller, long row)
{
    // The row must be from 0 to count() - 1, as the index is not checked here. An object of
    // another class gives null.
    return std::dynamic_pointer_cast<Information>(controller.fetchedObjects()[size_t(row)]);
}

std::shared_ptr<UITableViewCell> cell(UITableView& tableView, const NSFetchedResultsController& controller, long row)
{
    auto cell = std::dynamic_pointer_cast<TRInfoTableViewCell>(tableView.dequeueReusableCellWithIdentifier(TRInfoTableViewCell::kReuseIdentifier));
    if (!cell)
        cell = TRInfoTableViewCell::make();
    // A dequeued cell still holds its previous item, so the item is set first and the views are
    // then refreshed from it.
    cell->setInformation(informationAt(controller, row));
    cell->updateCellContent();
    return cell;
}

void pushDetail(UIViewController& from, const std::shared_ptr<TRInformationDetailViewController>& detail)
{
    // Has to be set before the push, which is when the navigation controller reads it. Without a
    // navigation controller nothing is shown.
    detail->setHidesBottomBarWhenPushed(true);
    if (auto navigation = from.navigationController())
        navigation->pushViewController(detail, true);
}

void openRow(UIViewController& from, const NSFetchedResultsController& controller, long row)
{
    auto information = informationAt(controller, row);
    if (!information)
        return;
    auto detail = TRInformationDetailViewController::make();
    // The item is handed over before the push, so the detail already has it when its view loads.
    detail->setInformation(information);
    pushDetail(from, detail);
}

}
