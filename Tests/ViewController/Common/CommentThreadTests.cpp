// The comment thread every detail screen shares, in a small host screen against the stand-in on
// loopback: the counters over the screens' rows, paging, replying, posting, calling, the bar on
// the keyboard, failures and replies for a screen that is gone.
#include "DataModel/TRDataCenter.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UITextView.h"
#include "Platform/UIKit/UIViewController.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/TRUtility.h"
#include "Tests/Support/HangGuard.h"
#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"
#include "Networking/TRGetUserInfoRequest.h"
#include "Platform/RunLoop/NSThread.h"
#include "Tests/ViewController/StandInFixture.h"
#include "ViewController/Common/TRCommentThread.h"
#include "ViewController/Common/TRPendingRequests.h"
#include "Widgets/HDProgressHUD.h"
#include "Widgets/TRCommentCell.h"
#include "Widgets/TRLoadMoreCommentCell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reference pictures are looked up under the source tree. Without TARVO_SOURCE_DIR the path starts
// at ".", so the picture test then has to run from the source root.
std::string referencePath(const std::string& name)
{
    const char* sourceDir = std::getenv("TARVO_SOURCE_DIR");
    return std::string(sourceDir ? sourceDir : ".") + "/Tests/ViewController/Common/References/" + name + ".png";
}

DevServer& threadStandIn()
{
    // The server starts on the first call and is kept for the rest of the process, so what one
    // test stores can still be there for the next. The tests therefore use topic ids of their own.
    static DevServer* made = startStandIn("comment-thread", "thread-tests-session");
    return *made;
}

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// `count` comments on one topic, the newest first; comment n is by member u00(2 + n % 3).
void putComments(const std::string& topic, const std::string& type, int count)
{
    static const char* const names[] = { "李娜", "王强", "刘洋" };
    static const char* const phones[] = { "13800000002", "138/000?03#", "13800000004" };
    for (int n = 1; n <= count; ++n) {
        // Picks the author and with it the name and phone. Comment 1 gives 1, so 王强, u003; comment
        // 2 gives 2, so 刘洋, u004; comment 3 wraps to 0, so 李娜, u002. Tests that tap row 0 or row 1
        // count on this order.
        int who = n % 3;
        // Each comment is dated one minute before the one with the next lower number, so comment 1
        // is the newest and lands in row 0. Its phone number holds "/", "?" and "#" on purpose:
        // the calling test needs a number that would break up a URL if it were not escaped.
        Value comment = Value::makeDictionary({ { "_id", topic + "-c" + std::to_string(n) }, { "topicId", topic }, { "topicType", type },
            { "content", "第" + std::to_string(n) + "条评论" }, { "addTime", nowMs() - n * 60000 },
            { "commentUserId", "u00" + std::to_string(2 + who) },
            { "commentUserInfo",
                Value::makeDictionary({ { "name", names[who] }, { "userId", "u00" + std::to_string(2 + who) }, { "phone", phones[who] } }) },
            { "isDeleted", 0 } });
        threadStandIn().store().put("comment", comment["_id"].stringValue(), comment);
    }
}

// A detail screen holding nothing but a thread: empty sections before the comment section.
class ThreadHost final : public UIViewController,
                         public UITableViewDataSource,
                         public UITableViewDelegate,
                         public TRCommentHeaderViewDelegate,
                         public TRCommentThreadDelegate {
public:
    // The constructor is private, so hosts are made here and are owned by a shared_ptr from the
    // start. viewDidLoad depends on that, since it calls shared_from_this() to hand the host out
    // as delegate and data source.
    static std::shared_ptr<ThreadHost> make(TRCommentThreadSettings settings, std::string topic)
    {
        auto host = std::shared_ptr<ThreadHost>(new ThreadHost());
        host->_settings = std::move(settings);
        host->_topic = std::move(topic);
        return host;
    }
    void viewDidLoad() override
    {
        UIViewController::viewDidLoad();
        auto self = std::static_pointer_cast<ThreadHost>(shared_from_this());
        // The thread is made before the table gets its data source, because the host's row counts,
        // cells and heights are all asked of the thread. The table in turn has to exist before
        // attach() can take it.
        thread = TRCommentThread::make(_settings, _topic);
        thread->setDelegate(std::static_pointer_cast<TRCommentThreadDelegate>(self));
        table = TRCommentThread::makeTableView(view()->bounds().size.height);
        table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
        table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
        view()->addSubview(table);
        thread->attach(view(), table);
        thread->setupInputToolbar();
        thread->setupGesture();
        thread->addKeyboardObservers();
        // The limit is the thread's own starting count, 10 for the screens in the state tests. The
        // table can so show stored comments before any request is sent.
        thread->setupDataWithLimit(thread->commentCount());
        header = thread->makeHeaderView(self, std::static_pointer_cast<TRCommentHeaderViewDelegate>(self));
    }

    // The comment section is the last one. With commentSection 2, as in the vote and help threads,
    // the table has three sections, and sections 0 and 1 report no rows.
    long numberOfSectionsInTableView(UITableView*) override { return _settings.commentSection + 1; }
    long tableViewNumberOfRowsInSection(UITableView*, long section) override
    {
        return section == _settings.commentSection ? thread->numberOfRows() : 0;
    }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override
    {
        return thread->cellForRow(*tableView, indexPath);
    }
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override
    {
        return thread->heightForRow(*tableView, indexPath);
    }
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override
    {
        thread->didSelectRow(*tableView, indexPath);
    }
    void trCommentHeaderViewDidTriggerComment(TRCommentHeaderView*) override { thread->startComment(); }
    // Counts finished posts so a test can wait for posted == 1. The host does not refresh by
    // itself here; after this false answer the wire test still finds the new comment at the front
    // of the thread.
    bool commentThreadDidPostComment(TRCommentThread&) override
    {
        ++posted;
        return false;
    }

    std::shared_ptr<TRCommentThread> thread;
    std::shared_ptr<UITableView> table;
    std::shared_ptr<TRCommentHeaderView> header;
    int posted { 0 };

private:
    ThreadHost() = default;
    TRCommentThreadSettings _settings;
    std::string _topic;
};

// Runs each test against the shared server, under the same session name that the server was
// started with.
class CommentThread : public StandInFixture {
protected:
    CommentThread()
        : StandInFixture(threadStandIn, "thread-tests-session")
    {
    }

    // The keyboard is one shared object, so it is reset before and after each test. A keyboard
    // left up by one test would otherwise shift the bar and the table offsets that another one
    // measures.
    void SetUp() override
    {
        StandInFixture::SetUp();
        UIKeyboard::shared().reset();
    }
    void TearDown() override
    {
        StandInFixture::TearDown();
        UIKeyboard::shared().reset();
    }
    // Makes the host the window's root, which replaces the one shown before, and lets the driver
    // settle so that the view is loaded. The thread, table and header are null until viewDidLoad
    // has run, so callers use them only after this returns.
    std::shared_ptr<ThreadHost> show(const TRCommentThreadSettings& settings, const std::string& topic)
    {
        auto host = ThreadHost::make(settings, topic);
        driver.setRootViewController(host);
        driver.settle();
        return host;
    }
    // Refreshes and waits until the page is handled.
    void refresh(const std::shared_ptr<ThreadHost>& host)
    {
        host->thread->refreshComments();
        // An empty pending list is the sign that the reply has been handled. The assertion is also
        // why this helper returns void: ASSERT macros cannot be used in a function that returns a
        // value.
        ASSERT_TRUE(driver.pumpUntil([&] { return host->thread->allRequests().empty(); }, hangGuardSeconds));
        driver.settle();
    }
    // Asks the table and not the thread, so the result is what the table counted at its last
    // reload. It can differ from what the store holds by now, which the test of comments leaving
    // the store relies on.
    long rows(const std::shared_ptr<ThreadHost>& host)
    {
        return host->table->numberOfRowsInSection(host->thread->settings().commentSection);
    }
};

// ---- The counters, over the screens' rows ----

TEST(CommentThreadState, PagesAndCountersFollowEachScreensRow)
{
    // The page numbers expected from each screen for a refresh, then after 10 and after 20
    // received comments. The screens do not number alike: news asks for page 0 and then goes on
    // with 2 and 3, meeting counts 0, 1, 2, and the others 1, 2, 3.
    struct Case {
        const char* screen;
        TRCommentThreadSettings settings;
        long first;
        long second; // after a full first page
        long third;  // after two full pages
    };
    const Case cases[] = {
        { "news", TRCommentThreadSettings::news(), 0, 2, 3 },
        { "activity", TRCommentThreadSettings::activity(), 1, 2, 3 },
        { "help", TRCommentThreadSettings::helpPost(), 1, 2, 3 },
        { "discussion", TRCommentThreadSettings::discussion(), 1, 2, 3 },
        { "vote", TRCommentThreadSettings::vote(), 1, 2, 3 },
        { "meeting", TRCommentThreadSettings::meeting(), 0, 1, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        TRCommentThreadState state(c.settings);
        EXPECT_EQ(state.commentCount(), 10);
        auto refresh = state.beginRefresh();
        EXPECT_EQ(refresh.page, c.first);
        EXPECT_EQ(refresh.count, 10);
        // A reply is matched by the ticket its request was given, and handleReply returns true
        // when that ticket is still current. Ten comments fill the page of ten, so more may
        // follow.
        ASSERT_TRUE(state.handleReply(refresh.ticket, 10));
        EXPECT_FALSE(state.isNoCommentLeft());
        auto second = state.beginLoadMore();
        ASSERT_TRUE(second);
        EXPECT_EQ(second->page, c.second);
        // A second tap while the page is out asks nothing.
        EXPECT_FALSE(state.beginLoadMore());
        ASSERT_TRUE(state.handleReply(second->ticket, 10));
        EXPECT_EQ(state.commentCount(), 20);
        auto third = state.beginLoadMore();
        ASSERT_TRUE(third);
        EXPECT_EQ(third->page, c.third);
        // Four comments are fewer than the ten asked for, which marks the end of the thread. The
        // received count is the sum of the pages: 10 + 10 + 4 = 24.
        ASSERT_TRUE(state.handleReply(third->ticket, 4));
        EXPECT_TRUE(state.isNoCommentLeft());
        EXPECT_EQ(state.receiveCommentCount(), 24);
    }
}

TEST(CommentThreadState, TheLoadMoreRowFollowsAFullPageUntilNothingIsLeft)
{
    TRCommentThreadState state(TRCommentThreadSettings::vote());
    // Before any reply: what the store shows.
    EXPECT_EQ(state.numberOfRows(9), 9);
    // Ten stored comments may be a full page, so an eleventh row is added to load more. Nine fall
    // short of a page and get no such row.
    EXPECT_EQ(state.numberOfRows(10), 11);
    auto page = state.beginRefresh();
    ASSERT_TRUE(state.handleReply(page.ticket, 10));
    // A full page with a pinned comment shown elsewhere still offers the next.
    EXPECT_EQ(state.numberOfRows(9), 10);
    auto more = state.beginLoadMore();
    // When the number of comments is an exact multiple of ten, the last full page does not show
    // that it is the last. An empty page then ends the thread, and the extra row goes away: 10
    // rows for 10 comments.
    ASSERT_TRUE(state.handleReply(more->ticket, 0));
    EXPECT_EQ(state.numberOfRows(10), 10);
}

TEST(CommentThreadState, AFailedRefreshKeepsTheCountersAndOlderRepliesAreDropped)
{
    // Walks one state through its tickets: two full pages, a failed refresh, and then a refresh
    // that overtakes a page still on its way.
    TRCommentThreadState state(TRCommentThreadSettings::helpPost());
    auto first = state.beginRefresh();
    ASSERT_TRUE(state.handleReply(first.ticket, 10));
    auto more = state.beginLoadMore();
    ASSERT_TRUE(state.handleReply(more->ticket, 10));
    auto failed = state.beginRefresh();
    // The failure belongs to the current ticket, so it is accepted and true is returned, but both
    // counters stay at 20. Had beginRefresh() already reset them, a failed refresh would lose the
    // reader's place.
    ASSERT_TRUE(state.handleFailure(failed.ticket));
    EXPECT_EQ(state.commentCount(), 20);
    EXPECT_EQ(state.receiveCommentCount(), 20);
    // The next page continues after the 20 rows.
    auto next = state.beginLoadMore();
    EXPECT_EQ(next->page, 3);
    // A refresh sent meanwhile makes that page's reply stale.
    auto refresh = state.beginRefresh();
    // The newer refresh has made this ticket stale, so the ten comments are refused and not
    // counted. Accepted, they would be added to a thread that is starting over.
    EXPECT_FALSE(state.handleReply(next->ticket, 10));
    // A successful refresh restarts both counters from its own page, so they fall from 20 to 10.
    ASSERT_TRUE(state.handleReply(refresh.ticket, 10));
    EXPECT_EQ(state.commentCount(), 10);
    EXPECT_EQ(state.receiveCommentCount(), 10);
}

TEST(CommentThreadState, TheNewsRowTakesWhatTheStoreShows)
{
    TRCommentThreadState state(TRCommentThreadSettings::news());
    // The fetched number becomes both counters at once, with no request made. Seven comments do
    // not fill the first page, so loading more asks for page 1; ten received comments would lead
    // to page 2.
    state.takeFetchedCount(7);
    EXPECT_EQ(state.commentCount(), 7);
    EXPECT_EQ(state.receiveCommentCount(), 7);
    EXPECT_EQ(state.beginLoadMore()->page, 1);
}

TEST(CommentThreadURL, AnAuthorsNumberStaysOneTelURL)
{
    // Characters with a meaning in a URL must come out percent-encoded: "/", "?" and "#" would
    // otherwise start a path, a query or a fragment and cut the number short. "%" itself becomes
    // "%25", so "%41" is not later read as "A". "+" and "-" stay as they are, and Chinese text is
    // encoded by its UTF-8 bytes.
    const std::pair<const char*, const char*> cases[] = {
        { "13800000002", "tel://13800000002" },
        { "+86-138-0000", "tel://+86-138-0000" },
        { "138/000?03#", "tel://138%2F000%3F03%23" },
        { "138 0000", "tel://138%200000" },
        { "电话", "tel://%E7%94%B5%E8%AF%9D" },
        { "%41", "tel://%2541" },
    };
    for (auto& [phone, url] : cases)
        EXPECT_EQ(TRCommentThread::telURLForPhone(phone), url) << phone;
}

// ---- On the wire, one screen row at a time ----

TEST_F(CommentThread, PagesAndPostsWithEachScreensTypesPathsAndTexts)
{
    // One row holds what a screen sends and shows. loadType is the topicType sent when a page is
    // asked for, while storedType is the one the comments carry. They differ for discussion, which
    // asks with "help" and isDiscuss=true and gets comments of type "discussion".
    struct Case {
        const char* screen;
        TRCommentThreadSettings settings;
        const char* loadType;
        const char* storedType;
        const char* isDiscuss; // "" when not sent
        const char* postPath;
        const char* postQuery;
        const char* pageFailure;
        const char* postFailure;
    };
    const Case cases[] = {
        { "help", TRCommentThreadSettings::helpPost(), "help", "help", "false", "/app/feature/help/detail/comment/add", "isDiscuss=false",
            "网络不可用，获取评论信息失败", "网络不可用，评论失败" },
        { "discussion", TRCommentThreadSettings::discussion(), "help", "discussion", "true", "/app/feature/help/detail/comment/add",
            "isDiscuss=true", "网络不可用，获取评论信息失败", "网络不可用，评论失败" },
        { "vote", TRCommentThreadSettings::vote(), "vote", "vote", "", "/app/feature/vote/comment", "", "网络不可用，获取评论信息失败",
            "网络不可用，评论失败" },
        { "activity", TRCommentThreadSettings::activity(), "activity", "activity", "", "/app/activity/comment", "",
            "网络不可用，无法加载", "网络不可用，评论失败!" },
    };
    int topicNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        std::string topic = std::string("wire-") + c.screen + std::to_string(++topicNumber);
        // Fourteen comments make one full page of ten and a short one of four, so the same topic
        // tests both the load-more row and the end of the thread.
        putComments(topic, c.storedType, 14);
        // The request list and the alert log carry over from one screen to the next. They are
        // emptied here because the checks below count entries from zero.
        threadStandIn().clearRequests();
        UIAlertView::clearLog();
        auto host = show(c.settings, topic);
        refresh(host);
        auto pages = requestsTo("/app/comment/load");
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].params["topicId"], topic);
        EXPECT_EQ(pages[0].params["topicType"], c.loadType);
        EXPECT_EQ(pages[0].params["page"], "1");
        EXPECT_EQ(pages[0].params["count"], "10");
        EXPECT_EQ(pages[0].params.count("isDiscuss") ? pages[0].params["isDiscuss"] : "", c.isDiscuss);
        EXPECT_EQ(host->thread->receiveCommentCount(), 10);
        // Ten comments and the load-more row, which has index 10 and is tapped next.
        EXPECT_EQ(rows(host), 11);
        for (auto& comment : host->thread->comments())
            EXPECT_EQ(comment->topicType().stringValue(), c.storedType);

        // The load-more row asks for page 2, which ends the thread.
        host->thread->didSelectRow(*host->table, NSIndexPath { host->thread->settings().commentSection, 10 });
        ASSERT_TRUE(driver.pumpUntil([&] { return host->thread->receiveCommentCount() == 14; }, hangGuardSeconds));
        EXPECT_EQ(requestsTo("/app/comment/load").back().params["page"], "2");
        EXPECT_TRUE(host->thread->isNoCommentLeft());
        driver.settle();
        // The second page brought only four comments, so the load-more row is gone and the rows
        // are 10 + 4.
        EXPECT_EQ(rows(host), 14);

        // A plain comment posts on the screen's path and refreshes.
        host->thread->startComment();
        EXPECT_TRUE(host->thread->isCommenting());
        host->thread->sendText("说得好");
        EXPECT_FALSE(host->thread->isCommenting());
        ASSERT_TRUE(driver.pumpUntil([&] { return host->posted == 1; }, hangGuardSeconds));
        auto posts = requestsTo(c.postPath);
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].query, c.postQuery);
        auto body = NSJSONSerialization::JSONObjectWithString(posts[0].body);
        ASSERT_TRUE(body.ok());
        EXPECT_EQ(body.value()["topicId"].stringValue(), topic);
        EXPECT_EQ(body.value()["content"].stringValue(), "说得好");
        // A comment started from the header answers nobody, so the body must carry no
        // commentedUserId. The reply test checks the opposite case.
        EXPECT_TRUE(body.value()["commentedUserId"].isNil());
        // The thread refreshes after a post. The new comment can be expected at the front only
        // once that refresh has been handled too.
        ASSERT_TRUE(driver.pumpUntil([&] { return host->thread->allRequests().empty(); }, hangGuardSeconds));
        EXPECT_EQ(host->thread->comments().front()->content().stringValue(), "说得好");
        EXPECT_TRUE(UIAlertView::log().empty());

        // Failures alert with the screen's texts and keep the rows.
        long before = rows(host);
        DevServerFault refused;
        refused.httpStatus = 500;
        threadStandIn().setFault("/app/comment/load", refused);
        // Both paths fail at the same time, so the two alerts show that each kind of request uses
        // its own text. The activity screen words both differently from the others.
        threadStandIn().setFault(c.postPath, refused);
        host->thread->refreshComments();
        host->thread->sendText("再说一次");
        ASSERT_TRUE(driver.pumpUntil([&] { return UIAlertView::log().size() == 2; }, hangGuardSeconds));
        std::vector<std::string> messages;
        for (auto& alert : UIAlertView::log()) {
            EXPECT_EQ(alert->title(), "信息");
            messages.push_back(alert->message());
        }
        // The refresh and the post run side by side and may fail in either order, so both lists
        // are sorted before they are compared.
        std::sort(messages.begin(), messages.end());
        std::vector<std::string> expected { c.pageFailure, c.postFailure };
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(messages, expected);
        EXPECT_EQ(rows(host), before);
        EXPECT_TRUE(host->thread->allRequests().empty());
        // The faults stay on the shared server until they are cleared. The next screen uses the
        // same load path, and its first refresh would fail.
        threadStandIn().clearFaults();
    }
}

TEST_F(CommentThread, NineStoredCommentsShowNoLoadMoreRowTenDo)
{
    // Nine and ten are the two sides of the page limit. Nine comments give nine rows; ten give
    // eleven, with the load-more cell at index 10.
    putComments("nine", "vote", 9);
    putComments("ten", "vote", 10);
    auto nine = show(TRCommentThreadSettings::vote(), "nine");
    refresh(nine);
    EXPECT_EQ(rows(nine), 9);
    auto ten = show(TRCommentThreadSettings::vote(), "ten");
    refresh(ten);
    EXPECT_EQ(rows(ten), 11);
    EXPECT_TRUE(ten->thread->isLoadMoreRow(10));
    auto cell = ten->thread->cellForRow(*ten->table, NSIndexPath { 2, 10 });
    EXPECT_TRUE(std::dynamic_pointer_cast<TRLoadMoreCommentCell>(cell));
    EXPECT_EQ(ten->thread->heightForRow(*ten->table, NSIndexPath { 2, 10 }), 50);
}

// A page made before a newer refresh (its comments as they were then) and landing after it
// stores nothing: the edited comment keeps the newer text.
TEST_F(CommentThread, AnOverlappedRefreshLandingLastWritesNothing)
{
    putComments("overtaken", "vote", 3);
    auto host = show(TRCommentThreadSettings::vote(), "overtaken");
    refresh(host);
    threadStandIn().holdReplies("/app/comment/load");
    host->thread->refreshComments();
    // Waits until the server holds the finished reply, which still has the old text. If the
    // comment were edited earlier, that reply could already carry the new text and the test would
    // prove nothing.
    ASSERT_TRUE(driver.pumpUntil([&] { return threadStandIn().heldReplyCount() == 1; }, hangGuardSeconds));
    Value edited = *threadStandIn().store().get("comment", "overtaken-c1");
    edited.set("content", "改过的评论");
    threadStandIn().store().put("comment", "overtaken-c1", edited);
    host->thread->refreshComments();
    // One request left means that the newer refresh has been answered while the older reply is
    // still held. Only then is the old one released, so that it lands last.
    ASSERT_TRUE(driver.pumpUntil([&] { return host->thread->allRequests().size() == 1; }, hangGuardSeconds));
    threadStandIn().releaseHeldReplies();
    ASSERT_TRUE(driver.pumpUntil([&] { return host->thread->allRequests().empty(); }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    driver.settle();
    EXPECT_EQ(TRDataCenter::mainCenter()->commentWithIdentifier("overtaken-c1")->content().stringValue(), "改过的评论");
    // A separately made data center is asked as well, so that the text is checked in the store and
    // not just in the objects the main center already has in memory.
    EXPECT_EQ(TRDataCenter::make()->commentWithIdentifier("overtaken-c1")->content().stringValue(), "改过的评论");
    // The stale page is not counted either: the count is 3, not 6.
    EXPECT_EQ(host->thread->receiveCommentCount(), 3);
}

TEST_F(CommentThread, APinnedCommentOnAFullPageDoesNotEndPaging)
{
    // 14 help comments, the 5th and 10th pinned (the help detail marks them from the post's
    // pinned list): the first page of 10 holds both.
    putComments("pinned-help", "help", 14);
    auto host = show(TRCommentThreadSettings::helpPost(), "pinned-help");
    // The first refresh brings the comments into the store, since commentWithIdentifier() can only
    // find and pin them there. The second one, after the save, then loads a page in which two are
    // already pinned.
    refresh(host);
    auto center = TRDataCenter::mainCenter();
    for (const char* id : { "pinned-help-c5", "pinned-help-c10" })
        center->commentWithIdentifier(id)->setIsSticky(true);
    center->saveContext();
    refresh(host);
    // Paging goes by the size of the reply, not by the rows shown. If the 8 visible comments were
    // counted, the page would look short, and the last four comments could never be loaded.
    EXPECT_EQ(host->thread->receiveCommentCount(), 10);
    EXPECT_FALSE(host->thread->isNoCommentLeft());
    // The thread shows the 8 unpinned ones and still offers the next page.
    EXPECT_EQ(host->thread->comments().size(), 8u);
    // Eight unpinned comments and the load-more row.
    EXPECT_EQ(rows(host), 9);
    host->thread->loadMoreComments();
    ASSERT_TRUE(driver.pumpUntil([&] { return host->thread->allRequests().empty(); }, hangGuardSeconds));
    EXPECT_EQ(requestsTo("/app/comment/load").back().params["page"], "2");
    EXPECT_EQ(host->thread->receiveCommentCount(), 14);
    EXPECT_TRUE(host->thread->isNoCommentLeft());
}

// The thread's query follows the store by itself: comments deleted (a merge, another screen's
// save) or pinned out of the help thread after the table counted must not leave the rows it
// counted without their cells when it lays them out.
TEST_F(CommentThread, CommentsLeavingTheStoreBeforeTheTableLaysOutKeepTheRowsItCounted)
{
    struct Case {
        const char* screen;
        TRCommentThreadSettings settings;
        const char* storedType;
        bool pins; // the last comments are pinned (help) instead of deleted
    };
    const Case cases[] = {
        { "vote", TRCommentThreadSettings::vote(), "vote", false },
        { "meeting", TRCommentThreadSettings::meeting(), "activity", false },
        { "news", TRCommentThreadSettings::news(), "news", false },
        { "activity", TRCommentThreadSettings::activity(), "activity", false },
        { "help deleted", TRCommentThreadSettings::helpPost(), "help", false },
        { "help pinned", TRCommentThreadSettings::helpPost(), "help", true },
    };
    auto center = TRDataCenter::mainCenter();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        std::string topic = "gone-" + std::to_string(++n);
        putComments(topic, c.storedType, 10);
        auto host = show(c.settings, topic);
        refresh(host);
        long section = host->thread->settings().commentSection;
        long counted = rows(host);
        // Keeps the comment objects in the order the table counted them. They are compared by
        // pointer further down, after three of them have left the thread's query.
        auto shown = host->thread->comments();
        ASSERT_EQ(shown.size(), 10u);
        // Comments 8 to 10 are the oldest, so they are the last comment rows. These are the rows
        // for which the table may not have asked a cell yet.
        for (int k = 8; k <= 10; ++k) {
            auto comment = center->commentWithIdentifier(topic + "-c" + std::to_string(k));
            ASSERT_TRUE(comment);
            if (c.pins)
                comment->setIsSticky(true);
            else
                center->managedObjectContext()->deleteObject(comment);
        }
        center->saveContext();
        // Waits until the thread's query has dropped to 7 while the table has not been reloaded.
        // This gap between the two counts is the state under test.
        ASSERT_TRUE(
            driver.pumpUntil([&] { return host->thread->comments().size() == 7u; }, hangGuardSeconds));
        // The rows further down come into view only now.
        auto table = host->table;
        // Scrolls to the very end, so that layout has to ask for cells of rows whose comments are
        // gone. The lower bound of 0 covers content shorter than the table, where the difference
        // would be negative.
        table->setContentOffset(
            CGPointMake(0, std::max<CGFloat>(0, table->contentSize().height - table->bounds().size.height)));
        EXPECT_NO_THROW(table->layoutIfNeeded());
        ASSERT_EQ(table->numberOfRowsInSection(section), counted);
        for (long row = 0; row < counted; ++row) {
            auto cell = host->thread->cellForRow(*table, NSIndexPath { section, row });
            ASSERT_TRUE(cell) << "row " << row;
            // The first ten rows must still give the comments they were counted for, the same
            // objects as before. A row past them is the load-more row, for which having a cell is
            // enough.
            if (size_t(row) < shown.size()) {
                auto comment = std::dynamic_pointer_cast<TRCommentCell>(cell);
                ASSERT_TRUE(comment) << "row " << row;
                EXPECT_EQ(comment->comment(), shown[size_t(row)]) << "row " << row;
            }
        }
        // The next reload shows what the store holds.
        table->reloadData();
        // The expected number is taken from the state, because whether a load-more row follows
        // depends on the last page received and not just on the 7 comments left.
        EXPECT_EQ(table->numberOfRowsInSection(section), host->thread->state().numberOfRows(7));
    }
}

TEST_F(CommentThread, AReplyNamesTheAuthorAndGoesOutWithTheAnsweredMember)
{
    putComments("reply-vote", "vote", 3);
    auto host = show(TRCommentThreadSettings::vote(), "reply-vote");
    refresh(host);
    auto comments = host->thread->comments();
    ASSERT_EQ(comments.size(), 3u);
    // The newest comment (n = 1) is by 王强 (u003).
    host->thread->didSelectRow(*host->table, NSIndexPath { 2, 0 });
    auto bar = host->thread->inputToolbar();
    EXPECT_EQ(bar->textView()->placeholder(), "回复: 王强");
    EXPECT_EQ(bar->commentedUserID(), "u003");
    EXPECT_EQ(bar->phoneNumber(), "138/000?03#");
    EXPECT_TRUE(host->thread->isCommenting());
    EXPECT_TRUE(bar->textView()->internalTextView()->isFirstResponder());
    // While writing, a vote screen ignores another comment's tap.
    host->thread->didSelectRow(*host->table, NSIndexPath { 2, 1 });
    EXPECT_EQ(bar->commentedUserID(), "u003");

    // The phone button calls the author, the number escaped.
    auto app = UIApplication::sharedApplication();
    // The list of opened URLs keeps growing, so the call is checked against the length just before
    // the button is pressed.
    size_t opened = app->openedURLs().size();
    bar->inputButtonPressed();
    ASSERT_EQ(app->openedURLs().size(), opened + 1);
    EXPECT_EQ(app->openedURLs().back(), "tel://138%2F000%3F03%23");

    // Typing and the Send key post the reply.
    ASSERT_TRUE(driver.type("同意"));
    ASSERT_TRUE(driver.pressReturn());
    // The field is emptied as soon as the text is sent, before the server has answered.
    EXPECT_EQ(bar->textView()->text(), "");
    ASSERT_TRUE(driver.pumpUntil([&] { return host->posted == 1; }, hangGuardSeconds));
    auto posts = requestsTo("/app/feature/vote/comment");
    ASSERT_EQ(posts.size(), 1u);
    auto body = NSJSONSerialization::JSONObjectWithString(posts[0].body);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(body.value()["commentedUserId"].stringValue(), "u003");
    EXPECT_EQ(body.value()["content"].stringValue(), "同意");
    ASSERT_TRUE(quiet());
    driver.settle();
    EXPECT_FALSE(host->thread->isCommenting());

    // A plain comment from the header forgets the answered member; no author, no call.
    host->thread->startComment();
    EXPECT_EQ(bar->textView()->placeholder(), "评论...");
    EXPECT_FALSE(bar->commentedUserID());
    opened = app->openedURLs().size();
    bar->inputButtonPressed();
    EXPECT_EQ(app->openedURLs().size(), opened);
}

// A reply long enough to scroll the field, sent: the emptied field shows its placeholder and then
// the next reply from its first line, as a fresh field does.
TEST_F(CommentThread, AfterALongReplyTheEmptiedFieldShowsThePlaceholderAndTheNextReply)
{
    auto host = show(TRCommentThreadSettings::vote(), "long-reply-vote");
    auto bar = host->thread->inputToolbar();
    auto field = bar->textView()->internalTextView();
    // Measured before anything is typed, so the later checks compare with the field's own resting
    // place and not with a fixed number.
    CGFloat restingOffset = field->minimumContentOffset().y;
    EXPECT_EQ(field->contentOffset().y, restingOffset);
    host->thread->startComment();
    driver.advance(0.5);
    for (int line = 0; line < 5; ++line)
        ASSERT_TRUE(driver.type("这条回复写得很长，一行写不下了。"));
    driver.advance(0.5);
    // The test needs a field that really scrolls. If the text still fitted, the offset would never
    // have moved, and the check after sending would pass without showing anything.
    ASSERT_TRUE(field->isScrollEnabled());
    EXPECT_GT(field->contentOffset().y, restingOffset);
    ASSERT_TRUE(driver.pressReturn());
    ASSERT_TRUE(driver.pumpUntil([&] { return host->posted == 1; }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    driver.settle();
    EXPECT_EQ(bar->textView()->text(), "");
    EXPECT_EQ(field->contentOffset().y, restingOffset);

    host->thread->startComment();
    driver.advance(0.5);
    ASSERT_TRUE(driver.type("好的"));
    driver.advance(0.5);
    EXPECT_EQ(field->contentOffset().y, restingOffset);
    // The offset alone does not show what is drawn, so the bar is also compared with a stored
    // picture. An empty result means that they match.
    EXPECT_EQ(driver.compareWithReference(referencePath("comment-bar-next-reply"), bar, 2), "");
}

TEST_F(CommentThread, TheHelpDetailRetargetsAReplyBeingWritten)
{
    putComments("retarget-help", "help", 3);
    auto host = show(TRCommentThreadSettings::helpPost(), "retarget-help");
    refresh(host);
    host->thread->didSelectRow(*host->table, NSIndexPath { 2, 0 });
    // Row 1 is comment 2, written by 刘洋 (u004). The vote screen ignores such a second tap while a
    // reply is being written; the help screen moves the reply to the new author, and the
    // placeholder has to change with it.
    host->thread->didSelectRow(*host->table, NSIndexPath { 2, 1 });
    EXPECT_EQ(host->thread->inputToolbar()->commentedUserID(), "u004");
    EXPECT_EQ(host->thread->inputToolbar()->textView()->placeholder(), "回复: 刘洋");
}

TEST_F(CommentThread, AnEmptySendSendsNothing)
{
    const TRCommentThreadSettings screens[] = { TRCommentThreadSettings::helpPost(), TRCommentThreadSettings::vote(),
        TRCommentThreadSettings::news(), TRCommentThreadSettings::activity() };
    for (const auto& settings : screens) {
        auto host = show(settings, "empty-send");
        host->thread->startComment();
        // Return is pressed with nothing typed. The thread must send no request but still give up
        // the keyboard, as an ordinary send does.
        ASSERT_TRUE(driver.pressReturn());
        driver.settle();
        EXPECT_TRUE(host->thread->allRequests().empty());
        EXPECT_FALSE(host->thread->inputToolbar()->textView()->internalTextView()->isFirstResponder());
    }
    ASSERT_TRUE(quiet());
    // The post paths differ from screen to screen, so the method is checked instead: anything
    // other than a GET would be a comment sent.
    for (auto& r : threadStandIn().requests())
        EXPECT_EQ(r.method, "GET") << r.path;
    EXPECT_TRUE(UIAlertView::log().empty());
}

TEST_F(CommentThread, TheBarAndTheTableFollowTheKeyboardAndReturn)
{
    putComments("keyboard-vote", "vote", 10);
    auto host = show(TRCommentThreadSettings::vote(), "keyboard-vote");
    refresh(host);
    auto bar = host->thread->inputToolbar();
    CGFloat height = host->view()->frame().size.height;
    // At rest the bar lies just below the visible area, with its top at the view's bottom edge.
    EXPECT_EQ(bar->frame().origin.y, 568);
    CGFloat offset = host->table->contentOffset().y;
    host->thread->startComment();
    driver.advance(0.5);
    driver.settle();
    // With the keyboard up, the bar's lower edge meets the keyboard's upper edge, so its top is
    // the view's height less the keyboard and the bar itself. The table scrolls by the keyboard's
    // height alone.
    EXPECT_EQ(bar->frame().origin.y, 568 - UIKeyboard::height - bar->frame().size.height);
    EXPECT_EQ(host->table->contentOffset().y, offset + UIKeyboard::height);
    host->thread->resignInput();
    driver.advance(0.5);
    driver.settle();
    EXPECT_FALSE(host->thread->isCommenting());
    EXPECT_EQ(bar->frame().origin.y, height);
    // The offset must come back to its starting value. A shift that was added but not taken away
    // would move the table further with each comment written.
    EXPECT_EQ(host->table->contentOffset().y, offset);
}

// A fresh comment cell starts with its pin button on: only the help threads leave it to their
// screen (which shows it to the post's owner); every other screen's rows hide it.
TEST_F(CommentThread, OnlyHelpThreadsLeaveThePinButtonToTheirScreen)
{
    struct Case {
        const char* screen;
        TRCommentThreadSettings settings;
        const char* storedType;
        bool pinShown;
    };
    const Case cases[] = {
        { "vote", TRCommentThreadSettings::vote(), "vote", false },
        { "meeting", TRCommentThreadSettings::meeting(), "activity", false },
        { "news", TRCommentThreadSettings::news(), "news", false },
        { "activity", TRCommentThreadSettings::activity(), "activity", false },
        { "help", TRCommentThreadSettings::helpPost(), "help", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        std::string topic = std::string("pin-") + c.screen;
        putComments(topic, c.storedType, 3);
        auto host = show(c.settings, topic);
        refresh(host);
        // Three comments are less than a page, so there is no load-more row and each row can be
        // taken as a comment cell below.
        ASSERT_EQ(rows(host), 3);
        for (long row = 0; row < 3; ++row) {
            NSIndexPath path { host->thread->settings().commentSection, row };
            host->thread->heightForRow(*host->table, path);
            auto cell = std::dynamic_pointer_cast<TRCommentCell>(host->thread->cellForRow(*host->table, path));
            ASSERT_TRUE(cell && cell->stickyButton());
            EXPECT_EQ(!cell->stickyButton()->isHidden(), c.pinShown) << "row " << row;
        }
    }
}

TEST_F(CommentThread, EachRequestHidesOnlyItsOwnHUD)
{
    putComments("hud-vote", "vote", 4);
    auto host = show(TRCommentThreadSettings::vote(), "hud-vote");
    // The post is held long enough for the page to answer first even under ThreadSanitizer on busy
    // cores (400 ms was not: the post answered first there and left the page's HUD up).
    DevServerFault slow;
    slow.delayMilliseconds = 3000;
    threadStandIn().setFault("/app/feature/vote/comment", slow);
    host->thread->startComment();
    host->thread->sendText("慢慢来");
    host->thread->refreshComments();
    ASSERT_EQ(host->thread->allRequests().size(), 2u);
    // The HUDs sit on the window, not on the host's view, so both requests put theirs side by side
    // on the same parent. A request that hid whatever it found there would take the other's away.
    auto huds = HDProgressHUD::allHUDsForView(driver.window());
    ASSERT_EQ(huds.size(), 2u);
    // The page answers first; the post's HUD stays up while the post runs.
    ASSERT_TRUE(driver.pumpUntil([&] { return host->thread->allRequests().size() == 1; }, hangGuardSeconds));
    // Makes sure the order is the one the test is about. Had the post come first, the HUD count
    // below would describe another case.
    ASSERT_EQ(host->posted, 0) << "the post answered before the page";
    // Gives the page's HUD time to finish hiding, after which exactly one, the post's, may still
    // be visible.
    driver.advance(1);
    size_t shown = 0;
    for (auto& hud : HDProgressHUD::allHUDsForView(driver.window()))
        shown += !hud->isHidden();
    EXPECT_EQ(shown, 1u);
    ASSERT_TRUE(driver.pumpUntil([&] { return host->posted == 1; }, hangGuardSeconds));
}

TEST_F(CommentThread, AReplyAfterItsScreenWasPoppedReachesNobody)
{
    putComments("gone-vote", "vote", 4);
    // A weak pointer lets the test see whether the thread is gone without keeping it alive.
    std::weak_ptr<TRCommentThread> gone;
    {
        DevServerFault slow;
        // The delay keeps both replies on their way while the screen is replaced and the host goes
        // out of scope.
        slow.delayMilliseconds = 200;
        threadStandIn().setFault("/app/comment/load", slow);
        threadStandIn().setFault("/app/feature/vote/comment", slow);
        auto host = show(TRCommentThreadSettings::vote(), "gone-vote");
        host->thread->refreshComments();
        host->thread->startComment();
        host->thread->sendText("走了");
        gone = host->thread;
        driver.setRootViewController(UIViewController::make());
    }
    driver.settle();
    // With the root replaced and the local host released, nothing may hold the thread any more.
    // Requests still waiting for their reply must not own it, nor may the keyboard observers.
    EXPECT_TRUE(gone.expired());
    ASSERT_TRUE(quiet());
    driver.settle();
    EXPECT_TRUE(UIAlertView::log().empty());
    // The window outlives the screen, so a HUD left up there would cover whatever is shown next.
    for (auto& hud : HDProgressHUD::allHUDsForView(driver.window()))
        EXPECT_TRUE(hud->isHidden());
}

// The last owner of a screen can be a reply's block on the session's queue: its list must leave
// the HUDs to the main thread.
TEST_F(CommentThread, AListLetGoOffTheMainThreadHidesItsHUDOnTheMainThread)
{
    // Records for each hiding whether it happened on the main thread, so a single list shows how
    // often and where.
    struct Watcher final : HDProgressHUDDelegate {
        void hudWasHidden(HDProgressHUD*) override { hiddenOn.push_back(NSThread::isMainThread()); }
        std::vector<bool> hiddenOn;
    };
    DevServerFault slow;
    slow.delayMilliseconds = 200;
    threadStandIn().setFault("/app/user", slow);
    auto hud = HDProgressHUD::showHUDAddedTo(driver.window(), false);
    auto watcher = std::make_shared<Watcher>();
    hud->setDelegate(watcher);
    // Held by pointer so that the list can be destroyed at a chosen moment on another thread. The
    // delayed reply keeps its request pending until then, so there is still a HUD to hide.
    auto list = std::make_unique<TRPendingRequests<>>();
    list->send(TRGetUserInfoRequest::make(DevServer::kDemoUserID), hud);
    // join() blocks the main thread until the list is gone, so no main-thread work can run in
    // between. A hiding recorded by the next check could only have happened on the other thread.
    std::thread([&] { list.reset(); }).join();
    EXPECT_TRUE(watcher->hiddenOn.empty()) << "nothing hidden off the main thread";
    driver.settle();
    // One entry that is true: the hiding was left to the main thread, ran once the driver let it,
    // and was not repeated.
    EXPECT_EQ(watcher->hiddenOn, std::vector<bool> { true });
    EXPECT_TRUE(hud->isHidden());
}

} // namespace
