// UIAlertView: a modal alert with a title, a message and buttons (the cancel button first, then
// the others). Showing it records it in a log tests can read and puts its view over the key
// window; tapping a button tells the delegate and dismisses it. Shown inside a UIAlertOwnerScope
// whose screen is covered, it waits until that screen is in front again (and is dropped if the
// screen leaves first). Main thread only.
#pragma once

#include "Platform/UIKit/UIView.h"

#include <functional>
#include <string>
#include <vector>

class UIAlertView;

class UIAlertViewDelegate {
public:
    virtual ~UIAlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(UIAlertView* alertView, long buttonIndex) { (void)alertView; (void)buttonIndex; }
    virtual void alertViewWillDismissWithButtonIndex(UIAlertView* alertView, long buttonIndex) { (void)alertView; (void)buttonIndex; }
    virtual void alertViewDidDismissWithButtonIndex(UIAlertView* alertView, long buttonIndex) { (void)alertView; (void)buttonIndex; }
    virtual void alertViewCancel(UIAlertView* alertView) { (void)alertView; }
};

class UIAlertView final : public UIView {
public:
    static std::shared_ptr<UIAlertView> make(std::string title, std::string message, std::weak_ptr<UIAlertViewDelegate> delegate,
        std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles = {});

    const std::string& title() const { return _title; }
    const std::string& message() const { return _message; }
    void setMessage(std::string message) { _message = std::move(message); }
    long addButtonWithTitle(const std::string& title);
    long numberOfButtons() const { return long(_buttons.size()); }
    std::string buttonTitleAtIndex(long index) const;
    long cancelButtonIndex() const { return _cancelButtonIndex; }
    long firstOtherButtonIndex() const { return _cancelButtonIndex == 0 ? (_buttons.size() > 1 ? 1 : -1) : (_buttons.empty() ? -1 : 0); }
    long indexOfButtonWithTitle(const std::string& title) const;
    void setDelegate(std::weak_ptr<UIAlertViewDelegate> delegate) { _delegate = std::move(delegate); }
    // A block run with the tapped index, for code without a delegate object.
    void setHandler(std::function<void(long buttonIndex)> handler) { _handler = std::move(handler); }
    bool isVisible() const { return _visible; }

    void show();
    void dismissWithClickedButtonIndex(long buttonIndex, bool animated);
    // What a tap on the button does.
    void tapButtonAtIndex(long buttonIndex);

    // Alerts on screen now (oldest first), and every alert shown since the last clearLog.
    static std::vector<std::shared_ptr<UIAlertView>> visibleAlerts();
    static const std::vector<std::shared_ptr<UIAlertView>>& log();
    static void clearLog();

    void drawRect(CGRect rect) override;
    void layoutSubviews() override;
    // The panel with the title, message and buttons (for tests: it stays inside the window).
    std::shared_ptr<UIView> panel() const { return _panel; }
    // The buttons in index order.
    const std::vector<std::shared_ptr<class UIButton>>& buttonViews() const { return _buttonViews; }

private:
    static constexpr CGFloat kPanelWidth = 270;
    // Room kept free above and below the panel, and the least text shown above fixed buttons.
    static constexpr CGFloat kPanelMargin = 20;
    static constexpr CGFloat kLeastTextHeight = 60;
    UIAlertView() = default;
    void buildViews();

    std::string _title;
    std::string _message;
    std::vector<std::string> _buttons;
    long _cancelButtonIndex { -1 };
    std::weak_ptr<UIAlertViewDelegate> _delegate;
    std::function<void(long)> _handler;
    bool _visible { false };
    std::shared_ptr<UIView> _panel;
    std::shared_ptr<class UIScrollView> _text;
    std::vector<std::shared_ptr<class UIButton>> _buttonViews;
    CGFloat _textHeight { 0 };
    CGFloat _buttonsHeight { 0 };
};
