// RXLowMemoryWarningObserver: empties the regex cache when memory runs low. The platform
// layer has no memory-warning notification yet, so nothing registers it by itself; whoever
// learns of memory pressure calls lowMemoryWarning().
#pragma once

#include <string>

class RXLowMemoryWarningObserver final {
public:
    // Flushes the whole cache now, or, when an operation holds the cache lock, tries again
    // 0.1 seconds later (and so on until it gets the lock).
    static void lowMemoryWarning(const std::string& notificationName = {});
};
