// Date: a point in time as seconds since 1970-01-01 UTC (a double, as the platform keeps it).
#pragma once

#include <compare>

struct Date {
    double timeIntervalSince1970 { 0 };

    static Date now();
    static Date distantFuture() { return { 64092211200.0 }; }
    static Date distantPast() { return { -62135769600.0 }; }
    static Date fromTimeIntervalSince1970(double seconds) { return { seconds }; }
    // Seconds since 2001-01-01 UTC, the platform's reference date (archives and plists use it).
    static constexpr double referenceDateOffset = 978307200.0;
    double timeIntervalSinceReferenceDate() const { return timeIntervalSince1970 - referenceDateOffset; }
    double timeIntervalSinceNow() const { return timeIntervalSince1970 - now().timeIntervalSince1970; }
    double timeIntervalSinceDate(Date other) const { return timeIntervalSince1970 - other.timeIntervalSince1970; }
    Date dateByAddingTimeInterval(double seconds) const { return { timeIntervalSince1970 + seconds }; }

    auto operator<=>(const Date&) const = default;
};
