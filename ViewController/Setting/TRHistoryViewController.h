// TRHistoryViewController: the association's history ("协会发展事记"), a chronicle of dated
// entries the service keeps as news of the type "history", pushed from the settings tab. It asks
// for one page of 10 on its first appearance and shows every entry of the reply in the reply's
// order, rows alternating in colour; a row opens the entry's page. Entries live in memory only.
//
// The reply arrives on the session manager's queue and hops to the main queue; a body that is no
// array takes the HUD down and leaves the list as it was.
#pragma once

#include "Networking/TRGetNewsListRequest.h"
#include "Platform/Foundation/Value.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"

#include <vector>

class TRHistoryViewController : public UIViewController,
                                public virtual UITableViewDataSource,
                                public virtual UITableViewDelegate,
                                public virtual TrGetNewsListRequestDelegate {
public:
    static std::shared_ptr<TRHistoryViewController> make();
    ~TRHistoryViewController() override;

    std::weak_ptr<UITableView> tableView;

    const std::vector<Value>& historyInfomations() const { return _historyInfomations; }
    bool shouldRequest() const { return _shouldRequest; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void back();

    void trGetNewsListRequestDidReceiveJsonObject(TRGetNewsListRequest& request, const Value& jsonObject) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;

    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;

protected:
    TRHistoryViewController() = default;

private:
    std::vector<Value> _historyInfomations;
    bool _shouldRequest { false };
    std::shared_ptr<TRGetNewsListRequest> _request;
};
