/*
 * Shows one post with its pinned comments and its comment thread, and keeps them in step with the
 * service. The stored post is shown first; the first appearance then requests the detail, whose
 * reply is written to the store, read back by id and drawn, after which the thread is refreshed.
 * Following and pinning change nothing locally: their replies start the same detail request again.
 * Replies and failures go through onMain, which separates work on the store from work on the
 * screen. Section 0 is the card, section 1 the pinned comments and section 2 the thread, whose
 * rows are left to `_thread`.
 */
#include "ViewController/Function/TRHelpDetailViewController.h"

#include "DataModel/TRDataCenter.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIWindow.h"
#include "Shell/NSIndexPath+StringForCollection.h"
#include "Shell/TRUtility.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Function/TRFunctionLook.h"

#include <algorithm>

TARVO_REGISTER_CLASS(TRHelpDetailViewController, UIViewController);

namespace {
constexpr const char* kTopCommentCellIdentifier = "TRTopCommentCellIdentifier";

void alert(const std::string& message)
{
    UIAlertView::make("信息", message, {}, "确定")->show();
}
}

std::shared_ptr<TRHelpDetailViewController> TRHelpDetailViewController::make()
{
    auto controller = std::shared_ptr<TRHelpDetailViewController>(new TRHelpDetailViewController());
    controller->initWithNibName("TRHelpDetailViewController");
    return controller;
}

TRHelpDetailViewController::~TRHelpDetailViewController()
{
    // The thread is made in viewDidLoad, so it is still null when the view was never loaded.
    if (_thread)
        _thread->removeKeyboardObservers();
}

std::vector<std::shared_ptr<TRURLRequest>> TRHelpDetailViewController::allRequests() const
{
    return _pending.requests();
}

std::shared_ptr<Help> TRHelpDetailViewController::lookUpHelp() const
{
    auto center = TRDataCenter::mainCenter();
    // The same id is looked up among discussions or help posts depending on `isDiscuss`, so both
    // must be set before the view loads.
    return isDiscuss ? center->discussionWithIdentifier(helpID) : center->helpWithIdentifier(helpID);
}

void TRHelpDetailViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRHelpDetailViewController>(sharedController());
    // May be null when the post is not in the store yet. The screen is built all the same, and the
    // reply to the first detail request fills it in.
    _help = lookUpHelp();
    _enableSticky = _help && TRFunctionLook::text(_help->userId()) == TRUtility::loggedinUserID();
    // The thread is keyed by the id the screen was opened with, so a post not stored yet still
    // loads and takes its comments.
    _thread = TRCommentThread::make(isDiscuss ? TRCommentThreadSettings::discussion() : TRCommentThreadSettings::helpPost(), helpID);
    // The thread reports posted comments and cells about to be shown back to this screen through
    // the delegate.
    _thread->setDelegate(std::static_pointer_cast<TRCommentThreadDelegate>(self));
    CGFloat screenHeight = UIScreen::mainScreen()->bounds().size.height;
    _tableView = TRCommentThread::makeTableView(screenHeight);
    _tableView->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
    _tableView->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    _tableView->setFrame(CGRectMake(0, 64, 320, screenHeight - 64));
    view()->addSubview(_tableView);
    _thread->attach(view(), _tableView);
    _thread->setupDataWithLimit(_thread->commentCount());

    TRScreenChrome::setupNavigationBar(*this, isDiscuss ? "翎澜论剑" : "需求详情");
    TRScreenChrome::setBackButton(self, &TRHelpDetailViewController::back);
    TRScreenChrome::setupBackground(*this);

    // Both nibs are registered before the first dequeue below, which takes the card from the table
    // once and keeps it for the life of the screen.
    _tableView->registerNib(UINib::nibWithNibName("TRHelpDetailCell"), TRHelpDetailCell::kReuseIdentifier);
    _tableView->registerNib(UINib::nibWithNibName("TRCommentCell"), kTopCommentCellIdentifier);
    _helpDetailCell = std::dynamic_pointer_cast<TRHelpDetailCell>(_tableView->dequeueReusableCellWithIdentifier(TRHelpDetailCell::kReuseIdentifier));
    if (!_helpDetailCell)
        _helpDetailCell = TRHelpDetailCell::make();
    _helpDetailCell->setDelegate(std::static_pointer_cast<TRHelpDetailCellDelegate>(self));
    // The header view does not exist yet at this point, which is why updateCard checks for it.
    updateCard();

    _headerView = _thread->makeHeaderView(self, std::static_pointer_cast<TRCommentHeaderViewDelegate>(self));

    _thread->setupInputToolbar();
    _thread->setupGesture();
    _thread->addKeyboardObservers();
}

void TRHelpDetailViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // The view appears again when a pushed form is closed. The flag limits the automatic request
    // to the first appearance; later ones come from replies and posted comments.
    if (!_hasRequestData) {
        _hasRequestData = true;
        refreshHelpInfo();
    }
}

void TRHelpDetailViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

void TRHelpDetailViewController::updateCard()
{
    // With a null post the card keeps its old content, while the follow count in the header drops
    // to 0.
    _helpDetailCell->help = _help;
    _helpDetailCell->updateCellContent();
    if (_headerView) {
        _headerView->setFollowCount(_help ? static_cast<long>(TRFunctionLook::number(_help->attentionNum())) : 0);
        _headerView->updateViewContent();
    }
}

// ---- Requests ----

void TRHelpDetailViewController::send(const std::shared_ptr<TRURLRequest>& request, Kind kind, bool showsHUD)
{
    // The delegate is set before the request goes out, so a reply finds its receiver. The kind
    // travels with the request and tells the failure handler which action went wrong.
    request->setDelegate(std::static_pointer_cast<TRGetHelpDetailInfoRequestDelegate>(
        std::static_pointer_cast<TRHelpDetailViewController>(sharedController())));
    _pending.send(request, showsHUD, kind);
}

void TRHelpDetailViewController::onMain(const TRURLRequest& request, std::function<void(TRHelpDetailViewController&, Pending::Entry&)> work)
{
    // The short form is for replies that have nothing to write to the store.
    onMain(request, nullptr, std::move(work));
}

void TRHelpDetailViewController::onMain(const TRURLRequest& request,
    std::function<void(TRHelpDetailViewController&)> store,
    std::function<void(TRHelpDetailViewController&, Pending::Entry&)> show)
{
    // Handed a weak pointer, so waiting work does not by itself keep the screen alive. The store
    // step and the screen step stay separate functions, because the store has to be written even
    // where there is no screen left to update.
    Pending::onMain(
        std::weak_ptr<TRHelpDetailViewController>(
            std::static_pointer_cast<TRHelpDetailViewController>(sharedController())),
        &TRHelpDetailViewController::_pending, request,
        [store = std::move(store)](TRHelpDetailViewController& self, Pending::Entry& pending) {
            // Compared by identity, so the reply to another request leaves a running deletion
            // marked. Failures come through here too, which allows a new attempt after a failed
            // deletion.
            if (pending.request == self._deleteReq)
                self._deleteReq.reset();
            if (store)
                store(self);
        },
        std::move(show));
}

void TRHelpDetailViewController::refreshHelpInfo()
{
    auto request = TRGetHelpDetailInfoRequest::make();
    request->setHelpID(helpID);
    request->setIsDiscuss(isDiscuss);
    send(request, Kind::Detail, false);
}

void TRHelpDetailViewController::trGetHelpDetailInfoRequestDidReceiveHelpInfo(TRGetHelpDetailInfoRequest& request, const Value& helpInfo)
{
    // Copied into the closure, because the work may run after this callback has returned and the
    // reference has ended.
    Value body = helpInfo;
    onMain(
        request,
        [body](TRHelpDetailViewController& self) {
            auto center = TRDataCenter::mainCenter();
            if (auto stored = center->newHelpWithJsonObject(body)) {
                // The title and type texts branch on this flag, so it has to be right before the
                // card is drawn.
                stored->setIsDiscuss(self.isDiscuss);
                if (self.isDiscuss)
                    for (auto& comment : stored->topCommentList())
                        comment->setTopicType(Comment::topicStringForTopicType(4));
            }
            // The record and its changes are saved before the screen step reads the post back by
            // id.
            center->saveContext();
        },
        [](TRHelpDetailViewController& self, Pending::Entry&) {
            // Read back from the store rather than handed over from the first step, so the screen
            // shows what was stored. A body that gave no record leaves whatever was stored before.
            self._help = self.lookUpHelp();
            // The owner may pin once the post is known, also when it came after the screen opened.
            self._enableSticky
                = self._help && TRFunctionLook::text(self._help->userId()) == TRUtility::loggedinUserID();
            // The card comes first because the reload asks it for its height. The thread's cell
            // cache is emptied before the reload so that old cells are not used again, and the new
            // comments are fetched last.
            self.updateCard();
            self._thread->clearCellCache();
            self._tableView->reloadData();
            self._thread->refreshComments();
        });
}

void TRHelpDetailViewController::trCommentHeaderViewDidTriggerFollow(TRCommentHeaderView* view)
{
    (void)view;
    // The member's own post is refused here without a request. When the post is not known yet the
    // check cannot tell, and the request is sent.
    if (_help && TRFunctionLook::text(_help->userId()) == TRUtility::loggedinUserID()) {
        alert("无法关注自己");
        return;
    }
    auto request = TRAddHelpFocusRequest::make();
    request->setHelpID(helpID);
    request->setIsDiscuss(isDiscuss);
    send(request, Kind::Follow, false);
}

void TRHelpDetailViewController::trAddHelpFocusRequestDidReceiveJsonObject(TRAddHelpFocusRequest& request, const Value& jsonObject)
{
    (void)jsonObject;
    // The reply's content is not used: the new follow count arrives with the detail that is
    // requested now.
    onMain(request, [](TRHelpDetailViewController& self, Pending::Entry&) { self.refreshHelpInfo(); });
}

void TRHelpDetailViewController::pin(TRCommentCell* cell)
{
    // A cell without a comment has nothing to pin.
    if (!cell || !cell->comment())
        return;
    // The comment is looked up again by its id, and nothing is sent when the store no longer has
    // it.
    auto comment = TRDataCenter::mainCenter()->commentWithIdentifier(TRFunctionLook::text(cell->comment()->identifier()));
    if (!comment)
        return;
    // Pinning and unpinning send the same request, with no direction in it. The screen learns the
    // outcome from the pinned list in the detail fetched afterwards.
    auto request = TRTopCommentRequest::make();
    request->setHelpID(helpID);
    request->setCommentID(TRFunctionLook::text(comment->identifier()));
    request->setIsDiscuss(isDiscuss);
    send(request, Kind::Pin, true);
}

void TRHelpDetailViewController::trCommentCellDidMakeSticky(TRCommentCell* cell) { pin(cell); }

void TRHelpDetailViewController::trCommentCellDidCancelSticky(TRCommentCell* cell) { pin(cell); }

void TRHelpDetailViewController::trTopCommentRequestDidReceiveJsonObject(TRTopCommentRequest& request, const Value& jsonObject)
{
    (void)jsonObject;
    onMain(request, [](TRHelpDetailViewController& self, Pending::Entry&) { self.refreshHelpInfo(); });
}

void TRHelpDetailViewController::trHelpDetailCellDidTriggerDelete(TRHelpDetailCell* cell)
{
    (void)cell;
    // A second tap while a deletion is running is ignored. The mark is taken away in onMain, on
    // success and on failure.
    if (_deleteReq)
        return;
    // The stored post goes only once the service has removed it.
    auto request = TRDeleteHelpPostRequest::make();
    request->setHelpID(helpID);
    request->setIsDiscuss(isDiscuss);
    // Set before sending, so the mark already stands when the reply is matched against it.
    _deleteReq = request;
    send(request, Kind::Delete, false);
    // The service's removal must reach the store even when the member has left the post.
    _pending.holdOwnerUntilReply(request.get(), sharedController());
}

void TRHelpDetailViewController::trDeleteHelpPostRequestDidReceiveJsonObject(TRDeleteHelpPostRequest& request, const Value& jsonObject)
{
    (void)jsonObject;
    onMain(
        request,
        [](TRHelpDetailViewController& self) {
            // Uses the same split by `isDiscuss` as lookUpHelp, so the record removed is the one
            // this screen shows.
            auto center = TRDataCenter::mainCenter();
            if (self.isDiscuss)
                center->deleteDiscussionWithIdentifier(self.helpID);
            else
                center->deleteHelpWithIdentifier(self.helpID);
            center->saveContext();
            // Dropped together with the record, so the screen no longer holds a post that has been
            // deleted.
            self._help.reset();
        },
        [](TRHelpDetailViewController& self, Pending::Entry&) { self.closeDeletedPost(); });
}

// The post's screens go: back to the screen under the detail, with whatever the member opened on
// top of it (its edit form), wherever the stack stands; never a screen below.
void TRHelpDetailViewController::closeDeletedPost()
{
    auto navigation = navigationController();
    if (!navigation)
        return;
    auto stack = navigation->viewControllers();
    auto self = sharedController();
    auto at = std::find(stack.begin(), stack.end(), self);
    // Nothing is popped when this screen has already left the stack, or when it is the root and
    // has no screen under it. The second check also protects the step back to `at - 1`.
    if (at == stack.end() || at == stack.begin())
        return;
    // With the stack list, detail, edit form, this screen is at index 1, so the pop goes to index
    // 0 and takes the form along.
    navigation->popToViewController(*(at - 1), true);
}

bool TRHelpDetailViewController::trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error)
{
    (void)error;
    // No store step is passed, so a failure leaves the stored post and its comments untouched.
    onMain(request, [](TRHelpDetailViewController&, Pending::Entry& pending) {
        switch (pending.extra) {
        // A failed detail request stays silent, and the content already on screen remains.
        case Kind::Detail:
            break;
        case Kind::Follow:
            alert("操作失败");
            break;
        case Kind::Pin:
        case Kind::Delete:
            alert("网络不可用，操作失败");
            break;
        }
    });
    return true;
}

// ---- Editing, posting ----

void TRHelpDetailViewController::trHelpDetailCellDidTriggerEdit(TRHelpDetailCell* cell)
{
    (void)cell;
    auto form = TRHelpEditViewController::make("TRHelpEditViewController");
    form->helpID = helpID;
    // 2 marks a discussion; for a help post the form keeps its own default.
    if (isDiscuss)
        form->helpType = 2;
    form->setDelegate(std::static_pointer_cast<TRHelpPostViewControllerDelegate>(
        std::static_pointer_cast<TRHelpDetailViewController>(sharedController())));
    if (auto navigation = navigationController())
        navigation->pushViewController(form, true);
}

void TRHelpDetailViewController::trHelpPostViewControllerSuccedPostHelp(TRHelpPostViewController* form, const std::optional<std::string>& savedID)
{
    (void)form;
    (void)savedID;
    // The edited post is read from the store under the same id, so the id passed in is not needed
    // and no request is sent.
    _help = lookUpHelp();
    updateCard();
    // Makes the table ask for the card's height again, since the edited text may be longer or
    // shorter.
    _tableView->reloadData();
}

void TRHelpDetailViewController::postDiscussion()
{
    auto form = TRHelpPostViewController::make("TRHelpPostViewController");
    // This form gets no delegate here, so a new discussion does not come back to this screen,
    // which stays on its own post.
    form->helpType = 2;
    if (auto navigation = navigationController())
        navigation->pushViewController(form, true);
}

// ---- Thread ----

void TRHelpDetailViewController::trCommentHeaderViewDidTriggerComment(TRCommentHeaderView* view)
{
    (void)view;
    _thread->startComment();
}

bool TRHelpDetailViewController::commentThreadDidPostComment(TRCommentThread& thread)
{
    (void)thread;
    // The post's reply brings its counts, then the thread.
    refreshHelpInfo();
    return true;
}

void TRHelpDetailViewController::commentThreadWillShowCell(TRCommentThread& thread, TRCommentCell& cell, NSIndexPath indexPath)
{
    (void)thread;
    (void)indexPath;
    // Cells are reused, so the flag is set each time. Rows of the thread do not count as pinned;
    // pinned ones are drawn in section 1 with the flag on.
    cell.setIsSticky(false);
    cell.setEnableSticky(_enableSticky);
    cell.setDelegate(std::static_pointer_cast<TRCommentCellDelegate>(std::static_pointer_cast<TRHelpDetailViewController>(sharedController())));
}

// ---- Table ----

std::vector<std::shared_ptr<Comment>> TRHelpDetailViewController::pinnedComments() const
{
    // Before the post is known the list is empty, which leaves section 1 without rows.
    return _help ? _help->topCommentList() : std::vector<std::shared_ptr<Comment>> {};
}

long TRHelpDetailViewController::tableViewNumberOfRowsInSection(UITableView* tableView, long section)
{
    (void)tableView;
    switch (section) {
    case 0:
        return 1;
    case 1:
        // The list is taken once, when the rows are counted, and the cells and heights are read
        // from this copy. A pinned list that changes in the store then cannot disagree with the
        // row count before the next reload.
        _pinned = pinnedComments();
        return static_cast<long>(_pinned.size());
    default:
        return _thread->numberOfRows();
    }
}

std::shared_ptr<TRCommentCell> TRHelpDetailViewController::pinnedCell(UITableView& tableView, NSIndexPath indexPath)
{
    // Guards the index into `_pinned`; the height method turns the null into 0.
    if (indexPath.row < 0 || indexPath.row >= static_cast<long>(_pinned.size()))
        return nullptr;
    // Pinned cells have their own reuse identifier, registered in viewDidLoad, so they are not
    // mixed with the thread's cells and their different setup.
    auto cell = std::dynamic_pointer_cast<TRCommentCell>(tableView.dequeueReusableCellWithIdentifier(kTopCommentCellIdentifier));
    if (!cell)
        cell = TRCommentCell::make(UITableViewCellStyleDefault, kTopCommentCellIdentifier);
    cell->setBackgroundColor(UIColor::clearColor());
    cell->setIsSticky(true);
    cell->setEnableSticky(_enableSticky);
    cell->setComment(_pinned[size_t(indexPath.row)]);
    if (auto image = UIImage::imageNamed("bg_paper_card"))
        cell->setCellBackgroundImage(image->resizableImageWithCapInsets(UIEdgeInsets { 12, 12, 12, 12 }, UIImageResizingModeStretch));
    cell->setDelegate(std::static_pointer_cast<TRCommentCellDelegate>(std::static_pointer_cast<TRHelpDetailViewController>(sharedController())));
    // Comes last, after the comment, the flags and the card image are in place, so that the layout
    // takes them into account.
    cell->showLayout();
    return cell;
}

std::shared_ptr<UITableViewCell> TRHelpDetailViewController::tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    switch (indexPath.section) {
    case 0:
        // The one kept cell is returned each time, so its content changes through updateCard and
        // not through reuse.
        return _helpDetailCell;
    case 1:
        return pinnedCell(*tableView, indexPath);
    default:
        return _thread->cellForRow(*tableView, indexPath);
    }
}

std::optional<CGFloat> TRHelpDetailViewController::tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    switch (indexPath.section) {
    case 0:
        // Reads the frames left by the last updateCard, which is why the card is updated before
        // each reload that follows a change of the post.
        return _helpDetailCell->cellHeight();
    case 1: {
        // A complete cell is filled and laid out just to be measured, so the height comes from the
        // same setup as the row that is shown.
        auto cell = pinnedCell(*tableView, indexPath);
        return cell ? cell->cellHeight() : 0;
    }
    default:
        return _thread->heightForRow(*tableView, indexPath);
    }
}

std::optional<CGFloat> TRHelpDetailViewController::tableViewHeightForHeaderInSection(UITableView* tableView, long section)
{
    (void)tableView;
    return section == 2 ? 40 : 0;
}

std::optional<CGFloat> TRHelpDetailViewController::tableViewHeightForFooterInSection(UITableView* tableView, long section)
{
    (void)tableView;
    (void)section;
    // Matches the height of the footer view built below, which leaves a gap of 10 points after
    // each section.
    return 10;
}

std::shared_ptr<UIView> TRHelpDetailViewController::tableViewViewForHeaderInSection(UITableView* tableView, long section)
{
    (void)tableView;
    if (section != 2)
        return nullptr;
    if (_headerView) {
        _headerView->setType(2);
        // The count is set here as well as in updateCard, so the header is up to date whenever the
        // table asks for it.
        _headerView->setFollowCount(_help ? static_cast<long>(TRFunctionLook::number(_help->attentionNum())) : 0);
        _headerView->updateViewContent();
    }
    return _headerView;
}

std::shared_ptr<UIView> TRHelpDetailViewController::tableViewViewForFooterInSection(UITableView* tableView, long section)
{
    (void)tableView;
    auto footer = UIView::make(CGRectMake(0, 0, 320, 10));
    footer->setBackgroundColor(UIColor::clearColor());
    // Only the thread gets a visible footer, the rounded lower edge of its paper. At x 16 and 288
    // wide it leaves 16 points on either side of the 320 wide view; the other sections get a clear
    // gap.
    if (section == 2) {
        auto image = UIImageView::make(CGRectMake(16, 0, 288, 10));
        if (auto bottom = UIImage::imageNamed("round_bg_bottom.png"))
            image->setImage(bottom->stretchableImageWithLeftCapWidth(12, 8));
        image->setBackgroundColor(TRFunctionLook::paperColor());
        footer->addSubview(image);
    }
    return footer;
}

void TRHelpDetailViewController::tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    // The card and the pinned comments do nothing on a tap except lose their selection; rows of
    // the thread are handled by `_thread`.
    if (indexPath.section != 2) {
        tableView->deselectRowAtIndexPath(indexPath, true);
        return;
    }
    _thread->didSelectRow(*tableView, indexPath);
}
