// Regular-expression replacement in place: the receiver's range is replaced by its text with
// every match replaced. Same conventions as NSString+RegexAdditions.h.
#pragma once

#include "Libraries/Regex/NSString+RegexAdditions.h"

// Number of replacements; 0 and the receiver unchanged without a match; -1 on an ICU failure.
long replaceOccurrencesOfRegex(std::string& string, std::string_view regex, std::string_view replacement);
long replaceOccurrencesOfRegex(std::string& string, std::string_view regex, std::string_view replacement,
    NSRange range);
long replaceOccurrencesOfRegex(std::string& string, std::string_view regex, std::string_view replacement,
    RXRegexOptions options, NSRange range, RXErrorOut error);

// Number of block calls; the receiver's range takes the result when there was at least one.
long replaceOccurrencesOfRegex(std::string& string, std::string_view regex, const RXReplacementBlock& block);
long replaceOccurrencesOfRegex(std::string& string, std::string_view regex, RXRegexOptions options, NSRange range,
    RXErrorOut error, RXRegexEnumerationOptions enumerationOptions, const RXReplacementBlock& block);
