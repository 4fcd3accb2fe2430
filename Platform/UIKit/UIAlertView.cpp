/*
 * Builds, shows and dismisses modal alerts, keeping a log of those shown and a weak list of those
 * still up. Showing either waits for the owning screen to come to the front or puts a dimming view
 * over the key window, builds the panel in it and animates it in. Layout then decides, from the
 * heights measured while building, whether the text alone scrolls or the buttons scroll with it. A
 * tap passes through the delegate and the handler before the dismissal, which tells the delegate
 * once before and once after the view is removed.
 */
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIStandInView.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"

#include <algorithm>

namespace {
// Owns its alerts, so a dismissed one can still be read until clearLog.
std::vector<std::shared_ptr<UIAlertView>>& alertLog()
{
    static std::vector<std::shared_ptr<UIAlertView>> log;
    return log;
}
// Weak, in the order of showing; being listed here does not keep an alert alive.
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
        // The cancel button, when there is one, takes index 0 and moves the others up by one;
        // without it the index stays -1 and the others start at 0.
        alert->_cancelButtonIndex = 0;
        alert->_buttons.push_back(std::move(cancelButtonTitle));
    }
    for (auto& other : otherButtonTitles)
        alert->_buttons.push_back(std::move(other));
    return alert;
}

long UIAlertView::addButtonWithTitle(const std::string& title)
{
    // Goes at the end, so indices already handed out stay valid. Button views are made in show, so
    // a title added after that has no view.
    _buttons.push_back(title);
    return long(_buttons.size()) - 1;
}

std::string UIAlertView::buttonTitleAtIndex(long index) const
{
    return index >= 0 && index < long(_buttons.size()) ? _buttons[size_t(index)] : "";
}

long UIAlertView::indexOfButtonWithTitle(const std::string& title) const
{
    // With equal titles the first one's index is returned.
    auto it = std::find(_buttons.begin(), _buttons.end(), title);
    return it == _buttons.end() ? -1 : long(it - _buttons.begin());
}

// The panel's parts are made once a show; where they go follows the window (layoutSubviews), so a
// turn lays the alert out again. Title and message scroll when they do not fit, so the buttons stay
// on screen whatever the message; when even the buttons do not fit beside a few lines of text,
// everything scrolls together.
void UIAlertView::buildViews()
{
    // Walks a copy, because removing a subview changes the view's own list. Clearing first lets an
    // alert be shown again without a second panel.
    for (auto subview : std::vector(subviews()))
        subview->removeFromSuperview();
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setBackgroundColor(UIColor::colorWithWhite(0, 0.4));
    auto panel = UIView::make(CGRectMake(0, 0, kPanelWidth, 100));
    panel->setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
    panel->layer()->setCornerRadius(7);
    panel->setClipsToBounds(true);
    auto text = UIScrollView::make(CGRectMake(0, 0, kPanelWidth, 0));
    text->setShowsHorizontalScrollIndicator(false);
    // Running top of the next label. A title 20 high and a message 32 high take it from 20 to 46
    // to 84, and _textHeight becomes 94; an empty line takes no room.
    CGFloat y = 20;
    auto addLabel = [&](const std::string& line, std::shared_ptr<UIFont> font) {
        if (line.empty())
            return;
        auto label = UILabel::make(CGRectMake(16, y, kPanelWidth - 32, 0));
        label->setText(line);
        label->setFont(font);
        label->setNumberOfLines(0);
        label->setTextAlignment(NSTextAlignmentCenter);
        // With no limit on lines, the height is measured at the fixed width of 238, so long text
        // wraps and makes the label taller.
        CGSize size = label->sizeThatFits({ kPanelWidth - 32, 0 });
        label->setFrame(CGRectMake(16, y, kPanelWidth - 32, size.height));
        text->addSubview(label);
        y += size.height + 6;
    };
    addLabel(_title, UIFont::boldSystemFontOfSize(17));
    addLabel(_message, UIFont::systemFontOfSize(13));
    _textHeight = y + 10;
    panel->addSubview(text);
    // Two buttons sit side by side; more are stacked.
    bool sideBySide = _buttons.size() == 2;
    // The alert owns the buttons and they own their blocks; a strong pointer in a block would
    // close the circle and keep the alert alive for good.
    std::weak_ptr<UIAlertView> weak = std::static_pointer_cast<UIAlertView>(sharedView());
    _buttonViews.clear();
    for (size_t i = 0; i < _buttons.size(); ++i) {
        auto button = UIButton::buttonWithType(UIButtonTypeSystem);
        button->setTitle(_buttons[i], UIControlStateNormal);
        button->titleLabel()->setFont(long(i) == _cancelButtonIndex ? UIFont::boldSystemFontOfSize(17) : UIFont::systemFontOfSize(17));
        // Only x, width and height last: 0 and 135 as the left edges of a pair, or the full 270
        // for a stacked button. layoutSubviews sets y again.
        button->setFrame(sideBySide ? CGRectMake(i * kPanelWidth / 2, 0, kPanelWidth / 2, 44) : CGRectMake(0, 44 * i, kPanelWidth, 44));
        long index = long(i);
        button->addAction(UITargetAction::makeBlock("alertButton", [weak, index](Object*) {
            if (auto alert = weak.lock())
                alert->tapButtonAtIndex(index);
        }),
            UIControlEventTouchUpInside);
        _buttonViews.push_back(button);
    }
    _buttonsHeight = sideBySide ? 44 : 44 * CGFloat(_buttons.size());
    addSubview(panel);
    _panel = panel;
    _text = text;
}

void UIAlertView::layoutSubviews()
{
    UIView::layoutSubviews();
    // A layout pass can come before the first show, when there are no parts to place.
    if (!_panel || !_text)
        return;
    CGRect screen = bounds();
    CGFloat room = std::max<CGFloat>(0, screen.size.height - 2 * kPanelMargin);
    CGFloat natural = _textHeight + _buttonsHeight;
    CGFloat height = std::min(natural, room);
    // The buttons stay below the scrolling text while a few lines of it still show; else they
    // scroll with it.
    bool buttonsScroll = natural > room && _buttonsHeight > room - kLeastTextHeight;
    // With a window 320 high the room is 280. Text of 400 and one row of 44 leave 236 for the
    // text, which scrolls above fixed buttons; six stacked buttons need 264, more than 280 - 60,
    // so the text view takes all 280 and scrolls everything.
    CGFloat textHeight = buttonsScroll ? height : height - _buttonsHeight;
    _text->setFrame(CGRectMake(0, 0, kPanelWidth, textHeight));
    _text->setContentSize({ kPanelWidth, buttonsScroll ? natural : _textHeight });
    // A turn can change the answer, so the buttons may have to move between the panel and the
    // scroll view. The check on the superview below spares those already in the right one.
    auto host = buttonsScroll ? std::static_pointer_cast<UIView>(_text) : _panel;
    CGFloat top = buttonsScroll ? _textHeight : textHeight;
    for (size_t i = 0; i < _buttonViews.size(); ++i) {
        auto& button = _buttonViews[i];
        CGRect f = button->frame();
        f.origin.y = top + (_buttonViews.size() == 2 ? 0 : 44 * CGFloat(i));
        button->setFrame(f);
        if (button->superview() != host)
            host->addSubview(button);
    }
    _panel->setFrame(CGRectMake((screen.size.width - kPanelWidth) / 2, (screen.size.height - height) / 2, kPanelWidth, height));
}

// How long an alert or a sheet takes to come and go on screen.
static constexpr double kAlertFadeSeconds = 0.2;

// What leaves the window at once fades out on screen.
static void fadeOutOnScreen(UIView& view)
{
    // Has to run before the view is removed: without a window there is nothing to fade.
    UIWindow* window = view.window();
    if (!window)
        return;
    auto standIn = UIStandInView::standIn(view.sharedView(), window->sharedView(), &view, kAlertFadeSeconds);
    UIView::animateWithDuration(kAlertFadeSeconds, [&] { standIn->setAlpha(0); });
}

void UIAlertView::show()
{
    // A reply's alert waits for its screen to be in front (or goes with the screen).
    if (auto* owner = UIAlertOwnerScope::current();
        owner && (owner->isCovered() || owner->hasLeftItsContainer())) {
        // The waiting block owns the alert, since the caller may let go of it meanwhile. Until the
        // block runs, the alert is neither logged nor visible.
        auto self = std::static_pointer_cast<UIAlertView>(sharedView());
        owner->performWhenInFront([self] {
            // Clears the current owner for this call, so the alert is shown now and not put off
            // again.
            UIAlertOwnerScope none(nullptr);
            self->show();
        });
        return;
    }
    auto window = UIApplication::sharedApplication()->keyWindow();
    auto self = std::static_pointer_cast<UIAlertView>(sharedView());
    // Logged and marked visible even without a key window; only the views and the animation need
    // one.
    alertLog().push_back(self);
    shownAlerts().push_back(self);
    _visible = true;
    if (window) {
        setFrame(window->bounds());
        window->addSubview(self);
        // The frame comes first because layout reads the bounds, and layout is forced here so that
        // the panel is in place before it is scaled.
        buildViews();
        setNeedsLayout();
        layoutIfNeeded();
        // On screen it comes in as the platform's does: the dimming fades in, the panel settles
        // from a little larger.
        auto panel = _panel;
        // The starting values must be set without animation; the block after it then animates from
        // them to the resting state.
        UIView::performWithoutAnimation([&] {
            setAlpha(0);
            panel->setTransform(CGAffineTransformMakeScale(1.2, 1.2));
        });
        UIView::animateWithDuration(kAlertFadeSeconds, [&] {
            setAlpha(1);
            panel->setTransform(CGAffineTransformIdentity);
        });
    }
}

void UIAlertView::dismissWithClickedButtonIndex(long buttonIndex, bool)
{
    if (!_visible)
        return;
    // Removal may release the last owner, and the delegate is still told afterwards, so the alert
    // holds on to itself until the end.
    auto self = std::static_pointer_cast<UIAlertView>(sharedView());
    auto delegate = _delegate.lock();
    if (delegate)
        delegate->alertViewWillDismissWithButtonIndex(this, buttonIndex);
    // Cleared between the two delegate calls: the first still sees a visible alert, and a
    // dismissal from the second returns at the guard.
    _visible = false;
    fadeOutOnScreen(*this);
    removeFromSuperview();
    std::erase_if(shownAlerts(), [this](auto& w) { return w.expired() || w.lock().get() == this; });
    if (delegate)
        delegate->alertViewDidDismissWithButtonIndex(this, buttonIndex);
}

void UIAlertView::tapButtonAtIndex(long buttonIndex)
{
    if (!_visible || buttonIndex < 0 || buttonIndex >= long(_buttons.size()))
        return;
    // Keeps the alert alive through the callbacks. If one of them dismisses it, the call at the
    // end does nothing, as the alert is no longer visible.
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
    // An alert still on screen stays there but is no longer listed by visibleAlerts.
    shownAlerts().clear();
}

// Nothing to draw: the dimming is the background colour and the rest is subviews.
void UIAlertView::drawRect(CGRect) { }
