#include "Platform/Host/SDLHost.h"

#include "Platform/Graphics/CGContext.h"
#include "Platform/Host/DesktopHandOff.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDisplayUpdates.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The most text taken from the desktop's clipboard: a paste larger than this is refused whole
// (a 100 MB clipboard costs nothing but the look at its length).
constexpr size_t kClipboardLimit = 1 << 20;
// Events handled in one turn of the run loop before other work gets its turn.
constexpr size_t kEventsPerTurn = 256;

SDLHost* s_host = nullptr;

int displayConnectionLost(Display*)
{
    // Xlib ends the process when this returns: the application's orderly end runs here first,
    // with the window given up (nothing may touch the dead connection again, or this runs again).
    static bool ending = false;
    if (ending)
        std::_Exit(129);
    ending = true;
    std::fprintf(stderr, "window: the display connection was lost\n");
    std::fflush(stderr);
    if (s_host) {
        auto lost = s_host->displayLost;
        s_host->abandonDisplay();
        if (lost)
            lost();
    }
    std::fflush(stdout);
    std::_Exit(129);
}

CGFloat desktopScale()
{
    for (const char* name : { "TARVO_WINDOW_SCALE", "GDK_SCALE" })
        if (const char* text = std::getenv(name)) {
            double value = std::strtod(text, nullptr);
            if (std::isfinite(value) && value >= 0.25 && value <= 8)
                return value;
        }
    return 1;
}

} // namespace

Result<std::shared_ptr<SDLHost>> SDLHost::make(const Options& options)
{
    std::shared_ptr<SDLHost> host(new SDLHost());
    if (auto error = host->open(options); error.code != 0)
        return error;
    return host;
}

Error SDLHost::open(const Options& options)
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
        return Error::make("TarvoHost", 1, "no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
    // The application keeps its own signal handling (the orderly end on SIGINT and SIGTERM).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A button held while the pointer leaves the window cancels the finger: no capture.
    SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
    // The input method also shows its own composition and candidates beside the field.
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return Error::make("TarvoHost", 2, std::string("cannot open the display: ") + SDL_GetError());
    _scale = options.scale > 0 ? options.scale : desktopScale();
    _points = options.points;
    int width = std::max(1, int(std::lround(_points.width * _scale)));
    int height = std::max(1, int(std::lround(_points.height * _scale)));
    _window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, SDL_WINDOW_SHOWN);
    if (!_window) {
        std::string message = std::string("cannot open a window: ") + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return Error::make("TarvoHost", 3, message);
    }
    _windowID = SDL_GetWindowID(_window);
    _wakeEvent = SDL_RegisterEvents(1);
    SDL_DisplayMode mode;
    if (SDL_GetWindowDisplayMode(_window, &mode) == 0 && mode.refresh_rate >= 24)
        _refreshInterval = 1.0 / mode.refresh_rate;
    SDL_StartTextInput();
    // A desktop has a hardware keyboard: no keys drawn on the screen, the notifications still come.
    UIKeyboard::shared().setHardwareKeyboard(true);

    if (const char* driver = SDL_GetCurrentVideoDriver(); driver && !std::strcmp(driver, "x11")) {
        s_host = this;
        XSetIOErrorHandler(displayConnectionLost);
    }

    std::weak_ptr<SDLHost> weak = shared_from_this();
    _input.turnDevice = [weak](bool clockwise) {
        if (auto self = weak.lock())
            self->turnDevice(clockwise);
    };
    _source = CFRunLoopSource::make([weak] {
        if (auto self = weak.lock())
            self->deliverPending();
    });
    auto loop = NSRunLoop::main();
    loop->addSource(_source, NSRunLoopCommonModes);
    loop->setHostWaiter(shared_from_this());
    // A frame asked for from another thread wakes the loop, which draws before it sleeps again.
    UIDisplaySetWakeHandler([] {
        if (!NSThread::isMainThread())
            NSRunLoop::main()->wakeUp();
    });
    _clipboardChangeSeen = UIPasteboard::generalPasteboard()->changeCount();
    // The outside world from a window: links to the desktop's browser, notifications to its
    // notification service (tel:, sms: and the messaging app's scheme stay recorded as before).
    auto application = UIApplication::sharedApplication();
    application->setDesktopURLOpener([](const std::string& url) {
        if (!desktopRun(desktopOpenURLCommand(url)))
            std::fprintf(stderr, "window: could not hand %s to the desktop's browser\n", url.c_str());
    });
    application->setDesktopNotifier([](const UILocalNotification& notification) {
        desktopRun(desktopNotifyCommand("Tarvo", notification.alertBody));
    });
    return Error();
}

SDLHost::~SDLHost() { close(); }

// The main loop no longer sleeps in this host's wait nor takes its events, and frame marks no
// longer wake it.
void SDLHost::leaveMainLoop()
{
    auto loop = NSRunLoop::main();
    loop->setHostWaiter(nullptr);
    if (_source) {
        loop->removeSource(_source, NSRunLoopCommonModes);
        _source->invalidate();
    }
    UIDisplaySetWakeHandler(nullptr);
}

void SDLHost::close()
{
    if (!_window)
        return;
    leaveMainLoop();
    UIApplication::sharedApplication()->setDesktopURLOpener(nullptr);
    UIApplication::sharedApplication()->setDesktopNotifier(nullptr);
    if (s_host == this)
        s_host = nullptr;
    SDL_StopTextInput();
    SDL_DestroyWindow(_window);
    _window = nullptr;
    _canvas = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void SDLHost::abandonDisplay()
{
    leaveMainLoop();
    s_host = nullptr;
    _window = nullptr; // not destroyed: its connection is gone
    _canvas = nullptr;
}

// MARK: The run loop's sleep

void SDLHost::wake()
{
    // On the main thread the loop is awake: it looks at its signal before it sleeps.
    if (!_window || NSThread::isMainThread())
        return;
    SDL_Event event {};
    event.type = _wakeEvent;
    SDL_PushEvent(&event);
}

void SDLHost::waitUntil(Clock::time_point deadline)
{
    if (!_window)
        return;
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        timeout = int(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
    }
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, timeout) && event.type != _wakeEvent) {
        _pending.push_back(event);
        _source->signal();
    }
}

NSRunLoopHostWaiter::Clock::time_point SDLHost::prepareToWait()
{
    if (!_window)
        return Clock::time_point::max();
    if (UIDisplayTakeNeedsFrame())
        _frameWanted = true;
    bool moving = UIDisplayHasMotion(VirtualClock::shared().now());
    if (_drewMotion && !moving)
        _frameWanted = true;
    if (!_frameWanted && !moving)
        return Clock::time_point::max();
    auto now = Clock::now();
    if (now < _nextFrameAt)
        return _nextFrameAt;
    drawFrame();
    _drewMotion = moving;
    _nextFrameAt = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(_refreshInterval));
    return moving || _frameWanted ? _nextFrameAt : Clock::time_point::max();
}

// MARK: Events

void SDLHost::deliverPending()
{
    std::vector<SDL_Event> events;
    events.swap(_pending);
    SDL_Event event;
    while (events.size() < kEventsPerTurn && SDL_PollEvent(&event))
        if (event.type != _wakeEvent)
            events.push_back(event);
    for (auto& each : events) {
        if (!_window)
            return;
        handle(each);
    }
    // More waiting: the next turn takes them, after the work this batch queued.
    if (events.size() >= kEventsPerTurn && _source)
        _source->signal();
    copyClipboardOut();
}

void SDLHost::handle(const SDL_Event& event)
{
    if (event.type == SDL_QUIT) {
        UIApplication::sharedApplication()->terminateWithStatus(0);
        return;
    }
    if (event.type == SDL_WINDOWEVENT && event.window.windowID == _windowID) {
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            UIApplication::sharedApplication()->terminateWithStatus(0);
            return;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
            _shown = true;
            _frameWanted = true;
            break;
        default:
            break;
        }
    }
    SDLEventMapping mapping;
    mapping.windowID = _windowID;
    mapping.pointsPerPixel = 1 / _scale;
    mapping.windowPoints = _points;
    mapping.controlHeld = (SDL_GetModState() & KMOD_CTRL) != 0;
    auto mapped = UIHostEventFromSDL(event, mapping);
    if (!mapped)
        return;
    if (mapped->kind == UIHostEventKind::KeyDown && mapped->control && mapped->key == UIHostKey::V)
        copyClipboardIn();
    _input.handle(*mapped);
}

// MARK: Frames

void SDLHost::drawFrame()
{
    auto window = UIApplication::sharedApplication()->keyWindow();
    if (!window)
        return;
    UIWindow::layoutAllWindows();
    CGSize points = window->bounds().size;
    if (points != _points)
        fitWindow(points);
    // Marks made by the layout just run are drawn now.
    UIDisplayTakeNeedsFrame();
    if (!_canvas)
        _canvas = CGContext::makeImageContext(points, true, _scale);
    if (!_canvas)
        return;
    std::memset(_canvas->data(), 0, _canvas->bytesPerRow() * _canvas->height());
    _canvas->saveGState();
    // What is on screen now: moving layers at their place on the clock, not where they will rest.
    window->renderPresentation(_canvas);
    _canvas->restoreGState();
    // What drawing itself marked is on this frame already.
    UIDisplayTakeNeedsFrame();
    _frameWanted = false;

    SDL_Surface* target = SDL_GetWindowSurface(_window);
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(_canvas->data(), int(_canvas->width()), int(_canvas->height()), 32,
        int(_canvas->bytesPerRow()), SDL_PIXELFORMAT_ARGB8888);
    if (target && source) {
        SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
        SDL_BlitSurface(source, nullptr, target, nullptr);
        SDL_UpdateWindowSurface(_window);
        ++_frames;
    }
    if (source)
        SDL_FreeSurface(source);
    if (_frames > 0 && !_firstFrameDone) {
        _firstFrameDone = true;
        if (firstFrame)
            firstFrame();
    }
}

void SDLHost::fitWindow(CGSize points)
{
    _points = points;
    _canvas = nullptr;
    SDL_SetWindowSize(_window, std::max(1, int(std::lround(points.width * _scale))), std::max(1, int(std::lround(points.height * _scale))));
}

// MARK: The device's turn

void SDLHost::turnDevice(bool clockwise)
{
    auto window = UIApplication::sharedApplication()->keyWindow();
    auto root = window ? window->rootViewController() : nullptr;
    if (!root || UIApplication::sharedApplication()->isIgnoringInteractionEvents())
        return;
    // Clockwise as the phone turns in the hand: portrait, landscape left, upside down, landscape right.
    static const UIInterfaceOrientation order[] = { UIInterfaceOrientationPortrait, UIInterfaceOrientationLandscapeLeft,
        UIInterfaceOrientationPortraitUpsideDown, UIInterfaceOrientationLandscapeRight };
    auto application = UIApplication::sharedApplication();
    auto from = application->statusBarOrientation();
    size_t at = size_t(std::find(std::begin(order), std::end(order), from) - std::begin(order)) % 4;
    auto decider = root->shownController();
    if (!decider->shouldAutorotate())
        return;
    // The next orientation the shown screen allows, that way round.
    UIInterfaceOrientation to = from;
    for (size_t step = 1; step < 4; ++step) {
        auto candidate = order[(at + (clockwise ? step : 4 - step)) % 4];
        if (decider->supportedInterfaceOrientations() & (1u << candidate)) {
            to = candidate;
            break;
        }
    }
    if (to == from)
        return;
    std::vector<std::shared_ptr<UIViewController>> chain;
    for (auto c = root; c; c = c->shownChild())
        chain.push_back(c);
    const double duration = 0.4;
    for (auto& c : chain)
        c->willRotateToInterfaceOrientation(to, duration);
    application->setStatusBarOrientation(to);
    window->setContentOrientation(to);
    for (auto& c : chain)
        c->willAnimateRotationToInterfaceOrientation(to, duration);
    VirtualClock::shared().after(duration, [chain, from] {
        for (auto& c : chain)
            c->didRotateFromInterfaceOrientation(from);
    });
}

// MARK: Clipboard

void SDLHost::copyClipboardIn()
{
    if (!SDL_HasClipboardText())
        return;
    char* text = SDL_GetClipboardText();
    if (!text)
        return;
    size_t length = strnlen(text, kClipboardLimit + 1);
    if (length > kClipboardLimit)
        std::fprintf(stderr, "window: the clipboard holds more than %zu bytes of text; not pasted\n", kClipboardLimit);
    else if (length > 0) {
        auto board = UIPasteboard::generalPasteboard();
        board->setString(SDLValidUTF8(text, length));
        _clipboardChangeSeen = board->changeCount();
    }
    SDL_free(text);
}

void SDLHost::copyClipboardOut()
{
    auto board = UIPasteboard::generalPasteboard();
    long count = board->changeCount();
    if (uint64_t(count) == _clipboardChangeSeen)
        return;
    _clipboardChangeSeen = uint64_t(count);
    std::string text = board->string();
    if (!text.empty() && text.size() <= kClipboardLimit)
        SDL_SetClipboardText(text.c_str());
}
