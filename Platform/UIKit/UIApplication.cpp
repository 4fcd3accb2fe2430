#include "Platform/UIKit/UIApplication.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Graphics/UIGraphics.h"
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
    UIGraphicsSetMainScreenScale(scale);
}

std::shared_ptr<UIDevice> UIDevice::currentDevice()
{
    static auto device = std::shared_ptr<UIDevice>(new UIDevice());
    return device;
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
    std::erase_if(_windows, [](auto& w) { return w.expired(); });
    for (auto& w : _windows)
        if (w.lock() == window)
            return;
    _windows.push_back(window);
}

void UIApplication::windowDidHide(const UIWindow* window)
{
    std::erase_if(_windows, [window](auto& w) { return w.expired() || w.lock().get() == window; });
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
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return scheme;
}

bool UIApplication::canOpenURL(const std::string& url) const
{
    static const std::vector<std::string> schemes { "tel", "http", "https", "mailto", "sms", "telprompt" };
    return std::find(schemes.begin(), schemes.end(), schemeOf(url)) != schemes.end();
}

bool UIApplication::openURL(const std::string& url)
{
    _openedURLs.push_back(url);
    return canOpenURL(url);
}

void UIApplication::scheduleLocalNotification(const std::shared_ptr<UILocalNotification>& notification)
{
    if (notification)
        _notifications.push_back(notification);
}

CGRect UIApplication::statusBarFrame() const
{
    if (_statusBarHidden)
        return CGRectZero;
    return CGRectMake(0, 0, UIScreen::mainScreen()->bounds().size.width, 20);
}

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTaskWithExpirationHandler(std::function<void()> handler)
{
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

void UIApplication::reset()
{
    for (auto& window : windows())
        window->setHidden(true);
    _windows.clear();
    _keyWindow.reset();
    _openedURLs.clear();
    _notifications.clear();
    _statusBarStyle = UIStatusBarStyleDefault;
    _statusBarHidden = false;
    _statusBarOrientation = UIInterfaceOrientationPortrait;
    _badge = 0;
    _ignoring = 0;
    _tracking = false;
}

void UIApplication::setStatusBarOrientation(UIInterfaceOrientation orientation, bool)
{
    if (orientation == _statusBarOrientation)
        return;
    _statusBarOrientation = orientation;
    NSNotificationCenter::defaultCenter()->postNotificationName(UIApplicationDidChangeStatusBarOrientationNotification, sharedApplication());
}
