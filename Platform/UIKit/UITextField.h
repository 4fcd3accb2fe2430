// UITextField: one line of editable text. A tap makes it first responder (unless the delegate's
// should-begin refuses), which brings up the keyboard; typing goes through the delegate's
// should-change check, then changes the text and posts UITextFieldTextDidChangeNotification with
// the field as object. The caret stays at the end of the text. Main thread only.
#pragma once

#include "Platform/Foundation/NSRange.h"
#include "Platform/Graphics/NSAttributedString.h"
#include "Platform/Graphics/NSParagraphStyle.h"
#include "Platform/UIKit/UIControl.h"
#include "Platform/UIKit/UIKeyInput.h"

#include <optional>

// The field stores this choice for others to read; insertText adds the text as it is given.
enum UITextAutocapitalizationType { UITextAutocapitalizationTypeNone, UITextAutocapitalizationTypeWords, UITextAutocapitalizationTypeSentences,
    UITextAutocapitalizationTypeAllCharacters };
enum UITextAutocorrectionType { UITextAutocorrectionTypeDefault, UITextAutocorrectionTypeNo, UITextAutocorrectionTypeYes };

class UIFont;
class UIImage;
class UITextField;

// Posted by the field's did-begin hook, its replace method and its did-end hook, each after the
// delegate and the control's targets have been told.
inline const std::string UITextFieldTextDidBeginEditingNotification = "UITextFieldTextDidBeginEditingNotification";
inline const std::string UITextFieldTextDidChangeNotification = "UITextFieldTextDidChangeNotification";
inline const std::string UITextFieldTextDidEndEditingNotification = "UITextFieldTextDidEndEditingNotification";

// The style sets the text's side inset in textRectForBounds: 0 for none, 4 for line and bezel, 7
// for rounded. The last three share one rectangular stroke when drawn.
enum UITextBorderStyle { UITextBorderStyleNone, UITextBorderStyleLine, UITextBorderStyleBezel, UITextBorderStyleRoundedRect };
// Judged against the field's editing flag; the never mode falls to the default case of showsView.
enum UITextFieldViewMode { UITextFieldViewModeNever, UITextFieldViewModeWhileEditing, UITextFieldViewModeUnlessEditing, UITextFieldViewModeAlways };
enum UIReturnKeyType { UIReturnKeyDefault, UIReturnKeyGo, UIReturnKeyGoogle, UIReturnKeyJoin, UIReturnKeyNext, UIReturnKeyRoute,
    UIReturnKeySearch, UIReturnKeySend, UIReturnKeyYahoo, UIReturnKeyDone, UIReturnKeyEmergencyCall };
enum UIKeyboardType { UIKeyboardTypeDefault, UIKeyboardTypeASCIICapable, UIKeyboardTypeNumbersAndPunctuation, UIKeyboardTypeURL,
    UIKeyboardTypeNumberPad, UIKeyboardTypePhonePad, UIKeyboardTypeNamePhonePad, UIKeyboardTypeEmailAddress };

// Defaults allow everything and do nothing, so a delegate overrides just what it needs. A
// should-method runs before the change and can stop it by returning false; a did-method runs once
// the editing state has changed.
class UITextFieldDelegate {
public:
    virtual ~UITextFieldDelegate() = default;
    // Asked while isEditing() is still false; false leaves the field without focus.
    virtual bool textFieldShouldBeginEditing(UITextField* textField) { (void)textField; return true; }
    virtual void textFieldDidBeginEditing(UITextField* textField) { (void)textField; }
    // False keeps the field first responder, and editing goes on.
    virtual bool textFieldShouldEndEditing(UITextField* textField) { (void)textField; return true; }
    virtual void textFieldDidEndEditing(UITextField* textField) { (void)textField; }
    // The range counts UTF-16 units in the text before the change. Typing after "abc" gives {3, 0}
    // with the new text; deleting the "c" gives {2, 1} with an empty string. False leaves the text
    // as it was.
    virtual bool textFieldShouldChangeCharactersInRangeReplacementString(UITextField* textField, NSRange range, const std::string& string)
    {
        (void)textField;
        (void)range;
        (void)string;
        return true;
    }
    // Asked by clear() before the general change check, which must agree as well.
    virtual bool textFieldShouldClear(UITextField* textField) { (void)textField; return true; }
    // False holds back the did-end-on-exit event; the text is not changed either way.
    virtual bool textFieldShouldReturn(UITextField* textField) { (void)textField; return true; }
};

// The text is UTF-8 and ranges are in UTF-16 units, so a byte count must not be used as a range.
// Set a side view's size before giving it to the field, as layout takes the width and height from
// its frame.
class UITextField : public UIControl, public UIKeyInput {
public:
    static std::shared_ptr<UITextField> make(CGRect frame = CGRectZero);

    const std::string& text() const { return _text; }
    // Setting the text by code posts no notification, as on the platform.
    void setText(std::string text);
    const std::string& placeholder() const { return _placeholder; }
    // Drops the attributed placeholder, which would otherwise win in drawRect and hide the new
    // string.
    void setPlaceholder(std::string placeholder) { _placeholder = std::move(placeholder); _attributedPlaceholder.reset(); }
    std::optional<NSAttributedString> attributedPlaceholder() const { return _attributedPlaceholder; }
    // Also replaces the plain placeholder with the string's own text.
    void setAttributedPlaceholder(NSAttributedString placeholder);
    std::shared_ptr<UIFont> font() const { return _font; }
    void setFont(std::shared_ptr<UIFont> font) { _font = std::move(font); }
    std::shared_ptr<UIColor> textColor() const { return _textColor; }
    void setTextColor(std::shared_ptr<UIColor> color) { _textColor = std::move(color); }
    NSTextAlignment textAlignment() const { return _textAlignment; }
    void setTextAlignment(NSTextAlignment alignment) { _textAlignment = alignment; }
    UITextBorderStyle borderStyle() const { return _borderStyle; }
    void setBorderStyle(UITextBorderStyle style) { _borderStyle = style; }
    std::shared_ptr<UIImage> background() const { return _background; }
    void setBackground(std::shared_ptr<UIImage> image) { _background = std::move(image); }
    std::shared_ptr<UIView> leftView() const { return _leftView; }
    void setLeftView(std::shared_ptr<UIView> view);
    UITextFieldViewMode leftViewMode() const { return _leftViewMode; }
    // Needs a layout because the view's hidden flag is set in layoutSubviews.
    void setLeftViewMode(UITextFieldViewMode mode) { _leftViewMode = mode; setNeedsLayout(); }
    std::shared_ptr<UIView> rightView() const { return _rightView; }
    void setRightView(std::shared_ptr<UIView> view);
    UITextFieldViewMode rightViewMode() const { return _rightViewMode; }
    void setRightViewMode(UITextFieldViewMode mode) { _rightViewMode = mode; setNeedsLayout(); }
    UITextFieldViewMode clearButtonMode() const { return _clearButtonMode; }
    void setClearButtonMode(UITextFieldViewMode mode) { _clearButtonMode = mode; }
    UIReturnKeyType returnKeyType() const { return _returnKeyType; }
    void setReturnKeyType(UIReturnKeyType type) { _returnKeyType = type; }
    UIKeyboardType keyboardType() const { return _keyboardType; }
    void setKeyboardType(UIKeyboardType type) { _keyboardType = type; }
    UITextAutocapitalizationType autocapitalizationType() const { return _autocapitalizationType; }
    void setAutocapitalizationType(UITextAutocapitalizationType type) { _autocapitalizationType = type; }
    UITextAutocorrectionType autocorrectionType() const { return _autocorrectionType; }
    void setAutocorrectionType(UITextAutocorrectionType type) { _autocorrectionType = type; }
    bool isSecureTextEntry() const { return _secure; }
    void setSecureTextEntry(bool secure) { _secure = secure; }
    // Gives a strong pointer that keeps the delegate alive through a call, or null once it has
    // gone.
    std::shared_ptr<UITextFieldDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<UITextFieldDelegate> delegate) { _delegate = std::move(delegate); }
    void setInputView(std::shared_ptr<UIView> view) { _inputView = std::move(view); }
    void setInputAccessoryView(std::shared_ptr<UIView> view) { _inputAccessoryView = std::move(view); }
    std::shared_ptr<UIView> inputView() const override { return _inputView; }
    std::shared_ptr<UIView> inputAccessoryView() const override { return _inputAccessoryView; }
    bool isEditing() const { return _editing; }

    // Clears the text as the clear button does (asks the delegate first).
    void clear();

    // Responder and keyboard.
    bool canBecomeFirstResponder() const override { return isEnabled(); }
    // Returns true at once if the field already has focus, and false if it is disabled or the
    // delegate refuses.
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool wantsKeyboard() const override { return true; }
    // Looks at the entered text alone: a composition does not count.
    bool hasText() const override { return !_text.empty(); }
    // A lone newline goes to insertReturn; other text is added at the end through the delegate's
    // check.
    void insertText(const std::string& text) override;
    // Removes one whole visible character, which may be several code points, and does nothing on
    // empty text.
    void deleteBackward() override;
    void pasteText(const std::string& text) override;
    // Asks the delegate, then sends the did-end-on-exit event if it agrees; no line break enters
    // the text.
    void insertReturn() override;
    void setMarkedText(const std::string& text) override;
    // An input method's composition, shown after the text (not part of it).
    const std::string& markedText() const { return _markedText; }
    bool canPerformAction(const std::string& action, Object* sender) const override;
    void copy(Object* sender) override;
    void paste(Object* sender) override;

    // The placeholder and editing rectangles default to this one, so overriding it moves both,
    // while overriding either of those moves one alone.
    virtual CGRect textRectForBounds(CGRect bounds) const;
    virtual CGRect placeholderRectForBounds(CGRect bounds) const { return textRectForBounds(bounds); }
    virtual CGRect editingRectForBounds(CGRect bounds) const { return textRectForBounds(bounds); }
    virtual CGRect leftViewRectForBounds(CGRect bounds) const;
    virtual CGRect rightViewRectForBounds(CGRect bounds) const;
    void drawRect(CGRect rect) override;
    void layoutSubviews() override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    // Keeps the width offered and takes the height from the font, with 8 points to spare: a line
    // height of 20.3 gives 21 + 8 = 29.
    CGSize sizeThatFits(CGSize size) const override;

protected:
    UITextField() = default;
    void initWithFrame(CGRect frame) override;
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;

private:
    // The common path for edits by the user. Code that changes the text elsewhere would skip the
    // delegate's check and the change notification.
    bool replace(NSRange range, const std::string& replacement);
    bool showsView(UITextFieldViewMode mode) const;

    std::string _text;
    // Kept apart from the text, so text(), copying and the ranges given to the delegate leave it
    // out. Cleared when the field loses focus.
    std::string _markedText;
    std::string _placeholder;
    UITextAutocapitalizationType _autocapitalizationType { UITextAutocapitalizationTypeSentences };
    UITextAutocorrectionType _autocorrectionType { UITextAutocorrectionTypeDefault };
    // When set, it is drawn with its own attributes and the field's font, colour and alignment do
    // not apply to it.
    std::optional<NSAttributedString> _attributedPlaceholder;
    // Must not be null when the field is drawn or sized, since both ask it for the line height.
    std::shared_ptr<UIFont> _font;
    std::shared_ptr<UIColor> _textColor;
    NSTextAlignment _textAlignment { NSTextAlignmentLeft };
    UITextBorderStyle _borderStyle { UITextBorderStyleNone };
    std::shared_ptr<UIImage> _background;
    std::shared_ptr<UIView> _leftView;
    UITextFieldViewMode _leftViewMode { UITextFieldViewModeNever };
    std::shared_ptr<UIView> _rightView;
    UITextFieldViewMode _rightViewMode { UITextFieldViewModeNever };
    UITextFieldViewMode _clearButtonMode { UITextFieldViewModeNever };
    UIReturnKeyType _returnKeyType { UIReturnKeyDefault };
    UIKeyboardType _keyboardType { UIKeyboardTypeDefault };
    // Affects drawing and whether copying is offered; the text itself is stored unmasked.
    bool _secure { false };
    // Weak, so a delegate that owns the field does not form a reference cycle with it.
    std::weak_ptr<UITextFieldDelegate> _delegate;
    std::shared_ptr<UIView> _inputView;
    std::shared_ptr<UIView> _inputAccessoryView;
    // Turned on and off by the did-become and did-resign hooks, so it lags behind the
    // should-questions.
    bool _editing { false };
};

// The UTF-8 length of the last character of the text as the member sees it (an extended grapheme
// cluster, by ICU's character break rules).
size_t UITextLastCharacterLength(const std::string& text);
