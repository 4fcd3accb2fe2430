#include "Platform/Foundation/Value.h"

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
const Value kMissing;
}

std::optional<bool> Value::boolean() const
{
    if (auto b = std::get_if<bool>(&_storage))
        return *b;
    return std::nullopt;
}

std::optional<int64_t> Value::integer() const
{
    if (auto i = std::get_if<int64_t>(&_storage))
        return *i;
    return std::nullopt;
}

std::optional<double> Value::real() const
{
    if (auto d = std::get_if<double>(&_storage))
        return *d;
    return std::nullopt;
}

std::optional<Date> Value::date() const
{
    if (auto d = std::get_if<::Date>(&_storage))
        return *d;
    return std::nullopt;
}

int64_t Value::intValue() const
{
    switch (kind()) {
    case Kind::Boolean:
        return *boolean() ? 1 : 0;
    case Kind::Integer:
        return *integer();
    case Kind::Real: {
        double d = *real();
        if (std::isnan(d))
            return 0;
        if (d >= 9.2e18)
            return INT64_MAX;
        if (d <= -9.2e18)
            return INT64_MIN;
        return static_cast<int64_t>(d);
    }
    case Kind::String: {
        const char* s = string()->c_str();
        char* end = nullptr;
        long long v = std::strtoll(s, &end, 10);
        if (end != s && (*end == '.' || *end == 'e' || *end == 'E'))
            return Value(std::strtod(s, nullptr)).intValue();
        return v;
    }
    default:
        return 0;
    }
}

double Value::doubleValue() const
{
    switch (kind()) {
    case Kind::Boolean:
        return *boolean() ? 1 : 0;
    case Kind::Integer:
        return static_cast<double>(*integer());
    case Kind::Real:
        return *real();
    case Kind::String:
        return std::strtod(string()->c_str(), nullptr);
    case Kind::Date:
        return date()->timeIntervalSince1970;
    default:
        return 0;
    }
}

bool Value::boolValue() const
{
    if (isString()) {
        // As the platform does: leading whitespace, then Y/y/T/t or a non-zero digit.
        for (char c : *string()) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '+' || c == '-' || c == '0')
                continue;
            return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
        }
        return false;
    }
    return intValue() != 0 || (isReal() && *real() != 0);
}

std::string Value::stringValue() const
{
    switch (kind()) {
    case Kind::String:
        return *string();
    case Kind::Boolean:
    case Kind::Integer:
    case Kind::Real:
        return description();
    default:
        return "";
    }
}

const Value& Value::operator[](std::string_view key) const
{
    auto found = find(key);
    return found ? *found : kMissing;
}

const Value* Value::find(std::string_view key) const
{
    auto dict = dictionary();
    if (!dict)
        return nullptr;
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}

const Value& Value::operator[](size_t index) const
{
    auto items = array();
    if (!items || index >= items->size())
        return kMissing;
    return (*items)[index];
}

size_t Value::count() const
{
    if (auto items = array())
        return items->size();
    if (auto dict = dictionary())
        return dict->size();
    return 0;
}

Value& Value::set(std::string key, Value value)
{
    if (isNil())
        _storage = ValueDictionary {};
    auto& dict = std::get<ValueDictionary>(_storage);
    return dict.insert_or_assign(std::move(key), std::move(value)).first->second;
}

void Value::remove(std::string_view key)
{
    if (auto dict = dictionary()) {
        auto it = dict->find(key);
        if (it != dict->end())
            dict->erase(it);
    }
}

Value& Value::append(Value value)
{
    if (isNil())
        _storage = ValueArray {};
    auto& items = std::get<ValueArray>(_storage);
    items.push_back(std::move(value));
    return items.back();
}

bool Value::operator==(const Value& other) const { return _storage == other._storage; }

namespace {

std::string quoteIfNeeded(const std::string& s)
{
    bool plain = !s.empty();
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '/' || c >= 0x80))
            plain = false;
    if (plain)
        return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

void describe(const Value& v, std::string& out, int indent)
{
    std::string pad(indent * 4, ' ');
    switch (v.kind()) {
    case Value::Kind::Missing:
    case Value::Kind::Null:
        out += "<null>";
        break;
    case Value::Kind::Boolean:
        out += *v.boolean() ? "1" : "0";
        break;
    case Value::Kind::Integer:
        out += std::to_string(*v.integer());
        break;
    case Value::Kind::Real: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", *v.real());
        // Shortest text that reads back the same double.
        for (int precision = 1; precision <= 17; ++precision) {
            char tryBuf[64];
            std::snprintf(tryBuf, sizeof tryBuf, "%.*g", precision, *v.real());
            if (std::strtod(tryBuf, nullptr) == *v.real()) {
                out += tryBuf;
                return;
            }
        }
        out += buf;
        break;
    }
    case Value::Kind::String:
        out += quoteIfNeeded(*v.string());
        break;
    case Value::Kind::Data: {
        out += "<";
        char buf[3];
        const auto& bytes = v.data()->vector();
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (i && i % 4 == 0)
                out += ' ';
            std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
            out += buf;
        }
        out += ">";
        break;
    }
    case Value::Kind::Date: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.3f", v.date()->timeIntervalSince1970);
        out += buf;
        break;
    }
    case Value::Kind::Array: {
        out += "(\n";
        const auto& items = *v.array();
        for (size_t i = 0; i < items.size(); ++i) {
            out += pad + "    ";
            describe(items[i], out, indent + 1);
            out += i + 1 < items.size() ? ",\n" : "\n";
        }
        out += pad + ")";
        break;
    }
    case Value::Kind::Dictionary: {
        out += "{\n";
        for (const auto& [key, item] : *v.dictionary()) {
            out += pad + "    " + quoteIfNeeded(key) + " = ";
            describe(item, out, indent + 1);
            out += ";\n";
        }
        out += pad + "}";
        break;
    }
    }
}

} // namespace

std::string Value::description() const
{
    std::string out;
    describe(*this, out, 0);
    return out;
}
