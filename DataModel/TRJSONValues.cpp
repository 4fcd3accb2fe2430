#include "DataModel/TRJSONValues.h"

std::optional<Date> TRDateFromMilliseconds(const Value& milliseconds)
{
    if (!milliseconds.isNumber() || milliseconds.isBoolean())
        return std::nullopt;
    // A real out of the 64-bit range saturates (as the value's own integer reading does)
    // instead of an undefined conversion. The division is a real one: an integer division would
    // move every time before 1970 up to the next whole second.
    int64_t ms = milliseconds.intValue();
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
