// NSCoder and NSCoding: objects in keyed archives.
//
// A class adopts NSCoding by deriving from it beside Object, registering itself in the class
// registry (TARVO_REGISTER_CLASS, with a no-argument make()) and writing its fields by key in
// encodeWithCoder. The archiver stores the object as a record of its class (a class record
// {"$classname", "$classes"} named from the registry's hierarchy) with each key's value:
// booleans, integers and reals inline, objects as references. The unarchiver makes the class
// by the record's name through the registry and calls initWithCoder on the fresh instance.
//
// Decoding never throws: an absent key reads as NO, 0 or a missing value, a key holding
// another kind than asked converts as the platform's numbers do (a number for a boolean, a
// boolean or real for an integer) or reads as absent. Structural faults of the archive (bad
// references, unknown classes, cycles) fail the whole unarchiving with an Error.
#pragma once

#include "Platform/Foundation/Value.h"

#include <cstdint>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Object;

class NSCoder {
public:
    virtual ~NSCoder() = default;

    bool allowsKeyedCoding() const { return true; }

    virtual void encodeBool(bool value, std::string_view key) = 0;
    // NSInteger: 64 bits here.
    virtual void encodeInteger(int64_t value, std::string_view key) = 0;
    virtual void encodeInt32(int32_t value, std::string_view key) = 0;
    virtual void encodeInt64(int64_t value, std::string_view key) = 0;
    virtual void encodeDouble(double value, std::string_view key) = 0;
    void encodeFloat(float value, std::string_view key) { encodeDouble(value, key); }
    // A plain value (string, number, data, date, array, dictionary); missing or null encode nil.
    virtual void encodeObject(const Value& value, std::string_view key) = 0;
    // An object adopting NSCoding; nullptr encodes nil. The same object encoded twice is stored once.
    virtual void encodeObject(const std::shared_ptr<Object>& object, std::string_view key) = 0;
    // A list of objects adopting NSCoding (an array record of references).
    virtual void encodeObject(const std::vector<std::shared_ptr<Object>>& objects, std::string_view key) = 0;
    // A dictionary from texts to objects adopting NSCoding (a dictionary record of references).
    virtual void encodeObject(const std::map<std::string, std::shared_ptr<Object>>& objects, std::string_view key) = 0;
    // An optional text: nil when absent.
    void encodeObject(const std::optional<std::string>& text, std::string_view key)
    {
        encodeObject(text ? Value(*text) : Value(), key);
    }
    void encodeObject(const std::string& text, std::string_view key) { encodeObject(Value(text), key); }
    void encodeObject(const char* text, std::string_view key) { encodeObject(Value(text), key); }

    virtual bool containsValueForKey(std::string_view key) const = 0;
    virtual bool decodeBoolForKey(std::string_view key) = 0;
    virtual int64_t decodeIntegerForKey(std::string_view key) = 0;
    // The low 32 bits of a wider stored integer, as a C conversion takes them.
    virtual int32_t decodeInt32ForKey(std::string_view key) = 0;
    virtual int64_t decodeInt64ForKey(std::string_view key) = 0;
    virtual double decodeDoubleForKey(std::string_view key) = 0;
    float decodeFloatForKey(std::string_view key) { return static_cast<float>(decodeDoubleForKey(key)); }
    // A plain value; missing when absent, nil, or an object of a coding class.
    virtual Value decodeObjectForKey(std::string_view key) = 0;
    // The text under the key; nullopt when absent or not a text.
    std::optional<std::string> decodeStringForKey(std::string_view key)
    {
        Value value = decodeObjectForKey(key);
        if (auto text = value.string())
            return *text;
        return std::nullopt;
    }
    // An object of a coding class that is `className` or derives from it (in the class registry);
    // nullptr when absent, nil or of another class.
    virtual std::shared_ptr<Object> decodeObjectOfClass(std::string_view className, std::string_view key) = 0;
    template <typename T>
    std::shared_ptr<T> decodeObjectOfClass(std::string_view className, std::string_view key)
    {
        return std::dynamic_pointer_cast<T>(decodeObjectOfClass(className, key));
    }
    // A list of such objects; items of other classes are left out; empty when absent.
    virtual std::vector<std::shared_ptr<Object>> decodeArrayOfObjectsOfClass(std::string_view className,
        std::string_view key)
        = 0;
    // A dictionary of such objects under text keys; entries of other kinds are left out; empty when
    // absent.
    virtual std::map<std::string, std::shared_ptr<Object>> decodeDictionaryOfObjectsOfClass(
        std::string_view className, std::string_view key)
        = 0;
};

class NSCoding {
public:
    virtual ~NSCoding() = default;
    virtual void encodeWithCoder(NSCoder& coder) const = 0;
    // Called on an instance just made by class name; false makes the decoded object nil.
    virtual bool initWithCoder(NSCoder& coder) = 0;
};
