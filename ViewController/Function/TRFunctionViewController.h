// TRFunctionViewController: the function tab ("翎澜"), a storyboard scene in a navigation
// controller. A fixed menu of four entries: help posts, member matching, votes and discussions.
// It asks the service nothing and reads nothing from the store. The storyboard wakes it before its
// view loads, so the tab item exists from the start.
#pragma once

#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <string>

class TRFunctionViewController : public UIViewController, public virtual UITableViewDelegate, public virtual UITableViewDataSource {
public:
    // `nibName`: the storyboard scene's view.
    static std::shared_ptr<TRFunctionViewController> make(const std::string& nibName = "");

    // Outlet.
    std::weak_ptr<UITableView> tableView;

    void awakeFromNib() override;
    void viewDidLoad() override;

    void showHelpViewController();
    // The matching home, made by class name: nothing is pushed while that screen is missing.
    void showMatchViewController();
    void showVoteViewController();
    void showDiscussionViewController();
    // The charity news list (no row leads here); made by class name like the matching home.
    void showCharityViewController();

    long numberOfSectionsInTableView(UITableView* tableView) override;
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    bool tableViewShouldHighlightRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;

protected:
    TRFunctionViewController() = default;

private:
    void setupTabbar();
    void setupNavigationBar();
    void setupBackground();
    void setupTableView();
    void push(const std::shared_ptr<UIViewController>& controller, bool hidesBottomBar);
};
