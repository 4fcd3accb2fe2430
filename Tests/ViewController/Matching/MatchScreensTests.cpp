// The three match screens as a person uses them against the stand-in: the matching home's cards
// and buttons, the direct match with its call button, and the group match from its three openers.
#include "MatchingFixture.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Tests/Support/HangGuard.h"
#include "ViewController/Activity/TRActivityMatchViewController.h"
#include "ViewController/Activity/TRDirectMatchCells.h"
#include "ViewController/Activity/TRDirectMatchViewController.h"
#include "ViewController/Activity/TRMatchCell.h"
#include "ViewController/Activity/TRMatchHeaderCell.h"
#include "ViewController/Activity/TRMatchViewController.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Contact/TRContactsViewController.h"

namespace {

// One match between a fixed host and a guest numbered n: record(2, 99) names the guest "会员2" with
// the id "u102". The lines in infos count from 1, and infos = 0 gives an empty array rather than
// no key.
Value record(int n, int64_t score, int infos = 1, const std::string& phone = "13900000002")
{
    Value lines = Value::makeArray();
    for (int i = 0; i < infos; ++i)
        lines.append("共同点" + std::to_string(i + 1));
    return Value::makeDictionary({ { "name1", "张伟" }, { "name2", "会员" + std::to_string(n) }, { "score", score },
        { "userFace1", "" }, { "userFace2", "" }, { "userId1", "u001" }, { "userId2", "u" + std::to_string(100 + n) },
        { "phone1", "13800000001" }, { "phone2", phone }, { "infos", lines } });
}

// Scores fall by one from the first, so the list is already in ranking order: records(3) gives 90,
// 89 and 88 for guests 0, 1 and 2. A count of 0 gives an empty array.
Value records(int count, int64_t firstScore = 90)
{
    Value list = Value::makeArray();
    for (int n = 0; n < count; ++n)
        list.append(record(n, firstScore - n));
    return list;
}

// Compares the underlying CGImage pointers, not pixels, so it relies on imageNamed giving the same
// bitmap each time for a name. A missing image on either side counts as different, so two nulls do
// not match.
bool sameImage(const std::shared_ptr<UIImage>& shown, const char* name)
{
    auto named = UIImage::imageNamed(name);
    return shown && named && shown->CGImage() == named->CGImage();
}

// Which card slice a background is: "top", "content", "bottom" or "?".
std::string slice(const std::shared_ptr<UIImage>& image)
{
    // The common prefix is cut from the name that matches, so "bg_paper_card_top" becomes "top".
    // The short names keep the expected lists below readable, and the "?" shows up in a failure
    // message when no slice fits.
    for (const char* name : { "bg_paper_card_top", "bg_paper_card_content", "bg_paper_card_bottom" })
        if (sameImage(image, name))
            return std::string(name).substr(std::string("bg_paper_card_").size());
    return "?";
}

class MatchScreens : public MatchingFixture {
protected:
    // The matching home as the function page opens it: made by class name, bottom bar hidden.
    std::shared_ptr<TRMatchViewController> openHome()
    {
        auto home = std::dynamic_pointer_cast<TRMatchViewController>(ClassRegistry::make("TRMatchViewController"));
        EXPECT_TRUE(home);
        home->setHidesBottomBarWhenPushed(true);
        pushOverRoot(home);
        return home;
    }
    // Waits until the screen has no request open, and gives false if the hang guard runs out
    // first. A screen that has not asked yet also has none open, so call it only after the screen
    // has appeared.
    template <typename Screen>
    bool replied(const std::shared_ptr<Screen>& screen)
    {
        if (!driver.pumpUntil([&] { return screen->allRequests().empty(); }, hangGuardSeconds))
            return false;
        // The HUD fades out before the rows take touches again.
        driver.advance(1);
        driver.settle();
        return true;
    }
    // Brings the row to the middle and settles before asking for its cell, since a row out of
    // sight has none. The result is null if the row holds another kind of cell, as the home's row
    // 0 does.
    std::shared_ptr<TRMatchCell> card(const std::shared_ptr<UITableView>& table, long section, long row)
    {
        table->scrollToRowAtIndexPath(NSIndexPath { section, row }, UITableViewScrollPositionMiddle, false);
        driver.settle();
        return std::dynamic_pointer_cast<TRMatchCell>(table->cellForRowAtIndexPath(NSIndexPath { section, row }));
    }
};

// The first card takes the top slice, the last the bottom one and those between the content slice.
// A single card is both first and last, and there the top slice wins.
TEST_F(MatchScreens, HomeCardsTakeTheirSliceByPosition)
{
    struct Case {
        int matches;
        std::vector<std::string> slices;
    };
    const Case cases[] = {
        { 0, {} },
        { 1, { "top" } },
        { 2, { "top", "bottom" } },
        { 5, { "top", "content", "content", "content", "bottom" } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.matches);
        // Set before the screen opens, because the home asks for its matches as it appears.
        matchingStandIn().setReplyBody("/app/feature/topmatch", records(c.matches));
        auto home = openHome();
        ASSERT_TRUE(replied(home));
        auto requests = requestsTo("/app/feature/topmatch");
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().params["count"], "5");
        auto table = home->tableView;
        // Row 0 is the header with the buttons, so the cards start at row 1 and five matches make
        // six rows.
        ASSERT_EQ(table->numberOfRowsInSection(0), c.matches + 1);
        EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath { 0, 0 }).size.height, 168);
        auto header = std::dynamic_pointer_cast<TRMatchHeaderCell>(table->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
        ASSERT_TRUE(header);
        // The home is cast to the delegate type so that both sides of the comparison are pointers
        // of the same type. Without this link the header's buttons would have nobody to tell.
        EXPECT_EQ(header->delegate.lock(), std::dynamic_pointer_cast<TRMatchHeaderCellDelegate>(home));
        for (int r = 1; r <= c.matches; ++r) {
            EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath { 0, r }).size.height, 62);
            auto cell = card(table, 0, r);
            ASSERT_TRUE(cell);
            // Rows count from 1 and the expected slices from 0, hence r - 1. The guest's number is
            // shifted in the same way: row 1 shows "会员0".
            EXPECT_EQ(slice(cell->backgroundImage), c.slices[size_t(r - 1)]) << "row " << r;
            // Type 0 is the home's form of the shared cell, with the first name shown and the rank
            // image hidden. The group match uses type 1, where both are the other way round.
            EXPECT_EQ(cell->cellType, 0u);
            EXPECT_FALSE(cell->firstUsernameLabel.lock()->isHidden());
            EXPECT_EQ(cell->secondUsernameLabel.lock()->text(), "会员" + std::to_string(r - 1));
            EXPECT_TRUE(cell->sortImageView->isHidden());
        }
        EXPECT_EQ(shownHUDs(), 0u);
        matchingStandIn().clearFaults();
        matchingStandIn().clearRequests();
    }
}

// A header text longer than its label's width wraps within the label instead of ending in "…".
TEST_F(MatchScreens, TheHomeHeadersLongTextWraps)
{
    // The header is loaded straight from its nib, since only its labels are measured and no screen
    // or reply is needed.
    auto header = UINib::firstObject<TRMatchHeaderCell>(UINib::loadNibNamed("TRMatchHeaderCell", nullptr));
    ASSERT_TRUE(header);
    size_t wrapped = 0;
    for (auto& view : header->contentView()->subviews()) {
        auto label = std::dynamic_pointer_cast<UILabel>(view);
        // Labels limited to one line cannot wrap and are passed over. A limit of 0, which in UIKit
        // means no limit, stays in.
        if (!label || label->numberOfLines() == 1)
            continue;
        // Measures the text as a single line in a space so wide that it is not cut. If that width
        // fits the label, wrapping plays no part and the label is skipped.
        CGRect oneLine = label->textRectForBounds(CGRectMake(0, 0, 1e4, 1e4), 1);
        if (oneLine.size.width <= label->bounds().size.width)
            continue;
        ++wrapped;
        CGRect shown = label->textRectForBounds(label->bounds(), label->numberOfLines());
        // Two lines are about twice as high as one, so a factor of 1.5 tells wrapped text from a
        // single shortened line without depending on exact font metrics.
        EXPECT_GT(shown.size.height, 1.5 * oneLine.size.height) << label->text();
    }
    // Makes sure that a label was measured at all; if none were too long, the loop would pass
    // without checking anything.
    EXPECT_EQ(wrapped, 1u);
}

// The perfect badge belongs to exactly 100. The neighbours on both sides are tried, so 101 shows
// that a higher score does not count as perfect either.
TEST_F(MatchScreens, OnlyAPerfectScoreShowsThePerfectBadge)
{
    Value list = Value::makeArray({ record(1, 100), record(2, 99), record(3, 101) });
    // Elements that are no records are skipped.
    list.append("not a record");
    list.append(Value(nullptr));
    list.append(int64_t(7));
    matchingStandIn().setReplyBody("/app/feature/topmatch", list);
    auto home = openHome();
    ASSERT_TRUE(replied(home));
    // Six elements went in, and the text, the null and the number were dropped without shifting or
    // spoiling the three records.
    ASSERT_EQ(home->topMatchs.size(), 3u);
    const char* badges[] = { "bg_match_perfect_small.png", "bg_match_score_small.png", "bg_match_score_small.png" };
    const char* scores[] = { "100", "99", "101" };
    for (int r = 1; r <= 3; ++r) {
        auto cell = card(home->tableView, 0, r);
        ASSERT_TRUE(cell);
        EXPECT_TRUE(sameImage(cell->matchImageView.lock()->image(), badges[r - 1])) << r;
        EXPECT_EQ(cell->scoreLabel.lock()->text(), scores[r - 1]);
    }
}

// The one request per screen counts as used even when the device is offline. hasRequestData turns
// true although nothing was sent, and this is why the later appearance online stays silent.
TEST_F(MatchScreens, HomeSendsNothingOfflineAndAskesOncePerScreen)
{
    reachable = false;
    auto home = openHome();
    driver.settle();
    EXPECT_TRUE(home->hasRequestData());
    EXPECT_TRUE(home->allRequests().empty());
    EXPECT_EQ(shownHUDs(), 0u);
    // Just the header row: with no reply there are no cards.
    EXPECT_EQ(home->tableView->numberOfRowsInSection(0), 1);

    // Back online, the same screen still does not ask again: once per screen.
    reachable = true;
    // Pushing another screen and popping it makes the home appear a second time, which is the
    // moment when it could ask again.
    auto other = UIViewController::make();
    navigation->pushViewController(other, false);
    driver.settle();
    navigation->popViewControllerAnimated(false);
    driver.settle();
    ASSERT_TRUE(quiet());
    EXPECT_TRUE(requestsTo("/app/feature/topmatch").empty());
}

// Starts from a good list of two, then refreshes with a reply of the wrong type and with one that
// is not JSON. Both must leave the old cards in place, so the table keeps its header and two rows.
TEST_F(MatchScreens, AFailureHidesTheHUDKeepsTheListAndShowsNoAlert)
{
    matchingStandIn().setReplyBody("/app/feature/topmatch", records(2));
    auto home = openHome();
    ASSERT_TRUE(replied(home));
    ASSERT_EQ(home->topMatchs.size(), 2u);

    for (auto body : { DevServerFault::Body::WrongType, DevServerFault::Body::NotJSON }) {
        matchingStandIn().clearFaults();
        DevServerFault fault;
        fault.body = body;
        matchingStandIn().setFault("/app/feature/topmatch", fault);
        // Refreshes by a direct call because the home asks by itself only once. The HUD is counted
        // right after, before the reply has been waited for.
        home->refreshData();
        EXPECT_EQ(shownHUDs(), 1u);
        ASSERT_TRUE(replied(home));
        EXPECT_EQ(shownHUDs(), 0u);
        EXPECT_EQ(home->topMatchs.size(), 2u);
        EXPECT_EQ(home->tableView->numberOfRowsInSection(0), 3);
        EXPECT_TRUE(UIAlertView::log().empty());
    }
}

// The reply is delayed by 300 ms so that the home can go while its request is still open. The
// inner block ends the test's own strong pointer; from then on only the weak one is left to tell
// whether the screen was freed.
TEST_F(MatchScreens, ALateReplyForAGoneHomeIsDropped)
{
    std::weak_ptr<TRMatchViewController> gone;
    {
        DevServerFault slow;
        slow.delayMilliseconds = 300;
        matchingStandIn().setFault("/app/feature/topmatch", slow);
        auto home = openHome();
        gone = home;
        ASSERT_EQ(home->allRequests().size(), 1u);
        // The new root and the reset of navigation let go of the other owners of the home. If one
        // of them stayed, the screen would live on and the check for expiry would fail.
        driver.setRootViewController(UIViewController::make());
        navigation.reset();
    }
    driver.settle();
    // The open request must not keep the screen alive, so the home is gone while its reply may
    // still be on the way.
    EXPECT_TRUE(gone.expired());
    ASSERT_TRUE(quiet());
    driver.settle();
    EXPECT_TRUE(UIAlertView::log().empty());
}

// Follows the picker through an empty submit and one with a chosen member. The home notes with
// shouldGoDirect that a direct match is due, and the flag must be false again after either path,
// or a later appearance could open the screen once more.
TEST_F(MatchScreens, TheDirectButtonOpensThePickerAndTheChosenMemberOnce)
{
    matchingStandIn().setReplyBody("/app/feature/topmatch", records(1));
    auto home = openHome();
    ASSERT_TRUE(replied(home));
    auto header = std::dynamic_pointer_cast<TRMatchHeaderCell>(home->tableView->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
    ASSERT_TRUE(header);
    ASSERT_TRUE(driver.tap(header->directMatchButton.lock()));
    auto picker = shownPicker();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->enableSingleSelection);
    EXPECT_FALSE(picker->enableSearch);
    EXPECT_FALSE(picker->trSearchBar) << "no search";
    EXPECT_TRUE(picker->enableSelect && picker->enableToolbar && picker->enableBack && picker->enableFavourite);
    EXPECT_FALSE(picker->enableGroup || picker->enableTabbar || picker->enableTargetGroup || picker->enableFavouriteOnly);

    // An empty submit: the picker pops back and nothing opens.
    ASSERT_TRUE(submitPicker(picker));
    EXPECT_EQ(navigation->topViewController(), home);
    EXPECT_FALSE(home->shouldGoDirect());
    EXPECT_TRUE(requestsTo("/app/feature/match").empty());

    // A chosen member: the picker pops back first, then the direct match opens once, with them.
    ASSERT_TRUE(driver.tap(header->directMatchButton.lock()));
    picker = shownPicker();
    ASSERT_TRUE(picker);
    // The id of the ticked contact is kept so that both the opened screen and the request it sends
    // can be compared with the person chosen.
    std::string chosen = tickFirstContact(picker);
    ASSERT_FALSE(chosen.empty());
    ASSERT_EQ(picker->selectedUsers->size(), 1u);
    ASSERT_TRUE(submitPicker(picker));
    auto direct = std::dynamic_pointer_cast<TRDirectMatchViewController>(navigation->topViewController());
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->userID, chosen);
    EXPECT_EQ(navigation->viewControllers().size(), 3u) << "root, home, direct match: the picker is gone";
    EXPECT_FALSE(home->shouldGoDirect());
    ASSERT_TRUE(quiet());
    auto asked = requestsTo("/app/feature/match");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].params["userId"], chosen);
    navigation->popViewControllerAnimated(false);
    driver.settle();
    EXPECT_EQ(navigation->topViewController(), home);
    // The later appearance reloads without asking again or opening anything.
    EXPECT_EQ(requestsTo("/app/feature/topmatch").size(), 1u);
    EXPECT_EQ(navigation->topViewController(), home);
}

// A match over all members is a GET without a userId, unlike the one from an activity, which posts
// its ids.
TEST_F(MatchScreens, TheGroupButtonOpensTheMatchOverAllMembersWithItsCaption)
{
    auto home = openHome();
    ASSERT_TRUE(replied(home));
    DevServerFault slow;
    // The reply is held back for 1000 ms so that the HUD is still up when its caption is read. The
    // delay is set only now, after the home has loaded, and concerns just the address that the
    // group match asks.
    slow.delayMilliseconds = 1000;
    matchingStandIn().setFault("/app/feature/match", slow);
    auto header = std::dynamic_pointer_cast<TRMatchHeaderCell>(home->tableView->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
    ASSERT_TRUE(driver.tap(header->groupMatchButton.lock()));
    driver.advance(0.5);
    driver.settle();
    auto group = std::dynamic_pointer_cast<TRActivityMatchViewController>(navigation->topViewController());
    ASSERT_TRUE(group);
    EXPECT_FALSE(group->isFromActivity());
    EXPECT_FALSE(group->isFirstMatch());
    auto hud = HDProgressHUD::HUDForView(hudView());
    ASSERT_TRUE(hud);
    EXPECT_EQ(hud->labelText(), "系统为您努力匹配中...");
    ASSERT_TRUE(replied(group));
    auto sent = requestsTo("/app/feature/match");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    // Asks with count rather than by subscript, since reading a missing key by subscript would
    // give an empty text and hide the difference between absent and empty.
    EXPECT_EQ(sent[0].params.count("userId"), 0u);
    EXPECT_EQ(sent[0].params["count"], "5");
    EXPECT_EQ(group->tableView.lock()->numberOfSections(), 1) << "no note row when not a first match";
    // Pushed, "返回" pops.
    ASSERT_TRUE(driver.tapText("返回"));
    driver.settle();
    EXPECT_EQ(navigation->topViewController(), home);
}

// ---- Direct match ----

class DirectMatch : public MatchScreens {
protected:
    // A direct match starts either from a member's id, which it looks up on appearing, or from a
    // record it already has. Both fields are set before the push because the screen decides on
    // appearance whether to ask.
    std::shared_ptr<TRDirectMatchViewController> openDirect(const std::string& userID, std::shared_ptr<MatchLocal> match = nullptr)
    {
        auto direct = TRDirectMatchViewController::make();
        direct->userID = userID;
        direct->match = std::move(match);
        pushOverRoot(direct);
        return direct;
    }
    std::shared_ptr<TRDirectMatchHeaderCell> headerCell(const std::shared_ptr<TRDirectMatchViewController>& direct)
    {
        return std::dynamic_pointer_cast<TRDirectMatchHeaderCell>(direct->tableView.lock()->cellForRowAtIndexPath(NSIndexPath { 0, 0 }));
    }
};

// With several records in the reply the last one is shown, by position and not by score: the
// record with 70 wins over the one with 80.
TEST_F(DirectMatch, AsksOnEveryAppearanceAndShowsTheLastRecord)
{
    matchingStandIn().setReplyBody("/app/feature/match", Value::makeArray({ record(1, 80, 1), record(2, 70, 3) }));
    auto direct = openDirect("u003");
    ASSERT_TRUE(replied(direct));
    auto sent = requestsTo("/app/feature/match");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].params["userId"], "u003");
    EXPECT_EQ(sent[0].params["count"], "5");
    ASSERT_TRUE(direct->match);
    EXPECT_EQ(direct->match->name2, "会员2");
    EXPECT_EQ(TRScreenChrome::titleLabel(*direct)->text(), "定向匹配结果");

    // A second appearance asks again; an empty reply keeps the record.
    matchingStandIn().setReplyBody("/app/feature/match", Value::makeArray());
    // Covering and uncovering the screen gives the second appearance, and with it the second
    // request. Its empty array offers no last record, so the one from before must remain.
    navigation->pushViewController(UIViewController::make(), false);
    driver.settle();
    navigation->popViewControllerAnimated(false);
    driver.settle();
    ASSERT_TRUE(replied(direct));
    EXPECT_EQ(requestsTo("/app/feature/match").size(), 2u);
    EXPECT_EQ(direct->match->name2, "会员2");
}

// Section 0 holds the one row with the two members, section 1 a row for each line. The title and
// the closing piece of the detail card are the section's header and footer views, so they do not
// count as rows, and with no lines both are still there.
TEST_F(DirectMatch, TheDetailCardHoldsOneRowPerLineBetweenItsHeaderAndFooter)
{
    for (int lines : { 0, 1, 3 }) {
        SCOPED_TRACE(lines);
        auto direct = openDirect("", MatchLocal::initWithJsonObject(record(1, 60, lines)));
        auto table = direct->tableView.lock();
        ASSERT_EQ(table->numberOfSections(), 2);
        EXPECT_EQ(table->numberOfRowsInSection(0), 1);
        EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath { 0, 0 }).size.height, 203);
        EXPECT_EQ(table->numberOfRowsInSection(1), lines);
        EXPECT_EQ(table->rectForHeaderInSection(1).size.height, 40);
        ASSERT_TRUE(table->headerViewForSection(1));
        EXPECT_TRUE(driver.find<UILabel>([](UILabel& l) { return l.text() == "匹配详情"; }, table->headerViewForSection(1)));
        ASSERT_TRUE(table->footerViewForSection(1));
        for (int r = 0; r < lines; ++r) {
            auto line = std::dynamic_pointer_cast<TRDirectMatchCell>(table->cellForRowAtIndexPath(NSIndexPath { 1, r }));
            ASSERT_TRUE(line);
            EXPECT_EQ(line->matchDesLabel.lock()->text(), "共同点" + std::to_string(r + 1));
            EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath { 1, r }).size.height, 38);
        }
    }
    // Opened with a record and no member it sends nothing.
    ASSERT_TRUE(quiet());
    EXPECT_TRUE(requestsTo("/app/feature/match").empty());
}

// At 100 the badge takes the place of the number. A score of 0 is still a score, so its number is
// shown.
TEST_F(DirectMatch, APerfectScoreHidesTheNumber)
{
    struct Case {
        int64_t score;
        bool numberShown;
        const char* badge;
    };
    for (auto c : { Case { 100, false, "bg_match_perfect" }, Case { 99, true, "bg_match_score" }, Case { 0, true, "bg_match_score" } }) {
        auto direct = openDirect("", MatchLocal::initWithJsonObject(record(1, c.score)));
        auto header = headerCell(direct);
        ASSERT_TRUE(header);
        EXPECT_EQ(!header->scoreLabel.lock()->isHidden(), c.numberShown) << c.score;
        EXPECT_TRUE(sameImage(header->matchScoreImageView.lock()->image(), c.badge)) << c.score;
        if (c.numberShown) {
            EXPECT_EQ(header->scoreLabel.lock()->text(), std::to_string(c.score));
        }
        EXPECT_EQ(header->hostUserNameLabel.lock()->text(), "张伟");
        EXPECT_EQ(header->guestUserNameLabel.lock()->text(), "会员1");
    }
}

// Digits, "+" and "-" stay as they are, and the other characters in these cases are
// percent-escaped byte by byte, letters included: "x" becomes %78 and the space %20. "电" is three
// bytes in UTF-8 and so becomes %E7%94%B5. An empty number opens no address but shows an alert.
TEST_F(DirectMatch, ThePhoneButtonCallsTheGuestWithAnEscapedNumber)
{
    struct Case {
        const char* phone;
        const char* url; // nullptr: the alert
    };
    const Case cases[] = {
        { "13900000002", "tel://13900000002" },
        { "+86-139 0000", "tel://+86-139%200000" },
        { "139/1?x=1#a", "tel://139%2F1%3F%78%3D1%23%61" },
        { "电话", "tel://%E7%94%B5%E8%AF%9D" },
        { "", nullptr },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.phone);
        UIAlertView::clearLog();
        // The application's list of opened addresses grows over the whole run, so each case
        // compares with the length before its own tap.
        size_t opened = UIApplication::sharedApplication()->openedURLs().size();
        auto direct = openDirect("", MatchLocal::initWithJsonObject(record(1, 70, 1, c.phone)));
        auto header = headerCell(direct);
        ASSERT_TRUE(header);
        ASSERT_TRUE(driver.tap(header->takePhoneButton.lock()));
        auto& urls = UIApplication::sharedApplication()->openedURLs();
        if (c.url) {
            ASSERT_EQ(urls.size(), opened + 1);
            EXPECT_EQ(urls.back(), c.url);
            EXPECT_TRUE(UIAlertView::log().empty());
        } else {
            EXPECT_EQ(urls.size(), opened);
            ASSERT_EQ(UIAlertView::log().size(), 1u);
            EXPECT_EQ(UIAlertView::log()[0]->title(), "信息");
            EXPECT_EQ(UIAlertView::log()[0]->message(), "未能查询到对方电话，无法联系。");
            EXPECT_EQ(UIAlertView::log()[0]->buttonTitleAtIndex(0), "确定");
            // The alert is closed so that it does not lie over the screen of whatever runs next.
            driver.tapAlertButton("确定");
        }
    }
}

// The zoomed portrait is recognised by an additional view directly on the window, so the number of
// its subviews is taken before the tap.
TEST_F(DirectMatch, APortraitTapZoomsIt)
{
    auto direct = openDirect("", MatchLocal::initWithJsonObject(record(1, 70)));
    auto header = headerCell(direct);
    ASSERT_TRUE(header);
    size_t before = driver.window()->subviews().size();
    auto host = header->hostAvatarImageView.lock();
    ASSERT_TRUE(driver.tap(host));
    driver.settle();
    EXPECT_GT(driver.window()->subviews().size(), before) << "the zoomed portrait lies over the window";
}

// ---- Group match ----

class GroupMatch : public MatchScreens { };

// The ids go out as a JSON array in the order given. An activity without joined members still
// sends its request, with the body "[]", and ends with an empty list.
TEST_F(GroupMatch, FromAnActivityItPostsTheJoinedMembers)
{
    struct Case {
        std::vector<std::string> ids;
        const char* body;
    };
    for (auto& c : { Case { { "u002", "u003", "u004" }, "[\"u002\",\"u003\",\"u004\"]" }, Case { {}, "[]" } }) {
        matchingStandIn().clearRequests();
        auto group = TRActivityMatchViewController::make();
        group->setIsFromActivity(true);
        group->setCandidateUserIDs(c.ids);
        pushOverRoot(group);
        ASSERT_TRUE(replied(group));
        auto sent = requestsTo("/app/feature/match");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].body, c.body);
        EXPECT_FALSE(sent[0].headers["Cookie"].empty());
        size_t pairs = c.ids.size() * (c.ids.size() - (c.ids.empty() ? 0 : 1)) / 2;
        EXPECT_EQ(group->topMatchs.size(), pairs);
        EXPECT_EQ(group->tableView.lock()->numberOfSections(), 1);
    }
}

// Seven cards are two more than there are badges, so rows 0 to 4 show img_match_no1 to
// img_match_no5 and rows 5 and 6 show none.
TEST_F(GroupMatch, RanksCarryBadgesUpToTheFifthAndACardOpensItsRecord)
{
    matchingStandIn().setReplyBody("/app/feature/match", records(7));
    auto group = TRActivityMatchViewController::make();
    pushOverRoot(group);
    ASSERT_TRUE(replied(group));
    auto table = group->tableView.lock();
    ASSERT_EQ(table->numberOfRowsInSection(0), 7);
    for (int r = 0; r < 7; ++r) {
        auto cell = card(table, 0, r);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->cellType, 1u);
        EXPECT_FALSE(cell->sortImageView->isHidden());
        EXPECT_TRUE(cell->firstUsernameLabel.lock()->isHidden());
        EXPECT_EQ(cell->matchImageViewCenterAlignment->constant(), -30);
        EXPECT_EQ(cell->firstAvaterImageViewHorizonSpace->constant(), 10);
        if (r < 5) {
            EXPECT_TRUE(sameImage(cell->sortImageView->image(), ("img_match_no" + std::to_string(r + 1) + ".png").c_str())) << r;
        } else {
            // The rank view stays visible but must be empty. Table cells are reused, so a badge
            // left over from an earlier row would show up here.
            EXPECT_FALSE(cell->sortImageView->image()) << r;
        }
        EXPECT_EQ(slice(cell->backgroundImage), r == 0 ? "top" : r == 6 ? "bottom" : "content");
    }
    auto third = card(table, 0, 2);
    driver.advance(1);
    ASSERT_TRUE(driver.tap(third));
    driver.settle();
    auto direct = std::dynamic_pointer_cast<TRDirectMatchViewController>(navigation->topViewController());
    ASSERT_TRUE(direct);
    // The direct match gets the very record object of the tapped card, and no userID. With the id
    // empty it has nobody to ask about, which is why the request count below stays at 1.
    EXPECT_EQ(direct->match, group->topMatchs[2]);
    EXPECT_TRUE(direct->userID.empty());
    ASSERT_TRUE(quiet());
    EXPECT_EQ(requestsTo("/app/feature/match").size(), 1u) << "the direct match opened with a record asks nothing";
}

// For these tests the group match lies in a presented navigation controller, so "返回" has no screen
// to pop to and has to dismiss the whole presentation.
class FirstMatch : public MatchScreens {
protected:
    // Presented as the sign-in screen does: the root of a new navigation controller over the tab bar.
    std::shared_ptr<TRActivityMatchViewController> present()
    {
        // Each call sets a new root, so a test that presents several times starts every round
        // without a presentation left from the one before.
        root = UIViewController::make();
        driver.setRootViewController(root);
        driver.settle();
        auto group = TRActivityMatchViewController::make();
        group->setIsFirstMatch(true);
        // Only the presentation holds the navigation controller; the test keeps no pointer to it.
        // Once dismissed, the group match can be freed as soon as the caller lets go of it.
        root->presentViewController(UINavigationController::withRootViewController(group), true);
        driver.advance(1);
        driver.settle();
        return group;
    }
    std::shared_ptr<UIViewController> root;
};

// The note is a second section with a single row and depends on the loading having succeeded, not
// on the number of cards: with an empty reply section 0 has no rows and the note is still there
// with the same text.
TEST_F(FirstMatch, ShowsTheNoteUnderTheCardsAndReturnDismisses)
{
    for (int count : { 3, 0 }) {
        SCOPED_TRACE(count);
        matchingStandIn().setReplyBody("/app/feature/match", records(count));
        auto group = present();
        ASSERT_TRUE(replied(group));
        auto table = group->tableView.lock();
        ASSERT_EQ(table->numberOfSections(), 2);
        EXPECT_EQ(table->numberOfRowsInSection(0), count);
        ASSERT_EQ(table->numberOfRowsInSection(1), 1);
        auto note = table->cellForRowAtIndexPath(NSIndexPath { 1, 0 });
        ASSERT_TRUE(note);
        EXPECT_EQ(note->textLabel()->text(), "我们发现以上五位会员与您匹配相似度很高。");
        EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath { 1, 0 }).size.height, 62);
        // The note opens nothing.
        driver.advance(1);
        ASSERT_TRUE(driver.tap(note));
        driver.settle();
        EXPECT_EQ(group->navigationController()->topViewController(), group);
        ASSERT_TRUE(driver.tapText("返回"));
        driver.advance(1);
        driver.settle();
        EXPECT_FALSE(root->presentedViewController());
    }
}

// Closing the screen must take its HUD away and free it although the request is still open. The
// block limits the life of the test's strong pointer, so that the weak one can show the screen has
// gone.
TEST_F(FirstMatch, ClosedBeforeItsReplyItLeavesNoHUDAndDropsTheReply)
{
    DevServerFault slow;
    slow.delayMilliseconds = 300;
    matchingStandIn().setFault("/app/feature/match", slow);
    std::weak_ptr<TRActivityMatchViewController> gone;
    {
        auto group = present();
        gone = group;
        ASSERT_EQ(group->allRequests().size(), 1u);
        EXPECT_EQ(shownHUDs(), 1u);
        group->back();
        driver.advance(1);
        driver.settle();
    }
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(shownHUDs(), 0u);
    ASSERT_TRUE(quiet());
    driver.settle();
    // Counted a second time after the reply has had its chance to arrive, since a late reply must
    // not bring a HUD back.
    EXPECT_EQ(shownHUDs(), 0u);
}

// A failed request ends the wait but leaves finishLoading false, and the note's section hangs on
// that. So there is one section here, where an empty but successful reply gives two.
TEST_F(FirstMatch, AFailedMatchShowsNoNote)
{
    DevServerFault fault;
    fault.httpStatus = 500;
    matchingStandIn().setFault("/app/feature/match", fault);
    auto group = present();
    ASSERT_TRUE(replied(group));
    EXPECT_FALSE(group->finishLoading());
    EXPECT_EQ(group->tableView.lock()->numberOfSections(), 1);
    driver.advance(1);
    EXPECT_EQ(shownHUDs(), 0u);
    EXPECT_TRUE(UIAlertView::log().empty());
}

} // namespace
