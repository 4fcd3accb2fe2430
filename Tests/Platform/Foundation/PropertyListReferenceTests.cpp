// Property lists against a reference nobody here wrote: Python's plistlib. Ours are written and
// read by plistlib; what plistlib writes back is read by ours, and so is plistlib's binary list
// with its shared objects named by several entries of the offset table; all are compared with the
// value that was written, in both formats. Seeded random lists: integers over the whole signed and
// unsigned 64-bit ranges, strings with every control character, negative zeros, dates far out.
//
// Where the formats or plistlib set limits, the generator and the check follow them:
// - XML holds no control character but tab, line feed and carriage return: a list with another
//   has no XML form (ours refuses to write it), and plistlib writes a carriage return back as a
//   line feed;
// - a dictionary key holds no NUL (libplist keeps keys as C strings);
// - XML dates keep whole seconds; plistlib reads only years 0001 to 9999;
// - reals are finite (plistlib's XML has no agreed form for the others).
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Tests/Support/PythonReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The same description as the script's, for a value as the format keeps it.
std::string describe(const Value& v, NSPropertyListFormat format)
{
    switch (v.kind()) {
    case Value::Kind::Boolean:
        return *v.boolean() ? "T" : "F";
    case Value::Kind::Integer:
        return "i"
            + (v.isUnsignedInteger() ? std::to_string(uint64_t(*v.integer())) : std::to_string(*v.integer()));
    case Value::Kind::Real: {
        double d = *v.real();
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        uint8_t big[8];
        for (int i = 7; i >= 0; --i, bits >>= 8)
            big[i] = uint8_t(bits);
        return "r" + hexBytes({ reinterpret_cast<const char*>(big), sizeof big });
    }
    case Value::Kind::String: {
        return "s" + hexBytes(*v.string());
    }
    case Value::Kind::Data:
        return "b" + hexBytes(v.data()->stringView());
    case Value::Kind::Date: {
        double since2001 = v.date()->timeIntervalSinceReferenceDate();
        // Whole seconds and the fraction apart: far out, a date's microseconds are more than a
        // double holds exactly.
        double whole = format == NSPropertyListFormat::XML ? std::floor(since2001) : std::trunc(since2001);
        int64_t micros = int64_t(whole) * 1000000;
        if (format == NSPropertyListFormat::Binary)
            micros += std::llround((since2001 - whole) * 1e6);
        return "d" + std::to_string(micros + int64_t(Date::referenceDateOffset) * 1000000);
    }
    case Value::Kind::Array: {
        std::string out = "[";
        bool first = true;
        for (const auto& item : *v.array()) {
            out += first ? "" : ",";
            first = false;
            out += describe(item, format);
        }
        return out + "]";
    }
    case Value::Kind::Dictionary: {
        std::vector<std::pair<std::string, const Value*>> items;
        for (const auto& [key, item] : *v.dictionary())
            items.emplace_back(key, &item);
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string out = "{";
        bool first = true;
        for (const auto& [key, item] : items) {
            out += first ? "" : ",";
            first = false;
            out += "s" + hexBytes(key) + ":" + describe(*item, format);
        }
        return out + "}";
    }
    default:
        return "?";
    }
}

// Whether XML can hold every string and key of the list.
bool hasXMLForm(const Value& v)
{
    auto holds = [](std::string_view text) {
        return std::none_of(text.begin(), text.end(),
            [](char c) { return uint8_t(c) < 0x20 && c != '\t' && c != '\n' && c != '\r'; });
    };
    if (auto text = v.string())
        return holds(*text);
    if (auto items = v.array())
        return std::all_of(items->begin(), items->end(), [](const Value& item) { return hasXMLForm(item); });
    if (auto dict = v.dictionary())
        return std::all_of(dict->begin(), dict->end(),
            [&](const auto& entry) { return holds(entry.first) && hasXMLForm(entry.second); });
    return true;
}

// Writes each list with ours in both formats, has plistlib (PropertyListPythonReference.py) read
// them and write them again, and checks both readings against the list itself; plistlib's binary
// list is also read with its shared objects named by several offset-table entries.
void checkAgainstPlistlib(const std::vector<Value>& lists)
{
    const NSPropertyListFormat formats[] = { NSPropertyListFormat::XML, NSPropertyListFormat::Binary };
    const char* names[] = { "xml", "bin" };
    std::vector<std::array<Data, 2>> written(lists.size());
    std::vector<bool> withXML(lists.size());
    std::string input;
    for (size_t i = 0; i < lists.size(); ++i) {
        withXML[i] = hasXMLForm(lists[i]);
        for (int f = 0; f < 2; ++f) {
            auto data = NSPropertyListSerialization::dataWithPropertyList(lists[i], formats[f]);
            if (f == 0 && !withXML[i]) {
                ASSERT_FALSE(data.ok()) << i << ": XML cannot hold this list, yet ours wrote it:\n"
                                        << data->toString();
                EXPECT_EQ(data.error().code, 3852);
                input += "- ";
                continue;
            }
            ASSERT_TRUE(data.ok()) << i << " " << names[f] << ": " << data.error().description() << "\n"
                                   << lists[i].description();
            written[i][f] = *data;
            input += hexBytes(data->stringView()) + (f == 0 ? " " : "\n");
        }
    }
    PythonRun run = runPythonReference("Tests/Platform/Foundation/PropertyListPythonReference.py", input);
    ASSERT_TRUE(run.ran) << "python3 with plistlib is needed (scripts/install-deps installs it)\n"
                         << run.output.substr(0, 2000);
    std::istringstream lines(run.output);
    for (size_t i = 0; i < lists.size(); ++i)
        for (int f = 0; f < 2; ++f) {
            std::string line;
            ASSERT_TRUE(std::getline(lines, line)) << "the script answered " << i << " of " << lists.size();
            if (f == 0 && !withXML[i]) {
                EXPECT_EQ(line, "-");
                continue;
            }
            std::string expected = describe(lists[i], formats[f]);
            // "<description> <plistlib's bytes> <plistlib's reading of them>[ <them with shared
            // objects>]", or "!<why>" when plistlib refused ours.
            std::istringstream fields(line);
            std::string theirs, plistlibHex, back, sharedHex;
            fields >> theirs >> plistlibHex >> back >> sharedHex;
            if (line.starts_with('!'))
                theirs = line;
            std::string file = "list " + std::to_string(i) + " in " + names[f];
            EXPECT_EQ(theirs, expected) << "plistlib read ours differently: " << file << "\n"
                                        << written[i][f].toString();
            if (theirs != expected)
                continue;
            EXPECT_EQ(sharedHex.empty(), f == 0)
                << file << ": the shared form comes with the binary list only";
            for (const auto& [what, hex] :
                { std::pair<std::string, std::string> { "plistlib's ", plistlibHex },
                    { "plistlib's shared ", sharedHex } }) {
                if (hex.empty() && what != "plistlib's ")
                    continue;
                Data bytes = Data::fromString(bytesFromHex(hex));
                NSPropertyListFormat found {};
                auto ours = NSPropertyListSerialization::propertyListWithData(bytes, &found);
                ASSERT_TRUE(ours.ok()) << what << file << ": " << ours.error().description() << "\n" << hex;
                EXPECT_EQ(found, formats[f]) << what << file;
                EXPECT_EQ(describe(*ours, formats[f]), back)
                    << "ours read " << what << file << " differently\n"
                    << hex;
            }
        }
}

// Seconds since 2001 of a UTC calendar time, for the date tables.
double since2001(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    // Days from 1970 (proleptic Gregorian), then seconds.
    int y = year - (month <= 2);
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    int doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = int64_t(era) * 146097 + doe - 719468;
    return double(days * 86400 + hour * 3600 + minute * 60 + second) - Date::referenceDateOffset;
}

class Generator {
public:
    explicit Generator(uint64_t seed)
        : _random(seed)
    {
    }

    Value list() { return container(0); }

    Value date()
    {
        // Near now, beyond 32 bits of seconds either way from 1970 and from 2001, and the ends
        // of the years plistlib reads; whole microseconds, as plistlib keeps them.
        static const double marks[] = { 0, since2001(2038, 1, 19, 3, 14, 8), since2001(2069, 1, 19, 3, 14, 8),
            since2001(2100, 1, 1), since2001(1901, 12, 13, 20, 45, 52), since2001(1932, 12, 13, 20, 45, 52),
            since2001(1, 1, 1), since2001(9999, 12, 31, 23, 59, 59) };
        double base = marks[pick(std::size(marks))];
        int64_t offsetMicros = int64_t(pick(4)) == 0 ? 0 : int64_t(_random() % 100'000'000'000'000ULL);
        double candidate = base + double(offsetMicros % 1'000'000'000'000LL) / 1e6 * (pick(2) ? 1 : -1);
        candidate = std::clamp(candidate, since2001(1, 1, 1), since2001(9999, 12, 31, 23, 59, 59));
        // Whole microseconds, so both sides round them alike.
        candidate = double(std::llround(candidate * 1e6)) / 1e6;
        return Date { Date::referenceDateOffset + candidate };
    }

private:
    size_t pick(size_t n) { return size_t(_random() % n); }

    // A text; now and then with a control character (any of them; no NUL in a key).
    std::string text(bool key = false)
    {
        static const std::vector<uint32_t> pool = { 'a', 'Z', '0', ' ', '<', '>', '&', '"', '\'', ']', '\t',
            '\n', '\r', 0xE9, 0xFF, 0x100, 0x4E2D, 0x6587, 0xFFFD, 0x1F600, 0x10348, 0x7F, 0x85, 0x2028 };
        std::string out;
        size_t length = pick(4) == 0 ? 0 : pick(12);
        bool controls = pick(8) == 0;
        for (size_t i = 0; i < length; ++i) {
            uint32_t c = pool[pick(pool.size())];
            if (controls && pick(3) == 0)
                c = uint32_t(key ? 1 + pick(0x1F) : pick(0x20));
            if (c < 0x80)
                out += char(c);
            else if (c < 0x800) {
                out += char(0xC0 | (c >> 6));
                out += char(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += char(0xE0 | (c >> 12));
                out += char(0x80 | ((c >> 6) & 0x3F));
                out += char(0x80 | (c & 0x3F));
            } else {
                out += char(0xF0 | (c >> 18));
                out += char(0x80 | ((c >> 12) & 0x3F));
                out += char(0x80 | ((c >> 6) & 0x3F));
                out += char(0x80 | (c & 0x3F));
            }
        }
        return out;
    }

    Value scalar()
    {
        switch (pick(7)) {
        case 0:
            return Value(pick(2) == 0);
        case 1: {
            static const int64_t edges[]
                = { 0, 1, -1, 255, 256, 65535, 65536, -129, INT32_MAX, int64_t(INT32_MAX) + 1, INT32_MIN,
                      std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min() };
            static const uint64_t unsignedEdges[] = { uint64_t(1) << 63, (uint64_t(1) << 63) + 1, UINT64_MAX,
                UINT64_MAX - 1, uint64_t(0xFFFFFFFFFFFFFF00) };
            switch (pick(4)) {
            case 0:
                return Value(edges[pick(std::size(edges))]);
            case 1:
                return Value::unsignedInteger(unsignedEdges[pick(std::size(unsignedEdges))]);
            case 2:
                // The whole unsigned range, then the whole signed one.
                return Value::unsignedInteger(_random());
            default:
                return Value(int64_t(_random()));
            }
        }
        case 2: {
            double d;
            do {
                uint64_t bits = _random();
                std::memcpy(&d, &bits, sizeof d);
            } while (!std::isfinite(d));
            static const double plain[] = { 0.0, -0.0, 0.5, 1.0 / 3, 1e300, -2.5e-308, 4.9e-324 };
            return Value(pick(2) ? d : plain[pick(std::size(plain))]);
        }
        case 3: {
            std::string bytes(pick(40), '\0');
            for (auto& b : bytes)
                b = char(_random());
            return Value(Data::fromString(bytes));
        }
        case 4:
            return date();
        default:
            return Value(text());
        }
    }

    Value container(int depth)
    {
        size_t count = pick(6);
        if (pick(2)) {
            ValueArray items;
            for (size_t i = 0; i < count; ++i)
                items.push_back(depth < 3 && pick(3) == 0 ? container(depth + 1) : scalar());
            return Value(std::move(items));
        }
        Value dict = Value::makeDictionary();
        for (size_t i = 0; i < count; ++i)
            dict.set(text(true), depth < 3 && pick(3) == 0 ? container(depth + 1) : scalar());
        return dict;
    }

    std::mt19937_64 _random;
};

} // namespace

TEST(PropertyListReference, FarFutureAndFarPastDatesInBothFormats)
{
    // Beyond 32 bits of seconds from 2001 (before 1933, after 2069), the ends of the years an XML
    // date holds, and fractions before 1970 and 2001.
    const double seconds[] = { since2001(2069, 1, 19, 3, 14, 8), since2001(2069, 1, 19, 3, 14, 7),
        since2001(2126, 6, 1, 12), since2001(2100, 1, 1), since2001(1932, 12, 13, 20, 45, 51),
        since2001(1900, 1, 1), since2001(1, 1, 1), since2001(9999, 12, 31, 23, 59, 59),
        since2001(1969, 12, 31, 23, 59, 59) + 0.25, -0.5, 0.75, since2001(2026, 12, 14, 18, 0, 0) };
    ValueArray dates;
    for (double s : seconds)
        dates.push_back(Date { Date::referenceDateOffset + s });
    checkAgainstPlistlib({ Value(dates), Value::makeDictionary({ { "RICacheKey", dates.back() } }) });
}

TEST(PropertyListReference, BinaryKeepsDatesBeyondTheYearsXMLHolds)
{
    for (double s : { 1e15, -1e15, since2001(10000, 1, 1), since2001(0, 12, 31) }) {
        Value list = Value::makeArray({ Date { Date::referenceDateOffset + s } });
        auto binary = NSPropertyListSerialization::dataWithPropertyList(list, NSPropertyListFormat::Binary);
        ASSERT_TRUE(binary.ok()) << s;
        auto back = NSPropertyListSerialization::propertyListWithData(*binary);
        ASSERT_TRUE(back.ok()) << s;
        EXPECT_EQ(*back, list) << s;
        auto xml = NSPropertyListSerialization::dataWithPropertyList(list, NSPropertyListFormat::XML);
        ASSERT_FALSE(xml.ok()) << s << " " << xml->toString();
        EXPECT_EQ(xml.error().code, 3852);
    }
}

TEST(PropertyListReference, MalformedXMLDatesAreRefused)
{
    for (const char* text : { "2024-13-01T00:00:00Z", "2024-02-30T00:00:00Z", "24-01-01T00:00:00Z",
             "2024-01-01T00:00:00", "yesterday", "" }) {
        std::string xml
            = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array><date>")
            + text + "</date></array></plist>";
        auto back = NSPropertyListSerialization::propertyListWithData(Data::fromString(xml));
        ASSERT_FALSE(back.ok()) << text << " read as " << back->description();
        EXPECT_EQ(back.error().code, 3840);
    }
    for (const char* element : { "<date/>", "<date >2100-01-01T00:00:00Z</date>" }) {
        std::string xml = std::string("<plist version=\"1.0\"><array><date>2100-01-01T00:00:00Z</date>")
            + element + "</array></plist>";
        EXPECT_FALSE(NSPropertyListSerialization::propertyListWithData(Data::fromString(xml)).ok())
            << element;
    }
    // The shorter forms other writers use read as the start of what they leave out; a date in a
    // comment is not a date.
    std::string xml = "<plist version=\"1.0\"><array><!-- <date>x</date> --><date>2100-07Z</date>"
                      "<date> 1850-01-02T03:04:05Z </date></array></plist>";
    auto back = NSPropertyListSerialization::propertyListWithData(Data::fromString(xml));
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_EQ(*back,
        Value::makeArray({ Date { Date::referenceDateOffset + since2001(2100, 7, 1) },
            Date { Date::referenceDateOffset + since2001(1850, 1, 2, 3, 4, 5) } }));
}

TEST(PropertyListReference, RandomListsBothWaysAgainstPlistlib)
{
    // More with TARVO_PLIST_SEEDS=<lists>.
    int count = 300;
    if (const char* seeds = std::getenv("TARVO_PLIST_SEEDS"))
        count = std::atoi(seeds);
    Generator generator(0x706c6973u);
    std::vector<Value> lists;
    for (int i = 0; i < count; ++i)
        lists.push_back(generator.list());
    checkAgainstPlistlib(lists);
}
