#include "Libraries/Regex/RXUTF16.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Decodes one code point at p (p < end); returns the bytes it took. Malformed input takes its
// maximal invalid subpart (a lead byte and the continuation bytes that could still have
// completed it) as one U+FFFD: the platform's strings read it so, and positions must agree.
inline size_t decode(const unsigned char* p, const unsigned char* end, char32_t& cp)
{
    int32_t taken = 0;
    const int32_t length = int32_t(std::min<ptrdiff_t>(end - p, 4));
    UChar32 c;
    U8_NEXT(p, taken, length, c);
    cp = c < 0 ? 0xFFFD : char32_t(c);
    return size_t(taken);
}

inline const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Most subjects are mostly ASCII: take eight such bytes at a time while they last.
constexpr uint64_t kHighBits = 0x8080808080808080ull;

inline uint64_t load8(const unsigned char* p)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

} // namespace

size_t rx_utf16Length(std::string_view text)
{
    const unsigned char* p = bytes(text);
    const unsigned char* end = p + text.size();
    size_t length = 0;
    while (p < end) {
        if (end - p >= 8 && (load8(p) & kHighBits) == 0) {
            p += 8, length += 8;
            continue;
        }
        if (*p < 0x80) {
            ++p, ++length;
            continue;
        }
        char32_t cp;
        p += decode(p, end, cp);
        length += cp > 0xFFFF ? 2 : 1;
    }
    return length;
}

size_t rx_utf8ToUTF16(std::string_view text, UChar* out)
{
    const unsigned char* p = bytes(text);
    const unsigned char* end = p + text.size();
    UChar* start = out;
    while (p < end) {
        if (end - p >= 8 && (load8(p) & kHighBits) == 0) {
            for (int i = 0; i < 8; ++i)
                out[i] = p[i];
            p += 8, out += 8;
            continue;
        }
        if (*p < 0x80) {
            *out++ = *p++;
            continue;
        }
        char32_t cp;
        p += decode(p, end, cp);
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            *out++ = UChar(0xD800 + (cp >> 10));
            *out++ = UChar(0xDC00 + (cp & 0x3FF));
        } else {
            *out++ = UChar(cp);
        }
    }
    return size_t(out - start);
}

void rx_appendUTF8(std::string& out, const UChar* units, size_t count)
{
    size_t i = 0;
    while (i < count) {
        char32_t cp = units[i++];
        if (cp < 0x80) {
            out.push_back(char(cp));
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF && i < count && units[i] >= 0xDC00 && units[i] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i++] - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        }
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

size_t rx_utf8OffsetForUTF16Index(std::string_view text, size_t index)
{
    const unsigned char* start = bytes(text);
    const unsigned char* p = start;
    const unsigned char* end = p + text.size();
    size_t units = 0;
    while (p < end && units < index) {
        char32_t cp;
        size_t taken = decode(p, end, cp);
        size_t width = cp > 0xFFFF ? 2 : 1;
        if (units + width > index)
            break; // inside a surrogate pair
        p += taken;
        units += width;
    }
    return size_t(p - start);
}

NSRange rx_wholeCharacterRange(std::string_view text, NSRange range)
{
    if (range.location == NSNotFound)
        return range;
    // "To the end" ranges (length SIZE_MAX) have only a start to look at.
    const bool toEnd = range.length > SIZE_MAX - range.location;
    size_t location = range.location;
    size_t stop = toEnd ? range.location + 1 : range.location + range.length;
    const unsigned char* p = bytes(text);
    const unsigned char* end = p + text.size();
    size_t units = 0;
    while (p < end && units < stop) {
        char32_t cp;
        p += decode(p, end, cp);
        if (cp > 0xFFFF) {
            if (location == units + 1)
                location = units;
            if (stop == units + 1 && !toEnd)
                stop = units + 2;
            units += 2;
        } else {
            units += 1;
        }
    }
    if (toEnd)
        return { location, range.length };
    if (units < stop)
        return range; // past the end: the caller's range check reports it
    return { location, stop - location };
}
