/*
 * Runs a caller's block over the matches of an expression, over the pieces between matches, or
 * over matches to be replaced by the text the block returns. Arguments are checked first and
 * misuse throws, before any matching starts. A helper then supplies the compiled expression and
 * the UTF-16 text, and a loop alternates between finding one match and calling the block, so that
 * a stop request ends the search at once. Finder state carries over from one round to the next,
 * and replacement output grows in step with the block calls.
 */
#include "Libraries/Regex/RXBlockEnumeration.h"

#include "Libraries/Regex/RXBlockEnumerationHelper.h"
#include "Libraries/Regex/RXUTF16.h"

#include <climits>

// Replace dereferences replacementBlock and the other operations enumerationBlock, so the one
// belonging to blockOp must be non-null; the other is not touched. The result's string is set only
// for Replace.
RXBlockResult rx_performEnumerationUsingBlock(const RXCaller& caller, RXBlockOp blockOp, std::string_view regex,
    RXRegexOptions options, std::string_view string, NSRange range, RXErrorOut error,
    RXRegexEnumerationOptions enumerationOptions, const RXEnumerationBlock* enumerationBlock,
    const RXReplacementBlock* replacementBlock)
{
    // Cleared ahead of the argument checks, so even a call that throws leaves no stale error
    // behind.
    if (error)
        error->reset();
    const bool replacing = blockOp == RXBlockOp::Replace;
    RXErrorDetails details;
    details.regex = regex;
    // Only a null view counts as missing; an empty, non-null one passes this check.
    details.hasRegex = regex.data() != nullptr;
    details.options = options;
    details.subject = string;
    details.hasSubject = string.data() != nullptr;
    details.enumerationOptions = enumerationOptions;
    details.hasEnumerationOptions = true;
    // Reads details by reference when it is called, so a later fault carries whatever has been
    // filled in by then.
    auto fault = [&](const char* name, const char* message) {
        return NSException(name, rx_reason(caller, message), rx_userInfo(details, {}));
    };
    if (!details.hasRegex)
        throw fault(NSInvalidArgumentException, "The regular expression argument is NULL.");
    if (!details.hasSubject)
        throw fault(NSInternalInconsistencyException, "The match string argument is NULL.");
    // RXRegexEnumerationDropReturnedString (1024) is accepted for Replace alone; with a plain
    // enumeration it throws below. Ranges-only and reused strings contradict each other, so
    // setting both (2560) is refused too.
    const RXRegexEnumerationOptions valid = RXRegexEnumerationRangesOnly | RXRegexEnumerationReusedCapturedStrings
        | (replacing ? RXRegexEnumerationOptions(RXRegexEnumerationDropReturnedString) : 0u);
    const RXRegexEnumerationOptions exclusive = RXRegexEnumerationRangesOnly | RXRegexEnumerationReusedCapturedStrings;
    if ((enumerationOptions & ~valid) || (enumerationOptions & exclusive) == exclusive)
        throw fault(NSInvalidArgumentException, "The RXRegexEnumerationOptions argument is not valid.");
    const size_t length = rx_utf16Length(string);
    if (length >= size_t(INT_MAX))
        throw fault(NSRangeException, "String length exceeds INT_MAX.");
    // Must come before the bounds check, which would reject SIZE_MAX. With length 10, {4,
    // SIZE_MAX} becomes {4, 6}; {12, SIZE_MAX} is left alone and throws below.
    if (range.length == SIZE_MAX && range.location <= length)
        range.length = length - range.location;
    // Subtracting instead of adding location and length keeps a huge length from wrapping around;
    // the first test guarantees that the subtraction cannot underflow.
    if (range.location > length || range.length > length - range.location)
        throw fault(NSRangeException, "Range or index out of bounds.");
    details.subjectRange = range;
    details.hasSubjectRange = true;

    RXBlockResult result;
    result.range = range;
    // Out of memory in the engine (not in the caller's block) fails the operation: the error
    // when asked, else the exception of an ICU failure.
    bool inBlock = false;
    auto run = [&]() -> RXBlockResult {
        RXBlockEnumerationHelper helper(caller, regex, options, string, range, error, details);
        if (!helper.valid())
            return result;
        RXCachedRegex& entry = helper.cachedRegex();
        const UChar* characters = helper.characters();
        // Matching and replacing share one layout, the whole match followed by its groups; when
        // splitting, the piece takes the first slot.
        const int code = blockOp == RXBlockOp::EnumeratePieces ? RXRegexOpSplit : RXRegexOpCapturesArray;
        const size_t slots = size_t(entry.captureCount) + 1;
        const bool wantsStrings = !(enumerationOptions & RXRegexEnumerationRangesOnly);
        const bool reuseStrings = (enumerationOptions & RXRegexEnumerationReusedCapturedStrings) != 0;

        std::string replaced;
        std::vector<std::string> strings(slots);
        std::vector<NSRange> blockRanges(slots);
        // End of the last match replaced; text from here to the next match is still to be copied.
        size_t lastEnd = range.location;
        long calls = 0;
        bool stop = false;

        auto appendText = [&](size_t from, size_t to) {
            if (to > from)
                rx_appendUTF8(replaced, characters + from, to - from);
        };
        // Calls the block for one match (or piece) of `count` ranges.
        auto deliver = [&](const NSRange* ranges, size_t count) {
            // For "a1b2" and \d, the first match {1, 1} copies "a" and moves lastEnd to 2; the
            // second, {3, 1}, copies "b".
            if (replacing)
                appendText(lastEnd, ranges[0].location);
            // Slots beyond count are overwritten so that a block never sees ranges left from the
            // previous match.
            for (size_t i = 0; i < slots; ++i)
                blockRanges[i] = i < count ? ranges[i] : NSRange { NSNotFound, NSNotFound };
            if (wantsStrings) {
                rx_allocationCheckpoint();
                for (size_t i = 0; i < count; ++i) {
                    if (reuseStrings)
                        strings[i].clear();
                    else
                        strings[i] = std::string();
                    // A group that took no part and one that matched nothing both give ""; only
                    // their ranges tell them apart.
                    if (ranges[i].location != NSNotFound && ranges[i].length > 0)
                        rx_appendUTF8(strings[i], characters + ranges[i].location, ranges[i].length);
                }
            }
            ++calls;
            // If the block throws, the flag stays true, which is how the handler at the end
            // recognises the caller's own bad_alloc and passes it on.
            inBlock = true;
            if (replacing) {
                std::optional<std::string> text
                    = (*replacementBlock)(long(count), wantsStrings ? strings.data() : nullptr, blockRanges.data(), &stop);
                inBlock = false;
                if (text)
                    replaced += *text;
                // Moves on even when the block returned nullopt, which therefore deletes the
                // match.
                lastEnd = ranges[0].location + ranges[0].length;
            } else {
                (*enumerationBlock)(long(count), wantsStrings ? strings.data() : nullptr, blockRanges.data(), &stop);
                inBlock = false;
            }
        };

        RXFindAll findAll;
        findAll.remaining = range;
        findAll.previousEnd = range.location;
        // Trimming needs the whole list, but ranges arrive one match at a time here; the pending
        // queue does that job instead.
        findAll.trimTrailingEmpty = false;
        // Matches whose first range is empty wait here: they are delivered only when a non-empty
        // one follows, so the blocks see what the array operations return.
        std::vector<NSRange> pending;
        UErrorCode status = U_ZERO_ERROR;
        while (!stop) {
            findAll.ranges.clear();
            // One more than found so far: each call yields a single match, and the block runs
            // before the next search.
            findAll.limit = findAll.matches + 1;
            size_t remaindersBefore = findAll.splitRemainders;
            if (rx_findRanges(entry, code, findAll, status) || findAll.ranges.empty())
                break;
            // The text after the last separator comes as one range without groups. It bypasses the
            // queue, whose entries are slots ranges wide.
            const bool remainder = findAll.splitRemainders != remaindersBefore;
            if (!remainder && findAll.ranges[0].length == 0) {
                pending.insert(pending.end(), findAll.ranges.begin(), findAll.ranges.end());
                continue;
            }
            // Flushed first to keep text order: splitting "a,,b" at "," holds back the empty piece
            // until "b" arrives. Empty entries still queued when the search ends are never
            // delivered.
            for (size_t first = 0; first < pending.size() && !stop; first += slots)
                deliver(pending.data() + first, slots);
            pending.clear();
            if (!stop)
                deliver(findAll.ranges.data(), remainder ? 1 : slots);
        }

        details.status = status;
        if (status == U_REGEX_TIME_OUT) {
            // Cut off by the time limit: what was found so far would pass for the whole answer.
            if (!error)
                throw rx_icuException(caller, details);
            // An error already recorded is kept, as the earlier one.
            if (!*error)
                *error = rx_unexpectedError(details);
            return result;
        }
        // Also reached with no matches or after the block stopped; count then tells how many calls
        // were made.
        result.ok = true;
        result.count = calls;
        if (replacing) {
            if (calls > 0) {
                appendText(lastEnd, range.location + range.length);
                result.string = std::move(replaced);
            } else {
                appendText(range.location, range.location + range.length);
                result.string = std::move(replaced);
            }
        } else if (status != U_ZERO_ERROR && error && !*error) {
            *error = rx_unexpectedError(details);
        }
        return result;
    };
    try {
        return run();
    } catch (const std::bad_alloc&) {
        if (inBlock)
            throw;
        details.status = U_MEMORY_ALLOCATION_ERROR;
        if (!error)
            throw rx_icuException(caller, details);
        if (!*error)
            *error = rx_unexpectedError(details);
        // Built afresh so that no partial count or text from the interrupted run is returned.
        RXBlockResult failed;
        failed.range = range;
        return failed;
    }
}
