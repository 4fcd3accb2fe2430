/*
 * Checks string helpers that take UTF-8 text but count, index and cut it in UTF-16 units, followed
 * by percent escaping, printf-like formatting and UUID text. The rule behind the index tests is
 * that malformed bytes read as U+FFFD in the same way in every function, so a position found by
 * one can be used by another. Positions out of range and faulty formats throw NSException, while a
 * failed search, decoding or UUID parse shows in the return value.
 */
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/Foundation/Object.h"

#include <gtest/gtest.h>

#include <climits>
#include <regex>
#include <set>

namespace {
const std::string kFace = "\xF0\x9F\x98\x80"; // U+1F600, a surrogate pair in UTF-16
}

TEST(NSString, UTF16LengthsAndIndexes)
{
    // A character outside the basic plane counts as two, so a, the face and b make 4, and an
    // invalid byte counts as one. The literal "\xff" "a" is split because the a would otherwise be
    // read as another hex digit.
    struct Case {
        std::string text;
        size_t length;
    } cases[] = { { "", 0 }, { "abc", 3 }, { "张三", 2 }, { "a" + kFace + "b", 4 }, { "é", 1 }, { "\xff" "a", 2 } };
    for (const auto& c : cases)
        EXPECT_EQ(utf16Length(c.text), c.length) << c.text;

    std::string text = "a" + kFace + "张b"; // units: a=0, pair=1..2, 张=3, b=4
    // The UTF-8 offsets are a at 0, the face at 1 to 4, 张 at 5 to 7 and b at 8. Index 5 is the end
    // of the text and is valid, giving offset 9; index 6 is past it and throws.
    EXPECT_EQ(utf8OffsetForUTF16Index(text, 0), 0u);
    EXPECT_EQ(utf8OffsetForUTF16Index(text, 1), 1u);
    EXPECT_EQ(utf8OffsetForUTF16Index(text, 2), 1u) << "inside the pair: its start";
    EXPECT_EQ(utf8OffsetForUTF16Index(text, 3), 5u);
    EXPECT_EQ(utf8OffsetForUTF16Index(text, 4), 8u);
    EXPECT_EQ(utf8OffsetForUTF16Index(text, 5), 9u);
    EXPECT_THROW(utf8OffsetForUTF16Index(text, 6), NSException);
    EXPECT_EQ(utf16IndexForUTF8Offset(text, 5), 3u);
    // An offset in the middle of a character goes back to that character's start, like an index
    // inside a pair above.
    EXPECT_EQ(utf16IndexForUTF8Offset(text, 6), 3u) << "inside 张";
    EXPECT_EQ(utf16IndexForUTF8Offset(text, 9), 5u);
    EXPECT_THROW(utf16IndexForUTF8Offset(text, 10), NSException);

    std::u16string units = utf16String(text);
    EXPECT_EQ(units.size(), 5u);
    EXPECT_EQ(stringWithCharacters(units), text);
    EXPECT_EQ(stringWithCharacters(std::u16string(1, char16_t(0xD83D))), "\xEF\xBF\xBD") << "lone surrogate";
}

// Text from the server may hold cut or broken sequences; every layer must count them alike, or a
// range found in one form of the text cuts a character in another.
TEST(NSString, EachMaximalInvalidSubpartIsOneReplacementCharacter)
{
    const std::u16string R = u"\uFFFD";
    // A sequence that starts well and is cut short counts once: F0 9F 98 is one replacement. Where
    // the second byte could not follow the lead, each byte counts by itself, so E0 80 AF gives
    // three.
    struct Case {
        const char* what;
        std::string text;
        std::u16string units;
    } cases[] = {
        { "cut four-byte sequence", "\xF0\x9F\x98+", R + u"+" },
        { "cut at the end", "a\xE6\x97", u"a" + R },
        { "stray continuation bytes", "\x80\xBF", R + R },
        { "overlong lead", "\xC0\xAF", R + R },
        { "overlong three-byte form", "\xE0\x80\xAF", R + R + R },
        { "encoded surrogate", "\xED\xA0\x80", R + R + R },
        { "past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R },
        { "never a lead", "\xFF" "a", R + u"a" },
        { "cut sequence before an emoji", "\xF0\x9F\x98" + kFace, R + u"\U0001F600" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf16String(c.text), c.units);
        EXPECT_EQ(utf16Length(c.text), c.units.size());
        // Asking for the index of the text's end makes the offset conversion count the whole text,
        // which must agree with the other two functions.
        EXPECT_EQ(utf16IndexForUTF8Offset(c.text, c.text.size()), c.units.size());
    }
}

TEST(NSString, SubstringsAndRangesCountUTF16Units)
{
    // The units are 会 0, 员 1, the face 2 to 3, 活 4 and 动 5, so the length is 6.
    std::string text = "会员" + kFace + "活动";
    EXPECT_EQ(substringWithRange(text, NSMakeRange(2, 2)), kFace);
    EXPECT_EQ(substringWithRange(text, NSMakeRange(4, 2)), "活动");
    EXPECT_EQ(substringFromIndex(text, 4), "活动");
    EXPECT_EQ(substringToIndex(text, 2), "会员");
    // An empty range may begin at the very end; the range of 5 plus 2 below reaches 7 and throws.
    EXPECT_EQ(substringWithRange(text, NSMakeRange(6, 0)), "");
    EXPECT_THROW(substringWithRange(text, NSMakeRange(5, 2)), NSException);
    // SIZE_MAX + 2 wraps round to 1, so a bounds check that simply adds the two would let this
    // range through.
    EXPECT_THROW(substringWithRange(text, NSMakeRange(SIZE_MAX, 2)), NSException);
    EXPECT_EQ(rangeOfString(text, "活动"), NSMakeRange(4, 2));
    EXPECT_EQ(rangeOfString(text, "x").location, NSNotFound);
    // An empty needle counts as not found rather than as a match at 0.
    EXPECT_EQ(rangeOfString(text, "").location, NSNotFound);
}

// Malformed bytes are searched as the U+FFFD they read as: a piece cut from a character is not
// found inside it, and the range found always lies inside the text.
TEST(NSString, RangeOfMalformedTextsCountsAsItReads)
{
    // The first row looks for two stray bytes, which read as two U+FFFD, in a text that reads as
    // one whole character, so nothing matches. In the fourth row a cut sequence and x match a
    // different cut sequence and x, because both read as U+FFFD then x. In the last row the bad
    // byte takes one unit and the emoji two, which puts the match at 3.
    struct Case {
        std::string text, needle;
        NSRange expected;
    } cases[] = {
        { "\xE4\xB8\xAD", "\xB8\xAD", { NSNotFound, 0 } },
        { "\xCD\xB3\xED\x94\xAE\xE1\xAA\xB3\xC5\x89=", "\xCD", { NSNotFound, 0 } },
        { "a\xFF"
          "b",
            "\xEF\xBF\xBD", { 1, 1 } },
        { "\xF0\x9F\x98"
          "x\xE4\xB8\xAD",
            "\xE4x", { 0, 2 } },
        { "\xE2\x80\x89\xF0\xA7\xA2\x88", "\x80\x89\xF0\xA7\xA2\x88", { NSNotFound, 0 } },
        { "\xFF\xF0\x9F\x91\x8D\xE4\xB8\xAD", "\xE4\xB8\xAD", { 3, 1 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(rangeOfString(c.text, c.needle), c.expected) << c.text << " / " << c.needle;
}

TEST(NSString, CaseTrimSplitReplace)
{
    // Case mapping can change the length: ß becomes two letters, and İ becomes i with a combining
    // dot.
    EXPECT_EQ(uppercaseString("straße abc 张"), "STRASSE ABC 张");
    EXPECT_EQ(lowercaseString("ÀBC İ"), "àbc i̇");
    // The plain whitespace set leaves line breaks alone, so trimming stops at the newline; the set
    // on the next line removes it, along with the wide space U+3000.
    EXPECT_EQ(stringByTrimmingCharactersInSet(" \t 会员\n ", NSCharacterSet::whitespace), "会员\n");
    EXPECT_EQ(stringByTrimmingCharactersInSet("\u3000\r\n a b \n", NSCharacterSet::whitespaceAndNewline), "a b");
    EXPECT_EQ(stringByTrimmingCharactersInSet(" \n ", NSCharacterSet::whitespaceAndNewline), "");

    // There is always one part more than there are separators, so empty parts between or around
    // them are kept and an empty text gives one empty part. An empty separator does not split at
    // all.
    struct Split {
        std::string text, separator;
        std::vector<std::string> parts;
    } splits[] = { { "a,b,,c", ",", { "a", "b", "", "c" } }, { "", ",", { "" } }, { "abc", "", { "abc" } },
        { ",a,", ",", { "", "a", "" } }, { "足球||围棋", "||", { "足球", "围棋" } } };
    for (const auto& s : splits) {
        EXPECT_EQ(componentsSeparatedByString(s.text, s.separator), s.parts) << s.text;
        if (!s.separator.empty()) {
            EXPECT_EQ(componentsJoinedByString(s.parts, s.separator), s.text);
        }
    }
    EXPECT_TRUE(hasPrefix("http://x", "http"));
    EXPECT_FALSE(hasPrefix("http://x", ""));
    EXPECT_TRUE(hasSuffix("a.png", ".png"));
    EXPECT_FALSE(hasSuffix("png", "a.png"));
    // Matches are taken from the left without overlap: the first two letters become b and the
    // third is left over.
    EXPECT_EQ(stringByReplacingOccurrencesOfString("aaa", "aa", "b"), "ba");
    EXPECT_EQ(stringByReplacingOccurrencesOfString("张三 张三", "张", "李"), "李三 李三");
    EXPECT_EQ(stringByReplacingOccurrencesOfString("abc", "", "x"), "abc");
}

TEST(NSString, PercentEscapingBothWays)
{
    EXPECT_EQ(stringByAddingPercentEscapes("a b/c?d=张&e%"), "a%20b/c?d=%E5%BC%A0&e%25");
    // The second argument names further characters to escape, so / ? = and &, which stay as they
    // are on the line above, are escaped here.
    EXPECT_EQ(stringByAddingPercentEscapes("a b/c?d=1&e", "!*'();:@&=+$,/?%#[]"), "a%20b%2Fc%3Fd%3D1%26e");
    EXPECT_EQ(stringByRemovingPercentEncoding("a%20b%2fc%E5%BC%A0"), "a b/c张");
    EXPECT_EQ(stringByRemovingPercentEncoding("plain+text"), "plain+text");
    // The first three are incomplete or non-hex escapes. The last two are well formed but decode
    // to bytes that are not valid UTF-8: two bytes of a three-byte character, and FF.
    for (const char* bad : { "%", "%2", "%zz", "a%E5%BC", "%FF" })
        EXPECT_EQ(stringByRemovingPercentEncoding(bad), std::nullopt) << bad;
}

namespace {
// An object with a fixed description, to show that %@ prints what description() returns.
class Described final : public Object {
public:
    static std::shared_ptr<Described> make() { return std::shared_ptr<Described>(new Described); }
    std::string description() const override { return "<TRUser 张三>"; }

private:
    Described() = default;
};
} // namespace

TEST(NSString, FormatsTheSystemsConversions)
{
    auto user = Described::make();
    // A null pointer of a known type prints as (null), while a null Value prints as <null> further
    // down.
    std::shared_ptr<Described> nobody;
    EXPECT_EQ(stringWithFormat("u=%@", std::string("abc")), "u=abc");
    EXPECT_EQ(stringWithFormat("%@/%@", "张三", Value("李四")), "张三/李四");
    EXPECT_EQ(stringWithFormat("%@", Value::makeArray({ 1, "a b" })), "(\n    1,\n    \"a b\"\n)");
    EXPECT_EQ(stringWithFormat("%@ %@", user, nobody), "<TRUser 张三> (null)");
    EXPECT_EQ(stringWithFormat("%@", *user), "<TRUser 张三>");
    EXPECT_EQ(stringWithFormat("%@ %@", Value(), Value::null()), "(null) <null>");
    EXPECT_EQ(stringWithFormat("%d|%ld|%lld|%u|%lu", -5, 1L << 40, LLONG_MIN, 4000000000u, ULONG_MAX),
        "-5|1099511627776|-9223372036854775808|4000000000|18446744073709551615");
    // The shift binds tighter than |, so the argument is 2^32 + 7, and cutting it to 32 bits
    // leaves 7.
    EXPECT_EQ(stringWithFormat("%d", 1L << 32 | 7), "7") << "%d takes an int, as in C";
    // 2.25 and 0.125 are exact in binary and lie midway between two results; they round to the
    // even digit, giving 2.2 and 0.12.
    EXPECT_EQ(stringWithFormat("%f|%.1f|%.2f|%5.1f|%-6.1f|", 1.5, 2.25, 0.125, 3.14159, 2.0),
        "1.500000|2.2|0.12|  3.1|2.0   |");
    EXPECT_EQ(stringWithFormat("%s=%d%%", "进度", 50), "进度=50%");
    EXPECT_EQ(stringWithFormat("%05d|%-4d|%+d|%x|%X|%#o|%c", 42, 7, 3, 255, 255, 8, 'A'), "00042|7   |+3|ff|FF|010|A");
    // A star takes its number from the arguments before the value itself: width 4 for the 1, and
    // precision 2 for the 1.0.
    EXPECT_EQ(stringWithFormat("%*d|%.*f", 4, 1, 2, 1.0), "   1|1.00");
    // 张 is three bytes but one unit, so a width of 4 adds three spaces.
    EXPECT_EQ(stringWithFormat("[%4@][%-4@]", "张", "ab"), "[   张][ab  ]") << "%@ pads by UTF-16 length";
    EXPECT_EQ(stringWithFormat("%.2s", "abc"), "ab");
    EXPECT_EQ(stringWithFormat("%@ %@", 12, 2.5), "12 2.5");
    EXPECT_EQ(stringWithFormat("%f", 3), "3.000000");
    EXPECT_EQ(stringWithFormat("no conversions"), "no conversions");
    EXPECT_EQ(stringWithFormat("%d", true), "1");
}

TEST(NSString, FormatFaultsAreExceptionsNotUndefinedBehaviour)
{
    // These cover a missing argument, an argument of the wrong kind, an unknown conversion, a
    // percent sign with nothing after it and an excessive width. With C's printf a mismatched
    // argument would be undefined behaviour.
    EXPECT_THROW(stringWithFormat("%d %d", 1), NSException);
    EXPECT_THROW(stringWithFormat("%@"), NSException);
    EXPECT_THROW(stringWithFormat("%d", "text"), NSException);
    EXPECT_THROW(stringWithFormat("%s", 5), NSException);
    EXPECT_THROW(stringWithFormat("%f", "text"), NSException);
    EXPECT_THROW(stringWithFormat("%y", 1), NSException);
    EXPECT_THROW(stringWithFormat("50%", 1), NSException);
    EXPECT_THROW(stringWithFormat("%999999999d", 1), NSException);
    // EXPECT_THROW sees only the type of the exception, so this catches one to read its name; that
    // such a mismatch throws is checked above.
    try {
        (void)stringWithFormat("%d", "x");
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
    }
}

TEST(NSUUID, UpperCaseVersionFourStrings)
{
    // The third group must begin with 4, the version, and the fourth with 8, 9, A or B, the
    // variant bits of a random UUID.
    std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto text = NSUUID().UUIDString();
        EXPECT_TRUE(std::regex_match(text, shape)) << text;
        seen.insert(text);
        auto parsed = NSUUID::fromString(text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->UUIDString(), text);
    }
    // A set drops duplicates, so 100 entries mean that no two of the strings were equal.
    EXPECT_EQ(seen.size(), 100u);
    // Parsing accepts lower case and versions other than 4, and the text always comes out in upper
    // case. The next two inputs fail, one for a last group of 11 digits and one for a letter where
    // a hyphen belongs.
    EXPECT_EQ(NSUUID::fromString("68753a44-4d6f-1226-9c60-0050e4c00067")->UUIDString(), "68753A44-4D6F-1226-9C60-0050E4C00067");
    EXPECT_FALSE(NSUUID::fromString("68753A44-4D6F-1226-9C60-0050E4C0006"));
    EXPECT_FALSE(NSUUID::fromString("68753A44x4D6F-1226-9C60-0050E4C00067"));
}
