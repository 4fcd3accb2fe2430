// TRDirectMatchViewController: one match in detail, "定向匹配结果" (nib
// "TRDirectMatchViewController"): both members, the score, a button to call the other member, and
// the lines of what they have in common under "匹配详情". With `userID` set (the matching home after
// the contacts picker) every appearance asks the service for the match and shows the last record of
// the reply; opened with `match` alone (the group match, the message centre) it sends nothing.
//
// Request callbacks hop to the main queue, where alone `allRequests`, `match` and the table are
// touched; a reply for a request no longer listed is dropped.
#pragma once

#include "DataModel/MatchLocal.h"
#include "Networking/TRGetMatchListRequest.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Activity/TRMatchRequestList.h"

#include <memory>
#include <string>
#include <vector>

class TRDirectMatchViewController : public UIViewController,
                                    public virtual UITableViewDelegate,
                                    public virtual UITableViewDataSource,
                                    public virtual TRGetMatchListRequestDelegate {
public:
    static std::shared_ptr<TRDirectMatchViewController> make();

    std::shared_ptr<MatchLocal> match;
    std::string userID;
    std::weak_ptr<UITableView> tableView;
    const std::vector<std::shared_ptr<TRURLRequest>>& allRequests() const { return _requests.requests(); }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void back();
    void refreshMatch();

    long numberOfSectionsInTableView(UITableView* tableView) override;
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewEstimatedHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForHeaderInSection(UITableView* tableView, long section) override;
    std::optional<CGFloat> tableViewHeightForFooterInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UIView> tableViewViewForFooterInSection(UITableView* tableView, long section) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;

    void trGetMatchListRequestDidReceiveMatchList(TRGetMatchListRequest& request, const Value& matchList) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;

protected:
    TRDirectMatchViewController() = default;

private:
    std::shared_ptr<TRDirectMatchViewController> self();
    size_t infoCount() const;

    TRMatchRequestList _requests;
};
