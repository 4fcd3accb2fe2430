#include "DataModel/TRJSONValues.h"

#include <cmath>
#include <cstdint>

std::optional<Date> TRDateFromMilliseconds(const Value& milliseconds)
{
    if (!milliseconds.isNumber() || milliseconds.isBoolean() || milliseconds.isUnsignedInteger())
        return std::nullopt;
    // Beyond 100,000,000 days either side of 1970 (what a JavaScript date holds) a number names
    // no time a record can have: it is refused, as a value of the wrong kind is.
    constexpr int64_t kLimit = 8'640'000'000'000'000;
    int64_t ms = 0;
    if (auto integer = milliseconds.integer()) {
        ms = *integer;
    } else {
        double whole = std::trunc(*milliseconds.real());
        if (!(whole >= -double(kLimit) && whole <= double(kLimit)))
            return std::nullopt;
        ms = int64_t(whole);
    }
    if (ms < -kLimit || ms > kLimit)
        return std::nullopt;
    // The division is a real one: an integer division would move every time before 1970 up to
    // the next whole second.
    return Date::fromTimeIntervalSince1970(double(ms) / 1000.0);
}

std::optional<std::string> TRStringValue(const Value& value)
{
    if (auto s = value.string())
        return *s;
    return std::nullopt;
}

std::optional<std::string> TRNonEmptyString(const Value& value)
{
    if (auto s = value.string(); s && !s->empty())
        return *s;
    return std::nullopt;
}
