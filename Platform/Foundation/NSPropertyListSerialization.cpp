#include "Platform/Foundation/NSPropertyListSerialization.h"

#include "Platform/Foundation/PlistNode.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Deeper trees are refused rather than risking the stack.
constexpr int kMaxDepth = 512;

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
    if (binary)
        plist_from_bin(bytes, length, &root);
    else
        plist_from_xml(bytes, length, &root);
    if (!root)
        return plistReadError(binary ? "Corrupt binary property list" : "Not a readable XML property list");
    if (format)
        *format = binary ? NSPropertyListFormat::Binary : NSPropertyListFormat::XML;
    return PlistNode(root);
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
