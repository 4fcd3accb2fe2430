// An activity's sponsor and service guide screens as the activity detail opens them: the sponsor
// cards with their logos from the stand-in, and the service cards unfolding one at a time.
#include "MatchingFixture.h"

#include "DataModel/Activity.h"
#include "Libraries/ImageCache/RIImageView.h"
#include "Platform/UIKit/UIImageView.h"
#include "Tests/Support/HangGuard.h"
#include "ViewController/Activity/TRActivityServiceInfoCells.h"
#include "ViewController/Activity/TRActivityServiceInfoViewController.h"
#include "ViewController/Activity/TRActivitySponsorCells.h"
#include "ViewController/Activity/TRActivitySponsorInfoViewController.h"
#include "ViewController/Common/TRScreenChrome.h"

namespace {

std::string logo(const std::string& member) { return matchingStandIn().baseURL() + "/app/files/logo-" + member + ".png"; }

// Stores an activity from a minimal record with the fields laid over it. Fields are set last, so a
// caller can add the sponsor or service entries, and a "title" of its own would replace the
// default one. The context is saved before the activity is handed to a screen.
std::shared_ptr<Activity> storedActivity(const std::string& id, const Value& fields)
{
    Value record = Value::makeDictionary({ { "_id", id }, { "title", "赞助测试活动" } });
    // Only a dictionary can be walked. With an empty one, or with another kind of value, the
    // record keeps just its id and title.
    if (fields.isDictionary())
        for (const auto& [key, value] : *fields.dictionary())
            record.set(key, value);
    auto center = TRDataCenter::mainCenter();
    auto activity = center->newActivityWithJsonObject(record);
    center->saveContext();
    return activity;
}

class ActivityInfoScreens : public MatchingFixture {
protected:
    // The screen holds its table weakly, so this gives null once the table has gone. The screen
    // must be kept alive while the result is used.
    std::shared_ptr<UITableView> table(const std::shared_ptr<TRActivitySponsorInfoViewController>& screen) { return screen->tableView.lock(); }
};

// Each section is a title row, one row per accepted sponsor and a footer row. Three diamond
// sponsors give 1 + 3 + 1 = 5 rows; the second group has five entries, one of them refused, so 1 +
// 4 + 1 = 6.
TEST_F(ActivityInfoScreens, SponsorCardsListEachSponsorWithItsLogo)
{
    // The two odd entries differ in effect. An empty text as address still counts as a sponsor and
    // gets a card, while the number 5 is no text and costs its entry the row.
    auto activity = storedActivity("sponsor-test-1",
        Value::makeDictionary({ { "diamondInfo",
                                    Value::makeDictionary({ { "华东实业有限公司", logo("u002") }, { "远航科技股份有限公司", logo("u003") },
                                        { "金石投资集团", "" } }) },
            { "sponsorInfo2",
                Value::makeDictionary({ { "明德律师事务所", logo("u010") }, { "青松餐饮管理公司", logo("u011") }, { "云帆物流", logo("u012") },
                    { "瑞丰印务", logo("u013") }, { "不是地址的赞助商", int64_t(5) } }) } }));
    ASSERT_TRUE(activity);
    auto screen = TRActivitySponsorInfoViewController::make();
    screen->activity = activity;
    pushOverRoot(screen);
    EXPECT_EQ(TRScreenChrome::titleLabel(*screen)->text(), "赞助展示");
    auto list = table(screen);
    ASSERT_EQ(list->numberOfSections(), 2);
    ASSERT_EQ(list->numberOfRowsInSection(0), 5);
    // The title row is 44 high, the three sponsor rows 34 each and the footer 25.
    const CGFloat heights[] = { 44, 34, 34, 34, 25 };
    for (long r = 0; r < 5; ++r)
        EXPECT_EQ(list->rectForRowAtIndexPath(NSIndexPath { 0, r }).size.height, heights[r]) << r;
    // The entry whose address is no text is left out.
    EXPECT_EQ(list->numberOfRowsInSection(1), 6);

    auto title = std::dynamic_pointer_cast<TRActivitySponsorTitleCell>(list->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->titleLabel.lock()->text(), "钻石赞助:");
    EXPECT_TRUE(std::dynamic_pointer_cast<TRActivityServiceInfoSectionFooterView>(list->cellForRowAtIndexPath(NSIndexPath { 0, 4 })));

    // Logos load from the stand-in; the empty address leaves the empty view with its name.
    std::vector<std::shared_ptr<TRActivitySponsorCell>> rows;
    for (long r = 1; r <= 3; ++r)
        rows.push_back(std::dynamic_pointer_cast<TRActivitySponsorCell>(list->cellForRowAtIndexPath(NSIndexPath { 0, r })));
    // Checked before the wait below, because its condition dereferences each row and a failed cast
    // would leave a null in the list.
    for (auto& row : rows)
        ASSERT_TRUE(row);
    ASSERT_TRUE(driver.pumpUntil(
        [&] {
            // Only rows with an address are waited for. The sponsor with the empty address never
            // gets an image, so waiting for it too would run into the hang guard.
            for (auto& row : rows)
                if (!row->iconURL.empty() && !row->iconImageView.lock()->image())
                    return false;
            return true;
        },
        hangGuardSeconds));
    // Proves that the branch for the empty address ran. Each row is judged by its own name and
    // address, so the test does not depend on the order in which the sponsors are listed, but
    // without this flag a lost empty entry could go unnoticed.
    bool sawEmpty = false;
    for (auto& row : rows) {
        EXPECT_EQ(row->nameLabel.lock()->text(), row->name);
        if (row->iconURL.empty()) {
            sawEmpty = true;
            EXPECT_EQ(row->name, "金石投资集团");
            EXPECT_FALSE(row->iconImageView.lock()->image());
        } else {
            EXPECT_TRUE(row->iconImageView.lock()->image()) << row->name;
        }
    }
    EXPECT_TRUE(sawEmpty);

    // A table view only answers cells for rows that are on screen, so the second section is
    // brought to the top before its title row is asked for.
    list->scrollToRowAtIndexPath(NSIndexPath { 1, 0 }, UITableViewScrollPositionTop, false);
    driver.settle();
    auto second = std::dynamic_pointer_cast<TRActivitySponsorTitleCell>(list->cellForRowAtIndexPath(NSIndexPath { 1, 0 }));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->titleLabel.lock()->text(), "普通赞助:");
}

// A screen with no activity and one whose activity has no sponsor fields must look alike: both
// sections stay, each with its title and footer, so 2 rows, and row 1 is the footer of height 25.
TEST_F(ActivityInfoScreens, WithoutAnActivityBothCardsAreEmpty)
{
    for (bool withActivity : { false, true }) {
        auto screen = TRActivitySponsorInfoViewController::make();
        if (withActivity)
            screen->activity = storedActivity("sponsor-test-none", Value::makeDictionary());
        pushOverRoot(screen);
        auto list = table(screen);
        ASSERT_EQ(list->numberOfSections(), 2);
        EXPECT_EQ(list->numberOfRowsInSection(0), 2);
        EXPECT_EQ(list->numberOfRowsInSection(1), 2);
        EXPECT_EQ(list->rectForRowAtIndexPath(NSIndexPath { 1, 1 }).size.height, 25);
    }
}

// Opens the service guide on a fresh activity for each call and finds its cards by section. Row 0
// of a section is the card's header, which the tests tap to fold or unfold it.
class ServiceGuide : public MatchingFixture {
protected:
    std::shared_ptr<TRActivityServiceInfoViewController> open(const Value& serviceInfo)
    {
        Value fields = Value::makeDictionary();
        // A missing value leaves the key out of the record altogether, which is a different case
        // from a stored empty dictionary or a value of the wrong type.
        if (!serviceInfo.isMissing())
            fields.set("serviceInfo", serviceInfo);
        auto screen = TRActivityServiceInfoViewController::make();
        // The counter is raised before use, so the first activity is "service-test-1" and a test
        // that opens several screens gives each its own record.
        screen->activity = storedActivity("service-test-" + std::to_string(++opened), fields);
        pushOverRoot(screen);
        return screen;
    }
    // Scrolls the section to the top first, since a row out of sight has no cell to answer. The
    // call therefore moves the table, and gives null if the row is not a header.
    std::shared_ptr<TRActivityServiceInfoSectionHeaderView> header(const std::shared_ptr<TRActivityServiceInfoViewController>& screen, long section)
    {
        auto list = screen->tableView.lock();
        list->scrollToRowAtIndexPath(NSIndexPath { section, 0 }, UITableViewScrollPositionTop, false);
        driver.settle();
        return std::dynamic_pointer_cast<TRActivityServiceInfoSectionHeaderView>(list->cellForRowAtIndexPath(NSIndexPath { section, 0 }));
    }
    // Static because GoogleTest makes a new fixture object for each test. A plain member would
    // start again at 0 and hand out the same ids in the next test.
    static inline int opened { 0 };
};

Value fiveCards(const std::string& longText = "地铁二号线世纪大道站4号口出，步行约五分钟。")
{
    return Value::makeDictionary({ { "交通指引", longText }, { "住宿安排", "会场附近酒店协议价。" }, { "餐饮", "会后自助晚宴。" },
        { "着装要求", "商务休闲。" }, { "注意事项", "请提前十五分钟签到。" } });
}

// A folded card has two rows and an unfolded one three, with the text at row 1 between header and
// last row. Cards fold independently: opening card 0 leaves card 4 open, and closing card 0 again
// does not touch it.
TEST_F(ServiceGuide, AllFiveCardsStartFoldedAndUnfoldOneAtATime)
{
    auto screen = open(fiveCards());
    EXPECT_EQ(TRScreenChrome::titleLabel(*screen)->text(), "服务指南");
    auto list = screen->tableView.lock();
    ASSERT_EQ(list->numberOfSections(), 5);
    ASSERT_EQ(screen->statusArray.size(), 5u);
    for (long s = 0; s < 5; ++s) {
        EXPECT_EQ(list->numberOfRowsInSection(s), 2) << s;
        auto card = header(screen, s);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->sectionLabel.lock()->text(), screen->serviceTitles[size_t(s)]);
        EXPECT_EQ(card->arrowImageView.lock()->image()->imageOrientation(), UIImageOrientationUp);
    }

    // The fifth card unfolds too: every title has its flag.
    for (long s : { 4L, 0L }) {
        SCOPED_TRACE(s);
        auto card = header(screen, s);
        ASSERT_TRUE(driver.tap(card));
        driver.advance(0.5);
        driver.settle();
        ASSERT_EQ(list->numberOfRowsInSection(s), 3);
        auto content = std::dynamic_pointer_cast<TRActivityServiceInfoTableViewCell>(list->cellForRowAtIndexPath(NSIndexPath { s, 1 }));
        ASSERT_TRUE(content);
        // The expected text is looked up through the title shown for this section, so the check
        // holds in whatever order the screen lists the cards.
        EXPECT_EQ(content->content, screen->serviceDict[screen->serviceTitles[size_t(s)]].stringValue());
        // The row follows the text view's height plus 8: a text view 60 high needs a row of 68.
        EXPECT_EQ(list->rectForRowAtIndexPath(NSIndexPath { s, 1 }).size.height, content->contentTextView.lock()->frame().size.height + 8);
        // The header is fetched anew rather than read from the cell tapped above, as the table may
        // show another cell for the row after the change.
        EXPECT_EQ(header(screen, s)->arrowImageView.lock()->image()->imageOrientation(), UIImageOrientationDownMirrored);
    }
    for (long s = 1; s < 4; ++s)
        EXPECT_EQ(list->numberOfRowsInSection(s), 2) << "other cards stay folded";

    // Tapped again, a card folds and its arrow points down.
    ASSERT_TRUE(driver.tap(header(screen, 0)));
    driver.advance(0.5);
    driver.settle();
    EXPECT_EQ(list->numberOfRowsInSection(0), 2);
    EXPECT_EQ(header(screen, 0)->arrowImageView.lock()->image()->imageOrientation(), UIImageOrientationUp);
    EXPECT_EQ(list->numberOfRowsInSection(4), 3);
}

// Measures the same card with a short text and with one sentence repeated twelve times, each on
// its own screen.
TEST_F(ServiceGuide, ALongerTextGivesATallerCard)
{
    std::string longText;
    for (int i = 0; i < 12; ++i)
        longText += "会场位于浦东新区世纪大道一百号，可乘地铁或出租车前往。";
    CGFloat heights[2] = { 0, 0 };
    int n = 0;
    // The short text is spelled as a std::string because both list elements need the same type.
    // The order matters too: heights[0] is the short card, heights[1] the long one.
    for (auto text : { std::string("地铁二号线。"), longText }) {
        auto screen = open(Value::makeDictionary({ { "交通指引", text } }));
        // Calls the header's delegate method directly instead of tapping. The card starts folded,
        // so one call opens it and row 1 is then the text.
        screen->TRActivityServiceInfoSectionHeaderViewDidClickAtSection(0);
        driver.settle();
        heights[n++] = screen->tableView.lock()->rectForRowAtIndexPath(NSIndexPath { 0, 1 }).size.height;
    }
    // The margin of 50 asks for real growth with the text, so a small difference from rounding
    // would not pass.
    EXPECT_GT(heights[1], heights[0] + 50);
}

// Whatever cannot be shown is left out without failing: no value, an empty dictionary or a plain
// text gives no section, and a dictionary loses only its bad entries. In the last case two titles
// go in, one holds the number 3, and one section remains.
TEST_F(ServiceGuide, NoServiceInformationGivesAnEmptyList)
{
    struct Case {
        const char* what;
        Value info;
        long sections;
    };
    const Case cases[] = {
        { "none", Value(), 0 },
        { "empty", Value::makeDictionary(), 0 },
        { "not a dictionary", Value("酒店"), 0 },
        { "a text that is no string", Value::makeDictionary({ { "交通指引", "地铁" }, { "住宿安排", int64_t(3) } }), 1 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto screen = open(c.info);
        EXPECT_EQ(screen->tableView.lock()->numberOfSections(), c.sections);
        // The fold flags must match the sections in number, since there is one flag for each card.
        EXPECT_EQ(screen->statusArray.size(), size_t(c.sections));
    }
}

} // namespace
