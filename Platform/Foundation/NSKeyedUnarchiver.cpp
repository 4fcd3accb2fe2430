#include "Platform/Foundation/NSKeyedUnarchiver.h"

#include "Platform/Foundation/PlistNode.h"

#include <cstdlib>
#include <set>
#include <vector>

namespace {

constexpr int kMaxDepth = 512;
// Shared objects are expanded into a tree. An archive refers to each object about once, so the
// expansion is bounded by a multiple of its size: a small hostile archive cannot make a huge tree.
size_t decodeBudget(size_t objectCount) { return objectCount * 16 + 4096; }

std::string stringOf(plist_t node)
{
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return std::string(text ? text : "", text ? length : 0);
}

class Unarchiver {
public:
    explicit Unarchiver(plist_t objects)
        : _objects(objects), _count(plist_array_get_size(objects)), _budget(decodeBudget(_count)) { }

    Result<Value> decode(plist_t ref, int depth)
    {
        if (!ref || plist_get_node_type(ref) != PLIST_UID)
            return plistReadError("Expected an object reference");
        uint64_t uid = 0;
        plist_get_uid_val(ref, &uid);
        return decodeObject(uid, depth);
    }

    Result<Value> decodeObject(uint64_t uid, int depth)
    {
        if (uid >= _count)
            return plistReadError("Object reference out of range");
        if (depth > kMaxDepth)
            return plistReadError("Nesting too deep");
        if (++_decoded > _budget)
            return plistReadError("Archive expands beyond the allowed size");
        if (uid == 0)
            return Value::null(); // "$null" inside a collection; the root case is handled by the caller
        plist_t node = plist_array_get_item(_objects, static_cast<uint32_t>(uid));
        switch (plist_get_node_type(node)) {
        case PLIST_STRING:
            return Value(stringOf(node));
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
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            return Value(Data(bytes, bytes ? length : 0));
        }
        case PLIST_DICT:
            break;
        default:
            return plistReadError("Unexpected object in archive");
        }
        if (!_inProgress.insert(uid).second)
            return plistReadError("Archive refers to an object inside itself");
        auto result = decodeRecord(node, depth);
        _inProgress.erase(uid);
        return result;
    }

private:
    Result<std::string> className(plist_t record)
    {
        plist_t classRef = plist_dict_get_item(record, "$class");
        if (!classRef || plist_get_node_type(classRef) != PLIST_UID)
            return plistReadError("Object without a class");
        uint64_t uid = 0;
        plist_get_uid_val(classRef, &uid);
        if (uid == 0 || uid >= _count)
            return plistReadError("Class reference out of range");
        plist_t cls = plist_array_get_item(_objects, static_cast<uint32_t>(uid));
        plist_t name = cls && plist_get_node_type(cls) == PLIST_DICT ? plist_dict_get_item(cls, "$classname") : nullptr;
        if (!name || plist_get_node_type(name) != PLIST_STRING)
            return plistReadError("Class record without a name");
        return stringOf(name);
    }

    Result<ValueArray> decodeList(plist_t record, const char* key, int depth)
    {
        plist_t list = plist_dict_get_item(record, key);
        if (!list || plist_get_node_type(list) != PLIST_ARRAY)
            return plistReadError(std::string("Missing ") + key);
        ValueArray items;
        uint32_t size = plist_array_get_size(list);
        for (uint32_t i = 0; i < size; ++i) {
            auto item = decode(plist_array_get_item(list, i), depth + 1);
            if (!item)
                return item.error();
            items.push_back(std::move(*item));
        }
        return items;
    }

    Result<Value> decodeRecord(plist_t record, int depth)
    {
        auto name = className(record);
        if (!name)
            return name.error();
        const std::string& cls = *name;
        if (cls == "NSArray" || cls == "NSMutableArray" || cls == "NSSet" || cls == "NSMutableSet"
            || cls == "NSOrderedSet" || cls == "NSMutableOrderedSet") {
            auto items = decodeList(record, "NS.objects", depth);
            if (!items)
                return items.error();
            return Value(std::move(*items));
        }
        if (cls == "NSDictionary" || cls == "NSMutableDictionary") {
            auto keys = decodeList(record, "NS.keys", depth);
            if (!keys)
                return keys.error();
            auto objects = decodeList(record, "NS.objects", depth);
            if (!objects)
                return objects.error();
            if (keys->size() != objects->size())
                return plistReadError("Dictionary keys and objects differ in number");
            ValueDictionary dict;
            for (size_t i = 0; i < keys->size(); ++i) {
                auto key = (*keys)[i].string();
                if (!key)
                    return plistReadError("Dictionary key is not a string");
                dict.insert_or_assign(*key, std::move((*objects)[i]));
            }
            return Value(std::move(dict));
        }
        if (cls == "NSDate") {
            plist_t time = plist_dict_get_item(record, "NS.time");
            if (!time || plist_get_node_type(time) != PLIST_REAL)
                return plistReadError("Date without a time");
            double sinceReference = 0;
            plist_get_real_val(time, &sinceReference);
            return Value(Date { sinceReference + Date::referenceDateOffset });
        }
        if (cls == "NSData" || cls == "NSMutableData") {
            plist_t bytes = plist_dict_get_item(record, "NS.data");
            if (!bytes || plist_get_node_type(bytes) != PLIST_DATA)
                return plistReadError("Data without bytes");
            uint64_t length = 0;
            const char* p = plist_get_data_ptr(bytes, &length);
            return Value(Data(p, p ? length : 0));
        }
        if (cls == "NSString" || cls == "NSMutableString") {
            plist_t text = plist_dict_get_item(record, "NS.string");
            if (!text || plist_get_node_type(text) != PLIST_STRING)
                return plistReadError("String without text");
            return Value(stringOf(text));
        }
        if (cls == "NSNull")
            return Value::null();
        return plistReadError("Cannot decode an object of class " + cls);
    }

    plist_t _objects;
    uint32_t _count;
    size_t _budget;
    size_t _decoded { 0 };
    std::set<uint64_t> _inProgress;
};

} // namespace

Result<Value> NSKeyedUnarchiver::unarchiveObjectWithData(const Data& data)
{
    auto root = parsePlistNode(data);
    if (!root)
        return root.error();
    plist_t archive = root->get();
    if (plist_get_node_type(archive) != PLIST_DICT)
        return plistReadError("Not a keyed archive");
    plist_t archiver = plist_dict_get_item(archive, "$archiver");
    if (!archiver || plist_get_node_type(archiver) != PLIST_STRING || stringOf(archiver) != "NSKeyedArchiver")
        return plistReadError("Not an archive of NSKeyedArchiver");
    plist_t objects = plist_dict_get_item(archive, "$objects");
    plist_t top = plist_dict_get_item(archive, "$top");
    if (!objects || plist_get_node_type(objects) != PLIST_ARRAY || !top || plist_get_node_type(top) != PLIST_DICT)
        return plistReadError("Archive without objects or top");
    plist_t rootRef = plist_dict_get_item(top, "root");
    if (!rootRef || plist_get_node_type(rootRef) != PLIST_UID)
        return plistReadError("Archive without a root object");
    uint64_t rootUID = 0;
    plist_get_uid_val(rootRef, &rootUID);
    if (rootUID == 0)
        return Value();
    Unarchiver unarchiver(objects);
    return unarchiver.decodeObject(rootUID, 0);
}
