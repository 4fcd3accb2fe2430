/*
 * Finds which character encoding a web page's bytes are in and converts text between that encoding
 * and UTF-8. HTMLCharsetOfBytes tries the evidence in order: byte order mark, transport label,
 * meta declaration, the look of the bytes, then a fallback. Labels from outside are resolved
 * through one table to a canonical name, and HTMLDecodeBytes and HTMLEncodeText accept only such
 * names. ICU does the conversions, except that encodings with no converter in the table are
 * decoded by hand. The tables are only read once built, and converters are opened for each call.
 */
#include "Platform/Foundation/HTMLCharset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// One row of the encoding table. `name` is the canonical form the functions here return and
// compare; `labels` are the spellings that resolve to it, and must be lower-case because look-ups
// lower their key first.
struct Encoding {
    const char* name;
    const char* converter; // ICU's converter; nullptr where we decode by hand
    const char* labels;    // space separated
};

// The web's encodings and their labels.
constexpr Encoding encodings[] = {
    { "utf-8", "UTF-8", "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8" },
    { "ibm866", "ibm-866", "866 cp866 csibm866 ibm866" },
    { "iso-8859-2", "ISO-8859-2", "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2" },
    { "iso-8859-3", "ISO-8859-3", "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3" },
    { "iso-8859-4", "ISO-8859-4", "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4" },
    { "iso-8859-5", "ISO-8859-5", "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988" },
    { "iso-8859-6", "ISO-8859-6",
        "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e iso-8859-6-i iso-ir-127 "
        "iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987" },
    { "iso-8859-7", "ISO-8859-7",
        "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 iso_8859-7 iso_8859-7:1987 "
        "sun_eu_greek" },
    { "iso-8859-8", "ISO-8859-8",
        "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 iso_8859-8 iso_8859-8:1988 visual" },
    { "iso-8859-8-i", "ISO-8859-8", "csiso88598i iso-8859-8-i logical" },
    { "iso-8859-10", "ISO-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6" },
    { "iso-8859-13", "ISO-8859-13", "iso-8859-13 iso8859-13 iso885913" },
    { "iso-8859-14", "ISO-8859-14", "iso-8859-14 iso8859-14 iso885914" },
    { "iso-8859-15", "ISO-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9" },
    { "iso-8859-16", "ISO-8859-16", "iso-8859-16" },
    { "koi8-r", "KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r" },
    { "koi8-u", "KOI8-U", "koi8-ru koi8-u" },
    { "macintosh", "macintosh", "csmacintosh mac macintosh x-mac-roman" },
    { "windows-874", "windows-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874" },
    { "windows-1250", "windows-1250", "cp1250 windows-1250 x-cp1250" },
    { "windows-1251", "windows-1251", "cp1251 windows-1251 x-cp1251" },
    { "windows-1252", nullptr,
        "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 iso88591 iso_8859-1 "
        "iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252" },
    { "windows-1253", "windows-1253", "cp1253 windows-1253 x-cp1253" },
    { "windows-1254", "windows-1254",
        "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 latin5 windows-1254 x-cp1254" },
    { "windows-1255", "windows-1255", "cp1255 windows-1255 x-cp1255" },
    { "windows-1256", "windows-1256", "cp1256 windows-1256 x-cp1256" },
    { "windows-1257", "windows-1257", "cp1257 windows-1257 x-cp1257" },
    { "windows-1258", "windows-1258", "cp1258 windows-1258 x-cp1258" },
    { "x-mac-cyrillic", "x-mac-cyrillic", "x-mac-cyrillic x-mac-ukrainian" },
    // GBK text is read by the GB18030 decoder, its superset; written as GBK.
    { "gbk", "GBK", "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk" },
    { "gb18030", "GB18030", "gb18030" },
    { "big5", "Big5", "big5 big5-hkscs cn-big5 csbig5 x-x-big5" },
    { "euc-jp", "EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp" },
    { "iso-2022-jp", "ISO-2022-JP", "csiso2022jp iso-2022-jp" },
    { "shift_jis", "Shift_JIS", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis" },
    { "euc-kr", "windows-949", "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 windows-949" },
    // Encodings that could hide markup from a filter read as one replacement character.
    { "replacement", nullptr, "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement" },
    { "utf-16be", "UTF-16BE", "unicodefffe utf-16be" },
    { "utf-16le", "UTF-16LE", "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le" },
    { "x-user-defined", nullptr, "x-user-defined" },
};

// Maps each label to its row, built on first use; the pointers stay valid because the rows are
// static. Labels must be separated by one space: two in a row would add an empty label, and an
// empty transport label would then resolve to that encoding.
const std::map<std::string, const Encoding*>& labelTable()
{
    static const std::map<std::string, const Encoding*> table = [] {
        std::map<std::string, const Encoding*> out;
        for (const auto& e : encodings) {
            std::string labels = e.labels;
            size_t at = 0;
            while (at < labels.size()) {
                size_t space = labels.find(' ', at);
                if (space == std::string::npos)
                    space = labels.size();
                out.emplace(labels.substr(at, space - at), &e);
                at = space + 1;
            }
        }
        return out;
    }();
    return table;
}

// Exact match on the canonical name: "latin1" gives nullptr here, since labels go through
// HTMLEncodingForLabel first.
const Encoding* encodingNamed(const std::string& name)
{
    for (const auto& e : encodings)
        if (name == e.name)
            return &e;
    return nullptr;
}

bool isHTMLSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isASCIIAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// `prefix` must be lower-case, as only `text` is folded. `at` must not be past the end of `text`,
// or the unsigned subtraction wraps and the length check passes.
bool startsWithNoCase(std::string_view text, size_t at, std::string_view prefix)
{
    if (text.size() - at < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lowerASCII(text[at + i]) != prefix[i])
            return false;
    return true;
}

// The charset an attribute's content names ("text/html; charset=gbk"), as written.
std::optional<std::string> charsetInContent(std::string_view content)
{
    size_t at = 0;
    while (true) {
        size_t found = std::string_view::npos;
        for (size_t i = at; i + 7 <= content.size(); ++i)
            if (startsWithNoCase(content, i, "charset")) {
                found = i;
                break;
            }
        if (found == std::string_view::npos)
            return std::nullopt;
        at = found + 7;
        while (at < content.size() && isHTMLSpace(content[at]))
            ++at;
        // The word without an equals sign is no declaration; the search goes on behind it, so
        // "charset charset=gbk" still gives gbk.
        if (at >= content.size() || content[at] != '=')
            continue;
        ++at;
        while (at < content.size() && isHTMLSpace(content[at]))
            ++at;
        if (at >= content.size())
            return std::nullopt;
        char quote = content[at];
        if (quote == '"' || quote == '\'') {
            size_t end = content.find(quote, at + 1);
            if (end == std::string_view::npos)
                return std::nullopt;
            return std::string(content.substr(at + 1, end - at - 1));
        }
        size_t end = at;
        while (end < content.size() && !isHTMLSpace(content[end]) && content[end] != ';')
            ++end;
        return std::string(content.substr(at, end - at));
    }
}

// One attribute of a tag as the prescan reads it; false when the tag has no more.
bool nextAttribute(std::string_view b, size_t& at, std::string& name, std::string& value)
{
    // For charset="GBK" followed by '>', the first call gives charset and gbk, and the second
    // returns false. Names and values are lowered here, so callers compare with lower-case text.
    // `at` is left on the tag's closing '>' and not moved past it, so the next call still sees the
    // end.
    name.clear();
    value.clear();
    while (at < b.size() && (isHTMLSpace(b[at]) || b[at] == '/'))
        ++at;
    if (at >= b.size() || b[at] == '>')
        return false;
    bool equals = false;
    while (at < b.size()) {
        char c = b[at];
        if (c == '=' && !name.empty()) {
            ++at;
            equals = true;
            break;
        }
        if (isHTMLSpace(c))
            break;
        if (c == '/' || c == '>')
            return true;
        name += lowerASCII(c);
        ++at;
    }
    // The name ended at a space, but an equals sign may still follow, as in "charset = gbk".
    // Without one the value is empty and `at` already stands on the next attribute.
    if (!equals) {
        while (at < b.size() && isHTMLSpace(b[at]))
            ++at;
        if (at >= b.size() || b[at] != '=')
            return true;
        ++at;
    }
    while (at < b.size() && isHTMLSpace(b[at]))
        ++at;
    if (at >= b.size())
        return true;
    if (b[at] == '"' || b[at] == '\'') {
        char quote = b[at++];
        while (at < b.size() && b[at] != quote)
            value += lowerASCII(b[at++]);
        if (at < b.size())
            ++at;
        return true;
    }
    if (b[at] == '>')
        return true;
    while (at < b.size() && !isHTMLSpace(b[at]) && b[at] != '>')
        value += lowerASCII(b[at++]);
    return true;
}

// A valid UTF-8 sequence's length at `at`, or 0.
size_t utf8SequenceAt(std::string_view b, size_t at)
{
    auto c = static_cast<unsigned char>(b[at]);
    size_t length;
    // The second byte's range is narrower after four lead bytes: from 0xA0 after 0xE0 and from
    // 0x90 after 0xF0 to refuse overlong forms, up to 0x9F after 0xED to refuse surrogates, up to
    // 0x8F after 0xF4 to stay within U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (b.size() - at < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        auto t = static_cast<unsigned char>(b[at + i]);
        if (t < (i == 1 ? low : 0x80) || t > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

// Weighs valid multi-byte sequences against stray bytes and accepts one bad byte for every four
// good sequences, so a little damage does not change the verdict: 8 good and 2 bad pass, 7 and 2
// do not. Plain ASCII has no good sequence and gives false, which leaves the choice to the
// fallback.
bool looksLikeUTF8(std::string_view b)
{
    size_t good = 0, bad = 0;
    for (size_t at = 0; at < b.size();) {
        if (static_cast<unsigned char>(b[at]) < 0x80) {
            ++at;
        } else if (size_t length = utf8SequenceAt(b, at)) {
            ++good;
            at += length;
        } else {
            ++bad;
            ++at;
        }
    }
    return good > 0 && bad * 4 <= good;
}

// Splits the code point into six-bit groups behind a lead byte: U+20AC becomes E2 82 AC. The value
// is not checked, so it must not be a surrogate or above U+10FFFF.
void appendUTF8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// windows-1252 as the web reads it: every byte is a character (the five the code page leaves
// out are the C1 controls of the same numbers).
constexpr uint16_t windows1252High[32] = { 0x20AC, 0x81, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D, 0x017D, 0x8F, 0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161,
    0x203A, 0x0153, 0x9D, 0x017E, 0x0178 };

// Called by ICU for input it cannot convert; writes one U+FFFD in its place. Reasons above
// UCNV_IRREGULAR are reset, close and clone notices with no bytes to replace. ICU hands the error
// in through `status`, and leaving it set would stop the conversion.
void replaceInvalid(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason, UErrorCode* status)
{
    if (reason > UCNV_IRREGULAR)
        return;
    *status = U_ZERO_ERROR;
    const UChar replacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// All of `input` from one converter's encoding into the other's, in a buffer grown as needed.
std::optional<std::string> convertAll(UConverter& to, UConverter& from, std::string_view input, size_t sizeHint)
{
    std::string out(sizeHint, '\0');
    // Each round starts over: the pointers are set back and the first `true` resets both
    // converters. `sizeHint` must not be 0, as doubling would never grow it; the callers add 16.
    // Encoding 20 Chinese characters of 3 bytes each for windows-1252 starts with 136 bytes, needs
    // 160 as eight-character references, and fits after one doubling to 272.
    while (true) {
        char* target = out.data();
        const char* source = input.data();
        UErrorCode status = U_ZERO_ERROR;
        // The null pivot arguments make ICU use its own buffer, which it allows only when the
        // whole input comes in one call; the second `true` says so.
        ucnv_convertEx(&to, &from, &target, out.data() + out.size(), &source, source + input.size(), nullptr, nullptr, nullptr,
            nullptr, true, true, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(out.size() * 2);
            continue;
        }
        if (U_FAILURE(status))
            return std::nullopt;
        out.resize(static_cast<size_t>(target - out.data()));
        return out;
    }
}

// A null name would open ICU's default converter instead of failing, so callers must deal with
// rows that have no converter first.
Converter openConverter(const char* name)
{
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name, &status));
    return U_SUCCESS(status) ? std::move(converter) : nullptr;
}

} // namespace

// Trims HTML white space and lowers the rest before the look-up, so " Latin1 " gives windows-1252.
// Unknown and empty labels give nullopt, which lets HTMLCharsetOfBytes go on to the next evidence.
std::optional<std::string> HTMLEncodingForLabel(std::string_view label)
{
    size_t begin = 0, end = label.size();
    while (begin < end && (isHTMLSpace(label[begin])))
        ++begin;
    while (end > begin && isHTMLSpace(label[end - 1]))
        --end;
    std::string key;
    for (size_t i = begin; i < end; ++i)
        key += lowerASCII(label[i]);
    auto found = labelTable().find(key);
    if (found == labelTable().end())
        return std::nullopt;
    return std::string(found->second->name);
}

// Returns the label as written, unresolved, or an empty string when there is none: text/html;
// Charset="GBK" gives GBK. The first charset parameter wins.
std::string HTMLCharsetLabelOfContentType(std::string_view contentType)
{
    size_t semicolon = contentType.find(';');
    if (semicolon == std::string_view::npos)
        return {};
    std::string_view parameters = contentType.substr(semicolon + 1);
    size_t at = 0;
    while (at < parameters.size()) {
        size_t next = parameters.find(';', at);
        std::string_view parameter = parameters.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
        size_t b = 0;
        while (b < parameter.size() && isHTMLSpace(parameter[b]))
            ++b;
        if (startsWithNoCase(parameter, b, "charset")) {
            size_t e = b + 7;
            while (e < parameter.size() && isHTMLSpace(parameter[e]))
                ++e;
            if (e < parameter.size() && parameter[e] == '=') {
                std::string value(parameter.substr(e + 1));
                while (!value.empty() && isHTMLSpace(value.front()))
                    value.erase(0, 1);
                while (!value.empty() && isHTMLSpace(value.back()))
                    value.pop_back();
                // Only a matching pair of quotes is removed; the size check keeps a lone quote
                // from counting as both.
                if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                    value = value.substr(1, value.size() - 2);
                return value;
            }
        }
        if (next == std::string_view::npos)
            break;
        at = next + 1;
    }
    return {};
}

namespace {

// Walks the markup and returns the first usable meta declaration. Comments and other tags are
// stepped over whole, so a meta tag written inside a comment or a quoted attribute value is not
// taken for a real one.
std::optional<std::string> prescan(std::string_view b)
{
    size_t at = 0;
    std::string name, value;
    while (at < b.size()) {
        if (b.compare(at, 4, "<!--") == 0) {
            size_t end = b.find("-->", at + 2);
            if (end == std::string_view::npos)
                return std::nullopt;
            at = end + 3;
            continue;
        }
        if (startsWithNoCase(b, at, "<meta") && at + 5 < b.size() && (isHTMLSpace(b[at + 5]) || b[at + 5] == '/')) {
            // Skips the tag name and the character behind it; the check above has ruled out longer
            // names that begin the same way.
            at += 6;
            std::vector<std::string> seen;
            bool gotPragma = false;
            // Unset while nothing has named an encoding, true when it came from `content` and
            // counts only beside http-equiv="content-type", false once a `charset` attribute was
            // read, which stands alone. The decision waits for the end of the tag because
            // http-equiv may come after content.
            std::optional<bool> needPragma;
            std::optional<std::string> charset;
            while (nextAttribute(b, at, name, value)) {
                if (std::find(seen.begin(), seen.end(), name) != seen.end())
                    continue;
                seen.push_back(name);
                if (name == "http-equiv") {
                    if (value == "content-type")
                        gotPragma = true;
                } else if (name == "content") {
                    if (!charset) {
                        if (auto label = charsetInContent(value); label) {
                            if (auto encoding = HTMLEncodingForLabel(*label)) {
                                charset = *encoding;
                                needPragma = true;
                            }
                        }
                    }
                } else if (name == "charset") {
                    charset = HTMLEncodingForLabel(value);
                    needPragma = false;
                }
            }
            if (!needPragma || (*needPragma && !gotPragma) || !charset)
                continue;
            // The tag was just read as single ASCII bytes, so the page cannot be in UTF-16,
            // whatever it claims.
            if (*charset == "utf-16be" || *charset == "utf-16le")
                return std::string("utf-8");
            if (*charset == "x-user-defined")
                return std::string("windows-1252");
            return charset;
        }
        if ((b[at] == '<' && at + 1 < b.size() && isASCIIAlpha(b[at + 1]))
            || (b.compare(at, 2, "</") == 0 && at + 2 < b.size() && isASCIIAlpha(b[at + 2]))) {
            while (at < b.size() && !isHTMLSpace(b[at]) && b[at] != '>')
                ++at;
            // Reads the attributes only to find the tag's real end: a '>' inside a quoted value
            // does not close it.
            while (nextAttribute(b, at, name, value)) { }
            continue;
        }
        if (b.compare(at, 2, "<!") == 0 || b.compare(at, 2, "</") == 0 || b.compare(at, 2, "<?") == 0) {
            size_t end = b.find('>', at + 2);
            if (end == std::string_view::npos)
                return std::nullopt;
            at = end + 1;
            continue;
        }
        ++at;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> HTMLEncodingFromMetaPrescan(std::string_view bytes)
{
    if (auto found = prescan(bytes.substr(0, std::min<size_t>(bytes.size(), 1024))))
        return found;
    // A declaration later in the head is still the page's: a browser reading it changes to it.
    size_t body = std::string_view::npos;
    for (size_t i = 0; i + 5 <= bytes.size(); ++i)
        if (startsWithNoCase(bytes, i, "<body")) {
            body = i;
            break;
        }
    // With the body at byte 1024 or sooner, the first pass has already covered the head.
    if (body != std::string_view::npos && body > 1024)
        return prescan(bytes.substr(0, body));
    return std::nullopt;
}

// An unknown label at one step does not end the search; the next step is tried. The third value is
// the length of the byte order mark, which is reported but not removed here, and 0 when the
// encoding was found another way.
HTMLCharset HTMLCharsetOfBytes(std::string_view bytes, std::string_view transportLabel, const std::string& fallbackEncoding, bool readMeta)
{
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return { "utf-8", HTMLCharsetSource::ByteOrderMark, 3 };
    if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFE\xFF") == 0)
        return { "utf-16be", HTMLCharsetSource::ByteOrderMark, 2 };
    if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0)
        return { "utf-16le", HTMLCharsetSource::ByteOrderMark, 2 };
    if (auto encoding = HTMLEncodingForLabel(transportLabel))
        return { *encoding, HTMLCharsetSource::Transport, 0 };
    if (auto encoding = readMeta ? HTMLEncodingFromMetaPrescan(bytes) : std::nullopt)
        return { *encoding, HTMLCharsetSource::Meta, 0 };
    if (looksLikeUTF8(bytes))
        return { "utf-8", HTMLCharsetSource::Sniffed, 0 };
    // The fallback may be any label; an unknown one ends as windows-1252, so the result names a
    // row of the table in every case.
    return { HTMLEncodingForLabel(fallbackEncoding).value_or("windows-1252"), HTMLCharsetSource::Fallback, 0 };
}

// Lowers the identifier and turns '-' into '_' so that both spellings match: zh-Hant-HK becomes
// zh_hant_hk and gives big5, while zh_CN gives gbk. Other languages go by the map, and one not in
// it gives windows-1252.
std::string HTMLFallbackEncodingForLocale(const std::string& localeIdentifier)
{
    std::string id;
    for (char c : localeIdentifier)
        id += c == '-' ? '_' : lowerASCII(c);
    auto language = id.substr(0, id.find('_'));
    if (language == "zh") {
        bool traditional = id.find("hant") != std::string::npos || id.find("_tw") != std::string::npos
            || id.find("_hk") != std::string::npos || id.find("_mo") != std::string::npos;
        return traditional ? "big5" : "gbk";
    }
    static const std::map<std::string, std::string> byLanguage = { { "ja", "shift_jis" }, { "ko", "euc-kr" }, { "ru", "windows-1251" },
        { "uk", "windows-1251" }, { "bg", "windows-1251" }, { "be", "windows-1251" }, { "sr", "windows-1251" }, { "mk", "windows-1251" },
        { "el", "iso-8859-7" }, { "he", "windows-1255" }, { "ar", "windows-1256" }, { "fa", "windows-1256" }, { "th", "windows-874" },
        { "tr", "windows-1254" }, { "vi", "windows-1258" }, { "cs", "windows-1250" }, { "pl", "iso-8859-2" }, { "hu", "iso-8859-2" },
        { "lt", "windows-1257" }, { "lv", "iso-8859-13" } };
    auto found = byLanguage.find(language);
    return found == byLanguage.end() ? "windows-1252" : found->second;
}

// Gives nullopt for a name that is not canonical or when ICU fails. Invalid bytes alone do not
// fail the call: they come out as U+FFFD, and the two single-byte encodings decoded by hand have a
// character for each byte.
std::optional<std::string> HTMLDecodeBytes(std::string_view bytes, const std::string& encoding)
{
    const Encoding* e = encodingNamed(encoding);
    if (!e)
        return std::nullopt;
    std::string out;
    if (encoding == "replacement") {
        if (!bytes.empty())
            appendUTF8(out, 0xFFFD);
        return out;
    }
    // After this block no encoding with a null converter is left, so the openConverter call below
    // gets a real name.
    if (encoding == "windows-1252" || encoding == "x-user-defined") {
        out.reserve(bytes.size() + bytes.size() / 4);
        // Byte 0x80 becomes U+F780 in x-user-defined and U+20AC in windows-1252. From 0xA0 up,
        // windows-1252 bytes equal their code points: 0xE9 is U+00E9.
        for (unsigned char c : bytes) {
            if (c < 0x80)
                out += static_cast<char>(c);
            else if (encoding == "x-user-defined")
                appendUTF8(out, 0xF780 + (c - 0x80));
            else
                appendUTF8(out, c < 0xA0 ? windows1252High[c - 0x80] : c);
        }
        return out;
    }
    // GBK is read with its superset's decoder.
    auto from = openConverter(encoding == "gbk" ? "GB18030" : e->converter);
    auto to = openConverter("UTF-8");
    if (!from || !to)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(from.get(), replaceInvalid, nullptr, nullptr, nullptr, &status);
    return U_SUCCESS(status) ? convertAll(*to, *from, bytes, bytes.size() * 3 + 16) : std::nullopt;
}

std::optional<std::string> HTMLEncodeText(std::string_view utf8, const std::string& encoding)
{
    const Encoding* e = encodingNamed(encoding);
    if (!e)
        return std::nullopt;
    // Text is written in UTF-8 where the read encoding has no writer of its own.
    if (encoding == "utf-8" || encoding == "replacement" || encoding == "x-user-defined")
        return std::string(utf8);
    auto from = openConverter("UTF-8");
    // Of the rows with a null converter only windows-1252 gets this far, so the substitute name
    // fits.
    auto to = openConverter(e->converter ? e->converter : "windows-1252");
    if (!from || !to)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // A character the encoding lacks is written as a decimal character reference instead of being
    // lost: U+20AC has no place in iso-8859-2 and becomes the reference for 8364.
    ucnv_setFromUCallBack(to.get(), UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_XML_DEC, nullptr, nullptr, &status);
    return U_SUCCESS(status) ? convertAll(*to, *from, utf8, utf8.size() * 2 + 16) : std::nullopt;
}

// Gives the same marks HTMLCharsetOfBytes recognises. Other encodings get an empty string, so the
// result can be put before encoded text without a check.
std::string HTMLByteOrderMark(const std::string& encoding)
{
    if (encoding == "utf-8")
        return "\xEF\xBB\xBF";
    if (encoding == "utf-16be")
        return "\xFE\xFF";
    if (encoding == "utf-16le")
        return "\xFF\xFE";
    return {};
}
