// NSString: the platform's string operations as free functions on UTF-8 text. Lengths, indexes
// and ranges count UTF-16 units, as the platform's strings do; in malformed UTF-8 each maximal
// invalid subpart (a lead byte and the continuation bytes that could still have completed it)
// counts as one U+FFFD, and every layer that converts text reads it so. Out-of-range indexes
// are faults (NSRangeException), as on the platform.
// stringWithFormat formats the system's printf-style texts type-safely (see FormatArg).
#pragma once

#include "Platform/Foundation/NSRange.h"
#include "Platform/Foundation/Value.h"

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Object;

// UTF-16 length, and conversions between UTF-16 indexes and UTF-8 byte offsets.
size_t utf16Length(std::string_view text);
// The byte offset of a UTF-16 index; an index inside a surrogate pair gives that character's start.
// Throws NSRangeException beyond the end.
size_t utf8OffsetForUTF16Index(std::string_view text, size_t index);
// The UTF-16 index of a byte offset; an offset inside a character gives that character's index.
// Throws NSRangeException beyond the end.
size_t utf16IndexForUTF8Offset(std::string_view text, size_t offset);
std::u16string utf16String(std::string_view text);
std::string stringWithCharacters(std::u16string_view units); // unpaired surrogates become U+FFFD

std::string substringWithRange(std::string_view text, NSRange range);
std::string substringFromIndex(std::string_view text, size_t index);
std::string substringToIndex(std::string_view text, size_t index);
// The UTF-16 range of the first occurrence; {NSNotFound, 0} when absent or `needle` is empty.
NSRange rangeOfString(std::string_view text, std::string_view needle);

// Locale-independent full case mapping (ß upper-cases to SS).
std::string uppercaseString(std::string_view text);
std::string lowercaseString(std::string_view text);

enum class NSCharacterSet {
    whitespace, // tab and the space separators
    whitespaceAndNewline, // those, and U+000A-U+000D, U+0085, U+2028, U+2029
};
std::string stringByTrimmingCharactersInSet(std::string_view text, NSCharacterSet set);

bool hasPrefix(std::string_view text, std::string_view prefix);
bool hasSuffix(std::string_view text, std::string_view suffix);
// An empty separator gives the text itself as the only component.
std::vector<std::string> componentsSeparatedByString(std::string_view text, std::string_view separator);
std::string componentsJoinedByString(const std::vector<std::string>& components, std::string_view separator);
std::string stringByReplacingOccurrencesOfString(std::string_view text, std::string_view target,
    std::string_view replacement);

// Percent escaping of the bytes that may not stand in a URL (upper-case hex), plus any ASCII
// characters listed in `alsoEscape` (e.g. "!*'();:@&=+$,/?%#[]" for a query value).
std::string stringByAddingPercentEscapes(std::string_view text, std::string_view alsoEscape = {});
// nullopt when an escape is malformed or the result is not UTF-8, as the platform gives nil.
std::optional<std::string> stringByRemovingPercentEncoding(std::string_view text);

// One argument of stringWithFormat: a number, a C or C++ string, a Value, or an object
// ("%@" prints its description; an empty pointer prints "(null)").
class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Real, Text, Described, Pointer };

    template <std::signed_integral T>
    FormatArg(T v) : _kind(Kind::Signed), _signed(v) { }
    template <std::unsigned_integral T>
    FormatArg(T v) : _kind(Kind::Unsigned), _unsigned(v) { }
    FormatArg(bool v) : _kind(Kind::Signed), _signed(v ? 1 : 0) { }
    FormatArg(char v) : _kind(Kind::Signed), _signed(v) { }
    FormatArg(double v) : _kind(Kind::Real), _real(v) { }
    FormatArg(float v) : _kind(Kind::Real), _real(v) { }
    FormatArg(const char* s) : _kind(Kind::Text), _text(s ? s : "(null)") { }
    FormatArg(const std::string& s) : _kind(Kind::Text), _text(s) { }
    FormatArg(std::string_view s) : _kind(Kind::Text), _text(s) { }
    // An optional text: nil prints "(null)", as a nil object does.
    FormatArg(const std::optional<std::string>& s) : _kind(Kind::Text), _text(s ? std::string_view(*s) : std::string_view("(null)")) { }
    FormatArg(const Value& v);
    FormatArg(const Object& o);
    FormatArg(const Object* o);
    template <typename T>
        requires std::derived_from<T, Object>
    FormatArg(const std::shared_ptr<T>& o) : FormatArg(static_cast<const Object*>(o.get())) { }
    FormatArg(const void* p) : _kind(Kind::Pointer), _pointer(p) { }

    Kind kind() const { return _kind; }
    int64_t signedValue() const { return _signed; }
    uint64_t unsignedValue() const { return _unsigned; }
    double realValue() const { return _real; }
    std::string_view text() const { return _kind == Kind::Described ? std::string_view(_owned) : _text; }
    const void* pointer() const { return _pointer; }

private:
    Kind _kind;
    int64_t _signed { 0 };
    uint64_t _unsigned { 0 };
    double _real { 0 };
    std::string_view _text;
    std::string _owned; // descriptions made for this argument
    const void* _pointer { nullptr };
};

// Formats "%@ %d %ld %lld %u %lu %f %.1f %s %%" and the other printf conversions with flags,
// width and precision ("*" too). A missing argument, or a number given for a text conversion
// (or the other way round), throws NSException(NSInvalidArgumentException).
std::string stringWithFormatArguments(std::string_view format, std::span<const FormatArg> arguments);

template <typename... Args>
std::string stringWithFormat(std::string_view format, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0) {
        return stringWithFormatArguments(format, {});
    } else {
        const FormatArg arguments[] = { FormatArg(args)... };
        return stringWithFormatArguments(format, arguments);
    }
}
