// The vote list, the vote detail with casting and results, and the inert result screen and chart,
// against the stand-in: paging, cards, the detail's mode, choosing, casting and its refusals,
// percentages and bars, option rows.
#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/Function/FunctionFixture.h"

#include "DataModel/TRDataCenter.h"
#include "Widgets/HDProgressHUD.h"
#include "Shell/NSDate+ReadableString.h"
#include "ViewController/Function/TRFunctionLook.h"
#include "ViewController/Function/TRVoteCells.h"
#include "ViewController/Function/TRVoteDetailViewController.h"
#include "ViewController/Function/TRVoteResultViewController.h"
#include "ViewController/Function/TRVoteViewController.h"

#include <limits>

namespace {

class Votes : public FunctionFixture {
protected:
    // Shows the list as the root screen and returns once its first page is in. Both conditions are
    // needed: a list that has not sent its load yet has no open requests either, so an empty
    // request list alone would end the wait too early.
    std::shared_ptr<TRVoteViewController> showList()
    {
        auto list = show(TRVoteViewController::make());
        EXPECT_TRUE(driver.pumpUntil([&] { return list->hasRequestData() && list->allRequests().empty(); }, hangGuardSeconds));
        driver.settle();
        return list;
    }
    // Pushes a detail in the mode the caller names (0 casts, 1 shows results). The mode is not
    // derived from the vote, so a test can open an ended vote for casting. Without a delegate
    // nobody is told about a cast.
    std::shared_ptr<TRVoteDetailViewController> openDetail(const std::string& id, unsigned type,
        std::weak_ptr<TRVoteDetailViewControllerDelegate> delegate = {})
    {
        // A root goes in only when there is no navigation yet, so a second call in the same test
        // pushes its detail over the first one.
        if (!navigation)
            show(UIViewController::make());
        auto detail = TRVoteDetailViewController::make();
        detail->voteID = id;
        detail->type = type;
        detail->setDelegate(std::move(delegate));
        push(detail);
        // The detail's reply step asks for the comments; their own reply step, which hides their
        // loading overlay, runs after the manager's lists have emptied.
        EXPECT_TRUE(driver.pumpUntil(
            [&] { return detail->hasRequestData() && detail->allRequests().empty() && detail->vote() && detail->thread()->allRequests().empty(); },
            hangGuardSeconds));
        EXPECT_TRUE(quiet());
        // Lets the push animation run out, so later steps do not fall into the slide.
        driver.advance(1);
        driver.settle();
        return detail;
    }
    // The detail's replies have run their own steps on the main queue (which the manager's
    // empty lists do not say) and the network is quiet.
    bool answered(const std::shared_ptr<TRVoteDetailViewController>& detail)
    {
        bool done = driver.pumpUntil([&] { return detail->allRequests().empty() && detail->thread()->allRequests().empty(); }, hangGuardSeconds);
        // quiet() stands first so that it runs even when the wait above timed out.
        return quiet() && done;
    }
    static long rows(const std::shared_ptr<TRVoteViewController>& list) { return list->tableView()->numberOfRowsInSection(0); }
    // Puts a vote record at the stand-in for one test; restores or removes it afterwards.
    void putVote(const std::string& id, Value record)
    {
        // The earlier record, or an empty optional when the id was unused, decides between
        // restoring and removing. Call this once per id in a test: TearDown walks the entries in
        // order, so after a second call the first call's record would be the one left in the
        // store.
        saved.emplace_back(id, standIn().store().get("vote", id));
        record.set("_id", id);
        standIn().store().put("vote", id, record);
    }
    void TearDown() override
    {
        FunctionFixture::TearDown();
        for (auto& [id, record] : saved) {
            if (record)
                standIn().store().put("vote", id, *record);
            else
                standIn().store().remove("vote", id);
        }
    }
    std::vector<std::pair<std::string, std::optional<Value>>> saved;
};

// Follows the two page requests, then checks the cards by vote id. The first page brings 10 votes
// and 11 rows; the extra row is the one that asks for more.
TEST_F(Votes, TheListPagesByTenWithCardsOfTheirHeights)
{
    auto list = showList();
    auto pages = requestsTo("/app/feature/vote");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].params["page"], "0");
    EXPECT_EQ(pages[0].params["size"], "10");
    EXPECT_EQ(list->receiveVoteCount(), 10);
    EXPECT_EQ(rows(list), 11);
    // Index 10 is the eleventh row, just past the ten votes, and tapping it sends the second
    // request.
    ASSERT_TRUE(tapRow(list->tableView(), NSIndexPath { 0, 10 }));
    ASSERT_TRUE(driver.pumpUntil([&] { return list->allRequests().empty() && list->receiveVoteCount() > 10; }, hangGuardSeconds));
    driver.settle();
    pages = requestsTo("/app/feature/vote");
    ASSERT_EQ(pages.size(), 2u);
    // The parameter goes from 0 to 11 while the size stays 10, so `page` is not a plain count of
    // pages.
    EXPECT_EQ(pages[1].params["page"], "11");
    EXPECT_EQ(pages[1].params["size"], "10");
    EXPECT_EQ(rows(list), 13);
    EXPECT_TRUE(list->isNoVoteLeft());

    // Cards: 300 points with a picture, 120 without; the deadline or the end.
    auto table = list->tableView();
    // Finds rows by identifier, so the checks below do not depend on the order of the list. The
    // ids looked up must be among the fetched votes, because operator[] answers 0 for a missing
    // one.
    std::map<std::string, long> rowOf;
    auto fetched = list->allVotesController()->fetchedObjects();
    for (size_t i = 0; i < fetched.size(); ++i)
        rowOf[std::dynamic_pointer_cast<Vote>(fetched[i])->identifier().stringValue()] = long(i);
    EXPECT_EQ(list->tableViewHeightForRowAtIndexPath(table.get(), NSIndexPath { 0, rowOf["vote001"] }), 300);
    EXPECT_EQ(list->tableViewHeightForRowAtIndexPath(table.get(), NSIndexPath { 0, rowOf["vote008"] }), 120);
    // The cell is asked of the controller rather than the table, so the row need not be on screen.
    auto pictured = std::dynamic_pointer_cast<TRVoteHasImageCell>(list->tableViewCellForRowAtIndexPath(table.get(), NSIndexPath { 0, rowOf["vote002"] }));
    ASSERT_TRUE(pictured);
    auto vote = TRDataCenter::mainCenter()->voteWithIdentifier("vote002");
    EXPECT_EQ(pictured->voteTimeDescriptionLabel.lock()->text(), "截止至" + readableStringWithFormat(*vote->deadLine().date(), "yyyy-MM-dd"));
    EXPECT_EQ(pictured->voteCountLabel.lock()->text(), vote->participants().stringValue());
    auto plain = std::dynamic_pointer_cast<TRVoteNoImageCell>(list->tableViewCellForRowAtIndexPath(table.get(), NSIndexPath { 0, rowOf["vote009"] }));
    ASSERT_TRUE(plain);
    auto ended = std::dynamic_pointer_cast<TRVoteHasImageCell>(list->tableViewCellForRowAtIndexPath(table.get(), NSIndexPath { 0, rowOf["vote007"] }));
    ASSERT_TRUE(ended);
    // The mode test below lists vote007 as a vote without a deadline; its card reads as ended too.
    EXPECT_EQ(ended->voteTimeDescriptionLabel.lock()->text(), "投票已结束");
}

// A vote gone from the store while the list is up (a merge, another screen's save): the list's
// query drops it at once, and the rows shown are the votes a tap opens.
TEST_F(Votes, AVoteDeletedFromTheStoreLeavesNoRowShowingWhatATapWouldNotOpen)
{
    auto list = showList();
    auto before = list->allVotesController()->fetchedObjects();
    // The second vote is expected to move up to row 0, so at least two are needed.
    ASSERT_GE(before.size(), 2u);
    auto center = TRDataCenter::mainCenter();
    center->managedObjectContext()->deleteObject(before[0]);
    center->saveContext();
    // A vote beyond the page may take the freed place.
    ASSERT_TRUE(driver.pumpUntil(
        [&] { return list->allVotesController()->fetchedObjects().front() != before[0]; }, hangGuardSeconds));
    driver.settle();
    // The expected count comes from the paging rule instead of the number of fetched votes, since
    // the query may hold votes beyond the page and the list may add a row for loading more.
    EXPECT_EQ(rows(list),
        list->pagedList().numberOfRows(long(list->allVotesController()->fetchedObjects().size())));
    // This time the cell comes from the table itself, because the point is what is on screen and
    // not what the controller would build now.
    auto cell = list->tableView()->cellForRowAtIndexPath(NSIndexPath { 0, 0 });
    // The row may be of either card class, depending on the vote's picture. If it were neither,
    // `shown` would stay null and the comparison would fail.
    std::shared_ptr<Vote> shown;
    if (auto pictured = std::dynamic_pointer_cast<TRVoteHasImageCell>(cell))
        shown = pictured->vote;
    else if (auto plain = std::dynamic_pointer_cast<TRVoteNoImageCell>(cell))
        shown = plain->vote;
    EXPECT_EQ(shown.get(), before[1].get());
}

// Mode 1 (results) wins as soon as one reason applies: the vote is over, the service counts the
// member as a voter, or this device has marked a cast. Showing the list first brings the votes
// into the store, where the loop looks them up.
TEST_F(Votes, TheDetailsModeFollowsTheEndTheServiceAndTheDevice)
{
    showList();
    auto center = TRDataCenter::mainCenter();
    struct Case {
        const char* id;
        bool localVoted;
        unsigned type;
    };
    const Case cases[] = {
        { "vote001", false, 1 }, // ended
        { "vote007", false, 1 }, // no deadline
        { "vote008", false, 1 }, // the service says the member voted
        { "vote002", false, 0 }, // open, not voted
        { "vote004", true, 1 }, // cast on this device since the list was loaded
    };
    for (auto& c : cases) {
        auto vote = center->voteWithIdentifier(c.id);
        ASSERT_TRUE(vote) << c.id;
        if (c.localVoted)
            vote->setHasVoted(true);
        EXPECT_EQ(TRVoteViewController::detailTypeForVote(*vote), c.type) << c.id;
        // The vote object belongs to the shared data center, so the mark is taken back before it
        // can turn vote004 into a results screen elsewhere.
        if (c.localVoted)
            vote->setHasVoted(false);
    }
}

TEST_F(Votes, ACastFromTheListIsReplacedByItsResultsAndBackReturnsToTheList)
{
    putVote("vote003", *standIn().store().get("vote", "vote003"));
    auto list = showList();
    auto fetched = list->allVotesController()->fetchedObjects();
    long row = 0;
    for (; row < long(fetched.size()); ++row)
        if (std::dynamic_pointer_cast<Vote>(fetched[size_t(row)])->identifier().stringValue() == "vote003")
            break;
    list->tableViewDidSelectRowAtIndexPath(list->tableView().get(), NSIndexPath { 0, row });
    driver.settle();
    auto detail = std::dynamic_pointer_cast<TRVoteDetailViewController>(navigation->topViewController());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->type, 0u);
    // The cast to the delegate type matters, as a base class pointer may differ from the address
    // of the list itself.
    EXPECT_EQ(detail->delegate().get(), static_cast<TRVoteDetailViewControllerDelegate*>(list.get()));
    ASSERT_TRUE(driver.pumpUntil([&] { return detail->hasRequestData() && detail->allRequests().empty() && detail->vote(); }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    // Multiple choice: 2 then 0, sent in that order.
    detail->selectOption(2);
    detail->selectOption(0);
    EXPECT_EQ(detail->selectedOptionIndex(), (std::vector<long> { 2, 0 }));
    detail->commitVote();
    // With the list as delegate, a successful cast changes the top screen, so the wait is for that
    // change and not for the request list.
    ASSERT_TRUE(driver.pumpUntil([&] { return navigation->topViewController() != detail; }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    driver.settle();
    auto sent = requestsTo("/app/feature/vote/commitvote");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(bodyOf(sent[0])["voteIndex"], Value::makeArray({ 2, 0 }));
    EXPECT_TRUE(TRDataCenter::mainCenter()->voteWithIdentifier("vote003")->hasVoted().boolValue());
    auto results = std::dynamic_pointer_cast<TRVoteDetailViewController>(navigation->topViewController());
    ASSERT_TRUE(results);
    EXPECT_EQ(results->type, 1u);
    EXPECT_EQ(results->voteID, "vote003");
    // Two screens, the list and the results: the casting detail was replaced, not covered, which
    // is why one step back reaches the list.
    EXPECT_EQ(navigation->viewControllers().size(), 2u);
    navigation->popViewControllerAnimated(false);
    driver.settle();
    EXPECT_EQ(navigation->topViewController(), list);
}

// In a single choice vote, choosing 0 after 2 replaces the 2, and choosing 0 again clears it. The
// cast that follows has nothing to send.
TEST_F(Votes, SingleChoiceKeepsOneAndAnEmptyChoiceSendsNothing)
{
    auto detail = openDetail("vote002", 0);
    for (auto& hud : HDProgressHUD::allHUDsForView(driver.window()))
        EXPECT_TRUE(hud->isHidden());
    EXPECT_FALSE(detail->vote()->multiple().boolValue());
    detail->selectOption(2);
    detail->selectOption(0);
    EXPECT_EQ(detail->selectedOptionIndex(), std::vector<long> { 0 });
    auto row = std::dynamic_pointer_cast<TRVoteOptionCell>(detail->tableViewCellForRowAtIndexPath(detail->tableView.lock().get(), NSIndexPath { 1, 0 }));
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isSelected);
    detail->selectOption(0);
    EXPECT_TRUE(detail->selectedOptionIndex().empty());
    detail->commitVote();
    ASSERT_TRUE(answered(detail));
    EXPECT_TRUE(requestsTo("/app/feature/vote/commitvote").empty());
    // Casting shows the bar, results do not.
    EXPECT_FALSE(detail->commitVoteButton.lock()->isHidden());
}

// Both votes are opened in mode 0 on purpose, so that the cast reaches the service and the refusal
// comes from there.
TEST_F(Votes, RefusedCastsSayOperationFailedAndKeepTheChoice)
{
    struct Case {
        const char* id;
        const char* why;
    };
    const Case cases[] = { { "vote008", "already voted" }, { "vote006", "ended" } };
    for (auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The alert and request logs are cleared in each round because the checks expect exactly
        // one entry.
        UIAlertView::clearLog();
        standIn().clearRequests();
        auto detail = openDetail(c.id, 0);
        // The flag may already be true, as for a vote the service counts as cast, so the check
        // compares it with its earlier value instead of false.
        bool before = detail->vote()->hasVoted().boolValue();
        detail->selectOption(1);
        detail->commitVote();
        ASSERT_TRUE(answered(detail));
        auto casts = requestsTo("/app/feature/vote/commitvote");
        ASSERT_EQ(casts.size(), 1u);
        ASSERT_EQ(UIAlertView::log().size(), 1u) << casts[0].body;
        EXPECT_EQ(UIAlertView::log()[0]->title(), "信息");
        EXPECT_EQ(UIAlertView::log()[0]->message(), "操作失败");
        UIAlertView::log()[0]->dismissWithClickedButtonIndex(0, false);
        EXPECT_EQ(TRDataCenter::mainCenter()->voteWithIdentifier(c.id)->hasVoted().boolValue(), before);
        EXPECT_EQ(detail->selectedOptionIndex(), std::vector<long> { 1 });
        navigation->popViewControllerAnimated(false);
        driver.settle();
    }
}

// Without a delegate the cast still marks the stored vote, but no results screen takes over and
// the detail stays in mode 0.
TEST_F(Votes, ACastWithoutAListenerMarksTheVoteAndStaysCasting)
{
    putVote("vote004", *standIn().store().get("vote", "vote004"));
    auto detail = openDetail("vote004", 0);
    detail->selectOption(1);
    detail->commitVote();
    ASSERT_TRUE(answered(detail));
    EXPECT_TRUE(TRDataCenter::mainCenter()->voteWithIdentifier("vote004")->hasVoted().boolValue());
    EXPECT_EQ(navigation->topViewController(), detail);
    EXPECT_EQ(detail->type, 0u);
    EXPECT_TRUE(UIAlertView::log().empty());
    // A second cast is refused by the service.
    detail->commitVote();
    ASSERT_TRUE(answered(detail));
    ASSERT_EQ(UIAlertView::log().size(), 1u);
    EXPECT_EQ(UIAlertView::log()[0]->message(), "操作失败");
    TRDataCenter::mainCenter()->voteWithIdentifier("vote004")->setHasVoted(false);
}

// The percentage is votes / total * 100 in float, cut to an integer, and the bar is 2 points per
// percent held between 0 and 200. So 2 of 3 gives 66.67, shown as 66 with a bar of 132; 5 of 3
// gives 166, whose 332 points stop at 200; -25 gives a bar of 0. A total of 0 counts as 0 percent
// whatever the votes.
TEST_F(Votes, PercentagesAreSinglePrecisionTruncatedAndBarsStayOnTheCard)
{
    struct Case {
        int votes;
        int total;
        int percent;
        CGFloat bar;
        const char* score;
    };
    // The rows for 53 and 29 of 100 pin the precision. In float, 53 comes out just under 53 and is
    // cut to 52, while 29 rounds to exactly 29; in double it would be the other way round, 53 and
    // 28. The largest int checks that the percentage saturates instead of overflowing; its label
    // is not compared.
    const Case cases[] = {
        { 3, 12, 25, 50, "3(25%)" },
        { 2, 3, 66, 132, "2(66%)" },
        { 53, 100, 52, 104, "53(52%)" },
        { 29, 100, 29, 58, "29(29%)" },
        { 0, 0, 0, 0, "0(0%)" },
        { 5, 0, 0, 0, "5(0%)" },
        { 5, 3, 166, 200, "5(166%)" },
        { std::numeric_limits<int>::max(), 1, std::numeric_limits<int>::max(), 200, nullptr },
        { -3, 12, -25, 0, "-3(-25%)" },
    };
    // One cell serves all the cases, so each update must also overwrite what the previous case
    // left, such as a full bar before an empty one.
    auto cell = UINib::firstObject<TRVoteOptionResultCell>(UINib::loadNibNamed("TRVoteOptionResultCell", nullptr));
    ASSERT_TRUE(cell);
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.votes) + " of " + std::to_string(c.total));
        EXPECT_EQ(TRVoteOptionResultCell::percentOf(c.votes, c.total), c.percent);
        cell->optionTitle = "方案";
        cell->voteNumber = c.votes;
        cell->totalNumber = c.total;
        cell->updateCellContent();
        EXPECT_EQ(cell->votePercent, c.percent);
        EXPECT_EQ(cell->optionScoreConstraint.lock()->constant(), c.bar);
        // The frame is checked as well as the constraint: the new width must be in place right
        // after the update, with no layout pass asked for here.
        EXPECT_EQ(cell->optionScoreImageView.lock()->frame().size.width, c.bar);
        if (c.score) {
            EXPECT_EQ(cell->optionScoreLabel.lock()->text(), c.score);
        }
    }
    EXPECT_EQ(cell->cellHeight(), cell->optionTitleLabelHeightConstraint.lock()->constant() + 40);
}

TEST_F(Votes, ResultRowsReadTheStoredCountsIncludingEdgeRecords)
{
    // The count of option 1 does not fit in 32 bits; for that row the test checks the bar's limit
    // but not the text. Participants and totalVote are both 100, so 53 votes give 52% whichever of
    // them is the divisor.
    putVote("vote-edge", Value::makeDictionary({ { "title", "边界投票" }, { "multiple", 0 }, { "addTime", int64_t(3) },
                             { "deadLine", int64_t(4) }, { "options", Value::makeDictionary({ { "0", "甲" }, { "1", "乙" }, { "2", "丙" } }) },
                             { "optionVotes", Value::makeDictionary({ { "0", 53 }, { "1", int64_t(9000000000) }, { "2", 0 } }) },
                             { "optionPicsMap", Value::makeDictionary() }, { "picture", "" }, { "participants", 100 },
                             { "totalVote", 100 }, { "voters", Value::makeDictionary() } }));
    auto detail = openDetail("vote-edge", 1);
    ASSERT_EQ(detail->numberOfOptions(), 3);
    auto table = detail->tableView.lock();
    std::vector<std::string> scores;
    for (long row = 0; row < 3; ++row) {
        auto cell = std::dynamic_pointer_cast<TRVoteOptionResultCell>(detail->tableViewCellForRowAtIndexPath(table.get(), NSIndexPath { 1, row }));
        ASSERT_TRUE(cell);
        scores.push_back(cell->optionScoreLabel.lock()->text());
        EXPECT_LE(cell->optionScoreConstraint.lock()->constant(), 200);
    }
    EXPECT_EQ(scores[0], "53(52%)");
    EXPECT_EQ(scores[2], "0(0%)");
    // The vote bar is hidden in result mode; the header reads the results.
    EXPECT_TRUE(detail->commitVoteButton.lock()->isHidden());
    auto header = detail->tableViewViewForHeaderInSection(table.get(), 1);
    ASSERT_TRUE(header);
    EXPECT_TRUE(driver.viewWithText("投票结果"));
}

// In vote012 option 0 has a picture and option 3 has none. The picture takes 52 points from the
// label, 198 instead of 250.
TEST_F(Votes, OptionLabelsLeaveRoomForAPicture)
{
    auto detail = openDetail("vote012", 0);
    auto table = detail->tableView.lock();
    auto withPicture = std::dynamic_pointer_cast<TRVoteOptionCell>(detail->tableViewCellForRowAtIndexPath(table.get(), NSIndexPath { 1, 0 }));
    ASSERT_TRUE(withPicture);
    EXPECT_EQ(withPicture->voteOptionLabelWidthConstraint.lock()->constant(), 198);
    EXPECT_FALSE(withPicture->optionImageView.lock()->isHidden());
    auto without = std::dynamic_pointer_cast<TRVoteOptionCell>(detail->tableViewCellForRowAtIndexPath(table.get(), NSIndexPath { 1, 3 }));
    ASSERT_TRUE(without);
    EXPECT_EQ(without->voteOptionLabelWidthConstraint.lock()->constant(), 250);
    EXPECT_TRUE(without->optionImageView.lock()->isHidden());
    EXPECT_EQ(detail->tableViewHeightForRowAtIndexPath(table.get(), NSIndexPath { 1, 0 }), 70);

    // A vote without description hides the description's head.
    auto plain = openDetail("vote013", 0);
    EXPECT_TRUE(plain->detailCell()->voteDescriptionHeadLabel.lock()->isHidden());
    // The first detail is now covered by the second, but `detail` still holds it, so its cell can
    // be read.
    EXPECT_FALSE(detail->detailCell()->voteDescriptionHeadLabel.lock()->isHidden());
}

// The result screen's rows do not depend on the vote: an id that matches no record still gives
// ten, with a tall result cell of 450 points first and comment cells of 53 after it.
TEST_F(Votes, TheResultScreenIsTenFixedRowsAndTheChartAPlainView)
{
    auto screen = TRVoteResultViewController::make();
    screen->voteID = "whatever";
    show(screen);
    auto table = screen->tableView.lock();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->numberOfRowsInSection(0), 10);
    EXPECT_EQ(screen->tableViewHeightForRowAtIndexPath(table.get(), NSIndexPath { 0, 0 }), 450);
    EXPECT_EQ(screen->tableViewHeightForRowAtIndexPath(table.get(), NSIndexPath { 0, 5 }), 53);
    EXPECT_TRUE(std::dynamic_pointer_cast<TRVoteResultCell>(screen->tableViewCellForRowAtIndexPath(table.get(), NSIndexPath { 0, 0 })));
    EXPECT_TRUE(std::dynamic_pointer_cast<TRCommentCell>(screen->tableViewCellForRowAtIndexPath(table.get(), NSIndexPath { 0, 1 })));

    auto chart = TRVoteChart::make(CGRectMake(0, 0, 200, 100));
    // A new chart has zero sizes until loadDefaults is called; make does not do it.
    EXPECT_EQ(chart->textLabelSize.width, 0);
    EXPECT_EQ(chart->chartVerticalSize.height, 0);
    chart->loadDefaults();
    EXPECT_EQ(chart->textLabelSize.width, 70);
    EXPECT_EQ(chart->textLabelSize.height, 40);
    EXPECT_EQ(chart->scoreLabelSize.width, 70);
    EXPECT_EQ(chart->chartVerticalSize.width, 150);
    EXPECT_EQ(chart->chartVerticalSize.height, 30);
    auto viewColour = chart->backgroundColor();
    chart->setChartBackgroundColor(UIColor::redColor());
    // The chart's background colour is stored apart from the view's own, so setting it leaves
    // backgroundColor as it was.
    EXPECT_EQ(chart->backgroundColor(), viewColour);
    EXPECT_TRUE(chart->chartBackgroundColor()->isEqual(*UIColor::redColor()));
}

} // namespace
