/*
 * Shows one stored activity in a two-section table with a toolbar, and turns taps into requests.
 * Each request leaves through send(), which files it in _pending with a Kind; its reply or failure
 * returns through onMain(), which first writes to the data center and then refreshes the toolbar,
 * rebuilds the card or shows an alert. Section 1 and the comment input are handed to _thread,
 * which viewDidLoad creates, so the activity id and the history flag have to be set before the
 * view loads. _activity is a cached lookup renewed by updateToolBar(), and _detailCell is a card
 * built while its height is measured and then reused for display.
 */
#include "ViewController/Activity/TRActivityDetailViewController.h"

#include "DataModel/TRDataCenter.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "Shell/TRUtility.h"
#include "ViewController/Activity/TRActivityMatchViewController.h"
#include "ViewController/Activity/TRActivityServiceInfoViewController.h"
#include "ViewController/Activity/TRActivitySponsorInfoViewController.h"
#include "ViewController/Activity/TRAlbumTabBarController.h"
#include "ViewController/Activity/TRChangliaoShare.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Contact/TRContactsViewController.h"
#include "Networking/TRURLConstants.h"

TARVO_REGISTER_CLASS(TRActivityDetailViewController, UIViewController);

namespace {
// Puts up a dialog with a single button. The reply handlers call it from the `show` step of
// onMain(), because views may be touched on the main queue only.
void alert(const std::string& message)
{
    UIAlertView::make("信息", message, {}, "确定")->show();
}
}

std::shared_ptr<TRActivityDetailViewController> TRActivityDetailViewController::make()
{
    // The constructor is protected, so std::make_shared could not reach it; plain `new` inside a
    // member can.
    auto controller = std::shared_ptr<TRActivityDetailViewController>(new TRActivityDetailViewController());
    controller->initWithNibName("TRActivityDetailViewController");
    return controller;
}

TRActivityDetailViewController::~TRActivityDetailViewController() = default;

// Gives the owning pointer that delegates, button targets and weak references need. The cast is
// unchecked and relies on the object being of this class.
std::shared_ptr<TRActivityDetailViewController> TRActivityDetailViewController::self()
{
    return std::static_pointer_cast<TRActivityDetailViewController>(sharedController());
}

std::vector<std::shared_ptr<TRURLRequest>> TRActivityDetailViewController::allRequest() const
{
    return _pending.requests();
}

void TRActivityDetailViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    _screenHeight = UIScreen::mainScreen()->bounds().size.height;
    // The thread comes first: setupDataWithLimit(), setupTableView() and the calls at the end of
    // this method all dereference _thread without a null check.
    _thread = TRCommentThread::make(TRCommentThreadSettings::activity(), _activityID);
    _thread->setDelegate(self());
    setupDataWithLimit(_thread->commentCount());
    setupNavigationBar();
    setupTableView();
    setupBackground();
    setupToolBar();
    _thread->setupInputToolbar();
    _thread->setupGesture();
}

void TRActivityDetailViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // Paired with the removal in viewWillDisappear(), so the thread follows the keyboard only
    // while this screen is showing.
    _thread->addKeyboardObservers();
    // The first appearance fetches from the server; later ones, such as coming back from a pushed
    // screen, only redraw. The flag is raised when the request goes out, not when it is answered,
    // so returning to the screen does not fetch again.
    if (!_hasRequestData) {
        _hasRequestData = true;
        refreshData();
    } else if (auto table = tableView()) {
        table->reloadData();
    }
}

void TRActivityDetailViewController::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    _thread->removeKeyboardObservers();
}

void TRActivityDetailViewController::setupDataWithLimit(long limit)
{
    // The lookup gives null while the activity is not stored yet. The toolbar code allows for
    // that, and the reply to refreshData() fills the record in later.
    _activity = TRDataCenter::mainCenter()->activityWithIdentifier(_activityID);
    _thread->setupDataWithLimit(limit);
}

void TRActivityDetailViewController::setupNavigationBar()
{
    auto me = self();
    TRScreenChrome::setupNavigationBar(*this, "活动详情");
    TRScreenChrome::setBackButton(me, &TRActivityDetailViewController::back);
    auto share = UIButton::buttonWithType(UIButtonTypeCustom);
    share->setFrame(CGRect { 0, 0, 40, 31 });
    // The caps keep 12 points at top and bottom and 15 at left and right unstretched. On the 40 by
    // 31 button that leaves a middle of 10 by 7 points (40 - 15 - 15 and 31 - 12 - 12) to stretch.
    if (auto background = UIImage::imageNamed("button_title_function"))
        share->setBackgroundImage(background->resizableImageWithCapInsets(UIEdgeInsets { 12, 15, 12, 15 }, UIImageResizingModeStretch), UIControlStateNormal);
    share->setImage(UIImage::imageNamed("icon_title_share"), UIControlStateNormal);
    share->addTarget(me, &TRActivityDetailViewController::share, UIControlEventTouchUpInside);
    navigationItem()->setRightBarButtonItem(TRScreenChrome::barButtonItem(share));
}

void TRActivityDetailViewController::setupTableView()
{
    auto table = tableView();
    // Without a table the thread is not attached to the view either, since attach() needs both.
    if (!table)
        return;
    table->setDelegate(self());
    table->setDataSource(self());
    table->setBackgroundColor(UIColor::clearColor());
    // Registering the nib under the reuse identifier is what lets the dequeue in
    // tableViewGenerateDetailCellAtIndexPath() supply a card.
    table->registerNib(UINib::nibWithNibName("TRActivityDetailCell"), TRActivityDetailCell::kReuseIdentifier);
    _thread->attach(view(), table);
}

void TRActivityDetailViewController::setupBackground()
{
    TRScreenChrome::setupBackground(*this);
}

void TRActivityDetailViewController::setupToolBar()
{
    auto me = self();
    auto ongoing = ongoingToolbar();
    // Exactly one of the two toolbars is left visible, and only the buttons of that one get their
    // targets. The outlets are tested one by one, so a missing one skips its own step and no
    // other.
    if (_isHistory) {
        if (ongoing)
            ongoing->setHidden(true);
        if (_historyActivityToolbar)
            _historyActivityToolbar->setHidden(false);
        if (auto camera = addCameraButton())
            camera->addTarget(me, &TRActivityDetailViewController::addPhoto, UIControlEventTouchUpInside);
        if (auto gallery = showGalleryButton())
            gallery->addTarget(me, &TRActivityDetailViewController::showPhotoGallery, UIControlEventTouchUpInside);
    } else {
        // The counts and the follow and sign-up states are shown by the ongoing toolbar only, so
        // they are filled in on this branch.
        updateToolBar();
        if (ongoing)
            ongoing->setHidden(false);
        if (_historyActivityToolbar)
            _historyActivityToolbar->setHidden(true);
        if (auto button = focusButton())
            button->addTarget(me, &TRActivityDetailViewController::focus, UIControlEventTouchUpInside);
        if (auto button = participateButton())
            button->addTarget(me, &TRActivityDetailViewController::participate, UIControlEventTouchUpInside);
        if (auto button = inviteButton())
            button->addTarget(me, &TRActivityDetailViewController::invite, UIControlEventTouchUpInside);
    }
}

void TRActivityDetailViewController::updateToolBar()
{
    // Reads the record again instead of trusting the cached pointer, because a reply may just have
    // created or changed it. The handlers for the activity, follow and sign-up replies rely on
    // this to renew _activity.
    _activity = TRDataCenter::mainCenter()->activityWithIdentifier(_activityID);
    std::string me = TRUtility::loggedinUserID();
    size_t followers = 0, joiners = 0;
    bool following = false, joined = false;
    if (_activity) {
        auto follow = _activity->followMembersArray();
        // The follower value may be something other than an array, which counts as 0. With three
        // followers including the logged-in user the label reads "已关注  3"; with no stored activity
        // it reads "关注  0".
        followers = follow.isArray() ? follow.count() : 0;
        joiners = _activity->joinMembersInfo().count();
        following = _activity->followMembersContainsUserID(me);
        joined = _activity->joinMembersContainsUserID(me);
    }
    if (auto label = labelFocus())
        label->setText((following ? "已关注  " : "关注  ") + std::to_string(followers));
    if (auto label = labelParticipate())
        label->setText((joined ? "已报名  " : "报名  ") + std::to_string(joiners));
}

std::shared_ptr<HDProgressHUD> TRActivityDetailViewController::showHUDOnFirstWindow(const std::string& label)
{
    auto hud = Pending::hudOnFirstWindow();
    // The HUD can be null, and an empty label leaves its text alone. Callers that pass no label
    // therefore get a plain HUD.
    if (hud && !label.empty())
        hud->setLabelText(label);
    return hud;
}

void TRActivityDetailViewController::send(const std::shared_ptr<TRURLRequest>& request, Kind kind,
    std::shared_ptr<HDProgressHUD> hud, std::string detail)
{
    // The delegate is set before the request is handed over, so that a reply has somewhere to go.
    // The Kind stored beside it is how trDataRequestFailedWithError() later tells which action
    // failed.
    request->setDelegate(self());
    _pending.send(request, std::move(hud), { kind, std::move(detail) });
}

void TRActivityDetailViewController::onMain(TRURLRequest& request, std::function<void(TRActivityDetailViewController&, Sent&)> work)
{
    // Passes an empty `store` for replies that change nothing in the data center.
    onMain(request, nullptr, std::move(work));
}

void TRActivityDetailViewController::onMain(TRURLRequest& request,
    std::function<void(TRActivityDetailViewController&)> store,
    std::function<void(TRActivityDetailViewController&, Sent&)> show)
{
    // The screen is passed as a weak pointer, so a reply still on its way does not keep a closed
    // screen alive.
    Pending::onMain(
        std::weak_ptr<TRActivityDetailViewController>(self()), &TRActivityDetailViewController::_pending,
        request,
        [store = std::move(store)](TRActivityDetailViewController& self, Pending::Entry&) {
            // Calling an empty std::function throws std::bad_function_call, and the shorter
            // overload passes exactly that, so the test is needed.
            if (store)
                store(self);
        },
        [show = std::move(show)](
            TRActivityDetailViewController& self, Pending::Entry& entry) { show(self, entry.extra); });
}

void TRActivityDetailViewController::refreshData()
{
    // Two independent loads: the activity goes through this screen's _pending under a HUD, while
    // the thread sends and tracks its own comment request. Runs on the first appearance and again
    // after a comment is posted.
    send(TRGetActivityInfoRequest::make(_activityID), Kind::Activity, showHUDOnFirstWindow());
    _thread->refreshComments();
}

void TRActivityDetailViewController::loadMoreComments()
{
    _thread->loadMoreComments();
}

void TRActivityDetailViewController::reloadCard()
{
    // Dropping the kept card makes the table build a new one from the current _activity instead of
    // showing the old one again.
    _detailCell = nullptr;
    if (auto table = tableView())
        table->reloadData();
}

// Toolbars.

void TRActivityDetailViewController::focus()
{
    // The same request serves to follow and to stop following; the reply's "concern" value says
    // which state now holds.
    send(TRConcernActivityRequest::make(_activityID), Kind::Concern, showHUDOnFirstWindow());
}

void TRActivityDetailViewController::participate()
{
    // Collects the details under their base type for jsonStringForDetails(). With no stored
    // activity the list stays empty and the request is still sent.
    std::vector<std::shared_ptr<NSManagedObject>> details;
    if (_activity)
        for (auto& detail : _activity->details())
            details.push_back(detail);
    send(TRJoinActivityRequest::make(_activityID, Activity::jsonStringForDetails(details)), Kind::Join, showHUDOnFirstWindow());
}

void TRActivityDetailViewController::invite()
{
    auto picker = TRContactsViewController::make();
    picker->enableBack = true;
    picker->enableFavourite = true;
    picker->enableFavouriteOnly = false;
    picker->enableGroup = false;
    picker->enableSearch = false;
    picker->enableSelect = true;
    picker->enableTabbar = false;
    picker->enableTargetGroup = false;
    picker->enableToolbar = true;
    // The picker reports the chosen members through TRContactsViewControllerDidSelectUsers(),
    // where the invitation is actually sent.
    picker->delegate = std::static_pointer_cast<TRContactsSelectionDelegate>(self());
    pushScreen(picker);
}

void TRActivityDetailViewController::TRContactsViewControllerDidSelectUsers(const std::vector<std::shared_ptr<User>>& selectedUsers)
{
    // Null users and those whose identifier is not a string are left out and the rest keep their
    // order: A, null, B gives the ids of A and B. The list can thus end up empty even though
    // something was picked.
    std::vector<std::string> ids;
    for (auto& user : selectedUsers)
        if (user && user->identifier().isString())
            ids.push_back(user->identifier().stringValue());
    // No one chosen: nothing to send and nothing to report.
    if (ids.empty())
        return;
    auto request = TRActivityInviteRequest::make();
    request->setActivityID(_activityID);
    Value list = Value::makeArray();
    for (auto& id : ids)
        list.append(id);
    request->setInviteUserIDs(list);
    // This HUD covers only the screen's own view, unlike the one on the window used for the other
    // toolbar requests. Removing it from its parent on hide keeps repeated invitations from
    // leaving hidden HUDs behind.
    auto hud = HDProgressHUD::showHUDAddedTo(view(), true);
    hud->setRemoveFromSuperViewOnHide(true);
    send(request, Kind::Invite, hud);
}

void TRActivityDetailViewController::share()
{
    // Held so the sheet stays reachable while it is open; actionSheetDidDismissWithButtonIndex()
    // lets go of it.
    _actionSheet = TRChangliaoShare::showShareSheet(self(), view());
}

void TRActivityDetailViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

void TRActivityDetailViewController::actionSheetDidDismissWithButtonIndex(UIActionSheet* sheet, long buttonIndex)
{
    // Both sheets report here and are told apart by tag. On the photo sheet 0 is the camera and 1
    // the local photos, and any other index, such as cancel, does nothing.
    if (sheet->tag() == kPhotoSheetTag) {
        if (buttonIndex == 0)
            takePhoto();
        else if (buttonIndex == 1)
            selectLocalPhoto();
    } else if (sheet->tag() == TRChangliaoShare::kShareSheetTag) {
        // Stays empty when there is no stored activity or its title is not a string, so the share
        // code can tell a missing title from an empty one.
        std::optional<std::string> title;
        if (_activity && _activity->title().isString())
            title = _activity->title().stringValue();
        TRChangliaoShare::shareForButtonIndex(buttonIndex, title, kTRShareActivityPath, _activityID);
    }
    // Only the sheet being dismissed is released, so another one stored in the meantime survives.
    // This comes last because the reset may free `sheet`, which the code above still reads.
    if (_actionSheet.get() == sheet)
        _actionSheet = nullptr;
}

void TRActivityDetailViewController::showPhotoGallery()
{
    auto album = TRAlbumTabBarController::make();
    album->setActivityID(_activityID);
    pushScreen(album);
}

void TRActivityDetailViewController::pushScreen(const std::shared_ptr<UIViewController>& screen)
{
    // Callers may pass the result of a failed cast or lookup, as the popover handler can, so null
    // is simply ignored. Outside a navigation controller nothing happens either.
    if (!screen)
        return;
    if (auto navigation = navigationController())
        navigation->pushViewController(screen, true);
}

// The card's buttons.

void TRActivityDetailViewController::detailCellDidTriggerShowServiceInfo(TRActivityDetailCell* cell)
{
    (void)cell;
    auto screen = TRActivityServiceInfoViewController::make();
    // Hands over the record as cached by the last lookup; the match screen below does a fresh
    // lookup instead.
    screen->activity = _activity;
    pushScreen(screen);
}

void TRActivityDetailViewController::detailCellDidTriggerShowSponsorInfo(TRActivityDetailCell* cell)
{
    (void)cell;
    auto screen = TRActivitySponsorInfoViewController::make();
    screen->activity = _activity;
    pushScreen(screen);
}

void TRActivityDetailViewController::detailCellDidTriggerMatch(TRActivityDetailCell* cell)
{
    (void)cell;
    auto match = TRActivityMatchViewController::make();
    std::vector<std::string> candidates;
    if (auto stored = TRDataCenter::mainCenter()->activityWithIdentifier(_activityID)) {
        // The sign-up information is a dictionary keyed by user id, and only the keys are used:
        // entries under "7" and "9" give the candidates "7" and "9". If nothing is stored or the
        // value is no dictionary, the match screen opens with an empty list.
        auto joined = stored->joinMembersInfo();
        if (joined.isDictionary())
            for (auto& [id, value] : *joined.dictionary())
                candidates.push_back(id);
    }
    match->setCandidateUserIDs(candidates);
    match->setIsFromActivity(true);
    pushScreen(match);
}

void TRActivityDetailViewController::detailCellDidTriggerAlbum(TRActivityDetailCell* cell)
{
    (void)cell;
    // No control sends this: the card's picture tap does nothing. Kept as the album without an activity.
    pushScreen(TRAlbumTabBarController::make());
}

void TRActivityDetailViewController::trCommentHeaderViewDidTriggerComment(TRCommentHeaderView* view)
{
    (void)view;
    _thread->startComment();
}

std::shared_ptr<TRActivityDetailTitleCell> TRActivityDetailViewController::tableViewGenerateDetailTitleCell(UITableView* tableView, NSIndexPath indexPath)
{
    (void)indexPath;
    // The dynamic cast yields null both when the table has no such cell and when the cell is of
    // another type; the caller then gets null.
    auto cell = std::dynamic_pointer_cast<TRActivityDetailTitleCell>(tableView->dequeueReusableCellWithIdentifier(TRActivityDetailTitleCell::kReuseIdentifier));
    if (cell)
        cell->setDelegate(std::static_pointer_cast<TRCommentTitleCellDelegate>(self()));
    return cell;
}

void TRActivityDetailViewController::trPopoverViewDidSelectItemAtIndex(TRPopoverView* popover, long index)
{
    (void)popover;
    // Only the item at index 1 leads anywhere. Its screen is created by class name, so no header
    // is needed here, and a null result is dropped by pushScreen().
    if (index == 1)
        pushScreen(std::dynamic_pointer_cast<UIViewController>(ClassRegistry::make("TRActivityRoutineViewController")));
    _popoverView = nullptr;
}

void TRActivityDetailViewController::trPopoverViewDIdDismiss(TRPopoverView* popover)
{
    (void)popover;
    _popoverView = nullptr;
}

bool TRActivityDetailViewController::commentThreadDidPostComment(TRCommentThread& thread)
{
    (void)thread;
    refreshData();
    return true;
}

// Table.

long TRActivityDetailViewController::tableViewNumberOfRowsInSection(UITableView* tableView, long section)
{
    (void)tableView;
    // The card's row exists even before the activity is stored; its content arrives with the
    // reload after the reply.
    return section == 0 ? 1 : _thread->numberOfRows();
}

std::shared_ptr<TRActivityDetailCell> TRActivityDetailViewController::tableViewGenerateDetailCellAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    (void)indexPath;
    auto cell = std::dynamic_pointer_cast<TRActivityDetailCell>(tableView->dequeueReusableCellWithIdentifier(TRActivityDetailCell::kReuseIdentifier));
    if (!cell)
        cell = TRActivityDetailCell::make();
    cell->setDelegate(self());
    // The activity goes in before showLayout(), and the height is read only after both, because
    // the card's size depends on what it shows.
    cell->setActivity(_activity);
    cell->showLayout();
    return cell;
}

std::optional<CGFloat> TRActivityDetailViewController::tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    if (indexPath.section == 0) {
        // A table asks for a row's height before the row itself, so the card is built in full here
        // and kept. tableViewCellForRowAtIndexPath() then returns this same object, and the
        // measured height belongs to the card on screen.
        _detailCell = tableViewGenerateDetailCellAtIndexPath(tableView, indexPath);
        return _detailCell->cellHeight();
    }
    return _thread->heightForRow(*tableView, indexPath);
}

std::shared_ptr<UITableViewCell> TRActivityDetailViewController::tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    if (indexPath.section == 0) {
        // Builds a card only if no height pass has left one, for instance when the row is asked
        // for right after reloadCard() cleared it.
        if (!_detailCell)
            _detailCell = tableViewGenerateDetailCellAtIndexPath(tableView, indexPath);
        return _detailCell;
    }
    return _thread->cellForRow(*tableView, indexPath);
}

bool TRActivityDetailViewController::tableViewShouldHighlightRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    (void)tableView;
    // The card handles taps through its own buttons, so the row as a whole does not light up;
    // comment rows do.
    return indexPath.section != 0;
}

void TRActivityDetailViewController::tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    // Comment rows are left entirely to the thread; for any other row the selection is just
    // cleared.
    if (indexPath.section == 1) {
        _thread->didSelectRow(*tableView, indexPath);
        return;
    }
    tableView->deselectRowAtIndexPath(indexPath, true);
}

std::shared_ptr<UIView> TRActivityDetailViewController::tableViewViewForHeaderInSection(UITableView* tableView, long section)
{
    (void)tableView;
    if (section != 1)
        return nullptr;
    // The thread builds the header but taps on it come back to this screen, in
    // trCommentHeaderViewDidTriggerComment(), which asks the thread to start a comment.
    return _thread->makeHeaderView(shared_from_this(), self());
}

std::optional<CGFloat> TRActivityDetailViewController::tableViewHeightForHeaderInSection(UITableView* tableView, long section)
{
    (void)tableView;
    // Only the comment section has a header; the 0 keeps an empty gap from appearing above the
    // card.
    return section == 1 ? 40 : 0;
}

std::shared_ptr<UIView> TRActivityDetailViewController::tableViewViewForFooterInSection(UITableView* tableView, long section)
{
    (void)tableView;
    if (section != 1)
        return nullptr;
    // The strip closes the rounded comment block. Its image is inset by 16 points on both sides
    // (16 + 288 + 16 = 320), and the height of 10 must agree with
    // tableViewHeightForFooterInSection().
    auto footer = UIView::make(CGRect { 0, 0, 320, 10 });
    footer->setBackgroundColor(UIColor::clearColor());
    auto bottom = UIImageView::make(CGRect { 16, 0, 288, 10 });
    // The caps hold the first 12 points from the left and 8 from the top at their size, so the
    // rounded corners keep their shape when the image is widened to 288.
    if (auto image = UIImage::imageNamed("round_bg_bottom.png"))
        bottom->setImage(image->stretchableImageWithLeftCapWidth(12, 8));
    // Dividing by 255.0 keeps this in floating point: 236 / 255.0 is about 0.925, while 236 / 255
    // would be 0.
    bottom->setBackgroundColor(UIColor::colorWithRed(236 / 255.0, 232 / 255.0, 215 / 255.0, 1));
    footer->addSubview(bottom);
    return footer;
}

std::optional<CGFloat> TRActivityDetailViewController::tableViewHeightForFooterInSection(UITableView* tableView, long section)
{
    (void)tableView;
    // Has to match the height of the view made in tableViewViewForFooterInSection().
    return section == 1 ? 10 : 0;
}

// Replies.

void TRActivityDetailViewController::trGetActivityInfoRequestDidReceiveJsonObject(TRGetActivityInfoRequest& request, const Value& body)
{
    // The closure takes its own copy of `body`, as it runs later on the main queue, when the
    // caller's reference may no longer be valid. The other handlers that store something do the
    // same.
    onMain(
        request,
        [body](TRActivityDetailViewController&) {
            auto center = TRDataCenter::mainCenter();
            center->newActivityWithJsonObject(body);
            center->saveContext();
        },
        [](TRActivityDetailViewController& self, Sent&) {
            // The record may be new: show it on the card and the toolbar.
            self.updateToolBar();
            // Follows updateToolBar() on purpose: that call renews _activity, and the new card is
            // built from it.
            self.reloadCard();
        });
}

void TRActivityDetailViewController::trConcernActivityRequestSucceedWithJsonObject(TRConcernActivityRequest& request, const Value& body)
{
    onMain(
        request,
        [body](TRActivityDetailViewController& self) {
            // An unusable reply, or an activity that is not stored, leaves the data unchanged. The
            // `show` step still runs and redraws the toolbar from what is stored.
            if (!body.isDictionary())
                return;
            auto center = TRDataCenter::mainCenter();
            auto activity = center->activityWithIdentifier(self._activityID);
            if (!activity)
                return;
            std::string me = TRUtility::loggedinUserID();
            // The server's answer decides, not the local state: true adds the logged-in user to
            // the followers, false removes them. The label is then recounted from the store rather
            // than adjusted by one.
            if (body["concern"].boolValue())
                activity->addFollowMemberWithUserID(me);
            else
                activity->removeFollowMemberWithUserID(me);
            center->saveContext();
        },
        [](TRActivityDetailViewController& self, Sent&) { self.updateToolBar(); });
}

void TRActivityDetailViewController::trJoinActivityRequestSucceedWithJsonObject(TRJoinActivityRequest& request, const Value& body)
{
    onMain(
        request,
        [body](TRActivityDetailViewController& self) {
            if (!body.isDictionary())
                return;
            auto center = TRDataCenter::mainCenter();
            auto activity = center->activityWithIdentifier(self._activityID);
            if (!activity)
                return;
            std::string me = TRUtility::loggedinUserID();
            // Unlike the follow reply, no field of the body is read here; a dictionary counts as
            // success and the local state is flipped. A user not yet among the joiners is added,
            // and one already there is taken out.
            if (activity->joinMembersContainsUserID(me))
                activity->removeJoinMemberWithUserID(me);
            else
                activity->addJoinMemberWithUserID(me);
            center->saveContext();
        },
        [](TRActivityDetailViewController& self, Sent&) { self.updateToolBar(); });
}

void TRActivityDetailViewController::trActivityInviteRequestDidReceiveJsonObject(TRActivityInviteRequest& request, const Value& body)
{
    (void)body;
    // Nothing is stored for an invitation, so the reply only confirms it; the body is not looked
    // at.
    onMain(request, [](TRActivityDetailViewController&, Sent&) { alert("发送邀请成功"); });
}

void TRActivityDetailViewController::trUploadActivityImageRequestDidReceiveJsonObject(TRUploadActivityImageRequest& request, const Value& body)
{
    (void)body;
    onMain(request, [](TRActivityDetailViewController&, Sent&) { alert("上传成功"); });
}

void TRActivityDetailViewController::trAddActivityRequestDidReceiveJsonObject(TRAddActivityRequest& request, const Value&)
{
    onMain(request, [](TRActivityDetailViewController&, Sent&) { alert("上传成功"); });
}

bool TRActivityDetailViewController::trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error)
{
    (void)error;
    // All the data requests of this screen fail through this one method, so the message is picked
    // by the Kind that send() recorded.
    onMain(request, [](TRActivityDetailViewController&, Sent& pending) {
        switch (pending.kind) {
        case Kind::Concern:
            alert("网络不可用，关注失败！");
            break;
        case Kind::Join:
            alert("网络不可用，参加失败!");
            break;
        case Kind::Invite:
            alert("网络不可用，邀请失败!");
            break;
        case Kind::Attach:
            alert("网络不可用，上传图片失败!");
            break;
        // A failed load of the activity gets no message and leaves the screen showing what is
        // already stored. File uploads report their failures through
        // trUploadRequestFailedWithError() instead.
        default:
            break;
        }
    });
    return true;
}
