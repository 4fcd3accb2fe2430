// TRActivityDetailViewController: one activity (nib "TRActivityDetailViewController"), opened with
// `activityID` and `isHistory` by the posters, the lists, the trend feed and the message centre.
// Its table has the detail card (section 0) and the activity's comment thread (section 1, the
// shared TRCommentThread); under it lies the follow / sign-up / invite toolbar of an ongoing
// activity or the camera / gallery toolbar of a past one. The share button shares the activity to
// Changliao; the photo upload of past activities is the category in
// TRActivityDetailViewController+Photos.cpp.
//
// Sound rules over the old text: the activity's reply re-reads the stored activity, updates the
// toolbar and reloads the card (an activity opened by an id not yet stored fills in), and follow
// and sign-up send `activityID`; each request hides only the HUD it showed; an invitation with
// no one chosen sends nothing; a photo's file name gets "-1", "-2", ... when taken; an upload
// reply that is not a URL is the upload failure. Request lists and views are touched on the main
// queue only and a reply for a screen that is gone is dropped.
#pragma once

#include "DataModel/Activity.h"
#include "DataModel/User.h"
#include "Networking/TRActivityInviteRequest.h"
#include "Networking/TRAddActivityRequest.h"
#include "Networking/TRConcernActivityRequest.h"
#include "Networking/TRGetActivityInfoRequest.h"
#include "Networking/TRJoinActivityRequest.h"
#include "Networking/TRURLUploadRequest.h"
#include "Networking/TRUploadActivityImageRequest.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImagePickerController.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Activity/TRActivityDetailCell.h"
#include "ViewController/Activity/TROutlet.h"
#include "ViewController/Common/TRCommentThread.h"
#include "ViewController/Contact/TRContactsViewController.h"
#include "Widgets/HDProgressHUD.h"
#include "Widgets/TRCommentHeaderView.h"
#include "Widgets/TRPopoverView.h"

#include <functional>
#include <string>
#include <vector>

class TRActivityDetailViewController : public UIViewController,
                                       public UITableViewDataSource,
                                       public UITableViewDelegate,
                                       public UIActionSheetDelegate,
                                       public UIImagePickerControllerDelegate,
                                       public TRActivityDetailCellDelegate,
                                       public TRCommentHeaderViewDelegate,
                                       public TRPopoverViewDelegate,
                                       public TRGetActivityInfoRequestDelegate,
                                       public TRConcernActivityRequestDelegate,
                                       public TRJoinActivityRequestDelegate,
                                       public TRActivityInviteRequestDelegate,
                                       public TRUploadActivityImageRequestDelegate,
                                       public TRAddActivityRequestDelegate,
                                       public TRURLUploadRequestDelegate,
                                       public TRCommentThreadDelegate,
                                       public TRContactsSelectionDelegate,
                                       public TRCommentTitleCellDelegate {
public:
    static constexpr long kPhotoSheetTag = 101;
    static std::shared_ptr<TRActivityDetailViewController> make();
    ~TRActivityDetailViewController() override;

    const std::string& activityID() const { return _activityID; }
    void setActivityID(std::string activityID) { _activityID = std::move(activityID); }
    bool isHistory() const { return _isHistory; }
    void setIsHistory(bool isHistory) { _isHistory = isHistory; }

    const std::shared_ptr<Activity>& activity() const { return _activity; }
    const std::shared_ptr<TRCommentThread>& commentThread() const { return _thread; }
    bool hasRequestData() const { return _hasRequestData; }
    CGFloat screenHeight() const { return _screenHeight; }
    // The requests of this screen (the thread keeps its own) not yet answered (main queue).
    std::vector<std::shared_ptr<TRURLRequest>> allRequest() const;
    const std::shared_ptr<UIActionSheet>& actionSheet() const { return _actionSheet; }
    const std::shared_ptr<TRPopoverView>& popoverView() const { return _popoverView; }

    // Outlets.
    TR_OUTLET(UILabel, labelParticipate, LabelParticipate)
    TR_OUTLET(UILabel, labelFocus, LabelFocus)
    TR_OUTLET(UIView, ongoingToolbar, OngoingToolbar)
    TR_OUTLET(UITableView, tableView, TableView)
    TR_OUTLET(UIButton, participateButton, ParticipateButton)
    TR_OUTLET(UIButton, focusButton, FocusButton)
    TR_OUTLET(UIButton, inviteButton, InviteButton)
    TR_OUTLET(UIButton, addCameraButton, AddCameraButton)
    TR_OUTLET(UIButton, showGalleryButton, ShowGalleryButton)
public:
    // Strong in the nib: it is taken out of the view tree while hidden.
    const std::shared_ptr<UIView>& historyActivityToolbar() const { return _historyActivityToolbar; }
    void setHistoryActivityToolbar(std::shared_ptr<UIView> toolbar) { _historyActivityToolbar = std::move(toolbar); }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void setupDataWithLimit(long limit);
    void setupNavigationBar();
    void setupTableView();
    void setupBackground();
    void setupToolBar();
    void updateToolBar();
    void refreshData();
    void loadMoreComments();

    // Toolbars and bar buttons.
    void focus();
    void participate();
    void invite();
    void share();
    void back();
    // The contact picker's submit: the chosen members in the order chosen.
    void TRContactsViewControllerDidSelectUsers(const std::vector<std::shared_ptr<User>>& selectedUsers) override;

    // Photo upload (TRActivityDetailViewController+Photos.cpp).
    void addPhoto();
    void showPhotoGallery();
    void takePhoto();
    void selectLocalPhoto();
    bool startCameraControllerFromViewController(const std::shared_ptr<UIViewController>& controller,
        const std::shared_ptr<UIImagePickerControllerDelegate>& delegate);
    bool startMediaBrowserFromViewController(const std::shared_ptr<UIViewController>& controller,
        const std::shared_ptr<UIImagePickerControllerDelegate>& delegate);
    void uploadImageWithFilePath(const std::string& path);
    // The file a photo taken now is written to: Images/<uid>-yyyyMMddHHmmss, with "-1", "-2", ...
    // when that name is taken.
    static std::string photoPathForUser(const std::string& userID, const std::string& imageFolder, Date now);
    void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController* picker, const UIImagePickerMediaInfo& info) override;
    void trUploadRequestSucceedUploadImage(TRURLUploadRequest& request, const Value& body) override;
    void trUploadRequestFailedWithError(TRURLUploadRequest& request, const std::optional<Error>& error) override;

    // Table.
    long numberOfSectionsInTableView(UITableView* tableView) override { (void)tableView; return 2; }
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    bool tableViewShouldHighlightRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView* tableView, long section) override;
    std::optional<CGFloat> tableViewHeightForHeaderInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UIView> tableViewViewForFooterInSection(UITableView* tableView, long section) override;
    std::optional<CGFloat> tableViewHeightForFooterInSection(UITableView* tableView, long section) override;
    std::shared_ptr<TRActivityDetailCell> tableViewGenerateDetailCellAtIndexPath(UITableView* tableView, NSIndexPath indexPath);

    // Sheets.
    void actionSheetDidDismissWithButtonIndex(UIActionSheet* sheet, long buttonIndex) override;

    // The card's buttons.
    void detailCellDidTriggerShowServiceInfo(TRActivityDetailCell* cell) override;
    void detailCellDidTriggerShowSponsorInfo(TRActivityDetailCell* cell) override;
    void detailCellDidTriggerMatch(TRActivityDetailCell* cell) override;
    void detailCellDidTriggerAlbum(TRActivityDetailCell* cell) override;

    // The comment header and the popover.
    void trCommentHeaderViewDidTriggerComment(TRCommentHeaderView* view) override;
    // The title row: the table registers no nib for it and never asks for it, so this gives a
    // row only to a table that has one registered; its taps do nothing.
    std::shared_ptr<TRActivityDetailTitleCell> tableViewGenerateDetailTitleCell(UITableView* tableView, NSIndexPath indexPath);
    void commentCellDidTriggerComment(TRMeetingCommentTitleCell*) override { }
    void commentCellDidTriggerFocus(TRMeetingCommentTitleCell*) override { }
    void trPopoverViewDidSelectItemAtIndex(TRPopoverView* popover, long index) override;
    void trPopoverViewDIdDismiss(TRPopoverView* popover) override;

    // A posted comment refreshes the activity and the thread.
    bool commentThreadDidPostComment(TRCommentThread& thread) override;

    // Request callbacks (any thread).
    void trGetActivityInfoRequestDidReceiveJsonObject(TRGetActivityInfoRequest& request, const Value& body) override;
    void trConcernActivityRequestSucceedWithJsonObject(TRConcernActivityRequest& request, const Value& body) override;
    void trJoinActivityRequestSucceedWithJsonObject(TRJoinActivityRequest& request, const Value& body) override;
    void trActivityInviteRequestDidReceiveJsonObject(TRActivityInviteRequest& request, const Value& body) override;
    void trUploadActivityImageRequestDidReceiveJsonObject(TRUploadActivityImageRequest& request, const Value& body) override;
    // No flow of the screen posts an activity; a listed one would be answered as an attached photo.
    void trAddActivityRequestDidReceiveJsonObject(TRAddActivityRequest& request, const Value& body) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;

protected:
    TRActivityDetailViewController() = default;

private:
    enum class Kind { Activity, Concern, Join, Invite, Upload, Attach };
    struct Sent {
        Kind kind {};
        std::string detail; // the uploaded file's path, the attached URL
    };
    using Pending = TRPendingRequests<TRURLRequest, Sent>;
    std::shared_ptr<TRActivityDetailViewController> self();
    void send(const std::shared_ptr<TRURLRequest>& request, Kind kind, std::shared_ptr<HDProgressHUD> hud, std::string detail = {});
    std::shared_ptr<HDProgressHUD> showHUDOnFirstWindow(const std::string& label = {});
    // Runs `work` on the main queue with the request's entry taken out of the list (the HUD hidden
    // before it); nothing when the screen is gone or the request is not listed.
    void onMain(TRURLRequest& request, std::function<void(TRActivityDetailViewController&, Sent&)> work);
    // A reply that changes the store: `store` whatever the screen, `show` on this screen only.
    void onMain(TRURLRequest& request, std::function<void(TRActivityDetailViewController&)> store,
        std::function<void(TRActivityDetailViewController&, Sent&)> show);
    void pushScreen(const std::shared_ptr<UIViewController>& screen);
    void reloadCard();

    std::string _activityID;
    bool _isHistory { false };
    std::shared_ptr<Activity> _activity;
    std::shared_ptr<TRCommentThread> _thread;
    std::shared_ptr<UIView> _historyActivityToolbar;
    std::shared_ptr<TRPopoverView> _popoverView;
    std::shared_ptr<UIActionSheet> _actionSheet;
    std::shared_ptr<TRActivityDetailCell> _detailCell;
    CGFloat _screenHeight { 0 };
    bool _hasRequestData { false };
    Pending _pending;
};
