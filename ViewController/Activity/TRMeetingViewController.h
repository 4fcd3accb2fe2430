// TRMeetingViewController: one activity as a meeting (nib "TRMeetingViewController", inputs
// `activityID` and `isEditable` set before the view loads): the meeting card with its sponsor, the
// invitation card when editable, a comment title row and the activity's comments, newest first,
// a further page asked for when the member scrolls to the end. The card's edit button opens the
// edit form. The thread is read only.
//
// Replies arrive on the session's queue: the activity and the sponsor are stored through store
// objects of that queue, the comments inside the main store context's block; then, on the main
// queue, the activity and the sponsor are looked up again by id in the main store and the comment
// query is fetched again. A failed comment page clears `isLoading` so the next scroll asks again.
//
// TRMeetingEditViewController: a layout screen (nib "TRMeetingEditViewController") with a scroll
// view and a grid of nine avatar tiles. Main thread only.
#pragma once

#include "DataModel/Activity.h"
#include "DataModel/User.h"
#include "Networking/TRGetActivityInfoRequest.h"
#include "Networking/TRGetCommentRequest.h"
#include "Networking/TRGetUserInfoRequest.h"
#include "Platform/CoreData/NSFetchedResultsController.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Activity/TRMeetingCells.h"
#include "Widgets/TRMeetingCommentTitleCell.h"

#include <map>
#include <memory>
#include <string>

class TRMeetingViewController : public UIViewController,
                                public virtual UITableViewDelegate,
                                public virtual UITableViewDataSource,
                                public TRMeetingDetailCellDelegate,
                                public TRCommentTitleCellDelegate,
                                public virtual TRGetActivityInfoRequestDelegate,
                                public virtual TRGetUserInfoRequestDelegate,
                                public virtual TRGetCommentRequestDelegate {
public:
    static std::shared_ptr<TRMeetingViewController> make();

    bool isEditable { false };
    bool isLoading { false };
    std::string activityID;
    float screenHeight { 0 };
    std::shared_ptr<UITableView> tableView;
    std::map<std::string, std::shared_ptr<UITableViewCell>> cellCache;
    std::shared_ptr<NSFetchedResultsController> commentFetchController;
    std::shared_ptr<Activity> activity;
    std::shared_ptr<User> user;

    void viewDidLoad() override;
    void setupDataWithLimit(const Value& limit);
    void refreshData();
    void loadMoreComments();
    // The page the next comment request asks for: the fetched comments / 10 + 1 (the first is 0).
    long nextCommentPage() const;
    long commentSection() const { return isEditable ? 3 : 2; }

    long numberOfSectionsInTableView(UITableView* tableView) override;
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewEstimatedHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    void scrollViewDidEndDecelerating(UIScrollView* scrollView) override;

    std::shared_ptr<UITableViewCell> tableViewGenerateDetailCellAtIndexPath(UITableView* tableView, NSIndexPath indexPath);
    std::shared_ptr<UITableViewCell> tableViewGenerateInviteCellAtIndexPath(UITableView* tableView, NSIndexPath indexPath);
    std::shared_ptr<UITableViewCell> tableViewGenerateCommentTitleCellAtIndexPath(UITableView* tableView, NSIndexPath indexPath);
    std::shared_ptr<UITableViewCell> tableViewGenerateCommentCellAtIndexPath(UITableView* tableView, NSIndexPath indexPath);

    void meetingDetailCellDidTriggerEdit(TRMeetingDetailCell& cell) override;
    void meetingDetailCellDidTriggerDelete(TRMeetingDetailCell&) override { }
    void commentCellDidTriggerComment(TRMeetingCommentTitleCell*) override { }
    void commentCellDidTriggerFocus(TRMeetingCommentTitleCell*) override { }

    void trGetActivityInfoRequestDidReceiveJsonObject(TRGetActivityInfoRequest& request, const Value& jsonObject) override;
    void trGetUserInfoRequestDidReceiveJsonObject(TRGetUserInfoRequest& request, const Value& jsonObject) override;
    void trGetCommentRequestDidReceiveJsonObject(TRGetCommentRequest& request, const Value& jsonObject) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;

protected:
    TRMeetingViewController() = default;

private:
    std::shared_ptr<TRMeetingViewController> self();
    void setupTableView();
    void setupBackground();
    void askForSponsor();
    void sendCommentPage(long page);
    long fetchedComments() const;
    CGFloat fittedHeight(const std::shared_ptr<UITableViewCell>& cell) const;
    bool _askedForSponsor { false };
    // The comments as the table last counted them: the query refetches by itself when the store
    // changes, and the rows show what was counted until the next reload.
    std::vector<std::shared_ptr<NSManagedObject>> _shownComments;
};

class TRMeetingEditViewController : public UIViewController,
                                    public virtual UICollectionViewDataSource,
                                    public virtual UICollectionViewDelegateFlowLayout {
public:
    static std::shared_ptr<TRMeetingEditViewController> make();

    std::weak_ptr<UIScrollView> scrollView;
    std::weak_ptr<UICollectionView> memberCollectionView;

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    long numberOfSectionsInCollectionView(UICollectionView* collectionView) override;
    long collectionViewNumberOfItemsInSection(UICollectionView* collectionView, long section) override;
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath) override;
    std::optional<CGSize> collectionViewLayoutSizeForItemAtIndexPath(UICollectionView* collectionView, UICollectionViewLayout* layout,
        NSIndexPath indexPath) override;
    std::optional<CGFloat> collectionViewLayoutMinimumLineSpacingForSectionAtIndex(UICollectionView* collectionView,
        UICollectionViewLayout* layout, long section) override;
    std::optional<CGFloat> collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(UICollectionView* collectionView,
        UICollectionViewLayout* layout, long section) override;
    std::optional<CGSize> collectionViewLayoutReferenceSizeForHeaderInSection(UICollectionView* collectionView,
        UICollectionViewLayout* layout, long section) override;
    std::optional<CGSize> collectionViewLayoutReferenceSizeForFooterInSection(UICollectionView* collectionView,
        UICollectionViewLayout* layout, long section) override;

protected:
    TRMeetingEditViewController() = default;
};
