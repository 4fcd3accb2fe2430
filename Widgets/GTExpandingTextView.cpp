/*
 * Fits a text entry to its content by measuring the text and comparing the result with two cached
 * limits, which come from laying out sample text in the inner text view itself. Typing, setText
 * and a changed maximum meet in textViewDidChange, which picks the height, tells the delegate,
 * resizes the view and switches inner scrolling on or off. The other callbacks pass editing events
 * on to the delegate. The setters need the inner views that build creates, and both limits depend
 * on the font.
 */
#include "Widgets/GTExpandingTextView.h"

#include "Platform/Graphics/NSAttributedString+UIKitAdditions.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"

#include <cfloat>
#include <cmath>

namespace {
constexpr CGFloat kInnerInset = 4;
// The negative insets take 8 points off the height that measureHeightOfUITextView computes.
const UIEdgeInsets kInnerContentInset { -4, 0, -4, 0 };

CGRect innerFrame(CGSize size) { return CGRectInset({ 0, 0, size.width, size.height }, kInnerInset, 0); }
}

// The inner text view.

std::shared_ptr<GTExpandingTextViewInternal> GTExpandingTextViewInternal::make(CGRect frame)
{
    auto view = std::shared_ptr<GTExpandingTextViewInternal>(new GTExpandingTextViewInternal());
    view->initWithFrame(frame);
    return view;
}

void GTExpandingTextViewInternal::setContentOffset(CGPoint offset)
{
    // A finger or its momentum restores the standard insets at once. A scroll set from code does
    // so only above the bottom: with content 120, height 70 and bottom inset -4 the limit is 46,
    // so an offset of 30 resets them and 46 does not.
    if (isTracking() || isDecelerating()) {
        setContentInset(kInnerContentInset);
    } else {
        CGFloat bottomOffset = contentSize().height - frame().size.height + contentInset().bottom;
        if (offset.y < bottomOffset && isScrollEnabled())
            setContentInset(kInnerContentInset);
    }
    UITextView::setContentOffset(offset);
}

void GTExpandingTextViewInternal::setContentInset(UIEdgeInsets insets)
{
    insets.top = -4;
    // A bottom inset of 20 becomes 4, while 12 or -4 passes unchanged.
    if (insets.bottom > 12)
        insets.bottom = 4;
    UITextView::setContentInset(insets);
}

// The growing view.

std::shared_ptr<GTExpandingTextView> GTExpandingTextView::make(CGRect frame)
{
    // A shared_ptr must own the view before build runs, because build calls shared_from_this; a
    // constructor could not do that work.
    auto view = std::shared_ptr<GTExpandingTextView>(new GTExpandingTextView());
    view->initWithFrame(frame);
    view->build(frame);
    return view;
}

void GTExpandingTextView::build(CGRect frame)
{
    _forceSizeUpdate = false;
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    auto self = std::static_pointer_cast<GTExpandingTextView>(shared_from_this());

    _internalTextView = GTExpandingTextViewInternal::make(innerFrame(frame.size));
    _internalTextView->setDelegate(self);
    _internalTextView->setFont(UIFont::systemFontOfSize(15));
    _internalTextView->setContentInset(kInnerContentInset);
    _internalTextView->setText("-");
    _internalTextView->setScrollEnabled(false);
    _internalTextView->setOpaque(false);
    _internalTextView->setBackgroundColor(UIColor::clearColor());
    _internalTextView->setShowsHorizontalScrollIndicator(false);
    _internalTextView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);

    _placeholderLabel = UILabel::make({ 8, 3, bounds().size.width - 16, bounds().size.height });
    _placeholderLabel->setText(_placeholder);
    _placeholderLabel->setFont(_internalTextView->font());
    _placeholderLabel->setBackgroundColor(UIColor::clearColor());
    _placeholderLabel->setTextColor(UIColor::grayColor());
    _internalTextView->addSubview(_placeholderLabel);

    _textViewBackgroundImage = UIImageView::make({ 0, 0, 200, 28 });
    _textViewBackgroundImage->setContentMode(UIViewContentModeScaleToFill);
    _textViewBackgroundImage->setContentStretch({ 0.5, 0.5, 0, 0 });
    addSubview(_textViewBackgroundImage);
    addSubview(_internalTextView);

    // The minimum comes first because setMaximumNumberOfLines ends in textViewDidChange, which
    // uses _minimumHeight as its floor. The "-" set above keeps sizeToFit idle here; once the text
    // is emptied, the last sizeToFit applies the minimum height.
    setMinimumNumberOfLines(1);
    _animateHeightChange = true;
    _internalTextView->setText("");
    setMaximumNumberOfLines(4);
    sizeToFit();
}

// Overwrites the inner text with a sample, so callers must save and restore it.
float GTExpandingTextView::measureLines(unsigned lines)
{
    std::string sample = "-";
    for (unsigned i = 2; i < lines; ++i)
        sample += "\n|W|";
    _internalTextView->setText(sample);
    return measureHeightOfUITextView(*_internalTextView);
}

void GTExpandingTextView::setMaximumNumberOfLines(unsigned lines)
{
    std::string saved = _internalTextView->text();
    _internalTextView->setHidden(true);
    // Detached so that the sample text cannot reach textViewDidChange as if it had been typed.
    _internalTextView->setDelegate({});
    float oldMaximum = _maximumHeight;
    _maximumHeight = measureLines(lines);
    _maximumNumberOfLines = lines;
    _internalTextView->setText(saved);
    _internalTextView->setHidden(false);
    _internalTextView->setDelegate(std::static_pointer_cast<GTExpandingTextView>(shared_from_this()));
    // Forced, because the inner height may already match while the scrolling state still has to
    // follow the new maximum.
    if (oldMaximum != _maximumHeight) {
        _forceSizeUpdate = true;
        textViewDidChange(_internalTextView.get());
    }
}

// Measures like the maximum but ends in sizeToFit, so a new minimum resizes the view at once only
// while it is empty. With text it takes effect at the next textViewDidChange.
void GTExpandingTextView::setMinimumNumberOfLines(unsigned lines)
{
    std::string saved = _internalTextView->text();
    _internalTextView->setHidden(true);
    _internalTextView->setDelegate({});
    _minimumHeight = measureLines(lines);
    _internalTextView->setText(saved);
    _internalTextView->setHidden(false);
    _internalTextView->setDelegate(std::static_pointer_cast<GTExpandingTextView>(shared_from_this()));
    sizeToFit();
    _minimumNumberOfLines = lines;
}

float GTExpandingTextView::measureHeightOfUITextView(const UITextView& textView) const
{
    UIEdgeInsets container = textView.textContainerInset(), content = textView.contentInset();
    CGFloat padding = textView.textContainer()->lineFragmentPadding();
    // Leaving out an inset or the padding would move the line breaks, and with them the height.
    CGFloat width = textView.bounds().size.width - container.left - container.right - 2 * padding - content.left - content.right;
    CGFloat vertical = container.top + container.bottom + content.top + content.bottom;
    std::string text = textView.text();
    // A trailing line break opens an empty line that counts.
    if (!text.empty() && text.back() == '\n')
        text += "-";
    auto style = NSParagraphStyle::make();
    style->setLineBreakMode(NSLineBreakByWordWrapping);
    NSAttributes attributes;
    attributes[NSFontAttributeName] = std::static_pointer_cast<Object>(textView.font());
    attributes[NSParagraphStyleAttributeName] = std::static_pointer_cast<Object>(style);
    CGRect rect = boundingRectWithSize(NSAttributedString(text, attributes), { width, FLT_MAX }, NSStringDrawingUsesLineFragmentOrigin);
    return std::ceil(vertical + rect.size.height);
}

void GTExpandingTextView::sizeToFit()
{
    if (!_internalTextView->text().empty())
        return;
    CGRect r = frame();
    r.size.height = _minimumHeight;
    // The base setFrame bypasses the override, so the inner views are not laid out here and no
    // size update is forced.
    UIView::setFrame(r);
}

void GTExpandingTextView::layoutInnerViews(CGSize size)
{
    _internalTextView->setFrame(innerFrame(size));
    _textViewBackgroundImage->setFrame({ 0, 0, size.width, size.height + 2 });
}

void GTExpandingTextView::setFrame(CGRect frame)
{
    // Its own frame first: resizing it afterwards would widen the inner views a second time
    // through their autoresizing.
    UIView::setFrame(frame);
    // Null until build has run.
    if (_internalTextView)
        layoutInnerViews(frame.size);
    // Makes the next textViewDidChange go through sizing even if the inner height already matches.
    _forceSizeUpdate = true;
}

void GTExpandingTextView::setText(const std::string& text)
{
    _internalTextView->setText(text);
    textViewDidChange(_internalTextView.get());
}

void GTExpandingTextView::clearText()
{
    setText("");
    textViewDidChange(_internalTextView.get());
}

void GTExpandingTextView::setPlaceholder(const std::string& placeholder)
{
    _placeholder = placeholder;
    _placeholderLabel->setText(placeholder);
}

void GTExpandingTextView::setFont(std::shared_ptr<UIFont> font)
{
    _internalTextView->setFont(std::move(font));
    // Both limits are heights in the old font, so they are measured again from the stored line
    // counts.
    setMaximumNumberOfLines(_maximumNumberOfLines);
    setMinimumNumberOfLines(_minimumNumberOfLines);
}

bool GTExpandingTextView::resignFirstResponder()
{
    UIView::resignFirstResponder();
    return _internalTextView->resignFirstResponder();
}

void GTExpandingTextView::textViewDidChange(UITextView*)
{
    // Keeps the view alive through the delegate calls below, which may drop the last outside
    // reference.
    auto self = sharedView();
    _placeholderLabel->setAlpha(_internalTextView->text().empty() ? 1 : 0);
    float newHeight = std::trunc(measureHeightOfUITextView(*_internalTextView));
    if (newHeight < _minimumHeight || !_internalTextView->hasText())
        newHeight = std::trunc(_minimumHeight);

    if (_internalTextView->frame().size.height != newHeight || _forceSizeUpdate) {
        _forceSizeUpdate = false;
        // With a maximum of 70, text measuring 88 in a view 52 high gives 70, and scrolling starts
        // below. At 70 the next change is capped again, so the delegate hears of a height that
        // stays the same; GTInputToolbar then moves by 0.
        if (newHeight > _maximumHeight && _internalTextView->frame().size.height <= _maximumHeight)
            newHeight = std::trunc(_maximumHeight);
        if (newHeight <= _maximumHeight) {
            if (_animateHeightChange) {
                // Opened before the delegate is told, so that frame changes made in that call,
                // such as the toolbar's growth, animate together with this view.
                UIView::beginAnimations();
                UIView::setAnimationBeginsFromCurrentState(true);
                std::weak_ptr<GTExpandingTextView> weakSelf = std::static_pointer_cast<GTExpandingTextView>(self);
                // The animation can outlast the view, so its end holds only a weak reference.
                UIView::setAnimationDidStopBlock([weakSelf](const std::string&, bool, void*) {
                    if (auto strong = weakSelf.lock())
                        strong->growDidStop();
                });
            }
            if (auto listener = delegate())
                listener->expandingTextViewWillChangeHeight(this, newHeight);
            CGRect r = frame();
            r.size.height = newHeight;
            // This class's own setFrame would set _forceSizeUpdate again and send the next change
            // through sizing even at an equal height.
            UIView::setFrame(r);
            layoutInnerViews(r.size);
            if (_animateHeightChange)
                UIView::commitAnimations();
            else if (auto listener = delegate())
                listener->expandingTextViewDidChangeHeight(this, newHeight);
        }
        if (newHeight >= _maximumHeight) {
            if (!_internalTextView->isScrollEnabled()) {
                _internalTextView->setScrollEnabled(true);
                _internalTextView->flashScrollIndicators();
            }
        } else {
            _internalTextView->setScrollEnabled(false);
        }
    }
    if (auto listener = delegate())
        listener->expandingTextViewDidChange(this);
}

void GTExpandingTextView::growDidStop()
{
    // Reports the height at the end of the animation, not the one announced before it.
    if (auto listener = delegate())
        listener->expandingTextViewDidChangeHeight(this, frame().size.height);
}

bool GTExpandingTextView::textViewShouldBeginEditing(UITextView*)
{
    auto listener = delegate();
    return listener ? listener->expandingTextViewShouldBeginEditing(this).value_or(true) : true;
}

bool GTExpandingTextView::textViewShouldEndEditing(UITextView*)
{
    auto listener = delegate();
    return listener ? listener->expandingTextViewShouldEndEditing(this).value_or(true) : true;
}

void GTExpandingTextView::textViewDidBeginEditing(UITextView*)
{
    if (auto listener = delegate())
        listener->expandingTextViewDidBeginEditing(this);
}

void GTExpandingTextView::textViewDidEndEditing(UITextView*)
{
    if (auto listener = delegate())
        listener->expandingTextViewDidEndEditing(this);
}

bool GTExpandingTextView::textViewShouldChangeTextInRangeReplacementText(UITextView*, NSRange, const std::string& text)
{
    // Deleting in an empty view is refused, as there is nothing to change.
    if (!_internalTextView->hasText() && text.empty())
        return false;
    // Only a replacement that is exactly one line break counts as Return; longer text containing
    // breaks is let through. Without a delegate or an answer the break is inserted.
    if (text == "\n")
        if (auto listener = delegate(); listener && listener->expandingTextViewShouldReturn(this).value_or(false)) {
            _internalTextView->resignFirstResponder();
            return false;
        }
    return true;
}

void GTExpandingTextView::textViewDidChangeSelection(UITextView*)
{
    if (auto listener = delegate())
        listener->expandingTextViewDidChangeSelection(this);
}
