// GTInputToolbar: a toolbar with a growing text view and a "Send" button. It grows upward with
// its text view (its bottom edge stays), enables Send only while there is text, and on a press
// hands the text to its input delegate and clears itself. The comment bars of the detail screens
// derive from it, replacing setupToolbar, drawRect and inputButtonPressed. The input delegate is
// held weakly and hears every event of the text view through the toolbar. Main thread only.
#pragma once

#include "Platform/UIKit/UIToolbar.h"
#include "Widgets/GTExpandingTextView.h"

class UIBarButtonItem;

class GTInputToolbarDelegate : public GTExpandingTextViewDelegate {
public:
    virtual void inputButtonPressed(const std::string& text) { (void)text; }
};

class GTInputToolbar : public UIToolbar, public GTExpandingTextViewDelegate {
public:
    static std::shared_ptr<GTInputToolbar> make(CGRect frame = CGRectMake(0, 0, 320, 40));

    virtual void setupToolbar();
    void drawRect(CGRect rect) override;
    // The send button's action.
    virtual void inputButtonPressed();

    const std::shared_ptr<GTExpandingTextView>& textView() const { return _textView; }
    void setTextView(std::shared_ptr<GTExpandingTextView> view) { _textView = std::move(view); }
    const std::shared_ptr<UIBarButtonItem>& inputButton() const { return _inputButton; }
    void setInputButton(std::shared_ptr<UIBarButtonItem> item) { _inputButton = std::move(item); }
    std::shared_ptr<GTInputToolbarDelegate> inputDelegate() const { return _inputDelegate.lock(); }
    void setInputDelegate(std::weak_ptr<GTInputToolbarDelegate> delegate) { _inputDelegate = std::move(delegate); }

    // From the text view.
    std::optional<bool> expandingTextViewShouldBeginEditing(GTExpandingTextView* view) override;
    std::optional<bool> expandingTextViewShouldEndEditing(GTExpandingTextView* view) override;
    void expandingTextViewDidBeginEditing(GTExpandingTextView* view) override;
    void expandingTextViewDidEndEditing(GTExpandingTextView* view) override;
    std::optional<bool> expandingTextViewShouldChangeTextInRangeReplacementText(
        GTExpandingTextView* view, NSRange range, const std::string& text) override;
    void expandingTextViewDidChange(GTExpandingTextView* view) override;
    void expandingTextViewWillChangeHeight(GTExpandingTextView* view, float height) override;
    void expandingTextViewDidChangeHeight(GTExpandingTextView* view, float height) override;
    void expandingTextViewDidChangeSelection(GTExpandingTextView* view) override;
    std::optional<bool> expandingTextViewShouldReturn(GTExpandingTextView* view) override;

protected:
    GTInputToolbar() = default;
    void initWithFrame(CGRect frame) override;

private:
    std::shared_ptr<GTExpandingTextView> _textView;
    std::shared_ptr<UIBarButtonItem> _inputButton;
    std::weak_ptr<GTInputToolbarDelegate> _inputDelegate;
};
