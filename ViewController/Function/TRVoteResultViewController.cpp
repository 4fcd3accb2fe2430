/*
 * Sets up a fixed table of reused nib cells and gives the chart its default sizes. viewDidLoad
 * paints the root view black and hands over to setupTableView, which makes the controller the
 * table's data source and delegate and registers both nibs; after that the table asks for its
 * cells row by row. No vote or comment data is put into the cells here.
 */
#include "ViewController/Function/TRVoteResultViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Widgets/TRCommentCell.h"

TARVO_REGISTER_CLASS(TRVoteResultViewController, UIViewController);
TARVO_REGISTER_CLASS(TRVoteResultCell, UITableViewCell);
TARVO_REGISTER_CLASS(TRVoteChart, UIView);

std::shared_ptr<TRVoteResultCell> TRVoteResultCell::make()
{
    // The constructor is private, so std::make_shared could not reach it; a plain new inside this
    // static member can.
    auto cell = std::shared_ptr<TRVoteResultCell>(new TRVoteResultCell());
    cell->initWithStyle(UITableViewCellStyleDefault, kReuseIdentifier);
    return cell;
}

std::shared_ptr<TRVoteResultViewController> TRVoteResultViewController::make(const std::string& nibName)
{
    auto controller = std::shared_ptr<TRVoteResultViewController>(new TRVoteResultViewController());
    controller->initWithNibName(nibName);
    return controller;
}

void TRVoteResultViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::blackColor());
    setupTableView();
}

void TRVoteResultViewController::setupTableView()
{
    // The outlet is weak: it is locked once and held for the whole setup, and without a table
    // nothing is wired.
    auto table = tableView.lock();
    if (!table)
        return;
    auto self = std::static_pointer_cast<TRVoteResultViewController>(sharedController());
    table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
    table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    table->registerNib(UINib::nibWithNibName("TRVoteResultCell"), TRVoteResultCell::kReuseIdentifier);
    table->registerNib(UINib::nibWithNibName("TRCommentCell"), "TRCommentCellIdentifier");
}

std::shared_ptr<UITableViewCell> TRVoteResultViewController::tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    // Row 0 takes the card; rows 1 to 9 share the comment identifier. Both must match the
    // identifiers registered in setupTableView.
    auto cell = tableView->dequeueReusableCellWithIdentifier(indexPath.row == 0 ? TRVoteResultCell::kReuseIdentifier : "TRCommentCellIdentifier");
    // Unfilled comment rows keep only their own rounded background over the screen's black, and no
    // pin button: nothing pins here.
    if (cell)
        cell->setBackgroundColor(UIColor::clearColor());
    // The cast gives null for the card, so row 0 skips this.
    if (auto comment = std::dynamic_pointer_cast<TRCommentCell>(cell))
        comment->setEnableSticky(false);
    return cell;
}

void TRVoteResultViewController::tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    // Each row may highlight, so a tap selects it; clearing it here leaves no row marked.
    tableView->deselectRowAtIndexPath(indexPath, true);
}

std::shared_ptr<TRVoteChart> TRVoteChart::make(CGRect frame)
{
    auto chart = std::shared_ptr<TRVoteChart>(new TRVoteChart());
    chart->initWithFrame(frame);
    return chart;
}

void TRVoteChart::loadDefaults()
{
    // make() does not set these, so the three sizes stay zero until this runs.
    textLabelSize = CGSize { 70, 40 };
    scoreLabelSize = CGSize { 70, 40 };
    chartVerticalSize = CGSize { 150, 30 };
}
