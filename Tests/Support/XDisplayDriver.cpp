/*
 * Plays the user at an X display: finds windows by title, fakes pointer and key input through the
 * XTest extension, reads the clipboard and takes pictures of windows. connect() installs error
 * handlers under which a call on a vanished window merely fails, and the callers check for that.
 * Positions are given relative to a window and pass through moveTo(), which turns them into screen
 * positions. Input methods end in sync(), so the server has processed the input on return, though
 * the program under test may not have. type() looks for a key with keyFor() and borrows an unused
 * one from spareKeyFor() when there is none.
 */
#include "Tests/Support/XDisplayDriver.h"

#include "Platform/Graphics/CGImage.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Windows come and go while the driver looks at them (a window closed between listing and reading
// its name): such errors are expected and must not end the test process, as Xlib's default does.
int ignoreError(Display*, XErrorEvent*)
{
    // Xlib ignores this value. The failed call still reports failure through its own result, such
    // as a zero status or a null image.
    return 0;
}

// A lost server (a test that stops it under the window) must not end the test process either: the
// connection is marked dead and every later call on it does nothing.
int reportLoss(Display*)
{
    // Xlib goes on to the display's exit handler, keepRunning, which returns as well instead of
    // ending the process.
    return 0;
}
void keepRunning(Display*, void*)
{
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// UTF-8 to code points; false on a malformed sequence.
bool decodeUTF8(const std::string& text, std::vector<char32_t>& out)
{
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = uint8_t(text[i]);
        int length = lead < 0x80  ? 1
            : (lead >> 5) == 0x6  ? 2
            : (lead >> 4) == 0xe  ? 3
            : (lead >> 3) == 0x1e ? 4
                                  : 0;
        // Length 0 is a byte that cannot start a sequence, such as a stray continuation byte; the
        // second test catches a sequence cut off by the end of the text.
        if (!length || i + size_t(length) > text.size())
            return false;
        // Keeps the payload bits of the lead byte. For C3 A9 the mask is 0x7f >> 2 = 0x1f, giving
        // 3; the loop then makes 3 << 6 | 0x29 = 0xE9, the letter é.
        char32_t code = length == 1 ? lead : lead & (0x7f >> length);
        for (int k = 1; k < length; ++k) {
            unsigned char next = uint8_t(text[i + size_t(k)]);
            if ((next & 0xc0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3f);
        }
        // The smallest code point each length may encode, indexed by length. It rejects overlong
        // forms: C0 80 decodes to 0, below the 0x80 that two bytes require.
        static const char32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        out.push_back(code);
        i += size_t(length);
    }
    return true;
}

// Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME when that is absent, empty or
// of another type. The length of 1024 counts 32-bit units, so at most 4096 bytes of the title are
// read.
std::string windowTitle(Display* display, Window window)
{
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(
            display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data)
            == Success
        && data && type == utf8 && format == 8)
        title.assign(reinterpret_cast<char*>(data), count);
    if (data)
        XFree(data);
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name)
            title = name;
        if (name)
            XFree(name);
    }
    return title;
}

// Searches depth first, so a matching window wins over its own descendants, and a match inside a
// front window wins over windows behind it. A window that is not viewable is skipped with its
// whole subtree. Returns 0 when nothing matches or the window has gone.
Window findTitled(Display* display, Window under, const std::string& title)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    // Front-most first.
    for (unsigned i = count; i-- > 0 && !found;) {
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (windowTitle(display, children[i]) == title)
            found = children[i];
        else
            found = findTitled(display, children[i], title);
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace

Result<std::unique_ptr<XDisplayDriver>> XDisplayDriver::connect(const std::string& displayName)
{
    // Has to precede the other Xlib calls in the process for Xlib's locking to be in place.
    XInitThreads();
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display)
        return Error::make("XDisplayDriver", 1, "cannot open the X display " + displayName);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return Error::make("XDisplayDriver", 2, "the X server " + displayName + " has no test extension");
    }
    // This handler and the next are process-wide and so cover other Xlib connections too; the exit
    // handler belongs to this display alone.
    XSetErrorHandler(ignoreError);
    XSetIOErrorHandler(reportLoss);
    XSetIOErrorExitHandler(display, keepRunning, nullptr);
    // Our own pointer and key events are not held up by a grab of another client's.
    XTestGrabControl(display, True);
    return std::unique_ptr<XDisplayDriver>(new XDisplayDriver(display));
}

XDisplayDriver::~XDisplayDriver()
{
    if (_display)
        XCloseDisplay(_display);
}

void XDisplayDriver::sync()
{
    // Waits for the server to process everything sent so far; False keeps the events already
    // queued, which readClipboard() may need.
    XSync(_display, False);
}

// Looks at least once, even with `seconds` at 0, then every 25 ms. The window found also gets the
// focus, so keys can be sent to it straight away; 0 means the time ran out.
unsigned long XDisplayDriver::findWindow(const std::string& title, double seconds)
{
    auto start = std::chrono::steady_clock::now();
    while (true) {
        Window window = findTitled(_display, DefaultRootWindow(_display), title);
        if (window) {
            focus(window);
            return window;
        }
        if (secondsSince(start) >= seconds)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

XDisplayDriver::Geometry XDisplayDriver::geometry(unsigned long window)
{
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(_display, window, &attributes))
        return {};
    // The attributes give a position relative to the parent window, so the window's own origin is
    // translated to the root instead. The child is an output Xlib requires and is not used.
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(_display, window, DefaultRootWindow(_display), 0, 0, &x, &y, &child);
    return { x, y, attributes.width, attributes.height };
}

void XDisplayDriver::focus(unsigned long window)
{
    // There is no window manager to give the focus on a click: the driver gives it, as one would.
    XRaiseWindow(_display, window);
    // If the window goes away, the focus passes to its parent. A window that is not viewable makes
    // this an X error, which ignoreError swallows.
    XSetInputFocus(_display, window, RevertToParent, CurrentTime);
    sync();
}

void XDisplayDriver::close(unsigned long window)
{
    // Asks the program to close its window, as a window manager's close button does. Nothing is
    // destroyed here: the program may take its time, ask the user or refuse.
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(_display, window, False, NoEventMask, &event);
    sync();
}

void XDisplayDriver::resize(unsigned long window, int width, int height)
{
    // X allows no zero size, and a negative one would become a huge unsigned number.
    XResizeWindow(_display, window, unsigned(std::max(width, 1)), unsigned(std::max(height, 1)));
    sync();
}

void XDisplayDriver::moveTo(unsigned long window, int x, int y)
{
    // Read afresh on each move, since the program may have moved its window since the last one.
    auto where = geometry(window);
    XTestFakeMotionEvent(_display, DefaultScreen(_display), where.x + x, where.y + y, CurrentTime);
    sync();
}

void XDisplayDriver::press(int button)
{
    // Button events carry no position: they happen wherever the pointer is, so moveTo() has to
    // come first.
    XTestFakeButtonEvent(_display, unsigned(button), True, CurrentTime);
    sync();
}

void XDisplayDriver::release(int button)
{
    XTestFakeButtonEvent(_display, unsigned(button), False, CurrentTime);
    sync();
}

void XDisplayDriver::click(unsigned long window, int x, int y, int button)
{
    moveTo(window, x, y);
    press(button);
    release(button);
}

// Holds button 1 from the first point to the last, pausing before each step so that the program
// sees separate motions rather than one jump.
void XDisplayDriver::drag(unsigned long window, int fromX, int fromY, int toX, int toY, int steps,
    double stepDelaySeconds, double restSeconds)
{
    moveTo(window, fromX, fromY);
    press(1);
    // At least one step is needed for the pointer to reach the end point before the release.
    steps = std::max(steps, 1);
    for (int i = 1; i <= steps; ++i) {
        std::this_thread::sleep_for(std::chrono::duration<double>(stepDelaySeconds));
        // Multiplying before dividing keeps the integer steps even and makes the last one land
        // exactly on the end: from 10 to 20 in 3 steps gives 13, 16, 20.
        moveTo(window, fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
    }
    if (restSeconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(restSeconds));
    release(1);
}

void XDisplayDriver::wheel(unsigned long window, int x, int y, int clicks)
{
    moveTo(window, x, y);
    // X has no wheel event: button 4 is a notch up and button 5 a notch down, so positive clicks
    // scroll down. With 0 clicks only the pointer moves.
    int button = clicks > 0 ? 5 : 4;
    for (int i = 0; i < std::abs(clicks); ++i) {
        XTestFakeButtonEvent(_display, unsigned(button), True, CurrentTime);
        XTestFakeButtonEvent(_display, unsigned(button), False, CurrentTime);
    }
    sync();
}

// Finds the key for a character and whether it needs Shift. Only the plain and shifted levels of
// the first layout group count; a character reached through another modifier is reported as having
// no key, code 0.
std::pair<unsigned, bool> XDisplayDriver::keyFor(unsigned long keysym)
{
    KeyCode code = XKeysymToKeycode(_display, keysym);
    if (!code)
        return { 0, false };
    if (XkbKeycodeToKeysym(_display, code, 0, 0) == keysym)
        return { code, false };
    if (XkbKeycodeToKeysym(_display, code, 0, 1) == keysym)
        return { code, true };
    return { 0, false };
}

void XDisplayDriver::tapKey(unsigned keycode, bool shift)
{
    KeyCode shiftKey = XKeysymToKeycode(_display, XK_Shift_L);
    // Shift encloses the whole tap: the program reads the modifier state as it is at the press.
    if (shift)
        XTestFakeKeyEvent(_display, shiftKey, True, CurrentTime);
    XTestFakeKeyEvent(_display, keycode, True, CurrentTime);
    XTestFakeKeyEvent(_display, keycode, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(_display, shiftKey, False, CurrentTime);
    sync();
}

Result<unsigned> XDisplayDriver::spareKeyFor(unsigned long keysym)
{
    // A character keeps the key it was once given, so repeating it uses up no further spare key.
    if (auto known = _remapped.find(keysym); known != _remapped.end())
        return known->second;
    // The keyboard is scanned just once; from then on the list only shrinks as keys are handed
    // out.
    if (!_spareKeysFound) {
        _spareKeysFound = true;
        int first = 0, last = 0, perKey = 0;
        XDisplayKeycodes(_display, &first, &last);
        KeySym* map = XGetKeyboardMapping(_display, KeyCode(first), last - first + 1, &perKey);
        // The map holds perKey entries for each keycode, starting at `first`; a key is spare only
        // if all of its entries are empty. Counting down puts the lowest code at the back of the
        // list, where it is taken first.
        for (int code = last; code >= first && map; --code) {
            bool empty = true;
            for (int k = 0; k < perKey; ++k)
                empty = empty && map[(code - first) * perKey + k] == NoSymbol;
            if (empty)
                _spareKeys.push_back(unsigned(code));
        }
        if (map)
            XFree(map);
    }
    if (_spareKeys.empty())
        return Error::make("XDisplayDriver", 3, "no spare key left for another character");
    unsigned code = _spareKeys.back();
    _spareKeys.pop_back();
    // The same keysym on both levels makes the key give this character with or without Shift.
    KeySym both[2] = { keysym, keysym };
    XChangeKeyboardMapping(_display, int(code), 2, both, 1);
    // The server must have the new mapping before the key is tapped.
    sync();
    _remapped[keysym] = code;
    return code;
}

Result<void> XDisplayDriver::key(const std::string& keysymName, const std::vector<std::string>& modifiers)
{
    KeySym keysym = XStringToKeysym(keysymName.c_str());
    auto [code, shift] = keysym == NoSymbol ? std::pair<unsigned, bool> { 0, false } : keyFor(keysym);
    if (!code)
        return Error::make("XDisplayDriver", 4, "no key for " + keysymName);
    // All modifiers are looked up before any is pressed, so an unknown name returns an error
    // without leaving a key held down.
    std::vector<KeyCode> held;
    for (auto& name : modifiers) {
        KeyCode modifier = XKeysymToKeycode(_display, XStringToKeysym(name.c_str()));
        if (!modifier)
            return Error::make("XDisplayDriver", 4, "no key for " + name);
        held.push_back(modifier);
    }
    for (KeyCode modifier : held)
        XTestFakeKeyEvent(_display, modifier, True, CurrentTime);
    tapKey(code, shift);
    // Released in the opposite order, as fingers would: Control, Alt, key, then Alt, Control.
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        XTestFakeKeyEvent(_display, *it, False, CurrentTime);
    sync();
    return {};
}

Result<void> XDisplayDriver::holdKey(const std::string& keysymName, double seconds)
{
    KeySym keysym = XStringToKeysym(keysymName.c_str());
    auto [code, shift] = keysym == NoSymbol ? std::pair<unsigned, bool> { 0, false } : keyFor(keysym);
    // Only one key is held here, so a character that needs Shift is refused rather than typed
    // wrongly.
    if (!code || shift)
        return Error::make("XDisplayDriver", 4, "no unshifted key for " + keysymName);
    XTestFakeKeyEvent(_display, code, True, CurrentTime);
    // Without this the press could sit in Xlib's buffer through the sleep and reach the server
    // together with the release.
    sync();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    XTestFakeKeyEvent(_display, code, False, CurrentTime);
    sync();
    return {};
}

Result<void> XDisplayDriver::type(const std::string& utf8)
{
    std::vector<char32_t> codes;
    // The whole text is decoded first, so malformed input types nothing. A lack of spare keys
    // shows only later, with the characters before it already typed.
    if (!decodeUTF8(utf8, codes))
        return Error::make("XDisplayDriver", 5, "the text to type is no UTF-8");
    for (char32_t code : codes) {
        // Latin-1 characters have keysyms equal to their code points; others carry 0x01000000 on
        // top, so the euro sign U+20AC becomes 0x010020AC. A newline is the Return key.
        KeySym keysym = code == '\n' ? XK_Return : code < 0x100 ? KeySym(code) : KeySym(0x01000000 | code);
        auto [keycode, shift] = keyFor(keysym);
        if (!keycode) {
            auto spare = spareKeyFor(keysym);
            if (!spare.ok())
                return spare.error();
            keycode = spare.value();
            shift = false;
        }
        tapKey(keycode, shift);
    }
    return {};
}

// The next event of this type for the window, waiting on the connection until the deadline.
static bool nextEvent(
    Display* display, Window window, int type, XEvent& event, std::chrono::steady_clock::time_point deadline)
{
    while (true) {
        // Takes only events of this type and window; the others stay queued for whoever wants
        // them.
        if (XCheckTypedWindowEvent(display, window, type, &event))
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return false;
        pollfd entry { ConnectionNumber(display), POLLIN, 0 };
        ::poll(&entry, 1, int(std::min<long long>(left, 100)));
        // Moves what has arrived into Xlib's queue without blocking, for the next round's check.
        // The poll above lasts 100 ms at most, so queue and deadline are looked at regularly.
        XEventsQueued(display, QueuedAfterReading);
    }
}

Result<std::string> XDisplayDriver::readClipboard(const std::string& target, double seconds)
{
    // One deadline covers the owner's answer and all the pieces of an incremental transfer
    // together.
    auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds));
    // Made on first use and kept for later reads. It has to watch property changes, as that is how
    // new pieces are announced.
    if (!_pasteWindow) {
        _pasteWindow = XCreateSimpleWindow(_display, DefaultRootWindow(_display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(_display, _pasteWindow, PropertyChangeMask);
    }
    Atom clipboard = XInternAtom(_display, "CLIPBOARD", False);
    Atom wanted = XInternAtom(_display, target.c_str(), False);
    Atom property = XInternAtom(_display, "TARVO_TEST_PASTE", False);
    Atom incr = XInternAtom(_display, "INCR", False);
    // With no owner there is nobody to wait for, so this fails at once instead of at the deadline.
    if (XGetSelectionOwner(_display, clipboard) == None)
        return Error::make("XDisplayDriver", 6, "nobody holds the clipboard");
    XConvertSelection(_display, clipboard, wanted, property, _pasteWindow, CurrentTime);
    XFlush(_display);
    XEvent event;
    if (!nextEvent(_display, _pasteWindow, SelectionNotify, event, deadline))
        return Error::make("XDisplayDriver", 7, "the clipboard's owner did not answer");
    if (event.xselection.property == None)
        return Error::make("XDisplayDriver", 8, "the clipboard's owner refused " + target);
    // Takes the property's value and deletes it (which asks an incremental sender for more).
    auto take = [&](Atom& type) {
        std::string bytes;
        long offset = 0;
        while (true) {
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(_display, _pasteWindow, property, offset, 1 << 20, False, AnyPropertyType,
                    &type, &format, &count, &after, &data)
                != Success)
                break;
            // Xlib hands out format 32 items as longs, 8 bytes each on a 64-bit system although
            // they are 4 in the property.
            size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
            if (data)
                bytes.append(reinterpret_cast<char*>(data), count * unit), XFree(data);
            // The offset counts 32-bit units of the property, not bytes in memory: 4,194,304 items
            // of format 8 advance it by 1,048,576.
            offset += long(count * size_t(format) / 32);
            if (!after)
                break;
        }
        XDeleteProperty(_display, _pasteWindow, property);
        XFlush(_display);
        return bytes;
    };
    // Pending property events of the reply itself are not pieces.
    while (XCheckTypedWindowEvent(_display, _pasteWindow, PropertyNotify, &event)) { }
    Atom type = None;
    std::string bytes = take(type);
    // Any other type means the property held the whole content. For INCR the bytes just taken are
    // only a size, and deleting the property has asked for the first piece.
    if (type != incr)
        return bytes;
    std::string all;
    while (true) {
        // Skips the deletions take() itself causes, which arrive as events of the same type.
        do {
            if (!nextEvent(_display, _pasteWindow, PropertyNotify, event, deadline))
                return Error::make("XDisplayDriver", 9,
                    "the clipboard's owner stopped after " + std::to_string(all.size()) + " bytes");
        } while (event.xproperty.atom != property || event.xproperty.state != PropertyNewValue);
        std::string piece = take(type);
        // An empty piece is the sender's end mark.
        if (piece.empty())
            return all;
        all += piece;
    }
}

std::shared_ptr<CGImage> XDisplayDriver::capture(unsigned long window)
{
    auto where = geometry(window);
    if (where.width <= 0 || where.height <= 0)
        return nullptr;
    XImage* image = XGetImage(
        _display, window, 0, 0, unsigned(where.width), unsigned(where.height), AllPlanes, ZPixmap);
    if (!image)
        return nullptr;
    // Four bytes a pixel in rows without padding, whatever layout the X image has.
    std::vector<uint8_t> rgba(size_t(image->width) * size_t(image->height) * 4);
    auto channel = [](unsigned long pixel, unsigned long mask) -> uint8_t {
        // Scales a channel of any width to 0-255. With a green mask of 0x7e0 the shift is 5 and
        // the top value 63, so 63 becomes 255 and 31 becomes 125.
        if (!mask)
            return 0;
        int shift = __builtin_ctzl(mask);
        unsigned long value = (pixel & mask) >> shift, top = mask >> shift;
        return uint8_t(value * 255 / top);
    };
    // The common layout, with blue, green and red as consecutive bytes, is copied directly; other
    // layouts need the much slower XGetPixel for each pixel.
    bool plain = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000
        && image->green_mask == 0xff00 && image->blue_mask == 0xff;
    for (int y = 0; y < image->height; ++y) {
        // Rows are found by bytes_per_line, since they may be padded beyond their pixels.
        const uint8_t* row
            = reinterpret_cast<const uint8_t*>(image->data) + size_t(y) * size_t(image->bytes_per_line);
        for (int x = 0; x < image->width; ++x) {
            uint8_t* out = &rgba[(size_t(y) * size_t(image->width) + size_t(x)) * 4];
            if (plain) {
                out[0] = row[x * 4 + 2], out[1] = row[x * 4 + 1], out[2] = row[x * 4];
            } else {
                unsigned long pixel = XGetPixel(image, x, y);
                out[0] = channel(pixel, image->red_mask), out[1] = channel(pixel, image->green_mask),
                out[2] = channel(pixel, image->blue_mask);
            }
            // Always opaque: the fourth byte of an X pixel need not hold an alpha.
            out[3] = 255;
        }
    }
    auto picture = CGImage::makeWithRGBA(size_t(image->width), size_t(image->height), rgba.data(), false);
    XDestroyImage(image);
    return picture;
}

// Captures until `stableReads` pictures in a row are the same and the predicate, if given, accepts
// the last. Returns null when time runs out first, even if the picture had settled but was not
// accepted.
std::shared_ptr<CGImage> XDisplayDriver::captureSettled(unsigned long window, double seconds,
    const std::function<bool(const CGImage&)>& predicate, int stableReads)
{
    auto start = std::chrono::steady_clock::now();
    std::shared_ptr<CGImage> last;
    // Counts the current picture too, so 3 means two successful comparisons. A failed capture
    // breaks the run, and the next good one starts again at 1.
    int same = 0;
    while (true) {
        auto now = capture(window);
        if (now && last && comparePictures(*now, *last).empty())
            ++same;
        else
            same = 1;
        last = now;
        if (now && same >= stableReads && (!predicate || predicate(*now)))
            return now;
        if (secondsSince(start) >= seconds)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
}

// Returns an empty text when the pictures match, otherwise a description for the test's failure
// message.
std::string comparePictures(
    const CGImage& actual, const CGImage& expected, int tolerance, double maxDiffering)
{
    if (actual.width() != expected.width() || actual.height() != expected.height())
        return "size " + std::to_string(actual.width()) + "x" + std::to_string(actual.height())
            + " differs from " + std::to_string(expected.width()) + "x" + std::to_string(expected.height());
    // The box around the differences starts inside out, so the first differing pixel sets all four
    // sides.
    size_t differing = 0, left = SIZE_MAX, top = SIZE_MAX, right = 0, bottom = 0;
    for (size_t y = 0; y < actual.height(); ++y)
        for (size_t x = 0; x < actual.width(); ++x) {
            RGBA8 a = actual.pixelAt(x, y), b = expected.pixelAt(x, y);
            // One channel is enough, alpha included. With a tolerance of 2 a difference of 2
            // passes and 3 counts.
            if (std::abs(a.r - b.r) > tolerance || std::abs(a.g - b.g) > tolerance
                || std::abs(a.b - b.b) > tolerance || std::abs(a.a - b.a) > tolerance) {
                ++differing;
                left = std::min(left, x), top = std::min(top, y), right = std::max(right, x),
                bottom = std::max(bottom, y);
            }
        }
    // maxDiffering is a share of all pixels: 0.01 of a 200x100 picture lets 200 pixels differ, and
    // 0 lets none.
    if (double(differing) <= maxDiffering * double(actual.width() * actual.height()))
        return "";
    return std::to_string(differing) + " of " + std::to_string(actual.width() * actual.height())
        + " pixels differ by more than " + std::to_string(tolerance) + ", within x " + std::to_string(left)
        + "-" + std::to_string(right) + ", y " + std::to_string(top) + "-" + std::to_string(bottom);
}
