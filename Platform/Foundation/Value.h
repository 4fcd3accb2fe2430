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

    Value() noexcept { } // missing: what a lookup of an absent key returns
    static Value null() { return Value(nullptr); }
    Value(std::nullptr_t) noexcept : _kind(Kind::Null) { }
    Value(bool b) noexcept : _kind(Kind::Boolean) { _u.boolean = b; }
    Value(int i) noexcept : Value(int64_t(i), Kind::Integer) { }
    Value(long i) noexcept : Value(int64_t(i), Kind::Integer) { }
    Value(long long i) noexcept : Value(int64_t(i), Kind::Integer) { }
    Value(unsigned i) noexcept : Value(int64_t(i), Kind::Integer) { }
    Value(unsigned long i) noexcept : Value(int64_t(i), Kind::Integer) { }
    Value(unsigned long long i) noexcept : Value(int64_t(i), Kind::Integer) { }
    Value(double d) noexcept : _kind(Kind::Real) { _u.real = d; }
    Value(const char* s) : _kind(Kind::String) { ::new (&_u.string) std::string(s); }
    Value(std::string s) noexcept : _kind(Kind::String) { ::new (&_u.string) std::string(std::move(s)); }
    Value(std::string_view s) : _kind(Kind::String) { ::new (&_u.string) std::string(s); }
    Value(::Data d) noexcept : _kind(Kind::Data) { ::new (&_u.data)::Data(std::move(d)); }
    Value(::Date d) noexcept : _kind(Kind::Date) { _u.date = d; }
    Value(ValueArray a) noexcept : _kind(Kind::Array) { ::new (&_u.array) ValueArray(std::move(a)); }
    Value(ValueDictionary d) noexcept : _kind(Kind::Dictionary) { ::new (&_u.dictionary) ValueDictionary(std::move(d)); }
    Value(const Value& other) { copyFrom(other); }
    Value(Value&& other) noexcept { moveFrom(other); }
    ~Value()
    {
        if (_kind >= Kind::String)
            destroy();
    }
    Value& operator=(const Value& other)
    {
        if (this != &other) {
            Value copy(other); // `other` may live inside this value's tree
            reset();
            moveFrom(copy);
        }
        return *this;
    }
    Value& operator=(Value&& other) noexcept
    {
        if (this != &other) {
            Value taken(std::move(other)); // `other` may live inside this value's tree
            reset();
            moveFrom(taken);
        }
        return *this;
    }
    static Value makeArray(std::initializer_list<Value> items = {}) { return Value(ValueArray(items)); }
    static Value makeDictionary(std::initializer_list<std::pair<const std::string, Value>> items = {})
    {
        return Value(ValueDictionary(items));
    }

    Kind kind() const { return _kind; }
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
    std::optional<bool> boolean() const { return isBoolean() ? std::optional<bool>(_u.boolean) : std::nullopt; }
    std::optional<int64_t> integer() const { return isInteger() ? std::optional<int64_t>(_u.integer) : std::nullopt; }
    std::optional<double> real() const { return isReal() ? std::optional<double>(_u.real) : std::nullopt; }
    const std::string* string() const { return isString() ? &_u.string : nullptr; }
    const ::Data* data() const { return isData() ? &_u.data : nullptr; }
    std::optional<::Date> date() const { return isDate() ? std::optional<::Date>(_u.date) : std::nullopt; }
    const ValueArray* array() const { return isArray() ? &_u.array : nullptr; }
    ValueArray* array() { return isArray() ? &_u.array : nullptr; }
    const ValueDictionary* dictionary() const { return isDictionary() ? &_u.dictionary : nullptr; }
    ValueDictionary* dictionary() { return isDictionary() ? &_u.dictionary : nullptr; }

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
    Value(int64_t i, Kind kind) noexcept : _kind(kind) { _u.integer = i; }
    void copyFrom(const Value& other);
    void moveFrom(Value& other) noexcept;
    void destroy() noexcept;
    void reset() noexcept
    {
        if (_kind >= Kind::String)
            destroy();
        _kind = Kind::Missing;
    }

    // A tagged union rather than std::variant: copies, moves and destruction switch inline
    // instead of calling through the variant's table, which showed in every tree's build and free.
    union Storage {
        Storage() noexcept : integer(0) { }
        ~Storage() { }
        bool boolean;
        int64_t integer;
        double real;
        std::string string;
        ::Data data;
        ::Date date;
        ValueArray array;
        ValueDictionary dictionary;
    };
    Kind _kind { Kind::Missing };
    Storage _u;
};

inline void Value::copyFrom(const Value& other)
{
    switch (other._kind) {
    case Kind::String:
        ::new (&_u.string) std::string(other._u.string);
        break;
    case Kind::Data:
        ::new (&_u.data)::Data(other._u.data);
        break;
    case Kind::Array:
        ::new (&_u.array) ValueArray(other._u.array);
        break;
    case Kind::Dictionary:
        ::new (&_u.dictionary) ValueDictionary(other._u.dictionary);
        break;
    default:
        _u.integer = other._u.integer; // every plain kind lives in these eight bytes
        break;
    }
    _kind = other._kind;
}

inline void Value::moveFrom(Value& other) noexcept
{
    switch (other._kind) {
    case Kind::String:
        ::new (&_u.string) std::string(std::move(other._u.string));
        break;
    case Kind::Data:
        ::new (&_u.data)::Data(std::move(other._u.data));
        break;
    case Kind::Array:
        ::new (&_u.array) ValueArray(std::move(other._u.array));
        break;
    case Kind::Dictionary:
        ::new (&_u.dictionary) ValueDictionary(std::move(other._u.dictionary));
        break;
    default:
        _u.integer = other._u.integer;
        break;
    }
    _kind = other._kind;
}

inline void Value::destroy() noexcept
{
    switch (_kind) {
    case Kind::String:
        _u.string.~basic_string();
        break;
    case Kind::Data:
        _u.data.~Data();
        break;
    case Kind::Array:
        _u.array.~ValueArray();
        break;
    case Kind::Dictionary:
        _u.dictionary.~ValueDictionary();
        break;
    default:
        break;
    }
}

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
