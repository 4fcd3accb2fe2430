// The news page (association and group news) against the stand-in: the first refresh of list and
// covers under one HUD, the title pager's swipes and cross-fades, a cover opening its item by id,
// the pull that stops at 50 points and the picture following it at half speed, paging, and the
// cover edge cases (an empty list, a cover without news id, a refresh after swiping).
#include "NewsFixture.h"

#include "Platform/Foundation/NSString.h"
#include "Tests/Support/HangGuard.h"
#include "ViewController/News/TRInfoTableViewCell.h"
#include "ViewController/News/TRInformationDetailViewController.h"
#include "ViewController/News/TRInformationViewController.h"

#include <set>

namespace {

class NewsPageTests : public NewsFixture {
protected:
    // The type is set before the page goes on screen, because its appearance sends the first
    // requests and they carry that type: 0 asks for "association".
    std::shared_ptr<TRInformationViewController> showPage(unsigned type = 0)
    {
        auto page = TRInformationViewController::make();
        page->setType(type);
        showInNavigation(page);
        return page;
    }
    // True when the condition was met before the guard ran out. List and covers answer separately,
    // so both request lists have to be empty; hasRequestData keeps the wait from passing before
    // the page has asked at all. The second on the clock then lets a hidden HUD and a cross-fade
    // finish, so what is read afterwards is final.
    bool loaded(const std::shared_ptr<TRInformationViewController>& page)
    {
        bool done = driver.pumpUntil([&] { return page->hasRequestData() && page->allRequests().empty() && page->coverRequests().empty(); }, hangGuardSeconds);
        driver.advance(1);
        driver.settle();
        return done;
    }
    // Counts the load-more row too while more may follow: 10 fetched items make 11 rows, but 25 at
    // the end of the list make 25.
    long rows(const std::shared_ptr<TRInformationViewController>& page) { return page->tableView()->numberOfRowsInSection(0); }
    long fetched(const std::shared_ptr<TRInformationViewController>& page)
    {
        return long(page->allInformationsController()->fetchedObjects().size());
    }
    // Keeps the order of the store's list, which the first test relies on when it compares entry 0
    // with the page's first cover.
    std::vector<Value> coversOf(const std::string& type)
    {
        std::vector<Value> covers;
        for (auto& cover : newsStandIn().store().list("cover"))
            if (cover["type"].stringValue() == type)
                covers.push_back(cover);
        return covers;
    }
    std::string currentTitle(const std::shared_ptr<TRInformationViewController>& page)
    {
        return page->headerView()->currentLabel()->text();
    }
    // A failed assertion here ends only this helper, and the calling test runs on. The clock is
    // left to the caller, so what changes with the swipe itself can be told from what needs time.
    void swipe(const std::shared_ptr<TRInformationViewController>& page, UISwipeDirection direction)
    {
        ASSERT_TRUE(driver.swipe(page->headerView()->scrollView(), direction));
        driver.settle();
    }
};

TEST_F(NewsPageTests, TheFirstAppearanceSendsListAndCoversUnderOneHUDThatTheListReplyHides)
{
    // The list answers late, so the covers are in first.
    DevServerFault slow;
    slow.delayMilliseconds = 1500;
    // Has to be set before showPage, whose appearance already sends the list request.
    newsStandIn().setFault("/app/news/paginate", slow);
    auto page = showPage();
    // Waits for the covers alone; loaded would also wait for the list and miss the moment when one
    // request is still out.
    ASSERT_TRUE(driver.pumpUntil([&] { return page->hasRequestData() && page->coverRequests().empty(); }, hangGuardSeconds));
    EXPECT_EQ(page->allRequests().size(), 1u) << "the list is still out";
    EXPECT_EQ(huds(), 1u) << "one HUD, not hidden by the cover reply";
    ASSERT_TRUE(loaded(page));
    EXPECT_EQ(huds(), 0u);

    auto list = requestsTo("/app/news/paginate");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].params["type"], "association");
    // A position in the list, not a page number: the first refresh sends 0, and loading more sends
    // 11 and then 21.
    EXPECT_EQ(list[0].params["page"], "0");
    EXPECT_EQ(list[0].params["count"], "10");
    auto covers = requestsTo("/app/news/cover");
    ASSERT_EQ(covers.size(), 1u);
    EXPECT_EQ(covers[0].params["type"], "association");
    EXPECT_EQ(covers[0].params["count"], "3");

    // Titles in reply order; the empty caption reads "描述"; the picture is the first cover's.
    auto seeded = coversOf("association");
    ASSERT_EQ(page->headInformations().size(), 3u);
    EXPECT_EQ(page->headInformations()[1], "描述");
    EXPECT_EQ(page->headerView()->titles(), page->headInformations());
    EXPECT_EQ(currentTitle(page), page->headInformations()[0]);
    EXPECT_EQ(page->headerView()->pageControl()->numberOfPages(), 3);
    // The image view holds the escaped address and headerImageURLs the unescaped one, so the
    // expected value is escaped first.
    EXPECT_EQ(page->headerImageView()->imageURL(), stringByAddingPercentEscapes(page->headerImageURLs()[0]));
    EXPECT_EQ(page->headNewsIDs()[0], seeded[0]["newsId"].stringValue());
    EXPECT_EQ(fetched(page), 10);
    EXPECT_EQ(rows(page), 11);
}

// An item gone from the store while the page is up (a merge, another screen's save): the page's
// query drops it at once, and the rows shown are the items a tap opens.
TEST_F(NewsPageTests, AnItemDeletedFromTheStoreLeavesNoRowShowingWhatATapWouldNotOpen)
{
    auto page = showPage();
    ASSERT_TRUE(loaded(page));
    // A copy, so before[0] and before[1] still name the old first two items once the query has
    // changed. Two are needed: one to delete and one to move up.
    auto before = page->allInformationsController()->fetchedObjects();
    ASSERT_GE(before.size(), 2u);
    auto center = TRDataCenter::mainCenter();
    center->managedObjectContext()->deleteObject(before[0]);
    center->saveContext();
    // An item beyond the page may take the freed place.
    ASSERT_TRUE(driver.pumpUntil(
        [&] { return page->allInformationsController()->fetchedObjects().front() != before[0]; },
        hangGuardSeconds));
    driver.settle();
    // Worked out from the current fetch instead of a fixed 11, since the number left depends on
    // whether another item moved up.
    EXPECT_EQ(rows(page), page->pagedList().numberOfRows(fetched(page)));
    auto table = page->tableView();
    // As in UIKit, a cell can be had only for a row on screen, so row 0 is brought into view
    // before it is asked for.
    table->scrollToRowAtIndexPath(NSIndexPath { 0, 0 }, UITableViewScrollPositionMiddle, false);
    driver.settle();
    auto first
        = std::dynamic_pointer_cast<TRInfoTableViewCell>(table->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
    ASSERT_TRUE(first);
    // Compares the objects themselves: the first row must hold the very item that was second
    // before the deletion.
    EXPECT_EQ(first->information().get(), before[1].get());
}

TEST_F(NewsPageTests, SwipesStepThroughTheTitlesBothWaysAndCrossFadeThePicture)
{
    auto page = showPage();
    ASSERT_TRUE(loaded(page));
    auto& titles = page->headInformations();
    ASSERT_EQ(titles.size(), 3u);
    // Right on the first shows the last.
    swipe(page, UISwipeDirection::Right);
    // Right from 0 wraps to 2. The indexes, the dots and the picture's address are checked before
    // the clock moves; the caption is read only after half a second of the cross-fade.
    EXPECT_EQ(page->headerView()->pageIndex(), 2);
    EXPECT_EQ(page->headerImageIndex(), 2);
    EXPECT_EQ(page->headerView()->pageControl()->currentPage(), 2);
    EXPECT_EQ(page->headerImageView()->imageURL(), stringByAddingPercentEscapes(page->headerImageURLs()[2]));
    driver.advance(0.5);
    driver.settle();
    EXPECT_EQ(currentTitle(page), titles[2]);
    // Left on the last shows the first again.
    swipe(page, UISwipeDirection::Left);
    driver.advance(0.5);
    driver.settle();
    EXPECT_EQ(page->headerView()->pageIndex(), 0);
    EXPECT_EQ(currentTitle(page), titles[0]);
    EXPECT_EQ(page->headerImageView()->imageURL(), stringByAddingPercentEscapes(page->headerImageURLs()[0]));
    swipe(page, UISwipeDirection::Left);
    driver.advance(0.5);
    driver.settle();
    // An ordinary step after the wrap, from 0 to 1, shows that the pager counts on correctly from
    // there.
    EXPECT_EQ(currentTitle(page), titles[1]);
}

TEST_F(NewsPageTests, ACoverTapOpensItsItemByIdAndTheDetailFetchesIt)
{
    auto page = showPage();
    ASSERT_TRUE(loaded(page));
    ASSERT_TRUE(driver.tap(page->headerView()));
    driver.advance(0.5);
    driver.settle();
    auto detail = std::dynamic_pointer_cast<TRInformationDetailViewController>(navigation->topViewController());
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->hidesBottomBarWhenPushed());
    // The cover hands over only an id, which is known at the push; the item itself stays null
    // until the detail's own request has answered.
    EXPECT_EQ(detail->informationID(), page->headNewsIDs()[0]);
    ASSERT_TRUE(driver.pumpUntil([&] { return detail->information != nullptr; }, hangGuardSeconds));
    EXPECT_EQ(detail->information->identifier().stringValue(), page->headNewsIDs()[0]);
    auto load = requestsTo("/app/news/load");
    ASSERT_EQ(load.size(), 1u);
    EXPECT_EQ(load[0].params["news_id"], page->headNewsIDs()[0]);
}

TEST_F(NewsPageTests, ThePullStopsAtFiftyAndRefreshesOnlyWhenReleasedThere)
{
    auto page = showPage();
    ASSERT_TRUE(loaded(page));
    auto table = page->tableView();
    // The picture moves at half the list's speed.
    table->setContentOffset(CGPoint { 0, -20 });
    // The picture's y follows -30 - offset / 2: an offset of -20 gives -30 + 10 = -20, and the
    // stop at -50 gives -30 + 25 = -5. Without the stop, -80 would put it at 10.
    EXPECT_DOUBLE_EQ(page->headerImageView()->frame().origin.y, -20);
    table->setContentOffset(CGPoint { 0, -80 });
    EXPECT_DOUBLE_EQ(table->contentOffset().y, -50);
    EXPECT_DOUBLE_EQ(page->headerImageView()->frame().origin.y, -5);
    // Puts the list back at rest, so that the pulls below start from 0.
    table->setContentOffset(CGPoint { 0, 0 });
    driver.settle();

    // Drops the first load's requests, so the counts below belong to the pulls alone.
    newsStandIn().clearRequests();
    ASSERT_TRUE(driver.pullDown(table, 40));
    driver.settle();
    EXPECT_TRUE(requestsTo("/app/news/paginate").empty()) << "released at 40: no refresh";
    // A pull of 80 is held at 50, the point where letting go refreshes; one of 40 never gets
    // there.
    ASSERT_TRUE(driver.pullDown(table, 80));
    ASSERT_TRUE(loaded(page));
    EXPECT_EQ(requestsTo("/app/news/paginate").size(), 1u);
    EXPECT_EQ(requestsTo("/app/news/cover").size(), 1u);
}

TEST_F(NewsPageTests, LoadMoreAsksTheNextPositionAndTheSeededItemsShowOnceEach)
{
    auto page = showPage();
    ASSERT_TRUE(loaded(page));
    // With 10 items held the next position is 11, and with 20 it is 21. The third load brings the
    // last 5, fewer than the 10 asked for, and nothing is left after it.
    page->loadMoreData();
    ASSERT_TRUE(loaded(page));
    EXPECT_EQ(requestsTo("/app/news/paginate").back().params["page"], "11");
    EXPECT_EQ(requestsTo("/app/news/paginate").back().params["count"], "10");
    page->loadMoreData();
    ASSERT_TRUE(loaded(page));
    EXPECT_EQ(requestsTo("/app/news/paginate").back().params["page"], "21");
    EXPECT_TRUE(page->isNoInfoLeft());
    EXPECT_EQ(fetched(page), 25);
    EXPECT_EQ(rows(page), 25) << "no load-more row at the end";
    // The total alone could hide an item fetched twice in place of another; 25 different ids rule
    // that out.
    std::set<std::string> ids;
    for (auto& object : page->allInformationsController()->fetchedObjects())
        ids.insert(std::dynamic_pointer_cast<Information>(object)->identifier().stringValue());
    EXPECT_EQ(ids.size(), 25u);
    // A row opens its item.
    auto cell = page->tableView()->cellForRowAtIndexPath(NSIndexPath { 0, 0 });
    ASSERT_TRUE(cell);
    ASSERT_TRUE(driver.tap(cell));
    driver.advance(0.5);
    driver.settle();
    auto detail = std::dynamic_pointer_cast<TRInformationDetailViewController>(navigation->topViewController());
    ASSERT_TRUE(detail);
    // A row passes on the object it shows, whereas a cover passes only an id.
    EXPECT_EQ(detail->information, std::dynamic_pointer_cast<TRInfoTableViewCell>(cell)->information());
}

TEST_F(NewsPageTests, WithoutNetworkNothingIsSentAndNothingSaid)
{
    newsNetworkUp() = false;
    auto page = showPage(1);
    // The flag turns true although nothing is sent, so it marks that the page has tried, not that
    // a reply came.
    ASSERT_TRUE(driver.pumpUntil([&] { return page->hasRequestData(); }, hangGuardSeconds));
    driver.settle();
    page->loadMoreData();
    driver.settle();
    EXPECT_TRUE(requestsTo("/app/news/paginate").empty());
    EXPECT_TRUE(requestsTo("/app/news/cover").empty());
    EXPECT_TRUE(alertMessages().empty());
    EXPECT_EQ(huds(), 0u);
}

TEST_F(NewsPageTests, AListFailureAlertsAndACoverFailureIsSilent)
{
    auto page = showPage();
    ASSERT_TRUE(loaded(page));
    // A copy, so the comparison after the refresh is with the old titles and not with the page's
    // current list.
    auto titles = page->headInformations();
    DevServerFault broken;
    broken.httpStatus = 500;
    newsStandIn().setFault("/app/news/cover", broken);
    page->refreshData();
    ASSERT_TRUE(loaded(page));
    EXPECT_TRUE(alertMessages().empty()) << "a failed cover load says nothing";
    EXPECT_EQ(page->headInformations(), titles) << "and keeps the covers";

    // Lifts the cover fault, so that the one alert expected below can come only from the dropped
    // list request.
    newsStandIn().clearFaults();
    DevServerFault dropped;
    dropped.dropConnection = true;
    newsStandIn().setFault("/app/news/paginate", dropped);
    page->loadMoreData();
    ASSERT_TRUE(loaded(page));
    EXPECT_EQ(alertMessages(), std::vector<std::string> { "网络不可用，加载失败" });
    EXPECT_EQ(fetched(page), 10);
    EXPECT_EQ(huds(), 0u);
}

TEST_F(NewsPageTests, AnEmptyCoverListLeavesNoTitlesInertSwipesThePictureAndADeadTap)
{
    auto page = showPage(1);
    ASSERT_TRUE(loaded(page));
    std::string picture = page->headerImageView()->imageURL();
    // An empty address would make the later check that the picture stays pass without proving
    // anything.
    ASSERT_FALSE(picture.empty());
    // Keeps each removed cover with its key, so that the store can be filled again at the end.
    std::vector<std::pair<std::string, Value>> removed;
    for (auto& key : { "cover002", "cover007", "cover012" })
        if (auto cover = newsStandIn().store().get("cover", key)) {
            removed.emplace_back(key, *cover);
            newsStandIn().store().remove("cover", key);
        }
    // All three have to be found and removed; one left over would still give the page a title.
    ASSERT_EQ(removed.size(), 3u);
    page->refreshData();
    ASSERT_TRUE(loaded(page));
    EXPECT_TRUE(page->headInformations().empty());
    EXPECT_TRUE(page->headerView()->titles().empty());
    EXPECT_EQ(currentTitle(page), "");
    EXPECT_EQ(page->headerView()->pageControl()->numberOfPages(), 0);
    EXPECT_EQ(page->headerImageView()->imageURL(), picture) << "the picture stays";
    swipe(page, UISwipeDirection::Left);
    // With no titles there is nothing to step to, so the index stays at 0 and does not wrap.
    EXPECT_EQ(page->headerView()->pageIndex(), 0);
    ASSERT_TRUE(driver.tap(page->headerView()));
    driver.advance(0.5);
    driver.settle();
    EXPECT_EQ(navigation->topViewController(), page) << "nothing to open";
    for (auto& [key, cover] : removed)
        newsStandIn().store().put("cover", key, cover);
}

TEST_F(NewsPageTests, EveryCoverReplyBringsThePagerBackToItsFirstTitle)
{
    auto page = showPage();
    ASSERT_TRUE(loaded(page));
    swipe(page, UISwipeDirection::Left);
    swipe(page, UISwipeDirection::Left);
    driver.advance(0.5);
    driver.settle();
    // The pager must really stand on the last title, or finding it at 0 after the refresh would
    // show nothing.
    ASSERT_EQ(page->headerView()->pageIndex(), 2);
    page->refreshData();
    ASSERT_TRUE(loaded(page));
    EXPECT_EQ(page->headerImageIndex(), 0);
    EXPECT_EQ(page->headerView()->pageIndex(), 0);
    EXPECT_EQ(page->headerView()->pageControl()->currentPage(), 0);
    EXPECT_EQ(currentTitle(page), page->headInformations()[0]) << "the caption names the picture shown";
    EXPECT_EQ(page->headerImageView()->imageURL(), stringByAddingPercentEscapes(page->headerImageURLs()[0]));
    // The next swipe goes on from the first.
    swipe(page, UISwipeDirection::Left);
    // Left from 0 gives 1; had the pager still counted from 2, it would have wrapped to 0.
    EXPECT_EQ(page->headerView()->pageIndex(), 1);
}

TEST_F(NewsPageTests, ACoverWithoutNewsIdKeepsItsPlaceAndATapOnItOpensNothing)
{
    auto original = newsStandIn().store().get("cover", "cover001");
    ASSERT_TRUE(original.has_value());
    // A copy loses the id, and the original stays whole for putting back.
    Value withoutID = *original;
    withoutID.remove("newsId");
    newsStandIn().store().put("cover", "cover001", withoutID);
    auto page = showPage();
    ASSERT_TRUE(loaded(page));
    // The page has its covers by now and the taps below do not ask for them again, so the store
    // can be restored here.
    newsStandIn().store().put("cover", "cover001", *original);
    // Ids, titles and picture addresses are matched by index, so a cover without an id adds an
    // empty string. Were it skipped, the second cover's id would move to index 0 and a tap would
    // open the wrong item.
    ASSERT_EQ(page->headNewsIDs().size(), 3u);
    EXPECT_EQ(page->headInformations().size(), 3u);
    EXPECT_EQ(page->headerImageURLs().size(), 3u);
    EXPECT_EQ(page->headNewsIDs()[0], "");
    EXPECT_FALSE(page->headNewsIDs()[1].empty());
    ASSERT_TRUE(driver.tap(page->headerView()));
    driver.advance(0.5);
    driver.settle();
    EXPECT_EQ(navigation->topViewController(), page);
    // The second cover still opens its own item.
    swipe(page, UISwipeDirection::Left);
    driver.advance(0.5);
    driver.settle();
    ASSERT_TRUE(driver.tap(page->headerView()));
    driver.advance(0.5);
    driver.settle();
    auto detail = std::dynamic_pointer_cast<TRInformationDetailViewController>(navigation->topViewController());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->informationID(), page->headNewsIDs()[1]);
}

} // namespace
