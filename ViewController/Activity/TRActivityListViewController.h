// TRActivityListViewController: the paged list of activities (nib "TRActivityListViewController").
// History mode (the default): past activities of the category `activityType` (1 official, 2
// recommended, 3 private; another value shows every stored activity). Own mode (`isPersonal`):
// the activities of `activityUserID`, marked `isMine` only for the signed-in member. A row opens
// the detail, handed to the `delegate` when it takes it (the activities tab), else pushed.
#pragma once

#include "DataModel/Activity.h"
#include "Networking/TRGetActivityListRequest.h"
#include "Platform/CoreData/NSFetchedResultsController.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Activity/TRPagedListViewController.h"

class TRActivityListViewController;

class TRActivityListViewControllerDelegate {
public:
    virtual ~TRActivityListViewControllerDelegate() = default;
    // Returns NO when the delegate does not take the screen (the list then pushes it itself).
    virtual bool activityListViewControllerPushViewController(
        TRActivityListViewController* list, const std::shared_ptr<UIViewController>& controller)
    {
        (void)list;
        (void)controller;
        return false;
    }
};

class TRActivityListViewController : public TRPagedListViewController,
                                     public TRGetActivityListRequestDelegate {
public:
    static constexpr long kPageSize = 20;
    static std::shared_ptr<TRActivityListViewController> make();
    // Stores a reply's activities in the main store with the list's marks (main queue); the
    // number stored. Anything but an array stores nothing.
    static long storeActivities(const Value& activityList, bool isHistory, bool isPersonal, const std::optional<std::string>& userID);
    ~TRActivityListViewController() override;

    bool isPersonal() const { return _isPersonal; }
    void setIsPersonal(bool value) { _isPersonal = value; }
    const std::string& activityUserID() const { return _activityUserID; }
    void setActivityUserID(std::string value) { _activityUserID = std::move(value); }
    unsigned activityType() const { return _activityType; }
    void setActivityType(unsigned value) { _activityType = value; }
    std::shared_ptr<TRActivityListViewControllerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRActivityListViewControllerDelegate> delegate) { _delegate = std::move(delegate); }
    bool shouldChangeConstraint() const { return _shouldChangeConstraint; }
    void setShouldChangeConstraint(bool value) { _shouldChangeConstraint = value; }
    std::shared_ptr<NSLayoutConstraint> topSpaceConstraint() const { return _topSpaceConstraint.lock(); }
    void setTopSpaceConstraint(const std::shared_ptr<NSLayoutConstraint>& c) { _topSpaceConstraint = c; }

    // The paged-list names of this screen.
    long activityCount() const { return pagedList().limit(); }
    long receiveActivityCount() const { return pagedList().received(); }
    bool isNoActiLeft() const { return pagedList().noneLeft(); }
    const std::shared_ptr<NSFetchedResultsController>& activitysController() const { return _activitysController; }

    void viewDidLoad() override;
    void setupNavigationBar();
    void back();

    void trGetActivityListRequestDidReciveActivityList(TRGetActivityListRequest& request, const Value& activityList) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath) override { return 72; }
    std::optional<CGFloat> tableViewEstimatedHeightForRowAtIndexPath(UITableView*, NSIndexPath) override { return 72; }

protected:
    TRActivityListViewController();
    std::shared_ptr<TRURLRequest> makeListRequest(long pageIndex, long pageSize, bool isRefresh) override;
    void setupDataWithLimit(long limit) override;
    long numberOfRecords() const override;
    std::shared_ptr<UITableViewCell> cellForRecord(UITableView& tableView, long row) override;
    void didSelectRecord(long row) override;
    void registerCells(UITableView& tableView) override;
    void showFailureAlert() override;

private:
    std::optional<std::string> tag() const { return Activity::tagStringForType(_activityType); }

    bool _isPersonal { false };
    std::string _activityUserID;
    unsigned _activityType { 0 };
    std::weak_ptr<TRActivityListViewControllerDelegate> _delegate;
    bool _shouldChangeConstraint { false };
    std::weak_ptr<NSLayoutConstraint> _topSpaceConstraint;
    std::shared_ptr<NSFetchedResultsController> _activitysController;
};
