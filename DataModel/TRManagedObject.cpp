#include "DataModel/TRManagedObject.h"

#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"

Value TRArchivedData(const Value& value)
{
    auto data = NSKeyedArchiver::archivedDataWithRootObject(value);
    return data ? Value(std::move(*data)) : Value::null();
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
