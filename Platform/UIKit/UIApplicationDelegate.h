// UIApplicationDelegate: what the application asks of its delegate. Every operation is optional:
// the defaults answer std::nullopt ("does not respond"), and the application then behaves as
// the platform does for a delegate without that method.
#pragma once

#include "Platform/Foundation/Value.h"

#include <optional>
#include <string>

class UIApplication;

class UIApplicationDelegate {
public:
    virtual ~UIApplicationDelegate() = default;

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
