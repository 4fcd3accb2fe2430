#include "Platform/Foundation/NSDateFormatter.h"

#include "Platform/Foundation/NSLocale.h"
#include "Platform/Foundation/NSString.h"

#include <unicode/uchar.h>
#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/utf16.h>

namespace {

UDateFormatStyle icuStyle(NSDateFormatterStyle style)
{
    switch (style) {
    case NSDateFormatterStyle::NoStyle:
        return UDAT_NONE;
    case NSDateFormatterStyle::ShortStyle:
        return UDAT_SHORT;
    case NSDateFormatterStyle::MediumStyle:
        return UDAT_MEDIUM;
    case NSDateFormatterStyle::LongStyle:
        return UDAT_LONG;
    case NSDateFormatterStyle::FullStyle:
        return UDAT_FULL;
    }
    return UDAT_NONE;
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
    if (_formatter)
        udat_close(static_cast<UDateFormat*>(_formatter));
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
    std::string zone = _timeZone ? _timeZone->name() : NSTimeZone::defaultTimeZone().name();
    std::string localeIdentifier = _locale.empty() ? NSLocale::currentLocale().localeIdentifier() : _locale;
    if (_formatter && zone == _formatterZone && localeIdentifier == _formatterLocale)
        return _formatter;
    const_cast<NSDateFormatter*>(this)->invalidate();
    std::u16string zoneID(zone.begin(), zone.end());
    std::string locale = gregorianLocale(localeIdentifier);
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* made;
    if (!_dateFormat.empty() || (_dateStyle == NSDateFormatterStyle::NoStyle && _timeStyle == NSDateFormatterStyle::NoStyle)) {
        std::u16string pattern = utf16String(_dateFormat);
        made = udat_open(UDAT_PATTERN, UDAT_PATTERN, locale.c_str(), reinterpret_cast<const UChar*>(zoneID.data()),
            int32_t(zoneID.size()), reinterpret_cast<const UChar*>(pattern.data()), int32_t(pattern.size()), &status);
    } else {
        made = udat_open(icuStyle(_timeStyle), icuStyle(_dateStyle), locale.c_str(),
            reinterpret_cast<const UChar*>(zoneID.data()), int32_t(zoneID.size()), nullptr, -1, &status);
    }
    if (U_FAILURE(status)) {
        if (made)
            udat_close(made);
        return nullptr;
    }
    udat_setLenient(made, false);
    _formatter = made;
    _formatterZone = zone;
    _formatterLocale = localeIdentifier;
    return _formatter;
}

std::string NSDateFormatter::stringFromDate(Date date) const
{
    std::lock_guard lock(_mutex);
    auto format = static_cast<UDateFormat*>(formatter());
    if (!format)
        return {};
    UDate millis = date.timeIntervalSince1970 * 1000.0;
    std::u16string out(64, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = udat_format(format, millis, reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), nullptr, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(size_t(length) + 1, u'\0');
            continue;
        }
        if (U_FAILURE(status))
            return {};
        out.resize(size_t(length));
        return stringWithCharacters(out);
    }
    return {};
}

std::optional<Date> NSDateFormatter::dateFromString(std::string_view text) const
{
    std::lock_guard lock(_mutex);
    auto format = static_cast<UDateFormat*>(formatter());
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
    int32_t position = 0;
    UErrorCode status = U_ZERO_ERROR;
    UDate millis = udat_parse(format, reinterpret_cast<const UChar*>(units.data()), int32_t(units.size()), &position, &status);
    if (U_FAILURE(status) || position != int32_t(units.size()))
        return std::nullopt;
    return Date { millis / 1000.0 };
}
