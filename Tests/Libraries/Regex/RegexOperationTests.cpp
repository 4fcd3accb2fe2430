#include "Libraries/Regex/NSMutableString+RegexAdditions.h"
#include "Libraries/Regex/RXRegexCore.h"

#include <gtest/gtest.h>

namespace {

using Strings = RXStringArray;

struct SplitCase {
    const char* subject;
    const char* regex;
    Strings expected;
};

TEST(RegexSplit, PiecesBetweenMatches)
{
    const SplitCase cases[] = {
        { "a,b,,", ",", { "a", "b" } },          // trailing empty pieces are dropped
        { "a,,b", ",", { "a", "", "b" } },       // an empty piece in the middle stays
        { ",a", ",", { "", "a" } },              // as does a leading one
        { ",", ",", {} },
        { "", ",", {} },
        { "abc", ",", { "abc" } },               // no match: the whole range
        { "a1b22c", "\\d+", { "a", "b", "c" } },
        { "abc", "x*", { "abc" } },              // empty matches separate nothing
        { "axb", "x*", { "a", "b" } },
        { "bab", "(?<=a)", { "ba", "b" } },      // an empty match inside the text does
        { "k=v;x=y", "(=)|;", { "k", "=", "v", "", "x", "=", "y" } }, // pieces carry their groups
        { "\xe4\xb8\xad,\xf0\x9f\x98\x80,z", ",", { "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "z" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.subject) + " / " + c.regex);
        EXPECT_EQ(componentsSeparatedByRegex(c.subject, c.regex), std::optional<Strings>(c.expected));
    }
}

struct MatchCase {
    const char* subject;
    const char* regex;
    long capture;
    Strings expected;
};

TEST(RegexMatches, StringsOfEveryMatchOrGroup)
{
    const MatchCase cases[] = {
        { "a1b22c333", "\\d+", 0, { "1", "22", "333" } },
        { "abc", "x*", 0, {} },                       // only empty matches: nothing
        { "a1b", "\\d*", 0, { "", "1" } },            // empty matches before a real one stay
        { "k1 k2", "k(\\d)", 1, { "1", "2" } },
        { "ab a", "a(b)?", 1, { "b" } },              // a trailing group that did not take part is dropped
        { "a ab", "a(b)?", 1, { "", "b" } },          // one in the middle becomes ""
        { "no digits", "\\d", 0, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.subject) + " / " + c.regex);
        EXPECT_EQ(componentsMatchedByRegex(c.subject, c.regex, c.capture), std::optional<Strings>(c.expected));
    }
}

TEST(RegexMatches, CaptureComponents)
{
    EXPECT_EQ(captureComponentsMatchedByRegex("x=1, y=2", "(\\w)=(\\d)"), (Strings { "x=1", "x", "1" }));
    EXPECT_EQ(captureComponentsMatchedByRegex("a", "(a)|(b)"), (Strings { "a", "a", "" }));
    EXPECT_EQ(captureComponentsMatchedByRegex("zzz", "(a)"), Strings {});
    EXPECT_EQ(arrayOfCaptureComponentsMatchedByRegex("x=1, y=2", "(\\w)=(\\d)"),
        (std::vector<Strings> { { "x=1", "x", "1" }, { "y=2", "y", "2" } }));
    EXPECT_EQ(arrayOfCaptureComponentsMatchedByRegex("none", "(\\d)"), std::vector<Strings> {});
}

TEST(RegexMatches, RangesAndSubstrings)
{
    // Positions count UTF-16 units: the CJK character is one, the emoji two.
    const std::string subject = "\xe4\xb8\xad\xf0\x9f\x98\x80 id=42";
    EXPECT_EQ(rangeOfRegex(subject, "\\d+"), NSMakeRange(7, 2));
    EXPECT_EQ(rangeOfRegex(subject, "id=(\\d)(x)?", 1), NSMakeRange(7, 1));
    EXPECT_EQ(rangeOfRegex(subject, "id=(\\d)(x)?", 0, RXEntireRange, 2, nullptr), NSMakeRange(NSNotFound, 0));
    EXPECT_EQ(rangeOfRegex(subject, "\xf0\x9f\x98\x80"), NSMakeRange(1, 2));
    EXPECT_EQ(stringByMatching(subject, "=(\\d+)", 1), std::optional<std::string>("42"));
    EXPECT_EQ(stringByMatching("ab", "a(x*)b", 1), std::optional<std::string>(""));
    EXPECT_EQ(stringByMatching("ab", "a(x)?b", 1), std::nullopt);
    EXPECT_EQ(stringByMatching("ab", "z"), std::nullopt);
    EXPECT_TRUE(isMatchedByRegex("Hello", "hello", RXRegexCaseInsensitive, RXEntireRange, nullptr));
    EXPECT_FALSE(isMatchedByRegex("Hello", "hello"));
}

TEST(RegexMatches, PositionsAcrossLongASCIIRunsAndOtherCharacters)
{
    // Long ASCII runs are converted several bytes at a time: the characters around and
    // between them must still land on their own UTF-16 positions.
    const std::string subject = "abcdefghij\xe4\xb8\xadklmnopqrstuvwxyz\xf0\x9f\x98\x80" "ABCDEFGHIJ12";
    EXPECT_EQ(rangeOfRegex(subject, "\\d+"), NSMakeRange(39, 2));
    EXPECT_EQ(rangeOfRegex(subject, "\xe4\xb8\xad"), NSMakeRange(10, 1));
    EXPECT_EQ(rangeOfRegex(subject, "k"), NSMakeRange(11, 1));
    EXPECT_EQ(rangeOfRegex(subject, "z.A"), NSMakeRange(26, 4));
    EXPECT_EQ(stringByMatching(subject, "z.A"), std::optional<std::string>("z\xf0\x9f\x98\x80" "A"));
    // A malformed byte inside a run is one U+FFFD.
    const std::string malformed = "abcdefg\xffhijklmnop9";
    EXPECT_EQ(rangeOfRegex(malformed, "\\x{FFFD}"), NSMakeRange(7, 1));
    EXPECT_EQ(rangeOfRegex(malformed, "9"), NSMakeRange(17, 1));
}

TEST(RegexMatches, SubRangesGiveAbsolutePositions)
{
    const std::string subject = "a1 b2 c3 d4";
    const NSRange middle = NSMakeRange(3, 5); // "b2 c3"
    EXPECT_EQ(rangeOfRegex(subject, "\\d", middle), NSMakeRange(4, 1));
    EXPECT_EQ(rangeOfRegex(subject, "(\\w)(\\d)", 0, middle, 2, nullptr), NSMakeRange(4, 1));
    EXPECT_EQ(componentsMatchedByRegex(subject, "\\w\\d", middle), (Strings { "b2", "c3" }));
    EXPECT_EQ(componentsSeparatedByRegex(subject, " ", middle), (Strings { "b2", "c3" }));
    // The anchor sees only the range.
    EXPECT_EQ(rangeOfRegex(subject, "^\\w", middle), NSMakeRange(3, 1));
    std::vector<NSRange> seen;
    enumerateStringsMatchedByRegex(subject, "\\d", 0, middle, nullptr, 0,
        [&](long, const std::string*, const NSRange* ranges, bool*) { seen.push_back(ranges[0]); });
    EXPECT_EQ(seen, (std::vector<NSRange> { { 4, 1 }, { 7, 1 } }));
    // Asking twice with different ranges over the same subject does not mix them up.
    EXPECT_EQ(rangeOfRegex(subject, "\\d", NSMakeRange(6, 5)), NSMakeRange(7, 1));
    EXPECT_EQ(rangeOfRegex(subject, "\\d", middle), NSMakeRange(4, 1));
}

TEST(RegexDictionary, KeysTakeTheirGroups)
{
    const auto date = dictionaryByMatchingRegex("on 2024-05-17 and 2025-01-02", "(\\d+)-(\\d+)-(\\d+)(T)?",
        { { "year", 1 }, { "month", 2 }, { "day", 3 }, { "time", 4 }, { "all", 0 } });
    EXPECT_EQ(date, (RXCaptureDictionary { { "year", "2024" }, { "month", "05" }, { "day", "17" }, { "all", "2024-05-17" } }));
    EXPECT_EQ(dictionaryByMatchingRegex("none", "(\\d)", { { "d", 1 } }), RXCaptureDictionary {});
    EXPECT_EQ(dictionaryByMatchingRegex("ab", "a(x*)b", { { "empty", 1 } }), (RXCaptureDictionary { { "empty", "" } }));

    const auto all = arrayOfDictionariesByMatchingRegex("a=1 b=2 c", "(\\w)(?:=(\\d))?", { { "k", 1 }, { "v", 2 } });
    EXPECT_EQ(all, (std::vector<RXCaptureDictionary> { { { "k", "a" }, { "v", "1" } }, { { "k", "b" }, { "v", "2" } },
                       { { "k", "c" } } }));

    const char* keys[] = { "first", "second" };
    const int captures[] = { 2, 1 };
    EXPECT_EQ(dictionaryByMatchingRegex("xy", "(x)(y)", 0, RXEntireRange, nullptr, keys, captures, 2),
        (RXCaptureDictionary { { "first", "y" }, { "second", "x" } }));
}

std::optional<RXCaptureDictionary> fromArguments(const char* subject, const char* regex, const char* firstKey, ...)
{
    va_list arguments;
    va_start(arguments, firstKey);
    auto result = dictionaryByMatchingRegex(subject, regex, 0, RXEntireRange, nullptr, firstKey, arguments);
    va_end(arguments);
    return result;
}

TEST(RegexDictionary, VariableArgumentsAndTheLimitOf62Pairs)
{
    EXPECT_EQ(fromArguments("k=v", "(\\w)=(\\w)", "key", 1, "value", 2, nullptr),
        (RXCaptureDictionary { { "key", "k" }, { "value", "v" } }));

    // 63 pairs: the 63rd, which names a group the expression does not have, is never read.
    const auto result = dictionaryByMatchingRegex("v", "(v)", { { "k0", 1 }, { "k1", 1 }, { "k2", 1 }, { "k3", 1 }, { "k4", 1 }, { "k5", 1 }, { "k6", 1 }, { "k7", 1 }, { "k8", 1 }, { "k9", 1 }, { "k10", 1 }, { "k11", 1 }, { "k12", 1 }, { "k13", 1 }, { "k14", 1 }, { "k15", 1 }, { "k16", 1 }, { "k17", 1 }, { "k18", 1 }, { "k19", 1 }, { "k20", 1 }, { "k21", 1 }, { "k22", 1 }, { "k23", 1 }, { "k24", 1 }, { "k25", 1 }, { "k26", 1 }, { "k27", 1 }, { "k28", 1 }, { "k29", 1 }, { "k30", 1 }, { "k31", 1 }, { "k32", 1 }, { "k33", 1 }, { "k34", 1 }, { "k35", 1 }, { "k36", 1 }, { "k37", 1 }, { "k38", 1 }, { "k39", 1 }, { "k40", 1 }, { "k41", 1 }, { "k42", 1 }, { "k43", 1 }, { "k44", 1 }, { "k45", 1 }, { "k46", 1 }, { "k47", 1 }, { "k48", 1 }, { "k49", 1 }, { "k50", 1 }, { "k51", 1 }, { "k52", 1 }, { "k53", 1 }, { "k54", 1 }, { "k55", 1 }, { "k56", 1 }, { "k57", 1 }, { "k58", 1 }, { "k59", 1 }, { "k60", 1 }, { "k61", 1 }, { "k62", 9 } });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), 62u);
    EXPECT_EQ(result->count("k62"), 0u);
}

struct ReplaceCase {
    const char* subject;
    const char* regex;
    const char* replacement;
    NSRange range;
    const char* expected;
};

TEST(RegexReplace, TemplateReplacement)
{
    const ReplaceCase cases[] = {
        { "a1b22", "\\d+", "#", RXEntireRange, "a#b#" },
        { "John Smith", "(\\w+) (\\w+)", "$2, $1", RXEntireRange, "Smith, John" },
        { "a.b", "\\.", "\\$", RXEntireRange, "a$b" },
        { "abc", "x", "y", RXEntireRange, "abc" },
        { "abc", "x*", "-", RXEntireRange, "-a-b-c-" },
        { "abc", "abc", "", RXEntireRange, "" },
        // Only the range's text, with its matches replaced, is the result.
        { "11 22 33", "\\d", "x", NSMakeRange(3, 2), "xx" },
        { "11 22 33", "\\d", "x", NSMakeRange(2, 4), " xx " },
        { "\xf0\x9f\x98\x80" "a\xf0\x9f\x98\x80", "a", "\xe4\xb8\xad", RXEntireRange,
            "\xf0\x9f\x98\x80\xe4\xb8\xad\xf0\x9f\x98\x80" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.subject) + " / " + c.regex);
        EXPECT_EQ(stringByReplacingOccurrencesOfRegex(c.subject, c.regex, c.replacement, 0, c.range, nullptr),
            std::optional<std::string>(c.expected));
    }
}

TEST(RegexReplace, SecondPassWhenTheOutputOutgrowsItsEstimate)
{
    const std::string subject(300, 'a');
    const uint64_t passesBefore = rx_cacheStatistics().replacePasses;
    // Each one-unit match becomes 16 units: far beyond L + L/2 + 2T + 16.
    auto result = stringByReplacingOccurrencesOfRegex(subject, "a", "$0$0$0$0$0$0$0$0$0$0$0$0$0$0$0$0");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::string(16 * 300, 'a'));
    EXPECT_EQ(rx_cacheStatistics().replacePasses - passesBefore, 2u);

    const uint64_t small = rx_cacheStatistics().replacePasses;
    EXPECT_EQ(stringByReplacingOccurrencesOfRegex(subject, "a", "b"), std::string(300, 'b'));
    EXPECT_EQ(rx_cacheStatistics().replacePasses - small, 1u);
}

TEST(RegexReplace, InPlace)
{
    std::string text = "a1 b2 c3";
    EXPECT_EQ(replaceOccurrencesOfRegex(text, "\\d", "#"), 3);
    EXPECT_EQ(text, "a# b# c#");

    std::string ranged = "\xe4\xb8\xad" "1 2 3";
    EXPECT_EQ(replaceOccurrencesOfRegex(ranged, "\\d", "<$0>", NSMakeRange(1, 3)), 2);
    EXPECT_EQ(ranged, "\xe4\xb8\xad<1> <2> 3");

    std::string untouched = "abc";
    EXPECT_EQ(replaceOccurrencesOfRegex(untouched, "\\d", "#"), 0);
    EXPECT_EQ(untouched, "abc");

    // The cache must not answer the next call from the receiver's old content.
    std::string again = "x1x";
    EXPECT_EQ(replaceOccurrencesOfRegex(again, "1", "22"), 1);
    EXPECT_EQ(rangeOfRegex(again, "x$"), NSMakeRange(3, 1));
}

// The cache never changes an answer: the same question asked again, right after itself, gets the
// same answer, also when it was an empty match at the end of the range.
TEST(RegexOperations, RepeatedSearchesGiveTheSameAnswer)
{
    struct Case {
        const char* subject;
        const char* regex;
        NSRange range;
        NSRange expected;
    } cases[] = {
        { "", "^\\s*$", RXEntireRange, { 0, 0 } },
        { "", "a*", RXEntireRange, { 0, 0 } },
        { "abc", "x*", { 3, 0 }, { 3, 0 } },
        { "abc", "$", RXEntireRange, { 3, 0 } },
        { "abc", "c?$", { 1, 1 }, { 2, 0 } },
        { "ab  ", "\\s*$", RXEntireRange, { 2, 2 } },
        { "abc", "q", RXEntireRange, { NSNotFound, 0 } },
    };
    for (auto& c : cases) {
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(rangeOfRegex(c.subject, c.regex, c.range), c.expected) << c.subject << " " << c.regex << " " << round;
            EXPECT_EQ(isMatchedByRegex(c.subject, c.regex, c.range), c.expected.location != NSNotFound)
                << c.subject << " " << c.regex << " " << round;
            auto matched = stringByMatching(c.subject, c.regex, c.range);
            EXPECT_EQ(matched.has_value(), c.expected.location != NSNotFound) << c.subject << " " << c.regex << " " << round;
        }
        // A walk over every match after a single search still ends and finds each once.
        auto all = componentsMatchedByRegex(c.subject, c.regex, c.range);
        ASSERT_TRUE(all.has_value());
        EXPECT_LE(all->size(), 3u) << c.subject << " " << c.regex;
    }
    auto walk = componentsMatchedByRegex("a1b22", "\\d*");
    EXPECT_EQ(stringByMatching("a1b22", "\\d*", NSMakeRange(5, 0)), std::optional<std::string>(""));
    EXPECT_EQ(componentsMatchedByRegex("a1b22", "\\d*"), walk);
}

// In-place replacement never splits a character: a range edge inside a surrogate pair takes the
// whole pair, so the receiver never gains a replacement character.
TEST(RegexOperations, InPlaceReplacementWidensRangesToWholeCharacters)
{
    struct Case {
        const char* subject;
        NSRange range;
        const char* regex;
        const char* replacement;
        const char* expected;
        long count;
    } cases[] = {
        { "a\U0001F600", { 0, 2 }, "a", "b", "b\U0001F600", 1 },       // end inside the pair
        { "\U0001F600a", { 1, 2 }, "a", "b", "\U0001F600b", 1 },       // start inside the pair
        { "\U0001F600a", { 1, 2 }, "\U0001F600", "x", "xa", 1 },        // the widened range holds the pair
        { "x\U0001F600\U0001F601y", { 2, 2 }, ".", "-", "x--y", 2 },    // both edges inside pairs
        { "a\U0001F600", { 0, 1 }, "a", "b", "b\U0001F600", 1 },       // whole characters: unchanged
    };
    for (auto& c : cases) {
        std::string text = c.subject;
        EXPECT_EQ(replaceOccurrencesOfRegex(text, c.regex, c.replacement, c.range), c.count) << c.subject;
        EXPECT_EQ(text, c.expected) << c.subject;
        EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos);

        std::string byBlock = c.subject;
        std::string replacement = c.replacement;
        EXPECT_EQ(replaceOccurrencesOfRegex(byBlock, c.regex, 0, c.range, nullptr, 0,
                      [&](long, const std::string*, const NSRange*, bool*) { return std::optional<std::string>(replacement); }),
            c.count)
            << c.subject;
        EXPECT_EQ(byBlock, c.expected) << c.subject;
    }
    // A range past the end is still refused.
    std::string text = "a\U0001F600";
    EXPECT_THROW(replaceOccurrencesOfRegex(text, "a", "b", NSMakeRange(1, 3)), NSException);
}

} // namespace
