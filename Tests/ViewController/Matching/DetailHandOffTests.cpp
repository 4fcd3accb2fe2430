// The activity detail's card opens this family's screens with what it shows: the sponsors and the
// service guide with the stored activity (the seeded lists reach their rows), and the group match
// among the activity's joined members (a POST of their ids, the ranked cards from the reply).
#include "MatchingFixture.h"

#include "DataModel/Activity.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/UIKit/UILabel.h"
#include "Tests/Support/HangGuard.h"
#include "ViewController/Activity/TRActivityDetailCell.h"
#include "ViewController/Activity/TRActivityDetailViewController.h"
#include "ViewController/Activity/TRActivityMatchViewController.h"
#include "ViewController/Activity/TRActivityServiceInfoViewController.h"
#include "ViewController/Activity/TRActivitySponsorCells.h"
#include "ViewController/Activity/TRActivitySponsorInfoViewController.h"
#include "ViewController/Common/TRCommentThread.h"

#include <algorithm>
#include <set>

namespace {

// The tests open a detail first and then tap its card. The opened screen is kept in the fixture
// because tapCardButton reads its table, so openDetail has to run before it.
class DetailHandOff : public MatchingFixture {
protected:
    // Sets the id, the history flag and the bottom bar before the push, so they are in place when
    // the screen appears, then waits for its loading to end.
    std::shared_ptr<TRActivityDetailViewController> openDetail(const std::string& id, bool history)
    {
        detail = TRActivityDetailViewController::make();
        detail->setActivityID(id);
        detail->setIsHistory(history);
        detail->setHidesBottomBarWhenPushed(true);
        pushOverRoot(detail);
        // The comment thread keeps its own list of requests, so both lists must be empty before
        // the screen counts as loaded.
        bool done = driver.pumpUntil([&] { return detail->allRequest().empty() && detail->commentThread()->allRequests().empty(); }, hangGuardSeconds);
        driver.advance(1);
        driver.settle();
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
        // cannot stand in a function that returns one.
        EXPECT_TRUE(done);
        EXPECT_TRUE(detail->activity());
        return detail;
    }
    // Taps one of the card's buttons and answers the screen it pushed.
    template <typename Screen>
    std::shared_ptr<Screen> tapCardButton(std::shared_ptr<UIButton> (TRActivityDetailCell::*button)() const)
    {
        auto card = std::dynamic_pointer_cast<TRActivityDetailCell>(detail->tableView()->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
        // The button is passed as a pointer to a member function, and std::shared_ptr has no ->*
        // operator, hence the raw pointer. A missing card or a tap that does not land gives null,
        // which the tests assert on.
        if (!card || !driver.tap((card.get()->*button)()))
            return nullptr;
        driver.advance(0.6);
        driver.settle();
        // The cast also checks the destination: if another kind of screen is on top, or the detail
        // still is, the result is null.
        return std::dynamic_pointer_cast<Screen>(navigation->topViewController());
    }
    void backToDetail()
    {
        navigation->popToViewController(detail, false);
        driver.settle();
    }
    std::shared_ptr<TRActivityDetailViewController> detail;
};

TEST_F(DetailHandOff, TheSponsorButtonShowsTheActivitysSponsors)
{
    openDetail("act009", true);
    auto sponsors = tapCardButton<TRActivitySponsorInfoViewController>(&TRActivityDetailCell::sponsorInfoButton);
    ASSERT_TRUE(sponsors);
    // Compares the pointers, so the sponsor screen must hold the very activity object of the
    // detail and not an equal one.
    EXPECT_EQ(sponsors->activity, detail->activity());
    auto table = sponsors->tableView.lock();
    ASSERT_EQ(table->numberOfRowsInSection(0), 5) << "three diamond sponsors";
    ASSERT_EQ(table->numberOfRowsInSection(1), 6) << "four ordinary sponsors";
    // Collected in a set, so the order of the rows is free. A row that is no sponsor cell adds no
    // name, and the comparison below then fails for the missing one.
    std::set<std::string> names;
    for (long r = 1; r <= 3; ++r)
        if (auto row = std::dynamic_pointer_cast<TRActivitySponsorCell>(table->cellForRowAtIndexPath(NSIndexPath { 0, r })))
            names.insert(row->nameLabel.lock()->text());
    EXPECT_EQ(names, (std::set<std::string> { "华东实业有限公司", "远航科技股份有限公司", "金石投资集团" }));
    ASSERT_TRUE(quiet());
}

TEST_F(DetailHandOff, TheServiceButtonShowsTheActivitysGuide)
{
    openDetail("act002", false);
    auto guide = tapCardButton<TRActivityServiceInfoViewController>(&TRActivityDetailCell::serviceInfoButton);
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->activity, detail->activity());
    // A set forgets order and repeats, so a title listed twice would pass here; the count of 5
    // sections below catches that.
    std::set<std::string> titles(guide->serviceTitles.begin(), guide->serviceTitles.end());
    EXPECT_EQ(titles, (std::set<std::string> { "交通指引", "住宿安排", "餐饮", "着装要求", "注意事项" }));
    EXPECT_EQ(guide->tableView.lock()->numberOfSections(), 5);
    ASSERT_TRUE(quiet());
}

// The ids posted must be exactly the keys of the activity's joined members, compared as sets
// because their order in the request does not matter.
TEST_F(DetailHandOff, TheMatchButtonMatchesAmongTheJoinedMembers)
{
    openDetail("act002", false);
    auto joined = detail->activity()->joinMembersInfo();
    ASSERT_TRUE(joined.isDictionary());
    std::set<std::string> members;
    for (auto& [id, value] : *joined.dictionary())
        members.insert(id);
    // A match needs a pair, so a seeded activity with fewer than two members would make the test
    // pointless.
    ASSERT_GE(members.size(), 2u);
    // Forgets what the detail itself asked, so the single request counted below stems from the
    // tap.
    matchingStandIn().clearRequests();
    auto group = tapCardButton<TRActivityMatchViewController>(&TRActivityDetailCell::matchButton);
    ASSERT_TRUE(group);
    EXPECT_TRUE(group->isFromActivity());
    // An empty request list alone could also mean that nothing was sent yet. Asking for an arrived
    // request as well makes sure the wait covers the whole exchange.
    ASSERT_TRUE(driver.pumpUntil([&] { return group->allRequests().empty() && !requestsTo("/app/feature/match").empty(); }, hangGuardSeconds));
    auto sent = requestsTo("/app/feature/match");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    auto body = NSJSONSerialization::JSONObjectWithString(sent[0].body, 0);
    // The order of the two conditions matters: the parsed value is read only once parsing is known
    // to have worked.
    ASSERT_TRUE(body.ok() && body.value().isArray());
    std::set<std::string> posted;
    for (auto& id : *body.value().array())
        posted.insert(id.stringValue());
    EXPECT_EQ(posted, members);
    driver.settle();
    EXPECT_EQ(group->tableView.lock()->numberOfSections(), 1) << "no note row from an activity";
    EXPECT_EQ(group->tableView.lock()->numberOfRowsInSection(0), long(group->topMatchs.size()));
    ASSERT_TRUE(quiet());
}

} // namespace
