// TRVoteDetailViewController: one vote (nib "TRVoteDetailViewController"): its card, its options
// and its comment thread (TRCommentThread, vote row). Type 0 casts (check boxes and a vote button
// at the bottom), type 1 shows the results (votes, percentage and a bar per option). Opened with
// `voteID` and `type` by the vote list (which also listens for a cast), the trend feed and the
// message centre. A cast marks the stored vote as voted, also when the member has left the vote;
// the listener hears of it while the screen is in front (at once, or when the member comes back
// to it); without a listener the screen stays as it is. A vote not stored yet shows an empty card until its
// reply arrives.
#pragma once

#include "Networking/TRCommitVoteRequest.h"
#include "Networking/TRGetVoteDetailRequest.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Common/TRCommentThread.h"
#include "ViewController/Common/TRPendingRequests.h"
#include "ViewController/Function/TRVoteDetailCells.h"

#include <memory>
#include <string>
#include <vector>

class Vote;
class TRVoteDetailViewController;

class TRVoteDetailViewControllerDelegate {
public:
    virtual ~TRVoteDetailViewControllerDelegate() = default;
    virtual void trVoteDetailViewControllerVoteSucceed(TRVoteDetailViewController* detail) { (void)detail; }
};

class TRVoteDetailViewController : public UIViewController,
                                   public UITableViewDataSource,
                                   public UITableViewDelegate,
                                   public TRGetVoteDetailRequestDelegate,
                                   public TRCommitVoteRequestDelegate,
                                   public TRCommentHeaderViewDelegate,
                                   public TRCommentThreadDelegate {
public:
    static constexpr CGFloat kVoteBarHeight = 50;

    static std::shared_ptr<TRVoteDetailViewController> make();
    ~TRVoteDetailViewController() override;

    // Inputs, set before the view loads.
    std::string voteID;
    // 1 shows the results, 0 lets the member vote.
    unsigned type { 0 };
    std::shared_ptr<TRVoteDetailViewControllerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRVoteDetailViewControllerDelegate> delegate) { _delegate = std::move(delegate); }

    const std::shared_ptr<Vote>& vote() const { return _vote; }
    const Value& voteOptions() const { return _voteOptions; }
    const Value& voteOptionImages() const { return _voteOptionImages; }
    const std::vector<long>& selectedOptionIndex() const { return _selectedOptionIndex; }
    const std::shared_ptr<TRCommentThread>& thread() const { return _thread; }
    std::vector<std::shared_ptr<TRURLRequest>> allRequests() const;
    bool hasRequestData() const { return _hasRequestData; }
    long numberOfOptions() const;

    // Outlets.
    std::weak_ptr<UITableView> tableView;
    std::weak_ptr<UIButton> voteButton;
    std::weak_ptr<UIView> commitVoteBackgroundView;
    std::weak_ptr<UIImageView> commitVoteImageView;
    std::weak_ptr<UIButton> commitVoteButton;
    std::weak_ptr<NSLayoutConstraint> tableViewBottomConstraint;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void back();
    void setupVoteOption();
    void refreshVote();
    std::shared_ptr<TRVoteDetailCell> detailCell();
    // Chooses or clears option i (a tap on its row).
    void selectOption(long index);
    void commitVote();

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
    void scrollViewWillBeginDragging(UIScrollView* scrollView) override;

    // Requests.
    void trGetVoteDetailRequestDidReceiveJsonObject(TRGetVoteDetailRequest& request, const Value& jsonObject) override;
    void trCommitVoteRequestDidReceiveJsonObject(TRCommitVoteRequest& request, const Value& jsonObject) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;

    void trCommentHeaderViewDidTriggerComment(TRCommentHeaderView* view) override;
    bool commentThreadDidPostComment(TRCommentThread& thread) override;
    bool commentThreadReloadComments(TRCommentThread& thread, bool afterLoadMore) override;

protected:
    TRVoteDetailViewController() = default;

private:
    using Pending = TRPendingRequests<>;
    void send(const std::shared_ptr<TRURLRequest>& request, bool showsHUD);
    // Runs `work` on the main queue with the request taken out of the list (its HUD hidden),
    // while this screen lives and still lists the request.
    void onMain(const TRURLRequest& request, std::function<void(TRVoteDetailViewController&)> work);
    // A reply that changes the store: `store` whatever the screen, `show` on this screen only.
    void onMain(const TRURLRequest& request, std::function<void(TRVoteDetailViewController&)> store,
        std::function<void(TRVoteDetailViewController&)> show);
    void fillOptionCell(TRVoteOptionCell& cell, long row) const;
    void fillResultCell(TRVoteOptionResultCell& cell, long row) const;
    void reloadOptionRow(long row);

    std::weak_ptr<TRVoteDetailViewControllerDelegate> _delegate;
    std::shared_ptr<Vote> _vote;
    Value _voteOptions;
    Value _voteOptionImages;
    std::vector<long> _selectedOptionIndex;
    std::shared_ptr<TRCommentThread> _thread;
    std::shared_ptr<TRVoteDetailCell> _detailCell;
    std::shared_ptr<TRCommentHeaderView> _headerView;
    Pending _pending;
    bool _hasRequestData { false };
};
