// UITextView: scrollable, editable multi-line text. Typing and pasting replace the selection (a
// caret at the end of the text unless set) through the delegate's should-change check (a refused
// paste changes nothing) and then did-change; the return key inserts a line break through the same
// check. After an edit a scrollable view brings the caret into sight. The text container has the
// platform's insets (8, 0, 8, 0) and line fragment padding (5); the content size follows the text.
// Data detector types are kept for those who ask; the kit marks no data in a text view. Main
// thread only.
#pragma once

#include "Platform/Foundation/NSRange.h"
#include "Platform/Graphics/NSAttributedString.h"
#include "Platform/Graphics/NSParagraphStyle.h"
#include "Platform/UIKit/UIKeyInput.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITextField.h"

#include <optional>

class UITextView;
class UIFont;

inline const std::string UITextViewTextDidBeginEditingNotification = "UITextViewTextDidBeginEditingNotification";
inline const std::string UITextViewTextDidChangeNotification = "UITextViewTextDidChangeNotification";
inline const std::string UITextViewTextDidEndEditingNotification = "UITextViewTextDidEndEditingNotification";

class UITextViewDelegate : public UIScrollViewDelegate {
public:
    virtual bool textViewShouldBeginEditing(UITextView* textView) { (void)textView; return true; }
    virtual bool textViewShouldEndEditing(UITextView* textView) { (void)textView; return true; }
    virtual void textViewDidBeginEditing(UITextView* textView) { (void)textView; }
    virtual void textViewDidEndEditing(UITextView* textView) { (void)textView; }
    virtual bool textViewShouldChangeTextInRangeReplacementText(UITextView* textView, NSRange range, const std::string& text)
    {
        (void)textView;
        (void)range;
        (void)text;
        return true;
    }
    virtual void textViewDidChange(UITextView* textView) { (void)textView; }
    virtual void textViewDidChangeSelection(UITextView* textView) { (void)textView; }
};

class NSTextContainer final : public Object {
public:
    static std::shared_ptr<NSTextContainer> make() { return std::shared_ptr<NSTextContainer>(new NSTextContainer()); }
    CGFloat lineFragmentPadding() const { return _lineFragmentPadding; }
    void setLineFragmentPadding(CGFloat padding) { _lineFragmentPadding = padding; }

private:
    NSTextContainer() = default;
    CGFloat _lineFragmentPadding { 5 };
};

enum UIDataDetectorTypes : unsigned {
    UIDataDetectorTypeNone = 0,
    UIDataDetectorTypePhoneNumber = 1 << 0,
    UIDataDetectorTypeLink = 1 << 1,
    UIDataDetectorTypeAddress = 1 << 2,
    UIDataDetectorTypeCalendarEvent = 1 << 3,
    UIDataDetectorTypeAll = ~0u,
};

class UITextView : public UIScrollView, public UIKeyInput {
public:
    static std::shared_ptr<UITextView> make(CGRect frame = CGRectZero);

    const std::string& text() const { return _text; }
    void setText(std::string text);
    NSAttributedString attributedText() const;
    void setAttributedText(NSAttributedString text);
    std::shared_ptr<UIFont> font() const { return _font; }
    void setFont(std::shared_ptr<UIFont> font);
    std::shared_ptr<UIColor> textColor() const { return _textColor; }
    void setTextColor(std::shared_ptr<UIColor> color) { _textColor = std::move(color); setNeedsDisplay(); }
    NSTextAlignment textAlignment() const { return _textAlignment; }
    void setTextAlignment(NSTextAlignment alignment) { _textAlignment = alignment; setNeedsDisplay(); }
    bool isEditable() const { return _editable; }
    void setEditable(bool editable) { _editable = editable; }
    bool isSelectable() const { return _selectable; }
    void setSelectable(bool selectable) { _selectable = selectable; }
    // Within the text; setting it tells the delegate when it changes.
    NSRange selectedRange() const;
    void setSelectedRange(NSRange range);
    // Scrolls the least needed to show the lines from the range's start to its end.
    void scrollRangeToVisible(NSRange range);
    UIDataDetectorTypes dataDetectorTypes() const { return _dataDetectorTypes; }
    void setDataDetectorTypes(UIDataDetectorTypes types) { _dataDetectorTypes = types; }
    UIEdgeInsets textContainerInset() const { return _textContainerInset; }
    void setTextContainerInset(UIEdgeInsets insets) { _textContainerInset = insets; updateContentSize(); }
    const std::shared_ptr<NSTextContainer>& textContainer() const { return _textContainer; }
    UIReturnKeyType returnKeyType() const { return _returnKeyType; }
    void setReturnKeyType(UIReturnKeyType type) { _returnKeyType = type; }
    UIKeyboardType keyboardType() const { return _keyboardType; }
    void setKeyboardType(UIKeyboardType type) { _keyboardType = type; }
    std::shared_ptr<UITextViewDelegate> textViewDelegate() const { return _textDelegate.lock(); }
    void setDelegate(std::weak_ptr<UITextViewDelegate> delegate);
    void setInputView(std::shared_ptr<UIView> view) { _inputView = std::move(view); }
    void setInputAccessoryView(std::shared_ptr<UIView> view) { _inputAccessoryView = std::move(view); }
    std::shared_ptr<UIView> inputView() const override { return _inputView; }
    std::shared_ptr<UIView> inputAccessoryView() const override { return _inputAccessoryView; }
    bool isEditing() const { return _editing; }

    bool canBecomeFirstResponder() const override { return _editable || _selectable; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool wantsKeyboard() const override { return _editable; }
    bool hasText() const override { return !_text.empty(); }
    void insertText(const std::string& text) override;
    void deleteBackward() override;
    void pasteText(const std::string& text) override;
    void insertReturn() override { insertText("\n"); }
    bool canPerformAction(const std::string& action, Object* sender) const override;
    void copy(Object* sender) override;
    void paste(Object* sender) override;

    CGSize sizeThatFits(CGSize size) const override;
    void drawRect(CGRect rect) override;
    void layoutSubviews() override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

protected:
    UITextView() = default;
    void initWithFrame(CGRect frame) override;
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;

private:
    bool replace(NSRange range, const std::string& replacement);
    NSAttributedString drawingText() const;
    // The height of the first `length` UTF-16 units of the text (all of it by default), insets included.
    CGFloat textHeightForWidth(CGFloat width, size_t length = NSNotFound) const;
    void updateContentSize();
    // Heights measured for the text as it is (typing measures the same text several times);
    // emptied when anything the measuring reads differs.
    struct MeasuredHeights;
    MeasuredHeights& measuredHeights() const;

    std::string _text;
    std::optional<NSAttributedString> _attributedText;
    std::optional<NSRange> _selectedRange; // none: a caret at the end
    std::shared_ptr<UIFont> _font;
    std::shared_ptr<UIColor> _textColor;
    NSTextAlignment _textAlignment { NSTextAlignmentLeft };
    bool _editable { true };
    bool _selectable { true };
    UIEdgeInsets _textContainerInset { 8, 0, 8, 0 };
    std::shared_ptr<NSTextContainer> _textContainer = NSTextContainer::make();
    UIReturnKeyType _returnKeyType { UIReturnKeyDefault };
    UIKeyboardType _keyboardType { UIKeyboardTypeDefault };
    std::weak_ptr<UITextViewDelegate> _textDelegate;
    std::shared_ptr<UIView> _inputView;
    std::shared_ptr<UIView> _inputAccessoryView;
    UIDataDetectorTypes _dataDetectorTypes { UIDataDetectorTypeNone };
    bool _editing { false };
    unsigned long _attributedTextGeneration { 0 }; // counts setAttributedText calls
    mutable std::shared_ptr<MeasuredHeights> _measuredHeights;
};
