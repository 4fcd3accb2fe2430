/*
 * Serves a schedule table of ten rows whose heights are measured on real cells. A height request
 * configures a cell, stores it in `cellCache` and measures it; the later request for the row hands
 * out that same cell and makes a new one only if none is stored. Both paths use configCell(), so
 * the measured text is the text shown. The cells report clicks back here, where the two callbacks
 * do nothing.
 */
#include "ViewController/Activity/TRActivityRoutineViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Common/TRScreenChrome.h"

TARVO_REGISTER_CLASS(TRActivityRoutineViewController, UIViewController);

namespace {
constexpr long kRows = 10;
constexpr CGFloat kEstimatedRowHeight = 72;
} // namespace

// The dash keeps keys apart: section 1, row 12 gives "1-12" and section 11, row 2 gives "11-2",
// which would both be "112" without it.
std::string TRRowKey(NSIndexPath indexPath) { return std::to_string(indexPath.section) + "-" + std::to_string(indexPath.row); }

std::shared_ptr<TRActivityRoutineViewController> TRActivityRoutineViewController::make()
{
    auto controller = std::shared_ptr<TRActivityRoutineViewController>(new TRActivityRoutineViewController());
    controller->initWithNibName("TRActivityRoutineViewController");
    return controller;
}

void TRActivityRoutineViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto table = tableView.lock();
    if (table)
        table->registerNib(UINib::nibWithNibName("TRActivityRoutineCell"), TRActivityRoutineCellIdentifier);
    auto colour = view()->backgroundColor();
    TRScreenChrome::setupBackground(*this);
    view()->setBackgroundColor(colour);
}

long TRActivityRoutineViewController::tableViewNumberOfRowsInSection(UITableView*, long) { return kRows; }

std::shared_ptr<TRActivityRoutineCell> TRActivityRoutineViewController::tableViewGenerateRoutineCellAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<TRActivityRoutineCell>(table->dequeueReusableCellWithIdentifier(TRActivityRoutineCellIdentifier, indexPath));
    if (cell)
        configCell(*cell, indexPath);
    return cell;
}

void TRActivityRoutineViewController::configCell(TRActivityRoutineCell& cell, NSIndexPath indexPath)
{
    cell.delegate = std::static_pointer_cast<TRActivityRoutineCellDelegate>(
        std::static_pointer_cast<TRActivityRoutineViewController>(sharedController()));
    // The index must come before test(), which picks the text by it: row 4 gets the long text, row
    // 3 the short one.
    cell.setIndex(indexPath.row);
    cell.test();
}

std::optional<CGFloat> TRActivityRoutineViewController::tableViewHeightForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    auto cell = tableViewGenerateRoutineCellAtIndexPath(table, indexPath);
    if (!cell)
        return kEstimatedRowHeight;
    // Each height request replaces the stored cell with the one just measured.
    cellCache[TRRowKey(indexPath)] = cell;
    // Constraints and layout are brought up to date first, since the fitting size below is
    // computed from them. The compressed size asks for the smallest height that satisfies the
    // constraints.
    cell->setNeedsUpdateConstraints();
    cell->updateConstraintsIfNeeded();
    cell->contentView()->setNeedsLayout();
    cell->contentView()->layoutIfNeeded();
    return cell->contentView()->systemLayoutSizeFittingSize(UILayoutFittingCompressedSize).height;
}

std::optional<CGFloat> TRActivityRoutineViewController::tableViewEstimatedHeightForRowAtIndexPath(UITableView*, NSIndexPath)
{
    return kEstimatedRowHeight;
}

std::shared_ptr<UITableViewCell> TRActivityRoutineViewController::tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    // A key not stored yet yields an empty pointer, which leads to a fresh cell.
    auto cell = cellCache[TRRowKey(indexPath)];
    if (!cell)
        cell = tableViewGenerateRoutineCellAtIndexPath(table, indexPath);
    if (cell)
        configCell(*cell, indexPath);
    return cell;
}

void TRActivityRoutineViewController::activityRoutineCellDidTriggerParticipate(TRActivityRoutineCell&) { }

void TRActivityRoutineViewController::activityRoutineCellDidCancelParticipate(TRActivityRoutineCell&) { }
