/*
 * Builds the two comment bars and passes their button presses on to weakly held delegates. In each
 * bar setupToolbar creates the buttons and the growing text view and gives the Send item and the
 * text view to the base through setInputButton and setTextView; drawRect later reads the item back
 * and places it by the bar's current height. Presses are registered against the base's virtual
 * inputButtonPressed, so each bar's override decides what a press means. setupToolbar calls
 * shared_from_this, so a bar must already be owned by a shared_ptr when it runs, which make sees
 * to.
 */
#include "Widgets/TRCommentInputToolbar.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITextView.h"
#include "Widgets/TRWidgetImages.h"

#include <cmath>

namespace {
const char* const kSendTitle = "Send";
// Only the origin and the height of 26 are used; the zero width is replaced by each bar with its
// own.
constexpr CGRect kTextViewOrigin { { 7, 7 }, { 0, 26 } };

// The bar's buttons: bold title with a shadow below, 2-point title insets, stretched content.
std::shared_ptr<UIButton> barButton(CGFloat fontSize)
{
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->titleLabel()->setFont(UIFont::boldSystemFontOfSize(fontSize));
    button->titleLabel()->setShadowOffset({ 0, -1 });
    button->setTitleEdgeInsets({ 0, 2, 0, 2 });
    button->setContentMode(UIViewContentModeScaleToFill);
    return button;
}

// Caps at half the size, rounded down, leave the middle of the picture to stretch and keep its
// edges intact: a picture 45 points wide gets a left cap of 22. Gives null when the picture is not
// found, so callers must allow for that.
std::shared_ptr<UIImage> stretchedHalf(const char* name)
{
    auto image = TRWidgetImageNamed(name);
    if (!image)
        return nullptr;
    return image->stretchableImageWithLeftCapWidth(long(std::floor(image->size().width / 2)), long(std::floor(image->size().height / 2)));
}

// Keeps a bar button's view 7 points above the bar's bottom edge as the bar grows.
void pinToBottom(const std::shared_ptr<UIBarButtonItem>& item, CGFloat barHeight, CGFloat margin)
{
    if (auto view = item ? item->customView() : nullptr) {
        CGRect r = view->frame();
        // Example: in a bar 40 high, a button 26 high with margin 7 gets y = 40 - 26 - 7 = 7; when
        // the bar has grown to 60 it gets y = 27.
        r.origin.y = barHeight - r.size.height - margin;
        view->setFrame(r);
    }
}
}

std::shared_ptr<TRInfoCommentInputToolbar> TRInfoCommentInputToolbar::make(CGRect frame)
{
    // The shared_ptr takes ownership before initWithFrame, so that shared_from_this works in any
    // set-up that follows.
    auto bar = std::shared_ptr<TRInfoCommentInputToolbar>(new TRInfoCommentInputToolbar());
    bar->initWithFrame(frame);
    return bar;
}

void TRInfoCommentInputToolbar::setupToolbar()
{
    auto self = std::static_pointer_cast<TRInfoCommentInputToolbar>(shared_from_this());
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleRightMargin);
    setTintColor(UIColor::lightGrayColor());
    setBackgroundColor(UIColor::colorWithRed(248 / 255.0, 248 / 255.0, 248 / 255.0, 1));

    auto send = barButton(13);
    send->setBackgroundColor(UIColor::whiteColor());
    send->setTitle(kSendTitle, UIControlStateNormal);
    // The action names the base's method, but the call is virtual and lands in this class's
    // inputButtonPressed. Touch-down fires as the finger lands, not when it lifts.
    send->addTarget(std::static_pointer_cast<GTInputToolbar>(self), &GTInputToolbar::inputButtonPressed, UIControlEventTouchDown);
    // Measured only after the font and title are set, since the fitted size depends on both.
    send->sizeToFit();
    auto sendItem = UIBarButtonItem::withCustomView(send);
    send->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);
    sendItem->setEnabled(false);
    setInputButton(sendItem);

    auto phone = barButton(13);
    phone->setImage(TRWidgetImageNamed("icon_phone"), UIControlStateNormal);
    phone->setBackgroundColor(UIColor::clearColor());
    phone->addTarget(std::static_pointer_cast<GTInputToolbar>(self), &GTInputToolbar::inputButtonPressed, UIControlEventTouchDown);
    phone->setUserInteractionEnabled(true);
    phone->sizeToFit();
    // Kept in a member because drawRect has to pin this button too, and the base is only told of
    // the Send item.
    _shareButton = UIBarButtonItem::withCustomView(phone);
    phone->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);
    _shareButton->setEnabled(true);

    // The width is fixed and does not follow the bar: the field spans x = 7 to 257, which leaves
    // 63 points of a 320-point bar for the phone button.
    auto text = GTExpandingTextView::make({ kTextViewOrigin.origin, { kTextViewWidth, kTextViewOrigin.size.height } });
    text->internalTextView()->setScrollIndicatorInsets({ 4, 0, 10, 0 });
    text->setReturnKeyType(UIReturnKeySend);
    // The text view reports to the GTInputToolbar part of this same bar.
    text->setDelegate(std::static_pointer_cast<GTExpandingTextViewDelegate>(std::static_pointer_cast<GTInputToolbar>(self)));
    addSubview(text);
    setTextView(text);

    // The flexible space comes first, which pushes the phone button to the right edge.
    setItems({ UIBarButtonItem::withSystemItem(UIBarButtonSystemItemFlexibleSpace), _shareButton }, false);
}

// Draws nothing and does not call the base's drawRect; it only moves the buttons. Both are pinned,
// though the Send item is not among the bar's items.
void TRInfoCommentInputToolbar::drawRect(CGRect)
{
    CGFloat height = bounds().size.height;
    pinToBottom(inputButton(), height, kButtonBottomMargin);
    pinToBottom(_shareButton, height, kButtonBottomMargin);
}

void TRInfoCommentInputToolbar::inputButtonPressed()
{
    // With the delegate gone the press does nothing. The bar passes itself, so the delegate can
    // read the phone number and member id it holds.
    if (auto delegate = _delegate.lock())
        delegate->trInfoCommentInputToolbarDidTriggerPhone(this);
}

std::shared_ptr<TRHelpCommentInputToolbar> TRHelpCommentInputToolbar::make(CGRect frame)
{
    auto bar = std::shared_ptr<TRHelpCommentInputToolbar>(new TRHelpCommentInputToolbar());
    bar->initWithFrame(frame);
    return bar;
}

void TRHelpCommentInputToolbar::setupToolbar()
{
    auto self = std::static_pointer_cast<TRHelpCommentInputToolbar>(shared_from_this());
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleRightMargin);
    setTintColor(UIColor::lightGrayColor());

    auto send = barButton(15);
    send->setBackgroundImage(stretchedHalf("buttonbg.png"), UIControlStateNormal);
    send->setTitle(kSendTitle, UIControlStateNormal);
    // Unlike the other bar, this one acts when the finger lifts inside the button, so sliding off
    // cancels the press.
    send->addTarget(std::static_pointer_cast<GTInputToolbar>(self), &GTInputToolbar::inputButtonPressed, UIControlEventTouchUpInside);
    send->sizeToFit();
    auto sendItem = UIBarButtonItem::withCustomView(send);
    send->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);
    sendItem->setEnabled(false);
    setInputButton(sendItem);

    // The width comes from the bar's bounds, so the frame must be set before this runs: a
    // 320-point bar gives 320 - 84 = 236, and the field ends at x = 243.
    auto text = GTExpandingTextView::make({ kTextViewOrigin.origin, { bounds().size.width - kTextViewInset, kTextViewOrigin.size.height } });
    text->internalTextView()->setScrollIndicatorInsets({ 4, 0, 10, 0 });
    text->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleRightMargin);
    text->setDelegate(std::static_pointer_cast<GTExpandingTextViewDelegate>(std::static_pointer_cast<GTInputToolbar>(self)));
    addSubview(text);
    setTextView(text);

    setItems({ UIBarButtonItem::withSystemItem(UIBarButtonSystemItemFlexibleSpace), sendItem }, false);
}

void TRHelpCommentInputToolbar::drawRect(CGRect)
{
    CGSize size = bounds().size;
    // The picture is stretched over the whole bar at its current size; if it is missing, the
    // button is still pinned below.
    if (auto background = stretchedHalf("toolbarbg.png"))
        background->drawInRect({ { 0, 0 }, size });
    pinToBottom(inputButton(), size.height, TRInfoCommentInputToolbar::kButtonBottomMargin);
}

void TRHelpCommentInputToolbar::inputButtonPressed()
{
    // Reads the text view without a null check, so setupToolbar must have run. The text goes out
    // as it stands, without trimming.
    if (auto delegate = _delegate.lock())
        delegate->trHelpCommentInputToolbarSendText(this, textView()->internalTextView()->text());
}
