// Reference pictures of the activity screens' pieces, drawn off-screen at 2x: the poster card for
// each category and none, the detail card and a trend row. Record again with
// TARVO_RECORD_REFERENCES=1.
#include "ActivityFixture.h"

#include "DataModel/TRTrend.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Activity/TRActivityDetailCell.h"
#include "ViewController/Activity/TRActivityPosterViewController.h"
#include "ViewController/Activity/TRTrendListCell.h"

#include <cstdlib>

namespace {

// Each test builds one piece of the activity screens from fixed data, hosts it under a new root
// controller through show, and compares it with a stored PNG, where an empty result string counts
// as a match. The poster and detail records are saved in the main data center, while the trend is
// built straight from a dictionary. Reference paths start at TARVO_SOURCE_DIR, or at the working
// directory when that is unset, so the tests must then run from the source root.
std::string referencePath(const std::string& name)
{
    const char* sourceDir = std::getenv("TARVO_SOURCE_DIR");
    return std::string(sourceDir ? sourceDir : ".") + "/Tests/ViewController/Activity/References/" + name + ".png";
}

// 2026-03-14 09:30 UTC.
constexpr int64_t kBegin = 1773480600000;

std::shared_ptr<Activity> pictureActivity(const std::string& id, const std::string& tag)
{
    // Text and date are constants because anything that varied between runs could change the drawn
    // picture.
    Value json = Value::makeDictionary({ { "_id", id }, { "title", "春季企业家沙龙" }, { "tag", tag }, { "type", "沙龙" },
        { "location", "上海市浦东新区世纪大道100号" }, { "beginDate", kBegin }, { "feeDescription", "含茶歇与资料费" },
        { "maxMembers", 40 }, { "description", "围绕资本与实业展开交流，欢迎各位会员参加。" },
        { "details", Value::makeArray({ Value::makeDictionary({ { "title", "上午场" }, { "content", "主题演讲" } }),
                         Value::makeDictionary({ { "title", "下午场" }, { "content", "分组讨论" } }) }) } });
    auto center = TRDataCenter::mainCenter();
    auto activity = center->newActivityWithJsonObject(json);
    center->saveContext();
    return activity;
}

class ActivityPictures : public ActivityFixture {
protected:
    // Sizes nothing itself: a caller that needs a certain frame sets it first. Settling before the
    // return lets pending layout finish ahead of the comparison.
    std::shared_ptr<UIView> show(const std::shared_ptr<UIView>& view)
    {
        auto root = UIViewController::make();
        driver.setRootViewController(root);
        root->view()->setBackgroundColor(UIColor::colorWithRed(245 / 255.0, 240 / 255.0, 225 / 255.0, 1));
        root->view()->addSubview(view);
        driver.settle();
        return view;
    }
};

TEST_F(ActivityPictures, ThePosterCardOfEachCategory)
{
    // The empty tag stands for no category: its record id is "picture-poster-" and its picture
    // poster-none.png, while "PRIVATE" gives poster-PRIVATE.png.
    for (std::string tag : { "OFFICIAL", "RECOMMEND", "PRIVATE", "" }) {
        auto card = TRActivityPosterViewController::initWithActivity(pictureActivity("picture-poster-" + tag, tag));
        auto view = card->view();
        view->setFrame(CGRect { 0, 0, 320, 370 });
        show(view);
        std::string name = "poster-" + (tag.empty() ? std::string("none") : tag);
        EXPECT_EQ(driver.compareWithReference(referencePath(name), view, 2), "") << name;
    }
}

TEST_F(ActivityPictures, TheDetailCard)
{
    auto cell = UINib::firstObject<TRActivityDetailCell>(UINib::loadNibNamed("TRActivityDetailCell", nullptr));
    ASSERT_TRUE(cell);
    cell->setActivity(pictureActivity("picture-detail", "OFFICIAL"));
    cell->showLayout();
    // The height is asked for only once the activity is set and laid out, so that the frame
    // matches this content.
    cell->setFrame(CGRect { 0, 0, 320, cell->cellHeight() });
    show(cell);
    EXPECT_EQ(driver.compareWithReference(referencePath("detail-card"), cell, 2), "");
}

TEST_F(ActivityPictures, ATrendRow)
{
    auto cell = UINib::firstObject<TRTrendListCell>(UINib::loadNibNamed("TRTrendListCell", nullptr));
    ASSERT_TRUE(cell);
    auto trend = TRTrend::initWithTrendInfo(Value::makeDictionary(
        { { "activityId", "a1" }, { "type", "JOIN" }, { "title", "春季企业家沙龙" }, { "time", kBegin } }));
    cell->setRowColor(UIColor::colorWithRed(236 / 255.0, 232 / 255.0, 215 / 255.0, 1));
    cell->setTrend(trend);
    // Runs after the color and trend are set, so the content is filled from them.
    cell->updateCellContent();
    show(cell);
    EXPECT_EQ(driver.compareWithReference(referencePath("trend-row"), cell, 2), "");
}

} // namespace
