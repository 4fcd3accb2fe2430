/*
 * Puts view controllers into a simulated window and checks which callbacks they receive, in what
 * order and at what point of an animation. One screen class appends "name event" strings to a log
 * that the fixture publishes through a global pointer, and the tests compare that log with exact
 * lists, often clearing it first so that a list covers a single transition. A second class gets
 * its log by pointer and serves the rotation, memory warning and status bar tests, which make
 * their own driver. Nibs and storyboards are registered as builder functions under a name and then
 * loaded by that name. Time moves through the driver, so animated steps can be checked halfway and
 * again at the end.
 */
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIStoryboard.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UITabBarController.h"
#include "Platform/UIKit/UITabBarItem.h"
#include "Platform/UIKit/UITableView.h"
#include "Tests/Support/DeviceLanguage.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
// Borrowed pointer to the running fixture's log. While it is null, Screen drops its entries
// instead of writing them.
std::vector<std::string>* g_log = nullptr;

// Logs each lifecycle callback as its name, a space and the event, such as "root load". The
// overrides do nothing else and don't call the base class.
class Screen : public UIViewController {
public:
    static std::shared_ptr<Screen> make(std::string name, std::string nib = "")
    {
        // The name is stored before initWithNibName so that anything logged from then on already
        // carries it.
        auto c = std::shared_ptr<Screen>(new Screen());
        c->_name = std::move(name);
        c->initWithNibName(nib);
        return c;
    }
    void awakeFromNib() override { log("awake"); }
    void viewDidLoad() override { log("load"); }
    void viewWillAppear(bool) override { log("willAppear"); }
    void viewDidAppear(bool) override { log("didAppear"); }
    void viewWillDisappear(bool) override { log("willDisappear"); }
    void viewDidDisappear(bool) override { log("didDisappear"); }
    void prepareForSegue(UIStoryboardSegue* segue, const std::shared_ptr<Object>&) override
    {
        // The static cast is unchecked, so a segue performed from a Screen has to lead to another
        // Screen. The entry reads like "login prepare ToMain -> main".
        log("prepare " + segue->identifier() + " -> " + std::static_pointer_cast<Screen>(segue->destinationViewController())->_name);
    }
    // Target of the nib's button; the "action" entry is the proof that the tap arrived.
    void buttonTapped(UIButton*) { log("action"); }
    // Outlets, filled by the TestScreen nib builder. They stay null and empty on a screen made
    // without that nib.
    std::shared_ptr<UILabel> titleLabel;
    std::vector<std::shared_ptr<UIView>> lines;

private:
    void log(const std::string& what)
    {
        if (g_log)
            g_log->push_back(_name + " " + what);
    }
    std::string _name;
};

// Each test gets a fresh driver and an empty log. Tests that use Screen need this fixture, since
// without it nothing would be recorded.
struct ControllerFixture : ::testing::Test {
    UITestDriver driver;
    std::vector<std::string> log;
    void SetUp() override { g_log = &log; }
    // The log is declared after the driver and is therefore destroyed before it. Clearing the
    // pointer here, ahead of both, keeps a screen still held by the driver from writing to a dead
    // vector.
    void TearDown() override { g_log = nullptr; }
};
}

TEST_F(ControllerFixture, NavigationPushAndPopCallAppearanceInOrder)
{
    auto root = Screen::make("root");
    auto nav = UINavigationController::withRootViewController(root);
    root->setTitle("设置");
    driver.setRootViewController(nav);
    // Becoming the root loads the view and runs both appearance callbacks at once, with no time
    // advanced.
    EXPECT_EQ(log, (std::vector<std::string> { "root load", "root willAppear", "root didAppear" }));
    log.clear();

    auto detail = Screen::make("detail");
    detail->setTitle("Detail");
    nav->pushViewController(detail, true);
    // In an animated push the "will" callbacks and the load run immediately, while the two "did"
    // callbacks wait for the animation. The log isn't cleared before the next check, so that list
    // repeats these three entries and adds the late ones.
    EXPECT_EQ(log, (std::vector<std::string> { "root willDisappear", "detail load", "detail willAppear" }));
    EXPECT_EQ(nav->topViewController(), detail);
    EXPECT_EQ(detail->navigationController(), nav);
    driver.advance(0.4);
    EXPECT_EQ(log, (std::vector<std::string> { "root willDisappear", "detail load", "detail willAppear", "root didDisappear",
                       "detail didAppear" }));
    // The bar's back button is titled by the previous item; tapping it pops.
    ASSERT_TRUE(nav->navigationBar()->backButton());
    log.clear();
    driver.tap(nav->navigationBar()->backButton());
    driver.advance(0.4);
    // There is no "root load" here: the root kept its view while it was covered, so coming back
    // runs the appearance callbacks alone.
    EXPECT_EQ(log, (std::vector<std::string> { "detail willDisappear", "root willAppear", "detail didDisappear", "root didAppear" }));
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    // A popped controller is detached from its parent, although the test still holds it alive.
    EXPECT_EQ(detail->parentViewController(), nullptr);

    // popToViewController leaves the middle ones without callbacks.
    auto a = Screen::make("a"), b = Screen::make("b");
    nav->pushViewController(a, false);
    nav->pushViewController(b, false);
    // Cleared after both pushes so that the list below describes the pop alone.
    log.clear();
    auto popped = nav->popToViewController(root, false);
    // Both removed controllers, a and b, are returned, although a is missing from the log because
    // b already covered it.
    EXPECT_EQ(popped.size(), 2u);
    EXPECT_EQ(log, (std::vector<std::string> { "b willDisappear", "root willAppear", "b didDisappear", "root didAppear" }));
}

TEST_F(ControllerFixture, TheKitsOwnTextsSpeakTheDevicesLanguage)
{
    // The first language in the list that the kit has texts for wins, and English is the fallback.
    // "fr", "zh-Hans" gives Chinese because French is skipped. "zh-Hant", "en" gives English
    // because the traditional script doesn't count as a match for the simplified one.
    struct Case {
        const char* name;
        std::vector<std::string> languages;
        std::string done, cancel, back;
    } cases[] = {
        { "the Chinese phone", { "zh-Hans", "en" }, "完成", "取消", "‹ 返回" },
        { "English first", { "en", "zh-Hans" }, "Done", "Cancel", "‹ Back" },
        { "a language the kit lacks, then Chinese", { "fr", "zh-Hans" }, "完成", "取消", "‹ 返回" },
        { "Chinese in the traditional script", { "zh-Hant", "en" }, "Done", "Cancel", "‹ Back" },
        { "nothing the kit speaks", { "fr" }, "Done", "Cancel", "‹ Back" },
    };
    for (const auto& c : cases) {
        // Adds the case's name to a failure message, since the cases share the same expectation
        // lines.
        SCOPED_TRACE(c.name);
        // The locale is zh_CN in each case, so the differing results come from the language list
        // and not from the region. The object lives for one pass of the loop, and the items and
        // the navigation controller below are made while it exists.
        ScopedDeviceLanguage device("zh_CN", c.languages);
        EXPECT_EQ(UIBarButtonItem::withSystemItem(UIBarButtonSystemItemDone)->displayTitle(), c.done);
        EXPECT_EQ(UIBarButtonItem::withSystemItem(UIBarButtonSystemItemCancel)->displayTitle(), c.cancel);
        // An untitled screen below gives the default back item.
        auto nav = UINavigationController::withRootViewController(Screen::make("root"));
        driver.setRootViewController(nav);
        nav->pushViewController(Screen::make("detail"), false);
        driver.settle();
        auto back = std::dynamic_pointer_cast<UIButton>(nav->navigationBar()->backButton());
        // The pointer is used on the next line, so a missing button, or one of another type, ends
        // the test here.
        ASSERT_TRUE(back);
        EXPECT_EQ(back->titleForState(UIControlStateNormal), c.back);
    }
}

// A table used as the root view keeps the full 568-point height and runs under the bars; its
// inset, not its frame, makes room for them.
TEST_F(ControllerFixture, ScrollViewUnderTheBarGetsTheTopInset)
{
    auto root = UIViewController::make();
    auto table = UITableView::make(CGRectMake(0, 0, 320, 568));
    root->setView(table);
    auto nav = UINavigationController::withRootViewController(root);
    driver.setRootViewController(nav);
    EXPECT_EQ(table->frame(), CGRectMake(0, 0, 320, 568));
    // 64 is the 20-point status bar plus the 44-point navigation bar. The offset starts at minus
    // that amount, which places the first row directly below the bar.
    EXPECT_EQ(table->contentInset().top, 64);
    EXPECT_EQ(table->contentOffset().y, -64);
    // Content under the bar shows through neither the bar nor the status bar above it.
    table->setBackgroundColor(UIColor::redColor());
    auto picture = driver.window()->snapshotImage(1)->CGImage();
    // Rows 5 and 30 lie in the status bar and the navigation bar, and row 70 lies just below the
    // 64 points they cover.
    for (size_t y : { 5, 30, 70 }) {
        RGBA8 p = picture->pixelAt(160, y);
        // Compares two booleans, so it checks both directions: the pixel has to be pure red at 70
        // and must not be at 5 or 30.
        EXPECT_EQ(p.r == 255 && p.g == 0, y == 70) << "y " << y;
    }
}

TEST_F(ControllerFixture, TabsSwitchAndHideTheBarForPushedControllers)
{
    auto first = Screen::make("first"), second = Screen::make("second");
    // The second tab is a navigation controller around the screen, which lets a later step push
    // inside a tab.
    auto nav = UINavigationController::withRootViewController(second);
    auto tabs = UITabBarController::make();
    tabs->setViewControllers({ first, nav });
    first->tabBarItem()->setTitle("联系人");
    second->tabBarItem()->setBadgeValue("3");
    driver.setRootViewController(tabs);
    // The second screen is absent: a tab's view isn't loaded until that tab is first selected.
    EXPECT_EQ(log, (std::vector<std::string> { "first load", "first willAppear", "first didAppear" }));
    log.clear();
    // Tapping the second tab's half of the bar.
    CGRect bar = tabs->tabBar()->convertRectToView(tabs->tabBar()->bounds(), nullptr);
    // The bar is 320 points wide with two tabs, so the second spans 160 to 320 and 240 is its
    // middle. The rectangle was converted to window coordinates, which is what a tap at a point
    // needs.
    driver.tapAt({ 240, CGRectGetMidY(bar) });
    EXPECT_EQ(tabs->selectedIndex(), 1u);
    // A tab switch isn't animated, so the "did" callbacks are already in the log without advancing
    // the driver.
    EXPECT_EQ(log, (std::vector<std::string> { "first willDisappear", "second load", "second willAppear", "first didDisappear",
                       "second didAppear" }));
    // The content runs under the translucent bar, as on the platform.
    EXPECT_EQ(nav->view()->frame().size.height, 568);
    EXPECT_TRUE(tabs->isTabBarShown());

    auto pushed = Screen::make("pushed");
    // Set before the push, because the push is what looks at the flag to decide whether the tab
    // bar goes.
    pushed->setHidesBottomBarWhenPushed(true);
    nav->pushViewController(pushed, false);
    driver.settle();
    EXPECT_FALSE(tabs->isTabBarShown());
    EXPECT_EQ(tabs->tabBar()->alpha(), 0);
    // Hiding lasts as long as the pushed controller is on top; the pop brings the bar back without
    // any call on the tab controller.
    nav->popViewControllerAnimated(false);
    driver.settle();
    EXPECT_TRUE(tabs->isTabBarShown());
}

TEST_F(ControllerFixture, NestedModalPresentationRunsCompletionsInOrder)
{
    auto root = Screen::make("root");
    driver.setRootViewController(root);
    log.clear();
    // The completions capture this vector by reference, so it has to outlive them. The waits below
    // let each one run before the test returns.
    std::vector<std::string> done;
    auto form = Screen::make("form");
    root->presentViewController(form, true, [&] { done.push_back("form shown"); });
    // The links between presenter and presented are set as soon as the call returns, whereas the
    // completion waits for the animation to end.
    EXPECT_EQ(root->presentedViewController(), form);
    EXPECT_EQ(form->presentingViewController(), root);
    EXPECT_TRUE(done.empty());
    driver.advance(0.5);
    EXPECT_EQ(done, (std::vector<std::string> { "form shown" }));

    auto match = Screen::make("match");
    // Presented from the form and not from the root, which stacks a second modal level: root,
    // form, match.
    form->presentViewController(match, false, [&] { done.push_back("match shown"); });
    driver.settle();
    EXPECT_EQ(done.back(), "match shown");
    // A second presentation from a controller already presenting is refused.
    root->presentViewController(Screen::make("refused"), false);
    // The refused call leaves the earlier link alone, so the root still presents the form.
    EXPECT_EQ(root->presentedViewController(), form);

    // Dismissing the first dismisses everything above it.
    log.clear();
    root->dismissViewControllerAnimated(true, [&] { done.push_back("all dismissed"); });
    // Checked before time advances: both views have left the window as soon as the call returns,
    // even though the dismissal is animated.
    EXPECT_EQ(form->view()->window(), nullptr);
    EXPECT_EQ(match->view()->window(), nullptr);
    driver.advance(0.5);
    EXPECT_EQ(done.back(), "all dismissed");
    // The form had already disappeared under the match.
    EXPECT_EQ(log, (std::vector<std::string> { "match willDisappear", "root willAppear", "match didDisappear", "root didAppear" }));
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(ControllerFixture, NibsWireOutletsActionsAndWakeBeforeViewDidLoad)
{
    // The builder plays the part of the nib file: it creates the views, fills the owner's outlets,
    // sets its view and connects the action. The owner is expected to be a Screen, since the
    // outlets are Screen's members.
    UINib::registerNib("TestScreen", [](const std::shared_ptr<Object>& owner) -> UINibObjects {
        auto screen = std::dynamic_pointer_cast<Screen>(owner);
        auto root = UIView::make(CGRectMake(0, 0, 320, 568));
        auto label = UILabel::make(CGRectMake(10, 10, 100, 20));
        auto button = UIButton::make(CGRectMake(10, 40, 100, 40));
        button->setTitle("Go", UIControlStateNormal);
        root->addSubview(label);
        root->addSubview(button);
        for (int i = 0; i < 3; ++i) {
            // Three one-point lines at y 100, 101 and 102, collected in a vector the way an outlet
            // collection gathers several views under one name.
            auto line = UIView::make(CGRectMake(0, 100 + i, 320, 1));
            root->addSubview(line);
            screen->lines.push_back(line);
        }
        screen->titleLabel = label;
        screen->setView(root);
        button->addTarget(screen, &Screen::buttonTapped, UIControlEventTouchUpInside);
        // Only the top-level object is returned; the label, the button and the lines are reached
        // through it as subviews.
        return { root };
    });
    auto screen = Screen::make("nibbed", "TestScreen");
    driver.setRootViewController(screen);
    // Checked once the screen is in the window, because showing it loads the view and with it the
    // nib.
    ASSERT_TRUE(screen->titleLabel);
    EXPECT_EQ(screen->lines.size(), 3u);
    EXPECT_EQ(screen->titleLabel->superview(), screen->view());
    driver.tapText("Go");
    // Looks at the last entry alone, as the lifecycle entries from showing the screen come before
    // it.
    EXPECT_EQ(log.back(), "nibbed action");
    // An unregistered name yields an empty result and doesn't throw.
    EXPECT_FALSE(UINib::nibWithNibName("Missing"));
    UINib::registerNib("TwoObjects", [](const std::shared_ptr<Object>&) -> UINibObjects {
        return { UILabel::make(), UIButton::make() };
    });
    // The owner may be null here because this builder ignores it. The objects come back in the
    // builder's order, label first and button last, and that order is what firstObject and
    // lastObject are checked against.
    auto objects = UINib::loadNibNamed("TwoObjects", nullptr);
    EXPECT_TRUE(UINib::firstObject<UILabel>(objects));
    EXPECT_TRUE(UINib::lastObject<UIButton>(objects));
    // Plain views made by a nib are woken too, not just its owner.
    EXPECT_TRUE(std::dynamic_pointer_cast<UIView>(objects[0])->awokeFromNib);
}

TEST_F(ControllerFixture, StoryboardScenesAwakeFirstAndSeguesPrepare)
{
    UIStoryboardDefinition board;
    // Has to be a key of scenes, since the initial controller is built through that entry.
    board.initialScene = "Login";
    // Scenes are functions, not finished controllers, so a scene is built when it is asked for.
    board.scenes["Login"] = [](UIStoryboard&) -> std::shared_ptr<UIViewController> { return Screen::make("login"); };
    board.scenes["Main"] = [](UIStoryboard&) -> std::shared_ptr<UIViewController> { return Screen::make("main"); };
    board.segues["ToMain"] = { UIStoryboardSegueKind::Modal, "Main" };
    UIStoryboard::registerStoryboard("Test", board);
    auto storyboard = UIStoryboard::storyboardWithName("Test");
    ASSERT_TRUE(storyboard);
    auto login = storyboard->instantiateInitialViewController();
    // Instantiating wakes the controller but doesn't load its view; "login load" follows once it
    // becomes the root.
    EXPECT_EQ(log, (std::vector<std::string> { "login awake" }));
    driver.setRootViewController(login);
    EXPECT_EQ(log[1], "login load");
    log.clear();
    login->performSegueWithIdentifier("ToMain", nullptr);
    // The destination is built and woken before the source's prepareForSegue runs, so the source
    // can set up a controller that is already awake.
    EXPECT_EQ(log[0], "main awake");
    EXPECT_EQ(log[1], "login prepare ToMain -> main");
    EXPECT_TRUE(login->presentedViewController());
    // An unknown segue or scene identifier throws, while an unknown storyboard name returns null,
    // as the last check shows.
    EXPECT_THROW(login->performSegueWithIdentifier("Nope", nullptr), NSException);
    EXPECT_THROW(storyboard->instantiateViewControllerWithIdentifier("Nope"), NSException);
    EXPECT_FALSE(UIStoryboard::storyboardWithName("Unknown"));
}

TEST_F(ControllerFixture, StoryboardContainersWakeEveryControllerBeforeAnyViewLoadsAndEmbed)
{
    UIStoryboardDefinition board;
    // A tab bar whose second tab is wrapped in a navigation controller, and a scene whose
    // container embeds another scene.
    board.scenes["Tabs"] = [](UIStoryboard&) -> std::shared_ptr<UIViewController> {
        auto tabs = UITabBarController::make();
        auto nav = UINavigationController::make();
        // The settings screen sits two containers deep, which tests that waking goes down through
        // nested containers and not just one level.
        nav->setViewControllers({ Screen::make("settings") });
        tabs->setViewControllers({ Screen::make("contacts"), nav });
        return tabs;
    };
    board.scenes["Host"] = [](UIStoryboard&) -> std::shared_ptr<UIViewController> { return Screen::make("host"); };
    board.scenes["List"] = [](UIStoryboard&) -> std::shared_ptr<UIViewController> { return Screen::make("list"); };
    board.segues["Embed"] = { UIStoryboardSegueKind::Embed, "List" };
    UIStoryboard::registerStoryboard("Containers", board);
    auto storyboard = UIStoryboard::storyboardWithName("Containers");
    ASSERT_TRUE(storyboard);

    auto tabs = std::dynamic_pointer_cast<UITabBarController>(storyboard->instantiateViewControllerWithIdentifier("Tabs"));
    ASSERT_TRUE(tabs);
    // Sorted in a copy, because the order in which the two screens wake isn't fixed by this test.
    // The log itself stays untouched for the index check further down.
    auto awake = log;
    std::sort(awake.begin(), awake.end());
    EXPECT_EQ(awake, (std::vector<std::string> { "contacts awake", "settings awake" }));
    auto nav = std::dynamic_pointer_cast<UINavigationController>(tabs->viewControllers()[1]);
    ASSERT_TRUE(nav);
    // The storyboard is recorded on nested controllers as well as on the scene's outer one, so a
    // segue can be performed from any of these.
    EXPECT_EQ(nav->storyboard(), storyboard);
    EXPECT_EQ(nav->viewControllers()[0]->storyboard(), storyboard);
    driver.setRootViewController(tabs);
    // Entries 0 and 1 are the two wake-ups, so index 2 is the first thing logged after the tabs
    // enter the window.
    EXPECT_EQ(log[2], "contacts load");

    log.clear();
    auto host = storyboard->instantiateViewControllerWithIdentifier("Host");
    driver.setRootViewController(host);
    // An embed segue adds the destination as a child, with its view inside the host's view,
    // instead of presenting it.
    host->performSegueWithIdentifier("Embed", nullptr);
    driver.settle();
    ASSERT_EQ(host->childViewControllers().size(), 1u);
    auto list = host->childViewControllers()[0];
    EXPECT_EQ(list->parentViewController(), host);
    EXPECT_EQ(list->view()->superview(), host->view());
    // The embedded controller woke before it loaded and appears with its container.
    std::erase_if(log, [](const std::string& entry) { return entry.rfind("contacts", 0) == 0; });
    // Making host the root also sent the old tabs' contacts screen its farewell callbacks. The
    // erase above drops them, matching the name at the start of the entry only, so the list holds
    // just host and list.
    EXPECT_EQ(log, (std::vector<std::string> { "host awake", "host load", "host willAppear", "host didAppear", "list awake",
                       "host prepare Embed -> list", "list load", "list willAppear", "list didAppear" }));
}

namespace {

// Records the rotation calls it gets and answers the orientation questions it is given.
class TurningScreen : public UIViewController {
public:
    static std::shared_ptr<TurningScreen> make(std::string name, std::vector<std::string>* log)
    {
        auto c = std::shared_ptr<TurningScreen>(new TurningScreen());
        c->_name = std::move(name);
        // The log is borrowed and has to be valid whenever a callback runs. It is set before
        // initWithNibName, because record uses the pointer without a null check.
        c->_log = log;
        c->initWithNibName("");
        return c;
    }
    // The answers come from public fields, so a test can change them between two turns of the same
    // controller.
    bool shouldAutorotate() const override { return autorotates; }
    unsigned supportedInterfaceOrientations() const override { return supported; }
    void willRotateToInterfaceOrientation(UIInterfaceOrientation to, double) override { record("will " + std::to_string(to)); }
    void willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation to, double) override
    {
        // Adds the view's width to show whether it has already been turned. The cast to int gives
        // "568", where to_string on a floating-point width would print decimals.
        record("animate " + std::to_string(to) + " " + std::to_string(int(view()->bounds().size.width)));
    }
    void didRotateFromInterfaceOrientation(UIInterfaceOrientation from) override { record("did " + std::to_string(from)); }
    void didReceiveMemoryWarning() override { record("memory"); }
    bool prefersStatusBarHidden() const override { return hidesBar; }
    UIStatusBarAnimation preferredStatusBarUpdateAnimation() const override { return UIStatusBarAnimationSlide; }

    bool autorotates { true };
    unsigned supported { UIInterfaceOrientationMaskAllButUpsideDown };
    bool hidesBar { false };

private:
    void record(const std::string& what) { _log->push_back(_name + " " + what); }
    std::string _name;
    std::vector<std::string>* _log { nullptr };
};

} // namespace

TEST(DeviceRotation, TurnsTheShownChainTheWindowAndTheRootViewButNotTheScreen)
{
    UITestDriver driver;
    std::vector<std::string> log;
    auto first = TurningScreen::make("first", &log);
    auto second = TurningScreen::make("second", &log);
    auto navigation = UINavigationController::withRootViewController(first);
    driver.setRootViewController(navigation);
    navigation->pushViewController(second, false);
    driver.settle();

    ASSERT_TRUE(driver.rotateTo(UIInterfaceOrientationLandscapeLeft));
    // Only the shown controller hears of it (the one under it is not on screen); the root view
    // is already turned when the rotation animates.
    EXPECT_EQ(log, (std::vector<std::string> { "second will 4", "second animate 4 568", "second did 1" }));
    EXPECT_EQ(UIApplication::sharedApplication()->statusBarOrientation(), UIInterfaceOrientationLandscapeLeft);
    EXPECT_EQ(second->interfaceOrientation(), UIInterfaceOrientationLandscapeLeft);
    EXPECT_EQ(navigation->view()->bounds().size, (CGSize { 568, 320 }));
    EXPECT_EQ(driver.window()->bounds().size, (CGSize { 568, 320 }));
    // The screen keeps its portrait size of 320 by 568, so code that lays out for the current
    // orientation has to use the window's or the view's bounds.
    EXPECT_EQ(UIScreen::mainScreen()->bounds().size, (CGSize { 320, 568 }));
    CGRect bar = UIApplication::sharedApplication()->statusBarFrame();
    // Takes the shorter side, so the check holds whether the frame is given in portrait or in
    // landscape coordinates.
    EXPECT_EQ(std::min(bar.size.width, bar.size.height), 20);

    // Refusals: an unsupported orientation, then a controller that does not turn at all.
    log.clear();
    EXPECT_FALSE(driver.rotateTo(UIInterfaceOrientationPortraitUpsideDown));
    // The mask still allows portrait, so this refusal comes from shouldAutorotate alone. The empty
    // log shows that a refused turn sends no callbacks at all.
    second->autorotates = false;
    EXPECT_FALSE(driver.rotateTo(UIInterfaceOrientationPortrait));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(navigation->view()->bounds().size, (CGSize { 568, 320 }));

    second->autorotates = true;
    ASSERT_TRUE(driver.rotateTo(UIInterfaceOrientationPortrait));
    EXPECT_EQ(navigation->view()->bounds().size, (CGSize { 320, 568 }));
    EXPECT_EQ(driver.window()->bounds().size, (CGSize { 320, 568 }));
}

TEST(DeviceRotation, MemoryWarningReachesEveryControllerOfTheWindow)
{
    UITestDriver driver;
    std::vector<std::string> log;
    auto first = TurningScreen::make("first", &log);
    auto second = TurningScreen::make("second", &log);
    // Together the three cover the different places a controller can be: under the top of the
    // stack, on top of it and presented over it.
    auto presented = TurningScreen::make("presented", &log);
    auto navigation = UINavigationController::withRootViewController(first);
    driver.setRootViewController(navigation);
    navigation->pushViewController(second, false);
    second->presentViewController(presented, false);
    driver.settle();
    int posted = 0;
    // The block refers to the local counter, so the observer is removed straight after the
    // warning, before the counter goes out of scope.
    auto observer = NSNotificationCenter::defaultCenter()->addObserverForName(
        UIApplicationDidReceiveMemoryWarningNotification, nullptr, nullptr, [&](const NSNotification&) { ++posted; });

    driver.memoryWarning();
    NSNotificationCenter::defaultCenter()->removeObserver(observer.get());
    EXPECT_EQ(posted, 1);
    // Sorted because the order of delivery isn't part of the check. An exact list still shows that
    // each controller is told once.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string> { "first memory", "presented memory", "second memory" }));
}

TEST(StatusBarAppearance, TheShownControllerDecidesWithItsAnimation)
{
    UITestDriver driver;
    std::vector<std::string> log;
    auto first = TurningScreen::make("first", &log);
    auto second = TurningScreen::make("second", &log);
    auto navigation = UINavigationController::withRootViewController(first);
    driver.setRootViewController(navigation);
    navigation->pushViewController(second, false);
    driver.settle();
    auto application = UIApplication::sharedApplication();

    // A controller under the shown one asks: the shown one's preference still decides.
    second->hidesBar = true;
    first->setNeedsStatusBarAppearanceUpdate();
    EXPECT_TRUE(application->isStatusBarHidden());
    EXPECT_EQ(application->lastStatusBarAnimation(), UIStatusBarAnimationSlide);
    // A hidden bar has an empty frame, so layout based on it reserves no space; once shown again
    // it is 20 points high.
    EXPECT_EQ(application->statusBarFrame(), CGRectZero);

    second->hidesBar = false;
    second->setNeedsStatusBarAppearanceUpdate();
    EXPECT_FALSE(application->isStatusBarHidden());
    EXPECT_EQ(application->statusBarFrame().size.height, 20);
}
