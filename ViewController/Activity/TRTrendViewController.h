// TRTrendViewController: one member's trends (nib "TRTrendViewController"), pushed by the profile
// with `type` (0 activities joined or followed, 1 votes, 2 help posts offered) and `userID`.
// A paged list whose records live in memory (`trendList`, in the order received), not in the
// store. A row opens the activity, vote or help post the trend is about.
//
// Sound rules over the old text: a refresh empties the list and reloads the table at once (no tap
// indexes rows that are gone); a reply to a request sent before the latest refresh is dropped;
// `noTrendLeft` follows every reply, so a full page brings the load-more row back; each request
// hides only its own HUD.
#pragma once

#include "DataModel/TRTrend.h"
#include "Networking/TRGetTrendListRequest.h"
#include "ViewController/Activity/TRPagedListViewController.h"

#include <map>
#include <vector>

class TRTrendViewController : public TRPagedListViewController, public TRGetTrendListRequestDelegate {
public:
    static constexpr long kPageSize = 20;
    static std::shared_ptr<TRTrendViewController> make();

    unsigned long type() const { return _type; }
    void setType(unsigned long type) { _type = type; }
    const std::string& userID() const { return _userID; }
    void setUserID(std::string userID) { _userID = std::move(userID); }

    const std::vector<std::shared_ptr<TRTrend>>& trendList() const { return _trendList; }
    bool noTrendLeft() const { return pagedList().noneLeft(); }
    bool hasRequestTrend() const { return pagedList().hasRequestData(); }

    // The title of a type: "活动动态", "表决动态", "翎澜共济"; none for another type.
    static std::string titleForType(unsigned long type);
    // The trends of a reply, in its order: one per element of an array, none for anything else.
    static std::vector<std::shared_ptr<TRTrend>> trendsFromReply(const Value& trendList);

    void viewDidLoad() override;
    void refreshTrend();
    void loadMoreTrend() { loadMoreData(); }
    void back();

    void trGetTrendListRequestDidReceiveJsonObject(TRGetTrendListRequest& request, const Value& trendList) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    void riRefreshTableHeaderDidTriggerRefresh(RIRefreshTableHeaderView* view) override;

protected:
    TRTrendViewController();
    std::shared_ptr<TRURLRequest> makeListRequest(long pageIndex, long pageSize, bool isRefresh) override;
    void setupDataWithLimit(long limit) override { (void)limit; }
    long numberOfRecords() const override { return long(_trendList.size()); }
    std::shared_ptr<UITableViewCell> cellForRecord(UITableView& tableView, long row) override;
    void didSelectRecord(long row) override;
    void registerCells(UITableView& tableView) override;

private:
    unsigned long _type { 0 };
    std::string _userID;
    std::vector<std::shared_ptr<TRTrend>> _trendList;
    // Which refresh each request belongs to: replies of an older one are dropped unseen.
    uint64_t _generation { 0 };
    std::map<const TRURLRequest*, uint64_t> _requestGeneration;
};
