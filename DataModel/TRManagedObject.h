// What the entity classes share: attribute accessors backed by the store (a `Value`, null when
// unset), the archived-data helpers, and the one way the model makes their instances.
#pragma once

#include "Platform/CoreData/NSManagedObjectContext.h"

#include <memory>
#include <vector>

#define TR_ATTRIBUTE(name, Name)                                                                                   \
    Value name() const { return valueForKey(#name); }                                                              \
    void set##Name(Value value) { setValue(#name, std::move(value)); }

#define TR_ENTITY(Class)                                                                                           \
private:                                                                                                           \
    friend class TarvoDataModelBuilder;                                                                            \
    Class() = default;                                                                                             \
                                                                                                                   \
public:

// The keyed archive of a value as data, or null when it cannot be archived.
Value TRArchivedData(const Value& value);
// TRArchivedData of each value, the archives made side by side on the shared concurrent queue
// (a reply's contents are each archived on their own). The values are only read meanwhile.
std::vector<Value> TRArchivedDataOfEach(const std::vector<const Value*>& values);
// The value of archived data; null for null data and for data that is no readable archive.
Value TRUnarchivedValue(const Value& data);
// The same, kept only when it is a dictionary / an array; null otherwise.
Value TRUnarchivedDictionary(const Value& data);
Value TRUnarchivedArray(const Value& data);
