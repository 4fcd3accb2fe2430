// TRHelpDetailViewController: one help post or discussion (nib "TRHelpDetailViewController"): the
// post card, the post's pinned comments and its comment thread (TRCommentThread, help-post or
// discussion row). The owner edits, deletes and pins or unpins comments; others follow. Opened
// with `helpID` and `isDiscuss` by the lists, with `helpID` alone by the message centre and the
// trend feed (as a help post).
//
// Beyond the plain road: the card, the owner's pin buttons and the thread follow the post's
// reply (a post opened by id alone fills in when it arrives); the thread is keyed by `helpID`; a
// delete is sent first and removes the stored post only on the service's success (a refusal
// alerts and keeps it), also when the member left the post meanwhile; its success closes only the
// post's own screens (the detail and what was opened over it); each request hides only the HUD
// it showed.
#pragma once

#include "Networking/TRAddHelpFocusRequest.h"
#include "Networking/TRDeleteHelpPostRequest.h"
#include "Networking/TRGetHelpDetailInfoRequest.h"
#include "Networking/TRTopCommentRequest.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Common/TRCommentThread.h"
#include "ViewController/Common/TRPendingRequests.h"
#include "ViewController/Function/TRHelpDetailCell.h"
#include "ViewController/Function/TRHelpPostViewController.h"

#include <memory>
#include <string>
#include <vector>

class Help;

class TRHelpDetailViewController : public UIViewController,
                                   public UITableViewDataSource,
                                   public UITableViewDelegate,
                                   public TRGetHelpDetailInfoRequestDelegate,
                                   public TRAddHelpFocusRequestDelegate,
                                   public TRTopCommentRequsetDelegate,
                                   public TRDeleteHelpPostRequestDelegate,
                                   public TRCommentHeaderViewDelegate,
                                   public TRCommentCellDelegate,
                                   public TRHelpDetailCellDelegate,
                                   public TRHelpPostViewControllerDelegate,
                                   public TRCommentThreadDelegate {
public:
    static std::shared_ptr<TRHelpDetailViewController> make();
    ~TRHelpDetailViewController() override;

    // Inputs, set before the view loads.
    std::string helpID;
    bool isDiscuss { false };

    const std::shared_ptr<Help>& help() const { return _help; }
    bool enableSticky() const { return _enableSticky; }
    bool hasRequestData() const { return _hasRequestData; }
    const std::shared_ptr<TRCommentThread>& thread() const { return _thread; }
    std::shared_ptr<UITableView> tableView() const { return _tableView; }
    const std::shared_ptr<TRHelpDetailCell>& helpDetailCell() const { return _helpDetailCell; }
    const std::shared_ptr<TRCommentHeaderView>& headerView() const { return _headerView; }
    // The requests of the screen itself (the thread keeps its own).
    std::vector<std::shared_ptr<TRURLRequest>> allRequests() const;
    std::shared_ptr<TRURLRequest> deleteReq() const { return _deleteReq; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void back();
    void refreshHelpInfo();
    void postDiscussion();

    // Table.
    long numberOfSectionsInTableView(UITableView*) override { return 3; }
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForHeaderInSection(UITableView* tableView, long section) override;
    std::optional<CGFloat> tableViewHeightForFooterInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UIView> tableViewViewForFooterInSection(UITableView* tableView, long section) override;
    bool tableViewShouldHighlightRowAtIndexPath(UITableView*, NSIndexPath) override { return true; }
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;

    // Requests.
    void trGetHelpDetailInfoRequestDidReceiveHelpInfo(TRGetHelpDetailInfoRequest& request, const Value& helpInfo) override;
    void trAddHelpFocusRequestDidReceiveJsonObject(TRAddHelpFocusRequest& request, const Value& jsonObject) override;
    void trTopCommentRequestDidReceiveJsonObject(TRTopCommentRequest& request, const Value& jsonObject) override;
    void trDeleteHelpPostRequestDidReceiveJsonObject(TRDeleteHelpPostRequest& request, const Value& jsonObject) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;

    // Widgets.
    void trCommentHeaderViewDidTriggerComment(TRCommentHeaderView* view) override;
    void trCommentHeaderViewDidTriggerFollow(TRCommentHeaderView* view) override;
    void trCommentCellDidMakeSticky(TRCommentCell* cell) override;
    void trCommentCellDidCancelSticky(TRCommentCell* cell) override;
    void trHelpDetailCellDidTriggerEdit(TRHelpDetailCell* cell) override;
    void trHelpDetailCellDidTriggerDelete(TRHelpDetailCell* cell) override;
    void trHelpPostViewControllerSuccedPostHelp(TRHelpPostViewController* form, const std::optional<std::string>& savedID) override;
    bool commentThreadDidPostComment(TRCommentThread& thread) override;
    void commentThreadWillShowCell(TRCommentThread& thread, TRCommentCell& cell, NSIndexPath indexPath) override;

protected:
    TRHelpDetailViewController() = default;

private:
    enum class Kind { Detail, Follow, Pin, Delete };
    using Pending = TRPendingRequests<TRURLRequest, Kind>;
    void send(const std::shared_ptr<TRURLRequest>& request, Kind kind, bool showsHUD);
    // Runs `work` on the main queue with the pending entry of `request` taken out (its HUD hidden).
    void onMain(const TRURLRequest& request, std::function<void(TRHelpDetailViewController&, Pending::Entry&)> work);
    // A reply that changes the store: `store` whatever the screen, `show` on this screen only.
    void onMain(const TRURLRequest& request, std::function<void(TRHelpDetailViewController&)> store,
        std::function<void(TRHelpDetailViewController&, Pending::Entry&)> show);
    void closeDeletedPost();
    std::shared_ptr<Help> lookUpHelp() const;
    void updateCard();
    void pin(TRCommentCell* cell);
    std::vector<std::shared_ptr<Comment>> pinnedComments() const;
    std::shared_ptr<TRCommentCell> pinnedCell(UITableView& tableView, NSIndexPath indexPath);

    std::shared_ptr<Help> _help;
    // The pinned comments as the table last counted them: the store may change before it lays out.
    std::vector<std::shared_ptr<Comment>> _pinned;
    bool _hasRequestData { false };
    bool _enableSticky { false };
    std::shared_ptr<TRCommentThread> _thread;
    std::shared_ptr<UITableView> _tableView;
    std::shared_ptr<TRHelpDetailCell> _helpDetailCell;
    std::shared_ptr<TRCommentHeaderView> _headerView;
    std::shared_ptr<TRURLRequest> _deleteReq;
    Pending _pending;
};
