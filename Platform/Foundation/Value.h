// Value: the platform's property-list / JSON object graph as one C++ value type.
// Integers and reals stay apart as JSON gives them; a missing key is told apart from null.
// Texts (ValueString), data, arrays and dictionaries are shared between copies, and containers
// are copied on the first mutation (see ValueStorage.h), so copying a Value is cheap whatever its
// size, and a Value may be read from many threads at once while each thread mutates only its own
// copies. A JSON reply lives in one arena, kept while any value refers into it.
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
// std::pair<ValueString, Value>, and a key must not be changed through an iterator.
class ValueDictionary {
public:
    using key_type = ValueString;
    using mapped_type = Value;
    using value_type = std::pair<ValueString, Value>;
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

    std::pair<iterator, bool> insert_or_assign(std::string_view key, Value value);
    std::pair<iterator, bool> try_emplace(std::string_view key, Value value);
    std::pair<iterator, bool> emplace(std::string_view key, Value value);
    std::pair<iterator, bool> insert(value_type entry);
    size_t erase(std::string_view key);
    iterator erase(const_iterator position);
    void clear();
    void reserve(size_t count);

    // For readers that build a whole dictionary at once (JSON, property lists, archives): add
    // every entry in any order with appendUnsorted(), then call sortKeys() once, before any
    // other use; of a repeated key the entry added last stays, as in a JSON object.
    void appendUnsorted(std::string_view key, Value value);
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
    friend struct ::ValueTreeBuilder;
    friend class Value;
    size_t lowerBound(std::string_view key) const;
    void sortKeys(bool keepLast);
    std::pair<iterator, bool> insertAt(size_t index, ValueString key, Value value);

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
    Value(const char* s) : Value(ValueString(s)) { }
    Value(const std::string& s) : Value(ValueString(s)) { }
    Value(std::string_view s) : Value(ValueString(s)) { }
    Value(ValueString s) noexcept : _kind(Kind::String) { ::new (&_u.string) ValueString(std::move(s)); }
    Value(::Data d);
    Value(::Date d) noexcept : _kind(Kind::Date) { _u.date = d; }
    Value(ValueArray a) noexcept : _kind(Kind::Array) { ::new (&_u.array) ValueArray(std::move(a)); }
    Value(ValueDictionary d) noexcept : _kind(Kind::Dictionary) { ::new (&_u.dictionary) ValueDictionary(std::move(d)); }
    Value(const Value& other) { copyFrom(other); }
    Value(Value&& other) noexcept { moveFrom(other); }
    ~Value() { destroy(); }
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
    // An unsigned 64-bit integer. Up to 2^63 - 1 it is a plain integer; above, it keeps the same
    // 64 bits as integer() with a mark that they count from 0 to 2^64 - 1, so that the property-list
    // and archive layers read and write such values as their value.
    static Value unsignedInteger(uint64_t u) noexcept
    {
        Value v(int64_t(u), Kind::Integer);
        v._unsigned = u > uint64_t(INT64_MAX);
        return v;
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
    // An integer from 2^63 to 2^64 - 1 (see unsignedInteger()); integer() gives its 64 bits.
    bool isUnsignedInteger() const { return _unsigned; }
    // Missing or null: what the platform's code treats as "no value".
    bool isNil() const { return isMissing() || isNull(); }

    // Exact accessors: std::nullopt / nullptr when the kind differs.
    std::optional<bool> boolean() const { return isBoolean() ? std::optional<bool>(_u.boolean) : std::nullopt; }
    std::optional<int64_t> integer() const { return isInteger() ? std::optional<int64_t>(_u.integer) : std::nullopt; }
    std::optional<double> real() const { return isReal() ? std::optional<double>(_u.real) : std::nullopt; }
    const ValueString* string() const { return isString() ? &_u.string : nullptr; }
    const ::Data* data() const;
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
    Value& set(std::string_view key, Value value);
    void remove(std::string_view key);
    Value& append(Value value);

    // A description in the platform's old-style property-list text form.
    std::string description() const;

    // Kind and content equal; dictionaries whatever their insertion order. Unlike IEEE, two NaN
    // reals are equal, so a value always equals itself.
    bool operator==(const Value& other) const;
    // The same kind and the same content word: the same number, or the very same shared block.
    // Implies ==, without reading any block (a cheap test that a copy is still held).
    bool isIdenticalTo(const Value& other) const noexcept
    {
        return _kind == other._kind && _unsigned == other._unsigned && _u.integer == other._u.integer;
    }

private:
    friend struct ::ValueTreeBuilder;
    // A Data, shared between copies and never changed.
    struct DataBox {
        ValueStorage::Owner owner;
        ::Data data;
    };

    Value(int64_t i, Kind kind) noexcept : _kind(kind) { _u.integer = i; }
    void copyFrom(const Value& other);
    void moveFrom(Value& other) noexcept;
    void destroy() noexcept;
    // Texts, data and non-empty containers refer to a block that starts with its owner word.
    bool holdsBlock() const noexcept
    {
        constexpr unsigned kinds = 1u << unsigned(Kind::String) | 1u << unsigned(Kind::Data) | 1u << unsigned(Kind::Array)
            | 1u << unsigned(Kind::Dictionary);
        return (kinds >> unsigned(_kind) & 1) && _u.integer;
    }
    // Frees the heap block this value held the last reference of.
    [[gnu::noinline]] void freeBlock() noexcept;
    void reset() noexcept
    {
        destroy();
        _kind = Kind::Missing;
        _unsigned = false;
    }

    // Sixteen bytes: eight of content (a plain kind, or a handle to a shared block whose first
    // word is its owner), then the kind. A tagged union rather than std::variant: copies, moves
    // and destruction switch inline instead of calling through the variant's table.
    union Storage {
        Storage() noexcept : integer(0) { }
        ~Storage() { }
        bool boolean;
        int64_t integer;
        double real;
        ValueString string;
        DataBox* data;
        ::Date date;
        ValueArray array;
        ValueDictionary dictionary;
    };
    Kind _kind { Kind::Missing };
    bool _unsigned { false }; // an Integer whose bits count from 0 to 2^64 - 1
    Storage _u;
};

static_assert(sizeof(Value) == 16);

inline void Value::copyFrom(const Value& other)
{
    _u.integer = other._u.integer;
    _kind = other._kind;
    _unsigned = other._unsigned;
    if (holdsBlock())
        reinterpret_cast<ValueStorage::Owner*>(_u.integer)->retain();
}

inline void Value::moveFrom(Value& other) noexcept
{
    // The moved-from value keeps its kind with empty content.
    _u.integer = other._u.integer;
    _kind = other._kind;
    _unsigned = other._unsigned;
    if (isString())
        other._u.integer = int64_t(reinterpret_cast<uintptr_t>(&ValueStorage::kEmptyText));
    else if (holdsBlock())
        other._u.integer = 0;
}

inline void Value::destroy() noexcept
{
    if (holdsBlock() && reinterpret_cast<ValueStorage::Owner*>(_u.integer)->releaseLast())
        freeBlock();
}

inline size_t ValueDictionary::size() const noexcept { return _entries.size(); }
inline bool ValueDictionary::empty() const noexcept { return _entries.empty(); }
inline ValueDictionary::const_iterator ValueDictionary::begin() const noexcept { return _entries.begin(); }
inline ValueDictionary::const_iterator ValueDictionary::end() const noexcept { return _entries.end(); }
inline ValueDictionary::iterator ValueDictionary::begin() { return _entries.begin(); }
inline ValueDictionary::iterator ValueDictionary::end() { return _entries.end(); }
inline std::pair<ValueDictionary::iterator, bool> ValueDictionary::emplace(std::string_view key, Value value)
{
    return try_emplace(key, std::move(value));
}
inline ValueDictionary::iterator ValueDictionary::erase(const_iterator position) { return _entries.erase(position); }
inline void ValueDictionary::clear() { _entries.clear(); }
inline void ValueDictionary::reserve(size_t count) { _entries.reserve(count); }
inline void ValueDictionary::appendUnsorted(std::string_view key, Value value)
{
    _entries.emplace_back(ValueString(key), std::move(value));
}
inline bool ValueDictionary::operator==(const ValueDictionary& other) const { return _entries == other._entries; }
template <class... Args> Value& ValueDictionary::appendInKeyOrder(std::string_view key, Args&&... args)
{
    return _entries
        .emplace_back(std::piecewise_construct, std::forward_as_tuple(ValueString(key)),
            std::forward_as_tuple(std::forward<Args>(args)...))
        .second;
}
