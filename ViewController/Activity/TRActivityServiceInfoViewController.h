// TRActivityServiceInfoViewController: an activity's service guide "服务指南" (nib
// "TRActivityServiceInfoViewController"): one paper card per titled text of the activity's service
// information, folded to its header and footer until tapped, when it unfolds its text. Titles are
// the keys as the stored dictionary lists them; an entry whose text is not a string is left out,
// and each card has its own fold flag however many there are. Sends nothing, stores nothing.
// Main thread only.
#pragma once

#include "DataModel/Activity.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Activity/TRActivityServiceInfoCells.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class TRActivityServiceInfoViewController : public UIViewController,
                                            public virtual UITableViewDelegate,
                                            public virtual UITableViewDataSource,
                                            public TRActivityServiceInfoSectionHeaderViewDelegate {
public:
    static std::shared_ptr<TRActivityServiceInfoViewController> make();

    std::shared_ptr<Activity> activity;
    std::weak_ptr<UITableView> tableView;
    std::vector<bool> statusArray;
    std::map<std::string, std::shared_ptr<TRActivityServiceInfoTableViewCell>> cellDict;
    Value serviceDict;
    std::vector<std::string> serviceTitles;

    void viewDidLoad() override;
    void back();

    long numberOfSectionsInTableView(UITableView* tableView) override;
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    void TRActivityServiceInfoSectionHeaderViewDidClickAtSection(int section) override;

    std::shared_ptr<UITableViewCell> tableViewGenerateHeaderViewAtIndexPath(UITableView* tableView, NSIndexPath indexPath);
    std::shared_ptr<TRActivityServiceInfoTableViewCell> tableViewGenerateInfoCellAtIndexpath(UITableView* tableView, NSIndexPath indexPath);
    std::shared_ptr<UITableViewCell> tableViewGenerateFooterViewAtIndexPath(UITableView* tableView, NSIndexPath indexPath);

protected:
    TRActivityServiceInfoViewController() = default;

private:
    void setupTableView();
};
