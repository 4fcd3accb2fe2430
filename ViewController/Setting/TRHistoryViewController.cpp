/*
 * Lists the association's history and opens an entry on a tap. The first appearance sends a single
 * request, whose reply is swapped into _historyInfomations on the main queue before the table
 * reloads; rows and taps both index that list. _shouldRequest is set when the view loads and
 * cleared at the first appearance, so coming back from an entry does not load again. _request
 * holds the request in flight until an outcome clears it, or the destructor detaches the screen
 * from it.
 */
#include "ViewController/Setting/TRHistoryViewController.h"

#include "DataModel/Information.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIWindow.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Setting/TRHistoryCell.h"
#include "ViewController/Setting/TRHistoryDetailViewController.h"
#include "Widgets/HDProgressHUD.h"

TARVO_REGISTER_CLASS(TRHistoryViewController, UIViewController);

namespace {

constexpr unsigned kHistoryInfoType = 3;
constexpr int kPageSize = 10;
// Serves as both the estimated and the actual row height, so the two agree.
constexpr CGFloat kRowHeight = 60;

// The HUD is added to and hidden from the window this returns, so both calls must go through it.
// It gives null when the application has no window.
std::shared_ptr<UIView> firstWindow()
{
    auto windows = UIApplication::sharedApplication()->windows();
    return windows.empty() ? nullptr : windows.front();
}

// An entry's "time" (milliseconds since 1970) as a date; none when it is not a number.
std::optional<Date> entryDate(const Value& entry)
{
    const Value& time = entry["time"];
    // A time sent as text counts as no date, and the entry then shows its title without a prefix.
    if (!time.isInteger() && !time.isReal())
        return std::nullopt;
    // Date counts in seconds: 86400000 milliseconds become 86400, one day after the epoch. Going
    // through a double keeps the fraction, so 1500 becomes 1.5.
    return Date::fromTimeIntervalSince1970(time.doubleValue() / 1000);
}

} // namespace

std::shared_ptr<TRHistoryViewController> TRHistoryViewController::make()
{
    auto controller = std::shared_ptr<TRHistoryViewController>(new TRHistoryViewController());
    controller->initWithNibName("TRHistoryViewController");
    return controller;
}

TRHistoryViewController::~TRHistoryViewController()
{
    if (_request)
        _request->setDelegate({});
}

void TRHistoryViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    _shouldRequest = true;
    auto me = std::static_pointer_cast<TRHistoryViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, "协会发展事记");
    TRScreenChrome::setBackButton(me, &TRHistoryViewController::back);
    TRScreenChrome::setupBackground(*this);
    if (auto table = tableView.lock()) {
        table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(me));
        table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(me));
        table->setBackgroundColor(UIColor::clearColor());
        table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
        table->setEstimatedRowHeight(kRowHeight);
        table->registerNib(UINib::nibWithNibName("TRHistoryCell"), TRHistoryCellIdentifier);
    }
}

void TRHistoryViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // viewDidAppear runs again each time an entry's screen is popped; the flag lets only the first
    // call through.
    if (!_shouldRequest)
        return;
    _shouldRequest = false;
    HDProgressHUD::showHUDAddedTo(firstWindow(), true);
    _request = TRGetNewsListRequest::make(Information::typeStringForInfoType(kHistoryInfoType), 0, kPageSize);
    // Set before the request is handed over, so that an early outcome still finds its delegate.
    _request->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(std::static_pointer_cast<TRHistoryViewController>(sharedController())));
    TRSessionManager::defaultManager()->addURLRequest(_request);
}

void TRHistoryViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

// ---- Replies (the session manager's queue) ----

void TRHistoryViewController::trGetNewsListRequestDidReceiveJsonObject(
    TRGetNewsListRequest&, const Value& jsonObject)
{
    std::weak_ptr<TRHistoryViewController> weak
        = std::static_pointer_cast<TRHistoryViewController>(sharedController());
    // The entries are copied here, on the session's queue, so that the main queue only takes the
    // list however long the reply is.
    std::shared_ptr<std::vector<Value>> entries;
    // A null pointer stands for a reply that is no array, which leaves the table as it is. An
    // empty array gives an empty vector instead, and that does clear the table.
    if (auto list = jsonObject.array())
        entries = std::make_shared<std::vector<Value>>(list->begin(), list->end());
    DispatchQueue::main()->async([weak, entries] {
        auto screen = weak.lock();
        if (!screen)
            return;
        // Comes before the test of entries, so that an unusable reply also ends the HUD and the
        // request.
        HDProgressHUD::hideHUDForView(firstWindow(), true);
        screen->_request = nullptr;
        if (!entries)
            return;
        // Swapping exchanges the buffers without copying an entry; the former list ends up in
        // entries and is freed with it. The reload has to follow, as the table's row count comes
        // from the new list.
        std::swap(screen->_historyInfomations, *entries);
        if (auto table = screen->tableView.lock())
            table->reloadData();
    });
}

bool TRHistoryViewController::trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>&)
{
    std::weak_ptr<TRHistoryViewController> weak = std::static_pointer_cast<TRHistoryViewController>(sharedController());
    DispatchQueue::main()->async([weak] {
        auto screen = weak.lock();
        if (!screen)
            return;
        HDProgressHUD::hideHUDForView(firstWindow(), true);
        // The list is not touched, so whatever the table showed stays.
        screen->_request = nullptr;
        TRScreenChrome::replyAlert(screen, "信息", "网络不可用，请求失败");
    });
    return true;
}

// ---- Table ----

long TRHistoryViewController::tableViewNumberOfRowsInSection(UITableView*, long) { return long(_historyInfomations.size()); }

std::optional<CGFloat> TRHistoryViewController::tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath) { return kRowHeight; }

std::shared_ptr<UITableViewCell> TRHistoryViewController::tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<TRHistoryCell>(table->dequeueReusableCellWithIdentifier(TRHistoryCellIdentifier, indexPath));
    if (!cell)
        cell = TRHistoryCell::make();
    // Unchecked, so the row must be below the count last given to the table.
    const Value& entry = _historyInfomations[size_t(indexPath.row)];
    // Rows 0, 2, 4 get 0 and rows 1, 3, 5 get 1, which the cell turns into its two tones.
    cell->cellType = static_cast<unsigned long>(indexPath.row % 2);
    // The title and date are set even when the entry lacks them, since a reused cell would
    // otherwise keep those of its former row.
    cell->historyTitle = entry["title"].isString() ? entry["title"].stringValue() : std::string();
    cell->historyDate = entryDate(entry);
    cell->updateCellContent();
    return cell;
}

void TRHistoryViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    table->deselectRowAtIndexPath(indexPath, true);
    // A row outside the current list opens nothing; the highlight has been cleared by then.
    if (indexPath.row < 0 || size_t(indexPath.row) >= _historyInfomations.size())
        return;
    const Value& entry = _historyInfomations[size_t(indexPath.row)];
    auto detail = TRHistoryDetailViewController::make();
    // Both fields are filled before the push, because the detail screen reads them when its view
    // loads.
    detail->date = entryDate(entry);
    detail->content = entry["content"].isString() ? entry["content"].stringValue() : std::string();
    if (auto navigation = navigationController())
        navigation->pushViewController(detail, true);
}
