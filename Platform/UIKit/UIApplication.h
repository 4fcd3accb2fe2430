// UIApplication: the shared application. Keeps the windows (windows()[0] is the first one made
// visible), the key window and the status bar, and records what the platform would hand to the
// outside world (opened URLs, scheduled local notifications) so tests can read it. Main thread
// only, except background tasks: any thread may begin or end one, and the application keeps the
// open ones with their expiry handlers (expireBackgroundTasks plays the end of background time).
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Graphics/CGGeometry.h"

#include <functional>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class UIWindow;
class UIApplicationDelegate;

enum UIStatusBarStyle { UIStatusBarStyleDefault = 0, UIStatusBarStyleLightContent = 1 };
enum UIInterfaceOrientation { UIInterfaceOrientationPortrait = 1, UIInterfaceOrientationPortraitUpsideDown = 2,
    UIInterfaceOrientationLandscapeRight = 3, UIInterfaceOrientationLandscapeLeft = 4 };
enum UIInterfaceOrientationMask : unsigned {
    UIInterfaceOrientationMaskPortrait = 1u << UIInterfaceOrientationPortrait,
    UIInterfaceOrientationMaskPortraitUpsideDown = 1u << UIInterfaceOrientationPortraitUpsideDown,
    UIInterfaceOrientationMaskLandscapeRight = 1u << UIInterfaceOrientationLandscapeRight,
    UIInterfaceOrientationMaskLandscapeLeft = 1u << UIInterfaceOrientationLandscapeLeft,
    UIInterfaceOrientationMaskLandscape = UIInterfaceOrientationMaskLandscapeLeft | UIInterfaceOrientationMaskLandscapeRight,
    UIInterfaceOrientationMaskAll = UIInterfaceOrientationMaskPortrait | UIInterfaceOrientationMaskPortraitUpsideDown | UIInterfaceOrientationMaskLandscape,
    UIInterfaceOrientationMaskAllButUpsideDown = UIInterfaceOrientationMaskPortrait | UIInterfaceOrientationMaskLandscape,
};
inline bool UIInterfaceOrientationIsLandscape(UIInterfaceOrientation orientation)
{
    return orientation == UIInterfaceOrientationLandscapeLeft || orientation == UIInterfaceOrientationLandscapeRight;
}
enum UIStatusBarAnimation { UIStatusBarAnimationNone = 0, UIStatusBarAnimationFade = 1, UIStatusBarAnimationSlide = 2 };
using UIBackgroundTaskIdentifier = unsigned long;
inline constexpr UIBackgroundTaskIdentifier UIBackgroundTaskInvalid = 0;

inline const std::string UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline const std::string UIApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline const std::string UIApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline const std::string UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline const std::string UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline const std::string UIApplicationDidReceiveMemoryWarningNotification = "UIApplicationDidReceiveMemoryWarningNotification";
inline const std::string UIApplicationDidChangeStatusBarOrientationNotification = "UIApplicationDidChangeStatusBarOrientationNotification";

// A local notification: only the alert body is used; scheduling records it.
class UILocalNotification final : public Object {
public:
    static std::shared_ptr<UILocalNotification> make() { return std::shared_ptr<UILocalNotification>(new UILocalNotification()); }
    std::string alertBody;
    std::string soundName;
    long applicationIconBadgeNumber { 0 };
    Value userInfo;

private:
    UILocalNotification() = default;
};

class UIApplication final : public Object {
public:
    static std::shared_ptr<UIApplication> sharedApplication();

    // Visible windows, in the order they were first shown.
    std::vector<std::shared_ptr<UIWindow>> windows() const;
    std::shared_ptr<UIWindow> keyWindow() const { return _keyWindow.lock(); }

    // The delegate, held weakly as the platform does.
    std::shared_ptr<UIApplicationDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<UIApplicationDelegate>& delegate) { _delegate = delegate; }

    // Records the URL. True for the schemes a phone opens (tel, http, https, mailto, sms), for this
    // application's own schemes (Info.plist "CFBundleURLTypes") and for the schemes of installed
    // stand-in applications; the last two get the URL on a later turn of the main queue (a stand-in
    // through its handler, this application through its delegate, with itself as the source).
    bool openURL(const std::string& url);
    bool canOpenURL(const std::string& url) const;
    const std::vector<std::string>& openedURLs() const { return _openedURLs; }

    // Installed stand-in applications: a scheme (case-insensitive) and what receives its URLs,
    // with the opening application's bundle identifier.
    using URLSchemeHandler = std::function<void(const std::string& url, const std::string& sourceApplication)>;
    void registerURLSchemeHandler(const std::string& scheme, URLSchemeHandler handler);
    void removeURLSchemeHandler(const std::string& scheme);
    // This application's own URL schemes, lower-cased, from the main bundle's information.
    std::vector<std::string> ownURLSchemes() const;
    // Another application opens this one with a URL: false (nothing delivered) unless the URL is
    // of one of this application's schemes; otherwise, on a later turn of the main queue, the
    // delegate's applicationOpenURLSourceApplicationAnnotation, else applicationHandleOpenURL, gets
    // it, and `completion` (when given) receives the delegate's answer (false without one).
    bool openURLFromApplication(const std::string& url, const std::string& sourceApplication,
        const Value& annotation = Value(), std::function<void(bool handled)> completion = {});
    // A desktop window's hand-off to the outside world (unset headless): http and https URLs
    // opened go to the desktop's browser and local notifications to its notification service;
    // both are still recorded. Kept across reset().
    void setDesktopURLOpener(std::function<void(const std::string& url)> opener) { _desktopURLOpener = std::move(opener); }
    void setDesktopNotifier(std::function<void(const UILocalNotification&)> notifier) { _desktopNotifier = std::move(notifier); }
    void scheduleLocalNotification(const std::shared_ptr<UILocalNotification>& notification);
    void presentLocalNotificationNow(const std::shared_ptr<UILocalNotification>& notification) { scheduleLocalNotification(notification); }
    const std::vector<std::shared_ptr<UILocalNotification>>& scheduledLocalNotifications() const { return _notifications; }
    void cancelAllLocalNotifications() { _notifications.clear(); }

    UIStatusBarStyle statusBarStyle() const { return _statusBarStyle; }
    void setStatusBarStyle(UIStatusBarStyle style, bool animated = false) { (void)animated; _statusBarStyle = style; }
    bool isStatusBarHidden() const { return _statusBarHidden; }
    void setStatusBarHidden(bool hidden, bool animated = false)
    {
        setStatusBarHidden(hidden, animated ? UIStatusBarAnimationFade : UIStatusBarAnimationNone);
    }
    void setStatusBarHidden(bool hidden, UIStatusBarAnimation animation)
    {
        _statusBarHidden = hidden;
        _lastStatusBarAnimation = animation;
    }
    // The animation kind of the last change of the bar's visibility (recorded: nothing animates).
    UIStatusBarAnimation lastStatusBarAnimation() const { return _lastStatusBarAnimation; }
    CGRect statusBarFrame() const;
    UIInterfaceOrientation statusBarOrientation() const { return _statusBarOrientation; }
    // Posts UIApplicationDidChangeStatusBarOrientationNotification when the orientation changes.
    void setStatusBarOrientation(UIInterfaceOrientation orientation, bool animated = false);
    long applicationIconBadgeNumber() const { return _badge; }
    void setApplicationIconBadgeNumber(long number) { _badge = number; }
    bool isNetworkActivityIndicatorVisible() const { return _networkActivity; }
    void setNetworkActivityIndicatorVisible(bool visible) { _networkActivity = visible; }
    void sendAction(const std::function<void()>& action) { action(); }

    UIBackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandler(std::function<void()> handler);
    void endBackgroundTask(UIBackgroundTaskIdentifier identifier);
    // Tasks begun and not yet ended.
    size_t backgroundTaskCount() const;
    // The background time ran out: every open task's expiry handler runs (on the calling thread).
    void expireBackgroundTasks();

    // Interaction events are dropped while ignoring (the test driver honours it). Touches under way
    // when ignoring starts are cancelled, as the platform does: their views and recognisers get
    // touchesCancelled, and later phases of those fingers are dropped.
    void beginIgnoringInteractionEvents();
    void endIgnoringInteractionEvents() { _ignoring = _ignoring > 0 ? _ignoring - 1 : 0; }
    bool isIgnoringInteractionEvents() const { return _ignoring > 0; }

    // Set while a finger drags a scroll view (the run loop runs in tracking mode then).
    bool isTracking() const { return _tracking; }
    void setTracking(bool tracking) { _tracking = tracking; }

    // Asks the main loop to end in order with this status (any thread; the first request wins).
    void terminateWithStatus(int status);
    bool isTerminationRequested() const { return _terminationRequested.load(); }
    int terminationStatus() const { return _terminationStatus.load(); }

    // Window bookkeeping, for UIWindow.
    void windowDidBecomeVisible(const std::shared_ptr<UIWindow>& window);
    void windowDidHide(const UIWindow* window);
    void setKeyWindow(const std::shared_ptr<UIWindow>& window) { _keyWindow = window; }
    // Forgets windows, key window, delegate, a termination request and records: a fresh
    // application for the next test.
    void reset();

private:
    UIApplication() = default;

    void deliverOpenURL(const std::string& url, const std::string& sourceApplication, const Value& annotation,
        const std::function<void(bool)>& completion);

    std::weak_ptr<UIApplicationDelegate> _delegate;
    std::map<std::string, URLSchemeHandler> _schemeHandlers;
    std::vector<std::weak_ptr<UIWindow>> _windows;
    std::weak_ptr<UIWindow> _keyWindow;
    std::vector<std::string> _openedURLs;
    std::function<void(const std::string&)> _desktopURLOpener;
    std::function<void(const UILocalNotification&)> _desktopNotifier;
    std::vector<std::shared_ptr<UILocalNotification>> _notifications;
    UIStatusBarStyle _statusBarStyle { UIStatusBarStyleDefault };
    bool _statusBarHidden { false };
    UIStatusBarAnimation _lastStatusBarAnimation { UIStatusBarAnimationNone };
    UIInterfaceOrientation _statusBarOrientation { UIInterfaceOrientationPortrait };
    long _badge { 0 };
    bool _networkActivity { false };
    mutable std::mutex _tasksLock;
    UIBackgroundTaskIdentifier _nextTask { 1 }; // under _tasksLock
    std::map<UIBackgroundTaskIdentifier, std::function<void()>> _tasks; // under _tasksLock
    int _ignoring { 0 };
    bool _tracking { false };
    std::atomic<bool> _terminationRequested { false };
    std::atomic<int> _terminationStatus { 0 };
};
