#include "DataModel/TRManagedObject.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"

namespace {

thread_local TRPreparedArchives* preparedArchives = nullptr;

} // namespace

Value TRArchivedData(const Value& value)
{
    if (preparedArchives)
        if (auto found = preparedArchives->_archives.find(&value); found != preparedArchives->_archives.end())
            return found->second;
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

TRPreparedArchives::TRPreparedArchives(const Value& records, std::initializer_list<Field> fields)
    : _records(records)
    , _outer(preparedArchives)
{
    // Read through a const view only, so that no level is copied and each field stays where the
    // caller's records hold it.
    const Value& kept = _records;
    std::vector<const Value*> values;
    if (auto list = kept.array())
        for (auto& record : *list)
            for (auto& field : fields)
                if (const Value& value = record[field.key]; field.dictionary ? value.isDictionary() : value.isArray())
                    values.push_back(&value);
    auto archives = TRArchivedDataOfEach(values);
    _archives.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        _archives.emplace(values[i], std::move(archives[i]));
    preparedArchives = this;
}

TRPreparedArchives::~TRPreparedArchives() { preparedArchives = _outer; }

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
