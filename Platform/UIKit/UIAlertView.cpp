#include "Platform/UIKit/UIAlertView.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"

#include <algorithm>

namespace {
std::vector<std::shared_ptr<UIAlertView>>& alertLog()
{
    static std::vector<std::shared_ptr<UIAlertView>> log;
    return log;
}
std::vector<std::weak_ptr<UIAlertView>>& shownAlerts()
{
    static std::vector<std::weak_ptr<UIAlertView>> shown;
    return shown;
}
}

std::shared_ptr<UIAlertView> UIAlertView::make(std::string title, std::string message, std::weak_ptr<UIAlertViewDelegate> delegate,
    std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles)
{
    auto alert = std::shared_ptr<UIAlertView>(new UIAlertView());
    alert->initWithFrame(CGRectZero);
    alert->_title = std::move(title);
    alert->_message = std::move(message);
    alert->_delegate = std::move(delegate);
    if (!cancelButtonTitle.empty()) {
        alert->_cancelButtonIndex = 0;
        alert->_buttons.push_back(std::move(cancelButtonTitle));
    }
    for (auto& other : otherButtonTitles)
        alert->_buttons.push_back(std::move(other));
    return alert;
}

long UIAlertView::addButtonWithTitle(const std::string& title)
{
    _buttons.push_back(title);
    return long(_buttons.size()) - 1;
}

std::string UIAlertView::buttonTitleAtIndex(long index) const
{
    return index >= 0 && index < long(_buttons.size()) ? _buttons[size_t(index)] : "";
}

long UIAlertView::indexOfButtonWithTitle(const std::string& title) const
{
    auto it = std::find(_buttons.begin(), _buttons.end(), title);
    return it == _buttons.end() ? -1 : long(it - _buttons.begin());
}

void UIAlertView::buildViews()
{
    for (auto subview : std::vector(subviews()))
        subview->removeFromSuperview();
    CGRect screen = window() ? window()->bounds() : CGRectMake(0, 0, 320, 568);
    setFrame(screen);
    setBackgroundColor(UIColor::colorWithWhite(0, 0.4));
    CGFloat width = 270;
    auto panel = UIView::make(CGRectMake(0, 0, width, 100));
    panel->setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
    panel->layer()->setCornerRadius(7);
    panel->setClipsToBounds(true);
    CGFloat y = 20;
    auto addLabel = [&](const std::string& text, std::shared_ptr<UIFont> font) {
        if (text.empty())
            return;
        auto label = UILabel::make(CGRectMake(16, y, width - 32, 0));
        label->setText(text);
        label->setFont(font);
        label->setNumberOfLines(0);
        label->setTextAlignment(NSTextAlignmentCenter);
        CGSize size = label->sizeThatFits({ width - 32, 0 });
        label->setFrame(CGRectMake(16, y, width - 32, size.height));
        panel->addSubview(label);
        y += size.height + 6;
    };
    addLabel(_title, UIFont::boldSystemFontOfSize(17));
    addLabel(_message, UIFont::systemFontOfSize(13));
    y += 10;
    // Two buttons sit side by side; more are stacked.
    bool sideBySide = _buttons.size() == 2;
    std::weak_ptr<UIAlertView> weak = std::static_pointer_cast<UIAlertView>(sharedView());
    for (size_t i = 0; i < _buttons.size(); ++i) {
        auto button = UIButton::buttonWithType(UIButtonTypeSystem);
        button->setTitle(_buttons[i], UIControlStateNormal);
        button->titleLabel()->setFont(long(i) == _cancelButtonIndex ? UIFont::boldSystemFontOfSize(17) : UIFont::systemFontOfSize(17));
        CGRect f = sideBySide ? CGRectMake(i * width / 2, y, width / 2, 44) : CGRectMake(0, y + 44 * i, width, 44);
        button->setFrame(f);
        long index = long(i);
        button->addAction(UITargetAction::makeBlock("alertButton", [weak, index](Object*) {
            if (auto alert = weak.lock())
                alert->tapButtonAtIndex(index);
        }),
            UIControlEventTouchUpInside);
        panel->addSubview(button);
    }
    y += sideBySide ? 44 : 44 * _buttons.size();
    panel->setFrame(CGRectMake((screen.size.width - width) / 2, (screen.size.height - y) / 2, width, y));
    addSubview(panel);
    _panel = panel;
}

void UIAlertView::show()
{
    // A reply's alert waits for its screen to be in front (or goes with the screen).
    if (auto* owner = UIAlertOwnerScope::current();
        owner && (owner->isCovered() || owner->hasLeftItsContainer())) {
        auto self = std::static_pointer_cast<UIAlertView>(sharedView());
        owner->performWhenInFront([self] {
            UIAlertOwnerScope none(nullptr);
            self->show();
        });
        return;
    }
    auto window = UIApplication::sharedApplication()->keyWindow();
    auto self = std::static_pointer_cast<UIAlertView>(sharedView());
    alertLog().push_back(self);
    shownAlerts().push_back(self);
    _visible = true;
    if (window) {
        window->addSubview(self);
        buildViews();
        setNeedsLayout();
    }
}

void UIAlertView::dismissWithClickedButtonIndex(long buttonIndex, bool)
{
    if (!_visible)
        return;
    auto self = std::static_pointer_cast<UIAlertView>(sharedView());
    auto delegate = _delegate.lock();
    if (delegate)
        delegate->alertViewWillDismissWithButtonIndex(this, buttonIndex);
    _visible = false;
    removeFromSuperview();
    std::erase_if(shownAlerts(), [this](auto& w) { return w.expired() || w.lock().get() == this; });
    if (delegate)
        delegate->alertViewDidDismissWithButtonIndex(this, buttonIndex);
}

void UIAlertView::tapButtonAtIndex(long buttonIndex)
{
    if (!_visible || buttonIndex < 0 || buttonIndex >= long(_buttons.size()))
        return;
    auto self = sharedView();
    if (auto delegate = _delegate.lock())
        delegate->alertViewClickedButtonAtIndex(this, buttonIndex);
    if (_handler)
        _handler(buttonIndex);
    dismissWithClickedButtonIndex(buttonIndex, true);
}

std::vector<std::shared_ptr<UIAlertView>> UIAlertView::visibleAlerts()
{
    std::vector<std::shared_ptr<UIAlertView>> result;
    for (auto& weak : shownAlerts())
        if (auto alert = weak.lock(); alert && alert->_visible)
            result.push_back(alert);
    return result;
}

const std::vector<std::shared_ptr<UIAlertView>>& UIAlertView::log() { return alertLog(); }

void UIAlertView::clearLog()
{
    alertLog().clear();
    shownAlerts().clear();
}

void UIAlertView::drawRect(CGRect) { }
