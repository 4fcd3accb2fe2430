// ULNetworkActivityIndicatorManager: drives the status bar's network activity indicator from
// the framework's traffic: operation start and finish, task resume, suspend and completion. The
// indicator shows at once when the count becomes positive and hides 0.17 s (UI clock) after it
// falls to 0, so back-to-back requests do not make it flicker. While disabled the count still
// follows the traffic, but the indicator is left alone. The count may change on any thread; the
// indicator changes on the main thread.
#pragma once

#include "Platform/Foundation/NSNotification.h"
#include "Platform/Foundation/Object.h"

#include <atomic>
#include <memory>
#include <mutex>

class VirtualTimer;

class ULNetworkActivityIndicatorManager final : public Object {
public:
    static std::shared_ptr<ULNetworkActivityIndicatorManager> sharedManager();
    // A manager of its own (registered for the notifications), for tests.
    static std::shared_ptr<ULNetworkActivityIndicatorManager> make();
    ~ULNetworkActivityIndicatorManager() override;

    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }
    long activityCount() const;
    void setActivityCount(long count);
    void incrementActivityCount();
    void decrementActivityCount();
    bool isNetworkActivityIndicatorVisible() const { return activityCount() > 0; }

    void networkRequestDidStart(const NSNotification& notification);
    void networkRequestDidFinish(const NSNotification& notification);

    Value valueForKey(const std::string& key) const override;

    ULNetworkActivityIndicatorManager() = default;

private:
    void registerForNotifications();
    void updateNetworkActivityIndicatorVisibilityDelayed();
    void updateNetworkActivityIndicatorVisibility();

    std::atomic<bool> _enabled { false };
    mutable std::mutex _monitor;
    long _activityCount { 0 };
    std::shared_ptr<VirtualTimer> _activityIndicatorVisibilityTimer; // main thread
};
