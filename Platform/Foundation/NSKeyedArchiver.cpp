#include "Platform/Foundation/NSKeyedArchiver.h"

#include "Platform/Foundation/PlistNode.h"

#include <map>
#include <vector>

namespace {

constexpr int kMaxDepth = 512;
constexpr const char* kUnwritableString = "A string with a NUL character or malformed UTF-8 cannot be archived";

class Archiver {
public:
    Archiver() : _objects(plist_new_array()) { plist_array_append_item(_objects.get(), plist_new_string("$null")); }

    Result<uint64_t> encode(const Value& value, int depth)
    {
        if (depth > kMaxDepth)
            return plistWriteError("Nesting too deep for an archive");
        switch (value.kind()) {
        case Value::Kind::Missing:
            return plistWriteError("An archive cannot hold a missing value inside a collection");
        case Value::Kind::Null: {
            uint64_t uid = reserve();
            return record(uid, classRecord("NSNull", { "NSNull", "NSObject" }), {});
        }
        case Value::Kind::Boolean:
            return add(plist_new_bool(*value.boolean()));
        case Value::Kind::Integer:
            return add(plist_new_uint(static_cast<uint64_t>(*value.integer())));
        case Value::Kind::Real:
            return add(plist_new_real(*value.real()));
        case Value::Kind::String:
            if (!isPlistWritableString(*value.string()))
                return plistWriteError(kUnwritableString);
            return string(*value.string());
        case Value::Kind::Data:
            return add(plist_new_data(reinterpret_cast<const char*>(value.data()->bytes()), value.data()->length()));
        case Value::Kind::Date: {
            uint64_t uid = reserve();
            uint64_t cls = classRecord("NSDate", { "NSDate", "NSObject" });
            return record(uid, cls,
                { { "NS.time", plist_new_real(value.date()->timeIntervalSinceReferenceDate()) } });
        }
        case Value::Kind::Array: {
            // The container takes its number before its contents, as the platform numbers them.
            uint64_t uid = reserve();
            PlistNode refs(plist_new_array());
            for (const auto& item : *value.array()) {
                auto uid = encode(item, depth + 1);
                if (!uid)
                    return uid.error();
                plist_array_append_item(refs.get(), plist_new_uid(*uid));
            }
            uint64_t cls = classRecord("NSArray", { "NSArray", "NSObject" });
            return record(uid, cls, { { "NS.objects", refs.release() } });
        }
        case Value::Kind::Dictionary: {
            uint64_t uid = reserve();
            PlistNode keys(plist_new_array());
            PlistNode objects(plist_new_array());
            for (const auto& [key, item] : *value.dictionary()) {
                if (!isPlistWritableString(key))
                    return plistWriteError(kUnwritableString);
                plist_array_append_item(keys.get(), plist_new_uid(string(key)));
                auto uid = encode(item, depth + 1);
                if (!uid)
                    return uid.error();
                plist_array_append_item(objects.get(), plist_new_uid(*uid));
            }
            uint64_t cls = classRecord("NSDictionary", { "NSDictionary", "NSObject" });
            return record(uid, cls, { { "NS.keys", keys.release() }, { "NS.objects", objects.release() } });
        }
        }
        return plistWriteError("Unknown value");
    }

    PlistNode finish(uint64_t root)
    {
        PlistNode archive(plist_new_dict());
        PlistNode top(plist_new_dict());
        plist_dict_set_item(top.get(), "root", plist_new_uid(root));
        plist_dict_set_item(archive.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
        plist_dict_set_item(archive.get(), "$objects", _objects.release());
        plist_dict_set_item(archive.get(), "$top", top.release());
        plist_dict_set_item(archive.get(), "$version", plist_new_uint(100000));
        return archive;
    }

private:
    uint64_t add(plist_t node)
    {
        plist_array_append_item(_objects.get(), node);
        return _count++;
    }

    // Equal strings share one entry, as the platform's archives do for the same object.
    uint64_t string(const std::string& text)
    {
        auto it = _strings.find(text);
        if (it != _strings.end())
            return it->second;
        uint64_t uid = add(plist_new_string(text.c_str()));
        _strings.emplace(text, uid);
        return uid;
    }

    uint64_t classRecord(const std::string& name, std::initializer_list<const char*> classes)
    {
        auto it = _classes.find(name);
        if (it != _classes.end())
            return it->second;
        PlistNode record(plist_new_dict());
        PlistNode list(plist_new_array());
        for (const char* c : classes)
            plist_array_append_item(list.get(), plist_new_string(c));
        plist_dict_set_item(record.get(), "$classes", list.release());
        plist_dict_set_item(record.get(), "$classname", plist_new_string(name.c_str()));
        uint64_t uid = add(record.release());
        _classes.emplace(name, uid);
        return uid;
    }

    uint64_t reserve() { return add(plist_new_string("$null")); }

    uint64_t record(uint64_t uid, uint64_t cls, std::initializer_list<std::pair<const char*, plist_t>> fields)
    {
        PlistNode object(plist_new_dict());
        plist_dict_set_item(object.get(), "$class", plist_new_uid(cls));
        for (auto [key, node] : fields)
            plist_dict_set_item(object.get(), key, node);
        plist_array_set_item(_objects.get(), object.release(), static_cast<uint32_t>(uid));
        return uid;
    }

    PlistNode _objects;
    uint64_t _count { 1 };
    std::map<std::string, uint64_t> _strings;
    std::map<std::string, uint64_t> _classes;
};

} // namespace

Result<Data> NSKeyedArchiver::archivedDataWithRootObject(const Value& rootObject)
{
    Archiver archiver;
    uint64_t root = 0;
    if (!rootObject.isMissing()) {
        auto uid = archiver.encode(rootObject, 0);
        if (!uid)
            return uid.error();
        root = *uid;
    }
    auto archive = archiver.finish(root);
    return serializePlistNode(archive.get(), NSPropertyListFormat::Binary);
}
