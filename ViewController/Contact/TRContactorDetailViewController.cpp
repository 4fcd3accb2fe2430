/*
 * Shows one member's profile in a two-section table, lets the editable one be changed and saved,
 * lets the read-only one be followed, and replaces the avatar. The cells and the pushed pickers
 * share a single `user` record, read from the data center that setupData() picks. Changes are
 * saved locally first, and sendUpdate() then tells the server. Reply handlers move to the main
 * queue before touching the screen and hold it weakly, as it may be gone by then. The `_saves`
 * counter ties these paths together: each local change raises it, and a refresh sent before the
 * latest one is dropped on arrival.
 */
#include "ViewController/Contact/TRContactorDetailViewController.h"

#include "Networking/TRReplyEnvelope.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/RunLoop/VirtualTimer.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "Shell/TRUtility.h"
#include "ViewController/Activity/TRTrendViewController.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Contact/TRContactorAvatar.h"
#include "ViewController/Contact/TRContactsViewController.h"
#include "Widgets/HDProgressHUD.h"

#include <algorithm>
#include <utility>

TARVO_REGISTER_CLASS(TRContactorDetailViewController, UIViewController);

namespace {

constexpr CGFloat kCardHeight = 156;
constexpr CGFloat kHeaderHeight = 22;

bool truthy(const Value& value) { return value.boolValue(); }

void failureAlert(const std::weak_ptr<UIViewController>& screen)
{
    TRScreenChrome::replyAlert(screen, "信息", "网络不可用，更新失败!");
}

void uploadFailureAlert(const std::weak_ptr<UIViewController>& screen)
{
    TRScreenChrome::replyAlert(screen, "失败", "网络不可用，请求失败");
}

} // namespace

std::shared_ptr<TRContactorDetailViewController> TRContactorDetailViewController::make()
{
    auto controller = std::shared_ptr<TRContactorDetailViewController>(new TRContactorDetailViewController());
    controller->initWithNibName("TRContactorDetailViewController");
    return controller;
}

// Profile refreshes are kept in this list until they are answered. Detaching those still under way
// means a late reply has no destroyed screen to call.
TRContactorDetailViewController::~TRContactorDetailViewController()
{
    for (auto& request : _allRequsets)
        request->setDelegate({});
}

std::shared_ptr<TRContactorDetailViewController> TRContactorDetailViewController::self()
{
    return std::static_pointer_cast<TRContactorDetailViewController>(sharedController());
}

// The order matters: setupData() has to run before setupNavigationBar(), because the title of the
// follow button is read from `user`.
void TRContactorDetailViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    _hasRequestContactor = false;
    _allRequsets.clear();
    TRScreenChrome::setupBackground(*this);
    setupData();
    setupNavigationBar();
    setupTableView();
}

// The first appearance sends the refresh and leaves the table to the reply. Later ones, such as
// the return from a picker, redraw the rows, since the picker may have changed the record.
void TRContactorDetailViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    if (!_hasRequestContactor) {
        refreshContactor();
        _hasRequestContactor = true;
        return;
    }
    // The exchange comes first in the condition, so the flag is cleared whether or not the record
    // is read again. If the picker left unsaved changes, the edited record stays on screen and the
    // postponed re-read is dropped.
    if (std::exchange(_rereadOnReturn, false) && !dataCenter->managedObjectContext()->hasChanges()) {
        setupData();
        showRightTitle();
    }
    if (auto table = tableView.lock())
        table->reloadData();
}

// On an editable profile each call makes a new scratch copy, and `user` then points into that one,
// so edits not yet saved vanish from the screen. The two callers that run after loading check for
// unsaved changes first.
void TRContactorDetailViewController::setupData()
{
    // The own profile edits a scratch copy that reaches the shared store only when saved.
    dataCenter = _isEditable ? TRDataCenter::make() : TRDataCenter::mainCenter();
    user = dataCenter->userWithIdentifier(_userID);
}

// An editable profile gets a save button and returns early. A read-only one gets the follow
// button, whose title depends on the record.
void TRContactorDetailViewController::setupNavigationBar()
{
    auto me = self();
    TRScreenChrome::setupNavigationBar(*this, "详细资料");
    TRScreenChrome::setBackButton(me, &TRContactorDetailViewController::back);
    if (_isEditable) {
        TRScreenChrome::setFunctionButton(me, "保存", &TRContactorDetailViewController::save);
        return;
    }
    auto button = TRScreenChrome::barButton("", "button_title_function");
    button->setFrame(CGRectMake(0, 0, 40, 31));
    button->addTarget(me, &TRContactorDetailViewController::follow, UIControlEventTouchUpInside);
    auto item = TRScreenChrome::barButtonItem(button);
    if (auto holder = item->customView()) {
        holder->setFrame(CGRectMake(0, 0, 40, 31));
        // A bounds origin of -5 shifts the holder's content down: something placed at y 0 inside
        // it is drawn at 0 - (-5) = 5.
        holder->setBounds(CGRectMake(0, -5, 40, 31));
    }
    navigationItem()->setRightBarButtonItem(item);
    // Has to be set before showRightTitle(), which reaches the button through this weak pointer.
    rightButton = button;
    showRightTitle();
}

// The title names what a tap will do, not the present state: a followed member shows "取消", another
// one "关注". A missing record counts as not followed. On an editable profile `rightButton` was not
// set, so nothing happens.
void TRContactorDetailViewController::showRightTitle()
{
    if (auto button = rightButton.lock())
        button->setTitle(user && truthy(user->isSpecial()) ? "取消" : "关注", UIControlStateNormal);
}

// Uses the table from the nib if there is one and otherwise builds it below the top 64 points: a
// view of 320 by 568 gets a table at y 64 with a height of 504.
void TRContactorDetailViewController::setupTableView()
{
    auto table = tableView.lock();
    if (!table) {
        CGSize size = view()->bounds().size;
        auto made = UITableView::make(CGRectMake(0, 64, size.width, size.height - 64), UITableViewStylePlain);
        view()->addSubview(made);
        tableView = made;
        table = made;
    }
    auto me = self();
    table->setBackgroundColor(UIColor::clearColor());
    table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    table->setContentInset(UIEdgeInsetsMake(10, 0, 0, 0));
    table->registerNib(UINib::nibWithNibName("TRContactorDetailMainCell"), TRContactorDetailMainCellIdentifier);
    // This choice has to match the identifier picked in tableViewHeightForRowAtIndexPath(). With a
    // mismatch the dequeue there finds no cell and the detail row gets height 0.
    if (_isEditable)
        table->registerNib(UINib::nibWithNibName("TRContactorEditableDetailCell"), TRContactorEditableDetailCellIdentifier);
    else
        table->registerNib(UINib::nibWithNibName("TRContactorDetailCell"), TRContactorDetailCellIdentifier);
    table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(me));
    table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(me));
}

void TRContactorDetailViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

// ---- Table ----

long TRContactorDetailViewController::numberOfSectionsInTableView(UITableView*) { return 2; }

// One row in each section: section 0 holds the card and section 1 the detail cell, so the code
// below tells the rows apart by section alone.
long TRContactorDetailViewController::tableViewNumberOfRowsInSection(UITableView*, long) { return 1; }

std::shared_ptr<UITableViewCell> TRContactorDetailViewController::tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    if (indexPath.section == 0) {
        auto card = std::dynamic_pointer_cast<TRContactorDetailMainCell>(
            table->dequeueReusableCellWithIdentifier(TRContactorDetailMainCellIdentifier, indexPath));
        // The mode and the delegate are set ahead of setUser(), because a reused card may still
        // hold those of an earlier use.
        card->isEditable = _isEditable;
        card->delegate = std::static_pointer_cast<TRContactorDetailMainCellDelegate>(self());
        card->setUser(user);
        return card;
    }
    // The detail cell was already filled when its height was measured, and that same cell is
    // returned here. If no height was asked for yet, the call below fills it; its result is not
    // needed.
    if (!detailCell)
        tableViewHeightForRowAtIndexPath(table, indexPath);
    return detailCell;
}

// The detail row is as tall as its content, so a real cell must be filled before it can be
// measured. That cell is kept in `detailCell` for the cell request that follows, and each call
// replaces the one kept before. The card has a fixed height and needs none of this.
std::optional<CGFloat> TRContactorDetailViewController::tableViewHeightForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    if (indexPath.section == 0)
        return kCardHeight;
    const char* identifier = _isEditable ? TRContactorEditableDetailCellIdentifier : TRContactorDetailCellIdentifier;
    // The form without an index path is used on purpose: in UIKit the other form asks for the
    // row's height, which would lead straight back into this method.
    auto cell = std::dynamic_pointer_cast<TRContactorDetailCell>(table->dequeueReusableCellWithIdentifier(identifier));
    if (!cell)
        return 0;
    // prepare() comes before setUser(), and calculateHeight() comes last, as it depends on the
    // tags of the record just set.
    cell->prepare();
    cell->setUser(user);
    cell->delegate = std::static_pointer_cast<TRContactorDetailCellDelegate>(self());
    cell->tableView = tableView;
    detailCell = cell;
    return cell->calculateHeight();
}

std::optional<CGFloat> TRContactorDetailViewController::tableViewHeightForHeaderInSection(UITableView*, long section)
{
    // Section 0 has no header, so its height is 0 here and its view is null in the method below.
    // The two answers must stay in step.
    return section == 0 ? 0 : kHeaderHeight;
}

std::shared_ptr<UIView> TRContactorDetailViewController::tableViewViewForHeaderInSection(UITableView*, long section)
{
    if (section == 0)
        return nullptr;
    // Falls back to a header built in code when the nib yields none. Such a header may come
    // without a label, which is why the label is tested as well.
    auto header = UINib::firstObject<TRContactSectionHeaderView>(UINib::loadNibNamed("TRContactSectionHeaderView", nullptr));
    if (!header)
        header = TRContactSectionHeaderView::make();
    if (auto label = header->label.lock()) {
        label->setText("详细资料");
        label->setFont(UIFont::systemFontOfSize(12));
        label->sizeToFit();
    }
    return header;
}

void TRContactorDetailViewController::scrollViewWillBeginDragging(UIScrollView*)
{
    // Empty until the first height pass has stored a cell.
    if (detailCell)
        detailCell->resignAll();
}

// ---- Cells ----

void TRContactorDetailViewController::pushTrends(unsigned long type)
{
    auto trends = TRTrendViewController::make();
    trends->setType(type);
    trends->setUserID(_userID);
    if (auto navigation = navigationController())
        navigation->pushViewController(trends, true);
}

// The three buttons open the same trends screen for this member and differ only in the type
// number: 0 for activities, 1 for votings, 2 for help.
void TRContactorDetailViewController::trContactorDetailDidTriggerActivityTrends() { pushTrends(0); }
void TRContactorDetailViewController::trContactorDetailDidTriggerVotingTrends() { pushTrends(1); }
void TRContactorDetailViewController::trContactorDetailDidTriggerHelp() { pushTrends(2); }

void TRContactorDetailViewController::trContactorDetailDidTriggerPortrait()
{
    // The test compares user ids instead of asking whether the screen is editable, so a member who
    // opens the own profile read-only can change the picture too.
    if (_userID != TRUtility::loggedinUserID())
        return;
    TRContactorAvatar::showSheet(std::static_pointer_cast<UIActionSheetDelegate>(self()));
}

void TRContactorDetailViewController::trContactorDetailCellDidTriggerIndustry()
{
    auto picker = TRContactorIndustryViewController::make();
    // The picker gets the record itself, which is why a refresh must not replace `user` while the
    // picker is on top.
    picker->user = user;
    picker->delegate = std::static_pointer_cast<TRIndustryViewControllerDelegate>(self());
    picker->setHidesBottomBarWhenPushed(true);
    if (auto navigation = navigationController())
        navigation->pushViewController(picker, true);
}

void TRContactorDetailViewController::trContactorDetailCellDidTriggerCompany()
{
    auto editor = TRContactCompanyViewController::make();
    editor->user = user;
    // The company editor opens from a read-only profile as well, so it has to be told whether
    // changes are allowed.
    editor->isEditable = _isEditable;
    editor->delegate = std::static_pointer_cast<TRContactCompanyViewControllerDelegate>(self());
    editor->setHidesBottomBarWhenPushed(true);
    if (auto navigation = navigationController())
        navigation->pushViewController(editor, true);
}

void TRContactorDetailViewController::trContactorDetailCellDidTriggerEducation()
{
    auto picker = TRContactsEducationViewController::make();
    picker->delegate = std::static_pointer_cast<TRContactsEducationDelegate>(self());
    picker->user = user;
    picker->setHidesBottomBarWhenPushed(true);
    if (auto navigation = navigationController())
        navigation->pushViewController(picker, true);
}

void TRContactorDetailViewController::trContactorDetailCellDidTriggerHobby()
{
    // On a read-only profile a tap on the hobbies has no effect.
    if (!_isEditable)
        return;
    auto picker = TRHobbyViewController::make();
    picker->user = user;
    picker->delegate = std::static_pointer_cast<TRHobbyViewControllerDelegate>(self());
    picker->setHidesBottomBarWhenPushed(true);
    if (auto navigation = navigationController())
        navigation->pushViewController(picker, true);
}

void TRContactorDetailViewController::trContactorDetailCellDidTriggerWeibo() { }

// ---- Picker results ----

void TRContactorDetailViewController::TRHobbyViewControllerDidSelectHobbies(const std::vector<std::string>& hobbies)
{
    // The chosen list replaces the old one as a whole. With no hobby chosen, an empty array is
    // stored, not null, so the member's former tags are cleared.
    if (user) {
        Value tags = Value::makeArray();
        for (auto& hobby : hobbies)
            tags.append(hobby);
        user->setInterestTagsArray(tags);
    }
    if (auto table = tableView.lock())
        table->reloadData();
}

void TRContactorDetailViewController::TRIndustryViewControllerDidSelectIndustry(const std::optional<std::string>& industry)
{
    // No choice is stored as an explicit null, which clears the former industry instead of leaving
    // it in place.
    if (user)
        user->setEnterpriseIndustry(industry ? Value(*industry) : Value::null());
    if (auto table = tableView.lock())
        table->reloadData();
}

// The value passed in is ignored: the picker was handed `user` and has written the result there,
// so redrawing the rows is enough.
void TRContactorDetailViewController::TRContactsEducationViewControllerDidFinishEditingEducation(TRContactsEducationViewController*, const Value&)
{
    if (auto table = tableView.lock())
        table->reloadData();
}

void TRContactorDetailViewController::TRContactCompanyViewControllerDidComplete()
{
    if (auto table = tableView.lock())
        table->reloadData();
}

// ---- Refresh ----

void TRContactorDetailViewController::refreshContactor()
{
    auto request = TRGetUserInfoRequest::make(_userID);
    request->setDelegate(std::static_pointer_cast<TRGetUserInfoRequestDelegate>(self()));
    _allRequsets.push_back(request);
    // Notes how many saves had happened when the request left, before it is queued, so that the
    // reply finds the entry. Sent at count 0 and answered after one save, it compares 0 with 1 and
    // is dropped; with no save in between, 0 equals 0 and the record is stored.
    _refreshSentAtSave[request.get()] = _saves;
    TRSessionManager::defaultManager()->addURLRequest(request);
}

// Compares addresses without reading through the pointer. A request that is not in the list, such
// as a follow request that failed, changes nothing.
void TRContactorDetailViewController::removeRequest(const TRURLRequest* request)
{
    std::erase_if(_allRequsets, [request](auto& held) { return held.get() == request; });
}

void TRContactorDetailViewController::trGetUserInfoRequestDidReceiveJsonObject(TRGetUserInfoRequest& request, const Value& jsonObject)
{
    // Serves only as a key for the two lookups in the block and is not dereferenced there, so it
    // does no harm that removeRequest() may free the request first.
    const TRURLRequest* finished = &request;
    std::weak_ptr<TRContactorDetailViewController> weak = self();
    // Decided and stored in one turn of the main queue, where the saves happen too: no save can
    // come between the check and the store.
    DispatchQueue::main()->async([weak, finished, jsonObject] {
        auto screen = weak.lock();
        if (!screen)
            return;
        screen->removeRequest(finished);
        // Takes the entry out and hands it over in one step. An empty result means that nothing
        // was noted for this request, and the reply then counts as outdated.
        auto sent = screen->_refreshSentAtSave.extract(finished);
        // A record asked for before the screen's latest save may predate the member's edit: stored,
        // it would put the old values back in the shared store, and the next update would send them.
        bool predatesSave = !sent || sent.mapped() != screen->_saves;
        ++screen->_refreshes;
        if (predatesSave)
            return;
        // A reply of another shape stores nothing, yet the screen is still brought up to date
        // below.
        if (jsonObject.isDictionary()) {
            auto center = TRDataCenter::mainCenter();
            center->newUserWithJsonObject(jsonObject);
            center->saveContext();
        }
        // Unsaved edits of the own profile stay: the reply reached the shared store only. A
        // picker or editor pushed over the screen writes into the record it was handed, so
        // that record stays until it returns.
        auto navigation = screen->navigationController();
        bool covered = screen->_isEditable && navigation && navigation->topViewController() != screen;
        bool editing = screen->_isEditable && screen->dataCenter && screen->dataCenter->managedObjectContext()->hasChanges();
        // Three outcomes. Under a picker the re-read waits for viewDidAppear(). With unsaved edits
        // the record stays as it is. Otherwise it is read again from the store. On a read-only
        // profile both flags are false, so it takes the last way each time.
        if (covered)
            screen->_rereadOnReturn = true;
        else if (!editing)
            screen->setupData();
        screen->showRightTitle();
        if (auto table = screen->tableView.lock())
            table->reloadData();
    });
}

// ---- Follow ----

void TRContactorDetailViewController::follow()
{
    // Asks the server for the opposite of the present state; a missing record counts as not
    // followed. Nothing changes locally until the reply confirms it.
    bool special = user && truthy(user->isSpecial());
    auto request = TRUpdateContactInfoRequest::make(_userID, !special, std::nullopt);
    request->setDelegate(std::static_pointer_cast<TRURLJSONRequestDelegate>(std::static_pointer_cast<TRGetUserInfoRequestDelegate>(self())));
    // Remembered weakly so that the reply can be matched to the latest tap. A newer tap takes this
    // place, and the answer to an older one no longer flips the state.
    _updateFollowRequest = request;
    TRSessionManager::defaultManager()->addURLRequest(request);
    HDProgressHUD::showHUDAddedTo(TRContactorAvatar::firstWindow(), false);
}

void TRContactorDetailViewController::trDataRequestSucceedReceiveData(TRURLDataRequest& request, const Data& data)
{
    // A refusal in the envelope is no follow: only code 200 flips the state, and the request's
    // own error report takes the failure road.
    if (!TRReplyEnvelope::decode(data).succeeded())
        return;
    const TRURLRequest* finished = &request;
    std::weak_ptr<TRContactorDetailViewController> weak = self();
    TRScreenChrome::syncOnMain([weak, finished] {
        auto screen = weak.lock();
        if (!screen || screen->_updateFollowRequest.lock().get() != finished)
            return;
        bool special = screen->user && truthy(screen->user->isSpecial());
        // `special` is still the state before the flip. For a member not yet followed it is false:
        // the title becomes "取消" and true is stored below.
        if (auto button = screen->rightButton.lock())
            button->setTitle(special ? "关注" : "取消", UIControlStateNormal);
        if (screen->user)
            screen->user->setIsSpecial(!special);
        // Marks a refresh that was sent before this change as outdated; its reply could otherwise
        // put the old follow state back.
        ++screen->_saves;
        screen->dataCenter->saveContext();
        HDProgressHUD::hideHUDForView(TRContactorAvatar::firstWindow(), true);
    });
}

// ---- Save ----

void TRContactorDetailViewController::save()
{
    // Raised together with the save, so that a profile asked for earlier cannot overwrite what is
    // now in the shared store.
    ++_saves;
    dataCenter->saveContext();
    HDProgressHUD::showHUDAddedTo(TRContactorAvatar::firstWindow(), false);
    std::weak_ptr<TRContactorDetailViewController> weak = self();
    // Sends the update half a second after the local save. The timer does not keep the screen
    // alive, and the call is made only if the screen still exists.
    VirtualTimer::scheduledTimer(0.5, false, [weak](VirtualTimer&) {
        if (auto screen = weak.lock())
            screen->sendUpdate();
    });
}

// Passes the user id and no fields, since the values sent are those in the store. Both callers
// therefore save the data center before they come here; changes left unsaved would be missing from
// the update.
void TRContactorDetailViewController::sendUpdate()
{
    auto request = TRUpdateUserInfoRequest::make();
    request->setDelegate(std::static_pointer_cast<TRUpdateUserInfoRequestDelegate>(self()));
    request->setUserID(_userID);
    TRSessionManager::defaultManager()->addURLRequest(request);
}

// Answers both kinds of update. After a new avatar the screen stays and redraws; after a plain
// save it closes. `_isUploadingAvatar` tells the two apart and is cleared here, so that the next
// save closes the screen again.
void TRContactorDetailViewController::trUpdateUserInfoRequestDidReceiveJsonObject(TRUpdateUserInfoRequest&, const Value&)
{
    std::weak_ptr<TRContactorDetailViewController> weak = self();
    TRScreenChrome::syncOnMain([weak] {
        auto screen = weak.lock();
        if (!screen)
            return;
        HDProgressHUD::hideHUDForView(TRContactorAvatar::firstWindow(), false);
        if (screen->_isUploadingAvatar) {
            screen->_isUploadingAvatar = false;
            if (auto table = screen->tableView.lock())
                table->reloadData();
        } else {
            screen->back();
        }
        // The local `screen` pointer keeps the controller alive up to this line, even if back()
        // has just taken it off the navigation stack.
        screen->dataCenter->saveContext();
    });
}

// Works in two steps: the request leaves the list first, while its address surely still belongs to
// it, and the visible part is queued separately on the main queue.
bool TRContactorDetailViewController::trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>&)
{
    const TRURLRequest* failed = &request;
    std::weak_ptr<TRContactorDetailViewController> weak = self();
    TRScreenChrome::syncOnMain([weak, failed] {
        if (auto screen = weak.lock())
            screen->removeRequest(failed);
    });
    DispatchQueue::main()->async([weak] {
        // Without this reset, a plain save after a failed avatar update would be taken for an
        // avatar reply and the screen would stay open.
        if (auto screen = weak.lock())
            screen->_isUploadingAvatar = false;
        // The progress display sits on the window, not in this screen's view, so it has to be
        // taken down even when the screen is gone.
        HDProgressHUD::hideHUDForView(TRContactorAvatar::firstWindow(), true);
        failureAlert(weak);
    });
    return true;
}

// ---- Avatar ----

void TRContactorDetailViewController::actionSheetClickedButtonAtIndex(UIActionSheet* sheet, long buttonIndex)
{
    TRContactorAvatar::presentPicker(*this, sheet, buttonIndex, std::static_pointer_cast<UIImagePickerControllerDelegate>(self()));
}

void TRContactorDetailViewController::imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController*,
    const UIImagePickerMediaInfo& info)
{
    // Copied out of `info`, which is a reference and need not outlive this call, while the block
    // below runs later.
    auto image = info.originalImage;
    std::weak_ptr<TRContactorDetailViewController> weak = self();
    // The editor opens from the completion block because UIKit does not present a new controller
    // reliably while the old one is still being dismissed. The status bar style is restored even
    // if the screen has gone.
    dismissViewControllerAnimated(true, [weak, image] {
        UIApplication::sharedApplication()->setStatusBarStyle(UIStatusBarStyleLightContent);
        if (auto screen = weak.lock())
            screen->openEditorWithImage(image);
    });
}

void TRContactorDetailViewController::openEditorWithImage(const std::shared_ptr<UIImage>& image)
{
    TRContactorAvatar::presentEditor(*this, image, std::static_pointer_cast<CRCropViewControllerDelegate>(self()));
}

void TRContactorDetailViewController::cropViewControllerDidCancel(CRCropViewController*) { dismissViewControllerAnimated(true); }

void TRContactorDetailViewController::cropViewControllerDidFinishCroppingImage(CRCropViewController*, const std::shared_ptr<UIImage>& image)
{
    std::weak_ptr<TRContactorDetailViewController> weak = self();
    // The upload starts once the crop view has closed. The block holds the image until then, but
    // the screen only weakly.
    dismissViewControllerAnimated(true, [weak, image] {
        if (auto screen = weak.lock())
            screen->uploadAvatar(image);
    });
}

// First of two stages: the picture is written to a file and the file uploaded. The address in the
// reply is then stored and sent by trUploadRequestSucceedUploadImage().
void TRContactorDetailViewController::uploadAvatar(const std::shared_ptr<UIImage>& image)
{
    auto window = TRContactorAvatar::firstWindow();
    if (auto hud = HDProgressHUD::showHUDAddedTo(window, true))
        hud->setLabelText("正在上传头像...");
    auto path = TRContactorAvatar::writeAvatar(image, "TRContactorDetailViewController", __func__, __LINE__);
    // With no file there is nothing to send: the progress display is removed, the user is told,
    // and the record keeps its former picture.
    if (!path) {
        HDProgressHUD::hideHUDForView(window, true);
        UIAlertView::make("错误", "上传图片失败", {}, "确定")->show();
        return;
    }
    auto request = TRURLUploadRequest::makeWithFilePath(*path);
    request->setDelegate(std::static_pointer_cast<TRURLUploadRequestDelegate>(self()));
    TRSessionManager::defaultManager()->addURLRequest(request);
}

void TRContactorDetailViewController::trUploadRequestSucceedUploadImage(TRURLUploadRequest&, const Value& imageURL)
{
    std::weak_ptr<TRContactorDetailViewController> weak = self();
    TRScreenChrome::syncOnMain([weak, imageURL] {
        auto screen = weak.lock();
        auto window = TRContactorAvatar::firstWindow();
        // Comes before the test of `screen`, because the display belongs to the window and would
        // otherwise outlast a closed screen.
        HDProgressHUD::hideAllHUDsForView(window, true);
        if (!screen)
            return;
        auto address = TRURLUploadRequest::pictureAddress(imageURL);
        // Without a usable address the record is left untouched and no update is sent.
        if (!address) {
            uploadFailureAlert(weak);
            return;
        }
        // Set before sendUpdate(), so that the handler of its reply keeps the screen open instead
        // of going back.
        screen->_isUploadingAvatar = true;
        if (screen->user)
            screen->user->setUserFace(*address);
        ++screen->_saves;
        // Saves the whole data center, not just the picture. On an editable profile, other edits
        // made so far reach the shared store with it and go out in the update that follows.
        screen->dataCenter->saveContext();
        screen->sendUpdate();
        if (auto hud = HDProgressHUD::showHUDAddedTo(window, false))
            hud->setLabelText("正在上传头像...");
    });
}

// `_isUploadingAvatar` needs no reset here, because it is set only after an upload has succeeded.
void TRContactorDetailViewController::trUploadRequestFailedWithError(TRURLUploadRequest&, const std::optional<Error>&)
{
    std::weak_ptr<UIViewController> weak = self();
    TRScreenChrome::syncOnMain([weak] {
        HDProgressHUD::hideAllHUDsForView(TRContactorAvatar::firstWindow(), true);
        uploadFailureAlert(weak);
    });
}
