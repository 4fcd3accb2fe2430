// TRMatchViewController: the matching home "志同道合" (nib "TRMatchViewController"), pushed by the
// function page. Its first appearance asks the service for the member's top five matches (nothing
// while offline); they show as paper cards under a header row whose buttons open the contacts
// picker for a direct match and the group match over all members. A contact chosen in the picker
// opens the direct match once the picker has closed.
//
// Request callbacks arrive on the session manager's queue; they hop to the main queue, where
// alone `allRequests`, the records and the table are touched. A reply whose request is no longer
// listed (the screen is gone) is dropped.
#pragma once

#include "DataModel/MatchLocal.h"
#include "DataModel/User.h"
#include "Networking/TRGetTopMatchListRequest.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Activity/TRMatchRequestList.h"
#include "ViewController/Activity/TRMatchHeaderCell.h"
#include "ViewController/Contact/TRContactsViewController.h"

#include <memory>
#include <string>
#include <vector>

class TRMatchViewController : public UIViewController,
                              public virtual UITableViewDelegate,
                              public virtual UITableViewDataSource,
                              public virtual TRGetTopMatchListRequestDelegate,
                              public TRMatchHeaderCellDelegate,
                              public TRContactsSelectionDelegate {
public:
    static std::shared_ptr<TRMatchViewController> make();

    std::shared_ptr<UITableView> tableView;
    std::vector<std::shared_ptr<MatchLocal>> topMatchs;
    const std::vector<std::shared_ptr<TRURLRequest>>& allRequests() const { return _requests.requests(); }
    bool hasRequestData() const { return _hasRequestData; }
    bool shouldGoDirect() const { return _shouldGoDirect; }
    const std::string& directUserID() const { return _directUserID; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void back();

    void refreshData();
    void showDirectMatch();
    void showGroupMatch();
    // The contacts picker's result: the first chosen member is matched when the screen shows again.
    void TRContactsViewControllerDidSelectUsers(const std::vector<std::shared_ptr<User>>& users) override;

    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewEstimatedHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;

    void trMatchHeaderCellDirectMatch(TRMatchHeaderCell& cell) override;
    void trMatchHeaderCellGroupMatch(TRMatchHeaderCell& cell) override;

    void trGetTopMatchListRequestDidReceiveMatchList(TRGetTopMatchListRequest& request, const Value& matchList) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;

protected:
    TRMatchViewController() = default;

private:
    std::shared_ptr<TRMatchViewController> self();

    TRMatchRequestList _requests;
    bool _hasRequestData { false };
    bool _shouldGoDirect { false };
    std::string _directUserID;
};

// The match records of a reply list: one per element that is a dictionary, in order; a body that
// is not a list gives none.
std::vector<std::shared_ptr<MatchLocal>> TRMatchRecords(const Value& list);
