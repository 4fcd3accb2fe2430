// TRHelpViewController: one paged list of help posts, demand (type 0) or supply (1), or the
// discussion list (2) (nib "TRHelpViewController"). The help tab holds the two help lists and
// pushes their details itself (as help posts); the function page pushes the discussion list,
// which pushes its details as discussions and offers "+" for a new discussion by category.
// Paging: first page 0, next page = shown posts + 1, 20 a page (TRPagedListViewController).
// Passed posts show to everybody, the others only to their author (the store's query).
#pragma once

#include "Networking/TRGetHelpInfoRequest.h"
#include "Platform/CoreData/NSFetchedResultsController.h"
#include "ViewController/Activity/TRPagedListViewController.h"
#include "ViewController/Common/TRTypedScreen.h"
#include "Widgets/BXPopoverView.h"
#include "Widgets/TRPopoverView.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TRHelpCell;
class TRHelpViewController;

class TRHelpViewControllerDelegate {
public:
    virtual ~TRHelpViewControllerDelegate() = default;
    virtual void trHelpViewControllerPushViewController(TRHelpViewController* list, const std::shared_ptr<UIViewController>& controller) = 0;
};

class TRHelpViewController : public TRPagedListViewController,
                             public TRGetHelpInfoRequestDelegate,
                             public TRPopoverViewDelegate,
                             public BXPopoverViewDelegate,
                             public TRTypedScreen {
public:
    static constexpr int kPageSize = 20;
    static constexpr CGFloat kLoadMoreRowHeight = 50;

    static std::shared_ptr<TRHelpViewController> make(const std::string& nibName = "TRHelpViewController");
    ~TRHelpViewController() override;

    // Set before the view loads: 0 demand, 1 supply, 2 discussions.
    unsigned long type { 0 };
    void setScreenType(unsigned long value) override { type = value; }
    unsigned long helpType() const { return _helpType; }
    std::shared_ptr<TRHelpViewControllerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRHelpViewControllerDelegate> delegate) { _delegate = std::move(delegate); }

    // The paging counters under this list's names.
    long helpCount() const { return pagedList().limit(); }
    long receiveHelpCount() const { return pagedList().received(); }
    bool isNoHelpLeft() const { return pagedList().noneLeft(); }
    const std::shared_ptr<NSFetchedResultsController>& allHelpsController() const { return _allHelpsController; }
    std::shared_ptr<UIButton> rightButton() const { return _rightButton; }
    const std::vector<std::shared_ptr<UIView>>& selectViews() const { return _selectViews; }
    const std::shared_ptr<BXPopoverView>& popoverView() const { return _popoverView; }
    std::shared_ptr<UIView> titleView() const { return _titleView; }
    void setTitleView(std::shared_ptr<UIView> view) { _titleView = std::move(view); }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void back();
    // The discussion list's "+": the category menu (variant 7).
    void postDiscussion();
    // A new help post form with its defaults (no control of the list sends it).
    void postRequirement();
    // The filter menu under the title (no control of the list sends it).
    void didSelectTitleView();

    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    void trGetHelpInfoRequestDidReceiveHelpList(TRGetHelpInfoRequest& request, const Value& helpList) override;
    void trPopoverViewDidSelectItemAtIndex(TRPopoverView* popover, long index) override;
    void popoverViewDidSelectItemAtIndex(BXPopoverView* popover, long index) override;
    void popoverViewDidDismiss(BXPopoverView* popover) override;

    // Stores a page of post records as posts of the given kind; answers how many were taken.
    static long storeHelps(const Value& helpList, bool isDiscuss);

protected:
    TRHelpViewController();

    std::shared_ptr<TRURLRequest> makeListRequest(long pageIndex, long pageSize, bool isRefresh) override;
    void setupDataWithLimit(long limit) override;
    long numberOfRecords() const override;
    std::shared_ptr<UITableViewCell> cellForRecord(UITableView& tableView, long row) override;
    void didSelectRecord(long row) override;
    void registerCells(UITableView& tableView) override;
    void showFailureAlert() override;

private:
    void setupNavigationBar();
    void setupSelectViews();

    unsigned long _helpType { 0 };
    std::weak_ptr<TRHelpViewControllerDelegate> _delegate;
    std::shared_ptr<NSFetchedResultsController> _allHelpsController;
    std::shared_ptr<UIButton> _rightButton;
    std::shared_ptr<UIView> _titleView;
    std::shared_ptr<BXPopoverView> _popoverView;
    std::vector<std::shared_ptr<UIView>> _selectViews;
    // The one cell that measures every row's height (a fresh cell per row would build its whole
    // view tree, fonts and all, for each of hundreds of rows on every reload).
    std::shared_ptr<TRHelpCell> _measuringCell;
    // A row's height depends only on its title and the title's width: the heights measured, by
    // title, at `_measuredWidth` (a reload measures again only titles it has not seen).
    std::unordered_map<std::string, CGFloat> _heightsByTitle;
    CGFloat _measuredWidth { -1 };
};
