// RXBlockEnumerationHelper: the private working copy a block enumeration runs on: a clone of
// the cached compiled expression, its own copy of the subject and of its UTF-16 text. Because
// nothing in it is shared, the blocks it calls may use the regex cache themselves.
#pragma once

#include "Libraries/Regex/RXRegexCore.h"

class RXBlockEnumerationHelper final {
public:
    // Throws what the cache lookup throws, and "RXICURegexException" for an ICU error;
    // on a compile error or an ICU warning it is not valid() and `error` (when given) says why,
    // with `details` (what the operation was given) in its user info.
    RXBlockEnumerationHelper(const RXCaller& caller, std::string_view regex, RXRegexOptions options,
        std::string_view string, NSRange range, RXErrorOut error, const RXErrorDetails& details);
    ~RXBlockEnumerationHelper();
    RXBlockEnumerationHelper(const RXBlockEnumerationHelper&) = delete;
    RXBlockEnumerationHelper& operator=(const RXBlockEnumerationHelper&) = delete;

    bool valid() const { return _cachedRegex.icu_regex != nullptr; }
    RXCachedRegex& cachedRegex() { return _cachedRegex; }
    const UChar* characters() const { return _buffer.uniChar.data(); }

private:
    RXCachedRegex _cachedRegex;
    RXConversionBuffer _buffer;
};
