// SDLHost: the application in a desktop window (SDL2 on X11 or Wayland). It presents the key
// window's frames, hands the kit the person's pointer, touches, wheel, keys and text
// (UIHostInput), and is the main run loop's sleep: the loop waits on the window system's events,
// its own timers and other threads' hand-overs together, so an idle window costs no processor time.
//
// Frames: drawn before the loop sleeps, when the kit marked one (UIDisplayTakeNeedsFrame) or a
// motion source is moving, at most at the display's refresh rate. The window is the key window's
// size in points times the desktop's scale (TARVO_WINDOW_SCALE, else GDK_SCALE, else 1), drawn at
// that scale. A turn of the device (Ctrl+Left / Ctrl+Right) resizes it.
//
// Its end: closing the window asks the application to end with status 0 (the same orderly end as
// SIGTERM's); a display that goes away does the same through `displayLost`.
// Main thread only, except the run-loop wake.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Graphics/CGGeometry.h"
#include "Platform/Host/SDLEventMapping.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/UIKit/UIHostInput.h"

#include <SDL.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CFRunLoopSource;
class CGContext;

class SDLHost final : public NSRunLoopHostWaiter, public std::enable_shared_from_this<SDLHost> {
public:
    struct Options {
        std::string title { "Tarvo" };
        CGSize points { 320, 568 };
        CGFloat scale { 0 }; // 0: the desktop's
    };
    // Opens the window and becomes the main run loop's sleep. Fails with a message that names the
    // missing display when there is none.
    static Result<std::shared_ptr<SDLHost>> make(const Options& options);
    ~SDLHost() override;

    // Called once, after the first frame is on screen.
    std::function<void()> firstFrame;
    // The display went away (the application is asked to end; this runs first).
    std::function<void()> displayLost;

    UIHostInput& input() { return _input; }
    CGFloat scale() const { return _scale; }
    uint64_t framesPresented() const { return _frames; }
    // Closes the window and gives the run loop its own sleep back.
    void close();
    // The display is gone: the run loop gets its own sleep back and nothing calls SDL again.
    void abandonDisplay();

    // NSRunLoopHostWaiter
    Clock::time_point prepareToWait() override;
    void waitUntil(Clock::time_point deadline) override;
    void wake() override;

private:
    void leaveMainLoop();
    SDLHost() = default;
    Error open(const Options& options);
    void deliverPending();
    void handle(const SDL_Event& event);
    void drawFrame();
    void fitWindow(CGSize points);
    void turnDevice(bool clockwise);
    void copyClipboardIn();
    void copyClipboardOut();

    SDL_Window* _window { nullptr };
    uint32_t _windowID { 0 };
    uint32_t _wakeEvent { 0 };
    CGFloat _scale { 1 };
    CGSize _points { 320, 568 };
    double _refreshInterval { 1.0 / 60 };
    bool _frameWanted { true };
    // The last frame showed something moving: once the motion ends, one more frame shows it at rest.
    bool _drewMotion { false };
    bool _shown { false };
    bool _firstFrameDone { false };
    uint64_t _frames { 0 };
    Clock::time_point _nextFrameAt {};
    std::vector<SDL_Event> _pending;
    std::shared_ptr<CFRunLoopSource> _source;
    std::shared_ptr<CGContext> _canvas;
    UIHostInput _input;
    uint64_t _clipboardChangeSeen { 0 };
};
