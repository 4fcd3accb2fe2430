// Fuzzes the regex operations with an arbitrary expression, subject, template and operation.
// Input: [operation byte][options byte][range bytes x2] expression \0 subject \0 template.
// Argument faults (NSException) are expected answers; anything else that escapes, and every
// memory error, is a finding, and so is a first match or group that differs from ICU's own
// answer (its C API used directly) wherever ICU answers without failing.
#include "Libraries/Regex/NSMutableString+RegexAdditions.h"
#include "Libraries/Regex/RXRegexCore.h"

#include <unicode/uregex.h>
#include <unicode/ustring.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace {

// Cuts the text before the first NUL off rest and moves rest past that NUL. With no NUL left, find
// gives npos, so the field is everything that remains and rest becomes empty; later calls then
// return empty fields. "a\0b" gives "a", "b", then "".
std::string_view nextField(std::string_view& rest)
{
    size_t end = rest.find('\0');
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view("") : rest.substr(end + 1);
    return field;
}

// Runs one operation and drops its result; only the checks in block and faults that escape count
// here. The low four bits of op pick the operation, bits 4 and 5 the capture, bit 6 a setting of
// the two enumerations, bit 7 whether an error pointer is passed. So 0x92 is rangeOfRegex for
// capture 1 with an error pointer.
void run(uint8_t op, RXRegexOptions options, NSRange range, std::string_view regex, const std::string& subject,
    std::string_view replacement)
{
    std::optional<Error> error;
    RXErrorOut out = (op & 0x80) ? &error : nullptr;
    const long capture = (op >> 4) & 3;
    // Bounds are loose on purpose: a malformed byte replaced by U+FFFD takes three bytes in UTF-8,
    // so a matched string may be longer than the subject was.
    auto block = [&](long count, const std::string* strings, const NSRange* ranges, bool* stop) {
        if (strings && count > 0 && strings[0].size() > subject.size() * 4 + 8)
            __builtin_trap();
        if (ranges[0].location != NSNotFound && ranges[0].location > subject.size() * 2)
            __builtin_trap();
        // Ends some enumerations early, so that the stop flag is exercised as well.
        if (count > 3)
            *stop = true;
    };
    switch (op & 0x0F) {
    case 0: captureCountForRegex(regex, options, out); break;
    case 1: isMatchedByRegex(subject, regex, options, range, out); break;
    case 2: rangeOfRegex(subject, regex, options, range, capture, out); break;
    case 3: stringByMatching(subject, regex, options, range, capture, out); break;
    case 4: componentsSeparatedByRegex(subject, regex, options, range, out); break;
    case 5: componentsMatchedByRegex(subject, regex, options, range, capture, out); break;
    case 6: captureComponentsMatchedByRegex(subject, regex, options, range, out); break;
    case 7: arrayOfCaptureComponentsMatchedByRegex(subject, regex, options, range, out); break;
    case 8: dictionaryByMatchingRegex(subject, regex, options, range, out, { { "a", 1 }, { "b", 0 } }); break;
    case 9: arrayOfDictionariesByMatchingRegex(subject, regex, options, range, out, { { "a", 1 } }); break;
    case 10: stringByReplacingOccurrencesOfRegex(subject, regex, replacement, options, range, out); break;
    case 11: {
        // This one edits its text in place, so it gets a copy; compareWithICU still needs the
        // subject as it came.
        std::string text = subject;
        replaceOccurrencesOfRegex(text, regex, replacement, options, range, out);
        break;
    }
    case 12: enumerateStringsMatchedByRegex(subject, regex, options, range, out, (op & 0x40) ? 2048 : 0, block); break;
    case 13: enumerateStringsSeparatedByRegex(subject, regex, options, range, out, (op & 0x40) ? 512 : 0, block); break;
    case 14: {
        std::string text = subject;
        replaceOccurrencesOfRegex(text, regex, options, range, out, 0,
            [&](long count, const std::string* strings, const NSRange* ranges, bool* stop) {
                block(count, strings, ranges, stop);
                return std::optional<std::string>(replacement);
            });
        break;
    }
    default: flushCachedRegexData(subject); break;
    }
}

std::u16string utf16(std::string_view utf8)
{
    // No UTF-8 byte yields more than one UTF-16 unit (a four-byte sequence gives two), so the byte
    // count plus one is always room enough.
    std::u16string out(utf8.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), &length, utf8.data(),
        int32_t(utf8.size()), 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? size_t(length) : 0);
    return out;
}

// Whether a range matches, and the first match's group, as ICU answers them on a fresh matcher
// over the range (a region with opaque bounds; the range's own text with Unicode word boundaries,
// where ICU finds \b against the whole text even in a region).
void compareWithICU(
    uint8_t op, RXRegexOptions options, NSRange range, std::string_view regex, const std::string& subject)
{
    if (((op & 0x0F) != 1 && (op & 0x0F) != 2) || (options & 0x1000))
        return;
    std::u16string text = utf16(subject), pattern = utf16(regex);
    // ICU needs real bounds in place of the whole-range marker. The calls to our functions below
    // get these bounds too; the marker itself is exercised by run.
    if (range.location == RXEntireRange.location && range.length == RXEntireRange.length)
        range = { 0, text.size() };
    size_t end = range.location + range.length;
    // Leaves out ranges past the end and ranges that cut a surrogate pair: in a text of one emoji,
    // two units long, { 1, 1 } starts on the trail unit. After this the substr below cannot throw.
    if (end > text.size() || (range.location < text.size() && U16_IS_TRAIL(text[range.location]))
        || (end < text.size() && U16_IS_TRAIL(text[end])))
        return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<URegularExpression, decltype(&uregex_close)> matcher(
        uregex_open(reinterpret_cast<const UChar*>(pattern.data()), int32_t(pattern.size()), options, nullptr,
            &status),
        uregex_close);
    if (U_FAILURE(status))
        return;
    // ICU keeps a pointer to the text it is given, without copying, so this string has to outlive
    // the branch that sets it.
    std::u16string alone = text.substr(range.location, range.length);
    size_t offset = 0;
    if (options & RXRegexUnicodeWordBoundaries) {
        uregex_setText(
            matcher.get(), reinterpret_cast<const UChar*>(alone.data()), int32_t(alone.size()), &status);
        // Positions in the cut-out text count from its own start: with a range at 5, a match at 1
        // is at 6 in the subject. The region branch already reports positions in the whole text.
        offset = range.location;
    } else {
        uregex_setText(
            matcher.get(), reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &status);
        uregex_setRegion(matcher.get(), int32_t(range.location), int32_t(end), &status);
    }
    // A search that exceeds the limit leaves a failure in status, and the input is then not
    // compared.
    uregex_setTimeLimit(matcher.get(), rx_matchTimeLimit(range.length), &status);
    bool found = uregex_findNext(matcher.get(), &status);
    long groups = uregex_groupCount(matcher.get(), &status);
    const long capture = (op >> 4) & 3;
    // ICU calls do nothing once status holds a failure, so this single check covers all those
    // since the matcher was opened. A capture beyond the expression's groups, such as 3 for "(a)",
    // has no answer to compare.
    if (U_FAILURE(status) || capture > groups)
        return;
    std::optional<Error> error;
    if ((op & 0x0F) == 1) {
        bool ours = isMatchedByRegex(subject, regex, options, range, &error);
        if (!error && ours != found)
            __builtin_trap();
        return;
    }
    NSRange expected { NSNotFound, 0 };
    if (found) {
        int32_t start = uregex_start(matcher.get(), int32_t(capture), &status),
                stop = uregex_end(matcher.get(), int32_t(capture), &status);
        if (U_FAILURE(status))
            return;
        // The start is -1 for a group that took no part in the match, as group 1 of "(a)|b" on
        // "b"; expected then stays not found.
        if (start >= 0)
            expected = { size_t(start) + offset, size_t(stop - start) };
    }
    NSRange ours = rangeOfRegex(subject, regex, options, range, capture, &error);
    if (!error
        && (ours.location != expected.location
            || (expected.location != NSNotFound && ours.length != expected.length)))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t op = data[0];
    // Only the flags ICU knows, plus now and then one it does not.
    const RXRegexOptions options = (data[1] & 0x2E) | ((data[1] & 0x80) ? 256u : 0u) | ((data[1] & 0x01) ? 0x1000u : 0u);
    // Values stay within 0 to 63, so location plus length cannot overflow, yet may lie past a
    // short subject.
    const NSRange range = (data[2] == 0xFF) ? RXEntireRange : NSRange { size_t(data[2] % 64), size_t(data[3] % 64) };
    std::string_view rest(reinterpret_cast<const char*>(data + 4), size - 4);
    std::string_view regex = nextField(rest);
    std::string subject(nextField(rest));
    std::string_view replacement = nextField(rest);
    if (regex.size() > 256 || subject.size() > 4096)
        return 0;
    // An NSException from run also skips the ICU comparison for this input.
    try {
        run(op, options, range, regex, subject, replacement);
        compareWithICU(op, options, range, regex, subject);
    } catch (const NSException&) {
    }
    return 0;
}
