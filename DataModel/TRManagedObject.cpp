#include "DataModel/TRManagedObject.h"

#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"

#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

// Replies bring the same records on every refresh of a list, so the archives of the values
// archived last are kept: an unchanged record is not archived anew. Direct-mapped by a hash of
// the value; a slot answers only for a value that is the same to the bit (an archive tells
// 0.0 from -0.0, which compare equal as numbers).
constexpr size_t kArchiveSlots = 4096;

void mix(size_t& hash, size_t part) { hash ^= part + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2); }

size_t bitsOf(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return size_t(bits);
}

size_t hashOf(const Value& v)
{
    size_t hash = size_t(v.kind());
    if (auto s = v.string())
        mix(hash, std::hash<std::string_view>()(*s));
    else if (auto d = v.data())
        mix(hash, std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(d->bytes()), d->length())));
    else if (auto a = v.array())
        for (auto& item : *a)
            mix(hash, hashOf(item));
    else if (auto dictionary = v.dictionary())
        for (auto& [key, item] : *dictionary) {
            mix(hash, std::hash<std::string_view>()(key));
            mix(hash, hashOf(item));
        }
    else if (auto date = v.date())
        mix(hash, bitsOf(date->timeIntervalSince1970));
    else if (auto real = v.real())
        mix(hash, bitsOf(*real));
    else if (v.isBoolean() || v.isInteger())
        mix(hash, size_t(v.intValue()));
    return hash;
}

bool sameBits(const Value& a, const Value& b)
{
    if (a.kind() != b.kind())
        return false;
    if (auto x = a.real())
        return bitsOf(*x) == bitsOf(*b.real());
    if (auto x = a.date())
        return bitsOf(x->timeIntervalSince1970) == bitsOf(b.date()->timeIntervalSince1970);
    if (auto x = a.array()) {
        auto y = b.array();
        if (x->size() != y->size())
            return false;
        for (size_t i = 0; i < x->size(); ++i)
            if (!sameBits((*x)[i], (*y)[i]))
                return false;
        return true;
    }
    if (auto x = a.dictionary()) {
        auto y = b.dictionary();
        if (x->size() != y->size())
            return false;
        for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j)
            if (i->first != j->first || !sameBits(i->second, j->second))
                return false;
        return true;
    }
    return a == b;
}

struct ArchiveSlot {
    size_t hash { 0 };
    Value value;
    Value archive;
};

struct ArchiveCache {
    std::mutex lock;
    std::vector<ArchiveSlot> slots = std::vector<ArchiveSlot>(kArchiveSlots);
};

ArchiveCache& archiveCache()
{
    static ArchiveCache cache;
    return cache;
}

} // namespace

Value TRArchivedData(const Value& value)
{
    size_t hash = hashOf(value);
    auto& cache = archiveCache();
    auto& slot = cache.slots[hash % kArchiveSlots];
    {
        std::lock_guard guard(cache.lock);
        if (slot.hash == hash && !slot.archive.isMissing() && sameBits(slot.value, value))
            return slot.archive;
    }
    auto data = NSKeyedArchiver::archivedDataWithRootObject(value);
    Value archive = data ? Value(std::move(*data)) : Value::null();
    std::lock_guard guard(cache.lock);
    slot = { hash, value, archive };
    return archive;
}

Value TRUnarchivedValue(const Value& data)
{
    auto bytes = data.data();
    if (!bytes)
        return Value::null();
    auto value = NSKeyedUnarchiver::unarchiveObjectWithData(*bytes);
    if (!value || value->isMissing())
        return Value::null();
    return std::move(*value);
}

Value TRUnarchivedDictionary(const Value& data)
{
    auto value = TRUnarchivedValue(data);
    return value.isDictionary() ? value : Value::null();
}

Value TRUnarchivedArray(const Value& data)
{
    auto value = TRUnarchivedValue(data);
    return value.isArray() ? value : Value::null();
}
