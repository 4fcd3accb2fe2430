// NSDataDetector: finds links and phone numbers in text, on ICU regular expressions.
//
// Links: addresses with a scheme ("https://…", "ftp://…"), "www." hosts and bare host names with a
// common top-level domain (both get "http://"), and e-mail addresses (as "mailto:"). Phone
// numbers: mainland mobile numbers (11 digits from 13 to 19) and fixed-line numbers with their
// area code (0 and two or three digits), with or without "+86"/"86", blanks and dashes between
// groups. Dates, addresses and transit information are never found (the types are accepted, as
// results of those kinds can still be made by hand). Trailing punctuation is left out of a match.
//
// Pure and thread-safe: the patterns are compiled once and each search uses its own matcher, so
// one detector may search on several threads at once.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/NSTextCheckingResult.h"

#include <string_view>
#include <vector>

class NSDataDetector final : public Object {
public:
    // An error (NSCocoaErrorDomain 2048) for a type set with nothing the platform knows in it.
    static Result<std::shared_ptr<NSDataDetector>> dataDetectorWithTypes(NSTextCheckingType types);

    NSTextCheckingType checkingTypes() const { return _types; }
    // Matches within `range` (UTF-16 units of `text`, clipped to the text), in text order, never
    // overlapping; ranges count in the whole text.
    std::vector<std::shared_ptr<NSTextCheckingResult>> matchesInString(std::string_view text, unsigned options, NSRange range) const;
    std::vector<std::shared_ptr<NSTextCheckingResult>> matchesInString(std::u16string_view text, unsigned options, NSRange range) const;
    size_t numberOfMatchesInString(std::string_view text, unsigned options, NSRange range) const
    {
        return matchesInString(text, options, range).size();
    }

private:
    explicit NSDataDetector(NSTextCheckingType types) : _types(types) { }
    NSTextCheckingType _types;
};
