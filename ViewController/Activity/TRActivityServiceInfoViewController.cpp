/*
 * Shows titled texts as cards that open and close by changing their row count. viewDidLoad() takes
 * the titles from the activity once, so the activity must be set before the view loads.
 * serviceTitles and statusArray run in parallel, one entry per section, and a true flag means the
 * card is open. A tap flips the flag and reloads the section, which makes the table ask again for
 * row counts, heights and cells. The height pass lays out a text cell and keeps it in cellDict,
 * where the cell pass picks it up.
 */
#include "ViewController/Activity/TRActivityServiceInfoViewController.h"

#include "DataModel/TRManagedObject.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRActivityServiceInfoViewController, UIViewController);

namespace {
constexpr CGFloat kHeaderHeight = 45;
constexpr CGFloat kFooterHeight = 25;
// Section 2, row 1 gives "2-1". The dash keeps section 1, row 11 apart from section 11, row 1.
std::string rowKey(NSIndexPath indexPath) { return std::to_string(indexPath.section) + "-" + std::to_string(indexPath.row); }
} // namespace

std::shared_ptr<TRActivityServiceInfoViewController> TRActivityServiceInfoViewController::make()
{
    auto controller = std::shared_ptr<TRActivityServiceInfoViewController>(new TRActivityServiceInfoViewController());
    controller->initWithNibName("TRActivityServiceInfoViewController");
    return controller;
}

void TRActivityServiceInfoViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    cellDict.clear();
    serviceDict = activity ? activity->serviceInfoDict() : Value();
    serviceTitles.clear();
    // Without an activity the value is no dictionary, so there are no titles and the table has no
    // sections.
    if (serviceDict.isDictionary())
        for (const auto& [title, text] : *serviceDict.dictionary())
            if (text.isString())
                serviceTitles.push_back(title);
    // Sized after the titles are filtered, so both lists share their indexes; every card starts
    // closed.
    statusArray.assign(serviceTitles.size(), false);

    auto me = std::static_pointer_cast<TRActivityServiceInfoViewController>(sharedController());
    TRScreenChrome::setupNavigationBar(*this, "服务指南");
    TRScreenChrome::setBackButton(me, &TRActivityServiceInfoViewController::back);
    // The view's own colour is put back after setupBackground(), so a colour set by that call does
    // not stay.
    auto colour = view()->backgroundColor();
    TRScreenChrome::setupBackground(*this);
    view()->setBackgroundColor(colour);
    // Comes last because the table starts asking its data source once connected, and the titles
    // and flags must be ready by then.
    setupTableView();
}

void TRActivityServiceInfoViewController::setupTableView()
{
    auto table = tableView.lock();
    if (!table)
        return;
    auto me = std::static_pointer_cast<TRActivityServiceInfoViewController>(sharedController());
    table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(me));
    table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(me));
    table->setContentInset(UIEdgeInsetsMake(10, 0, 0, 0));
    // Matches the 10 point top inset, so the list starts with the gap above the first card in
    // view.
    table->setContentOffset(CGPointMake(0, -10));
    table->setSectionHeaderHeight(kHeaderHeight);
    table->setSectionFooterHeight(kFooterHeight);
    for (const char* nib : { "TRActivityServiceInfoSectionHeaderView", "TRActivityServiceInfoTableViewCell", "TRActivityServiceInfoSectionFooterView" })
        table->registerNib(UINib::nibWithNibName(nib), std::string(nib) + "Identifier");
}

void TRActivityServiceInfoViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

long TRActivityServiceInfoViewController::numberOfSectionsInTableView(UITableView*) { return long(serviceTitles.size()); }

long TRActivityServiceInfoViewController::tableViewNumberOfRowsInSection(UITableView*, long section)
{
    // An open card has header, text and footer, a closed one header and footer. A negative section
    // turns into a huge size_t, fails the range check and counts as closed.
    return size_t(section) < statusArray.size() && statusArray[size_t(section)] ? 3 : 2;
}

std::shared_ptr<UITableViewCell> TRActivityServiceInfoViewController::tableViewGenerateHeaderViewAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    auto header = std::dynamic_pointer_cast<TRActivityServiceInfoSectionHeaderView>(
        table->dequeueReusableCellWithIdentifier(TRActivityServiceInfoSectionHeaderViewIdentifier, indexPath));
    if (!header)
        return nullptr;
    size_t section = size_t(indexPath.section);
    header->section = int(indexPath.section);
    // The flag passed is true for an open card, whatever the setter's name suggests; it turns the
    // arrow up.
    header->setIsFolded(section < statusArray.size() && statusArray[section]);
    // The cast goes down to this class first, since the delegate interface is not a base of the
    // plain view controller. The row holds the result weakly, so no ownership cycle forms.
    header->delegate = std::static_pointer_cast<TRActivityServiceInfoSectionHeaderViewDelegate>(
        std::static_pointer_cast<TRActivityServiceInfoViewController>(sharedController()));
    header->title = section < serviceTitles.size() ? serviceTitles[section] : "";
    header->showLayout();
    return header;
}

std::shared_ptr<TRActivityServiceInfoTableViewCell> TRActivityServiceInfoViewController::tableViewGenerateInfoCellAtIndexpath(
    UITableView* table, NSIndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<TRActivityServiceInfoTableViewCell>(
        table->dequeueReusableCellWithIdentifier(TRActivityServiceInfoTableViewCellIdentifier, indexPath));
    if (!cell)
        return nullptr;
    size_t section = size_t(indexPath.section);
    // Only sets the text; the caller must run showLayout() before showing or measuring the cell.
    cell->content = section < serviceTitles.size() ? serviceDict[serviceTitles[section]].stringValue() : "";
    return cell;
}

std::shared_ptr<UITableViewCell> TRActivityServiceInfoViewController::tableViewGenerateFooterViewAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    return table->dequeueReusableCellWithIdentifier(TRActivityServiceInfoSectionFooterViewIdentifier, indexPath);
}

std::shared_ptr<UITableViewCell> TRActivityServiceInfoViewController::tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    long rows = tableViewNumberOfRowsInSection(table, indexPath.section);
    if (indexPath.row == 0)
        return tableViewGenerateHeaderViewAtIndexPath(table, indexPath);
    // The last row is the footer in both states: row 1 of 2 when closed, row 2 of 3 when open. Row
    // 1 is therefore the text only while the card is open.
    if (indexPath.row == rows - 1)
        return tableViewGenerateFooterViewAtIndexPath(table, indexPath);
    // The lookup adds an empty entry for a new key. If no cell can be made the entry stays null,
    // and the next request tries again.
    auto& cached = cellDict[rowKey(indexPath)];
    if (!cached)
        cached = tableViewGenerateInfoCellAtIndexpath(table, indexPath);
    if (!cached)
        return nullptr;
    // A kept cell may have been dequeued for another card's measuring since: its own text again.
    size_t section = size_t(indexPath.section);
    cached->content = section < serviceTitles.size() ? serviceDict[serviceTitles[section]].stringValue() : "";
    cached->showLayout();
    return cached;
}

std::optional<CGFloat> TRActivityServiceInfoViewController::tableViewHeightForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    long rows = tableViewNumberOfRowsInSection(table, indexPath.section);
    if (indexPath.row == 0)
        return kHeaderHeight;
    if (indexPath.row == rows - 1)
        return kFooterHeight;
    auto cell = tableViewGenerateInfoCellAtIndexpath(table, indexPath);
    if (!cell)
        return kFooterHeight;
    // Replaces the cell kept from an earlier measuring, so the cell pass shows the one measured
    // last.
    cellDict[rowKey(indexPath)] = cell;
    // Must come before cellHeight(), which only reads the text view's current frame.
    cell->showLayout();
    return cell->cellHeight();
}

void TRActivityServiceInfoViewController::TRActivityServiceInfoSectionHeaderViewDidClickAtSection(int section)
{
    if (section < 0 || size_t(section) >= statusArray.size())
        return;
    // Flipped before the reload, because the reload asks for the row count, which depends on this
    // flag.
    statusArray[size_t(section)] = !statusArray[size_t(section)];
    if (auto table = tableView.lock())
        table->reloadSections({ section }, UITableViewRowAnimationAutomatic);
}
