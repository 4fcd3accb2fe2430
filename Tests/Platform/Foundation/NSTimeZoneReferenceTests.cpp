// Local times as we format them against Python's zoneinfo (the system's tz database, cross-checked
// by the script against the C library), under the forms TZ takes: a zone ID, a POSIX rule, a
// zoneinfo file's path and unset; and every zone of the database by name. The instants are seeded
// random ones from 1970 to 2035, every offset change and month ends. TARVO_TZ_SEEDS sets how many
// seeds (each with its own instants).
#include "Platform/Foundation/NSDateFormatter.h"
#include "Tests/Support/PythonReference.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Expected {
    std::string tz;
    long long instant;
    std::string local;
    int offset;
    bool unambiguous;
};

std::vector<Expected> reference(const std::string& requests)
{
    auto run = runPythonReference("Tests/Platform/Foundation/TimeZonePythonReference.py", requests);
    EXPECT_TRUE(run.ran) << run.output.substr(0, 2000);
    std::vector<Expected> out;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');)
            fields.push_back(field);
        if (fields.size() != 5) {
            ADD_FAILURE() << "unreadable reference line: " << line;
            continue;
        }
        out.push_back(
            { fields[0], std::stoll(fields[1]), fields[2], std::stoi(fields[3]), fields[4] == "1" });
    }
    return out;
}

unsigned seedCount()
{
    const char* env = std::getenv("TARVO_TZ_SEEDS");
    return env ? unsigned(std::max(1, std::atoi(env))) : 1u;
}

// Sets TZ (nullopt: unsets it) for the scope, and puts the previous value back.
class ScopedTZ {
public:
    explicit ScopedTZ(const std::optional<std::string>& value)
    {
        if (const char* old = std::getenv("TZ"))
            _previous = old;
        if (value)
            ::setenv("TZ", value->c_str(), 1);
        else
            ::unsetenv("TZ");
    }
    ~ScopedTZ()
    {
        if (_previous)
            ::setenv("TZ", _previous->c_str(), 1);
        else
            ::unsetenv("TZ");
    }

private:
    std::optional<std::string> _previous;
};

// Our local time and offset for each reference instant in `zone`; a local time that occurs once
// also reads back as its instant.
void compare(const NSTimeZone& zone, const std::vector<const Expected*>& cases, const std::string& label)
{
    auto formatter = NSDateFormatter::make();
    formatter->setLocale("en_US_POSIX");
    formatter->setDateFormat("yyyy-MM-dd HH:mm:ss");
    formatter->setTimeZone(zone);
    int failures = 0;
    for (auto* c : cases) {
        Date date { double(c->instant) };
        std::string ours = formatter->stringFromDate(date);
        int offset = zone.secondsFromGMTForDate(date);
        bool same = ours == c->local && offset == c->offset;
        if (same && c->unambiguous) {
            auto back = formatter->dateFromString(c->local);
            same = back && back->timeIntervalSince1970 == double(c->instant);
        }
        if (!same && ++failures <= 5)
            ADD_FAILURE() << label << " (zone " << zone.name() << ") at " << c->instant << ": ours " << ours
                          << " " << offset << ", reference " << c->local << " " << c->offset;
    }
    EXPECT_EQ(failures, 0) << label << ": " << cases.size() << " instants";
}

} // namespace

// The device's zone under each form TZ takes is the zone the C library uses for local time:
// never UTC for a member in China.
TEST(NSTimeZoneReference, TheDevicesZoneUnderEveryFormOfTZAgreesWithZoneinfo)
{
    const std::vector<std::optional<std::string>> forms = {
        "Asia/Shanghai",
        ":Asia/Shanghai",
        "America/Ciudad_Juarez",
        "America/Coyhaique",
        "America/Mexico_City",
        "Europe/Dublin",
        "CST-8",
        "<+08>-8",
        "<+0530>-5:30",
        "EST5EDT,M3.2.0,M11.1.0",
        "IST-1GMT0,M10.5.0,M3.5.0/1",
        "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",
        "AEST-10AEDT,M10.1.0,M4.1.0/3",
        "XXX3YYY,J60/2,J300/2",
        "/usr/share/zoneinfo/Asia/Shanghai",
        "/usr/share/zoneinfo/America/Ciudad_Juarez",
        ":/usr/share/zoneinfo/Pacific/Chatham",
        std::nullopt,
    };
    for (unsigned seed = 1; seed <= seedCount(); ++seed) {
        std::string requests;
        for (auto& form : forms)
            requests += (form ? *form : "-") + "\t" + std::to_string(seed * 100 + requests.size()) + "\t40\n";
        auto expected = reference(requests);
        ASSERT_FALSE(expected.empty());
        std::map<std::string, std::vector<const Expected*>> byForm;
        for (auto& e : expected)
            byForm[e.tz].push_back(&e);
        ASSERT_EQ(byForm.size(), forms.size());
        for (auto& form : forms) {
            std::string key = form ? *form : "-";
            ScopedTZ tz(form);
            compare(NSTimeZone::localTimeZone(), byForm[key], "TZ=" + key);
        }
    }
}

TEST(NSTimeZoneReference, EveryZoneOfTheDatabaseAgreesWithZoneinfo)
{
    for (unsigned seed = 1; seed <= seedCount(); ++seed) {
        auto expected = reference("*\t" + std::to_string(seed) + "\t6\n");
        std::map<std::string, std::vector<const Expected*>> byZone;
        for (auto& e : expected)
            byZone[e.tz].push_back(&e);
        ASSERT_GT(byZone.size(), 500u);
        for (auto& [name, cases] : byZone) {
            auto zone = NSTimeZone::timeZoneWithName(name);
            if (!zone) {
                ADD_FAILURE() << name << " is refused";
                continue;
            }
            EXPECT_EQ(zone->name(), name);
            compare(*zone, cases, name);
        }
    }
}

// How each form names the zone: a path by its ID, a fixed POSIX offset as a GMT offset, and no
// form falls back to plain GMT.
TEST(NSTimeZoneReference, TheDevicesZoneIsNamedByWhatTZGives)
{
    struct Case {
        const char* tz;
        const char* name;
        int offset; // on 2026-06-15 12:00 UTC
    } cases[] = {
        { "Asia/Shanghai", "Asia/Shanghai", 8 * 3600 },
        { ":Asia/Shanghai", "Asia/Shanghai", 8 * 3600 },
        { "/usr/share/zoneinfo/Asia/Shanghai", "Asia/Shanghai", 8 * 3600 },
        { "/usr/share/zoneinfo/posix/Asia/Shanghai", "Asia/Shanghai", 8 * 3600 },
        { "America/Ciudad_Juarez", "America/Ciudad_Juarez", -6 * 3600 },
        { "CST-8", "GMT+0800", 8 * 3600 },
        { "<+08>-8", "GMT+0800", 8 * 3600 },
        { "<-0330>3:30", "GMT-0330", -(3 * 3600 + 1800) },
        { "", "UTC", 0 },
    };
    const Date june { 1781524800 }; // 2026-06-15 12:00 UTC
    for (auto& c : cases) {
        ScopedTZ tz(std::string(c.tz));
        auto zone = NSTimeZone::localTimeZone();
        EXPECT_EQ(zone.name(), c.name) << c.tz;
        EXPECT_EQ(zone.secondsFromGMTForDate(june), c.offset) << c.tz;
        auto formatter = NSDateFormatter::make();
        formatter->setLocale("zh_CN");
        formatter->setDateFormat("yyyy-MM-dd HH:mm");
        formatter->setTimeZone(zone);
        if (c.offset == 8 * 3600) {
            EXPECT_EQ(formatter->stringFromDate(june), "2026-06-15 20:00") << c.tz;
        }
    }
    // A rule the C library cannot read either: the offset it gives (UTC for such a value).
    ScopedTZ tz(std::string("not a zone!"));
    EXPECT_EQ(NSTimeZone::localTimeZone().secondsFromGMTForDate(june), 0);
}
