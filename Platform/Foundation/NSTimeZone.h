// NSTimeZone: a named time zone (ICU's zone data), as a value. The default zone is the device's
// own (the process's local zone) unless the program sets another.
#pragma once

#include "Platform/Foundation/Date.h"

#include <optional>
#include <string>
#include <string_view>

class NSTimeZone final {
public:
    // nullopt for a name ICU does not know ("GTM+8"); "Asia/Shanghai", "UTC", "GMT+8" are known.
    static std::optional<NSTimeZone> timeZoneWithName(std::string_view name);
    static NSTimeZone timeZoneForSecondsFromGMT(int seconds);
    static NSTimeZone localTimeZone();
    static NSTimeZone defaultTimeZone();
    static void setDefaultTimeZone(const NSTimeZone& zone);

    const std::string& name() const { return _name; }
    int secondsFromGMTForDate(Date date) const;
    bool operator==(const NSTimeZone&) const = default;

private:
    explicit NSTimeZone(std::string name) : _name(std::move(name)) { }
    std::string _name;
};
