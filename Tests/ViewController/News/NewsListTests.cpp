// The news list (member releases and charity) and its rows, as a person uses them against the
// stand-in: refresh and load-more pages, the load-more row, the marks for the demo member, the
// charity list's own bar, failures and a pull without network.
#include "NewsFixture.h"
#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/StoredObjects.h"

#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/News/TRInfoTableViewCell.h"
#include "ViewController/News/TRInformationDetailViewController.h"
#include "ViewController/News/TRInformationListViewController.h"

#include <set>

namespace {

class NewsListTests : public NewsFixture {
protected:
    void SetUp() override
    {
        // A fatal assertion in the base SetUp returns only from that function. This macro stops
        // here as well, so the test does not run on a half-made fixture.
        ASSERT_NO_FATAL_FAILURE(NewsFixture::SetUp());
        // Items left in the store by earlier tests would be fetched along with the new page and
        // spoil the counts.
        ASSERT_TRUE(removeStoredObjects("Information"));
    }
    // Type 2 asks the service for "news" and type 4 for "benefit". The type is set before the list
    // is shown, because showing it sends the first page request.
    std::shared_ptr<TRInformationListViewController> showList(unsigned type = 2)
    {
        auto list = TRInformationListViewController::make(type == 2 ? "TRInformationListViewController" : "");
        list->setType(type);
        showInNavigation(list);
        return list;
    }
    // Counts the load-more row too, while fetched() counts items only: 20 items with more to come
    // are 21 rows.
    long rows(const std::shared_ptr<TRInformationListViewController>& list) { return list->tableView()->numberOfRowsInSection(0); }
    long fetched(const std::shared_ptr<TRInformationListViewController>& list)
    {
        return long(list->allInformationsController()->fetchedObjects().size());
    }
    std::shared_ptr<TRInfoTableViewCell> rowCell(const std::shared_ptr<TRInformationListViewController>& list, long row)
    {
        auto table = list->tableView();
        // A table keeps cells only for rows on screen and returns none for the others, so the row
        // is scrolled into view first.
        table->scrollToRowAtIndexPath(NSIndexPath { 0, row }, UITableViewScrollPositionMiddle, false);
        driver.settle();
        return std::dynamic_pointer_cast<TRInfoTableViewCell>(table->cellForRowAtIndexPath(NSIndexPath { 0, row }));
    }
    // Replaces the stand-in's items of a type for one test; put back by the destructor of the guard.
    struct KeptItems {
        std::vector<Value> items;
        ~KeptItems()
        {
            for (auto& item : items)
                newsStandIn().store().put("news", item["_id"].stringValue(), item);
        }
    };
    // Keeps the newest items of the type and moves the older ones into the guard. With 30 items
    // and 24 to keep, those at index 24 to 29 go; with 24 or fewer, nothing is removed.
    static void removeItemsOfType(KeptItems& kept, const std::string& type, size_t keep)
    {
        std::vector<Value> ofType;
        for (auto& item : newsStandIn().store().list("news"))
            if (item["type"].stringValue() == type)
                ofType.push_back(item);
        // Newest first, so that the items past the kept number are the oldest.
        std::sort(ofType.begin(), ofType.end(), [](const Value& a, const Value& b) { return a["addTime"].intValue() > b["addTime"].intValue(); });
        for (size_t i = keep; i < ofType.size(); ++i) {
            kept.items.push_back(ofType[i]);
            newsStandIn().store().remove("news", ofType[i]["_id"].stringValue());
        }
    }
};

TEST_F(NewsListTests, MemberReleasesPageTwentyThenFiveAndTheLoadMoreRowFollowsTheReply)
{
    auto list = showList();
    ASSERT_TRUE(answered(list));
    auto first = requestsTo("/app/news/paginate");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].params["type"], "news");
    EXPECT_EQ(first[0].params["page"], "0");
    EXPECT_EQ(first[0].params["count"], "20");
    EXPECT_EQ(fetched(list), 20);
    EXPECT_FALSE(list->isNoInfoLeft());
    EXPECT_EQ(rows(list), 21) << "a load-more row after a full page";

    // Load more: page = the number shown, count 5; the seeded 25 give 5 more, which keeps the row.
    list->loadMoreData();
    ASSERT_TRUE(answered(list));
    auto pages = requestsTo("/app/news/paginate");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].params["page"], "20");
    EXPECT_EQ(pages[1].params["count"], "5");
    EXPECT_EQ(fetched(list), 25);
    // Five items are a full page for a request of five, so the list cannot yet tell that it has
    // reached the end.
    EXPECT_FALSE(list->isNoInfoLeft());
    EXPECT_EQ(rows(list), 26);
    // A set drops duplicates, so 25 ids for 25 fetched items shows that the two pages did not
    // overlap.
    std::set<std::string> ids;
    for (auto& object : list->allInformationsController()->fetchedObjects())
        ids.insert(std::dynamic_pointer_cast<Information>(object)->identifier().stringValue());
    EXPECT_EQ(ids.size(), 25u) << "no item twice";

    // The next page is empty: the row goes.
    list->loadMoreData();
    ASSERT_TRUE(answered(list));
    EXPECT_EQ(requestsTo("/app/news/paginate").back().params["page"], "25");
    EXPECT_TRUE(list->isNoInfoLeft());
    // 25 items and no load-more row, where the same 25 items gave 26 rows before the empty reply.
    EXPECT_EQ(rows(list), 25);
    EXPECT_TRUE(alertMessages().empty());
}

// An item gone from the store while the list is up (a merge, another screen's save): the list's
// query drops it at once, and the rows shown are the items a tap opens.
TEST_F(NewsListTests, AnItemDeletedFromTheStoreLeavesNoRowShowingWhatATapWouldNotOpen)
{
    auto list = showList();
    ASSERT_TRUE(answered(list));
    // A copy, not a reference: the controller's own list changes once the item is deleted, and the
    // old order is needed for the comparisons below.
    auto before = list->allInformationsController()->fetchedObjects();
    ASSERT_GE(before.size(), 2u);
    auto center = TRDataCenter::mainCenter();
    center->managedObjectContext()->deleteObject(before[0]);
    center->saveContext();
    // An item beyond the page may take the freed place.
    ASSERT_TRUE(driver.pumpUntil(
        [&] { return list->allInformationsController()->fetchedObjects().front() != before[0]; },
        hangGuardSeconds));
    driver.settle();
    // The expected number comes from the paging rule applied to what is fetched now, since another
    // stored item may have moved up into the page.
    EXPECT_EQ(rows(list), list->pagedList().numberOfRows(fetched(list)));
    auto first = std::dynamic_pointer_cast<TRInfoTableViewCell>(
        list->tableView()->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
    ASSERT_TRUE(first);
    // The pointers are compared, so the row has to hold the very object that was second before,
    // not just one with equal text.
    EXPECT_EQ(first->information().get(), before[1].get());
    // The selection is sent straight to the list, so the check covers which item row 0 opens and
    // does not depend on touch handling.
    list->tableViewDidSelectRowAtIndexPath(list->tableView().get(), NSIndexPath { 0, 0 });
    driver.settle();
    auto detail
        = std::dynamic_pointer_cast<TRInformationDetailViewController>(navigation->topViewController());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->information.get(), before[1].get());
}

TEST_F(NewsListTests, AReplyOfFourEndsPagingAndANonArrayBodyCountsNothing)
{
    // Declared before the list, so it is destroyed after it and the items return only once the
    // test's own hold on the list is gone.
    KeptItems kept;
    // 24 is a first page of 20 and a rest of 4, one short of the 5 that load-more asks for.
    removeItemsOfType(kept, "benefit", 24);
    auto list = showList(4);
    ASSERT_TRUE(answered(list));
    long shown = fetched(list);
    EXPECT_EQ(shown, 20);
    // 24 stored at the stand-in: the next page brings 4.
    list->loadMoreData();
    ASSERT_TRUE(answered(list));
    EXPECT_EQ(fetched(list), 24);
    // Fewer items than asked for means the end: 4 of 5 stops the paging, where 5 of 5 in the test
    // above did not.
    EXPECT_TRUE(list->isNoInfoLeft());
    EXPECT_EQ(rows(list), 24) << "four items remove the load-more row";

    // A body that is not an array counts 0: nothing left, the limit is the rows shown.
    DevServerFault fault;
    fault.body = DevServerFault::Body::WrongType;
    newsStandIn().setFault("/app/news/paginate", fault);
    list->refreshData();
    ASSERT_TRUE(answered(list));
    // The refresh brought no usable items, but the 24 already stored stay on screen and become the
    // limit.
    EXPECT_EQ(list->infoCount(), 24);
    EXPECT_TRUE(list->isNoInfoLeft());
    EXPECT_EQ(rows(list), 24);
}

TEST_F(NewsListTests, MarksFollowTheDemoMembersInterestsAndIndustry)
{
    auto list = showList();
    ASSERT_TRUE(answered(list));
    struct Case {
        const char* id;
        const char* first; // nullptr: hidden
        bool firstRed;
        const char* second;
    };
    // Interest comes before industry. An item with both uses both buttons, and an item with
    // industry alone, such as news013, has it on the first button, in blue and not in red.
    const Case cases[] = {
        { "news003", "兴趣", true, "行业" },
        { "news008", "兴趣", true, nullptr },
        { "news013", "行业", false, nullptr },
        { "news018", nullptr, false, nullptr },
    };
    auto& objects = list->allInformationsController()->fetchedObjects();
    for (auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The row is looked up by id because the position depends on the order of the fetched
        // items; -1 stays when the item is not among them.
        long row = -1;
        for (size_t i = 0; i < objects.size(); ++i)
            if (std::dynamic_pointer_cast<Information>(objects[i])->identifier().stringValue() == c.id)
                row = long(i);
        ASSERT_GE(row, 0) << "on the first screen";
        auto cell = rowCell(list, row);
        ASSERT_TRUE(cell);
        auto first = cell->tagButtonFirst(), second = cell->tagButtonSecond();
        EXPECT_EQ(first->isHidden(), c.first == nullptr);
        if (c.first) {
            EXPECT_EQ(first->titleForState(UIControlStateNormal), c.first);
            EXPECT_TRUE(first->backgroundColor()->isEqual(*(c.firstRed ? UIColor::redColor() : UIColor::blueColor())));
        }
        EXPECT_EQ(second->isHidden(), c.second == nullptr);
        if (c.second) {
            EXPECT_EQ(second->titleForState(UIControlStateNormal), c.second);
            EXPECT_TRUE(second->backgroundColor()->isEqual(*UIColor::blueColor()));
        }
    }
}

TEST_F(NewsListTests, RowsShowTitleDatesInTheCalendarYearAndMissingCountsAsZero)
{
    Value item;
    item.set("_id", "edge-year-end");
    item.set("type", "news");
    item.set("title", "年末特稿");
    item.set("overview", "摘要");
    // 2024-12-31 12:00 in Shanghai: the week-based year would read 2025.
    item.set("addTime", int64_t(1735617600000));
    newsStandIn().store().put("news", "edge-year-end", item);
    auto center = TRDataCenter::mainCenter();
    // The item is turned into a stored object directly, without a list or a request, as only the
    // cell's own drawing is tested here.
    auto stored = center->newInformationWithJsonObject(item);
    ASSERT_TRUE(stored);
    center->saveContext();
    auto cell = std::dynamic_pointer_cast<TRInfoTableViewCell>(UINib::nibWithNibName("TRInfoTableViewCell")->instantiateWithOwner(nullptr).front());
    ASSERT_TRUE(cell);
    cell->setInformation(stored);
    cell->updateCellContent();
    EXPECT_EQ(cell->titleLabel()->text(), "年末特稿");
    EXPECT_EQ(cell->detailLabel()->text(), "摘要");
    EXPECT_EQ(cell->dateLabel()->text(), "2024-12-31");
    // The record has no counts at all, and the label has to show "0" rather than stay empty.
    EXPECT_EQ(cell->praiseLabel()->text(), "0");
    EXPECT_EQ(cell->commentLabel()->text(), "0");
    EXPECT_TRUE(cell->tagButtonFirst()->isHidden());
    EXPECT_EQ(cell->selectionStyle(), UITableViewCellSelectionStyleNone);
    newsStandIn().store().remove("news", "edge-year-end");
}

TEST_F(NewsListTests, AFailedPageSaysLoadingFailedAndKeepsTheRows)
{
    auto list = showList();
    ASSERT_TRUE(answered(list));
    DevServerFault fault;
    fault.dropConnection = true;
    // Late enough that the pull is still showing when the failure comes.
    fault.delayMilliseconds = 1500;
    newsStandIn().setFault("/app/news/paginate", fault);
    // The first page's HUD fades out before the list takes touches again.
    driver.advance(1);
    ASSERT_TRUE(driver.pullDown(list->tableView(), 80));
    EXPECT_TRUE(list->reloading());
    ASSERT_TRUE(driver.pumpUntil([&] { return !alertMessages().empty(); }, hangGuardSeconds));
    // Exactly one alert is expected for the one failed request.
    EXPECT_EQ(alertMessages(), std::vector<std::string> { "网络不可用，加载失败" });
    EXPECT_FALSE(list->reloading()) << "the failure ends the pull";
    EXPECT_EQ(fetched(list), 20);
    // The 20 items and the load-more row are both kept, 20 + 1 = 21, so the member can go on from
    // where the list stood.
    EXPECT_EQ(rows(list), 21);
    EXPECT_EQ(huds(), 0u);
}

TEST_F(NewsListTests, APullWithoutNetworkSendsNothingAndEndsAtOnce)
{
    auto list = showList();
    ASSERT_TRUE(answered(list));
    // Clears the first page's request from the log, so that the check for none at the end concerns
    // only the pull and the load-more.
    newsStandIn().clearRequests();
    // The status probe set up by the fixture reads this flag on its next call. SetUp turns it on
    // again for the next test.
    newsNetworkUp() = false;
    driver.advance(1);
    ASSERT_TRUE(driver.pullDown(list->tableView(), 80));
    driver.settle();
    EXPECT_FALSE(list->reloading()) << "the header does not spin for good";
    EXPECT_EQ(list->refreshHeaderView()->state(), RIPullRefreshNormal);
    // An inset left above 0 would keep the table pushed down as if the pull were still going on.
    EXPECT_EQ(list->tableView()->contentInset().top, 0);
    // Load-more has to respect the missing network as well, also without a request, an alert or a
    // HUD.
    list->loadMoreData();
    driver.settle();
    EXPECT_TRUE(requestsTo("/app/news/paginate").empty());
    EXPECT_TRUE(alertMessages().empty());
    EXPECT_EQ(huds(), 0u);
}

TEST_F(NewsListTests, TheCharityListHasItsOwnBarAndARowOpensTheDetail)
{
    auto list = showList(4);
    ASSERT_TRUE(answered(list));
    EXPECT_EQ(requestsTo("/app/news/paginate").front().params["type"], "benefit");
    auto title = TRScreenChrome::titleLabel(*list);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "慈善公益");
    EXPECT_TRUE(driver.viewWithText("返回"));
    auto member = showList(2);
    // A null label means that this list made no title of its own, unlike the charity list just
    // before it.
    EXPECT_EQ(TRScreenChrome::titleLabel(*member), nullptr) << "member releases leave the bar to the tab";

    ASSERT_TRUE(answered(member));
    driver.advance(1);
    driver.settle();
    auto cell = rowCell(member, 2);
    ASSERT_TRUE(cell);
    ASSERT_TRUE(driver.tap(cell));
    // Half a second on the virtual clock carries the push animation far enough for the detail to
    // be on top.
    driver.advance(0.5);
    driver.settle();
    auto detail = std::dynamic_pointer_cast<TRInformationDetailViewController>(navigation->topViewController());
    ASSERT_TRUE(detail);
    // The detail has to hold the same object as the tapped row, so that a change made there, such
    // as a new count, is on the item the row shows.
    EXPECT_EQ(detail->information, cell->information());
    EXPECT_TRUE(detail->hidesBottomBarWhenPushed());
}

} // namespace
