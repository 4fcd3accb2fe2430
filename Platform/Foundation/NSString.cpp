/*
 * String operations on UTF-8 text whose indexes count UTF-16 units, and a type-checked
 * printf-style formatter. Functions that take or return indexes walk the text with
 * forEachCodePoint and convert between units and byte offsets, while splitting, joining and
 * replacing work on the bytes directly. Case mapping goes through UTF-16 and back. The formatter
 * reads the format once from left to right, takes arguments in order, and rebuilds each C
 * conversion itself so that its type always fits the value handed to snprintf. Nothing is shared
 * between calls.
 */
#include "Platform/Foundation/NSString.h"

#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/Object.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>

namespace {

// Walks the text one code point at a time (start and end offsets), as every function here
// counts: a maximal invalid subpart is one U+FFFD (one unit).
template <typename Visit>
void forEachCodePoint(std::string_view text, Visit visit)
{
    // U8_NEXT works on unsigned bytes and advances i past the character, or past the malformed
    // piece, for which it sets c to a negative value.
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            c = 0xFFFD;
        // The visitor stops the walk by returning false, which lets index searches end early.
        if (!visit(static_cast<size_t>(start), static_cast<size_t>(i), c))
            return;
    }
}

[[noreturn]] void rangeFault(const std::string& what)
{
    throw NSException(NSRangeException, what);
}

// Maps case through ICU, which works on UTF-16. Malformed input comes back with U+FFFD in place of
// its bad pieces; if ICU fails, the text is returned unchanged.
std::string mapCase(std::string_view text, bool upper)
{
    std::u16string source = utf16String(text);
    // Case mapping can lengthen the text, so 16 spare units cover the usual growth in one attempt.
    std::u16string out(source.size() + 16, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = upper ? u_strToUpper(out.data(), int32_t(out.size()), source.data(), int32_t(source.size()), "", &status)
                               : u_strToLower(out.data(), int32_t(out.size()), source.data(), int32_t(source.size()), "", &status);
        // On overflow ICU still returns the length it needs, so the second attempt has an exact
        // fit. A result that fills the buffer without room for a terminator is only a warning,
        // which U_FAILURE does not count.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(size_t(length), u'\0');
            continue;
        }
        if (U_FAILURE(status))
            return std::string(text);
        out.resize(size_t(length));
        return stringWithCharacters(out);
    }
    return std::string(text);
}

bool inSet(UChar32 c, NSCharacterSet set)
{
    // Tab is a control character in Unicode, not a space separator, so it needs its own test.
    if (c == '\t' || u_charType(c) == U_SPACE_SEPARATOR)
        return true;
    if (set == NSCharacterSet::whitespaceAndNewline)
        return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
    return false;
}

// Tells which bytes stringByAddingPercentEscapes leaves alone. The percent sign is not among them,
// so text that is already escaped gets escaped again: "%20" becomes "%2520". Bytes from 0x80 up
// fail every test.
bool isURLCharacter(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("-._~:/?#[]@!$&'()*+,;=").find(char(c)) != std::string_view::npos;
}

bool isValidUTF8(std::string_view text)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

// The value of one hex digit in either case, or -1 for any other character.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Counts 1 for each code point up to U+FFFF and 2 for each one above, which UTF-16 stores as a
// surrogate pair.
size_t utf16Length(std::string_view text)
{
    size_t units = 0;
    forEachCodePoint(text, [&](size_t, size_t, UChar32 c) {
        units += U16_LENGTH(c);
        return true;
    });
    return units;
}

// Adds up units until the character that covers the index is reached. In "a😀b" the emoji holds
// units 1 and 2 and bytes 1 to 4, so indexes 1 and 2 both give offset 1, and index 3 gives 5.
size_t utf8OffsetForUTF16Index(std::string_view text, size_t index)
{
    size_t units = 0;
    size_t found = std::string_view::npos;
    forEachCodePoint(text, [&](size_t offset, size_t, UChar32 c) {
        size_t next = units + U16_LENGTH(c);
        if (index < next) {
            found = offset;
            return false;
        }
        units = next;
        return true;
    });
    if (found != std::string_view::npos)
        return found;
    // The index just past the last unit is valid and means the end of the text, so empty tails and
    // ranges that reach the end work. For "a😀b" that is index 4, giving offset 6; index 5 is a
    // fault.
    if (index == units)
        return text.size();
    rangeFault("index " + std::to_string(index) + " beyond bounds " + std::to_string(units));
}

size_t utf16IndexForUTF8Offset(std::string_view text, size_t offset)
{
    if (offset > text.size())
        rangeFault("offset " + std::to_string(offset) + " beyond bounds " + std::to_string(text.size()));
    size_t index = 0;
    // An offset inside a character counts that character's own index.
    forEachCodePoint(text, [&](size_t, size_t end, UChar32 c) {
        // Only characters that end at or before the offset are counted. In "a😀b" offset 5 gives
        // index 3, while offset 3, inside the emoji, gives 1.
        if (end > offset)
            return false;
        index += U16_LENGTH(c);
        return true;
    });
    return index;
}

std::u16string utf16String(std::string_view text)
{
    std::u16string out;
    // UTF-16 never needs more units than UTF-8 needs bytes, so one reservation is enough.
    out.reserve(text.size());
    forEachCodePoint(text, [&](size_t, size_t, UChar32 c) {
        if (c <= 0xFFFF) {
            out.push_back(char16_t(c));
        } else {
            out.push_back(char16_t(U16_LEAD(c)));
            out.push_back(char16_t(U16_TRAIL(c)));
        }
        return true;
    });
    return out;
}

std::string stringWithCharacters(std::u16string_view units)
{
    std::string out;
    out.reserve(units.size());
    size_t i = 0;
    while (i < units.size()) {
        UChar32 c = units[i++];
        // A pair is joined only when a trail unit directly follows the lead: D83D DE00 becomes
        // U+1F600. In D83D 0041 the lead alone becomes U+FFFD, and the next round reads 0041 as
        // "A".
        if (U16_IS_LEAD(c) && i < units.size() && U16_IS_TRAIL(units[i]))
            c = U16_GET_SUPPLEMENTARY(c, units[i++]);
        else if (U16_IS_SURROGATE(c))
            c = 0xFFFD;
        uint8_t buf[4];
        int32_t n = 0;
        // This macro checks nothing, so surrogates must have been replaced before it. A code point
        // takes at most 4 bytes, the size of buf.
        U8_APPEND_UNSAFE(buf, n, c);
        out.append(reinterpret_cast<char*>(buf), size_t(n));
    }
    return out;
}

// Both ends are rounded down to a character start, so a pair is never split. In "a😀b" the range
// {1, 1} gives an empty string, and {2, 1} gives the whole emoji.
std::string substringWithRange(std::string_view text, NSRange range)
{
    // Without this check the sum below could wrap round to a small index and pass as valid.
    if (range.location > SIZE_MAX - range.length)
        rangeFault("range overflows");
    size_t start = utf8OffsetForUTF16Index(text, range.location);
    size_t end = utf8OffsetForUTF16Index(text, range.location + range.length);
    return std::string(text.substr(start, end - start));
}

std::string substringFromIndex(std::string_view text, size_t index)
{
    return std::string(text.substr(utf8OffsetForUTF16Index(text, index)));
}

std::string substringToIndex(std::string_view text, size_t index)
{
    return std::string(text.substr(0, utf8OffsetForUTF16Index(text, index)));
}

NSRange rangeOfString(std::string_view text, std::string_view needle)
{
    if (needle.empty())
        return { NSNotFound, 0 };
    if (!isValidUTF8(text) || !isValidUTF8(needle)) {
        // Bytes of a malformed piece may match inside a character, or a U+FFFD may stand for
        // them: search the text as it reads, in UTF-16.
        std::u16string units = utf16String(text), wanted = utf16String(needle);
        size_t at = units.find(wanted);
        if (at == std::u16string::npos)
            return { NSNotFound, 0 };
        // These are already UTF-16 positions, so they need no conversion.
        return { at, wanted.size() };
    }
    // Valid UTF-8 matches only at character starts, so the bytes can be searched directly.
    size_t at = text.find(needle);
    if (at == std::string_view::npos)
        return { NSNotFound, 0 };
    // The byte position becomes a unit index by measuring the text before the match. Finding "a"
    // in "éa" gives byte 2 but location 1.
    size_t location = utf16Length(text.substr(0, at));
    return { location, utf16Length(needle) };
}

std::string uppercaseString(std::string_view text) { return mapCase(text, true); }
std::string lowercaseString(std::string_view text) { return mapCase(text, false); }

std::string stringByTrimmingCharactersInSet(std::string_view text, NSCharacterSet set)
{
    // The text's size marks that no character to keep was found yet; no real start can equal it.
    size_t first = text.size();
    size_t last = 0;
    forEachCodePoint(text, [&](size_t start, size_t end, UChar32 c) {
        if (!inSet(c, set)) {
            if (first == text.size())
                first = start;
            // This moves on with each kept character, so whitespace between kept characters
            // survives: "  a b " has first 2 and last 5, which gives "a b".
            last = end;
        }
        return true;
    });
    if (first == text.size())
        return {};
    return std::string(text.substr(first, last - first));
}

// An empty prefix or suffix gives false, unlike starts_with and ends_with, which would accept it.
bool hasPrefix(std::string_view text, std::string_view prefix) { return !prefix.empty() && text.starts_with(prefix); }
bool hasSuffix(std::string_view text, std::string_view suffix) { return !suffix.empty() && text.ends_with(suffix); }

// Cuts at each match from left to right, so n matches give n + 1 parts, some of them perhaps
// empty: "a,,b" gives "a", "" and "b". The result is never empty, since even an empty text gives
// one empty part. componentsJoinedByString with the same separator restores the text.
std::vector<std::string> componentsSeparatedByString(std::string_view text, std::string_view separator)
{
    if (separator.empty())
        return { std::string(text) };
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

std::string componentsJoinedByString(const std::vector<std::string>& components, std::string_view separator)
{
    std::string out;
    for (size_t i = 0; i < components.size(); ++i) {
        if (i)
            out += separator;
        out += components[i];
    }
    return out;
}

std::string stringByReplacingOccurrencesOfString(std::string_view text, std::string_view target,
    std::string_view replacement)
{
    // An empty target would match at every position without moving start, and the loop would never
    // end.
    if (target.empty())
        return std::string(text);
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(target, start);
        if (at == std::string_view::npos)
            break;
        out.append(text.substr(start, at - start));
        out.append(replacement);
        // The search goes on behind the match in the original text, so a replacement that contains
        // the target is not replaced again: "a" to "aa" turns "aba" into "aabaa".
        start = at + target.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string stringByAddingPercentEscapes(std::string_view text, std::string_view alsoEscape)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The bytes are read as unsigned so that the shift below gives a table index from 0 to 15. A
    // character outside ASCII becomes one escape per byte: "é" gives "%C3%A9".
    for (unsigned char c : text) {
        if (isURLCharacter(c) && alsoEscape.find(char(c)) == std::string_view::npos) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> stringByRemovingPercentEncoding(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs the percent sign and two digits, so fewer than 3 remaining bytes make it
        // malformed. "+" is not special and stays a plus.
        if (text.size() - i < 3)
            return std::nullopt;
        int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "%41" gives 4 * 16 + 1 = 65, the letter "A". The loop's own step passes the percent
        // sign, and the line below passes the two digits.
        out += char(high * 16 + low);
        i += 2;
    }
    // Validity can be judged only on the whole result, because the bytes of one character may come
    // from several escapes.
    if (!isValidUTF8(out))
        return std::nullopt;
    return out;
}

// FormatArg

FormatArg::FormatArg(const Value& v)
{
    if (auto s = v.string()) {
        _kind = Kind::Text;
        _text = *s;
        return;
    }
    _kind = Kind::Described;
    _owned = v.isMissing() ? "(null)" : v.description();
}

FormatArg::FormatArg(const Object& o) : _kind(Kind::Described), _owned(o.description()) { }

FormatArg::FormatArg(const Object* o) : _kind(Kind::Described), _owned(o ? o->description() : "(null)") { }

namespace {

// Reports a format error with the whole format text, so the faulty call can be found from the
// message.
[[noreturn]] void formatFault(std::string_view format, const std::string& what)
{
    throw NSException(NSInvalidArgumentException, "stringWithFormat \"" + std::string(format) + "\": " + what);
}

// One C conversion, built from checked pieces only.
template <typename T>
std::string cformat(const std::string& spec, T value)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The first call only measures, the second one writes. The spec must match T exactly, since
    // the compiler cannot check a format built at run time.
    int n = std::snprintf(nullptr, 0, spec.c_str(), value);
    // Zero is a proper result too: a zero printed with precision 0 has no digits.
    if (n <= 0)
        return {};
    // snprintf also writes a terminator that n does not count, hence one more byte, which the
    // resize below removes again.
    std::string buf(size_t(n) + 1, '\0');
    std::snprintf(buf.data(), buf.size(), spec.c_str(), value);
#pragma GCC diagnostic pop
    buf.resize(size_t(n));
    return buf;
}

// The caller passes the length because "%@" and "%s" measure differently. For "é" in a width of 5,
// "%5@" counts 1 unit and adds 4 spaces, while "%5s" counts 2 bytes and adds 3. Only spaces are
// used, even with the 0 flag.
void pad(std::string& out, std::string_view text, bool leftAlign, size_t width, size_t length)
{
    if (!leftAlign && width > length)
        out.append(width - length, ' ');
    out.append(text);
    if (leftAlign && width > length)
        out.append(width - length, ' ');
}

} // namespace

std::string stringWithFormatArguments(std::string_view format, std::span<const FormatArg> arguments)
{
    std::string out;
    out.reserve(format.size() + 16 * arguments.size());
    size_t next = 0;
    // Hands out arguments strictly in order; a "*" width or precision uses one up before the value
    // itself. Arguments left over at the end are ignored.
    auto take = [&](const char* conversion) -> const FormatArg& {
        if (next >= arguments.size())
            formatFault(format, std::string("missing argument for %") + conversion);
        return arguments[next++];
    };
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        size_t specStart = i;
        ++i;
        if (i >= format.size())
            formatFault(format, "incomplete conversion at the end");
        if (format[i] == '%') {
            out += '%';
            continue;
        }
        // The common plain conversions ("%d", "%u", "%@" or "%s" of text) skip building a C
        // format: same output, far less work per log line.
        if (char quick = format[i]; next < arguments.size()) {
            const FormatArg& arg = arguments[next];
            bool integer = arg.kind() == FormatArg::Kind::Signed || arg.kind() == FormatArg::Kind::Unsigned;
            if ((quick == 'd' || quick == 'i' || quick == 'u') && integer) {
                ++next;
                // Both kinds become the same 64 bits, and the conversion letter then decides how
                // the low 32 are read, as in C. So -1 with "%u" prints 4294967295, and 4294967297
                // with "%d" prints 1.
                uint64_t bits = arg.kind() == FormatArg::Kind::Signed ? uint64_t(arg.signedValue()) : arg.unsignedValue();
                char digits[24];
                auto end = quick == 'u' ? std::to_chars(digits, digits + sizeof digits, uint32_t(bits)).ptr
                                        : std::to_chars(digits, digits + sizeof digits, int32_t(bits)).ptr;
                out.append(digits, size_t(end - digits));
                continue;
            }
            if ((quick == '@' || quick == 's')
                && (arg.kind() == FormatArg::Kind::Text || arg.kind() == FormatArg::Kind::Described)) {
                ++next;
                out += arg.text();
                continue;
            }
        }
        std::string flags;
        // A leading zero is taken here as a flag, so "%05d" has the flag 0 and the width 5.
        while (i < format.size() && std::string_view("-+ #0'").find(format[i]) != std::string_view::npos)
            flags += format[i++];
        long width = -1;
        if (i < format.size() && format[i] == '*') {
            const auto& arg = take("*");
            if (arg.kind() != FormatArg::Kind::Signed && arg.kind() != FormatArg::Kind::Unsigned)
                formatFault(format, "width argument is not a number");
            width = long(arg.kind() == FormatArg::Kind::Signed ? arg.signedValue() : int64_t(arg.unsignedValue()));
            // As in C, a negative "*" width means left alignment: -8 acts like "%-8d".
            if (width < 0) {
                flags += '-';
                width = -width;
            }
            ++i;
        } else {
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                width = (width < 0 ? 0 : width) * 10 + (format[i] - '0');
                // Checking after each digit stops the number long before it could overflow.
                if (width > 100000)
                    formatFault(format, "width too large");
                ++i;
            }
        }
        long precision = -1;
        if (i < format.size() && format[i] == '.') {
            ++i;
            // A dot without digits means precision 0, as in C.
            precision = 0;
            if (i < format.size() && format[i] == '*') {
                const auto& arg = take("*");
                if (arg.kind() != FormatArg::Kind::Signed && arg.kind() != FormatArg::Kind::Unsigned)
                    formatFault(format, "precision argument is not a number");
                // A negative value here leaves the precision out altogether, since only values
                // from 0 up are used below.
                precision = long(arg.kind() == FormatArg::Kind::Signed ? arg.signedValue() : int64_t(arg.unsignedValue()));
                ++i;
            } else {
                while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                    precision = precision * 10 + (format[i] - '0');
                    if (precision > 100000)
                        formatFault(format, "precision too large");
                    ++i;
                }
            }
        }
        // Length modifiers decide how wide an integer is, as in C.
        int longs = 0;
        bool shortInt = false, charInt = false;
        while (i < format.size() && std::string_view("hlqLzjt").find(format[i]) != std::string_view::npos) {
            char m = format[i++];
            if (m == 'l' || m == 'q' || m == 'z' || m == 'j' || m == 't' || m == 'L')
                longs += (m == 'q' ? 2 : 1);
            else if (m == 'h') {
                // The first "h" sets shortInt and the second one charInt as well, which tells "hh"
                // from "h".
                charInt = shortInt;
                shortInt = true;
            }
        }
        if (i >= format.size())
            formatFault(format, "incomplete conversion at the end");
        char conversion = format[i];
        // The spec is put together anew from the percent sign, flags, width and precision, in the
        // order C demands. A "*" has become its number by now, and the length modifiers are
        // dropped because the integer cases add their own.
        std::string spec = std::string(format.substr(specStart, 1)) + flags;
        if (width >= 0)
            spec += std::to_string(width);
        if (precision >= 0)
            spec += "." + std::to_string(precision);
        const char conversionName[2] = { conversion, 0 };
        bool leftAlign = flags.find('-') != std::string::npos;
        switch (conversion) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'c': {
            const auto& arg = take(conversionName);
            if (arg.kind() != FormatArg::Kind::Signed && arg.kind() != FormatArg::Kind::Unsigned)
                formatFault(format, std::string("%") + conversion + " needs an integer argument");
            uint64_t bits = arg.kind() == FormatArg::Kind::Signed ? uint64_t(arg.signedValue()) : arg.unsignedValue();
            std::string cspec = spec;
            if (conversion == 'c') {
                cspec += 'c';
                // Only the low byte is printed. A zero byte is kept too, because cformat goes by
                // the returned length and not by a terminator.
                out += cformat(cspec, int(static_cast<unsigned char>(bits)));
            } else if (conversion == 'd' || conversion == 'i') {
                // The value is cut to the size C would read and then widened again, so one 64-bit
                // conversion prints them all. 300 with "%hhd" keeps the low byte and prints 44.
                int64_t v = longs ? int64_t(bits)
                    : charInt     ? int64_t(int8_t(bits))
                    : shortInt    ? int64_t(int16_t(bits))
                                  : int64_t(int32_t(bits));
                cspec += PRId64;
                out += cformat(cspec, v);
            } else {
                // Cutting first matters for negative values: -1 with "%x" prints ffffffff, while
                // all 64 bits would print sixteen digits.
                uint64_t v = longs ? bits
                    : charInt      ? uint64_t(uint8_t(bits))
                    : shortInt     ? uint64_t(uint16_t(bits))
                                   : uint64_t(uint32_t(bits));
                cspec += conversion == 'u' ? PRIu64 : conversion == 'o' ? PRIo64 : conversion == 'x' ? PRIx64 : PRIX64;
                out += cformat(cspec, v);
            }
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            const auto& arg = take(conversionName);
            // Each branch sets this or throws, so it is never read unset. Integers are accepted
            // too: 3 with "%.1f" prints 3.0.
            double v;
            if (arg.kind() == FormatArg::Kind::Real)
                v = arg.realValue();
            else if (arg.kind() == FormatArg::Kind::Signed)
                v = double(arg.signedValue());
            else if (arg.kind() == FormatArg::Kind::Unsigned)
                v = double(arg.unsignedValue());
            else
                formatFault(format, std::string("%") + conversion + " needs a number argument");
            out += cformat(spec + conversion, v);
            break;
        }
        case 's':
        case '@': {
            const auto& arg = take(conversionName);
            std::string_view text;
            // Declared outside the switch because text may point into it until pad() has run.
            std::string number;
            switch (arg.kind()) {
            case FormatArg::Kind::Text:
            case FormatArg::Kind::Described:
                text = arg.text();
                break;
            case FormatArg::Kind::Signed:
            case FormatArg::Kind::Unsigned:
            case FormatArg::Kind::Real:
                if (conversion == 's')
                    formatFault(format, "%s needs a string argument");
                // "%@" of a number prints it as the platform's number object describes itself.
                number = arg.kind() == FormatArg::Kind::Signed ? Value(arg.signedValue()).description()
                    : arg.kind() == FormatArg::Kind::Unsigned  ? std::to_string(arg.unsignedValue())
                                                               : Value(arg.realValue()).description();
                text = number;
                break;
            case FormatArg::Kind::Pointer:
                formatFault(format, std::string("%") + conversion + " needs a string or object argument");
            }
            // Precision limits "%s" in bytes, so "%.3s" of "abcdef" gives "abc"; "%@" ignores it.
            if (precision >= 0 && conversion == 's' && size_t(precision) < text.size())
                text = text.substr(0, size_t(precision));
            // "%@" pads by the platform's UTF-16 length, "%s" by bytes, as C does.
            size_t length = conversion == '@' ? utf16Length(text) : text.size();
            pad(out, text, leftAlign, width < 0 ? 0 : size_t(width), length);
            break;
        }
        case 'p': {
            const auto& arg = take(conversionName);
            if (arg.kind() != FormatArg::Kind::Pointer)
                formatFault(format, "%p needs a pointer argument");
            char buf[64];
            std::snprintf(buf, sizeof buf, "%p", arg.pointer());
            pad(out, buf, leftAlign, width < 0 ? 0 : size_t(width), std::string_view(buf).size());
            break;
        }
        // Positional arguments end here as well: in "%1$@" the 1 is read as a width and "$" as the
        // conversion.
        default:
            formatFault(format, std::string("unknown conversion %") + conversion);
        }
    }
    return out;
}
