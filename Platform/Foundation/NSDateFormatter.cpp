#include "Platform/Foundation/NSDateFormatter.h"

#include "Platform/Foundation/NSLocale.h"
#include "Platform/Foundation/NSString.h"

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/utf16.h>

#include <cmath>

namespace {

icu::DateFormat::EStyle icuStyle(NSDateFormatterStyle style)
{
    switch (style) {
    case NSDateFormatterStyle::NoStyle:
        return icu::DateFormat::kNone;
    case NSDateFormatterStyle::ShortStyle:
        return icu::DateFormat::kShort;
    case NSDateFormatterStyle::MediumStyle:
        return icu::DateFormat::kMedium;
    case NSDateFormatterStyle::LongStyle:
        return icu::DateFormat::kLong;
    case NSDateFormatterStyle::FullStyle:
        return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

icu::UnicodeString unicodeString(const std::u16string& units)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(units.data()), int32_t(units.size()));
}

// Whether the pattern has a zone ID field ("V" outside quotes).
bool namesZoneID(const std::string& pattern)
{
    bool quoted = false;
    for (char c : pattern) {
        if (c == '\'')
            quoted = !quoted;
        else if (c == 'V' && !quoted)
            return true;
    }
    return false;
}

// The locale with the Gregorian calendar, whatever the locale's own default calendar is.
std::string gregorianLocale(const std::string& base)
{
    char out[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uloc_canonicalize(base.c_str(), out, sizeof out, &status);
    if (U_FAILURE(status) || length >= int32_t(sizeof out))
        return "en_US_POSIX@calendar=gregorian";
    status = U_ZERO_ERROR;
    uloc_setKeywordValue("calendar", "gregorian", out, sizeof out, &status);
    if (U_FAILURE(status))
        return base;
    return out;
}

} // namespace

std::shared_ptr<NSDateFormatter> NSDateFormatter::make() { return std::shared_ptr<NSDateFormatter>(new NSDateFormatter); }

NSDateFormatter::~NSDateFormatter() { invalidate(); }

void NSDateFormatter::invalidate()
{
    delete static_cast<icu::DateFormat*>(_formatter);
    _formatter = nullptr;
}

void NSDateFormatter::setDateFormat(std::string format)
{
    std::lock_guard lock(_mutex);
    _dateFormat = std::move(format);
    _dateStyle = _timeStyle = NSDateFormatterStyle::NoStyle;
    invalidate();
}

void NSDateFormatter::setDateStyle(NSDateFormatterStyle style)
{
    std::lock_guard lock(_mutex);
    _dateStyle = style;
    _dateFormat.clear();
    invalidate();
}

void NSDateFormatter::setTimeStyle(NSDateFormatterStyle style)
{
    std::lock_guard lock(_mutex);
    _timeStyle = style;
    _dateFormat.clear();
    invalidate();
}

void NSDateFormatter::setLocale(std::string localeIdentifier)
{
    std::lock_guard lock(_mutex);
    _locale = std::move(localeIdentifier);
    invalidate();
}

void NSDateFormatter::setTimeZone(std::optional<NSTimeZone> zone)
{
    std::lock_guard lock(_mutex);
    _timeZone = std::move(zone);
    invalidate();
}

NSTimeZone NSDateFormatter::timeZone() const
{
    std::lock_guard lock(_mutex);
    return _timeZone ? *_timeZone : NSTimeZone::defaultTimeZone();
}

void* NSDateFormatter::formatter() const
{
    // A formatter without a zone or locale of its own follows the device's as they change.
    NSTimeZone zone = _timeZone ? *_timeZone : NSTimeZone::defaultTimeZone();
    std::string localeIdentifier = _locale.empty() ? NSLocale::currentLocale().localeIdentifier() : _locale;
    if (_formatter && zone.name() == _formatterZone && localeIdentifier == _formatterLocale)
        return _formatter;
    const_cast<NSDateFormatter*>(this)->invalidate();
    icu::Locale locale(gregorianLocale(localeIdentifier).c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> made;
    if (!_dateFormat.empty()
        || (_dateStyle == NSDateFormatterStyle::NoStyle && _timeStyle == NSDateFormatterStyle::NoStyle))
        made = std::make_unique<icu::SimpleDateFormat>(
            unicodeString(utf16String(_dateFormat)), locale, status);
    else
        made.reset(
            icu::DateFormat::createDateTimeInstance(icuStyle(_dateStyle), icuStyle(_timeStyle), locale));
    if (U_FAILURE(status) || !made)
        return nullptr;
    // The zone's own rules (the system's tz database), not ICU's data looked up by name. ICU
    // writes a zone's short ID only for a zone of its own data, so a pattern that names the zone
    // by ID gets ICU's zone of that name when ICU knows it.
    std::unique_ptr<icu::TimeZone> icuZone;
    if (namesZoneID(_dateFormat)) {
        icuZone.reset(icu::TimeZone::createTimeZone(unicodeString(utf16String(zone.name()))));
        icu::UnicodeString id;
        if (icuZone && icuZone->getID(id) == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID))
            icuZone.reset();
    }
    made->adoptTimeZone(icuZone ? icuZone.release() : zone.icuTimeZone().release());
    made->setLenient(false);
    _formatter = made.release();
    _formatterZone = zone.name();
    _formatterLocale = localeIdentifier;
    return _formatter;
}

std::string NSDateFormatter::stringFromDate(Date date) const
{
    std::lock_guard lock(_mutex);
    auto format = static_cast<icu::DateFormat*>(formatter());
    if (!format)
        return {};
    icu::UnicodeString out;
    // A date made from milliseconds (the service's times are) lies a hair below them as a binary
    // fraction: read to the nearest microsecond, as Python's datetime does, so that "SSS" shows
    // the milliseconds it was made from.
    format->format(UDate(std::round(date.timeIntervalSince1970 * 1e6) / 1000.0), out);
    return stringWithCharacters(
        std::u16string_view(reinterpret_cast<const char16_t*>(out.getBuffer()), size_t(out.length())));
}

std::optional<Date> NSDateFormatter::dateFromString(std::string_view text) const
{
    std::lock_guard lock(_mutex);
    auto format = static_cast<icu::DateFormat*>(formatter());
    if (!format || text.empty())
        return std::nullopt;
    std::u16string units = utf16String(text);
    // ICU reads a fractional-second field of more than 34 digits by dividing by a power of ten
    // that has overflowed to zero, which kills the process; no date field is that long.
    int32_t digits = 0;
    for (int32_t i = 0; i < int32_t(units.size());) {
        UChar32 c;
        U16_NEXT(units.data(), i, int32_t(units.size()), c);
        digits = u_isdigit(c) ? digits + 1 : 0;
        if (digits > 32)
            return std::nullopt;
    }
    icu::ParsePosition position(0);
    UDate millis = format->parse(unicodeString(units), position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != int32_t(units.size()))
        return std::nullopt;
    return Date { millis / 1000.0 };
}
