// Regular-expression operations on strings, on ICU's regular-expression engine.
//
// Strings are UTF-8; every position, length and range counts UTF-16 units, as ICU does.
// A range whose length is SIZE_MAX reaches to the end of the receiver; results are absolute
// positions in the receiver. Expressions compile once into a process-wide cache, which also
// keeps the UTF-16 copy of the subjects last used, so repeating an operation costs neither a
// compile nor a conversion.
//
// Faults: a null string view (std::string_view{}) stands for a missing argument. Argument
// faults throw NSException (NSInvalidArgumentException, NSRangeException,
// NSInternalInconsistencyException) with the reason "*** -[NSString selector]: message".
// ICU failures fill the error out-parameter (domain "RXICURegexErrorDomain") when one is
// given; without it an invalid expression is silent (the "invalid" result below) and an ICU
// failure while matching throws "RXICURegexException".
//
// Threads: any thread may call any operation; blocks run without the cache lock held and
// may use these operations themselves. The receiver must not change during a call.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/NSRange.h"

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ICU's regular-expression flags, passed to ICU unchanged.
using RXRegexOptions = uint32_t;
enum : RXRegexOptions {
    RXRegexNoOptions = 0,
    RXRegexCaseInsensitive = 2,
    RXRegexComments = 4,
    RXRegexMultiline = 8,
    RXRegexDotAll = 32,
    RXRegexUnicodeWordBoundaries = 256,
};

using RXRegexEnumerationOptions = unsigned;
enum : RXRegexEnumerationOptions {
    RXRegexEnumerationNoOptions = 0,
    // The block gets no captured strings, only ranges.
    RXRegexEnumerationRangesOnly = 512,
    // Replacement only: the block's result is dropped after use (kept for callers that set it).
    RXRegexEnumerationDropReturnedString = 1024,
    // The captured strings are reused buffers, valid only during the block call.
    RXRegexEnumerationReusedCapturedStrings = 2048,
};

inline constexpr const char* RXICURegexErrorDomain = "RXICURegexErrorDomain";
inline constexpr const char* RXICURegexException = "RXICURegexException";
inline constexpr const char* RXICURegexRegexErrorKey = "RXICURegexRegex";
inline constexpr const char* RXICURegexRegexOptionsErrorKey = "RXICURegexRegexOptions";
inline constexpr const char* RXICURegexErrorCodeErrorKey = "RXICURegexErrorCode";
inline constexpr const char* RXICURegexErrorNameErrorKey = "RXICURegexErrorName";
inline constexpr const char* RXICURegexSubjectStringErrorKey = "RXICURegexSubjectString";
inline constexpr const char* RXICURegexSubjectRangeErrorKey = "RXICURegexSubjectRange";
inline constexpr const char* RXICURegexReplacementStringErrorKey = "RXICURegexReplacementString";
inline constexpr const char* RXICURegexReplacedStringErrorKey = "RXICURegexReplacedString";
inline constexpr const char* RXICURegexReplacedCountErrorKey = "RXICURegexReplacedCount";
inline constexpr const char* RXICURegexEnumerationOptionsErrorKey = "RXICURegexEnumerationOptions";
inline constexpr const char* RXICURegexLineErrorKey = "RXICURegexLine";
inline constexpr const char* RXICURegexOffsetErrorKey = "RXICURegexOffset";
inline constexpr const char* RXICURegexPreContextErrorKey = "RXICURegexPreContext";
inline constexpr const char* RXICURegexPostContextErrorKey = "RXICURegexPostContext";

using RXStringArray = std::vector<std::string>;
using RXCaptureDictionary = std::map<std::string, std::string>;
// An error out-parameter: cleared on entry, set when ICU fails.
using RXErrorOut = std::optional<Error>*;

// The whole receiver: the default range of every operation.
inline constexpr NSRange RXEntireRange { 0, SIZE_MAX };

// One key of a dictionary operation and the capture group whose string it takes.
struct RXKeyCapture {
    const char* key;
    int capture;
};

// Block arguments: the number of captured items of this match, their strings (nullptr with
// RXRegexEnumerationRangesOnly), their ranges, and a flag the block sets to
// end the enumeration.
using RXEnumerationBlock = std::function<void(long captureCount, const std::string* capturedStrings,
    const NSRange* capturedRanges, bool* stop)>;
// The replacement block returns the text that takes the match's place (nullopt: nothing).
using RXReplacementBlock = std::function<std::optional<std::string>(long captureCount,
    const std::string* capturedStrings, const NSRange* capturedRanges, bool* stop)>;

// Capture count of an expression (the receiver is the expression); -1 when it is invalid.
long captureCount(std::string_view regex);
long captureCountWithOptions(std::string_view regex, RXRegexOptions options, RXErrorOut error);
long captureCountForRegex(std::string_view regex);
long captureCountForRegex(std::string_view regex, RXRegexOptions options, RXErrorOut error);

bool isRegexValid(std::string_view regex);
bool isRegexValidWithOptions(std::string_view regex, RXRegexOptions options, RXErrorOut error);

bool isMatchedByRegex(std::string_view string, std::string_view regex);
bool isMatchedByRegex(std::string_view string, std::string_view regex, NSRange range);
bool isMatchedByRegex(std::string_view string, std::string_view regex, RXRegexOptions options, NSRange range,
    RXErrorOut error);

// {NSNotFound, 0} when nothing matches or the group did not take part.
NSRange rangeOfRegex(std::string_view string, std::string_view regex);
NSRange rangeOfRegex(std::string_view string, std::string_view regex, long capture);
NSRange rangeOfRegex(std::string_view string, std::string_view regex, NSRange range);
NSRange rangeOfRegex(std::string_view string, std::string_view regex, RXRegexOptions options, NSRange range,
    long capture, RXErrorOut error);

// nullopt when nothing matches or the group did not take part; "" for an empty group.
std::optional<std::string> stringByMatching(std::string_view string, std::string_view regex);
std::optional<std::string> stringByMatching(std::string_view string, std::string_view regex, long capture);
std::optional<std::string> stringByMatching(std::string_view string, std::string_view regex, NSRange range);
std::optional<std::string> stringByMatching(std::string_view string, std::string_view regex,
    RXRegexOptions options, NSRange range, long capture, RXErrorOut error);

// The pieces between matches, each followed by the strings of that match's capture groups.
// Trailing empty pieces are dropped. nullopt only for an invalid expression.
std::optional<RXStringArray> componentsSeparatedByRegex(std::string_view string, std::string_view regex);
std::optional<RXStringArray> componentsSeparatedByRegex(std::string_view string, std::string_view regex,
    NSRange range);
std::optional<RXStringArray> componentsSeparatedByRegex(std::string_view string, std::string_view regex,
    RXRegexOptions options, NSRange range, RXErrorOut error);

// The string of every match (or of one capture group of every match).
std::optional<RXStringArray> componentsMatchedByRegex(std::string_view string, std::string_view regex);
std::optional<RXStringArray> componentsMatchedByRegex(std::string_view string, std::string_view regex,
    long capture);
std::optional<RXStringArray> componentsMatchedByRegex(std::string_view string, std::string_view regex,
    NSRange range);
std::optional<RXStringArray> componentsMatchedByRegex(std::string_view string, std::string_view regex,
    RXRegexOptions options, NSRange range, long capture, RXErrorOut error);

// The first match, then each of its capture groups ("" for a group that did not take part).
std::optional<RXStringArray> captureComponentsMatchedByRegex(std::string_view string, std::string_view regex);
std::optional<RXStringArray> captureComponentsMatchedByRegex(std::string_view string, std::string_view regex,
    NSRange range);
std::optional<RXStringArray> captureComponentsMatchedByRegex(std::string_view string, std::string_view regex,
    RXRegexOptions options, NSRange range, RXErrorOut error);

// One such array per match.
std::optional<std::vector<RXStringArray>> arrayOfCaptureComponentsMatchedByRegex(std::string_view string,
    std::string_view regex);
std::optional<std::vector<RXStringArray>> arrayOfCaptureComponentsMatchedByRegex(std::string_view string,
    std::string_view regex, NSRange range);
std::optional<std::vector<RXStringArray>> arrayOfCaptureComponentsMatchedByRegex(std::string_view string,
    std::string_view regex, RXRegexOptions options, NSRange range, RXErrorOut error);

// Each key takes the string of its capture group in the first match; a key whose group did
// not take part is left out. The list form ends at a null key and takes at most 62 pairs;
// the va_list form reads (capture, key, capture, ..., nullptr) after the first key as ints
// and C strings; the array form takes `count` pairs.
std::optional<RXCaptureDictionary> dictionaryByMatchingRegex(std::string_view string, std::string_view regex,
    std::initializer_list<RXKeyCapture> keysAndCaptures);
std::optional<RXCaptureDictionary> dictionaryByMatchingRegex(std::string_view string, std::string_view regex,
    NSRange range, std::initializer_list<RXKeyCapture> keysAndCaptures);
std::optional<RXCaptureDictionary> dictionaryByMatchingRegex(std::string_view string, std::string_view regex,
    RXRegexOptions options, NSRange range, RXErrorOut error, std::initializer_list<RXKeyCapture> keysAndCaptures);
std::optional<RXCaptureDictionary> dictionaryByMatchingRegex(std::string_view string, std::string_view regex,
    RXRegexOptions options, NSRange range, RXErrorOut error, const char* firstKey, va_list arguments);
std::optional<RXCaptureDictionary> dictionaryByMatchingRegex(std::string_view string, std::string_view regex,
    RXRegexOptions options, NSRange range, RXErrorOut error, const char* const* keys, const int* captures,
    size_t count);

// One such dictionary per match.
std::optional<std::vector<RXCaptureDictionary>> arrayOfDictionariesByMatchingRegex(std::string_view string,
    std::string_view regex, std::initializer_list<RXKeyCapture> keysAndCaptures);
std::optional<std::vector<RXCaptureDictionary>> arrayOfDictionariesByMatchingRegex(std::string_view string,
    std::string_view regex, NSRange range, std::initializer_list<RXKeyCapture> keysAndCaptures);
std::optional<std::vector<RXCaptureDictionary>> arrayOfDictionariesByMatchingRegex(std::string_view string,
    std::string_view regex, RXRegexOptions options, NSRange range, RXErrorOut error,
    std::initializer_list<RXKeyCapture> keysAndCaptures);
std::optional<std::vector<RXCaptureDictionary>> arrayOfDictionariesByMatchingRegex(std::string_view string,
    std::string_view regex, RXRegexOptions options, NSRange range, RXErrorOut error, const char* firstKey,
    va_list arguments);
std::optional<std::vector<RXCaptureDictionary>> arrayOfDictionariesByMatchingRegex(std::string_view string,
    std::string_view regex, RXRegexOptions options, NSRange range, RXErrorOut error, const char* const* keys,
    const int* captures, size_t count);

// The text of the range with every match replaced by the template ("$1" inserts group 1,
// a backslash escapes the next character); text outside the range is not part of it.
std::optional<std::string> stringByReplacingOccurrencesOfRegex(std::string_view string, std::string_view regex,
    std::string_view replacement);
std::optional<std::string> stringByReplacingOccurrencesOfRegex(std::string_view string, std::string_view regex,
    std::string_view replacement, NSRange range);
std::optional<std::string> stringByReplacingOccurrencesOfRegex(std::string_view string, std::string_view regex,
    std::string_view replacement, RXRegexOptions options, NSRange range, RXErrorOut error);

// Block enumeration: true when the enumeration ran to its end or the block stopped it.
bool enumerateStringsMatchedByRegex(std::string_view string, std::string_view regex, const RXEnumerationBlock& block);
bool enumerateStringsMatchedByRegex(std::string_view string, std::string_view regex, RXRegexOptions options,
    NSRange range, RXErrorOut error, RXRegexEnumerationOptions enumerationOptions, const RXEnumerationBlock& block);
bool enumerateStringsSeparatedByRegex(std::string_view string, std::string_view regex,
    const RXEnumerationBlock& block);
bool enumerateStringsSeparatedByRegex(std::string_view string, std::string_view regex, RXRegexOptions options,
    NSRange range, RXErrorOut error, RXRegexEnumerationOptions enumerationOptions, const RXEnumerationBlock& block);

// The text of the range with every match replaced by what the block returns.
std::optional<std::string> stringByReplacingOccurrencesOfRegex(std::string_view string, std::string_view regex,
    const RXReplacementBlock& block);
std::optional<std::string> stringByReplacingOccurrencesOfRegex(std::string_view string, std::string_view regex,
    RXRegexOptions options, NSRange range, RXErrorOut error, RXRegexEnumerationOptions enumerationOptions,
    const RXReplacementBlock& block);

// Empties the whole cache of compiled expressions and converted subjects.
void clearStringCache();
// Drops what the cache holds for this string's content (call it after changing a string
// by other means if its old content should not stay cached).
void flushCachedRegexData(std::string_view string);
