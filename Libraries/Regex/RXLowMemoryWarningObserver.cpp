#include "Libraries/Regex/RXLowMemoryWarningObserver.h"

#include "Libraries/Regex/RXRegexCore.h"

#include <chrono>
#include <thread>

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
