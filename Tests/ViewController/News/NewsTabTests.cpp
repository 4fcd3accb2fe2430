// The news tab and the news pictures: the segments select the children and their types, the inner
// tab bar stays hidden, each child loads on its own first appearance, the tab bar item; reference
// pictures of a news row with both marks and of the detail cell.
#include "NewsFixture.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UITabBarItem.h"
#include "Tests/Support/HangGuard.h"
#include "ViewController/News/TRInfoDetailCell.h"
#include "ViewController/News/TRInfoTableViewCell.h"
#include "ViewController/News/TRInformationTabBarController.h"

#include <cstdlib>

namespace {

std::string referencePath(const std::string& name)
{
    const char* sourceDir = std::getenv("TARVO_SOURCE_DIR");
    return std::string(sourceDir ? sourceDir : ".") + "/Tests/ViewController/News/References/" + name + ".png";
}

class NewsTabTests : public NewsFixture {
protected:
    // Loading from a nib would call awakeFromNib; a controller made in code needs the call by
    // hand, and before it goes on screen.
    std::shared_ptr<TRInformationTabBarController> showTab()
    {
        auto tab = TRInformationTabBarController::make();
        tab->awakeFromNib();
        showInNavigation(tab);
        return tab;
    }
    // Counts list requests only, so a child's cover request does not add to the number. Each
    // comparison adds 0 or 1.
    size_t pagesOf(const std::string& type)
    {
        size_t n = 0;
        for (auto& r : requestsTo("/app/news/paginate"))
            n += r.params["type"] == type;
        return n;
    }
};

TEST_F(NewsTabTests, SegmentsSelectTheChildrenEachLoadingOnItsFirstAppearance)
{
    auto tab = showTab();
    ASSERT_EQ(tab->viewControllers().size(), 3u);
    EXPECT_EQ(tab->viewControllers()[0], tab->associationInfoViewController());
    EXPECT_EQ(tab->viewControllers()[1], tab->enterpriseInfoViewController());
    EXPECT_EQ(tab->viewControllers()[2], tab->headerInfoController());
    EXPECT_EQ(tab->associationInfoViewController()->type(), 0u);
    EXPECT_EQ(tab->enterpriseInfoViewController()->type(), 1u);
    EXPECT_EQ(tab->headerInfoController()->type(), 2u);
    EXPECT_TRUE(tab->tabBar()->isHidden());
    ASSERT_TRUE(driver.pumpUntil([&] { return tab->associationInfoViewController()->hasRequestData(); }, hangGuardSeconds));
    // The flag alone does not show that the replies are in, so the counts wait until the traffic
    // is over.
    ASSERT_TRUE(quiet());
    driver.advance(1);
    driver.settle();
    EXPECT_EQ(pagesOf("association"), 1u);
    EXPECT_EQ(pagesOf("enterprise"), 0u) << "the others wait for their own appearance";
    EXPECT_EQ(pagesOf("news"), 0u);

    // The first segment comes last because it is already selected at the start: its tap is then a
    // real change and a return to a child that has loaded.
    struct Case {
        const char* title;
        size_t index;
        const char* type;
    } cases[] = { { "小组风采", 1, "enterprise" }, { "翎澜发布", 2, "news" }, { "协会动态", 0, "association" } };
    for (auto& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(driver.tapText(c.title));
        driver.settle();
        EXPECT_EQ(tab->selectedIndex(), c.index);
        EXPECT_EQ(tab->segmentalView()->selectedIndex(), c.index);
        // Only a wait for the first request. For the returning first segment it holds at once, so
        // a second load would show only in the exact counts after the loop.
        ASSERT_TRUE(driver.pumpUntil([&] { return pagesOf(c.type) >= 1; }, hangGuardSeconds));
        ASSERT_TRUE(quiet());
        // The manager's lists empty before the child's reply step has run on the main queue; a
        // tap while its loading overlay still covers the window lands on the overlay.
        ASSERT_TRUE(driver.pumpUntil([&] { return HDProgressHUD::allHUDsForView(driver.window()).empty(); }, hangGuardSeconds));
        driver.advance(1);
        driver.settle();
        EXPECT_TRUE(tab->tabBar()->isHidden());
    }
    // Coming back sent nothing more: each child loaded once.
    EXPECT_EQ(pagesOf("association"), 1u);
    EXPECT_EQ(pagesOf("enterprise"), 1u);
    EXPECT_EQ(pagesOf("news"), 1u);
    // Tapping the selected segment changes nothing.
    newsStandIn().clearRequests();
    // The log was just cleared, so a single list request here would mean that the selected segment
    // had loaded again.
    ASSERT_TRUE(driver.tapText("协会动态"));
    driver.settle();
    EXPECT_EQ(tab->selectedIndex(), 0u);
    EXPECT_TRUE(requestsTo("/app/news/paginate").empty());
}

TEST_F(NewsTabTests, TheTabBarItemIsTheNewsIconDrawnAsItselfAndLowered)
{
    auto item = TRInformationTabBarController::newsTabBarItem();
    EXPECT_EQ(item->title(), "");
    ASSERT_TRUE(item->image());
    ASSERT_TRUE(item->selectedImage());
    // As in UIKit, this mode draws the icon in its own colours and not as a shape filled with the
    // bar's tint.
    EXPECT_EQ(item->image()->renderingMode(), UIImageRenderingModeAlwaysOriginal);
    EXPECT_EQ(item->selectedImage()->renderingMode(), UIImageRenderingModeAlwaysOriginal);
    UIEdgeInsets insets = item->imageInsets();
    // Top 6 and bottom -6 cancel out in height, so the icon moves 6 points down and keeps its
    // size.
    EXPECT_EQ(insets.top, 6);
    EXPECT_EQ(insets.left, 0);
    EXPECT_EQ(insets.bottom, -6);
    EXPECT_EQ(insets.right, 0);
    auto tab = showTab();
    ASSERT_TRUE(tab->tabBarItem());
    EXPECT_EQ(tab->tabBarItem()->imageInsets().top, 6);
}

TEST_F(NewsTabTests, ReferencePictureOfARowWithBothMarksAndItsCounts)
{
    Value json;
    json.set("_id", "ref-row");
    json.set("type", "news");
    json.set("title", "会员企业新品发布会圆满举行");
    json.set("overview", "三家会员企业发布了新产品。");
    // A thousand times the seconds given to the detail cell below: the same moment in
    // milliseconds.
    json.set("addTime", int64_t(1735617600000));
    json.set("appreciateCount", 12);
    json.set("commentCount", 3);
    json.set("interestTags", Value::makeArray({ "读书" }));
    json.set("professionTag", "互联网");
    auto center = TRDataCenter::mainCenter();
    auto item = center->newInformationWithJsonObject(json);
    ASSERT_TRUE(item);
    auto cell = UINib::firstObject<TRInfoTableViewCell>(UINib::nibWithNibName("TRInfoTableViewCell")->instantiateWithOwner(nullptr));
    ASSERT_TRUE(cell);
    cell->setInformation(item);
    // Comes after setInformation, since the labels are filled from the item the cell holds by
    // then.
    cell->updateCellContent();
    // The picture is taken of this host, so its 300 by 90 points fix the size compared, whatever
    // the window measures.
    auto host = UIView::make(CGRect { 0, 0, 300, 90 });
    host->addSubview(cell);
    driver.window()->addSubview(host);
    driver.settle();
    // The comparison answers with a text, and an empty one means that the picture matches.
    EXPECT_EQ(driver.compareWithReference(referencePath("news-row"), host, 2), "");
    host->removeFromSuperview();
}

TEST_F(NewsTabTests, ReferencePictureOfTheDetailCell)
{
    auto cell = UINib::firstObject<TRInfoDetailCell>(UINib::nibWithNibName("TRInfoDetailCell")->instantiateWithOwner(nullptr));
    ASSERT_TRUE(cell);
    cell->setTitle("协会召开第三届会员大会");
    cell->setDate(Date::fromTimeIntervalSince1970(1735617600.0));
    cell->setThumbupCount(8);
    cell->setCommentCount(11);
    cell->updateCellContent();
    cell->startLoadHTMLContent("<h2>大会纪要</h2><p>会员企业代表共一百余人出席。</p><ul><li>发布年度工作报告</li><li>表彰优秀会员企业</li></ul>");
    // The HTML loads on its own time; the height and the picture are taken only once the web view
    // has finished.
    ASSERT_TRUE(driver.pumpUntil([&] { return !cell->webView()->isLoading(); }, hangGuardSeconds));
    // The host takes its height from the cell, so this has to follow the load; the cell is then
    // stretched to the host's bounds.
    auto host = UIView::make(CGRect { 0, 0, 320, cell->cellHeight() });
    host->setBackgroundColor(UIColor::whiteColor());
    cell->setFrame(host->bounds());
    host->addSubview(cell);
    driver.window()->addSubview(host);
    driver.settle();
    EXPECT_GT(cell->cellHeight(), 80);
    EXPECT_EQ(driver.compareWithReference(referencePath("news-detail-cell"), host, 2), "");
    // Takes the host off the window again, so it does not lie over what is shown there next.
    host->removeFromSuperview();
}

} // namespace
