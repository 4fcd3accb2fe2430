// What the entity classes share: attribute accessors backed by the store (a `Value`, null when
// unset), the archived-data helpers, and the one way the model makes their instances.
#pragma once

#include "Platform/CoreData/NSManagedObjectContext.h"

#include <initializer_list>
#include <memory>
#include <unordered_map>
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
// While one lives, TRArchivedData on its thread answers the records' fields named here (each a
// dictionary or an array, as its kind says) from archives made beforehand, side by side on the
// shared concurrent queue: a reply's archived fields, before its upserts set them one by one. It
// keeps the records, so the fields it answers stay what they were. Made and dropped around one
// reply's upserts, on the thread that runs them.
class TRPreparedArchives {
public:
    struct Field {
        const char* key;
        bool dictionary; // otherwise an array
    };
    TRPreparedArchives(const Value& records, std::initializer_list<Field> fields);
    ~TRPreparedArchives();
    TRPreparedArchives(const TRPreparedArchives&) = delete;
    TRPreparedArchives& operator=(const TRPreparedArchives&) = delete;

private:
    friend Value TRArchivedData(const Value& value);
    Value _records;
    std::unordered_map<const Value*, Value> _archives;
    TRPreparedArchives* _outer;
};
// The value of archived data; null for null data and for data that is no readable archive.
Value TRUnarchivedValue(const Value& data);
// The same, kept only when it is a dictionary / an array; null otherwise.
Value TRUnarchivedDictionary(const Value& data);
Value TRUnarchivedArray(const Value& data);
