/*
 * Turns dates into text and back through ICU, converting between UTF-8 and ICU's UTF-16 on the
 * way. Each formatter opens its pattern once in the constructor; a pattern ending in milliseconds
 * gets a second ICU format without them, whose output is cached for the current second. That cache
 * is changed without a lock, which is why LKThreadDateFormatter hands each thread its own
 * instances.
 */
#include "Libraries/Logging/LKDateFormatter.h"

#include <cmath>
#include <cstdio>
#include <unicode/ucal.h>
#include <unicode/udat.h>
#include <unicode/ustring.h>
#include <vector>

namespace {

std::u16string toUTF16(const std::string& text)
{
    // UTF-16 never needs more units than UTF-8 has bytes, so this size plus a terminator is
    // enough. Malformed input ends up as an empty string.
    std::u16string out(text.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), &length, text.data(),
        int32_t(text.size()), &status);
    out.resize(U_SUCCESS(status) ? size_t(length) : 0);
    return out;
}

std::string toUTF8(const UChar* text, int32_t length)
{
    // One UTF-16 unit takes at most three UTF-8 bytes; a surrogate pair takes four for its two
    // units.
    std::string out(size_t(length) * 3 + 1, '\0');
    int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), int32_t(out.size()), &written, text, length, &status);
    out.resize(U_SUCCESS(status) ? size_t(written) : 0);
    return out;
}

UDateFormat* openFormat(const std::string& pattern, bool gmt)
{
    std::u16string upattern = toUTF16(pattern);
    UErrorCode status = U_ZERO_ERROR;
    static const UChar gmtID[] = { 'G', 'M', 'T', 0 };
    // The POSIX locale keeps digits ASCII and the calendar Gregorian.
    UDateFormat* format = udat_open(UDAT_PATTERN, UDAT_PATTERN, "en_US_POSIX", gmt ? gmtID : nullptr,
        gmt ? 3 : -1, reinterpret_cast<const UChar*>(upattern.data()), int32_t(upattern.size()), &status);
    if (U_FAILURE(status))
        return nullptr;
    // Without this ICU would roll impossible values over, reading month 13 as January of the next
    // year, instead of refusing them.
    udat_setLenient(format, false);
    return format;
}

} // namespace

struct LKDateFormatter::Impl {
    UDateFormat* format { nullptr };
    // With a pattern ending in "SSS" the text up to the second is made once per second; only the
    // milliseconds change between the calls of that second.
    UDateFormat* secondFormat { nullptr };
    // NAN compares unequal to every number, so the first call always fills the prefix.
    double cachedSecond { NAN };
    std::string cachedPrefix;

    ~Impl()
    {
        if (format)
            udat_close(format);
        if (secondFormat)
            udat_close(secondFormat);
    }
};

LKDateFormatter::LKDateFormatter(std::string pattern, bool gmt) : _pattern(std::move(pattern)), _impl(new Impl)
{
    _impl->format = openFormat(_pattern, gmt);
    // The shortcut needs the final three characters to be the only 'S' in the pattern, since an
    // earlier one would be frozen in the cached prefix. "HH:mm:ss:SSS" qualifies and leaves
    // "HH:mm:ss:" for the second format.
    if (_pattern.size() > 3 && _pattern.compare(_pattern.size() - 3, 3, "SSS") == 0
        && _pattern.find('S') == _pattern.size() - 3)
        _impl->secondFormat = openFormat(_pattern.substr(0, _pattern.size() - 3), gmt);
}

// Defined here because the unique_ptr needs the complete Impl to delete it.
LKDateFormatter::~LKDateFormatter() = default;

std::string LKDateFormatter::stringFromDate(Date date)
{
    // Rounding down, not toward zero, keeps the fraction positive before 1970: -0.25 becomes
    // second -1 plus 750 ms.
    double seconds = std::floor(date.timeIntervalSince1970);
    if (_impl->secondFormat) {
        if (seconds != _impl->cachedSecond) {
            UChar buffer[128];
            UErrorCode status = U_ZERO_ERROR;
            int32_t length = udat_format(_impl->secondFormat, seconds * 1000.0, buffer, 128, nullptr, &status);
            // Returning before the cache is touched makes the next call try again.
            if (U_FAILURE(status))
                return {};
            _impl->cachedPrefix = toUTF8(buffer, length);
            _impl->cachedSecond = seconds;
        }
        // A hair above the cut keeps x.007 from printing as 006 through binary rounding.
        int millis = int((date.timeIntervalSince1970 - seconds) * 1000.0 + 1e-3);
        // The added hair can lift a fraction such as 0.9999995 to 1000; the clamp holds it at 999,
        // so the text stays three digits and fits `digits`.
        millis = millis < 0 ? 0 : millis > 999 ? 999 : millis;
        char digits[4];
        std::snprintf(digits, sizeof digits, "%03d", millis);
        return _impl->cachedPrefix + digits;
    }
    if (!_impl->format)
        return {};
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    // Whole milliseconds, cut toward the past as the platform cuts them.
    double millis = std::floor(date.timeIntervalSince1970 * 1000.0);
    int32_t length = udat_format(_impl->format, millis, buffer, 256, nullptr, &status);
    if (U_FAILURE(status))
        return {};
    return toUTF8(buffer, length);
}

std::optional<Date> LKDateFormatter::dateFromString(const std::string& text)
{
    if (!_impl->format)
        return std::nullopt;
    std::u16string utext = toUTF16(text);
    UErrorCode status = U_ZERO_ERROR;
    int32_t position = 0;
    UDate millis = udat_parse(_impl->format, reinterpret_cast<const UChar*>(utext.data()), int32_t(utext.size()),
        &position, &status);
    // ICU stops quietly at the first character it cannot use, so text left after a valid date is
    // caught by comparing the position with the length.
    if (U_FAILURE(status) || position != int32_t(utext.size()))
        return std::nullopt;
    return Date::fromTimeIntervalSince1970(millis / 1000.0);
}

LKDateFormatter& LKThreadDateFormatter(const std::string& key, const std::string& pattern)
{
    // The entries live until the thread ends. Holding them by pointer keeps returned references
    // valid when the vector grows.
    thread_local std::vector<std::pair<std::string, std::unique_ptr<LKDateFormatter>>> formatters;
    // A key already present wins and `pattern` is then ignored, so one key must always go with one
    // pattern.
    for (auto& [name, formatter] : formatters)
        if (name == key)
            return *formatter;
    formatters.emplace_back(key, std::make_unique<LKDateFormatter>(pattern));
    return *formatters.back().second;
}
