/*
 * Formats and parses dates with NSDateFormatter and checks the NSTimeZone and NSLocale defaults it
 * falls back on. Most tests format the one moment kMoment, so the expected texts differ only by
 * pattern, zone and locale. The formatter helper sets all three, while the style tests choose date
 * and time styles instead of a pattern. The default time zone and the device language are state
 * shared beyond a single formatter, and the tests that change them check that an existing
 * formatter follows.
 */
#include "Platform/Foundation/NSDateFormatter.h"
#include "Tests/Support/DeviceLanguage.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {
// 2015-03-07 09:05:02.250 UTC
const Date kMoment { 1425719102.25 };

// The default locale en_US_POSIX keeps month and day names fixed whatever the device language is,
// so only tests that pass another locale depend on one.
std::shared_ptr<NSDateFormatter> formatter(const std::string& pattern, const std::string& zone,
    const std::string& locale = "en_US_POSIX")
{
    auto f = NSDateFormatter::make();
    f->setDateFormat(pattern);
    f->setLocale(locale);
    f->setTimeZone(NSTimeZone::timeZoneWithName(zone));
    return f;
}
} // namespace

TEST(NSDateFormatter, FormatsPatternsInZonesAndLocales)
{
    // The moment is 09:05 in UTC, so Shanghai at eight hours ahead shows 17:05 and New York, still
    // on winter time on that day, shows 04:05. Text inside single quotes in a pattern is copied as
    // it stands.
    struct Case {
        std::string pattern, zone, locale, expected;
    } cases[] = {
        { "yyyy/MM/dd HH:mm:ss:SSS", "UTC", "en_US_POSIX", "2015/03/07 09:05:02:250" },
        { "yyyy/MM/dd HH:mm:ss:SSS", "Asia/Shanghai", "en_US_POSIX", "2015/03/07 17:05:02:250" },
        { "yyyy-MM-dd HH:mm", "America/New_York", "en_US_POSIX", "2015-03-07 04:05" },
        { "yyyy'-'MM'-'dd' 'HH'-'mm'", "GMT", "en_US_POSIX", "2015-03-07 09-05" },
        { "M月d日, EEEE, HH:mm", "Asia/Shanghai", "zh_CN", "3月7日, 星期六, 17:05" },
        { "Y年", "Asia/Shanghai", "zh_CN", "2015年" },
        { "EEE, d MMM yyyy", "UTC", "en_US_POSIX", "Sat, 7 Mar 2015" },
        { "yyyyMMddHHmmss", "GMT+8", "zh_CN", "20150307170502" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatter(c.pattern, c.zone, c.locale)->stringFromDate(kMoment), c.expected) << c.pattern;
}

// Dates made from whole milliseconds show those milliseconds, though as binary fractions they
// lie a little below them.
TEST(NSDateFormatter, MillisecondsShowAsTheyWereGiven)
{
    // Negative values lie before 1970, where the fraction counts up from the second below:
    // -268509224.896 is second -268509225 plus 0.104, so the text ends in 104, not 896. London was
    // on summer time then, which turns 06:06:15 UTC into 07:06:15.
    struct Case {
        int64_t millis;
        std::string zone, expected;
    } cases[] = {
        { 1093159967896, "Asia/Shanghai", "2004-08-22 15:32:47:896" },
        { -268509224896, "Europe/London", "1961-06-29 07:06:15:104" },
        { 1080324630893, "UTC", "2004-03-26 18:10:30:893" },
        { -537064873927, "UTC", "1952-12-24 23:18:46:073" },
        { 1425719102250, "UTC", "2015-03-07 09:05:02:250" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatter("yyyy-MM-dd HH:mm:ss:SSS", c.zone)->stringFromDate(Date { double(c.millis) / 1000.0 }),
            c.expected)
            << c.millis;
}

TEST(NSDateFormatter, ParsesWholeTextsOnly)
{
    auto f = formatter("yyyy-MM-dd HH:mm", "Asia/Shanghai");
    auto parsed = f->dateFromString("2015-03-07 17:05");
    ASSERT_TRUE(parsed);
    // 17:05 in Shanghai is 09:05 UTC. The pattern has no seconds, so the result lies 2.25 seconds
    // before kMoment.
    EXPECT_DOUBLE_EQ(parsed->timeIntervalSince1970, 1425719100);
    // Text that stops early, text left over after a full match, and a month or hour out of range
    // are all refused; month 13 does not roll over into the next year.
    for (const char* bad : { "", "2015-03-07", "2015-03-07 17:05 extra", "yesterday", "2015-13-40 99:99" })
        EXPECT_FALSE(f->dateFromString(bad)) << bad;

    auto precise = formatter("yyyy/MM/dd HH:mm:ss:SSS", "UTC");
    auto back = precise->dateFromString(precise->stringFromDate(kMoment));
    ASSERT_TRUE(back);
    // The round trip loses nothing because the pattern goes down to milliseconds and .250 is exact
    // in binary.
    EXPECT_DOUBLE_EQ(back->timeIntervalSince1970, kMoment.timeIntervalSince1970);
}

// A listing date with a fractional-second field of any length: a long one is refused, never a
// crash (ICU divides by a power of ten that overflows to zero past 34 digits).
TEST(NSDateFormatter, LongFractionalSecondsAreRefused)
{
    auto f = formatter("yyyy-MM-dd'T'H:mm:ss.SSSSSS", "UTC");
    auto parsed = f->dateFromString("2009-02-03T05:26:32.612000");
    ASSERT_TRUE(parsed);
    EXPECT_DOUBLE_EQ(parsed->timeIntervalSince1970, 1233638792.612);
    // The last fraction has 64 digits but a value of only 0.6122, so the refusal has to go by the
    // length of the field and not by its size.
    for (const std::string& fraction :
        { std::string(40, '9'), std::string(70, '1'), std::string("6122") + std::string(60, '0') })
        EXPECT_FALSE(f->dateFromString("2009-02-03T05:26:32." + fraction)) << fraction;
    // Full-width digits are decimal digits in Unicode as well, so a length check that counts ASCII
    // digits alone would miss these forty.
    std::string wide;
    for (int i = 0; i < 40; ++i)
        wide += "\xEF\xBC\x99"; // a full-width nine
    EXPECT_FALSE(f->dateFromString("2009-02-03T05:26:32." + wide));
}

TEST(NSDateFormatter, UnknownZoneNamesGiveNoneAndTheDefaultZoneApplies)
{
    // A misspelt name gives no zone at all rather than quietly becoming GMT.
    EXPECT_FALSE(NSTimeZone::timeZoneWithName("GTM+8"));
    EXPECT_FALSE(NSTimeZone::timeZoneWithName(""));
    ASSERT_TRUE(NSTimeZone::timeZoneWithName("Asia/Shanghai"));
    EXPECT_EQ(NSTimeZone::timeZoneWithName("Asia/Shanghai")->secondsFromGMTForDate(kMoment), 8 * 3600);
    EXPECT_EQ(NSTimeZone::timeZoneForSecondsFromGMT(-5 * 3600).secondsFromGMTForDate(kMoment), -5 * 3600);

    // The default zone is shared by the whole process, so it is saved here and put back at the
    // end. The checks in between are EXPECT ones, which let the test run on to that last line even
    // when they fail.
    auto previous = NSTimeZone::defaultTimeZone();
    NSTimeZone::setDefaultTimeZone(*NSTimeZone::timeZoneWithName("Asia/Shanghai"));
    auto f = NSDateFormatter::make();
    f->setDateFormat("HH:mm");
    f->setTimeZone(NSTimeZone::timeZoneWithName("GTM+8")); // none: the default zone
    EXPECT_EQ(f->stringFromDate(kMoment), "17:05");
    NSTimeZone::setDefaultTimeZone(*NSTimeZone::timeZoneWithName("UTC"));
    EXPECT_EQ(f->stringFromDate(kMoment), "09:05") << "follows the default zone as it changes";
    NSTimeZone::setDefaultTimeZone(previous);
}

TEST(NSDateFormatter, StylesInAChineseLocale)
{
    auto f = NSDateFormatter::make();
    f->setLocale("zh_CN");
    f->setTimeZone(NSTimeZone::timeZoneWithName("Asia/Shanghai"));
    f->setDateStyle(NSDateFormatterStyle::ShortStyle);
    f->setTimeStyle(NSDateFormatterStyle::ShortStyle);
    std::string text = f->stringFromDate(kMoment);
    // Only the year and the time are looked for, since the rest of the layout comes from locale
    // data and not from a pattern set here.
    EXPECT_NE(text.find("2015"), std::string::npos) << text;
    EXPECT_NE(text.find("17:05"), std::string::npos) << text;
}

TEST(NSDateFormatter, WithoutALocaleOfItsOwnItSpeaksTheDevicesAsItChanges)
{
    auto styled = [](const std::string& locale) {
        auto f = NSDateFormatter::make();
        f->setLocale(locale);
        f->setTimeZone(NSTimeZone::timeZoneWithName("Asia/Shanghai"));
        f->setDateStyle(NSDateFormatterStyle::ShortStyle);
        f->setTimeStyle(NSDateFormatterStyle::ShortStyle);
        return f;
    };
    // The simulated device is a Chinese phone.
    EXPECT_EQ(NSLocale::currentLocale().localeIdentifier(), "zh_CN");
    EXPECT_EQ(NSLocale::preferredLanguages(), (std::vector<std::string> { "zh-Hans", "en" }));
    auto deviceLocale = styled("");
    std::string chinese = deviceLocale->stringFromDate(kMoment);
    EXPECT_EQ(chinese, styled("zh_CN")->stringFromDate(kMoment));
    // Shows that the two locales give different texts; otherwise the comparison after the language
    // change would prove nothing.
    EXPECT_NE(chinese, styled("en_US")->stringFromDate(kMoment));
    ScopedDeviceLanguage american("en_US", { "en" });
    // The formatter was made and already used under the Chinese locale, so it must look the locale
    // up again and not keep what it had on its first call.
    EXPECT_EQ(deviceLocale->stringFromDate(kMoment), styled("en_US")->stringFromDate(kMoment));
}

TEST(NSDateFormatter, OneFormatterSharedByThreads)
{
    auto f = formatter("yyyy/MM/dd HH:mm:ss:SSS", "UTC");
    std::vector<std::thread> threads;
    std::atomic<int> wrong { 0 };
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (f->stringFromDate(kMoment) != "2015/03/07 09:05:02:250")
                    ++wrong;
        });
    for (auto& thread : threads)
        thread.join();
    // The threads only count wrong texts, out of 800 made, and the check is done once after they
    // are joined.
    EXPECT_EQ(wrong.load(), 0);
}
