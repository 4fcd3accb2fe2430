/*
 * Exercises views, labels and text views through small trees built in each test, checking
 * geometry, hit testing, layout, tint, drawing, animation timing and constraint passes. Tests that
 * depend on time or run loop turns make a UITestDriver, change the tree, then call settle or
 * advance before reading what was recorded. Drawing is judged by single pixels, by a stored
 * picture, or by comparing the raw bytes of two renderings. The tests for kept layouts and for
 * covered views share one idea: the quicker path must give exactly what the plain path gives.
 */
#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/UIKit/CATransaction.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAccessibility.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITextView.h"
#include "Platform/UIKit/UIView.h"
#include "Platform/UIKit/UIViewController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <filesystem>

TEST(UIView, FrameBoundsAndCenterStayConsistent)
{
    auto view = UIView::make(CGRectMake(10, 20, 100, 50));
    EXPECT_EQ(view->bounds(), CGRectMake(0, 0, 100, 50));
    // The centre is the frame's origin plus half its size: 10 + 100 / 2 = 60 and 20 + 50 / 2 = 45.
    EXPECT_EQ(view->center(), CGPointMake(60, 45));
    view->setCenter({ 100, 100 });
    // Moving the centre keeps the size, so the origin becomes 100 - 50 = 50 and 100 - 25 = 75.
    EXPECT_EQ(view->frame(), CGRectMake(50, 75, 100, 50));
    view->setTransform(CGAffineTransformMakeScale(2, 2));
    // The transform works about the centre (100, 100): the doubled size of 200 by 100 puts the
    // origin at (0, 50), while the bounds below stay untransformed.
    EXPECT_EQ(view->frame(), CGRectMake(0, 50, 200, 100));
    EXPECT_EQ(view->bounds().size, CGSizeMake(100, 50));
    view->setTransform(CGAffineTransformMakeRotation(0.5));
    auto t = view->transform();
    // A rotation stores its cosine in a and its sine in b, so atan2 gives the angle back.
    EXPECT_NEAR(std::atan2(t.b, t.a), 0.5, 1e-9);
}

TEST(UIView, ConvertsThroughBoundsOriginsAndTransforms)
{
    auto root = UIView::make(CGRectMake(0, 0, 320, 480));
    auto container = UIView::make(CGRectMake(10, 100, 200, 200));
    // A container whose bounds start at (0,-5) shows its content 5 points lower.
    container->setBounds(CGRectMake(0, -5, 200, 200));
    auto child = UIView::make(CGRectMake(20, 0, 50, 50));
    root->addSubview(container);
    container->addSubview(child);
    // The child's origin (20, 0) lies 20 right of and 5 below the bounds origin (0, -5). Adding
    // the container's frame origin (10, 100) gives (30, 105).
    EXPECT_EQ(child->convertPointToView({ 0, 0 }, root.get()), CGPointMake(30, 105));
    EXPECT_EQ(root->convertPointToView({ 30, 105 }, child.get()), CGPointMake(0, 0));
    EXPECT_EQ(child->convertRectToView(child->bounds(), root.get()), CGRectMake(30, 105, 50, 50));
    EXPECT_EQ(root->convertRectFromView(child->bounds(), child.get()), CGRectMake(30, 105, 50, 50));

    container->setTransform(CGAffineTransformMakeScale(2, 2));
    // Scaled about the container's centre (110, 200).
    CGPoint p = child->convertPointToView({ 0, 0 }, root.get());
    // The bounds centre is (100, 95), so the point (20, 0) is 80 left of it and 95 above. Doubled
    // and added to (110, 200), that gives (-50, 10).
    EXPECT_DOUBLE_EQ(p.x, 110 + (20 - 100) * 2);
    EXPECT_DOUBLE_EQ(p.y, 200 + (0 + 5 - 100) * 2);
}

TEST(UIView, HitTestingFindsTheFrontmostInteractiveView)
{
    auto root = UIView::make(CGRectMake(0, 0, 300, 300));
    auto back = UIView::make(CGRectMake(0, 0, 200, 200));
    auto front = UIView::make(CGRectMake(100, 100, 200, 200));
    auto hiddenChild = UIView::make(CGRectMake(0, 0, 50, 50));
    // In root's coordinates it covers x from 250 to 350, while back ends at 200, so the probe at
    // (260, 10) is inside this view but outside its parent.
    auto outside = UIView::make(CGRectMake(250, 0, 100, 20)); // sticks out of `back`
    root->addSubview(back);
    root->addSubview(front);
    front->addSubview(hiddenChild);
    back->addSubview(outside);
    hiddenChild->setHidden(true);

    EXPECT_EQ(root->hitTest({ 50, 50 }, nullptr), back);
    EXPECT_EQ(root->hitTest({ 150, 150 }, nullptr), front);
    EXPECT_EQ(root->hitTest({ 110, 110 }, nullptr), front); // the hidden child takes nothing
    EXPECT_EQ(root->hitTest({ 260, 10 }, nullptr), root); // outside its superview's bounds
    front->setUserInteractionEnabled(false);
    // With front out of play, the touch falls through to the sibling beneath it, which also covers
    // (150, 150).
    EXPECT_EQ(root->hitTest({ 150, 150 }, nullptr), back);
    front->setAlpha(0);
    // Interaction is turned on again so that the zero alpha alone accounts for front being passed
    // over at (250, 250), where back does not reach.
    front->setUserInteractionEnabled(true);
    EXPECT_EQ(root->hitTest({ 250, 250 }, nullptr), root);
    // A point outside the root itself finds nothing, not even the root.
    EXPECT_EQ(root->hitTest({ 400, 400 }, nullptr), nullptr);
}

TEST(UIView, SubviewOrderOperations)
{
    auto root = UIView::make();
    auto a = UIView::make(), b = UIView::make(), c = UIView::make();
    root->addSubview(a);
    root->addSubview(b);
    root->addSubview(c);
    root->sendSubviewToBack(c.get());
    // Subviews are listed from back to front, so sending c to the back puts it first.
    EXPECT_EQ(root->subviews(), (std::vector { c, a, b }));
    root->bringSubviewToFront(c.get());
    EXPECT_EQ(root->subviews(), (std::vector { a, b, c }));
    // The view is already a subview here. Inserting it again moves it, and the list keeps three
    // entries instead of gaining a duplicate.
    root->insertSubviewAboveSubview(a, b.get());
    EXPECT_EQ(root->subviews(), (std::vector { b, a, c }));
    root->insertSubviewBelowSubview(c, b.get());
    EXPECT_EQ(root->subviews(), (std::vector { c, b, a }));
    b->removeFromSuperview();
    EXPECT_EQ(root->subviews(), (std::vector { c, a }));
    EXPECT_EQ(b->superview(), nullptr);
    // A view cannot become its own ancestor.
    a->addSubview(root);
    // Here a is still a child of root, so accepting the call would close a loop in the tree. It
    // leaves root without a superview.
    EXPECT_EQ(root->superview(), nullptr);
}

TEST(UIView, AutoresizingSpreadsTheChangeOverFlexibleParts)
{
    struct Case {
        unsigned mask;
        CGRect expected;
    };
    // The parent grows by 100 in both directions, from 100 by 50 to 200 by 150. A flexible width
    // takes the whole 100, 80 becoming 180; a flexible left margin moves x from 10 to 110 instead.
    // With no flexible part the frame stays as it was.
    Case cases[] = {
        { UIViewAutoresizingNone, CGRectMake(10, 10, 80, 30) },
        { UIViewAutoresizingFlexibleWidth, CGRectMake(10, 10, 180, 30) },
        { UIViewAutoresizingFlexibleLeftMargin, CGRectMake(110, 10, 80, 30) },
        { UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight, CGRectMake(10, 10, 180, 130) },
        { UIViewAutoresizingFlexibleTopMargin, CGRectMake(10, 110, 80, 30) },
    };
    for (auto& c : cases) {
        auto parent = UIView::make(CGRectMake(0, 0, 100, 50));
        auto child = UIView::make(CGRectMake(10, 10, 80, 30));
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        // The child has to be in place with its mask before this resize, because it is the change
        // of the parent's size that moves it.
        parent->setFrame(CGRectMake(0, 0, 200, 150));
        EXPECT_EQ(child->frame(), c.expected) << "mask " << c.mask;
    }
}

namespace {
// One log shared by several views, so the order between parent and child can be checked as well as
// the order within each.
struct Recorder {
    std::vector<std::string> events;
};

// Logs its layout passes and window changes, and resizes its children during layout so that a
// parent's pass gives its child a reason to lay out too.
class LayoutView : public UIView {
public:
    static std::shared_ptr<LayoutView> make(std::string name, Recorder& recorder)
    {
        auto v = std::shared_ptr<LayoutView>(new LayoutView());
        v->initWithFrame(CGRectMake(0, 0, 100, 100));
        v->_name = std::move(name);
        // Both overrides write through this pointer without a check, so it has to be set before
        // the view enters a window or is laid out.
        v->_recorder = &recorder;
        return v;
    }
    void layoutSubviews() override
    {
        // The entry is written before the children are resized, so a parent's line precedes
        // whatever its children do because of it.
        _recorder->events.push_back("layout " + _name);
        for (auto& s : subviews())
            s->setFrame(CGRectMake(0, 0, bounds().size.width / 2, 10));
    }
    // By the time of this call window() already gives the new state: null means the view has just
    // left.
    void didMoveToWindow() override { _recorder->events.push_back(std::string(window() ? "in window " : "out of window ") + _name); }

private:
    std::string _name;
    // Not owned: the Recorder must outlive each use of the view.
    Recorder* _recorder { nullptr };
};
}

TEST(UIView, LayoutRunsTopDownOnceAndOnTheNextRunLoopTurn)
{
    UITestDriver driver;
    Recorder recorder;
    auto parent = LayoutView::make("parent", recorder);
    auto child = LayoutView::make("child", recorder);
    parent->addSubview(child);
    driver.window()->addSubview(parent);
    // The whole subtree is told about the window, the parent first. No layout has run yet, as
    // there is no layout entry.
    EXPECT_EQ(recorder.events, (std::vector<std::string> { "in window parent", "in window child" }));
    recorder.events.clear();
    driver.settle();
    EXPECT_EQ(recorder.events, (std::vector<std::string> { "layout parent", "layout child" }));
    recorder.events.clear();
    driver.settle();
    // With nothing changed since the last pass, another settle must not lay out again.
    EXPECT_TRUE(recorder.events.empty());
    // A size change lays out again; the parent's layout sizes the child, which lays out after.
    parent->setFrame(CGRectMake(0, 0, 200, 100));
    // Asks for the pass now instead of waiting for the run loop. The parent's new width of 200
    // makes the child 200 / 2 = 100 wide.
    parent->layoutIfNeeded();
    EXPECT_EQ(recorder.events, (std::vector<std::string> { "layout parent", "layout child" }));
    EXPECT_EQ(child->frame().size.width, 100);
    recorder.events.clear();
    // Leaving the window also matters for lifetime: the recorder is destroyed before the driver,
    // whose window would otherwise still hold views pointing at it.
    parent->removeFromSuperview();
    EXPECT_EQ(recorder.events, (std::vector<std::string> { "out of window parent", "out of window child" }));
}

TEST(UIView, TintColorIsInheritedAndDimmed)
{
    auto root = UIView::make();
    auto child = UIView::make();
    root->addSubview(child);
    // Neither view has set a tint, so the child falls back to the default.
    EXPECT_TRUE(child->tintColor()->isEqual(*UIView::defaultTintColor()));
    root->setTintColor(UIColor::redColor());
    EXPECT_TRUE(child->tintColor()->isEqual(*UIColor::redColor()));
    root->setTintAdjustmentMode(UIViewTintAdjustmentModeDimmed);
    EXPECT_EQ(child->tintAdjustmentMode(), UIViewTintAdjustmentModeDimmed);
    // The child was not touched: it takes both the mode and the colour from its parent, and
    // dimming must change the red it would otherwise show.
    EXPECT_FALSE(child->tintColor()->isEqual(*UIColor::redColor()));
}

// Coordinates are in pixels, not points; the two agree in a snapshot at scale 1. Neither may be
// negative, because the casts would turn that into a huge index.
static RGBA8 pixel(const std::shared_ptr<UIImage>& image, int x, int y) { return image->CGImage()->pixelAt(size_t(x), size_t(y)); }

TEST(UIViewRendering, DrawsInOrderWithClippingAlphaAndCorners)
{
    auto root = UIView::make(CGRectMake(0, 0, 100, 100));
    root->setBackgroundColor(UIColor::whiteColor());
    auto red = UIView::make(CGRectMake(10, 10, 50, 50));
    red->setBackgroundColor(UIColor::redColor());
    red->setClipsToBounds(true);
    // In root's coordinates this view runs from (40, 40) to (90, 90), so with red's clipping what
    // is left is the square from (40, 40) to (60, 60).
    auto blueInside = UIView::make(CGRectMake(30, 30, 50, 50)); // clipped by red at 60,60
    blueInside->setBackgroundColor(UIColor::blueColor());
    red->addSubview(blueInside);
    auto green = UIView::make(CGRectMake(50, 50, 40, 40)); // over red
    green->setBackgroundColor(UIColor::greenColor());
    green->setAlpha(0.5);
    // Added after red and green and as large as the root, so it would turn their sampled pixels
    // black if hiding failed.
    auto hidden = UIView::make(CGRectMake(0, 0, 100, 100));
    hidden->setBackgroundColor(UIColor::blackColor());
    hidden->setHidden(true);
    auto rounded = UIView::make(CGRectMake(0, 70, 30, 30));
    rounded->setBackgroundColor(UIColor::blackColor());
    // Half of the 30-point side, which makes a circle centred on (15, 85). The pixel at (1, 71) is
    // about 19 points from there, beyond the radius of 15.
    rounded->layer()->setCornerRadius(15);
    root->addSubview(red);
    root->addSubview(green);
    root->addSubview(hidden);
    root->addSubview(rounded);

    auto image = root->snapshotImage(1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), CGSizeMake(100, 100));
    auto p = pixel(image, 20, 20);
    EXPECT_EQ((std::array<int, 3> { p.r, p.g, p.b }), (std::array<int, 3> { 255, 0, 0 }));
    p = pixel(image, 45, 45); // blue inside red
    EXPECT_EQ((std::array<int, 3> { p.r, p.g, p.b }), (std::array<int, 3> { 0, 0, 255 }));
    p = pixel(image, 75, 95); // blue clipped away: white shows
    EXPECT_EQ((std::array<int, 3> { p.r, p.g, p.b }), (std::array<int, 3> { 255, 255, 255 }));
    p = pixel(image, 55, 55); // half-transparent green over blue
    // Half of green's 255 and half of blue's 255 come to about 128 and 127. The tolerance of 3
    // allows for rounding in the blend.
    EXPECT_NEAR(p.g, 128, 3);
    EXPECT_NEAR(p.b, 127, 3);
    p = pixel(image, 85, 85); // green over white
    EXPECT_NEAR(p.r, 128, 3);
    // Green is full in both the view and the white beneath it, so blending leaves it at 255 while
    // red drops to half.
    EXPECT_EQ(p.g, 255);
    p = pixel(image, 1, 71); // outside the rounded corner
    EXPECT_EQ(p.r, 255);
    p = pixel(image, 15, 85);
    EXPECT_EQ(p.r, 0);

    // At scale 2 the picture has twice the pixels.
    EXPECT_EQ(root->snapshotImage(2)->CGImage()->width(), 200u);
}

TEST(UIViewAnimation, ModelValuesAreFinalAtOnceAndCompletionsWaitForTheClock)
{
    UITestDriver driver;
    auto view = UIView::make(CGRectMake(0, 0, 10, 10));
    bool finished = false;
    // The model value is set when the block runs, but the completion waits for the driver's clock:
    // 0.2 s is short of 0.25 s, and 0.2 + 0.06 = 0.26 s is past it.
    UIView::animateWithDuration(0.25, [&] { view->setAlpha(0.2); }, [&](bool f) { finished = f; });
    EXPECT_DOUBLE_EQ(view->alpha(), 0.2);
    EXPECT_FALSE(finished);
    driver.advance(0.2);
    EXPECT_FALSE(finished);
    driver.advance(0.06);
    EXPECT_TRUE(finished);

    std::string stopped;
    UIView::beginAnimations("fade");
    // Set between begin and commit, so it belongs to the block named "fade" and gets that name
    // back as its id.
    UIView::setAnimationDidStopBlock([&](const std::string& id, bool, void*) { stopped = id; });
    view->setAlpha(1);
    UIView::commitAnimations();
    // No duration was given, so the default counts: 0.19 s is too early, and 0.19 + 0.02 = 0.21 s
    // is enough.
    driver.advance(0.19);
    EXPECT_EQ(stopped, "");
    driver.advance(0.02); // the default 0.2 s
    EXPECT_EQ(stopped, "fade");

    bool zero = false;
    UIView::animateWithDuration(0, [] {}, [&](bool) { zero = true; });
    // Even with no duration the completion does not run inside the call, so callers can count on
    // the same order of events for each duration.
    EXPECT_FALSE(zero);
    driver.settle();
    EXPECT_TRUE(zero);
}

TEST(CATransaction, ChangesApplyAtOnceAndCompletionsFollowTheDuration)
{
    UITestDriver driver;
    auto view = UIView::make(CGRectMake(0, 0, 10, 10));
    std::vector<std::string> done;
    CATransaction::begin();
    CATransaction::setAnimationDuration(0.18);
    // The block goes to the innermost open transaction. This one is the outer, so "flip" follows
    // its 0.18 s, whatever the nested one does.
    CATransaction::setCompletionBlock([&] { done.push_back("flip"); });
    view->layer()->setAffineTransform(CGAffineTransformMakeRotation(M_PI));
    // A nested transaction with actions disabled completes on the next turn, on its own.
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    EXPECT_TRUE(CATransaction::disableActions());
    CATransaction::setCompletionBlock([&] { done.push_back("plain"); });
    view->layer()->setHidden(false);
    CATransaction::commit();
    // Committing the nested transaction brings back the outer one's settings: actions are enabled
    // again and the duration is still 0.18.
    EXPECT_FALSE(CATransaction::disableActions());
    EXPECT_DOUBLE_EQ(CATransaction::animationDuration(), 0.18);
    CATransaction::commit();
    CATransaction::flush();
    // The sine of M_PI is a tiny positive number in floating point, so atan2 gives plus π and not
    // minus π.
    EXPECT_NEAR(std::atan2(view->transform().b, view->transform().a), M_PI, 1e-9);
    driver.settle();
    EXPECT_EQ(done, (std::vector<std::string> { "plain" }));
    // The clock is now at 0.17 s, short of 0.18 s, so "plain" is still alone. The next 0.02 s
    // carries it past the end.
    driver.advance(0.17);
    EXPECT_EQ(done.size(), 1u);
    driver.advance(0.02);
    EXPECT_EQ(done, (std::vector<std::string> { "plain", "flip" }));
    // A commit without a begin is harmless.
    CATransaction::commit();
}

TEST(UIAccessibility, AnnouncementsAreRecordedInOrder)
{
    UITestDriver driver;
    auto view = UIView::make();
    view->setIsAccessibilityElement(true);
    view->setAccessibilityValue("50.00");
    view->setAccessibilityTraits(UIAccessibilityTraitUpdatesFrequently);
    UIAccessibilityPostNotification(UIAccessibilityAnnouncementNotification, "Progress changed to: 50.00");
    // Carries no text to speak, so it counts among the three posted notifications but not among
    // the two announcements.
    UIAccessibilityPostNotification(UIAccessibilityLayoutChangedNotification);
    UIAccessibilityPostNotification(UIAccessibilityAnnouncementNotification, "Progress changed to: 100.00");
    EXPECT_EQ(UIAccessibility::announcements(),
        (std::vector<std::string> { "Progress changed to: 50.00", "Progress changed to: 100.00" }));
    EXPECT_EQ(UIAccessibility::postedNotifications().size(), 3u);
}

TEST(UIViewRendering, MatchesTheReferencePicture)
{
    UITestDriver driver;
    auto root = UIView::make(CGRectMake(0, 0, 120, 120));
    root->setBackgroundColor(UIColor::whiteColor());
    // Siblings overlap in order: blue is drawn over red.
    auto red = UIView::make(CGRectMake(5, 5, 50, 50));
    red->setBackgroundColor(UIColor::redColor());
    auto blue = UIView::make(CGRectMake(30, 30, 50, 50));
    // At 60 percent alpha, red still shows through where the two squares overlap, from (30, 30) to
    // (55, 55), so both order and blending affect the picture.
    blue->setBackgroundColor(UIColor::colorWithRed(0, 0, 1, 0.6));
    // A container with a bounds origin of (0, -5) moves its content down; it clips to rounded corners.
    auto clip = UIView::make(CGRectMake(60, 5, 55, 40));
    clip->setBounds(CGRectMake(0, -5, 55, 40));
    clip->setBackgroundColor(UIColor::blackColor());
    clip->layer()->setCornerRadius(8);
    clip->setClipsToBounds(true);
    // The bounds origin puts it at (70, 10) in root, and it overflows to the right and below.
    // Black remains as a strip 10 points wide on the left and 5 high at the top.
    auto overflow = UIView::make(CGRectMake(10, 0, 80, 80));
    overflow->setBackgroundColor(UIColor::greenColor());
    clip->addSubview(overflow);
    // A bordered square turned by 45 degrees, and a hidden view that must not show.
    auto turned = UIView::make(CGRectMake(25, 80, 28, 28));
    turned->setBackgroundColor(UIColor::yellowColor());
    turned->layer()->setBorderWidth(2);
    turned->layer()->setBorderColor(UIColor::blackColor()->CGColor());
    // Turned, the 28-point square spans its diagonal of about 39.6 points around (39, 94), which
    // still fits in the 120-point root.
    turned->setTransform(CGAffineTransformMakeRotation(M_PI / 4));
    auto hidden = UIView::make(CGRectMake(0, 0, 120, 120));
    hidden->setBackgroundColor(UIColor::blackColor());
    // Drawn last and covering everything, so a failure to honour hiding would blacken the whole
    // picture.
    hidden->setHidden(true);
    for (auto& view : { red, blue, clip, turned, hidden })
        root->addSubview(view);
    // ctest gives the source tree; run by hand from the build tree, the file's own path works.
    const char* sourceDir = std::getenv("TARVO_SOURCE_DIR");
    std::filesystem::path folder
        = sourceDir ? std::filesystem::path(sourceDir) / "Tests/Platform/UIKit" : std::filesystem::path(__FILE__).parent_path();
    std::string reference = (folder / "Reference" / "view-drawing.png").string();
    // Rendered at scale 2, the 120-point root becomes 240 by 240 pixels. A change to the scene
    // above needs a matching reference picture.
    EXPECT_EQ(driver.compareWithReference(reference, root, 2), "");
}

TEST(UILabel, AttributedTextRunsKeepTheirColoursAndTakeTheLabelsFont)
{
    // Two coloured runs and no font: filling in the label's font splits nothing it reads from.
    auto label = UILabel::make(CGRectMake(0, 0, 200, 40));
    label->setFont(UIFont::systemFontOfSize(14));
    NSAttributedString text("2010年01月: 成立");
    auto red = UIColor::colorWithRed(1, 0, 0, 1), grey = UIColor::colorWithWhite(0.2, 1);
    // Ranges count characters, not UTF-8 bytes: the first ten are the date, colon and space, and
    // the last two are the word after them. Index 11 below is therefore the last character.
    text.addAttribute(NSForegroundColorAttributeName, red, CFRangeMake(0, 10));
    text.addAttribute(NSForegroundColorAttributeName, grey, CFRangeMake(10, 2));
    label->setAttributedText(text);
    auto shown = label->attributedText();
    EXPECT_EQ(shown.string(), "2010年01月: 成立");
    EXPECT_TRUE(NSAttributesForegroundColor(shown.attributesAtIndex(0))->isEqual(*red));
    EXPECT_TRUE(NSAttributesForegroundColor(shown.attributesAtIndex(11))->isEqual(*grey));
    for (long index : { 0L, 11L })
        EXPECT_EQ(NSAttributesFont(shown.attributesAtIndex(index))->pointSize(), 14);
}

// A label keeps its laid-out text between drawings: after any change, its picture and size must
// be those of a label made fresh with the change.
TEST(UILabel, AChangedLabelDrawsAndMeasuresAsAFreshOne)
{
    const std::string kLong = "协会年度理事会将于下周举行，请各位会员准时参加 and bring a friend";
    // The highlighted colour is set for each label so that the "highlighted" case has something
    // visible to change.
    auto setUp = [&](UILabel& label) {
        label.setFrame(CGRectMake(0, 0, 120, 40));
        label.setFont(UIFont::systemFontOfSize(14));
        label.setText(kLong);
        label.setHighlightedTextColor(UIColor::colorWithRed(0, 0, 1, 1));
    };
    // Eight full-width characters at 14 points need about 112 points. They fit the 120-point label
    // but not one of 70, where the scale has to fall to about 0.63, well above the 0.3 floor.
    auto shrinking = [](UILabel& label) {
        label.setText("会员名单会员名单");
        label.setAdjustsFontSizeToFitWidth(true);
        label.setMinimumScaleFactor(0.3);
    };
    struct Case {
        const char* what;
        std::function<void(UILabel&)> change;
    };
    NSAttributedString coloured("红色的字");
    // Colours the first two of four characters, so the rest have to take the label's own colour.
    coloured.addAttribute(NSForegroundColorAttributeName, UIColor::colorWithRed(1, 0, 0, 1), CFRangeMake(0, 2));
    // Each change alters something the layout or drawing depends on. The alignment case first sets
    // a one-character text, because a line that fills the width would look much the same on either
    // side.
    std::vector<Case> cases {
        { "text", [](UILabel& l) { l.setText("新的文字"); } },
        { "attributed text", [&](UILabel& l) { l.setAttributedText(coloured); } },
        { "font", [](UILabel& l) { l.setFont(UIFont::boldSystemFontOfSize(11)); } },
        { "text colour", [](UILabel& l) { l.setTextColor(UIColor::colorWithRed(0, 0.5, 0, 1)); } },
        { "highlighted", [](UILabel& l) { l.setHighlighted(true); } },
        { "disabled", [](UILabel& l) { l.setEnabled(false); } },
        { "alignment", [](UILabel& l) { l.setText("短"); l.setTextAlignment(NSTextAlignmentRight); } },
        { "lines", [](UILabel& l) { l.setNumberOfLines(0); } },
        { "line break mode", [](UILabel& l) { l.setNumberOfLines(2); l.setLineBreakMode(NSLineBreakByTruncatingMiddle); } },
        { "narrower", [](UILabel& l) { l.setFrame(CGRectMake(0, 0, 70, 40)); } },
        { "taller", [](UILabel& l) { l.setNumberOfLines(0); l.setFrame(CGRectMake(0, 0, 120, 80)); } },
        { "shrinking to fit", [](UILabel& l) { l.setAdjustsFontSizeToFitWidth(true); l.setMinimumScaleFactor(0.6); } },
        { "narrower while shrinking", [](UILabel& l) { l.setFrame(CGRectMake(0, 0, 70, 40)); } },
        { "shadow", [](UILabel& l) { l.setShadowColor(UIColor::colorWithWhite(0, 0.5)); l.setShadowOffset({ 1, 1 }); } },
    };
    // Renders into a new bitmap of 240 by 160 pixels and returns its bytes. The 80-point height
    // leaves room for the case that makes the label taller.
    auto picture = [](UILabel& label) {
        auto context = CGContext::makeImageContext({ 120, 80 }, true, 2);
        label.renderContent(context);
        return context->makeImage()->copyRGBA();
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This case needs the shrinking settings before the change, and it is found by its name:
        // renaming it in the table alone would silently drop that step.
        bool shrinks = std::string(c.what) == "narrower while shrinking";
        auto kept = UILabel::make();
        setUp(*kept);
        if (shrinks)
            shrinking(*kept);
        // The result is thrown away. Drawing and measuring here gives the label a layout to keep,
        // and without that both labels would be equally fresh and the comparison would prove
        // nothing.
        picture(*kept);
        kept->sizeThatFits({ 120, 0 });
        c.change(*kept);
        auto fresh = UILabel::make();
        setUp(*fresh);
        if (shrinks)
            shrinking(*fresh);
        // The same change, but on a label that has not been drawn or measured, so there is no
        // earlier layout to go stale.
        c.change(*fresh);
        EXPECT_TRUE(picture(*kept) == picture(*fresh)) << "the kept layout went stale";
        EXPECT_EQ(kept->sizeThatFits({ 120, 0 }), fresh->sizeThatFits({ 120, 0 }));
        // Measured in each label's own bounds and line count, which some of the changes alter, in
        // addition to the fixed width of 120 above.
        EXPECT_EQ(kept->textRectForBounds(kept->bounds(), kept->numberOfLines()), fresh->textRectForBounds(fresh->bounds(), fresh->numberOfLines()));
        EXPECT_EQ(kept->fittedFontSize(), fresh->fittedFontSize());
    }
}

// A text view keeps the heights it measured for its text: typing, and anything else the height
// reads, must give the height a fresh text view gives.
TEST(UITextView, KeptHeightsFollowTheTextAndWhatSetsIt)
{
    // Thirteen full-width characters at 15 points need about 195 points, more than the 120-point
    // width, so the text wraps and its height depends on the settings varied below.
    const std::string kText = "会员们在这里写下活动的介绍";
    auto setUp = [](UITextView& view) {
        view.setFrame(CGRectMake(0, 0, 120, 30));
        view.setFont(UIFont::systemFontOfSize(15));
    };
    // `change` comes to a text view that has measured kText; `fresh` builds the same state on a
    // new one that never measured anything else.
    struct Case {
        const char* what;
        std::function<void(UITextView&)> change;
        std::function<void(UITextView&)> fresh;
    };
    // Puts the setting in place before the text, so the fresh view has not held this text under
    // the old setting. The returned function copies `first`, which is a parameter and would be
    // gone by the time the case runs.
    auto withText = [&](std::function<void(UITextView&)> first) {
        return [=](UITextView& v) {
            first(v);
            v.setText(kText);
        };
    };
    // Typing is expected at the end of the text, as the fresh versions append to kText. Two
    // backward deletions take off its last two characters.
    std::vector<Case> cases {
        { "typing", [](UITextView& v) { v.insertText("再多写几个字，看看会不会换行"); },
            [&](UITextView& v) { v.setText(kText + "再多写几个字，看看会不会换行"); } },
        { "a line break", [](UITextView& v) { v.insertText("\n"); }, [&](UITextView& v) { v.setText(kText + "\n"); } },
        { "deleting", [](UITextView& v) { v.deleteBackward(); v.deleteBackward(); },
            [&](UITextView& v) { v.setText("会员们在这里写下活动的"); } },
        { "font", [](UITextView& v) { v.setFont(UIFont::systemFontOfSize(24)); },
            withText([](UITextView& v) { v.setFont(UIFont::systemFontOfSize(24)); }) },
        { "inset", [](UITextView& v) { v.setTextContainerInset(UIEdgeInsetsMake(2, 30, 2, 30)); },
            withText([](UITextView& v) { v.setTextContainerInset(UIEdgeInsetsMake(2, 30, 2, 30)); }) },
        { "line padding", [](UITextView& v) { v.textContainer()->setLineFragmentPadding(30); },
            withText([](UITextView& v) { v.textContainer()->setLineFragmentPadding(30); }) },
        { "width", [](UITextView& v) { v.setFrame(CGRectMake(0, 0, 60, 30)); },
            withText([](UITextView& v) { v.setFrame(CGRectMake(0, 0, 60, 30)); }) },
        { "attributed text", [&](UITextView& v) { v.setAttributedText(NSAttributedString(kText)); },
            [&](UITextView& v) { v.setAttributedText(NSAttributedString(kText)); } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto kept = UITextView::make();
        setUp(*kept);
        kept->setText(kText);
        // Fills the kept heights at two widths before the change, so a stale entry for either one
        // would be caught. Zero is included as an edge case.
        for (CGFloat width : { 120.0, 0.0 })
            kept->sizeThatFits({ width, 0 });
        c.change(*kept);
        auto fresh = UITextView::make();
        setUp(*fresh);
        c.fresh(*fresh);
        // Checked first because heights can be compared fairly when both views hold the same text.
        EXPECT_EQ(kept->text(), fresh->text());
        for (CGFloat width : { 120.0, 0.0 })
            EXPECT_EQ(kept->sizeThatFits({ width, 0 }), fresh->sizeThatFits({ width, 0 }));
        for (auto& view : { kept, fresh }) {
            // Marking the view first makes the following call run a layout pass, so contentSize is
            // read from an up-to-date layout in both views.
            view->setNeedsLayout();
            view->layoutIfNeeded();
        }
        EXPECT_EQ(kept->contentSize(), fresh->contentSize());
    }
}

TEST(UIView, MarkedConstraintPassesRunSubviewsFirstAndOnceBeforeFitting)
{
    auto cell = UIView::make(CGRectMake(0, 0, 320, 44));
    auto content = UIView::make(CGRectMake(0, 0, 320, 44));
    auto label = UIView::make(CGRectMake(10, 4, 100, 20));
    cell->addSubview(content);
    content->addSubview(label);
    std::vector<std::string> passes;
    cell->setUpdateConstraintsFunction([&](UIView&) { passes.push_back("cell"); });
    // Grows the label from 20 to 80 points during its pass, so a later fitting shows whether the
    // pass has run.
    label->setUpdateConstraintsFunction([&](UIView& view) {
        passes.push_back("label");
        view.setFrame(CGRectMake(10, 4, 100, 80));
    });
    // Reads the label's frame at the time of the call: 20 + 8 = 28 before the label's pass and 80
    // + 8 = 88 after it.
    content->setFittingSizeFunction([&](const UIView&, CGSize) { return CGSizeMake(320, label->frame().size.height + 8); });

    // Nothing marked: no pass runs.
    cell->updateConstraintsIfNeeded();
    EXPECT_TRUE(passes.empty());
    EXPECT_EQ(content->systemLayoutSizeFittingSize(UILayoutFittingCompressedSize).height, 28);

    label->setNeedsUpdateConstraints();
    cell->setNeedsUpdateConstraints();
    // Called on the cell, yet it reaches the label through content, which was not marked itself.
    // The deeper view runs first, so the cell's pass sees the label's new frame.
    cell->updateConstraintsIfNeeded();
    EXPECT_EQ(passes, (std::vector<std::string> { "label", "cell" }));
    EXPECT_FALSE(cell->needsUpdateConstraints());
    EXPECT_EQ(content->systemLayoutSizeFittingSize(UILayoutFittingCompressedSize).height, 88);
    // The passes cleared their marks, so a second call adds nothing and the count stays at two.
    cell->updateConstraintsIfNeeded();
    EXPECT_EQ(passes.size(), 2u);
}

namespace {

// A 20 × 20 picture at scale 2 with a gradient, every pixel opaque unless `hole` is set.
std::shared_ptr<UIImage> stripes(uint8_t tint, bool hole = false)
{
    std::vector<uint8_t> rgba(20 * 20 * 4);
    for (size_t i = 0; i < 20 * 20; ++i) {
        // The cast wraps at 256, so the red value climbs and starts over: with a tint of 40, pixel
        // 40 gives 320, stored as 64.
        rgba[i * 4] = uint8_t(i * 7 + tint);
        // The division gives the row, 0 to 19, so green rises by 12 per row up to 228 and does not
        // wrap.
        rgba[i * 4 + 1] = uint8_t(i / 20 * 12);
        rgba[i * 4 + 2] = tint;
        // Pixel 210 is row 10, column 10. One clear pixel near the middle is enough to make the
        // picture no longer opaque.
        rgba[i * 4 + 3] = hole && i == 210 ? 0 : 255;
    }
    return UIImage::imageWithCGImage(CGImage::makeWithRGBA(20, 20, rgba.data(), true), 2);
}

// Draws a translucent square reaching past its own bounds, and text.
class Spill : public UIView {
public:
    static std::shared_ptr<Spill> make(CGRect frame)
    {
        // The constructor is protected, so make_shared could not call it; the class creates the
        // object itself.
        auto view = std::shared_ptr<Spill>(new Spill());
        view->initWithFrame(frame);
        return view;
    }
    void drawRect(CGRect) override
    {
        auto context = UIGraphicsGetCurrentContext();
        context->setFillColorWithColor(CGColor::rgb(0.2, 0.5, 0.9, 0.6));
        // Reaches 6 points beyond each edge, so a 50-point view paints 62 by 62. Judging what is
        // covered by bounds alone would miss that rim.
        context->fillRect(CGRectMake(-6, -6, bounds().size.width + 12, bounds().size.height + 12));
    }

protected:
    Spill() = default;
};

std::shared_ptr<UIImageView> picture(CGRect frame, const std::shared_ptr<UIImage>& image)
{
    auto view = UIImageView::make(frame);
    view->setImage(image);
    return view;
}

// An alpha of 1 gives a plain opaque cover; anything less lets what lies beneath show through.
std::shared_ptr<UIView> band(CGRect frame, CGFloat alpha)
{
    auto view = UIView::make(frame);
    view->setBackgroundColor(UIColor::colorWithRed(0.3, 0.6, 0.2, alpha));
    return view;
}

} // namespace

// Views under what a later sibling paints opaquely are left out or cut: the picture stays the same.
TEST(UIViewRendering, ViewsUnderOpaqueSiblingsAreSparedWithoutChangingThePicture)
{
    struct Case {
        const char* what;
        std::function<void(UIView&)> build;
        // How many views the renderer is expected to leave out whole. A view that is merely cut
        // does not add to it.
        size_t spared;
    };
    // The common background: an opaque picture from y 10 to 90, then a translucent square painting
    // from 14 to 76 both ways, with a label inside it. Whatever a case adds afterwards lies on
    // top.
    auto behind = [](UIView& root) {
        root.addSubview(picture(CGRectMake(0, 10, 100, 80), stripes(40)->stretchableImageWithLeftCapWidth(5, 5)));
        auto spill = Spill::make(CGRectMake(20, 20, 50, 50));
        auto label = UILabel::make(CGRectMake(0, 30, 50, 20));
        label->setText("协会 Tarvo");
        spill->addSubview(label);
        root.addSubview(spill);
    };
    const Case cases[] = {
        { "a stretched opaque picture over another",
            [&](UIView& root) {
                behind(root);
                // Has the same frame as the first picture, so it hides that one completely.
                // Different caps and tint make any wrong omission visible in the bytes.
                root.addSubview(picture(CGRectMake(0, 10, 100, 80), stripes(90)->stretchableImageWithLeftCapWidth(3, 4)));
            },
            1 },
        { "an opaque band over the lower half",
            [&](UIView& root) {
                behind(root);
                // Covers the picture behind from y 50 down, while its part from 10 to 50 still
                // shows, so no view can be left out whole.
                root.addSubview(band(CGRectMake(0, 50, 100, 50), 1));
            },
            0 },
        { "a band inside a view of no colour, as the keyboard",
            [&](UIView& root) {
                behind(root);
                root.addSubview(picture(CGRectMake(10, 60, 30, 20), stripes(10)));
                auto host = UIView::make(CGRectMake(0, 55, 100, 45));
                // The host paints nothing itself; the cover comes from its child. The band spans y
                // 55 to 100 in root and hides the small picture at 60 to 80.
                host->addSubview(band(CGRectMake(0, 0, 100, 45), 1));
                root.addSubview(host);
            },
            1 },
        { "a band off the device pixels",
            [&](UIView& root) {
                behind(root);
                root.addSubview(picture(CGRectMake(10, 60, 30, 20), stripes(10)));
                // At scale 2 the top edge falls on pixel 100.5, halfway through a row. The small
                // picture lies well inside the band, yet the expected count is still 0.
                root.addSubview(band(CGRectMake(0, 50.25, 100, 49), 1));
            },
            0 },
        { "a translucent band",
            [&](UIView& root) {
                behind(root);
                // Covers the whole root, but at half alpha everything beneath still contributes to
                // the picture.
                root.addSubview(band(CGRectMake(0, 0, 100, 100), 0.5));
            },
            0 },
        { "a turned band",
            [&](UIView& root) {
                behind(root);
                auto turned = band(CGRectMake(0, 0, 100, 100), 1);
                // Once turned, the band's edges cut across pixel rows and its corners leave parts
                // of the root uncovered, so its frame no longer describes what it paints.
                turned->setTransform(CGAffineTransformMakeRotation(0.3));
                root.addSubview(turned);
            },
            0 },
        { "a picture with a transparent pixel",
            [&](UIView& root) {
                behind(root);
                // Same frame as in the first case, but the clear pixel lets the background
                // through, so nothing beneath may be dropped.
                root.addSubview(picture(CGRectMake(0, 10, 100, 80), stripes(90, true)));
            },
            0 },
        { "a tiled picture",
            [&](UIView& root) {
                behind(root);
                // The picture's pixels are opaque here too; what differs from the first case is
                // that it is resized with cap insets, and the expected count falls to 0.
                root.addSubview(picture(CGRectMake(0, 10, 100, 80), stripes(90)->resizableImageWithCapInsets(UIEdgeInsetsMake(3, 3, 3, 3))));
            },
            0 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto root = UIView::make(CGRectMake(0, 0, 100, 100));
        root->setBackgroundColor(UIColor::whiteColor());
        c.build(*root);
        // The switch belongs to the class and not to one view, so it is turned back on right after
        // the drawing and later renderings are not affected.
        auto render = [&](bool spare) {
            UIView::setSparesCoveredViews(spare);
            auto context = CGContext::makeImageContext({ 100, 100 }, true, 2);
            root->renderContent(context);
            UIView::setSparesCoveredViews(true);
            return context->makeImage()->copyRGBA();
        };
        // The rendering without sparing is the standard that the other one has to match.
        auto plain = render(false);
        // The counter is shared by all renderings and keeps running, so the count for this case is
        // a difference, taken after the plain rendering.
        size_t before = UIView::coveredViewsSpared();
        auto spared = render(true);
        EXPECT_EQ(UIView::coveredViewsSpared() - before, c.spared);
        // Compares each byte at scale 2 with no tolerance, so even a slight difference along a cut
        // edge fails the case.
        EXPECT_TRUE(spared == plain) << "the picture changed";
    }
}
