/*
 * Draws, lays out and edits a single line of UTF-8 text. Typing, pasting, deleting and clearing
 * meet in replace, which asks the delegate, changes the text and then tells the control's targets
 * and the notification centre; setText bypasses that path. Ranges count UTF-16 units while the
 * string is stored as UTF-8, so edits convert between the two. The editing flag changes in the two
 * did-hooks, after the delegate's should-questions, and decides which side views show and so how
 * much room the text gets.
 */
#include "Platform/UIKit/UITextField.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/NSAttributedString+UIKitAdditions.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIPasteboard.h"

#include <unicode/ubrk.h>

#include <algorithm>
#include <cmath>

// Turns the text into UTF-16 for ICU, finds the last break before the end, and maps that index
// back to a UTF-8 offset. A flag emoji, for example, is 4 UTF-16 units and gives 8 bytes. Empty
// text gives 0, which deleteBackward takes as nothing to delete.
size_t UITextLastCharacterLength(const std::string& text)
{
    if (text.empty())
        return 0;
    // One character as the member sees it: an emoji with its modifier, a flag, a family joined by
    // joiners, a letter with its combining marks.
    std::u16string units = utf16String(text);
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* characters = ubrk_open(
        UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(units.data()), int32_t(units.size()), &status);
    // If ICU fails to open an iterator, the last UTF-16 unit stands in for the character.
    int32_t start = int32_t(units.size()) - 1;
    // ubrk_preceding returns a negative value when there is no earlier break, hence the floor of
    // 0.
    if (U_SUCCESS(status))
        start = std::max(0, ubrk_preceding(characters, int32_t(units.size())));
    ubrk_close(characters);
    return text.size() - utf8OffsetForUTF16Index(text, size_t(start));
}

std::shared_ptr<UITextField> UITextField::make(CGRect frame)
{
    // The constructor is protected, which rules out std::make_shared. Initialising after
    // construction lets an override of initWithFrame run.
    auto field = std::shared_ptr<UITextField>(new UITextField());
    field->initWithFrame(frame);
    return field;
}

void UITextField::initWithFrame(CGRect frame)
{
    UIControl::initWithFrame(frame);
    _font = UIFont::systemFontOfSize(17);
    _textColor = UIColor::blackColor();
    // Without a background image, drawRect leaves most of the field unpainted, so what lies behind
    // must show through.
    setOpaque(false);
}

// The delegate is not asked, and a composition in progress stays, drawn after the new text.
void UITextField::setText(std::string text)
{
    _text = std::move(text);
    setNeedsDisplay();
}

void UITextField::setAttributedPlaceholder(NSAttributedString placeholder)
{
    // The plain string is read before the move empties the argument, and keeps placeholder() in
    // step with the attributed one.
    _placeholder = placeholder.string();
    _attributedPlaceholder = std::move(placeholder);
}

// The old view leaves the hierarchy before the new one enters; null just removes it. Frame and
// visibility follow at the next layout.
void UITextField::setLeftView(std::shared_ptr<UIView> view)
{
    if (_leftView)
        _leftView->removeFromSuperview();
    _leftView = std::move(view);
    if (_leftView)
        addSubview(_leftView);
    setNeedsLayout();
}

void UITextField::setRightView(std::shared_ptr<UIView> view)
{
    if (_rightView)
        _rightView->removeFromSuperview();
    _rightView = std::move(view);
    if (_rightView)
        addSubview(_rightView);
    setNeedsLayout();
}

// Answers from the current editing flag, so both layoutSubviews and textRectForBounds have to run
// again when editing starts or ends.
bool UITextField::showsView(UITextFieldViewMode mode) const
{
    switch (mode) {
    case UITextFieldViewModeAlways:
        return true;
    case UITextFieldViewModeWhileEditing:
        return _editing;
    case UITextFieldViewModeUnlessEditing:
        return !_editing;
    default:
        return false;
    }
}

// Keeps the view's own size, puts it at the left edge and centres it vertically: a view 20 high in
// a field 44 high starts at y 12.
CGRect UITextField::leftViewRectForBounds(CGRect b) const
{
    if (!_leftView)
        return CGRectZero;
    CGSize s = _leftView->frame().size;
    return CGRectMake(b.origin.x, b.origin.y + (b.size.height - s.height) / 2, s.width, s.height);
}

CGRect UITextField::rightViewRectForBounds(CGRect b) const
{
    if (!_rightView)
        return CGRectZero;
    CGSize s = _rightView->frame().size;
    return CGRectMake(CGRectGetMaxX(b) - s.width, b.origin.y + (b.size.height - s.height) / 2, s.width, s.height);
}

// A visible left view replaces the left inset, while the right inset stays. With rounded corners,
// a width of 200 and a left view 30 wide, the text starts at 30 and is 200 - 7 - 30 = 163 wide; a
// right view 20 wide leaves 143. Side views wider than the field give width 0, not a negative one.
CGRect UITextField::textRectForBounds(CGRect b) const
{
    CGFloat inset = _borderStyle == UITextBorderStyleRoundedRect ? 7 : (_borderStyle == UITextBorderStyleNone ? 0 : 4);
    CGRect r = CGRectInset(b, inset, 0);
    if (_leftView && showsView(_leftViewMode)) {
        CGFloat w = CGRectGetMaxX(leftViewRectForBounds(b)) - b.origin.x;
        r.origin.x = b.origin.x + w;
        r.size.width = CGRectGetMaxX(b) - inset - r.origin.x;
    }
    if (_rightView && showsView(_rightViewMode))
        r.size.width -= _rightView->frame().size.width;
    r.size.width = std::max<CGFloat>(0, r.size.width);
    return r;
}

// Uses the same visibility test as textRectForBounds, so text makes room for exactly the views
// that are shown.
void UITextField::layoutSubviews()
{
    CGRect b = bounds();
    if (_leftView) {
        _leftView->setFrame(leftViewRectForBounds(b));
        _leftView->setHidden(!showsView(_leftViewMode));
    }
    if (_rightView) {
        _rightView->setFrame(rightViewRectForBounds(b));
        _rightView->setHidden(!showsView(_rightViewMode));
    }
}

void UITextField::drawRect(CGRect)
{
    auto context = UIGraphicsGetCurrentContext();
    if (!context)
        return;
    CGRect b = bounds();
    // A background image takes the place of the border stroke, whatever the border style.
    if (_background) {
        _background->drawInRect(*context, b);
    } else if (_borderStyle == UITextBorderStyleRoundedRect || _borderStyle == UITextBorderStyleLine
        || _borderStyle == UITextBorderStyleBezel) {
        // The half-point inset keeps the whole one-point stroke within the bounds.
        context->setStrokeColorWithColor(CGColor::gray(0.8, 1));
        context->strokeRectWithWidth(CGRectInset(b, 0.5, 0.5), 1);
    }
    // A composition hides the placeholder too, although the text itself is still empty.
    bool showPlaceholder = _text.empty() && _markedText.empty();
    CGRect r = showPlaceholder ? placeholderRectForBounds(b) : editingRectForBounds(b);
    NSAttributedString string;
    if (showPlaceholder && _attributedPlaceholder) {
        string = *_attributedPlaceholder;
    } else {
        std::string shown = showPlaceholder ? _placeholder : _text + _markedText;
        // Masks the entered text with one asterisk per UTF-16 unit; the composition stays
        // readable.
        if (_secure && !showPlaceholder)
            shown = std::string(utf16Length(_text), '*') + _markedText;
        auto style = NSParagraphStyle::make();
        style->setAlignment(_textAlignment);
        style->setLineBreakMode(NSLineBreakByClipping);
        NSAttributes attributes;
        attributes[NSFontAttributeName] = std::static_pointer_cast<Object>(_font);
        attributes[NSForegroundColorAttributeName]
            = std::static_pointer_cast<Object>(showPlaceholder ? UIColor::colorWithWhite(0.7, 1) : _textColor);
        attributes[NSParagraphStyleAttributeName] = std::static_pointer_cast<Object>(style);
        string = NSAttributedString(shown, attributes);
    }
    // The line as the text layer sets it (CJK glyphs may stand taller than the font's metrics).
    CGFloat lineHeight = std::ceil(std::max(_font->lineHeight(), size(string).height));
    ::drawInRect(string, CGRectMake(r.origin.x, r.origin.y + std::floor((r.size.height - lineHeight) / 2), r.size.width, lineHeight + 1),
        *context);
}

CGSize UITextField::sizeThatFits(CGSize size) const { return { size.width, std::ceil(_font->lineHeight()) + 8 }; }

// The control handles the touch first; then the field asks for focus, which the delegate can still
// refuse.
void UITextField::touchesEnded(const UITouchSet& touches, UIEvent* event)
{
    UIControl::touchesEnded(touches, event);
    if (!isFirstResponder())
        becomeFirstResponder();
}

// Editing.

bool UITextField::becomeFirstResponder()
{
    if (isFirstResponder())
        return true;
    if (!canBecomeFirstResponder())
        return false;
    if (auto d = delegate(); d && !d->textFieldShouldBeginEditing(this))
        return false;
    return UIControl::becomeFirstResponder();
}

void UITextField::didBecomeFirstResponder()
{
    // Holds the field while the delegate, targets and observers run, as one of them may release
    // it.
    auto self = sharedView();
    // Set before the callbacks, so that isEditing() is already true inside them.
    _editing = true;
    setNeedsLayout();
    if (auto d = delegate())
        d->textFieldDidBeginEditing(this);
    sendActionsForControlEvents(UIControlEventEditingDidBegin);
    NSNotificationCenter::defaultCenter()->postNotificationName(UITextFieldTextDidBeginEditingNotification, self);
}

bool UITextField::resignFirstResponder()
{
    if (!isFirstResponder())
        return true;
    if (auto d = delegate(); d && !d->textFieldShouldEndEditing(this))
        return false;
    return UIControl::resignFirstResponder();
}

// Changes just the composition: no delegate question and no change notification, since text()
// stays the same.
void UITextField::setMarkedText(const std::string& text)
{
    if (text == _markedText)
        return;
    _markedText = text;
    setNeedsDisplay();
}

void UITextField::didResignFirstResponder()
{
    auto self = sharedView();
    _editing = false;
    // An unfinished composition is dropped, not added to the text.
    _markedText.clear();
    setNeedsLayout();
    if (auto d = delegate())
        d->textFieldDidEndEditing(this);
    sendActionsForControlEvents(UIControlEventEditingDidEnd);
    NSNotificationCenter::defaultCenter()->postNotificationName(UITextFieldTextDidEndEditingNotification, self);
}

// False means the delegate refused and nothing changed. The range must lie within the text.
bool UITextField::replace(NSRange range, const std::string& replacement)
{
    auto self = sharedView();
    if (auto d = delegate(); d && !d->textFieldShouldChangeCharactersInRangeReplacementString(this, range, replacement))
        return false;
    // Both ends are converted before the text changes: in "aé" the range {1, 1} covers bytes 1 to
    // 3.
    size_t start = utf8OffsetForUTF16Index(_text, range.location);
    size_t end = utf8OffsetForUTF16Index(_text, range.location + range.length);
    _text.replace(start, end - start, replacement);
    setNeedsDisplay();
    sendActionsForControlEvents(UIControlEventEditingChanged);
    NSNotificationCenter::defaultCenter()->postNotificationName(UITextFieldTextDidChangeNotification, self);
    return true;
}

void UITextField::insertText(const std::string& text)
{
    // Counts as Return just when the whole string is one newline.
    if (text == "\n") {
        insertReturn();
        return;
    }
    replace(NSMakeRange(utf16Length(_text), 0), text);
}

void UITextField::pasteText(const std::string& text)
{
    // A paste only inserts text: line breaks in one line become spaces, never a Return.
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        // The carriage return of a CRLF pair is skipped and its line feed makes the space, so
        // "a\r\nb" becomes "a b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (text[i] == '\r' || text[i] == '\n')
            line += ' ';
        else if (text.compare(i, 3, "\u2028") == 0 || text.compare(i, 3, "\u2029") == 0) {
            // These separators take 3 bytes in UTF-8: one passed by the loop, two skipped here.
            line += ' ';
            i += 2;
        } else
            line += text[i];
    }
    if (!line.empty())
        replace(NSMakeRange(utf16Length(_text), 0), line);
}

void UITextField::deleteBackward()
{
    size_t last = UITextLastCharacterLength(_text);
    if (!last)
        return;
    // The length is in bytes and the range needs UTF-16 units: for "a" and a flag, 8 bytes become
    // 4 units and the range is {1, 4}.
    std::string tail = _text.substr(_text.size() - last);
    size_t units = utf16Length(tail);
    replace(NSMakeRange(utf16Length(_text) - units, units), "");
}

void UITextField::insertReturn()
{
    auto self = sharedView();
    bool returns = true;
    if (auto d = delegate())
        returns = d->textFieldShouldReturn(this);
    if (returns)
        sendActionsForControlEvents(UIControlEventEditingDidEndOnExit);
}

// The delegate has two chances to refuse: here, and in the change check inside replace.
void UITextField::clear()
{
    if (auto d = delegate(); d && !d->textFieldShouldClear(this))
        return;
    replace(NSMakeRange(0, utf16Length(_text)), "");
}

// A secure field does not offer its text for copying, and paste needs a string on the pasteboard.
bool UITextField::canPerformAction(const std::string& action, Object*) const
{
    if (action == "copy:" || action == "cut:")
        return !_text.empty() && !_secure;
    if (action == "paste:")
        return !UIPasteboard::generalPasteboard()->string().empty();
    return false;
}

void UITextField::copy(Object*) { UIPasteboard::generalPasteboard()->setString(_text); }

void UITextField::paste(Object*) { pasteText(UIPasteboard::generalPasteboard()->string()); }
