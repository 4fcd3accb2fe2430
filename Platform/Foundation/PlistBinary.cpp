// Binary property lists ("bplist00"), read into and written from libplist's node trees with the
// extras libplist's nodes cannot hold (see PlistNode.h).
#include "Platform/Foundation/ExpansionBudget.h"
#include "Platform/Foundation/PlistNode.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Caps the recursion of both Reader::object and Writer::flatten, each of which uses call stack for
// every level. The root is at depth 0, so an object 512 levels below it passes and one at 513 is
// refused.
constexpr int kMaxDepth = 512;
// What each object read is charged beside its text or bytes: about what a node of the tree costs.
constexpr size_t kNodeBytes = 64;

// Builds the value from the most significant byte down: 01 2C gives 1 * 256 + 44 = 300. Beyond
// eight bytes the earlier ones are shifted out, which is why integer() reads a 16-byte value as
// two halves.
uint64_t readBigEndian(const uint8_t* p, size_t size)
{
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Copies the bits instead of casting the pointer, which the aliasing rules forbid. The bits are
// already in host order, since readBigEndian assembled them.
double bitsToDouble(uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Appends one code point as one to four bytes: 0xE9 becomes C3 A9. UTF-8 has no form for a
// surrogate, so string() turns a lone one into U+FFFD before it calls this.
void appendUTF8(std::string& out, UChar32 c)
{
    uint8_t buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, c, error);
    (void)error; // every code point given here fits

    out.append(reinterpret_cast<const char*>(buffer), size_t(length));
}

// Turns the bytes into a tree by following object ids from the top one. read() checks the trailer
// and sets the sizes and limits that everything else relies on, so it must run before the other
// methods. object() then finds an id's offset in the table, decodes the marker there, and goes
// through readArray or readDictionary back into itself for contents. Dates, and whatever
// newPlistString and newPlistArray keep aside, go into the caller's extras. The bytes are borrowed
// and must outlive the reader.
class Reader {
public:
    Reader(const uint8_t* bytes, size_t length, PlistExtras& extras)
        : _bytes(bytes)
        , _length(length)
        , _extras(extras)
        , _budget(length)
    {
    }

    Result<PlistNode> read()
    {
        // Eight bytes of header and 32 of trailer are the least that can be parsed; the test also
        // keeps the trailer pointer below inside the buffer.
        if (_length < 8 + 32 || std::memcmp(_bytes, "bplist00", 8) != 0)
            return plistReadError("Not a binary property list");
        const uint8_t* trailer = _bytes + _length - 32;
        _offsetSize = trailer[6];
        _refSize = trailer[7];
        _count = readBigEndian(trailer + 8, 8);
        uint64_t top = readBigEndian(trailer + 16, 8);
        _table = readBigEndian(trailer + 24, 8);
        size_t end = _length - 32;
        // The order matters: the offset size is known to be nonzero before it divides, and the
        // table to lie at or before the trailer before the subtraction. The division avoids an
        // overflow that multiplying a huge count could cause. For a 42-byte list with its table at
        // 9 and one-byte offsets, end is 10, so one object is the most it may claim.
        if (_offsetSize < 1 || _offsetSize > 8 || _refSize < 1 || _refSize > 8 || _count == 0 || top >= _count
            || _table < 8 || _table > end || _count > (end - _table) / _offsetSize)
            return plistReadError("Corrupt binary property list trailer");
        // An object read again is copied (libplist's nodes form a tree), so every object read is
        // charged with its node and its text or bytes: a small list whose references share a long
        // string, or a container, is refused before it grows into a huge tree.
        _inProgress.assign(size_t(_count), false);
        // The count was checked against the table's room, so the flags allocated above can't
        // outgrow the input by a forged count.
        return object(top, 0);
    }

private:
    // Reads one object and, for a container, everything below it. Each call builds a new node, so
    // an id referenced twice gives two separate subtrees, each charged to the budget.
    Result<PlistNode> object(uint64_t id, int depth)
    {
        // Protects both the offset lookup and the _inProgress index, since ids come straight from
        // the input.
        if (id >= _count)
            return plistReadError("Object reference out of range");
        if (depth > kMaxDepth)
            return plistReadError("Nesting too deep");
        if (!_budget.spend(kNodeBytes))
            return expandsTooFar();
        uint64_t offset = readBigEndian(_bytes + _table + id * _offsetSize, _offsetSize);
        // Objects lie between the 8-byte header and the offset table, so the marker byte can be
        // read without another check. After it, at may equal _table, which fits() accepts for a
        // size of zero.
        if (offset < 8 || offset >= _table)
            return plistReadError("Object offset out of range");
        size_t at = size_t(offset);
        uint8_t marker = _bytes[at++];
        uint8_t kind = marker >> 4, info = marker & 0x0F;
        switch (kind) {
        case 0x0:
            if (info == 0x8 || info == 0x9)
                return PlistNode(plist_new_bool(info == 0x9));
            return plistReadError("Unsupported object");
        case 0x1:
            return integer(at, info);
        case 0x2: {
            if (info != 2 && info != 3)
                return plistReadError("Unsupported real size");
            // The low bits are a power of two: 2 means four bytes, 3 means eight.
            size_t size = size_t(1) << info;
            if (!fits(at, size))
                return plistReadError("Truncated real");
            if (size == 4) {
                uint32_t bits = uint32_t(readBigEndian(_bytes + at, 4));
                float f;
                std::memcpy(&f, &bits, sizeof f);
                return PlistNode(plist_new_real(double(f)));
            }
            return PlistNode(plist_new_real(bitsToDouble(readBigEndian(_bytes + at, 8))));
        }
        case 0x3: {
            if (info != 3 || !fits(at, 8))
                return plistReadError("Unreadable date");
            // The node stores the date's index as an int32_t, so the index must stay within that
            // range.
            if (_extras.dates.size() >= size_t(INT32_MAX))
                return plistReadError("Too many dates");
            // The index is taken after the append, so dates already in extras keep their places:
            // with three there before, this one gets index 3.
            _extras.dates.push_back(bitsToDouble(readBigEndian(_bytes + at, 8)));
            return PlistNode(plist_new_date(int32_t(_extras.dates.size() - 1), 0));
        }
        case 0x4: {
            // length() moves at past any separate count, so the bounds check that follows starts
            // at the content itself.
            auto count = length(at, info);
            if (!count || !fits(at, *count))
                return plistReadError("Truncated data");
            if (!_budget.spend(size_t(*count)))
                return expandsTooFar();
            return PlistNode(plist_new_data(reinterpret_cast<const char*>(_bytes + at), *count));
        }
        case 0x5:
        case 0x6: {
            auto text = string(at, kind, info);
            if (!text)
                return text.error();
            return PlistNode(newPlistString(*text, _extras));
        }
        case 0x8: {
            if (!fits(at, size_t(info) + 1))
                return plistReadError("Truncated reference");
            return PlistNode(plist_new_uid(readBigEndian(_bytes + at, size_t(info) + 1)));
        }
        case 0xA:
        case 0xD:
            break;
        default:
            return plistReadError("Unsupported object");
        }
        auto count = length(at, info);
        bool dictionary = kind == 0xD;
        // The count is compared with the input's length first, so that multiplying it by the
        // reference size, and by two for a dictionary's keys and values, can't wrap around and
        // pass the bounds check.
        if (!count || *count > _length || !fits(at, *count * _refSize * (dictionary ? 2 : 1)))
            return plistReadError("Truncated container");
        // The flag marks containers that are still being read, that is, the ancestors of this
        // object. An array 0 that lists reference 0 is refused here, while a container shared by
        // two siblings is allowed because its flag is cleared between the visits.
        if (_inProgress[size_t(id)])
            return plistReadError("Container inside itself");
        _inProgress[size_t(id)] = true;
        auto result = dictionary ? readDictionary(at, *count, depth) : readArray(at, *count, depth);
        // Errors come back as results, so the flag is cleared after a failed read as well.
        _inProgress[size_t(id)] = false;
        return result;
    }

    Result<PlistNode> readArray(size_t at, uint64_t count, int depth)
    {
        std::vector<PlistNode> items;
        // Safe to reserve: object() has already checked that this many references are present in
        // the input.
        items.reserve(size_t(count));
        for (uint64_t i = 0; i < count; ++i) {
            auto item = object(readBigEndian(_bytes + at + i * _refSize, _refSize), depth + 1);
            if (!item)
                return item.error();
            items.push_back(std::move(*item));
        }
        return PlistNode(newPlistArray(std::move(items), _extras));
    }

    // All key references come first, then all values in the same order. With two entries and
    // one-byte references, the keys are at at and at + 1, their values at at + 2 and at + 3.
    Result<PlistNode> readDictionary(size_t at, uint64_t count, int depth)
    {
        PlistNode dict(plist_new_dict());
        for (uint64_t i = 0; i < count; ++i) {
            auto key = keyText(readBigEndian(_bytes + at + i * _refSize, _refSize));
            if (!key)
                return key.error();
            auto item = object(readBigEndian(_bytes + at + (count + i) * _refSize, _refSize), depth + 1);
            if (!item)
                return item.error();
            // release() hands the value to the dictionary, which frees it with itself; keeping it
            // in the PlistNode too would free it twice.
            plist_dict_set_item(dict.get(), key->c_str(), item->release());
        }
        return dict;
    }

    // Reads a key as text without making a node for it. It repeats object()'s range checks because
    // it doesn't go through there, and still charges the node cost, so many references to one key
    // also use up the budget.
    Result<std::string> keyText(uint64_t id)
    {
        if (id >= _count)
            return plistReadError("Key reference out of range");
        uint64_t offset = readBigEndian(_bytes + _table + id * _offsetSize, _offsetSize);
        if (offset < 8 || offset >= _table)
            return plistReadError("Key offset out of range");
        size_t at = size_t(offset);
        uint8_t kind = _bytes[at] >> 4, info = _bytes[at] & 0x0F;
        if (kind != 0x5 && kind != 0x6)
            return plistReadError("Dictionary with a key that is not a string");
        if (!_budget.spend(kNodeBytes))
            return expandsTooFar();
        auto text = string(at + 1, kind, info);
        // The key is passed on as a C string, which would end at the NUL and could make two
        // different keys equal. A failed read skips this test and is returned as it is.
        if (text && text->find('\0') != std::string::npos)
            return plistReadError("Dictionary key with a NUL character");
        return text;
    }

    // Integers of 1, 2 and 4 bytes are unsigned, of 8 bytes signed; 16 bytes hold a signed 128-bit
    // value, which is read when it fits 64 bits (as a writer puts the integers from 2^63 up).
    Result<PlistNode> integer(size_t at, uint8_t info)
    {
        if (info > 4)
            return plistReadError("Unsupported integer size");
        size_t size = size_t(1) << info;
        if (!fits(at, size))
            return plistReadError("Truncated integer");
        // An eight-byte negative value goes in as its two's complement bits: -1 is stored as
        // UINT64_MAX.
        if (size < 16)
            return PlistNode(plist_new_uint(readBigEndian(_bytes + at, size)));
        uint64_t high = readBigEndian(_bytes + at, 8), low = readBigEndian(_bytes + at + 8, 8);
        // A zero upper half means a nonnegative value. From 2^63 up it needs the unsigned kind of
        // node, because a plain one with the same bits stands for a negative integer.
        if (high == 0)
            return PlistNode(low > uint64_t(INT64_MAX) ? newUnsignedPlistInteger(low) : plist_new_uint(low));
        // An upper half of all ones is the sign extension of a negative number, which fits 64 bits
        // only if the lower half has its top bit set as well. So -1 passes, but -2^64, with a
        // lower half of zero, doesn't.
        if (high == UINT64_MAX && low > uint64_t(INT64_MAX))
            return PlistNode(plist_new_uint(low));
        return plistReadError("Integer out of the 64-bit range");
    }

    // A count in the marker's low bits, or after it as an integer object when they are all set.
    std::optional<uint64_t> length(size_t& at, uint8_t info)
    {
        // On success at ends up at the first content byte: unmoved when the marker holds the
        // count, otherwise past the integer. For 5F 10 14 it starts at the 10, returns 20 and
        // moves two bytes on.
        if (info != 0x0F)
            return info;
        if (!fits(at, 1) || (_bytes[at] >> 4) != 0x1)
            return std::nullopt;
        size_t size = size_t(1) << (_bytes[at] & 0x0F);
        // Counts wider than eight bytes are refused, as they wouldn't fit the result.
        if (size > 8 || !fits(at + 1, size))
            return std::nullopt;
        uint64_t count = readBigEndian(_bytes + at + 1, size);
        at += 1 + size;
        return count;
    }

    // ASCII strings take one byte a character (a byte above 127 is read as Latin-1); the others
    // are UTF-16, big-endian, where a lone surrogate becomes U+FFFD.
    Result<std::string> string(size_t at, uint8_t kind, uint8_t info)
    {
        auto count = length(at, info);
        uint64_t unit = kind == 0x5 ? 1 : 2;
        // The count is in units, not bytes. Comparing it with the input's length first keeps the
        // doubling for UTF-16 from overflowing.
        if (!count || *count > _length || !fits(at, *count * unit))
            return plistReadError("Truncated string");
        if (!_budget.spend(size_t(*count * unit)))
            return expandsTooFar();
        std::string out;
        out.reserve(size_t(*count));
        const uint8_t* p = _bytes + at;
        if (unit == 1) {
            for (uint64_t i = 0; i < *count; ++i)
                appendUTF8(out, p[i]);
            return out;
        }
        for (uint64_t i = 0; i < *count; ++i) {
            UChar32 c = UChar32(readBigEndian(p + i * 2, 2));
            // A lead surrogate joins with the next unit only if that is a trail: D83D DE00 becomes
            // U+1F600 and both units are consumed. In D83D 0041 the lead alone becomes U+FFFD, and
            // the 0041 is read on the next turn as "A".
            if (U16_IS_LEAD(c) && i + 1 < *count) {
                UChar32 trail = UChar32(readBigEndian(p + (i + 1) * 2, 2));
                if (U16_IS_TRAIL(trail)) {
                    appendUTF8(out, U16_GET_SUPPLEMENTARY(c, trail));
                    ++i;
                    continue;
                }
            }
            appendUTF8(out, U16_IS_SURROGATE(c) ? 0xFFFD : c);
        }
        return out;
    }

    static Error expandsTooFar()
    {
        return plistReadError("Binary property list expands beyond the allowed size");
    }

    // Whether `size` bytes from `at` lie before the offset table.
    bool fits(size_t at, uint64_t size) const { return at <= _table && size <= _table - at; }

    const uint8_t* _bytes;
    size_t _length;
    PlistExtras& _extras;
    size_t _offsetSize { 0 };
    size_t _refSize { 0 };
    uint64_t _count { 0 };
    // Where the offset table starts, and so the end of the object area; fits() measures against
    // it.
    uint64_t _table { 0 };
    // Created from the input's length and shared by the whole read, so repeated references add up
    // across branches.
    ExpansionBudget _budget;
    std::vector<bool> _inProgress;
};

// Writes the objects depth first, a container before its contents; equal scalars (by their
// bytes, so 0.0 and -0.0 stay apart) are written once and shared, as the platform does.
class Writer {
public:
    explicit Writer(const PlistExtras& extras)
        : _extras(extras)
    {
    }

    // Flattens the whole tree before writing a byte, because the reference width depends on the
    // final number of objects. The object list and sharing tables aren't cleared, so a Writer
    // serves for one tree.
    Result<Data> write(plist_t root)
    {
        auto top = flatten(root, 0);
        if (!top)
            return top.error();
        uint64_t count = _objects.size();
        // The count sets the width, not the highest id: 255 objects take one-byte references, 256
        // take two although the last id is 255.
        _refSize = bytesFor(count);
        std::string out = "bplist00";
        std::vector<uint64_t> offsets;
        offsets.reserve(_objects.size());
        for (const auto& object : _objects) {
            offsets.push_back(out.size());
            out += object.bytes;
            for (uint64_t ref : object.refs)
                appendBigEndian(out, ref, _refSize);
        }
        uint64_t table = out.size();
        // Every object starts before the table, so a width that holds the table's position holds
        // each offset too.
        size_t offsetSize = bytesFor(table);
        for (uint64_t offset : offsets)
            appendBigEndian(out, offset, offsetSize);
        // The trailer must come to exactly 32 bytes, as the reader finds it from the end: six
        // zeros, two sizes and three eight-byte numbers.
        out.append(6, '\0');
        out += char(offsetSize);
        out += char(_refSize);
        appendBigEndian(out, count, 8);
        appendBigEndian(out, *top, 8);
        appendBigEndian(out, table, 8);
        return Data(out.data(), out.size());
    }

private:
    struct Object {
        std::string bytes; // the marker and content; a container's references follow
        std::vector<uint64_t> refs;
    };

    // References and offsets take as few bytes as hold the largest.
    static size_t bytesFor(uint64_t value)
    {
        size_t size = 1;
        // The size test comes first so that the shift is at most 56; shifting a 64-bit value by 64
        // is undefined. For 300, one byte leaves 1 over and two leave nothing, so the result is 2.
        while (size < 8 && value >> (8 * size))
            ++size;
        return size;
    }

    static void appendBigEndian(std::string& out, uint64_t value, size_t size)
    {
        for (size_t i = size; i-- > 0;)
            out += char(uint8_t(value >> (8 * i)));
    }

    // Counts up to 14 sit in the low four bits, where 15 means that an integer object follows. A
    // 3-character ASCII string starts with 53, one of 20 characters with 5F 10 14.
    static std::string marker(uint8_t kind, uint64_t count)
    {
        std::string out;
        if (count < 15) {
            out += char(kind << 4 | count);
            return out;
        }
        out += char(kind << 4 | 0x0F);
        out += integerBytes(count);
        return out;
    }

    // Takes the smallest of 1, 2, 4 or 8 bytes and puts the width's power of two in the marker:
    // 300 becomes 11 01 2C.
    static std::string integerBytes(uint64_t value)
    {
        std::string out;
        size_t size = value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFFu ? 4 : 8;
        out += char(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3));
        appendBigEndian(out, value, size);
        return out;
    }

    // Shared as libplist shared them, so that archives keep their bytes: equal scalars and equal
    // strings, a dictionary's keys apart from string values; data never. Reals are equal only
    // with the same bits, so 0.0 and -0.0 stay apart.
    enum class Sharing { Shared, Key, Unshared };
    uint64_t scalar(std::string bytes, Sharing sharing = Sharing::Shared)
    {
        if (sharing == Sharing::Unshared) {
            _objects.push_back({ std::move(bytes), {} });
            return _objects.size() - 1;
        }
        auto& table = sharing == Sharing::Key ? _keys : _scalars;
        // The id offered is the index that the push below will fill, so the two must stay
        // together. The bytes include the marker, which keeps the integer 1 (10 01) apart from the
        // UID 1 (80 01).
        auto [it, added] = table.try_emplace(bytes, _objects.size());
        if (added)
            _objects.push_back({ std::move(bytes), {} });
        return it->second;
    }

    // Appends the node and everything below it to _objects and returns the node's id. Scalars may
    // get the id of an equal earlier one; arrays and dictionaries get a new one each time.
    Result<uint64_t> flatten(plist_t node, int depth)
    {
        if (depth > kMaxDepth)
            return plistWriteError("Nesting too deep for a property list");
        std::string bytes;
        switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return scalar(std::string(1, char(b ? 0x09 : 0x08)));
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // From 2^63 up the same 64 bits can mean a large positive or a negative integer, and
            // the node's kind decides. A positive one is written as 16 bytes with a zero upper
            // half, the form that Reader::integer turns back into an unsigned node.
            if (u > uint64_t(INT64_MAX) && isUnsignedPlistInteger(node)) {
                bytes = char(0x14);
                appendBigEndian(bytes, 0, 8);
                appendBigEndian(bytes, u, 8);
            } else if (u > uint64_t(INT64_MAX)) {
                bytes = char(0x13); // negative: eight bytes, two's complement
                appendBigEndian(bytes, u, 8);
            } else
                bytes = integerBytes(u);
            return scalar(std::move(bytes));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            // Four bytes when a float holds the value exactly (its sign included), as libplist
            // wrote them, so that what was written before is written the same.
            bool fitsFloat = std::isinf(d) || (std::fabs(d) <= FLT_MAX && double(float(d)) == d);
            if (fitsFloat) {
                auto f = float(d);
                uint32_t bits32;
                std::memcpy(&bits32, &f, sizeof bits32);
                bytes = char(0x22);
                appendBigEndian(bytes, bits32, 4);
            } else {
                uint64_t bits;
                std::memcpy(&bits, &d, sizeof bits);
                bytes = char(0x23);
                appendBigEndian(bytes, bits, 8);
            }
            return scalar(std::move(bytes));
        }
        case PLIST_DATE: {
            int32_t index = -1, microseconds = 0;
            plist_get_date_val(node, &index, &microseconds);
            // The node's seconds field is really an index into extras.dates, and our reader leaves
            // the microseconds at zero. Anything else can't be resolved to a date and is refused.
            if (index < 0 || size_t(index) >= _extras.dates.size() || microseconds != 0)
                return plistWriteError("Unwritable date");
            uint64_t bits;
            std::memcpy(&bits, &_extras.dates[size_t(index)], sizeof bits);
            bytes = char(0x33);
            appendBigEndian(bytes, bits, 8);
            return scalar(std::move(bytes));
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* p = plist_get_data_ptr(node, &length);
            bytes = marker(0x4, length);
            bytes.append(p ? p : "", p ? size_t(length) : 0);
            return scalar(std::move(bytes), Sharing::Unshared);
        }
        case PLIST_STRING:
        case PLIST_KEY:
            return text(plistText(node, _extras));
        case PLIST_UID: {
            uint64_t uid = 0;
            plist_get_uid_val(node, &uid);
            // The marker holds the byte count less one, unlike an integer's power of two: 300
            // becomes 81 01 2C.
            size_t size = uid <= 0xFF ? 1 : uid <= 0xFFFF ? 2 : uid <= 0xFFFFFFFFu ? 4 : 8;
            bytes = char(0x80 | (size - 1));
            appendBigEndian(bytes, uid, size);
            return scalar(std::move(bytes));
        }
        case PLIST_ARRAY: {
            uint64_t id = _objects.size();
            size_t count = plistArraySize(node, _extras);
            // The array takes its id before its items are flattened, so it precedes them in the
            // file.
            _objects.push_back({ marker(0xA, count), {} });
            std::vector<uint64_t> refs;
            refs.reserve(count);
            for (size_t i = 0; i < count; ++i) {
                auto item = flatten(plistArrayItem(node, i, _extras), depth + 1);
                if (!item)
                    return item.error();
                refs.push_back(*item);
            }
            // Goes through the index again because flattening the items may have reallocated
            // _objects; a reference kept from before the loop could dangle.
            _objects[id].refs = std::move(refs);
            return id;
        }
        case PLIST_DICT: {
            uint64_t id = _objects.size();
            // Holds the dictionary's place with an empty entry; the marker needs the number of
            // entries, which is known once the iteration ends.
            _objects.push_back({});
            std::vector<uint64_t> keys, values;
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iter, &key, &item);
                // A null item marks the end of the iteration. The key is the caller's to free on
                // each turn, and the iterator on both ways out of the loop.
                if (!item) {
                    free(key);
                    break;
                }
                uint64_t keyID = text(key ? key : "", Sharing::Key);
                free(key);
                auto value = flatten(item, depth + 1);
                if (!value) {
                    free(iter);
                    return value.error();
                }
                keys.push_back(keyID);
                values.push_back(*value);
            }
            free(iter);
            _objects[id].bytes = marker(0xD, keys.size());
            // Keys first, then values, as readDictionary expects. For a: 1, b: 1 the dictionary is
            // 0, "a" 1, the shared integer 2 and "b" 3, so the references are 1, 3, 2, 2.
            keys.insert(keys.end(), values.begin(), values.end());
            _objects[id].refs = std::move(keys);
            return id;
        }
        default:
            return plistWriteError("Unwritable node");
        }
    }

    // ASCII text as bytes, other text as UTF-16 big-endian (the text is valid UTF-8).
    uint64_t text(std::string_view utf8, Sharing sharing = Sharing::Shared)
    {
        // An empty text counts as ASCII, and so does a NUL, which is written as an ordinary byte.
        bool ascii = true;
        for (unsigned char c : utf8)
            ascii = ascii && c < 0x80;
        std::string bytes;
        if (ascii) {
            bytes = marker(0x5, utf8.size());
            bytes.append(utf8);
            return scalar(std::move(bytes), sharing);
        }
        std::string units;
        const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
        int32_t length = int32_t(utf8.size());
        for (int32_t i = 0; i < length;) {
            UChar32 c;
            // U8_NEXT moves i past the whole sequence, so the loop header has no increment.
            U8_NEXT(s, i, length, c);
            if (c < 0)
                c = 0xFFFD;
            if (c > 0xFFFF) {
                appendBigEndian(units, U16_LEAD(c), 2);
                appendBigEndian(units, U16_TRAIL(c), 2);
            } else
                appendBigEndian(units, uint64_t(c), 2);
        }
        // The count is in UTF-16 units, not characters: U+1F600 counts as two.
        bytes = marker(0x6, units.size() / 2);
        bytes += units;
        return scalar(std::move(bytes), sharing);
    }

    const PlistExtras& _extras;
    // In id order: an object's index here is the number that references use, so entries must not
    // be removed or reordered.
    std::vector<Object> _objects;
    // Each maps an object's full bytes to its id. Key strings have their own table, so a key "a"
    // and a value "a" are two objects.
    std::unordered_map<std::string, uint64_t> _scalars, _keys;
    size_t _refSize { 1 };
};

} // namespace

// The tree is incomplete without extras: its date nodes hold indexes into it, so the two must be
// kept together.
Result<PlistNode> readBinaryPlist(const uint8_t* bytes, size_t length, PlistExtras& extras)
{
    return Reader(bytes, length, extras).read();
}

Result<Data> writeBinaryPlist(plist_t root, const PlistExtras& extras)
{
    return Writer(extras).write(root);
}
