// Copying a service record into a stored object: each key only when its value has the
// expected kind; a missing key, a JSON null or another kind leaves the attribute as it was.
#pragma once

#include "DataModel/TRJSONValues.h"
#include "DataModel/TRManagedObject.h"

#include <initializer_list>

struct TRFieldMapping {
    const char* key;
    TRField kind;
    const char* attribute;
};

// A field whose stored value already equals the record's is not set again: a record stored
// again unchanged leaves its object unchanged, so the save has nothing of it to write or merge.
// With `previous`, the record this store copied into the object before, a field the record
// repeats from it is not set either: a change made meanwhile elsewhere (a member's edit in the
// main context) stays.
void TRCopyFields(NSManagedObject& object, const Value& record, std::initializer_list<TRFieldMapping> fields,
    const Value* previous = nullptr);
// Sets the attribute only when its value differs from the stored one (kind and content). A number
// the attribute cannot hold (see TRStoredNumber) is refused as a value of the wrong kind is: the
// attribute is left as it was, and the refusal is logged.
void TRSetIfChanged(NSManagedObject& object, const char* attribute, Value value);
// A number as an attribute of this type keeps it, or nullopt when it cannot hold it. An integer
// attribute of 16, 32 or 64 bits holds whole numbers of its width (a real is cut toward zero
// first, as the store cuts it); a real one any finite number; a boolean one any number. Another
// type takes the number as it is (its save refuses it).
std::optional<Value> TRStoredNumber(NSAttributeType type, const Value& number);
// A limit argument: a positive number gives the fetch limit, anything else none.
size_t TRFetchLimit(const Value& limit);

template <typename T> std::shared_ptr<T> TRInsert(NSManagedObjectContext& context, const char* entityName)
{
    return std::dynamic_pointer_cast<T>(context.insertNewObjectForEntityForName(entityName));
}
