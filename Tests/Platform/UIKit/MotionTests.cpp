// Presentation values against a plain model: random animation programs (blocks and begin/commit,
// delays, curves, nested and interrupting animations, changes outside animations, views removed
// mid-way) on a few views; at random moments every view's presentation layer and a picture of the
// screen are compared with the model's values and with a picture of plain views set to them;
// completions run once each, when their motion ends, in order. TARVO_MOTION_SEEDS sets the
// number of programs (20 by default).
#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/CATransaction.h"
#include "Platform/UIKit/UIDisplayUpdates.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIView.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

double now() { return VirtualClock::shared().now(); }

// The named curves, solved by Newton's method on the cubic's x (the kit bisects).
double curveAt(int curve, double t)
{
    if (curve == 3)
        return t;
    static const double points[3][4] = { { 0.42, 0, 0.58, 1 }, { 0.42, 0, 1, 1 }, { 0, 0, 0.58, 1 } };
    const double* p = points[curve];
    auto cubic = [](double a, double b, double u) { return 3 * a * u * (1 - u) * (1 - u) + 3 * b * u * u * (1 - u) + u * u * u; };
    auto slope = [](double a, double b, double u) { return 3 * a * (1 - u) * (1 - u) + 6 * (b - a) * u * (1 - u) + 3 * (1 - b) * u * u; };
    double u = t;
    for (int i = 0; i < 60; ++i) {
        double s = slope(p[0], p[2], u);
        if (std::fabs(s) < 1e-12)
            break;
        u = std::clamp(u - (cubic(p[0], p[2], u) - t) / s, 0.0, 1.0);
    }
    return cubic(p[1], p[3], u);
}

// A view's animatable state as plain numbers: centre x, y; size w, h; alpha; colour r, g, b;
// corner radius; scale; angle.
constexpr size_t kX = 0, kY = 1, kW = 2, kH = 3, kAlpha = 4, kR = 5, kG = 6, kB = 7, kRadius = 8, kScale = 9, kAngle = 10;
constexpr size_t kValues = 11;
using State = std::array<double, kValues>;

// The properties a change sets together (centre, size, alpha, colour, radius, transform).
const std::vector<std::vector<size_t>> kGroups = { { kX, kY }, { kW, kH }, { kAlpha }, { kR, kG, kB }, { kRadius }, { kScale, kAngle } };

struct Motion {
    std::array<double, 3> from {};
    double begin { 0 };
    double duration { 0 };
    int curve { 0 };
};

struct ModelView {
    State model {};
    std::array<std::optional<Motion>, 6> motions; // by group
    std::shared_ptr<UIView> view;

    bool inFlight(size_t group, double t) const
    {
        auto& m = motions[group];
        return m && t < m->begin + m->duration;
    }
    double at(size_t group, size_t k, double t) const
    {
        double to = model[kGroups[group][k]];
        auto& m = motions[group];
        if (!m || t >= m->begin + m->duration)
            return to;
        double p = t < m->begin ? 0 : curveAt(m->curve, (t - m->begin) / m->duration);
        return m->from[k] + (to - m->from[k]) * p;
    }
    State present(double t) const
    {
        State s {};
        for (size_t g = 0; g < kGroups.size(); ++g)
            for (size_t k = 0; k < kGroups[g].size(); ++k)
                s[kGroups[g][k]] = at(g, k, t);
        return s;
    }
};

void applyState(UIView& view, const State& s)
{
    view.setCenter({ s[kX], s[kY] });
    view.setBounds(CGRectMake(0, 0, s[kW], s[kH]));
    view.setAlpha(s[kAlpha]);
    view.setBackgroundColor(UIColor::colorWithRed(s[kR], s[kG], s[kB], 1));
    view.layer()->setCornerRadius(s[kRadius]);
    view.setTransform(CGAffineTransformScale(CGAffineTransformMakeRotation(s[kAngle]), s[kScale], s[kScale]));
}

void applyGroup(UIView& view, size_t group, const State& s)
{
    switch (group) {
    case 0:
        view.setCenter({ s[kX], s[kY] });
        break;
    case 1:
        view.setBounds(CGRectMake(0, 0, s[kW], s[kH]));
        break;
    case 2:
        view.setAlpha(s[kAlpha]);
        break;
    case 3:
        view.setBackgroundColor(UIColor::colorWithRed(s[kR], s[kG], s[kB], 1));
        break;
    case 4:
        view.layer()->setCornerRadius(s[kRadius]);
        break;
    default:
        view.setTransform(CGAffineTransformScale(CGAffineTransformMakeRotation(s[kAngle]), s[kScale], s[kScale]));
    }
}

State randomState(std::mt19937& random)
{
    auto in = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    // A third are opaque, square and upright on whole pixels: they hide what is under them.
    if (std::uniform_int_distribution<int>(0, 2)(random) == 0)
        return { std::round(in(40, 280)), std::round(in(40, 360)), 2 * std::round(in(10, 60)), 2 * std::round(in(10, 60)), 1, in(0, 1), in(0, 1),
            in(0, 1), 0, 1, 0 };
    return { in(40, 280), in(40, 360), in(20, 120), in(20, 120), in(0.2, 1), in(0, 1), in(0, 1), in(0, 1), in(0, 12), in(0.5, 1.5),
        in(-1.2, 1.2) };
}

size_t differingPixels(const std::shared_ptr<UIImage>& a, const std::shared_ptr<UIImage>& b, int tolerance)
{
    auto x = a->CGImage(), y = b->CGImage();
    if (x->width() != y->width() || x->height() != y->height())
        return SIZE_MAX;
    size_t differing = 0;
    for (size_t row = 0; row < x->height(); ++row)
        for (size_t column = 0; column < x->width(); ++column) {
            RGBA8 p = x->pixelAt(column, row), q = y->pixelAt(column, row);
            if (std::abs(p.r - q.r) > tolerance || std::abs(p.g - q.g) > tolerance || std::abs(p.b - q.b) > tolerance
                || std::abs(p.a - q.a) > tolerance)
                ++differing;
        }
    return differing;
}

struct Completion {
    int id;
    double due;
};

class MotionProgram {
public:
    MotionProgram(UITestDriver& driver, unsigned seed) : _driver(driver), _random(seed)
    {
        _root = UIView::make(CGRectMake(0, 0, 320, 400));
        _root->setBackgroundColor(UIColor::whiteColor());
        driver.window()->addSubview(_root);
        _mirror = UIView::make(CGRectMake(0, 0, 320, 400));
        _mirror->setBackgroundColor(UIColor::whiteColor());
        for (size_t i = 0; i < 4; ++i)
            addView(i);
    }
    ~MotionProgram() { _root->removeFromSuperview(); }

    void run(int steps)
    {
        for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            int what = pick(0, 9);
            if (what <= 4)
                animate(false);
            else if (what == 5)
                animate(true);
            else if (what == 6)
                changeOutside();
            else if (what == 7)
                removeAndReplace();
            else
                wait();
            check();
        }
        // The clock runs out: every completion has run, once, at its time, in order.
        _driver.advance(3);
        check();
        std::stable_sort(_scheduled.begin(), _scheduled.end(), [](auto& a, auto& b) { return a.due < b.due; });
        ASSERT_EQ(_ran.size(), _scheduled.size());
        for (size_t i = 0; i < _ran.size(); ++i) {
            EXPECT_EQ(_ran[i].id, _scheduled[i].id) << "completion " << i;
            EXPECT_NEAR(_ran[i].due, _scheduled[i].due, 1e-6) << "completion " << _ran[i].id << " ran at another time";
        }
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(_random); }
    double between(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(_random); }

    void addView(size_t i)
    {
        if (_views.size() <= i)
            _views.resize(i + 1);
        ModelView m;
        m.model = randomState(_random);
        m.view = UIView::make(CGRectZero);
        applyState(*m.view, m.model);
        _root->insertSubviewAtIndex(m.view, i);
        _views[i] = std::move(m);
    }

    // One change of a group of one view, inside an open context of the given timing.
    void change(size_t i, size_t group, bool animated, bool fromCurrent, double delay, double duration, int curve)
    {
        ModelView& m = _views[i];
        double t = now();
        State target = randomState(_random);
        State next = m.model;
        for (size_t k : kGroups[group])
            next[k] = target[k];
        std::array<double, 3> fromModel {}, fromPresent {};
        for (size_t k = 0; k < kGroups[group].size(); ++k) {
            fromModel[k] = m.model[kGroups[group][k]];
            fromPresent[k] = m.at(group, k, t);
        }
        bool moving = m.inFlight(group, t);
        m.model = next;
        applyGroup(*m.view, group, next);
        // A block of no time records nothing (a motion under way heads for the new value); a
        // begin/commit block learns its duration only at its commit, so its changes replace the
        // motions under way and end at once.
        if (!animated || (duration <= 0 && !_inBeginCommit))
            return;
        // A change to the value it already has, with nothing moving it, does not move.
        bool same = true;
        for (size_t k = 0; k < kGroups[group].size(); ++k)
            same = same && fromModel[k] == next[kGroups[group][k]];
        if (same && !moving)
            return;
        if (duration <= 0) {
            m.motions[group].reset();
            return;
        }
        m.motions[group] = Motion { fromCurrent ? fromPresent : fromModel, t + delay, duration, curve };
    }

    void animate(bool beginCommit)
    {
        double duration = pick(0, 5) == 0 ? 0 : between(0.05, 0.6);
        double delay = pick(0, 2) == 0 ? between(0, 0.3) : 0;
        int curve = pick(0, 3);
        bool fromCurrent = pick(0, 1);
        int id = _nextID++;
        double due = now() + delay + duration;
        auto changes = [&, duration, delay, curve, fromCurrent] {
            int count = pick(1, 3);
            for (int c = 0; c < count; ++c)
                change(size_t(pick(0, int(_views.size()) - 1)), size_t(pick(0, int(kGroups.size()) - 1)), true, fromCurrent, delay, duration,
                    curve);
        };
        if (beginCommit) {
            UIView::beginAnimations("m" + std::to_string(id));
            UIView::setAnimationBeginsFromCurrentState(fromCurrent);
            UIView::setAnimationDidStopBlock([this, id](const std::string&, bool, void*) { _ran.push_back({ id, now() }); });
            _inBeginCommit = true;
            changes();
            _inBeginCommit = false;
            // Timing set after the changes still applies to them.
            UIView::setAnimationDuration(duration);
            UIView::setAnimationDelay(delay);
            UIView::setAnimationCurve(UIViewAnimationCurve(curve == 0 ? 0 : curve));
            UIView::commitAnimations();
        } else {
            unsigned options = (fromCurrent ? unsigned(UIViewAnimationOptionBeginFromCurrentState) : 0u) | unsigned(curve) << 16;
            UIView::animateWithDuration(duration, delay, options, [&] {
                changes();
                // A nested block moves its own changes by its own timing.
                if (pick(0, 3) == 0) {
                    double innerDuration = between(0.05, 0.4);
                    int innerCurve = pick(0, 3);
                    bool innerFromCurrent = pick(0, 1);
                    UIView::animateWithDuration(innerDuration, 0,
                        (innerFromCurrent ? unsigned(UIViewAnimationOptionBeginFromCurrentState) : 0u) | unsigned(innerCurve) << 16, [&] {
                            change(size_t(pick(0, int(_views.size()) - 1)), size_t(pick(0, int(kGroups.size()) - 1)), true, innerFromCurrent, 0,
                                innerDuration, innerCurve);
                        });
                }
                changes();
            }, [this, id](bool) { _ran.push_back({ id, now() }); });
        }
        _scheduled.push_back({ id, due });
        _driver.settle();
    }

    void changeOutside()
    {
        // Outside any animation the model changes at once; a motion under way heads for it.
        change(size_t(pick(0, int(_views.size()) - 1)), size_t(pick(0, int(kGroups.size()) - 1)), false, false, 0, 0, 0);
    }

    void removeAndReplace()
    {
        size_t i = size_t(pick(0, int(_views.size()) - 1));
        _views[i].view->removeFromSuperview();
        // Its motions end: a presentation of the removed view is its model.
        auto presented = _views[i].view->layer()->presentationLayer();
        EXPECT_DOUBLE_EQ(presented->position().x, _views[i].model[kX]);
        EXPECT_DOUBLE_EQ(presented->opacity(), float(_views[i].model[kAlpha]));
        addView(i);
    }

    void wait()
    {
        // Either in whole frames, or straight to an arbitrary moment.
        if (pick(0, 1))
            _driver.advance(between(0, 0.4));
        else {
            VirtualClock::shared().advance(between(0, 0.2));
            _driver.settle();
        }
    }

    void check()
    {
        double t = now();
        for (size_t i = 0; i < _views.size(); ++i) {
            SCOPED_TRACE("view " + std::to_string(i));
            State s = _views[i].present(t);
            auto p = _views[i].view->layer()->presentationLayer();
            EXPECT_NEAR(p->position().x, s[kX], 1e-6);
            EXPECT_NEAR(p->position().y, s[kY], 1e-6);
            EXPECT_NEAR(p->bounds().size.width, s[kW], 1e-6);
            EXPECT_NEAR(p->bounds().size.height, s[kH], 1e-6);
            EXPECT_NEAR(p->opacity(), s[kAlpha], 1e-6);
            ASSERT_TRUE(p->backgroundColor());
            EXPECT_NEAR(p->backgroundColor()->rgba()[0], s[kR], 1e-6);
            EXPECT_NEAR(p->backgroundColor()->rgba()[1], s[kG], 1e-6);
            EXPECT_NEAR(p->backgroundColor()->rgba()[2], s[kB], 1e-6);
            EXPECT_NEAR(p->cornerRadius(), s[kRadius], 1e-6);
            CGAffineTransform m = p->affineTransform();
            EXPECT_NEAR(std::hypot(m.a, m.b), s[kScale], 1e-6);
            EXPECT_NEAR(std::atan2(m.b, m.a), s[kAngle], 1e-6);
            // The model is final at once.
            EXPECT_DOUBLE_EQ(_views[i].view->center().x, _views[i].model[kX]);
            EXPECT_DOUBLE_EQ(_views[i].view->alpha(), _views[i].model[kAlpha]);
        }
        if (pick(0, 2) != 0)
            return;
        // The screen as drawn now against plain views at rest at the model's values.
        while (_mirror->subviews().size() > 0)
            _mirror->subviews().back()->removeFromSuperview();
        for (auto& m : _views) {
            auto still = UIView::make(CGRectZero);
            applyState(*still, m.present(t));
            _mirror->addSubview(still);
        }
        // Drawing spares views under opaque siblings; the rotated edges such a cut passes differ in
        // antialiasing from whole drawing, so the model's picture is drawn whole, and the screen
        // both ways: a moving sibling taken for a cover would leave whole areas wrong.
        auto spared = _root->presentationImage(1);
        UIView::setSparesCoveredViews(false);
        auto shown = _root->presentationImage(1);
        auto expected = _mirror->snapshotImage(1);
        UIView::setSparesCoveredViews(true);
        EXPECT_LE(differingPixels(spared, shown, 16), 20u) << "sparing covered views changed the screen at " << t;
        // Values equal to a millionth may still round differently onto the rasteriser's 1/256
        // grid at an antialiased edge (a rotated corner): a few such pixels are allowed; a value
        // out of place moves whole edges.
        size_t differing = differingPixels(shown, expected, 8);
        EXPECT_LE(differing, 4u) << "the screen at " << t << " differs from the model's picture";
    }

    UITestDriver& _driver;
    std::mt19937 _random;
    std::shared_ptr<UIView> _root;
    std::shared_ptr<UIView> _mirror;
    std::vector<ModelView> _views;
    std::vector<Completion> _scheduled;
    std::vector<Completion> _ran;
    int _nextID { 0 };
    bool _inBeginCommit { false };
};

int seedCount()
{
    const char* env = std::getenv("TARVO_MOTION_SEEDS");
    return env && *env ? std::max(1, std::atoi(env)) : 20;
}

} // namespace

TEST(Motion, PresentationValuesAndPicturesFollowAPlainModel)
{
    for (int seed = 1; seed <= seedCount() && !HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        UITestDriver driver;
        MotionProgram program(driver, unsigned(seed));
        program.run(40);
    }
}

TEST(Motion, AtRestSnapshotsAndHitTestingReadTheModel)
{
    UITestDriver driver;
    auto view = UIView::make(CGRectMake(0, 0, 100, 100));
    view->setBackgroundColor(UIColor::redColor());
    driver.window()->addSubview(view);
    auto before = driver.window()->snapshotImage(1);
    UIView::animateWithDuration(1, [&] { view->setCenter({ 250, 50 }); });
    driver.advance(0.5);
    // Halfway (ease in and out is symmetric), the screen shows the view halfway; a snapshot shows
    // where it rests, and touches find it there, as on the platform.
    EXPECT_NEAR(view->layer()->presentationLayer()->position().x, 150, 1e-6);
    EXPECT_EQ(driver.window()->hitTest({ 260, 50 }, nullptr), view);
    EXPECT_NE(driver.window()->hitTest({ 150, 50 }, nullptr), view);
    auto midway = driver.window()->presentationImage(1);
    EXPECT_EQ(midway->CGImage()->pixelAt(150, 50).r, 255);
    EXPECT_NE(midway->CGImage()->pixelAt(260, 50).r, 255);
    driver.advance(0.51);
    EXPECT_FALSE(view->layer()->hasMotion());
    EXPECT_EQ(differingPixels(driver.window()->presentationImage(1), driver.window()->snapshotImage(1), 0), 0u);
    EXPECT_GT(differingPixels(before, driver.window()->snapshotImage(1), 0), 0u);
}

TEST(Motion, CurvesDelaysAndSprings)
{
    struct Case {
        const char* name;
        std::function<void(UIView&)> animate;
        double at;
        double expectedX;
    };
    // The view moves from x = 0 to x = 100 (its centre).
    const Case cases[] = {
        { "linear halfway", [](UIView& v) { UIView::animateWithDuration(1, 0, UIViewAnimationOptionCurveLinear, [&] { v.setCenter({ 100, 0 }); }); }, 0.5, 50 },
        { "ease in is slow to leave", [](UIView& v) { UIView::animateWithDuration(1, 0, UIViewAnimationOptionCurveEaseIn, [&] { v.setCenter({ 100, 0 }); }); }, 0.25,
            100 * curveAt(1, 0.25) },
        { "ease out is quick to leave", [](UIView& v) { UIView::animateWithDuration(1, 0, UIViewAnimationOptionCurveEaseOut, [&] { v.setCenter({ 100, 0 }); }); },
            0.25, 100 * curveAt(2, 0.25) },
        { "a delay holds the start", [](UIView& v) { UIView::animateWithDuration(1, 0.5, UIViewAnimationOptionCurveLinear, [&] { v.setCenter({ 100, 0 }); }); },
            0.4, 0 },
        { "after the delay it moves", [](UIView& v) { UIView::animateWithDuration(1, 0.5, UIViewAnimationOptionCurveLinear, [&] { v.setCenter({ 100, 0 }); }); },
            1.0, 50 },
        { "without animations it jumps", [](UIView& v) { UIView::performWithoutAnimation([&] { v.setCenter({ 100, 0 }); }); }, 0, 100 },
        { "the end is the model", [](UIView& v) { UIView::animateWithDuration(0.3, [&] { v.setCenter({ 100, 0 }); }); }, 0.3, 100 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        UITestDriver driver;
        auto view = UIView::make(CGRectMake(-5, -5, 10, 10));
        driver.window()->addSubview(view);
        c.animate(*view);
        VirtualClock::shared().advance(c.at);
        EXPECT_NEAR(view->layer()->presentationLayer()->position().x, c.expectedX, 1e-6);
        EXPECT_DOUBLE_EQ(view->center().x, 100);
    }
    // A spring that is not fully damped passes its end and comes back; a damped one does not.
    for (double damping : { 0.4, 1.0 }) {
        UITestDriver driver;
        auto view = UIView::make(CGRectMake(-5, -5, 10, 10));
        driver.window()->addSubview(view);
        UIView::animateWithDuration(1, 0, damping, 0, 0, [&] { view->setCenter({ 100, 0 }); });
        double highest = 0;
        for (int i = 1; i < 100; ++i) {
            VirtualClock::shared().advance(0.01);
            highest = std::max(highest, view->layer()->presentationLayer()->position().x);
        }
        EXPECT_EQ(highest > 100.5, damping < 1) << damping;
        VirtualClock::shared().advance(0.02);
        EXPECT_DOUBLE_EQ(view->layer()->presentationLayer()->position().x, 100);
    }
}

TEST(Motion, TransactionsMoveFreeStandingLayersOnly)
{
    struct Case {
        const char* name;
        bool transaction;
        bool disable;
        bool viewLayer;
        double expectedHalfway;
    };
    const Case cases[] = {
        { "a free-standing layer in a transaction moves", true, false, false, 50 },
        { "actions disabled: it jumps", true, true, false, 100 },
        { "outside a transaction: it jumps", false, false, false, 100 },
        { "a view's layer in a transaction: it jumps", true, false, true, 100 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        UITestDriver driver;
        auto view = UIView::make(CGRectMake(0, 0, 10, 10));
        auto layer = c.viewLayer ? view->layer() : CALayer::layer();
        if (!c.viewLayer)
            view->layer()->addSublayer(layer);
        if (c.transaction) {
            CATransaction::begin();
            CATransaction::setAnimationDuration(0.4);
            CATransaction::setDisableActions(c.disable);
        }
        layer->setPosition({ 100, 0 });
        layer->setAffineTransform(CGAffineTransformMakeRotation(M_PI));
        if (c.transaction)
            CATransaction::commit();
        VirtualClock::shared().advance(0.2);
        auto presented = layer->presentationLayer();
        EXPECT_NEAR(presented->position().x, c.expectedHalfway, 1e-6);
        // A half turn passes through a quarter turn, not through a squashed matrix.
        if (c.expectedHalfway == 50) {
            CGAffineTransform t = presented->affineTransform();
            EXPECT_NEAR(std::atan2(t.b, t.a), M_PI / 2, 1e-6);
            EXPECT_NEAR(std::hypot(t.a, t.b), 1, 1e-6);
        }
    }
}

TEST(Motion, TheDisplayHearsOfChangesAndOfMotionUnderWay)
{
    // The kit adds its source at its first motion, once; another test in this process may have
    // reset the display since, so the registry's answer is added here as the kit adds it.
    UITestDriver driver;
    UIDisplayResetForTesting();
    UIDisplayAddMotionSource([](double) { return CAMotionRegistry::anyInFlight(CALayer::clockNow()); });
    auto view = UIView::make(CGRectMake(0, 0, 10, 10));
    driver.window()->addSubview(view);
    UIDisplayTakeNeedsFrame();
    view->setCenter({ 50, 50 });
    EXPECT_TRUE(UIDisplayTakeNeedsFrame());
    EXPECT_FALSE(UIDisplayTakeNeedsFrame());
    EXPECT_FALSE(UIDisplayHasMotion(CALayer::clockNow()));
    UIView::animateWithDuration(0.5, [&] { view->setAlpha(0.5); });
    EXPECT_TRUE(UIDisplayTakeNeedsFrame());
    driver.advance(0.4);
    EXPECT_TRUE(UIDisplayHasMotion(CALayer::clockNow()));
    driver.advance(0.2);
    EXPECT_FALSE(UIDisplayHasMotion(CALayer::clockNow()));
    UIDisplayResetForTesting();
}
