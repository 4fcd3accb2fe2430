// The help tab and the help and discussion lists against the stand-in: segments, paging, the
// author's own unpassed posts, how details are opened, failures, row colours and heights.
#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/Function/FunctionFixture.h"

#include "DataModel/TRDataCenter.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/UIKit/UITabBar.h"
#include "ViewController/Function/TRFunctionLook.h"
#include "ViewController/Function/TRHelpCell.h"
#include "ViewController/Function/TRHelpDetailViewController.h"
#include "ViewController/Function/TRHelpPostViewController.h"
#include "ViewController/Function/TRHelpTabBarController.h"
#include "ViewController/Function/TRHelpViewController.h"
#include "Widgets/TRPopoverView.h"

#include <cstdlib>
#include <ctime>
#include <random>

namespace {

class HelpList : public FunctionFixture {
protected:
    std::shared_ptr<TRHelpTabBarController> showTab()
    {
        auto tab = show(TRHelpTabBarController::make());
        auto demand = tab->demandViewController();
        EXPECT_TRUE(driver.pumpUntil([&] { return demand->hasRequestData() && demand->allRequests().empty(); }, hangGuardSeconds));
        driver.settle();
        return tab;
    }
    static long rows(const std::shared_ptr<TRHelpViewController>& list) { return list->tableView()->numberOfRowsInSection(0); }
    static std::vector<std::string> titles(const std::shared_ptr<TRHelpViewController>& list)
    {
        std::vector<std::string> shown;
        for (auto& object : list->allHelpsController()->fetchedObjects())
            shown.push_back(TRFunctionLook::helpTitleText(*std::dynamic_pointer_cast<Help>(object)));
        return shown;
    }
    static bool contains(const std::vector<std::string>& list, const std::string& text)
    {
        return std::find(list.begin(), list.end(), text) != list.end();
    }
};

TEST_F(HelpList, SegmentsSwitchPagesAndTheSupplyPageAsksOnlyWhenFirstShown)
{
    auto tab = showTab();
    auto demand = tab->demandViewController();
    auto pages = requestsTo("/app/feature/help");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].params["type"], "0");
    EXPECT_EQ(pages[0].params["isDiscuss"], "false");
    EXPECT_EQ(pages[0].params["page"], "0");
    EXPECT_EQ(pages[0].params["size"], "20");
    EXPECT_EQ(tab->selectedViewController(), demand);
    EXPECT_TRUE(tab->tabBar()->isHidden());

    auto segments = tab->segmentalView();
    ASSERT_TRUE(segments);
    segments->setSelectedIndex(1);
    tab->segmentalViewValueDidChange(segments.get());
    driver.settle();
    auto supply = tab->provideViewController();
    EXPECT_EQ(tab->selectedViewController(), supply);
    ASSERT_TRUE(driver.pumpUntil([&] { return supply->hasRequestData() && supply->allRequests().empty(); }, hangGuardSeconds));
    driver.settle();
    pages = requestsTo("/app/feature/help");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].params["type"], "1");
    EXPECT_EQ(rows(supply), 8);
    for (auto& object : supply->allHelpsController()->fetchedObjects())
        EXPECT_EQ(std::dynamic_pointer_cast<Help>(object)->type().intValue(), 1);

    // Back on demand: shown again, not asked again.
    segments->setSelectedIndex(0);
    tab->segmentalViewValueDidChange(segments.get());
    driver.settle();
    EXPECT_EQ(requestsTo("/app/feature/help").size(), 2u);
}

TEST_F(HelpList, DemandPagesByTwentyAndTheMemberSeesOwnUnpassedPostsOnly)
{
    auto tab = showTab();
    auto demand = tab->demandViewController();
    EXPECT_EQ(demand->receiveHelpCount(), 20);
    EXPECT_FALSE(demand->isNoHelpLeft());
    EXPECT_EQ(rows(demand), 21);
    EXPECT_EQ(demand->tableViewHeightForRowAtIndexPath(demand->tableView().get(), NSIndexPath { 0, 20 }), 50);

    ASSERT_TRUE(tapRow(demand->tableView(), NSIndexPath { 0, 20 }));
    // A second tap while the page is out asks nothing more.
    demand->loadMoreData();
    ASSERT_TRUE(driver.pumpUntil([&] { return demand->allRequests().empty(); }, hangGuardSeconds));
    driver.settle();
    auto pages = requestsTo("/app/feature/help");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].params["page"], "21");
    EXPECT_EQ(pages[1].params["size"], "20");
    EXPECT_EQ(demand->receiveHelpCount(), 24);
    EXPECT_TRUE(demand->isNoHelpLeft());
    EXPECT_EQ(rows(demand), 24);

    auto shown = titles(demand);
    EXPECT_TRUE(contains(shown, "寻找物流合作伙伴"));
    EXPECT_TRUE(contains(shown, "求购办公家具［待审］"));
    EXPECT_TRUE(contains(shown, "找会议场地［未通过］"));
    // Other members' unpassed posts never show.
    for (auto& title : shown) {
        EXPECT_EQ(title.find("找临时仓库"), std::string::npos);
        EXPECT_EQ(title.find("求购进口设备"), std::string::npos);
    }

    // Rows alternate their colour; the view's own background is not it.
    for (long row : { 0L, 1L }) {
        auto cell = std::dynamic_pointer_cast<TRHelpCell>(demand->tableView()->cellForRowAtIndexPath(NSIndexPath { 0, row }));
        if (!cell) {
            demand->tableView()->scrollToRowAtIndexPath(NSIndexPath { 0, row }, UITableViewScrollPositionTop, false);
            driver.settle();
            cell = std::dynamic_pointer_cast<TRHelpCell>(demand->tableView()->cellForRowAtIndexPath(NSIndexPath { 0, row }));
        }
        ASSERT_TRUE(cell);
        auto expected = row % 2 ? TRFunctionLook::paperColor() : TRFunctionLook::lightPaperColor();
        EXPECT_TRUE(cell->cellBackgroundColor()->isEqual(*expected)) << row;
        EXPECT_TRUE(cell->backgroundImageView.lock()->backgroundColor()->isEqual(*expected)) << row;
        EXPECT_FALSE(cell->backgroundColor() && cell->backgroundColor()->isEqual(*expected)) << row;
    }
}

TEST_F(HelpList, DetailsFromTheTabAreHelpPostsAndFromTheDiscussionListDiscussions)
{
    auto tab = showTab();
    auto demand = tab->demandViewController();
    ASSERT_TRUE(tapRow(demand->tableView(), NSIndexPath { 0, 0 }));
    driver.advance(0.5);
    driver.settle();
    auto detail = std::dynamic_pointer_cast<TRHelpDetailViewController>(navigation->topViewController());
    ASSERT_TRUE(detail);
    EXPECT_FALSE(detail->isDiscuss);
    auto first = std::dynamic_pointer_cast<Help>(demand->allHelpsController()->fetchedObjects()[0]);
    EXPECT_EQ(detail->helpID, first->identifier().stringValue());
    // The manager's lists empty before the detail's own reply step has run on the main queue;
    // that step then asks for the comments under a loading overlay on the window, which would
    // take the tap on the next list's row.
    ASSERT_TRUE(driver.pumpUntil(
        [&] {
            return detail->hasRequestData() && detail->allRequests().empty() && detail->thread()->allRequests().empty()
                && HDProgressHUD::allHUDsForView(driver.window()).empty();
        },
        hangGuardSeconds));
    ASSERT_TRUE(quiet());

    auto discussions = TRHelpViewController::make();
    discussions->type = 2;
    show(discussions);
    ASSERT_TRUE(driver.pumpUntil([&] { return discussions->hasRequestData() && discussions->allRequests().empty(); }, hangGuardSeconds));
    driver.settle();
    auto pages = requestsTo("/app/feature/help");
    EXPECT_EQ(pages.back().params["type"], "4");
    EXPECT_EQ(pages.back().params["isDiscuss"], "true");
    EXPECT_EQ(rows(discussions), 8);
    for (auto& object : discussions->allHelpsController()->fetchedObjects())
        EXPECT_TRUE(std::dynamic_pointer_cast<Help>(object)->isDiscuss().boolValue());
    EXPECT_TRUE(discussions->rightButton());
    ASSERT_TRUE(tapRow(discussions->tableView(), NSIndexPath { 0, 1 }));
    driver.advance(0.5);
    driver.settle();
    auto opened = std::dynamic_pointer_cast<TRHelpDetailViewController>(navigation->topViewController());
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->isDiscuss);
}

// A post deleted from the store while its list waits (the detail's delete, another screen's save):
// the list's query drops it at once, and the rows shown are the posts a tap opens.
TEST_F(HelpList, APostDeletedFromTheStoreLeavesNoRowShowingWhatATapWouldNotOpen)
{
    auto tab = showTab();
    auto demand = tab->demandViewController();
    auto table = demand->tableView();
    auto before = demand->allHelpsController()->fetchedObjects();
    ASSERT_GE(before.size(), 2u);
    auto gone = std::dynamic_pointer_cast<Help>(before[0]);
    auto center = TRDataCenter::mainCenter();
    center->deleteHelpWithIdentifier(gone->identifier().stringValue());
    center->saveContext();
    // A post beyond the page may take the freed place.
    ASSERT_TRUE(
        driver.pumpUntil([&] { return demand->allHelpsController()->fetchedObjects().front() != before[0]; },
            hangGuardSeconds));
    driver.settle();
    EXPECT_EQ(rows(demand),
        demand->pagedList().numberOfRows(long(demand->allHelpsController()->fetchedObjects().size())));
    auto first = std::dynamic_pointer_cast<TRHelpCell>(table->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->help.get(), before[1].get());
    ASSERT_TRUE(tapRow(table, NSIndexPath { 0, 0 }));
    driver.advance(0.5);
    driver.settle();
    auto detail = std::dynamic_pointer_cast<TRHelpDetailViewController>(navigation->topViewController());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->helpID, std::dynamic_pointer_cast<Help>(before[1])->identifier().stringValue());
    ASSERT_TRUE(driver.pumpUntil(
        [&] {
            return detail->hasRequestData() && detail->allRequests().empty()
                && detail->thread()->allRequests().empty()
                && HDProgressHUD::allHUDsForView(driver.window()).empty();
        },
        hangGuardSeconds));
    ASSERT_TRUE(quiet());
}

// The list's table against a plain model of what it must show, over seeded random store changes
// (posts added, retitled and deleted, saved with the notice delivered later or in the same turn
// as a reload), pages loaded from the stand-in, refetches nobody reloads after, and scrolls. At
// every settled point the table shows what a query made from scratch finds: one row per post plus
// the load-more row, each visible row the post at its place with its title, and every row the
// height its post's title measures to on a cell of its own (the list keeps heights by title).
// TARVO_PAGED_LIST_SEEDS=n runs n seeds (4 by default).
TEST_F(HelpList, TheTableShowsWhatAFreshQueryFindsThroughRandomChanges)
{
    auto tab = showTab();
    auto demand = tab->demandViewController();
    auto table = demand->tableView();
    auto center = TRDataCenter::mainCenter();
    auto context = center->managedObjectContext();
    auto measuring = UINib::firstObject<TRHelpCell>(UINib::loadNibNamed("TRHelpCell", nullptr));
    ASSERT_TRUE(measuring);
    const char* titles[] = { "找场地", "求购一批二手办公家具和会议室投影设备", "急需可容纳两百人的年会场地，市区交通便利，最好带停车位和餐饮",
        "招聘熟悉跨境电商运营的合伙人" };
    unsigned seeds = 4;
    if (const char* env = std::getenv("TARVO_PAGED_LIST_SEEDS"))
        seeds = unsigned(std::atoi(env));
    auto checkShown = [&](unsigned seed, int step) {
        // Fetched straight from the context: no results controller, so no notice and no fetch number.
        auto fresh = context->executeFetchRequest(*demand->allHelpsController()->fetchRequest());
        ASSERT_TRUE(fresh);
        const auto& expected = *fresh;
        ASSERT_EQ(demand->allHelpsController()->fetchedObjects(), expected) << "seed " << seed << " step " << step;
        ASSERT_EQ(table->numberOfRowsInSection(0), demand->pagedList().numberOfRows(long(expected.size())))
            << "seed " << seed << " step " << step;
        for (auto path : table->indexPathsForVisibleRows()) {
            if (path.row >= long(expected.size()))
                continue;
            auto cell = std::dynamic_pointer_cast<TRHelpCell>(table->cellForRowAtIndexPath(path));
            ASSERT_TRUE(cell) << "seed " << seed << " step " << step << " row " << path.row;
            auto help = std::dynamic_pointer_cast<Help>(expected[size_t(path.row)]);
            ASSERT_EQ(cell->help, help) << "seed " << seed << " step " << step << " row " << path.row;
            EXPECT_EQ(cell->helpTitleLabel.lock()->text(), TRFunctionLook::helpTitleText(*help))
                << "seed " << seed << " step " << step << " row " << path.row;
        }
        // Every row's height, seen or not, is what its post's title measures to now.
        for (size_t row = 0; row < expected.size(); ++row) {
            measuring->help = std::dynamic_pointer_cast<Help>(expected[row]);
            ASSERT_EQ(table->rectForRowAtIndexPath(NSIndexPath { 0, long(row) }).size.height,
                measuring->cellSize().height)
                << "seed " << seed << " step " << step << " row " << row;
        }
    };
    for (unsigned seed = 1; seed <= seeds && !HasFailure(); ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](int n) { return int(random() % unsigned(n)); };
        std::vector<std::string> ours;
        int made = 0;
        auto upsert = [&](const std::string& id) {
            Value post;
            post.set("_id", id);
            post.set("title", titles[pick(4)]);
            post.set("content", "");
            post.set("type", 0);
            post.set("typeDetail", pick(3));
            post.set("isDiscuss", false);
            post.set("status", 1 + pick(3));
            post.set("userId", pick(2) ? DevServer::kDemoUserID : "u011");
            post.set("userName", "王勇");
            // Around now, so they fall among the stand-in's posts, at the top or further down.
            post.set("addTime", int64_t(std::time(nullptr)) * 1000 + int64_t(pick(200000) - 150000) * 60000);
            center->newHelpWithJsonObject(post);
        };
        auto change = [&] {
            int kind = ours.empty() ? 0 : pick(3);
            if (kind == 0) {
                for (int n = 1 + pick(3); n > 0; --n) {
                    ours.push_back("paged-" + std::to_string(seed) + "-" + std::to_string(made++));
                    upsert(ours.back());
                }
            } else if (kind == 1) {
                upsert(ours[size_t(pick(int(ours.size())))]);
            } else {
                size_t at = size_t(pick(int(ours.size())));
                center->deleteHelpWithIdentifier(ours[at]);
                ours.erase(ours.begin() + long(at));
            }
            center->saveContext();
        };
        for (int step = 0; step < 30 && !HasFailure(); ++step) {
            switch (pick(6)) {
            case 0: // saved; the query's notice comes on a later turn
            case 1:
                change();
                break;
            case 2: { // saved and reloaded in one turn, as a reply's page is
                bool ran = false;
                DispatchQueue::main()->async([&] {
                    change();
                    table->reloadData();
                    ran = true;
                });
                ASSERT_TRUE(driver.pumpUntil([&] { return ran; }, hangGuardSeconds));
                break;
            }
            case 3: // the next page from the stand-in
                demand->loadMoreData();
                TRSessionManager::defaultManager()->lanuchRequest();
                ASSERT_TRUE(driver.pumpUntil([&] { return demand->allRequests().empty(); }, hangGuardSeconds));
                break;
            case 4: // a refetch nobody reloads after
                ASSERT_TRUE(demand->allHelpsController()->performFetch());
                break;
            case 5: {
                CGFloat bottom = table->maximumContentOffset().y;
                table->setContentOffset({ 0, bottom * CGFloat(pick(101)) / 100 });
                break;
            }
            }
            if (pick(3) == 0)
                continue; // another step before anything is laid out
            driver.settle();
            checkShown(seed, step);
        }
        for (auto& id : ours)
            center->deleteHelpWithIdentifier(id);
        center->saveContext();
        driver.settle();
    }
}

TEST_F(HelpList, PlusMenusGiveFormsOfEachKind)
{
    auto tab = showTab();
    // Row 0 of the tab's menu: demand; any other row: supply.
    for (long row : { 0L, 1L }) {
        tab->trPopoverViewDidSelectItemAtIndex(nullptr, row);
        driver.settle();
        auto form = std::dynamic_pointer_cast<TRHelpPostViewController>(navigation->topViewController());
        ASSERT_TRUE(form);
        EXPECT_EQ(form->helpType, static_cast<unsigned long>(row));
        EXPECT_EQ(form->postType, -1);
        EXPECT_EQ(form->typeMenuVariant(), row == 0 ? 5 : 6);
        navigation->popViewControllerAnimated(false);
        driver.settle();
    }
    // The "+" shows menu 4 under the button.
    tab->postHelp();
    driver.settle();
    auto menu = driver.find<TRPopoverView>();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->buttonArray().size(), 2u);
    EXPECT_EQ(menu->buttonArray()[0]->titleForState(UIControlStateNormal), "需求");
    EXPECT_EQ(menu->buttonArray()[1]->titleForState(UIControlStateNormal), "提供");
    menu->dismiss();
    driver.advance(1);
    driver.settle();
}

TEST_F(HelpList, FailuresAlertKeepTheRowsAndEndThePull)
{
    auto tab = showTab();
    auto demand = tab->demandViewController();
    struct Case {
        const char* name;
        DevServerFault fault;
    };
    DevServerFault status500;
    status500.httpStatus = 500;
    DevServerFault code401;
    code401.code = 401;
    DevServerFault wrongBody;
    wrongBody.body = DevServerFault::Body::WrongType;
    const Case cases[] = { { "HTTP 500", status500 }, { "code 401", code401 }, { "wrong body", wrongBody } };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        UIAlertView::clearLog();
        standIn().setFault("/app/feature/help", c.fault);
        driver.advance(1);
        driver.settle();
        // The first by a pull, the others by the header's trigger.
        if (&c == &cases[0])
            ASSERT_TRUE(driver.pullDown(demand->tableView(), 80));
        else
            demand->riRefreshTableHeaderDidTriggerRefresh(demand->refreshHeaderView().get());
        ASSERT_TRUE(driver.pumpUntil([&] { return !UIAlertView::log().empty(); }, hangGuardSeconds));
        auto alert = UIAlertView::log().front();
        EXPECT_EQ(alert->title(), "信息");
        EXPECT_EQ(alert->message(), "网络不可用，加载失败");
        EXPECT_EQ(alert->buttonTitleAtIndex(0), "确定");
        EXPECT_FALSE(demand->reloading());
        EXPECT_EQ(demand->helpCount(), 20);
        EXPECT_EQ(rows(demand), 21);
        alert->dismissWithClickedButtonIndex(0, false);
        standIn().clearFaults();
        driver.advance(1);
        driver.settle();
    }
}

TEST_F(HelpList, TitlesShowTheReviewMarkOnlyForHelpPostsAndRowsAreTitlePlus75)
{
    auto context = TRDataCenter::mainCenter()->managedObjectContext();
    auto post = std::dynamic_pointer_cast<Help>(context->insertNewObjectForEntityForName("Help"));
    post->setTitle("找会议场地");
    post->setIsDiscuss(false);
    const std::pair<int, const char*> statuses[] = { { 1, "找会议场地［待审］" }, { 2, "找会议场地" }, { 3, "找会议场地［未通过］" },
        { 4, "找会议场地" }, { 0, "找会议场地" } };
    for (auto& [status, text] : statuses) {
        post->setStatus(status);
        EXPECT_EQ(TRFunctionLook::helpTitleText(*post), text) << status;
    }
    post->setIsDiscuss(true);
    post->setStatus(1);
    EXPECT_EQ(TRFunctionLook::helpTitleText(*post), "找会议场地");

    // A reused row never keeps the previous post's title, whatever the status.
    auto cell = UINib::firstObject<TRHelpCell>(UINib::loadNibNamed("TRHelpCell", nullptr));
    ASSERT_TRUE(cell);
    cell->help = post;
    post->setIsDiscuss(false);
    post->setStatus(2);
    cell->updateCellContent();
    CGFloat oneLine = cell->cellSize().height;
    EXPECT_EQ(oneLine, cell->helpTitleLabel.lock()->frame().size.height + 75);
    auto other = std::dynamic_pointer_cast<Help>(context->insertNewObjectForEntityForName("Help"));
    other->setTitle("一个很长很长的标题需要两行才能放得下");
    other->setStatus(4);
    cell->help = other;
    cell->updateCellContent();
    EXPECT_EQ(cell->helpTitleLabel.lock()->text(), "一个很长很长的标题需要两行才能放得下");
    CGFloat twoLines = cell->cellSize().height;
    EXPECT_EQ(twoLines, cell->helpTitleLabel.lock()->frame().size.height + 75);
    EXPECT_GT(twoLines, oneLine);
    context->deleteObject(post);
    context->deleteObject(other);
}

} // namespace

