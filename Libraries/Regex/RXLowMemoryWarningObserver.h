// RXLowMemoryWarningObserver: empties the regex cache when memory runs low. It listens for the
// application's memory-warning notification on the default notification centre, by name, so
// the regex library needs nothing above the foundation layer.
#pragma once

#include <string>

class RXLowMemoryWarningObserver final {
public:
    // The notification it listens for.
    static const char* const notificationName;

    // Registers the handler once per process; the cache calls it on first use.
    static void registerOnce();

    // Flushes the whole cache now, or, when an operation holds the cache lock, tries again
    // 0.1 seconds later (and so on until it gets the lock).
    static void lowMemoryWarning(const std::string& notificationName = {});
};
