// The ongoing posters as a person uses them: the carousel on the activities tab, swiping, following
// and joining from the buttons, a poster opening the detail over the tab, and the replies' roads.
#include "ActivityFixture.h"

#include "Platform/Net/SCNetworkReachability.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIStoryboard.h"
#include "Platform/UIKit/UITabBar.h"
#include "Tests/Support/HangGuard.h"
#include "ViewController/Activity/TRActivityCategoryTabBarController.h"
#include "ViewController/Activity/TRActivityDetailViewController.h"
#include "ViewController/Activity/TRActivityMainViewController.h"
#include "Widgets/HDProgressHUD.h"

namespace {

class PosterTests : public ActivityFixture {
protected:
    void SetUp() override
    {
        ActivityFixture::SetUp();
        SCNetworkReachability::setFlagsProviderForTesting(
            [this](const SCNetworkReachability::Target&) -> std::optional<uint32_t> { return reachable ? kSCNetworkReachabilityFlagsReachable : 0u; });
    }
    void TearDown() override
    {
        ActivityFixture::TearDown();
        SCNetworkReachability::setFlagsProviderForTesting(nullptr);
    }
    std::shared_ptr<TRActivityMainViewController> showTab()
    {
        tab = std::dynamic_pointer_cast<TRActivityCategoryTabBarController>(
            UIStoryboard::storyboardWithName("Main_iPhone")->instantiateViewControllerWithIdentifier("TRActivityCategoryTabBarController"));
        EXPECT_TRUE(tab);
        navigation = UINavigationController::withRootViewController(tab);
        driver.setRootViewController(navigation);
        driver.settle();
        return tab->ongoningActivityViewController();
    }
    // Waits for every request of the carousel to be answered and the HUDs to fade.
    bool answered(const std::shared_ptr<TRActivityMainViewController>& carousel)
    {
        bool done = driver.pumpUntil([&] { return carousel->allRequests().empty(); }, hangGuardSeconds);
        driver.advance(1);
        driver.settle();
        return done;
    }
    std::string text(const std::shared_ptr<UILabel>& label) { return label ? label->text() : "?"; }
    // Swipes one page towards later posters; with `rest` the finger stops exactly on the page.
    void swipeLeft(const std::shared_ptr<TRActivityMainViewController>& carousel, bool rest)
    {
        auto scroll = carousel->scrollView();
        CGRect frame = scroll->convertRectToView(scroll->bounds(), nullptr);
        CGFloat y = frame.origin.y + 120;
        if (rest)
            driver.drag(CGPoint { 300, y }, CGPoint { 300 - frame.size.width, y }, false);
        else
            driver.drag(CGPoint { 250, y }, CGPoint { 120, y }, true);
        driver.advance(1);
        driver.settle();
    }

    bool reachable { true };
    std::shared_ptr<TRActivityCategoryTabBarController> tab;
    std::shared_ptr<UINavigationController> navigation;
};

TEST_F(PosterTests, SwipeFollowAndJoinFromTheCarousel)
{
    auto carousel = showTab();
    ASSERT_TRUE(carousel);
    ASSERT_TRUE(answered(carousel));
    ASSERT_EQ(requestsTo("/app/activity/ongoing").size(), 1u);
    EXPECT_EQ(requestsTo("/app/activity/ongoing")[0].params["page"], "1");
    EXPECT_EQ(requestsTo("/app/activity/ongoing")[0].params["size"], "20");
    long n = carousel->activityCount();
    ASSERT_GE(n, 2);
    EXPECT_EQ(text(carousel->pageIndexLabel()), "1/" + std::to_string(n));
    for (auto& object : carousel->ongoingActivitysController()->fetchedObjects())
        EXPECT_FALSE(std::dynamic_pointer_cast<Activity>(object)->isHistory().boolValue());
    // Pages 0 and 1 are made; the rest wait.
    EXPECT_TRUE(carousel->posterViewControllers()[0]);
    EXPECT_TRUE(carousel->posterViewControllers()[1]);
    if (n > 2) {
        EXPECT_FALSE(carousel->posterViewControllers()[2]);
    }

    swipeLeft(carousel, false);
    EXPECT_EQ(carousel->pageIndex(), 1);
    EXPECT_EQ(text(carousel->pageIndexLabel()), "2/" + std::to_string(n));
    auto second = std::dynamic_pointer_cast<Activity>(carousel->ongoingActivitysController()->fetchedObjects()[1]);
    EXPECT_EQ(text(carousel->participateCountLabel()), std::to_string(second->joinMembersInfo().count()));
    size_t followers = second->followMembersArray().count();
    bool following = second->followMembersContainsUserID(DevServer::kDemoUserID);
    EXPECT_EQ(text(carousel->attentionLabel()), following ? "已关注" : "关注");

    // Follow, then follow again: back where it started.
    ASSERT_TRUE(driver.tap(carousel->attentionView()));
    ASSERT_TRUE(answered(carousel));
    ASSERT_EQ(requestsTo("/app/activity/concern").size(), 1u);
    EXPECT_EQ(requestsTo("/app/activity/concern")[0].params["activityId"], second->identifier().stringValue());
    EXPECT_EQ(text(carousel->attentionLabel()), following ? "关注" : "已关注");
    EXPECT_EQ(text(carousel->attentionCountLabel()), std::to_string(following ? followers - 1 : followers + 1));
    ASSERT_TRUE(driver.tap(carousel->attentionView()));
    ASSERT_TRUE(answered(carousel));
    EXPECT_EQ(text(carousel->attentionLabel()), following ? "已关注" : "关注");
    EXPECT_EQ(text(carousel->attentionCountLabel()), std::to_string(followers));

    // Join twice returns.
    bool joined = second->joinMembersContainsUserID(DevServer::kDemoUserID);
    size_t joiners = second->joinMembersInfo().count();
    ASSERT_TRUE(driver.tap(carousel->participateView()));
    ASSERT_TRUE(answered(carousel));
    auto joins = requestsTo("/app/activity/join");
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].params["part"], "[\"上午场\",\"下午场\"]");
    EXPECT_EQ(text(carousel->participateLabel()), joined ? "参加" : "已参加");
    EXPECT_EQ(text(carousel->participateCountLabel()), std::to_string(joined ? joiners - 1 : joiners + 1));
    ASSERT_TRUE(driver.tap(carousel->participateView()));
    ASSERT_TRUE(answered(carousel));
    EXPECT_EQ(text(carousel->participateLabel()), joined ? "已参加" : "参加");
    EXPECT_EQ(text(carousel->participateCountLabel()), std::to_string(joiners));
}

TEST_F(PosterTests, APosterOpensTheDetailOverTheTabAndBackReturnsToThePosters)
{
    auto carousel = showTab();
    ASSERT_TRUE(answered(carousel));
    auto card = carousel->posterViewControllers()[0];
    ASSERT_TRUE(card);
    ASSERT_TRUE(driver.tap(card->posterImageView()));
    driver.settle();
    auto detail = std::dynamic_pointer_cast<TRActivityDetailViewController>(navigation->topViewController());
    ASSERT_TRUE(detail) << "pushed on the tab's outer navigation controller";
    EXPECT_EQ(detail->activityID(), card->activity()->identifier().stringValue());
    EXPECT_FALSE(detail->isHistory());
    EXPECT_TRUE(detail->hidesBottomBarWhenPushed());
    navigation->popViewControllerAnimated(false);
    driver.settle();
    EXPECT_EQ(navigation->topViewController(), tab);
    EXPECT_EQ(tab->selectedIndex(), 0u);
}

// A drag that rests exactly on the next page gets no deceleration: the page still settles and the
// buttons take taps again.
TEST_F(PosterTests, ADragRestingOnAPageBoundarySettlesThePage)
{
    auto carousel = showTab();
    ASSERT_TRUE(answered(carousel));
    swipeLeft(carousel, true);
    EXPECT_EQ(carousel->pageIndex(), 1);
    EXPECT_TRUE(carousel->attentionEnable());
    EXPECT_TRUE(carousel->participateEnable());
    EXPECT_EQ(text(carousel->pageIndexLabel()).substr(0, 2), "2/");
    ASSERT_TRUE(driver.tap(carousel->attentionView()));
    ASSERT_TRUE(answered(carousel));
    EXPECT_EQ(requestsTo("/app/activity/concern").size(), 1u);
    // Undo, so the store stays as seeded for the other tests.
    ASSERT_TRUE(driver.tap(carousel->attentionView()));
    ASSERT_TRUE(answered(carousel));
}

// A follow reply changes the activity it was sent for, even when the member swiped on meanwhile.
TEST_F(PosterTests, AFollowReplyChangesTheActivityItWasSentFor)
{
    auto carousel = showTab();
    ASSERT_TRUE(answered(carousel));
    auto first = std::dynamic_pointer_cast<Activity>(carousel->ongoingActivitysController()->fetchedObjects()[0]);
    auto second = std::dynamic_pointer_cast<Activity>(carousel->ongoingActivitysController()->fetchedObjects()[1]);
    bool firstFollowing = first->followMembersContainsUserID(DevServer::kDemoUserID);
    bool secondFollowing = second->followMembersContainsUserID(DevServer::kDemoUserID);
    DevServerFault slow;
    slow.delayMilliseconds = 300;
    activityStandIn().setFault("/app/activity/concern", slow);
    ASSERT_TRUE(driver.tap(carousel->attentionView()));
    // The HUD covers the window; the carousel settles on the next page under it.
    auto scroll = carousel->scrollView();
    scroll->setContentOffset(CGPoint { scroll->bounds().size.width, 0 });
    carousel->scrollViewDidEndDecelerating(scroll.get());
    ASSERT_EQ(carousel->pageIndex(), 1);
    ASSERT_TRUE(answered(carousel));
    EXPECT_NE(first->followMembersContainsUserID(DevServer::kDemoUserID), firstFollowing);
    EXPECT_EQ(second->followMembersContainsUserID(DevServer::kDemoUserID), secondFollowing);
    activityStandIn().clearFaults();
    // Page 0 again and undo.
    carousel->scrollView()->setContentOffset(CGPoint { 0, 0 });
    carousel->scrollViewDidEndDecelerating(carousel->scrollView().get());
    driver.advance(1);
    ASSERT_TRUE(driver.tap(carousel->attentionView()));
    ASSERT_TRUE(answered(carousel));
    EXPECT_EQ(first->followMembersContainsUserID(DevServer::kDemoUserID), firstFollowing);
}

// Follow, join and a refresh in flight at once (the member follows, joins, leaves the tab and
// comes back before any answer): the replies cross on the request queue and each still changes
// what it was sent for; the refresh rebuilds the carousel around them.
TEST_F(PosterTests, CrossingFollowJoinAndRefreshRepliesEachApplyOnce)
{
    auto carousel = showTab();
    ASSERT_TRUE(answered(carousel));
    long n = carousel->activityCount();
    auto first = std::dynamic_pointer_cast<Activity>(carousel->ongoingActivitysController()->fetchedObjects()[0]);
    std::string id = first->identifier().stringValue();
    bool following = first->followMembersContainsUserID(DevServer::kDemoUserID);
    bool joined = first->joinMembersContainsUserID(DevServer::kDemoUserID);
    // Follow and join are taken by the stand-in only after it has answered the refresh (which
    // then still carries the member's old marks) and answer after it, so each reply lands on
    // the cards the refresh rebuilt.
    DevServerFault slow;
    slow.delayMilliseconds = 500;
    activityStandIn().setFault("/app/activity/concern", slow);
    activityStandIn().setFault("/app/activity/join", slow);
    carousel->attention();
    carousel->participate();
    carousel->refreshData();
    EXPECT_EQ(carousel->allRequests().size(), 3u);
    ASSERT_TRUE(answered(carousel));
    activityStandIn().clearFaults();
    auto center = TRDataCenter::mainCenter();
    auto stored = center->activityWithIdentifier(id);
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->followMembersContainsUserID(DevServer::kDemoUserID), following);
    EXPECT_NE(stored->joinMembersContainsUserID(DevServer::kDemoUserID), joined);
    EXPECT_EQ(carousel->activityCount(), n);
    EXPECT_EQ(carousel->pageIndex(), 0);
    EXPECT_EQ(text(carousel->attentionLabel()), following ? "关注" : "已关注");
    EXPECT_EQ(text(carousel->participateLabel()), joined ? "参加" : "已参加");
    // Undo both, so the store stays as seeded for the other tests.
    carousel->attention();
    carousel->participate();
    ASSERT_TRUE(answered(carousel));
    EXPECT_EQ(stored->followMembersContainsUserID(DevServer::kDemoUserID), following);
    EXPECT_EQ(stored->joinMembersContainsUserID(DevServer::kDemoUserID), joined);
}

TEST_F(PosterTests, FailuresAlertAndBodiesOfAnotherShapeChangeNothing)
{
    auto carousel = showTab();
    ASSERT_TRUE(answered(carousel));
    auto first = std::dynamic_pointer_cast<Activity>(carousel->ongoingActivitysController()->fetchedObjects()[0]);
    bool following = first->followMembersContainsUserID(DevServer::kDemoUserID);
    bool joined = first->joinMembersContainsUserID(DevServer::kDemoUserID);

    DevServerFault broken;
    broken.httpStatus = 500;
    activityStandIn().setFault("/app/activity/concern", broken);
    activityStandIn().setFault("/app/activity/join", broken);
    ASSERT_TRUE(driver.tap(carousel->attentionView()));
    ASSERT_TRUE(answered(carousel));
    EXPECT_TRUE(driver.tapAlertButton("确定"));
    ASSERT_TRUE(driver.tap(carousel->participateView()));
    ASSERT_TRUE(answered(carousel));
    EXPECT_TRUE(driver.tapAlertButton("确定"));
    EXPECT_EQ(alertMessages(), (std::vector<std::string> { "网络不可用，关注失败！", "网络不可用，参加失败!" }));
    activityStandIn().clearFaults();
    UIAlertView::clearLog();

    for (const Value& body : { Value::makeArray(), Value::null(), Value(3), Value("concern") }) {
        activityStandIn().setReplyBody("/app/activity/concern", body);
        activityStandIn().setReplyBody("/app/activity/join", body);
        ASSERT_TRUE(driver.tap(carousel->attentionView()));
        ASSERT_TRUE(answered(carousel));
        ASSERT_TRUE(driver.tap(carousel->participateView()));
        ASSERT_TRUE(answered(carousel));
        EXPECT_EQ(first->followMembersContainsUserID(DevServer::kDemoUserID), following) << body.description();
        EXPECT_EQ(first->joinMembersContainsUserID(DevServer::kDemoUserID), joined) << body.description();
        EXPECT_TRUE(HDProgressHUD::allHUDsForView(driver.window()).empty()) << body.description();
    }
    EXPECT_TRUE(alertMessages().empty());
    // A dictionary without "concern" takes the member out of the followers.
    activityStandIn().setReplyBody("/app/activity/concern", Value::makeDictionary());
    ASSERT_TRUE(driver.tap(carousel->attentionView()));
    ASSERT_TRUE(answered(carousel));
    EXPECT_FALSE(first->followMembersContainsUserID(DevServer::kDemoUserID));
    activityStandIn().clearFaults();
    if (following) {
        ASSERT_TRUE(driver.tap(carousel->attentionView()));
        ASSERT_TRUE(answered(carousel));
    }
}

TEST_F(PosterTests, WithoutNetworkTheStoreShowsAndNothingIsSent)
{
    reachable = false;
    auto carousel = showTab();
    driver.settle();
    EXPECT_TRUE(requestsTo("/app/activity/ongoing").empty());
    EXPECT_TRUE(carousel->allRequests().empty());
    // What earlier tests stored still shows.
    if (carousel->activityCount() > 0)
        EXPECT_EQ(text(carousel->pageIndexLabel()), "1/" + std::to_string(carousel->activityCount()));
    else
        EXPECT_EQ(text(carousel->pageIndexLabel()), "0/0");
}

} // namespace
