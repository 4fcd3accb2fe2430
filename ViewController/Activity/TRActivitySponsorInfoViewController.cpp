/*
 * Lists sponsors in two fixed cards. viewDidLoad() turns the activity's two dictionaries into
 * ordered name and logo pairs once, so the activity must be set before the view loads. Row counts,
 * cells and heights are all worked out from the size of these lists and must agree: row 0 is the
 * title, rows 1 to n are the sponsors, and row n + 1 is the bottom.
 */
#include "ViewController/Activity/TRActivitySponsorInfoViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Activity/TRActivityServiceInfoCells.h"
#include "ViewController/Activity/TRActivitySponsorCells.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRActivitySponsorInfoViewController, UIViewController);

namespace {
constexpr CGFloat kTitleRowHeight = 44;
constexpr CGFloat kSponsorRowHeight = 34;
constexpr CGFloat kBottomRowHeight = 25;

// Copies the dictionary into a vector so that rows can reach a sponsor by index. A value that is
// no dictionary gives an empty list.
std::vector<std::pair<std::string, std::string>> entries(const Value& list)
{
    std::vector<std::pair<std::string, std::string>> found;
    if (list.isDictionary())
        for (const auto& [name, logo] : *list.dictionary())
            if (logo.isString())
                found.emplace_back(name, logo.stringValue());
    return found;
}
} // namespace

std::shared_ptr<TRActivitySponsorInfoViewController> TRActivitySponsorInfoViewController::make()
{
    auto controller = std::shared_ptr<TRActivitySponsorInfoViewController>(new TRActivitySponsorInfoViewController());
    controller->initWithNibName("TRActivitySponsorInfoViewController");
    return controller;
}

void TRActivitySponsorInfoViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    sponsorInfoDict = activity ? activity->sponsorInfo2Dict() : Value();
    diamondInfoDict = activity ? activity->diamondInfoDict() : Value();
    // Index 0 must hold the diamond sponsors: sponsors() maps section 0 to it, and the title row
    // marks that section as special.
    _sponsors[0] = entries(diamondInfoDict);
    _sponsors[1] = entries(sponsorInfoDict);

    auto me = std::static_pointer_cast<TRActivitySponsorInfoViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, "赞助展示");
    TRScreenChrome::setBackButton(me, &TRActivitySponsorInfoViewController::back);
    // Kept across setupBackground() and put back, so the view ends with the colour it had before.
    auto colour = view()->backgroundColor();
    TRScreenChrome::setupBackground(*this);
    view()->setBackgroundColor(colour);
    // The table is connected only after both lists are filled, since its row counts come from
    // them.
    if (auto table = tableView.lock()) {
        table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(me));
        table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(me));
        // The bottom row borrows the service guide's footer nib, so its identifier comes from that
        // family's header.
        for (const char* nib : { "TRActivityServiceInfoSectionFooterView", "TRActivitySponsorTitleCell", "TRActivitySponsorCell" })
            table->registerNib(UINib::nibWithNibName(nib), std::string(nib) + "Identifier");
        table->setContentInset(UIEdgeInsetsMake(10, 0, 0, 0));
        table->setContentOffset(CGPointMake(0, -10));
    }
}

void TRActivitySponsorInfoViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

const std::vector<std::pair<std::string, std::string>>& TRActivitySponsorInfoViewController::sponsors(long section) const
{
    // Any section other than 0 gives the ordinary list, which keeps the index inside the
    // two-element array. The reference points into this controller and is not a copy.
    return _sponsors[section == 0 ? 0 : 1];
}

long TRActivitySponsorInfoViewController::numberOfSectionsInTableView(UITableView*) { return 2; }

long TRActivitySponsorInfoViewController::tableViewNumberOfRowsInSection(UITableView*, long section)
{
    // Title and bottom are added to the sponsors: 3 sponsors make 5 rows, and an empty list still
    // makes 2.
    return long(sponsors(section).size()) + 2;
}

std::shared_ptr<UITableViewCell> TRActivitySponsorInfoViewController::tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    auto& list = sponsors(indexPath.section);
    if (indexPath.row == 0) {
        auto title = std::dynamic_pointer_cast<TRActivitySponsorTitleCell>(
            table->dequeueReusableCellWithIdentifier(TRActivitySponsorTitleCellIdentifier, indexPath));
        if (title) {
            title->isSpecial = indexPath.section == 0;
            title->showLayout();
        }
        return title;
    }
    // With 3 sponsors, row 4 is the bottom; with none, row 1 is. Past this check the row lies
    // between 1 and the list size, so row - 1 is a valid index.
    if (size_t(indexPath.row) > list.size())
        return table->dequeueReusableCellWithIdentifier(TRActivityServiceInfoSectionFooterViewIdentifier, indexPath);
    auto cell = std::dynamic_pointer_cast<TRActivitySponsorCell>(table->dequeueReusableCellWithIdentifier(TRActivitySponsorCellIdentifier, indexPath));
    if (cell) {
        cell->name = list[size_t(indexPath.row - 1)].first;
        cell->iconURL = list[size_t(indexPath.row - 1)].second;
        cell->showLayout();
    }
    return cell;
}

std::optional<CGFloat> TRActivitySponsorInfoViewController::tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath indexPath)
{
    if (indexPath.row == 0)
        return kTitleRowHeight;
    // Uses the same comparison as the cell method; change both together. A card with 3 sponsors is
    // 44 + 3 * 34 + 25 = 171 points high.
    return size_t(indexPath.row) > sponsors(indexPath.section).size() ? kBottomRowHeight : kSponsorRowHeight;
}
