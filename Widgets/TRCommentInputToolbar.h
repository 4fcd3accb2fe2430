// The comment bars of the detail screens, both growing-text toolbars (GTInputToolbar).
//
// TRInfoCommentInputToolbar: a growing text field with the keyboard's Send key and a phone button
// at the right that calls the author of the comment being answered. Its Send button is made as the
// base expects but never shown; comments go out through the text view's return key (the input
// delegate's expandingTextViewShouldReturn). The bar holds the reply state the screen sets: the
// answered member's id and phone number.
//
// TRHelpCommentInputToolbar: a variant with a visible Send button and a drawn background; no
// screen uses it. Its Send hands the text to the delegate and keeps it.
//
// Delegates are held weakly. Main thread only.
#pragma once

#include "Widgets/GTInputToolbar.h"

#include <optional>
#include <string>

class TRInfoCommentInputToolbar;
class TRHelpCommentInputToolbar;

class TRInfoCommentIntputToolbarDelegate : public GTInputToolbarDelegate {
public:
    virtual void trInfoCommentInputToolbarSendText(TRInfoCommentInputToolbar* toolbar, const std::string& text) = 0;
    virtual void trInfoCommentInputToolbarDidTriggerPhone(TRInfoCommentInputToolbar* toolbar) = 0;
};

class TRInfoCommentInputToolbar : public GTInputToolbar {
public:
    static constexpr CGFloat kTextViewWidth = 250;
    static constexpr CGFloat kButtonBottomMargin = 7;

    static std::shared_ptr<TRInfoCommentInputToolbar> make(CGRect frame = CGRectMake(0, 0, 320, 40));

    void setupToolbar() override;
    void drawRect(CGRect rect) override;
    // The phone button's action (and the hidden Send button's).
    void inputButtonPressed() override;

    const std::optional<std::string>& commentedUserID() const { return _commentedUserID; }
    void setCommentedUserID(std::optional<std::string> id) { _commentedUserID = std::move(id); }
    const std::optional<std::string>& phoneNumber() const { return _phoneNumber; }
    void setPhoneNumber(std::optional<std::string> number) { _phoneNumber = std::move(number); }
    const std::shared_ptr<UIBarButtonItem>& shareButton() const { return _shareButton; }
    void setShareButton(std::shared_ptr<UIBarButtonItem> item) { _shareButton = std::move(item); }
    std::shared_ptr<TRInfoCommentIntputToolbarDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRInfoCommentIntputToolbarDelegate> delegate) { _delegate = std::move(delegate); }

protected:
    TRInfoCommentInputToolbar() = default;

private:
    std::optional<std::string> _commentedUserID;
    std::optional<std::string> _phoneNumber;
    std::shared_ptr<UIBarButtonItem> _shareButton;
    std::weak_ptr<TRInfoCommentIntputToolbarDelegate> _delegate;
};

class TRHelpCommentIntputToolbarDelegate : public GTInputToolbarDelegate {
public:
    virtual void trHelpCommentInputToolbarSendText(TRHelpCommentInputToolbar* toolbar, const std::string& text) = 0;
};

class TRHelpCommentInputToolbar : public GTInputToolbar {
public:
    static constexpr CGFloat kTextViewInset = 84;

    static std::shared_ptr<TRHelpCommentInputToolbar> make(CGRect frame = CGRectMake(0, 0, 320, 40));

    void setupToolbar() override;
    void drawRect(CGRect rect) override;
    void inputButtonPressed() override;

    std::shared_ptr<TRHelpCommentIntputToolbarDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRHelpCommentIntputToolbarDelegate> delegate) { _delegate = std::move(delegate); }

protected:
    TRHelpCommentInputToolbar() = default;

private:
    std::weak_ptr<TRHelpCommentIntputToolbarDelegate> _delegate;
};
