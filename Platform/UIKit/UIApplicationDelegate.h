// UIApplicationDelegate: what the application asks of its delegate. Every operation is optional:
// the defaults do nothing, and those whose absence changes what the application does answer
// std::nullopt ("does not respond"), so the application then behaves as the platform does for a
// delegate without that method. Every call arrives on the main thread.
#pragma once

#include "Platform/Foundation/Value.h"

#include <memory>
#include <optional>
#include <string>

class UIApplication;
class UIWindow;

class UIApplicationDelegate {
public:
    virtual ~UIApplicationDelegate() = default;

    // The window the application fills from the main storyboard, when the delegate has one.
    virtual std::shared_ptr<UIWindow> window() const { return nullptr; }
    virtual void setWindow(std::shared_ptr<UIWindow> window) { (void)window; }

    // The launch; the application makes the window key and visible after it.
    virtual std::optional<bool> applicationDidFinishLaunchingWithOptions(UIApplication& application, const Value& launchOptions)
    {
        (void)application, (void)launchOptions;
        return std::nullopt;
    }
    virtual void applicationWillResignActive(UIApplication& application) { (void)application; }
    virtual void applicationDidEnterBackground(UIApplication& application) { (void)application; }
    virtual void applicationWillEnterForeground(UIApplication& application) { (void)application; }
    virtual void applicationDidBecomeActive(UIApplication& application) { (void)application; }
    // The orderly end of the process, before "UIApplicationWillTerminateNotification".
    virtual void applicationWillTerminate(UIApplication& application) { (void)application; }

    // Another application (or this one) opened a URL of one of this application's schemes.
    // Asked first; when not answered, applicationHandleOpenURL is asked instead.
    virtual std::optional<bool> applicationOpenURLSourceApplicationAnnotation(UIApplication& application,
        const std::string& url, const std::string& sourceApplication, const Value& annotation)
    {
        (void)application, (void)url, (void)sourceApplication, (void)annotation;
        return std::nullopt;
    }
    virtual std::optional<bool> applicationHandleOpenURL(UIApplication& application, const std::string& url)
    {
        (void)application, (void)url;
        return std::nullopt;
    }
};
