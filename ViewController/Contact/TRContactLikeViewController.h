// The early sample screens of the contacts feature, on fixed data: TRContactLikeViewController
// lists the records of the bundle's "contactors" property list under the pinyin initial of each
// name ("#" last, always shown); TRContactDetailViewController is the static page a tapped record
// opens (its sections merged, a later section's label winning); TRTagViewController is an empty
// black screen. Nothing in the app opens the list or the tag screen. Main thread only.
#pragma once

#include "Platform/Foundation/Value.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UIViewController.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class TRContactLikeViewController : public UIViewController, public virtual UITableViewDataSource, public virtual UITableViewDelegate {
public:
    static std::shared_ptr<TRContactLikeViewController> make(UITableViewStyle style = UITableViewStylePlain);

    std::shared_ptr<UITableView> tableView;
    std::vector<Value> data;
    std::vector<std::vector<Value>> contactors;
    std::vector<std::string> index;

    void loadView() override;
    void viewDidLoad() override;
    // Reads the bundle's "contactors" (its records in key order) and groups them.
    void initdata();
    // Groups `records` into `contactors` and `index`: a section per initial letter A to Z in
    // alphabetical order, then "#" for every other name; records keep their order in a section.
    void groupRecords(std::vector<Value> records);

    long numberOfSectionsInTableView(UITableView* tableView) override;
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(UITableView* tableView, long section) override;
    std::vector<std::string> sectionIndexTitlesForTableView(UITableView* tableView) override;
    long tableViewSectionForSectionIndexTitleAtIndex(UITableView* tableView, const std::string& title, long at) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;

protected:
    TRContactLikeViewController() = default;

private:
    UITableViewStyle _style { UITableViewStylePlain };
};

class TRContactDetailViewController : public UIViewController, public virtual UITableViewDataSource, public virtual UITableViewDelegate {
public:
    static std::shared_ptr<TRContactDetailViewController> make();
    // The record's "section0" to "section5" entries merged in that order (a later one wins).
    static std::map<std::string, std::string> mergedRecord(const Value& record);

    std::shared_ptr<UITableView> TRContactDetail;
    std::vector<std::vector<std::string>> lefttags;
    std::map<std::string, std::string> contactor;
    std::string industrytag;

    void viewDidLoad() override;
    void setuptableview();
    void initdata();
    // The top row's three boxes: activity, vote and mutual-aid trends.
    std::shared_ptr<UIView> getcelllabel();

    long numberOfSectionsInTableView(UITableView* tableView) override;
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(UITableView* tableView, long section) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;

protected:
    TRContactDetailViewController() = default;
};

class TRTagViewController : public UIViewController {
public:
    static std::shared_ptr<TRTagViewController> make();
    void viewDidLoad() override;

protected:
    TRTagViewController() = default;
};
