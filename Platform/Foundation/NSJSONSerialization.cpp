#include "Platform/Foundation/NSJSONSerialization.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr long kJSONReadErrorCode = 3840;
constexpr long kJSONWriteErrorCode = 3852; // the platform's "write invalid" code

Error readError(std::string description)
{
    Value info;
    info.set("NSDebugDescription", description);
    info.set(NSLocalizedDescriptionKey, "The data couldn't be read because it isn't in the correct format.");
    return Error(NSCocoaErrorDomain, kJSONReadErrorCode, std::move(info));
}

Error writeError(std::string description)
{
    Value info;
    info.set("NSDebugDescription", description);
    info.set(NSLocalizedDescriptionKey, std::move(description));
    return Error(NSCocoaErrorDomain, kJSONWriteErrorCode, std::move(info));
}

// The reader: containers are made at their final size (the DOM knows each one's count), every
// value is made in its place, and every string is copied once, straight into it.
struct Field {
    std::string_view key;
    simdjson::dom::element value;
    uint32_t order;
};

// Fields of the objects being read, as a stack shared by the levels of one thread's reading.
std::vector<Field>& fieldStack()
{
    thread_local std::vector<Field> fields;
    return fields;
}

template <class Sink> void convertInto(simdjson::dom::element element, Sink&& sink);

ValueArray convertArray(simdjson::dom::array items)
{
    ValueArray out;
    out.reserve(items.size());
    for (auto item : items)
        convertInto(item, [&](auto&&... value) { out.emplace_back(std::forward<decltype(value)>(value)...); });
    return out;
}

ValueDictionary convertObject(simdjson::dom::object object)
{
    // Keys are put in order on a scratch list of views first, so the entries are built once,
    // in their final places; of a repeated key the last one stays, as the platform reads it.
    auto& fields = fieldStack();
    size_t base = fields.size();
    uint32_t order = 0;
    bool inOrder = true;
    for (auto field : object) {
        if (inOrder && fields.size() > base && !(fields.back().key < field.key))
            inOrder = false;
        fields.push_back({ field.key, field.value, order++ });
    }
    size_t count = fields.size() - base;
    if (!inOrder) {
        std::sort(fields.begin() + ptrdiff_t(base), fields.end(), [](const Field& a, const Field& b) {
            int byKey = a.key.compare(b.key);
            return byKey < 0 || (byKey == 0 && a.order < b.order);
        });
    }
    ValueDictionary out;
    out.reserve(count);
    for (size_t i = base; i < base + count; ++i) {
        // Read by index: the nested levels below grow the same stack.
        Field field = fields[i];
        if (i + 1 < base + count && fields[i + 1].key == field.key)
            continue;
        convertInto(field.value, [&](auto&&... value) {
            out.appendInKeyOrder(field.key, std::forward<decltype(value)>(value)...);
        });
    }
    fields.resize(base);
    return out;
}

template <class Sink> void convertInto(simdjson::dom::element element, Sink&& sink)
{
    using simdjson::dom::element_type;
    switch (element.type()) {
    case element_type::ARRAY:
        sink(convertArray(element.get_array().value_unsafe()));
        return;
    case element_type::OBJECT:
        sink(convertObject(element.get_object().value_unsafe()));
        return;
    case element_type::INT64:
        sink(int64_t(element.get_int64().value_unsafe()));
        return;
    case element_type::UINT64:
        // Beyond the signed range: a real, as the platform's number would be read back.
        sink(double(element.get_uint64().value_unsafe()));
        return;
    case element_type::DOUBLE:
        sink(element.get_double().value_unsafe());
        return;
    case element_type::STRING:
        sink(element.get_string().value_unsafe());
        return;
    case element_type::BOOL:
        sink(element.get_bool().value_unsafe());
        return;
    case element_type::NULL_VALUE:
        sink(nullptr);
        return;
    }
}

Value convert(simdjson::dom::element element)
{
    Value out;
    convertInto(element, [&](auto&&... value) { out = Value(std::forward<decltype(value)>(value)...); });
    return out;
}

simdjson::dom::parser& threadParser()
{
    // A parser keeps its buffers between documents; one per thread avoids sharing it.
    thread_local simdjson::dom::parser parser;
    return parser;
}

class Writer {
public:
    explicit Writer(bool pretty) : _pretty(pretty) { }

    std::optional<Error> write(const Value& value, int depth)
    {
        // As deep as the parser reads (its default limit), so whatever was read can be written.
        if (depth > int(simdjson::DEFAULT_MAX_DEPTH))
            return writeError("Nesting too deep in JSON write");
        switch (value.kind()) {
        case Value::Kind::Missing:
            return writeError("Invalid value (missing) in JSON write");
        case Value::Kind::Null:
            _out += "null";
            return std::nullopt;
        case Value::Kind::Boolean:
            _out += *value.boolean() ? "true" : "false";
            return std::nullopt;
        case Value::Kind::Integer:
            _out += std::to_string(*value.integer());
            return std::nullopt;
        case Value::Kind::Real:
            return writeReal(*value.real());
        case Value::Kind::String:
            writeString(*value.string());
            return std::nullopt;
        case Value::Kind::Data:
            return writeError("Invalid type in JSON write (data)");
        case Value::Kind::Date:
            return writeError("Invalid type in JSON write (date)");
        case Value::Kind::Array: {
            const auto& items = *value.array();
            if (items.empty()) {
                _out += "[]";
                return std::nullopt;
            }
            _out += '[';
            bool first = true;
            for (const auto& item : items) {
                if (!first)
                    _out += ',';
                first = false;
                newline(depth + 1);
                if (auto error = write(item, depth + 1))
                    return error;
            }
            newline(depth);
            _out += ']';
            return std::nullopt;
        }
        case Value::Kind::Dictionary: {
            const auto& dict = *value.dictionary();
            if (dict.empty()) {
                _out += "{}";
                return std::nullopt;
            }
            _out += '{';
            bool first = true;
            for (const auto& [key, item] : dict) {
                if (!first)
                    _out += ',';
                first = false;
                newline(depth + 1);
                writeString(key);
                _out += _pretty ? " : " : ":";
                if (auto error = write(item, depth + 1))
                    return error;
            }
            newline(depth);
            _out += '}';
            return std::nullopt;
        }
        }
        return std::nullopt;
    }

    std::string take() { return std::move(_out); }

private:
    void newline(int depth)
    {
        if (!_pretty)
            return;
        _out += '\n';
        _out.append(size_t(depth) * 2, ' ');
    }

    std::optional<Error> writeReal(double d)
    {
        if (!std::isfinite(d))
            return writeError(std::isnan(d) ? "Invalid number value (NaN) in JSON write"
                                            : "Invalid number value (infinite) in JSON write");
        // The shortest text that reads back as the same double.
        char buf[32];
        for (int precision = 1; precision <= 17; ++precision) {
            std::snprintf(buf, sizeof buf, "%.*g", precision, d);
            if (std::strtod(buf, nullptr) == d)
                break;
        }
        _out += buf;
        return std::nullopt;
    }

    void writeString(std::string_view s)
    {
        static const char hex[] = "0123456789abcdef";
        _out += '"';
        size_t plainStart = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            const char* escape = nullptr;
            char unicode[7];
            switch (c) {
            case '"': escape = "\\\""; break;
            case '\\': escape = "\\\\"; break;
            case '/': escape = "\\/"; break;
            case '\b': escape = "\\b"; break;
            case '\f': escape = "\\f"; break;
            case '\n': escape = "\\n"; break;
            case '\r': escape = "\\r"; break;
            case '\t': escape = "\\t"; break;
            default:
                if (c < 0x20) {
                    std::memcpy(unicode, "\\u00", 4);
                    unicode[4] = hex[c >> 4];
                    unicode[5] = hex[c & 15];
                    unicode[6] = 0;
                    escape = unicode;
                }
            }
            if (!escape)
                continue;
            _out.append(s.substr(plainStart, i - plainStart));
            _out += escape;
            plainStart = i + 1;
        }
        _out.append(s.substr(plainStart));
        _out += '"';
    }

    bool _pretty;
    std::string _out;
};

} // namespace

Result<Value> NSJSONSerialization::JSONObjectWithString(std::string_view text, unsigned options)
{
    if (text.empty())
        return readError("Unable to parse empty data.");
    // The parser copies the text into its own padded buffer, kept between documents.
    auto& parser = threadParser();
    auto parsed = parser.parse(text.data(), text.size(), true);
    if (parsed.error())
        return readError(std::string("Invalid JSON text: ") + simdjson::error_message(parsed.error()));
    auto root = parsed.value_unsafe();
    bool container = root.is_array() || root.is_object();
    if (!container && !(options & NSJSONReadingAllowFragments))
        return readError("JSON text did not start with array or object and option to allow fragments not set.");
    return convert(root);
}

Result<Value> NSJSONSerialization::JSONObjectWithData(const Data& data, unsigned options)
{
    return JSONObjectWithString(data.stringView(), options);
}

Result<std::string> NSJSONSerialization::stringWithJSONObject(const Value& object, unsigned options)
{
    if (!object.isArray() && !object.isDictionary())
        return writeError("Invalid top-level type in JSON write");
    Writer writer(options & NSJSONWritingPrettyPrinted);
    if (auto error = writer.write(object, 0))
        return *error;
    return writer.take();
}

Result<Data> NSJSONSerialization::dataWithJSONObject(const Value& object, unsigned options)
{
    auto text = stringWithJSONObject(object, options);
    if (!text)
        return text.error();
    return Data::fromString(*text);
}

bool NSJSONSerialization::isValidJSONObject(const Value& object)
{
    return stringWithJSONObject(object).ok();
}
