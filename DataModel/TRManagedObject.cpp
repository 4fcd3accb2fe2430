#include "DataModel/TRManagedObject.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchThreadPool.h"
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Shell/NSString+Utility.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <sched.h>
#include <unordered_map>
#include <thread>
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
// walks the records. The blocks then make the fields in the records' order, and the batch's thread
// makes a field asked before any block took it itself, so its upserts start with the first
// record's fields while the blocks work ahead of them; when it catches up with them it takes the
// next fields in turn with them.
struct TRPreparedArchives::Work {
    enum State : int { Free, Making, Made };

    Value records;
    std::vector<Field> fields;
    std::once_flag walked;
    std::vector<const Value*> values; // read through a const view only, so each stays in place
    std::vector<TRField> kinds;
    std::vector<Value> results;
    std::unique_ptr<std::atomic<int>[]> states;
    std::unordered_map<const Value*, size_t> indexes;
    std::atomic<size_t> next { 0 };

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
        states = std::make_unique<std::atomic<int>[]>(values.size());
    }

    // Makes field i unless another thread took it; false when one did.
    bool make(size_t i)
    {
        int free = Free;
        if (!states[i].compare_exchange_strong(free, Making, std::memory_order_acquire))
            return false;
        try {
            results[i] = kinds[i] == TRField::JSONArray ? makeJSONText(*values[i]) : makeArchive(*values[i]);
        } catch (...) {
            states[i].store(Free, std::memory_order_release); // left to the one who asks for it
            throw;
        }
        states[i].store(Made, std::memory_order_release);
        return true;
    }

    // Makes the next field in order that no one took; false when none is left. A field that fails
    // is left to the one who asks for it.
    bool makeNext()
    {
        size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= values.size())
            return false;
        try {
            make(i);
        } catch (...) {
        }
        return true;
    }

    void runBlock()
    {
        std::call_once(walked, [this] { walk(); });
        while (makeNext()) { }
    }

    const Value* find(const Value& value, TRField kind)
    {
        std::call_once(walked, [this] { walk(); });
        auto found = indexes.find(&value);
        if (found == indexes.end() || kinds[found->second] != kind)
            return nullptr;
        size_t i = found->second;
        if (!make(i))
            while (states[i].load(std::memory_order_acquire) != Made) {
                // A block gave it up: made here. A block is making it: meanwhile this thread makes
                // the next field no one took (soon asked for too) rather than wait idle.
                if (make(i))
                    break;
                if (!makeNext())
                    std::this_thread::yield();
            }
        return &results[i];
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
        DispatchQueue::global()->async([work = _work] { work->runBlock(); });
    preparedArchives = this;
}

TRPreparedArchives::~TRPreparedArchives()
{
    // Blocks not started yet find nothing left to make.
    _work->next.store(std::numeric_limits<size_t>::max() / 2, std::memory_order_relaxed);
    preparedArchives = _outer;
}

const Value* TRPreparedArchives::find(const Value& value, TRField kind) { return _work->find(value, kind); }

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
