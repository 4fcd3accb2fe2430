/*
 * Replaces regex matches inside a std::string in place, with the work split between a template
 * path and a block path. The template path lets the regex core write to the string itself; the
 * block path gets back the new text of the range and splices it in here. Ranges count UTF-16 units
 * while the string holds UTF-8 bytes, so both paths first widen the range to whole characters.
 */
#include "Libraries/Regex/NSMutableString+RegexAdditions.h"

#include "Libraries/Regex/RXBlockEnumeration.h"
#include "Libraries/Regex/RXRegexCore.h"
#include "Libraries/Regex/RXUTF16.h"

namespace {

RXCaller instance(const char* selector) { return RXCaller { '-', "NSMutableString", selector }; }

long replaceWithTemplate(const RXCaller& caller, std::string& string, std::string_view regex,
    std::string_view replacement, RXRegexOptions options, NSRange range, RXErrorOut error)
{
    // The receiver holds whole characters only: an edge inside a surrogate pair takes the pair.
    range = rx_wholeCharacterRange(string, range);
    // The string goes in twice: as the text to search and, in the last argument, as the place for
    // the result.
    return rx_performRegexOp(caller, RXRegexOpReplace | RXRegexOpMutableReplace, regex, options, 0, string, &range,
        replacement, error, nullptr, &string)
        .count;
}

long replaceWithBlock(const RXCaller& caller, std::string& string, std::string_view regex, RXRegexOptions options,
    NSRange range, RXErrorOut error, RXRegexEnumerationOptions enumerationOptions, const RXReplacementBlock& block)
{
    range = rx_wholeCharacterRange(string, range);
    RXBlockResult result = rx_performEnumerationUsingBlock(
        caller, RXBlockOp::Replace, regex, options, string, range, error, enumerationOptions, nullptr, &block);
    // Without a block call there is nothing to put back, and the receiver keeps its bytes.
    if (result.ok && result.count >= 1 && result.string) {
        // The block may have changed the receiver; the offsets come from what it is now.
        size_t startByte = rx_utf8OffsetForUTF16Index(string, result.range.location);
        // In "éab" the range at 1 of length 1 is the "a", which lies at bytes 2 to 3 because "é"
        // takes two bytes.
        size_t endByte = rx_utf8OffsetForUTF16Index(string, result.range.location + result.range.length);
        string.replace(startByte, endByte - startByte, *result.string);
    }
    return result.count;
}

} // namespace

// The short forms search the entire string with no options and give no error back.
long replaceOccurrencesOfRegex(std::string& string, std::string_view regex, std::string_view replacement)
{
    return replaceWithTemplate(
        instance("replaceOccurrencesOfRegex:withString:"), string, regex, replacement, 0, RXEntireRange, nullptr);
}

long replaceOccurrencesOfRegex(std::string& string, std::string_view regex, std::string_view replacement, NSRange range)
{
    return replaceWithTemplate(
        instance("replaceOccurrencesOfRegex:withString:range:"), string, regex, replacement, 0, range, nullptr);
}

long replaceOccurrencesOfRegex(std::string& string, std::string_view regex, std::string_view replacement,
    RXRegexOptions options, NSRange range, RXErrorOut error)
{
    return replaceWithTemplate(instance("replaceOccurrencesOfRegex:withString:options:range:error:"), string, regex,
        replacement, options, range, error);
}

long replaceOccurrencesOfRegex(std::string& string, std::string_view regex, const RXReplacementBlock& block)
{
    return replaceWithBlock(
        instance("replaceOccurrencesOfRegex:usingBlock:"), string, regex, 0, RXEntireRange, nullptr, 0, block);
}

// The count returned is of block calls, including when the enumeration did not end well.
long replaceOccurrencesOfRegex(std::string& string, std::string_view regex, RXRegexOptions options, NSRange range,
    RXErrorOut error, RXRegexEnumerationOptions enumerationOptions, const RXReplacementBlock& block)
{
    return replaceWithBlock(instance("replaceOccurrencesOfRegex:options:inRange:error:enumerationOptions:usingBlock:"),
        string, regex, options, range, error, enumerationOptions, block);
}
