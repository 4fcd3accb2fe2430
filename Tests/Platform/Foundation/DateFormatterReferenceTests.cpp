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

// Unset gives one seed. A value below 1, and text that atoi reads as 0, is raised to 1, so the
// seed loops run at least once: "abc" gives 1, "20" gives 20.
unsigned seedCount()
{
    const char* env = std::getenv("TARVO_DATE_SEEDS");
    return env ? unsigned(std::max(1, std::atoi(env))) : 1u;
}

// One description that both formatters are set up from. A form written with a pattern alone, such
// as { "MM-dd HH:mm" }, leaves both styles at NoStyle, and they are then ignored. The pattern has
// to be non-empty for that, since emptiness is what selects the styles.
struct Form {
    std::string pattern; // empty: the styles
    NSDateFormatterStyle dateStyle { NSDateFormatterStyle::NoStyle };
    NSDateFormatterStyle timeStyle { NSDateFormatterStyle::NoStyle };
};

// The switch has no default, so a compiler can warn about an enumerator added later. The return
// after it serves only values outside the enumerators.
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
    // udat_open takes the time style before the date style, the reverse of their order in Form. A
    // failed open is reported with EXPECT because the fatal ASSERT macros cannot be used in a
    // constructor.
    Reference(const Form& form, const std::string& locale, const std::string& zone)
    {
        std::u16string zoneID = utf16String(zone);
        std::u16string pattern = utf16String(form.pattern);
        // The keyword fixes the calendar whatever the locale would prefer by default.
        std::string gregorian = locale + "@calendar=gregorian";
        UErrorCode status = U_ZERO_ERROR;
        if (form.pattern.empty())
            _format = udat_open(cStyle(form.timeStyle), cStyle(form.dateStyle), gregorian.c_str(),
                zoneID.data(), int32_t(zoneID.size()), nullptr, 0, &status);
        else
            _format = udat_open(UDAT_PATTERN, UDAT_PATTERN, gregorian.c_str(), zoneID.data(),
                int32_t(zoneID.size()), pattern.data(), int32_t(pattern.size()), &status);
        EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
        // ICU formatters start out lenient and would roll a field such as month 13 over into the
        // next year. Strict reading refuses it, and that refusal is what the edited texts are
        // compared against.
        if (_format)
            udat_setLenient(_format, false);
    }
    ~Reference()
    {
        if (_format)
            udat_close(_format);
    }

    // Takes milliseconds since 1970, as ICU does. A failure, including a text longer than the 256
    // units of the buffer, comes back as the error's name in angle brackets, so the caller's
    // comparison fails and shows the cause.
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

    // udat_parse also succeeds when only the start of the text fits, leaving the position where it
    // stopped. "2024-01-02x" read as yyyy-MM-dd stops at 10 of 11 units and so counts as refused.
    // Empty text is refused too. The result is in milliseconds.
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
    // Owned here: opened by the constructor, closed by the destructor, null if opening failed.
    UDateFormat* _format { nullptr };
};

// Makes one random edit, on UTF-16 units so that a character such as 年 is dropped or doubled whole
// rather than cut into bytes. With "12:30" and position 2 the cases give "1230", "12::30", "12730"
// (for a drawn 7) and "12-:30" (for a drawn hyphen). The result can equal the input, when a digit
// is replaced by itself; the comparison with ICU holds for that as well.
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
    // Quoted parts matter here: in '.000Z' the Z is plain text, not a zone field, and the quoted
    // 'V' stands between real V fields.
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
        // Each seed starts its own generator, so raising the number of seeds adds cases without
        // changing those of the earlier seeds.
        std::mt19937 random(seed);
        for (const auto& form : forms) {
            for (const auto& locale : locales) {
                // One zone is drawn for each pair of form and locale, so a single seed does not
                // cover each combination; more seeds reach more of them.
                const std::string& zoneName = zones[random() % zones.size()];
                auto ours = NSDateFormatter::make();
                // The same test on the pattern that Reference makes, so both sides use either the
                // styles or the pattern.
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
                    // Our dates count seconds and ICU's count milliseconds, hence the division
                    // here and again where the dates read are compared.
                    std::string text = ours->stringFromDate(Date { millis / 1000.0 });
                    SCOPED_TRACE("seed " + std::to_string(seed) + " \"" + form.pattern + "\" styles "
                        + std::to_string(int(form.dateStyle)) + "/" + std::to_string(int(form.timeStyle))
                        + " " + locale + " " + zoneName + " at " + std::to_string(int64_t(millis)) + " ms: \""
                        + text + "\"");
                    // Not fatal, so the reading checks below still run on our text when the two
                    // writings differ.
                    EXPECT_EQ(text, reference.format(millis));
                    for (int edit = 0; edit < 4; ++edit) {
                        // The first pass reads the text untouched. The other three each edit the
                        // original text once; edits do not pile up.
                        std::string read = edit == 0 ? text : edited(text, random);
                        auto expected = reference.parse(read);
                        auto got = ours->dateFromString(read);
                        // Fatal, because the next step dereferences the expected date whenever
                        // ours is present. Both refusing the text counts as agreement.
                        ASSERT_EQ(got.has_value(), expected.has_value()) << "reading \"" << read << "\"";
                        if (got) {
                            // Compared with ICU's date and not with the instant written, since a
                            // form like "MM-dd HH:mm" has lost the year. Both sides are doubles in
                            // seconds and must match exactly.
                            EXPECT_EQ(got->timeIntervalSince1970, *expected / 1000.0)
                                << "reading \"" << read << "\"";
                        }
                        ++compared;
                    }
                }
            }
        }
    }
    // One seed makes 16 forms × 4 locales × 12 instants × 4 readings = 3072 comparisons, so a loop
    // that quietly stops running shows up here.
    EXPECT_GT(compared, 2000u);
}

} // namespace DateReference

namespace DateReference {

// A pattern's "V" runs (outside quotes) in order, and the pattern with each run quoted out as a
// numbered mark.
std::pair<std::string, std::vector<std::string>> zoneIDRuns(const std::string& pattern)
{
    // "HH:mm V VVV" becomes "HH:mm '#0#' '#1#'" with the runs "V" and "VVV".
    std::string rest;
    std::vector<std::string> runs;
    bool quoted = false;
    for (size_t i = 0; i < pattern.size();) {
        // A doubled quote flips the state twice and leaves it as it was, so an escaped quote needs
        // no case of its own. The quote itself is copied by the else branch below.
        if (pattern[i] == '\'')
            quoted = !quoted;
        if (pattern[i] == 'V' && !quoted) {
            size_t end = pattern.find_first_not_of('V', i);
            end = end == std::string::npos ? pattern.size() : end;
            // The mark is quoted so that the formatter writes it out as it stands, and numbered so
            // that each run can be found again in the formatted text.
            rest += "'#" + std::to_string(runs.size()) + "#'";
            runs.push_back(pattern.substr(i, end - i));
            i = end;
        } else {
            rest += pattern[i++];
        }
    }
    return { rest, runs };
}

// Zones whose rules changed after ICU's own data was made: every field but the zone ID comes from
// the system's rules (the offset the system's tz database gives at that instant, as a fixed GMT
// offset for ICU), the zone ID fields from ICU's zone of that name; the text reads back as the
// same instant.
TEST(DateFormatterReferenceTests, HoursFollowTheSystemsRulesBesideAZoneID)
{
    // Keep each V run apart from quoted text in patterns added here: the mark brings its own
    // quotes, and two quotes that touch would mean a literal quote.
    const std::vector<std::string> patterns = { "yyyy-MM-dd HH:mm VV", "VV HH:mm:ss", "HH:mm V VVV",
        "yyyy-MM-dd'T'HH:mm:ss VVVV", "yyyy-MM-dd HH:mm:ss.SSS VV" };
    const std::vector<std::string> zones = { "America/Mexico_City", "Africa/Cairo", "Asia/Almaty", "America/Nuuk",
        "America/Asuncion", "Asia/Shanghai" };
    const std::vector<std::string> locales = { "zh_CN", "en_US_POSIX" };
    size_t compared = 0;
    for (unsigned seed = 1; seed <= 4 * seedCount(); ++seed) {
        std::mt19937 random(seed);
        for (auto& pattern : patterns) {
            const std::string& zoneName = zones[random() % zones.size()];
            const std::string& locale = locales[random() % locales.size()];
            auto zone = NSTimeZone::timeZoneWithName(zoneName);
            ASSERT_TRUE(zone) << zoneName;
            auto ours = NSDateFormatter::make();
            ours->setDateFormat(pattern);
            ours->setLocale(locale);
            ours->setTimeZone(zone);
            auto [rest, runs] = zoneIDRuns(pattern);
            for (int i = 0; i < 8; ++i) {
                // Whole seconds from 2023 to 2027, when these zones' rules differ from 2022's.
                double seconds = 1672531200.0 + double(random() % 126230400u);
                int offset = zone->secondsFromGMTForDate(Date { seconds });
                char gmt[32];
                // The sign is written separately, so hours and minutes come from the absolute
                // value: -21600 gives "GMT-06:00", 20700 gives "GMT+05:45".
                std::snprintf(gmt, sizeof gmt, "GMT%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 3600,
                    std::abs(offset) / 60 % 60);
                // Formatted at the fixed offset, so ICU's rules for the named zone have no part in
                // the date and hour.
                std::string expected = Reference({ rest }, locale, gmt).format(seconds * 1000);
                for (size_t run = 0; run < runs.size(); ++run) {
                    // Only the V fields are formatted in ICU's named zone. For America/Mexico_City
                    // at 1719835200, "2024-07-01 06:00 #0#" becomes "2024-07-01 06:00
                    // America/Mexico_City".
                    std::string mark = "#" + std::to_string(run) + "#";
                    expected.replace(expected.find(mark), mark.size(),
                        Reference({ runs[run] }, locale, zoneName).format(seconds * 1000));
                }
                std::string text = ours->stringFromDate(Date { seconds });
                SCOPED_TRACE("seed " + std::to_string(seed) + " \"" + pattern + "\" " + locale + " " + zoneName
                    + " at " + std::to_string(int64_t(seconds)) + " s");
                EXPECT_EQ(text, expected);
                // Only a text with the full date and the seconds can give back the same instant;
                // the other patterns are checked for writing alone.
                if (pattern.find("yyyy") != std::string::npos && pattern.find("ss") != std::string::npos) {
                    auto read = ours->dateFromString(text);
                    ASSERT_TRUE(read) << "reading \"" << text << "\"";
                    EXPECT_EQ(read->timeIntervalSince1970, seconds) << "reading \"" << text << "\"";
                }
                ++compared;
            }
        }
    }
    // Exactly what one seed count makes: 4 seeds × 5 patterns × 8 instants.
    EXPECT_GE(compared, 160u);
}

// The issue's own case: one instant shows one hour with or without the zone's ID beside it.
TEST(DateFormatterReferenceTests, AZoneIDChangesNoHour)
{
    // Noon UTC is 06:00 in Mexico City at UTC-6; rules that still had summer time there would show
    // 07:00. Shanghai, at UTC+8 all year, is the plain case beside it.
    struct Case {
        const char* zone;
        const char* withoutID;
        const char* withID;
    } cases[] = {
        { "America/Mexico_City", "2024-07-01 06:00", "2024-07-01 06:00 America/Mexico_City" },
        { "Asia/Shanghai", "2024-07-01 20:00", "2024-07-01 20:00 Asia/Shanghai" },
    };
    Date instant { 1719835200 }; // 2024-07-01 12:00 UTC
    for (auto& c : cases) {
        auto formatter = NSDateFormatter::make();
        formatter->setLocale("en_US_POSIX");
        formatter->setTimeZone(NSTimeZone::timeZoneWithName(c.zone));
        formatter->setDateFormat("yyyy-MM-dd HH:mm");
        EXPECT_EQ(formatter->stringFromDate(instant), c.withoutID) << c.zone;
        // Only the pattern changes on the same formatter, so a different hour could come only from
        // the added zone ID.
        formatter->setDateFormat("yyyy-MM-dd HH:mm VV");
        EXPECT_EQ(formatter->stringFromDate(instant), c.withID) << c.zone;
        auto read = formatter->dateFromString(c.withID);
        ASSERT_TRUE(read) << c.zone;
        // The pattern has no seconds, so this equality relies on the instant being a whole minute.
        EXPECT_EQ(read->timeIntervalSince1970, instant.timeIntervalSince1970) << c.zone;
    }
}

} // namespace DateReference
