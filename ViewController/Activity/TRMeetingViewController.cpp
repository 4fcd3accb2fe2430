/*
 * Shows an activity from the local store first and from the network after. viewDidLoad prepares
 * the table, reads the stored activity, sponsor and comments, then sends the requests. Replies are
 * saved to a data center, and the screen rereads its objects from the main one. Measuring a row
 * builds its cell and leaves it in cellCache for display, so replies drop the affected keys before
 * reloading. isLoading holds back further comment pages until a reply or failure. The second
 * controller shows a fixed grid of plain tiles.
 */
#include "ViewController/Activity/TRMeetingViewController.h"

#include "DataModel/Comment.h"
#include "DataModel/TRDataCenter.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UICollectionViewLayout.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Activity/TRActivityRoutineViewController.h"
#include "ViewController/Activity/TRAvatarCollectionViewCell.h"
#include "ViewController/Activity/TRPostActivityViewController.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "Widgets/TRCommentCell.h"

TARVO_REGISTER_CLASS(TRMeetingViewController, UIViewController);
TARVO_REGISTER_CLASS(TRMeetingEditViewController, UIViewController);

namespace {
// Used both for the stored comments' query and for the requests, so that what a reply saves is
// what the query finds.
constexpr unsigned kActivityTopic = 1;
// Both the count asked for in a request and the divisor in nextCommentPage; the two uses must
// agree.
constexpr int kPageSize = 10;
// Registering and dequeuing both go through this constant. A literal typed in one of the two
// places would break the lookup.
const char* const kCommentTitleIdentifier = "#define TRMeetingCommentTitleCellID";
const char* const kCommentIdentifier = "TRCommentCellIdentifier";
std::string text(const Value& value) { return value.isString() ? value.stringValue() : ""; }
} // namespace

std::shared_ptr<TRMeetingViewController> TRMeetingViewController::make()
{
    auto controller = std::shared_ptr<TRMeetingViewController>(new TRMeetingViewController());
    controller->initWithNibName("TRMeetingViewController");
    return controller;
}

std::shared_ptr<TRMeetingViewController> TRMeetingViewController::self()
{
    return std::static_pointer_cast<TRMeetingViewController>(sharedController());
}

// The table is wired before the data is read. activityID must be set by now, because every lookup
// and request below depends on it.
void TRMeetingViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    setupTableView();
    setupBackground();
    setupDataWithLimit(Value());
}

void TRMeetingViewController::setupTableView()
{
    if (!tableView)
        return;
    auto me = self();
    tableView->setDelegate(std::static_pointer_cast<UITableViewDelegate>(me));
    tableView->setDataSource(std::static_pointer_cast<UITableViewDataSource>(me));
    // Rows are estimated first and measured as they come into view: a long thread is not built
    // row by row before the first frame.
    tableView->setEstimatedRowHeight(53);
    tableView->registerNib(UINib::nibWithNibName("TRMeetingDetailCell"), TRMeetingDetailCellIdentifier);
    tableView->registerNib(UINib::nibWithNibName("TRMeetingInviteCell"), TRMeetingInviteCellID);
    tableView->registerNib(UINib::nibWithNibName("TRMeetingCommentTitleCell"), kCommentTitleIdentifier);
    tableView->registerNib(UINib::nibWithNibName("TRCommentCell"), kCommentIdentifier);
}

void TRMeetingViewController::setupBackground() { TRScreenChrome::setupBackground(*this); }

// The sponsor is looked up through the activity, so the activity has to come first. If either is
// not stored, user stays null and the card shows blanks until a reply fills it.
void TRMeetingViewController::setupDataWithLimit(const Value& limit)
{
    auto center = TRDataCenter::mainCenter();
    activity = center->activityWithIdentifier(activityID);
    std::string sponsor = activity ? text(activity->sponsorUserID()) : "";
    user = sponsor.empty() ? nullptr : center->userWithIdentifier(sponsor);
    commentFetchController = center->allCommentsControllerWithTopicID(activityID, kActivityTopic, limit);
    (void)commentFetchController->performFetch();
    // Comes last because refreshData looks at user to decide whether the sponsor must be asked
    // for.
    refreshData();
}

void TRMeetingViewController::refreshData()
{
    auto request = TRGetActivityInfoRequest::make(activityID);
    request->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(self()));
    TRSessionManager::defaultManager()->addURLRequest(request);
    // With no stored activity the sponsor's id is unknown and this call sends nothing; the
    // activity's reply calls it again.
    if (!user)
        askForSponsor();
    sendCommentPage(0);
    // A failure resets this flag through the main queue. With this method running on the main
    // thread, that reset comes after the assignment and is not overwritten by it.
    isLoading = true;
}

void TRMeetingViewController::askForSponsor()
{
    // The card shows the activity's sponsor: without a stored one, that member is asked for (once
    // the activity, and so its sponsor, is known).
    std::string sponsor = activity ? text(activity->sponsorUserID()) : "";
    if (sponsor.empty() || _askedForSponsor)
        return;
    // Set only once a request is really going out, so an early call without a sponsor id does not
    // use up the one attempt. It also stops the activity's reply from sending a second request
    // while the first is pending.
    _askedForSponsor = true;
    auto request = TRGetUserInfoRequest::make(sponsor);
    request->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(self()));
    TRSessionManager::defaultManager()->addURLRequest(request);
}

void TRMeetingViewController::sendCommentPage(long page)
{
    auto request = TRGetCommentRequest::make();
    request->setTopicID(activityID);
    request->setTopicType(kActivityTopic);
    request->setPage(int(page));
    request->setCount(kPageSize);
    request->setDelegate(std::static_pointer_cast<TRURLRequestDelegate>(self()));
    TRSessionManager::defaultManager()->addURLRequest(request);
}

// Counts what the last performFetch returned, not what the server holds. Comments saved since then
// are not included until the query is fetched again.
long TRMeetingViewController::fetchedComments() const
{
    return commentFetchController ? long(commentFetchController->fetchedObjects().size()) : 0;
}

long TRMeetingViewController::nextCommentPage() const { return fetchedComments() / kPageSize + 1; }

void TRMeetingViewController::loadMoreComments() { sendCommentPage(nextCommentPage()); }

// Asks for another page when scrolling comes to rest at the end. With content 1200 high in a frame
// of 504, an offset of 696 reaches the end and an offset of 600 does not. Content shorter than the
// frame passes the test as well. The isLoading check keeps repeated scrolls from sending the same
// page several times.
void TRMeetingViewController::scrollViewDidEndDecelerating(UIScrollView* scrollView)
{
    if (isLoading)
        return;
    if (scrollView->contentSize().height <= scrollView->frame().size.height + scrollView->contentOffset().y) {
        loadMoreComments();
        isLoading = true;
    }
}

// ---- Replies ----

void TRMeetingViewController::trGetActivityInfoRequestDidReceiveJsonObject(TRGetActivityInfoRequest&, const Value& jsonObject)
{
    // A data center of its own does the saving, and the block holds it so that its context lives
    // until the work is done. The body is copied because the block may run after this callback has
    // returned. The screen is held weakly, so a pending save does not keep a closed screen alive.
    auto store = TRDataCenter::make();
    std::weak_ptr<TRMeetingViewController> weak = self();
    Value body = jsonObject;
    store->managedObjectContext()->performBlock([store, body, weak] {
        // A reply that is not a dictionary saves nothing, but the screen is still refreshed from
        // what the store holds.
        if (body.isDictionary() && store->newActivityWithJsonObject(body))
            store->saveContext();
        // The save has reached the main context by now; the screen reads its own objects there.
        DispatchQueue::main()->async([weak] {
            auto screen = weak.lock();
            if (!screen)
                return;
            auto center = TRDataCenter::mainCenter();
            screen->activity = center->activityWithIdentifier(screen->activityID);
            std::string sponsor = screen->activity ? text(screen->activity->sponsorUserID()) : "";
            // A sponsor already shown is kept. Otherwise the store is searched first, and the
            // network is asked only if that finds nobody.
            if (!screen->user && !sponsor.empty())
                screen->user = center->userWithIdentifier(sponsor);
            if (!screen->user)
                screen->askForSponsor();
            // The activity feeds the card and the invitations, so all cached cells are dropped and
            // the reload measures new ones.
            screen->cellCache.clear();
            if (screen->tableView)
                screen->tableView->reloadData();
        });
    });
}

void TRMeetingViewController::trGetUserInfoRequestDidReceiveJsonObject(TRGetUserInfoRequest&, const Value& jsonObject)
{
    auto store = TRDataCenter::make();
    std::weak_ptr<TRMeetingViewController> weak = self();
    Value body = jsonObject;
    store->managedObjectContext()->performBlock([store, body, weak] {
        // Only the id crosses to the main queue, not the stored user: that object belongs to the
        // other center's context. An id left empty means nothing usable was saved, and the screen
        // stays unchanged.
        std::string id;
        if (auto stored = body.isDictionary() ? store->newUserWithJsonObject(body) : nullptr) {
            id = text(stored->identifier());
            store->saveContext();
        }
        DispatchQueue::main()->async([weak, id] {
            auto screen = weak.lock();
            if (!screen || id.empty())
                return;
            screen->user = TRDataCenter::mainCenter()->userWithIdentifier(id);
            // Drops just the card's cell, ahead of the reload of its section, so the card is built
            // and measured for the new user while the other rows keep their cells.
            screen->cellCache.erase(TRRowKey(NSIndexPath { 0, 0 }));
            if (screen->tableView)
                screen->tableView->reloadSections({ 0 }, UITableViewRowAnimationNone);
        });
    });
}

// Unlike the other two replies, this one is saved directly in the main center's context, the one
// the screen's comment query belongs to. The comments are saved even if the screen has closed;
// only the display steps are then skipped.
void TRMeetingViewController::trGetCommentRequestDidReceiveJsonObject(TRGetCommentRequest&, const Value& jsonObject)
{
    std::weak_ptr<TRMeetingViewController> weak = self();
    Value body = jsonObject;
    auto center = TRDataCenter::mainCenter();
    center->managedObjectContext()->performBlock([center, body, weak] {
        auto screen = weak.lock();
        if (!body.isArray()) {
            // An unusable reply also ends the loading state, otherwise no further page could be
            // asked for.
            if (screen)
                screen->isLoading = false;
            return;
        }
        for (const auto& comment : *body.array())
            center->newCommentWithJsonObject(comment);
        center->saveContext();
        if (!screen)
            return;
        // The query is fetched again, so the new page shows and the next page counts it.
        (void)screen->commentFetchController->performFetch();
        // Removes the cells of the comment section alone. The dash ends the section number in the
        // prefix: for section 3, keys beginning "3-" go and "0-0" stays, and a section 30 would
        // not match. erase returns the next iterator, which is why the loop head has no increment.
        for (auto it = screen->cellCache.begin(); it != screen->cellCache.end();)
            it = it->first.rfind(std::to_string(screen->commentSection()) + "-", 0) == 0 ? screen->cellCache.erase(it) : std::next(it);
        if (screen->tableView)
            screen->tableView->reloadSections({ screen->commentSection() }, UITableViewRowAnimationNone);
        // Released last, after the new fetch, so the next page number is worked out from a count
        // that includes this page.
        screen->isLoading = false;
    });
}

// The request's type is checked before the hop, while the reference is still valid; the block
// carries only the weak screen.
bool TRMeetingViewController::trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>&)
{
    // A failed page lets the next scroll to the end ask again; other failures leave the card.
    if (!dynamic_cast<TRGetCommentRequest*>(&request))
        return true;
    std::weak_ptr<TRMeetingViewController> weak = self();
    DispatchQueue::main()->async([weak] {
        if (auto screen = weak.lock())
            screen->isLoading = false;
    });
    return true;
}

// ---- Table ----

long TRMeetingViewController::numberOfSectionsInTableView(UITableView*) { return isEditable ? 4 : 3; }

long TRMeetingViewController::tableViewNumberOfRowsInSection(UITableView*, long section)
{
    if (section != commentSection())
        return 1;
    // Takes a copy of the fetched list, and the comment rows index into that copy. The row count
    // and the rows therefore come from the same list, even if the query is fetched again before
    // the next reload.
    _shownComments = commentFetchController ? commentFetchController->fetchedObjects()
                                            : std::vector<std::shared_ptr<NSManagedObject>> {};
    return long(_shownComments.size());
}

// One estimate per section, in section order; the editable layout has the extra 67 for the
// invitation card in second place. The clamp keeps the index inside the array, so a higher section
// gets the comment estimate of 53.
std::optional<CGFloat> TRMeetingViewController::tableViewEstimatedHeightForRowAtIndexPath(UITableView*, NSIndexPath indexPath)
{
    const CGFloat editable[] = { 141, 67, 32, 53 };
    const CGFloat plain[] = { 141, 32, 53 };
    return isEditable ? editable[std::min<long>(indexPath.section, 3)] : plain[std::min<long>(indexPath.section, 2)];
}

// The order matters: constraints are brought up to date first, then the layout is forced, and only
// then is the smallest fitting size taken. Measuring earlier would use the constraints of the
// cell's previous content.
CGFloat TRMeetingViewController::fittedHeight(const std::shared_ptr<UITableViewCell>& cell) const
{
    cell->setNeedsUpdateConstraints();
    cell->updateConstraintsIfNeeded();
    cell->contentView()->setNeedsLayout();
    cell->contentView()->layoutIfNeeded();
    return cell->contentView()->systemLayoutSizeFittingSize(UILayoutFittingCompressedSize).height;
}

// Builds the real cell in order to measure it, then caches it so that showing the row does not
// build it again. Each call replaces the cached cell. The card and the comments are measured by
// fitting; the invitation and the title report their frame height, which the invitation's
// showLayout has just set.
std::optional<CGFloat> TRMeetingViewController::tableViewHeightForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    std::shared_ptr<UITableViewCell> cell;
    bool fitted = true;
    if (indexPath.section == 0) {
        cell = tableViewGenerateDetailCellAtIndexPath(table, indexPath);
    } else if (isEditable && indexPath.section == 1) {
        cell = tableViewGenerateInviteCellAtIndexPath(table, indexPath);
        fitted = false;
    } else if (indexPath.section == commentSection()) {
        cell = tableViewGenerateCommentCellAtIndexPath(table, indexPath);
    } else {
        cell = tableViewGenerateCommentTitleCellAtIndexPath(table, indexPath);
        fitted = false;
    }
    // Without a cell there is nothing to measure or cache, and the section's estimate stands in.
    if (!cell)
        return tableViewEstimatedHeightForRowAtIndexPath(table, indexPath);
    cellCache[TRRowKey(indexPath)] = cell;
    return fitted ? fittedHeight(cell) : cell->frame().size.height;
}

std::shared_ptr<UITableViewCell> TRMeetingViewController::tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    // A missing key yields null, and the cell is then built here by the same choice of section as
    // in the height method. The two must stay in agreement, or a row would be measured as one kind
    // of cell and shown as another.
    auto cell = cellCache[TRRowKey(indexPath)];
    if (!cell) {
        if (indexPath.section == 0)
            cell = tableViewGenerateDetailCellAtIndexPath(table, indexPath);
        else if (isEditable && indexPath.section == 1)
            cell = tableViewGenerateInviteCellAtIndexPath(table, indexPath);
        else if (indexPath.section == commentSection())
            cell = tableViewGenerateCommentCellAtIndexPath(table, indexPath);
        else
            cell = tableViewGenerateCommentTitleCellAtIndexPath(table, indexPath);
    }
    // A cached cell may have been filled before the latest data arrived, so cards and comment rows
    // are filled again before they are shown. Invitation and title cells go out as they were
    // built.
    if (auto card = std::dynamic_pointer_cast<TRMeetingDetailCell>(cell)) {
        card->activity = activity;
        card->user = user;
        card->showLayout();
    } else if (auto row = std::dynamic_pointer_cast<TRCommentCell>(cell)) {
        auto& comments = _shownComments;
        if (size_t(indexPath.row) < comments.size())
            row->setComment(std::dynamic_pointer_cast<Comment>(comments[size_t(indexPath.row)]));
        // Nothing pins a meeting's comments; a fresh cell starts with its pin button on.
        row->setEnableSticky(false);
        row->showLayout();
    }
    return cell;
}

// The editable flag and the delegate are set here and not when the cell is shown again, so a
// change of isEditable reaches the card only when it is built anew.
std::shared_ptr<UITableViewCell> TRMeetingViewController::tableViewGenerateDetailCellAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    auto card = std::dynamic_pointer_cast<TRMeetingDetailCell>(table->dequeueReusableCellWithIdentifier(TRMeetingDetailCellIdentifier, indexPath));
    if (!card)
        return nullptr;
    card->setIsEditable(isEditable);
    card->delegate = std::static_pointer_cast<TRMeetingDetailCellDelegate>(self());
    card->activity = activity;
    card->user = user;
    card->showLayout();
    return card;
}

std::shared_ptr<UITableViewCell> TRMeetingViewController::tableViewGenerateInviteCellAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    auto card = std::dynamic_pointer_cast<TRMeetingInviteCell>(table->dequeueReusableCellWithIdentifier(TRMeetingInviteCellID, indexPath));
    if (!card)
        return nullptr;
    // Set before showLayout, which computes the height from the count. Without an activity the
    // empty value gives no ids and the card is 67 high.
    card->inviteesArray = TRInviteeIDs(activity ? activity->inviteesArray() : Value());
    card->showLayout();
    return card;
}

std::shared_ptr<UITableViewCell> TRMeetingViewController::tableViewGenerateCommentTitleCellAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    auto title = std::dynamic_pointer_cast<TRMeetingCommentTitleCell>(table->dequeueReusableCellWithIdentifier(kCommentTitleIdentifier, indexPath));
    if (title)
        title->setDelegate(std::static_pointer_cast<TRCommentTitleCellDelegate>(self()));
    return title;
}

std::shared_ptr<UITableViewCell> TRMeetingViewController::tableViewGenerateCommentCellAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    auto row = std::dynamic_pointer_cast<TRCommentCell>(table->dequeueReusableCellWithIdentifier(kCommentIdentifier, indexPath));
    if (!row)
        return nullptr;
    auto& comments = _shownComments;
    // A row beyond the copied list gets no new comment instead of an out-of-range read.
    if (size_t(indexPath.row) < comments.size())
        row->setComment(std::dynamic_pointer_cast<Comment>(comments[size_t(indexPath.row)]));
    row->setEnableSticky(false);
    row->showLayout();
    // The comment row's own measure is its fitting size.
    std::weak_ptr<TRCommentCell> weak = row;
    // fittedHeight ends up in this function, so a comment's height comes from cellHeight and not
    // from constraints. The capture is weak because the row owns its content view, which keeps the
    // function: a strong pointer would form a cycle and the row would never be freed. Once the row
    // is gone the height is 0.
    row->contentView()->setFittingSizeFunction([weak](const UIView& view, CGSize) {
        auto shown = weak.lock();
        return CGSizeMake(view.frame().size.width, shown ? shown->cellHeight() : 0);
    });
    return row;
}

void TRMeetingViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    table->deselectRowAtIndexPath(indexPath, true);
}

// Only the id is handed to the form, not this screen's activity object.
void TRMeetingViewController::meetingDetailCellDidTriggerEdit(TRMeetingDetailCell&)
{
    auto form = TREditActivityViewController::make();
    form->activityID = activityID;
    if (auto navigation = navigationController())
        navigation->pushViewController(form, true);
}

// ---- Layout screen ----

std::shared_ptr<TRMeetingEditViewController> TRMeetingEditViewController::make()
{
    auto controller = std::shared_ptr<TRMeetingEditViewController>(new TRMeetingEditViewController());
    controller->initWithNibName("TRMeetingEditViewController");
    return controller;
}

// The grid is optional, but the background and inset settings below apply either way. The flow
// layout is left at its defaults because the delegate methods further down supply its sizes and
// spacing.
void TRMeetingEditViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    if (auto grid = memberCollectionView.lock()) {
        auto me = std::static_pointer_cast<TRMeetingEditViewController>(sharedController());
        grid->setBackgroundColor(UIColor::clearColor());
        grid->setDataSource(std::static_pointer_cast<UICollectionViewDataSource>(me));
        grid->setDelegate(std::static_pointer_cast<UICollectionViewDelegate>(me));
        grid->setCollectionViewLayout(UICollectionViewFlowLayout::make());
        grid->registerNib(UINib::nibWithNibName(TRAvatarCollectionViewCell::kNibName), TRAvatarCollectionViewCell::kReuseIdentifier);
    }
    view()->setBackgroundColor(UIColor::blackColor());
    // The nib already places the scrolling view below the bar; an automatic inset would add a
    // second 64-pt band.
    setAutomaticallyAdjustsScrollViewInsets(false);
}

// The scroll view's width is known only after layout, and this runs again on each layout pass.
// Using that width for the content rules out sideways scrolling; vertically there is something to
// scroll when the view is less than 568 high.
void TRMeetingEditViewController::viewDidLayoutSubviews()
{
    UIViewController::viewDidLayoutSubviews();
    if (auto scroll = scrollView.lock())
        scroll->setContentSize(CGSizeMake(scroll->frame().size.width, 568));
}

long TRMeetingEditViewController::numberOfSectionsInCollectionView(UICollectionView*) { return 1; }

// A fixed count with no data behind it; the tiles are plain red squares.
long TRMeetingEditViewController::collectionViewNumberOfItemsInSection(UICollectionView*, long section) { return section == 0 ? 9 : 0; }

std::shared_ptr<UICollectionViewCell> TRMeetingEditViewController::collectionViewCellForItemAtIndexPath(UICollectionView* grid, NSIndexPath indexPath)
{
    auto tile = grid->dequeueReusableCellWithReuseIdentifier(TRAvatarCollectionViewCell::kReuseIdentifier, indexPath);
    if (tile)
        tile->setBackgroundColor(UIColor::redColor());
    return tile;
}

// With the 1-point gaps below, a grid 320 wide holds six tiles in a row: 6 × 50 + 5 = 305, while
// seven would need 356. The nine tiles then take two rows.
std::optional<CGSize> TRMeetingEditViewController::collectionViewLayoutSizeForItemAtIndexPath(UICollectionView*, UICollectionViewLayout*, NSIndexPath)
{
    return CGSizeMake(50, 50);
}

std::optional<CGFloat> TRMeetingEditViewController::collectionViewLayoutMinimumLineSpacingForSectionAtIndex(UICollectionView*, UICollectionViewLayout*, long)
{
    return 1;
}

std::optional<CGFloat> TRMeetingEditViewController::collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(UICollectionView*, UICollectionViewLayout*, long)
{
    return 1;
}

// In a vertically scrolling flow layout only the height counts, so this adds a 1-point strip above
// the tiles.
std::optional<CGSize> TRMeetingEditViewController::collectionViewLayoutReferenceSizeForHeaderInSection(UICollectionView*, UICollectionViewLayout*, long)
{
    return CGSizeMake(320, 1);
}

// A height of 0 means the flow layout adds no footer.
std::optional<CGSize> TRMeetingEditViewController::collectionViewLayoutReferenceSizeForFooterInSection(UICollectionView*, UICollectionViewLayout*, long)
{
    return CGSizeMake(320, 0);
}
