// TRCommentThread: the comment thread every detail screen shares (news, activity, help post,
// discussion, vote, meeting): paging through the service's comments into the store, the comment
// rows and the load-more row, replying and plain comments through the comment bar, posting,
// calling an author, the bar riding on the keyboard, one HUD per request and the failure alerts.
// What differs between the screens is data: a TRCommentThreadSettings row (news(), activity(),
// helpPost(), discussion(), vote(), meeting()).
//
// How a detail screen plugs it in (all on the main thread):
//   viewDidLoad:
//     _thread = TRCommentThread::make(TRCommentThreadSettings::vote(), voteID);
//     _thread->setDelegate(self);                       // optional: TRCommentThreadDelegate
//     auto table = TRCommentThread::makeTableView(screenHeight); add it to the view, set the
//     screen as its data source and delegate;
//     _thread->attach(view(), table);                   // registers the comment cells
//     _thread->setupInputToolbar();  _thread->setupGesture();
//     _thread->addKeyboardObservers();                  // or in viewDidAppear / viewWillDisappear
//     _thread->setupDataWithLimit(_thread->commentCount());  // what the store holds, at once
//   the screen's refresh: _thread->refreshComments();  load-more row: handled by didSelectRow
//   table data source / delegate, for the comment section (settings().commentSection):
//     numberOfRows(), heightForRow(table, indexPath), cellForRow(table, indexPath),
//     didSelectRow(table, indexPath) (the load-more row loads, a comment row starts a reply)
//   header of the comment section: makeHeaderView(screen as TRCommentHeaderViewDelegate); the
//     screen's trCommentHeaderViewDidTriggerComment calls startComment()
//   a topic known only later (a post opened by id): setTopicID() before refreshing.
//
// The thread is the delegate of its own requests, of the comment bar and of its text view; a
// screen keeps it as a strong member, so replies for a screen that is gone reach nobody. Request
// replies arrive on the session's operation queue and hop to the main queue; the request list,
// counters, HUDs and views are touched on the main queue only.
//
// Beyond the plain mechanics: an empty text is never sent; each request hides only the HUD it
// showed; a refresh resets the counters when its reply is handled (a failed one leaves them), a
// load-more asked while one is pending is ignored, and replies sent before the latest refresh
// are dropped; the author's number is percent-escaped into the tel: URL.
#pragma once

#include "Networking/TRAddCommentRequest.h"
#include "Networking/TRGetCommentRequest.h"
#include "Platform/Foundation/NSNotification.h"
#include "Platform/Foundation/Object.h"
#include "Platform/UIKit/UITableView.h"
#include "ViewController/Common/TRPendingRequests.h"
#include "Widgets/HDProgressHUD.h"
#include "Widgets/TRCommentCell.h"
#include "Widgets/TRCommentHeaderView.h"
#include "Widgets/TRCommentInputToolbar.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Comment;
class NSFetchedResultsController;
class UITapGestureRecognizer;

// One detail screen's row of values.
struct TRCommentThreadSettings {
    // The table section that holds the comments.
    long commentSection { 1 };
    // The topic type sent when loading (0 news, 1 activity, 2 help post, 3 vote) and, for 2,
    // the "isDiscuss" flag.
    unsigned loadType { 1 };
    bool isDiscuss { false };
    // The topic type the thread's comments are stored and queried under (4: discussion).
    unsigned storedType { 1 };
    // The type of posted comments; no posting when unset (the meeting screen).
    std::optional<unsigned> postType { 1u };
    long firstPage { 1 };
    // The next page is commentCount / pageSize + 1 (or without the + 1).
    bool nextPagePlusOne { true };
    long pageSize { 10 };
    // TRCommentHeaderView type: 0 thumbs-up, 1 nothing, 2 follow.
    unsigned long headerType { 1 };
    std::string pageFailureText;
    std::string postFailureText;
    // Tapping a comment while a reply is being written re-targets it (help) instead of doing nothing.
    bool retargetsReplyWhileCommenting { false };
    // The thread's query leaves pinned comments out (they show in a section of their own); every
    // stored comment still counts for paging.
    bool excludesSticky { false };
    // setupDataWithLimit also takes the fetched count as limit and received counter (news).
    bool takesFetchedCount { false };
    // A reply body that is not a list leaves the counters as they are (activity) instead of
    // counting as an empty page.
    bool keepsCountersOnWrongBody { false };
    // Row cells are built once per index path and kept (news, activity).
    bool cachesCells { false };
    // Rows may show the pin button (help posts, for the post's owner); elsewhere it is off.
    bool givesPinning { false };
    // Refresh only while the network is reachable (news).
    bool requiresReachability { false };
    CGFloat loadMoreRowHeight { 30 };

    static TRCommentThreadSettings news();
    static TRCommentThreadSettings activity();
    static TRCommentThreadSettings helpPost();
    static TRCommentThreadSettings discussion();
    static TRCommentThreadSettings vote();
    static TRCommentThreadSettings meeting();
};

// The counters of a thread, apart from the views so a table of cases covers them.
class TRCommentThreadState {
public:
    explicit TRCommentThreadState(const TRCommentThreadSettings& settings);

    // The fetch limit of the comment query and the comments received since the latest handled refresh.
    long commentCount() const { return _commentCount; }
    long receiveCommentCount() const { return _received; }
    bool isNoCommentLeft() const { return _noneLeft; }
    bool isLoadingMore() const { return _loadMoreTicket.has_value(); }
    bool isRefreshing() const { return _refreshTicket.has_value(); }
    bool isLoadMoreTicket(uint64_t ticket) const { return _loadMoreTicket == ticket; }
    // Both counters set to what the store showed (news).
    void takeFetchedCount(long fetched);

    // Rows of the comment section for `fetched` shown comments: a load-more row follows a full
    // page unless the service has nothing more.
    long numberOfRows(long fetched) const;

    struct Page {
        uint64_t ticket;
        long page;
        long count;
        bool isRefresh;
    };
    Page beginRefresh();
    // nullopt while a load-more is pending.
    std::optional<Page> beginLoadMore();
    // A page that stored `count` comments; NO for a reply to a request older than the latest refresh.
    bool handleReply(uint64_t ticket, long count);
    // A page whose body was not a list, on a screen that keeps its counters then.
    bool handleIgnoredReply(uint64_t ticket);
    bool handleFailure(uint64_t ticket);
    // NO for a request older than the latest refresh: its reply is dropped unstored (its older
    // comments would overwrite what the newer refresh stored).
    bool isCurrent(uint64_t ticket) const { return ticket >= _refreshFloor && ticket < _nextTicket; }

private:
    void forget(uint64_t ticket);

    long _pageSize;
    long _firstPage;
    bool _nextPagePlusOne;
    long _commentCount;
    long _received { 0 };
    bool _noneLeft { false };
    uint64_t _nextTicket { 1 };
    uint64_t _refreshFloor { 0 };
    std::optional<uint64_t> _refreshTicket;
    std::optional<uint64_t> _loadMoreTicket;
};

class TRCommentThread;

// Every call is optional.
class TRCommentThreadDelegate {
public:
    virtual ~TRCommentThreadDelegate() = default;
    // A page was stored and the query rebuilt: the default reloads the whole table.
    virtual bool commentThreadReloadComments(TRCommentThread& thread, bool afterLoadMore)
    {
        (void)thread;
        (void)afterLoadMore;
        return false;
    }
    // A comment was posted: the default refreshes the thread (screens refresh their object too).
    virtual bool commentThreadDidPostComment(TRCommentThread& thread)
    {
        (void)thread;
        return false;
    }
    // A comment cell is about to lay out (pin buttons, backgrounds).
    virtual void commentThreadWillShowCell(
        TRCommentThread& thread, TRCommentCell& cell, NSIndexPath indexPath)
    {
        (void)thread;
        (void)cell;
        (void)indexPath;
    }
    // A reply or plain comment was started (the bar's state is set).
    virtual void commentThreadDidStartComment(TRCommentThread& thread) { (void)thread; }
};

class TRCommentThread final : public Object,
                              public TRGetCommentRequestDelegate,
                              public TRAddCommentRequestDelegate,
                              public TRInfoCommentIntputToolbarDelegate {
public:
    static constexpr const char* kPlaceholder = "评论...";
    static constexpr const char* kReplyPlaceholder = "回复: %@";

    static std::shared_ptr<TRCommentThread> make(TRCommentThreadSettings settings, std::string topicID = {});
    ~TRCommentThread() override;

    // The table of a detail screen: (0, 44, 320, screenHeight - 44), grouped, clear, no separators.
    static std::shared_ptr<UITableView> makeTableView(CGFloat screenHeight);
    // The "tel://" URL for a number: every byte but digits, "+" and "-" percent-escaped.
    static std::string telURLForPhone(const std::string& phone);

    const TRCommentThreadSettings& settings() const { return _settings; }
    const TRCommentThreadState& state() const { return _state; }
    const std::string& topicID() const { return _topicID; }
    // A new topic drops the rows of the old one and starts counting again.
    void setTopicID(const std::string& topicID);
    std::shared_ptr<TRCommentThreadDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRCommentThreadDelegate> delegate) { _delegate = std::move(delegate); }

    long commentCount() const { return _state.commentCount(); }
    long receiveCommentCount() const { return _state.receiveCommentCount(); }
    bool isNoCommentLeft() const { return _state.isNoCommentLeft(); }
    bool isCommenting() const { return _isCommenting; }
    bool isLoadingMore() const { return _state.isLoadingMore(); }
    const std::shared_ptr<NSFetchedResultsController>& allCommentsController() const
    {
        return _allCommentsController;
    }
    std::vector<std::shared_ptr<Comment>> comments() const;
    // The requests sent and not yet answered (main queue).
    std::vector<std::shared_ptr<TRURLRequest>> allRequests() const;
    const std::shared_ptr<TRInfoCommentInputToolbar>& inputToolbar() const { return _inputToolbar; }
    std::shared_ptr<UITableView> tableView() const { return _tableView.lock(); }
    CGFloat screenHeight() const { return _screenHeight; }
    // The screen whose view the thread is attached to; replies reach it only while it is shown.
    UIViewController* screenController() const
    {
        auto view = _screenView.lock();
        return view ? view->viewController() : nullptr;
    }

    // Set-up.
    void attach(const std::shared_ptr<UIView>& screenView, const std::shared_ptr<UITableView>& tableView);
    static void registerCells(UITableView& tableView);
    void setupInputToolbar();
    void setupGesture();
    void addKeyboardObservers();
    void removeKeyboardObservers();
    std::shared_ptr<TRCommentHeaderView> makeHeaderView(
        const std::shared_ptr<Object>& owner, std::weak_ptr<TRCommentHeaderViewDelegate> delegate) const;

    // Data.
    void setupDataWithLimit(long limit);
    void refreshComments();
    void loadMoreComments();

    // The comment section. The rows are those the table last counted (numberOfRows), so a store
    // change before it lays out cannot leave a counted row without its comment.
    long numberOfRows();
    bool isLoadMoreRow(long row) const;
    CGFloat heightForRow(UITableView& tableView, NSIndexPath indexPath);
    std::shared_ptr<UITableViewCell> cellForRow(UITableView& tableView, NSIndexPath indexPath);
    void didSelectRow(UITableView& tableView, NSIndexPath indexPath);
    // A filled comment cell for a row (dequeued, comment set, delegate hook, laid out).
    std::shared_ptr<TRCommentCell> generateCommentCell(UITableView& tableView, NSIndexPath indexPath);
    // Forgets kept cells (after the rows changed).
    void clearCellCache() { _cellCache.clear(); }
    void reloadTable();

    // Replying and commenting.
    void startReplyToComment(const std::shared_ptr<Comment>& comment);
    void startComment();
    void sendText(const std::string& text);
    void resignInput();

    // Keyboard.
    void keyboardWillShow(const NSNotification& notification);
    void keyboardWillHide(const NSNotification& notification);

    // Request callbacks (any thread).
    void trGetCommentRequestDidReceiveJsonObject(
        TRGetCommentRequest& request, const Value& jsonObject) override;
    void trAddCommentRequestSucceed(TRAddCommentRequest& request) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;

    // Comment bar.
    void trInfoCommentInputToolbarSendText(
        TRInfoCommentInputToolbar* toolbar, const std::string& text) override;
    void trInfoCommentInputToolbarDidTriggerPhone(TRInfoCommentInputToolbar* toolbar) override;
    std::optional<bool> expandingTextViewShouldReturn(GTExpandingTextView* view) override;

private:
    TRCommentThread(TRCommentThreadSettings settings, std::string topicID);

    // Requests out, each with its page ticket (pages only).
    using Pending = TRPendingRequests<TRURLRequest, std::optional<uint64_t>>;
    void send(const std::shared_ptr<TRURLRequest>& request, std::optional<uint64_t> ticket);
    void sendPage(const TRCommentThreadState::Page& page);
    // Runs `work` on the main queue with the request's entry taken out (its HUD hidden), while
    // this thread lives and still lists the request.
    void onMain(const TRURLRequest& request, std::function<void(TRCommentThread&, Pending::Entry&)> work);
    long storeComments(const Value& body, bool& wasList);
    void didChangeComments(bool afterLoadMore);

    TRCommentThreadSettings _settings;
    TRCommentThreadState _state;
    std::string _topicID;
    bool _isCommenting { false };
    std::weak_ptr<TRCommentThreadDelegate> _delegate;
    std::shared_ptr<NSFetchedResultsController> _allCommentsController;
    Pending _pending;
    std::weak_ptr<UIView> _screenView;
    std::weak_ptr<UITableView> _tableView;
    CGFloat _screenHeight { 0 };
    std::shared_ptr<TRInfoCommentInputToolbar> _inputToolbar;
    std::shared_ptr<UITapGestureRecognizer> _tap;
    bool _observingKeyboard { false };
    std::map<std::string, std::shared_ptr<TRCommentCell>> _cellCache;
    // The comments and rows as the table last counted them.
    std::vector<std::shared_ptr<Comment>> _shown;
    long _shownRows { 0 };
};
