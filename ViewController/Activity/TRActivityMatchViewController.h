// TRActivityMatchViewController: the group match "全体匹配结果" (nib
// "TRActivityMatchViewController"): five matches over all members, or among an activity's joined
// members (`isFromActivity` with `candidateUserIDs`, a POST of the ids), as ranked cards; a card
// opens the direct match with its record. Opened with `isFirstMatch` after a first sign-in (as the
// root of a presented navigation controller) it adds the note row under the cards once a reply
// came, and "返回" dismisses the presentation; pushed, "返回" pops.
//
// Request callbacks hop to the main queue, where alone `allRequests`, the records and the table
// are touched; a reply for a request no longer listed is dropped.
#pragma once

#include "DataModel/MatchLocal.h"
#include "Networking/TRGetMatchListRequest.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Activity/TRMatchRequestList.h"

#include <memory>
#include <string>
#include <vector>

class TRActivityMatchViewController : public UIViewController,
                                      public virtual UITableViewDelegate,
                                      public virtual UITableViewDataSource,
                                      public virtual TRGetMatchListRequestDelegate {
public:
    static std::shared_ptr<TRActivityMatchViewController> make();

    bool isFromActivity() const { return _isFromActivity; }
    void setIsFromActivity(bool value) { _isFromActivity = value; }
    const std::vector<std::string>& candidateUserIDs() const { return _candidateUserIDs; }
    void setCandidateUserIDs(std::vector<std::string> ids) { _candidateUserIDs = std::move(ids); }
    bool isFirstMatch() const { return _isFirstMatch; }
    void setIsFirstMatch(bool first) { _isFirstMatch = first; }
    bool finishLoading() const { return _finishLoading; }
    bool hasRequestData() const { return _hasRequestData; }
    std::weak_ptr<UITableView> tableView;
    std::vector<std::shared_ptr<MatchLocal>> topMatchs;
    const std::vector<std::shared_ptr<TRURLRequest>>& allRequests() const { return _requests.requests(); }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void refreshData();
    void back();

    long numberOfSectionsInTableView(UITableView* tableView) override;
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewEstimatedHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;

    void trGetMatchListRequestDidReceiveMatchList(TRGetMatchListRequest& request, const Value& matchList) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;

protected:
    TRActivityMatchViewController() = default;

private:
    std::shared_ptr<TRActivityMatchViewController> self();

    bool _isFromActivity { false };
    std::vector<std::string> _candidateUserIDs;
    bool _isFirstMatch { false };
    bool _finishLoading { false };
    bool _hasRequestData { false };
    TRMatchRequestList _requests;
};
