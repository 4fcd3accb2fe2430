/*
 * Checks how the regex functions behave when something goes wrong: bad arguments, patterns that
 * don't compile, ICU errors during a search or replacement, failed allocations and searches cut
 * off by the time limit. Most tests run a table of lambdas and compare the outcome with exact
 * exception texts, error codes or sentinel results. A null argument throws in the cases here,
 * while an ICU failure throws when no error out-parameter is given and otherwise comes back
 * through it. The rx_debug hooks change state that outlives a test, so a test that arms one has to
 * put it back. Checks that the cache lock reads zero and that later operations still work show
 * that a failure left nothing behind.
 */
#include "Libraries/Regex/NSMutableString+RegexAdditions.h"
#include "Libraries/Regex/RXRegexCore.h"
#include "Platform/Foundation/NSString.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A default-constructed view has a null data pointer, while a view of "" has length zero and a
// non-null pointer. The cases that expect "argument is NULL" depend on that difference.
constexpr std::string_view kNull {};

// One call that must throw. The name and the full reason are compared exactly, so rewording a
// message in the library means changing its row here.
struct ExceptionCase {
    const char* what;
    // std::function lets capturing and non-capturing lambdas share the table. The capturing ones
    // refer to locals of the test, which therefore have to be declared before the table and live
    // as long as it does.
    std::function<void()> call;
    const char* name;
    const char* reason;
};

TEST(RegexExceptions, NamesAndReasons)
{
    // The null is in the second slot, which the expected message calls "key 2 of 2": positions in
    // these reasons count from 1.
    const char* keys[] = { "a", nullptr };
    const char* oneKey[] = { "a" };
    // Both numbers are valid for "(a)", which has one group, so the null key is the only thing
    // wrong in the case that uses both entries.
    const int captures[] = { 1, 1 };
    // "(a)" has groups 0 and 1, so 5 is out of range. The reason quotes the value, its position
    // and the key it was meant for.
    const int badCapture[] = { 5 };
    auto noop = [](long, const std::string*, const NSRange*, bool*) { };
    const ExceptionCase cases[] = {
        { "no expression", [] { isMatchedByRegex("a", kNull); }, NSInvalidArgumentException,
            "*** -[NSString isMatchedByRegex:]: The regular expression argument is NULL." },
        { "no expression, class method", [] { captureCountForRegex(kNull); }, NSInvalidArgumentException,
            "*** +[NSString captureCountForRegex:]: The regular expression argument is NULL." },
        { "no subject", [] { rangeOfRegex(kNull, "a"); }, NSInternalInconsistencyException,
            "*** -[NSString rangeOfRegex:]: The match string argument is NULL." },
        { "no range",
            [] {
                // The wrappers used in this file take the range by value, so a null range pointer
                // has to be handed to the core function directly. The caller's parts '-',
                // "NSString" and "rangeOfRegex:" come back as the "-[NSString rangeOfRegex:]"
                // prefix of the reason.
                rx_performRegexOp(RXCaller { '-', "NSString", "rangeOfRegex:" }, RXRegexOpRange, "a", 0, 0, "a", nullptr,
                    {}, nullptr);
            },
            NSInternalInconsistencyException, "*** -[NSString rangeOfRegex:]: The match range argument is NULL." },
        { "no template", [] { stringByReplacingOccurrencesOfRegex("a", "a", kNull); }, NSInvalidArgumentException,
            "*** -[NSString stringByReplacingOccurrencesOfRegex:withString:]: The replacement string argument is NULL." },
        { "no keys",
            [&] { dictionaryByMatchingRegex("a", "(a)", 0, RXEntireRange, nullptr, nullptr, captures, 1); },
            NSInvalidArgumentException,
            "*** -[NSString dictionaryByMatchingRegex:options:range:error:withKeys:forCaptures:count:]: The keys argument "
            "is NULL." },
        { "no captures",
            [&] { arrayOfDictionariesByMatchingRegex("a", "(a)", 0, RXEntireRange, nullptr, oneKey, nullptr, 1); },
            NSInvalidArgumentException,
            "*** -[NSString arrayOfDictionariesByMatchingRegex:options:range:error:withKeys:forCaptures:count:]: The "
            "captures argument is NULL." },
        { "capture above the count", [] { rangeOfRegex("a", "(a)", 2); }, NSInvalidArgumentException,
            "*** -[NSString rangeOfRegex:capture:]: The capture argument is not valid." },
        { "capture below 0", [] { componentsMatchedByRegex("a", "a", -1); }, NSInvalidArgumentException,
            "*** -[NSString componentsMatchedByRegex:capture:]: The capture argument is not valid." },
        { "null key",
            [&] { dictionaryByMatchingRegex("a", "(a)", 0, RXEntireRange, nullptr, keys, captures, 2); },
            NSInvalidArgumentException,
            "*** -[NSString dictionaryByMatchingRegex:options:range:error:withKeys:forCaptures:count:]: The capture key "
            "(key 2 of 2) is NULL." },
        { "capture of a key",
            [&] { dictionaryByMatchingRegex("a", "(a)", 0, RXEntireRange, nullptr, oneKey, badCapture, 1); },
            NSInvalidArgumentException,
            "*** -[NSString dictionaryByMatchingRegex:options:range:error:withKeys:forCaptures:count:]: The capture "
            "argument 5 (capture 1 of 1) for key 'a' is not valid." },
        { "range beyond the subject", [] { rangeOfRegex("abc", "a", NSMakeRange(2, 5)); }, NSRangeException,
            "*** -[NSString rangeOfRegex:inRange:]: Range or index out of bounds." },
        { "location beyond the subject", [] { componentsSeparatedByRegex("abc", ",", NSMakeRange(4, SIZE_MAX)); },
            NSRangeException, "*** -[NSString componentsSeparatedByRegex:range:]: Range or index out of bounds." },
        { "ICU failure while replacing", [] { stringByReplacingOccurrencesOfRegex("abc", "b", "$5"); },
            RXICURegexException,
            "*** -[NSString stringByReplacingOccurrencesOfRegex:withString:]: ICU regular expression error #8, "
            "U_INDEX_OUTOFBOUNDS_ERROR." },
        { "mutually exclusive enumeration options",
            [&] {
                // The two flags are refused as a pair. RXRegexEnumerationRangesOnly without the
                // other raises no such exception in the compile-error test below.
                enumerateStringsMatchedByRegex("a", "a", 0, RXEntireRange, nullptr,
                    RXRegexEnumerationRangesOnly | RXRegexEnumerationReusedCapturedStrings, noop);
            },
            NSInvalidArgumentException,
            "*** -[NSString enumerateStringsMatchedByRegex:options:inRange:error:enumerationOptions:usingBlock:]: The "
            "RXRegexEnumerationOptions argument is not valid." },
        { "replacement-only option on an enumeration",
            [&] {
                enumerateStringsSeparatedByRegex("a", "a", 0, RXEntireRange, nullptr,
                    RXRegexEnumerationDropReturnedString, noop);
            },
            NSInvalidArgumentException,
            "*** -[NSString enumerateStringsSeparatedByRegex:options:inRange:error:enumerationOptions:usingBlock:]: The "
            "RXRegexEnumerationOptions argument is not valid." },
        { "unknown enumeration option",
            [&] { enumerateStringsMatchedByRegex("a", "a", 0, RXEntireRange, nullptr, 1, noop); },
            NSInvalidArgumentException,
            "*** -[NSString enumerateStringsMatchedByRegex:options:inRange:error:enumerationOptions:usingBlock:]: The "
            "RXRegexEnumerationOptions argument is not valid." },
        { "block enumeration range", [&] { enumerateStringsMatchedByRegex("ab", "a", 0, NSMakeRange(1, 2), nullptr, 0, noop); },
            NSRangeException,
            "*** -[NSString enumerateStringsMatchedByRegex:options:inRange:error:enumerationOptions:usingBlock:]: Range "
            "or index out of bounds." },
        { "mutable receiver",
            [] {
                // The function edits its receiver in place, so it needs a modifiable string, and
                // its reason names NSMutableString instead of NSString.
                std::string text = "abc";
                replaceOccurrencesOfRegex(text, kNull, "x");
            },
            NSInvalidArgumentException,
            "*** -[NSMutableString replaceOccurrencesOfRegex:withString:]: The regular expression argument is NULL." },
        { "buffer set-up failure",
            [] {
                // The hook makes the next buffer set-up fail. The subject appears nowhere else in
                // this file, because a text whose conversion was already cached might need no new
                // buffer and would leave the failure armed for a later call.
                rx_debugFailNextBufferAllocation();
                isMatchedByRegex("a subject never seen before", "x");
            },
            NSInternalInconsistencyException, "*** -[NSString isMatchedByRegex:]: Failed to set up UTF16 buffer." },
    };
    // A case that doesn't throw is recorded by ADD_FAILURE and the loop goes on, so one run shows
    // all the rows that are wrong. The trace label tells which row a failure belongs to.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const NSException& exception) {
            EXPECT_EQ(exception.name(), c.name);
            EXPECT_EQ(exception.reason(), c.reason);
        }
    }
    // Every exception left the lock free: the cache still works.
    EXPECT_TRUE(isMatchedByRegex("abc", "b"));
    EXPECT_EQ(rx_debugCacheSpinLock.load(), 0u);
}

// The pattern "b" has no groups, so "$5" refers to one that doesn't exist. The pattern itself
// compiles; ICU rejects the reference while the replacement is carried out, which is why the user
// info describes the subject and the template as well as the pattern.
TEST(RegexExceptions, IcuFailureCarriesItsUserInfo)
{
    try {
        stringByReplacingOccurrencesOfRegex("abc", "b", "$5");
        FAIL();
    } catch (const NSException& exception) {
        const Value& info = exception.userInfo();
        EXPECT_EQ(info[RXICURegexRegexErrorKey].stringValue(), "b");
        EXPECT_EQ(info[RXICURegexErrorCodeErrorKey].intValue(), 8);
        EXPECT_EQ(info[RXICURegexErrorNameErrorKey].stringValue(), "U_INDEX_OUTOFBOUNDS_ERROR");
        EXPECT_EQ(info[RXICURegexSubjectStringErrorKey].stringValue(), "abc");
        // No range was passed, yet the info holds a resolved one: the whole subject, 3 UTF-16
        // units from 0.
        EXPECT_EQ(info[RXICURegexSubjectRangeErrorKey].stringValue(), "{0, 3}");
        EXPECT_EQ(info[RXICURegexReplacementStringErrorKey].stringValue(), "$5");
        EXPECT_EQ(info[NSLocalizedFailureReasonErrorKey].stringValue(), "The error U_INDEX_OUTOFBOUNDS_ERROR occurred.");
    }
}

// The same bad template as above, now with somewhere to put the error: nothing is thrown, and the
// result is nullopt, or -1 for the in-place form.
TEST(RegexErrors, IcuFailureWithAnErrorOutParameterIsReturned)
{
    std::optional<Error> error;
    EXPECT_EQ(stringByReplacingOccurrencesOfRegex("abc", "b", "$5", 0, RXEntireRange, &error), std::nullopt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, RXICURegexErrorDomain);
    EXPECT_EQ(error->code, 8);
    std::string text = "abc";
    // The failure value is -1 because 0 is a real count, that of a replacement which found no
    // match. The receiver must keep its old text.
    EXPECT_EQ(replaceOccurrencesOfRegex(text, "b", "$5", 0, RXEntireRange, &error), -1);
    EXPECT_EQ(text, "abc");
    // A clean call clears it.
    EXPECT_TRUE(isMatchedByRegex("abc", "b", 0, RXEntireRange, &error));
    EXPECT_FALSE(error);
}

// Without an error out-parameter a pattern that doesn't compile is not thrown, unlike a null
// pattern or an ICU failure during replacement. Each function returns its failure value instead:
// -1, false, a not-found range or nullopt.
TEST(RegexErrors, CompileErrorIsReportedWhenAskedAndSilentOtherwise)
{
    std::optional<Error> error;
    // The parenthesis is never closed. The result can't be 0, since that is the group count of a
    // valid pattern without groups.
    EXPECT_EQ(captureCountWithOptions("a(b", 0, &error), -1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, RXICURegexErrorDomain);
    EXPECT_EQ(error->code, U_REGEX_MISMATCHED_PAREN);
    EXPECT_EQ(error->localizedDescription(), "There was an error compiling the regular expression.");
    EXPECT_EQ(error->userInfo[RXICURegexRegexErrorKey].stringValue(), "a(b");
    EXPECT_EQ(error->userInfo[RXICURegexErrorNameErrorKey].stringValue(), "U_REGEX_MISMATCHED_PAREN");
    // Only the type is checked, so the wording of this reason may change without breaking the
    // test.
    EXPECT_TRUE(error->userInfo[NSLocalizedFailureReasonErrorKey].isString());

    const std::string bad = "(";
    std::string text = "abc";
    EXPECT_EQ(captureCount(bad), -1);
    EXPECT_FALSE(isRegexValid(bad));
    EXPECT_TRUE(isRegexValid("(a)"));
    EXPECT_FALSE(isMatchedByRegex(text, bad));
    // This is also the result of an ordinary search without a match, so a caller who needs to tell
    // the two apart has to pass an error out-parameter.
    EXPECT_EQ(rangeOfRegex(text, bad), NSMakeRange(NSNotFound, 0));
    EXPECT_EQ(stringByMatching(text, bad), std::nullopt);
    EXPECT_EQ(componentsSeparatedByRegex(text, bad), std::nullopt);
    EXPECT_EQ(componentsMatchedByRegex(text, bad), std::nullopt);
    EXPECT_EQ(arrayOfCaptureComponentsMatchedByRegex(text, bad), std::nullopt);
    // This overload takes key and capture pairs; capture 0 is the whole match and exists in any
    // valid pattern, so the nullopt comes from the pattern alone.
    EXPECT_EQ(dictionaryByMatchingRegex(text, bad, { { "k", 0 } }), std::nullopt);
    EXPECT_EQ(stringByReplacingOccurrencesOfRegex(text, bad, "x"), std::nullopt);
    EXPECT_EQ(replaceOccurrencesOfRegex(text, bad, "x"), -1);
    EXPECT_FALSE(enumerateStringsMatchedByRegex(text, bad, [](long, const std::string*, const NSRange*, bool*) { }));
    EXPECT_EQ(replaceOccurrencesOfRegex(text, bad, [](long, const std::string*, const NSRange*, bool*) {
        return std::optional<std::string>("x");
    }),
        -1);
    EXPECT_EQ(text, "abc");

    // The range {1, 2} and the non-default option are distinctive values: the checks below find
    // them again in the user info, which a report filled with defaults would fail.
    EXPECT_FALSE(enumerateStringsSeparatedByRegex(text, bad, 0, NSMakeRange(1, 2), &error, RXRegexEnumerationRangesOnly,
        [](long, const std::string*, const NSRange*, bool*) { }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, U_REGEX_MISMATCHED_PAREN);
    // A block operation's compile error tells what the operation was given.
    EXPECT_EQ(error->userInfo[RXICURegexRegexErrorKey].stringValue(), "(");
    EXPECT_EQ(error->userInfo[RXICURegexSubjectStringErrorKey].stringValue(), "abc");
    EXPECT_EQ(error->userInfo[RXICURegexSubjectRangeErrorKey].stringValue(), "{1, 2}");
    EXPECT_EQ(error->userInfo[RXICURegexEnumerationOptionsErrorKey].intValue(), long(RXRegexEnumerationRangesOnly));
}

// Each maximal invalid subpart is one U+FFFD, as the platform's strings read it, so a range found
// here takes the same text out of the string through the platform's own functions.
TEST(RegexErrors, MalformedUtf8IsReadAsReplacementCharacters)
{
    // Read as UTF-16 this is a, U+FFFD, b, U+FFFD, c, U+FFFD, d, a surrogate pair, e: 10 units,
    // with b at 2, c at 4 and e at 9. The lone byte and the two truncated sequences give one
    // replacement character each, and the complete four-byte sequence stays intact. The literal is
    // split because b, c, d and e are hex digits, which a preceding \x escape would swallow.
    const std::string broken = "a\xff" "b\xe4\xb8" "c\xf0\x9f\x98" "d\xf0\x9f\x98\x80" "e";
    EXPECT_EQ(rangeOfRegex(broken, "b"), NSMakeRange(2, 1));
    EXPECT_EQ(rangeOfRegex(broken, "c"), NSMakeRange(4, 1));
    // Three replacement characters make four pieces. The last keeps its valid surrogate pair, so a
    // well-formed sequence is not mistaken for a broken one.
    EXPECT_EQ(componentsSeparatedByRegex(broken, "\\x{FFFD}"), (RXStringArray { "a", "b", "c", "d\xf0\x9f\x98\x80" "e" }));
    for (const char* letter : { "a", "b", "c", "d", "e" })
        EXPECT_EQ(substringWithRange(broken, rangeOfRegex(broken, letter)), letter);
    // The last letter starts at 9, so 9 + 1 must equal the platform's own length of 10. A
    // different count of replacement characters on either side would break this.
    EXPECT_EQ(rangeOfRegex(broken, "e").location + 1, utf16Length(broken));
}

// Out of memory at any allocation an operation makes is reported (the exception of an ICU
// failure, or the error when one is asked for), leaves the cache lock free and the cache
// usable: each operation is run with its first, second, ... allocation failing until it
// makes no more.
struct AllocationCase {
    const char* what;
    // Results of different types are turned into one string, so a single loop can compare them
    // all. The lambdas pass no error out-parameter and dereference the optionals directly: a
    // failed allocation must arrive as an exception, not as nullopt.
    std::function<std::string()> run; // the outcome, as text
};

TEST(RegexErrors, AllocationFailuresAreReportedAndLeaveTheCacheUsable)
{
    const std::string commas(40, ',');
    const std::string letters(3000, 'a');
    const std::string longTemplate = "<" + std::string(2100, '-') + ">";
    // The bar after each part makes empty parts visible. Splitting "x", 40 commas and "y" gives 41
    // parts, 39 of them empty, and a lost one would change the text.
    auto join = [](const std::vector<std::string>& parts) {
        std::string out;
        for (const auto& part : parts)
            out += part + "|";
        return out;
    };
    const AllocationCase cases[] = {
        { "split", [&] { return join(*componentsSeparatedByRegex("x" + commas + "y", ",")); } },
        { "matches", [&] { return join(*componentsMatchedByRegex(letters.substr(0, 100), "a")); } },
        { "replace past the estimate", [&] { return *stringByReplacingOccurrencesOfRegex(letters, "a", "$0$0$0"); } },
        { "long template", [&] { return *stringByReplacingOccurrencesOfRegex("ab", "b", longTemplate); } },
        { "in place",
            [&] {
                // Each run starts from a fresh copy, so an attempt that failed can't affect the
                // text of the next one.
                std::string text = letters.substr(0, 2500);
                long count = replaceOccurrencesOfRegex(text, "a", "bb");
                return std::to_string(count) + text;
            } },
        { "dictionaries",
            [&] {
                std::string out;
                // The result is held in a named variable because looping directly over the
                // dereferenced temporary would leave the loop reading a destroyed vector.
                const auto all = arrayOfDictionariesByMatchingRegex("k1 k2 k3", "k(\\d)", { { "n", 1 } });
                for (const auto& d : *all)
                    out += d.at("n");
                return out;
            } },
        { "capture count", [] { return std::to_string(captureCount("(a)(b)(c)")); } },
        { "enumerate",
            [&] {
                std::string out;
                enumerateStringsMatchedByRegex("a1b2c3", "\\d", [&](long, const std::string* strings, const NSRange*, bool*) {
                    out += strings[0];
                });
                return out;
            } },
        { "block replace",
            [&] {
                return *stringByReplacingOccurrencesOfRegex("a1b2", "\\d", [](long, const std::string* strings, const NSRange*, bool*) {
                    return std::optional<std::string>("<" + strings[0] + ">");
                });
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The reference outcome is taken with no failure armed, and all later runs of the case are
        // measured against it.
        const std::string expected = c.run();
        int failures = 0;
        // The checkpoint is the index of the allocation to fail, counted from 0. An operation with
        // three allocations fails at 0, 1 and 2 and completes at 3, where the loop breaks with
        // failures at 3.
        for (int checkpoint = 0; checkpoint < 64; ++checkpoint) {
            clearStringCache(); // so the compile and the conversions happen again
            rx_debugFailAllocationAt(checkpoint);
            try {
                const std::string outcome = c.run();
                // The hook is still armed here, since the operation finished before reaching that
                // allocation. Left alone, it could strike an unrelated later call.
                rx_debugFailAllocationAt(-1); // never reached: every allocation has been tried
                EXPECT_EQ(outcome, expected);
                break;
            } catch (const NSException& exception) {
                ++failures;
                // The type of the exception depends on which allocation failed: one inside the
                // regex work is raised as an ICU error, one for the text conversion as the buffer
                // set-up failure.
                if (exception.name() == RXICURegexException)
                    EXPECT_NE(exception.reason().find("U_MEMORY_ALLOCATION_ERROR"), std::string::npos) << exception.reason();
                else
                    EXPECT_NE(exception.reason().find("Failed to set up UTF16 buffer."), std::string::npos) << exception.reason();
            }
            // The hook isn't disarmed first, so it must have spent itself on the one failure. The
            // cache isn't cleared either: this run has to succeed on whatever the failed attempt
            // left in it.
            EXPECT_EQ(c.run(), expected) << "after a failure at checkpoint " << checkpoint;
        }
        // Without at least one failure the hook never struck and the case would have proved
        // nothing.
        EXPECT_GT(failures, 0);
    }
    EXPECT_EQ(rx_debugCacheSpinLock.load(), 0u);

    // With an error out-parameter the failure comes back there instead.
    std::optional<Error> error;
    clearStringCache();
    // With the cache just emptied, the first allocation belongs to preparing this call, before any
    // replacement is made.
    rx_debugFailAllocationAt(0);
    EXPECT_EQ(stringByReplacingOccurrencesOfRegex("abc", "b", "x", 0, RXEntireRange, &error), std::nullopt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, U_MEMORY_ALLOCATION_ERROR);
    EXPECT_TRUE(isMatchedByRegex("a1", "\\d")); // compiled: the enumeration's first allocation is its own
    rx_debugFailAllocationAt(0);
    EXPECT_FALSE(enumerateStringsMatchedByRegex("a1", "\\d", 0, RXEntireRange, &error, 0,
        [](long, const std::string*, const NSRange*, bool*) { }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, U_MEMORY_ALLOCATION_ERROR);
    EXPECT_EQ(error->localizedDescription(), "An unexpected error occurred.");
    // Disarms the hook, which is global, before other tests run.
    rx_debugFailAllocationAt(-1);
}

} // namespace

// "(a+)+b" tries every way to split a run of a's before it fails: 28 of them take minutes. The
// x's before the run match at once, so an operation over the whole text has found something
// by the time it is cut off.
const std::string kRunaway = "x x " + std::string(28, 'a');
// At an x the first branch fails immediately and the second matches. Within the run of a's no b
// ever follows, so the nested quantifiers go through the ways of dividing the run.
constexpr std::string_view kRunawayRegex = "(a+)+b|x";
// "x x " takes up units 0 to 3, so the run starts at 4. The range holds no x, which leaves a
// search inside it nothing to find before the limit.
constexpr NSRange kRunOfAs { 4, 28 };

// Each case runs one operation into the time limit; true when its result says it failed.
struct TimeOutCase {
    const char* what;
    // Given a pointer, the lambda returns true if the result is the failure value. Given null, the
    // operation is expected to throw, and no result is produced.
    std::function<bool(RXErrorOut)> failed;
};

// The first two operations stop at their first match, so over the whole text they would succeed on
// the x at 0 and never meet the run; they are confined to kRunOfAs. The others visit all matches
// and get the entire text, so that they have partial results in hand when they are cut off.
const TimeOutCase kTimeOutCases[] = {
    { "test", [](RXErrorOut e) { return !isMatchedByRegex(kRunaway, kRunawayRegex, 0, kRunOfAs, e); } },
    { "range", [](RXErrorOut e) { return rangeOfRegex(kRunaway, kRunawayRegex, 0, kRunOfAs, 0, e).location == NSNotFound; } },
    { "matches", [](RXErrorOut e) { return !componentsMatchedByRegex(kRunaway, kRunawayRegex, 0, RXEntireRange, 0, e); } },
    { "split", [](RXErrorOut e) { return !componentsSeparatedByRegex(kRunaway, kRunawayRegex, 0, RXEntireRange, e); } },
    { "template replacement",
        [](RXErrorOut e) { return !stringByReplacingOccurrencesOfRegex(kRunaway, kRunawayRegex, "y", 0, RXEntireRange, e); } },
    { "in-place template replacement",
        [](RXErrorOut e) {
            // Works on a copy because the shared text must stay as it is. Both x's were matched
            // before the cut-off, so an unchanged text shows that no partial replacement was
            // written back.
            std::string text = kRunaway;
            return replaceOccurrencesOfRegex(text, kRunawayRegex, "y", 0, RXEntireRange, e) == -1 && text == kRunaway;
        } },
    { "enumeration",
        [](RXErrorOut e) {
            // The block has already run for the x's at 0 and 2 when the search is cut off.
            // Enumeration can't take those calls back, so the false result is what tells the
            // caller that the matches were incomplete.
            int calls = 0;
            bool ran = enumerateStringsMatchedByRegex(kRunaway, kRunawayRegex, 0, RXEntireRange, e, 0,
                [&](long, const std::string*, const NSRange*, bool*) { ++calls; });
            return !ran && calls == 2;
        } },
    { "block replacement",
        [](RXErrorOut e) {
            return !stringByReplacingOccurrencesOfRegex(kRunaway, kRunawayRegex, 0, RXEntireRange, e, 0,
                [](long, const std::string*, const NSRange*, bool*) { return std::optional<std::string>("y"); });
        } },
    { "in-place block replacement",
        [](RXErrorOut e) {
            // The block has supplied "y" for two matches by the time of the failure, yet neither
            // may reach the receiver.
            std::string text = kRunaway;
            long count = replaceOccurrencesOfRegex(text, kRunawayRegex, 0, RXEntireRange, e, 0,
                [](long, const std::string*, const NSRange*, bool*) { return std::optional<std::string>("y"); });
            return count == -1 && text == kRunaway;
        } },
};

// A tiny allowance, so that the runaway search meets the limit at once.
class RegexTimeLimit : public ::testing::Test {
protected:
    void SetUp() override { rx_debugSetMatchTimeAllowance(1); }
    // Zero puts the default allowance back. The setting is global, and the default-limit test
    // below relies on it not being shortened.
    void TearDown() override { rx_debugSetMatchTimeAllowance(0); }
};

TEST_F(RegexTimeLimit, ASearchCutOffFailsTheOperationWithItsError)
{
    for (const auto& c : kTimeOutCases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop, so an error left by one case can't satisfy the checks of the
        // next.
        std::optional<Error> error;
        EXPECT_TRUE(c.failed(&error)) << "a partial answer would pass for the whole one";
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, RXICURegexErrorDomain);
        EXPECT_EQ(error->code, U_REGEX_TIME_OUT);
        EXPECT_EQ(error->userInfo[RXICURegexErrorNameErrorKey].stringValue(), "U_REGEX_TIME_OUT");
        EXPECT_EQ(error->userInfo[RXICURegexRegexErrorKey].stringValue(), kRunawayRegex);
    }
}

TEST_F(RegexTimeLimit, WithoutAnErrorOutParameterTheTimeOutIsRaised)
{
    for (const auto& c : kTimeOutCases) {
        SCOPED_TRACE(c.what);
        try {
            // The returned flag is ignored, because coming back at all is the failure here.
            c.failed(nullptr);
            ADD_FAILURE() << "returned";
        } catch (const NSException& exception) {
            EXPECT_EQ(exception.name(), RXICURegexException);
            EXPECT_EQ(exception.userInfo()[RXICURegexErrorNameErrorKey].stringValue(), "U_REGEX_TIME_OUT");
        }
    }
    // The matcher that timed out serves the next operation on the same text.
    rx_debugSetMatchTimeAllowance(0);
    // Units 1 to 3 are a space, the second x and a space, so the match is at 2 with length 1.
    // Pattern and text are those that just timed out, which shows that no time-out state or old
    // region sticks to them.
    EXPECT_EQ(rangeOfRegex(kRunaway, kRunawayRegex, 0, NSMakeRange(1, 3), 0, nullptr), NSMakeRange(2, 1));
    EXPECT_EQ(rx_debugCacheSpinLock.load(), 0u);
}

// With the allowance every operation gets, the runaway search ends too, with the time-out.
TEST(RegexTimeLimitDefault, ARunawaySearchEnds)
{
    std::optional<Error> error;
    // False alone could mean a plain search without a match, so the error code is what proves the
    // cut-off. No hook shortens the limit here, so this test waits for the real one.
    EXPECT_FALSE(isMatchedByRegex(kRunaway, kRunawayRegex, 0, kRunOfAs, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, U_REGEX_TIME_OUT);
}
