#include "DataModel/TRManagedObject.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchThreadPool.h"
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Shell/NSString+Utility.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <sched.h>
#include <unordered_map>
#include <utility>

namespace {

thread_local TRPreparedArchives* preparedArchives = nullptr;

Value makeArchive(const Value& value)
{
    auto data = NSKeyedArchiver::archivedDataWithRootObject(value);
    return data ? Value(std::move(*data)) : Value::null();
}

Value makeJSONText(const Value& array)
{
    auto text = JSONString(array);
    return text ? Value(std::move(*text)) : Value::null();
}

// One fewer than the cores the process may run on: the thread that made the batch goes on with
// its own work meanwhile (the reply's lookups), and more helpers would only take turns with it.
size_t helperCount()
{
    static const size_t count = [] {
        size_t cores = DispatchThreadPool::shared().targetWorkerCount();
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            cores = std::min<size_t>(cores, CPU_COUNT(&set));
        return std::max<size_t>(cores, 2) - 1;
    }();
    return count;
}

} // namespace

// Shared by the batch and the queue's blocks working on it, so that a block still running when
// the batch is dropped reads nothing freed. Whoever comes first (a block or the batch's thread)
// walks the records; then each takes the next field until none is left.
struct TRPreparedArchives::Work {
    Value records;
    std::vector<Field> fields;
    std::once_flag walked;
    std::vector<const Value*> values; // read through a const view only, so each stays in place
    std::vector<TRField> kinds;
    std::vector<Value> results;
    std::unordered_map<const Value*, size_t> indexes;
    std::atomic<size_t> next { 0 };
    std::mutex mutex;
    std::condition_variable finished;
    size_t made { 0 }; // under mutex
    std::exception_ptr error; // under mutex

    void walk()
    {
        const Value& kept = records;
        if (auto list = kept.array())
            for (auto& record : *list)
                for (auto& field : fields) {
                    const Value& value = record[field.key];
                    bool wanted = field.kind == TRField::ArchivedDictionary ? value.isDictionary()
                        : field.kind == TRField::ArchivedArray || field.kind == TRField::JSONArray ? value.isArray()
                                                                                                   : false;
                    if (wanted && indexes.try_emplace(&value, values.size()).second) {
                        values.push_back(&value);
                        kinds.push_back(field.kind);
                    }
                }
        results.resize(values.size());
    }

    void run()
    {
        std::call_once(walked, [this] { walk(); });
        size_t ran = 0;
        std::exception_ptr failed;
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < values.size(); ++ran) {
            try {
                results[i] = kinds[i] == TRField::JSONArray ? makeJSONText(*values[i]) : makeArchive(*values[i]);
            } catch (...) {
                failed = std::current_exception();
            }
        }
        if (ran == 0)
            return;
        std::lock_guard lock(mutex);
        if (failed && !error)
            error = failed;
        made += ran;
        if (made == values.size())
            finished.notify_all();
    }
};

TRPreparedArchives::TRPreparedArchives(const Value& records, std::initializer_list<Field> fields)
    : _work(std::make_shared<Work>())
    , _outer(preparedArchives)
{
    _work->records = records;
    _work->fields = fields;
    size_t helpers = helperCount();
    for (size_t h = 0; h < helpers; ++h)
        DispatchQueue::global()->async([work = _work] { work->run(); });
    preparedArchives = this;
}

TRPreparedArchives::~TRPreparedArchives()
{
    // Blocks not started yet find nothing left to make.
    _work->next.store(std::numeric_limits<size_t>::max() / 2, std::memory_order_relaxed);
    preparedArchives = _outer;
}

const Value* TRPreparedArchives::find(const Value& value, TRField kind)
{
    auto& work = *_work;
    if (!_finished) {
        work.run();
        std::unique_lock lock(work.mutex);
        work.finished.wait(lock, [&] { return work.made == work.values.size(); });
        _finished = true;
        if (work.error)
            std::rethrow_exception(std::exchange(work.error, nullptr));
    }
    auto found = work.indexes.find(&value);
    return found != work.indexes.end() && work.kinds[found->second] == kind ? &work.results[found->second] : nullptr;
}

Value TRArchivedData(const Value& value)
{
    if (preparedArchives) {
        TRField kind = value.isDictionary() ? TRField::ArchivedDictionary : TRField::ArchivedArray;
        if (auto made = preparedArchives->find(value, kind))
            return *made;
    }
    return makeArchive(value);
}

Value TRJSONArrayText(const Value& array)
{
    if (preparedArchives)
        if (auto made = preparedArchives->find(array, TRField::JSONArray))
            return *made;
    return makeJSONText(array);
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
