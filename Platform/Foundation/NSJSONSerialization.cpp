#include "Platform/Foundation/NSJSONSerialization.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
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

// Short texts are copied and compared with a few overlapping word moves instead of a call: keys
// and most values are a few bytes long.
inline void copyText(char* to, const char* from, size_t size)
{
    if (size > 16 && size <= 32) {
        char head[16], tail[16];
        std::memcpy(head, from, 16);
        std::memcpy(tail, from + size - 16, 16);
        std::memcpy(to, head, 16);
        std::memcpy(to + size - 16, tail, 16);
    } else if (size >= 8 && size <= 16) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + size - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + size - 8, &tail, 8);
    } else if (size >= 4 && size < 8) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + size - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + size - 4, &tail, 4);
    } else if (size < 4) {
        for (size_t i = 0; i < size; ++i)
            to[i] = from[i];
    } else {
        std::memcpy(to, from, size);
    }
}

inline bool sameText(std::string_view a, std::string_view b)
{
    size_t size = a.size();
    if (size != b.size())
        return false;
    if (size >= 8 && size <= 16) {
        uint64_t a1, a2, b1, b2;
        std::memcpy(&a1, a.data(), 8);
        std::memcpy(&b1, b.data(), 8);
        std::memcpy(&a2, a.data() + size - 8, 8);
        std::memcpy(&b2, b.data() + size - 8, 8);
        return ((a1 ^ b1) | (a2 ^ b2)) == 0;
    }
    if (size >= 4 && size < 8) {
        uint32_t a1, a2, b1, b2;
        std::memcpy(&a1, a.data(), 4);
        std::memcpy(&b1, b.data(), 4);
        std::memcpy(&a2, a.data() + size - 4, 4);
        std::memcpy(&b2, b.data() + size - 4, 4);
        return ((a1 ^ b1) | (a2 ^ b2)) == 0;
    }
    return std::memcmp(a.data(), b.data(), size) == 0;
}

} // namespace

// The reader: the whole tree is built in one arena (ValueStorage.h), each container at its
// final size (the DOM knows each one's count), every value in its place, every text copied
// once, straight into the arena; the tree then costs one count and is freed at once.
struct ValueTreeBuilder {
    using Arena = ValueStorage::Arena;
    using TextBlock = ValueStorage::TextBlock;
    using BlockHeader = ValueStorage::BlockHeader;
    using Entry = ValueDictionary::value_type;

    struct Field {
        std::string_view key;
        simdjson::dom::element value;
        uint32_t order;
    };

    // Replies repeat a few object shapes (the same keys in the same order) many times. A shape
    // met before is known by its keys alone: it gives the order its entries sort in and its keys,
    // already in this reply's arena, so neither sorting nor key copies are repeated. Only shapes
    // without a repeated key are kept; they live as long as one reading (the arena's). A shape is
    // pinned while an object of it is built: the objects inside record no new shape over it.
    static constexpr size_t kShapes = 8;
    static constexpr size_t kKeptFields = 16384;
    static constexpr size_t kShapeKeys = 32;
    struct Shape {
        uint32_t count = 0;
        uint32_t pins = 0; // objects of this shape being built
        std::string_view keys[kShapeKeys]; // in the text's order, viewing sortedKeys' texts
        uint8_t sortedOrder[kShapeKeys]; // the text's index of each entry in key order
        TextBlock* sortedKeys[kShapeKeys];
    };
    struct Scratch {
        // Fields of the objects being read, as a stack shared by the levels of one reading.
        std::vector<Field> fields;
        Shape shapes[kShapes];
        size_t nextShape = 0;
    };

    Arena& arena;
    Scratch& scratch;

    TextBlock* text(std::string_view s)
    {
        if (s.empty())
            return &ValueStorage::kEmptyText;
        auto* block = ::new (arena.allocate(TextBlock::bytesFor(s.size())))
            TextBlock { { ValueStorage::Owner::inArena(arena) }, uint32_t(s.size()), {} };
        copyText(block->chars(), s.data(), s.size());
        block->chars()[s.size()] = 0;
        return block;
    }

    template <class T> BlockHeader* block(size_t count)
    {
        using Storage = ValueStorage::SharedVector<T>;
        auto* header = ::new (arena.allocate(Storage::kHeaderSize + count * sizeof(T)))
            BlockHeader { { ValueStorage::Owner::inArena(arena) }, uint32_t(count), uint32_t(count) };
        return header;
    }

    void array(Value* slot, simdjson::dom::array items)
    {
        size_t count = items.size();
        if (count == 0xFFFFFF) // the tape's count saturates there
            count = size_t(std::distance(items.begin(), items.end()));
        ::new (slot) Value(ValueArray {});
        if (count == 0)
            return;
        BlockHeader* header = block<Value>(count);
        Value* elements = ValueStorage::SharedVector<Value>::elements(header);
        for (auto item : items)
            build(elements++, item);
        static_cast<ValueStorage::SharedVector<Value>&>(slot->_u.array)._block = header;
    }

    Shape* knownShape(const Field* fields, size_t count) const
    {
        for (Shape& shape : scratch.shapes) {
            if (shape.count != count)
                continue;
            size_t i = 0;
            while (i < count && sameText(fields[i].key, shape.keys[i]))
                ++i;
            if (i == count)
                return &shape;
        }
        return nullptr;
    }

    void object(Value* slot, simdjson::dom::object object)
    {
        auto& fields = scratch.fields;
        size_t base = fields.size();
        for (auto field : object)
            fields.push_back({ field.key, field.value, 0 });
        size_t count = fields.size() - base;
        ::new (slot) Value(ValueDictionary {});
        if (count == 0)
            return;
        if (Shape* shape = count <= kShapeKeys ? knownShape(fields.data() + base, count) : nullptr) {
            BlockHeader* header = block<Entry>(count);
            Entry* entry = ValueStorage::SharedVector<Entry>::elements(header);
            ++shape->pins;
            for (size_t i = 0; i < count; ++i, ++entry) {
                ::new (&entry->first) ValueString(shape->sortedKeys[i]);
                build(&entry->second, fields[base + shape->sortedOrder[i]].value);
            }
            --shape->pins;
            fields.resize(base);
            slot->_u.dictionary._entries._block = header;
            return;
        }
        // A new shape: the keys are put in order on the scratch list of views first, so the
        // entries are built once, in their final places; of a repeated key the last one stays,
        // as the platform reads it.
        bool inOrder = true;
        for (size_t i = 0; i < count; ++i) {
            fields[base + i].order = uint32_t(i);
            if (i && inOrder && !(fields[base + i - 1].key < fields[base + i].key))
                inOrder = false;
        }
        size_t distinct = count;
        if (!inOrder) {
            std::sort(fields.begin() + ptrdiff_t(base), fields.end(), [](const Field& a, const Field& b) {
                int byKey = a.key.compare(b.key);
                return byKey < 0 || (byKey == 0 && a.order < b.order);
            });
            for (size_t i = base; i + 1 < base + count; ++i)
                distinct -= fields[i].key == fields[i + 1].key;
        }
        Shape* shape = nullptr;
        size_t ticket = 0;
        if (distinct == count && count <= kShapeKeys) {
            ticket = scratch.nextShape++;
            shape = &scratch.shapes[ticket % kShapes];
            if (shape->pins)
                shape = nullptr; // an object of it is being built above this one: not recorded
            else
                shape->count = 0; // not usable until complete: the levels below may look it up
        }
        BlockHeader* header = block<Entry>(distinct);
        Entry* entry = ValueStorage::SharedVector<Entry>::elements(header);
        uint8_t sortedOrder[kShapeKeys];
        TextBlock* sortedKeys[kShapeKeys];
        for (size_t i = base, sorted = 0; i < base + count; ++i) {
            // Read by index: the nested levels below grow the same stack.
            Field field = fields[i];
            if (i + 1 < base + count && fields[i + 1].key == field.key)
                continue;
            TextBlock* key = text(field.key);
            if (shape) {
                sortedOrder[sorted] = uint8_t(field.order);
                sortedKeys[sorted] = key;
            }
            ++sorted;
            ::new (&entry->first) ValueString(key);
            build(&entry->second, field.value);
            ++entry;
        }
        fields.resize(base);
        slot->_u.dictionary._entries._block = header;
        if (shape && scratch.nextShape == ticket + 1) {
            // No level below took a slot meanwhile (one might have been this one): record it.
            for (size_t i = 0; i < count; ++i) {
                shape->sortedOrder[i] = sortedOrder[i];
                shape->sortedKeys[i] = sortedKeys[i];
                shape->keys[sortedOrder[i]] = { sortedKeys[i]->chars(), sortedKeys[i]->size };
            }
            shape->count = uint32_t(count);
        }
    }

    void build(Value* slot, simdjson::dom::element element)
    {
        using simdjson::dom::element_type;
        switch (element.type()) {
        case element_type::ARRAY:
            array(slot, element.get_array().value_unsafe());
            return;
        case element_type::OBJECT:
            object(slot, element.get_object().value_unsafe());
            return;
        case element_type::INT64:
            ::new (slot) Value(int64_t(element.get_int64().value_unsafe()));
            return;
        case element_type::UINT64:
            // Beyond the signed range: a real, as the platform's number would be read back.
            ::new (slot) Value(double(element.get_uint64().value_unsafe()));
            return;
        case element_type::DOUBLE:
            ::new (slot) Value(element.get_double().value_unsafe());
            return;
        case element_type::STRING:
            ::new (slot) Value(ValueString(text(element.get_string().value_unsafe())));
            return;
        case element_type::BOOL:
            ::new (slot) Value(element.get_bool().value_unsafe());
            return;
        case element_type::NULL_VALUE:
            ::new (slot) Value(nullptr);
            return;
        }
    }

    static Scratch& threadScratch()
    {
        thread_local Scratch scratch;
        return scratch;
    }
    // What the thread's scratch keeps between readings beyond its fixed part.
    static size_t keptScratchBytes() { return threadScratch().fields.capacity() * sizeof(Field); }
    static void releaseScratch() { std::vector<Field>().swap(threadScratch().fields); }

    // The tree of `root`, holding the arena's count when it refers into it.
    static Value read(simdjson::dom::element root, size_t textSize)
    {
        Scratch& scratch = threadScratch();
        for (Shape& shape : scratch.shapes) {
            shape.count = 0; // their keys were in the last reading's arena
            shape.pins = 0;
        }
        // Room for about the whole tree at once for a small reply; a large one grows by chunks.
        Arena* arena = Arena::make(std::min<size_t>(textSize + textSize / 2, size_t(1) << 20));
        Value out;
        out.~Value();
        ValueTreeBuilder { *arena, scratch }.build(&out, root);
        bool intoArena = out.holdsBlock()
            && reinterpret_cast<ValueStorage::Owner*>(out._u.integer)->word.load(std::memory_order_relaxed)
                == ValueStorage::Owner::inArena(*arena);
        if (!intoArena)
            arena->release();
        // The stack of fields grows with the widest object read; a thread keeps only a little.
        if (scratch.fields.capacity() > kKeptFields)
            std::vector<Field>().swap(scratch.fields);
        return out;
    }
};

namespace {

// An integer literal's digits (no sign, no leading zero) beyond the top of the range it must fit:
// 2^63 for a negative one, 2^64 - 1 for another.
bool beyondIntegerRange(std::string_view digits, bool negative)
{
    std::string_view top = negative ? "9223372036854775808" : "18446744073709551615";
    return digits.size() != top.size() ? digits.size() > top.size() : digits > top;
}

// The text again with each integer literal outside [-2^63, 2^64) written as a real (".0" added), so
// that it reads as the real it stands for, as a literal with a fraction does; nullopt when the text
// has none. Only a text the parser refused for a number comes here, so the usual reading pays
// nothing.
std::optional<std::string> withWideIntegersAsReals(std::string_view text)
{
    std::string out;
    size_t copied = 0;
    size_t i = 0;
    auto isDigit = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                i += text[i] == '\\';
            ++i;
            continue;
        }
        if (c != '-' && !isDigit(i)) {
            ++i;
            continue;
        }
        bool negative = c == '-';
        size_t first = i + negative;
        for (i = first; isDigit(i);)
            ++i;
        bool integer = i == text.size() || (text[i] != '.' && text[i] != 'e' && text[i] != 'E');
        if (!integer) {
            while (i < text.size()
                && (isDigit(i) || std::string_view(".eE+-").find(text[i]) != std::string_view::npos))
                ++i;
            continue;
        }
        if (i > first && text[first] != '0' && beyondIntegerRange(text.substr(first, i - first), negative)) {
            out.append(text.substr(copied, i - copied));
            out += ".0";
            copied = i;
        }
    }
    if (copied == 0)
        return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

// A parser keeps its buffers between documents, about fifteen bytes for each byte of the largest
// it read, and the threads that read replies live as long as the app. What they keep is bounded in
// bytes, whatever they read and however many they are: a document up to a mebibyte is read by the
// thread's own parser, kept, with the thread's scratch list of fields, while all the threads' kept
// parsers and lists together stay within 32 MiB; a larger one takes the one spare parser the
// process keeps for them (a new one while another thread holds it), kept while its buffers stay
// within 160 MiB (a reply of about ten mebibytes: replies of a size come again, and freshly mapped
// buffers cost the kernel's time to clear), given back after larger ones. The values' spare chunks
// (ValueStorage) are bounded on their own.
constexpr size_t kThreadParserCapacity = size_t(1) << 20;
constexpr size_t kBytesPerCapacity = 16;
constexpr size_t kThreadParsersBytes = size_t(32) << 20;
constexpr size_t kSpareParserBytes = size_t(160) << 20;

size_t parserBytes(const simdjson::dom::parser& parser)
{
    return parser.capacity() * kBytesPerCapacity;
}

// The bytes the threads' own parsers keep, all together.
std::atomic<size_t>& threadParsersBytes()
{
    static std::atomic<size_t> kept { 0 };
    return kept;
}

struct SpareParser {
    std::mutex lock;
    std::unique_ptr<simdjson::dom::parser> parser;
};

SpareParser& spareParser()
{
    static auto* spare = new SpareParser; // never destroyed: a reply may be read during exit
    return *spare;
}

struct ThreadParser {
    simdjson::dom::parser parser;
    size_t counted { 0 }; // its bytes and its thread's scratch list's in threadParsersBytes()
    ~ThreadParser() { threadParsersBytes() -= counted; }
    // After a reading: the parser and the scratch list are kept while the threads' together stay
    // within their bytes; past them the parser goes first, then the list.
    void settle()
    {
        size_t parsing = parserBytes(parser);
        if (parsing > kThreadParserCapacity * kBytesPerCapacity) { // a widened text can be larger
            parser = simdjson::dom::parser();
            parsing = 0;
        }
        size_t scratch = ValueTreeBuilder::keptScratchBytes();
        auto& kept = threadParsersBytes();
        size_t current = kept.load(), keeping;
        do {
            size_t others = current - counted;
            keeping = others + parsing + scratch <= kThreadParsersBytes ? parsing + scratch
                : others + scratch <= kThreadParsersBytes               ? scratch
                                                                        : 0;
        } while (!kept.compare_exchange_weak(current, current - counted + keeping));
        if (keeping < parsing + scratch && parsing)
            parser = simdjson::dom::parser();
        if (keeping < scratch)
            ValueTreeBuilder::releaseScratch();
        counted = keeping;
    }
};

ThreadParser& threadParser()
{
    thread_local ThreadParser parser;
    return parser;
}

// The parser for a document of `size` bytes; `borrowed` holds it when it is the spare one.
simdjson::dom::parser& parserFor(size_t size, std::unique_ptr<simdjson::dom::parser>& borrowed);

class Writer {
public:
    explicit Writer(bool pretty)
        : _pretty(pretty)
    {
    }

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
            _out += value.isUnsignedInteger() ? std::to_string(uint64_t(*value.integer()))
                                              : std::to_string(*value.integer());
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
            case '"':
                escape = "\\\"";
                break;
            case '\\':
                escape = "\\\\";
                break;
            case '/':
                escape = "\\/";
                break;
            case '\b':
                escape = "\\b";
                break;
            case '\f':
                escape = "\\f";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\r':
                escape = "\\r";
                break;
            case '\t':
                escape = "\\t";
                break;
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

namespace {

simdjson::dom::parser& parserFor(size_t size, std::unique_ptr<simdjson::dom::parser>& borrowed)
{
    if (size <= kThreadParserCapacity)
        return threadParser().parser;
    auto& spare = spareParser();
    {
        std::lock_guard guard(spare.lock);
        borrowed = std::move(spare.parser);
    }
    if (!borrowed)
        borrowed = std::make_unique<simdjson::dom::parser>();
    return *borrowed;
}

} // namespace

Result<Value> NSJSONSerialization::JSONObjectWithString(std::string_view text, unsigned options)
{
    // JSON's own standard lets a reader ignore one byte-order mark in front of the text.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    if (text.empty())
        return readError("Unable to parse empty data.");
    // The parser copies the text into its own padded buffer, kept between documents.
    std::unique_ptr<simdjson::dom::parser> borrowed;
    auto& parser = parserFor(text.size(), borrowed);
    struct GiveBack {
        simdjson::dom::parser& parser;
        std::unique_ptr<simdjson::dom::parser>& borrowed;
        ~GiveBack()
        {
            threadParser().settle(); // its scratch list, with the spare parser too
            if (!borrowed)
                return;
            if (parserBytes(*borrowed) > kSpareParserBytes)
                return;
            auto& spare = spareParser();
            std::lock_guard guard(spare.lock);
            if (!spare.parser)
                spare.parser = std::move(borrowed);
        }
    } giveBack { parser, borrowed }; // however the reading ends
    auto parsed = parser.parse(text.data(), text.size(), true);
    std::optional<std::string> widened;
    if (parsed.error() == simdjson::NUMBER_ERROR && (widened = withWideIntegersAsReals(text)))
        parsed = parser.parse(widened->data(), widened->size(), true);
    if (parsed.error())
        return readError(std::string("Invalid JSON text: ") + simdjson::error_message(parsed.error()));
    auto root = parsed.value_unsafe();
    bool container = root.is_array() || root.is_object();
    if (!container && !(options & NSJSONReadingAllowFragments))
        return readError(
            "JSON text did not start with array or object and option to allow fragments not set.");
    return ValueTreeBuilder::read(root, text.size());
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
