#include "Libraries/Regex/RXLowMemoryWarningObserver.h"

#include "Libraries/Regex/RXRegexCore.h"
#include "Platform/Foundation/NSNotificationCenter.h"

#include <atomic>
#include <chrono>
#include <thread>

const char* const RXLowMemoryWarningObserver::notificationName = "UIApplicationDidReceiveMemoryWarningNotification";

void RXLowMemoryWarningObserver::registerOnce()
{
    static std::atomic<bool> registered { false };
    if (registered.load(std::memory_order_acquire) || registered.exchange(true, std::memory_order_acq_rel))
        return;
    // The centre keeps the block for the life of the process; the token is not needed.
    NSNotificationCenter::defaultCenter()->addObserverForName(notificationName, nullptr, nullptr,
        [](const NSNotification& notification) { lowMemoryWarning(notification.name); });
}

void RXLowMemoryWarningObserver::lowMemoryWarning(const std::string& notificationName)
{
    if (rx_tryFlushForLowMemory())
        return;
    // Never wait for the lock here: the thread that posts the warning may be the one holding it.
    std::thread([notificationName] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lowMemoryWarning(notificationName);
    }).detach();
}
