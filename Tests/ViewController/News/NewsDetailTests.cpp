// The news detail against the stand-in: the body in the web view inside the fixed page, the row's
// height, the comments after the body, the thumbs-up, commenting and replying, an item opened by
// id, the failure alerts, a failing body, the app-wide empty URL cache, and sharing to Changliao.
#include "NewsFixture.h"

#include "Libraries/Changliao/CLApi.h"
#include "Networking/TRURLConstants.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/Net/NSURLCache.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIWebView.h"
#include "Tests/Platform/UIKit/TemporaryPasteboards.h"
#include "Tests/Support/HangGuard.h"
#include "Tools/ChangliaoPeer/ChangliaoPeer.h"
#include "ViewController/News/TRInformationDetailViewController.h"

#include <httplib.h>

#include <cstdlib>

namespace {

// Text that does not parse gives a default Value instead of a failure here, so a bad reply shows
// up only in the expectations that later read from it.
Value parsed(const std::string& text)
{
    auto result = NSJSONSerialization::JSONObjectWithString(text);
    return result.ok() ? result.value() : Value();
}

// The helpers here form one path: stored() puts a served record into the app's own store,
// showDetail() puts a screen for it on the window, and settled() waits until that screen has
// nothing left to do. Checks on loaded content belong after settled().
class NewsDetailTests : public NewsFixture {
protected:
    void TearDown() override
    {
        // The switch is static and would outlive the test that set it, making body loads fail in
        // later tests too. It is cleared first because the base teardown still runs the clock.
        UIWebView::setLoadsFailForTesting(false);
        NewsFixture::TearDown();
    }
    // A news record as the service serves it (picture addresses filled in).
    static Value served(const std::string& id)
    {
        httplib::Client client("127.0.0.1", newsStandIn().port());
        // As long as for any reply: a loaded machine under the thread sanitizer outlasts the
        // client's own five seconds.
        client.set_read_timeout(hangGuard);
        auto reply = client.Get("/app/news/load?news_id=" + id, httplib::Headers { { "Cookie", "u=news-tests-session" } });
        // ADD_FAILURE is used because the ASSERT macros return without a value, which a function
        // returning Value cannot do. The test goes on with an empty record.
        if (!reply) {
            ADD_FAILURE() << "the stand-in did not answer for " << id;
            return Value();
        }
        // The service wraps the record, so the item itself is under "body".
        return parsed(reply->body)["body"];
    }
    // The record takes the app's own way from JSON to stored object and is saved before any screen
    // sees it, so the test and the screen share one Information object.
    static std::shared_ptr<Information> stored(const std::string& id)
    {
        auto center = TRDataCenter::mainCenter();
        auto information = center->newInformationWithJsonObject(served(id));
        center->saveContext();
        return information;
    }
    // An item takes precedence and the id is then ignored; the id counts only when the item is
    // null. Either one is set before the screen goes on the window, since showing it starts the
    // loading.
    std::shared_ptr<TRInformationDetailViewController> showDetail(const std::shared_ptr<Information>& information, const std::string& id = "")
    {
        auto detail = TRInformationDetailViewController::make();
        if (information)
            detail->setInformation(information);
        else
            detail->setInformationID(id);
        showInNavigation(detail);
        return detail;
    }
    // Until the body has loaded and the screen and its thread heard back from every request.
    bool settled(const std::shared_ptr<TRInformationDetailViewController>& detail)
    {
        // The condition is tried again while the driver pumps, and a false result means the hang
        // guard ran out. Callers assert on it so that later checks do not run against a
        // half-loaded screen.
        bool done = driver.pumpUntil(
            [&] {
                auto cell = detail->detailCell();
                // A body to show has been laid into the page (a row made before the screen
                // appeared has none yet) and has loaded.
                auto item = detail->information;
                // An item that is missing or has an empty body has no page to wait for. Without
                // this case such a screen would never count as settled, as its loaded HTML stays
                // empty.
                bool hasBody = item && item->content().isString() && !item->content().stringValue().empty();
                bool bodyLaid = !hasBody || !cell->webView()->loadedHTML().empty();
                // The comment thread keeps its own list of requests, apart from the screen's, so
                // both have to be empty.
                return cell && bodyLaid && !cell->webView()->isLoading() && detail->allRequests().empty()
                    && detail->commentThread()->allRequests().empty();
            },
            hangGuardSeconds);
        // One more second on the virtual clock lets HUDs that are hiding fade out. The result was
        // taken before this and does not change.
        driver.advance(1);
        driver.settle();
        return done;
    }
    // Without a header of the expected type the text is empty, so a comparison fails with a
    // readable message and no null pointer is followed.
    std::string headerText(const std::shared_ptr<TRInformationDetailViewController>& detail)
    {
        auto header = std::dynamic_pointer_cast<TRCommentHeaderView>(detail->tableView()->headerViewForSection(1));
        return header && header->focusLabel() ? header->focusLabel()->text() : std::string();
    }
    // The tap goes through the driver to the label, as a finger would, so it also checks that the
    // label can be reached. False means there was no header or no tap.
    bool tapThumbup(const std::shared_ptr<TRInformationDetailViewController>& detail)
    {
        auto header = std::dynamic_pointer_cast<TRCommentHeaderView>(detail->tableView()->headerViewForSection(1));
        return header && driver.tap(header->focusLabel());
    }
    // Section 1 holds the comments and, while more may follow, the load-more row. The number is
    // therefore not always the number of comments.
    long commentRows(const std::shared_ptr<TRInformationDetailViewController>& detail)
    {
        return detail->tableView()->numberOfRowsInSection(1);
    }
};

TEST_F(NewsDetailTests, TheBodyIsLaidIntoTheFixedPageAndTheRowIsAsTallAsIt)
{
    auto item = stored("news001");
    ASSERT_TRUE(item);
    std::string fragment = item->content().stringValue();
    // Makes sure the sample body really holds markup; with plain text the comparison below could
    // not show that tags pass through unescaped.
    ASSERT_NE(fragment.find("<h2>"), std::string::npos);
    auto detail = showDetail(item);
    ASSERT_TRUE(settled(detail));
    auto web = detail->detailCell()->webView();
    // The whole page is compared as one string, so a change to the wrapper, even of a space, has
    // to be made here too. The fragment goes between the body tags exactly as stored.
    EXPECT_EQ(web->loadedHTML(),
        "<html><head><meta name=\"viewport\" content=\"width=device-width; maximum-scale=1.0; user-scalable=no\"><style>img{max-width:100%; "
        "height:auto; width:auto; padding:3px}</style></head><body>"
            + fragment + "</body></html>");
    EXPECT_EQ(web->requestURL(), "about:blank") << "no base URL";
    EXPECT_NE(web->documentText().find("本次活动由协会秘书处主办"), std::string::npos);
    EXPECT_NE(web->documentText().find("表彰优秀会员企业"), std::string::npos);
    EXPECT_EQ(web->documentText().find("max-width"), std::string::npos) << "the style is not text";
    // The script's answer is text, and atof turns empty or non-numeric text into 0. The check for
    // more than 0 catches that before the height is used below.
    double height = std::atof(web->stringByEvaluatingJavaScriptFromString("document.height").c_str());
    EXPECT_GT(height, 0);
    // The cell adds a fixed 80 points to the document's height: a page 500 high gives a cell of
    // 580.
    EXPECT_DOUBLE_EQ(detail->detailCell()->cellHeight(), height + 80);
    // The table has to use the same height as the cell; if it kept the height from before the
    // load, the body would be cut off.
    EXPECT_DOUBLE_EQ(detail->tableView()->rectForRowAtIndexPath(NSIndexPath { 0, 0 }).size.height, height + 80);
    EXPECT_EQ(detail->detailCell()->titleLabel()->text(), item->title().stringValue());
    EXPECT_EQ(detail->detailCell()->thumbupLabel()->text(), std::to_string(item->appreciateCount().intValue()));

    // A shorter body gives a shorter row.
    auto shortItem = stored("news002");
    auto other = showDetail(shortItem);
    ASSERT_TRUE(settled(other));
    // The first screen has left the window by now, but the shared pointer keeps it and its
    // measured cell alive for the comparison.
    EXPECT_LT(other->detailCell()->cellHeight(), detail->detailCell()->cellHeight());
    // Strictly more than 80, the height of a cell without a body, so the short body did add
    // something.
    EXPECT_GT(other->detailCell()->cellHeight(), 80);

    // The app-wide URL cache keeps nothing once the cell is made.
    auto cache = NSURLCache::sharedURLCache();
    EXPECT_EQ(cache->memoryCapacity(), 0u);
    EXPECT_EQ(cache->diskCapacity(), 0u);
    EXPECT_EQ(cache->diskPath(), "");
    EXPECT_TRUE(alertMessages().empty());
}

TEST_F(NewsDetailTests, TheTitleStartsBelowTheNavigationBar)
{
    auto detail = showDetail(stored("news001"));
    ASSERT_TRUE(settled(detail));
    auto table = detail->tableView();
    // The row's rectangle is in the table's scrolling coordinates and says nothing about the bar
    // until it is converted to the window's.
    CGRect row = table->convertRectToView(table->rectForRowAtIndexPath(NSIndexPath { 0, 0 }), driver.window().get());
    EXPECT_GE(row.origin.y, 64) << "the bar covers 0 to 64";
    // The table's visible area is checked as well as the row, since a table reaching under the bar
    // would let rows slide beneath it when scrolled.
    CGRect shown = table->convertRectToView(table->bounds(), driver.window().get());
    EXPECT_GE(shown.origin.y, 64);
}

TEST_F(NewsDetailTests, CommentsLoadAfterTheBodyTenAtATime)
{
    auto detail = showDetail(stored("news006"));
    ASSERT_TRUE(settled(detail));
    auto pages = requestsTo("/app/comment/load");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].params["topicId"], "news006");
    EXPECT_EQ(pages[0].params["topicType"], "news");
    EXPECT_EQ(pages[0].params["page"], "0");
    EXPECT_EQ(pages[0].params["count"], "10");
    // Ten comments fill the page asked for, so the thread cannot know whether more follow and adds
    // one row: 10 + 1 = 11.
    EXPECT_EQ(commentRows(detail), 11) << "ten comments and the load-more row";
    detail->commentThread()->loadMoreComments();
    ASSERT_TRUE(settled(detail));
    // The second request asks for page 2, not 1. Unlike the news list, where the page is the
    // number of items shown, the value here is not the ten comments already loaded.
    EXPECT_EQ(requestsTo("/app/comment/load").back().params["page"], "2");
    // The count is 11 both before and after, first as 10 + 1 load-more row and now as 10 + 1
    // comments. Only together with the request above does it show that the second page arrived.
    EXPECT_EQ(commentRows(detail), 11) << "eleven comments, no load-more row";
    EXPECT_EQ(huds(), 0u);
}

TEST_F(NewsDetailTests, AnItemWithoutBodyShowsItsCommentsAtOnce)
{
    auto item = stored("news016");
    // The test rests on this seeded item having an empty body, so that is checked first.
    ASSERT_EQ(item->content().stringValue(), "");
    auto detail = showDetail(item);
    ASSERT_TRUE(settled(detail));
    EXPECT_EQ(detail->detailCell()->webView()->loadedHTML(), "");
    // With no body there is no web view load whose end could start the comments, so they have to
    // be asked for without it, and still only once.
    EXPECT_EQ(requestsTo("/app/comment/load").size(), 1u);
    // With no document to measure, only the fixed 80 points are left.
    EXPECT_DOUBLE_EQ(detail->detailCell()->cellHeight(), 80);
    EXPECT_EQ(detail->detailCell()->titleLabel()->text(), item->title().stringValue());
}

TEST_F(NewsDetailTests, AThumbsUpIsSentOnceAndTheCountRisesAtOnce)
{
    auto item = stored("news002");
    // The count is read from the item, not written as a number, so the test does not depend on the
    // seeded value.
    long before = item->appreciateCount().intValue();
    auto detail = showDetail(item);
    ASSERT_TRUE(settled(detail));
    EXPECT_EQ(headerText(detail), "赞");
    newsStandIn().clearRequests();
    // The item was first read from the stand-in by this test itself: wait for one load more.
    size_t loadsBefore = requestsTo("/app/news/load").size();
    ASSERT_TRUE(tapThumbup(detail));
    // The reload that follows the thumbs-up brings the member's id into the item, and the header's
    // text depends on it. Waiting for the thumbs-up request alone would be too early.
    ASSERT_TRUE(driver.pumpUntil([&] { return requestsTo("/app/news/load").size() > loadsBefore; }, hangGuardSeconds));
    EXPECT_EQ(requestsTo("/app/news/appreciate").size(), 1u);
    EXPECT_EQ(requestsTo("/app/news/appreciate")[0].params["news_id"], "news002");
    ASSERT_TRUE(settled(detail));
    // Checked after the reload: from 7 the count has to end at 8, and 9 would mean the same
    // thumbs-up was added twice.
    EXPECT_EQ(detail->information->appreciateCount().intValue(), before + 1);
    EXPECT_EQ(detail->detailCell()->thumbupLabel()->text(), std::to_string(before + 1));
    EXPECT_EQ(headerText(detail), "已赞") << "after the refresh brought the member's id";
    // The label still takes the tap after the item is liked; what has to stop is the request.
    ASSERT_TRUE(tapThumbup(detail));
    driver.settle();
    EXPECT_EQ(requestsTo("/app/news/appreciate").size(), 1u) << "a second tap sends nothing";
    EXPECT_EQ(huds(), 0u);
    // Put the stand-in back for the other tests.
    auto record = newsStandIn().store().get("news", "news002");
    record->set("appreciateUserIds", Value::makeArray());
    record->set("appreciateCount", before);
    newsStandIn().store().put("news", "news002", *record);
}

TEST_F(NewsDetailTests, AnItemAlreadyLikedReadsLikedAndSendsNothing)
{
    // The seeded record already lists the demo member among those who liked it, so the header
    // reads as liked without a tap in this test.
    auto detail = showDetail(stored("news011"));
    ASSERT_TRUE(settled(detail));
    EXPECT_EQ(headerText(detail), "已赞");
    ASSERT_TRUE(tapThumbup(detail));
    driver.settle();
    EXPECT_TRUE(requestsTo("/app/news/appreciate").empty());
}

TEST_F(NewsDetailTests, ACommentRaisesTheCountAndAReplyNamesTheAnsweredMember)
{
    auto item = stored("news007");
    long before = item->commentCount().intValue();
    auto detail = showDetail(item);
    ASSERT_TRUE(settled(detail));
    ASSERT_TRUE(driver.tapText("评论"));
    driver.settle();
    ASSERT_TRUE(driver.type("写得真好"));
    ASSERT_TRUE(driver.pressReturn());
    // The first comment load came with the screen. The second is the refresh after the post, and
    // it shows that the post was answered.
    ASSERT_TRUE(driver.pumpUntil([&] { return requestsTo("/app/comment/load").size() >= 2; }, hangGuardSeconds));
    ASSERT_TRUE(settled(detail));
    auto posted = requestsTo("/app/news/comment");
    ASSERT_EQ(posted.size(), 1u);
    auto body = parsed(posted[0].body);
    EXPECT_EQ(body["topicId"].stringValue(), "news007");
    EXPECT_EQ(body["content"].stringValue(), "写得真好");
    // A plain comment leaves the field out altogether, which is how it differs from the reply
    // further down.
    EXPECT_TRUE(body["commentedUserId"].isMissing());
    EXPECT_EQ(detail->information->commentCount().intValue(), before + 1);
    EXPECT_EQ(detail->detailCell()->commentLabel()->text(), std::to_string(before + 1));
    // Rows and comments agree only while the thread is shorter than a page of ten: 3 comments
    // become 4 rows. A full page would add the load-more row and break the equation.
    EXPECT_EQ(commentRows(detail), before + 1) << "the thread was refreshed";

    // A reply to that comment carries the answered member.
    driver.advance(1);
    // The refreshed thread has the newest comment first, so row 0 is the one just posted.
    auto cell = detail->tableView()->cellForRowAtIndexPath(NSIndexPath { 1, 0 });
    ASSERT_TRUE(cell);
    // The row's corner, off the comment's own text (which takes its taps for links).
    CGRect frame = cell->convertRectToView(cell->bounds(), nullptr);
    ASSERT_TRUE(driver.tapAt(CGPoint { frame.origin.x + 4, frame.origin.y + 4 }));
    driver.settle();
    EXPECT_TRUE(detail->commentThread()->isCommenting());
    ASSERT_TRUE(driver.type("谢谢"));
    ASSERT_TRUE(driver.pressReturn());
    ASSERT_TRUE(driver.pumpUntil([&] { return requestsTo("/app/news/comment").size() == 2; }, hangGuardSeconds));
    ASSERT_TRUE(settled(detail));
    auto reply = parsed(requestsTo("/app/news/comment")[1].body);
    // The answered comment was posted by the demo member, so the reply names that same member.
    EXPECT_EQ(reply["commentedUserId"].stringValue(), DevServer::kDemoUserID);
}

TEST_F(NewsDetailTests, OpenedByIdAloneItShowsAnEmptyCellThenTheBody)
{
    auto detail = showDetail(nullptr, "news021");
    ASSERT_TRUE(detail->detailCell());
    EXPECT_EQ(detail->detailCell()->titleLabel()->text(), "");
    EXPECT_EQ(detail->detailCell()->thumbupLabel()->text(), "0");
    // settled() treats a missing item like one without a body, so the item itself is waited for
    // first.
    ASSERT_TRUE(driver.pumpUntil([&] { return detail->information != nullptr; }, hangGuardSeconds));
    ASSERT_TRUE(settled(detail));
    // Exactly one is right only because this test never calls stored(), whose own read would be
    // logged under the same path.
    EXPECT_EQ(requestsTo("/app/news/load").size(), 1u);
    EXPECT_EQ(detail->detailCell()->titleLabel()->text(), detail->information->title().stringValue());
    EXPECT_NE(detail->detailCell()->webView()->documentText().find("本次活动由协会秘书处主办"), std::string::npos);
    EXPECT_EQ(requestsTo("/app/comment/load").size(), 1u) << "the comments after the body";
    EXPECT_EQ(huds(), 0u);
}

TEST_F(NewsDetailTests, EachFailedRequestSaysItsOwnMessage)
{
    struct Case {
        const char* path;
        const char* message;
    } cases[] = {
        { "/app/news/load", "网络不可用，无法加载" },
        { "/app/news/appreciate", "网络不可用，无法赞" },
        { "/app/comment/load", "网络不可用，获取评论信息失败" },
        { "/app/news/comment", "网络不可用，评论失败" },
    };
    // Each case gets a fresh screen, a cleared alert log and a single fault, so an alert can only
    // come from the path under test.
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        UIAlertView::clearLog();
        newsStandIn().clearFaults();
        DevServerFault fault;
        fault.dropConnection = true;
        newsStandIn().setFault(c.path, fault);
        std::string path = c.path;
        // With the load path failing, stored() could not fetch its record, so that case opens by
        // id and lets the screen's own request fail. The other cases start from a stored item.
        auto detail = path == "/app/news/load" ? showDetail(nullptr, "news012") : showDetail(stored("news012"));
        ASSERT_TRUE(driver.pumpUntil([&] { return detail->allRequests().empty() && detail->commentThread()->allRequests().empty(); }, hangGuardSeconds));
        settled(detail);
        // The load and the comments fail as soon as the screen is shown. The thumbs-up and the
        // comment are sent only when the member acts, so these two cases need a tap or typing
        // first.
        if (path == "/app/news/appreciate") {
            ASSERT_TRUE(tapThumbup(detail));
        }
        if (path == "/app/news/comment") {
            ASSERT_TRUE(driver.tapText("评论"));
            ASSERT_TRUE(driver.type("好"));
            ASSERT_TRUE(driver.pressReturn());
        }
        ASSERT_TRUE(driver.pumpUntil([&] { return !alertMessages().empty(); }, hangGuardSeconds));
        // Comparing the whole list also checks that a failure raises one alert and not several.
        EXPECT_EQ(alertMessages(), std::vector<std::string> { c.message });
        for (auto& alert : UIAlertView::log())
            EXPECT_EQ(alert->title(), "信息");
        settled(detail);
        EXPECT_EQ(huds(), 0u);
        // Alerts still up are dismissed without animation, so they do not stay over the screen of
        // the next case.
        for (auto& alert : UIAlertView::log())
            if (alert->isVisible())
                alert->dismissWithClickedButtonIndex(0, false);
    }
}

TEST_F(NewsDetailTests, AFailedBodyLoadHidesTheHUDOnly)
{
    UIWebView::setLoadsFailForTesting(true);
    auto detail = showDetail(stored("news001"));
    // The HTML counts as laid once it is handed to the web view, whether or not the load then
    // succeeds, so settling still ends.
    ASSERT_TRUE(settled(detail));
    EXPECT_EQ(huds(), 0u);
    EXPECT_TRUE(requestsTo("/app/comment/load").empty()) << "no comments after a failed body";
    EXPECT_TRUE(alertMessages().empty());
}

TEST_F(NewsDetailTests, EachBodyLoadHasItsOwnHUDUntilItEnds)
{
    auto detail = showDetail(stored("news003"));
    ASSERT_TRUE(settled(detail));
    ASSERT_EQ(huds(), 0u);
    // A body load shows its HUD and keeps it while the web view loads.
    detail->loadDetailCell();
    auto shown = HDProgressHUD::allHUDsForView(driver.window());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(detail->detailCell()->webView()->isLoading());
    // A new load replaces it: the old HUD goes, one stays for the new load.
    detail->loadDetailCell();
    driver.advance(1);
    size_t visible = 0;
    // The replaced HUD may still be attached to the window, so only those that can be seen are
    // counted; each adds 1 or 0.
    for (auto& hud : HDProgressHUD::allHUDsForView(driver.window()))
        visible += hud->alpha() > 0 && !hud->isHidden();
    EXPECT_EQ(visible, 1u);
    ASSERT_TRUE(settled(detail));
    EXPECT_EQ(huds(), 0u);
    // The thumbs-up's refresh (no HUD of its own) leaves none behind either.
    // The item was first read from the stand-in by this test itself: wait for one load more.
    size_t loadsBefore = requestsTo("/app/news/load").size();
    ASSERT_TRUE(tapThumbup(detail));
    ASSERT_TRUE(driver.pumpUntil([&] { return requestsTo("/app/news/load").size() > loadsBefore; }, hangGuardSeconds));
    ASSERT_TRUE(settled(detail));
    EXPECT_EQ(huds(), 0u);
    EXPECT_TRUE(alertMessages().empty());
    auto record = newsStandIn().store().get("news", "news003");
    record->set("appreciateUserIds", Value::makeArray());
    newsStandIn().store().put("news", "news003", *record);
}

// Adds the sharing side to the detail helpers: a registered app id and a peer that answers in
// place of Changliao. Tests of the base class are not run again for a derived fixture.
class NewsShareTests : public NewsDetailTests {
protected:
    void SetUp() override
    {
        NewsDetailTests::SetUp();
        CLApi::resetForTesting();
        UIActionSheet::clearLog();
        // The id given here comes back in the URL that shareWithButton() checks, so the two have
        // to change together.
        ASSERT_TRUE(CLApi::registerApp(std::string("cl-news-tests")));
        peer.install();
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp, with the base fixture last.
        peer.uninstall();
        CLApi::resetForTesting();
        NewsDetailTests::TearDown();
    }
    // Opens the sheet from the bar and taps a button; the record Changliao collected, if any.
    Value shareWithButton(const std::shared_ptr<TRInformationDetailViewController>& detail, long index)
    {
        // Taken before the tap, so that a new exchange can be told from those of earlier shares in
        // the same test.
        size_t before = peer.exchanges().size();
        auto button = detail->shareButton();
        EXPECT_TRUE(button && driver.tap(button));
        driver.settle();
        auto sheet = detail->shareSheet();
        EXPECT_TRUE(sheet && sheet->isVisible());
        if (!sheet)
            return Value();
        EXPECT_EQ(sheet->title(), "分享");
        EXPECT_EQ(sheet->buttonTitleAtIndex(0), "分享到畅聊圈");
        EXPECT_EQ(sheet->buttonTitleAtIndex(1), "分享给畅聊好友");
        EXPECT_EQ(sheet->buttonTitleAtIndex(2), "取消");
        sheet->tapButtonAtIndex(index);
        driver.settle();
        // Cancel sends nothing, so waiting for an exchange would only run into the hang guard.
        if (index == 2)
            return Value();
        EXPECT_TRUE(driver.pumpUntil([&] { return peer.exchanges().size() > before; }, hangGuardSeconds));
        // After a timeout the last exchange would belong to an earlier share, and returning it
        // could let a wrong result pass.
        if (peer.exchanges().size() <= before)
            return Value();
        EXPECT_EQ(peer.exchanges().back().url, "changliao://app/cl-news-tests/sendreq/?");
        return peer.exchanges().back().record;
    }

    // Declared before the peer, so the pasteboards are made first and outlive it.
    TemporaryPasteboards pasteboards;
    ChangliaoPeer peer;
};

TEST_F(NewsShareTests, TimelineAndFriendsSendTheirScenesAndCancelSendsNothing)
{
    auto item = stored("news001");
    auto detail = showDetail(item);
    ASSERT_TRUE(settled(detail));
    auto timeline = shareWithButton(detail, 0);
    // The scene does not follow the button's index: button 0 sends "1" and button 1 sends "0".
    // Both are sent as text, not as numbers.
    EXPECT_EQ(timeline["scene"], Value("1"));
    EXPECT_EQ(timeline["title"], Value(item->title().stringValue()));
    EXPECT_EQ(timeline["mediaUrl"], Value(TRBaseHost() + "/app/share/news?id=news001"));
    auto friends = shareWithButton(detail, 1);
    EXPECT_EQ(friends["scene"], Value("0"));
    // The two shares above have already left exchanges, so the cancel is checked against the
    // counts at this point and not against zero.
    size_t exchanges = peer.exchanges().size();
    size_t opened = UIApplication::sharedApplication()->openedURLs().size();
    shareWithButton(detail, 2);
    driver.settle();
    EXPECT_EQ(peer.exchanges().size(), exchanges);
    EXPECT_EQ(UIApplication::sharedApplication()->openedURLs().size(), opened) << "no app is opened";
}

TEST_F(NewsShareTests, AnItemWithoutTitleSendsTheLinkAndAnIdIsEscaped)
{
    Value item;
    // The id holds characters that would break a query string: & would start another parameter and
    // # would cut the link off. They have to arrive as %26 and %23, and the space as %20.
    item.set("_id", "edge&id #1");
    item.set("type", "news");
    item.set("content", "<p>无标题。</p>");
    item.set("addTime", int64_t(1735617600000));
    newsStandIn().store().put("news", "edge&id #1", item);
    auto center = TRDataCenter::mainCenter();
    auto information = center->newInformationWithJsonObject(item);
    center->saveContext();
    auto detail = showDetail(information);
    ASSERT_TRUE(settled(detail));
    auto record = shareWithButton(detail, 1);
    // A missing title is left out of the record, not sent as empty text.
    EXPECT_TRUE(record["title"].isMissing());
    EXPECT_EQ(record["mediaUrl"], Value(TRBaseHost() + "/app/share/news?id=edge%26id%20%231"));
    newsStandIn().store().remove("news", "edge&id #1");
}

} // namespace
