// TRInformationListViewController: the plain paged list of one news type (no covers), with a
// pull-to-refresh header and a load-more row: member releases (type 2, the news tab's third
// segment, nib "TRInformationListViewController") and the charity list (type 4, made with plain
// init by class name; only this type has a bar of its own, "慈善公益" with "返回"). Refresh asks
// page 0 with 20, load-more the number of rows shown with 5; after a reply the limit is the rows
// shown before it plus the items stored. Nothing is sent while the network is unreachable (a pull
// then ends at once). A row opens the news detail. Main thread only; a reply is stored on a
// background store object, off the main thread whatever its length, and the list follows on the
// main queue.
#pragma once

#include "DataModel/TRDataCenter.h"
#include "Networking/TRGetNewsListRequest.h"
#include "Platform/CoreData/NSFetchedResultsController.h"
#include "ViewController/Activity/TRPagedListViewController.h"
#include "ViewController/Common/TRTypedScreen.h"

class TRInformationListViewController : public TRPagedListViewController,
                                        public TrGetNewsListRequestDelegate,
                                        public TRTypedScreen {
public:
    static constexpr const char* kCharityTitle = "慈善公益";
    static constexpr const char* kFailureMessage = "网络不可用，加载失败";
    static TRPagedListPaging paging();
    // Plain init (no nib) unless a nib name is given.
    static std::shared_ptr<TRInformationListViewController> make(const std::string& nibName = "");
    ~TRInformationListViewController() override;

    unsigned type() const { return _type; }
    void setType(unsigned value) { _type = value; }
    void setScreenType(unsigned long type) override { _type = static_cast<unsigned>(type); }

    // The paged-list names of this screen.
    long infoCount() const { return pagedList().limit(); }
    bool isNoInfoLeft() const { return pagedList().noneLeft(); }
    const std::shared_ptr<NSFetchedResultsController>& allInformationsController() const { return _allInformationsController; }
    CGFloat screenHeight() const { return _screenHeight; }

    void viewDidLoad() override;
    void setupNavigationBar();
    void back();

    void trGetNewsListRequestDidReceiveJsonObject(TRGetNewsListRequest& request, const Value& jsonObject) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath) override { return 90; }
    std::optional<CGFloat> tableViewEstimatedHeightForRowAtIndexPath(UITableView*, NSIndexPath) override { return 90; }

    // Stores a news list reply through `center`, unsaved; the number of items stored. On the
    // center's own queue (the screens use a background store object).
    static long storeNewsList(TRDataCenter& center, const Value& jsonObject);

protected:
    TRInformationListViewController();
    std::shared_ptr<TRURLRequest> makeListRequest(long pageIndex, long pageSize, bool isRefresh) override;
    void setupDataWithLimit(long limit) override;
    long numberOfRecords() const override;
    std::shared_ptr<UITableViewCell> cellForRecord(UITableView& tableView, long row) override;
    void didSelectRecord(long row) override;
    void registerCells(UITableView& tableView) override;
    void showFailureAlert() override;
    bool requiresReachability() const override { return true; }

private:
    unsigned _type { 0 };
    CGFloat _screenHeight { 0 };
    std::shared_ptr<NSFetchedResultsController> _allInformationsController;
};
