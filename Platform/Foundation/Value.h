// Value: the platform's property-list / JSON object graph as one C++ value type.
// Integers and reals stay apart as JSON gives them; a missing key is told apart from null.
// Arrays and dictionaries are shared between copies and copied on the first mutation (see
// ValueStorage.h), so copying a Value is cheap whatever its size, and a Value may be read from
// many threads at once while each thread mutates only its own copies.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/ValueStorage.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

class Value;

// An array of values: a vector's interface over shared, copy-on-write storage.
class ValueArray : public ValueStorage::SharedVector<Value> {
public:
    using SharedVector::SharedVector;
};

// A dictionary of values: one block of key/value pairs kept sorted by key (byte order), so
// lookup is a binary search, iteration runs in key order and equality ignores the order the
// keys were added in. The interface follows the standard map's; elements are
// std::pair<std::string, Value>, and a key must not be changed through an iterator.
class ValueDictionary {
public:
    using key_type = std::string;
    using mapped_type = Value;
    using value_type = std::pair<std::string, Value>;
    using size_type = size_t;
    using iterator = value_type*;
    using const_iterator = const value_type*;

    ValueDictionary() noexcept = default;
    // As the standard map: of a repeated key the first entry stays.
    ValueDictionary(std::initializer_list<std::pair<const std::string, Value>> items);

    size_t size() const noexcept;
    bool empty() const noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    iterator begin();
    iterator end();

    const_iterator find(std::string_view key) const;
    iterator find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != end(); }
    size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
    const Value& at(std::string_view key) const;
    Value& at(std::string_view key);
    // The value for `key`, added as a missing Value when absent.
    Value& operator[](std::string_view key);

    std::pair<iterator, bool> insert_or_assign(std::string key, Value value);
    std::pair<iterator, bool> try_emplace(std::string key, Value value);
    std::pair<iterator, bool> emplace(std::string key, Value value);
    std::pair<iterator, bool> insert(value_type entry);
    size_t erase(std::string_view key);
    iterator erase(const_iterator position);
    void clear();
    void reserve(size_t count);

    // For readers that build a whole dictionary at once (JSON, property lists, archives): add
    // every entry in any order with appendUnsorted(), then call sortKeys() once, before any
    // other use; of a repeated key the entry added last stays, as in a JSON object.
    void appendUnsorted(std::string key, Value value);
    void sortKeys() { sortKeys(true); }
    // For readers that already hold the keys in order: `key` must sort after every key present
    // (no sortKeys() needed then). The value is made in place from `args`.
    template <class... Args> Value& appendInKeyOrder(std::string_view key, Args&&... args);

    bool operator==(const ValueDictionary& other) const;
    bool isShared() const noexcept { return _entries.isShared(); }
    bool sharesStorageWith(const ValueDictionary& other) const noexcept
    {
        return _entries.sharesStorageWith(other._entries);
    }

private:
    size_t lowerBound(std::string_view key) const;
    void sortKeys(bool keepLast);

    ValueStorage::SharedVector<value_type> _entries;
};

class Value {
public:
    enum class Kind { Missing, Null, Boolean, Integer, Real, String, Data, Date, Array, Dictionary };

    Value() = default; // missing: what a lookup of an absent key returns
    static Value null() { Value v; v._storage = NullTag {}; return v; }
    Value(std::nullptr_t) : _storage(NullTag {}) { }
    Value(bool b) : _storage(b) { }
    Value(int i) : _storage(int64_t(i)) { }
    Value(long i) : _storage(int64_t(i)) { }
    Value(long long i) : _storage(int64_t(i)) { }
    Value(unsigned i) : _storage(int64_t(i)) { }
    Value(unsigned long i) : _storage(int64_t(i)) { }
    Value(unsigned long long i) : _storage(int64_t(i)) { }
    Value(double d) : _storage(d) { }
    Value(const char* s) : _storage(std::string(s)) { }
    Value(std::string s) : _storage(std::move(s)) { }
    Value(std::string_view s) : _storage(std::string(s)) { }
    Value(::Data d) : _storage(std::move(d)) { }
    Value(::Date d) : _storage(d) { }
    Value(ValueArray a) : _storage(std::move(a)) { }
    Value(ValueDictionary d) : _storage(std::move(d)) { }
    static Value makeArray(std::initializer_list<Value> items = {}) { return Value(ValueArray(items)); }
    static Value makeDictionary(std::initializer_list<std::pair<const std::string, Value>> items = {})
    {
        return Value(ValueDictionary(items));
    }

    Kind kind() const { return static_cast<Kind>(_storage.index()); }
    bool isMissing() const { return kind() == Kind::Missing; }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBoolean() const { return kind() == Kind::Boolean; }
    bool isInteger() const { return kind() == Kind::Integer; }
    bool isReal() const { return kind() == Kind::Real; }
    bool isNumber() const { return isBoolean() || isInteger() || isReal(); }
    bool isString() const { return kind() == Kind::String; }
    bool isData() const { return kind() == Kind::Data; }
    bool isDate() const { return kind() == Kind::Date; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }
    // Missing or null: what the platform's code treats as "no value".
    bool isNil() const { return isMissing() || isNull(); }

    // Exact accessors: std::nullopt / nullptr when the kind differs.
    std::optional<bool> boolean() const;
    std::optional<int64_t> integer() const;
    std::optional<double> real() const;
    const std::string* string() const { return std::get_if<std::string>(&_storage); }
    const ::Data* data() const { return std::get_if<::Data>(&_storage); }
    std::optional<::Date> date() const;
    const ValueArray* array() const { return std::get_if<ValueArray>(&_storage); }
    ValueArray* array() { return std::get_if<ValueArray>(&_storage); }
    const ValueDictionary* dictionary() const { return std::get_if<ValueDictionary>(&_storage); }
    ValueDictionary* dictionary() { return std::get_if<ValueDictionary>(&_storage); }

    // The platform's lenient conversions (-intValue, -doubleValue, -boolValue, -description):
    // numbers convert between kinds, numeric strings parse, anything else gives 0 / "".
    int64_t intValue() const;
    double doubleValue() const;
    bool boolValue() const;
    std::string stringValue() const;

    // Dictionary lookup: a missing Value when absent or when this is no dictionary.
    const Value& operator[](std::string_view key) const;
    const Value* find(std::string_view key) const;
    // Array element: a missing Value when out of range or when this is no array.
    const Value& operator[](size_t index) const;
    size_t count() const;

    // Mutation of containers; a missing or null value becomes the container on first use.
    Value& set(std::string key, Value value);
    void remove(std::string_view key);
    Value& append(Value value);

    // A description in the platform's old-style property-list text form.
    std::string description() const;

    // Kind and content equal; dictionaries whatever their insertion order. Unlike IEEE, two NaN
    // reals are equal, so a value always equals itself.
    bool operator==(const Value& other) const;

private:
    struct MissingTag {
        bool operator==(const MissingTag&) const = default;
    };
    struct NullTag {
        bool operator==(const NullTag&) const = default;
    };
    std::variant<MissingTag, NullTag, bool, int64_t, double, std::string, ::Data, ::Date, ValueArray,
        ValueDictionary>
        _storage;
};

inline size_t ValueDictionary::size() const noexcept { return _entries.size(); }
inline bool ValueDictionary::empty() const noexcept { return _entries.empty(); }
inline ValueDictionary::const_iterator ValueDictionary::begin() const noexcept { return _entries.begin(); }
inline ValueDictionary::const_iterator ValueDictionary::end() const noexcept { return _entries.end(); }
inline ValueDictionary::iterator ValueDictionary::begin() { return _entries.begin(); }
inline ValueDictionary::iterator ValueDictionary::end() { return _entries.end(); }
inline std::pair<ValueDictionary::iterator, bool> ValueDictionary::emplace(std::string key, Value value)
{
    return try_emplace(std::move(key), std::move(value));
}
inline std::pair<ValueDictionary::iterator, bool> ValueDictionary::insert(value_type entry)
{
    return try_emplace(std::move(entry.first), std::move(entry.second));
}
inline ValueDictionary::iterator ValueDictionary::erase(const_iterator position) { return _entries.erase(position); }
inline void ValueDictionary::clear() { _entries.clear(); }
inline void ValueDictionary::reserve(size_t count) { _entries.reserve(count); }
inline void ValueDictionary::appendUnsorted(std::string key, Value value)
{
    _entries.emplace_back(std::move(key), std::move(value));
}
inline bool ValueDictionary::operator==(const ValueDictionary& other) const { return _entries == other._entries; }
template <class... Args> Value& ValueDictionary::appendInKeyOrder(std::string_view key, Args&&... args)
{
    return _entries
        .emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(std::forward<Args>(args)...))
        .second;
}
