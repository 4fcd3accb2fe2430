// UIHostInput: what a display host (a desktop window) hands the kit, in the kit's own terms, and
// how the kit takes it. The host turns its window system's events into UIHostEvents (points in
// window points, text in UTF-8); UIHostInput makes them what a person's fingers and keyboard do on
// the phone:
// - The pointer's left button is one finger: down begins a touch, moves move it, up ends it;
//   leaving the window or losing the focus cancels it. Touch-screen fingers are fingers, several
//   at once. While the application ignores interaction (a slide) nothing is delivered, and a
//   finger the window cancelled delivers nothing more.
// - A wheel (or a trackpad's two fingers) scrolls the scroll view under the pointer; with Ctrl,
//   or a trackpad pinch, it zooms the one under the pointer that zooms.
// - Text goes to the first responder through its key input (the same checks as typing): committed
//   text once, an input method's composition as marked text, Backspace one character, Return,
//   Tab to the next text input, Escape as the back button or an alert's (or sheet's) cancel.
//   Ctrl+C/X copy and cut a text input's text, Ctrl+V pastes, through the general pasteboard.
// Main thread only.
#pragma once

#include "Platform/Graphics/CGGeometry.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class UITouch;
class UIWindow;

enum class UIHostEventKind {
    PointerDown, // left button
    PointerMove,
    PointerUp,
    PointerLeave, // the pointer left the window
    FocusLost,
    FingerDown,
    FingerMove,
    FingerUp,
    FingerCancel,
    Wheel, // delta: points of content to bring into view (positive: later content)
    Zoom, // scale: a factor (a pinch or Ctrl+wheel)
    KeyDown,
    Text, // committed text
    Composition, // an input method's text under composition (empty: composition ended)
};

enum class UIHostKey { Other, Return, Tab, Escape, Backspace, Delete, Left, Right, Up, Down, C, X, V, A };

struct UIHostEvent {
    UIHostEventKind kind { UIHostEventKind::PointerMove };
    CGPoint point; // window points: pointer and fingers, and where a wheel or zoom acts
    int64_t finger { 0 };
    CGPoint delta; // wheel
    bool precise { false }; // a trackpad's smooth scroll rather than a wheel's notches
    CGFloat scale { 1 }; // zoom
    UIHostKey key { UIHostKey::Other };
    bool control { false };
    bool shift { false };
    std::string text;
};

class UIHostInput final {
public:
    UIHostInput() = default;
    ~UIHostInput();
    UIHostInput(const UIHostInput&) = delete;
    UIHostInput& operator=(const UIHostInput&) = delete;

    void handle(const UIHostEvent& event);

    // Fingers down now (the pointer's counts as one), for tests and the host.
    size_t fingersDown() const;
    // The composition shown now (empty when none).
    const std::string& composition() const { return _composition; }

    // Ctrl+Left / Ctrl+Right: the host turns the device (the kit has no key for it).
    std::function<void(bool clockwise)> turnDevice;

private:
    std::shared_ptr<UIWindow> window() const;
    void beginFinger(int64_t id, CGPoint point);
    void moveFinger(int64_t id, CGPoint point);
    void endFinger(int64_t id, CGPoint point, bool cancelled);
    void cancelAllFingers();
    void scroll(const UIHostEvent& event);
    void zoom(const UIHostEvent& event);
    void key(const UIHostEvent& event);
    void text(const std::string& text);
    void compose(const std::string& text);

    // Touches by finger; the pointer is finger -1.
    std::map<int64_t, std::shared_ptr<UITouch>> _touches;
    std::string _composition;
};

// The pointer's finger in UIHostInput's table.
inline constexpr int64_t UIHostPointerFinger = -1;
