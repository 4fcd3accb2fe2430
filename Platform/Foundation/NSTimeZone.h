// NSTimeZone: a time zone as a value: its name and its rules. A named zone's rules are the
// system's tz database (the zoneinfo files the C library reads, so that times agree with the
// machine's clock), or ICU's data for a name the database does not hold ("GMT+8"). The device's
// zone is the zone the C library uses for local time, whatever form TZ or /etc/localtime gives it.
// The default zone is the device's unless the program sets another. Values may be shared between
// threads: the rules are never changed once made.
#pragma once

#include "Platform/Foundation/Date.h"

#include <unicode/uversion.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

class NSTimeZone final {
public:
    // nullopt for a name that neither the tz database nor ICU knows ("GTM+8"); "Asia/Shanghai",
    // "UTC", "GMT+8" are known.
    static std::optional<NSTimeZone> timeZoneWithName(std::string_view name);
    static NSTimeZone timeZoneForSecondsFromGMT(int seconds);
    // The C library's local zone as the environment gives it now: TZ as a zone ID (":Asia/Shanghai"
    // too), a zoneinfo file's path (named by its ID), a POSIX rule ("CST-8", "<+08>-8",
    // "EST5EDT,M3.2.0,M11.1.0"), empty for UTC, or unset for /etc/localtime. What none of these
    // reads takes the offset the C library gives now, as a fixed GMT offset; never plain GMT.
    static NSTimeZone localTimeZone();
    static NSTimeZone defaultTimeZone();
    static void setDefaultTimeZone(const NSTimeZone& zone);

    const std::string& name() const { return _name; }
    int secondsFromGMTForDate(Date date) const;
    // A copy of the rules for ICU's formatters and calendars; the caller owns it.
    std::unique_ptr<icu::TimeZone> icuTimeZone() const;
    bool operator==(const NSTimeZone& other) const { return _name == other._name; }

private:
    NSTimeZone(std::string name, std::shared_ptr<const icu::TimeZone> rules)
        : _name(std::move(name))
        , _rules(std::move(rules))
    {
    }
    std::string _name;
    std::shared_ptr<const icu::TimeZone> _rules;
};
