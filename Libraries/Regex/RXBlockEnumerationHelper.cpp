/*
 * Builds the private matcher for a block enumeration and closes it again at the end. The
 * constructor first clones the cached expression, then copies the expression and the subject,
 * converts the subject to UTF-16, and hands ICU the requested part of that text. Only when all of
 * this has worked is the clone stored, and that is what makes the object valid.
 */
#include "Libraries/Regex/RXBlockEnumerationHelper.h"

#include "Libraries/Regex/RXUTF16.h"

#include <new>

RXBlockEnumerationHelper::RXBlockEnumerationHelper(const RXCaller& caller, std::string_view regex,
    RXRegexOptions options, std::string_view string, NSRange range, RXErrorOut error, const RXErrorDetails& details)
{
    int32_t captureCount = -1;
    URegularExpression* clone = rx_cloneCachedRegex(caller, details, captureCount, error);
    if (!clone)
        return;
    try {
        rx_allocationCheckpoint();
        _cachedRegex.regexString.assign(regex);
        _buffer.string.assign(string);
        _buffer.uniChar.resize(rx_utf16Length(string) + 1);
    } catch (const std::bad_alloc&) {
        // A constructor that throws gets no destructor call, so the clone has to be closed here.
        uregex_close(clone);
        throw;
    }
    _cachedRegex.hasRegex = true;
    _cachedRegex.options = options;
    _cachedRegex.captureCount = captureCount;
    _buffer.length = int32_t(rx_utf8ToUTF16(_buffer.string, _buffer.uniChar.data()));
    _buffer.holdsString = true;
    _cachedRegex.buffer = &_buffer;
    _cachedRegex.setToLength = _buffer.length;
    _cachedRegex.setToUniChar = _buffer.uniChar.data();
    UErrorCode status = U_ZERO_ERROR;
    // ICU keeps a pointer to this text instead of copying it, so _buffer must stay unchanged while
    // the clone is in use.
    uregex_setText(clone, _buffer.uniChar.data() + range.location, int32_t(range.length), &status);
    if (status != U_ZERO_ERROR) {
        uregex_close(clone);
        RXErrorDetails failure = details;
        failure.status = status;
        if (U_FAILURE(status))
            throw rx_icuException(caller, failure);
        if (error)
            *error = Error(RXICURegexErrorDomain, status,
                rx_userInfo(failure, { { NSLocalizedDescriptionKey, "The ICU library returned an unexpected error." } }));
        return;
    }
    // A clone does not carry the time limit over.
    rx_setMatchTimeLimit(clone, range.length);
    _cachedRegex.icu_regex = clone;
    _cachedRegex.setToRange = range;
}

RXBlockEnumerationHelper::~RXBlockEnumerationHelper()
{
    if (_cachedRegex.icu_regex)
        uregex_close(_cachedRegex.icu_regex);
}
