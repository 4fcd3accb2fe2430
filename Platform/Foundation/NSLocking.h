// NSLocking: what every lock class offers. lock/unlock also make each lock usable with
// std::lock_guard and std::unique_lock.
//
// Deadlines are wall-clock Dates; Date::distantFuture() (or anything years away) waits without
// a limit. A lock must be unlocked by the thread that locked it (NSConditionLock excepted).
#pragma once

#include "Platform/Foundation/Date.h"

#include <algorithm>
#include <chrono>
#include <optional>

class NSLocking {
public:
    virtual ~NSLocking() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

// The system-clock time point of a Date, or nullopt for "no limit" (a date so far ahead that
// the clock's representation would overflow).
inline std::optional<std::chrono::system_clock::time_point> lockDeadline(Date date)
{
    using namespace std::chrono;
    constexpr double kNoLimitAfter = 100.0 * 365 * 24 * 3600; // seconds from now
    double now = duration<double>(system_clock::now().time_since_epoch()).count();
    if (!(date.timeIntervalSince1970 - now < kNoLimitAfter))
        return std::nullopt;
    // A date long past (the distant past) is simply over; the clock's count could not hold it.
    double seconds = std::max(date.timeIntervalSince1970, now - kNoLimitAfter);
    return system_clock::time_point(duration_cast<system_clock::duration>(duration<double>(seconds)));
}
