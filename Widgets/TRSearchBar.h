// TRSearchBar: the search field of a table screen (the contacts directory). It heads the table,
// offers one text field with a cancel button, darkens the table with a tappable mask while the
// user is about to type, and tells its delegate each time the user changes the text, before the
// table reloads. Modes (inactive, ready, active) are the layouts the last mode change set; all
// frames are fixed for a 320-point bar. Delegate, controller and table are weak. Main thread only.
#pragma once

#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIView.h"

class TRSearchBar;
class UIButton;
class UIImageView;
class UITableView;
class UIViewController;

class TRSearchBarDelegate {
public:
    virtual ~TRSearchBarDelegate() = default;
    virtual void trSearchBarWillBeginEditing(TRSearchBar* bar) { (void)bar; }
    virtual void trSearchBarWillEndEditing(TRSearchBar* bar) { (void)bar; }
    virtual void trSearchBarTextDidChange(TRSearchBar* bar, std::string text)
    {
        (void)bar;
        (void)text;
    }
};

class TRSearchBar final : public UIView, public UITextFieldDelegate {
public:
    static std::shared_ptr<TRSearchBar> initWitTableView(
        const std::shared_ptr<UITableView>& tableView, const std::shared_ptr<UIViewController>& controller);
    static std::shared_ptr<TRSearchBar> make(
        CGRect frame, const std::shared_ptr<UITableView>& tableView, const std::shared_ptr<UIViewController>& controller);
    ~TRSearchBar() override;

    bool isSearching() const;
    void cancel(Object* sender);
    void activeMode();
    void readyMode();
    void inactiveMode();
    void showMaskView();
    void hideMaskView();

    void textFieldDidBeginEditing(UITextField* textField) override;
    void textFieldDidEndEditing(UITextField* textField) override;
    bool textFieldShouldReturn(UITextField* textField) override;
    void textFieldDidChange();

    const std::shared_ptr<UIImageView>& backgroundImageView() const { return _backgroundImageView; }
    const std::shared_ptr<UITextField>& textField() const { return _textField; }
    const std::shared_ptr<UIButton>& cancelButton() const { return _cancelButton; }
    const std::shared_ptr<UIView>& maskView() const { return _maskView; }
    std::shared_ptr<TRSearchBarDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRSearchBarDelegate> delegate) { _delegate = std::move(delegate); }
    std::shared_ptr<UIViewController> controller() const { return _controller.lock(); }
    std::shared_ptr<UITableView> tableView() const { return _tableView.lock(); }

private:
    TRSearchBar() = default;
    void setupBackground();
    void setupMaskView();
    void setupTextField();
    void setupButton();
    void setupView();
    void animate(const std::function<void()>& body);

    std::shared_ptr<UIImageView> _backgroundImageView;
    std::shared_ptr<UITextField> _textField;
    std::shared_ptr<UIButton> _cancelButton;
    std::weak_ptr<TRSearchBarDelegate> _delegate;
    std::shared_ptr<UIView> _maskView;
    std::weak_ptr<UIViewController> _controller;
    std::weak_ptr<UITableView> _tableView;
};
