// Fuzzes the regex operations with an arbitrary expression, subject, template and operation.
// Input: [operation byte][options byte][range bytes x2] expression \0 subject \0 template.
// Argument faults (NSException) are expected answers; anything else that escapes, and every
// memory error, is a finding.
#include "Libraries/Regex/NSMutableString+RegexAdditions.h"
#include "Libraries/Regex/RXRegexCore.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string_view nextField(std::string_view& rest)
{
    size_t end = rest.find('\0');
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view("") : rest.substr(end + 1);
    return field;
}

void run(uint8_t op, RXRegexOptions options, NSRange range, std::string_view regex, const std::string& subject,
    std::string_view replacement)
{
    std::optional<Error> error;
    RXErrorOut out = (op & 0x80) ? &error : nullptr;
    const long capture = (op >> 4) & 3;
    auto block = [&](long count, const std::string* strings, const NSRange* ranges, bool* stop) {
        if (strings && count > 0 && strings[0].size() > subject.size() * 4 + 8)
            __builtin_trap();
        if (ranges[0].location != NSNotFound && ranges[0].location > subject.size() * 2)
            __builtin_trap();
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t op = data[0];
    // Only the flags ICU knows, plus now and then one it does not.
    const RXRegexOptions options = (data[1] & 0x2E) | ((data[1] & 0x80) ? 256u : 0u) | ((data[1] & 0x01) ? 0x1000u : 0u);
    const NSRange range = (data[2] == 0xFF) ? RXEntireRange : NSRange { size_t(data[2] % 64), size_t(data[3] % 64) };
    std::string_view rest(reinterpret_cast<const char*>(data + 4), size - 4);
    std::string_view regex = nextField(rest);
    std::string subject(nextField(rest));
    std::string_view replacement = nextField(rest);
    if (regex.size() > 256 || subject.size() > 4096)
        return 0;
    try {
        run(op, options, range, regex, subject, replacement);
    } catch (const NSException&) {
    }
    return 0;
}
