// TRAssociationViewController: the organisation chart ("协会组织架构"), pushed from the settings
// tab: one paper card per title, in the association's order of titles, each a grid of member
// tiles. Loads in two steps, the order of the titles and then the members of every title; the
// title "会员" (ordinary members) is left out of both. Read-only, no HUD, no list of requests.
//
// The cards: the order's titles that the chart holds, in the order's order (by "index" as a
// number; numeric text counts, unusable ones last in reply order), then the chart's other titles
// sorted by code point, so a title missing from either reply neither runs past the order nor
// drops real members.
#pragma once

#include "Networking/TRGetOrganizationOrderRequest.h"
#include "Networking/TRGetOrganizationRequest.h"
#include "Platform/Foundation/Value.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"

#include <string>
#include <vector>

class TRAssociationTableViewCell;

class TRAssociationViewController : public UIViewController,
                                    public virtual UITableViewDataSource,
                                    public virtual UITableViewDelegate,
                                    public virtual TRGetOrganizationRequestDelegate,
                                    public virtual TRGetOrganizationOrderRequestDelegate {
public:
    static std::shared_ptr<TRAssociationViewController> make();

    // The titles of an order reply, by "index", without "会员" and names that are not text.
    static std::vector<std::string> titleOrderFromReply(const Value& order);
    // The chart's cards: see the header comment. `members` is the chart reply (any value).
    static std::vector<std::string> sectionTitles(const std::vector<std::string>& titleOrder, const Value& members);
    // A title's member records; a list that is no array is an empty card.
    static std::vector<Value> membersOfTitle(const Value& members, const std::string& title);

    std::weak_ptr<UITableView> tableView;

    const std::vector<std::string>& titleOrder() const { return _titleOrder; }
    const Value& members() const { return _members; }
    const std::vector<std::string>& sections() const { return _sections; }

    void viewDidLoad() override;
    void back();

    void trGetOrganizationOrderRequestDidReceiveOrganizationInfo(TRGetOrganizationOrderRequest& request, const Value& organizationInfo) override;
    void trGetOrganizationRequestDidReceiveOrganizationInfo(TRGetOrganizationRequest& request, const Value& organizationInfo) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;

    long numberOfSectionsInTableView(UITableView* tableView) override;
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForHeaderInSection(UITableView* tableView, long section) override;
    std::optional<CGFloat> tableViewHeightForFooterInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UIView> tableViewViewForFooterInSection(UITableView* tableView, long section) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;

protected:
    TRAssociationViewController() = default;

private:
    std::shared_ptr<TRAssociationViewController> self();
    void setupTableView();
    void setupData();
    void reload();

    std::vector<std::string> _titleOrder;
    Value _members = Value::makeDictionary();
    std::vector<std::string> _sections;
    std::shared_ptr<TRAssociationTableViewCell> _sizingCell;
};
