/*
 * Measures, draws and edits wrapped text inside a scroll view. Typing, pasting and deleting go
 * through replace, which asks the delegate, changes the UTF-8 text by a UTF-16 range, moves the
 * caret, measures again and then reports the change. One height function serves the content size,
 * sizeThatFits and scrolling to a range, and keeps recent results until something they depend on
 * changes. Attributed text takes precedence over the view's own font and colour until setText or
 * an edit discards it.
 */
#include "Platform/UIKit/UITextView.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/NSAttributedString+UIKitAdditions.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/UIKit/UIPasteboard.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

// Initialises after construction so that a subclass's initWithFrame runs; the new object is owned
// from the start.
std::shared_ptr<UITextView> UITextView::make(CGRect frame)
{
    auto view = std::shared_ptr<UITextView>(new UITextView());
    view->initWithFrame(frame);
    return view;
}

void UITextView::initWithFrame(CGRect frame)
{
    UIScrollView::initWithFrame(frame);
    _font = UIFont::systemFontOfSize(12);
    _textColor = UIColor::blackColor();
    setBackgroundColor(UIColor::whiteColor());
    setShowsHorizontalScrollIndicator(false);
}

// One object serves both roles: text events use the pointer kept here, scroll events the one given
// to the base class. An expired delegate leaves both without a receiver.
void UITextView::setDelegate(std::weak_ptr<UITextViewDelegate> delegate)
{
    _textDelegate = delegate;
    UIScrollView::setDelegate(std::weak_ptr<UIScrollViewDelegate>(delegate.lock()));
}

void UITextView::setText(std::string text)
{
    _text = std::move(text);
    _attributedText.reset();
    // No stored selection means a caret at the end, wherever the new text ends.
    _selectedRange.reset();
    updateContentSize();
    setNeedsDisplay();
}

void UITextView::setAttributedText(NSAttributedString text)
{
    // Two attributed strings may share their characters but differ in font. The new number makes
    // kept heights stale, so it has to change before updateContentSize measures.
    ++_attributedTextGeneration;
    _text = text.string();
    _attributedText = std::move(text);
    _selectedRange.reset();
    updateContentSize();
    setNeedsDisplay();
}

void UITextView::setFont(std::shared_ptr<UIFont> font)
{
    // Null falls back to the initial font, as measuring needs one to ask for its line height.
    _font = font ? std::move(font) : UIFont::systemFontOfSize(12);
    updateContentSize();
    setNeedsDisplay();
}

// Clamps on reading: with 5 units of text, a stored {3, 10} reads as {3, 2}.
NSRange UITextView::selectedRange() const
{
    size_t length = utf16Length(_text);
    if (!_selectedRange)
        return NSMakeRange(length, 0);
    size_t location = std::min(_selectedRange->location, length);
    return NSMakeRange(location, std::min(_selectedRange->length, length - location));
}

void UITextView::setSelectedRange(NSRange range)
{
    // Read before the change, to tell later whether the visible selection really moved.
    NSRange before = selectedRange();
    // A selection never splits a character: an end inside a surrogate pair moves to the pair's
    // start (the selection's start, or a caret) or past it (the end of a range), as the text's own
    // edits count.
    size_t length = utf16Length(_text);
    size_t start = std::min(range.location, length);
    // Limiting the length first keeps the sum from overflowing when a caller passes a huge length.
    size_t end = std::min(start + std::min(range.length, length - start), length);
    // Going to a UTF-8 offset and back takes an index inside a surrogate pair to the pair's start
    // and leaves others alone.
    auto characterStart = [this](size_t index) { return utf16IndexForUTF8Offset(_text, utf8OffsetForUTF16Index(_text, index)); };
    bool caret = start == end;
    start = characterStart(start);
    if (caret)
        end = start;
    else if (size_t endStart = characterStart(end); endStart != end)
        end = endStart + 2;
    _selectedRange = NSMakeRange(start, end - start);
    // Compares clamped ranges, so setting a caret at the end when none was stored does not call
    // the delegate.
    if (selectedRange() == before)
        return;
    auto self = sharedView();
    if (auto d = textViewDelegate())
        d->textViewDidChangeSelection(this);
}

void UITextView::scrollRangeToVisible(NSRange range)
{
    size_t length = utf16Length(_text);
    size_t start = std::min(range.location, length);
    size_t end = std::min(start + std::min(range.length, length - start), length);
    CGFloat width = bounds().size.width;
    // A line ends where the text up to it ends; it starts one line higher.
    CGFloat bottom = textHeightForWidth(width, end) - _textContainerInset.bottom;
    CGFloat top = textHeightForWidth(width, start) - _textContainerInset.bottom - std::ceil(_font->lineHeight());
    scrollRectToVisible(CGRectMake(0, top, width, bottom - top), false);
}

// Without attributed text, returns the plain text dressed in the view's font, colour and
// alignment.
NSAttributedString UITextView::attributedText() const { return drawingText(); }

// Measuring and drawing both use this string, which keeps the measured height true to what
// appears.
NSAttributedString UITextView::drawingText() const
{
    if (_attributedText)
        return *_attributedText;
    auto style = NSParagraphStyle::make();
    style->setAlignment(_textAlignment);
    NSAttributes attributes;
    attributes[NSFontAttributeName] = std::static_pointer_cast<Object>(_font);
    attributes[NSForegroundColorAttributeName] = std::static_pointer_cast<Object>(_textColor);
    attributes[NSParagraphStyleAttributeName] = std::static_pointer_cast<Object>(style);
    return NSAttributedString(_text, attributes);
}

// What a measured height was made from, compared by value so that no change can leave a stale
// height behind.
struct UITextView::MeasuredHeights {
    // Anything that can alter a height belongs here; the text colour cannot, so it is absent.
    // Equality goes member by member.
    struct Source {
        std::string text;
        bool attributed { false };
        unsigned long attributedTextGeneration { 0 };
        // Compared by identity, so another font object counts as a change. Holding it also keeps
        // its address from being reused while these heights exist.
        std::shared_ptr<UIFont> font;
        NSTextAlignment textAlignment { NSTextAlignmentLeft };
        UIEdgeInsets inset;
        CGFloat padding { 0 };
        std::thread::id thread; // layouts belong to the text engine of the measuring thread
        bool operator==(const Source&) const = default;
    };
    Source source;
    // Width and prefix length together pick out one measurement.
    struct Height {
        CGFloat width;
        size_t length;
        CGFloat height;
    };
    std::vector<Height> heights; // the last few asked for
};

// Builds a fresh description of the inputs and discards all kept heights if it differs from the
// stored one. The reference lasts until a later call replaces them.
UITextView::MeasuredHeights& UITextView::measuredHeights() const
{
    // The values follow the member order of Source; a new member needs its value in the same
    // place.
    MeasuredHeights::Source now { _text, _attributedText.has_value(), _attributedTextGeneration, _font, _textAlignment,
        _textContainerInset, _textContainer->lineFragmentPadding(), std::this_thread::get_id() };
    if (!_measuredHeights || !(_measuredHeights->source == now)) {
        _measuredHeights = std::make_shared<MeasuredHeights>();
        _measuredHeights->source = std::move(now);
    }
    return *_measuredHeights;
}

// Gives the height of the first `length` UTF-16 units wrapped to the width, insets included. Empty
// text is still one line high, which leaves room for the caret.
CGFloat UITextView::textHeightForWidth(CGFloat width, size_t length) const
{
    length = std::min(length, utf16Length(_text));
    auto& kept = measuredHeights();
    for (auto& entry : kept.heights)
        if (entry.width == width && entry.length == length)
            return entry.height;
    CGFloat padding = _textContainer->lineFragmentPadding();
    // Removes the padding on both sides: width 320 with side insets of 8 and padding 5 leaves 320
    // - 16 - 10 = 294.
    CGFloat textWidth = std::max<CGFloat>(0, width - _textContainerInset.left - _textContainerInset.right - 2 * padding);
    CGFloat lineHeight = std::ceil(_font->lineHeight());
    CGFloat height = lineHeight;
    NSAttributedString text = drawingText();
    // Cuts the text to the prefix asked for, so that the height tells where that position's line
    // ends.
    if (length < size_t(text.length()))
        text = text.attributedSubstringFromRange({ 0, long(length) });
    if (text.length() > 0) {
        CGRect r = boundingRectWithSize(text, { textWidth, 1e5 }, NSStringDrawingUsesLineFragmentOrigin);
        height = std::max(lineHeight, std::ceil(r.size.height));
        // A trailing line break starts a line of its own.
        if (text.utf16().back() == u'\n')
            height += lineHeight;
    }
    height += _textContainerInset.top + _textContainerInset.bottom;
    // Holds at most four heights. The oldest stored goes first, even if it was just used.
    if (kept.heights.size() >= 4)
        kept.heights.erase(kept.heights.begin());
    kept.heights.push_back({ width, length, height });
    return height;
}

// The content is as wide as the view, so text wraps instead of scrolling sideways.
void UITextView::updateContentSize()
{
    CGSize b = bounds().size;
    setContentSize({ b.width, textHeightForWidth(b.width) });
}

void UITextView::layoutSubviews()
{
    UIScrollView::layoutSubviews();
    // A new width wraps the text differently, so the height is worked out again at each layout.
    updateContentSize();
}

CGSize UITextView::sizeThatFits(CGSize size) const
{
    // A width of zero or less means no limit was given, and the view's present width is used.
    CGFloat width = size.width > 0 ? size.width : bounds().size.width;
    return { width, textHeightForWidth(width) };
}

void UITextView::drawRect(CGRect)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context || _text.empty())
        return;
    CGFloat padding = _textContainer->lineFragmentPadding();
    CGSize size = contentSize();
    // Takes off the same insets and padding as textHeightForWidth, so lines break where they were
    // measured; one spare point is added to the height.
    CGRect r = CGRectMake(_textContainerInset.left + padding, _textContainerInset.top,
        std::max<CGFloat>(0, size.width - _textContainerInset.left - _textContainerInset.right - 2 * padding),
        std::max<CGFloat>(0, size.height - _textContainerInset.top - _textContainerInset.bottom) + 1);
    ::drawInRect(drawingText(), r, *context);
}

void UITextView::touchesEnded(const UITouchSet& touches, UIEvent* event)
{
    (void)touches;
    (void)event;
    // A tap on text that cannot be edited does not take focus.
    if (!isFirstResponder() && _editable)
        becomeFirstResponder();
}

bool UITextView::becomeFirstResponder()
{
    if (isFirstResponder())
        return true;
    if (!canBecomeFirstResponder())
        return false;
    if (auto d = textViewDelegate(); d && !d->textViewShouldBeginEditing(this))
        return false;
    return UIScrollView::becomeFirstResponder();
}

void UITextView::didBecomeFirstResponder()
{
    auto self = sharedView();
    // A view that is not editable can hold focus without an editing session, and then sends no
    // begin or end messages.
    _editing = _editable;
    if (!_editing)
        return;
    if (auto d = textViewDelegate())
        d->textViewDidBeginEditing(this);
    NSNotificationCenter::defaultCenter()->postNotificationName(UITextViewTextDidBeginEditingNotification, self);
}

bool UITextView::resignFirstResponder()
{
    if (!isFirstResponder())
        return true;
    // The delegate is asked just when a session is open, to match the begin message.
    if (auto d = textViewDelegate(); d && _editing && !d->textViewShouldEndEditing(this))
        return false;
    return UIScrollView::resignFirstResponder();
}

void UITextView::didResignFirstResponder()
{
    auto self = sharedView();
    // Tests the session and not the editable flag, so a view made read-only midway still reports
    // its end.
    if (!_editing)
        return;
    _editing = false;
    if (auto d = textViewDelegate())
        d->textViewDidEndEditing(this);
    NSNotificationCenter::defaultCenter()->postNotificationName(UITextViewTextDidEndEditingNotification, self);
}

// False means the view is read-only or the delegate refused, with nothing changed. Otherwise text,
// caret and content size are all up to date before the delegate and observers hear of it.
bool UITextView::replace(NSRange range, const std::string& replacement)
{
    if (!_editable)
        return false;
    auto self = sharedView();
    if (auto d = textViewDelegate(); d && !d->textViewShouldChangeTextInRangeReplacementText(this, range, replacement))
        return false;
    size_t start = utf8OffsetForUTF16Index(_text, range.location);
    size_t end = utf8OffsetForUTF16Index(_text, range.location + range.length);
    _text.replace(start, end - start, replacement);
    // The old attributes no longer fit the changed string; from here on the view's own font and
    // colour apply.
    _attributedText.reset();
    // Puts the caret after the new text: two units inserted at 1 leave it at 3.
    size_t caret = range.location + utf16Length(replacement);
    _selectedRange = NSMakeRange(caret, 0);
    updateContentSize();
    setNeedsDisplay();
    if (auto d = textViewDelegate())
        d->textViewDidChange(this);
    NSNotificationCenter::defaultCenter()->postNotificationName(UITextViewTextDidChangeNotification, self);
    // The line being typed stays in sight (the delegate may just have turned scrolling on).
    if (isScrollEnabled())
        scrollRangeToVisible(NSMakeRange(caret, 0));
    return true;
}

// Replaces the selection, or inserts at the caret. A newline is ordinary text here.
void UITextView::insertText(const std::string& text) { replace(selectedRange(), text); }

// Line breaks in pasted text are kept.
void UITextView::pasteText(const std::string& text) { replace(selectedRange(), text); }

// Removes the selection if there is one, otherwise the whole visible character before the caret.
// At the start of the text it does nothing and the delegate is not asked.
void UITextView::deleteBackward()
{
    NSRange selection = selectedRange();
    if (selection.length > 0) {
        replace(selection, "");
        return;
    }
    std::string before = _text.substr(0, utf8OffsetForUTF16Index(_text, selection.location));
    size_t last = UITextLastCharacterLength(before);
    if (!last)
        return;
    // Converts bytes to UTF-16 units: "e" with a combining acute is 3 bytes but 2 units, so a
    // caret at 5 gives the range {3, 2}.
    size_t units = utf16Length(before.substr(before.size() - last));
    replace(NSMakeRange(selection.location - units, units), "");
}

// Copying needs selectable text, pasting an editable view and a string on the pasteboard.
bool UITextView::canPerformAction(const std::string& action, Object*) const
{
    if (action == "copy:")
        return !_text.empty() && _selectable;
    if (action == "paste:")
        return _editable && !UIPasteboard::generalPasteboard()->string().empty();
    return false;
}

void UITextView::copy(Object*) { UIPasteboard::generalPasteboard()->setString(_text); }

// Goes through pasteText, so the delegate can refuse a paste like any other edit.
void UITextView::paste(Object*) { pasteText(UIPasteboard::generalPasteboard()->string()); }
