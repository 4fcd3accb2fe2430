/*
 * Carries the parts of a copy-on-write property-list value that are not inline: the memory that
 * text and JSON arenas live in, the sorted dictionary, the lenient conversions, equality and the
 * text description. Key lookups go through lowerBound(), which relies on entries being sorted by
 * compareKeys() without repeats; after unsorted appends, sortKeys() must run before any lookup.
 * Arenas take chunks in grow() and give them back in destroy(), through one mutex-guarded pool
 * shared by the whole process. When the last reference to a block goes, freeBlock() picks the way
 * to free it from the value's kind.
 */
#include "Platform/Foundation/Value.h"

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {
// Both operator[] lookups return a reference, so a failed one needs an object that outlives the
// call.
const Value kMissing;

// Keys mostly differ in their first byte: deciding there spares the call to compare the rest.
// Bytes compare unsigned, as std::string_view's compare does.
int compareKeys(std::string_view a, std::string_view b)
{
    // The cast matters where char is signed: byte 0xC3 must sort after 'z' (0x7A), as compare()
    // below has it. If the two tests disagreed, the binary search would miss keys. Empty views
    // skip this test because front() needs at least one character.
    if (!a.empty() && !b.empty() && a.front() != b.front())
        return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front()) ? -1 : 1;
    return a.compare(b);
}
} // namespace

namespace ValueStorage {

namespace {

// The chunks of arenas that went, kept for the next readings (as a parser keeps its buffers
// between documents): a reply then lands in memory that is mapped and warm instead of pages the
// kernel must find and clear, which a busy machine makes slow. Any thread may give chunks back or
// take them. Only chunks of large replies are kept (the allocator serves small ones well), up to
// a bound in bytes and in number; past it the allocator has them back.
constexpr size_t kLargestChunk = size_t(4) << 20;
constexpr size_t kSmallestKeptChunk = size_t(64) << 10;
constexpr size_t kSpareBytes = size_t(64) << 20;
// Also the capacity reserved up front, which lets destroy() add a chunk without allocating; raise
// the two together.
constexpr size_t kSpareCount = 64;

struct SpareChunks {
    std::mutex lock;
    std::vector<void*> chunks;
    // The sum of the sizes of the chunks in the list. It changes under the lock, together with the
    // list.
    size_t bytes = 0;
};

SpareChunks& spareChunks()
{
    // Never destroyed: an arena may go during the process's exit.
    static auto* spare = [] {
        auto* made = new SpareChunks;
        made->chunks.reserve(kSpareCount); // no allocation while a chunk is given back
        return made;
    }();
    return *spare;
}

// The view the pool has of an arena's chunk. Chunks are cast between this and Arena's Chunk, so
// the fields must agree in order and type; the static_assert in destroy() compares only the sizes.
struct ChunkHead {
    void* next;
    size_t size;
};

// A kept chunk is off limits to the address sanitizer until it is taken again, so a value read
// after its arena went is still reported.
void poison(void* chunk, size_t size)
{
#if defined(__SANITIZE_ADDRESS__)
    // The head stays readable, since takeSpareChunk() reads the size of chunks that are still in
    // the pool.
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(chunk) + sizeof(ChunkHead), size - sizeof(ChunkHead));
#else
    (void)chunk;
    (void)size;
#endif
}

void unpoison(void* chunk, size_t size)
{
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(chunk) + sizeof(ChunkHead), size - sizeof(ChunkHead));
#else
    (void)chunk;
    (void)size;
#endif
}

// The smallest kept chunk of at least `size` bytes, taken out of the spares; null when none is.
void* takeSpareChunk(size_t size)
{
    // destroy() keeps nothing this small, and a small request should not tie up a large chunk.
    // Returning here also spares the lock.
    if (size < kSmallestKeptChunk)
        return nullptr;
    auto& spare = spareChunks();
    std::lock_guard guard(spare.lock);
    auto best = spare.chunks.end();
    for (auto it = spare.chunks.begin(); it != spare.chunks.end(); ++it) {
        size_t have = static_cast<ChunkHead*>(*it)->size;
        // On a tie the chunk found first stays. With spares of 4 MB, 256 KB and 1 MB, a request
        // for 200 KB takes the 256 KB one.
        if (have >= size && (best == spare.chunks.end() || have < static_cast<ChunkHead*>(*best)->size))
            best = it;
    }
    if (best == spare.chunks.end())
        return nullptr;
    // The last entry fills the hole, which is fine because the list has no order. When the best is
    // itself the last, it is written over itself and then popped.
    void* chunk = *best;
    *best = spare.chunks.back();
    spare.chunks.pop_back();
    spare.bytes -= static_cast<ChunkHead*>(chunk)->size;
    unpoison(chunk, static_cast<ChunkHead*>(chunk)->size);
    return chunk;
}

} // namespace

// Only the arena object is allocated here; the first chunk comes with the first grow(). The
// separate allocation and construction are matched by the explicit destructor call and operator
// delete in destroy().
Arena* Arena::make(size_t bytes)
{
    Arena* arena = ::new (::operator new(sizeof(Arena))) Arena();
    arena->_nextChunk = std::max<size_t>(bytes, 4096);
    return arena;
}

void Arena::grow(size_t bytes)
{
    // Chunks double up to a few megabytes: a small reply takes one small chunk, a large one a
    // handful, which the next readings take again.
    size_t size = std::max(_nextChunk, bytes + sizeof(Chunk));
    // Computed from the size asked for, before a larger spare may replace it. Starting at 4096,
    // chunks run 4 KB, 8 KB, 16 KB and so on to 4 MB. A single request beyond 4 MB still gets a
    // chunk big enough for it, and the one after falls back to 4 MB.
    _nextChunk = std::min(size * 2, kLargestChunk);
    auto* chunk = static_cast<Chunk*>(takeSpareChunk(size));
    // A spare may be larger than asked. Its real size must be kept, both to use all of it and
    // because the pool's byte count relies on it.
    if (chunk)
        size = chunk->size;
    else
        chunk = static_cast<Chunk*>(::operator new(size));
    chunk->next = _chunks;
    chunk->size = size;
    _chunks = chunk;
    // Allocation goes on in the new chunk, after its head; whatever was left in the previous chunk
    // stays unused until the arena goes.
    _cursor = reinterpret_cast<char*>(chunk) + sizeof(Chunk);
    _limit = reinterpret_cast<char*>(chunk) + size;
}

// Sorts the chunks into those the pool keeps and those to free. Nothing here may throw, and the
// arena itself is gone on return.
void Arena::destroy() noexcept
{
    static_assert(sizeof(Chunk) == sizeof(ChunkHead));
    // Chunks to free are strung together through their own next fields, so that the calls to the
    // allocator happen after the lock is released.
    Chunk* unkept = nullptr;
    {
        auto& spare = spareChunks();
        std::lock_guard guard(spare.lock);
        for (Chunk* chunk = _chunks; chunk;) {
            // Read first, because the branch below may overwrite chunk->next.
            Chunk* next = chunk->next;
            // Both bounds count: sixteen chunks of 4 MB fill the 64 MB, while 64 chunks of 64 KB
            // reach the number limit at only 4 MB. The limit on the number also keeps push_back
            // within its reserved capacity.
            if (chunk->size >= kSmallestKeptChunk && chunk->size <= kLargestChunk
                && spare.bytes + chunk->size <= kSpareBytes && spare.chunks.size() < kSpareCount) {
                spare.chunks.push_back(chunk);
                spare.bytes += chunk->size;
                poison(chunk, chunk->size);
            } else {
                chunk->next = unkept;
                unkept = chunk;
            }
            chunk = next;
        }
    }
    // std::exchange reads the next pointer before the chunk that holds it is deleted.
    while (unkept)
        ::operator delete(std::exchange(unkept, unkept->next));
    this->~Arena();
    ::operator delete(this);
}

} // namespace ValueStorage

ValueString::ValueString(std::string_view text)
{
    // Empty texts share one static block, so they cost no allocation. moveFrom() leaves a
    // moved-from string pointing at the same block.
    if (text.empty()) {
        _block = &ValueStorage::kEmptyText;
        return;
    }
    // The block stores its length in 32 bits; a longer text would be cut silently by the cast
    // below.
    if (text.size() > UINT32_MAX)
        throw std::length_error("ValueString");
    void* memory = ::operator new(ValueStorage::TextBlock::bytesFor(text.size()));
    _block = ::new (memory) ValueStorage::TextBlock { { ValueStorage::Owner::kOneReference }, uint32_t(text.size()), {} };
    std::memcpy(_block->chars(), text.data(), text.size());
    // The terminator is not part of the size. intValue() and doubleValue() depend on it when they
    // pass c_str() to the C parsers.
    _block->chars()[text.size()] = 0;
}

std::ostream& operator<<(std::ostream& out, const ValueString& text) { return out << text.view(); }

void ValueString::free(ValueStorage::TextBlock* block) noexcept { ::operator delete(block); }

Value::Value(::Data d) : _kind(Kind::Data)
{
    _u.data = new DataBox { { ValueStorage::Owner::kOneReference }, std::move(d) };
}

// Called by destroy() once the last reference is released, with _kind still naming the content;
// reset() therefore changes the kind only after destroy(). Each kind must be freed the way it was
// allocated: a Data box with delete, which runs the destructor of its Data, the others by their
// storage class.
void Value::freeBlock() noexcept
{
    switch (_kind) {
    case Kind::String:
        ValueString::free(_u.string._block);
        break;
    case Kind::Data:
        delete _u.data;
        break;
    case Kind::Array:
        ValueStorage::SharedVector<Value>::free(_u.array._block);
        break;
    case Kind::Dictionary:
        ValueStorage::SharedVector<ValueDictionary::value_type>::free(_u.dictionary._entries._block);
        break;
    default:
        break;
    }
}

const ::Data* Value::data() const
{
    static const ::Data kEmpty;
    if (!isData())
        return nullptr;
    // A moved-from Data value keeps its kind with a null box and reads as empty data. So the
    // result is null only for another kind, and describe() and operator== can dereference it after
    // checking the kind.
    return _u.data ? &_u.data->data : &kEmpty;
}

ValueDictionary::ValueDictionary(std::initializer_list<std::pair<const std::string, Value>> items)
{
    _entries.reserve(items.size());
    for (const auto& [key, value] : items)
        _entries.emplace_back(ValueString(key), value);
    // Of a repeated key the first stays: { b: 1, a: 2, b: 3 } becomes { a: 2, b: 1 }.
    sortKeys(false);
}

// Gives the index of the first entry whose key is not less than `key`, or size() when there is
// none. That is also where an absent key has to be inserted, so callers must still compare the key
// they find.
size_t ValueDictionary::lowerBound(std::string_view key) const
{
    const value_type* entries = _entries.data();
    size_t low = 0, high = _entries.size();
    // Entries before low are less than the key, entries from high on are not. Looking for "d" in
    // a, c, e: middle 1 (c) moves low to 2, middle 2 (e) moves high to 2, and the result is 2.
    while (low < high) {
        size_t middle = (low + high) / 2;
        if (compareKeys(entries[middle].first, key) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

ValueDictionary::const_iterator ValueDictionary::find(std::string_view key) const
{
    size_t index = lowerBound(key);
    if (index < size() && _entries[index].first == key)
        return begin() + index;
    return end();
}

ValueDictionary::iterator ValueDictionary::find(std::string_view key)
{
    size_t index = lowerBound(key);
    // std::as_const reads the entry without asking for write access, which could copy a shared
    // block. The index stays valid if begin() then does so.
    if (index < size() && std::as_const(_entries)[index].first == key)
        return begin() + index;
    return end();
}

const Value& ValueDictionary::at(std::string_view key) const
{
    auto found = find(key);
    if (found == end())
        throw std::out_of_range("ValueDictionary::at");
    return found->second;
}

Value& ValueDictionary::at(std::string_view key)
{
    auto found = find(key);
    if (found == end())
        throw std::out_of_range("ValueDictionary::at");
    return found->second;
}

// The reference points into the sorted block. A later insertion or erasure shifts entries, so it
// should not be held across one.
Value& ValueDictionary::operator[](std::string_view key) { return try_emplace(key, Value()).first->second; }

// `index` must come from lowerBound() for this very key, and the key must be absent; neither is
// checked again here. Later entries shift by one, so filling a large dictionary this way costs far
// more than appendUnsorted() followed by one sortKeys().
std::pair<ValueDictionary::iterator, bool> ValueDictionary::insertAt(size_t index, ValueString key, Value value)
{
    auto position = _entries.insert(_entries.cbegin() + index, value_type(std::move(key), std::move(value)));
    return { position, true };
}

// A present entry is left as it is and `value` is dropped. The key's text is allocated only when
// an entry is really added.
std::pair<ValueDictionary::iterator, bool> ValueDictionary::try_emplace(std::string_view key, Value value)
{
    size_t index = lowerBound(key);
    if (index < size() && std::as_const(_entries)[index].first == key)
        return { begin() + index, false };
    return insertAt(index, ValueString(key), std::move(value));
}

std::pair<ValueDictionary::iterator, bool> ValueDictionary::insert(value_type entry)
{
    size_t index = lowerBound(entry.first);
    if (index < size() && std::as_const(_entries)[index].first == entry.first)
        return { begin() + index, false };
    return insertAt(index, std::move(entry.first), std::move(entry.second));
}

std::pair<ValueDictionary::iterator, bool> ValueDictionary::insert_or_assign(std::string_view key, Value value)
{
    size_t index = lowerBound(key);
    if (index < size() && std::as_const(_entries)[index].first == key) {
        auto position = begin() + index;
        position->second = std::move(value);
        // False says that an existing entry was overwritten; its key object stays.
        return { position, false };
    }
    return insertAt(index, ValueString(key), std::move(value));
}

size_t ValueDictionary::erase(std::string_view key)
{
    // Positions, not pointers: the erase may first copy a shared block.
    size_t index = lowerBound(key);
    // An absent key returns before any mutable access, so a shared block stays shared.
    if (index >= size() || std::as_const(_entries)[index].first != key)
        return 0;
    _entries.erase(_entries.cbegin() + index);
    return 1;
}

// Restores the order and uniqueness lowerBound() relies on. `keepLast` picks the survivor of a
// repeated key: the last for readers, as in a JSON object, the first for the initializer list.
void ValueDictionary::sortKeys(bool keepLast)
{
    size_t count = _entries.size();
    if (count < 2)
        return;
    // Readers mostly meet keys already in order (our own writers sort them): one pass tells.
    const value_type* sorted = std::as_const(_entries).data();
    bool inOrder = true;
    // The comparison is strict, so two equal neighbours also count as out of order and reach the
    // removal of repeats below.
    for (size_t i = 1; i < count && inOrder; ++i)
        inOrder = compareKeys(sorted[i - 1].first, sorted[i].first) < 0;
    if (inOrder)
        return;
    // Write access is asked for only now, once there is something to change, as it may copy a
    // shared block.
    value_type* entries = _entries.data();
    auto byKey = [](const value_type& a, const value_type& b) { return compareKeys(a.first, b.first) < 0; };
    if (count <= 16) {
        // Stable insertion sort: small objects are the common case and need no scratch buffer.
        for (size_t i = 1; i < count; ++i) {
            if (!byKey(entries[i], entries[i - 1]))
                continue;
            value_type moving = std::move(entries[i]);
            size_t j = i;
            // Stops at an equal key instead of passing it, which keeps repeated keys in the order
            // they were added. The choice of first or last below depends on that, and so does the
            // use of stable_sort for larger counts.
            for (; j > 0 && byKey(moving, entries[j - 1]); --j)
                entries[j] = std::move(entries[j - 1]);
            entries[j] = std::move(moving);
        }
    } else {
        std::stable_sort(entries, entries + count, byKey);
    }
    // Equal keys are now adjacent in the order they were added: keep the last (or first) of each.
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        bool repeatedLater = i + 1 < count && entries[i + 1].first == entries[i].first;
        // Compared with the last entry kept, not with entries[i - 1], which may have been moved
        // from. For a=1, a=2, b=3, keeping the last skips a=1 and moves the others down to 0 and
        // 1; keeping the first skips a=2 and moves only b.
        bool repeatedEarlier = kept > 0 && entries[kept - 1].first == entries[i].first;
        if (keepLast ? repeatedLater : repeatedEarlier)
            continue;
        if (kept != i)
            entries[kept] = std::move(entries[i]);
        ++kept;
    }
    // What remains past `kept` are dropped repeats and moved-from entries.
    while (_entries.size() > kept)
        _entries.pop_back();
}

int64_t Value::intValue() const
{
    switch (kind()) {
    case Kind::Boolean:
        return *boolean() ? 1 : 0;
    case Kind::Integer:
        // A value marked unsigned gives its raw bits here, so 2^64 - 1 comes back as -1;
        // doubleValue() takes the mark into account.
        return *integer();
    case Kind::Real: {
        double d = *real();
        if (std::isnan(d))
            return 0;
        // Converting a double outside the range of int64_t is undefined, so large values are
        // clamped first. The bound lies a little under 2^63 (about 9.223e18). In between, the cast
        // drops the fraction: -2.7 gives -2.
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
        // strtoll stops at a fraction or exponent, so such text is parsed again as a real: "1e3"
        // gives 1000 rather than 1, and "12.7" gives 12. Plain integers stay with strtoll, since a
        // double cannot hold every integer above 2^53.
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
        // Without the mark, 2^64 - 1 would convert as -1.
        return _unsigned ? static_cast<double>(uint64_t(*integer())) : static_cast<double>(*integer());
    case Kind::Real:
        return *real();
    case Kind::String:
        return std::strtod(string()->c_str(), nullptr);
    // Dates convert to seconds here only; intValue() gives 0 for them.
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
            // Zeros are skipped like signs and blanks, so the first other character decides:
            // "-007" is true, while "0.5" stops at the point and is false.
            if (c == ' ' || c == '\t' || c == '\n' || c == '+' || c == '-' || c == '0')
                continue;
            return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
        }
        return false;
    }
    // The second test catches reals that intValue() truncates to 0, such as 0.5. NaN is true as
    // well, since it compares unequal to 0.
    return intValue() != 0 || (isReal() && *real() != 0);
}

std::string Value::stringValue() const
{
    switch (kind()) {
    case Kind::String:
        // The text itself, without the quotes and escapes that description() would add.
        return string()->str();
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
    // Since a failed lookup gives a missing Value rather than an error, lookups can be chained
    // through absent levels.
    auto found = find(key);
    return found ? *found : kMissing;
}

const Value* Value::find(std::string_view key) const
{
    auto dict = dictionary();
    if (!dict)
        return nullptr;
    auto it = dict->find(key);
    // Null means the key is absent; a key stored with a null value gives a pointer to that null
    // Value.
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

Value& Value::set(std::string_view key, Value value)
{
    if (isNil())
        *this = Value(ValueDictionary {});
    auto& dict = _u.dictionary;
    // The reference leads into the dictionary's block, so it holds only until entries are next
    // added or removed.
    return dict.insert_or_assign(key, std::move(value)).first->second;
}

void Value::remove(std::string_view key)
{
    if (auto dict = dictionary())
        dict->erase(key);
}

Value& Value::append(Value value)
{
    if (isNil())
        *this = Value(ValueArray {});
    auto& items = _u.array;
    items.push_back(std::move(value));
    return items.back();
}

bool Value::operator==(const Value& other) const
{
    // No conversion between kinds: integer 1, real 1.0 and true all differ, and missing differs
    // from null.
    if (_kind != other._kind)
        return false;
    switch (_kind) {
    case Kind::Missing:
    case Kind::Null:
        return true;
    case Kind::Boolean:
        return _u.boolean == other._u.boolean;
    case Kind::Integer:
        // -1 and 2^64 - 1 have the same 64 bits; only the mark tells them apart.
        return _u.integer == other._u.integer && _unsigned == other._unsigned;
    case Kind::Real:
        return _u.real == other._u.real || (std::isnan(_u.real) && std::isnan(other._u.real));
    case Kind::String:
        return _u.string == other._u.string;
    case Kind::Data:
        return *data() == *other.data();
    case Kind::Date:
        return _u.date == other._u.date;
    case Kind::Array:
        return _u.array == other._u.array;
    case Kind::Dictionary:
        return _u.dictionary == other._u.dictionary;
    }
    return false;
}

namespace {

// Bytes from 0x80 up count as plain, so UTF-8 letters alone do not force quotes. An empty text is
// quoted, or nothing would show in its place.
std::string quoteIfNeeded(std::string_view s)
{
    bool plain = !s.empty();
    // Unsigned, because isalnum() is undefined for negative values other than EOF.
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '/' || c >= 0x80))
            plain = false;
    if (plain)
        return std::string(s);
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

// Appends to `out` and recurses into containers. The caller has already written the padding before
// the value, so `pad` serves only for the inner lines and the closing bracket.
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
        out += v.isUnsignedInteger() ? std::to_string(uint64_t(*v.integer())) : std::to_string(*v.integer());
        break;
    case Value::Kind::Real: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", *v.real());
        // Shortest text that reads back the same double.
        for (int precision = 1; precision <= 17; ++precision) {
            char tryBuf[64];
            std::snprintf(tryBuf, sizeof tryBuf, "%.*g", precision, *v.real());
            // 2.5 prints as "2" with one digit, which reads back differently, then as "2.5" with
            // two, which matches. NaN equals nothing, so it falls through to the text in buf.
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
            // A space before every fourth byte but the first: five bytes 1 to 5 give <01020304
            // 05>.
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
            // Array items are separated by commas, with none after the last; dictionary entries
            // below each end in a semicolon, the last included.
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
