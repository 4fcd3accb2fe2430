// Reference pictures of the matching screens' pieces, drawn off-screen at 2x: the match card plain
// (perfect and scored) and ranked, the direct match's header cell, and a service-guide card folded
// and unfolded. Portraits stay on their placeholder (no face address). Record again with
// TARVO_RECORD_REFERENCES=1.
#include "MatchingFixture.h"

#include "DataModel/Activity.h"
#include "DataModel/MatchLocal.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Activity/TRActivityServiceInfoViewController.h"
#include "ViewController/Activity/TRDirectMatchCells.h"
#include "ViewController/Activity/TRMatchCell.h"

#include <cstdlib>

namespace {

// With TARVO_SOURCE_DIR unset the path starts at ".", so the references are found only when the
// test runs from the source root: "match-card-scored" becomes
// ./Tests/ViewController/Matching/References/match-card-scored.png.
std::string referencePath(const std::string& name)
{
    const char* sourceDir = std::getenv("TARVO_SOURCE_DIR");
    return std::string(sourceDir ? sourceDir : ".") + "/Tests/ViewController/Matching/References/" + name + ".png";
}

// Everything but the score is fixed, so two cards built from this differ only by their score and
// by what the test sets on the cell.
std::shared_ptr<MatchLocal> pictureMatch(int64_t score)
{
    return MatchLocal::initWithJsonObject(Value::makeDictionary({ { "name1", "张伟" }, { "name2", "李娜" }, { "score", score },
        { "userId1", "u001" }, { "userId2", "u002" }, { "userFace1", "" }, { "userFace2", "" }, { "phone2", "13800000002" },
        { "infos", Value::makeArray({ "同在上海工作", "都喜欢读书" }) } }));
}

class MatchingPictures : public MatchingFixture {
protected:
    // Each call installs a new root controller, so a view shown earlier is not a sibling of this
    // one. Settling before the return lets layout finish before the caller compares the picture.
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

TEST_F(MatchingPictures, TheMatchCardPlainAndRanked)
{
    struct Case {
        const char* name;
        int64_t score;
        unsigned long type;
    };
    // The first two cases share type 0 and differ by score, 100 against 87; the third switches to
    // type 1 for the ranked look.
    for (auto c : { Case { "match-card-perfect", 100, 0 }, Case { "match-card-scored", 87, 0 }, Case { "match-card-ranked", 92, 1 } }) {
        auto cell = UINib::firstObject<TRMatchCell>(UINib::loadNibNamed("TRMatchCell", nullptr));
        ASSERT_TRUE(cell);
        cell->backgroundImage = TRMatchCardImage(0, 1);
        cell->match = pictureMatch(c.score);
        cell->cellType = c.type;
        cell->matchIndex = 0;
        // No table fills this cell, so the match, type, index and background are all set by hand
        // before the content is updated.
        cell->updateCellContent();
        // The size is given by hand too: 320 by 62 points, which at scale 2 is a picture of 640 by
        // 124 pixels.
        cell->setFrame(CGRect { 0, 0, 320, 62 });
        show(cell);
        // An empty answer means the picture matches. EXPECT lets the loop go on to the remaining
        // cards after a mismatch, and the name tells which one differed.
        EXPECT_EQ(driver.compareWithReference(referencePath(c.name), cell, 2), "") << c.name;
    }
}

TEST_F(MatchingPictures, TheDirectMatchHeader)
{
    auto cell = UINib::firstObject<TRDirectMatchHeaderCell>(UINib::loadNibNamed("TRDirectMatchHeaderCell", nullptr));
    ASSERT_TRUE(cell);
    cell->match = pictureMatch(87);
    cell->updateCellContent();
    cell->setFrame(CGRect { 0, 0, 320, 203 });
    show(cell);
    EXPECT_EQ(driver.compareWithReference(referencePath("direct-match-header"), cell, 2), "");
}

TEST_F(MatchingPictures, AServiceGuideCardFoldedAndUnfolded)
{
    auto center = TRDataCenter::mainCenter();
    auto activity = center->newActivityWithJsonObject(Value::makeDictionary({ { "_id", "picture-guide" }, { "title", "年会" },
        { "serviceInfo", Value::makeDictionary({ { "交通指引", "地铁二号线世纪大道站4号口出，沿世纪大道向东步行约五分钟。\n自驾可停地下停车场。" } }) } }));
    center->saveContext();
    ASSERT_TRUE(activity);
    auto screen = TRActivityServiceInfoViewController::make();
    // Set before the push, because pushOverRoot settles the driver and the list is built from this
    // activity.
    screen->activity = activity;
    pushOverRoot(screen);
    auto table = screen->tableView.lock();
    // The single serviceInfo entry makes the single section.
    ASSERT_EQ(table->numberOfSections(), 1);
    // The list as the screen shows it: the one card (the table is clear over the paper).
    auto picture = [&](const char* name) { return driver.compareWithReference(referencePath(name), table, 2); };
    EXPECT_EQ(picture("service-card-folded"), "");
    // Calls the section header's click handler directly instead of tapping. The same table is
    // drawn both times, so the folded picture has to be compared before this.
    screen->TRActivityServiceInfoSectionHeaderViewDidClickAtSection(0);
    // Checks that the section really opened before its picture is compared.
    ASSERT_EQ(table->numberOfRowsInSection(0), 3);
    EXPECT_EQ(picture("service-card-unfolded"), "");
}

} // namespace
