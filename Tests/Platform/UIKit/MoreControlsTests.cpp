/*
 * Puts controls through taps, setters and passing time, and checks what they report, draw or hand
 * to their delegates. Tests that need a screen create a UITestDriver first, put their view in its
 * window or set a root view controller, and then let work happen through tapAt, settle or advance;
 * the others call the controls directly. PickerOwner and WebRecorder are delegates that keep what
 * they are told in fields for the test to read. Each test builds its own controls, so none depends
 * on another having run.
 */
#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDatePicker.h"
#include "Platform/UIKit/UIImagePickerController.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIToolbar.h"
#include "Platform/UIKit/UISegmentedControl.h"
#include "Platform/UIKit/UIWebView.h"

#include <gtest/gtest.h>

// The gray indicator is hidden from the start and shows only between startAnimating and
// stopAnimating. Its size comes from the style alone, with no frame set.
TEST(UIActivityIndicatorView, SizesAndVisibility)
{
    EXPECT_EQ(UIActivityIndicatorView::make(UIActivityIndicatorViewStyleWhiteLarge)->frame().size, CGSizeMake(37, 37));
    auto gray = UIActivityIndicatorView::make(UIActivityIndicatorViewStyleGray);
    EXPECT_EQ(gray->frame().size, CGSizeMake(20, 20));
    EXPECT_TRUE(gray->isHidden());
    gray->startAnimating();
    EXPECT_FALSE(gray->isHidden());
    gray->stopAnimating();
    EXPECT_TRUE(gray->isHidden());
}

TEST(UISegmentedControl, TapSelectsAndRemovalKeepsTheSelectionRight)
{
    UITestDriver driver;
    auto control = UISegmentedControl::make({ "进行中", "历史", "我的" });
    control->setFrame(CGRectMake(10, 100, 300, 30));
    driver.window()->addSubview(control);
    // Starts at a value that stands for no selection, so an action that never runs can't pass for
    // one.
    long changed = -2;
    control->addAction(UITargetAction::makeBlock("changed", [&](Object*) { changed = control->selectedSegmentIndex(); }),
        UIControlEventValueChanged);
    // Three segments share 300 points from x = 10, so each is 100 wide and 260 falls in the third,
    // from 210 to 310.
    driver.tapAt({ 260, 115 });
    EXPECT_EQ(changed, 2);
    // The selection follows its segment: with the one at 0 gone, the selected segment moves from
    // index 2 to 1. Removing the selected segment itself then leaves nothing selected instead of
    // passing the selection to a neighbour.
    control->removeSegmentAtIndex(0);
    EXPECT_EQ(control->numberOfSegments(), 2);
    EXPECT_EQ(control->selectedSegmentIndex(), 1);
    control->removeSegmentAtIndex(1);
    EXPECT_EQ(control->selectedSegmentIndex(), UISegmentedControlNoSegment);

    auto pages = UIPageControl::make(CGRectMake(0, 200, 320, 20));
    pages->setNumberOfPages(3);
    driver.window()->addSubview(pages);
    // A tap on the right half moves one page on, from 0 to 1; it does not jump to the page nearest
    // the finger.
    driver.tapAt({ 300, 210 });
    EXPECT_EQ(pages->currentPage(), 1);
    // Pages count from 0, so with three of them 9 is held to 2.
    pages->setCurrentPage(9);
    EXPECT_EQ(pages->currentPage(), 2);
}

TEST(UIDatePicker, PickingStaysWithinTheLimits)
{
    auto picker = UIDatePicker::make();
    picker->setDatePickerMode(UIDatePickerModeDate);
    picker->setMinimumDate(Date { 1000 });
    int changes = 0;
    picker->addAction(UITargetAction::makeBlock("c", [&](Object*) { ++changes; }), UIControlEventValueChanged);
    // 10 lies before the minimum of 1000, so the date becomes 1000. The action still runs, and
    // just once, although the date was adjusted.
    picker->pickDate(Date { 10 });
    EXPECT_EQ(picker->date().timeIntervalSince1970, 1000);
    EXPECT_EQ(changes, 1);
    // No time zone goes by this name, so the lookup gives null. The picker accepts that null and
    // has no time zone afterwards.
    EXPECT_FALSE(NSTimeZone::timeZoneWithName("GTM+8"));
    picker->setTimeZone(NSTimeZone::timeZoneWithName("GTM+8"));
    EXPECT_FALSE(picker->timeZone());
    EXPECT_FALSE(picker->subviews().empty());
}

namespace {
// Serves both as the controller that the picker is presented from and as the delegate that
// receives the picked image.
class PickerOwner : public UIViewController, public UIImagePickerControllerDelegate {
public:
    static std::shared_ptr<PickerOwner> make()
    {
        auto c = std::shared_ptr<PickerOwner>(new PickerOwner());
        c->initWithNibName("");
        return c;
    }
    void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController* picker, const UIImagePickerMediaInfo& info) override
    {
        picked = info.originalImage;
        mediaType = info.mediaType;
        // The flag is set in the completion block, so it shows that the dismissal ran to its end
        // and not merely that it was asked for. The block captures this, so the owner has to
        // outlive the dismissal.
        picker->dismissViewControllerAnimated(true, [this] { dismissed = true; });
    }
    std::shared_ptr<UIImage> picked;
    std::string mediaType;
    bool dismissed { false };
};
}

TEST(UIImagePickerController, InjectedImageReachesTheDelegateWhichDismisses)
{
    UITestDriver driver;
    auto owner = PickerOwner::make();
    driver.setRootViewController(owner);
    EXPECT_TRUE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypePhotoLibrary));
    EXPECT_FALSE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera));
    auto picker = UIImagePickerController::make();
    picker->setDelegate(owner);
    owner->presentViewController(picker, true);
    // The presentation is animated, so time has to pass before the picker is used.
    driver.advance(0.5);
    auto context = CGContext::makeImageContext({ 4, 4 }, true, 1);
    auto image = UIImage::imageWithCGImage(context->makeImage());
    EXPECT_TRUE(driver.pickImage(image));
    // Compares pointers: the delegate gets the very image that was injected, not a copy.
    EXPECT_EQ(owner->picked, image);
    EXPECT_EQ(owner->mediaType, "public.image");
    driver.advance(0.5);
    EXPECT_TRUE(owner->dismissed);
    EXPECT_FALSE(owner->presentedViewController());

    // Without a cancel handler the picker closes itself.
    auto other = UIImagePickerController::make();
    // Presented without animation, so settling is enough and no time has to pass.
    owner->presentViewController(other, false);
    driver.settle();
    EXPECT_TRUE(driver.cancelImagePicker());
    driver.advance(0.5);
    EXPECT_FALSE(owner->presentedViewController());
    // With the picker gone there is nothing left to cancel, which the driver reports as false.
    EXPECT_FALSE(driver.cancelImagePicker());
}

namespace {
// Keeps the callbacks in one list, so a single comparison checks which ones came, how often and in
// what order.
class WebRecorder : public UIWebViewDelegate {
public:
    std::vector<std::string> calls;
    void webViewDidStartLoad(UIWebView*) override { calls.push_back("start"); }
    void webViewDidFinishLoad(UIWebView*) override { calls.push_back("finish"); }
};
}

TEST(UIWebView, HeightComesFromTheLaidOutText)
{
    UITestDriver driver;
    auto web = UIWebView::make(CGRectMake(0, 0, 320, 100));
    auto recorder = std::make_shared<WebRecorder>();
    web->setDelegate(recorder);
    driver.window()->addSubview(web);
    web->loadHTMLString("<html><head><style>p{}</style><script>x()</script></head><body><p>第一段</p><p>Second   paragraph</p></body></html>");
    // loadHTMLString does not call the delegate itself; start and finish arrive once the driver
    // settles, so callers can't count on them right after loading.
    EXPECT_TRUE(recorder->calls.empty());
    driver.settle();
    EXPECT_EQ(recorder->calls, (std::vector<std::string> { "start", "finish" }));
    // The contents of style and script are left out, each paragraph gets its own line and the
    // three spaces shrink to one.
    EXPECT_EQ(web->documentText(), "第一段\nSecond paragraph");
    // The script's answer is a string, and stol throws if it holds no number.
    long twoParagraphs = std::stol(web->stringByEvaluatingJavaScriptFromString("document.height"));
    std::string longText = "<p>";
    for (int i = 0; i < 60; ++i)
        longText += "很长的新闻正文 ";
    web->loadHTMLString(longText + "</p><p>尾");
    // Read without settling first, so the height has to reflect the new text at once. Sixty
    // repeats of eight characters make 480, which need many lines at 320 points.
    long longer = std::stol(web->stringByEvaluatingJavaScriptFromString("document.height"));
    EXPECT_GT(twoParagraphs, 30);
    EXPECT_GT(longer, 3 * twoParagraphs);
    // An alert has no value, so the answer is an empty string and not an error.
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("alert(1)"), "");
    // Broken markup is read as far as it goes.
    web->loadHTMLString("<p>open <b>bold");
    EXPECT_EQ(web->documentText(), "open bold");
}

// A black translucent toolbar dims what lies behind it instead of covering it with a light ground;
// the default style keeps its light ground and a caller's background colour stays.
TEST(UIToolbar, ABlackTranslucentBarLetsWhatIsBehindItShowThrough)
{
    struct Case {
        const char* name;
        UIBarStyle style;
        std::shared_ptr<UIColor> background;
        RGBA8 seen;
    };
    // The translucent bar lets 0.4 of what is behind it through, as black at 60 percent would: red
    // 255 becomes 102, and over a white ground every channel does. The default ground is white
    // 0.97, and 0.97 × 255 is about 247.
    const Case cases[] = {
        { "black translucent", UIBarStyleBlackTranslucent, nullptr, { 102, 0, 0, 255 } },
        { "black", UIBarStyleBlack, nullptr, { 0, 0, 0, 255 } },
        { "default", UIBarStyleDefault, nullptr, { 247, 247, 247, 255 } },
        { "black translucent, caller's ground", UIBarStyleBlackTranslucent, UIColor::whiteColor(), { 102, 102, 102, 255 } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto photo = UIView::make(CGRectMake(0, 0, 100, 44));
        photo->setBackgroundColor(UIColor::redColor());
        auto bar = UIToolbar::make(CGRectMake(0, 0, 100, 44));
        // Set before the style, so that setBarStyle has a caller's colour it could wrongly
        // replace.
        if (c.background)
            bar->setBackgroundColor(c.background);
        bar->setBarStyle(c.style);
        photo->addSubview(bar);
        // The picture is taken of the red view and not of the bar, so the pixel at its centre
        // shows the two blended.
        RGBA8 p = photo->snapshotImage(1)->CGImage()->pixelAt(50, 22);
        EXPECT_NEAR(p.r, c.seen.r, 2);
        EXPECT_NEAR(p.g, c.seen.g, 2);
        EXPECT_NEAR(p.b, c.seen.b, 2);
    }
    // Back to the default style, the light ground returns.
    auto bar = UIToolbar::make();
    bar->setBarStyle(UIBarStyleBlackTranslucent);
    bar->setBarStyle(UIBarStyleDefault);
    // The next line dereferences the colour, so the test has to stop here if there is none.
    ASSERT_TRUE(bar->backgroundColor());
    EXPECT_TRUE(bar->backgroundColor()->isEqual(*UIColor::colorWithWhite(0.97, 1)));
}

// Items take the bar's tint once they are in it, the system items as the titled ones, as a
// navigation bar's do.
TEST(UIToolbar, ItemsTakeTheBarsTint)
{
    auto bar = UIToolbar::make();
    // The tint is set before the items are added, so they have to pick it up on entering the bar.
    bar->setTintColor(UIColor::whiteColor());
    bar->setItems({ UIBarButtonItem::withSystemItem(UIBarButtonSystemItemAction), UIBarButtonItem::withTitle("完成") });
    auto navigation = UINavigationBar::make();
    navigation->setTintColor(UIColor::whiteColor());
    auto previous = UINavigationItem::make("相册");
    auto top = UINavigationItem::make("照片");
    top->setRightBarButtonItem(UIBarButtonItem::withSystemItem(UIBarButtonSystemItemAction));
    navigation->setItems({ previous, top });
    std::vector<std::shared_ptr<UIView>> views = bar->itemViews();
    // The navigation bar's subviews are all gathered, and the cast below drops those that are not
    // buttons.
    for (auto& view : navigation->subviews())
        views.push_back(view);
    int buttons = 0;
    for (auto& view : views) {
        auto button = std::dynamic_pointer_cast<UIButton>(view);
        if (!button)
            continue;
        ++buttons;
        SCOPED_TRACE(button->titleForState(UIControlStateNormal));
        EXPECT_TRUE(button->titleLabel()->textColor()->isEqual(*UIColor::whiteColor()));
    }
    // Two come from the toolbar, one is the right item of the top entry and one the back button
    // that it gets from the entry before it. Without this count the loop would also pass if no
    // button were found.
    EXPECT_EQ(buttons, 4);
}
