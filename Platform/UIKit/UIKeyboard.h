// UIKeyboard: the simulated keyboard. When the first responder of a window changes to or from a
// text input it shows or hides, posting the keyboard notifications with the platform's user-info
// keys: frames in screen (window) coordinates as NSStringFromCGRect text, a duration of 0.25 s
// and curve 7. The keyboard is 216 points high; a responder's inputView stands in for it, and its
// inputAccessoryView sits on top. Both are shown in a host view at the top of the window, so they
// can be tapped and appear in screenshots. The did-show/did-hide notifications follow after the
// duration on the virtual clock. Main thread only.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Graphics/CGGeometry.h"

#include <memory>
#include <string>

class UIView;
class UIWindow;

inline const std::string UIKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline const std::string UIKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline const std::string UIKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline const std::string UIKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline const std::string UIKeyboardWillChangeFrameNotification = "UIKeyboardWillChangeFrameNotification";
inline const std::string UIKeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline const std::string UIKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline const std::string UIKeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";
inline const std::string UIKeyboardAnimationCurveUserInfoKey = "UIKeyboardAnimationCurveUserInfoKey";

class UIKeyboard final : public Object {
public:
    static UIKeyboard& shared();
    static constexpr CGFloat height = 216;
    static constexpr double animationDuration = 0.25;
    static constexpr int animationCurve = 7;

    bool isVisible() const { return _visible; }
    // In screen coordinates; the hidden keyboard sits just below the screen.
    CGRect frame() const { return _frame; }
    std::shared_ptr<UIView> hostView() const { return _host; }

    // A hardware keyboard (the desktop window's): the on-screen keys are not drawn; the
    // notifications still come, with the frame the platform gives then (the keys below the screen,
    // only an accessory view above its bottom edge). A responder's own inputView still shows.
    void setHardwareKeyboard(bool hardware) { _hardware = hardware; }
    bool isHardwareKeyboard() const { return _hardware; }

    // Brings the keyboard in line with the window's first responder.
    void update(UIWindow* window);
    // Hides without notifications (a fresh state for the next test).
    void reset();

private:
    UIKeyboard() = default;
    void post(const std::string& name, CGRect begin, CGRect end);

    bool _visible { false };
    bool _hardware { false };
    CGRect _frame;
    std::shared_ptr<UIView> _host;
    const Object* _shownFor { nullptr };
};
