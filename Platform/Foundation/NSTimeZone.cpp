#include "Platform/Foundation/NSTimeZone.h"

#include <unicode/dtrule.h>
#include <unicode/rbtz.h>
#include <unicode/simpletz.h>
#include <unicode/timezone.h>
#include <unicode/tzrule.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

std::mutex defaultMutex;
std::optional<NSTimeZone> defaultZone;

// ---- The system's tz database ----

std::string zoneinfoDirectory()
{
    const char* dir = std::getenv("TZDIR");
    return dir && *dir ? std::string(dir) : std::string("/usr/share/zoneinfo");
}

std::optional<std::string> readSmallFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    std::string data = bytes.str();
    if (data.size() > (1u << 20))
        return std::nullopt;
    return data;
}

// A zone ID as a relative path below the database: no "..", no empty or "." parts, no leading
// "/", only the characters IDs are made of. Anything else is not looked for on disk.
bool isDatabaseName(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.back() == '/')
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/'
                || c == '_' || c == '-' || c == '+' || c == '.'))
            return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        auto part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

struct LocalTimeType {
    int32_t utoff { 0 };
    bool isdst { false };
    std::string abbreviation;
};

// A zoneinfo file (RFC 8536): its transitions, their local time types and the POSIX rule for
// the times after the last one.
struct ZoneInfo {
    std::vector<int64_t> times;
    std::vector<uint8_t> typeOfTransition;
    std::vector<LocalTimeType> types;
    std::string footer;
};

uint32_t bigEndian32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::optional<ZoneInfo> parseZoneInfo(std::string_view bytes)
{
    auto data = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t size = bytes.size();
    struct Header {
        uint32_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;
    };
    auto header = [&](size_t at) -> std::optional<Header> {
        if (at + 44 > size || bytes.substr(at, 4) != "TZif")
            return std::nullopt;
        const unsigned char* p = data + at + 20;
        Header h { bigEndian32(p), bigEndian32(p + 4), bigEndian32(p + 8), bigEndian32(p + 12),
            bigEndian32(p + 16), bigEndian32(p + 20) };
        if (h.typecnt == 0 || h.typecnt > 256 || h.timecnt > 100000 || h.charcnt > 100000
            || h.leapcnt > 100000 || h.isutcnt > 256 || h.isstdcnt > 256)
            return std::nullopt;
        return h;
    };
    auto blockSize = [](const Header& h, size_t timeSize) {
        return size_t(h.timecnt) * timeSize + h.timecnt + size_t(h.typecnt) * 6 + h.charcnt
            + size_t(h.leapcnt) * (timeSize + 4) + h.isstdcnt + h.isutcnt;
    };
    auto first = header(0);
    if (!first)
        return std::nullopt;
    char version = char(data[4]);
    size_t at = 44;
    Header h = *first;
    size_t timeSize = 4;
    if (version >= '2') {
        // The version 1 block is only for old readers: the 64-bit block and the footer follow.
        at += blockSize(*first, 4);
        auto second = header(at);
        if (!second)
            return std::nullopt;
        h = *second;
        at += 44;
        timeSize = 8;
    }
    if (at + blockSize(h, timeSize) > size)
        return std::nullopt;
    ZoneInfo zone;
    const unsigned char* p = data + at;
    for (uint32_t i = 0; i < h.timecnt; ++i, p += timeSize) {
        int64_t t = timeSize == 8 ? int64_t(uint64_t(bigEndian32(p)) << 32 | bigEndian32(p + 4))
                                  : int64_t(int32_t(bigEndian32(p)));
        if (!zone.times.empty() && t <= zone.times.back())
            return std::nullopt;
        zone.times.push_back(t);
    }
    for (uint32_t i = 0; i < h.timecnt; ++i, ++p) {
        if (*p >= h.typecnt)
            return std::nullopt;
        zone.typeOfTransition.push_back(*p);
    }
    const unsigned char* typeData = p;
    const char* abbreviations = reinterpret_cast<const char*>(typeData + size_t(h.typecnt) * 6);
    for (uint32_t i = 0; i < h.typecnt; ++i) {
        const unsigned char* t = typeData + size_t(i) * 6;
        LocalTimeType type;
        type.utoff = int32_t(bigEndian32(t));
        type.isdst = t[4] != 0;
        if (t[5] >= h.charcnt || type.utoff == INT32_MIN || type.utoff < -25 * 3600 || type.utoff > 26 * 3600)
            return std::nullopt;
        std::string_view rest(abbreviations + t[5], h.charcnt - t[5]);
        type.abbreviation = std::string(rest.substr(0, rest.find('\0')));
        zone.types.push_back(std::move(type));
    }
    at += blockSize(h, timeSize);
    if (version >= '2' && at < size && data[at] == '\n') {
        size_t end = bytes.find('\n', at + 1);
        if (end != std::string_view::npos)
            zone.footer = std::string(bytes.substr(at + 1, end - at - 1));
    }
    return zone;
}

// ---- POSIX TZ rules ("CST-8", "<+08>-8", "EST5EDT,M3.2.0,M11.1.0") ----

struct PosixDate {
    enum class Kind { Julian, ZeroBased, Month } kind { Kind::Month };
    int month { 0 }, week { 0 }, weekday { 0 }, day { 0 };
    int32_t seconds { 2 * 3600 }; // local time of day the change happens at
};

struct PosixZone {
    std::string standardName;
    int32_t standardOffset { 0 }; // seconds east of UTC
    bool hasDaylight { false };
    std::string daylightName;
    int32_t daylightOffset { 0 };
    PosixDate start, end;
};

class PosixReader {
public:
    explicit PosixReader(std::string_view text)
        : _text(text)
    {
    }

    std::optional<PosixZone> read()
    {
        PosixZone zone;
        auto standard = name();
        if (!standard)
            return std::nullopt;
        zone.standardName = *standard;
        auto offset = hours(24);
        if (!offset)
            return std::nullopt;
        zone.standardOffset = -*offset;
        if (atEnd())
            return zone;
        auto daylight = name();
        if (!daylight)
            return std::nullopt;
        zone.hasDaylight = true;
        zone.daylightName = *daylight;
        zone.daylightOffset = zone.standardOffset + 3600;
        if (!atEnd() && peek() != ',') {
            auto dst = hours(24);
            if (!dst)
                return std::nullopt;
            zone.daylightOffset = -*dst;
        }
        if (atEnd()) {
            // No rule given: the United States' rule, as the C library takes it.
            zone.start = { PosixDate::Kind::Month, 3, 2, 0, 0, 2 * 3600 };
            zone.end = { PosixDate::Kind::Month, 11, 1, 0, 0, 2 * 3600 };
            return zone;
        }
        auto start = comma() ? date() : std::nullopt;
        auto end = start && comma() ? date() : std::nullopt;
        if (!end || !atEnd())
            return std::nullopt;
        zone.start = *start;
        zone.end = *end;
        return zone;
    }

private:
    bool atEnd() const { return _at >= _text.size(); }
    char peek() const { return atEnd() ? '\0' : _text[_at]; }
    bool comma()
    {
        if (peek() != ',')
            return false;
        ++_at;
        return true;
    }
    std::optional<std::string> name()
    {
        size_t begin = _at;
        if (peek() == '<') {
            size_t close = _text.find('>', _at);
            if (close == std::string_view::npos)
                return std::nullopt;
            std::string_view inner = _text.substr(_at + 1, close - _at - 1);
            for (char c : inner)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-')
                    return std::nullopt;
            _at = close + 1;
            return inner.size() >= 3 ? std::optional<std::string>(inner) : std::nullopt;
        }
        while (!atEnd() && std::isalpha(static_cast<unsigned char>(peek())))
            ++_at;
        if (_at - begin < 3)
            return std::nullopt;
        return std::string(_text.substr(begin, _at - begin));
    }
    std::optional<int> number(int digitsMax)
    {
        int value = 0, digits = 0;
        while (!atEnd() && std::isdigit(static_cast<unsigned char>(peek())) && digits < digitsMax) {
            value = value * 10 + (peek() - '0');
            ++_at;
            ++digits;
        }
        return digits ? std::optional<int>(value) : std::nullopt;
    }
    // [+-]hh[:mm[:ss]] in seconds, hours up to `maxHours`.
    std::optional<int32_t> hours(int maxHours)
    {
        int sign = 1;
        if (peek() == '+' || peek() == '-')
            sign = _text[_at++] == '-' ? -1 : 1;
        auto h = number(3);
        if (!h || *h > maxHours)
            return std::nullopt;
        int32_t seconds = *h * 3600;
        for (int factor : { 60, 1 }) {
            if (peek() != ':')
                break;
            ++_at;
            auto part = number(2);
            if (!part || *part > 59)
                return std::nullopt;
            seconds += *part * factor;
        }
        return sign * seconds;
    }
    std::optional<PosixDate> date()
    {
        PosixDate d;
        if (peek() == 'J') {
            ++_at;
            auto n = number(3);
            if (!n || *n < 1 || *n > 365)
                return std::nullopt;
            d.kind = PosixDate::Kind::Julian;
            d.day = *n;
        } else if (peek() == 'M') {
            ++_at;
            auto m = number(2);
            auto w = m && peek() == '.' && ++_at ? number(1) : std::nullopt;
            auto wd = w && peek() == '.' && ++_at ? number(1) : std::nullopt;
            if (!wd || *m < 1 || *m > 12 || *w < 1 || *w > 5 || *wd > 6)
                return std::nullopt;
            d.kind = PosixDate::Kind::Month;
            d.month = *m;
            d.week = *w;
            d.weekday = *wd;
        } else {
            auto n = number(3);
            if (!n || *n > 365)
                return std::nullopt;
            d.kind = PosixDate::Kind::ZeroBased;
            d.day = *n;
        }
        if (peek() == '/') {
            ++_at;
            auto time = hours(167);
            if (!time)
                return std::nullopt;
            d.seconds = *time;
        }
        return d;
    }

    std::string_view _text;
    size_t _at { 0 };
};

// The rule of a change date as ICU's, or nullopt for a zero-based day past February (its date
// moves with leap years, which no ICU rule does).
std::unique_ptr<icu::DateTimeRule> icuDateRule(const PosixDate& d)
{
    static const int monthDays[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    int32_t millis = d.seconds * 1000;
    switch (d.kind) {
    case PosixDate::Kind::Month:
        // Week 5 is the month's last such weekday.
        return std::make_unique<icu::DateTimeRule>(
            d.month - 1, d.week == 5 ? -1 : d.week, d.weekday + 1, millis, icu::DateTimeRule::WALL_TIME);
    case PosixDate::Kind::ZeroBased:
        if (d.day >= 59)
            return nullptr;
        [[fallthrough]];
    case PosixDate::Kind::Julian: {
        // Julian days never count February 29, so a month and day of a common year name them.
        int day = d.kind == PosixDate::Kind::Julian ? d.day : d.day + 1;
        int month = 0;
        while (day > monthDays[month]) {
            day -= monthDays[month];
            ++month;
        }
        return std::make_unique<icu::DateTimeRule>(month, day, millis, icu::DateTimeRule::WALL_TIME);
    }
    }
    return nullptr;
}

icu::UnicodeString unicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
}

// Adds a POSIX rule's yearly changes as the zone's last rules. ICU splits an offset into raw and
// daylight parts; the smaller of the two offsets is the raw one, so a zone whose "daylight" time
// is the winter's (Europe/Dublin) still gets each period's whole offset right.
bool addYearlyRules(icu::RuleBasedTimeZone& zone, const PosixZone& posix, int32_t startYear)
{
    auto startRule = icuDateRule(posix.start);
    auto endRule = icuDateRule(posix.end);
    if (!startRule || !endRule)
        return false;
    int32_t raw = std::min(posix.standardOffset, posix.daylightOffset);
    UErrorCode status = U_ZERO_ERROR;
    zone.addTransitionRule(new icu::AnnualTimeZoneRule(unicode(posix.daylightName), raw * 1000,
                               (posix.daylightOffset - raw) * 1000, startRule.release(), startYear,
                               icu::AnnualTimeZoneRule::MAX_YEAR),
        status);
    zone.addTransitionRule(new icu::AnnualTimeZoneRule(unicode(posix.standardName), raw * 1000,
                               (posix.standardOffset - raw) * 1000, endRule.release(), startYear,
                               icu::AnnualTimeZoneRule::MAX_YEAR),
        status);
    return U_SUCCESS(status);
}

std::shared_ptr<const icu::TimeZone> finished(std::unique_ptr<icu::RuleBasedTimeZone> zone)
{
    UErrorCode status = U_ZERO_ERROR;
    zone->complete(status);
    if (U_FAILURE(status))
        return nullptr;
    return std::shared_ptr<const icu::TimeZone>(zone.release());
}

std::shared_ptr<const icu::TimeZone> rulesFromPosix(const std::string& id, const PosixZone& posix)
{
    if (!posix.hasDaylight)
        return std::make_shared<const icu::SimpleTimeZone>(posix.standardOffset * 1000, unicode(id));
    int32_t raw = std::min(posix.standardOffset, posix.daylightOffset);
    auto zone = std::make_unique<icu::RuleBasedTimeZone>(unicode(id),
        new icu::InitialTimeZoneRule(
            unicode(posix.standardName), raw * 1000, (posix.standardOffset - raw) * 1000));
    if (!addYearlyRules(*zone, posix, 1900))
        return nullptr;
    return finished(std::move(zone));
}

std::shared_ptr<const icu::TimeZone> rulesFromZoneInfo(const std::string& id, const ZoneInfo& info)
{
    // ICU wants each offset split into raw and daylight parts; the file gives the whole offset
    // and a daylight flag. A daylight period's raw part is the standard offset around it.
    auto standardNear = [&](size_t transition) -> std::optional<int32_t> {
        for (size_t j = transition + 1; j-- > 0;)
            if (!info.types[info.typeOfTransition[j]].isdst)
                return info.types[info.typeOfTransition[j]].utoff;
        for (size_t j = transition + 1; j < info.times.size(); ++j)
            if (!info.types[info.typeOfTransition[j]].isdst)
                return info.types[info.typeOfTransition[j]].utoff;
        return std::nullopt;
    };
    auto split = [](const LocalTimeType& type, std::optional<int32_t> standard) {
        int32_t raw = type.utoff;
        if (type.isdst)
            raw = standard ? *standard : type.utoff - 3600;
        if (type.utoff - raw <= 0)
            raw = type.utoff;
        return std::pair<int32_t, int32_t>(raw, type.utoff - raw);
    };
    const LocalTimeType& initial = info.types[0];
    auto [initialRaw, initialDaylight] = split(initial, std::nullopt);
    auto zone = std::make_unique<icu::RuleBasedTimeZone>(unicode(id),
        new icu::InitialTimeZoneRule(
            unicode(initial.abbreviation), initialRaw * 1000, initialDaylight * 1000));
    std::map<std::tuple<std::string, int32_t, int32_t>, std::vector<UDate>> periods;
    for (size_t i = 0; i < info.times.size(); ++i) {
        const LocalTimeType& type = info.types[info.typeOfTransition[i]];
        auto [raw, daylight] = split(type, standardNear(i));
        periods[{ type.abbreviation, raw, daylight }].push_back(UDate(info.times[i]) * 1000.0);
    }
    UErrorCode status = U_ZERO_ERROR;
    for (auto& [key, times] : periods) {
        auto& [abbreviation, raw, daylight] = key;
        zone->addTransitionRule(
            new icu::TimeArrayTimeZoneRule(unicode(abbreviation), raw * 1000, daylight * 1000, times.data(),
                int32_t(times.size()), icu::DateTimeRule::UTC_TIME),
            status);
    }
    if (U_FAILURE(status))
        return nullptr;
    if (!info.footer.empty()) {
        auto posix = PosixReader(info.footer).read();
        if (!posix)
            return nullptr;
        // ICU weighs the yearly rules against the listed changes too: they start in the year of
        // the last listed change, so that they add nothing before it.
        int32_t startYear = 1900;
        if (!info.times.empty()) {
            std::time_t last = std::time_t(info.times.back());
            std::tm utc {};
            if (::gmtime_r(&last, &utc))
                startYear = utc.tm_year + 1900;
        }
        if (posix->hasDaylight && !addYearlyRules(*zone, *posix, startYear))
            return nullptr;
    }
    return finished(std::move(zone));
}

// Zones read from files and rules, kept for the process: the database does not change under a
// running program, and the device's zone is asked for at every formatting.
std::mutex cacheMutex;
std::map<std::string, std::shared_ptr<const icu::TimeZone>>& cache()
{
    static std::map<std::string, std::shared_ptr<const icu::TimeZone>> zones;
    return zones;
}

std::shared_ptr<const icu::TimeZone> cached(
    const std::string& key, const std::function<std::shared_ptr<const icu::TimeZone>()>& make)
{
    {
        std::lock_guard lock(cacheMutex);
        if (auto found = cache().find(key); found != cache().end())
            return found->second;
    }
    auto made = make();
    std::lock_guard lock(cacheMutex);
    // Names nobody knows are remembered only while there are few: a text full of made-up zone
    // names must not grow the cache without end.
    if (!made && cache().size() >= 1024)
        return nullptr;
    return cache().emplace(key, std::move(made)).first->second;
}

std::shared_ptr<const icu::TimeZone> rulesFromFile(const std::string& id, const std::string& path)
{
    return cached("file\n" + id + "\n" + path, [&]() -> std::shared_ptr<const icu::TimeZone> {
        auto bytes = readSmallFile(path);
        if (!bytes)
            return nullptr;
        auto info = parseZoneInfo(*bytes);
        return info ? rulesFromZoneInfo(id, *info) : nullptr;
    });
}

// The zone ID a zoneinfo file's path stands for: its path below the database ("posix/" zones are
// the same zones), or below any folder named zoneinfo; else the path itself.
std::string idOfPath(const std::filesystem::path& path)
{
    std::string normal = path.lexically_normal().string();
    std::string base = std::filesystem::path(zoneinfoDirectory()).lexically_normal().string();
    std::string id;
    if (!base.empty() && base.back() != '/')
        base += '/';
    if (normal.starts_with(base)) {
        id = normal.substr(base.size());
    } else if (size_t at = normal.rfind("/zoneinfo/"); at != std::string::npos) {
        id = normal.substr(at + 10);
    } else {
        return normal;
    }
    if (id.starts_with("posix/"))
        id = id.substr(6);
    return id;
}

std::shared_ptr<const icu::TimeZone> fixedOffset(int seconds, const std::string& name)
{
    return cached("fixed\n" + name,
        [&] { return std::make_shared<const icu::SimpleTimeZone>(seconds * 1000, unicode(name)); });
}

struct Resolved {
    std::string name;
    std::shared_ptr<const icu::TimeZone> rules;
};

// What the C library reads a TZ value as: a zoneinfo file (an ID below the database or a path),
// else a POSIX rule.
std::optional<Resolved> resolveTZ(std::string_view value)
{
    if (value.starts_with(':'))
        value.remove_prefix(1);
    if (value.empty())
        return Resolved { "UTC", rulesFromFile("UTC", zoneinfoDirectory() + "/UTC") };
    std::string text(value);
    if (text.front() == '/') {
        std::string id = idOfPath(text);
        if (auto rules = rulesFromFile(id, text))
            return Resolved { id, rules };
    } else if (isDatabaseName(text)) {
        std::string id = text.starts_with("posix/") ? text.substr(6) : text;
        if (auto rules = rulesFromFile(id, zoneinfoDirectory() + "/" + text))
            return Resolved { id, rules };
    }
    auto posix = PosixReader(text).read();
    if (!posix)
        return std::nullopt;
    if (!posix->hasDaylight) {
        // A fixed offset is named as the platform names one ("GMT+0800").
        int seconds = posix->standardOffset;
        if (seconds == 0)
            return Resolved { "GMT", fixedOffset(0, "GMT") };
        int minutes = (seconds < 0 ? -seconds : seconds) / 60;
        char name[32];
        std::snprintf(
            name, sizeof name, "GMT%c%02d%02d", seconds < 0 ? '-' : '+', minutes / 60 % 100, minutes % 60);
        return Resolved { name,
            cached(std::string("posix\n") + text, [&] { return rulesFromPosix(name, *posix); }) };
    }
    auto rules = cached("posix\n" + text, [&] { return rulesFromPosix(text, *posix); });
    if (!rules)
        return std::nullopt;
    return Resolved { text, rules };
}

// With TZ unset: /etc/localtime, named by the zoneinfo file it links to, or by /etc/timezone
// when it is a copy.
std::optional<Resolved> resolveLocaltime(const std::string& target)
{
    const std::string path = "/etc/localtime";
    if (!target.empty()) {
        std::string id = idOfPath(std::filesystem::path("/etc") / target);
        if (auto rules = rulesFromFile(id, path))
            return Resolved { id, rules };
        return std::nullopt;
    }
    if (!std::filesystem::exists(path))
        return Resolved { "UTC", rulesFromFile("UTC", zoneinfoDirectory() + "/UTC") };
    std::string id = "localtime";
    if (auto named = readSmallFile("/etc/timezone")) {
        std::string line = named->substr(0, named->find('\n'));
        if (isDatabaseName(line))
            id = line;
    }
    if (auto rules = rulesFromFile(id, path))
        return Resolved { id, rules };
    return std::nullopt;
}

} // namespace

std::optional<NSTimeZone> NSTimeZone::timeZoneWithName(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\0')
            return std::nullopt;
    std::string text(name);
    // The system's database first, so that a zone's rules are the ones the machine's clock uses.
    if (isDatabaseName(text))
        if (auto rules = rulesFromFile(text, zoneinfoDirectory() + "/" + text))
            return NSTimeZone(text, rules);
    // Names only ICU knows: custom offsets ("GMT+8", "GMT-05:30") and its own aliases.
    auto rules = cached("icu\n" + text, [&]() -> std::shared_ptr<const icu::TimeZone> {
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(unicode(text)));
        if (!zone || *zone == icu::TimeZone::getUnknown())
            return nullptr;
        return std::shared_ptr<const icu::TimeZone>(zone.release());
    });
    if (!rules)
        return std::nullopt;
    return NSTimeZone(text, rules);
}

NSTimeZone NSTimeZone::timeZoneForSecondsFromGMT(int seconds)
{
    if (seconds == 0)
        return NSTimeZone("GMT", fixedOffset(0, "GMT"));
    int minutes = (seconds < 0 ? -seconds : seconds) / 60;
    char name[32];
    std::snprintf(
        name, sizeof name, "GMT%c%02d%02d", seconds < 0 ? '-' : '+', minutes / 60 % 100, minutes % 60);
    int whole = (seconds < 0 ? -1 : 1) * minutes * 60;
    return NSTimeZone(name, fixedOffset(whole, name));
}

NSTimeZone NSTimeZone::localTimeZone()
{
    std::optional<Resolved> resolved;
    if (const char* tz = std::getenv("TZ")) {
        resolved = resolveTZ(tz);
    } else {
        // The link is read every time (a cheap call) so that a changed machine zone is seen; the
        // zone it names is read once.
        std::error_code error;
        auto target = std::filesystem::read_symlink("/etc/localtime", error);
        resolved = resolveLocaltime(error ? std::string() : target.string());
    }
    if (resolved && resolved->rules)
        return NSTimeZone(resolved->name, resolved->rules);
    // A form none of the above reads: the offset the C library gives now, never plain GMT.
    ::tzset();
    std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    return timeZoneForSecondsFromGMT(int(local.tm_gmtoff));
}

NSTimeZone NSTimeZone::defaultTimeZone()
{
    {
        std::lock_guard lock(defaultMutex);
        if (defaultZone)
            return *defaultZone;
    }
    return localTimeZone();
}

void NSTimeZone::setDefaultTimeZone(const NSTimeZone& zone)
{
    std::lock_guard lock(defaultMutex);
    defaultZone = zone;
}

int NSTimeZone::secondsFromGMTForDate(Date date) const
{
    if (!_rules)
        return 0;
    int32_t raw = 0, daylight = 0;
    UErrorCode status = U_ZERO_ERROR;
    _rules->getOffset(date.timeIntervalSince1970 * 1000.0, false, raw, daylight, status);
    return U_FAILURE(status) ? 0 : (raw + daylight) / 1000;
}

std::unique_ptr<icu::TimeZone> NSTimeZone::icuTimeZone() const
{
    if (!_rules)
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::getGMT()->clone());
    return std::unique_ptr<icu::TimeZone>(_rules->clone());
}
