// Value: the platform's property-list / JSON object graph as one C++ value type.
// Integers and reals stay apart as JSON gives them; a missing key is told apart from null.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Date.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

class Value;
using ValueArray = std::vector<Value>;
using ValueDictionary = std::map<std::string, Value, std::less<>>;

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
