/*
 * Keeps one shared keyboard state in step with a window's first responder and announces the
 * changes. update() compares what the responder wants with the stored visibility, frame and
 * responder, then either rebuilds the host view and slides it up, slides it away, or does nothing.
 * The stored state is changed before the will-notifications are posted, and the did-notifications
 * check it again when their delay is over.
 */
#include "Platform/UIKit/UIKeyboard.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIStandInView.h"
#include "Platform/UIKit/UIWindow.h"

UIKeyboard& UIKeyboard::shared()
{
    // Never deleted, so it stays usable while other static objects are being destroyed.
    static auto* keyboard = new UIKeyboard();
    return *keyboard;
}

void UIKeyboard::post(const std::string& name, CGRect begin, CGRect end)
{
    Value info = Value::makeDictionary({
        { UIKeyboardFrameBeginUserInfoKey, NSStringFromCGRect(begin) },
        { UIKeyboardFrameEndUserInfoKey, NSStringFromCGRect(end) },
        { UIKeyboardAnimationDurationUserInfoKey, animationDuration },
        { UIKeyboardAnimationCurveUserInfoKey, animationCurve },
    });
    NSNotificationCenter::defaultCenter()->postNotificationName(name, nullptr, info);
}

void UIKeyboard::update(UIWindow* window)
{
    CGRect screen = UIScreen::mainScreen()->bounds();
    // No window counts as no responder, so update(nullptr) hides a visible keyboard.
    auto responder = window ? window->firstResponder() : nullptr;
    if (responder && responder->wantsKeyboard()) {
        auto input = responder->inputView();
        auto accessory = responder->inputAccessoryView();
        CGFloat inputHeight = input ? input->frame().size.height : height;
        CGFloat accessoryHeight = accessory ? accessory->frame().size.height : 0;
        CGFloat total = inputHeight + accessoryHeight;
        bool keysHidden = _hardware && !input;
        // On an 800-point-high screen with a 44-point accessory and no inputView, the frame is 260
        // high at y 540. With a hardware keyboard it is still 260 high but starts at y 756,
        // leaving the keys' part below the screen.
        CGRect end = CGRectMake(0, screen.size.height - (keysHidden ? accessoryHeight : total), screen.size.width, total);
        // Nothing changed, so nothing is posted again. A new responder with an equal frame still
        // goes on, since its input and accessory views may be different ones.
        if (_visible && end == _frame && _shownFor == responder.get())
            return;
        CGRect begin = _visible ? _frame : CGRectMake(0, screen.size.height, screen.size.width, total);
        if (_host)
            _host->removeFromSuperview();
        // The host covers only the visible part, while the notifications carry the full height in
        // `end`.
        CGRect shown = keysHidden ? CGRectMake(0, screen.size.height - accessoryHeight, screen.size.width, accessoryHeight) : end;
        _host = UIView::make(window->convertRectFromView(shown, nullptr));
        auto risen = _host;
        if (accessory) {
            accessory->setFrame(CGRectMake(0, 0, screen.size.width, accessoryHeight));
            _host->addSubview(accessory);
        }
        if (input) {
            input->setFrame(CGRectMake(0, accessoryHeight, screen.size.width, inputHeight));
            _host->addSubview(input);
        } else if (!keysHidden) {
            auto keys = UIView::make(CGRectMake(0, accessoryHeight, screen.size.width, inputHeight));
            keys->setBackgroundColor(UIColor::colorWithRed(0.82, 0.84, 0.86, 1));
            keys->setAccessibilityLabel("Keyboard");
            _host->addSubview(keys);
        }
        window->addSubview(_host);
        // It rises from where it was (below the screen when hidden) with the notification's
        // duration and curve.
        CGRect from = window->convertRectFromView(begin, nullptr);
        if (from != _host->frame()) {
            CGPoint center = _host->center();
            // The host already has its final frame. It is moved to the starting position without
            // animation, then animated back to its own centre; rising from y 800 to y 540 means a
            // first shift of 260 down.
            UIView::performWithoutAnimation([&] { _host->setCenter({ center.x, center.y + from.origin.y - _host->frame().origin.y }); });
            UIView::animateWithCurve(animationDuration, 0, 0, UIView::curveForAnimationCurve(animationCurve), [&] { risen->setCenter(center); });
        }
        // Set before posting, so that observers read the new state and an update() made from one
        // of them for the same responder and frame returns early.
        _visible = true;
        _frame = end;
        _shownFor = responder.get();
        post(UIKeyboardWillChangeFrameNotification, begin, end);
        post(UIKeyboardWillShowNotification, begin, end);
        UIView::runAfterAnimation(animationDuration, [this, begin, end] {
            // If the keyboard was hidden or given another frame in the meantime, this did-show is
            // out of date and is dropped.
            if (_visible && _frame == end)
                post(UIKeyboardDidShowNotification, begin, end);
        });
        return;
    }
    if (!_visible)
        return;
    CGRect begin = _frame;
    // The height is kept; only the origin moves, to just below the screen.
    CGRect end = CGRectMake(0, screen.size.height, screen.size.width, _frame.size.height);
    if (_host) {
        // Fetched before the removal, because afterwards the host no longer belongs to a window.
        auto window = _host->window() ? _host->window()->sharedView() : nullptr;
        _host->removeFromSuperview();
        // On screen it goes down the way it came.
        if (window) {
            auto standIn = UIStandInView::standIn(_host, window, window->subviews().empty() ? nullptr : window->subviews().back().get(), animationDuration);
            CGPoint center = standIn->center();
            UIView::animateWithCurve(animationDuration, 0, 0, UIView::curveForAnimationCurve(animationCurve),
                [&] { standIn->setCenter({ center.x, center.y + end.origin.y - begin.origin.y }); });
        }
        _host = nullptr;
    }
    _visible = false;
    _shownFor = nullptr;
    _frame = end;
    post(UIKeyboardWillChangeFrameNotification, begin, end);
    post(UIKeyboardWillHideNotification, begin, end);
    UIView::runAfterAnimation(animationDuration, [this, begin, end] {
        // Dropped if the keyboard came up again during the slide.
        if (!_visible)
            post(UIKeyboardDidHideNotification, begin, end);
    });
}

void UIKeyboard::reset()
{
    // The hardware keyboard setting is kept across a reset.
    if (_host)
        _host->removeFromSuperview();
    _host = nullptr;
    _visible = false;
    _shownFor = nullptr;
    _frame = CGRectZero;
}
