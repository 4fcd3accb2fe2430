// The regular-expression functions against ICU's C API (uregex_*) used directly, on seeded
// patterns, subjects (astral characters, combining marks, every space kind, case pairs that
// change length), options and ranges: whether a range matches, the first match's and its groups'
// ranges, the strings of every match, template replacements inside a range, group counts and
// validity. Subjects and patterns come from small pools, so most calls meet the library's cache
// of compiled expressions and conversions with another range or another operation in between.
// Patterns that backtrack without end must be reported as ICU's time-out, exactly when ICU with the
// same limit times out. TARVO_REGEX_REFERENCE_CASES sets how many calls (a long run),
// TARVO_REGEX_REFERENCE_SEED which seeds.
#include "Libraries/Regex/NSMutableString+RegexAdditions.h"
#include "Libraries/Regex/NSString+RegexAdditions.h"
#include "Libraries/Regex/RXRegexCore.h"

#include <gtest/gtest.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <memory>
#include <random>

namespace {

int caseCount(const char* variable, int fallback)
{
    const char* text = std::getenv(variable);
    int count = text ? std::atoi(text) : 0;
    return count > 0 ? count : fallback;
}

std::u16string utf16(std::string_view utf8)
{
    std::u16string out(utf8.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), &length, utf8.data(),
        int32_t(utf8.size()), 0xFFFD, nullptr, &status);
    out.resize(size_t(length));
    return out;
}

std::string utf8(std::u16string_view text)
{
    std::string out(text.size() * 3 + 1, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), int32_t(out.size()), &length, reinterpret_cast<const UChar*>(text.data()),
        int32_t(text.size()), 0xFFFD, nullptr, &status);
    out.resize(size_t(length));
    return out;
}

// One ICU matcher over one subject, as a caller of the C API would set it up.
struct Reference {
    URegularExpression* regex { nullptr };
    std::u16string subject;
    UErrorCode failure { U_ZERO_ERROR }; // the first failure of a search (a time-out, a stack overflow)
    ~Reference() { uregex_close(regex); }

    // With Unicode word boundaries ICU finds \b against the whole text even in a region with
    // opaque bounds, while it treats the region's edges as the text's edges everywhere else: the
    // range then stands alone as the matcher's text, as it does for the library in every case.
    std::u16string alone;
    size_t offset { 0 };

    bool open(std::string_view pattern, uint32_t options, std::string_view text, NSRange range, int32_t limit)
    {
        UErrorCode status = U_ZERO_ERROR;
        std::u16string p = utf16(pattern);
        regex = uregex_open(
            reinterpret_cast<const UChar*>(p.data()), int32_t(p.size()), options, nullptr, &status);
        if (U_FAILURE(status))
            return false;
        subject = utf16(text);
        if (options & RXRegexUnicodeWordBoundaries) {
            alone = subject.substr(range.location, range.length);
            offset = range.location;
            uregex_setText(
                regex, reinterpret_cast<const UChar*>(alone.data()), int32_t(alone.size()), &status);
        } else {
            uregex_setText(
                regex, reinterpret_cast<const UChar*>(subject.data()), int32_t(subject.size()), &status);
            uregex_setRegion(regex, int32_t(range.location), int32_t(range.location + range.length), &status);
        }
        uregex_setTimeLimit(regex, limit, &status);
        return U_SUCCESS(status);
    }
    bool findNext()
    {
        UErrorCode status = U_ZERO_ERROR;
        bool found = uregex_findNext(regex, &status);
        if (U_FAILURE(status) && failure == U_ZERO_ERROR)
            failure = status;
        return found && U_SUCCESS(status);
    }
    NSRange group(int32_t n)
    {
        UErrorCode status = U_ZERO_ERROR;
        int32_t start = uregex_start(regex, n, &status), end = uregex_end(regex, n, &status);
        if (U_FAILURE(status) || start < 0)
            return { NSNotFound, 0 };
        return { size_t(start) + offset, size_t(end - start) };
    }
    std::string text(NSRange r) { return utf8(std::u16string_view(subject).substr(r.location, r.length)); }
};

// Pieces the seeded subjects and patterns are made of.
const char* const subjectPieces[] = { "a", "b", "c", "A", "B", "ab", "1", "22", " ", "\t", "\n", "\r\n", "_",
    ".", ",", "-", "\xc3\xa9", "e\xcc\x81", "\xc3\x9f", "\xc4\xb0", "\xef\xac\x80", "\xe4\xb8\xad",
    "\xe6\x96\x87", "\xf0\x9f\x98\x80", "\xf0\x9d\x90\x80", "\xc2\xa0", "\xe2\x80\x83", "\xe3\x80\x80",
    "\xe2\x80\xa8", "\xe2\x80\x8b", "\xce\xa3", "\xcf\x82" };
const char* const atoms[] = { "a", "b", "c", "A", ".", "\\d", "\\w", "\\s", "\\S", "\\W", "[a-c]", "[^b]",
    "\\b", "\\B", "^", "$", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\\p{L}", "\\p{Mn}", "\\X", "\\h",
    "\\R", "[\\p{Han}]", "\\x{1F600}", "\xc3\x9f", "(?i)ss", "\\u00E9" };
const char* const quantifiers[] = { "", "", "", "*", "+", "?", "{1,2}", "*?", "+?", "??", "{2}", "*+" };
const char* const templates[] = { "x", "", "$0", "<$1>", "\\$", "[$0|$1]", "\xe4\xb8\xad$0", "\\\\", "$2$1" };

std::string seededPattern(std::mt19937& rng, int depth = 0)
{
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    std::string out;
    int parts = 1 + pick(3);
    for (int i = 0; i < parts; ++i) {
        if (depth < 2 && pick(4) == 0) {
            out += std::string(pick(3) == 0 ? "(?:" : "(") + seededPattern(rng, depth + 1);
            if (pick(3) == 0)
                out += "|" + seededPattern(rng, depth + 1);
            out += ")";
        } else {
            out += atoms[pick(std::size(atoms))];
        }
        out += quantifiers[pick(std::size(quantifiers))];
        if (depth == 0 && pick(20) == 0)
            out += "\\1";
    }
    if (depth == 0 && pick(25) == 0)
        out += pick(2) ? "(" : "[a-"; // not a valid pattern
    return out;
}

std::string seededSubject(std::mt19937& rng)
{
    std::string out;
    int pieces = int(rng() % 24);
    for (int i = 0; i < pieces; ++i)
        out += subjectPieces[rng() % std::size(subjectPieces)];
    return out;
}

// Ranges start and end at code points (a range inside a surrogate pair has no UTF-8 text).
NSRange seededRange(std::mt19937& rng, const std::u16string& text)
{
    std::vector<size_t> bounds;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || !U16_IS_TRAIL(text[i]))
            bounds.push_back(i);
    if (rng() % 3 == 0)
        return { 0, text.size() };
    size_t a = bounds[rng() % bounds.size()], b = bounds[rng() % bounds.size()];
    if (a > b)
        std::swap(a, b);
    return { a, b - a };
}

std::string shownRange(NSRange r)
{
    return r.location == NSNotFound ? "{NotFound}"
                                    : "{" + std::to_string(r.location) + "," + std::to_string(r.length) + "}";
}

} // namespace

TEST(RegexICUReference, OperationsAgreeWithICUsCAPI)
{
    int count = caseCount("TARVO_REGEX_REFERENCE_CASES", 2000);
    int seed = caseCount("TARVO_REGEX_REFERENCE_SEED", 1);
    std::mt19937 rng { unsigned(seed) };
    const uint32_t optionChoices[] = { 0, 0, RXRegexCaseInsensitive, RXRegexMultiline, RXRegexDotAll,
        RXRegexUnicodeWordBoundaries, RXRegexCaseInsensitive | RXRegexMultiline, RXRegexComments };
    // A small time allowance for both sides, so that searches that backtrack without end give up
    // in milliseconds; the subjects are short enough that no other search comes near it.
    rx_debugSetMatchTimeAllowance(50);
    std::vector<std::string> subjects, patterns;
    int mismatches = 0, timeouts = 0, matched = 0;
    for (int call = 0; call < count && mismatches < 20; ++call) {
        // New pools now and then; in between, the same few subjects and patterns come back.
        if (call % 200 == 0) {
            subjects.clear(), patterns.clear();
            for (int i = 0; i < 3; ++i)
                subjects.push_back(seededSubject(rng));
            // Texts of one length that differ in one letter, late or in the middle: the cache
            // keys its conversions by content, never by length or address alone.
            std::string head = seededSubject(rng), tail = seededSubject(rng);
            subjects.push_back(head + tail + "a");
            subjects.push_back(head + tail + "b");
            subjects.push_back(head + "a" + tail);
            subjects.push_back(head + "b" + tail);
            for (int i = 0; i < 7; ++i)
                patterns.push_back(seededPattern(rng));
            // One that backtracks without end on a long run of one letter.
            patterns.push_back("(a|aa|a?)+(b|\xe4\xb8\xad)$");
            subjects.push_back(std::string(40 + rng() % 40, 'a') + "c");
        }
        const std::string& subject = subjects[rng() % subjects.size()];
        const std::string& pattern = patterns[rng() % patterns.size()];
        uint32_t options = optionChoices[rng() % std::size(optionChoices)];
        std::u16string units = utf16(subject);
        NSRange range = seededRange(rng, units);
        int op = int(rng() % 5);
        const char* replacement = templates[rng() % std::size(templates)];

        Reference reference;
        int32_t limit = rx_matchTimeLimit(range.length);
        bool valid = reference.open(pattern, options, subject, range, limit);
        std::optional<Error> error;
        std::string ours, expected;
        auto where = [&] {
            return "call " + std::to_string(call) + " (seed " + std::to_string(seed) + "): op "
                + std::to_string(op) + " pattern '" + pattern + "' options " + std::to_string(options)
                + " subject '" + subject + "' range " + shownRange(range);
        };
        if (!valid) {
            EXPECT_FALSE(isRegexValidWithOptions(pattern, options, &error)) << where();
            EXPECT_TRUE(error.has_value()) << where();
            mismatches += !error.has_value();
            continue;
        }
        UErrorCode status = U_ZERO_ERROR;
        long groups = uregex_groupCount(reference.regex, &status);
        if (op == 0) {
            expected = reference.findNext() ? "yes" : "no";
            ours = isMatchedByRegex(subject, pattern, options, range, &error) ? "yes" : "no";
        } else if (op == 1) {
            long capture = long(rng() % unsigned(groups + 1));
            expected = reference.findNext() ? shownRange(reference.group(int32_t(capture)))
                                            : shownRange({ NSNotFound, 0 });
            ours = shownRange(rangeOfRegex(subject, pattern, options, range, capture, &error));
            if (ours != expected)
                expected += " (group " + std::to_string(capture) + ", whole match "
                    + shownRange(reference.group(0)) + ")";
        } else if (op == 2) {
            std::vector<std::string> pieces;
            while (reference.findNext())
                pieces.push_back(reference.text(reference.group(0)));
            while (!pieces.empty() && pieces.back().empty()) // trailing empty matches are no matches
                pieces.pop_back();
            for (auto& piece : pieces)
                expected += "[" + piece + "]";
            if (auto got = componentsMatchedByRegex(subject, pattern, options, range, 0, &error))
                for (auto& piece : *got)
                    ours += "[" + piece + "]";
        } else if (op == 3) {
            if (std::string(replacement).find("$2") != std::string::npos && groups < 2)
                replacement = "$0";
            if (std::string(replacement).find("$1") != std::string::npos && groups < 1)
                replacement = "x";
            std::u16string templ = utf16(replacement);
            std::u16string out(units.size() * 8 + 256, u'\0');
            UChar* at = reinterpret_cast<UChar*>(out.data());
            int32_t room = int32_t(out.size());
            status = U_ZERO_ERROR;
            long replaced = 0;
            for (; reference.findNext(); ++replaced)
                uregex_appendReplacement(reference.regex, reinterpret_cast<const UChar*>(templ.data()),
                    int32_t(templ.size()), &at, &room, &status);
            uregex_appendTail(reference.regex, &at, &room, &status);
            out.resize(out.size() - size_t(room));
            if (options & RXRegexUnicodeWordBoundaries)
                out = units.substr(0, range.location) + out + units.substr(range.location + range.length);
            // The whole text with the range's matches replaced; the text outside the range
            // stands unchanged before and after it.
            size_t after = units.size() - (range.location + range.length);
            std::u16string inside = out.substr(range.location, out.size() - range.location - after);
            if (rng() % 2) {
                expected = U_SUCCESS(status) ? utf8(inside) : "(failed)";
                ours = stringByReplacingOccurrencesOfRegex(
                    subject, pattern, replacement, options, range, &error)
                           .value_or("(none)");
            } else {
                expected = std::to_string(replaced) + " "
                    + (U_SUCCESS(status) ? utf8(replaced ? out : units) : "(failed)");
                std::string receiver = subject;
                long count
                    = replaceOccurrencesOfRegex(receiver, pattern, replacement, options, range, &error);
                ours = std::to_string(count) + " " + receiver;
            }
        } else {
            expected = std::to_string(groups);
            ours = std::to_string(captureCountForRegex(pattern, options, &error));
        }
        if (reference.failure != U_ZERO_ERROR) {
            // ICU gave up (under the time limit the library sets, or out of stack): the library
            // must report that failure, not a partial answer.
            timeouts += reference.failure == U_REGEX_TIME_OUT;
            bool reported
                = error && error->domain == RXICURegexErrorDomain && error->code == reference.failure;
            EXPECT_TRUE(reported) << where() << ": ICU failed with " << u_errorName(reference.failure)
                                  << ", ours gave '" << ours << "'"
                                  << (error ? " and " + error->description() : std::string());
            mismatches += !reported;
            continue;
        }
        matched += expected != "no" && expected != "{NotFound}" && !expected.empty();
        if (ours != expected || error) {
            ++mismatches;
            ADD_FAILURE() << where()
                          << (op == 3 ? std::string(" template '") + replacement + "'" : std::string())
                          << "\n  ICU:  " << expected << "\n  ours: " << ours
                          << (error ? " (error " + error->description() + ")" : "");
        }
    }
    rx_debugSetMatchTimeAllowance(0);
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(matched, count / 5);
    EXPECT_GT(timeouts, 0);
}
