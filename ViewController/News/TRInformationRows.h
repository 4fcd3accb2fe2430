// TRInformationRows: the rows both news lists show (the news page with its covers and the plain
// list), kept once: the fetch of the newest items of a type, the news list request, the row cell
// and the push of an item's detail. Main thread only, except where said.
#pragma once

#include "DataModel/Information.h"
#include "Networking/TRGetNewsListRequest.h"
#include "Platform/CoreData/NSFetchedResultsController.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>

class TRInformationDetailViewController;

namespace TRInformationRows {

// The request of one page of a type's news list, answered to `delegate`.
std::shared_ptr<TRURLRequest> listRequest(unsigned type, long pageIndex, long pageSize, const std::shared_ptr<TrGetNewsListRequestDelegate>& delegate);
// Sets `controller` to the newest `limit` items of `type` in the main store, heard by `delegate`,
// and fetches them; a failed fetch is logged.
void fetch(std::shared_ptr<NSFetchedResultsController>& controller, unsigned type, long limit,
    const std::shared_ptr<NSFetchedResultsControllerDelegate>& delegate);
long count(const std::shared_ptr<NSFetchedResultsController>& controller);
std::shared_ptr<Information> informationAt(const NSFetchedResultsController& controller, long row);
// The row of a fetched item: a dequeued (or new) TRInfoTableViewCell filled with it.
std::shared_ptr<UITableViewCell> cell(UITableView& tableView, const NSFetchedResultsController& controller, long row);
// Pushes the detail (bottom bar hidden) onto the screen's navigation controller.
void pushDetail(UIViewController& from, const std::shared_ptr<TRInformationDetailViewController>& detail);
// A tap on a fetched item's row: pushes its detail (nothing for a row that holds no item).
void openRow(UIViewController& from, const NSFetchedResultsController& controller, long row);

}
