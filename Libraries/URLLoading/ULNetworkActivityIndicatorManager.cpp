/*
 * Counts the requests under way and shows the status bar's activity indicator while the count is
 * above 0. Notifications about operations and tasks are reduced to the request behind them and
 * raise or lower the count, which a mutex guards. A change then queues an update on the main
 * thread, which reads the count afresh and either shows the indicator at once or starts a timer to
 * hide it.
 */
#include "Libraries/URLLoading/ULNetworkActivityIndicatorManager.h"

#include "Libraries/URLLoading/ULURLConnectionOperation.h"
#include "Libraries/URLLoading/ULURLSessionManager.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Net/NSURLSessionTask.h"
#include "Platform/RunLoop/VirtualTimer.h"
#include "Platform/UIKit/UIApplication.h"

namespace {

constexpr double kInvisibilityDelay = 0.17;

// The request behind a notification: an operation's, or a task's original one.
std::optional<NSURLRequest> requestOf(const NSNotification& notification)
{
    if (auto operation = std::dynamic_pointer_cast<ULURLConnectionOperation>(notification.object))
        return operation->request();
    if (auto task = std::dynamic_pointer_cast<NSURLSessionTask>(notification.object))
        return task->originalRequest();
    return std::nullopt;
}

} // namespace

std::shared_ptr<ULNetworkActivityIndicatorManager> ULNetworkActivityIndicatorManager::sharedManager()
{
    // The holder is never deleted, so the shared manager and its observers last until the process
    // ends.
    static auto* manager = new std::shared_ptr<ULNetworkActivityIndicatorManager>(make());
    return *manager;
}

std::shared_ptr<ULNetworkActivityIndicatorManager> ULNetworkActivityIndicatorManager::make()
{
    auto manager = std::make_shared<ULNetworkActivityIndicatorManager>();
    // shared_from_this() needs an owning shared_ptr, so registration can't move into the
    // constructor.
    manager->registerForNotifications();
    return manager;
}

void ULNetworkActivityIndicatorManager::registerForNotifications()
{
    auto center = NSNotificationCenter::defaultCenter();
    auto self = shared_from_this();
    // The blocks capture a bare this, which is valid while the manager lives; the destructor
    // unregisters by the same pointer.
    auto start = [this](const NSNotification& n) { networkRequestDidStart(n); };
    auto finish = [this](const NSNotification& n) { networkRequestDidFinish(n); };
    center->addObserver(self, start, ULNetworkingOperationDidStartNotification);
    center->addObserver(self, finish, ULNetworkingOperationDidFinishNotification);
    center->addObserver(self, start, ULNetworkingTaskDidResumeNotification);
    center->addObserver(self, finish, ULNetworkingTaskDidSuspendNotification);
    center->addObserver(self, finish, ULNetworkingTaskDidCompleteNotification);
}

ULNetworkActivityIndicatorManager::~ULNetworkActivityIndicatorManager()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    if (_activityIndicatorVisibilityTimer)
        _activityIndicatorVisibilityTimer->invalidate();
}

long ULNetworkActivityIndicatorManager::activityCount() const
{
    std::lock_guard guard(_monitor);
    return _activityCount;
}

void ULNetworkActivityIndicatorManager::setActivityCount(long count)
{
    {
        std::lock_guard guard(_monitor);
        _activityCount = count;
    }
    auto self = std::static_pointer_cast<ULNetworkActivityIndicatorManager>(shared_from_this());
    DispatchQueue::main()->async([self] { self->updateNetworkActivityIndicatorVisibilityDelayed(); });
}

void ULNetworkActivityIndicatorManager::incrementActivityCount()
{
    // Both change notices are sent outside the lock, because an observer that reads
    // activityCount() in reply would lock the same non-recursive mutex again and hang.
    willChangeValueForKey("activityCount");
    {
        std::lock_guard guard(_monitor);
        ++_activityCount;
    }
    didChangeValueForKey("activityCount");
    auto self = std::static_pointer_cast<ULNetworkActivityIndicatorManager>(shared_from_this());
    DispatchQueue::main()->async([self] { self->updateNetworkActivityIndicatorVisibilityDelayed(); });
}

void ULNetworkActivityIndicatorManager::decrementActivityCount()
{
    willChangeValueForKey("activityCount");
    {
        std::lock_guard guard(_monitor);
        // A finish whose start was not counted, such as that of a task resumed before
        // registration, gives max(0, -1) = 0, so it can't cancel out a later start.
        _activityCount = std::max(0L, _activityCount - 1);
    }
    didChangeValueForKey("activityCount");
    auto self = std::static_pointer_cast<ULNetworkActivityIndicatorManager>(shared_from_this());
    DispatchQueue::main()->async([self] { self->updateNetworkActivityIndicatorVisibilityDelayed(); });
}

void ULNetworkActivityIndicatorManager::networkRequestDidStart(const NSNotification& notification)
{
    auto request = requestOf(notification);
    if (request && !request->URL().empty())
        incrementActivityCount();
}

void ULNetworkActivityIndicatorManager::networkRequestDidFinish(const NSNotification& notification)
{
    // The same test as for a start keeps the two in balance: a request without a URL is counted
    // neither way.
    auto request = requestOf(notification);
    if (request && !request->URL().empty())
        decrementActivityCount();
}

void ULNetworkActivityIndicatorManager::updateNetworkActivityIndicatorVisibilityDelayed()
{
    if (!_enabled)
        return;
    if (isNetworkActivityIndicatorVisible()) {
        // Shown at once; a pending hide is left to fire and then finds traffic again.
        updateNetworkActivityIndicatorVisibility();
        return;
    }
    if (_activityIndicatorVisibilityTimer)
        _activityIndicatorVisibilityTimer->invalidate();
    // An update that finds no traffic restarts the wait, and the timer reads the count again when
    // it fires. If the count falls to 0 at 0 s and again at 0.1 s, the hide moves from 0.17 s to
    // 0.27 s. The weak pointer lets the manager go while a timer is pending.
    std::weak_ptr<ULNetworkActivityIndicatorManager> weak = std::static_pointer_cast<ULNetworkActivityIndicatorManager>(shared_from_this());
    _activityIndicatorVisibilityTimer = VirtualTimer::scheduledTimer(kInvisibilityDelay, false, [weak](VirtualTimer&) {
        if (auto self = weak.lock())
            self->updateNetworkActivityIndicatorVisibility();
    });
}

void ULNetworkActivityIndicatorManager::updateNetworkActivityIndicatorVisibility()
{
    UIApplication::sharedApplication()->setNetworkActivityIndicatorVisible(isNetworkActivityIndicatorVisible());
}

Value ULNetworkActivityIndicatorManager::valueForKey(const std::string& key) const
{
    if (key == "activityCount")
        return Value(activityCount());
    // Follows the count and not the screen, so it can be true while the manager is disabled.
    if (key == "networkActivityIndicatorVisible")
        return isNetworkActivityIndicatorVisible();
    return Object::valueForKey(key);
}
