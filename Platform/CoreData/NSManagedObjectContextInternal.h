// What the context's files share inside the store's code: hints that ask for an object's memory
// ahead of its use (the context's changes, its saves and their releases walk objects whose
// lines the cache has lost).
#pragma once

#include "Platform/CoreData/NSManagedObject.h"

#include <vector>

namespace coredata_detail {
// Replacing a value reads the count of the block it held, memory the cache has mostly lost since
// the object was last changed. An object's first change is seldom its only one (a record is
// copied in attribute by attribute), so the lines of all its blocks are asked for at once
// instead of missed one by one.
inline void prefetchBlocks(const std::vector<Value>& values)
{
    for (auto& value : values) {
        if (auto text = value.string())
            __builtin_prefetch(text->data() - ValueStorage::TextBlock::kHeader, 1);
        else if (value.isData())
            __builtin_prefetch(value.data(), 1);
    }
}

// The lines of an object's own fields (flags, ID, value and relationship arrays).
inline void prefetchObject(const NSManagedObject* object)
{
    auto* p = reinterpret_cast<const char*>(object);
    for (size_t offset = 0; offset < sizeof(NSManagedObject); offset += 64)
        __builtin_prefetch(p + offset, 1);
    __builtin_prefetch(p + sizeof(NSManagedObject) - 1, 1);
}

inline void prefetchValues(const std::vector<Value>& values)
{
    auto bytes = reinterpret_cast<const char*>(values.data());
    for (size_t offset = 0; offset < values.size() * sizeof(Value); offset += 64)
        __builtin_prefetch(bytes + offset, 1);
}

// An ID's reference counts, which lie just before it (IDs are made in one block with them).
inline void prefetchCount(const NSManagedObjectID* id)
{
    if (id)
        __builtin_prefetch(reinterpret_cast<const char*>(id) - 16, 1);
}
} // namespace coredata_detail
