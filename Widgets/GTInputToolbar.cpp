/*
 * Builds a bar from a text view and a button and stands between the text view and the input
 * delegate. Each text view event arrives here first; a coming height change also resizes the bar,
 * and a text change also switches the button, before the event is passed on. Yes-or-no questions
 * fall back to true when nobody answers. A press reports the text, then clears it, which runs the
 * same events again and so disables the button.
 */
#include "Widgets/GTInputToolbar.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"
#include "Widgets/TRWidgetImages.h"

#include <cmath>

namespace {
const char* const kSendTitle = "Send";

// The caps are half the image, rounded down: 31 × 40 gives 15 and 20, so the corners keep their
// shape when stretched. Gives null when the image is missing.
std::shared_ptr<UIImage> stretchedHalf(const char* name)
{
    auto image = TRWidgetImageNamed(name);
    if (!image)
        return nullptr;
    return image->stretchableImageWithLeftCapWidth(long(std::floor(image->size().width / 2)), long(std::floor(image->size().height / 2)));
}
}

std::shared_ptr<GTInputToolbar> GTInputToolbar::make(CGRect frame)
{
    auto bar = std::shared_ptr<GTInputToolbar>(new GTInputToolbar());
    bar->initWithFrame(frame);
    return bar;
}

void GTInputToolbar::initWithFrame(CGRect frame)
{
    UIToolbar::initWithFrame(frame);
    // Virtual, and called after construction, so a derived bar's own setup runs. It needs the
    // shared_ptr from make, as it calls shared_from_this.
    setupToolbar();
}

void GTInputToolbar::setupToolbar()
{
    auto self = std::static_pointer_cast<GTInputToolbar>(shared_from_this());
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleRightMargin);
    setTintColor(UIColor::lightGrayColor());

    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->titleLabel()->setFont(UIFont::boldSystemFontOfSize(15));
    button->titleLabel()->setShadowOffset({ 0, -1 });
    button->setTitleEdgeInsets({ 0, 2, 0, 2 });
    button->setContentMode(UIViewContentModeScaleToFill);
    button->setBackgroundImage(stretchedHalf("buttonbg.png"), UIControlStateNormal);
    button->setTitle(kSendTitle, UIControlStateNormal);
    // Fires as soon as the finger goes down, not on release.
    button->addTarget(self, &GTInputToolbar::inputButtonPressed, UIControlEventTouchDown);
    button->sizeToFit();

    _inputButton = UIBarButtonItem::withCustomView(button);
    _inputButton->customView()->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);
    // The bar item and the button inside it are switched together, here and in
    // expandingTextViewDidChange; the bar starts without text, so both are off.
    _inputButton->setEnabled(false);
    button->setEnabled(false);

    // In a bar 320 wide the text view is 236 wide and ends at 243, leaving 77 points for the
    // button.
    _textView = GTExpandingTextView::make({ 7, 7, bounds().size.width - 84, 26 });
    _textView->internalTextView()->setScrollIndicatorInsets({ 4, 0, 10, 0 });
    _textView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleRightMargin);
    // Set only after make has returned, so the sizing done while the text view builds itself does
    // not move the bar.
    _textView->setDelegate(self);
    addSubview(_textView);

    setItems({ UIBarButtonItem::withSystemItem(UIBarButtonSystemItemFlexibleSpace), _inputButton }, false);
}

void GTInputToolbar::drawRect(CGRect)
{
    if (auto background = stretchedHalf("toolbarbg.png"))
        background->drawInRect({ 0, 0, bounds().size.width, bounds().size.height });
    // Keeps the button 7 points above the bottom edge as the bar grows: a button 26 high sits at 7
    // in a bar of 40 and at 49 in a bar of 82. The item may be null if a derived setup did not set
    // one.
    if (auto button = _inputButton ? _inputButton->customView() : nullptr) {
        CGRect r = button->frame();
        r.origin.y = bounds().size.height - r.size.height - 7;
        button->setFrame(r);
    }
}

void GTInputToolbar::inputButtonPressed()
{
    // The delegate must get the text before clearText empties it.
    if (auto listener = inputDelegate())
        listener->inputButtonPressed(_textView->text());
    _textView->resignFirstResponder();
    _textView->clearText();
}

// Relies on being called before the text view resizes, while its frame still has the old height.
// Going from 28 to 46 gives a difference of -18: a bar at y 400 and 42 high moves to 382 and
// becomes 60 high, so its bottom stays at 442.
void GTInputToolbar::expandingTextViewWillChangeHeight(GTExpandingTextView* view, float height)
{
    // Grow upward: the bottom edge stays where it is.
    float difference = view->frame().size.height - height;
    CGRect r = frame();
    r.origin.y += difference;
    r.size.height -= difference;
    setFrame(r);
    if (auto listener = inputDelegate())
        listener->expandingTextViewWillChangeHeight(view, height);
}

void GTInputToolbar::expandingTextViewDidChange(GTExpandingTextView* view)
{
    bool hasText = !view->text().empty();
    // The item must exist before text events arrive, so a derived setupToolbar has to set it
    // before connecting the text view.
    _inputButton->setEnabled(hasText);
    if (auto button = std::dynamic_pointer_cast<UIControl>(_inputButton->customView()))
        button->setEnabled(hasText);
    if (auto listener = inputDelegate())
        listener->expandingTextViewDidChange(view);
}

// Unlike the text view's own fallback, no answer means true here: Return closes the keyboard
// without sending, and a line break goes in only if the input delegate answers false.
std::optional<bool> GTInputToolbar::expandingTextViewShouldReturn(GTExpandingTextView* view)
{
    auto listener = inputDelegate();
    return listener ? listener->expandingTextViewShouldReturn(view).value_or(true) : true;
}

std::optional<bool> GTInputToolbar::expandingTextViewShouldBeginEditing(GTExpandingTextView* view)
{
    auto listener = inputDelegate();
    return listener ? listener->expandingTextViewShouldBeginEditing(view).value_or(true) : true;
}

std::optional<bool> GTInputToolbar::expandingTextViewShouldEndEditing(GTExpandingTextView* view)
{
    auto listener = inputDelegate();
    return listener ? listener->expandingTextViewShouldEndEditing(view).value_or(true) : true;
}

std::optional<bool> GTInputToolbar::expandingTextViewShouldChangeTextInRangeReplacementText(
    GTExpandingTextView* view, NSRange range, const std::string& text)
{
    auto listener = inputDelegate();
    return listener ? listener->expandingTextViewShouldChangeTextInRangeReplacementText(view, range, text).value_or(true) : true;
}

void GTInputToolbar::expandingTextViewDidBeginEditing(GTExpandingTextView* view)
{
    if (auto listener = inputDelegate())
        listener->expandingTextViewDidBeginEditing(view);
}

void GTInputToolbar::expandingTextViewDidEndEditing(GTExpandingTextView* view)
{
    if (auto listener = inputDelegate())
        listener->expandingTextViewDidEndEditing(view);
}

void GTInputToolbar::expandingTextViewDidChangeHeight(GTExpandingTextView* view, float height)
{
    if (auto listener = inputDelegate())
        listener->expandingTextViewDidChangeHeight(view, height);
}

void GTInputToolbar::expandingTextViewDidChangeSelection(GTExpandingTextView* view)
{
    if (auto listener = inputDelegate())
        listener->expandingTextViewDidChangeSelection(view);
}
