// Dates as our formatter writes and reads them against ICU's C API (udat_*) given the same
// pattern or styles, locale and zone by name, in the locales the app uses (zh_CN, the POSIX
// locale of the wire formats) and a few others, on seeded instants from 1901 to 2037 (zone
// changes among them). Reading: the texts written and seeded edits of them (a character dropped,
// doubled or changed) give a date exactly when ICU's strict reading takes the whole text, and the
// same date. TARVO_DATE_SEEDS sets how many seeds.
#include "Platform/Foundation/NSDateFormatter.h"
#include "Platform/Foundation/NSString.h"

#include <gtest/gtest.h>

#include <unicode/udat.h>
#include <unicode/uloc.h>

#include <cstdlib>
#include <random>

namespace DateReference {

unsigned seedCount()
{
    const char* env = std::getenv("TARVO_DATE_SEEDS");
    return env ? unsigned(std::max(1, std::atoi(env))) : 1u;
}

struct Form {
    std::string pattern; // empty: the styles
    NSDateFormatterStyle dateStyle { NSDateFormatterStyle::NoStyle };
    NSDateFormatterStyle timeStyle { NSDateFormatterStyle::NoStyle };
};

UDateFormatStyle cStyle(NSDateFormatterStyle style)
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

// ICU's own formatter for a form, locale and zone, Gregorian and strict.
class Reference {
public:
    Reference(const Form& form, const std::string& locale, const std::string& zone)
    {
        std::u16string zoneID = utf16String(zone);
        std::u16string pattern = utf16String(form.pattern);
        std::string gregorian = locale + "@calendar=gregorian";
        UErrorCode status = U_ZERO_ERROR;
        if (form.pattern.empty())
            _format = udat_open(cStyle(form.timeStyle), cStyle(form.dateStyle), gregorian.c_str(),
                zoneID.data(), int32_t(zoneID.size()), nullptr, 0, &status);
        else
            _format = udat_open(UDAT_PATTERN, UDAT_PATTERN, gregorian.c_str(), zoneID.data(),
                int32_t(zoneID.size()), pattern.data(), int32_t(pattern.size()), &status);
        EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
        if (_format)
            udat_setLenient(_format, false);
    }
    ~Reference()
    {
        if (_format)
            udat_close(_format);
    }

    std::string format(double millis) const
    {
        UChar buffer[256];
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = udat_format(_format, millis, buffer, 256, nullptr, &status);
        if (U_FAILURE(status))
            return "<" + std::string(u_errorName(status)) + ">";
        return stringWithCharacters(
            std::u16string_view(reinterpret_cast<const char16_t*>(buffer), size_t(length)));
    }

    std::optional<double> parse(const std::string& text) const
    {
        std::u16string units = utf16String(text);
        int32_t position = 0;
        UErrorCode status = U_ZERO_ERROR;
        UDate millis = udat_parse(_format, units.data(), int32_t(units.size()), &position, &status);
        if (U_FAILURE(status) || position != int32_t(units.size()) || units.empty())
            return std::nullopt;
        return millis;
    }

private:
    UDateFormat* _format { nullptr };
};

std::string edited(const std::string& text, std::mt19937& random)
{
    std::u16string units = utf16String(text);
    if (units.empty())
        return text;
    size_t at = random() % units.size();
    switch (random() % 4) {
    case 0:
        units.erase(at, 1);
        break;
    case 1:
        units.insert(at, 1, units[at]);
        break;
    case 2:
        units[at] = char16_t('0' + random() % 10);
        break;
    default:
        units.insert(at, 1, u" :-/年"[random() % 5]);
        break;
    }
    return stringWithCharacters(units);
}

TEST(DateFormatterReferenceTests, WritesAndReadsAsICUDoes)
{
    using S = NSDateFormatterStyle;
    const std::vector<Form> forms = {
        { "yyyy-MM-dd HH:mm:ss:SSS" },
        { "MM-dd HH:mm" },
        { "yyyyMMddHHmmss" },
        { "EEE, d MMM yyyy HH:mm:ss Z" },
        { "yyyy-MM-dd'T'HH:mm:ss'.000Z'" },
        { "yyyy-MM-dd'T'H:mm:ss.SSSSSS" },
        { "EEEE, dd MMM yyyy HH:mm:ss z" },
        { "yyyy年M月d日 EEEE ah:mm" },
        { "Y-ww-e HH:mm zzzz" },
        { "yyyy-MM-dd HH:mm V" },
        { "V VV 'V' VVV VVVV" },
        { "", S::ShortStyle, S::ShortStyle },
        { "", S::LongStyle, S::LongStyle },
        { "", S::MediumStyle, S::NoStyle },
        { "", S::FullStyle, S::FullStyle },
        { "", S::NoStyle, S::ShortStyle },
    };
    const std::vector<std::string> locales = { "zh_CN", "en_US_POSIX", "zh_Hans_CN", "en_GB" };
    const std::vector<std::string> zones = { "Asia/Shanghai", "America/New_York", "Europe/London",
        "Australia/Lord_Howe", "Asia/Kolkata", "UTC", "America/St_Johns" };
    size_t compared = 0;
    for (unsigned seed = 1; seed <= seedCount(); ++seed) {
        std::mt19937 random(seed);
        for (const auto& form : forms) {
            for (const auto& locale : locales) {
                const std::string& zoneName = zones[random() % zones.size()];
                auto ours = NSDateFormatter::make();
                if (form.pattern.empty()) {
                    ours->setDateStyle(form.dateStyle);
                    ours->setTimeStyle(form.timeStyle);
                } else {
                    ours->setDateFormat(form.pattern);
                }
                ours->setLocale(locale);
                ours->setTimeZone(NSTimeZone::timeZoneWithName(zoneName));
                Reference reference(form, locale, zoneName);
                for (int i = 0; i < 12; ++i) {
                    // Whole milliseconds from 1901 to 2037.
                    double millis = double(int64_t(random() % 4300000000u) - 2145916800) * 1000.0
                        + double(random() % 1000);
                    std::string text = ours->stringFromDate(Date { millis / 1000.0 });
                    SCOPED_TRACE("seed " + std::to_string(seed) + " \"" + form.pattern + "\" styles "
                        + std::to_string(int(form.dateStyle)) + "/" + std::to_string(int(form.timeStyle))
                        + " " + locale + " " + zoneName + " at " + std::to_string(int64_t(millis)) + " ms: \""
                        + text + "\"");
                    EXPECT_EQ(text, reference.format(millis));
                    for (int edit = 0; edit < 4; ++edit) {
                        std::string read = edit == 0 ? text : edited(text, random);
                        auto expected = reference.parse(read);
                        auto got = ours->dateFromString(read);
                        ASSERT_EQ(got.has_value(), expected.has_value()) << "reading \"" << read << "\"";
                        if (got) {
                            EXPECT_EQ(got->timeIntervalSince1970, *expected / 1000.0)
                                << "reading \"" << read << "\"";
                        }
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 2000u);
}

} // namespace DateReference
