/*
 * Moves first-responder status within a window and hands touches and edit actions up the chain.
 * The window holds the current first responder; a new one has it resign, takes its place, runs its
 * own hook and then updates the keyboard. Touches, copy and paste that reach a responder with no
 * next one are dropped.
 */
#include "Platform/UIKit/UIResponder.h"

#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIWindow.h"

bool UIResponder::isFirstResponder() const
{
    UIWindow* window = responderWindow();
    return window && window->firstResponder().get() == this;
}

bool UIResponder::becomeFirstResponder()
{
    if (isFirstResponder())
        return true;
    if (!canBecomeFirstResponder())
        return false;
    UIWindow* window = responderWindow();
    if (!window)
        return false;
    // These references keep the responder and the window alive while the outgoing responder and
    // the hooks run.
    auto self = std::static_pointer_cast<UIResponder>(shared_from_this());
    auto keepWindow = window->sharedView();
    if (auto current = window->firstResponder()) {
        // Moving between inputs keeps the keyboard up: only the new responder's frame is posted.
        window->_switching = true;
        bool resigned = current->resignFirstResponder();
        window->_switching = false;
        if (!resigned)
            return false;
    }
    window->setFirstResponder(self);
    didBecomeFirstResponder();
    UIKeyboard::shared().update(window);
    return true;
}

bool UIResponder::resignFirstResponder()
{
    // Not being first counts as success; this also covers a responder in no window.
    if (!isFirstResponder())
        return true;
    if (!canResignFirstResponder())
        return false;
    UIWindow* window = responderWindow();
    auto self = shared_from_this();
    // Cleared before the hook runs, so isFirstResponder() is already false inside it.
    window->setFirstResponder(nullptr);
    didResignFirstResponder();
    // During a switch, becomeFirstResponder() updates the keyboard itself, after the new responder
    // is set.
    if (!window->_switching)
        UIKeyboard::shared().update(window);
    return true;
}

void UIResponder::touchesBegan(const UITouchSet& touches, UIEvent* event)
{
    if (auto* next = nextResponder())
        next->touchesBegan(touches, event);
}

void UIResponder::touchesMoved(const UITouchSet& touches, UIEvent* event)
{
    if (auto* next = nextResponder())
        next->touchesMoved(touches, event);
}

void UIResponder::touchesEnded(const UITouchSet& touches, UIEvent* event)
{
    if (auto* next = nextResponder())
        next->touchesEnded(touches, event);
}

void UIResponder::touchesCancelled(const UITouchSet& touches, UIEvent* event)
{
    if (auto* next = nextResponder())
        next->touchesCancelled(touches, event);
}

bool UIResponder::canPerformAction(const std::string& action, Object* sender) const
{
    auto* next = nextResponder();
    // The end of the chain answers false.
    return next ? next->canPerformAction(action, sender) : false;
}

void UIResponder::copy(Object* sender)
{
    if (auto* next = nextResponder())
        next->copy(sender);
}

void UIResponder::paste(Object* sender)
{
    if (auto* next = nextResponder())
        next->paste(sender);
}
