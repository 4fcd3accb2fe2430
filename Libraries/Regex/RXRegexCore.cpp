/*
 * Runs regular expression operations on a process-wide cache of compiled ICU expressions and
 * UTF-16 copies of subjects, with one spin lock guarding all of it. An operation checks its
 * arguments, takes the lock, finds or compiles the expression, attaches the subject's converted
 * text and gives ICU the wanted range. It then searches, replaces or collects ranges, copies what
 * it needs out of the cache and releases the lock. Match positions are kept in units of the whole
 * subject, while ICU counts from the start of the range it was given. Failures are thrown or
 * stored through the caller's error pointer, after the lock has been released.
 */
#include "Libraries/Regex/RXRegexCore.h"

#include "Libraries/Regex/RXLowMemoryWarningObserver.h"
#include "Libraries/Regex/RXUTF16.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

// Goes up by one each time a LockScope ends while it still counts as holding the lock.
std::atomic<uint64_t> rx_debugCacheSpinLock { 0 };

namespace {

// A test-and-test-and-set lock: the critical sections are short, so waiting threads spin a
// little and then yield.
class RXSpinLock {
public:
    void lock()
    {
        while (_locked.exchange(true, std::memory_order_acquire)) {
            unsigned spins = 0;
            // Waiting threads read here without writing, which spares the cache line until the
            // lock looks free; the exchange above then decides who gets it. From the 65th read on,
            // each further read also yields the processor.
            while (_locked.load(std::memory_order_relaxed))
                if (++spins > 64)
                    std::this_thread::yield();
        }
    }
    // The plain read comes first so that a busy lock is refused without a write. The caller gets
    // false at once and must not call unlock() then.
    bool tryLock() { return !_locked.load(std::memory_order_relaxed) && !_locked.exchange(true, std::memory_order_acquire); }
    void unlock() { _locked.store(false, std::memory_order_release); }
    bool isLocked() const { return _locked.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> _locked { false };
};

RXSpinLock rx_cacheSpinLock;

// 13 sets of 4 ways make 52 entries, and way w of set s sits at index s * 4 + w. The largest
// index, 51, fits the uint8_t slots of the lookaside table.
constexpr int kSets = 13;
constexpr int kWays = 4;
constexpr int kEntries = kSets * kWays;
// Read as rows of four bits, ways 3 to 0 hold 0, 1, 3 and 7. Way 3 has the zero row, so a fresh
// set is filled in the order 3, 2, 1, 0.
constexpr uint16_t kInitialReplacementWord = 0x0137;
constexpr size_t kShortBufferUnits = 2048;
// Stands for "no match" and "no range set up". Its location is NSNotFound, so it never equals a
// range that passed the bounds check.
constexpr NSRange kNoRange { NSNotFound, 0 };
constexpr size_t kStackUnits = 2048;

// Everything in here is read and written with rx_cacheSpinLock held. Short buffers get their full
// storage once, in the constructor, and keep it through flushes; long buffers start without
// storage and grow on demand.
struct CacheState {
    CacheState()
    {
        setWords.fill(kInitialReplacementWord);
        for (auto& buffer : shortBuffers)
            buffer.uniChar.resize(kShortBufferUnits);
    }
    // Points into entries, or is null. It must be cleared when its entry is emptied.
    RXCachedRegex* lastExpression { nullptr };
    std::array<RXCachedRegex, kEntries> entries;
    std::array<uint16_t, kSets> setWords;
    // Maps a slot derived from the expression's address and options to an entry index. It is a
    // hint that may be stale, so the entry found through it is compared in full before use.
    std::array<uint8_t, 64> lookaside {};
    std::array<RXConversionBuffer, 4> shortBuffers;
    std::array<RXConversionBuffer, 4> longBuffers;
    uint16_t shortWord { kInitialReplacementWord };
    uint16_t longWord { kInitialReplacementWord };
    // Source of the numbers that tell one filling of a conversion buffer from the next; see
    // emptyBuffer.
    uint64_t nextGeneration { 1 };
    bool failNextAllocation { false };
    RXCacheStatistics statistics;
};

// Lives for the process: operations may still run on other threads while it exits.
CacheState& state()
{
    static CacheState* shared = new CacheState();
    return *shared;
}

// Flush notices for waiters; like the cache, it outlives exit (a delayed low-memory retry
// may still be running then).
struct FlushNotice {
    std::mutex mutex;
    std::condition_variable condition;
    uint64_t count { 0 }; // guarded by mutex
};

FlushNotice& flushNotice()
{
    static FlushNotice* shared = new FlushNotice();
    return *shared;
}

void noteFlush()
{
    FlushNotice& notice = flushNotice();
    {
        std::lock_guard<std::mutex> guard(notice.mutex);
        ++notice.count;
    }
    // Waiters are woken after the mutex is released, so they do not wake up just to block on it.
    // The count was raised under the mutex, so a waiter that tests it cannot miss this flush.
    notice.condition.notify_all();
}

// Records that the operation took the lock (1) and released it (2); an operation that ends,
// normally or by unwinding, without releasing it gets it forced open here.
class LockScope {
public:
    LockScope()
    {
        rx_cacheSpinLock.lock();
        _word = 1;
    }
    ~LockScope()
    {
        if (_word == 1)
            recover();
    }
    void unlock()
    {
        if (_word == 1) {
            // The word goes from 1 to 3, which makes a second unlock() and the destructor do
            // nothing. Code may therefore release early on one path and still call unlock() on a
            // shared exit.
            _word |= 2;
            rx_cacheSpinLock.unlock();
        }
    }
    // For errors found while the lock is held: it is released before the throw, so unwinding never
    // reaches recover(). The exception argument is built beforehand, still under the lock.
    [[noreturn]] void raise(NSException exception)
    {
        unlock();
        throw exception;
    }
    bool held() const { return _word == 1; }

private:
    static void recover()
    {
        static std::atomic<bool> warnedHeld { false };
        static std::atomic<bool> warnedFree { false };
        ++rx_debugCacheSpinLock;
        if (rx_cacheSpinLock.isLocked()) {
            // The exchange returns the former value, so just the first thread to get here prints;
            // the unlock below happens each time.
            if (!warnedHeld.exchange(true))
                std::fprintf(stderr, "[Regex] Unusual condition detected: Recorded that rx_cacheSpinLock was locked, but "
                                     "for some reason it was not unlocked.  Forcibly unlocking rx_cacheSpinLock. Set a "
                                     "breakpoint at rx_debugCacheSpinLock to debug. This warning is only printed once.\n");
            rx_cacheSpinLock.unlock();
        } else if (!warnedFree.exchange(true)) {
            std::fprintf(stderr, "[Regex] Unusual condition detected: Recorded that rx_cacheSpinLock was locked, but for "
                                 "some reason it was not unlocked, yet rx_cacheSpinLock is currently not locked? Set a "
                                 "breakpoint at rx_debugCacheSpinLock to debug. This warning is only printed once.\n");
        }
    }
    int _word { 0 };
};

// Test hook: counts down the allocation checkpoints; the one reached at zero fails.
std::atomic<int> allocationCountdown { -1 };

// A second or two of backtracking on a current desktop processor.
constexpr int32_t kMatchTimeAllowance = 10000;
std::atomic<int32_t> matchTimeAllowance { kMatchTimeAllowance };

} // namespace

// Placed before each allocation of working storage, so tests can make any of them fail.
void rx_allocationCheckpoint()
{
    if (allocationCountdown.load(std::memory_order_relaxed) < 0)
        return;
    // fetch_sub returns the value before the decrement. With a countdown of 2, two checkpoints
    // pass and the third one throws; the store then disarms the hook, so later allocations succeed
    // again.
    if (allocationCountdown.fetch_sub(1) == 0) {
        allocationCountdown.store(-1);
        throw std::bad_alloc();
    }
}

namespace {

uint32_t hashOf(std::string_view text)
{
    // 32-bit FNV-1a over the bytes. Two expressions with the same hash do no harm, because a
    // candidate entry is also compared byte by byte.
    uint32_t hash = 2166136261u;
    for (unsigned char c : text)
        hash = (hash ^ c) * 16777619u;
    return hash;
}

// The replacement word holds one 4-bit row per way; using way w sets its row and clears
// column w, so the least recently used way is the one whose row is all zero.
void markUsed(uint16_t& word, int way)
{
    // The row is set before the column is cleared, so the way's own bit ends up zero too;
    // otherwise its row could never become all zero again. Using way 3 on 0x0137 gives 0xF137 and
    // then 0xE026, which leaves way 2 with the zero row as the next victim.
    word |= uint16_t(0xF << (4 * way));
    for (int row = 0; row < 4; ++row)
        word &= uint16_t(~(1u << (4 * row + 3 - way)));
}

int victimWay(uint16_t word)
{
    for (int way = 3; way >= 0; --way)
        if (((word >> (4 * way)) & 0xF) == 0)
            return way;
    return 3;
}

// holdsString tells a buffer that holds an empty subject from one that holds nothing. Sizes are
// compared first, and memcmp lets subjects contain zero bytes.
bool holds(const RXConversionBuffer& buffer, std::string_view subject)
{
    return buffer.holdsString && buffer.string.size() == subject.size()
        && std::memcmp(buffer.string.data(), subject.data(), subject.size()) == 0;
}

// The generation shows whether the buffer was emptied since this entry was attached to it. Even if
// it was refilled with the same text, the entry counts as detached and has to be set up again.
bool entryHolds(const RXCachedRegex& entry, std::string_view subject)
{
    return entry.buffer && entry.buffer->generation == entry.bufferGeneration && holds(*entry.buffer, subject);
}

// ICU is given an empty text unless the caller hands it a new one right away.
void clearSubject(RXCachedRegex& entry, bool detachText = true)
{
    // ICU refers to the conversion buffer's storage directly, so it is pointed at a static empty
    // text before that storage is reused or freed. Without a recorded text there is nothing to
    // detach.
    if (detachText && entry.icu_regex && entry.setToUniChar) {
        static const UChar empty[1] = { 0 };
        UErrorCode status = U_ZERO_ERROR;
        uregex_setText(entry.icu_regex, empty, 0, &status);
    }
    entry.buffer = nullptr;
    entry.bufferGeneration = 0;
    entry.setToLength = 0;
    entry.setToUniChar = nullptr;
    entry.setToRange = entry.lastFindRange = entry.lastMatchRange = kNoRange;
}

void emptyEntry(CacheState& cache, RXCachedRegex& entry)
{
    clearSubject(entry);
    if (cache.lastExpression == &entry)
        cache.lastExpression = nullptr;
    // The subject had to be cleared first, since that step still uses the open expression.
    if (entry.icu_regex)
        uregex_close(entry.icu_regex);
    entry.icu_regex = nullptr;
    entry.captureCount = -1;
    entry.regexString.clear();
    entry.hasRegex = false;
    entry.regexHash = 0;
    entry.options = 0;
}

void emptyBuffer(CacheState& cache, RXConversionBuffer& buffer, bool freeStorage)
{
    buffer.holdsString = false;
    buffer.string.clear();
    buffer.length = 0;
    // A new number cuts off every entry that was attached to the old contents, with no need to
    // search the entries for them.
    buffer.generation = cache.nextGeneration++;
    if (freeStorage) {
        // clear() and assignment may keep the capacity; swapping with a temporary is what gives
        // the memory back. Short buffers are never emptied with freeStorage, because
        // setSubjectBuffer relies on their fixed size.
        std::vector<UChar>().swap(buffer.uniChar);
        std::string().swap(buffer.string);
    }
}

void flushAllLocked(CacheState& cache)
{
    // Expects the lock to be held. Entries are emptied before the buffers, so no compiled
    // expression refers to a long buffer when its storage goes away. The lookaside table keeps its
    // old indexes; they lead to emptied entries, which sameRegex rejects.
    cache.lastExpression = nullptr;
    for (auto& entry : cache.entries)
        emptyEntry(cache, entry);
    for (auto& buffer : cache.shortBuffers)
        emptyBuffer(cache, buffer, false);
    for (auto& buffer : cache.longBuffers)
        emptyBuffer(cache, buffer, true);
    ++cache.statistics.flushes;
}

// Outcome of a lookup. With a null entry, tooLong has to be tested first, since status is still
// U_ZERO_ERROR in that case; otherwise status tells a memory failure from a compile error.
struct Lookup {
    RXCachedRegex* entry { nullptr };
    UErrorCode status { U_ZERO_ERROR };
    UParseError parseError {};
    bool tooLong { false };
};

// An entry without a compiled expression never matches, not even for an empty expression. The same
// text with other options counts as a different expression.
bool sameRegex(const RXCachedRegex& entry, std::string_view regex, RXRegexOptions options)
{
    return entry.icu_regex && entry.options == options && entry.regexString.size() == regex.size()
        && std::memcmp(entry.regexString.data(), regex.data(), regex.size()) == 0;
}

// Finds or compiles an expression; the caller holds the lock.
Lookup lookupRegex(CacheState& cache, std::string_view regex, RXRegexOptions options)
{
    Lookup lookup;
    lookup.parseError.line = -1;
    // A line of -1 means that no position is known; rx_userInfo then leaves the position keys out.
    lookup.parseError.offset = -1;
    // Hashing the address instead of the text makes repeated calls with the same string object
    // cheap. For address 0x1230 and options 0 the slot is 0x123 % 64 = 35. Another string at the
    // same address merely fails the comparison below.
    size_t lookasideIndex = ((reinterpret_cast<uintptr_t>(regex.data()) >> 4) + options + (options >> 4)) % 64;
    size_t index;
    if (cache.lastExpression && sameRegex(*cache.lastExpression, regex, options)) {
        ++cache.statistics.lastExpressionHits;
        index = size_t(cache.lastExpression - cache.entries.data());
    } else {
        // Cleared before anything can fail, and set again once an entry has been found or
        // compiled.
        cache.lastExpression = nullptr;
        index = cache.lookaside[lookasideIndex];
        if (sameRegex(cache.entries[index], regex, options)) {
            ++cache.statistics.lookasideHits;
        } else {
            uint32_t hash = hashOf(regex);
            unsigned set = (hash ^ options) % kSets;
            int way = 3;
            for (; way >= 0; --way) {
                const RXCachedRegex& candidate = cache.entries[set * kWays + way];
                // On a miss the loop runs out with way at -1. The stored hash is compared first,
                // to avoid most of the text comparisons.
                if (candidate.regexHash == hash && sameRegex(candidate, regex, options))
                    break;
            }
            if (way >= 0) {
                ++cache.statistics.setHits;
            } else {
                way = victimWay(cache.setWords[set]);
                RXCachedRegex& entry = cache.entries[set * kWays + way];
                // The least recently used expression is given up before the new one is compiled,
                // so it is lost even when the compile fails.
                emptyEntry(cache, entry);
                // UTF-16 text never has more units than the UTF-8 text has bytes, so the units
                // need counting only when the byte count reaches the limit.
                if (regex.size() >= size_t(INT_MAX) && rx_utf16Length(regex) >= size_t(INT_MAX)) {
                    lookup.tooLong = true;
                    return lookup;
                }
                // The expression's UTF-16 text: on the stack when short, else a scratch
                // block freed right after the compile.
                std::array<UChar, 512> stackChars;
                std::vector<UChar> scratch;
                UChar* chars = stackChars.data();
                try {
                    rx_allocationCheckpoint();
                    entry.regexString.assign(regex);
                    // The byte count serves as an upper bound for the units, which saves a
                    // counting pass: up to 512 bytes fit the stack array whatever characters they
                    // encode.
                    if (regex.size() > stackChars.size()) {
                        scratch.resize(regex.size());
                        chars = scratch.data();
                    }
                } catch (const std::bad_alloc&) {
                    // Removes an expression text that may already have been stored, so the entry
                    // is left unused. The status set below keeps this apart from an expression
                    // that does not compile.
                    emptyEntry(cache, entry);
                    lookup.status = U_MEMORY_ALLOCATION_ERROR;
                    return lookup;
                }
                entry.hasRegex = true;
                entry.regexHash = hash;
                entry.options = options;
                size_t length = rx_utf8ToUTF16(regex, chars);
                entry.icu_regex = uregex_open(chars, int32_t(length), options, &lookup.parseError, &lookup.status);
                ++cache.statistics.compiles;
                if (U_FAILURE(lookup.status)) {
                    if (entry.icu_regex)
                        uregex_close(entry.icu_regex);
                    // Set to null so that emptyEntry does not close the expression a second time.
                    // A failed expression is not kept, so asking for it again compiles it again.
                    entry.icu_regex = nullptr;
                    emptyEntry(cache, entry);
                    cache.lastExpression = nullptr;
                    return lookup;
                }
                UErrorCode status = U_ZERO_ERROR;
                entry.captureCount = uregex_groupCount(entry.icu_regex, &status);
            }
            index = set * kWays + way;
        }
    }
    // Hits and fresh compiles both end here, so all three shortcuts (last expression, lookaside
    // slot, use order of the set) point to this entry for the next lookup.
    cache.lastExpression = &cache.entries[index];
    cache.lookaside[lookasideIndex] = uint8_t(index);
    markUsed(cache.setWords[index / kWays], int(index % kWays));
    lookup.entry = &cache.entries[index];
    return lookup;
}

// Gives the entry the subject's UTF-16 text through a conversion buffer; false when a
// buffer could not be set up.
bool setSubjectBuffer(CacheState& cache, RXCachedRegex& entry, std::string_view subject)
{
    size_t length = SIZE_MAX;
    // Fewer than 2048 bytes cannot give 2048 units, so such a subject is short without being
    // counted. A longer one is measured: 3000 bytes of three-byte characters are 1000 units, and
    // thus short as well.
    bool isShort = subject.size() < kShortBufferUnits;
    if (!isShort) {
        length = rx_utf16Length(subject);
        isShort = length < kShortBufferUnits;
    }
    // The group depends on the subject's text alone, so an equal subject is always looked for in
    // the same group. That is also why the pointer difference below is a valid way number.
    auto& group = isShort ? cache.shortBuffers : cache.longBuffers;
    uint16_t& word = isShort ? cache.shortWord : cache.longWord;
    if (entryHolds(entry, subject)) {
        // The entry already has this subject. Its set-up range and last match stay as they are, so
        // that search() can answer a repeated question from them.
        markUsed(word, int(entry.buffer - group.data()));
        return true;
    }
    clearSubject(entry, false);
    int way = 3;
    // A conversion made for another expression is reused here; several entries can share one
    // buffer.
    for (; way >= 0; --way)
        if (holds(group[way], subject))
            break;
    if (way < 0) {
        way = victimWay(word);
        RXConversionBuffer& buffer = group[way];
        // Gives the buffer a new generation, so entries still attached to the old text no longer
        // count as holding it.
        emptyBuffer(cache, buffer, false);
        // A test hook that works once: it is used up by the next subject that needs converting,
        // not by one that is already in a buffer.
        if (cache.failNextAllocation) {
            cache.failNextAllocation = false;
            return false;
        }
        try {
            rx_allocationCheckpoint();
            // Long storage grows but does not shrink here; a flush or a failed allocation releases
            // it.
            if (!isShort && buffer.uniChar.size() < length)
                buffer.uniChar.resize(length);
            buffer.string.assign(subject);
        } catch (const std::bad_alloc&) {
            // A short buffer's storage is fixed: it stays for the next subject.
            emptyBuffer(cache, buffer, !isShort);
            return false;
        }
        buffer.length = int32_t(rx_utf8ToUTF16(subject, buffer.uniChar.data()));
        // Set after the conversion, so a half-filled buffer is never found by holds().
        buffer.holdsString = true;
        ++cache.statistics.conversions;
    }
    RXConversionBuffer& buffer = group[way];
    markUsed(word, way);
    entry.buffer = &buffer;
    entry.bufferGeneration = buffer.generation;
    entry.setToLength = buffer.length;
    entry.setToUniChar = buffer.uniChar.data();
    // Differs from any range the caller can ask for, which forces the new text to be handed to
    // ICU.
    entry.setToRange = kNoRange;
    return true;
}

void flushSubjectLocked(CacheState& cache, std::string_view subject)
{
    // Entries must be detached before the buffers are emptied: emptying changes the generation,
    // entryHolds would then no longer recognise them, and ICU would keep pointing at the old text.
    for (auto& entry : cache.entries)
        if (entryHolds(entry, subject))
            clearSubject(entry);
    for (auto* group : { &cache.shortBuffers, &cache.longBuffers })
        for (auto& buffer : *group)
            if (holds(buffer, subject))
                emptyBuffer(cache, buffer, group == &cache.longBuffers);
}

// The search step: finds the first match in `range` (within the set-up range), answering a
// repeat of the previous search without ICU. In advancing mode the range moves past it.
// `firstOfOperation`: the operation's first search, which answers a repeat of the last search
// whatever it found. Later searches of one operation step past an empty match instead, so that
// a walk over the matches ends.
bool search(RXCachedRegex& entry, NSRange& range, bool advancing, bool firstOfOperation, UErrorCode& status)
{
    const size_t setToEnd = entry.setToRange.location + entry.setToRange.length;
    bool found;
    bool lastWasEmpty = entry.lastMatchRange.location != NSNotFound && entry.lastMatchRange.length == 0;
    // After a miss both remembered ranges are cleared, so it is matches that get answered from
    // memory here, while an unsuccessful search runs again.
    if (range == entry.lastFindRange && (firstOfOperation || !lastWasEmpty)) {
        found = entry.lastMatchRange.location != NSNotFound;
    } else {
        NSRange last = entry.lastMatchRange;
        entry.lastFindRange = range;
        bool continues = false;
        if (last.location != NSNotFound) {
            // This is where a walk would look next. After a match {3, 2} that is 5; after an empty
            // match {5, 0} it is 6, unless the text ends at 5.
            size_t next = last.location + last.length;
            if (last.length == 0 && next < setToEnd)
                ++next;
            continues = range.location == next;
        }
        // findNext goes on from the matcher's own position and does not return the same empty
        // match twice. Any other start needs a fresh find, whose index counts from the start of
        // the set-up range: location 12 in a set-up range that begins at 10 is index 2.
        if (continues)
            found = uregex_findNext(entry.icu_regex, &status);
        else
            found = uregex_find(entry.icu_regex, int32_t(range.location - entry.setToRange.location), &status);
        if (found && U_SUCCESS(status)) {
            int32_t start = uregex_start(entry.icu_regex, 0, &status);
            int32_t end = uregex_end(entry.icu_regex, 0, &status);
            entry.lastMatchRange = { size_t(start) + entry.setToRange.location, size_t(end - start) };
        }
        if (!found || U_FAILURE(status)) {
            found = false;
            // With both ranges cleared, the next search neither reuses an old match nor continues
            // from the matcher's position.
            entry.lastFindRange = entry.lastMatchRange = kNoRange;
        }
    }
    if (advancing) {
        size_t end = range.location + range.length;
        if (found) {
            // From {0, 10}, a match {3, 2} leaves {5, 5}, and an empty match {3, 0} leaves {4, 6}.
            // An empty match at the very end leaves {10, 0}.
            size_t next = entry.lastMatchRange.location + entry.lastMatchRange.length;
            if (entry.lastMatchRange.length == 0 && next < setToEnd)
                ++next;
            // Keeps the unsigned subtraction below from wrapping when a match reaches beyond the
            // end of `range`.
            if (next > end)
                next = end;
            range = { next, end - next };
        } else {
            range = { end, 0 };
        }
    }
    return found;
}

std::string substring(const RXCachedRegex& entry, NSRange range)
{
    std::string text;
    // A group that took no part in the match gives an empty string here; callers that need the
    // difference test the location themselves.
    if (range.location != NSNotFound && range.length > 0)
        rx_appendUTF8(text, entry.setToUniChar + range.location, range.length);
    return text;
}

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatText(const char* format, ...)
{
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (length < 0)
        return {};
    // vsnprintf returns the full length even when it had to cut the text. A 600-character message
    // therefore goes through a second pass, into 601 bytes with room for the terminator, and the
    // list is started anew because the first pass used it up.
    if (size_t(length) < sizeof buffer)
        return std::string(buffer, size_t(length));
    std::string text(size_t(length) + 1, '\0');
    va_start(arguments, format);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    text.resize(size_t(length));
    return text;
}

std::string utf8Of(const UChar* text)
{
    std::string out;
    size_t length = 0;
    while (text[length])
        ++length;
    rx_appendUTF8(out, text, length);
    return out;
}

} // namespace

std::string rx_rangeDescription(NSRange range) { return formatText("{%zu, %zu}", range.location, range.length); }

std::string rx_reason(const RXCaller& caller, const std::string& message)
{
    // With kind '-', class "A" and selector "b:" the result is "*** -[A b:]: " followed by the
    // message. Null names are replaced by fixed texts, since printf must not be given null for %s.
    return formatText("*** %c[%s %s]: %s", caller.kind, caller.className ? caller.className : "<NULL>",
        caller.selector ? caller.selector : ":NULL:", message.c_str());
}

Value rx_userInfo(const RXErrorDetails& details, std::initializer_list<std::pair<const std::string, Value>> extra)
{
    Value info = Value::makeDictionary();
    info.set(RXICURegexRegexErrorKey, details.hasRegex ? std::string(details.regex) : std::string("<NULL regex>"));
    info.set(RXICURegexRegexOptionsErrorKey, Value(details.options));
    // The ICU keys appear just for a status other than zero. The keys below depend in the same way
    // on flags in `details`, so a part that was not supplied is left out.
    if (details.status != U_ZERO_ERROR) {
        info.set(RXICURegexErrorCodeErrorKey, Value(int(details.status)));
        info.set(RXICURegexErrorNameErrorKey, std::string(u_errorName(details.status)));
    }
    if (details.hasSubject)
        info.set(RXICURegexSubjectStringErrorKey, std::string(details.subject));
    if (details.hasSubjectRange)
        info.set(RXICURegexSubjectRangeErrorKey, rx_rangeDescription(details.subjectRange));
    if (details.hasReplacement)
        info.set(RXICURegexReplacementStringErrorKey, std::string(details.replacement));
    if (details.replaced)
        info.set(RXICURegexReplacedStringErrorKey, *details.replaced);
    if (details.hasReplacedCount)
        info.set(RXICURegexReplacedCountErrorKey, Value(details.replacedCount));
    if (details.hasEnumerationOptions)
        info.set(RXICURegexEnumerationOptionsErrorKey, Value(details.enumerationOptions));
    if (details.status != U_ZERO_ERROR) {
        const char* name = u_errorName(details.status);
        if (details.parseError && details.parseError->line != -1) {
            std::string pre = utf8Of(details.parseError->preContext);
            std::string post = utf8Of(details.parseError->postContext);
            info.set(RXICURegexLineErrorKey, Value(details.parseError->line));
            info.set(RXICURegexOffsetErrorKey, Value(details.parseError->offset));
            info.set(RXICURegexPreContextErrorKey, pre);
            info.set(RXICURegexPostContextErrorKey, post);
            info.set(NSLocalizedFailureReasonErrorKey,
                formatText("The error %s occurred at line %d, column %d: %s<<HERE>>%s", name, details.parseError->line,
                    details.parseError->offset, pre.c_str(), post.c_str()));
        } else {
            info.set(NSLocalizedFailureReasonErrorKey, formatText("The error %s occurred.", name));
        }
    }
    // Added last, so an extra entry replaces one with the same key from above.
    for (const auto& [key, value] : extra)
        info.set(key, value);
    return info;
}

NSRange rx_groupRange(RXCachedRegex& entry, int32_t group, UErrorCode& status)
{
    // Reads the matcher's current match, so nothing may have moved the matcher since the search.
    // ICU reports a start of -1 for a group that took no part, which becomes kNoRange.
    int32_t start = uregex_start(entry.icu_regex, group, &status);
    int32_t end = uregex_end(entry.icu_regex, group, &status);
    if (U_FAILURE(status) || start < 0)
        return kNoRange;
    return { size_t(start) + entry.setToRange.location, size_t(end - start) };
}

// Appends the ranges of successive matches to findAll.ranges and returns true on an ICU failure,
// false otherwise. The position, the match count and the end of the last piece live in findAll, so
// a later call can go on from there.
bool rx_findRanges(RXCachedRegex& entry, int op, RXFindAll& findAll, UErrorCode& status)
{
    const int code = op & RXRegexOpMask;
    const bool split = code == RXRegexOpSplit;
    // These operations store one range per group after the first one, giving captureCount + 1
    // ranges for each match. The others store a single range per match.
    const bool withGroups = split || code >= RXRegexOpArrayOfCaptures;
    const size_t rangeEnd = findAll.remaining.location + findAll.remaining.length;
    // The length to which the list is cut at the end. With trimTrailingEmpty it moves on just for
    // matches whose first range is not empty, so empty ones at the tail are dropped and those in
    // between are kept.
    size_t keep = findAll.ranges.size();
    NSRange previousMatch = kNoRange;
    while (findAll.matches < findAll.limit && !findAll.exhausted) {
        NSRange before = findAll.remaining;
        // The remembered match may be reused for the first search alone; later ones have to move
        // forward.
        bool found = search(entry, findAll.remaining, true, !findAll.started, status);
        findAll.started = true;
        // Split: an empty match where the remaining text starts separates nothing.
        while (found && split && entry.lastMatchRange.length == 0 && entry.lastMatchRange.location == before.location) {
            // The range did not move, so the empty match lies at the very end and searching again
            // would loop. Splitting "ab" on an empty expression skips the matches at 0, 1 and 2 in
            // this way, and "ab" stays one piece.
            if (findAll.remaining == before) {
                found = false;
                break;
            }
            before = findAll.remaining;
            found = search(entry, findAll.remaining, true, false, status);
        }
        if (U_FAILURE(status))
            return true;
        NSRange match = entry.lastMatchRange;
        // Getting the same match twice in a row also ends the walk, as a guard against endless
        // repetition.
        if (!found || match == previousMatch) {
            findAll.exhausted = true;
            break;
        }
        previousMatch = match;
        size_t first = findAll.ranges.size();
        if (findAll.ranges.capacity() - first < size_t(entry.captureCount) + 1)
            rx_allocationCheckpoint(); // the list is about to grow
        if (split) {
            // The piece runs from the end of the previous match to the start of this one.
            // Splitting "a,b" on a comma stores {0, 1} and moves previousEnd to 2; the remainder
            // {2, 1} is added after the loop.
            findAll.ranges.push_back({ findAll.previousEnd, match.location - findAll.previousEnd });
            findAll.previousEnd = match.location + match.length;
        } else if (code == RXRegexOpArray && findAll.capture != 0) {
            // Stores kNoRange when the group took no part, so the result still has one string per
            // match.
            findAll.ranges.push_back(rx_groupRange(entry, int32_t(findAll.capture), status));
        } else {
            findAll.ranges.push_back(match);
        }
        if (withGroups)
            for (int32_t group = 1; group <= entry.captureCount; ++group)
                findAll.ranges.push_back(rx_groupRange(entry, group, status));
        if (U_FAILURE(status))
            return true;
        ++findAll.matches;
        if (!findAll.trimTrailingEmpty || findAll.ranges[first].length != 0)
            keep = findAll.ranges.size();
    }
    // Added once, after the matches have run out; a walk stopped by its limit gets no remainder
    // yet. A subject without any match comes back whole this way, while a separator at the very
    // end leaves nothing to add.
    if (split && findAll.exhausted && findAll.splitRemainders == 0 && findAll.previousEnd < rangeEnd) {
        // The text after the last match is always kept, so nothing before it is trimmed.
        findAll.ranges.push_back({ findAll.previousEnd, rangeEnd - findAll.previousEnd });
        findAll.previousEnd = rangeEnd;
        findAll.splitRemainders = 1;
        return false;
    }
    findAll.ranges.resize(keep);
    return false;
}

namespace {

// The answer of a failed operation: a default result, with a count of -1 for replacements so that
// failure differs from "nothing replaced".
struct Invalid {
    RXRegexResult operator()(int code) const
    {
        RXRegexResult result;
        if (code == RXRegexOpReplace)
            result.count = -1;
        return result;
    }
};

Error compileError(const RXErrorDetails& details)
{
    return Error(RXICURegexErrorDomain, details.status,
        rx_userInfo(details, { { NSLocalizedDescriptionKey, "There was an error compiling the regular expression." } }));
}

} // namespace

Error rx_unexpectedError(const RXErrorDetails& details)
{
    return Error(RXICURegexErrorDomain, details.status,
        rx_userInfo(details, { { NSLocalizedDescriptionKey, "An unexpected error occurred." } }));
}

NSException rx_icuException(const RXCaller& caller, const RXErrorDetails& details)
{
    return NSException(RXICURegexException,
        rx_reason(caller,
            formatText("ICU regular expression error #%d, %s.", int(details.status), u_errorName(details.status))),
        rx_userInfo(details, {}));
}

namespace {

// A lookup that gave no entry, after the lock is released: an expression that does not
// compile is answered with the compile error when asked; running out of memory is reported
// like an ICU failure, never as an invalid expression.
void reportLookupFailure(const RXCaller& caller, RXErrorDetails& details, const Lookup& lookup, RXErrorOut error)
{
    // Expects the lock to be released, because it builds error values and may throw. Without an
    // error pointer a compile error is not reported here; the caller's invalid result is then the
    // only sign of it.
    details.status = lookup.status;
    if (lookup.status == U_MEMORY_ALLOCATION_ERROR) {
        if (error) {
            *error = rx_unexpectedError(details);
            return;
        }
        throw rx_icuException(caller, details);
    }
    details.parseError = &lookup.parseError;
    if (error)
        *error = compileError(details);
}

// Runs the replacement passes; returns the output length, or -1 on an ICU failure.
long replacePass(CacheState& cache, RXCachedRegex& entry, const UChar* templateChars, int32_t templateLength,
    UChar* output, int32_t capacity, long& count, bool& overflowed, UErrorCode& status)
{
    ++cache.statistics.replacePasses;
    overflowed = false;
    count = 0;
    long needed = 0;
    UChar* destination = output;
    int32_t remaining = capacity;
    // Index 0 is the start of the wanted range, not of the subject, so each pass covers the whole
    // range afresh.
    uregex_reset(entry.icu_regex, 0, &status);
    auto note = [&]() {
        // ICU functions do nothing once the status is a failure, so an overflow is noted and
        // cleared to let the pass go on measuring. Output that fits exactly but leaves no room for
        // a terminator is treated the same way.
        if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
            overflowed = true;
            status = U_ZERO_ERROR;
        }
    };
    while (U_SUCCESS(status) && uregex_findNext(entry.icu_regex, &status)) {
        needed += uregex_appendReplacement(entry.icu_regex, templateChars, templateLength, &destination, &remaining, &status);
        note();
        if (U_FAILURE(status))
            break;
        ++count;
    }
    if (U_SUCCESS(status)) {
        // Copies the text after the last match; without any match this is the entire range.
        needed += uregex_appendTail(entry.icu_regex, &destination, &remaining, &status);
        note();
    }
    return U_FAILURE(status) ? -1 : needed;
}

} // namespace

RXRegexResult rx_performRegexOp(const RXCaller& caller, int op, std::string_view regex, RXRegexOptions options,
    long capture, std::string_view subject, NSRange* range, std::string_view replacement, RXErrorOut error,
    const RXKeyList* keys, std::string* mutableReceiver)
{
    if (error)
        error->reset();
    const int code = op & RXRegexOpMask;
    RXErrorDetails details;
    details.regex = regex;
    // A null pointer means that the argument was not given. An empty string with a valid pointer
    // is a legal expression, subject or replacement.
    details.hasRegex = regex.data() != nullptr;
    details.options = options;
    details.subject = subject;
    details.hasSubject = subject.data() != nullptr;
    if (code == RXRegexOpReplace) {
        details.replacement = replacement;
        details.hasReplacement = replacement.data() != nullptr;
    }
    // Builds the exception without throwing it, from what `details` holds at that moment. Before
    // the lock is taken the result is thrown directly, afterwards it goes through lock.raise().
    auto raise = [&](const char* name, const std::string& message) {
        return NSException(name, rx_reason(caller, message), rx_userInfo(details, {}));
    };
    // Relies on the operation codes being ordered, with RXRegexOpSplit first and
    // RXRegexOpArrayOfDictionaries last.
    if (code < RXRegexOpSplit || code > RXRegexOpArrayOfDictionaries)
        throw raise(NSInternalInconsistencyException, "Unknown regexOp code.");
    if (!details.hasRegex)
        throw raise(NSInvalidArgumentException, "The regular expression argument is NULL.");
    if (!details.hasSubject)
        throw raise(NSInternalInconsistencyException, "The match string argument is NULL.");
    if (!range)
        throw raise(NSInternalInconsistencyException, "The match range argument is NULL.");
    if (code == RXRegexOpReplace && !details.hasReplacement)
        throw raise(NSInvalidArgumentException, "The replacement string argument is NULL.");
    if (code == RXRegexOpDictionary || code == RXRegexOpArrayOfDictionaries) {
        if (!keys || !keys->keys)
            throw raise(NSInvalidArgumentException, "The keys argument is NULL.");
        if (!keys->captures)
            throw raise(NSInvalidArgumentException, "The captures argument is NULL.");
    }
    details.subjectRange = *range;
    details.hasSubjectRange = true;

    RXLowMemoryWarningObserver::registerOnce();
    CacheState& cache = state();
    LockScope lock;
    // Tells the out-of-memory handler below which entry was in use.
    RXCachedRegex* current = nullptr;
    auto run = [&]() -> RXRegexResult {
        Lookup lookup = lookupRegex(cache, regex, options);
        if (lookup.tooLong)
            lock.raise(raise(NSRangeException, "Regex string length exceeds INT_MAX"));
        if (!lookup.entry) {
            // Released first, since reporting may throw and does not need the cache.
            lock.unlock();
            reportLookupFailure(caller, details, lookup, error);
            return Invalid()(code);
        }
        RXCachedRegex& entry = *lookup.entry;
        current = &entry;

        // Can be checked only now that the expression is compiled and its group count known. 0
        // stands for the whole match.
        if ((code == RXRegexOpRange || code == RXRegexOpArray) && (capture < 0 || capture > entry.captureCount))
            lock.raise(raise(NSInvalidArgumentException, "The capture argument is not valid."));
        if (code == RXRegexOpDictionary || code == RXRegexOpArrayOfDictionaries) {
            for (size_t i = 0; i < keys->count; ++i) {
                if (!keys->keys[i])
                    lock.raise(raise(NSInvalidArgumentException,
                        formatText("The capture key (key %lu of %lu) is NULL.", (unsigned long)(i + 1), (unsigned long)keys->count)));
                if (keys->captures[i] < 0 || keys->captures[i] > entry.captureCount)
                    lock.raise(raise(NSInvalidArgumentException,
                        formatText("The capture argument %d (capture %lu of %lu) for key '%s' is not valid.", keys->captures[i],
                            (unsigned long)(i + 1), (unsigned long)keys->count, keys->keys[i])));
            }
        }

        if (subject.size() >= size_t(INT_MAX) && rx_utf16Length(subject) >= size_t(INT_MAX))
            lock.raise(raise(NSRangeException, "String length exceeds INT_MAX."));
        if (!setSubjectBuffer(cache, entry, subject)) {
            clearSubject(entry);
            lock.raise(raise(NSInternalInconsistencyException, "Failed to set up UTF16 buffer."));
        }
        const size_t length = size_t(entry.setToLength);
        NSRange wanted = *range;
        // A length of SIZE_MAX means "up to the end": in a subject of 10 units, {4, SIZE_MAX}
        // becomes {4, 6}. The location is tested first so that the subtraction cannot wrap.
        if (wanted.length == SIZE_MAX && wanted.location <= length)
            wanted.length = length - wanted.location;
        // Written as a subtraction because location + length could overflow. In 10 units {10, 0}
        // is accepted, and {4, 7} is not, since 7 > 6.
        if (wanted.location > length || wanted.length > length - wanted.location)
            lock.raise(raise(NSRangeException, "Range or index out of bounds."));
        *range = wanted;
        details.subjectRange = wanted;
        // When the same range is already set up, the text is not handed over again and the last
        // match is kept. Otherwise the matcher starts anew, and remembered matches would no longer
        // fit it.
        if (entry.setToRange != wanted) {
            entry.lastFindRange = entry.lastMatchRange = kNoRange;
            UErrorCode status = U_ZERO_ERROR;
            // ICU sees the wanted range as its entire text, so positions it reports count from
            // wanted.location and must be shifted back.
            uregex_setText(entry.icu_regex, entry.setToUniChar + wanted.location, int32_t(wanted.length), &status);
            if (U_FAILURE(status)) {
                clearSubject(entry);
                lock.raise(raise(NSInternalInconsistencyException, "Failed to set up UTF16 buffer."));
            }
            entry.setToRange = wanted;
            ++cache.statistics.textHandOvers;
        }
        // Repeated for each operation, even on a text that is already set up, because the
        // allowance can be changed in between.
        rx_setMatchTimeLimit(entry.icu_regex, wanted.length);

        RXRegexResult result;
        UErrorCode status = U_ZERO_ERROR;
        auto icuFailure = [&]() -> RXRegexResult {
            // After a failure the matcher's position means nothing, so the next search must start
            // afresh.
            entry.lastFindRange = entry.lastMatchRange = kNoRange;
            lock.unlock();
            details.status = status;
            if (error) {
                *error = rx_unexpectedError(details);
                return Invalid()(code);
            }
            throw rx_icuException(caller, details);
        };

        if (code == RXRegexOpRange) {
            // As the first search of its operation this may be answered from the remembered match,
            // so asking for several groups of one match in separate calls costs a single ICU
            // search.
            NSRange searchRange = wanted;
            bool found = search(entry, searchRange, false, true, status);
            if (U_FAILURE(status))
                return icuFailure();
            if (found)
                result.range = capture == 0 ? entry.lastMatchRange : rx_groupRange(entry, int32_t(capture), status);
            if (U_FAILURE(status))
                return icuFailure();
            // Copied before the lock is released; after that another operation may refill the
            // conversion buffer.
            if (op & RXRegexOpWantsSubstring && result.range.location != NSNotFound)
                result.string = substring(entry, result.range);
            lock.unlock();
            result.isNil = false;
            return result;
        }

        if (code == RXRegexOpReplace) {
            const size_t templateUnits = rx_utf16Length(replacement);
            if (templateUnits > 2147483646u || 2 * templateUnits + length / 2 > 2147483646u)
                lock.raise(raise(NSRangeException, "Replacement string length exceeds INT_MAX."));
            const size_t L = wanted.length;
            std::array<UChar, kStackUnits> stackTemplate;
            std::vector<UChar> heapTemplate;
            UChar* templateChars = stackTemplate.data();
            if (templateUnits > stackTemplate.size()) {
                rx_allocationCheckpoint();
                heapTemplate.resize(templateUnits);
                templateChars = heapTemplate.data();
            }
            rx_utf8ToUTF16(replacement, templateChars);
            // A first guess that allows for growth: 100 units of text and a template of 10 give
            // 100 + 50 + 20 + 16 = 186, which fits the stack array.
            size_t capacity = L + L / 2 + 2 * templateUnits + 16;
            std::array<UChar, kStackUnits> stackOutput;
            std::vector<UChar> heapOutput;
            UChar* output = stackOutput.data();
            if (capacity > stackOutput.size()) {
                rx_allocationCheckpoint();
                heapOutput.resize(capacity);
                output = heapOutput.data();
            }
            long count = 0;
            bool overflowed = false;
            long needed = replacePass(cache, entry, templateChars, int32_t(templateUnits), output, int32_t(capacity), count,
                overflowed, status);
            if (needed >= 0 && overflowed) {
                // The first estimate was short: the pass measured the whole output, so run it
                // once more into a buffer of that size.
                if (size_t(needed) + 4 >= size_t(INT_MAX)) {
                    entry.lastFindRange = entry.lastMatchRange = kNoRange;
                    lock.raise(raise(NSInternalInconsistencyException, "Replaced string length exceeds INT_MAX."));
                }
                // The extra units leave room for a terminator, so the second pass does not report
                // an overflow for a text that just fits.
                capacity = size_t(needed) + 8;
                rx_allocationCheckpoint();
                heapOutput.assign(capacity, 0);
                output = heapOutput.data();
                needed = replacePass(cache, entry, templateChars, int32_t(templateUnits), output, int32_t(capacity), count,
                    overflowed, status);
            }
            // The passes moved the matcher: the next search must not continue from it.
            entry.lastFindRange = entry.lastMatchRange = kNoRange;
            if (needed < 0 || U_FAILURE(status))
                return icuFailure();
            if (size_t(needed) + 4 >= size_t(INT_MAX))
                lock.raise(raise(NSInternalInconsistencyException, "Replaced string length exceeds INT_MAX."));
            result.count = count;
            result.isNil = false;
            const bool inPlace = (op & RXRegexOpMutableReplace) != 0;
            // Nothing changes, so the receiver is left alone, its cached conversion stays and the
            // result string is empty.
            if (inPlace && count == 0) {
                lock.unlock();
                return result;
            }
            // Must happen while `subject` still shows the old text, because buffers are found by
            // comparing contents.
            if (inPlace)
                flushSubjectLocked(cache, subject);
            lock.unlock();
            rx_allocationCheckpoint(); // the result string, after the lock is released
            // Holds the new text of the wanted range alone, not of the whole subject. It is built
            // from a local buffer, so the lock is no longer needed.
            rx_appendUTF8(result.string, output, size_t(needed));
            if (inPlace && mutableReceiver) {
                // Both offsets are worked out before the receiver changes. In "é=1" the range {2,
                // 1} becomes bytes 3 to 4, as the first character takes two bytes.
                size_t startByte = rx_utf8OffsetForUTF16Index(subject, wanted.location);
                size_t endByte = rx_utf8OffsetForUTF16Index(subject, wanted.location + wanted.length);
                mutableReceiver->replace(startByte, endByte - startByte, result.string);
            }
            return result;
        }

        RXFindAll findAll;
        findAll.remaining = wanted;
        findAll.previousEnd = wanted.location;
        findAll.capture = capture;
        // These two operations answer for the first match alone; the others walk through the whole
        // range.
        findAll.limit = (code == RXRegexOpCapturesArray || code == RXRegexOpDictionary) ? 1 : SIZE_MAX;
        findAll.ranges.reserve(16);
        if (rx_findRanges(entry, code, findAll, status))
            return icuFailure();
        const auto& ranges = findAll.ranges;
        // Ranges of one match lie next to each other. With two groups the stride is 3, so the
        // third match starts at index 6 and its group 2 is at index 8.
        const size_t stride = size_t(entry.captureCount) + 1;
        result.isNil = false;
        rx_allocationCheckpoint(); // the result's strings
        if (code == RXRegexOpDictionary || code == RXRegexOpArrayOfDictionaries) {
            for (size_t first = 0; first + stride <= ranges.size(); first += stride) {
                RXCaptureDictionary dictionary;
                for (size_t i = 0; i < keys->count; ++i) {
                    NSRange groupRange = ranges[first + size_t(keys->captures[i])];
                    // A key whose group took no part is left out, while a group that matched
                    // nothing gets an empty string.
                    if (groupRange.location != NSNotFound)
                        dictionary[keys->keys[i]] = substring(entry, groupRange);
                }
                result.dictionaries.push_back(std::move(dictionary));
            }
            // Without a match the caller still gets one dictionary, an empty one.
            if (code == RXRegexOpDictionary && result.dictionaries.empty())
                result.dictionaries.emplace_back();
        } else if (op & RXRegexOpGroupArrays) {
            for (size_t first = 0; first + stride <= ranges.size(); first += stride) {
                RXStringArray group;
                group.reserve(stride);
                // Groups that took no part become empty strings, so an index in the array is
                // always the group's number.
                for (size_t i = 0; i < stride; ++i)
                    group.push_back(substring(entry, ranges[first + i]));
                result.groups.push_back(std::move(group));
            }
        } else {
            result.strings.reserve(ranges.size());
            for (NSRange piece : ranges)
                result.strings.push_back(substring(entry, piece));
        }
        lock.unlock();
        return result;
    };
    try {
        return run();
    } catch (const std::bad_alloc&) {
        // Out of memory is no fault of the expression or the subject: reported like an ICU
        // failure while matching, with the entry left holding no half-made state.
        if (lock.held() && current)
            clearSubject(*current);
        // Does nothing if the failure came after the lock had already been released, as with the
        // result string of a replacement.
        lock.unlock();
        details.status = U_MEMORY_ALLOCATION_ERROR;
        if (error) {
            *error = rx_unexpectedError(details);
            return Invalid()(code);
        }
        throw rx_icuException(caller, details);
    }
}

// Returns the number of groups without counting the whole match, or -1 when the expression does
// not compile, whether or not an error pointer was given.
long rx_captureCount(const RXCaller& caller, std::string_view regex, RXRegexOptions options, RXErrorOut error)
{
    if (error)
        error->reset();
    RXErrorDetails details;
    details.regex = regex;
    details.hasRegex = regex.data() != nullptr;
    details.options = options;
    if (!details.hasRegex)
        throw NSException(NSInvalidArgumentException, rx_reason(caller, "The regular expression argument is NULL."),
            rx_userInfo(details, {}));
    RXLowMemoryWarningObserver::registerOnce();
    LockScope lock;
    Lookup lookup = lookupRegex(state(), regex, options);
    if (lookup.tooLong)
        lock.raise(NSException(NSRangeException, rx_reason(caller, "Regex string length exceeds INT_MAX"),
            rx_userInfo(details, {})));
    long count = lookup.entry ? lookup.entry->captureCount : -1;
    lock.unlock();
    if (!lookup.entry)
        reportLookupFailure(caller, details, lookup, error);
    return count;
}

// Returns a clone that the caller owns and must close, or null when the lookup fails without
// throwing. The copy is made under the lock, since the cached entry could otherwise be replaced
// during the call.
URegularExpression* rx_cloneCachedRegex(
    const RXCaller& caller, const RXErrorDetails& context, int32_t& captureCount, RXErrorOut error)
{
    RXLowMemoryWarningObserver::registerOnce();
    CacheState& cache = state();
    RXErrorDetails details = context;
    LockScope lock;
    Lookup lookup = lookupRegex(cache, details.regex, details.options);
    if (lookup.tooLong)
        lock.raise(NSException(NSRangeException, rx_reason(caller, "Regex string length exceeds INT_MAX"),
            rx_userInfo(details, {})));
    if (!lookup.entry) {
        lock.unlock();
        reportLookupFailure(caller, details, lookup, error);
        return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    URegularExpression* clone = uregex_clone(lookup.entry->icu_regex, &status);
    captureCount = lookup.entry->captureCount;
    lock.unlock();
    if (U_FAILURE(status)) {
        if (clone)
            uregex_close(clone);
        details.status = status;
        throw rx_icuException(caller, details);
    }
    return clone;
}

void rx_clearStringCache()
{
    CacheState& cache = state();
    {
        LockScope lock;
        flushAllLocked(cache);
        // Released explicitly because a LockScope that ends while holding the lock counts as a
        // fault. Waiters are notified after that, outside the lock.
        lock.unlock();
    }
    noteFlush();
}

void rx_flushCachedRegexData(std::string_view subject)
{
    // Null is ignored, while an empty subject is looked up and flushed like any other.
    if (!subject.data())
        return;
    CacheState& cache = state();
    LockScope lock;
    flushSubjectLocked(cache, subject);
    lock.unlock();
}

bool rx_tryFlushForLowMemory()
{
    // Uses tryLock instead of a LockScope because it must return at once; on false nothing has
    // been flushed and the caller has to try again.
    if (!rx_cacheSpinLock.tryLock())
        return false;
    flushAllLocked(state());
    rx_cacheSpinLock.unlock();
    noteFlush();
    return true;
}

RXCacheStatistics rx_cacheStatistics()
{
    LockScope lock;
    RXCacheStatistics statistics = state().statistics;
    lock.unlock();
    return statistics;
}

// Must use the same formula as lookupRegex, or the reported set would not be the one in use.
unsigned rx_cacheSetIndex(std::string_view regex, RXRegexOptions options) { return (hashOf(regex) ^ options) % kSets; }

// Returns true as soon as the total number of flushes since the start reaches `count`, and false
// if the timeout passes first. To wait for a coming flush, pass rx_flushCount() + 1, read before
// the flush is triggered.
bool rx_waitForFlushCount(uint64_t count, std::chrono::milliseconds timeout)
{
    FlushNotice& notice = flushNotice();
    std::unique_lock<std::mutex> guard(notice.mutex);
    return notice.condition.wait_for(guard, timeout, [&] { return notice.count >= count; });
}

uint64_t rx_flushCount()
{
    FlushNotice& notice = flushNotice();
    std::lock_guard<std::mutex> guard(notice.mutex);
    return notice.count;
}

// Leaves the lock held after returning: until the matching unlock, cache operations on other
// threads wait and rx_tryFlushForLowMemory returns false.
void rx_debugLockCache() { rx_cacheSpinLock.lock(); }
void rx_debugUnlockCache() { rx_cacheSpinLock.unlock(); }

void rx_debugFailNextBufferAllocation()
{
    LockScope lock;
    state().failNextAllocation = true;
    lock.unlock();
}

// 0 makes the next checkpoint fail, 1 the one after it; a negative value turns the hook off.
void rx_debugFailAllocationAt(int checkpoint) { allocationCountdown.store(checkpoint); }

int32_t rx_matchTimeLimit(size_t searchedUnits)
{
    // Longer texts get more time: 64000 units add 1000 to the allowance, so the default limit
    // becomes 11000. The result is capped at the largest int32_t.
    size_t limit = size_t(matchTimeAllowance.load(std::memory_order_relaxed)) + searchedUnits / 64;
    return int32_t(std::min<size_t>(limit, INT32_MAX));
}

void rx_setMatchTimeLimit(URegularExpression* regex, size_t searchedUnits)
{
    UErrorCode status = U_ZERO_ERROR;
    uregex_setTimeLimit(regex, rx_matchTimeLimit(searchedUnits), &status);
}

// Zero or a negative number restores the default. The new value applies from the next time a limit
// is set on an expression.
void rx_debugSetMatchTimeAllowance(int32_t steps) { matchTimeAllowance.store(steps > 0 ? steps : kMatchTimeAllowance); }
