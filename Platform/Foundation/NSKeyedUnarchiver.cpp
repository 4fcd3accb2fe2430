/*
 * Turns the bytes of a keyed archive back into a plain Value graph or into objects made by class
 * name. Both public entry points parse the property list, have archiveObjects check its outer
 * layout and find the root's index, and then build an Unarchiver for that one call. Plain entries
 * go through decodeObject and decodeRecord. Records of coding classes go through
 * decodeCodingObject, which gives the object a KeyedDecoder over its own record, and that decoder
 * calls back into the same Unarchiver for nested fields. The budget, the open records, the caches
 * and the first failure are therefore shared across all nesting levels.
 */
#include "Platform/Foundation/NSKeyedUnarchiver.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSCoder.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/PlistNode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

// Decoding recurses on the call stack, so depth needs a bound of its own besides the budget. The
// root is at depth 0, and an entry at depth 512 is still decoded while one at 513 fails.
constexpr int kMaxDepth = 512;
// Shared containers are expanded into a tree: each decoding of a container is charged with its
// entries, bounded by a multiple of the archive's size, so a small hostile archive cannot make a
// huge tree. A string or number met again is the value already read (texts are shared between
// copies), so references to one string, which the archiver writes for equal strings, cost nothing.
size_t decodeBudget(size_t archiveBytes) { return archiveBytes * 16 + 4096; }
constexpr const char* kExactTimeKey = "TR.timeSince1970";

// The text pointer belongs to the node, so the characters are copied and nothing is freed. A null
// pointer becomes an empty string.
std::string stringOf(plist_t node)
{
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return std::string(text ? text : "", text ? length : 0);
}

// An object reference: a UID in the binary form; in the XML form (which has no UID type) a
// dictionary whose only key is "CF$UID", with a non-negative integer.
bool referenceOf(plist_t node, uint64_t& uid)
{
    // Callers pass the result of a dictionary lookup straight in, so a missing key arrives here as
    // null and simply reads as "not a reference".
    if (!node)
        return false;
    if (plist_get_node_type(node) == PLIST_UID) {
        plist_get_uid_val(node, &uid);
        return true;
    }
    // The size test keeps a dictionary that merely contains the key among others from being taken
    // for a reference. For example, a dictionary holding only CF$UID = 5 yields index 5.
    if (plist_get_node_type(node) != PLIST_DICT || plist_dict_get_size(node) != 1)
        return false;
    plist_t number = plist_dict_get_item(node, "CF$UID");
    if (!number || plist_get_node_type(number) != PLIST_UINT)
        return false;
    // libplist keeps a negative XML integer in the same node: its two's complement is no index.
    plist_get_uint_val(number, &uid);
    // A stored -1 reads back as 2^64 - 1 and is refused here. The bound against the real table is
    // left to the users of the index, which compare it with _count.
    return uid <= UINT32_MAX;
}

// Decodes entries of one archive's object table by index. One instance must serve the whole
// archive, because the charges, caches and open records it gathers only mean something across all
// the entries reached from the root.
class Unarchiver {
public:
    Unarchiver(plist_t objects, const PlistExtras& extras, size_t archiveBytes)
        : _objects(objects)
        , _extras(extras)
        , _count(plistArraySize(objects, extras))
        , _budget(decodeBudget(archiveBytes))
    {
    }

    Result<Value> decode(plist_t ref, int depth)
    {
        uint64_t uid = 0;
        if (!referenceOf(ref, uid))
            return plistReadError("Expected an object reference");
        return decodeObject(uid, depth);
    }

    // Decodes the table entry at uid as a plain value. Scalars return from the switch directly,
    // while a dictionary node is a class record and goes on to the cycle check, the budget and
    // decodeRecord. A record of a coding class ends in an error here, since decodeRecord accepts
    // the plain classes only.
    Result<Value> decodeObject(uint64_t uid, int depth)
    {
        if (uid >= _count)
            return plistReadError("Object reference out of range");
        if (depth > kMaxDepth)
            return plistReadError("Nesting too deep");
        if (uid == 0)
            return Value::null(); // "$null" inside a collection; the root case is handled by the caller
        plist_t node = plistArrayItem(_objects, uid, _extras);
        switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            // try_emplace does the lookup and the insertion in one step, so the text is built on
            // the first visit only. Later references to the same index return a copy of the stored
            // Value.
            auto [known, added] = _strings.try_emplace(uid);
            if (added)
                known->second = Value(plistText(node, _extras));
            return known->second;
        }
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // An integer node holds 64 raw bits, so a value above INT64_MAX may be a large
            // unsigned number or a negative one. With all bits set, the entry becomes
            // 18446744073709551615 if isUnsignedPlistInteger says so, and otherwise the cast gives
            // -1.
            if (u > uint64_t(INT64_MAX) && isUnsignedPlistInteger(node))
                return Value::unsignedInteger(u);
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
        // A uid stays in the set while its contents are being decoded, so meeting it again means
        // the record contains itself. Without this, such a record would recurse until the depth
        // limit. Two references side by side are fine, because the uid is removed in between.
        if (!_inProgress.insert(uid).second)
            return plistReadError("Archive refers to an object inside itself");
        // Each record costs one unit, and decodeList adds one per entry. A dictionary with three
        // pairs thus costs 1 + 3 + 3 = 7 units, before whatever its entries cost themselves.
        if (++_decoded > _budget)
            return plistReadError("Archive expands beyond the allowed size");
        // The result is held rather than returned at once, so that the uid is removed on failure
        // as well as on success.
        auto result = decodeRecord(node, depth);
        _inProgress.erase(uid);
        return result;
    }

    // The object a record of a coding class describes, made by name through the class registry
    // and filled by its initWithCoder; nullptr for nil. Each record is made once and shared.
    Result<std::shared_ptr<Object>> decodeCodingObject(uint64_t uid, int depth);

    // Whether the entry is a plain value (not a record of a coding class), so that asking for a
    // plain value where an object lies reads as absent rather than failing the archive.
    bool isPlainValue(uint64_t uid)
    {
        // Nil and out-of-range indexes count as plain, which keeps callers from making an object
        // of them. Passed on to decodeObject, an out-of-range index is then reported as an error.
        if (uid == 0 || uid >= _count)
            return true;
        plist_t node = plistArrayItem(_objects, uid, _extras);
        if (plist_get_node_type(node) != PLIST_DICT)
            return true;
        auto name = className(node);
        // A record whose class cannot be read also counts as plain. decodeObject then meets the
        // same fault in decodeRecord and reports it.
        return !name || isValueClass(*name);
    }

    plist_t node(uint64_t uid) const { return plistArrayItem(_objects, uid, _extras); }
    uint64_t count() const { return _count; }
    size_t arraySize(plist_t array) const { return plistArraySize(array, _extras); }
    plist_t arrayItem(plist_t array, size_t index) const { return plistArrayItem(array, index, _extras); }

    // The first structural fault met while an object decoded its fields; it fails the archive.
    void fail(const Error& error)
    {
        // Later errors are often consequences of the first, or the same error passed up through
        // enclosing objects, so only the first is kept.
        if (!_failure)
            _failure = error;
    }
    const std::optional<Error>& failure() const { return _failure; }

    // Follows the record's $class reference to another table entry and reads $classname there.
    // Index 0 is refused because that slot stands for nil and cannot be a class record.
    Result<std::string> className(plist_t record)
    {
        uint64_t uid = 0;
        if (!referenceOf(plist_dict_get_item(record, "$class"), uid))
            return plistReadError("Object without a class");
        if (uid == 0 || uid >= _count)
            return plistReadError("Class reference out of range");
        plist_t cls = plistArrayItem(_objects, uid, _extras);
        plist_t name = cls && plist_get_node_type(cls) == PLIST_DICT ? plist_dict_get_item(cls, "$classname") : nullptr;
        if (!name || plist_get_node_type(name) != PLIST_STRING)
            return plistReadError("Class record without a name");
        return stringOf(name);
    }

    // The classes decodeRecord turns into plain values. The two lists must agree: a name missing
    // here would be sent to the class registry, and a name only here would fail in decodeRecord as
    // undecodable.
    static bool isValueClass(const std::string& cls)
    {
        static const std::set<std::string, std::less<>> classes { "NSArray", "NSMutableArray", "NSSet", "NSMutableSet",
            "NSOrderedSet", "NSMutableOrderedSet", "NSDictionary", "NSMutableDictionary", "NSDate", "NSData",
            "NSMutableData", "NSString", "NSMutableString", "NSNull" };
        return classes.count(cls) > 0;
    }

private:
    Result<ValueArray> decodeList(plist_t record, const char* key, int depth)
    {
        plist_t list = plist_dict_get_item(record, key);
        if (!list || plist_get_node_type(list) != PLIST_ARRAY)
            return plistReadError(std::string("Missing ") + key);
        ValueArray items;
        size_t size = arraySize(list);
        // The first test protects the subtraction. _decoded can already stand one above _budget
        // after a failed charge, and the unsigned difference would then wrap to a huge number. The
        // whole list is charged before reserve, so an oversized list fails before memory is set
        // aside for it.
        if (_decoded > _budget || size > _budget - _decoded)
            return plistReadError("Archive expands beyond the allowed size");
        _decoded += size;
        items.reserve(size);
        for (size_t i = 0; i < size; ++i) {
            auto item = decode(arrayItem(list, i), depth + 1);
            if (!item)
                return item.error();
            items.push_back(std::move(*item));
        }
        return items;
    }

    // A set's items as the platform also writes them: one key each, "NS.object.0", "NS.object.1"...
    Result<ValueArray> decodeNumberedItems(plist_t record, int depth)
    {
        ValueArray items;
        // The count is not stored, so items are read until the first missing number and charged
        // one by one. With keys 0, 1 and 3 present, the result has two items; with none, it is an
        // empty array.
        for (size_t i = 0;; ++i) {
            plist_t ref = plist_dict_get_item(record, ("NS.object." + std::to_string(i)).c_str());
            if (!ref)
                return items;
            if (++_decoded > _budget)
                return plistReadError("Archive expands beyond the allowed size");
            auto item = decode(ref, depth + 1);
            if (!item)
                return item.error();
            items.push_back(std::move(*item));
        }
    }

    // Builds the value for a record by its class name. Mutable and immutable classes give the same
    // result, and sets become arrays in archive order, with no removal of equal items.
    Result<Value> decodeRecord(plist_t record, int depth)
    {
        auto name = className(record);
        if (!name)
            return name.error();
        const std::string& cls = *name;
        if (cls == "NSArray" || cls == "NSMutableArray" || cls == "NSSet" || cls == "NSMutableSet"
            || cls == "NSOrderedSet" || cls == "NSMutableOrderedSet") {
            // Only the set classes may use the numbered form. An array without NS.objects goes on
            // to decodeList and fails there.
            if (cls != "NSArray" && cls != "NSMutableArray" && !plist_dict_get_item(record, "NS.objects")) {
                auto items = decodeNumberedItems(record, depth);
                if (!items)
                    return items.error();
                return Value(std::move(*items));
            }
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
            dict.reserve(keys->size());
            for (size_t i = 0; i < keys->size(); ++i) {
                auto key = std::as_const(*keys)[i].string();
                if (!key)
                    return plistReadError("Dictionary key is not a string");
                // The value is moved out of the objects list, which is not used again. Pairs go in
                // unsorted, so sortKeys must run once after the loop, before the dictionary is
                // handed out.
                dict.appendUnsorted(*key, std::move((*objects)[i]));
            }
            dict.sortKeys();
            return Value(std::move(dict));
        }
        if (cls == "NSDate") {
            plist_t time = plist_dict_get_item(record, "NS.time");
            if (!time || plist_get_node_type(time) != PLIST_REAL)
                return plistReadError("Date without a time");
            double sinceReference = 0;
            plist_get_real_val(time, &sinceReference);
            // Infinity and NaN are refused before the offset is added, so the sum below starts
            // from a finite number.
            if (!std::isfinite(sinceReference))
                return plistReadError("Date out of the range a property list holds");
            double since1970 = sinceReference + Date::referenceDateOffset;
            // Our archiver keeps the exact seconds since 1970 beside a time that loses them; they
            // are taken when they agree with it.
            plist_t exact = plist_dict_get_item(record, kExactTimeKey);
            if (exact && plist_get_node_type(exact) == PLIST_REAL) {
                double seconds = 0;
                plist_get_real_val(exact, &seconds);
                // The tolerance is one millionth of the time's size, and at least 1e-6 seconds
                // near zero. A NaN or infinite exact value fails the comparison, so NS.time then
                // stands and the date stays finite.
                if (std::fabs(seconds - since1970) <= 1e-6 * std::max(1.0, std::fabs(since1970)))
                    since1970 = seconds;
            }
            return Value(Date { since1970 });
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
            return Value(plistText(text, _extras));
        }
        if (cls == "NSNull")
            return Value::null();
        return plistReadError("Cannot decode an object of class " + cls);
    }

    plist_t _objects;
    // Held by reference, and _objects points into the parsed tree, so the caller must keep both
    // the tree and the extras alive as long as this instance.
    const PlistExtras& _extras;
    size_t _count;
    size_t _budget;
    size_t _decoded { 0 };
    std::map<uint64_t, Value> _strings;
    std::set<uint64_t> _inProgress;
    // Holds null for an object whose initWithCoder returned false, so later references to it also
    // read as nil without a second attempt.
    std::map<uint64_t, std::shared_ptr<Object>> _madeObjects;
    std::optional<Error> _failure;
};

// Doubles a leading "$", so that an object's own key cannot collide with the archive's reserved
// ones. A field named "$class" is looked up as "$$class", and not as the record's class reference.
std::string archiveKey(std::string_view key)
{
    std::string result;
    if (!key.empty() && key.front() == '$')
        result.push_back('$');
    result.append(key);
    return result;
}

// The NSCoder an object reads its fields through, over its record in the archive.
class KeyedDecoder final : public NSCoder {
public:
    KeyedDecoder(Unarchiver& unarchiver, plist_t record, int depth) : _unarchiver(unarchiver), _record(record), _depth(depth) { }

    // NSCoder covers both directions. This side only reads, so the encoding calls do nothing.
    void encodeBool(bool, std::string_view) override { }
    void encodeInteger(int64_t, std::string_view) override { }
    void encodeInt32(int32_t, std::string_view) override { }
    void encodeInt64(int64_t, std::string_view) override { }
    void encodeDouble(double, std::string_view) override { }
    void encodeObject(const Value&, std::string_view) override { }
    void encodeObject(const std::shared_ptr<Object>&, std::string_view) override { }
    void encodeObject(const std::vector<std::shared_ptr<Object>>&, std::string_view) override { }
    void encodeObject(const std::map<std::string, std::shared_ptr<Object>>&, std::string_view) override { }

    // True for a key that refers to nil as well, since the reference itself is present. Only a
    // missing key gives false.
    bool containsValueForKey(std::string_view key) const override { return item(key) != nullptr; }

    bool decodeBoolForKey(std::string_view key) override
    {
        plist_t node = item(key);
        if (node && plist_get_node_type(node) == PLIST_BOOLEAN) {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return b != 0;
        }
        // Numbers serve as booleans through the integer reader: 2 gives true, while 0.5 truncates
        // to 0 and gives false.
        return decodeInt64ForKey(key) != 0;
    }
    int64_t decodeIntegerForKey(std::string_view key) override { return decodeInt64ForKey(key); }
    int32_t decodeInt32ForKey(std::string_view key) override
    {
        // Keeps the low 32 bits instead of clamping. 4294967301, which is 2^32 + 5, reads as 5,
        // and -1 stays -1. Going through unsigned types makes the narrowing wrap.
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(decodeInt64ForKey(key))));
    }
    int64_t decodeInt64ForKey(std::string_view key) override
    {
        plist_t node = item(key);
        // PLIST_NONE stands in for a missing key, which sends it to the default branch and gives
        // 0.
        switch (node ? plist_get_node_type(node) : PLIST_NONE) {
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            return static_cast<int64_t>(u);
        }
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return b;
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            // Out-of-range reals would be undefined as an integer conversion.
            if (!(d > -9.2e18 && d < 9.2e18))
                return 0;
            // The fraction is dropped toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN fails
            // both comparisons above and has already returned 0.
            return static_cast<int64_t>(d);
        }
        default:
            return 0;
        }
    }
    double decodeDoubleForKey(std::string_view key) override
    {
        plist_t node = item(key);
        if (node && plist_get_node_type(node) == PLIST_REAL) {
            double d = 0;
            plist_get_real_val(node, &d);
            return d;
        }
        return static_cast<double>(decodeInt64ForKey(key));
    }

    Value decodeObjectForKey(std::string_view key) override
    {
        auto uid = reference(key);
        // A record of a coding class reads as absent here, without failing the archive. An
        // out-of-range index passes this test and fails in decodeObject.
        if (!uid || *uid == 0 || !_unarchiver.isPlainValue(*uid))
            return Value();
        auto value = _unarchiver.decodeObject(*uid, _depth + 1);
        if (!value) {
            _unarchiver.fail(value.error());
            return Value();
        }
        return std::move(*value);
    }

    std::shared_ptr<Object> decodeObjectOfClass(std::string_view className, std::string_view key) override
    {
        auto uid = reference(key);
        // The mirror of decodeObjectForKey: a plain value under this key reads as nil, and only
        // records of coding classes go on.
        if (!uid || *uid == 0 || _unarchiver.isPlainValue(*uid))
            return nullptr;
        return checked(_unarchiver.decodeCodingObject(*uid, _depth + 1), className);
    }

    std::vector<std::shared_ptr<Object>> decodeArrayOfObjectsOfClass(std::string_view className,
        std::string_view key) override
    {
        std::vector<std::shared_ptr<Object>> result;
        plist_t record = collectionRecord(key, "NSArray", "NSMutableArray");
        if (!record)
            return result;
        plist_t list = plist_dict_get_item(record, "NS.objects");
        if (!list || plist_get_node_type(list) != PLIST_ARRAY) {
            _unarchiver.fail(plistReadError("Missing NS.objects"));
            return result;
        }
        size_t size = _unarchiver.arraySize(list);
        for (size_t i = 0; i < size; ++i) {
            uint64_t item = 0;
            if (!referenceOf(_unarchiver.arrayItem(list, i), item)) {
                _unarchiver.fail(plistReadError("Expected an object reference"));
                return result;
            }
            // Nil, plain values and objects of another class are left out, so the result can be
            // shorter than the archived array and its positions need not match.
            if (item == 0 || _unarchiver.isPlainValue(item))
                continue;
            // Two levels deeper than the owner: one for the collection record, which is read in
            // place here, and one for the item.
            if (auto object = checked(_unarchiver.decodeCodingObject(item, _depth + 2), className))
                result.push_back(std::move(object));
        }
        return result;
    }

    std::map<std::string, std::shared_ptr<Object>> decodeDictionaryOfObjectsOfClass(std::string_view className,
        std::string_view key) override
    {
        std::map<std::string, std::shared_ptr<Object>> result;
        plist_t record = collectionRecord(key, "NSDictionary", "NSMutableDictionary");
        if (!record)
            return result;
        plist_t keys = plist_dict_get_item(record, "NS.keys");
        plist_t list = plist_dict_get_item(record, "NS.objects");
        // Keys and objects are paired by position, so unequal lengths fail the archive. Either
        // list being missing or not an array is reported with the same error.
        if (!keys || !list || plist_get_node_type(keys) != PLIST_ARRAY
            || plist_get_node_type(list) != PLIST_ARRAY
            || _unarchiver.arraySize(keys) != _unarchiver.arraySize(list)) {
            _unarchiver.fail(plistReadError("Dictionary keys and objects differ in number"));
            return result;
        }
        for (size_t i = 0, size = _unarchiver.arraySize(list); i < size; ++i) {
            uint64_t keyUID = 0, item = 0;
            if (!referenceOf(_unarchiver.arrayItem(keys, i), keyUID)
                || !referenceOf(_unarchiver.arrayItem(list, i), item)) {
                _unarchiver.fail(plistReadError("Expected an object reference"));
                return result;
            }
            if (keyUID == 0 || !_unarchiver.isPlainValue(keyUID) || item == 0 || _unarchiver.isPlainValue(item))
                continue;
            auto keyValue = _unarchiver.decodeObject(keyUID, _depth + 2);
            if (!keyValue) {
                _unarchiver.fail(keyValue.error());
                return result;
            }
            auto text = std::as_const(*keyValue).string();
            if (!text)
                continue;
            // When a key text occurs twice, the later object replaces the earlier one. A pair
            // whose object comes back null is skipped and does not clear an earlier entry.
            if (auto object = checked(_unarchiver.decodeCodingObject(item, _depth + 2), className))
                result[*text] = std::move(object);
        }
        return result;
    }

private:
    // The record the key refers to when it is of one of the two collection classes; null otherwise.
    plist_t collectionRecord(std::string_view key, std::string_view immutable, std::string_view mutableName) const
    {
        auto uid = reference(key);
        // The range is checked here because node() does not check it. A record of any other class,
        // including a set, makes the collection read as empty.
        if (!uid || *uid == 0 || *uid >= _unarchiver.count())
            return nullptr;
        plist_t record = _unarchiver.node(*uid);
        if (plist_get_node_type(record) != PLIST_DICT)
            return nullptr;
        auto name = _unarchiver.className(record);
        if (!name || (*name != immutable && *name != mutableName))
            return nullptr;
        return record;
    }

    plist_t item(std::string_view key) const
    {
        // The lookup needs a zero-terminated string, which a string_view does not promise, so the
        // key is copied.
        std::string name = archiveKey(key);
        return plist_dict_get_item(_record, name.c_str());
    }

    std::optional<uint64_t> reference(std::string_view key) const
    {
        uint64_t uid = 0;
        if (!referenceOf(item(key), uid))
            return std::nullopt;
        return uid;
    }

    // Sorts the outcomes of decodeCodingObject: an error is recorded and fails the archive, while
    // an object of an unexpected class only reads as nil.
    std::shared_ptr<Object> checked(Result<std::shared_ptr<Object>> object, std::string_view className)
    {
        if (!object) {
            _unarchiver.fail(object.error());
            return nullptr;
        }
        if (*object && !(*object)->isKindOfClass(className))
            return nullptr;
        return std::move(*object);
    }

    Unarchiver& _unarchiver;
    plist_t _record;
    int _depth;
};

// Defined after KeyedDecoder because it creates one. The object is made first, then fills itself
// through the decoder, which may come back here for nested objects one or two levels deeper.
Result<std::shared_ptr<Object>> Unarchiver::decodeCodingObject(uint64_t uid, int depth)
{
    if (uid == 0)
        return std::shared_ptr<Object>();
    if (uid >= _count)
        return plistReadError("Object reference out of range");
    if (depth > kMaxDepth)
        return plistReadError("Nesting too deep");
    // Looked up before the charge, so further references to a finished object cost nothing and
    // share the same instance. An object still being filled is not in the map yet, so a reference
    // back to it reaches the cycle check below.
    auto made = _madeObjects.find(uid);
    if (made != _madeObjects.end())
        return made->second;
    if (++_decoded > _budget)
        return plistReadError("Archive expands beyond the allowed size");
    plist_t record = node(uid);
    if (plist_get_node_type(record) != PLIST_DICT)
        return plistReadError("Expected an object record");
    auto name = className(record);
    if (!name)
        return name.error();
    auto object = ClassRegistry::make(*name);
    // The cast gives null both for a class the registry makes no object for and for one that does
    // not adopt NSCoding, so both end in the same error.
    auto coding = dynamic_cast<NSCoding*>(object.get());
    if (!coding)
        return plistReadError("Cannot decode an object of class " + *name);
    if (!_inProgress.insert(uid).second)
        return plistReadError("Archive refers to an object inside itself");
    KeyedDecoder decoder(*this, record, depth);
    bool ok = coding->initWithCoder(decoder);
    _inProgress.erase(uid);
    // Checked before ok, because an object may report success although one of its fields could not
    // be read. The fault then passes up through each enclosing object until the archive fails.
    if (_failure)
        return *_failure;
    // An object that declines its contents becomes nil, which is not an error. At the root, the
    // caller receives a successful result holding nullptr.
    if (!ok)
        object.reset();
    _madeObjects.emplace(uid, object);
    return object;
}

// Checks the outer layout and returns the $objects node, writing the root's index to rootUID. The
// node belongs to the tree behind root and must not be used after that is gone. The index itself
// is not compared with the table here.
Result<plist_t> archiveObjects(const PlistNode& root, uint64_t& rootUID)
{
    plist_t archive = root.get();
    if (plist_get_node_type(archive) != PLIST_DICT)
        return plistReadError("Not a keyed archive");
    plist_t archiver = plist_dict_get_item(archive, "$archiver");
    if (!archiver || plist_get_node_type(archiver) != PLIST_STRING || stringOf(archiver) != "NSKeyedArchiver")
        return plistReadError("Not an archive of NSKeyedArchiver");
    plist_t objects = plist_dict_get_item(archive, "$objects");
    plist_t top = plist_dict_get_item(archive, "$top");
    if (!objects || plist_get_node_type(objects) != PLIST_ARRAY || !top || plist_get_node_type(top) != PLIST_DICT)
        return plistReadError("Archive without objects or top");
    if (!referenceOf(plist_dict_get_item(top, "root"), rootUID))
        return plistReadError("Archive without a root object");
    return objects;
}

} // namespace

Result<std::shared_ptr<Object>> NSKeyedUnarchiver::unarchivedObjectOfClass(std::string_view className, const Data& data)
{
    PlistExtras extras;
    auto root = parsePlistNode(data, extras);
    if (!root)
        return root.error();
    uint64_t rootUID = 0;
    auto objects = archiveObjects(*root, rootUID);
    if (!objects)
        return objects.error();
    // A nil root is a success with no object, decided before any class is looked at.
    if (rootUID == 0)
        return std::shared_ptr<Object>();
    Unarchiver unarchiver(*objects, extras, data.length());
    if (unarchiver.isPlainValue(rootUID))
        return plistReadError("The archive's root is not an object of class " + std::string(className));
    auto object = unarchiver.decodeCodingObject(rootUID, 0);
    if (!object)
        return object.error();
    // Stricter than for fields: a root of the wrong class is an error, while a field of the wrong
    // class reads as nil.
    if (*object && !(*object)->isKindOfClass(className))
        return plistReadError("The archive's root is an object of class " + (*object)->className() + ", not "
            + std::string(className));
    return object;
}

Result<Value> NSKeyedUnarchiver::unarchiveObjectWithData(const Data& data)
{
    PlistExtras extras;
    auto root = parsePlistNode(data, extras);
    if (!root)
        return root.error();
    uint64_t rootUID = 0;
    auto objects = archiveObjects(*root, rootUID);
    if (!objects)
        return objects.error();
    // A nil root gives Value(), whereas the same reference inside a collection gives
    // Value::null().
    if (rootUID == 0)
        return Value();
    Unarchiver unarchiver(*objects, extras, data.length());
    // Only plain values are decoded on this path. A root record of a coding class gives an error;
    // such archives go through unarchivedObjectOfClass.
    return unarchiver.decodeObject(rootUID, 0);
}
