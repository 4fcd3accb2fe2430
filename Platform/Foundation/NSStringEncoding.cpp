/*
 * Maps charset names to the platform's encoding numbers and back, converts bytes between those
 * encodings and UTF-8, and looks up MIME types by file extension. The encoding functions share one
 * constant table that pairs each number with an ICU converter name. A charset name is matched by
 * comparing ICU's canonical names, while a conversion goes from the number to the converter name
 * and then through a pair of ICU converters. Converters are opened and closed within a single
 * call, so no conversion state outlives it. Unknown input and failed conversions come back as
 * nullopt.
 */
#include "Platform/Foundation/NSStringEncoding.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <map>
#include <memory>

namespace {

struct Entry {
    NSStringEncoding number;
    const char* icuName;
};

// The platform's numbers, with the ICU converter of each.
constexpr Entry encodings[] = {
    { 1, "US-ASCII" }, { 3, "EUC-JP" }, { 4, "UTF-8" }, { 5, "ISO-8859-1" }, { 8, "Shift_JIS" },
    { 9, "ISO-8859-2" }, { 10, "UTF-16" }, { 11, "windows-1251" }, { 12, "windows-1252" },
    { 13, "windows-1253" }, { 14, "windows-1254" }, { 15, "windows-1250" }, { 21, "ISO-2022-JP" },
    { 30, "macintosh" }, { 0x90000100, "UTF-16BE" }, { 0x94000100, "UTF-16LE" }, { 0x8c000100, "UTF-32" },
    { 0x98000100, "UTF-32BE" }, { 0x9c000100, "UTF-32LE" }, { 0x80000632, "GB18030" }, { 0x80000631, "GBK" },
    { 0x80000930, "EUC-KR" }, { 0x80000a03, "Big5" }, { 0x80000a01, "KOI8-R" },
};

// Opening a converter lets ICU resolve aliases, so two spellings of one charset give equal
// strings: "latin1" and "ISO-8859-1" match. An empty result means ICU could not open the name.
std::string canonical(const char* name)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &status);
    if (U_FAILURE(status) || !converter)
        return {};
    // The name belongs to the converter, so it is copied before the close.
    std::string result = ucnv_getName(converter, &status);
    ucnv_close(converter);
    return U_SUCCESS(status) ? result : std::string();
}

const char* icuNameFor(NSStringEncoding encoding)
{
    for (auto& e : encodings)
        if (e.number == encoding)
            return e.icuName;
    return nullptr;
}

} // namespace

std::optional<NSStringEncoding> encodingForIANACharsetName(const std::string& name)
{
    std::string trimmed = name;
    // If the name is only blanks and quotes, the search gives npos and the erase empties the
    // string, which the check below turns into nullopt.
    trimmed.erase(0, trimmed.find_first_not_of(" \t\"'"));
    while (!trimmed.empty() && std::strchr(" \t\"'", trimmed.back()))
        trimmed.pop_back();
    if (trimmed.empty())
        return std::nullopt;
    // The table has no GB2312 row, so this comes before the lookup. The number is the GB18030
    // row's, so IANACharsetNameForEncoding turns it back into "gb18030".
    if (::strcasecmp(trimmed.c_str(), "gb2312") == 0)
        return 0x80000632; // served as its superset
    std::string wanted = canonical(trimmed.c_str());
    if (wanted.empty())
        return std::nullopt;
    // Rows are canonicalized too, since the table's spelling need not be ICU's own. The first
    // matching row wins.
    for (auto& e : encodings)
        if (canonical(e.icuName) == wanted)
            return e.number;
    return std::nullopt;
}

std::optional<std::string> stringFromDataWithEncoding(const Data& data, NSStringEncoding encoding)
{
    const char* icuName = icuNameFor(encoding);
    if (!icuName)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* from = ucnv_open(icuName, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    // By default ICU replaces malformed bytes with a substitute character and reports success;
    // stopping makes them an error.
    ucnv_setToUCallBack(from, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    UConverter* to = ucnv_open("UTF-8", &status);
    // Room for four output bytes per input byte: the single windows-1252 byte 0x80 becomes the
    // three UTF-8 bytes of the euro sign, in a buffer of 20. Running out of room would be an ICU
    // failure, hence nullopt.
    std::string out(data.length() * 4 + 16, '\0');
    char* target = out.data();
    const char* source = reinterpret_cast<const char*>(data.bytes());
    // The null pivot arguments make ICU use its own UTF-16 buffer, which requires the flush flag
    // to be true. Flushing also makes a character cut off at the end an error. ICU calls do
    // nothing once status holds a failure, so the one check after closing covers the earlier
    // steps.
    ucnv_convertEx(to, from, &target, out.data() + out.size(), &source, source + data.length(), nullptr, nullptr,
        nullptr, nullptr, true, true, &status);
    ucnv_close(from);
    ucnv_close(to);
    if (U_FAILURE(status))
        return std::nullopt;
    // The conversion leaves target just past the last byte written, so the difference is the real
    // length.
    out.resize(static_cast<size_t>(target - out.data()));
    return out;
}

std::optional<Data> dataFromStringWithEncoding(const std::string& text, NSStringEncoding encoding)
{
    // UTF-8 needs no converter; the text's bytes are handed on as they are.
    if (encoding == NSUTF8StringEncodingValue)
        return Data::fromString(text);
    const char* icuName = icuNameFor(encoding);
    if (!icuName)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* from = ucnv_open("UTF-8", &status);
    UConverter* to = ucnv_open(icuName, &status);
    if (U_SUCCESS(status)) {
        // A character the encoding cannot hold fails the conversion instead of becoming "?".
        ucnv_setFromUCallBack(to, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ucnv_setToUCallBack(from, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    }
    // UTF-32 is the widest case: "A" becomes four bytes plus a four-byte byte order mark, which
    // the extra 16 covers.
    std::string out(text.size() * 4 + 16, '\0');
    char* target = out.data();
    const char* source = text.data();
    if (U_SUCCESS(status))
        ucnv_convertEx(to, from, &target, out.data() + out.size(), &source, source + text.size(), nullptr, nullptr,
            nullptr, nullptr, true, true, &status);
    // Either open may have failed and left a null pointer, so each converter is closed on its own.
    if (from)
        ucnv_close(from);
    if (to)
        ucnv_close(to);
    if (U_FAILURE(status))
        return std::nullopt;
    out.resize(static_cast<size_t>(target - out.data()));
    return Data::fromString(out);
}

std::optional<std::string> IANACharsetNameForEncoding(NSStringEncoding encoding)
{
    const char* icuName = icuNameFor(encoding);
    if (!icuName)
        return std::nullopt;
    std::string name = icuName;
    // Taking unsigned char keeps negative values away from tolower, where they are undefined.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
}

std::optional<std::string> mimeTypeForPathExtension(const std::string& extension)
{
    // Built once on the first call and only read afterwards. Keys are lower case without a dot, so
    // "PNG" is found after lowering but ".png" is not.
    static const std::map<std::string, std::string> table = {
        { "html", "text/html" }, { "htm", "text/html" }, { "txt", "text/plain" }, { "text", "text/plain" },
        { "css", "text/css" }, { "csv", "text/csv" }, { "xml", "text/xml" }, { "js", "application/javascript" },
        { "json", "application/json" }, { "pdf", "application/pdf" }, { "zip", "application/zip" },
        { "gz", "application/x-gzip" }, { "tar", "application/x-tar" }, { "rtf", "text/rtf" },
        { "png", "image/png" }, { "jpg", "image/jpeg" }, { "jpeg", "image/jpeg" }, { "gif", "image/gif" },
        { "webp", "image/webp" }, { "bmp", "image/bmp" }, { "tif", "image/tiff" }, { "tiff", "image/tiff" },
        { "ico", "image/vnd.microsoft.icon" }, { "svg", "image/svg+xml" }, { "mp3", "audio/mpeg" },
        { "m4a", "audio/mp4" }, { "wav", "audio/wav" }, { "aac", "audio/aac" }, { "mp4", "video/mp4" },
        { "m4v", "video/x-m4v" }, { "mov", "video/quicktime" }, { "plist", "application/x-plist" },
        { "doc", "application/msword" }, { "xls", "application/vnd.ms-excel" },
        { "ppt", "application/vnd.ms-powerpoint" }, { "rss", "application/rss+xml" },
        { "atom", "application/atom+xml" }, { "bin", "application/octet-stream" },
        { "pac", "application/x-ns-proxy-autoconfig" }, { "crt", "application/x-x509-ca-cert" },
        { "cer", "application/pkix-cert" }, { "p12", "application/x-pkcs12" },
    };
    std::string key = extension;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = table.find(key);
    if (it == table.end())
        return std::nullopt;
    return it->second;
}
