// The progress HUD as screens use it (over the first window while a request to the stand-in
// runs), as the photo browser uses it, and its timers, layout, drawing and orientation.
#include "Tests/Support/HangGuard.h"
#include "WidgetsTestSupport.h"

#include "Networking/TRGetNewsListRequest.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/NSString+UIKitAdditions.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIViewController.h"
#include "Widgets/HDBarProgressView.h"
#include "Widgets/HDProgressHUD.h"
#include "Widgets/HDRoundProgressView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace widgets_test;

namespace {

// Registers at static initialisation, before main runs the tests, as GoogleTest requires of a
// global environment. GoogleTest takes ownership of the object, so it must not be deleted here;
// the constant exists so that the call can stand at namespace scope.
const auto* const stopTheService = ::testing::AddGlobalTestEnvironment(new StopTheService);

// Looked up afresh on each call, so a show and the hide that belongs to it both address whichever
// window is first at that moment. A window must already exist, since index 0 is taken without a
// check.
std::shared_ptr<UIView> firstWindow() { return UIApplication::sharedApplication()->windows().at(0); }

// A screen that loads the news list as every list screen does: the HUD on the first window
// while the request runs, hidden on the reply and on a failure.
class NewsFixtureScreen final : public UIViewController, public TrGetNewsListRequestDelegate {
public:
    // The constructor is private so that a screen is born inside a shared_ptr, which
    // shared_from_this in viewDidLoad, load and finish depends on. make_shared could not reach
    // that constructor, hence the plain new.
    static std::shared_ptr<NewsFixtureScreen> make() { return std::shared_ptr<NewsFixtureScreen>(new NewsFixtureScreen()); }

    void viewDidLoad() override
    {
        button = UIButton::make({ 20, 100, 280, 44 });
        button->setTitle("刷新", UIControlStateNormal);
        button->addTarget(std::static_pointer_cast<NewsFixtureScreen>(shared_from_this()), &NewsFixtureScreen::load, UIControlEventTouchUpInside);
        view()->addSubview(button);
    }

    // Each call stacks one more HUD on the window and starts one more request; nothing merges
    // them. The delegate is set and the HUD shown before the request is queued, so a reply,
    // however early, finds both in place.
    void load()
    {
        ++taps;
        auto request = TRGetNewsListRequest::make(std::nullopt, 0, 5);
        // The delegate type is a base beside the view controller, not below it, so the pointer
        // needs a run-time cross cast; a static cast between the two would not compile.
        request->setDelegate(std::dynamic_pointer_cast<TRURLRequestDelegate>(shared_from_this()));
        // Kept so that TearDown can ask whether every request this screen started has settled.
        requests.push_back(request);
        HDProgressHUD::showHUDAddedTo(firstWindow(), true)->setLabelText("加载中");
        TRSessionManager::defaultManager()->addURLRequest(request);
    }

    void trGetNewsListRequestDidReceiveJsonObject(TRGetNewsListRequest&, const Value&) override { finish(false); }
    bool trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>&) override
    {
        finish(true);
        return true;
    }

    // Both outcomes end here, so the HUD is taken down on a failure just as on a reply. The work
    // is queued on the main queue and runs after the delegate callback has returned, not inside
    // it.
    void finish(bool failed)
    {
        // The queued block holds the screen weakly, so a pending block does not keep it alive. If
        // the screen is gone by then, the block does nothing, and the HUD is not hidden by it.
        std::weak_ptr<NewsFixtureScreen> weakSelf = std::static_pointer_cast<NewsFixtureScreen>(shared_from_this());
        DispatchQueue::main()->async([weakSelf, failed] {
            if (auto self = weakSelf.lock()) {
                // The hide comes before the counter. A test that waits for replies or failures to
                // change therefore knows that the hide has already begun and that only the
                // animation is left to wait for.
                HDProgressHUD::hideHUDForView(firstWindow(), true);
                (failed ? self->failures : self->replies)++;
            }
        });
    }

    std::shared_ptr<UIButton> button;
    std::vector<std::shared_ptr<TRURLRequest>> requests;
    // Counts calls of load, whether they come from the button or straight from a test. An
    // unchanged value after a tap shows that the touch did not reach the button.
    int taps { 0 };
    int replies { 0 };
    int failures { 0 };

private:
    NewsFixtureScreen() = default;
};

class HUDRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server is reached through a shared accessor, so a fault set elsewhere could
        // otherwise still be in force. It is cleared on the way in as well as on the way out.
        server().clearFaults();
        screen = NewsFixtureScreen::make();
        driver.setRootViewController(screen);
    }
    void TearDown() override
    {
        // Waits for the requests before the faults go, so that no reply is left to arrive in a
        // later test. This is an EXPECT and not an ASSERT, so the faults are cleared even when the
        // wait times out.
        EXPECT_TRUE(driver.pumpUntil([&] { return requestsSettled(screen->requests); }, hangGuardSeconds));
        server().clearFaults();
    }

    UITestDriver driver;
    std::shared_ptr<NewsFixtureScreen> screen;
};

TEST_F(HUDRequestTest, ShowsOverTheFirstWindowWhileTheRequestRunsAndHidesOnTheReply)
{
    // Set before the tap, because the tap sends the request. The delay keeps the HUD up long
    // enough to be examined.
    server().setFault("/app/news/paginate", delayed(200));
    ASSERT_TRUE(driver.tapText("刷新"));
    auto hud = HDProgressHUD::HUDForView(firstWindow());
    ASSERT_TRUE(hud);
    EXPECT_FALSE(hud->isHidden());
    EXPECT_EQ(hud->alpha(), 1);
    EXPECT_EQ(hud->label()->text(), "加载中");
    // It covers the screen: a tap on the button lands on the HUD.
    driver.tap(screen->button);
    EXPECT_EQ(screen->taps, 1);
    ASSERT_TRUE(driver.pumpUntil([&] { return screen->replies == 1; }, hangGuardSeconds));
    // Just past the 0.3-second fade. The local pointer keeps the HUD object alive after it has
    // left the window, which is why its hidden flag can still be read below.
    driver.advance(0.31);
    EXPECT_FALSE(HDProgressHUD::HUDForView(firstWindow()));
    EXPECT_TRUE(hud->isHidden());
}

TEST_F(HUDRequestTest, AnInjectedFailureHidesItToo)
{
    server().setFault("/app/news/paginate", failing(500));
    ASSERT_TRUE(driver.tapText("刷新"));
    // Waiting on failures and not on replies also shows that the injected error came through the
    // failure callback.
    ASSERT_TRUE(driver.pumpUntil([&] { return screen->failures == 1; }, hangGuardSeconds));
    driver.advance(0.31);
    EXPECT_FALSE(HDProgressHUD::HUDForView(firstWindow()));
}

// Two requests whose replies land within the 0.3-second hide: each reply hides its own HUD,
// none stays behind taking the screen's touches.
TEST_F(HUDRequestTest, TwoRepliesWithinTheHideAnimationLeaveNoHUD)
{
    // The first load goes through the button. The second has to be called directly, because the
    // first HUD now covers the button and would take the tap.
    ASSERT_TRUE(driver.tapText("刷新"));
    screen->load();
    EXPECT_EQ(HDProgressHUD::allHUDsForView(firstWindow()).size(), 2u);
    // Both replies arrive before the clock moves on.
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return screen->replies == 2; }, hangGuardSeconds));
    driver.advance(0.31);
    driver.settle();
    EXPECT_TRUE(HDProgressHUD::allHUDsForView(firstWindow()).empty());
    ASSERT_TRUE(driver.tap(screen->button));
    // One tap, one direct load and this last tap make 3. The last tap counts only if no HUD is
    // left above the button. It also starts a third request, which TearDown waits for.
    EXPECT_EQ(screen->taps, 3);
}

// Direct uses of the class and instance operations, without a request.
class HUDTest : public ::testing::Test {
protected:
    // The host is 320 x 480 and sits inside the driver's window without being the window itself.
    // The layout numbers in these tests, such as 320 - 4 * 20, rest on that size.
    void SetUp() override
    {
        host = UIView::make({ 0, 0, 320, 480 });
        driver.window()->addSubview(host);
    }
    UITestDriver driver;
    std::shared_ptr<UIView> host;
};

// Counts the calls and ignores which HUD made them, so use one recorder for each HUD under test.
class RecordingHUDDelegate final : public HDProgressHUDDelegate {
public:
    void hudWasHidden(HDProgressHUD*) override { ++hidden; }
    int hidden { 0 };
};

TEST_F(HUDTest, ClassHideTakesTheLastHUDOnlyAndReportsNone)
{
    auto first = HDProgressHUD::showHUDAddedTo(host, false);
    auto second = HDProgressHUD::showHUDAddedTo(host, false);
    // With several HUDs in one view the lookup returns the one added last, which is also the one
    // the class hide picks.
    EXPECT_EQ(HDProgressHUD::HUDForView(host), second);
    EXPECT_TRUE(HDProgressHUD::hideHUDForView(host, false));
    EXPECT_FALSE(second->superview());
    EXPECT_EQ(first->superview(), host);
    // Hiding the second HUD must leave the first untouched, not merely still attached.
    EXPECT_EQ(first->alpha(), 1);
    // The result is the number of HUDs hidden: one is left after the hide above, and a further
    // call returns 0.
    EXPECT_EQ(HDProgressHUD::hideAllHUDsForView(host, false), 1u);
    EXPECT_FALSE(first->superview());

    // With nothing to hide, the calls report false or 0, and a null view is answered in the same
    // way as an empty one.
    EXPECT_FALSE(HDProgressHUD::hideHUDForView(host, true));
    EXPECT_EQ(HDProgressHUD::hideAllHUDsForView(host, true), 0u);
    EXPECT_FALSE(HDProgressHUD::hideHUDForView(nullptr, true));
}

TEST_F(HUDTest, InstanceHideKeepsTheHUDInItsHostInvisible)
{
    auto hud = HDProgressHUD::showHUDAddedTo(host, true);
    // This flag separates the two ways to hide. It is off by default, so an instance hide leaves
    // the HUD attached for reuse, while the class hide in the test above detaches it.
    EXPECT_FALSE(hud->removeFromSuperViewOnHide());
    hud->hide(true);
    driver.advance(0.31);
    EXPECT_EQ(hud->superview(), host);
    EXPECT_EQ(hud->alpha(), 0);
    EXPECT_TRUE(hud->isHidden());
    // And it can be shown again.
    hud->show(false);
    EXPECT_EQ(hud->alpha(), 1);
    EXPECT_FALSE(hud->isHidden());
}

TEST_F(HUDTest, GraceTimeShowsOnlyWithATask)
{
    // initWithView does not attach the HUD, so the test adds it to the host itself; showHUDAddedTo
    // does both.
    auto idle = HDProgressHUD::initWithView(host);
    host->addSubview(idle);
    idle->setGraceTime(0.5);
    idle->show(true);
    ASSERT_TRUE(idle->graceTimer());
    // Twice the grace time. The timer has run out, but no task was announced, so the HUD stays
    // invisible.
    driver.advance(1);
    EXPECT_EQ(idle->alpha(), 0);
    EXPECT_TRUE(idle->isHidden());

    auto busy = HDProgressHUD::initWithView(host);
    host->addSubview(busy);
    busy->setGraceTime(0.5);
    // Marked before the grace timer can fire, because that is when the HUD decides whether to
    // appear. At 0.4 s it is still invisible; at 0.6 s the 0.5 s grace is over and it shows, at
    // full alpha at once since the show was not animated.
    busy->setTaskInProgress(true);
    busy->show(false);
    driver.advance(0.4);
    EXPECT_EQ(busy->alpha(), 0);
    driver.advance(0.2);
    EXPECT_EQ(busy->alpha(), 1);
    EXPECT_FALSE(busy->isHidden());
}

TEST_F(HUDTest, MinimumShowTimeHoldsAnEarlyHide)
{
    struct Case {
        double hideAt;
        double holdsFor;
    };
    // A hide at 0.3 s must wait out the remaining 0.7 s: at 0.3 + 0.69 = 0.99 s the HUD is still
    // up, and at 1.01 s it is gone. A hide at 1.5 s is past the minimum and takes effect
    // immediately, with no timer.
    for (Case c : { Case { 0.3, 0.7 }, Case { 1.5, 0 } }) {
        SCOPED_TRACE(c.hideAt);
        auto hud = HDProgressHUD::showHUDAddedTo(host, false);
        // Set after the show, yet the minimum still counts from the show, since the virtual clock
        // has not moved in between.
        hud->setMinShowTime(1.0);
        driver.advance(c.hideAt);
        hud->hide(false);
        if (c.holdsFor > 0) {
            EXPECT_EQ(hud->alpha(), 1);
            ASSERT_TRUE(hud->minShowTimer());
            driver.advance(c.holdsFor - 0.01);
            EXPECT_EQ(hud->alpha(), 1);
            driver.advance(0.02);
        }
        EXPECT_EQ(hud->alpha(), 0);
        EXPECT_TRUE(hud->isHidden());
        // An instance hide leaves the HUD in the host, so it is removed by hand before the next
        // case adds its own.
        hud->removeFromSuperview();
    }
}

// A HUD shown again while an earlier hide still waits (minimum show time, delayed hide) stays.
TEST_F(HUDTest, AShowAfterAnEarlyHideStays)
{
    auto hud = HDProgressHUD::showHUDAddedTo(host, false);
    hud->setMinShowTime(1.0);
    // 0.31 s is short of the 1.0 s minimum, so the hide that follows is left waiting on a timer.
    // The new show has to cancel that timer, or the HUD would vanish during the 3 seconds after
    // it.
    driver.advance(0.31);
    hud->hide(true);
    hud->show(true);
    driver.advance(3);
    EXPECT_EQ(hud->alpha(), 1);
    EXPECT_FALSE(hud->isHidden());

    // The second kind of waiting hide: due at 1.5 s, overtaken by a show at 0.5 s. The 3 seconds
    // that follow run well past the moment it would have fired.
    hud->hideAfterDelay(true, 1.5);
    driver.advance(0.5);
    hud->show(true);
    driver.advance(3);
    EXPECT_EQ(hud->alpha(), 1);

    // A show during the fade-out is not ended by the fade's end either.
    driver.advance(1);
    // Four seconds have passed since the last show, more than the 1.0 s minimum, so this hide
    // starts to fade at once. The show 0.1 s later falls inside the 0.3 s fade, and the completion
    // of that old fade must not hide the HUD.
    hud->hide(true);
    driver.advance(0.1);
    hud->show(true);
    driver.advance(1);
    EXPECT_EQ(hud->alpha(), 1);
    EXPECT_FALSE(hud->isHidden());
}

TEST_F(HUDTest, PhotoBrowserUse)
{
    auto hud = HDProgressHUD::initWithView(host);
    host->addSubview(hud);
    hud->setMinSize({ 120, 120 });
    hud->setMinShowTime(1);
    // A HUD made with initWithView starts hidden, so attaching it early is invisible to the user
    // until show is called.
    EXPECT_TRUE(hud->isHidden());
    hud->setMode(HDProgressHUDModeIndeterminate);
    hud->setLabelText("正在保存");
    hud->show(true);
    EXPECT_FALSE(hud->isHidden());
    EXPECT_TRUE(std::dynamic_pointer_cast<UIActivityIndicatorView>(hud->indicator()));

    auto check = UIImageView::make({ 0, 0, 37, 37 });
    // The same HUD goes from spinner to check mark while on screen. The custom view is handed over
    // before the mode changes, and the mode then makes it the indicator and a subview of the HUD.
    hud->setCustomView(check);
    hud->setMode(HDProgressHUDModeCustomView);
    hud->setLabelText("已保存");
    EXPECT_EQ(hud->indicator(), check);
    EXPECT_EQ(check->superview().get(), hud.get());
    hud->layoutIfNeeded();
    EXPECT_GE(hud->size().width, 120);
    EXPECT_GE(hud->size().height, 120);

    // The delay of 1.5 s already covers the 1 s minimum show time, so the minimum adds nothing. At
    // 1.4 s the HUD is still up; at 1.81 s the delay and the 0.3 s fade are both over.
    hud->hideAfterDelay(true, 1.5);
    driver.advance(1.4);
    EXPECT_FALSE(hud->isHidden());
    driver.advance(0.1 + 0.31);
    EXPECT_TRUE(hud->isHidden());
    EXPECT_EQ(hud->alpha(), 0);
    EXPECT_EQ(hud->superview(), host);
}

TEST_F(HUDTest, CompletionAndDelegateOnceEachEvenWhenHiddenTwice)
{
    auto delegate = std::make_shared<RecordingHUDDelegate>();
    auto hud = HDProgressHUD::showHUDAddedTo(host, true);
    int completions = 0;
    hud->setDelegate(delegate);
    hud->setCompletionBlock([&] { ++completions; });
    hud->hide(true);
    hud->hide(true);
    // The class call skips a HUD that is already hiding and reports that it found none, so one HUD
    // is not counted as hidden twice.
    EXPECT_FALSE(HDProgressHUD::hideHUDForView(host, true)); // already on its way out
    driver.advance(0.31);
    // A further second gives a duplicate hide time to finish, so a second completion or delegate
    // call would show up in the counts.
    driver.advance(1);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(delegate->hidden, 1);
    // The block is dropped once it has run. That keeps a later hide from calling it again and
    // releases whatever it captured.
    EXPECT_FALSE(hud->completionBlock());
}

TEST_F(HUDTest, ADelegateThatIsGoneHearsNothing)
{
    auto hud = HDProgressHUD::showHUDAddedTo(host, false);
    {
        auto delegate = std::make_shared<RecordingHUDDelegate>();
        // The recorder dies at the end of this scope, before the hide. The HUD must therefore hold
        // its delegate without owning it and notice that it has gone.
        hud->setDelegate(delegate);
    }
    hud->hide(false);
    EXPECT_TRUE(hud->isHidden());
}

// Layout: box sizes for the cases that matter, in a 320 x 480 host unless given.
TEST_F(HUDTest, Layout)
{
    auto font = UIFont::boldSystemFontOfSize(16);
    // The expected boxes are built from the measured text and not from fixed numbers, so they hold
    // for any font metrics, provided the HUD sets its caption in this same bold 16-point font.
    CGSize caption = sizeWithFont("完成", font);

    struct Case {
        const char* name;
        int mode;
        std::string label;
        std::string details;
        CGSize host;
        bool square;
        CGSize minSize;
        CGSize expected;
    };
    // The margin is 20 on each side, so a 37-point spinner gives 77 x 77, and a caption adds its
    // height and a gap of 4. A 60 x 20 custom view gives 100 x 60, which square raises to 100 x
    // 100. In a host 80 high a side of 100 does not fit, so the height stays 60.
    const Case cases[] = {
        { "spinner alone", 0, "", "", { 320, 480 }, false, {}, { 37 + 40, 37 + 40 } },
        { "caption only", 5, "完成", "", { 320, 480 }, false, {}, { caption.width + 40, caption.height + 40 } },
        { "caption only, min size", 5, "完成", "", { 320, 480 }, false, { 150, 90 }, { 150, 90 } },
        { "spinner and caption", 0, "完成", "", { 320, 480 }, false, {}, { 37 + 40, 37 + 4 + caption.height + 40 } },
        { "square", 4, "", "", { 320, 480 }, true, {}, { 100, 100 } },
        { "square, low host", 4, "", "", { 320, 80 }, true, {}, { 100, 60 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto box = UIView::make({ 0, 0, c.host.width, c.host.height });
        auto hud = HDProgressHUD::initWithView(box);
        box->addSubview(hud);
        if (c.mode == 4)
            hud->setCustomView(UIView::make({ 0, 0, 60, 20 }));
        hud->setMode(c.mode);
        hud->setLabelText(c.label);
        hud->setDetailsLabelText(c.details);
        hud->setSquare(c.square);
        // The minimum size counts with the margins included: 150 x 90 is the whole box. A zero
        // size, as in most cases here, changes nothing.
        hud->setMinSize(c.minSize);
        hud->layoutIfNeeded();
        EXPECT_NEAR(hud->size().width, c.expected.width, 0.01);
        EXPECT_NEAR(hud->size().height, c.expected.height, 0.01);
        // Empty texts must collapse to zero height; otherwise they would also bring in their
        // 4-point gaps and make the box taller.
        if (c.label.empty() && c.details.empty()) {
            EXPECT_EQ(hud->label()->frame().size.height, 0);
            EXPECT_EQ(hud->detailsLabel()->frame().size.height, 0);
        }
    }
}

TEST_F(HUDTest, ACaptionWiderThanTheHUDIsCutToWidthLessFourMargins)
{
    auto hud = HDProgressHUD::initWithView(host);
    host->addSubview(hud);
    hud->setMode(HDProgressHUDModeText);
    hud->setLabelText("这是一条非常非常非常非常非常非常非常非常长的说明文字");
    hud->layoutIfNeeded();
    // The caption may be 320 - 80 = 240 wide, and the box adds two margins to make 280. Centred in
    // the host, the box starts at 20, so the caption starts at 20 + 20 = 40. Label frames are
    // relative to the whole HUD view, while size() is that of the box alone.
    EXPECT_EQ(hud->label()->frame().size.width, 320 - 4 * 20);
    EXPECT_EQ(hud->size().width, 320 - 4 * 20 + 2 * 20);
    EXPECT_EQ(hud->label()->frame().origin.x, 40);
}

TEST_F(HUDTest, DetailsStackUnderTheCaptionWithPadding)
{
    auto hud = HDProgressHUD::initWithView(host);
    host->addSubview(hud);
    hud->setLabelText("正在上传");
    hud->setDetailsLabelText("请稍候，照片正在上传到活动相册");
    hud->layoutIfNeeded();
    CGRect indicator = hud->indicator()->frame();
    CGRect label = hud->label()->frame();
    CGRect details = hud->detailsLabel()->frame();
    EXPECT_EQ(label.origin.y, CGRectGetMaxY(indicator) + 4);
    EXPECT_EQ(details.origin.y, CGRectGetMaxY(label) + 4);
    EXPECT_GT(details.size.height, 0);
    // The box is centred vertically and its top is rounded to a whole point; the indicator then
    // sits one margin of 20 below that top.
    EXPECT_EQ(indicator.origin.y, std::round((480 - hud->size().height) / 2) + 20);
}

TEST_F(HUDTest, ProgressRedrawsOnlyTheProgressView)
{
    auto hud = HDProgressHUD::showHUDAddedTo(host, false);
    for (int mode : { 1, 2, 3 }) {
        SCOPED_TRACE(mode);
        hud->setMode(mode);
        host->snapshotImage(1); // draws everything, clearing the marks
        ASSERT_FALSE(hud->needsDisplay());
        hud->setProgress(0.5f);
        EXPECT_FALSE(hud->needsDisplay());
        // The indicator draws the progress itself, so marking the whole HUD as well would redraw
        // the box for nothing on every step of a task.
        EXPECT_TRUE(hud->indicator()->needsDisplay());
        if (auto round = std::dynamic_pointer_cast<HDRoundProgressView>(hud->indicator()))
            EXPECT_EQ(round->progress(), 0.5f);
        else
            EXPECT_EQ(std::dynamic_pointer_cast<HDBarProgressView>(hud->indicator())->progress(), 0.5f);
    }
    // A text HUD has no indicator to pass the progress on to, so setting it must neither fail nor
    // mark the HUD.
    hud->setMode(HDProgressHUDModeText);
    host->snapshotImage(1);
    hud->setProgress(0.7f);
    EXPECT_FALSE(hud->needsDisplay());
}

// Progress is a fraction: whatever a task hands in is kept within 0 to 1 (NaN as 0), so the
// round, ring and bar indicators draw (a NaN angle once reached an integer conversion while the
// arc was drawn); and an indicator made for a new mode shows the progress already set.
TEST_F(HUDTest, ProgressIsClampedAndANewIndicatorTakesIt)
{
    auto hud = HDProgressHUD::showHUDAddedTo(host, false);
    struct Case {
        float given, kept;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (int mode : { 1, 2, 3 }) {
        hud->setMode(mode);
        // Covers both ends and the values between: -3 becomes 0, 1e30 becomes 1 and 0.25 passes
        // unchanged. NaN needs a case of its own, because every ordered comparison with it is
        // false and a plain range test can let it through.
        for (Case c : { Case { std::nanf(""), 0 }, Case { -inf, 0 }, Case { inf, 1 }, Case { 1e30f, 1 },
                 Case { -3, 0 }, Case { 0.25f, 0.25f } }) {
            SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(c.given));
            hud->setProgress(c.given);
            EXPECT_EQ(hud->progress(), c.kept);
            float shown = 0;
            if (auto round = std::dynamic_pointer_cast<HDRoundProgressView>(hud->indicator()))
                shown = round->progress();
            else
                shown = std::dynamic_pointer_cast<HDBarProgressView>(hud->indicator())->progress();
            EXPECT_EQ(shown, c.kept);
            // Drawing right after each value checks that the indicator can really render what was
            // kept, not only that the getter returns it.
            EXPECT_TRUE(host->snapshotImage(1));
        }
    }
    // The views on their own keep the same range.
    auto round = HDRoundProgressView::make();
    round->setAnnular(true);
    round->setProgress(std::nanf(""));
    EXPECT_EQ(round->progress(), 0);
    EXPECT_TRUE(round->snapshotImage(1));
    auto bar = HDBarProgressView::make();
    bar->setProgress(-inf);
    EXPECT_EQ(bar->progress(), 0);
    bar->setProgress(7);
    EXPECT_EQ(bar->progress(), 1);

    for (int mode : { 1, 2, 3 }) {
        SCOPED_TRACE(mode);
        auto fresh = HDProgressHUD::showHUDAddedTo(host, false);
        // Progress is set before the mode, the reverse of the loop above, so the indicator does
        // not exist yet when the value arrives and has to pick it up when it is made.
        fresh->setProgress(0.6f);
        fresh->setMode(mode);
        if (auto r = std::dynamic_pointer_cast<HDRoundProgressView>(fresh->indicator()))
            EXPECT_EQ(r->progress(), 0.6f);
        else
            EXPECT_EQ(std::dynamic_pointer_cast<HDBarProgressView>(fresh->indicator())->progress(), 0.6f);
        fresh->removeFromSuperview();
    }
}

TEST_F(HUDTest, IndicatorsFollowTheMode)
{
    auto hud = HDProgressHUD::showHUDAddedTo(host, false);
    hud->setMode(3);
    auto ring = std::dynamic_pointer_cast<HDRoundProgressView>(hud->indicator());
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->isAnnular());
    hud->setMode(1);
    // Modes 3 and 1 share one round view. Switching between them reuses the instance, so state set
    // on it carries over.
    EXPECT_EQ(hud->indicator(), ring);
    EXPECT_TRUE(ring->isAnnular()); // kept from the annular mode
    hud->setMode(2);
    // Holding the old bar keeps its address from being reused, so the inequality below really
    // means a different object.
    auto bar = hud->indicator();
    hud->setMode(2);
    EXPECT_NE(hud->indicator(), bar); // a new bar each time
    hud->setMode(5);
    EXPECT_FALSE(hud->indicator());
    // A mode number the HUD does not know is accepted and shows no indicator, just like the text
    // mode before it.
    hud->setMode(9);
    EXPECT_FALSE(hud->indicator());
    hud->setMode(0);
    auto spinner = std::dynamic_pointer_cast<UIActivityIndicatorView>(hud->indicator());
    ASSERT_TRUE(spinner);
    // A spinner made on the way back from another mode must already be running; no show call
    // follows that could start it.
    EXPECT_TRUE(spinner->isAnimating());
}

TEST_F(HUDTest, ALandscapeStatusBarSwapsTheBoundsAndRotatesOnAWindow)
{
    auto hud = HDProgressHUD::showHUDAddedTo(driver.window(), false);
    // The HUD turns when the notification arrives and reads the status bar orientation at that
    // point, so the orientation has to be set before posting.
    UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationLandscapeRight);
    NSNotificationCenter::defaultCenter()->postNotificationName(UIDeviceOrientationDidChangeNotification);
    CGSize window = driver.window()->bounds().size;
    EXPECT_EQ(hud->bounds().size.width, window.height);
    EXPECT_EQ(hud->bounds().size.height, window.width);
    // In a rotation matrix b is the sine of the angle, so a quarter turn gives 1. Further down, a
    // is the cosine and comes to -1 for the half turn.
    CGAffineTransform quarter = CGAffineTransformMakeRotation(M_PI / 2);
    EXPECT_NEAR(hud->transform().b, quarter.b, 1e-9);
    EXPECT_NEAR(hud->rotationTransform().b, quarter.b, 1e-9);

    UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationPortraitUpsideDown);
    NSNotificationCenter::defaultCenter()->postNotificationName(UIDeviceOrientationDidChangeNotification);
    EXPECT_EQ(hud->bounds().size.width, window.width);
    EXPECT_NEAR(hud->transform().a, -1, 1e-9);

    // In a plain view only the bounds follow.
    auto plain = HDProgressHUD::showHUDAddedTo(host, false);
    NSNotificationCenter::defaultCenter()->postNotificationName(UIDeviceOrientationDidChangeNotification);
    // The status bar is still upside down here, so an identity transform shows that the rotation
    // is left out for a HUD in a plain view, not that there was nothing to rotate.
    EXPECT_TRUE(CGAffineTransformIsIdentity(plain->transform()));
}

// Reference pictures: the box is what a person sees.
TEST_F(HUDTest, Pictures)
{
    host->setBackgroundColor(UIColor::colorWithRed(0.85, 0.8, 0.7, 1));
    struct Case {
        const char* name;
        int mode;
        bool dim;
        bool square;
    };
    const Case cases[] = {
        { "hud-mode0", 0, false, false }, { "hud-mode1", 1, false, false }, { "hud-mode2", 2, false, false },
        { "hud-mode3", 3, false, false }, { "hud-mode4", 4, false, false }, { "hud-mode5", 5, false, false },
        { "hud-dimmed", 0, true, false }, { "hud-square", 5, false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto hud = HDProgressHUD::showHUDAddedTo(host, false);
        auto custom = UIView::make({ 0, 0, 37, 37 });
        custom->setBackgroundColor(UIColor::colorWithRed(0.3, 0.7, 0.3, 1));
        // Set for every case to keep the loop uniform, though just mode 4 displays it; likewise
        // the progress below matters only to the modes that draw one.
        hud->setCustomView(custom);
        hud->setMode(c.mode);
        hud->setLabelText("加载中");
        hud->setDetailsLabelText("请稍候");
        hud->setProgress(0.6f);
        hud->setDimBackground(c.dim);
        hud->setSquare(c.square);
        hud->layoutIfNeeded();
        // An empty string means that the picture matches; otherwise the text says what differs,
        // and the assertion prints it.
        EXPECT_EQ(driver.compareWithReference(referencePath(c.name), host, 1), "");
        hud->removeFromSuperview();
    }
}

// On screen the HUD fades in over 0.3 s and out again, its indicator turning a spoke at a time;
// a snapshot meanwhile shows where it rests.
TEST_F(HUDTest, FadesInAndOutOnScreen)
{
    host->setBackgroundColor(UIColor::colorWithRed(0.85, 0.8, 0.7, 1));
    auto hud = HDProgressHUD::showHUDAddedTo(host, true);
    hud->setLabelText("加载中");
    hud->layoutIfNeeded();
    // Half of the 0.3-second fade. The driver moves the clock and draws the animation as it stands
    // at that moment, unlike snapshotImage, which draws the final state.
    auto midway = driver.screenImageAfter(0.15, host);
    EXPECT_EQ(driver.compareImageWithReference(midway, referencePath("hud-fading-in"), 1), "");
    EXPECT_NE(midway->CGImage()->copyRGBA(), host->snapshotImage()->CGImage()->copyRGBA()) << "a snapshot shows the HUD at rest";
    // Shown in full, the spinner still turns: two moments a twelfth of a second apart differ.
    auto first = driver.screenImageAfter(0.5, host);
    auto next = driver.screenImageAfter(1.0 / 12, host);
    EXPECT_NE(first->CGImage()->copyRGBA(), next->CGImage()->copyRGBA());
    hud->hide(true);
    auto going = driver.screenImageAfter(0.15, host);
    EXPECT_EQ(driver.compareImageWithReference(going, referencePath("hud-fading-out"), 1), "");
    // With the 0.15 s above this runs past the end of the fade-out, so no animation is left
    // pending when the test ends.
    driver.advance(0.3);
}

}

namespace {

// A translucent HUD draws its layer only around its box: the picture must be byte for byte the
// one of the HUD drawn in a layer as large as the window, in every mode, size and offset.
TEST_F(HUDTest, AFadingHUDDrawsAsInALayerOverTheWholeWindow)
{
    host->setBackgroundColor(UIColor::colorWithRed(0.85, 0.8, 0.7, 1));
    struct Case {
        const char* name;
        int mode;
        bool dim;
        const char* label;
        const char* details;
        float xOffset;
        float yOffset;
        bool customReachesOut; // the custom view has a view of its own reaching out of it
    };
    // The fractional offsets place the box between pixels, where rounding its layer inwards would
    // lose an edge. The offsets 140 and 230 move the centre from 160, 240 to 300, 470, so the
    // 20-point margins alone carry the box past the host's right and bottom edges.
    const Case cases[] = {
        { "indicator", HDProgressHUDModeIndeterminate, false, "", "", 0, 0, false },
        { "indicator and texts off the grid", HDProgressHUDModeIndeterminate, false, "加载中", "请稍候，马上就好", 0.3f, -7.45f, false },
        { "determinate", HDProgressHUDModeDeterminate, false, "加载中", "", 0, 0, false },
        { "bar", HDProgressHUDModeDeterminateHorizontalBar, false, "", "请稍候", 11.5f, 3, false },
        { "annular", HDProgressHUDModeAnnularDeterminate, false, "加载中", "请稍候", 0, 0, false },
        { "custom view", HDProgressHUDModeCustomView, false, "加载中", "", 0, 0, false },
        { "custom view with a view of its own reaching out", HDProgressHUDModeCustomView, false, "加载中", "", 0, 0, true },
        { "text only, past the window's edge", HDProgressHUDModeText, false, "一条很长很长很长很长很长很长很长很长的说明文字", "", 140, 230, false },
        { "dimmed", HDProgressHUDModeIndeterminate, true, "加载中", "", 0, 0, false },
    };
    for (const auto& c : cases) {
        for (CGFloat scale : { 1.0, 2.0 }) {
            SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(int(scale)));
            auto hud = HDProgressHUD::showHUDAddedTo(host, false);
            auto custom = UIImageView::make({ 0, 0, 37, 37 });
            custom->setBackgroundColor(UIColor::colorWithRed(0.3, 0.7, 0.3, 0.8));
            if (c.customReachesOut) {
                // Lies wholly above the 37-point custom view, from -70 to -30, and spreads from
                // -90 to 130 across. A layer sized from the custom view's own frame would cut it
                // off.
                auto wide = UIView::make({ -90, -70, 220, 40 });
                wide->setBackgroundColor(UIColor::colorWithRed(0.2, 0.3, 0.9, 1));
                custom->addSubview(wide);
            }
            hud->setCustomView(custom);
            hud->setMode(c.mode);
            hud->setLabelText(c.label);
            hud->setDetailsLabelText(c.details);
            hud->setProgress(0.6f);
            hud->setDimBackground(c.dim);
            hud->setXOffset(c.xOffset);
            hud->setYOffset(c.yOffset);
            hud->layoutIfNeeded();
            CGSize size = host->bounds().size;

            // The first picture takes the ordinary path: the host draws its subviews, and the
            // HUD's alpha makes it set up its own smaller layer.
            hud->setAlpha(0.37);
            auto fading = CGContext::makeImageContext(size, true, scale);
            host->renderContent(fading);

            // The second picture is put together by hand. The HUD goes back to full alpha, so that
            // the fade is not applied twice, and is hidden while the host draws, so that only the
            // backdrop is there first.
            hud->setAlpha(1);
            auto whole = CGContext::makeImageContext(size, true, scale);
            hud->setHidden(true);
            host->renderContent(whole);
            hud->setHidden(false);
            whole->saveGState();
            // The alpha must be set before the layer begins, since the finished layer is
            // composited with the state in force at that point. With no clip set, the layer spans
            // the whole context.
            whole->setAlpha(0.37);
            whole->beginTransparencyLayer();
            hud->renderInSuperviewSpace(whole);
            whole->endTransparencyLayer();
            whole->restoreGState();

            // Compares inside EXPECT_TRUE because EXPECT_EQ would print both pixel buffers on a
            // failure.
            EXPECT_TRUE(fading->makeImage()->copyRGBA() == whole->makeImage()->copyRGBA()) << "the picture changed";
            hud->removeFromSuperview();
        }
    }
}

} // namespace
