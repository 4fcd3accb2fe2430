#include "DataModel/TRManagedObject.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"

Value TRArchivedData(const Value& value)
{
    auto data = NSKeyedArchiver::archivedDataWithRootObject(value);
    return data ? Value(std::move(*data)) : Value::null();
}

std::vector<Value> TRArchivedDataOfEach(const std::vector<const Value*>& values)
{
    std::vector<Value> archives(values.size());
    // Each iteration writes only its own slot; the archiver keeps no shared state.
    DispatchQueue::global()->apply(values.size(), [&](size_t i) { archives[i] = TRArchivedData(*values[i]); });
    return archives;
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
