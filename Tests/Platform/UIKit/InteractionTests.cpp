/*
 * Drives buttons, gesture recognisers, text inputs, alerts, sheets and labels, mostly through the
 * simulated touches, typing and time of a UITestDriver, and checks both their state and what their
 * owners are told. Where the order of calls matters, a small target or delegate appends each call
 * to a list that the test compares with the expected one. Those lists grow until they are cleared,
 * so a step that compares a whole list must clear out earlier entries first. Notification
 * observers and alert logs are shared beyond a single test, so tests remove their observers and
 * clear the logs before counting.
 */
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITabBarController.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UITextView.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
// Records control actions as text and recogniser callbacks as states, in order of arrival. Several
// recognisers may report to one target, and their states then mix in a single list.
class Target : public Object {
public:
    static std::shared_ptr<Target> make() { return std::shared_ptr<Target>(new Target()); }
    void tapped(UIButton* sender) { events.push_back("tapped " + (sender ? sender->currentTitle() : "?")); }
    void down() { events.push_back("down"); }
    void gesture(UIGestureRecognizer* r) { states.push_back(r->state()); }
    std::vector<std::string> events;
    std::vector<UIGestureRecognizerState> states;
};
}

// Follows one button through its life: both actions, titles by state, removal, disabling, a touch
// that leaves it, and a target that is gone. The steps build on each other, since the removal and
// the registered actions carry on to the end.
TEST(UIButton, TargetActionAndStates)
{
    UITestDriver driver;
    auto target = Target::make();
    auto button = UIButton::make(CGRectMake(10, 100, 100, 44));
    button->setTitle("OK", UIControlStateNormal);
    button->setTitle("Chosen", UIControlStateSelected);
    button->addTarget(target, &Target::tapped, UIControlEventTouchUpInside);
    button->addTarget(target, &Target::down, UIControlEventTouchDown);
    driver.window()->addSubview(button);

    EXPECT_TRUE(driver.tap(button));
    // Touch-down is reported before the touch-up action, and the sender's title is read while the
    // button is in its normal state, hence "OK".
    EXPECT_EQ(target->events, (std::vector<std::string> { "down", "tapped OK" }));
    EXPECT_FALSE(button->isHighlighted());

    button->setSelected(true);
    EXPECT_EQ(button->currentTitle(), "Chosen");
    // No title was set for the combined state. The expected answer is the selected title, not the
    // normal "OK", so a selected button keeps its text while pressed.
    EXPECT_EQ(button->titleForState(UIControlStateSelected | UIControlStateHighlighted), "Chosen");
    button->setSelected(false);

    // Removing one action keeps the other; a disabled button takes no taps.
    button->removeTarget(target.get(), &Target::tapped, UIControlEventTouchUpInside);
    target->events.clear();
    driver.tap(button);
    EXPECT_EQ(target->events, (std::vector<std::string> { "down" }));
    button->setEnabled(false);
    target->events.clear();
    driver.tap(button);
    EXPECT_TRUE(target->events.empty());

    // A touch that leaves the button far behind ends outside.
    button->setEnabled(true);
    bool outside = false;
    button->addAction(UITargetAction::makeBlock("outside", [&](Object*) { outside = true; }), UIControlEventTouchUpOutside);
    // The drag starts at the button's centre, (10 + 50, 100 + 22), and ends well past its right
    // edge at 110 and its bottom at 144.
    driver.drag({ 60, 122 }, { 300, 500 });
    EXPECT_TRUE(outside);
    // A target that went away is skipped.
    target.reset();
    // The down action is still registered but its target is gone. Nothing is left to record the
    // tap, so the check is that it runs through.
    driver.tap(button);
}

// A button sized to fit must be exactly its text plus the insets, with the title placed at the
// left and top inset. Insets are given as top, left, bottom, right: { 3, 0, 5, 0 } makes the
// button 8 points taller than its text and puts the title at y = 3.
TEST(UIButton, AFittedButtonShowsItsWholeTitleWithinItsTitleInsets)
{
    struct Case {
        const char* name;
        UIEdgeInsets insets;
    } cases[] = {
        { "none", { 0, 0, 0, 0 } },
        { "both sides, as the send keys", { 0, 2, 0, 2 } },
        { "one side", { 0, 10, 0, 0 } },
        { "above and below", { 3, 0, 5, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto button = UIButton::make();
        button->titleLabel()->setFont(UIFont::boldSystemFontOfSize(15));
        button->setTitle("Send", UIControlStateNormal);
        button->setTitleEdgeInsets(c.insets);
        button->sizeToFit();
        // Sizing alone does not promise that the title has been placed, so layout is forced before
        // the label's frame is read.
        button->layoutIfNeeded();
        // The zero size sets no limit here, so this is the natural size of the text, against which
        // a cut title would show.
        CGSize text = button->titleLabel()->sizeThatFits(CGSizeZero);
        CGRect title = button->titleLabel()->frame();
        EXPECT_EQ(button->frame().size.width, text.width + c.insets.left + c.insets.right);
        EXPECT_EQ(button->frame().size.height, text.height + c.insets.top + c.insets.bottom);
        EXPECT_EQ(title.size.width, text.width) << "the title is not cut";
        EXPECT_EQ(title.origin.x, c.insets.left);
        EXPECT_EQ(title.origin.y, c.insets.top);
    }
}

// One view carries one recogniser at a time. Each is removed and the states are cleared before the
// next is added, so the list holds the answers of the recogniser under test alone.
TEST(UIGestureRecognizer, TapLongPressAndSwipe)
{
    UITestDriver driver;
    auto target = Target::make();
    auto view = UIView::make(CGRectMake(0, 100, 320, 200));
    driver.window()->addSubview(view);
    auto tap = makeGestureRecognizer<UITapGestureRecognizer>(target, &Target::gesture);
    view->addGestureRecognizer(tap);
    driver.tap(view);
    EXPECT_EQ(target->states, (std::vector { UIGestureRecognizerStateEnded }));
    // After the ended callback the recogniser has gone back to possible, ready for another tap.
    EXPECT_EQ(tap->state(), UIGestureRecognizerStatePossible);

    view->removeGestureRecognizer(tap.get());
    target->states.clear();
    auto press = makeGestureRecognizer<UILongPressGestureRecognizer>(target, &Target::gesture);
    view->addGestureRecognizer(press);
    driver.tap(view); // too short
    EXPECT_TRUE(target->states.empty());
    // Held for 0.7 seconds, the press is continuous: it reports a beginning when it is recognised
    // and an end on the lift, where the tap reported only an end.
    driver.longPress(view, 0.7);
    EXPECT_EQ(target->states, (std::vector { UIGestureRecognizerStateBegan, UIGestureRecognizerStateEnded }));

    view->removeGestureRecognizer(press.get());
    target->states.clear();
    auto swipe = makeGestureRecognizer<UISwipeGestureRecognizer>(target, &Target::gesture);
    swipe->setDirection(UISwipeGestureRecognizerDirectionLeft);
    view->addGestureRecognizer(swipe);
    // A swipe against the set direction must report nothing at all; the same recogniser then has
    // to accept the next one to the left.
    driver.swipe(view, UISwipeDirection::Right);
    EXPECT_TRUE(target->states.empty());
    driver.swipe(view, UISwipeDirection::Left);
    EXPECT_EQ(target->states, (std::vector { UIGestureRecognizerStateEnded }));
}

// Two pans compete for one drag, one on the button and one on the window. Both report to the same
// target, so the number of began states tells how many of them ran.
TEST(UIGestureRecognizer, APanCancelsTheViewsTouchesAndExcludesOthersUnlessAllowed)
{
    UITestDriver driver;
    auto target = Target::make();
    auto button = UIButton::make(CGRectMake(0, 100, 320, 200));
    auto pan = makeGestureRecognizer<UIPanGestureRecognizer>(target, &Target::gesture);
    auto other = makeGestureRecognizer<UIPanGestureRecognizer>(target, &Target::gesture);
    button->addGestureRecognizer(pan);
    driver.window()->addGestureRecognizer(other);
    driver.window()->addSubview(button);
    bool cancelled = false, tapped = false;
    button->addAction(UITargetAction::makeBlock("c", [&](Object*) { cancelled = true; }), UIControlEventTouchCancel);
    button->addAction(UITargetAction::makeBlock("t", [&](Object*) { tapped = true; }), UIControlEventTouchUpInside);
    // Start and end both lie inside the button, which spans y 100 to 300. Without the pan the lift
    // would count as a tap, so the missing tap is due to the cancelled touch and not to where the
    // finger ended.
    driver.drag({ 100, 150 }, { 100, 250 });
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(tapped);
    // Only the first recogniser ran: the window's one failed when the button's began.
    EXPECT_EQ(target->states.front(), UIGestureRecognizerStateBegan);
    EXPECT_EQ(target->states.back(), UIGestureRecognizerStateEnded);
    size_t began = std::count(target->states.begin(), target->states.end(), UIGestureRecognizerStateBegan);
    EXPECT_EQ(began, 1u);
    EXPECT_GT(pan->velocityInView(nullptr).y, -1); // at rest when lifted

    // Allows any pair of recognisers to run together.
    struct Both : UIGestureRecognizerDelegate {
        bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer*, UIGestureRecognizer*) override
        {
            return true;
        }
    };
    auto both = std::make_shared<Both>();
    // Only the button's pan gets the delegate; consent from one side is enough for the window's
    // pan to run too.
    pan->setDelegate(both);
    target->states.clear();
    driver.drag({ 100, 150 }, { 100, 250 });
    // The same drag as before now gives two beginnings, one from each pan.
    EXPECT_EQ(std::count(target->states.begin(), target->states.end(), UIGestureRecognizerStateBegan), 2);
}

namespace {
// Logs the editing callbacks in order and answers them from two switches, so a test can refuse
// focus or a change halfway through.
class FieldDelegate : public UITextFieldDelegate {
public:
    bool allowBegin { true };
    bool allowChange { true };
    std::vector<std::string> calls;
    bool textFieldShouldBeginEditing(UITextField*) override { calls.push_back("shouldBegin"); return allowBegin; }
    void textFieldDidBeginEditing(UITextField*) override { calls.push_back("didBegin"); }
    void textFieldDidEndEditing(UITextField*) override { calls.push_back("didEnd"); }
    // The replacement is logged before the answer is given, so refused changes appear in the list
    // as well.
    bool textFieldShouldChangeCharactersInRangeReplacementString(UITextField*, NSRange, const std::string& s) override
    {
        calls.push_back("change " + s);
        return allowChange;
    }
    bool textFieldShouldReturn(UITextField* field) override
    {
        calls.push_back("return");
        // Gives up focus from inside the return callback, so "didEnd" is logged after "return" and
        // the keyboard starts to hide during the key press.
        field->resignFirstResponder();
        return true;
    }
};
}

// Takes a field through a refused focus, a granted one, typing, a refused paste and return,
// watching the delegate's calls and the posted notifications side by side.
TEST(UITextField, TypingKeyboardAndNotifications)
{
    UITestDriver driver;
    auto field = UITextField::make(CGRectMake(10, 100, 300, 40));
    auto delegate = std::make_shared<FieldDelegate>();
    field->setDelegate(delegate);
    driver.window()->addSubview(field);
    std::vector<std::string> posted;
    std::vector<Value> infos;
    auto center = NSNotificationCenter::defaultCenter();
    auto observer = center->addObserverForName("", nullptr, nullptr, [&](const NSNotification& n) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. Name and info are pushed together, so equal indexes in the two lists belong
        // to one notification until posted is cleared below; infos is not read after that.
        if (n.name.rfind("UIKeyboard", 0) == 0 || n.name == UITextFieldTextDidChangeNotification) {
            posted.push_back(n.name);
            infos.push_back(n.userInfo);
        }
    });

    // A refusal in should-begin blocks focus.
    delegate->allowBegin = false;
    driver.tap(field);
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_FALSE(UIKeyboard::shared().isVisible());

    delegate->allowBegin = true;
    // Drops the "shouldBegin" left by the refused tap, so the list below covers the granted focus
    // alone.
    delegate->calls.clear();
    driver.tap(field);
    ASSERT_TRUE(field->isFirstResponder());
    EXPECT_EQ(delegate->calls, (std::vector<std::string> { "shouldBegin", "didBegin" }));
    // The list has not been cleared since the observer was added, so the will-show has index 1
    // only if the refused tap posted nothing to shift it.
    ASSERT_GE(posted.size(), 2u);
    EXPECT_EQ(posted[1], UIKeyboardWillShowNotification);
    // The keyboard is 216 points high in a 568-point window: it ends with its top at 568 - 216 =
    // 352 and begins at 568, just below the visible area.
    EXPECT_EQ(CGRectFromString(infos[1][UIKeyboardFrameEndUserInfoKey].stringValue()), CGRectMake(0, 352, 320, 216));
    EXPECT_EQ(CGRectFromString(infos[1][UIKeyboardFrameBeginUserInfoKey].stringValue()), CGRectMake(0, 568, 320, 216));
    EXPECT_DOUBLE_EQ(infos[1][UIKeyboardAnimationDurationUserInfoKey].doubleValue(), 0.25);
    EXPECT_EQ(infos[1][UIKeyboardAnimationCurveUserInfoKey].intValue(), 7);

    posted.clear();
    driver.type("ab中");
    EXPECT_EQ(field->text(), "ab中");
    // One notification per character and not per byte: 中 takes three bytes in UTF-8 but counts
    // once, which gives 3 for the five bytes typed.
    EXPECT_EQ(std::count(posted.begin(), posted.end(), UITextFieldTextDidChangeNotification), 3);
    // Deletes the whole of 中; removing a single byte would leave broken text behind.
    driver.deleteBackward();
    EXPECT_EQ(field->text(), "ab");
    // From here the delegate refuses every change, so the paste must leave "ab" as it is.
    delegate->allowChange = false;
    driver.paste("xyz");
    EXPECT_EQ(field->text(), "ab");

    posted.clear();
    // The delegate's return callback resigns focus, so this one key press ends editing and
    // announces that the keyboard will hide.
    driver.pressReturn();
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_EQ(delegate->calls.back(), "didEnd");
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back(), UIKeyboardWillHideNotification);
    // The did-hide comes only once the hiding animation is over, so the clock is moved on by 0.3
    // seconds.
    driver.advance(0.3);
    EXPECT_EQ(posted.back(), UIKeyboardDidHideNotification);
    // The centre outlives the test and the block refers to local lists, so it has to be removed
    // before they go.
    center->removeObserver(observer.get());
}

// A field with its own input view shows that view and the accessory bar in the keyboard's place,
// and moving focus to a plain field swaps them out without a hide.
TEST(UITextField, InputViewStandsInForTheKeyboard)
{
    UITestDriver driver;
    auto field = UITextField::make(CGRectMake(10, 100, 300, 40));
    auto picker = UIView::make(CGRectMake(0, 0, 320, 180));
    auto bar = UIView::make(CGRectMake(0, 0, 320, 44));
    field->setInputView(picker);
    field->setInputAccessoryView(bar);
    driver.window()->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    // The heights add up: 180 for the picker and 44 for the bar make 224, so the top is at 568 -
    // 224 = 344. The bar sits at that top edge with the picker under it.
    EXPECT_EQ(UIKeyboard::shared().frame(), CGRectMake(0, 568 - 224, 320, 224));
    EXPECT_EQ(bar->window(), driver.window().get());
    EXPECT_EQ(bar->convertRectToView(bar->bounds(), nullptr), CGRectMake(0, 344, 320, 44));
    // Moving to another input keeps the keyboard without hiding it first.
    auto other = UITextField::make(CGRectMake(10, 200, 300, 40));
    driver.window()->addSubview(other);
    int hides = 0;
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(UIKeyboardWillHideNotification, nullptr, nullptr,
        [&](const NSNotification&) { ++hides; });
    // Focus passes straight from one field to the other. The observer was added after the first
    // field took focus, so any hide it counted would come from this switch.
    driver.tap(other);
    EXPECT_TRUE(other->isFirstResponder());
    EXPECT_EQ(hides, 0);
    // The picker belongs to the first field and must leave the window once the second field, which
    // has no input view, takes over.
    EXPECT_EQ(picker->window(), nullptr);
    driver.tapOutside(); // nothing there resigns by itself
    EXPECT_TRUE(other->isFirstResponder());
    // An explicit resign with no successor is what hides the keyboard, so the count goes from 0 to
    // 1.
    other->resignFirstResponder();
    EXPECT_EQ(hides, 1);
    NSNotificationCenter::defaultCenter()->removeObserver(token.get());
}

namespace {
// Refuses or allows every change through one switch and counts the changes that did happen.
class TextDelegate : public UITextViewDelegate {
public:
    bool refuse { false };
    int changes { 0 };
    bool textViewShouldChangeTextInRangeReplacementText(UITextView*, NSRange, const std::string&) override { return !refuse; }
    void textViewDidChange(UITextView*) override { ++changes; }
};
}

TEST(UITextView, ShouldChangeGuardsTypingAndWholePastes)
{
    UITestDriver driver;
    auto text = UITextView::make(CGRectMake(0, 100, 320, 100));
    auto delegate = std::make_shared<TextDelegate>();
    text->setDelegate(delegate);
    driver.window()->addSubview(text);
    EXPECT_EQ(text->textContainerInset(), UIEdgeInsetsMake(8, 0, 8, 0));
    EXPECT_EQ(text->textContainer()->lineFragmentPadding(), 5);
    driver.tap(text);
    ASSERT_TRUE(text->isFirstResponder());
    driver.type("hi");
    driver.pressReturn();
    driver.paste("there");
    EXPECT_EQ(text->text(), "hi\nthere");
    // Each typed character is a change of its own, while a paste is one change whatever its
    // length: h, i, the line break and "there" make 4.
    EXPECT_EQ(delegate->changes, 4);
    delegate->refuse = true;
    // The delegate is asked about the paste as a whole, so a refusal drops all of it and no
    // leading part gets in.
    driver.paste("lost");
    EXPECT_EQ(text->text(), "hi\nthere");
    // The width limits the text and the zero height does not. Two lines plus the insets above and
    // below must come out taller than two bare line heights.
    CGSize fit = text->sizeThatFits({ 320, 0 });
    EXPECT_GT(fit.height, 2 * text->font()->lineHeight());
}

// A selection set from code never splits a surrogate pair: its start moves to the pair's start,
// its end past the pair, so typing replaces whole characters and leaves the caret between them.
TEST(UITextView, SelectionsSnapToCharacterBoundaries)
{
    // One row per kind of cut. An empty range inside the pair, { 2, 0 }, moves to its start and
    // stays empty, so x lands before the emoji. In { 0, 2 } only the end is inside, and it moves
    // to 3. In { 2, 2 } only the start is inside: it moves back to 1 while the end stays at 4, for
    // a length of 3. { 3, 0 } is already on a boundary and is left alone.
    struct Case {
        NSRange set;
        NSRange snapped;
        const char* afterTyping;
        NSRange caret;
    };
    // "a😀b": the pair holds UTF-16 units 1 and 2.
    const Case cases[] = {
        { { 2, 0 }, { 1, 0 }, "ax😀b", { 2, 0 } },
        { { 0, 2 }, { 0, 3 }, "xb", { 1, 0 } },
        { { 2, 2 }, { 1, 3 }, "ax", { 2, 0 } },
        { { 3, 0 }, { 3, 0 }, "a😀xb", { 4, 0 } },
    };
    UITestDriver driver;
    auto text = UITextView::make(CGRectMake(0, 100, 320, 100));
    driver.window()->addSubview(text);
    driver.tap(text);
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.set.location) + "+" + std::to_string(c.set.length));
        // One text view serves all the cases, so the text is restored first and the range set
        // after it, as the offsets refer to this text.
        text->setText("a😀b");
        text->setSelectedRange(c.set);
        EXPECT_EQ(text->selectedRange(), c.snapped);
        driver.type("x");
        EXPECT_EQ(text->text(), c.afterTyping);
        EXPECT_EQ(text->selectedRange(), c.caret);
    }
}

namespace {
// Serves as delegate for both alerts and sheets, with one shared list. Alert calls are logged by
// button index and sheet calls by button title.
class AlertDelegate : public UIAlertViewDelegate, public UIActionSheetDelegate {
public:
    std::vector<std::string> calls;
    void alertViewClickedButtonAtIndex(UIAlertView*, long index) override { calls.push_back("clicked " + std::to_string(index)); }
    void alertViewDidDismissWithButtonIndex(UIAlertView*, long index) override { calls.push_back("dismissed " + std::to_string(index)); }
    void actionSheetClickedButtonAtIndex(UIActionSheet* sheet, long index) override { calls.push_back("sheet " + sheet->buttonTitleAtIndex(index)); }
};
}

TEST(UIAlertView, LoggedTappableAndIndexedLikeThePlatform)
{
    UITestDriver driver;
    // The logs are static and may hold entries from earlier tests, which would spoil the count of
    // one below.
    UIAlertView::clearLog();
    UIActionSheet::clearLog();
    auto delegate = std::make_shared<AlertDelegate>();
    auto alert = UIAlertView::make("信息", "网络错误", delegate, "确定", { "重试" });
    alert->show();
    ASSERT_EQ(UIAlertView::visibleAlerts().size(), 1u);
    // In an alert the cancel button comes first, at 0, and the other buttons follow from 1, so the
    // retry button tapped below reports index 1.
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
    EXPECT_TRUE(driver.viewWithText("网络错误"));
    // A real tap on the drawn button.
    EXPECT_TRUE(driver.tapText("重试"));
    // The click is reported before the dismissal, and both carry the same index.
    EXPECT_EQ(delegate->calls, (std::vector<std::string> { "clicked 1", "dismissed 1" }));
    EXPECT_TRUE(UIAlertView::visibleAlerts().empty());
    EXPECT_EQ(UIAlertView::log().size(), 1u);

    auto sheet = UIActionSheet::make("", delegate, "取消", "", { "拍摄", "相册" });
    EXPECT_EQ(sheet->buttonTitleAtIndex(0), "拍摄");
    EXPECT_EQ(sheet->buttonTitleAtIndex(1), "相册");
    // In a sheet the cancel button comes last: the two choices take 0 and 1, which leaves 2 for
    // cancel.
    EXPECT_EQ(sheet->cancelButtonIndex(), 2);
    sheet->showInView(driver.window());
    EXPECT_TRUE(driver.tapAlertButton("相册"));
    EXPECT_EQ(delegate->calls.back(), "sheet 相册");
    // The first tap closed the sheet, so the same title can no longer be found.
    EXPECT_FALSE(driver.tapAlertButton("相册"));
    // With a destructive button the order is destructive 0, others from 1, cancel last. This sheet
    // is never shown; only its indexes are checked.
    auto destructive = UIActionSheet::make("t", delegate, "c", "d", { "o" });
    EXPECT_EQ(destructive->destructiveButtonIndex(), 0);
    EXPECT_EQ(destructive->firstOtherButtonIndex(), 1);
    EXPECT_EQ(destructive->cancelButtonIndex(), 2);
}

TEST(UILabel, SingleLinesOfChineseAndLatinTextDrawAndMeasure)
{
    // Both glyph sets must fit the one-line height the label measures, or nothing draws.
    for (std::string text : { "王小明", "Member 500", "会员 500" }) {
        auto label = UILabel::make(CGRectMake(0, 0, 200, 30));
        label->setText(text);
        CGSize size = label->sizeThatFits(CGSizeZero);
        EXPECT_GT(size.width, 20) << text;
        EXPECT_GT(size.height, 15) << text;
        auto field = UITextField::make(CGRectMake(0, 0, 200, 30));
        field->setText(text);
        // The label and the field are both drawn, since each has to place the same text within its
        // own bounds.
        for (auto& view : std::vector<std::shared_ptr<UIView>> { label, field }) {
            // At scale 1 one pixel is one point, so the loops cover the whole 200 by 30 frame; a
            // change to the frames above must be made here too.
            auto image = view->snapshotImage(1);
            // Counts pixels that are more than half opaque, whatever their colour. Text that is
            // not drawn leaves the count at nothing, while more than 20 of the 6000 pixels shows
            // that glyphs are there.
            size_t dark = 0;
            for (size_t y = 0; y < 30; ++y)
                for (size_t x = 0; x < 200; ++x)
                    if (image->CGImage()->pixelAt(x, y).a > 128)
                        ++dark;
            EXPECT_GT(dark, 20u) << text << " in " << view->className();
        }
    }
}

// A reply's alert shows only over the screen in front: a screen of a stack or tab that is not
// shown, even one that never appeared, is covered, and its alert waits for its first appearance.
TEST(UIAlertOwner, AnAlertWaitsUntilItsScreenIsInFront)
{
    // Each case arranges the screens itself, then names the alert's owner and a step that uncovers
    // it. Where the alert shows at once, that step is never run.
    struct Case {
        const char* name;
        // Returns the owner of the alert and what brings it in front.
        std::function<std::pair<std::shared_ptr<UIViewController>, std::function<void()>>(
            UITabBarController&, UINavigationController&, UINavigationController&)>
            place;
        bool shownAtOnce;
    };
    const Case cases[] = {
        { "the top of the shown tab",
            [](UITabBarController&, UINavigationController& shown, UINavigationController&) {
                return std::make_pair(shown.topViewController(), std::function<void()>([] {}));
            },
            true },
        { "pushed without a slide onto the tab not shown",
            [](UITabBarController& tabs, UINavigationController&, UINavigationController& hidden) {
                // The new screen sits on top of its own stack, but that stack's tab is not
                // selected, so the screen has never appeared.
                auto screen = UIViewController::make();
                hidden.pushViewController(screen, false);
                return std::make_pair(screen, std::function<void()>([&tabs] { tabs.setSelectedIndex(1); }));
            },
            false },
        { "the root of the tab not shown",
            [](UITabBarController& tabs, UINavigationController&, UINavigationController& hidden) {
                return std::make_pair(
                    hidden.topViewController(), std::function<void()>([&tabs] { tabs.setSelectedIndex(1); }));
            },
            false },
        { "under a screen pushed onto the shown tab",
            [](UITabBarController&, UINavigationController& shown, UINavigationController&) {
                // The owner is taken before the push; afterwards the top would be the new screen
                // and not the covered one.
                auto below = shown.topViewController();
                shown.pushViewController(UIViewController::make(), false);
                return std::make_pair(
                    below, std::function<void()>([&shown] { shown.popViewControllerAnimated(false); }));
            },
            false },
        { "in no container and never shown",
            [](UITabBarController&, UINavigationController&, UINavigationController&) {
                // No stack or tab holds this screen, so nothing can be said to cover it, and its
                // alert does not wait.
                return std::make_pair(UIViewController::make(), std::function<void()>([] {}));
            },
            true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UITestDriver driver;
        auto shown = UINavigationController::withRootViewController(UIViewController::make());
        auto hidden = UINavigationController::withRootViewController(UIViewController::make());
        auto tabs = UITabBarController::make();
        // The order fixes the indexes: shown is tab 0 and selected at the start, hidden is tab 1,
        // which is what the cases select to uncover it.
        tabs->setViewControllers({ shown, hidden });
        driver.setRootViewController(tabs);
        driver.settle();
        // Runs after the tabs have settled, so the shown tab has already appeared and the hidden
        // one has not. The closure refers to this round's controllers and must be called before
        // they go.
        auto [owner, bringInFront] = c.place(*tabs, *shown, *hidden);
        driver.settle();
        UIAlertView::clearLog();
        {
            // The alert is made and shown while the scope names its owner. The scope closes before
            // the driver settles, so the waiting alert has to remember its owner without it.
            UIAlertOwnerScope scope(owner.get());
            UIAlertView::make("信息", "操作失败", {}, "确定")->show();
        }
        driver.settle();
        // A covered owner must leave no alert visible, not even after the driver has settled.
        EXPECT_EQ(UIAlertView::visibleAlerts().size(), c.shownAtOnce ? 1u : 0u);
        if (c.shownAtOnce)
            continue;
        bringInFront();
        driver.settle();
        // Time is moved on and settled once more, so that a change of screen has room to finish
        // before the alert is expected.
        driver.advance(1);
        driver.settle();
        ASSERT_EQ(UIAlertView::visibleAlerts().size(), 1u) << "once its screen is in front";
        // The alert that appears must be the one that was held back, with its message intact.
        EXPECT_EQ(UIAlertView::visibleAlerts()[0]->message(), "操作失败");
    }
}
