// The core every regex operation runs through: the process-wide cache of compiled
// expressions (13 sets of 4 ways, least-recently-used replacement, a last-expression fast
// path and a 64-byte lookaside table), the UTF-16 conversion buffers of recent subjects
// (4 short, 4 long), the search step, range collection and result building.
//
// Everything here is guarded by rx_cacheSpinLock; no user code runs and no exception is
// raised while it is held. Subjects are keyed by their content, never by their address, so
// a string freed and another allocated in its place, or one edited in the middle, is never
// answered from a stale conversion.
#pragma once

#include "Libraries/Regex/NSString+RegexAdditions.h"
#include "Platform/Foundation/NSException.h"

#include <unicode/uregex.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Operation codes: the low 4 bits choose the operation.
enum RXRegexOp : int {
    RXRegexOpSplit = 1,                // the text between matches
    RXRegexOpReplace = 2,              // every match replaced with a template
    RXRegexOpRange = 3,                // range of the first match or one of its groups
    RXRegexOpArray = 4,                // strings of every match or of one group of each
    RXRegexOpArrayOfCaptures = 5,      // strings of every match and all its groups
    RXRegexOpCapturesArray = 6,        // strings of the first match and all its groups
    RXRegexOpDictionary = 7,           // keys to groups of the first match
    RXRegexOpArrayOfDictionaries = 8,  // one such dictionary per match
    RXRegexOpMask = 0x0F,
    RXRegexOpMutableReplace = 0x10,    // apply the replacement to the mutable receiver
    RXRegexOpGroupArrays = 0x20,       // group each match's strings into an array
    RXRegexOpWantsSubstring = 0x40,    // code 3: also make the matched substring
};

struct RXConversionBuffer;

// One compiled expression and the subject it is currently set to. Also used, outside the
// cache, as the private copy a block enumeration works on.
struct RXCachedRegex {
    std::string regexString;
    bool hasRegex { false };
    uint32_t regexHash { 0 };
    RXRegexOptions options { 0 };
    URegularExpression* icu_regex { nullptr };
    int32_t captureCount { -1 };

    // Subject state: the buffer that holds the subject's UTF-16 text (and its content), and
    // the buffer's generation when this entry took it (a refilled buffer is no longer ours).
    RXConversionBuffer* buffer { nullptr };
    uint64_t bufferGeneration { 0 };
    int32_t setToLength { 0 };
    const UChar* setToUniChar { nullptr };
    NSRange setToRange { NSNotFound, 0 };
    NSRange lastFindRange { NSNotFound, 0 };
    NSRange lastMatchRange { NSNotFound, 0 };
};

// The UTF-16 copy of one subject, keyed by the subject's UTF-8 content.
struct RXConversionBuffer {
    std::string string;
    bool holdsString { false };
    uint64_t generation { 0 };
    int32_t length { 0 };
    std::vector<UChar> uniChar;
};

// Who called, for exception reasons: "*** -[NSString rangeOfRegex:]: ...".
struct RXCaller {
    char kind; // '-' instance, '+' class
    const char* className;
    const char* selector;
};

// Keys and capture indexes of the dictionary operations.
struct RXKeyList {
    const char* const* keys { nullptr };
    const int* captures { nullptr };
    size_t count { 0 };
};

struct RXRegexResult {
    bool isNil { true };
    NSRange range { NSNotFound, 0 };
    long count { 0 };
    std::string string;
    RXStringArray strings;
    std::vector<RXStringArray> groups;
    std::vector<RXCaptureDictionary> dictionaries;
};

// The single entry of every non-block operation. `range` is in-out: the range actually
// used (a length of SIZE_MAX resolved to the end) comes back through it. For the in-place
// replacement `mutableReceiver` is the string whose range takes the result.
RXRegexResult rx_performRegexOp(const RXCaller& caller, int op, std::string_view regex, RXRegexOptions options,
    long capture, std::string_view subject, NSRange* range, std::string_view replacement, RXErrorOut error,
    const RXKeyList* keys = nullptr, std::string* mutableReceiver = nullptr);

// The capture count of an expression (compiling it into the cache); -1 with `error` set when
// it does not compile.
long rx_captureCount(const RXCaller& caller, std::string_view regex, RXRegexOptions options, RXErrorOut error);

// Range collection over one entry. `limit` is the most matches to take in this call;
// state carries over between calls so a caller can take one match at a time.
struct RXFindAll {
    std::vector<NSRange> ranges;   // the ranges found (cleared by the caller as it likes)
    NSRange remaining { 0, 0 };    // the part still to search (absolute)
    size_t limit { SIZE_MAX };
    long capture { 0 };            // code 4: the group asked for
    size_t matches { 0 };          // matches taken so far
    size_t splitRemainders { 0 };  // split: final pieces added (0 or 1)
    size_t previousEnd { 0 };      // split: where the next piece starts
    bool trimTrailingEmpty { true };
    bool exhausted { false };
    bool started { false };        // a search has been made
};
// Collects ranges for `op` (its low bits); returns true on failure (ICU status in `status`).
bool rx_findRanges(RXCachedRegex& entry, int op, RXFindAll& findAll, UErrorCode& status);
// The group range of the current match, absolute; {NSNotFound, 0} when it did not take part.
NSRange rx_groupRange(RXCachedRegex& entry, int32_t group, UErrorCode& status);

// Finds or compiles an expression under the lock and clones its handle for a private user;
// nullptr (and `error` set when given) on a compile error. `details` (expression, options and
// whatever else the operation knows) go into the error's user info.
struct RXErrorDetails;
URegularExpression* rx_cloneCachedRegex(
    const RXCaller& caller, const RXErrorDetails& details, int32_t& captureCount, RXErrorOut error);

// Builders of the platform's user info for errors and exceptions.
struct RXErrorDetails {
    std::string_view regex;
    bool hasRegex { false };
    RXRegexOptions options { 0 };
    UErrorCode status { U_ZERO_ERROR };
    std::string_view subject;
    bool hasSubject { false };
    NSRange subjectRange { NSNotFound, 0 };
    bool hasSubjectRange { false };
    std::string_view replacement;
    bool hasReplacement { false };
    const std::string* replaced { nullptr };
    long replacedCount { 0 };
    bool hasReplacedCount { false };
    RXRegexEnumerationOptions enumerationOptions { 0 };
    bool hasEnumerationOptions { false };
    const UParseError* parseError { nullptr };
};
Value rx_userInfo(const RXErrorDetails& details, std::initializer_list<std::pair<const std::string, Value>> extra);
std::string rx_reason(const RXCaller& caller, const std::string& message);
std::string rx_rangeDescription(NSRange range);
// "An unexpected error occurred." in the regex error domain, and the exception for an ICU
// failure (or an allocation failure) during an operation; both carry details.status.
Error rx_unexpectedError(const RXErrorDetails& details);
NSException rx_icuException(const RXCaller& caller, const RXErrorDetails& details);

// The bound on ICU's work for a search, in ICU's match steps (each some thousands of engine
// operations, a fraction of a millisecond): a fixed allowance (a second or two), plus a step
// for every 64 units searched, so that large ordinary jobs stay far below it (they take a step
// per few thousand units). A search that would backtrack for minutes fails with
// U_REGEX_TIME_OUT, the operation's ICU failure, instead of holding its thread and the cache
// lock. ICU counts from the matcher's last fresh start, so one operation's walk over its
// matches shares the bound.
int32_t rx_matchTimeLimit(size_t searchedUnits);
// Gives a matcher the bound for `searchedUnits`.
void rx_setMatchTimeLimit(URegularExpression* regex, size_t searchedUnits);

// Cache control.
void rx_clearStringCache();
void rx_flushCachedRegexData(std::string_view subject);

// The low-memory flush: true when it got the lock and flushed, false when the lock was busy.
bool rx_tryFlushForLowMemory();

// Diagnostics for tests and benchmarks.
struct RXCacheStatistics {
    uint64_t compiles { 0 };
    uint64_t lastExpressionHits { 0 };
    uint64_t lookasideHits { 0 };
    uint64_t setHits { 0 };
    uint64_t conversions { 0 };
    uint64_t textHandOvers { 0 };
    uint64_t replacePasses { 0 };
    uint64_t flushes { 0 };
};
RXCacheStatistics rx_cacheStatistics();
// The set (0 to 12) an expression with these options falls in.
unsigned rx_cacheSetIndex(std::string_view regex, RXRegexOptions options);
// How often the whole cache has been flushed.
uint64_t rx_flushCount();
// Waits until the whole cache has been flushed `count` times in all; false on timeout.
bool rx_waitForFlushCount(uint64_t count, std::chrono::milliseconds timeout);
// Test hooks: hold the cache lock from outside; make the next buffer allocation fail.
void rx_debugLockCache();
void rx_debugUnlockCache();
void rx_debugFailNextBufferAllocation();
// Test hook: the fixed allowance of the time limit, in steps; 0 restores the default.
void rx_debugSetMatchTimeAllowance(int32_t steps);
// Makes the allocation of working storage at checkpoint `checkpoint` (0: the next one the
// cache reaches) throw std::bad_alloc; a negative value disarms it.
void rx_debugFailAllocationAt(int checkpoint);
// Called before each allocation of working storage; throws std::bad_alloc when the test hook
// above says so.
void rx_allocationCheckpoint();
// How often the lock had to be forced open after an operation ended without releasing it.
extern std::atomic<uint64_t> rx_debugCacheSpinLock;
