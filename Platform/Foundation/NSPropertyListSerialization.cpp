#include "Platform/Foundation/NSPropertyListSerialization.h"

#include "Platform/Foundation/PlistNode.h"

#include <unicode/utf8.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace {

// Deeper trees are refused rather than risking the stack.
constexpr int kMaxDepth = 512;
constexpr const char* kUnwritableString
    = "A string with a NUL character or malformed UTF-8 cannot be written";

Error withReason(long code, const std::string& reason)
{
    Value info;
    info.set("NSDebugDescription", reason);
    info.set(NSLocalizedDescriptionKey,
        code == NSPropertyListReadCorruptError
            ? "The data couldn't be read because it isn't in the correct format."
            : "The data couldn't be written because it isn't in the correct format.");
    return Error(NSCocoaErrorDomain, code, std::move(info));
}

// libplist keeps a date as a double but hands it in and out only as 32-bit seconds, which
// cannot hold a date before 1933 or after 2069. So every date passes through it as a stand-in:
// the i-th date becomes i seconds after 2001, and its real seconds since 2001 are kept here and
// put into (or taken from) the bytes around libplist.
using DateTable = std::vector<double>;

Result<PlistNode> toNode(const Value& value, int depth, DateTable& dates)
{
    if (depth > kMaxDepth)
        return plistWriteError("Nesting too deep for a property list");
    switch (value.kind()) {
    case Value::Kind::Missing:
    case Value::Kind::Null:
        return plistWriteError("Property lists cannot hold null");
    case Value::Kind::Boolean:
        return PlistNode(plist_new_bool(*value.boolean()));
    case Value::Kind::Integer:
        // libplist keeps integers unsigned; the bits of a negative value are written as the
        // platform writes them (eight bytes, two's complement).
        return PlistNode(plist_new_uint(static_cast<uint64_t>(*value.integer())));
    case Value::Kind::Real:
        return PlistNode(plist_new_real(*value.real()));
    case Value::Kind::String:
        if (!isPlistWritableString(*value.string()))
            return plistWriteError(kUnwritableString);
        return PlistNode(plist_new_string(value.string()->c_str()));
    case Value::Kind::Data:
        return PlistNode(
            plist_new_data(reinterpret_cast<const char*>(value.data()->bytes()), value.data()->length()));
    case Value::Kind::Date: {
        double seconds = value.date()->timeIntervalSinceReferenceDate();
        if (!std::isfinite(seconds))
            return plistWriteError("Date out of the range a property list holds");
        if (dates.size() >= size_t(std::numeric_limits<int32_t>::max()))
            return plistWriteError("Too many dates");
        dates.push_back(seconds);
        return PlistNode(plist_new_date(int32_t(dates.size() - 1), 0));
    }
    case Value::Kind::Array: {
        PlistNode array(plist_new_array());
        for (const auto& item : *value.array()) {
            auto node = toNode(item, depth + 1, dates);
            if (!node)
                return node.error();
            plist_array_append_item(array.get(), node->release());
        }
        return array;
    }
    case Value::Kind::Dictionary: {
        PlistNode dict(plist_new_dict());
        for (const auto& [key, item] : *value.dictionary()) {
            if (!isPlistWritableString(key))
                return plistWriteError(kUnwritableString);
            auto node = toNode(item, depth + 1, dates);
            if (!node)
                return node.error();
            plist_dict_set_item(dict.get(), key.c_str(), node->release());
        }
        return dict;
    }
    }
    return plistWriteError("Unknown value");
}

Result<Value> toValue(plist_t node, int depth, const DateTable& dates)
{
    if (!node)
        return plistReadError("Missing node");
    if (depth > kMaxDepth)
        return plistReadError("Nesting too deep");
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return Value(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return Value(std::string(text ? text : "", text ? length : 0));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return Value(Data(bytes, bytes ? length : 0));
    }
    case PLIST_DATE: {
        int32_t index = -1, microseconds = 0;
        plist_get_date_val(node, &index, &microseconds);
        if (index < 0 || size_t(index) >= dates.size() || microseconds != 0)
            return plistReadError("Unreadable date");
        return Value(Date { Date::referenceDateOffset + dates[size_t(index)] });
    }
    case PLIST_UID: {
        // As the platform's XML shows a keyed archive's references.
        uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        return Value::makeDictionary({ { "CF$UID", static_cast<int64_t>(uid) } });
    }
    case PLIST_ARRAY: {
        ValueArray items;
        uint32_t count = plist_array_get_size(node);
        items.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            auto item = toValue(plist_array_get_item(node, i), depth + 1, dates);
            if (!item)
                return item.error();
            items.push_back(std::move(*item));
        }
        return Value(std::move(items));
    }
    case PLIST_DICT: {
        ValueDictionary dict;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        if (!iter)
            return plistReadError("Unreadable dictionary");
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, &key, &item);
            if (!item) {
                free(key);
                break;
            }
            std::string name = key ? key : "";
            free(key);
            auto converted = toValue(item, depth + 1, dates);
            if (!converted) {
                free(iter);
                return converted.error();
            }
            dict.insert_or_assign(std::move(name), std::move(*converted));
        }
        free(iter);
        return Value(std::move(dict));
    }
    default:
        return plistReadError("Unknown node type");
    }
}

} // namespace

bool isPlistWritableString(std::string_view text)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    // Plain ASCII needs no decoding; only a NUL among it is refused.
    while (i < length && s[i] - 1u < 0x7Fu)
        ++i;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c <= 0)
            return false;
    }
    return true;
}

Error plistReadError(const std::string& reason)
{
    return withReason(NSPropertyListReadCorruptError, reason);
}
Error plistWriteError(const std::string& reason)
{
    return withReason(NSPropertyListWriteInvalidError, reason);
}

namespace {

// libplist can build a dictionary whose keys are not strings from a corrupt binary list, and
// asserts when such a key is read later; check every key once, without recursion, before use.
bool hasOnlyStringKeys(plist_t root)
{
    std::vector<plist_t> pending { root };
    while (!pending.empty()) {
        plist_t node = pending.back();
        pending.pop_back();
        switch (plist_get_node_type(node)) {
        case PLIST_ARRAY: {
            uint32_t count = plist_array_get_size(node);
            for (uint32_t i = 0; i < count; ++i)
                pending.push_back(plist_array_get_item(node, i));
            break;
        }
        case PLIST_DICT: {
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            if (!iter)
                return false;
            bool valid = true;
            for (;;) {
                plist_t item = nullptr;
                plist_dict_next_item(node, iter, nullptr, &item);
                if (!item)
                    break;
                plist_t key = plist_dict_item_get_key(item);
                if (!key || plist_get_node_type(key) != PLIST_KEY) {
                    valid = false;
                    break;
                }
                pending.push_back(item);
            }
            free(iter);
            if (!valid)
                return false;
            break;
        }
        case PLIST_KEY:
        case PLIST_NONE:
            return false;
        default:
            break;
        }
    }
    return true;
}

uint64_t readBigEndian(const uint8_t* p, size_t size)
{
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Calls `visit` with the offset of each object the binary list's offset table names inside the
// bytes, until it answers true; answers whether one did. A damaged trailer names none.
template <typename Visit> bool anyBinaryObject(const uint8_t* bytes, size_t length, Visit visit)
{
    if (length < 8 + 32)
        return false;
    const uint8_t* trailer = bytes + length - 32;
    size_t offsetSize = trailer[6];
    uint64_t objectCount = readBigEndian(trailer + 8, 8);
    uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize == 0 || offsetSize > 8 || tableOffset >= length
        || objectCount > (length - tableOffset) / offsetSize)
        return false;
    for (uint64_t i = 0; i < objectCount; ++i) {
        uint64_t offset = readBigEndian(bytes + tableOffset + i * offsetSize, offsetSize);
        if (offset < length && visit(size_t(offset)))
            return true;
    }
    return false;
}

// libplist asserts when it reads back a dictionary key holding a NUL character, so a binary
// list with a NUL in any string object is refused before it is parsed. Structural damage is
// left to libplist, which reports it.
bool hasNulInBinaryStrings(const uint8_t* bytes, size_t length)
{
    return anyBinaryObject(bytes, length, [&](size_t offset) {
        uint8_t marker = bytes[offset];
        uint8_t kind = marker >> 4;
        if (kind != 0x5 && kind != 0x6)
            return false;
        uint64_t count = marker & 0x0F;
        uint64_t start = offset + 1;
        if (count == 0x0F) {
            if (start >= length || (bytes[start] >> 4) != 0x1)
                return false;
            size_t intSize = size_t(1) << (bytes[start] & 0x0F);
            if (intSize > 8 || start + 1 + intSize > length)
                return false;
            count = readBigEndian(bytes + start + 1, intSize);
            start += 1 + intSize;
        }
        uint64_t unitSize = kind == 0x5 ? 1 : 2;
        if (count > (length - start) / unitSize)
            return false;
        for (uint64_t u = 0; u < count; ++u) {
            const uint8_t* unit = bytes + start + u * unitSize;
            if (unit[0] == 0 && (unitSize == 1 || unit[1] == 0))
                return true;
        }
        return false;
    });
}

constexpr int64_t kUnixSecondsAt2001 = 978307200;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (valid for every year a double
// of seconds reaches here).
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    auto yoe = unsigned(year - era * 400);
    unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& year, unsigned& month, unsigned& day)
{
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    auto doe = unsigned(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = int64_t(yoe) + era * 400 + (month <= 2);
}

// An XML date as the platform writes it: whole seconds, years 0001 to 9999.
std::optional<std::string> xmlDateText(double secondsSince2001)
{
    double whole = std::floor(secondsSince2001);
    // Beyond this no year has four digits; the check keeps the conversion to integer defined.
    if (!(std::fabs(whole) < 1e12))
        return std::nullopt;
    int64_t unix = int64_t(whole) + kUnixSecondsAt2001;
    int64_t days = (unix >= 0 ? unix : unix - 86399) / 86400;
    int64_t inDay = unix - days * 86400;
    int64_t year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    if (year < 1 || year > 9999)
        return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(year), month, day,
        int(inDay / 3600), int(inDay / 60 % 60), int(inDay % 60));
    return std::string(text);
}

// Reads an XML date: four digits of year, then optionally month, day, hour, minute and second,
// ending in "Z" (the forms the platform and other writers use). Seconds since 2001.
std::optional<double> parseXMLDate(std::string_view text)
{
    while (!text.empty() && std::strchr(" \t\r\n", text.front()))
        text.remove_prefix(1);
    while (!text.empty() && std::strchr(" \t\r\n", text.back()))
        text.remove_suffix(1);
    size_t at = 0;
    auto digits = [&](size_t count, int& out) {
        if (at + count > text.size())
            return false;
        out = 0;
        for (size_t i = 0; i < count; ++i) {
            char c = text[at + i];
            if (c < '0' || c > '9')
                return false;
            out = out * 10 + (c - '0');
        }
        at += count;
        return true;
    };
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    if (!digits(4, year))
        return std::nullopt;
    // Each further field is introduced by its separator; the text ends at "Z".
    const char separators[] = { '-', '-', 'T', ':', ':' };
    int* fields[] = { &month, &day, &hour, &minute, &second };
    for (size_t f = 0; f < 5 && at < text.size() && text[at] == separators[f]; ++f) {
        ++at;
        if (!digits(2, *fields[f]))
            return std::nullopt;
    }
    if (at + 1 != text.size() || text[at] != 'Z')
        return std::nullopt;
    static const unsigned monthDays[] = { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || unsigned(day) > monthDays[month - 1]
        || (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    int64_t unix
        = daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second;
    return double(unix - kUnixSecondsAt2001);
}

double readBigEndianDouble(const uint8_t* p)
{
    uint64_t bits = readBigEndian(p, 8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void writeBigEndianDouble(uint8_t* p, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 7; i >= 0; --i, bits >>= 8)
        p[i] = uint8_t(bits);
}

// Calls `visit(offset)` for every date object (marker 0x33, eight bytes of a big-endian double)
// that a binary list's offset table names and that lies whole inside the bytes.
template <typename Visit> void forEachBinaryDate(const uint8_t* bytes, size_t length, Visit visit)
{
    anyBinaryObject(bytes, length, [&](size_t offset) {
        if (length - offset >= 9 && bytes[offset] == 0x33)
            visit(offset);
        return false;
    });
}

// The bytes libplist wrote for the stand-ins, with the real dates put in their place.
Result<Data> withRealDates(const Data& written, NSPropertyListFormat format, const DateTable& dates)
{
    if (dates.empty())
        return written;
    auto standIn = [&](double seconds) -> std::optional<double> {
        if (seconds < 0 || seconds >= double(dates.size()) || seconds != std::floor(seconds))
            return std::nullopt;
        return dates[size_t(seconds)];
    };
    if (format == NSPropertyListFormat::Binary) {
        std::vector<uint8_t> bytes(written.bytes(), written.bytes() + written.length());
        bool complete = true;
        forEachBinaryDate(bytes.data(), bytes.size(), [&](size_t offset) {
            auto real = standIn(readBigEndianDouble(bytes.data() + offset + 1));
            if (real)
                writeBigEndianDouble(bytes.data() + offset + 1, *real);
            else
                complete = false;
        });
        if (!complete)
            return plistWriteError("The property list could not be written");
        return Data(bytes.data(), bytes.size());
    }
    // libplist's XML escapes "<" in strings and keys and writes data as base64, so every
    // "<date>" in its output is a date element.
    std::string_view text(reinterpret_cast<const char*>(written.bytes()), written.length());
    std::string out;
    out.reserve(text.size() + dates.size() * 4);
    constexpr std::string_view open = "<date>", close = "</date>";
    size_t at = 0;
    for (size_t found; (found = text.find(open, at)) != std::string_view::npos;) {
        size_t start = found + open.size();
        size_t end = text.find(close, start);
        if (end == std::string_view::npos)
            return plistWriteError("The property list could not be written");
        auto placeholder = parseXMLDate(text.substr(start, end - start));
        auto real = placeholder ? standIn(*placeholder) : std::nullopt;
        if (!real)
            return plistWriteError("The property list could not be written");
        auto dateText = xmlDateText(*real);
        if (!dateText)
            return plistWriteError("Date out of the range an XML property list holds (years 0001 to 9999)");
        out.append(text.substr(at, start - at));
        out += *dateText;
        at = end;
    }
    out.append(text.substr(at));
    return Data(out.data(), out.size());
}

// The stand-ins for the dates of bytes about to be read, in a copy of the bytes (empty when the
// bytes hold no date); `dates` gets the real seconds. Nullopt when a date is unreadable.
std::optional<std::vector<uint8_t>> withStandInDates(const Data& data, bool binary, DateTable& dates)
{
    if (binary) {
        std::vector<uint8_t> bytes;
        forEachBinaryDate(data.bytes(), data.length(), [&](size_t offset) {
            if (bytes.empty())
                bytes.assign(data.bytes(), data.bytes() + data.length());
            dates.push_back(readBigEndianDouble(bytes.data() + offset + 1));
            writeBigEndianDouble(bytes.data() + offset + 1, double(dates.size() - 1));
        });
        return bytes;
    }
    // Date elements in comments, character data sections, processing instructions and the
    // document type are not dates and are left alone.
    std::string_view text(reinterpret_cast<const char*>(data.bytes()), data.length());
    std::string out;
    size_t at = 0, copied = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        auto rest = text.substr(at);
        auto skipTo = [&](std::string_view end) {
            size_t found = text.find(end, at + 1);
            at = found == std::string_view::npos ? text.size() : found + end.size();
        };
        if (rest.starts_with("<!--"))
            skipTo("-->");
        else if (rest.starts_with("<![CDATA["))
            skipTo("]]>");
        else if (rest.starts_with("<?"))
            skipTo("?>");
        else if (rest.starts_with("<!"))
            skipTo(">");
        else if (rest.starts_with("<date") && rest.size() > 5 && std::strchr(" \t\r\n/", rest[5]))
            return std::nullopt; // an empty or attributed date element: no date the platform writes
        else if (rest.starts_with("<date>")) {
            size_t start = at + 6;
            size_t end = text.find("</date>", start);
            if (end == std::string_view::npos)
                return std::nullopt;
            auto seconds = parseXMLDate(text.substr(start, end - start));
            if (!seconds)
                return std::nullopt;
            dates.push_back(*seconds);
            out.append(text.substr(copied, start - copied));
            out += *xmlDateText(double(dates.size() - 1));
            copied = end;
            at = end;
        } else
            ++at;
    }
    if (dates.empty())
        return std::vector<uint8_t>();
    out.append(text.substr(copied));
    return std::vector<uint8_t>(out.begin(), out.end());
}

} // namespace

Result<PlistNode> parsePlistNode(const Data& data, NSPropertyListFormat* format, std::vector<double>* dates)
{
    if (data.empty())
        return plistReadError("Empty data");
    if (data.length() > std::numeric_limits<uint32_t>::max())
        return plistReadError("Data too large");
    bool binary = plist_is_binary(reinterpret_cast<const char*>(data.bytes()), uint32_t(data.length()));
    std::optional<std::vector<uint8_t>> standIns;
    if (dates) {
        standIns = withStandInDates(data, binary, *dates);
        if (!standIns)
            return plistReadError("Unreadable date");
        if (standIns->empty())
            standIns.reset();
    }
    const char* bytes = standIns ? reinterpret_cast<const char*>(standIns->data())
                                 : reinterpret_cast<const char*>(data.bytes());
    auto length = standIns ? uint32_t(standIns->size()) : uint32_t(data.length());
    // Checked on the bytes libplist will read: in a damaged list another object may overlap a
    // date whose stand-in holds zero bytes.
    if (binary && hasNulInBinaryStrings(reinterpret_cast<const uint8_t*>(bytes), length))
        return plistReadError("String with a NUL character");
    plist_t root = nullptr;
    if (binary)
        plist_from_bin(bytes, length, &root);
    else
        plist_from_xml(bytes, length, &root);
    if (!root)
        return plistReadError(binary ? "Corrupt binary property list" : "Not a readable XML property list");
    PlistNode owned(root);
    if (!hasOnlyStringKeys(root))
        return plistReadError("Dictionary with a key that is not a string");
    if (format)
        *format = binary ? NSPropertyListFormat::Binary : NSPropertyListFormat::XML;
    return owned;
}

Result<Data> serializePlistNode(plist_t node, NSPropertyListFormat format)
{
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == NSPropertyListFormat::Binary)
        plist_to_bin(node, &bytes, &length);
    else
        plist_to_xml(node, &bytes, &length);
    if (!bytes)
        return plistWriteError("The property list could not be written");
    Data out(bytes, length);
    if (format == NSPropertyListFormat::Binary)
        plist_to_bin_free(bytes);
    else
        plist_to_xml_free(bytes);
    return out;
}

Result<Data> NSPropertyListSerialization::dataWithPropertyList(
    const Value& plist, NSPropertyListFormat format)
{
    DateTable dates;
    auto node = toNode(plist, 0, dates);
    if (!node)
        return node.error();
    auto written = serializePlistNode(node->get(), format);
    if (!written)
        return written.error();
    return withRealDates(*written, format, dates);
}

Result<Value> NSPropertyListSerialization::propertyListWithData(
    const Data& data, NSPropertyListFormat* format)
{
    DateTable dates;
    auto root = parsePlistNode(data, format, &dates);
    if (!root)
        return root.error();
    return toValue(root->get(), 0, dates);
}
