// TRInformationDetailViewController: one news item (nib "TRInformationDetailViewController"): a
// TRInfoDetailCell with title, date, counts and the HTML body, then the item's comment thread
// (TRCommentThread, news row) under a header with the thumbs-up, and a share button that sends
// the item to Changliao as a web page. The news page, the news list and the message centre open it
// with a stored item in `information`; a cover sets only `informationID`, and the screen then
// fetches the item itself (an empty cell until it arrives).
//
// The body reloads at every appearance; its HUD stays until the web view finishes or fails, and
// the comments load once the body has finished, at once for an item without a body. Every request
// and every body load hides only the HUD it showed. A thumbs-up is sent once the member has not
// given one; the count rises at once and the item is fetched again for the service's counts.
//
// Threads: replies arrive on the session's operation queue and hop to the main queue, where the
// request list, the HUDs, the counts and the views are touched; the fetched item is stored on a
// store object of its own.
#pragma once

#include "DataModel/Information.h"
#include "Networking/TRAppreciateNewsRequest.h"
#include "Networking/TRGetNewsRequest.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Common/TRCommentThread.h"
#include "ViewController/News/TRInfoDetailCell.h"
#include "ViewController/Common/TRPendingRequests.h"
#include "Widgets/HDProgressHUD.h"

#include <memory>
#include <string>
#include <vector>

class TRInformationDetailViewController : public UIViewController,
                                          public UITableViewDataSource,
                                          public UITableViewDelegate,
                                          public TRInfoDetailCellDelegate,
                                          public TRCommentHeaderViewDelegate,
                                          public TRCommentThreadDelegate,
                                          public TRGetNewsRequestDelegate,
                                          public TRAppreciateNewsRequestDelegate,
                                          public UIActionSheetDelegate {
public:
    static constexpr const char* kTitle = "资讯详情";
    static constexpr const char* kLoadFailureMessage = "网络不可用，无法加载";
    static constexpr const char* kThumbupFailureMessage = "网络不可用，无法赞";
    static constexpr const char* kCommentPageFailureMessage = "网络不可用，获取评论信息失败";
    static std::shared_ptr<TRInformationDetailViewController> make();
    ~TRInformationDetailViewController() override;

    // The stored item (the message centre sets it directly).
    std::shared_ptr<Information> information;
    void setInformation(std::shared_ptr<Information> value) { information = std::move(value); }
    const std::string& informationID() const { return _informationID; }
    void setInformationID(std::string value) { _informationID = std::move(value); }
    const std::shared_ptr<TRInfoDetailCell>& detailCell() const { return _detailCell; }
    const std::shared_ptr<TRCommentThread>& commentThread() const { return _thread; }
    std::shared_ptr<UITableView> tableView() const { return _tableView; }
    // The screen's own requests sent and not yet answered (main queue); comment requests are the thread's.
    std::vector<std::shared_ptr<TRURLRequest>> allRequests() const;
    const std::shared_ptr<UIActionSheet>& shareSheet() const { return _shareSheet; }
    std::shared_ptr<UIButton> shareButton() const { return _shareButton.lock(); }
    CGFloat screenHeight() const { return _screenHeight; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void setupBackground();
    void setupNavigationBar();
    void setupTableView();
    void loadDetailCell();
    void refreshNews();
    void back();
    void share();

    // Table.
    long numberOfSectionsInTableView(UITableView* tableView) override;
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewEstimatedHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    bool tableViewShouldHighlightRowAtIndexPath(UITableView*, NSIndexPath) override { return true; }
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForHeaderInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView* tableView, long section) override;
    std::optional<CGFloat> tableViewHeightForFooterInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UIView> tableViewViewForFooterInSection(UITableView* tableView, long section) override;
    void scrollViewWillBeginDragging(UIScrollView* scrollView) override;

    // Body, header, thread.
    void trInfoDetailCellDidFinishLoad(TRInfoDetailCell* cell) override;
    void trInfoDetailCellFailedLoadWithError(TRInfoDetailCell* cell, const Error& error) override;
    void trCommentHeaderViewDidTriggerComment(TRCommentHeaderView* view) override;
    void trCommentHeaderViewDidTriggerThumbup(TRCommentHeaderView* view) override;
    bool commentThreadDidPostComment(TRCommentThread& thread) override;

    // Requests (any thread).
    void trGetNewsRequestDidReceiveNewsInfo(TRGetNewsRequest& request, const Value& newsInfo) override;
    void trAppreciateNewsRequestSucceed(TRAppreciateNewsRequest& request) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;

    void actionSheetDidDismissWithButtonIndex(UIActionSheet* sheet, long buttonIndex) override;

protected:
    TRInformationDetailViewController();

private:
    using Pending = TRPendingRequests<>;
    std::shared_ptr<TRInformationDetailViewController> self();
    void send(const std::shared_ptr<TRURLRequest>& request, bool showsHUD);
    // Runs `work` on the main queue with the request taken out of the list (its HUD hidden),
    // while this screen lives and still lists the request.
    void onMain(const TRURLRequest& request, std::function<void(TRInformationDetailViewController&)> work);
    // Dequeues a new detail cell with the item's title, date and counts.
    void makeDetailCell();
    // Copies the item's title, date and counts into the cell.
    void fillDetailCell();
    void hideBodyHUD();
    bool hasUserAppreciated() const;

    std::string _informationID;
    std::shared_ptr<TRInfoDetailCell> _detailCell;
    std::shared_ptr<TRCommentThread> _thread;
    std::shared_ptr<UITableView> _tableView;
    Pending _pending;
    // The HUD of the body load under way, and the cell that loads it.
    std::shared_ptr<HDProgressHUD> _bodyHUD;
    const TRInfoDetailCell* _bodyCell { nullptr };
    std::shared_ptr<UIActionSheet> _shareSheet;
    std::weak_ptr<UIButton> _shareButton;
    std::shared_ptr<TRCommentHeaderView> _headerView;
    CGFloat _screenHeight { 0 };
};
