// TRPostActivityViewController: the posting form "发起窜局" (nib "TRPostActivityViewController"):
// a description card that grows as the member types, an invitation card whose invite tile opens
// the contacts picker, and a sharing card. The draft lives in a scratch context under the main
// store's context that is never saved, so no save anywhere stores it and "取消" leaves the store as
// it was. Submit only logs; the chosen category, a picked date and invited contacts are not kept.
//
// TREditActivityViewController: the same form for a stored activity (nib
// "TREditActivityViewController", `activityID`): description and invitation cards only, edits on a
// scratch copy that "取消" drops. Main thread only.
#pragma once

#include "DataModel/Activity.h"
#include "DataModel/User.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIDatePicker.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Activity/TRPostActivityCells.h"
#include "ViewController/Contact/TRContactsViewController.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class TRPostActivityViewController : public UIViewController,
                                     public TRPostActivityDescriptionCellDelegate,
                                     public TRPostActivityShareTableViewCellDelegate,
                                     public TRPostActivityInviteTableViewCellDelegate,
                                     public TRContactsSelectionDelegate,
                                     public virtual UITableViewDataSource,
                                     public virtual UITableViewDelegate {
public:
    static std::shared_ptr<TRPostActivityViewController> make();

    std::weak_ptr<TRPostActivityViewControllerDelegate> delegate1;
    std::weak_ptr<UITableView> tableView;
    std::weak_ptr<UIButton> submitButton;
    // The date field's input and its bar: top-level objects of the nib, kept here.
    std::shared_ptr<UIDatePicker> picker;
    std::shared_ptr<UIView> pickerAccessoryView;
    std::map<std::string, std::shared_ptr<UITableViewCell>> cellCache;
    // The activity being written (the draft, or the edit form's scratch copy).
    const std::shared_ptr<Activity>& activity() const { return _activity; }
    // The never-saved context the draft lives in.
    const std::shared_ptr<NSManagedObjectContext>& draftContext() const { return _draftContext; }

    void viewDidLoad() override;
    virtual void setupActivity();
    void setupNavigationBar();
    void setupButtomView();
    void setupTableView();
    void setupBackground();
    virtual void back();
    virtual void submit();
    void finishDatePick();
    void cancelDatePick();
    void resignAll();

    long numberOfSectionsInTableView(UITableView* tableView) override;
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewEstimatedHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::shared_ptr<TRPostActivityDescriptionCell> tableViewGenerateDetailCellAtIndexPath(UITableView* tableView, NSIndexPath indexPath);
    std::shared_ptr<TRPostActivityInviteTableViewCell> tableViewGenerateInviteCellAtIndexPath(UITableView* tableView, NSIndexPath indexPath);

    void TRPostActivityDescriptionCellDidFinishEditingDescription(TRPostActivityDescriptionCell&, const std::string&) override { }
    void TRPostActivityDescriptionCellDidFinishEditingLocation(TRPostActivityDescriptionCell&, const std::string&) override { }
    void TRPostActivityDescriptionCellDidFinishEditingDate(TRPostActivityDescriptionCell&, Date) override { }
    void TRPostActivityDescriptionCellDidFinishEditingType(TRPostActivityDescriptionCell&, const std::string&) override { }
    void TRPostActivityDescriptionCellWannaUpdate(TRPostActivityDescriptionCell& cell) override;
    void trActivityInviteCellTriggerInvite(TRPostActivityInviteTableViewCell& cell) override;
    void wannaShareViaChangliao() override { }
    void wannaShareViaOther() override { }
    // The contacts picker's result: nothing is kept.
    void TRContactsViewControllerDidSelectUsers(const std::vector<std::shared_ptr<User>>&) override { }

protected:
    TRPostActivityViewController() = default;
    std::shared_ptr<TRPostActivityViewController> self();

    std::shared_ptr<Activity> _activity;
    std::shared_ptr<NSManagedObjectContext> _draftContext;
};

class TREditActivityViewController : public TRPostActivityViewController {
public:
    static std::shared_ptr<TREditActivityViewController> make();

    std::string activityID;
    Value inviteeArray;

    void setupActivity() override;
    void back() override;
    void submit() override { }
    long numberOfSectionsInTableView(UITableView* tableView) override;

protected:
    TREditActivityViewController() = default;
};
