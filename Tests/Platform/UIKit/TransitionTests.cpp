// Overlapping transitions, checked against a plain model of what is shown: two tabs, each a
// navigation stack, and at most one modal. Every appearance call is logged; a did-appear must go to
// the screen the model shows at that moment, a did-disappear to one it does not, and once the
// clock has run out every screen ends appeared exactly when the model shows it. Fingers put down
// before a slide and moved or lifted during and after it end cleanly: at rest every recogniser is
// ready again, no scroll view is held, and the next drag and tap on the shown screen work.
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UITabBarController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <random>

// Named: test files are compiled in batches, where unnamed namespaces meet.
namespace transition_model {

struct World;
World* g_world = nullptr;

class Page : public UIViewController {
public:
    static std::shared_ptr<Page> make(std::string name)
    {
        auto page = std::shared_ptr<Page>(new Page());
        page->name = std::move(name);
        page->initWithNibName("");
        return page;
    }
    void viewDidLoad() override;
    void viewWillAppear(bool) override { record("willAppear"); }
    void viewDidAppear(bool) override { record("didAppear"); }
    void viewWillDisappear(bool) override { record("willDisappear"); }
    void viewDidDisappear(bool) override { record("didDisappear"); }
    void forward();
    void tapped() { ++taps; }
    std::string name;
    std::string state = "never";
    // A list to drag and a patch that counts taps, beside the button that pushes.
    std::shared_ptr<UIScrollView> list;
    std::shared_ptr<UIView> patch;
    int taps = 0;

private:
    void record(const std::string& call);
};

// The plain model: which screens each tab's stack holds, the selected tab, the modal, and until
// when a slide runs (touches begun before then do nothing).
struct Model {
    std::vector<std::string> stacks[2];
    size_t selected = 0;
    std::optional<std::string> modal;
    double busyUntil = -1;
    std::string shown() const { return modal ? *modal : stacks[selected].back(); }
};

struct World {
    UITestDriver driver;
    std::shared_ptr<UITabBarController> tabs = UITabBarController::make();
    std::shared_ptr<UINavigationController> navs[2];
    std::map<std::string, std::shared_ptr<Page>> pages;
    std::shared_ptr<Page> modal;
    Model model;
    std::vector<std::string> log;
    std::vector<std::string> faults;
    // The steps taken, shown when a check fails.
    std::string steps;
    int made = 0;
    // The fingers down now (none, one, or two on the list), and where they are.
    std::vector<std::shared_ptr<UITouch>> fingers;
    std::vector<CGPoint> fingerPoints;

    World()
    {
        g_world = this;
        for (size_t i = 0; i < 2; ++i) {
            auto root = page("R" + std::to_string(i));
            navs[i] = UINavigationController::withRootViewController(root);
            model.stacks[i] = { root->name };
        }
        tabs->setViewControllers({ navs[0], navs[1] });
        driver.setRootViewController(tabs);
        log.clear();
    }
    ~World() { g_world = nullptr; }

    std::shared_ptr<Page> page(const std::string& name) { return pages[name] = Page::make(name); }
    std::shared_ptr<Page> nextPage() { return page("P" + std::to_string(++made)); }
    double now() const { return VirtualClock::shared().now(); }
    UINavigationController& nav() { return *navs[tabs->selectedIndex()]; }

    void called(Page& page, const std::string& call)
    {
        log.push_back(page.name + "." + call);
        // The platform's order: will before did, either way, and a will may turn a transition round.
        static const std::map<std::string, std::vector<std::string>> from {
            { "willAppear", { "never", "didDisappear", "willDisappear" } },
            { "didAppear", { "willAppear" } },
            { "willDisappear", { "didAppear", "willAppear" } },
            { "didDisappear", { "willDisappear" } },
        };
        auto& allowed = from.at(call);
        if (std::find(allowed.begin(), allowed.end(), page.state) == allowed.end())
            faults.push_back(page.name + "." + call + " after " + page.state);
        page.state = call;
        bool shown = model.shown() == page.name;
        if (call == "didAppear" && !shown)
            faults.push_back(page.name + ".didAppear while " + model.shown() + " is shown");
        if (call == "didDisappear" && shown)
            faults.push_back(page.name + ".didDisappear while it is shown");
    }

    // Hurried taps: at once, not waiting for a slide to end as the driver's view taps do.
    static CGPoint centre(const std::shared_ptr<UIView>& view)
    {
        CGRect b = view->bounds();
        return view->convertPointToView({ CGRectGetMidX(b), CGRectGetMidY(b) }, nullptr);
    }

    void note(const std::string& step)
    {
        char at[32];
        std::snprintf(at, sizeof at, "%.2f ", now());
        steps += at + step + "\n";
    }

    // Touches, as the model expects the kit to take or drop them: a tap takes 50 ms from touch
    // down to up; one begun during a slide does nothing.
    bool touchable()
    {
        // The clock adds in frames, so a tap right at a slide's end may fall either side: move off it.
        if (std::abs(now() - model.busyUntil) < 0.005)
            driver.advance(0.01);
        return now() >= model.busyUntil;
    }
    void slide(double seconds) { model.busyUntil = std::max(model.busyUntil, now() + seconds); }

    void tapBack()
    {
        note("tapBack");
        bool takes = touchable() && !model.modal && model.stacks[model.selected].size() > 1;
        // The model changes first: the kit calls back from inside the tap.
        if (takes)
            model.stacks[model.selected].pop_back();
        if (auto back = nav().navigationBar()->backButton(); back && back->window())
            driver.tapAt(centre(back));
        else
            driver.advance(0.05);
        if (takes)
            slide(0.35);
    }
    void tapForward()
    {
        note("tapForward");
        bool takes = touchable() && !model.modal;
        std::string name = "P" + std::to_string(made + 1);
        auto shown = std::dynamic_pointer_cast<Page>(model.modal ? modal : nav().topViewController());
        if (takes)
            model.stacks[model.selected].push_back(name);
        if (shown && shown->isViewLoaded())
            driver.tapAt(centre(shown->view()->subviews().front()));
        else
            driver.advance(0.05);
        if (takes)
            slide(0.35);
    }
    void tapTab(size_t index)
    {
        note("tapTab " + std::to_string(index));
        bool takes = touchable() && !model.modal && tabs->isTabBarShown();
        CGRect bar = tabs->tabBar()->convertRectToView(tabs->tabBar()->bounds(), nullptr);
        if (takes)
            model.selected = index;
        driver.tapAt({ index == 0 ? 80.0 : 240.0, CGRectGetMidY(bar) });
    }
    // What code does on its own (a reply, a timer): not stopped by the interaction switch.
    void push()
    {
        note("push");
        auto page = nextPage();
        model.stacks[tabs->selectedIndex()].push_back(page->name);
        nav().pushViewController(page, true);
        // Under a modal the stack changes without a slide.
        if (!model.modal)
            slide(0.35);
    }
    void pop()
    {
        note("pop");
        auto& stack = model.stacks[tabs->selectedIndex()];
        if (stack.size() > 1)
            stack.pop_back();
        if (nav().popViewControllerAnimated(true) && !model.modal)
            slide(0.35);
    }
    void selectTab(size_t index)
    {
        note("selectTab " + std::to_string(index));
        model.selected = index;
        tabs->setSelectedIndex(index);
    }
    void present()
    {
        note("present");
        if (model.modal)
            return;
        modal = nextPage();
        model.modal = modal->name;
        nav().topViewController()->presentViewController(modal, true);
        slide(0.4);
    }
    void dismiss()
    {
        note("dismiss");
        if (!model.modal)
            return;
        model.modal.reset();
        modal->dismissViewControllerAnimated(true);
        modal.reset();
        slide(0.4);
    }

    Page* shownPage() { return pages.count(model.shown()) ? pages[model.shown()].get() : nullptr; }

    // A finger (or two) put down on the shown screen's list or its tap patch, at once; dropped
    // during a slide, as the application ignores touches then.
    void fingerDown(int kind)
    {
        note("fingerDown " + std::to_string(kind));
        fingerUp();
        auto* page = shownPage();
        if (!page || !page->isViewLoaded())
            return;
        if (kind == 1) {
            fingerPoints = { centre(page->patch) };
        } else {
            CGPoint c = centre(page->list);
            fingerPoints = kind == 0 ? std::vector<CGPoint> { c }
                                     : std::vector<CGPoint> { { c.x - 40, c.y }, { c.x + 40, c.y } };
        }
        if (!driver.sendTouches(fingerPoints, UITouchPhaseBegan, fingers))
            fingers.clear();
    }
    void fingerMove()
    {
        note("fingerMove");
        if (fingers.empty())
            return;
        for (auto& p : fingerPoints)
            p.y -= 25;
        driver.sendTouches(fingerPoints, UITouchPhaseMoved, fingers);
    }
    void fingerUp()
    {
        if (fingers.empty())
            return;
        note("fingerUp");
        driver.sendTouches(fingerPoints, UITouchPhaseEnded, fingers);
        fingers.clear();
    }

    // No recogniser of any screen holds a touch or a gesture, no list is held by a finger, and the
    // shown screen's list follows the next drag and its patch counts the next tap.
    void expectTouchesEnded()
    {
        for (auto& [name, page] : pages) {
            if (!page->isViewLoaded())
                continue;
            for (auto& view : { std::static_pointer_cast<UIView>(page->list), page->patch })
                for (auto& r : view->gestureRecognizers())
                    EXPECT_EQ(r->state(), UIGestureRecognizerStatePossible) << name << " " << r->className();
            EXPECT_FALSE(page->list->isTracking() || page->list->isDragging()) << name;
        }
        EXPECT_FALSE(UIApplication::sharedApplication()->isTracking());
        auto* page = shownPage();
        if (!page || !page->isViewLoaded() || !page->view()->window())
            return;
        page->list->setContentOffset(CGPointZero);
        CGPoint c = centre(page->list);
        driver.drag(c, { c.x, c.y - 60 });
        EXPECT_GE(page->list->contentOffset().y, 40) << page->name << ": the next drag does not scroll";
        page->list->setContentOffset(CGPointZero);
        int before = page->taps;
        driver.tapAt(centre(page->patch));
        EXPECT_EQ(page->taps, before + 1) << page->name << ": the next tap is not seen";
    }

    // After the clock runs out: the kit holds what the model holds, and each screen is appeared
    // exactly when the model shows it.
    void expectSettled(const std::string& where)
    {
        fingerUp();
        driver.advance(0.5);
        SCOPED_TRACE(where + "\n" + steps);
        EXPECT_EQ(faults, std::vector<std::string> {});
        for (size_t i = 0; i < 2; ++i) {
            std::vector<std::string> names;
            for (auto& c : navs[i]->viewControllers())
                names.push_back(std::static_pointer_cast<Page>(c)->name);
            EXPECT_EQ(names, model.stacks[i]) << "tab " << i;
        }
        EXPECT_EQ(tabs->selectedIndex(), model.selected);
        auto presented = std::dynamic_pointer_cast<Page>(tabs->presentedViewController());
        EXPECT_EQ(presented ? std::optional(presented->name) : std::nullopt, model.modal);
        for (auto& [name, page] : pages) {
            bool shown = model.shown() == name;
            EXPECT_EQ(page->state, shown ? "didAppear" : (page->state == "never" ? "never" : "didDisappear"))
                << name;
            if (shown) {
                EXPECT_TRUE(page->view()->window()) << name;
            }
        }
        EXPECT_FALSE(UIApplication::sharedApplication()->isIgnoringInteractionEvents());
        expectTouchesEnded();
        faults.clear();
    }
};

void Page::record(const std::string& call)
{
    if (g_world)
        g_world->called(*this, call);
}

void Page::viewDidLoad()
{
    auto button = UIButton::make(CGRectMake(60, 200, 200, 44));
    button->setTitle("前进", UIControlStateNormal);
    button->addTarget(
        std::static_pointer_cast<Page>(sharedController()), &Page::forward, UIControlEventTouchUpInside);
    view()->addSubview(button);
    list = UIScrollView::make(CGRectMake(0, 280, 320, 150));
    list->setContentSize({ 320, 1000 });
    view()->addSubview(list);
    patch = UIView::make(CGRectMake(0, 440, 320, 60));
    auto tap = UITapGestureRecognizer::make();
    tap->addTarget(std::static_pointer_cast<Page>(sharedController()), &Page::tapped);
    patch->addGestureRecognizer(tap);
    view()->addSubview(patch);
}

void Page::forward()
{
    if (auto nav = navigationController(); nav && g_world)
        nav->pushViewController(g_world->nextPage(), true);
}

struct Step {
    double at;
    void (*act)(World&);
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    // The appearance calls expected from the first step on, when the case pins them down.
    std::vector<std::string> calls;
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> table {
        { "a double back pops one screen",
            { { 0, [](World& w) { w.tapForward(); } }, { 0.5, [](World& w) { w.tapForward(); } },
                { 1.0, [](World& w) { w.tapBack(); } }, { 1.05, [](World& w) { w.tapBack(); } } },
            {} },
        { "a double push pushes one screen",
            { { 0, [](World& w) { w.tapForward(); } }, { 0.05, [](World& w) { w.tapForward(); } } },
            { "R0.willDisappear", "P1.willAppear", "R0.didDisappear", "P1.didAppear" } },
        { "a tab tapped during a push does not switch",
            { { 0, [](World& w) { w.tapForward(); } }, { 0.05, [](World& w) { w.tapTab(1); } } }, {} },
        { "a back during a push: the popped screen gets no did-appear",
            { { 0, [](World& w) { w.push(); } }, { 0.1, [](World& w) { w.pop(); } } },
            { "R0.willDisappear", "P1.willAppear", "P1.willDisappear", "R0.willAppear", "R0.didAppear",
                "P1.didDisappear" } },
        { "a push during a push", { { 0, [](World& w) { w.push(); } }, { 0.1, [](World& w) { w.push(); } } },
            { "R0.willDisappear", "P1.willAppear", "P1.willDisappear", "P2.willAppear", "R0.didDisappear",
                "P1.didDisappear", "P2.didAppear" } },
        { "a tab switched during a push",
            { { 0, [](World& w) { w.push(); } }, { 0.1, [](World& w) { w.selectTab(1); } },
                { 1.0, [](World& w) { w.tapTab(0); } } },
            { "R0.willDisappear", "P1.willAppear", "P1.willDisappear", "R1.willAppear", "P1.didDisappear",
                "R1.didAppear", "R0.didDisappear", "R1.willDisappear", "P1.willAppear", "R1.didDisappear",
                "P1.didAppear" } },
        { "a tab switched during a pop leaves the hidden top disappeared",
            { { 0, [](World& w) { w.push(); } }, { 0.5, [](World& w) { w.pop(); } },
                { 0.6, [](World& w) { w.selectTab(1); } }, { 1.5, [](World& w) { w.tapTab(0); } } },
            {} },
        { "a modal during a push",
            { { 0, [](World& w) { w.push(); } }, { 0.1, [](World& w) { w.present(); } },
                { 1.0, [](World& w) { w.dismiss(); } } },
            {} },
        { "a dismiss during a present",
            { { 0, [](World& w) { w.present(); } }, { 0.1, [](World& w) { w.dismiss(); } } },
            { "P1.willAppear", "R0.willDisappear", "P1.willDisappear", "R0.willAppear", "P1.didDisappear",
                "R0.didAppear" } },
        { "a tab switched during a present",
            { { 0, [](World& w) { w.push(); } }, { 0.5, [](World& w) { w.present(); } },
                { 0.6, [](World& w) { w.selectTab(1); } }, { 1.5, [](World& w) { w.dismiss(); } } },
            {} },
        { "a tap during a present does nothing",
            { { 0, [](World& w) { w.present(); } }, { 0.1, [](World& w) { w.tapForward(); } },
                { 0.2, [](World& w) { w.tapTab(1); } } },
            {} },
        { "a drag begun before a push, moved during and after its slide",
            { { 0, [](World& w) { w.fingerDown(0); } }, { 0.05, [](World& w) { w.fingerMove(); } },
                { 0.1, [](World& w) { w.push(); } }, { 0.2, [](World& w) { w.fingerMove(); } },
                { 0.6, [](World& w) { w.fingerMove(); } }, { 0.7, [](World& w) { w.fingerUp(); } },
                { 1.0, [](World& w) { w.pop(); } } },
            {} },
        { "a tap begun before a pop, lifted after its slide",
            { { 0, [](World& w) { w.push(); } }, { 0.5, [](World& w) { w.fingerDown(1); } },
                { 0.55, [](World& w) { w.pop(); } }, { 1.0, [](World& w) { w.fingerUp(); } } },
            {} },
        { "a second finger pushes while two fingers drag",
            { { 0, [](World& w) { w.fingerDown(2); } }, { 0.05, [](World& w) { w.fingerMove(); } },
                { 0.1, [](World& w) { w.tapForward(); } }, { 0.3, [](World& w) { w.fingerMove(); } },
                { 0.8, [](World& w) { w.fingerUp(); } }, { 1.0, [](World& w) { w.tapBack(); } } },
            {} },
        { "a drag begun before a push, lifted during its slide",
            { { 0, [](World& w) { w.fingerDown(0); } }, { 0.05, [](World& w) { w.fingerMove(); } },
                { 0.1, [](World& w) { w.push(); } }, { 0.2, [](World& w) { w.fingerUp(); } },
                { 1.0, [](World& w) { w.pop(); } } },
            {} },
        { "a tap begun before a pop, lifted during its slide",
            { { 0, [](World& w) { w.push(); } }, { 0.5, [](World& w) { w.fingerDown(1); } },
                { 0.55, [](World& w) { w.pop(); } }, { 0.6, [](World& w) { w.fingerUp(); } } },
            {} },
        { "two fingers drag, a third pushes, the two lift during the slide",
            { { 0, [](World& w) { w.fingerDown(2); } }, { 0.05, [](World& w) { w.fingerMove(); } },
                { 0.1, [](World& w) { w.tapForward(); } }, { 0.3, [](World& w) { w.fingerUp(); } },
                { 1.0, [](World& w) { w.tapBack(); } } },
            {} },
        { "a drag begun before a present",
            { { 0, [](World& w) { w.fingerDown(0); } }, { 0.05, [](World& w) { w.fingerMove(); } },
                { 0.1, [](World& w) { w.present(); } }, { 0.6, [](World& w) { w.fingerMove(); } },
                { 0.7, [](World& w) { w.fingerUp(); } }, { 1.0, [](World& w) { w.dismiss(); } } },
            {} },
        { "a pop during a present, then the dismiss",
            { { 0, [](World& w) { w.push(); } }, { 0.5, [](World& w) { w.present(); } },
                { 0.6, [](World& w) { w.pop(); } }, { 1.5, [](World& w) { w.dismiss(); } } },
            {} },
    };
    return table;
}
} // namespace transition_model
using namespace transition_model;

TEST(Transitions, OverlappingTransitionsFollowWhatIsShown)
{
    for (auto& c : cases()) {
        World world;
        double start = world.now();
        for (auto& step : c.steps) {
            double wait = start + step.at - world.now();
            if (wait > 0)
                world.driver.advance(wait);
            step.act(world);
        }
        auto calls = world.log;
        world.expectSettled(c.name);
        if (!c.calls.empty()) {
            calls = world.log;
            EXPECT_EQ(calls, c.calls) << c.name;
        }
    }
}

// A seeded walk of taps, fingers held across slides and code-driven transitions at random
// moments; every step is checked against the model once the clock has run out. TARVO_TRANSITION_SEEDS sets
// how many seeds.
TEST(Transitions, RandomWalkFollowsTheModel)
{
    const char* env = std::getenv("TARVO_TRANSITION_SEEDS");
    unsigned seeds = env ? unsigned(std::atoi(env)) : 20;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        World world;
        std::mt19937 random(seed);
        for (int burst = 0; burst < 12; ++burst) {
            int moves = 1 + int(random() % 3);
            for (int m = 0; m < moves; ++m) {
                world.driver.advance(0.05 * double(random() % 10));
                switch (random() % 13) {
                case 0:
                case 1:
                    world.tapForward();
                    break;
                case 2:
                    world.tapBack();
                    break;
                case 3:
                    world.tapTab(random() % 2);
                    break;
                case 4:
                    world.push();
                    break;
                case 5:
                    world.pop();
                    break;
                case 6:
                    world.selectTab(random() % 2);
                    break;
                case 7:
                    world.present();
                    break;
                case 8:
                    world.dismiss();
                    break;
                case 9:
                    world.fingerDown(int(random() % 3));
                    break;
                case 10:
                case 11:
                    world.fingerMove();
                    break;
                case 12:
                    world.fingerUp();
                    break;
                }
            }
            world.expectSettled("seed " + std::to_string(seed) + " burst " + std::to_string(burst));
            if (::testing::Test::HasFailure())
                return;
        }
    }
}
