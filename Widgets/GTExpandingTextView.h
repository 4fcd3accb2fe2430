// GTExpandingTextView: a multi-line text entry that grows with its text between a minimum and a
// maximum number of lines and scrolls only once the maximum is reached. It shows a grey
// placeholder while empty, tells its delegate of height changes before and after they happen (so a
// containing bar can grow with it) and asks the delegate what Return does. It wraps an inner text
// view (GTExpandingTextViewInternal) that keeps its content insets within fixed bounds. The
// delegate is held weakly. Main thread only.
#pragma once

#include "Platform/Foundation/NSRange.h"
#include "Platform/UIKit/UITextView.h"

#include <optional>
#include <string>

class GTExpandingTextView;
class UIImageView;
class UILabel;

// Every operation is optional; the ones with an answer say so with std::nullopt by default.
class GTExpandingTextViewDelegate {
public:
    virtual ~GTExpandingTextViewDelegate() = default;
    virtual std::optional<bool> expandingTextViewShouldBeginEditing(GTExpandingTextView* view)
    {
        (void)view;
        return std::nullopt;
    }
    virtual std::optional<bool> expandingTextViewShouldEndEditing(GTExpandingTextView* view)
    {
        (void)view;
        return std::nullopt;
    }
    virtual void expandingTextViewDidBeginEditing(GTExpandingTextView* view) { (void)view; }
    virtual void expandingTextViewDidEndEditing(GTExpandingTextView* view) { (void)view; }
    // Declared for those who forward it; the view itself never asks.
    virtual std::optional<bool> expandingTextViewShouldChangeTextInRangeReplacementText(
        GTExpandingTextView* view, NSRange range, const std::string& text)
    {
        (void)view;
        (void)range;
        (void)text;
        return std::nullopt;
    }
    virtual void expandingTextViewDidChange(GTExpandingTextView* view) { (void)view; }
    virtual void expandingTextViewWillChangeHeight(GTExpandingTextView* view, float height)
    {
        (void)view;
        (void)height;
    }
    virtual void expandingTextViewDidChangeHeight(GTExpandingTextView* view, float height)
    {
        (void)view;
        (void)height;
    }
    virtual void expandingTextViewDidChangeSelection(GTExpandingTextView* view) { (void)view; }
    virtual std::optional<bool> expandingTextViewShouldReturn(GTExpandingTextView* view)
    {
        (void)view;
        return std::nullopt;
    }
};

// The inner text view: the top inset is always -4 and a bottom inset over 12 becomes 4.
class GTExpandingTextViewInternal final : public UITextView {
public:
    static std::shared_ptr<GTExpandingTextViewInternal> make(CGRect frame);
    void setContentOffset(CGPoint offset) override;
    void setContentInset(UIEdgeInsets insets) override;

private:
    GTExpandingTextViewInternal() = default;
};

class GTExpandingTextView final : public UIView, public UITextViewDelegate {
public:
    static std::shared_ptr<GTExpandingTextView> make(CGRect frame);

    void setMaximumNumberOfLines(unsigned lines);
    void setMinimumNumberOfLines(unsigned lines);
    unsigned maximumNumberOfLines() const { return _maximumNumberOfLines; }
    unsigned minimumNumberOfLines() const { return _minimumNumberOfLines; }
    float minimumHeight() const { return _minimumHeight; }
    float maximumHeight() const { return _maximumHeight; }

    void setText(const std::string& text);
    std::string text() const { return _internalTextView->text(); }
    void clearText();
    const std::string& placeholder() const { return _placeholder; }
    void setPlaceholder(const std::string& placeholder);
    std::shared_ptr<UIFont> font() const { return _internalTextView->font(); }
    void setFont(std::shared_ptr<UIFont> font);
    std::shared_ptr<UIColor> textColor() const { return _internalTextView->textColor(); }
    void setTextColor(std::shared_ptr<UIColor> color) { _internalTextView->setTextColor(std::move(color)); }
    NSTextAlignment textAlignment() const { return _internalTextView->textAlignment(); }
    void setTextAlignment(NSTextAlignment alignment) { _internalTextView->setTextAlignment(alignment); }
    NSRange selectedRange() const { return _internalTextView->selectedRange(); }
    void setSelectedRange(NSRange range) { _internalTextView->setSelectedRange(range); }
    UIDataDetectorTypes dataDetectorTypes() const { return _internalTextView->dataDetectorTypes(); }
    void setDataDetectorTypes(UIDataDetectorTypes types) { _internalTextView->setDataDetectorTypes(types); }
    void scrollRangeToVisible(NSRange range) { _internalTextView->scrollRangeToVisible(range); }
    bool isEditable() const { return _internalTextView->isEditable(); }
    void setEditable(bool editable) { _internalTextView->setEditable(editable); }
    UIReturnKeyType returnKeyType() const { return _internalTextView->returnKeyType(); }
    void setReturnKeyType(UIReturnKeyType type) { _internalTextView->setReturnKeyType(type); }
    bool hasText() const { return _internalTextView->hasText(); }

    // Keeps origin and width; lays the inner views out for the new size.
    void setFrame(CGRect frame) override;
    void sizeToFit();
    bool resignFirstResponder() override;
    float measureHeightOfUITextView(const UITextView& textView) const;

    bool animateHeightChange() const { return _animateHeightChange; }
    void setAnimateHeightChange(bool animate) { _animateHeightChange = animate; }
    bool forceSizeUpdate() const { return _forceSizeUpdate; }
    void setForceSizeUpdate(bool force) { _forceSizeUpdate = force; }
    const std::shared_ptr<GTExpandingTextViewInternal>& internalTextView() const { return _internalTextView; }
    const std::shared_ptr<UIImageView>& textViewBackgroundImage() const { return _textViewBackgroundImage; }
    const std::shared_ptr<UILabel>& placeholderLabel() const { return _placeholderLabel; }
    std::shared_ptr<GTExpandingTextViewDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<GTExpandingTextViewDelegate> delegate) { _delegate = std::move(delegate); }

    // The inner text view's events.
    bool textViewShouldBeginEditing(UITextView* textView) override;
    bool textViewShouldEndEditing(UITextView* textView) override;
    void textViewDidBeginEditing(UITextView* textView) override;
    void textViewDidEndEditing(UITextView* textView) override;
    bool textViewShouldChangeTextInRangeReplacementText(UITextView* textView, NSRange range, const std::string& text) override;
    void textViewDidChange(UITextView* textView) override;
    void textViewDidChangeSelection(UITextView* textView) override;
    void growDidStop();

private:
    GTExpandingTextView() = default;
    void build(CGRect frame);
    float measureLines(unsigned lines);
    void layoutInnerViews(CGSize size);

    bool _animateHeightChange { true };
    bool _forceSizeUpdate { false };
    std::shared_ptr<GTExpandingTextViewInternal> _internalTextView;
    unsigned _maximumNumberOfLines { 4 };
    unsigned _minimumNumberOfLines { 1 };
    std::weak_ptr<GTExpandingTextViewDelegate> _delegate;
    std::shared_ptr<UIImageView> _textViewBackgroundImage;
    std::string _placeholder;
    std::shared_ptr<UILabel> _placeholderLabel;
    float _minimumHeight { 0 };
    float _maximumHeight { 0 };
};
