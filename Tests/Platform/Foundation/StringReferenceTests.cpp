// The string layer against Python's reading of the same bytes (StringPythonReference.py) on seeded
// texts nobody chose: astral characters, combining marks, every kind of space and line break,
// cased scripts (final sigma, ß, Deseret), CJK, and malformed UTF-8. Compared: UTF-16 units and
// lengths, index and offset conversions, substrings, searching, case mapping, trimming, splitting,
// replacing, and printf-style numbers. TARVO_STRING_SEEDS sets how many seeds.
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSString.h"
#include "Tests/Platform/Foundation/StringSamples.h"
#include "Tests/Support/PythonReference.h"

#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

namespace StringReference {

// Seeds run from 1 up to this count, so a higher setting repeats the earlier seeds and adds new
// ones. Unset gives 1. Text that atoi reads as zero or less, such as "abc", is raised to 1, so the
// seed loops run at least once.
unsigned seedCount()
{
    const char* env = std::getenv("TARVO_STRING_SEEDS");
    return env ? unsigned(std::max(1, std::atoi(env))) : 1u;
}

// Splits at tabs and keeps empty fields, so the result has one field more than the line has tabs:
// "a\t\tb" gives three and an empty line gives one. The tests rely on this when they assert the
// field count.
std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        // For the last field tab is npos, and the huge count that results is cut by substr to the
        // end of the line.
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// Sends all requests in one run of the script. Answers carry no key and are matched to requests by
// position, so each request must yield exactly one line.
std::vector<std::string> referenceLines(const std::string& requests, size_t expected)
{
    auto run = runPythonReference("Tests/Platform/Foundation/StringPythonReference.py", requests);
    EXPECT_TRUE(run.ran) << run.output.substr(0, 2000);
    std::vector<std::string> lines;
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    EXPECT_EQ(lines.size(), expected);
    // The function returns a value, so it cannot use ASSERT. Once a wrong count is recorded,
    // missing lines are filled with empty ones so that callers can still index up to expected.
    lines.resize(expected);
    return lines;
}

// Hex shows malformed bytes and invisible characters plainly in a failure message, and two results
// are equal exactly when their bytes are.
std::string printable(std::string_view bytes)
{
    return "\"" + hexBytes(bytes) + "\" (hex)";
}

// Reads comma-separated hex parts, keeping empty ones: "61,,62" gives "a", "" and "b".
std::vector<std::string> hexList(const std::string& joined)
{
    std::vector<std::string> out;
    // An empty answer means one empty part, but getline would yield none.
    if (joined.empty())
        return { "" };
    std::istringstream in(joined);
    for (std::string part; std::getline(in, part, ',');)
        out.push_back(bytesFromHex(part));
    // getline yields nothing after a final comma, so the empty last part is added here: "61,"
    // gives "a" and "".
    if (joined.back() == ',')
        out.push_back("");
    return out;
}

TEST(StringReferenceTests, TextsReadAsPythonReadsThem)
{
    for (unsigned seed = 1; seed <= seedCount(); ++seed) {
        std::mt19937 random(seed);
        std::vector<std::string> texts;
        for (int i = 0; i < 600; ++i)
            texts.push_back(StringSamples::text(random, i % 4 == 3));
        std::string requests;
        for (const auto& text : texts)
            requests += "T\t" + hexBytes(text) + "\n";
        auto lines = referenceLines(requests, texts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            const std::string& text = texts[i];
            auto fields = fieldsOf(lines[i]);
            // The fields in order are UTF-16 units, character starts, uppercase, lowercase, the
            // text trimmed of whitespace, and the text trimmed of whitespace and newlines.
            ASSERT_EQ(fields.size(), 6u) << lines[i];
            SCOPED_TRACE("seed " + std::to_string(seed) + " text " + printable(text));
            std::string units = bytesFromHex(fields[0]);
            std::u16string expected(units.size() / 2, u'\0');
            // Units arrive low byte first, so the bytes 3D D8 make 0xD83D. The uint8_t casts keep
            // bytes of 0x80 and above from being sign-extended into the other half.
            for (size_t u = 0; u < expected.size(); ++u)
                expected[u] = char16_t(uint8_t(units[2 * u]) | uint8_t(units[2 * u + 1]) << 8);
            EXPECT_EQ(utf16String(text), expected);
            EXPECT_EQ(utf16Length(text), expected.size());
            EXPECT_EQ(stringWithCharacters(expected), stringWithCharacters(utf16String(text)));

            // Every UTF-16 index maps to the byte offset of the character holding it, and every
            // byte offset to the index of the character it falls in.
            std::vector<std::pair<size_t, size_t>> starts; // byte offset, UTF-16 index
            {
                std::istringstream in(fields[1]);
                for (std::string pair; std::getline(in, pair, ',');) {
                    size_t colon = pair.find(':');
                    starts.emplace_back(
                        std::stoul(pair.substr(0, colon)), std::stoul(pair.substr(colon + 1)));
                }
            }
            // back() on an empty vector is undefined, so this must stop the test first. Even an
            // empty text needs one entry, 0:0.
            ASSERT_FALSE(starts.empty());
            // The last entry is not a character but the end of the text. The loop below uses it as
            // the upper bound of the last character, so it has to match both lengths.
            ASSERT_EQ(starts.back(), std::make_pair(text.size(), expected.size()));
            // For "a" followed by an emoji of four bytes, the starts are 0:0, 1:1 and 5:3. Indexes
            // 1 and 2, the two surrogates, must both give byte 1, and offsets 1 to 4 must all give
            // index 1.
            for (size_t k = 0; k + 1 < starts.size(); ++k) {
                for (size_t index = starts[k].second; index < starts[k + 1].second; ++index)
                    EXPECT_EQ(utf8OffsetForUTF16Index(text, index), starts[k].first) << "index " << index;
                for (size_t offset = starts[k].first; offset < starts[k + 1].first; ++offset)
                    EXPECT_EQ(utf16IndexForUTF8Offset(text, offset), starts[k].second) << "offset " << offset;
            }
            EXPECT_EQ(utf8OffsetForUTF16Index(text, expected.size()), text.size());
            EXPECT_EQ(utf16IndexForUTF8Offset(text, text.size()), expected.size());
            // The end itself is a valid position in both directions, as the two checks above
            // require; one past it must throw.
            EXPECT_THROW(utf8OffsetForUTF16Index(text, expected.size() + 1), NSException);
            EXPECT_THROW(utf16IndexForUTF8Offset(text, text.size() + 1), NSException);

            // A substring between two character starts is exactly those bytes.
            if (starts.size() > 1) {
                // The end entry can be picked too, so ranges may be empty or reach the end of the
                // text. The range counts UTF-16 units while the expected piece counts bytes: from
                // start 1:1 to 5:3 the range is {1, 2} and the piece is four bytes long.
                std::uniform_int_distribution<size_t> pick(0, starts.size() - 1);
                size_t a = pick(random), b = pick(random);
                if (a > b)
                    std::swap(a, b);
                NSRange range { starts[a].second, starts[b].second - starts[a].second };
                EXPECT_EQ(substringWithRange(text, range),
                    text.substr(starts[a].first, starts[b].first - starts[a].first));
                EXPECT_EQ(substringFromIndex(text, starts[a].second), text.substr(starts[a].first));
                EXPECT_EQ(substringToIndex(text, starts[b].second), text.substr(0, starts[b].first));
            }

            // A "-" in the uppercase field means there is no answer for either case mapping, so
            // the lowercase field is not read.
            if (fields[2] != "-") {
                EXPECT_EQ(printable(uppercaseString(text)), printable(bytesFromHex(fields[2])));
                EXPECT_EQ(printable(lowercaseString(text)), printable(bytesFromHex(fields[3])));
            }
            EXPECT_EQ(printable(stringByTrimmingCharactersInSet(text, NSCharacterSet::whitespace)),
                printable(bytesFromHex(fields[4])));
            EXPECT_EQ(printable(stringByTrimmingCharactersInSet(text, NSCharacterSet::whitespaceAndNewline)),
                printable(bytesFromHex(fields[5])));
        }
    }
}

TEST(StringReferenceTests, SearchingSplittingAndReplacingAsPythonDoes)
{
    for (unsigned seed = 1; seed <= seedCount(); ++seed) {
        std::mt19937 random(seed + 1000);
        // The kind is F for finding, S for splitting and R for replacing. The field other holds
        // the needle or separator, and replacement is sent only for R.
        struct Case {
            char kind;
            std::string text, other, replacement;
        };
        std::vector<Case> cases;
        for (int i = 0; i < 900; ++i) {
            bool malformed = i % 5 == 4;
            std::string text = StringSamples::text(random, malformed);
            // A needle cut from the text (at any byte, so maybe inside a character), a piece of
            // another text, or empty.
            std::string needle;
            std::uniform_int_distribution<int> how(0, 9);
            // Draws 0 to 5 cut the needle from the text, 6 to 8 take another text, and 9 leaves it
            // empty. An empty text has nothing to cut, so its low draws fall through to the second
            // branch. A cut is also empty when both ends coincide.
            int h = how(random);
            if (h < 6 && !text.empty()) {
                std::uniform_int_distribution<size_t> at(0, text.size());
                size_t a = at(random), b = at(random);
                if (a > b)
                    std::swap(a, b);
                needle = text.substr(a, std::min<size_t>(b - a, 12));
            } else if (h < 9) {
                needle = StringSamples::text(random, malformed, 3);
            }
            cases.push_back({ 'F', text, needle, {} });
            // Splitting and replacing need a nonempty needle that comes back unchanged from
            // UTF-16, which keeps out pieces cut inside a character. Finding has no such limit and
            // is tried with every needle.
            if (!malformed && !needle.empty() && utf16Length(needle) == utf16String(needle).size()
                && stringWithCharacters(utf16String(needle)) == needle) {
                cases.push_back({ 'S', text, needle, {} });
                // The replacement is drawn only in this branch, so changing the condition above
                // shifts every later case of the same seed.
                cases.push_back({ 'R', text, needle, StringSamples::text(random, false, 2) });
            }
        }
        std::string requests;
        for (const auto& c : cases) {
            // The kind is made a string first, because adding a char to a literal would move the
            // pointer instead of joining text.
            requests += std::string(1, c.kind) + "\t" + hexBytes(c.text) + "\t" + hexBytes(c.other);
            if (c.kind == 'R')
                requests += "\t" + hexBytes(c.replacement);
            requests += "\n";
        }
        auto lines = referenceLines(requests, cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            const auto& c = cases[i];
            SCOPED_TRACE("seed " + std::to_string(seed) + " " + c.kind + " text " + printable(c.text)
                + " with " + printable(c.other));
            if (c.kind == 'F') {
                auto fields = fieldsOf(lines[i]);
                ASSERT_EQ(fields.size(), 2u) << lines[i];
                // A negative location is the reference's sign for not found, hence the signed
                // parse; the length is then ignored. Found positions and lengths are in UTF-16
                // units.
                long location = std::stol(fields[0]);
                NSRange found = rangeOfString(c.text, c.other);
                if (location < 0) {
                    EXPECT_EQ(found.location, NSNotFound);
                } else {
                    EXPECT_EQ(found.location, size_t(location));
                    EXPECT_EQ(found.length, std::stoul(fields[1]));
                    // The range stands inside the text.
                    EXPECT_LE(found.location + found.length, utf16Length(c.text));
                }
            } else if (c.kind == 'S') {
                auto parts = componentsSeparatedByString(c.text, c.other);
                auto expected = hexList(lines[i]);
                EXPECT_EQ(parts, expected);
                // Joining the parts with the separator must restore the text, a check that does
                // not depend on Python's answer.
                EXPECT_EQ(componentsJoinedByString(parts, c.other), c.text);
            } else {
                EXPECT_EQ(printable(stringByReplacingOccurrencesOfString(c.text, c.other, c.replacement)),
                    printable(bytesFromHex(lines[i])));
            }
        }
    }
}

// printf-style numbers (every flag, width, precision, length modifier and conversion the system's
// formats use) against C's printf as Python's "%" operator gives it.
TEST(StringReferenceTests, NumbersFormatAsPrintfDoes)
{
    for (unsigned seed = 1; seed <= seedCount(); ++seed) {
        std::mt19937_64 random(seed + 2000);
        // The format goes to our formatter and the request carries the same specification in
        // separate fields for Python, with the same value in arg. The two must be built from the
        // same draws.
        struct Case {
            std::string format;
            std::string request;
            FormatArg arg;
        };
        std::vector<Case> cases;
        const char* integerConversions[] = { "d", "i", "u", "x", "X", "o" };
        const char* realConversions[] = { "f", "F", "e", "E", "g", "G" };
        // The three empty entries give a third of the integer cases no length modifier.
        const char* lengths[] = { "", "", "", "hh", "h", "l", "ll", "q", "z" };
        std::uniform_int_distribution<int> coin(0, 1), small(0, 14), digits(0, 12), kinds(0, 9);
        for (int i = 0; i < 1500; ++i) {
            bool real = coin(random);
            std::string flags;
            // Each flag is taken with a chance of 3 in 15, in this fixed order and at most once.
            // Integer cases never get "#".
            for (char flag : std::string(real ? "-+ #0" : "-+ 0"))
                if (small(random) < 3)
                    flags += flag;
            std::string width = small(random) < 7 ? std::to_string(digits(random)) : "-";
            std::string precision = small(random) < 6 ? std::to_string(digits(random)) : "-";
            std::string length = real ? (coin(random) ? "l" : "")
                                      : lengths[std::uniform_int_distribution<int>(0, 8)(random)];
            std::string conversion = real
                ? realConversions[std::uniform_int_distribution<int>(0, 5)(random)]
                : integerConversions[std::uniform_int_distribution<int>(0, 5)(random)];
            // The angle brackets make padding at either end visible. Flag "-", width 8, precision
            // 3 and conversion f give "<%-8.3f>". A "-" for width or precision means absent, and
            // then the dot is left out too, whereas precision 0 is written as ".0".
            std::string format = "<%" + flags + (width == "-" ? "" : width)
                + (precision == "-" ? "" : "." + precision) + length + conversion + ">";
            std::string request
                = "N\t" + flags + "\t" + width + "\t" + precision + "\t" + length + "\t" + conversion;
            if (real) {
                double value;
                int k = kinds(random);
                // A tenth of the values are special ones, the last being the smallest subnormal
                // double. Three tenths are short decimals such as 234567 / 1000, and the rest are
                // 53-bit fractions scaled by powers of two from -100 to 99.
                if (k == 0)
                    value
                        = std::array<double, 6> { 0.0, -0.0, INFINITY, -INFINITY, NAN, 5e-324 }[random() % 6];
                else if (k < 4)
                    value = double(int64_t(random() % 2000001) - 1000000)
                        / std::pow(10.0, double(random() % 5));
                else
                    value = std::ldexp(double(random() >> 11) / double(1ull << 53), int(random() % 200) - 100)
                        * (coin(random) ? 1 : -1);
                char hex[64];
                // Hexadecimal floating point writes the double exactly, so both sides format the
                // same value, and it keeps the sign of negative zero. NaN and infinities are
                // spelled out instead.
                std::snprintf(hex, sizeof hex, "%a", value);
                std::string text = std::isnan(value) ? "nan"
                    : std::isinf(value)              ? (value > 0 ? "inf" : "-inf")
                                                     : hex;
                cases.push_back({ format, request + "\td\t" + text, FormatArg(value) });
            } else {
                int k = kinds(random);
                // Three tenths use all 64 bits, three tenths lie in 0 to 99999, and the rest are
                // the negatives of such numbers in two's complement.
                uint64_t bits = k < 3 ? random()
                    : k < 6           ? random() % 100000
                                      : uint64_t(-int64_t(random() % 100000));
                // The same bits go out as signed or unsigned whatever the conversion, so %u also
                // meets negative arguments. The bits of -5 are sent as "i" with -5 or as "u" with
                // 18446744073709551611.
                if (coin(random)) {
                    cases.push_back({ format, request + "\ti\t" + std::to_string(int64_t(bits)),
                        FormatArg(int64_t(bits)) });
                } else {
                    cases.push_back({ format, request + "\tu\t" + std::to_string(bits), FormatArg(bits) });
                }
            }
        }
        std::string requests;
        for (const auto& c : cases)
            requests += c.request + "\n";
        auto lines = referenceLines(requests, cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            const auto& c = cases[i];
            SCOPED_TRACE("seed " + std::to_string(seed) + " " + c.request);
            const FormatArg arguments[] = { c.arg };
            // The request has no brackets, so they are put around the reference answer here to
            // match the format.
            EXPECT_EQ(stringWithFormatArguments(c.format, arguments), "<" + bytesFromHex(lines[i]) + ">");
        }
    }
}

} // namespace StringReference
