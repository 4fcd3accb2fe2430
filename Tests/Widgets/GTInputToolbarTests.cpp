// The growing text view and its input toolbar at the bottom of a comment screen, typed into
// through the driver; and the accessory bar over a picker in a form screen.
#include "WidgetsTestSupport.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIDatePicker.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIViewController.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Widgets/GTInputToolbar.h"
#include "Widgets/TRInputAccessoryView.h"

#include <gtest/gtest.h>

using namespace widgets_test;

namespace {

// A comment screen: the bar at the bottom; Return answers as the test asks.
class CommentScreen final : public UIViewController, public GTInputToolbarDelegate {
public:
    // The constructor is private, so a screen always starts out owned by a shared_ptr. viewDidLoad
    // relies on that, because shared_from_this() needs an existing owner. make_shared could not
    // reach the private constructor, hence the plain new.
    static std::shared_ptr<CommentScreen> make() { return std::shared_ptr<CommentScreen>(new CommentScreen()); }
    void viewDidLoad() override
    {
        CGRect b = view()->bounds();
        toolbar = GTInputToolbar::make({ 0, b.size.height - 40, b.size.width, 40 });
        // The delegate interface is not a base of UIViewController, so getting from one to the
        // other is a cross-cast, which needs the dynamic cast.
        toolbar->setInputDelegate(std::dynamic_pointer_cast<GTInputToolbarDelegate>(shared_from_this()));
        view()->addSubview(toolbar);
        // As the comment screens do: the bar rides on the keyboard, its bottom edge on the
        // keyboard's top, and goes back down when the keyboard hides.
        std::weak_ptr<CommentScreen> weakSelf = std::static_pointer_cast<CommentScreen>(shared_from_this());
        auto center = NSNotificationCenter::defaultCenter();
        // The blocks hold the screen weakly: a strong capture would let the registered observer
        // keep its own screen alive. The frame travels as a string in userInfo, and its origin.y,
        // the keyboard's top, becomes the bar's bottom edge.
        center->addObserver(shared_from_this(), [weakSelf](const NSNotification& note) {
            if (auto self = weakSelf.lock())
                self->moveBar(CGRectFromString(note.userInfo[UIKeyboardFrameEndUserInfoKey].stringValue()).origin.y);
        }, UIKeyboardWillShowNotification);
        center->addObserver(shared_from_this(), [weakSelf](const NSNotification&) {
            if (auto self = weakSelf.lock())
                self->moveBar(self->view()->bounds().size.height);
        }, UIKeyboardWillHideNotification);
    }
    // Places the bar by its bottom edge and keeps its current height, so it also works after the
    // bar has grown. With an edge at 300 and a height of 40, the origin goes to 260.
    void moveBar(CGFloat bottomEdge)
    {
        CGRect r = toolbar->frame();
        r.origin.y = bottomEdge - r.size.height;
        toolbar->setFrame(r);
    }
    void inputButtonPressed(const std::string& text) override { sent.push_back(text); }
    // An empty optional means the delegate gives no answer and leaves the decision to the toolbar;
    // false lets Return insert a line break.
    std::optional<bool> expandingTextViewShouldReturn(GTExpandingTextView*) override { return returnAnswer; }
    void expandingTextViewDidChange(GTExpandingTextView*) override { ++changes; }
    void expandingTextViewDidChangeSelection(GTExpandingTextView*) override { ++selectionChanges; }
    // The height is cut to whole points, so 43.6 is logged as "will 43". Tests compare the part
    // after the prefix, which is five characters long here and four for "did ".
    void expandingTextViewWillChangeHeight(GTExpandingTextView*, float height) override { events.push_back("will " + std::to_string(int(height))); }
    void expandingTextViewDidChangeHeight(GTExpandingTextView*, float height) override { events.push_back("did " + std::to_string(int(height))); }

    std::shared_ptr<GTInputToolbar> toolbar;
    std::optional<bool> returnAnswer;
    std::vector<std::string> sent;
    std::vector<std::string> events;
    int changes { 0 };
    int selectionChanges { 0 };

private:
    CommentScreen() = default;
};

// An input delegate that answers nothing at all.
class SilentDelegate final : public GTInputToolbarDelegate { };

// Shows a CommentScreen in a fresh driver for each test and keeps shortcuts to its bar and growing
// text view.
class ToolbarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the toolbar is created in viewDidLoad, so the screen must be made
        // root before its toolbar is read.
        screen = CommentScreen::make();
        driver.setRootViewController(screen);
        bar = screen->toolbar;
        text = bar->textView();
        // The bar's own set-up animation ends first.
        driver.advance(0.3);
        // Drops the height reports collected during set-up, so that tests can count events from
        // zero. The change counters are not reset, which is why tests compare them with an earlier
        // value.
        screen->events.clear();
        bottom = CGRectGetMaxY(bar->frame());
    }
    // Starts editing the way a user does, by a tap on the inner text view. The bar moves up with
    // the keyboard, so its bottom edge is read again as the reference for later growth checks.
    void focus()
    {
        ASSERT_TRUE(driver.tap(text->internalTextView()));
        ASSERT_TRUE(text->internalTextView()->isFirstResponder());
        bottom = CGRectGetMaxY(bar->frame());
    }
    bool sendEnabled() const { return bar->inputButton()->isEnabled(); }

    UITestDriver driver;
    std::shared_ptr<CommentScreen> screen;
    std::shared_ptr<GTInputToolbar> bar;
    std::shared_ptr<GTExpandingTextView> text;
    CGFloat bottom { 0 };
};

TEST_F(ToolbarTest, SendIsEnabledOnlyWhileThereIsText)
{
    EXPECT_FALSE(sendEnabled());
    EXPECT_TRUE(driver.viewWithText("Send"));
    focus();
    driver.type("好");
    EXPECT_TRUE(sendEnabled());
    driver.deleteBackward();
    EXPECT_FALSE(sendEnabled());
    // Deleting in an empty view is refused, not passed on.
    int changes = screen->changes;
    driver.deleteBackward();
    EXPECT_EQ(screen->changes, changes);
}

TEST_F(ToolbarTest, GrowsUpwardToTheThirdLineThenScrollsAndShrinksBack)
{
    // With false as the answer, pressReturn() adds a line instead of ending the editing.
    screen->returnAnswer = false;
    focus();
    float oneLine = text->frame().size.height;
    EXPECT_EQ(oneLine, text->minimumHeight());
    EXPECT_EQ(text->placeholderLabel()->alpha(), 1);
    auto inner = text->internalTextView();
    // The offset of the unscrolled field is kept, to be compared at the end when the text is back
    // on one line.
    CGFloat resting = inner->contentOffset().y;
    EXPECT_EQ(resting, inner->minimumContentOffset().y);

    driver.type("第一行");
    EXPECT_EQ(text->placeholderLabel()->alpha(), 0);
    float firstLine = text->frame().size.height;
    driver.pressReturn();
    driver.type("第二行");
    float twoLines = text->frame().size.height;
    EXPECT_GT(twoLines, oneLine);
    EXPECT_FALSE(inner->isScrollEnabled());
    driver.pressReturn();
    driver.type("第三行");
    // At the limit the frame takes only the whole part of maximumHeight(), so the expected value
    // is truncated as well.
    EXPECT_EQ(text->frame().size.height, std::trunc(text->maximumHeight()));
    EXPECT_TRUE(inner->isScrollEnabled());
    // The scroll indicator flashes once, when the field reaches its limit and starts to scroll.
    // The fourth line below must not flash it again.
    EXPECT_EQ(inner->indicatorFlashCount(), 1);
    driver.pressReturn();
    driver.type("第四行");
    EXPECT_EQ(text->frame().size.height, std::trunc(text->maximumHeight()));
    EXPECT_EQ(inner->indicatorFlashCount(), 1);
    // The bar grew with it, upward.
    EXPECT_EQ(CGRectGetMaxY(bar->frame()), bottom);
    // The bar is 40 high around a one-line field and gains exactly what the field gains.
    EXPECT_EQ(bar->frame().size.height, 40 + text->frame().size.height - oneLine);

    driver.deleteBackward(8); // "\n第三行\n第四行"
    EXPECT_EQ(text->text(), "第一行\n第二行");
    EXPECT_EQ(text->frame().size.height, twoLines);
    EXPECT_FALSE(inner->isScrollEnabled());
    EXPECT_EQ(CGRectGetMaxY(bar->frame()), bottom);
    // Back on one line, the text sits where it sat before the field scrolled.
    driver.deleteBackward(4);
    // The four deletions took the line break and the three characters of the second line.
    EXPECT_EQ(text->text(), "第一行");
    EXPECT_EQ(text->frame().size.height, firstLine);
    EXPECT_EQ(inner->contentOffset().y, resting);
}

TEST_F(ToolbarTest, TheLineBeingTypedStaysInSightAndTheViewScrollsToARangeOnRequest)
{
    screen->returnAnswer = false;
    focus();
    auto inner = text->internalTextView();
    // The bounds of a scrolling view start at its content offset, so their lower edge is the last
    // visible content position. It must reach the end of the text, which is the content height
    // less the bottom inset.
    auto typedLineInSight = [&] {
        return CGRectGetMaxY(inner->bounds()) >= inner->contentSize().height - inner->textContainerInset().bottom;
    };
    // Five lines are more than the field grows to, so the last ones are visible only if typing
    // scrolls it.
    const std::vector<std::string> lines { "第一行", "第二行", "第三行", "第四行", "第五行" };
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            driver.pressReturn();
        driver.type(lines[i]);
        EXPECT_TRUE(typedLineInSight()) << lines[i];
    }
    // The middle of the first line serves as the mark: visible bounds starting below it have lost
    // the line, bounds starting at or above it still show it.
    CGFloat firstLineMiddle = inner->textContainerInset().top + inner->font()->lineHeight() / 2;
    EXPECT_GT(inner->bounds().origin.y, firstLineMiddle) << "the first line has scrolled away";

    // Through the growing view: the caret goes after the first line, the text there comes in sight.
    text->setSelectedRange(NSMakeRange(3, 0));
    // The count is exactly one, so the tap and the typing before it reported no selection change;
    // only setSelectedRange did.
    EXPECT_EQ(screen->selectionChanges, 1);
    EXPECT_EQ(text->selectedRange(), NSMakeRange(3, 0));
    text->scrollRangeToVisible(text->selectedRange());
    EXPECT_LE(inner->bounds().origin.y, firstLineMiddle);
    driver.type("！");
    EXPECT_EQ(text->text(), "第一行！\n第二行\n第三行\n第四行\n第五行");
    // The caret stood at 3, behind the three characters of the first line, and one typed character
    // moves it to 4.
    EXPECT_EQ(text->selectedRange(), NSMakeRange(4, 0));
    EXPECT_LE(inner->bounds().origin.y, firstLineMiddle) << "typing keeps the caret's line in sight";

    text->setDataDetectorTypes(UIDataDetectorTypeLink);
    EXPECT_EQ(inner->dataDetectorTypes(), UIDataDetectorTypeLink);
}

TEST_F(ToolbarTest, SendDeliversTheTextHidesTheKeyboardAndLeavesOneEmptyLine)
{
    screen->returnAnswer = false;
    focus();
    driver.type("很好的活动");
    driver.pressReturn();
    driver.type("下次还来");
    ASSERT_TRUE(driver.tapText("Send"));
    ASSERT_EQ(screen->sent.size(), 1u);
    EXPECT_EQ(screen->sent[0], "很好的活动\n下次还来");
    // Editing ends at once, but the keyboard needs time to slide away, so its visibility is
    // checked only after the clock has advanced.
    EXPECT_FALSE(text->internalTextView()->isFirstResponder());
    driver.advance(0.5);
    EXPECT_FALSE(UIKeyboard::shared().isVisible());
    EXPECT_EQ(text->text(), "");
    EXPECT_EQ(text->frame().size.height, text->minimumHeight());
    // One line again, back at the bottom of the screen with the keyboard gone.
    EXPECT_EQ(bar->frame().size.height, 40);
    EXPECT_EQ(CGRectGetMaxY(bar->frame()), screen->view()->bounds().size.height);
    EXPECT_FALSE(sendEnabled());
}

TEST_F(ToolbarTest, ReturnFollowsTheDelegatesAnswer)
{
    focus();
    driver.type("一");
    driver.pressReturn(); // no answer: the toolbar says YES, editing ends, no line break
    EXPECT_EQ(text->text(), "一");
    EXPECT_FALSE(text->internalTextView()->isFirstResponder());

    // The previous Return ended the editing, so the field has to be tapped again before the next
    // one.
    screen->returnAnswer = false;
    focus();
    driver.pressReturn();
    EXPECT_EQ(text->text(), "一\n");
}

TEST_F(ToolbarTest, ADelegateThatAnswersNothingStillGetsAWorkingBar)
{
    // SilentDelegate overrides nothing, so the bar runs on the interface's default answers. It
    // replaces the screen as delegate, which is why nothing arrives in screen->sent.
    auto silent = std::make_shared<SilentDelegate>();
    bar->setInputDelegate(silent);
    focus();
    driver.type("只是看看");
    ASSERT_TRUE(driver.tapText("Send"));
    EXPECT_EQ(text->text(), "");
    EXPECT_FALSE(text->internalTextView()->isFirstResponder());
    EXPECT_TRUE(screen->sent.empty());
}

TEST_F(ToolbarTest, SetTextNotifiesLikeTypingAndClearTextTwice)
{
    int before = screen->changes;
    text->setText("从代码来的评论");
    EXPECT_EQ(screen->changes, before + 1);
    EXPECT_TRUE(sendEnabled());
    text->clearText();
    // Counted from the same start: one change for setText and two more for clearText.
    EXPECT_EQ(screen->changes, before + 3);
    EXPECT_FALSE(sendEnabled());
}

TEST_F(ToolbarTest, HeightChangesAreReportedBeforeAndAfter)
{
    // Without animation both reports arrive before setText returns. With it, "will" comes at once
    // and "did" only when the animation has finished, so the clock is advanced below.
    text->setAnimateHeightChange(false);
    text->setText("一\n二");
    ASSERT_EQ(screen->events.size(), 2u);
    EXPECT_EQ(screen->events[0].substr(0, 5), "will ");
    EXPECT_EQ(screen->events[1].substr(0, 4), "did ");
    EXPECT_EQ(screen->events[0].substr(5), screen->events[1].substr(4));

    screen->events.clear();
    text->setAnimateHeightChange(true);
    text->setText("一");
    ASSERT_EQ(screen->events.size(), 1u);
    driver.advance(0.3);
    ASSERT_EQ(screen->events.size(), 2u);
    EXPECT_EQ(screen->events[1].substr(4), screen->events[0].substr(5));
}

TEST(GTExpandingTextViewTest, AFrameSetThroughAPlainViewLaysOutTheInnerViews)
{
    auto view = GTExpandingTextView::make({ 0, 0, 200, 40 });
    // Cleared first, so that finding the flag true at the end proves that setFrame set it.
    view->setForceSizeUpdate(false);
    // As a containing view, an autoresizing pass or a layout file would set it.
    std::shared_ptr<UIView> plain = view;
    // The call is made through a UIView pointer, so it reaches the growing view's layout only
    // through virtual dispatch. Of the 236 points of width the inner view gets 228, with 4 left on
    // each side, while the background image keeps the full width and is 2 taller than the frame.
    plain->setFrame({ 7, 7, 236, 60 });
    EXPECT_EQ(view->internalTextView()->frame(), CGRectMake(4, 0, 228, 60));
    EXPECT_EQ(view->textViewBackgroundImage()->frame(), CGRectMake(0, 0, 236, 62));
    EXPECT_TRUE(view->forceSizeUpdate());
}

TEST(GTExpandingTextViewTest, MeasuringLinesFontsAndInsets)
{
    UITestDriver driver;
    // Whether the requested height is small or far too large, a new view takes its one-line
    // height.
    for (CGFloat height : { 10.0, 26.0, 300.0 }) {
        auto view = GTExpandingTextView::make({ 0, 0, 236, height });
        EXPECT_EQ(view->frame().size.height, view->minimumHeight());
    }
    auto view = GTExpandingTextView::make({ 0, 0, 236, 26 });
    view->setPlaceholder("写评论...");
    EXPECT_EQ(view->placeholderLabel()->text(), "写评论...");
    EXPECT_EQ(view->placeholderLabel()->alpha(), 1);

    // One or two lines measure a single line.
    float single = view->minimumHeight();
    view->setMaximumNumberOfLines(2);
    EXPECT_EQ(view->maximumHeight(), single);
    view->setMaximumNumberOfLines(1);
    EXPECT_EQ(view->maximumHeight(), single);
    // The minimum follows the same rule, so two lines change nothing here either. The limits are
    // then set to one and four, which lets the font check below see two different heights.
    view->setMinimumNumberOfLines(2);
    EXPECT_EQ(view->minimumHeight(), single);
    view->setMinimumNumberOfLines(1);
    view->setMaximumNumberOfLines(4);

    // A trailing line break measures one line taller.
    auto inner = view->internalTextView();
    // Text is set on the inner view directly, as only the measuring is of interest here. The "-"
    // variant has a real second line, and the bare trailing break must measure the same.
    inner->setText("一行");
    float plain = view->measureHeightOfUITextView(*inner);
    inner->setText("一行\n");
    float broken = view->measureHeightOfUITextView(*inner);
    inner->setText("一行\n-");
    EXPECT_EQ(broken, view->measureHeightOfUITextView(*inner));
    EXPECT_GT(broken, plain);
    view->setText("");

    // A new font re-measures both limits and resizes at once.
    float oldMaximum = view->maximumHeight();
    view->setFont(UIFont::systemFontOfSize(24));
    EXPECT_GT(view->minimumHeight(), single);
    EXPECT_GT(view->maximumHeight(), oldMaximum);
    // The view was emptied above, so after the font change it must stand at the new minimum.
    EXPECT_EQ(view->frame().size.height, view->minimumHeight());

    // The inner insets: top always -4, a bottom over 12 becomes 4.
    inner->setContentInset({ 10, 1, 20, 2 });
    EXPECT_EQ(inner->contentInset().top, -4);
    EXPECT_EQ(inner->contentInset().bottom, 4);
    // Only top and bottom are adjusted; the left inset passes through as given.
    EXPECT_EQ(inner->contentInset().left, 1);
    inner->setContentInset({ 0, 0, 8, 0 });
    EXPECT_EQ(inner->contentInset().bottom, 8);
}

// A form screen whose birthday field takes a date picker with the accessory bar.
class FormScreen final : public UIViewController {
public:
    static std::shared_ptr<FormScreen> make() { return std::shared_ptr<FormScreen>(new FormScreen()); }
    void viewDidLoad() override
    {
        field = UITextField::make({ 20, 100, 280, 32 });
        field->setPlaceholder("生日");
        picker = UIDatePicker::make();
        picker->setDatePickerMode(UIDatePickerModeDate);
        auto accessory = TRInputAccessoryView::init();
        // Done on the accessory bar calls dateDidPick on this form; the text field set next is the
        // one whose editing Cancel ends.
        accessory->addTarget(std::static_pointer_cast<FormScreen>(shared_from_this()), &FormScreen::dateDidPick);
        accessory->setTextField(field);
        field->setInputView(picker);
        field->setInputAccessoryView(accessory);
        view()->addSubview(field);
    }
    // Enters a fixed date, whatever the picker shows, so that the test can compare the text, and
    // ends the editing itself.
    void dateDidPick()
    {
        ++picked;
        field->setText("1990-01-01");
        field->resignFirstResponder();
    }
    std::shared_ptr<UITextField> field;
    std::shared_ptr<UIDatePicker> picker;
    int picked { 0 };

private:
    FormScreen() = default;
};

TEST(TRInputAccessoryViewTest, CancelEndsEditingAndDoneSendsTheAction)
{
    UITestDriver driver;
    // Registration comes before the form is shown, because its viewDidLoad creates the accessory
    // bar.
    registerInterfaceFiles();
    auto form = FormScreen::make();
    driver.setRootViewController(form);
    ASSERT_TRUE(driver.tap(form->field));
    ASSERT_TRUE(form->field->isFirstResponder());
    ASSERT_TRUE(driver.tapText("取消"));
    EXPECT_FALSE(form->field->isFirstResponder());
    // Cancel closes the field without calling the form's action.
    EXPECT_EQ(form->picked, 0);

    ASSERT_TRUE(driver.tap(form->field));
    ASSERT_TRUE(driver.tapText("完成"));
    EXPECT_EQ(form->picked, 1);
    EXPECT_EQ(form->field->text(), "1990-01-01");
}

TEST(TRInputAccessoryViewTest, NothingHappensWithoutTargetActionOrField)
{
    UITestDriver driver;
    registerInterfaceFiles();
    auto bar = TRInputAccessoryView::init();
    ASSERT_TRUE(bar);
    // There is nothing to compare in this test: it passes when the calls return without a crash,
    // first with no target or field set, then with a target lacking the named action.
    bar->onClickCancel(nullptr);
    bar->onClickDone(nullptr);
    // A target that has no such action.
    auto stranger = UIView::make();
    bar->addTarget(UITargetAction::withTarget(stranger, "genderDidPick"));
    bar->onClickDone(nullptr);
}

TEST(TRInputAccessoryViewTest, AClosedFormScreenIsFreed)
{
    UITestDriver driver;
    registerInterfaceFiles();
    std::weak_ptr<FormScreen> watch;
    std::shared_ptr<TRInputAccessoryView> bar;
    {
        auto form = FormScreen::make();
        // Asking for the view loads it and so runs viewDidLoad; without this call form->field
        // would still be null.
        form->view();
        watch = form;
        bar = std::dynamic_pointer_cast<TRInputAccessoryView>(form->field->inputAccessoryView());
    }
    // The bar is still held here and has the form as its target, so the form can be gone only if
    // the bar does not own it.
    EXPECT_TRUE(watch.expired());
    // The bar outlived it and does nothing.
    bar->onClickDone(nullptr);
    bar->onClickCancel(nullptr);
}

}
