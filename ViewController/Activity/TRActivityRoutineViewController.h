// TRActivityRoutineViewController: an activity's schedule (nib "TRActivityRoutineViewController"):
// ten sample items, each row sized to its text by a sizing cell kept per row. Taking part in an
// item changes only its button. Its frame is the leather background alone: no title and no back
// button of its own. Main thread only.
#pragma once

#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Activity/TRActivityRoutineCell.h"

#include <map>
#include <memory>
#include <string>

class TRActivityRoutineViewController : public UIViewController,
                                        public virtual UITableViewDelegate,
                                        public virtual UITableViewDataSource,
                                        public TRActivityRoutineCellDelegate {
public:
    static std::shared_ptr<TRActivityRoutineViewController> make();

    std::weak_ptr<UITableView> tableView;
    std::map<std::string, std::shared_ptr<TRActivityRoutineCell>> cellCache;

    void viewDidLoad() override;

    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewEstimatedHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;

    std::shared_ptr<TRActivityRoutineCell> tableViewGenerateRoutineCellAtIndexPath(UITableView* tableView, NSIndexPath indexPath);
    void configCell(TRActivityRoutineCell& cell, NSIndexPath indexPath);

    void activityRoutineCellDidTriggerParticipate(TRActivityRoutineCell& cell) override;
    void activityRoutineCellDidCancelParticipate(TRActivityRoutineCell& cell) override;

protected:
    TRActivityRoutineViewController() = default;
};

// The row key of the screens' cell caches: "<section>-<row>".
std::string TRRowKey(NSIndexPath indexPath);
