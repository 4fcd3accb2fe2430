// A second reading of JSON text beside NSJSONSerialization's, and the comparison of the two value
// by value. The reference is RapidJSON's reader (grammar, nesting, escapes, UTF-8 checks) with
// each number read from its literal here: integers by std::from_chars, reals by the C library's
// strtod in the C locale (correctly rounded). Used by the seeded check in the tests and by JSONFuzz.
//
// Where the two part on purpose (each a documented rule of our reader, or a fault of RapidJSON's):
// - a real beyond the double range (an integer literal as well): ours refuses the text (RapidJSON
//   reads infinity or worse);
// - a value more than 1024 levels deep (the root is level 1): ours refuses the text;
// - an escaped low surrogate with no high one before it: RapidJSON writes it into the text as
//   three bytes that are not UTF-8, ours refuses the text;
// - a zero with a large exponent ("0e400"): RapidJSON refuses it as too big, ours reads 0; the
//   reference then reads it from the literal too;
// - a raw zero byte: never JSON; RapidJSON's stream would end there, so it is refused here first.
// An integer literal outside the int64 range is a real in ours (a documented rule), and so in the
// reference: the real nearest to it. Both skip one leading UTF-8 byte-order mark.
#pragma once

#include "Platform/Foundation/NSJSONSerialization.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace JSONReference {

// Values nested deeper than this (the root is level 1) are refused by ours: the parser's default
// limit.
constexpr size_t kMaxDepth = 1024;

struct Node {
    enum class Kind { Null, Boolean, Integer, Real, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t integer = 0;
    double real = 0;
    std::string text;
    std::vector<Node> items; // an array's elements, an object's member values
    std::vector<std::string> keys; // an object's member keys in the text's order, repeats kept
};

// What ours refuses on purpose in a text the reference reads.
enum Difference : unsigned {
    RealBeyondDoubleRange = 2,
    NestedTooDeep = 4,
    LoneLowSurrogate = 8,
};

struct Reading {
    bool accepted = false;
    Node root;
    unsigned differences = 0; // of an accepted text
    std::string error; // of a refused one
};

// The length of the JSON number at the start of `text`, 0 when there is none.
inline size_t numberLength(std::string_view text)
{
    size_t i = 0;
    auto digits = [&] {
        size_t first = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i > first;
    };
    if (i < text.size() && text[i] == '-')
        ++i;
    if (i < text.size() && text[i] == '0')
        ++i;
    else if (!digits())
        return 0;
    if (i < text.size() && text[i] == '.' && (++i, !digits()))
        return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digits())
            return 0;
    }
    return i;
}

inline double readReal(std::string_view literal)
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    std::string copy(literal);
    return strtod_l(copy.c_str(), nullptr, c);
}

// Builds the tree from RapidJSON's events. Containers below kMaxDepth are counted, not kept: the
// text is then refused by ours whatever they hold.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
public:
    unsigned differences = 0;
    Node root;

    bool Null() { return add(Node {}); }
    bool Bool(bool b)
    {
        Node node;
        node.kind = Node::Kind::Boolean;
        node.boolean = b;
        return add(std::move(node));
    }
    bool RawNumber(const char* chars, rapidjson::SizeType length, bool)
    {
        std::string_view literal(chars, length);
        Node node;
        node.kind = Node::Kind::Real;
        if (literal.find_first_of(".eE") == std::string_view::npos
            && std::from_chars(literal.data(), literal.data() + literal.size(), node.integer).ec
                == std::errc()) {
            node.kind = Node::Kind::Integer;
        } else {
            node.real = readReal(literal);
            if (std::isinf(node.real))
                differences |= RealBeyondDoubleRange;
        }
        return add(std::move(node));
    }
    bool String(const char* chars, rapidjson::SizeType length, bool)
    {
        Node node;
        node.kind = Node::Kind::String;
        node.text = checkedText(chars, length);
        return add(std::move(node));
    }
    bool Key(const char* chars, rapidjson::SizeType length, bool)
    {
        if (!_hidden)
            _open.back().keys.push_back(checkedText(chars, length));
        return true;
    }
    bool StartObject() { return start(Node::Kind::Object); }
    bool EndObject(rapidjson::SizeType) { return end(); }
    bool StartArray() { return start(Node::Kind::Array); }
    bool EndArray(rapidjson::SizeType) { return end(); }

private:
    std::string checkedText(const char* chars, size_t length)
    {
        // The input's own bytes were checked as UTF-8; the only bytes that are not come from an
        // escaped surrogate RapidJSON let through alone (0xED then 0xA0 to 0xBF).
        for (size_t i = 0; i + 1 < length; ++i) {
            if (static_cast<unsigned char>(chars[i]) == 0xED
                && static_cast<unsigned char>(chars[i + 1]) >= 0xA0)
                differences |= LoneLowSurrogate;
        }
        return std::string(chars, length);
    }
    bool start(Node::Kind kind)
    {
        if (_open.size() == kMaxDepth || _hidden) {
            differences |= NestedTooDeep;
            ++_hidden;
            return true;
        }
        Node node;
        node.kind = kind;
        _open.push_back(std::move(node));
        return true;
    }
    bool end()
    {
        if (_hidden) {
            --_hidden;
            return true;
        }
        Node node = std::move(_open.back());
        _open.pop_back();
        return add(std::move(node));
    }
    bool add(Node node)
    {
        if (_hidden)
            return true;
        if (_open.size() >= kMaxDepth)
            differences |= NestedTooDeep;
        if (_open.empty())
            root = std::move(node);
        else
            _open.back().items.push_back(std::move(node));
        return true;
    }

    std::vector<Node> _open;
    size_t _hidden = 0;
};

inline Reading read(std::string_view text)
{
    Reading reading;
    if (text.find('\0') != std::string_view::npos) {
        reading.error = "a raw zero byte";
        return reading;
    }
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::string patched;
    // Each round either ends or writes one more refused literal as a zero RapidJSON takes.
    for (bool first = true;; first = false) {
        std::string_view input = first ? text : std::string_view(patched);
        TreeBuilder builder;
        rapidjson::Reader reader;
        rapidjson::MemoryStream stream(input.data(), input.size());
        constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag
            | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;
        rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
        if (!result.IsError()) {
            reading.accepted = true;
            reading.error.clear();
            reading.root = std::move(builder.root);
            reading.differences = builder.differences;
            return reading;
        }
        reading.error = std::string(rapidjson::GetParseError_En(result.Code())) + " at "
            + std::to_string(result.Offset());
        if (result.Code() != rapidjson::kParseErrorNumberTooBig)
            return reading;
        // RapidJSON bounds the exponent before it looks at the digits. A literal that is in range
        // after all (a zero) is read from its literal: written again as a zero RapidJSON takes.
        size_t start = result.Offset();
        std::string_view literal = input.substr(start, numberLength(input.substr(start)));
        double value = readReal(literal);
        if (value != 0 || literal.size() < 4)
            return reading;
        if (first)
            patched = std::string(text);
        std::string zero = std::signbit(value) ? "-0.0" : "0.0";
        patched.replace(start, literal.size(), zero + std::string(literal.size() - zero.size(), ' '));
    }
}

inline std::string describe(const Value& value)
{
    std::string text = value.description();
    const char* kinds[] = { "missing", "null", "boolean", "integer", "real", "string", "data", "date",
        "array", "dictionary" };
    return std::string(kinds[int(value.kind())]) + " "
        + (text.size() > 60 ? text.substr(0, 60) + "..." : text);
}

// The first place where `ours` differs from `reference`, with its path; of a repeated key the
// last value stands, and our dictionaries hold their keys in byte order.
inline std::optional<std::string> compare(const Value& ours, const Node& reference, std::string& path)
{
    auto differs = [&](const std::string& expected) {
        return std::optional<std::string>(path + ": expected " + expected + ", read " + describe(ours));
    };
    switch (reference.kind) {
    case Node::Kind::Null:
        return ours.isNull() ? std::nullopt : differs("null");
    case Node::Kind::Boolean:
        return ours.boolean() == reference.boolean ? std::nullopt
                                                   : differs(reference.boolean ? "true" : "false");
    case Node::Kind::Integer:
        return ours.integer() == reference.integer ? std::nullopt
                                                   : differs("integer " + std::to_string(reference.integer));
    case Node::Kind::Real: {
        char expected[40];
        std::snprintf(expected, sizeof expected, "real %.17g", reference.real);
        // Bit for bit: the sign of a zero counts.
        double real = ours.real().value_or(0);
        if (!ours.isReal() || std::memcmp(&real, &reference.real, sizeof real) != 0)
            return differs(expected);
        return std::nullopt;
    }
    case Node::Kind::String:
        if (!ours.string() || std::string_view(*ours.string()) != reference.text)
            return differs("string \"" + reference.text.substr(0, 60) + "\"");
        return std::nullopt;
    case Node::Kind::Array: {
        const ValueArray* items = ours.array();
        if (!items || items->size() != reference.items.size())
            return differs("array of " + std::to_string(reference.items.size()));
        size_t mark = path.size();
        for (size_t i = 0; i < items->size(); ++i) {
            path.resize(mark);
            path += '[';
            path += std::to_string(i);
            path += ']';
            if (auto difference = compare((*items)[i], reference.items[i], path))
                return difference;
        }
        path.resize(mark);
        return std::nullopt;
    }
    case Node::Kind::Object: {
        // The members in key order, the last of a repeated key standing.
        std::vector<size_t> order(reference.keys.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return reference.keys[a] < reference.keys[b]; });
        std::vector<size_t> last;
        for (size_t i = 0; i < order.size(); ++i) {
            if (i + 1 == order.size() || reference.keys[order[i]] != reference.keys[order[i + 1]])
                last.push_back(order[i]);
        }
        const ValueDictionary* entries = ours.dictionary();
        if (!entries || entries->size() != last.size())
            return differs("dictionary of " + std::to_string(last.size()));
        size_t mark = path.size();
        for (size_t i = 0; i < last.size(); ++i) {
            const auto& [key, value] = entries->begin()[i];
            const std::string& expected = reference.keys[last[i]];
            path.resize(mark);
            path += "[\"" + expected + "\"]";
            if (std::string_view(key) != expected)
                return std::optional<std::string>(path + ": read the key \"" + std::string(key) + "\" there");
            if (ours.find(key) != &value)
                return std::optional<std::string>(path + ": not found by lookup");
            if (auto difference = compare(value, reference.items[last[i]], path))
                return difference;
        }
        path.resize(mark);
        return std::nullopt;
    }
    }
    return std::nullopt;
}

// Nothing when our reader reads `text` (fragments allowed) as the reference does, else what
// differs. `oursRefused` tells whether ours refused the text.
inline std::optional<std::string> check(std::string_view text, bool* oursRefused = nullptr)
{
    Reading reference = read(text);
    auto ours = NSJSONSerialization::JSONObjectWithString(text, NSJSONReadingAllowFragments);
    if (oursRefused)
        *oursRefused = !ours.ok();
    if (!reference.accepted) {
        if (ours.ok())
            return "the reference refuses the text (" + reference.error + "), ours reads " + describe(*ours);
        return std::nullopt;
    }
    if (reference.differences) {
        if (ours.ok())
            return "ours reads a text it refuses on purpose (differences "
                + std::to_string(reference.differences) + "): " + describe(*ours);
        return std::nullopt;
    }
    if (!ours.ok())
        return "ours refuses a text the reference reads: " + ours.error().description();
    std::string path = "$";
    return compare(*ours, reference.root, path);
}

} // namespace JSONReference
