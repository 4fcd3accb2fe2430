// A first load that fails while its screen slides away after "返回" shows nothing over the
// screen the member went back to: the reply is held at the stand-in and let go during the slide.
#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/Function/FunctionFixture.h"

#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIAlertView.h"
#include "ViewController/Common/TRCommentThread.h"
#include "ViewController/Function/TRHelpDetailViewController.h"
#include "ViewController/Function/TRVoteDetailViewController.h"
#include "ViewController/Function/TRVoteViewController.h"
#include "Widgets/HDProgressHUD.h"

#include <functional>

namespace {
class LeftScreens : public FunctionFixture { };

struct LeftScreenCase {
    const char* screen;
    const char* path; // the first load held and failed
    std::function<std::shared_ptr<UIViewController>()> make;
    std::function<bool(UIViewController&)> answered;
};
} // namespace

TEST_F(LeftScreens, AFirstLoadFailingDuringTheBackSlideShowsNothing)
{
    const LeftScreenCase cases[] = {
        { "vote detail", "/app/feature/vote/detail",
            [] {
                auto detail = TRVoteDetailViewController::make();
                detail->voteID = "vote002";
                detail->type = 0;
                return std::static_pointer_cast<UIViewController>(detail);
            },
            [](UIViewController& screen) {
                return static_cast<TRVoteDetailViewController&>(screen).allRequests().empty();
            } },
        { "a help post's comments", "/app/comment/load",
            [] {
                auto detail = TRHelpDetailViewController::make();
                detail->helpID = "help013";
                detail->isDiscuss = false;
                return std::static_pointer_cast<UIViewController>(detail);
            },
            [](UIViewController& screen) {
                return static_cast<TRHelpDetailViewController&>(screen).thread()->allRequests().empty();
            } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.screen);
        UIAlertView::clearLog();
        show(UIViewController::make());
        DevServerFault fault;
        fault.httpStatus = 500;
        standIn().setFault(c.path, fault);
        standIn().holdReplies(c.path);
        auto screen = c.make();
        navigation->pushViewController(screen, true);
        ASSERT_TRUE(driver.pumpUntil([&] { return standIn().heldReplyCount() == 1; }, hangGuardSeconds));
        // "返回": the screen slides away for 0.35 s, held by the slide meanwhile.
        double popped = VirtualClock::shared().now();
        navigation->popViewControllerAnimated(true);
        standIn().releaseHeldReplies();
        // The failure lands during the slide: the run loop turns while the clock stands.
        ASSERT_TRUE(NSRunLoop::main()->runUntil(
            [&] {
                driver.settle();
                return c.answered(*screen);
            },
            hangGuardSeconds));
        driver.settle();
        EXPECT_LT(VirtualClock::shared().now() - popped, 0.35);
        EXPECT_TRUE(UIAlertView::log().empty()) << UIAlertView::log().front()->message();
        screen.reset();
        driver.advance(0.5);
        EXPECT_TRUE(UIAlertView::log().empty());
        for (auto& hud : HDProgressHUD::allHUDsForView(driver.window()))
            EXPECT_TRUE(hud->isHidden());
        standIn().clearFaults();
        EXPECT_TRUE(quiet());
    }
}

// "返回" tapped twice 50 ms apart on a vote detail: the second tap falls in the back slide and is
// dropped, so the member lands on the vote list, not on the page before it.
TEST_F(LeftScreens, ADoubleBackPopsOneScreen)
{
    show(UIViewController::make());
    auto list = TRVoteViewController::make();
    push(list);
    ASSERT_TRUE(driver.pumpUntil(
        [&] { return list->hasRequestData() && list->allRequests().empty(); }, hangGuardSeconds));
    auto detail = TRVoteDetailViewController::make();
    detail->voteID = "vote002";
    push(detail);
    ASSERT_TRUE(driver.pumpUntil([&] { return detail->allRequests().empty() && detail->thread()->allRequests().empty(); }, hangGuardSeconds));
    ASSERT_TRUE(quiet());
    driver.advance(1);
    auto back = driver.viewWithText("返回");
    ASSERT_TRUE(back);
    CGRect b = back->bounds();
    CGPoint point = back->convertPointToView({ CGRectGetMidX(b), CGRectGetMidY(b) }, nullptr);
    EXPECT_TRUE(driver.tapAt(point));
    EXPECT_FALSE(driver.tapAt(point)) << "a tap during the slide is dropped";
    driver.advance(0.5);
    EXPECT_EQ(navigation->topViewController(), list);
    EXPECT_TRUE(quiet());
}

// A list left 0.1 s into its own push never appears: its first load is not sent and no HUD shows
// over the page the member is back on.
TEST_F(LeftScreens, AListLeftDuringItsPushNeverLoads)
{
    show(UIViewController::make());
    driver.advance(1);
    size_t before = requestsTo("/app/feature/vote").size();
    auto list = TRVoteViewController::make();
    navigation->pushViewController(list, true);
    driver.advance(0.1);
    navigation->popViewControllerAnimated(true);
    driver.advance(1);
    EXPECT_TRUE(quiet());
    EXPECT_FALSE(list->hasRequestData());
    EXPECT_EQ(requestsTo("/app/feature/vote").size(), before);
    for (auto& hud : HDProgressHUD::allHUDsForView(driver.window()))
        EXPECT_TRUE(hud->isHidden());
    EXPECT_TRUE(UIAlertView::log().empty());
}
