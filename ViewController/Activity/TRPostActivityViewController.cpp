/*
 * Runs a form over a draft object. Loading the view makes the draft in a child context, then sets
 * up the bar, button and table, and the description cell is handed the draft as it is built. The
 * heights of the first two sections come from real cells, which are kept in cellCache and later
 * returned as the rows themselves. Cells call back through their delegates to have the rows
 * measured again or to open the contacts picker. The edit form inherits this flow and changes the
 * source of the draft, the number of sections, and what back and submit do.
 */
#include "ViewController/Activity/TRPostActivityViewController.h"

#include "DataModel/TRDataCenter.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Activity/TRActivityRoutineViewController.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Contact/TRContactsViewController.h"

#include <cstdio>

TARVO_REGISTER_CLASS(TRPostActivityViewController, UIViewController);
TARVO_REGISTER_CLASS(TREditActivityViewController, TRPostActivityViewController);

namespace {
// The sharing row is not measured. Its height equals the last estimate below, so the table's first
// guess for that row already fits.
constexpr CGFloat kShareRowHeight = 45;
// Indexed by section. The first two values also serve as the real height when no cell of the
// expected type can be dequeued.
const CGFloat kEstimatedHeights[] = { 210, 85, 45 };
} // namespace

std::shared_ptr<TRPostActivityViewController> TRPostActivityViewController::make()
{
    // The constructor is protected, so make_shared cannot reach it and the object is created with
    // new inside this member.
    auto controller = std::shared_ptr<TRPostActivityViewController>(new TRPostActivityViewController());
    controller->initWithNibName("TRPostActivityViewController");
    return controller;
}

// Gives a typed owning pointer for targets and delegates. The static cast is sound because the
// object is always a TRPostActivityViewController or derived from it.
std::shared_ptr<TRPostActivityViewController> TRPostActivityViewController::self()
{
    return std::static_pointer_cast<TRPostActivityViewController>(sharedController());
}

// The activity is made first so that it exists before the table can ask for cells, which copy the
// pointer when they are built. setupActivity is virtual, so the edit form loads its own object at
// this same point.
void TRPostActivityViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    setupActivity();
    setupNavigationBar();
    setupButtomView();
    setupTableView();
    setupBackground();
}

void TRPostActivityViewController::setupActivity()
{
    // A child of the main context that nothing saves: the draft never reaches the store.
    _draftContext = NSManagedObjectContext::make(NSMainQueueConcurrencyType);
    // The parent has to be set before the insert: the new context has no store of its own and
    // finds the "Activity" entity through its parent.
    _draftContext->setParentContext(TRDataCenter::mainCenter()->managedObjectContext());
    _activity = std::dynamic_pointer_cast<Activity>(_draftContext->insertNewObjectForEntityForName("Activity"));
}

void TRPostActivityViewController::setupNavigationBar()
{
    TRScreenChrome::setupNavigationBar(*this, "发起窜局");
    auto button = TRScreenChrome::barButton("取消", "button_title_function");
    button->addTarget(self(), &TRPostActivityViewController::back, UIControlEventTouchUpInside);
    navigationItem()->setLeftBarButtonItem(TRScreenChrome::barButtonItem(button));
}

void TRPostActivityViewController::setupButtomView()
{
    auto button = submitButton.lock();
    auto image = UIImage::imageNamed("button_tabbar_done");
    if (!button || !image)
        return;
    // The insets run top, left, bottom, right. On a button 200 points wide, the 12-point caps at
    // each side keep their shape and the 176 points between them stretch, so the corners are not
    // distorted.
    button->setBackgroundImage(image->resizableImageWithCapInsets(UIEdgeInsetsMake(18, 12, 18, 12), UIImageResizingModeStretch),
        UIControlStateNormal);
}

void TRPostActivityViewController::setupTableView()
{
    // The outlet is weak. Without a table there is nothing to connect, and the rest of the form
    // still loads.
    auto table = tableView.lock();
    if (!table)
        return;
    auto me = self();
    table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(me));
    table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(me));
    // The identifiers must match those used in the generate methods and in
    // tableViewCellForRowAtIndexPath, because dequeuing by index path relies on a nib registered
    // under the same name.
    table->registerNib(UINib::nibWithNibName("TRPostActivityDescriptionCell"), TRPostActivityDescriptionCellID);
    table->registerNib(UINib::nibWithNibName("TRPostActivityInviteTableViewCell"), TRPostActivityInviteTableViewCellID);
    table->registerNib(UINib::nibWithNibName("TRPostActivityShareTableViewCell"), TRPostActivityShareTableViewCellID);
}

void TRPostActivityViewController::setupBackground() { TRScreenChrome::setupBackground(*this); }

void TRPostActivityViewController::back()
{
    // The draft was never in the main context: dropping the scratch context is all "取消" needs.
    _activity.reset();
    // The controller lets go of its activity before this reset, since objects of a reset context
    // may no longer be used. The check covers a call made before viewDidLoad created the context.
    if (_draftContext)
        _draftContext->reset();
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

void TRPostActivityViewController::submit()
{
    auto button = submitButton.lock();
    std::printf("%s\n", button ? button->className().c_str() : "(null)");
}

void TRPostActivityViewController::finishDatePick()
{
    // The listener is held weakly, so once it is gone the call does nothing. cancelDatePick
    // follows the same rule.
    if (auto listener = delegate1.lock())
        listener->finishDatePick();
}

void TRPostActivityViewController::cancelDatePick()
{
    if (auto listener = delegate1.lock())
        listener->cancelDatePick();
}

void TRPostActivityViewController::resignAll()
{
    // The cache can hold null entries, left by the lookup in tableViewCellForRowAtIndexPath. Each
    // cast of a null pointer gives null, so such entries fall through all three branches.
    for (auto& [key, cell] : cellCache) {
        if (auto description = std::dynamic_pointer_cast<TRPostActivityDescriptionCell>(cell))
            description->resignAll();
        else if (auto invite = std::dynamic_pointer_cast<TRPostActivityInviteTableViewCell>(cell))
            invite->resignAll();
        else if (auto share = std::dynamic_pointer_cast<TRPostActivityShareTableViewCell>(cell))
            share->resignAll();
    }
}

// ---- Table ----

long TRPostActivityViewController::numberOfSectionsInTableView(UITableView*) { return 3; }

long TRPostActivityViewController::tableViewNumberOfRowsInSection(UITableView*, long) { return 1; }

std::shared_ptr<TRPostActivityDescriptionCell> TRPostActivityViewController::tableViewGenerateDetailCellAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    // The cast gives null when the dequeued cell has another type. Callers must expect that, and
    // the height method then falls back to its estimate.
    auto cell = std::dynamic_pointer_cast<TRPostActivityDescriptionCell>(table->dequeueReusableCellWithIdentifier(TRPostActivityDescriptionCellID, indexPath));
    if (!cell)
        return nullptr;
    // The picker, delegate and activity are assigned before the two layout calls, so that the
    // layout never runs on a cell still lacking them or holding values from an earlier use.
    cell->pickerAccessoryView = pickerAccessoryView;
    cell->setPicker(picker);
    cell->setDelegate(std::static_pointer_cast<TRPostActivityDescriptionCellDelegate>(self()));
    cell->activity = activity();
    cell->initLayout();
    cell->showLayout();
    return cell;
}

std::shared_ptr<TRPostActivityInviteTableViewCell> TRPostActivityViewController::tableViewGenerateInviteCellAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<TRPostActivityInviteTableViewCell>(
        table->dequeueReusableCellWithIdentifier(TRPostActivityInviteTableViewCellID, indexPath));
    if (cell)
        cell->delegate = std::static_pointer_cast<TRPostActivityInviteTableViewCellDelegate>(self());
    return cell;
}

std::optional<CGFloat> TRPostActivityViewController::tableViewHeightForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    // Measures by building the actual cell. Each call makes a new one and replaces the cached
    // entry, so the cell returned for the row is the last one measured.
    if (indexPath.section == 0) {
        auto cell = tableViewGenerateDetailCellAtIndexPath(table, indexPath);
        if (!cell)
            return kEstimatedHeights[0];
        cellCache[TRRowKey(indexPath)] = cell;
        // The order matters: constraints are brought up to date, then the layout pass gives the
        // subviews their widths, and only then is the fitting size asked for. Measured earlier,
        // wrapped text could report the height of an older layout.
        cell->setNeedsUpdateConstraints();
        cell->updateConstraintsIfNeeded();
        cell->contentView()->setNeedsLayout();
        cell->contentView()->layoutIfNeeded();
        // The compressed size asks for the smallest height that satisfies the constraints, which
        // is how the card grows with its text.
        return cell->contentView()->systemLayoutSizeFittingSize(UILayoutFittingCompressedSize).height;
    }
    if (indexPath.section == 1) {
        auto cell = tableViewGenerateInviteCellAtIndexPath(table, indexPath);
        if (!cell)
            return kEstimatedHeights[1];
        cellCache[TRRowKey(indexPath)] = cell;
        // This card has a fixed design, so its frame height is used without a layout pass.
        return cell->frame().size.height;
    }
    return kShareRowHeight;
}

std::optional<CGFloat> TRPostActivityViewController::tableViewEstimatedHeightForRowAtIndexPath(UITableView*, NSIndexPath indexPath)
{
    // Clamping keeps the index inside the three-element array: section 1 gives 85, and section 2
    // or above gives 45.
    return kEstimatedHeights[std::min<long>(indexPath.section, 2)];
}

std::shared_ptr<UITableViewCell> TRPostActivityViewController::tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    // Returns the cell the height method measured, so what is shown matches its height. For a row
    // that was never measured, operator[] adds a null entry and the code goes on to build a cell.
    if (auto cached = cellCache[TRRowKey(indexPath)])
        return cached;
    if (indexPath.section == 0)
        return tableViewGenerateDetailCellAtIndexPath(table, indexPath);
    if (indexPath.section == 1)
        return tableViewGenerateInviteCellAtIndexPath(table, indexPath);
    // Only the last section gets here. Its cell is not put in cellCache, so it is dequeued
    // whenever the table asks for it.
    auto share = std::dynamic_pointer_cast<TRPostActivityShareTableViewCell>(table->dequeueReusableCellWithIdentifier(TRPostActivityShareTableViewCellID, indexPath));
    if (share)
        share->delegate = std::static_pointer_cast<TRPostActivityShareTableViewCellDelegate>(self());
    return share;
}

void TRPostActivityViewController::TRPostActivityDescriptionCellWannaUpdate(TRPostActivityDescriptionCell&)
{
    // An empty update pair measures the rows again.
    if (auto table = tableView.lock()) {
        // The pair also makes the table animate to the new heights without the full reload that
        // would take the keyboard away from the field being typed in.
        table->beginUpdates();
        table->endUpdates();
    }
}

void TRPostActivityViewController::trActivityInviteCellTriggerInvite(TRPostActivityInviteTableViewCell&)
{
    // This local hides the member of the same name, which is the date picker. The options are all
    // set before the push, so they are in place when the contacts screen loads its view.
    auto picker = TRContactsViewController::make();
    picker->enableBack = true;
    picker->enableFavourite = true;
    picker->enableFavouriteOnly = false;
    picker->enableGroup = false;
    picker->enableSearch = true;
    picker->enableSelect = true;
    picker->enableTabbar = false;
    picker->enableToolbar = true;
    picker->delegate = std::static_pointer_cast<TRContactsSelectionDelegate>(self());
    if (auto navigation = navigationController())
        navigation->pushViewController(picker, true);
}

// ---- Editing ----

std::shared_ptr<TREditActivityViewController> TREditActivityViewController::make()
{
    // Hides the base make, so the edit form gets its own class and its own nib. The caller sets
    // activityID on the result before the view loads, because setupActivity reads it then.
    auto controller = std::shared_ptr<TREditActivityViewController>(new TREditActivityViewController());
    controller->initWithNibName("TREditActivityViewController");
    return controller;
}

void TREditActivityViewController::setupActivity()
{
    // Edits go to a scratch copy of the stored activity: "取消" leaves the stored one unchanged.
    _draftContext = NSManagedObjectContext::make(NSMainQueueConcurrencyType);
    _draftContext->setParentContext(TRDataCenter::mainCenter()->managedObjectContext());
    auto stored = TRDataCenter::mainCenter()->activityWithIdentifier(activityID);
    // The lookup by object ID gives the child context's own instance of the same record, so writes
    // to it do not touch the stored object. With an unknown activityID the activity stays null and
    // the invitee list is an empty Value.
    _activity = stored ? std::dynamic_pointer_cast<Activity>(_draftContext->objectWithID(stored->objectID())) : nullptr;
    inviteeArray = _activity ? _activity->inviteesArray() : Value();
}

void TREditActivityViewController::back()
{
    _activity.reset();
    if (_draftContext)
        _draftContext->reset();
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

// Leaving out section 2 is what removes the sharing card. Sections 0 and 1 keep their meaning, so
// the inherited cell and height code works unchanged.
long TREditActivityViewController::numberOfSectionsInTableView(UITableView*) { return 2; }
