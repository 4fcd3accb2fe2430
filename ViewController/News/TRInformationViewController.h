// TRInformationViewController: the news page of one type (association news, type 0, and group
// news, type 1, the news tab's first two segments; made with plain init). A cover picture of the
// type's headline items sits at the top with the title pager (TRInfoHeaderView) over it as the
// table's header; swipes step through the cover captions and cross-fade the picture, a tap opens
// the cover's item by id. Below, the type's stored items, newest first, ten at a time with a
// load-more row. Pulling the list down to 50 points (it stops there) and letting go refreshes the
// first page and the covers under one HUD; the picture follows the pull at half speed.
//
// Paging: refresh page 0 with 10, load-more the number received since the refresh plus one;
// the limit after a reply is the number received. Nothing is sent while the network is
// unreachable. A failed page alerts; a failed cover request is silent and keeps the covers.
// Every cover reply brings the pager back to its first title, and a cover without a news id
// keeps its place with an empty id (a tap on it opens nothing).
//
// Threads: replies arrive on the session's operation queue and hop to the main queue, where all
// state, the request lists and the views are touched. A reply is read there first, and a page
// stored on a background store object, so that however long it is the main queue only takes it.
#pragma once

#include "Networking/TRGetNewsCoverRequest.h"
#include "Networking/TRGetNewsListRequest.h"
#include "Platform/CoreData/NSFetchedResultsController.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "ViewController/Activity/TRPagedListViewController.h"
#include "ViewController/News/TRInfoHeaderView.h"
#include "Widgets/TRRIImageView.h"
#include "Widgets/TRSegmentalView.h"

#include <string>
#include <vector>

class TRInformationViewController : public TRPagedListViewController,
                                    public TRSegmentalViewDelegate,
                                    public TRInfoHeaderViewDelegate,
                                    public TrGetNewsListRequestDelegate,
                                    public TRGetNewsCoverRequestDelegate {
public:
    static constexpr const char* kFailureMessage = "网络不可用，加载失败";
    static constexpr CGFloat kPullLimit = -50;
    static constexpr int kCoverCount = 3;
    static constexpr CGRect kCoverContainerFrame { 10, 64, 300, 220 };
    static constexpr CGRect kCoverFrame { 0, -30, 300, 220 };
    static TRPagedListPaging paging();
    static std::shared_ptr<TRInformationViewController> make();
    ~TRInformationViewController() override;

    unsigned type() const { return _type; }
    void setType(unsigned value) { _type = value; }

    // The paged-list names of this page.
    long infoCount() const { return pagedList().limit(); }
    long receiveInfoCount() const { return pagedList().received(); }
    bool isNoInfoLeft() const { return pagedList().noneLeft(); }
    const std::shared_ptr<NSFetchedResultsController>& allInformationsController() const { return _allInformationsController; }
    CGFloat screenHeight() const { return _screenHeight; }
    CGFloat navigationBarHeight() const { return _navigationBarHeight; }
    CGFloat statusBarHeight() const { return _statusBarHeight; }
    const std::shared_ptr<TRInfoHeaderView>& headerView() const { return _headerView; }
    const std::shared_ptr<TRRIImageView>& headerImageView() const { return _headerImageView; }
    const std::vector<std::string>& headInformations() const { return _headInformations; }
    const std::vector<std::string>& headNewsIDs() const { return _headNewsIDs; }
    const std::vector<std::string>& headerImageURLs() const { return _headerImageURLs; }
    int headerImageIndex() const { return _headerImageIndex; }
    // The cover requests sent and not yet answered (main queue).
    const std::vector<std::shared_ptr<TRGetNewsCoverRequest>>& coverRequests() const { return _coverRequests; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void back();
    void didSelectHeaderView(UITapGestureRecognizer* recognizer);

    void segmentalViewValueDidChange(TRSegmentalView* view) override;
    void trInfoHeaderViewDidChangeIndex(TRInfoHeaderView* view, int index) override;
    void trGetNewsListRequestDidReceiveJsonObject(TRGetNewsListRequest& request, const Value& jsonObject) override;
    void trGetNewsCoverRequestDidReceiveCoverList(TRGetNewsCoverRequest& request, const Value& coverList) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;

    void scrollViewDidScroll(UIScrollView* scrollView) override;
    void scrollViewDidEndDraggingWillDecelerate(UIScrollView* scrollView, bool decelerate) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath) override { return 90; }
    std::optional<CGFloat> tableViewEstimatedHeightForRowAtIndexPath(UITableView*, NSIndexPath) override { return 90; }
    std::optional<CGFloat> tableViewHeightForHeaderInSection(UITableView*, long) override { return 0; }

    // A cover reply read into the three cover lists, kept in step (on any thread).
    struct Covers {
        std::vector<std::string> titles;
        std::vector<std::string> newsIDs;
        std::vector<std::string> imageURLs;
    };
    static Covers readCovers(const Value& coverList);
    // Takes the cover lists and shows the first cover (main queue).
    void showCovers(Covers covers);

protected:
    TRInformationViewController();
    std::shared_ptr<TRURLRequest> makeListRequest(long pageIndex, long pageSize, bool isRefresh) override;
    void setupDataWithLimit(long limit) override;
    long numberOfRecords() const override;
    std::shared_ptr<UITableViewCell> cellForRecord(UITableView& tableView, long row) override;
    void didSelectRecord(long row) override;
    void registerCells(UITableView& tableView) override;
    void showFailureAlert() override;
    bool requiresReachability() const override { return true; }
    bool hasRefreshHeader() const override { return false; }
    void refreshDidSend() override;

private:
    void setupBackground();
    void setupTabBar();
    void setupCoverPicture();
    void setupTableView();
    void setupHeaderView();

    unsigned _type { 0 };
    CGFloat _screenHeight { 0 };
    CGFloat _navigationBarHeight { 0 };
    CGFloat _statusBarHeight { 0 };
    std::shared_ptr<TRInfoHeaderView> _headerView;
    std::shared_ptr<TRRIImageView> _headerImageView;
    std::shared_ptr<UITableView> _ownTableView;
    std::vector<std::string> _headInformations;
    std::vector<std::string> _headNewsIDs;
    std::vector<std::string> _headerImageURLs;
    int _headerImageIndex { 0 };
    std::shared_ptr<NSFetchedResultsController> _allInformationsController;
    std::vector<std::shared_ptr<TRGetNewsCoverRequest>> _coverRequests;
};
