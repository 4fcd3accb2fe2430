/*
 * Keeps the application-wide state of the platform layer: the screen, the device, the shown
 * windows, the status bar, opened URLs, notifications and background tasks. A URL is recorded,
 * then offered to the desktop opener, a registered scheme handler and the application's own
 * delegate, in that order; the last two get it later on the main queue. Windows are held weakly
 * and report when they show or hide, which also settles the key window. Background tasks have
 * their own lock, and reset returns most of the remaining state to its starting values.
 */
#include "Platform/UIKit/UIApplication.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/UIKit/UIApplicationDelegate.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIWindow.h"

#include <algorithm>

std::shared_ptr<UIScreen> UIScreen::mainScreen()
{
    static auto screen = std::shared_ptr<UIScreen>(new UIScreen());
    return screen;
}

void UIScreen::setScale(CGFloat scale)
{
    _scale = scale;
    // The graphics code is told of the scale here, so a change has to go through this setter for
    // both to agree.
    UIGraphicsSetMainScreenScale(scale);
}

std::shared_ptr<UIDevice> UIDevice::currentDevice()
{
    static auto device = std::shared_ptr<UIDevice>(new UIDevice());
    return device;
}

void UIDevice::setOrientation(UIDeviceOrientation orientation)
{
    if (orientation == _orientation)
        return;
    // Stored even when no one asked for notifications, and before posting, so an observer reads
    // the new orientation.
    _orientation = orientation;
    if (isGeneratingDeviceOrientationNotifications())
        NSNotificationCenter::defaultCenter()->postNotificationName(UIDeviceOrientationDidChangeNotification, currentDevice());
}

std::shared_ptr<UIApplication> UIApplication::sharedApplication()
{
    static auto application = std::shared_ptr<UIApplication>(new UIApplication());
    return application;
}

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const
{
    std::vector<std::shared_ptr<UIWindow>> result;
    for (auto& weak : _windows)
        if (auto window = weak.lock())
            result.push_back(window);
    return result;
}

void UIApplication::windowDidBecomeVisible(const std::shared_ptr<UIWindow>& window)
{
    // Dead entries go first. A window already listed keeps its place, so showing it twice neither
    // repeats it nor moves it to the end.
    std::erase_if(_windows, [](auto& w) { return w.expired(); });
    for (auto& w : _windows)
        if (w.lock() == window)
            return;
    _windows.push_back(window);
}

void UIApplication::windowDidHide(const UIWindow* window)
{
    std::erase_if(_windows, [window](auto& w) { return w.expired() || w.lock().get() == window; });
    // When the key window hides, the one listed last takes over; with none left there is no key
    // window. Expired entries were erased just above, so the last one is alive.
    if (_keyWindow.lock().get() == window) {
        _keyWindow.reset();
        if (!_windows.empty())
            _keyWindow = _windows.back();
    }
}

static std::string schemeOf(const std::string& url)
{
    auto colon = url.find(':');
    if (colon == std::string::npos)
        return "";
    std::string scheme = url.substr(0, colon);
    // The unsigned char matters: tolower is undefined for negative values, which a plain char may
    // hold.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return scheme;
}

static std::string lowercased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::vector<std::string> UIApplication::ownURLSchemes() const
{
    std::vector<std::string> schemes;
    Value types = NSBundle::mainBundle()->objectForInfoDictionaryKey("CFBundleURLTypes");
    // A URL type can name several schemes, so both levels are walked; entries that are empty or
    // not strings are skipped.
    for (size_t i = 0; i < types.count(); ++i) {
        const Value& list = types[i]["CFBundleURLSchemes"];
        for (size_t j = 0; j < list.count(); ++j)
            if (auto scheme = list[j].string(); scheme && !scheme->empty())
                schemes.push_back(lowercased(*scheme));
    }
    return schemes;
}

bool UIApplication::canOpenURL(const std::string& url) const
{
    static const std::vector<std::string> schemes { "tel", "http", "https", "mailto", "sms", "telprompt" };
    std::string scheme = schemeOf(url);
    if (scheme.empty())
        return false;
    // Three sources count: the fixed list, the registered handlers and the schemes in the
    // application's own Info dictionary.
    if (std::find(schemes.begin(), schemes.end(), scheme) != schemes.end() || _schemeHandlers.count(scheme))
        return true;
    auto own = ownURLSchemes();
    return std::find(own.begin(), own.end(), scheme) != own.end();
}

bool UIApplication::openURL(const std::string& url)
{
    // Recorded before any decision, so a URL that nothing can open is listed too.
    _openedURLs.push_back(url);
    std::string scheme = schemeOf(url);
    // Web addresses go to the desktop opener when one is set, even if a handler is registered for
    // the same scheme.
    if (_desktopURLOpener && (scheme == "http" || scheme == "https")) {
        _desktopURLOpener(url);
        return true;
    }
    std::string source = NSBundle::mainBundle()->objectForInfoDictionaryKey("CFBundleIdentifier").stringValue();
    if (auto handler = _schemeHandlers.find(scheme); !scheme.empty() && handler != _schemeHandlers.end()) {
        // The stand-in gets the URL as an application would: later, not inside this call.
        DispatchQueue::main()->async([handler = handler->second, url, source] { handler(url, source); });
        return true;
    }
    if (openURLFromApplication(url, source))
        return true;
    // Nothing more is started here: a "tel:" URL without a handler is only recorded, yet reports
    // true because its scheme is on the fixed list.
    return canOpenURL(url);
}

void UIApplication::registerURLSchemeHandler(const std::string& scheme, URLSchemeHandler handler)
{
    // Keys are kept in lower case to match what schemeOf returns. Registering a scheme again
    // replaces its handler; an empty scheme or handler is ignored.
    if (!scheme.empty() && handler)
        _schemeHandlers[lowercased(scheme)] = std::move(handler);
}

void UIApplication::removeURLSchemeHandler(const std::string& scheme) { _schemeHandlers.erase(lowercased(scheme)); }

bool UIApplication::openURLFromApplication(const std::string& url, const std::string& sourceApplication,
    const Value& annotation, std::function<void(bool handled)> completion)
{
    std::string scheme = schemeOf(url);
    auto own = ownURLSchemes();
    // For a foreign scheme the completion is not called; the false result is the only answer.
    if (scheme.empty() || std::find(own.begin(), own.end(), scheme) == own.end())
        return false;
    auto application = std::static_pointer_cast<UIApplication>(shared_from_this());
    // The block owns copies of all it needs, as it runs after this call returns. True therefore
    // means the delivery is queued, not that the delegate accepted the URL.
    DispatchQueue::main()->async([application, url, sourceApplication, annotation, completion] {
        application->deliverOpenURL(url, sourceApplication, annotation, completion);
    });
    return true;
}

void UIApplication::deliverOpenURL(const std::string& url, const std::string& sourceApplication, const Value& annotation,
    const std::function<void(bool)>& completion)
{
    bool handled = false;
    if (auto delegate = _delegate.lock()) {
        auto answer = delegate->applicationOpenURLSourceApplicationAnnotation(*this, url, sourceApplication, annotation);
        // Only a missing answer leads to the older callback; an explicit false is an answer and
        // stands. Without a delegate the completion hears false.
        if (!answer)
            answer = delegate->applicationHandleOpenURL(*this, url);
        handled = answer.value_or(false);
    }
    if (completion)
        completion(handled);
}

void UIApplication::scheduleLocalNotification(const std::shared_ptr<UILocalNotification>& notification)
{
    if (!notification)
        return;
    _notifications.push_back(notification);
    if (_desktopNotifier)
        _desktopNotifier(*notification);
}

CGRect UIApplication::statusBarFrame() const
{
    if (_statusBarHidden)
        return CGRectZero;
    // In screen coordinates, which stay portrait: a landscape bar runs down the long side.
    auto screen = UIScreen::mainScreen()->bounds().size;
    // The bar's thickness of 20 becomes the width here: on a 320 by 480 screen the frame is 20 by
    // 480, against 320 by 20 in portrait.
    if (UIInterfaceOrientationIsLandscape(_statusBarOrientation))
        return CGRectMake(0, 0, 20, screen.height);
    return CGRectMake(0, 0, screen.width, 20);
}

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTaskWithExpirationHandler(std::function<void()> handler)
{
    // The lock covers the counter and the map together, so calls from different threads get
    // different identifiers. A task with an empty handler still counts.
    std::lock_guard guard(_tasksLock);
    UIBackgroundTaskIdentifier identifier = _nextTask++;
    _tasks.emplace(identifier, std::move(handler));
    return identifier;
}

void UIApplication::endBackgroundTask(UIBackgroundTaskIdentifier identifier)
{
    std::lock_guard guard(_tasksLock);
    _tasks.erase(identifier);
}

size_t UIApplication::backgroundTaskCount() const
{
    std::lock_guard guard(_tasksLock);
    return _tasks.size();
}

void UIApplication::expireBackgroundTasks()
{
    // Only copies the handlers: a task stays counted until endBackgroundTask, and its handler runs
    // again at the next expiry if it was not ended.
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard guard(_tasksLock);
        for (auto& [identifier, handler] : _tasks)
            if (handler)
                handlers.push_back(handler);
    }
    // Outside the lock: a handler ends its own task.
    for (auto& handler : handlers)
        handler();
}

void UIApplication::terminateWithStatus(int status)
{
    bool expected = false;
    // Only the first request wins, so a later one cannot change the status. The main run loop is
    // woken because it may be asleep with nothing else to do.
    if (_terminationRequested.compare_exchange_strong(expected, true)) {
        _terminationStatus = status;
        NSRunLoop::main()->wakeUp();
    }
}

void UIApplication::beginIgnoringInteractionEvents()
{
    // Calls nest, and only the outermost one cancels the touches under way.
    if (_ignoring++ > 0)
        return;
    for (auto& window : windows())
        window->cancelTouchesUnderWay();
}

void UIApplication::reset()
{
    // windows() returns a separate list of owners, so _windows can change while they hide.
    // Background tasks and the desktop hooks are left as they are.
    for (auto& window : windows())
        window->setHidden(true);
    _windows.clear();
    _keyWindow.reset();
    _openedURLs.clear();
    _schemeHandlers.clear();
    _notifications.clear();
    _statusBarStyle = UIStatusBarStyleDefault;
    _statusBarHidden = false;
    _lastStatusBarAnimation = UIStatusBarAnimationNone;
    _statusBarOrientation = UIInterfaceOrientationPortrait;
    _badge = 0;
    _ignoring = 0;
    _tracking = false;
    _delegate.reset();
    _terminationStatus = 0;
    _terminationRequested = false;
}

void UIApplication::setStatusBarOrientation(UIInterfaceOrientation orientation, bool)
{
    if (orientation == _statusBarOrientation)
        return;
    // Stored before posting, so observers read the new orientation; setting the same one again
    // posts nothing.
    _statusBarOrientation = orientation;
    NSNotificationCenter::defaultCenter()->postNotificationName(UIApplicationDidChangeStatusBarOrientationNotification, sharedApplication());
}
