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

// How a service record's field is stored (see TRCopyFields).
enum class TRField { String, Number, Date, ArchivedArray, ArchivedDictionary, JSONArray };

// The keyed archive of a value as data, or null when it cannot be archived.
Value TRArchivedData(const Value& value);
// The compact JSON text of an array for a JSON text attribute, or null when it cannot be written.
Value TRJSONArrayText(const Value& array);
// While one lives, TRArchivedData and TRJSONArrayText on its thread answer the records' fields
// named here (each of the kind its field says: ArchivedDictionary, ArchivedArray or JSONArray)
// from results made beforehand, side by side on the shared concurrent queue: a reply's archived
// fields and JSON texts, before its upserts set them one by one. The work starts when it is made
// and goes on beside its thread's own (the reply's lookups, then the upserts): the queue's blocks
// make the fields in the records' order, and a field asked before a block took it is made by the
// asking thread, so nothing waits for busy workers. It keeps the records, so the fields it answers
// stay what they were. Made and dropped around one reply's upserts, on the thread that runs them.
class TRPreparedArchives {
public:
    struct Field {
        const char* key;
        TRField kind;
    };
    TRPreparedArchives(const Value& records, std::initializer_list<Field> fields);
    ~TRPreparedArchives();
    TRPreparedArchives(const TRPreparedArchives&) = delete;
    TRPreparedArchives& operator=(const TRPreparedArchives&) = delete;

private:
    friend Value TRArchivedData(const Value& value);
    friend Value TRJSONArrayText(const Value& array);
    struct Work;
    // The result made for this very value as a field of this kind, or nullptr.
    const Value* find(const Value& value, TRField kind);
    std::shared_ptr<Work> _work;
    TRPreparedArchives* _outer;
};
// The value of archived data; null for null data and for data that is no readable archive.
Value TRUnarchivedValue(const Value& data);
// The same, kept only when it is a dictionary / an array; null otherwise.
Value TRUnarchivedDictionary(const Value& data);
Value TRUnarchivedArray(const Value& data);
