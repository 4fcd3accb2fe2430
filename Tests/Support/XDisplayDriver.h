// XDisplayDriver: a test's connection to an X server, through which it uses a window as a person
// would: finds it by title, moves, clicks and drags the pointer, turns the wheel, presses keys and
// types text, all through the server's test extension (XTest), so the window gets the same events
// as from real devices. It also reads a window's pixels back as a CGImage, the picture type the
// headless renderer's tests compare.
//
// Text outside the keyboard's map (Chinese) is typed as an input method commits it: each character's
// Unicode keysym is put on a spare key of the server's keyboard map and that key pressed, so the
// window's toolkit turns the key press into committed text (SDL: SDL_TEXTINPUT), one character per
// commit. A character keeps its key for the driver's life, so a later remapping never races a key
// press the window has not read yet.
//
// Coordinates are window pixels. One thread at a time.
#pragma once

#include "Platform/Foundation/Error.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CGImage;
typedef struct _XDisplay Display;

class XDisplayDriver final {
public:
    static Result<std::unique_ptr<XDisplayDriver>> connect(const std::string& displayName);
    ~XDisplayDriver();
    XDisplayDriver(const XDisplayDriver&) = delete;
    XDisplayDriver& operator=(const XDisplayDriver&) = delete;

    struct Geometry {
        int x { 0 }, y { 0 }; // on the screen
        int width { 0 }, height { 0 };
    };

    // Waits (at most `seconds`) until a viewable window with this title exists, then gives it the
    // keyboard focus and returns it; 0 when none came.
    unsigned long findWindow(const std::string& title, double seconds);
    // The window's place and size now; zero size when it is gone.
    Geometry geometry(unsigned long window);
    void focus(unsigned long window);
    // Asks the window to close, as a window manager does for the close button (WM_DELETE_WINDOW).
    void close(unsigned long window);
    // Resizes the window as a person dragging its border would (no window manager to refuse).
    void resize(unsigned long window, int width, int height);

    // The pointer.
    void moveTo(unsigned long window, int x, int y);
    void press(int button = 1);
    void release(int button = 1);
    void click(unsigned long window, int x, int y, int button = 1);
    // Button 1 down at `from`, moved in `steps` to `to`, up there. `stepDelaySeconds` spaces the
    // moves out in time (a flick is a few quick moves); `restSeconds` holds the finger still at
    // `to` before it lifts (no glide after).
    void drag(unsigned long window, int fromX, int fromY, int toX, int toY, int steps = 12,
        double stepDelaySeconds = 0.016, double restSeconds = 0);
    // Wheel clicks at the point: positive turns towards the user (content moves up: button 5),
    // negative away (button 4).
    void wheel(unsigned long window, int x, int y, int clicks);

    // Keys by keysym name ("Return", "Tab", "Escape", "BackSpace", "v"), with modifiers held
    // around them ("Control_L", "Shift_L").
    Result<void> key(const std::string& keysymName, const std::vector<std::string>& modifiers = {});
    // Holds a key down for `seconds` (the server repeats it as a held key repeats), then lets go.
    Result<void> holdKey(const std::string& keysymName, double seconds);
    // Types UTF-8 text: characters on the keyboard's map as their keys (with Shift where needed),
    // every other one as committed text on a spare key.
    Result<void> type(const std::string& utf8);

    // What the clipboard holds as this target, read as a desktop program pastes (large contents
    // in pieces, INCR); an error when nobody owns it, it is refused, or `seconds` pass.
    Result<std::string> readClipboard(const std::string& target = "UTF8_STRING", double seconds = 30);

    // The window's pixels as they are on the screen now (straight RGBA, opaque).
    std::shared_ptr<CGImage> capture(unsigned long window);
    // Captures until the picture has stayed the same for `stableReads` reads in a row (the
    // window's drawing has settled) and the predicate (if any) holds for it; nullptr when not
    // within `seconds`.
    std::shared_ptr<CGImage> captureSettled(unsigned long window, double seconds,
        const std::function<bool(const CGImage&)>& predicate = nullptr, int stableReads = 3);

    // Sends what is queued and waits until the server has handled it.
    void sync();
    Display* display() const { return _display; }

private:
    explicit XDisplayDriver(Display* display)
        : _display(display)
    {
    }
    // The key that types this keysym: its keycode and whether Shift is needed; keycode 0 if none.
    std::pair<unsigned, bool> keyFor(unsigned long keysym);
    Result<unsigned> spareKeyFor(unsigned long keysym);
    void tapKey(unsigned keycode, bool shift);

    Display* _display { nullptr };
    unsigned long _pasteWindow { 0 };
    std::vector<unsigned> _spareKeys; // keys with no keysym, found at the first need
    bool _spareKeysFound { false };
    std::map<unsigned long, unsigned> _remapped; // keysym -> the spare key it was put on
};

// Whether two pictures are the same size and at most `maxDiffering` of their pixels differ by more
// than `tolerance` in a channel; the message says where they differ when not.
std::string comparePictures(
    const CGImage& actual, const CGImage& expected, int tolerance = 0, double maxDiffering = 0);
