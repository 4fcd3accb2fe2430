// TRContactGroupViewController: the names of the contact groups the last directory refresh found
// (defaults key "group", read when the view loads); a row opens the directory filtered to that
// group (nib "TRContactGroupViewController", rows from "TRContactGroupTableViewCell").
#pragma once

#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <string>
#include <vector>

// Registering the nib and dequeuing a row must use the same string, or the table finds no nib for
// the row.
inline constexpr const char* TRContactGroupTableViewCellIdentifier = "TRContactGroupTableViewCellIdentifier";

class TRContactGroupTableViewCell : public UITableViewCell {
public:
    static std::shared_ptr<TRContactGroupTableViewCell> make();

    // Weak references to the cell's subviews; showLayout skips one that is absent.
    std::weak_ptr<UILabel> label;
    std::weak_ptr<UIImageView> portraitCardImageView;
    std::weak_ptr<UIImageView> portraitImageView;
    // Setting it changes nothing on screen until showLayout runs.
    std::string groupName;

    void showLayout();

protected:
    TRContactGroupTableViewCell() = default;
};

class TRContactGroupViewController : public UIViewController, public virtual UITableViewDataSource, public virtual UITableViewDelegate {
public:
    static std::shared_ptr<TRContactGroupViewController> make();

    // This screen doesn't act on these three itself: a tap copies them to the directory screen it
    // opens, so they must be set before that.
    bool enableSearch { false };
    bool enableTabbar { false };
    bool enableToolbar { false };
    // Weak because the view tree owns the table, whether it was there at load or was built in
    // viewDidLoad.
    std::weak_ptr<UITableView> tableView;
    // The position is the table row. Filled in viewDidLoad, so a later change to the stored list
    // doesn't show on an open screen.
    std::vector<std::string> groupsArray;

    void viewDidLoad() override;
    void back();

    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;

protected:
    TRContactGroupViewController() = default;
};
