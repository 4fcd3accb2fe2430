// TRActivitySponsorInfoViewController: an activity's sponsors "赞助展示" (nib
// "TRActivitySponsorInfoViewController"): two paper cards, the diamond sponsors and the ordinary
// ones, each a title row, one row per sponsor (logo and name) and the card's bottom row. The lists
// map a sponsor's name to its logo's address; an entry whose address is not a string is left out.
// Without an activity both cards show only their title and bottom. Sends nothing. Main thread only.
#pragma once

#include "DataModel/Activity.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class TRActivitySponsorInfoViewController : public UIViewController,
                                            public virtual UITableViewDelegate,
                                            public virtual UITableViewDataSource {
public:
    static std::shared_ptr<TRActivitySponsorInfoViewController> make();

    std::shared_ptr<Activity> activity;
    std::weak_ptr<UITableView> tableView;
    Value diamondInfoDict;
    Value sponsorInfoDict;

    void viewDidLoad() override;
    void back();

    long numberOfSectionsInTableView(UITableView* tableView) override;
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;

protected:
    TRActivitySponsorInfoViewController() = default;

private:
    // The sponsors of a card (0 diamond, 1 ordinary): name and logo address, in the list's order.
    const std::vector<std::pair<std::string, std::string>>& sponsors(long section) const;
    std::vector<std::pair<std::string, std::string>> _sponsors[2];
};
