// TRVoteViewController: the association's votes, newest first, a card each (nib
// "TRVoteViewController"): 300 points with a picture, 120 without. Paging: first page 0, next
// page = shown votes + 1, 10 a page (TRPagedListViewController). A card opens the vote detail for
// casting, or for its results when the vote has ended or the member has voted (as the service
// says, or as this device recorded after a cast); after a cast from here the results replace the
// casting screen.
#pragma once

#include "Networking/TRGetVoteInfoRequest.h"
#include "Platform/CoreData/NSFetchedResultsController.h"
#include "ViewController/Activity/TRPagedListViewController.h"
#include "ViewController/Function/TRVoteDetailViewController.h"

class Vote;

class TRVoteViewController : public TRPagedListViewController,
                             public TRGetVoteInfoRequestDelegate,
                             public TRVoteDetailViewControllerDelegate {
public:
    static constexpr int kPageSize = 10;
    static constexpr CGFloat kLoadMoreRowHeight = 50;

    static std::shared_ptr<TRVoteViewController> make(const std::string& nibName = "TRVoteViewController");
    ~TRVoteViewController() override;

    long voteCount() const { return pagedList().limit(); }
    long receiveVoteCount() const { return pagedList().received(); }
    bool isNoVoteLeft() const { return pagedList().noneLeft(); }
    const std::shared_ptr<NSFetchedResultsController>& allVotesController() const { return _allVotesController; }
    void loadMoreVotes() { loadMoreData(); }

    // The detail's mode for a vote: 1 (results) when it has ended or the member has voted, else 0.
    static unsigned detailTypeForVote(const Vote& vote);
    // Stores a vote list reply in the main store and saves it: the records stored.
    static long storeVotes(const Value& voteList);

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void back();

    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    void trGetVoteInfoRequestDidReceiveVoteList(TRGetVoteInfoRequest& request, const Value& voteList) override;
    void trVoteDetailViewControllerVoteSucceed(TRVoteDetailViewController* detail) override;

protected:
    TRVoteViewController();

    std::shared_ptr<TRURLRequest> makeListRequest(long pageIndex, long pageSize, bool isRefresh) override;
    void setupDataWithLimit(long limit) override;
    long numberOfRecords() const override;
    std::shared_ptr<UITableViewCell> cellForRecord(UITableView& tableView, long row) override;
    void didSelectRecord(long row) override;
    void registerCells(UITableView& tableView) override;
    void showFailureAlert() override;

private:
    std::shared_ptr<Vote> voteAt(long row) const;
    std::shared_ptr<NSFetchedResultsController> _allVotesController;
};
