#include "Platform/Foundation/NSPropertyListSerialization.h"

#include "Platform/Foundation/PlistNode.h"

#include <unicode/utf8.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

// Deeper trees are refused rather than risking the stack.
constexpr int kMaxDepth = 512;
constexpr const char* kUnwritableString = "A string with a NUL character or malformed UTF-8 cannot be written";

Error withReason(long code, const std::string& reason)
{
    Value info;
    info.set("NSDebugDescription", reason);
    info.set(NSLocalizedDescriptionKey,
        code == NSPropertyListReadCorruptError ? "The data couldn't be read because it isn't in the correct format."
                                               : "The data couldn't be written because it isn't in the correct format.");
    return Error(NSCocoaErrorDomain, code, std::move(info));
}

Result<PlistNode> toNode(const Value& value, int depth)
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
        return PlistNode(plist_new_data(reinterpret_cast<const char*>(value.data()->bytes()), value.data()->length()));
    case Value::Kind::Date: {
        int32_t seconds, microseconds;
        if (!plistDateFromDate(*value.date(), seconds, microseconds))
            return plistWriteError("Date out of the range a property list holds");
        return PlistNode(plist_new_date(seconds, microseconds));
    }
    case Value::Kind::Array: {
        PlistNode array(plist_new_array());
        for (const auto& item : *value.array()) {
            auto node = toNode(item, depth + 1);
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
            auto node = toNode(item, depth + 1);
            if (!node)
                return node.error();
            plist_dict_set_item(dict.get(), key.c_str(), node->release());
        }
        return dict;
    }
    }
    return plistWriteError("Unknown value");
}

Result<Value> toValue(plist_t node, int depth)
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
        int32_t seconds = 0, microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        return Value(dateFromPlistDate(seconds, microseconds));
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
            auto item = toValue(plist_array_get_item(node, i), depth + 1);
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
            auto converted = toValue(item, depth + 1);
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

Error plistReadError(const std::string& reason) { return withReason(NSPropertyListReadCorruptError, reason); }
Error plistWriteError(const std::string& reason) { return withReason(NSPropertyListWriteInvalidError, reason); }

bool plistDateFromDate(Date date, int32_t& seconds, int32_t& microseconds)
{
    double sinceReference = date.timeIntervalSinceReferenceDate();
    if (!std::isfinite(sinceReference))
        return false;
    double whole = std::floor(sinceReference);
    double fraction = std::round((sinceReference - whole) * 1e6);
    if (fraction >= 1e6) {
        whole += 1;
        fraction = 0;
    }
    if (whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max())
        return false;
    seconds = static_cast<int32_t>(whole);
    microseconds = static_cast<int32_t>(fraction);
    return true;
}

Date dateFromPlistDate(int32_t seconds, int32_t microseconds)
{
    return Date { Date::referenceDateOffset + seconds + microseconds / 1e6 };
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

// libplist asserts when it reads back a dictionary key holding a NUL character, so a binary
// list with a NUL in any string object is refused before it is parsed. Structural damage is
// left to libplist, which reports it.
bool hasNulInBinaryStrings(const uint8_t* bytes, size_t length)
{
    if (length < 8 + 32)
        return false;
    const uint8_t* trailer = bytes + length - 32;
    size_t offsetSize = trailer[6];
    uint64_t objectCount = readBigEndian(trailer + 8, 8);
    uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize == 0 || offsetSize > 8 || tableOffset >= length || objectCount > (length - tableOffset) / offsetSize)
        return false;
    for (uint64_t i = 0; i < objectCount; ++i) {
        uint64_t offset = readBigEndian(bytes + tableOffset + i * offsetSize, offsetSize);
        if (offset >= length)
            continue;
        uint8_t marker = bytes[offset];
        uint8_t kind = marker >> 4;
        if (kind != 0x5 && kind != 0x6)
            continue;
        uint64_t count = marker & 0x0F;
        uint64_t start = offset + 1;
        if (count == 0x0F) {
            if (start >= length || (bytes[start] >> 4) != 0x1)
                continue;
            size_t intSize = size_t(1) << (bytes[start] & 0x0F);
            if (intSize > 8 || start + 1 + intSize > length)
                continue;
            count = readBigEndian(bytes + start + 1, intSize);
            start += 1 + intSize;
        }
        uint64_t unitSize = kind == 0x5 ? 1 : 2;
        if (count > (length - start) / unitSize)
            continue;
        for (uint64_t u = 0; u < count; ++u) {
            const uint8_t* unit = bytes + start + u * unitSize;
            if (unit[0] == 0 && (unitSize == 1 || unit[1] == 0))
                return true;
        }
    }
    return false;
}

} // namespace

Result<PlistNode> parsePlistNode(const Data& data, NSPropertyListFormat* format)
{
    if (data.empty())
        return plistReadError("Empty data");
    if (data.length() > std::numeric_limits<uint32_t>::max())
        return plistReadError("Data too large");
    const char* bytes = reinterpret_cast<const char*>(data.bytes());
    auto length = static_cast<uint32_t>(data.length());
    plist_t root = nullptr;
    bool binary = plist_is_binary(bytes, length);
    if (binary && hasNulInBinaryStrings(data.bytes(), data.length()))
        return plistReadError("String with a NUL character");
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

Result<Data> NSPropertyListSerialization::dataWithPropertyList(const Value& plist, NSPropertyListFormat format)
{
    auto node = toNode(plist, 0);
    if (!node)
        return node.error();
    return serializePlistNode(node->get(), format);
}

Result<Value> NSPropertyListSerialization::propertyListWithData(const Data& data, NSPropertyListFormat* format)
{
    auto root = parsePlistNode(data, format);
    if (!root)
        return root.error();
    return toValue(root->get(), 0);
}
