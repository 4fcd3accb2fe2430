#include "Platform/Foundation/NSTimeZone.h"

#include <unicode/ucal.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <mutex>

namespace {

std::u16string utf16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::mutex defaultMutex;
std::optional<NSTimeZone> defaultZone;

} // namespace

std::optional<NSTimeZone> NSTimeZone::timeZoneWithName(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
    auto id = utf16(name);
    UChar canonical[128];
    UBool isSystem = false;
    UErrorCode status = U_ZERO_ERROR;
    ucal_getCanonicalTimeZoneID(id.data(), int32_t(id.size()), canonical, 128, &isSystem, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    return NSTimeZone(std::string(name));
}

NSTimeZone NSTimeZone::timeZoneForSecondsFromGMT(int seconds)
{
    if (seconds == 0)
        return NSTimeZone("GMT");
    int minutes = (seconds < 0 ? -seconds : seconds) / 60;
    char name[32];
    std::snprintf(name, sizeof name, "GMT%c%02d%02d", seconds < 0 ? '-' : '+', minutes / 60 % 100, minutes % 60);
    return NSTimeZone(name);
}

NSTimeZone NSTimeZone::localTimeZone()
{
    UChar id[128];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = ucal_getDefaultTimeZone(id, 128, &status);
    if (U_FAILURE(status) || length <= 0 || length > 128)
        return NSTimeZone("GMT");
    return NSTimeZone(std::string(id, id + length));
}

NSTimeZone NSTimeZone::defaultTimeZone()
{
    std::lock_guard lock(defaultMutex);
    return defaultZone ? *defaultZone : localTimeZone();
}

void NSTimeZone::setDefaultTimeZone(const NSTimeZone& zone)
{
    std::lock_guard lock(defaultMutex);
    defaultZone = zone;
}

int NSTimeZone::secondsFromGMTForDate(Date date) const
{
    auto id = utf16(_name);
    UErrorCode status = U_ZERO_ERROR;
    UCalendar* calendar = ucal_open(id.data(), int32_t(id.size()), "en_US_POSIX", UCAL_GREGORIAN, &status);
    if (U_FAILURE(status))
        return 0;
    ucal_setMillis(calendar, date.timeIntervalSince1970 * 1000.0, &status);
    int32_t offset = ucal_get(calendar, UCAL_ZONE_OFFSET, &status) + ucal_get(calendar, UCAL_DST_OFFSET, &status);
    ucal_close(calendar);
    return U_FAILURE(status) ? 0 : offset / 1000;
}
