/*
 * Keeps the comment section of a detail screen: its paging, stored comments, rows, input bar and
 * keyboard moves. Settings hold what differs between screens, and the state object holds counters
 * and gives each page request a ticket. A reply is stored through the data centre, checked against
 * its ticket, and only then moves the counters, widens the local query and reloads the rows. The
 * table counts rows from a copy of the query result, and the other row methods read that same
 * copy. A screen calls attach before the toolbar and gesture set-up, since those use the views it
 * records.
 */
#include "ViewController/Common/TRCommentThread.h"

#include "DataModel/TRDataCenter.h"
#include "DataModel/TRLog.h"
#include "Networking/TRReachability.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIWindow.h"
#include "Shell/NSIndexPath+StringForCollection.h"
#include "Widgets/TRLoadMoreCommentCell.h"

#include <algorithm>

// ---- Settings: one row per detail screen ----

TRCommentThreadSettings TRCommentThreadSettings::news()
{
    // The counters follow the local query here, so the next page is worked out from what is stored
    // and fetched. A refresh without a network is skipped silently.
    TRCommentThreadSettings s;
    s.loadType = 0;
    s.storedType = 0;
    s.postType = 0u;
    s.firstPage = 0;
    s.headerType = 0;
    s.pageFailureText = "网络不可用，参加失败";
    s.postFailureText = "网络不可用，评论失败";
    s.takesFetchedCount = true;
    s.cachesCells = true;
    s.requiresReachability = true;
    return s;
}

TRCommentThreadSettings TRCommentThreadSettings::activity()
{
    TRCommentThreadSettings s;
    s.pageFailureText = "网络不可用，无法加载";
    s.postFailureText = "网络不可用，评论失败!";
    // A reply that is not a list leaves the counters as they were, where other screens would take
    // it as an empty page.
    s.keepsCountersOnWrongBody = true;
    s.cachesCells = true;
    return s;
}

TRCommentThreadSettings TRCommentThreadSettings::helpPost()
{
    TRCommentThreadSettings s;
    s.commentSection = 2;
    s.loadType = 2;
    s.storedType = 2;
    s.postType = 2u;
    s.headerType = 2;
    s.pageFailureText = "网络不可用，获取评论信息失败";
    s.postFailureText = "网络不可用，评论失败";
    // Tapping another comment while the input is open switches the reply to that comment. Without
    // this setting the tap is ignored until the current input ends.
    s.retargetsReplyWhileCommenting = true;
    // Pinned comments are left out of the thread's query, so the rows can be fewer than the
    // comments received. TRCommentThreadState::numberOfRows allows for that.
    s.excludesSticky = true;
    s.givesPinning = true;
    return s;
}

TRCommentThreadSettings TRCommentThreadSettings::discussion()
{
    // Builds on the help-post settings and leaves loadType at 2 while storedType becomes 4. Pages
    // are therefore requested as help-post comments and rewritten to the stored type in
    // storeComments, which keeps the two threads apart in the local query.
    TRCommentThreadSettings s = helpPost();
    s.isDiscuss = true;
    s.storedType = 4;
    s.postType = 4u;
    return s;
}

TRCommentThreadSettings TRCommentThreadSettings::vote()
{
    TRCommentThreadSettings s;
    s.commentSection = 2;
    s.loadType = 3;
    s.storedType = 3;
    s.postType = 3u;
    s.loadMoreRowHeight = 50;
    s.pageFailureText = "网络不可用，获取评论信息失败";
    s.postFailureText = "网络不可用，评论失败";
    return s;
}

TRCommentThreadSettings TRCommentThreadSettings::meeting()
{
    TRCommentThreadSettings s;
    // With no post type, sendText sends nothing, so this thread is read-only.
    s.postType.reset();
    s.firstPage = 0;
    // Goes with a first page of 0: with 10 comments received and a page size of 10, 10 / 10 gives
    // 1, the second page when counting from zero.
    s.nextPagePlusOne = false;
    s.pageFailureText = "网络不可用，无法加载";
    return s;
}

// ---- State ----

TRCommentThreadState::TRCommentThreadState(const TRCommentThreadSettings& settings)
    : _pageSize(settings.pageSize > 0 ? settings.pageSize : 10)
    , _firstPage(settings.firstPage)
    , _nextPagePlusOne(settings.nextPagePlusOne)
    , _commentCount(_pageSize)
{
}

void TRCommentThreadState::takeFetchedCount(long fetched)
{
    // Both counters take the fetched number, so the next page and the load-more row are worked out
    // from the rows actually held locally.
    _commentCount = fetched;
    _received = fetched;
}

long TRCommentThreadState::numberOfRows(long fetched) const
{
    // The received counter stands for shown rows a screen keeps elsewhere (pinned comments), so
    // a full page holding one still offers the next.
    if (_noneLeft || std::max(fetched, _received) < _pageSize)
        return fetched;
    return fetched + 1;
}

TRCommentThreadState::Page TRCommentThreadState::beginRefresh()
{
    // A refresh is never refused. It takes a new ticket, raises the floor to it and clears the
    // load-more slot, so an earlier load-more still under way does not block the next one.
    uint64_t ticket = _nextTicket++;
    _refreshFloor = ticket;
    _refreshTicket = ticket;
    _loadMoreTicket.reset();
    return { ticket, _firstPage, _pageSize, true };
}

std::optional<TRCommentThreadState::Page> TRCommentThreadState::beginLoadMore()
{
    // Only one load-more runs at a time, so repeated taps on the row do not request the same page
    // twice.
    if (_loadMoreTicket)
        return std::nullopt;
    uint64_t ticket = _nextTicket++;
    _loadMoreTicket = ticket;
    // Integer division counts the full pages held. When one is added, 20 comments at 10 a page
    // give 20 / 10 + 1 = 3. With 25 the result is also 3, so a partly filled page is requested
    // again.
    long page = _commentCount / _pageSize + (_nextPagePlusOne ? 1 : 0);
    return Page { ticket, page, _pageSize, false };
}

void TRCommentThreadState::forget(uint64_t ticket)
{
    // Frees whichever slot holds the ticket; a ticket in neither slot changes nothing. Until its
    // slot is freed, a load-more blocks every later one.
    if (_refreshTicket == ticket)
        _refreshTicket.reset();
    if (_loadMoreTicket == ticket)
        _loadMoreTicket.reset();
}

bool TRCommentThreadState::handleReply(uint64_t ticket, long count)
{
    if (!isCurrent(ticket))
        return false;
    // A refresh starts the count over. This has to be tested before forget, which clears the very
    // slot the test reads.
    if (_refreshTicket == ticket) {
        _commentCount = _pageSize;
        _received = 0;
    }
    forget(ticket);
    _received += count;
    // A short page marks the end. With a page size of 10 and 30 comments received, a refresh that
    // brings 10 leaves 10 with more to come; a load-more that then brings 4 makes 14 and ends the
    // list.
    _noneLeft = count < _pageSize;
    _commentCount = _received;
    return true;
}

bool TRCommentThreadState::handleIgnoredReply(uint64_t ticket)
{
    if (!isCurrent(ticket))
        return false;
    // Closes the request but leaves the counters alone, so the same page can be asked for again.
    forget(ticket);
    return true;
}

bool TRCommentThreadState::handleFailure(uint64_t ticket)
{
    // False tells the caller that the failure belongs to an outdated request, for which no message
    // should appear.
    if (!isCurrent(ticket))
        return false;
    forget(ticket);
    return true;
}

// ---- Thread ----

namespace {
void showAlert(const std::string& message)
{
    UIAlertView::make("信息", message, {}, "确定")->show();
}
}

std::shared_ptr<TRCommentThread> TRCommentThread::make(TRCommentThreadSettings settings, std::string topicID)
{
    return std::shared_ptr<TRCommentThread>(new TRCommentThread(std::move(settings), std::move(topicID)));
}

TRCommentThread::TRCommentThread(TRCommentThreadSettings settings, std::string topicID)
    : _settings(std::move(settings))
    , _state(_settings)
    , _topicID(std::move(topicID))
{
}

TRCommentThread::~TRCommentThread()
{
    // Detached first, so the query controller cannot call back into a thread that is being
    // destroyed.
    if (_allCommentsController)
        _allCommentsController->setDelegate({});
    // Removed by raw pointer, because shared_from_this no longer works once the destructor is
    // running.
    if (_observingKeyboard)
        NSNotificationCenter::defaultCenter()->removeObserver(this);
}

std::shared_ptr<UITableView> TRCommentThread::makeTableView(CGFloat screenHeight)
{
    // Leaves the top 44 points for the navigation bar: a screen 568 high gives a table 524 high.
    auto table = UITableView::make(CGRectMake(0, 44, 320, screenHeight - 44), UITableViewStyleGrouped);
    table->setBackgroundColor(UIColor::clearColor());
    table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    return table;
}

std::string TRCommentThread::telURLForPhone(const std::string& phone)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string url = "tel://";
    // Digits, plus and minus pass through; every other byte is percent-encoded. A space is 0x20,
    // so 0x20 >> 4 gives 2 and 0x20 & 15 gives 0, written as "%20". The byte must be unsigned: a
    // negative char from UTF-8 text would index outside the hex table.
    for (unsigned char c : phone) {
        if ((c >= '0' && c <= '9') || c == '+' || c == '-') {
            url += char(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

void TRCommentThread::setTopicID(const std::string& topicID)
{
    if (topicID == _topicID)
        return;
    _topicID = topicID;
    // Cached cells are keyed by position, so those of the old topic would otherwise appear under
    // the new one. The query is rebuilt at once, but no request goes out and the table is not
    // reloaded here.
    _cellCache.clear();
    setupDataWithLimit(_state.commentCount());
}

std::vector<std::shared_ptr<Comment>> TRCommentThread::comments() const
{
    std::vector<std::shared_ptr<Comment>> list;
    // Before the first setupDataWithLimit there is no controller and the list is empty, so the
    // section starts with no comment rows.
    if (_allCommentsController)
        for (auto& object : _allCommentsController->fetchedObjects())
            if (auto comment = std::dynamic_pointer_cast<Comment>(object))
                list.push_back(comment);
    return list;
}

std::vector<std::shared_ptr<TRURLRequest>> TRCommentThread::allRequests() const
{
    return _pending.requests();
}

// ---- Set-up ----

void TRCommentThread::attach(const std::shared_ptr<UIView>& screenView, const std::shared_ptr<UITableView>& tableView)
{
    _screenView = screenView;
    _tableView = tableView;
    // Kept for setupInputToolbar, which places the bar just below the screen. That is one reason
    // attach has to come first.
    _screenHeight = UIScreen::mainScreen()->bounds().size.height;
    if (tableView)
        registerCells(*tableView);
}

void TRCommentThread::registerCells(UITableView& tableView)
{
    tableView.registerNib(UINib::nibWithNibName("TRCommentCell"), "TRCommentCellIdentifier");
    // The load-more row relies on this registration, as cellForRow has no fallback for it, whereas
    // a comment cell can also be made in code.
    tableView.registerNib(UINib::nibWithNibName("TRLoadMoreCommentCell"), TRLoadMoreCommentCell::kReuseIdentifier);
}

void TRCommentThread::setupInputToolbar()
{
    auto view = _screenView.lock();
    if (!view)
        return;
    auto self = std::static_pointer_cast<TRCommentThread>(shared_from_this());
    // Starts at the bottom edge of the screen, so the bar stays out of sight until
    // keyboardWillShow moves it up.
    _inputToolbar = TRInfoCommentInputToolbar::make(CGRectMake(0, _screenHeight, 320, 40));
    _inputToolbar->textView()->setPlaceholder(kPlaceholder);
    // The thread takes both delegate roles: the toolbar's send and phone buttons arrive through
    // the first, and the return key in the text view through the second.
    _inputToolbar->setDelegate(std::static_pointer_cast<TRInfoCommentIntputToolbarDelegate>(self));
    _inputToolbar->setInputDelegate(std::static_pointer_cast<GTInputToolbarDelegate>(self));
    view->addSubview(_inputToolbar);
}

void TRCommentThread::setupGesture()
{
    auto table = _tableView.lock();
    if (!table)
        return;
    _tap = UITapGestureRecognizer::make();
    _tap->addTarget(std::static_pointer_cast<TRCommentThread>(shared_from_this()), &TRCommentThread::resignInput);
    // Lets the touch through to the table as well, so that a tap which closes the keyboard can
    // still select a row.
    _tap->setCancelsTouchesInView(false);
    table->addGestureRecognizer(_tap);
}

void TRCommentThread::addKeyboardObservers()
{
    // A second registration would run each handler twice, and since the handlers add to the
    // table's offset, the content would scroll twice as far.
    if (_observingKeyboard)
        return;
    auto self = std::static_pointer_cast<TRCommentThread>(shared_from_this());
    std::weak_ptr<TRCommentThread> weak = self;
    auto center = NSNotificationCenter::defaultCenter();
    // The closures hold the thread weakly. A strong pointer kept by the notification centre would
    // keep the thread alive and its destructor would never remove the observer.
    center->addObserver(self, [weak](const NSNotification& note) { if (auto thread = weak.lock()) thread->keyboardWillShow(note); },
        UIKeyboardWillShowNotification);
    center->addObserver(self, [weak](const NSNotification& note) { if (auto thread = weak.lock()) thread->keyboardWillHide(note); },
        UIKeyboardWillHideNotification);
    _observingKeyboard = true;
}

void TRCommentThread::removeKeyboardObservers()
{
    if (!_observingKeyboard)
        return;
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    _observingKeyboard = false;
}

std::shared_ptr<TRCommentHeaderView> TRCommentThread::makeHeaderView(
    const std::shared_ptr<Object>& owner, std::weak_ptr<TRCommentHeaderViewDelegate> delegate) const
{
    auto header = UINib::lastObject<TRCommentHeaderView>(UINib::loadNibNamed("TRCommentHeaderView", owner));
    if (!header)
        return nullptr;
    header->setDelegate(std::move(delegate));
    // The type goes in before updateViewContent, which builds the content from the values set so
    // far.
    header->setType(_settings.headerType);
    header->updateViewContent();
    return header;
}

// ---- Data ----

void TRCommentThread::setupDataWithLimit(long limit)
{
    auto center = TRDataCenter::mainCenter();
    Value number(static_cast<int64_t>(limit));
    // The old controller is detached before it is replaced, in case something else still holds it
    // and it reports a change.
    if (_allCommentsController)
        _allCommentsController->setDelegate({});
    // The limit caps how many stored comments the query shows, so a thread grows by being rebuilt
    // with a larger limit after each page. The query uses storedType, not the type the pages are
    // requested with.
    _allCommentsController = _settings.excludesSticky
        ? center->allCommentsControllerWithTopicIDTopicTypeLimitSticky(_topicID, _settings.storedType, number, false)
        : center->allCommentsControllerWithTopicID(_topicID, _settings.storedType, number);
    if (auto result = _allCommentsController->performFetch(); !result)
        TRLogError("Fetch all %d comments for topic id: %@ failed with error: %@", static_cast<int>(_settings.storedType), _topicID,
            result.error().description());
    // Must follow the fetch, because it reads the fetched number of rows.
    if (_settings.takesFetchedCount)
        _state.takeFetchedCount(static_cast<long>(_allCommentsController->fetchedObjects().size()));
}

void TRCommentThread::refreshComments()
{
    // Checked before a ticket is taken, so being offline does not outdate a request already under
    // way.
    if (_settings.requiresReachability && TRReachability::reachabilityForInternetConnection()->currentReachabilityStatus() == 0)
        return;
    sendPage(_state.beginRefresh());
}

void TRCommentThread::loadMoreComments()
{
    // Does nothing while an earlier load-more is waiting for its reply.
    if (auto page = _state.beginLoadMore())
        sendPage(*page);
}

void TRCommentThread::sendPage(const TRCommentThreadState::Page& page)
{
    auto request = TRGetCommentRequest::make();
    request->setTopicID(_topicID);
    request->setTopicType(_settings.loadType);
    request->setIsDiscuss(_settings.isDiscuss);
    request->setPage(static_cast<int>(page.page));
    request->setCount(static_cast<int>(page.count));
    send(request, page.ticket);
}

void TRCommentThread::send(const std::shared_ptr<TRURLRequest>& request, std::optional<uint64_t> ticket)
{
    // The delegate is set before the request is handed over, so a quick reply still finds its
    // receiver.
    request->setDelegate(std::static_pointer_cast<TRGetCommentRequestDelegate>(
        std::static_pointer_cast<TRCommentThread>(shared_from_this())));
    // The ticket is stored with the pending request and read back by the reply handlers. A post
    // has none, which is how trDataRequestFailedWithError lets its message through without a
    // ticket check.
    _pending.send(request, true, ticket);
}

void TRCommentThread::onMain(const TRURLRequest& request, std::function<void(TRCommentThread&, Pending::Entry&)> work)
{
    // The thread is passed weakly, so waiting work does not keep it alive after its screen is
    // gone.
    Pending::onMain(std::weak_ptr<TRCommentThread>(std::static_pointer_cast<TRCommentThread>(shared_from_this())),
        &TRCommentThread::_pending, request, std::move(work));
}

long TRCommentThread::storeComments(const Value& body, bool& wasList)
{
    // Lets the caller tell a wrong body from an empty page, as the count is 0 for both.
    wasList = body.isArray();
    auto center = TRDataCenter::mainCenter();
    long count = 0;
    if (wasList) {
        std::string storedType = Comment::topicStringForTopicType(_settings.storedType);
        // The thread's query looks for storedType, so comments saved under the requested type
        // would never show up in it.
        bool retype = _settings.storedType != _settings.loadType;
        for (auto& json : *body.array()) {
            auto comment = center->newCommentWithJsonObject(json);
            // An element that gives no comment is logged and skipped without being counted, and
            // the rest of the page is still stored.
            if (!comment) {
                TRLogError("Can not generate comment with json object: %@", json);
                continue;
            }
            // A discussion's comments travel as help-post comments.
            if (retype)
                comment->setTopicType(storedType);
            // Every stored comment counts, pinned ones too: a page is full when the service
            // gave a full page, whatever the thread's own query shows of it.
            ++count;
        }
    }
    // One save covers the whole page, after the types have been corrected.
    center->saveContext();
    return count;
}

void TRCommentThread::didChangeComments(bool afterLoadMore)
{
    // The cells are keyed by position and the comments have moved, so old cells go before anything
    // reloads. A delegate that returns true has taken over the reload, for example to keep its own
    // scroll position after a load-more.
    _cellCache.clear();
    if (auto delegate = _delegate.lock())
        if (delegate->commentThreadReloadComments(*this, afterLoadMore))
            return;
    reloadTable();
}

void TRCommentThread::reloadTable()
{
    if (auto table = _tableView.lock())
        table->reloadData();
}

void TRCommentThread::trGetCommentRequestDidReceiveJsonObject(TRGetCommentRequest& request, const Value& jsonObject)
{
    Value body = jsonObject;
    // The page is stored whatever the screen (unless the thread dropped it); the thread's
    // counters and table follow on the screen only.
    struct Stored {
        bool wasList = false;
        long count = 0;
    };
    // Shared by the two closures below. It stays empty when the first one drops the page, and the
    // second then knows there is nothing to show.
    auto stored = std::make_shared<std::optional<Stored>>();
    Pending::onMain(
        std::weak_ptr<TRCommentThread>(std::static_pointer_cast<TRCommentThread>(shared_from_this())),
        &TRCommentThread::_pending, request,
        [body, stored](TRCommentThread& self, Pending::Entry& pending) {
            const std::optional<uint64_t>& ticket = pending.extra;
            // A page the thread drops writes nothing.
            if (!ticket || !self._state.isCurrent(*ticket))
                return;
            Stored page;
            page.count = self.storeComments(body, page.wasList);
            *stored = page;
        },
        [stored](TRCommentThread& self, Pending::Entry& pending) {
            if (!*stored)
                return;
            const std::optional<uint64_t>& ticket = pending.extra;
            bool wasList = (*stored)->wasList;
            long count = (*stored)->count;
            // Read before handleReply, which forgets the ticket and with it whether this was a
            // load-more.
            bool afterLoadMore = self._state.isLoadMoreTicket(*ticket);
            // Ends the request and reloads with the old counters. Without this setting a wrong
            // body counts as 0 comments, which is less than a page, so the load-more row
            // disappears.
            if (!wasList && self._settings.keepsCountersOnWrongBody) {
                if (self._state.handleIgnoredReply(*ticket))
                    self.didChangeComments(false);
                return;
            }
            if (!self._state.handleReply(*ticket, count))
                return;
            // Follows handleReply because commentCount is by then the new total. After 10 comments
            // and a second page of 10, the query is rebuilt with a limit of 20.
            self.setupDataWithLimit(self._state.commentCount());
            self.didChangeComments(afterLoadMore);
        });
}

void TRCommentThread::trAddCommentRequestSucceed(TRAddCommentRequest& request)
{
    onMain(request, [](TRCommentThread& self, Pending::Entry&) {
        // A delegate that returns true handles the new comment itself. Otherwise the first page is
        // requested again, which is how the comment reaches the list.
        if (auto delegate = self._delegate.lock())
            if (delegate->commentThreadDidPostComment(self))
                return;
        self.refreshComments();
    });
}

bool TRCommentThread::trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error)
{
    (void)error;
    // Found out here and captured as a flag, so the work run later does not have to touch the
    // request.
    bool isPost = dynamic_cast<TRAddCommentRequest*>(&request) != nullptr;
    onMain(request, [isPost](TRCommentThread& self, Pending::Entry& pending) {
        const std::optional<uint64_t>& ticket = pending.extra;
        // A page failure outdated by a newer refresh stays silent, while a current one frees its
        // slot so the page can be tried again. Posts carry no ticket and go straight to the
        // message.
        if (ticket && !self._state.handleFailure(*ticket))
            return;
        const std::string& text = isPost ? self._settings.postFailureText : self._settings.pageFailureText;
        if (!text.empty())
            showAlert(text);
    });
    return true;
}

// ---- The comment section ----

long TRCommentThread::numberOfRows()
{
    // The query refetches by itself whenever the store changes, and nothing reloads the table
    // then: the cells read this copy, taken when the table counts.
    _shown = comments();
    // Kept beside the copied rows, so isLoadMoreRow agrees with the number the table was given
    // even if the counters change before the next count.
    _shownRows = _state.numberOfRows(static_cast<long>(_shown.size()));
    return _shownRows;
}

bool TRCommentThread::isLoadMoreRow(long row) const
{
    long shown = static_cast<long>(_shown.size());
    // With 10 comments and 11 rows, row 10 is the load-more row. With 10 rows no row matches,
    // because the second test fails.
    return row == shown && _shownRows > shown;
}

std::shared_ptr<TRCommentCell> TRCommentThread::generateCommentCell(UITableView& tableView, NSIndexPath indexPath)
{
    const auto& all = _shown;
    // The table may ask about a row outside the copy taken at its last count; that gives no cell,
    // and heightForRow turns it into a height of 0.
    if (indexPath.row < 0 || indexPath.row >= static_cast<long>(all.size()))
        return nullptr;
    auto cell = std::dynamic_pointer_cast<TRCommentCell>(tableView.dequeueReusableCellWithIdentifier("TRCommentCellIdentifier"));
    if (!cell)
        cell = TRCommentCell::make(UITableViewCellStyleDefault, "TRCommentCellIdentifier");
    cell->setComment(all[size_t(indexPath.row)]);
    // A fresh cell starts with its pin button on.
    if (!_settings.givesPinning)
        cell->setEnableSticky(false);
    // The delegate adjusts the cell after its comment is set and before showLayout, so its changes
    // are part of the layout and of the measured height.
    if (auto delegate = _delegate.lock())
        delegate->commentThreadWillShowCell(*this, *cell, indexPath);
    cell->showLayout();
    return cell;
}

CGFloat TRCommentThread::heightForRow(UITableView& tableView, NSIndexPath indexPath)
{
    // This row has a fixed height, so no cell is built for it.
    if (isLoadMoreRow(indexPath.row))
        return _settings.loadMoreRowHeight;
    auto cell = generateCommentCell(tableView, indexPath);
    if (!cell)
        return 0;
    // The measured cell is kept for cellForRow, which saves building the same row twice. Other
    // screens build it once to measure and again to show.
    if (_settings.cachesCells)
        _cellCache[stringForCollection(indexPath)] = cell;
    return cell->cellHeight();
}

std::shared_ptr<UITableViewCell> TRCommentThread::cellForRow(UITableView& tableView, NSIndexPath indexPath)
{
    if (isLoadMoreRow(indexPath.row)) {
        auto cell = tableView.dequeueReusableCellWithIdentifier(TRLoadMoreCommentCell::kReuseIdentifier);
        if (cell)
            cell->setBackgroundColor(UIColor::clearColor());
        return cell;
    }
    std::shared_ptr<TRCommentCell> cell;
    if (_settings.cachesCells) {
        auto kept = _cellCache.find(stringForCollection(indexPath));
        if (kept != _cellCache.end())
            cell = kept->second;
    }
    // Covers screens that keep no cells, and rows whose height has not been asked for since the
    // cache was last cleared.
    if (!cell)
        cell = generateCommentCell(tableView, indexPath);
    if (cell && _settings.cachesCells)
        cell->setBackgroundColor(UIColor::clearColor());
    return cell;
}

void TRCommentThread::didSelectRow(UITableView& tableView, NSIndexPath indexPath)
{
    tableView.deselectRowAtIndexPath(indexPath, true);
    if (isLoadMoreRow(indexPath.row)) {
        loadMoreComments();
        return;
    }
    // The load-more row was dealt with above, so an index outside the copied comments is ignored.
    if (indexPath.row < 0 || indexPath.row >= static_cast<long>(_shown.size()))
        return;
    startReplyToComment(_shown[size_t(indexPath.row)]);
}

// ---- Replying and commenting ----

void TRCommentThread::startReplyToComment(const std::shared_ptr<Comment>& comment)
{
    if (!comment || !_inputToolbar)
        return;
    // _isCommenting lasts until a text is sent or the keyboard hides.
    if (_isCommenting && !_settings.retargetsReplyWhileCommenting)
        return;
    auto author = comment->commentUserInfo();
    // An author ID or phone number that is not a string becomes no value, so the toolbar does not
    // keep the one from an earlier reply.
    _inputToolbar->setCommentedUserID(comment->commentUserID().isString() ? std::optional(comment->commentUserID().stringValue()) : std::nullopt);
    _inputToolbar->setPhoneNumber(author && author->phone().isString() ? std::optional(author->phone().stringValue()) : std::nullopt);
    _inputToolbar->textView()->setPlaceholder(stringWithFormat(kReplyPlaceholder, author ? author->name().stringValue() : std::string()));
    // Taking focus brings up the keyboard, and its notification then slides the bar into view
    // through keyboardWillShow. The addressee and placeholder are set before that.
    _inputToolbar->textView()->internalTextView()->becomeFirstResponder();
    _isCommenting = true;
    if (auto delegate = _delegate.lock())
        delegate->commentThreadDidStartComment(*this);
}

void TRCommentThread::startComment()
{
    if (_isCommenting || !_inputToolbar)
        return;
    // Clears the addressee left by an earlier reply; otherwise sendText would address this new
    // comment to that person.
    _inputToolbar->setCommentedUserID(std::nullopt);
    _inputToolbar->setPhoneNumber(std::nullopt);
    _inputToolbar->textView()->setPlaceholder(kPlaceholder);
    _inputToolbar->textView()->internalTextView()->becomeFirstResponder();
    _isCommenting = true;
    if (auto delegate = _delegate.lock())
        delegate->commentThreadDidStartComment(*this);
}

void TRCommentThread::sendText(const std::string& text)
{
    // The service refuses an empty comment; nothing goes out for it.
    if (!text.empty() && _settings.postType && !_topicID.empty()) {
        auto request = TRAddCommentRequest::make();
        request->setType(*_settings.postType);
        request->setTopicID(_topicID);
        request->setContent(text);
        // The addressee lives in the toolbar, where startReplyToComment or startComment put it.
        // Without a toolbar the comment goes out unaddressed.
        if (_inputToolbar)
            request->setCommentedUserID(_inputToolbar->commentedUserID());
        send(request, std::nullopt);
        _isCommenting = false;
    }
    // Runs whether or not anything was sent, so an empty text simply closes the keyboard.
    resignInput();
}

void TRCommentThread::resignInput()
{
    if (_inputToolbar)
        _inputToolbar->textView()->internalTextView()->resignFirstResponder();
}

void TRCommentThread::trInfoCommentInputToolbarSendText(TRInfoCommentInputToolbar* toolbar, const std::string& text)
{
    (void)toolbar;
    sendText(text);
}

std::optional<bool> TRCommentThread::expandingTextViewShouldReturn(GTExpandingTextView* view)
{
    // The text is copied before the field is cleared below. Clearing happens even when sendText
    // sends nothing.
    std::string text = view ? view->text() : std::string();
    trInfoCommentInputToolbarSendText(_inputToolbar.get(), text);
    if (view)
        view->setText("");
    return true;
}

void TRCommentThread::trInfoCommentInputToolbarDidTriggerPhone(TRInfoCommentInputToolbar* toolbar)
{
    if (!toolbar || !toolbar->phoneNumber() || toolbar->phoneNumber()->empty())
        return;
    UIApplication::sharedApplication()->openURL(telURLForPhone(*toolbar->phoneNumber()));
}

// ---- Keyboard ----

namespace {
struct KeyboardMove {
    double duration;
    unsigned options;
    CGRect begin;
    CGRect end;
};

KeyboardMove keyboardMove(const NSNotification& notification, UIView& view)
{
    const Value& info = notification.userInfo;
    KeyboardMove move;
    move.duration = info[UIKeyboardAnimationDurationUserInfoKey].doubleValue();
    // The animation options keep the curve from bit 16 upwards, so a curve of 1 becomes 65536.
    // This lets the bar move in step with the keyboard.
    move.options = static_cast<unsigned>(info[UIKeyboardAnimationCurveUserInfoKey].intValue()) << 16;
    // Keyboard frames arrive in screen coordinates. Converting from a null view takes them as
    // window coordinates and maps them into the screen's view, where the bar is placed.
    move.begin = view.convertRectFromView(CGRectFromString(info[UIKeyboardFrameBeginUserInfoKey].stringValue()), nullptr);
    move.end = view.convertRectFromView(CGRectFromString(info[UIKeyboardFrameEndUserInfoKey].stringValue()), nullptr);
    return move;
}
}

void TRCommentThread::keyboardWillShow(const NSNotification& notification)
{
    auto view = _screenView.lock();
    if (!view || !_inputToolbar)
        return;
    KeyboardMove move = keyboardMove(notification, *view);
    auto bar = _inputToolbar;
    auto table = _tableView.lock();
    UIView::animateWithDuration(move.duration, 0, move.options, [bar, table, move] {
        CGRect frame = bar->frame();
        // Rests the bar on top of the keyboard: if that edge ends at 352, a bar 40 high goes to
        // 312.
        frame.origin.y = move.end.origin.y - frame.size.height;
        bar->setFrame(frame);
        if (table) {
            CGPoint offset = table->contentOffset();
            // Scrolls by the distance the keyboard travels, so it also works when the keyboard
            // only changes height. Rising from 568 to 352 adds 216; growing from 352 to 316 adds
            // 36 more.
            offset.y += move.begin.origin.y - move.end.origin.y;
            table->setContentOffset(offset);
        }
    });
}

void TRCommentThread::keyboardWillHide(const NSNotification& notification)
{
    // Reset before the early return, so a new comment can be started even when the views are gone.
    _isCommenting = false;
    auto view = _screenView.lock();
    if (!view || !_inputToolbar)
        return;
    KeyboardMove move = keyboardMove(notification, *view);
    auto bar = _inputToolbar;
    auto table = _tableView.lock();
    CGFloat height = view->frame().size.height;
    UIView::animateWithDuration(move.duration, 0, move.options, [bar, table, move, height] {
        CGRect frame = bar->frame();
        // Puts the bar just below the view's bottom edge, out of sight again.
        frame.origin.y = height;
        bar->setFrame(frame);
        if (table) {
            CGPoint offset = table->contentOffset();
            // The keyboard now moves down, so the difference is negative: 352 - 568 gives -216,
            // which takes back what keyboardWillShow added.
            offset.y += move.begin.origin.y - move.end.origin.y;
            table->setContentOffset(offset);
        }
    });
}
