/*
 * Exercises the regex functions that call a block: enumerating matches, enumerating the pieces
 * between them, and replacing matches with what the block returns. Enumeration tests mostly hand
 * over a Recorder, which copies each block call into a Call, so that a run can be compared with an
 * expected list; replacement tests pass lambdas. Entry 0 of a call is the whole match or piece,
 * with the groups after it. Strings are UTF-8, while ranges count UTF-16 units. A block ends the
 * run early through its stop flag.
 */
#include "Libraries/Regex/NSMutableString+RegexAdditions.h"

#include <gtest/gtest.h>

namespace {

struct Call {
    long count;
    RXStringArray strings;
    std::vector<NSRange> ranges;
    bool operator==(const Call&) const = default;
};

// Records every block call; stops after `stopAfter` calls.
struct Recorder {
    std::vector<Call> calls;
    size_t stopAfter { SIZE_MAX };
    // The returned block points back at this recorder, so the recorder must outlive the call it is
    // passed to and must not be moved meanwhile.
    RXEnumerationBlock block()
    {
        return [this](long count, const std::string* strings, const NSRange* ranges, bool* stop) {
            Call call { count, {}, {} };
            for (long i = 0; i < count; ++i) {
                // The strings pointer is null when only ranges are asked for; the ranges are there
                // in either case.
                if (strings)
                    call.strings.push_back(strings[i]);
                call.ranges.push_back(ranges[i]);
            }
            calls.push_back(std::move(call));
            // The flag is set after the call is stored, so the call that stops the run is part of
            // the list.
            if (calls.size() >= stopAfter)
                *stop = true;
        };
    }
};

TEST(RegexBlocks, EnumerateMatchesWithGroups)
{
    Recorder recorder;
    // The count is 3: the whole match and two groups, as "(?:" makes none. For "b" the digit group
    // takes no part, so it arrives as an empty string with the range { NSNotFound, 0 } and the
    // count stays the same.
    EXPECT_TRUE(enumerateStringsMatchedByRegex("a=1 b c=3", "(\\w)(?:=(\\d))?", recorder.block()));
    EXPECT_EQ(recorder.calls, (std::vector<Call> {
                                  { 3, { "a=1", "a", "1" }, { { 0, 3 }, { 0, 1 }, { 2, 1 } } },
                                  { 3, { "b", "b", "" }, { { 4, 1 }, { 4, 1 }, { NSNotFound, 0 } } },
                                  { 3, { "c=3", "c", "3" }, { { 6, 3 }, { 6, 1 }, { 8, 1 } } },
                              }));
}

TEST(RegexBlocks, EnumerateWithoutMatchesDoesNotCallTheBlock)
{
    Recorder recorder;
    // True means that the expression ran without an error, not that something matched.
    EXPECT_TRUE(enumerateStringsMatchedByRegex("abc", "\\d", recorder.block()));
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(RegexBlocks, EnumeratePiecesGivesWhatSplittingGives)
{
    for (const char* subject : { "a,b,,", "a,,b", ",a", "abc", "" }) {
        SCOPED_TRACE(subject);
        Recorder recorder;
        EXPECT_TRUE(enumerateStringsSeparatedByRegex(subject, ",", recorder.block()));
        RXStringArray pieces;
        for (const auto& call : recorder.calls)
            pieces.push_back(call.strings[0]);
        EXPECT_EQ(pieces, *componentsSeparatedByRegex(subject, ","));
    }
    // Without a match: one call with the whole range and a count of 1.
    Recorder recorder;
    // The expression has a group, yet the count is 1, because the single piece comes from no match
    // and so has no groups to report.
    enumerateStringsSeparatedByRegex("x(y)", "(,)", recorder.block());
    EXPECT_EQ(recorder.calls, (std::vector<Call> { { 1, { "x(y)" }, { { 0, 4 } } } }));
}

TEST(RegexBlocks, StopsWhenTheBlockSaysSo)
{
    Recorder recorder;
    recorder.stopAfter = 1;
    EXPECT_TRUE(enumerateStringsMatchedByRegex("1 2 3", "\\d", recorder.block()));
    EXPECT_EQ(recorder.calls.size(), 1u);

    int calls = 0;
    auto replaced = stringByReplacingOccurrencesOfRegex("1 2 3", "\\d",
        [&](long, const std::string* strings, const NSRange*, bool* stop) {
            ++calls;
            *stop = true;
            return std::optional<std::string>("<" + strings[0] + ">");
        });
    EXPECT_EQ(calls, 1);
    // The replacement returned along with the stop is still used; the rest of the text is then
    // copied unchanged.
    EXPECT_EQ(replaced, std::optional<std::string>("<1> 2 3"));

    std::string text = "1 2 3";
    EXPECT_EQ(replaceOccurrencesOfRegex(text, "\\d",
                  [&](long, const std::string*, const NSRange*, bool* stop) {
                      *stop = true;
                      return std::optional<std::string>("x");
                  }),
        1);
    EXPECT_EQ(text, "x 2 3");
}

TEST(RegexBlocks, ReplacementWithinARange)
{
    // The cast to unsigned char matters because toupper is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    auto upper = [](long, const std::string* strings, const NSRange*, bool*) {
        std::string text = strings[0];
        for (char& c : text)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        return std::optional<std::string>(text);
    };
    // The returning form gives back only the text of the range: { 3, 5 } covers "cd ef", and "ab "
    // is not in the result. Without a match the range's text comes back as it was.
    EXPECT_EQ(stringByReplacingOccurrencesOfRegex("ab cd ef", "\\w+", 0, NSMakeRange(3, 5), nullptr, 0, upper),
        std::optional<std::string>("CD EF"));
    EXPECT_EQ(stringByReplacingOccurrencesOfRegex("ab cd", "\\d", 0, NSMakeRange(1, 3), nullptr, 0, upper),
        std::optional<std::string>("b c"));
    std::string text = "ab cd ef";
    // The in-place form keeps what lies outside the range and returns the number of replacements.
    EXPECT_EQ(replaceOccurrencesOfRegex(text, "\\w+", 0, NSMakeRange(3, 2), nullptr, 0, upper), 1);
    EXPECT_EQ(text, "ab CD ef");
    // A nullopt result removes the match.
    EXPECT_EQ(stringByReplacingOccurrencesOfRegex("a1b2", "\\d",
                  [](long, const std::string*, const NSRange*, bool*) { return std::optional<std::string>(); }),
        std::optional<std::string>("ab"));
}

TEST(RegexBlocks, EnumerationOptionsShapeTheStrings)
{
    Recorder rangesOnly;
    EXPECT_TRUE(enumerateStringsMatchedByRegex("a1", "\\d", 0, RXEntireRange, nullptr, RXRegexEnumerationRangesOnly,
        rangesOnly.block()));
    ASSERT_EQ(rangesOnly.calls.size(), 1u);
    EXPECT_TRUE(rangesOnly.calls[0].strings.empty());
    EXPECT_EQ(rangesOnly.calls[0].ranges, std::vector<NSRange> { NSMakeRange(1, 1) });

    Recorder reused;
    // The Chinese character takes three bytes in UTF-8 but one UTF-16 unit, so the first match has
    // five bytes and the range { 0, 3 }, and the second starts at 4. The recorder copies the
    // strings, so reuse of the captured strings between calls cannot alter what it stored.
    EXPECT_TRUE(enumerateStringsMatchedByRegex("\xe4\xb8\xad=1 b=22", "(\\S)=(\\d+)", 0, RXEntireRange, nullptr,
        RXRegexEnumerationReusedCapturedStrings, reused.block()));
    EXPECT_EQ(reused.calls, (std::vector<Call> {
                                { 3, { "\xe4\xb8\xad=1", "\xe4\xb8\xad", "1" }, { { 0, 3 }, { 0, 1 }, { 2, 1 } } },
                                { 3, { "b=22", "b", "22" }, { { 4, 4 }, { 4, 1 }, { 6, 2 } } },
                            }));

    // With this option the replacement still lands in the result.
    EXPECT_EQ(stringByReplacingOccurrencesOfRegex("a1", "\\d", 0, RXEntireRange, nullptr,
                  RXRegexEnumerationDropReturnedString,
                  [](long, const std::string*, const NSRange*, bool*) { return std::optional<std::string>("#"); }),
        std::optional<std::string>("a#"));
}

TEST(RegexBlocks, BlocksMayUseTheCacheThemselves)
{
    int inner = 0;
    // The block runs regex calls of its own while the outer enumeration is under way; a plain lock
    // held around the block would leave them waiting for ever. Splitting "ab1" at the digit gives
    // just "ab", as the empty piece at the end is dropped, hence the size of 1.
    EXPECT_TRUE(enumerateStringsMatchedByRegex("ab1 cd2", "\\w+", [&](long, const std::string* strings, const NSRange*, bool*) {
        if (isMatchedByRegex(strings[0], "\\d") && componentsSeparatedByRegex(strings[0], "\\d")->size() == 1)
            ++inner;
    }));
    EXPECT_EQ(inner, 2);
}

TEST(RegexBlocks, AnExceptionFromTheBlockLeavesEverythingUsable)
{
    EXPECT_THROW(enumerateStringsMatchedByRegex("a", "a",
                     [](long, const std::string*, const NSRange*, bool*) { throw std::runtime_error("block"); }),
        std::runtime_error);
    // A lock left held by the exception would show here, as this call needs the cache again.
    EXPECT_TRUE(isMatchedByRegex("a", "a"));
}

} // namespace
