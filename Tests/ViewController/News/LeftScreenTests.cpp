// A news detail whose first load fails while it slides away after "返回" shows nothing over the
// screen the member went back to: the reply is held at the stand-in and let go during the slide.
#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/News/NewsFixture.h"
#include "Tests/ViewController/SessionIdle.h"

#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIAlertView.h"
#include "ViewController/Common/TRCommentThread.h"
#include "ViewController/News/TRInformationDetailViewController.h"
#include "Widgets/HDProgressHUD.h"

namespace {
class NewsLeftScreen : public NewsFixture { };
} // namespace

TEST_F(NewsLeftScreen, AFirstLoadFailingDuringTheBackSlideShowsNothing)
{
    // The detail opened by id loads the item; opened with it, the comments are its first page.
    for (const char* path : { "/app/news/load", "/app/comment/load" }) {
        SCOPED_TRACE(path);
        UIAlertView::clearLog();
        showInNavigation(UIViewController::make());
        DevServerFault fault;
        fault.httpStatus = 500;
        newsStandIn().setFault(path, fault);
        newsStandIn().holdReplies(path);
        auto detail = TRInformationDetailViewController::make();
        detail->setInformationID("news012");
        navigation->pushViewController(detail, true);
        ASSERT_TRUE(driver.pumpUntil([&] { return newsStandIn().heldReplyCount() == 1; }, hangGuardSeconds));
        double popped = VirtualClock::shared().now();
        navigation->popViewControllerAnimated(true);
        newsStandIn().releaseHeldReplies();
        ASSERT_TRUE(NSRunLoop::main()->runUntil(
            [&] {
                driver.settle();
                return detail->allRequests().empty() && detail->commentThread()->allRequests().empty();
            },
            hangGuardSeconds));
        driver.settle();
        EXPECT_LT(VirtualClock::shared().now() - popped, 0.35);
        EXPECT_TRUE(UIAlertView::log().empty()) << UIAlertView::log().front()->message();
        detail.reset();
        driver.advance(0.5);
        EXPECT_TRUE(UIAlertView::log().empty());
        for (auto& hud : HDProgressHUD::allHUDsForView(driver.window()))
            EXPECT_TRUE(hud->isHidden());
        newsStandIn().clearFaults();
        EXPECT_TRUE(waitUntilSessionIdle(driver));
    }
}
