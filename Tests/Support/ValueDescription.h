// A value described as the tests' Python references describe what plistlib and their readers find
// (KeyedArchivePythonReference.py): T/F, i<integer>, r<hex of the double's bits>, s<hex of UTF-8>,
// b<hex>, d<hex of the bits of the seconds since 1970>, n (null or missing), [a,b], {key:value}
// in key byte order. Equal descriptions, equal values, to the last bit.
#pragma once

#include "Platform/Foundation/Value.h"
#include "Tests/Support/PythonReference.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

inline std::string referenceBits(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

inline std::string referenceDescription(const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Missing:
    case Value::Kind::Null:
        return "n";
    case Value::Kind::Boolean:
        return *v.boolean() ? "T" : "F";
    case Value::Kind::Integer:
        return "i"
            + (v.isUnsignedInteger() ? std::to_string(uint64_t(*v.integer())) : std::to_string(*v.integer()));
    case Value::Kind::Real:
        return "r" + referenceBits(*v.real());
    case Value::Kind::String:
        return "s" + hexBytes(*v.string());
    case Value::Kind::Data:
        return "b" + hexBytes(v.data()->stringView());
    case Value::Kind::Date:
        return "d" + referenceBits(v.date()->timeIntervalSince1970);
    case Value::Kind::Array: {
        std::string out = "[";
        for (const auto& item : *v.array())
            out += (out.size() > 1 ? "," : "") + referenceDescription(item);
        return out + "]";
    }
    case Value::Kind::Dictionary: {
        std::string out = "{";
        for (const auto& [key, item] : *v.dictionary()) // kept in key byte order
            out += (out.size() > 1 ? "," : "") + ("s" + hexBytes(key)) + ":" + referenceDescription(item);
        return out + "}";
    }
    }
    return "?";
}
