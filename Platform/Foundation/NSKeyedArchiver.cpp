#include "Platform/Foundation/NSKeyedArchiver.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSCoder.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/PlistNode.h"

#include <cmath>
#include <iterator>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxDepth = 512;
constexpr const char* kUnwritableString = "A string with malformed UTF-8 cannot be archived";
constexpr const char* kUnwritableKey = "A key with a NUL character or malformed UTF-8 cannot be archived";
// A date keeps its seconds since 1970 here too when its seconds since 2001 do not give them back
// exactly (the two epochs are 978307200 s apart, so the low bits of a near date are lost).
constexpr const char* kExactTimeKey = "TR.timeSince1970";

// The class and its ancestors in the registry, ending with "NSObject" as the platform's records do.
std::vector<std::string> classChain(const std::string& name)
{
    std::vector<std::string> chain { name };
    for (int i = 0; i < 64; ++i) {
        auto super = ClassRegistry::superclassName(chain.back());
        if (!super || super->empty())
            break;
        chain.push_back(*super);
    }
    if (chain.back() != "NSObject")
        chain.push_back("NSObject");
    return chain;
}

// The archive's objects are kept as libplist nodes in a list of our own, numbered by their place
// in it, and handed to libplist's "$objects" array only when the archive is complete: a
// container takes its number before its contents, so its slot stays empty until they are done.
class Archiver {
public:
    Archiver()
    {
        _objects.reserve(16); // a record's small list or dictionary fits without growing
        _objects.push_back(plist_new_string("$null"));
    }
    ~Archiver()
    {
        for (plist_t node : _objects)
            if (node)
                plist_free(node);
    }
    Archiver(const Archiver&) = delete;
    Archiver& operator=(const Archiver&) = delete;

    Result<uint64_t> encode(const Value& value, int depth)
    {
        if (depth > kMaxDepth)
            return plistWriteError("Nesting too deep for an archive");
        switch (value.kind()) {
        case Value::Kind::Missing:
            return plistWriteError("An archive cannot hold a missing value inside a collection");
        case Value::Kind::Null: {
            uint64_t uid = reserve();
            return record(uid, valueClass(ValueClass::Null), {});
        }
        case Value::Kind::Boolean:
            return add(plist_new_bool(*value.boolean()));
        case Value::Kind::Integer:
            if (value.isUnsignedInteger())
                return add(newUnsignedPlistInteger(uint64_t(*value.integer())));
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
            if (!std::isfinite(value.date()->timeIntervalSinceReferenceDate()))
                return plistWriteError("Date out of the range a property list holds");
            uint64_t uid = reserve();
            uint64_t cls = valueClass(ValueClass::Date);
            double since1970 = value.date()->timeIntervalSince1970;
            double since2001 = value.date()->timeIntervalSinceReferenceDate();
            if (since2001 + Date::referenceDateOffset == since1970)
                return record(uid, cls, { { "NS.time", plist_new_real(since2001) } });
            return record(uid, cls,
                { { "NS.time", plist_new_real(since2001) }, { kExactTimeKey, plist_new_real(since1970) } });
        }
        case Value::Kind::Array: {
            // The container takes its number before its contents, as the platform numbers them.
            uint64_t uid = reserve();
            std::vector<PlistNode> refs;
            refs.reserve(value.array()->size());
            for (const auto& item : *value.array()) {
                auto uid = encode(item, depth + 1);
                if (!uid)
                    return uid.error();
                refs.emplace_back(plist_new_uid(*uid));
            }
            uint64_t cls = valueClass(ValueClass::Array);
            return record(uid, cls, { { "NS.objects", newPlistArray(std::move(refs), _extras) } });
        }
        case Value::Kind::Dictionary: {
            uint64_t uid = reserve();
            std::vector<PlistNode> keys, objects;
            keys.reserve(value.dictionary()->size());
            objects.reserve(value.dictionary()->size());
            for (const auto& [key, item] : *value.dictionary()) {
                if (!isPlistWritableString(key))
                    return plistWriteError(kUnwritableString);
                keys.emplace_back(plist_new_uid(string(key)));
                auto uid = encode(item, depth + 1);
                if (!uid)
                    return uid.error();
                objects.emplace_back(plist_new_uid(*uid));
            }
            uint64_t cls = valueClass(ValueClass::Dictionary);
            return record(uid, cls,
                { { "NS.keys", newPlistArray(std::move(keys), _extras) },
                    { "NS.objects", newPlistArray(std::move(objects), _extras) } });
        }
        }
        return plistWriteError("Unknown value");
    }

    // An object adopting NSCoding as a record of its class holding what it encodes by key.
    Result<uint64_t> encodeObject(const std::shared_ptr<Object>& object, int depth);

    Result<uint64_t> encodeObjectList(const std::vector<std::shared_ptr<Object>>& objects, int depth)
    {
        uint64_t uid = reserve();
        std::vector<PlistNode> refs;
        refs.reserve(objects.size());
        for (const auto& object : objects) {
            auto item = encodeObject(object, depth + 1);
            if (!item)
                return item.error();
            refs.emplace_back(plist_new_uid(*item));
        }
        uint64_t cls = valueClass(ValueClass::Array);
        return record(uid, cls, { { "NS.objects", newPlistArray(std::move(refs), _extras) } });
    }

    Result<uint64_t> encodeObjectDictionary(const std::map<std::string, std::shared_ptr<Object>>& objects, int depth)
    {
        uint64_t uid = reserve();
        std::vector<PlistNode> keys, refs;
        for (const auto& [key, object] : objects) {
            if (!isPlistWritableString(key))
                return plistWriteError(kUnwritableString);
            keys.emplace_back(plist_new_uid(string(key)));
            auto item = encodeObject(object, depth + 1);
            if (!item)
                return item.error();
            refs.emplace_back(plist_new_uid(*item));
        }
        uint64_t cls = valueClass(ValueClass::Dictionary);
        return record(uid, cls,
            { { "NS.keys", newPlistArray(std::move(keys), _extras) },
                { "NS.objects", newPlistArray(std::move(refs), _extras) } });
    }

    const PlistExtras& extras() const { return _extras; }

    PlistNode finish(uint64_t root)
    {
        std::vector<PlistNode> items;
        items.reserve(_objects.size());
        for (plist_t& node : _objects)
            items.emplace_back(std::exchange(node, nullptr));
        PlistNode objects(newPlistArray(std::move(items), _extras));
        PlistNode archive(plist_new_dict());
        PlistNode top(plist_new_dict());
        plist_dict_set_item(top.get(), "root", plist_new_uid(root));
        plist_dict_set_item(archive.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
        plist_dict_set_item(archive.get(), "$objects", objects.release());
        plist_dict_set_item(archive.get(), "$top", top.release());
        plist_dict_set_item(archive.get(), "$version", plist_new_uint(100000));
        return archive;
    }

    // The class record of a coded object, its chain read from the registry only the first time.
    // A class of the same name as a value's shares its record, whichever came first.
    uint64_t objectClass(const std::string& name)
    {
        auto it = _objectClasses.find(name);
        if (it != _objectClasses.end())
            return it->second;
        for (size_t kind = 0; kind < std::size(kValueClassNames); ++kind)
            if (name == kValueClassNames[kind] && _valueClasses[kind])
                return _valueClasses[kind];
        uint64_t uid = classRecord(name, classChain(name));
        _objectClasses.emplace(name, uid);
        return uid;
    }

    void fill(uint64_t uid, plist_t node) { _objects[uid] = node; }

    uint64_t reserve()
    {
        _objects.push_back(nullptr);
        return _objects.size() - 1;
    }

private:
    enum class ValueClass { Null, Date, Array, Dictionary };
    static constexpr const char* kValueClassNames[] = { "NSNull", "NSDate", "NSArray", "NSDictionary" };

    uint64_t add(plist_t node)
    {
        _objects.push_back(node);
        return _objects.size() - 1;
    }

    // Equal strings share one entry, as the platform's archives do for the same object. The map's
    // keys are the text held by the strings' own nodes (or, for a text with a NUL, by the extras,
    // whose entries stay put), which live as long as the archive. Both kinds of text end with a
    // zero byte, so a value's text is not copied into a std::string.
    uint64_t string(const ValueString& text) { return string(text.view()); }
    uint64_t string(const std::string& text) { return string(std::string_view(text)); }
    uint64_t string(std::string_view text) // text.data()[text.size()] is a zero byte
    {
        auto it = _strings.find(text);
        if (it != _strings.end())
            return it->second;
        plist_t node;
        std::string_view kept;
        if (text.find('\0') == std::string_view::npos) {
            node = plist_new_string(text.data());
            uint64_t length = 0;
            const char* own = plist_get_string_ptr(node, &length);
            kept = std::string_view(own, length);
        } else {
            node = newPlistString(text, _extras);
            kept = _extras.texts.at(node);
        }
        uint64_t uid = add(node);
        _strings.emplace(kept, uid);
        return uid;
    }

    uint64_t valueClass(ValueClass kind)
    {
        uint64_t& uid = _valueClasses[static_cast<size_t>(kind)];
        if (!uid) {
            const char* name = kValueClassNames[static_cast<size_t>(kind)];
            auto it = _objectClasses.find(std::string_view(name));
            uid = it != _objectClasses.end() ? it->second : classRecord(name, std::initializer_list<const char*> { name, "NSObject" });
        }
        return uid;
    }

    static const char* text(const char* s) { return s; }
    static const char* text(const std::string& s) { return s.c_str(); }

    template <typename Name, typename Names> uint64_t classRecord(const Name& name, const Names& classes)
    {
        PlistNode record(plist_new_dict());
        PlistNode list(plist_new_array());
        for (const auto& c : classes)
            plist_array_append_item(list.get(), plist_new_string(text(c)));
        plist_dict_set_item(record.get(), "$classes", list.release());
        plist_dict_set_item(record.get(), "$classname", plist_new_string(text(name)));
        return add(record.release());
    }

    uint64_t record(uint64_t uid, uint64_t cls, std::initializer_list<std::pair<const char*, plist_t>> fields)
    {
        PlistNode object(plist_new_dict());
        plist_dict_set_item(object.get(), "$class", plist_new_uid(cls));
        for (auto [key, node] : fields)
            plist_dict_set_item(object.get(), key, node);
        fill(uid, object.release());
        return uid;
    }

    // Owned here until finish() hands them to the archive; an empty slot is a reserved number.
    std::vector<plist_t> _objects;
    PlistExtras _extras;
    std::unordered_map<std::string_view, uint64_t> _strings;
    uint64_t _valueClasses[4] {};
    std::map<std::string, uint64_t, std::less<>> _objectClasses;
    std::map<const Object*, uint64_t> _encodedObjects;
};

// Keys beginning with "$" are the archive's own; the platform escapes a coder's such key with
// one more "$".
std::string archiveKey(std::string_view key)
{
    std::string result;
    if (!key.empty() && key.front() == '$')
        result.push_back('$');
    result.append(key);
    return result;
}

// The NSCoder an object writes its fields through: each call sets one key of its record. The
// first failure (an unwritable string, an object that cannot be archived) is kept and fails the
// whole archive.
class KeyedEncoder final : public NSCoder {
public:
    KeyedEncoder(Archiver& archiver, plist_t record, int depth) : _archiver(archiver), _record(record), _depth(depth) { }

    std::optional<Error> error() const { return _error; }

    void encodeBool(bool value, std::string_view key) override { set(key, plist_new_bool(value)); }
    void encodeInteger(int64_t value, std::string_view key) override { encodeInt64(value, key); }
    void encodeInt32(int32_t value, std::string_view key) override { encodeInt64(value, key); }
    void encodeInt64(int64_t value, std::string_view key) override
    {
        set(key, plist_new_uint(static_cast<uint64_t>(value)));
    }
    void encodeDouble(double value, std::string_view key) override { set(key, plist_new_real(value)); }
    void encodeObject(const Value& value, std::string_view key) override
    {
        if (value.isNil())
            return set(key, plist_new_uid(0));
        reference(key, _archiver.encode(value, _depth + 1));
    }
    void encodeObject(const std::shared_ptr<Object>& object, std::string_view key) override
    {
        reference(key, _archiver.encodeObject(object, _depth + 1));
    }
    void encodeObject(const std::vector<std::shared_ptr<Object>>& objects, std::string_view key) override
    {
        reference(key, _archiver.encodeObjectList(objects, _depth + 1));
    }
    void encodeObject(const std::map<std::string, std::shared_ptr<Object>>& objects, std::string_view key) override
    {
        reference(key, _archiver.encodeObjectDictionary(objects, _depth + 1));
    }

    // An encoder only writes.
    bool containsValueForKey(std::string_view) const override { return false; }
    bool decodeBoolForKey(std::string_view) override { return false; }
    int64_t decodeIntegerForKey(std::string_view) override { return 0; }
    int32_t decodeInt32ForKey(std::string_view) override { return 0; }
    int64_t decodeInt64ForKey(std::string_view) override { return 0; }
    double decodeDoubleForKey(std::string_view) override { return 0; }
    Value decodeObjectForKey(std::string_view) override { return Value(); }
    std::shared_ptr<Object> decodeObjectOfClass(std::string_view, std::string_view) override { return nullptr; }
    std::vector<std::shared_ptr<Object>> decodeArrayOfObjectsOfClass(std::string_view, std::string_view) override
    {
        return {};
    }
    std::map<std::string, std::shared_ptr<Object>> decodeDictionaryOfObjectsOfClass(std::string_view, std::string_view) override
    {
        return {};
    }

private:
    void set(std::string_view key, plist_t node)
    {
        std::string name = archiveKey(key);
        if (!isPlistWritableKey(name)) {
            plist_free(node);
            if (!_error)
                _error = plistWriteError(kUnwritableKey);
            return;
        }
        plist_dict_set_item(_record, name.c_str(), node);
    }
    void reference(std::string_view key, const Result<uint64_t>& uid)
    {
        if (!uid) {
            if (!_error)
                _error = uid.error();
            return;
        }
        set(key, plist_new_uid(*uid));
    }

    Archiver& _archiver;
    plist_t _record;
    int _depth;
    std::optional<Error> _error;
};

Result<uint64_t> Archiver::encodeObject(const std::shared_ptr<Object>& object, int depth)
{
    if (!object)
        return uint64_t(0);
    if (depth > kMaxDepth)
        return plistWriteError("Nesting too deep for an archive");
    auto known = _encodedObjects.find(object.get());
    if (known != _encodedObjects.end())
        return known->second;
    auto coding = dynamic_cast<const NSCoding*>(object.get());
    std::string name = object->className();
    if (!coding)
        return plistWriteError("An object of class " + name + " does not adopt NSCoding");
    // The number is taken before the fields, so an object met again inside refers back to it.
    uint64_t uid = reserve();
    _encodedObjects.emplace(object.get(), uid);
    PlistNode fields(plist_new_dict());
    KeyedEncoder encoder(*this, fields.get(), depth);
    coding->encodeWithCoder(encoder);
    if (auto error = encoder.error())
        return *error;
    uint64_t cls = objectClass(name);
    plist_dict_set_item(fields.get(), "$class", plist_new_uid(cls));
    fill(uid, fields.release());
    return uid;
}

} // namespace

Result<Data> NSKeyedArchiver::archivedDataWithRootObject(const std::shared_ptr<Object>& rootObject)
{
    Archiver archiver;
    auto uid = archiver.encodeObject(rootObject, 0);
    if (!uid)
        return uid.error();
    auto archive = archiver.finish(*uid);
    return serializePlistNode(archive.get(), NSPropertyListFormat::Binary, archiver.extras());
}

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
    return serializePlistNode(archive.get(), NSPropertyListFormat::Binary, archiver.extras());
}
