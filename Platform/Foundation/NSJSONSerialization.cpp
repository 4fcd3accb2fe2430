#include "Platform/Foundation/NSJSONSerialization.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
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
};

// Fields of the objects being read, as a stack shared by the levels of one thread's reading.
std::vector<Field>& fieldStack()
{
    thread_local std::vector<Field> fields;
    return fields;
}

// Whether `a` sorts before `b` in byte order; most keys differ in their first byte, which is
// told without a call.
inline bool keyBefore(std::string_view a, std::string_view b)
{
    if (!a.empty() && !b.empty() && a[0] != b[0])
        return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    return a < b;
}

// The order an object's keys sort into, for one sequence of keys as written: positions of the
// fields to keep, in key order (of a repeated key the last one, as the platform reads it).
struct Shape {
    std::vector<std::string> keys;
    std::vector<uint32_t> sorted;

    bool matches(const Field* fields, size_t count) const
    {
        if (keys.size() != count)
            return false;
        for (size_t i = 0; i < count; ++i)
            if (keys[i].size() != fields[i].key.size()
                || std::memcmp(keys[i].data(), fields[i].key.data(), fields[i].key.size()) != 0)
                return false;
        return true;
    }
};

// Replies repeat a few object shapes many times (every record of a list has the same keys in the
// same written order, rarely in key order), so each thread keeps the sorted order of the shapes
// it met last instead of sorting every object's keys again. Small and bounded: a handful of
// shapes, each of a limited size; a shape that does not fit is sorted each time.
class ShapeCache {
public:
    static constexpr size_t kShapes = 16;
    static constexpr size_t kMaxKeys = 64;
    static constexpr size_t kMaxKeyBytes = 64;

    // The positions to read, in key order, of `count` fields in written order. The answer is
    // valid until the next call.
    const std::vector<uint32_t>& sortedOrder(const Field* fields, size_t count)
    {
        for (size_t probe = 0; probe < _used; ++probe) {
            size_t index = (_last + probe) % _used;
            if (_shapes[index].matches(fields, count)) {
                _last = index;
                return _shapes[index].sorted;
            }
        }
        bool cacheable = count <= kMaxKeys;
        for (size_t i = 0; i < count && cacheable; ++i)
            cacheable = fields[i].key.size() <= kMaxKeyBytes;
        Shape& shape = cacheable ? claim() : _scratch;
        shape.keys.clear();
        if (cacheable)
            for (size_t i = 0; i < count; ++i)
                shape.keys.emplace_back(fields[i].key);
        sortFields(fields, count, shape.sorted);
        return shape.sorted;
    }

private:
    Shape& claim()
    {
        if (_used < kShapes)
            _last = _used++;
        else
            _last = _next++ % kShapes; // round robin: old shapes of a finished reply make way
        return _shapes[_last];
    }

    static void sortFields(const Field* fields, size_t count, std::vector<uint32_t>& sorted)
    {
        sorted.resize(count);
        for (size_t i = 0; i < count; ++i)
            sorted[i] = uint32_t(i);
        std::stable_sort(sorted.begin(), sorted.end(),
            [&](uint32_t a, uint32_t b) { return keyBefore(fields[a].key, fields[b].key); });
        // Equal keys are adjacent in written order: keep the last of each.
        size_t kept = 0;
        for (size_t i = 0; i < count; ++i) {
            if (i + 1 < count && fields[sorted[i + 1]].key == fields[sorted[i]].key)
                continue;
            sorted[kept++] = sorted[i];
        }
        sorted.resize(kept);
    }

    Shape _shapes[kShapes];
    Shape _scratch;
    size_t _used { 0 };
    size_t _last { 0 };
    size_t _next { 0 };
};

ShapeCache& shapeCache()
{
    thread_local ShapeCache cache;
    return cache;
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
    // The fields go on a scratch list of views first; when their keys are not in order already,
    // they are listed again in key order after them, so the entries are built once, in their
    // final places.
    auto& fields = fieldStack();
    size_t base = fields.size();
    bool inOrder = true;
    for (auto field : object) {
        if (inOrder && fields.size() > base && !keyBefore(fields.back().key, field.key))
            inOrder = false;
        fields.push_back({ field.key, field.value });
    }
    size_t count = fields.size() - base;
    size_t first = base;
    if (!inOrder) {
        const auto& sorted = shapeCache().sortedOrder(fields.data() + base, count);
        first = fields.size();
        fields.reserve(first + sorted.size());
        for (uint32_t position : sorted) {
            Field field = fields[base + position];
            fields.push_back(field);
        }
        count = sorted.size();
    }
    ValueDictionary out;
    out.reserve(count);
    for (size_t i = first; i < first + count; ++i) {
        // Read by index: the nested levels below grow the same stack.
        Field field = fields[i];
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
