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

// A pattern's zone ID fields ("V" runs outside quotes) apart from the rest: the rest has each
// run replaced by a quoted placeholder character (one of the private use area, numbered in order).
struct ZoneIDFields {
    std::u16string rest;
    std::vector<std::u16string> runs;
};
constexpr char16_t kFirstPlaceholder = 0xE000;

ZoneIDFields splitZoneIDFields(const std::u16string& pattern)
{
    ZoneIDFields split;
    bool quoted = false;
    for (size_t i = 0; i < pattern.size();) {
        char16_t c = pattern[i];
        if (c == u'\'') {
            quoted = !quoted;
            split.rest += c;
            ++i;
        } else if (c == u'V' && !quoted && split.runs.size() < 0x1000) {
            size_t end = i;
            while (end < pattern.size() && pattern[end] == u'V')
                ++end;
            split.rest += u'\'';
            split.rest += char16_t(kFirstPlaceholder + split.runs.size());
            split.rest += u'\'';
            split.runs.push_back(pattern.substr(i, end - i));
            i = end;
        } else {
            split.rest += c;
            ++i;
        }
    }
    return split;
}

// ICU's own zone of a name, or null when ICU does not know the name.
std::unique_ptr<icu::TimeZone> icuZoneNamed(const std::string& name)
{
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(unicodeString(utf16String(name))));
    icu::UnicodeString id;
    if (zone && zone->getID(id) == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID))
        zone.reset();
    return zone;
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
    for (void* each : _zoneIDFormatters)
        delete static_cast<icu::DateFormat*>(each);
    _zoneIDFormatters.clear();
    delete static_cast<icu::DateFormat*>(_parser);
    _parser = nullptr;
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
    bool custom = !_dateFormat.empty()
        || (_dateStyle == NSDateFormatterStyle::NoStyle && _timeStyle == NSDateFormatterStyle::NoStyle);
    ZoneIDFields fields = custom ? splitZoneIDFields(utf16String(_dateFormat)) : ZoneIDFields {};
    std::unique_ptr<icu::DateFormat> made;
    if (custom)
        made = std::make_unique<icu::SimpleDateFormat>(unicodeString(fields.rest), locale, status);
    else
        made.reset(
            icu::DateFormat::createDateTimeInstance(icuStyle(_dateStyle), icuStyle(_timeStyle), locale));
    if (U_FAILURE(status) || !made)
        return nullptr;
    // The zone's own rules (the system's tz database), not ICU's data looked up by name, for
    // every field. ICU writes a zone's short ID only for a zone of its own data, so only the zone
    // ID fields are written with ICU's zone of that name (when ICU knows it), and read with it.
    made->adoptTimeZone(zone.icuTimeZone().release());
    made->setLenient(false);
    if (!fields.runs.empty()) {
        auto idZone = [&] {
            auto known = icuZoneNamed(zone.name());
            return known ? known.release() : zone.icuTimeZone().release();
        };
        std::vector<std::unique_ptr<icu::DateFormat>> runs;
        for (auto& run : fields.runs) {
            auto each = std::make_unique<icu::SimpleDateFormat>(unicodeString(run), locale, status);
            if (U_FAILURE(status))
                return nullptr;
            each->adoptTimeZone(idZone());
            runs.push_back(std::move(each));
        }
        auto parser = std::make_unique<icu::SimpleDateFormat>(unicodeString(utf16String(_dateFormat)), locale, status);
        if (U_FAILURE(status))
            return nullptr;
        parser->adoptTimeZone(idZone());
        parser->setLenient(false);
        for (auto& each : runs)
            _zoneIDFormatters.push_back(each.release());
        _parser = parser.release();
    }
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
    UDate millis = UDate(std::round(date.timeIntervalSince1970 * 1e6) / 1000.0);
    format->format(millis, out);
    std::u16string text(reinterpret_cast<const char16_t*>(out.getBuffer()), size_t(out.length()));
    if (!_zoneIDFormatters.empty()) {
        std::u16string filled;
        for (char16_t c : text) {
            size_t run = size_t(c - kFirstPlaceholder);
            if (c < kFirstPlaceholder || run >= _zoneIDFormatters.size()) {
                filled += c;
                continue;
            }
            icu::UnicodeString id;
            static_cast<icu::DateFormat*>(_zoneIDFormatters[run])->format(millis, id);
            filled.append(reinterpret_cast<const char16_t*>(id.getBuffer()), size_t(id.length()));
        }
        text = std::move(filled);
    }
    return stringWithCharacters(text);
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
    if (!_parser) {
        UDate millis = format->parse(unicodeString(units), position);
        if (position.getErrorIndex() >= 0 || position.getIndex() != int32_t(units.size()))
            return std::nullopt;
        return Date { millis / 1000.0 };
    }
    // A zone ID in the text gives ICU's zone of that name; the wall time read is then taken in
    // the system's rules of that zone, as the text was written.
    auto parser = static_cast<icu::SimpleDateFormat*>(_parser);
    std::unique_ptr<icu::Calendar> calendar(parser->getCalendar()->clone());
    calendar->clear();
    parser->parse(unicodeString(units), *calendar, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != int32_t(units.size()))
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    UDate millis = calendar->getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    icu::UnicodeString id;
    calendar->getTimeZone().getID(id);
    std::u16string idUnits(reinterpret_cast<const char16_t*>(id.getBuffer()), size_t(id.length()));
    auto rules = NSTimeZone::timeZoneWithName(stringWithCharacters(idUnits));
    if (!rules)
        return Date { millis / 1000.0 };
    int32_t raw = 0, dst = 0;
    calendar->getTimeZone().getOffset(millis, false, raw, dst, status);
    if (U_FAILURE(status))
        return Date { millis / 1000.0 };
    double wall = millis / 1000.0 + (raw + dst) / 1000.0;
    double instant = wall - rules->secondsFromGMTForDate(Date { wall - (raw + dst) / 1000.0 });
    instant = wall - rules->secondsFromGMTForDate(Date { instant });
    return Date { instant };
}
