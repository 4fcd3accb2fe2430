// UIResponder: the responder chain. Touches not handled by a responder go to its next responder;
// the first responder of a window receives typing and edit actions (copy, paste). Main thread only.
#pragma once

#include "Platform/Foundation/Object.h"

#include <memory>
#include <string>
#include <vector>

class UITouch;
class UIEvent;
class UIView;
class UIWindow;

using UITouchSet = std::vector<std::shared_ptr<UITouch>>;

class UIResponder : public Object {
public:
    virtual UIResponder* nextResponder() const { return nullptr; }

    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    // Makes this the first responder of its window; false when it may not, or is in no window.
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;

    virtual void touchesBegan(const UITouchSet& touches, UIEvent* event);
    virtual void touchesMoved(const UITouchSet& touches, UIEvent* event);
    virtual void touchesEnded(const UITouchSet& touches, UIEvent* event);
    virtual void touchesCancelled(const UITouchSet& touches, UIEvent* event);

    // Edit actions by selector name ("copy:", "paste:", "cut:", "select:", "selectAll:").
    virtual bool canPerformAction(const std::string& action, Object* sender) const;
    virtual void copy(Object* sender);
    virtual void paste(Object* sender);

    // What stands in for the keyboard while this responder is first, and the bar above it.
    virtual std::shared_ptr<UIView> inputView() const { return nullptr; }
    virtual std::shared_ptr<UIView> inputAccessoryView() const { return nullptr; }
    // True for text inputs: becoming first responder brings up the keyboard.
    virtual bool wantsKeyboard() const { return false; }

    // The window whose first responder this would be.
    virtual UIWindow* responderWindow() const { return nullptr; }

protected:
    UIResponder() = default;
    // Hooks around first-responder changes (the text inputs start and end editing here).
    virtual void didBecomeFirstResponder() { }
    virtual void didResignFirstResponder() { }

    friend class UIWindow;
};
