// TRContactorDetailViewController: a member's profile (nib "TRContactorDetailViewController"): the
// card and the detail cell of TRContactorDetailCells. Read-only for any member, with follow and
// unfollow on the right button; editable (`isEditable`) for the signed-in member's own profile,
// whose edits live in a store object of the screen's own until "保存" saves and sends them, and
// whose avatar can be replaced (crop, upload, update). Shows the store at once and refreshes the
// record from the service on the first appearance. Requests and views are touched on the main
// thread only; a refresh is stored in the main store on the main queue, and not at all when the
// screen saved the record after asking for it.
#pragma once

#include "DataModel/TRDataCenter.h"
#include "Networking/TRGetUserInfoRequest.h"
#include "Networking/TRUpdateContactInfoRequest.h"
#include "Networking/TRURLUploadRequest.h"
#include "Networking/TRUpdateUserInfoRequest.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImagePickerController.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Contact/TRContactCompanyViewController.h"
#include "ViewController/Contact/TRContactorDetailCells.h"
#include "ViewController/Contact/TRContactorIndustryViewController.h"
#include "ViewController/Contact/TRContactsEducationViewController.h"
#include "ViewController/Contact/TRHobbyViewController.h"
#include "Widgets/CRCropViewController.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TRContactorDetailViewController : public UIViewController,
                                        public virtual UITableViewDataSource,
                                        public virtual UITableViewDelegate,
                                        public virtual TRContactorDetailMainCellDelegate,
                                        public virtual TRContactorDetailCellDelegate,
                                        public virtual TRHobbyViewControllerDelegate,
                                        public virtual TRIndustryViewControllerDelegate,
                                        public virtual TRContactsEducationDelegate,
                                        public virtual TRContactCompanyViewControllerDelegate,
                                        public virtual TRGetUserInfoRequestDelegate,
                                        public virtual TRUpdateUserInfoRequestDelegate,
                                        public virtual TRURLUploadRequestDelegate,
                                        public virtual UIActionSheetDelegate,
                                        public virtual UIImagePickerControllerDelegate,
                                        public virtual CRCropViewControllerDelegate {
public:
    static std::shared_ptr<TRContactorDetailViewController> make();
    ~TRContactorDetailViewController() override;

    bool isEditable() const { return _isEditable; }
    void setIsEditable(bool editable) { _isEditable = editable; }
    const std::string& userID() const { return _userID; }
    void setUserID(std::string userID) { _userID = std::move(userID); }

    std::weak_ptr<UITableView> tableView;
    std::shared_ptr<User> user;
    std::shared_ptr<TRContactorDetailCell> detailCell;
    std::shared_ptr<TRDataCenter> dataCenter;
    std::weak_ptr<UIButton> rightButton;
    const std::vector<std::shared_ptr<TRURLRequest>>& allRequsets() const { return _allRequsets; }
    bool hasRequestContactor() const { return _hasRequestContactor; }
    bool isUploadingAvatar() const { return _isUploadingAvatar; }
    // Refresh replies handled so far, for tests and the walk.
    size_t refreshes() const { return _refreshes; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void setupData();
    void refreshContactor();
    void back();
    void follow();
    void save();
    void openEditorWithImage(const std::shared_ptr<UIImage>& image);

    // Table.
    long numberOfSectionsInTableView(UITableView* tableView) override;
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForHeaderInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView* tableView, long section) override;
    void scrollViewWillBeginDragging(UIScrollView* scrollView) override;

    // Cells.
    void trContactorDetailDidTriggerActivityTrends() override;
    void trContactorDetailDidTriggerVotingTrends() override;
    void trContactorDetailDidTriggerHelp() override;
    void trContactorDetailDidTriggerPortrait() override;
    void trContactorDetailCellDidTriggerIndustry() override;
    void trContactorDetailCellDidTriggerCompany() override;
    void trContactorDetailCellDidTriggerEducation() override;
    void trContactorDetailCellDidTriggerHobby() override;
    void trContactorDetailCellDidTriggerWeibo() override;

    // Pickers.
    void TRHobbyViewControllerDidSelectHobbies(const std::vector<std::string>& hobbies) override;
    void TRIndustryViewControllerDidSelectIndustry(const std::optional<std::string>& industry) override;
    void TRContactsEducationViewControllerDidFinishEditingEducation(TRContactsEducationViewController* picker, const Value& info) override;
    void TRContactCompanyViewControllerDidComplete() override;

    // Requests (any thread).
    void trGetUserInfoRequestDidReceiveJsonObject(TRGetUserInfoRequest& request, const Value& jsonObject) override;
    void trUpdateUserInfoRequestDidReceiveJsonObject(TRUpdateUserInfoRequest& request, const Value& jsonObject) override;
    void trDataRequestSucceedReceiveData(TRURLDataRequest& request, const Data& data) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;
    void trUploadRequestSucceedUploadImage(TRURLUploadRequest& request, const Value& imageURL) override;
    void trUploadRequestFailedWithError(TRURLUploadRequest& request, const std::optional<Error>& error) override;

    // Avatar.
    void actionSheetClickedButtonAtIndex(UIActionSheet* sheet, long buttonIndex) override;
    void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController* picker, const UIImagePickerMediaInfo& info) override;
    void cropViewControllerDidFinishCroppingImage(CRCropViewController* controller, const std::shared_ptr<UIImage>& image) override;
    void cropViewControllerDidCancel(CRCropViewController* controller) override;

protected:
    TRContactorDetailViewController() = default;

private:
    std::shared_ptr<TRContactorDetailViewController> self();
    void setupNavigationBar();
    void setupTableView();
    void removeRequest(const TRURLRequest* request);
    void showRightTitle();
    void pushTrends(unsigned long type);
    void sendUpdate();
    void uploadAvatar(const std::shared_ptr<UIImage>& image);

    bool _isEditable { false };
    std::string _userID;
    bool _hasRequestContactor { false };
    bool _isUploadingAvatar { false };
    size_t _refreshes { 0 };
    // A refresh answered while a picker or editor held `user`: the record is re-read on return.
    bool _rereadOnReturn { false };
    std::vector<std::shared_ptr<TRURLRequest>> _allRequsets;
    // Saves of the own record made on this screen, and the count each refresh was sent at: a
    // refresh sent before the latest save is not stored.
    uint64_t _saves { 0 };
    std::map<const TRURLRequest*, uint64_t> _refreshSentAtSave;
    std::weak_ptr<TRUpdateContactInfoRequest> _updateFollowRequest;
};
