#include "Platform/Foundation/NSCache.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <random>
#include <thread>
#include <vector>

namespace {

// A cached thing that knows what it was stored as, so a lookup can tell a mix-up.
class Thing final : public Object {
public:
    static std::shared_ptr<Thing> make(std::string key, uint64_t cost)
    {
        return std::shared_ptr<Thing>(new Thing(std::move(key), cost));
    }
    const std::string key;
    const uint64_t cost;

private:
    Thing(std::string key, uint64_t cost)
        : key(std::move(key))
        , cost(cost)
    {
    }
};

std::vector<std::string> keptKeys(NSCache& cache, const std::vector<std::string>& keys)
{
    std::vector<std::string> kept;
    for (auto& key : keys)
        if (cache.objectForKey(key))
            kept.push_back(key);
    return kept;
}

struct Store {
    const char* key;
    uint64_t cost;
};

// An object costlier than the whole limit is not kept and pushes nothing out; one that just fits
// is kept at the others' expense; without a cost limit any cost is kept.
TEST(NSCache, AnObjectCostlierThanTheLimitIsNotKeptAndEvictsNothing)
{
    struct Case {
        const char* name;
        uint64_t costLimit;
        uint64_t countLimit;
        std::vector<Store> stores; // in order; the last is the one under test
        std::vector<std::string> kept;
        uint64_t totalCost;
    };
    const Case cases[] = {
        { "one past the limit", 100, 0, { { "a", 30 }, { "b", 30 }, { "big", 101 } }, { "a", "b" }, 60 },
        { "far past the limit", 100, 0, { { "a", 30 }, { "big", 1ull << 40 } }, { "a" }, 30 },
        { "replacing a small object of its key", 100, 0, { { "a", 30 }, { "big", 10 }, { "big", 500 } },
            { "a" }, 30 },
        { "just at the limit", 100, 0, { { "a", 30 }, { "b", 30 }, { "big", 100 } }, { "big" }, 100 },
        { "no cost limit", 0, 0, { { "a", 30 }, { "big", 1ull << 40 } }, { "a", "big" }, 30 + (1ull << 40) },
        { "a count limit only", 0, 2, { { "a", 30 }, { "b", 30 }, { "big", 500 } }, { "b", "big" }, 530 },
        { "the oldest goes for one that fits", 100, 0, { { "a", 30 }, { "b", 30 }, { "c", 50 } },
            { "b", "c" }, 80 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = NSCache::make();
        cache->setTotalCostLimit(c.costLimit);
        cache->setCountLimit(c.countLimit);
        for (auto& store : c.stores)
            cache->setObject(Thing::make(store.key, store.cost), store.key, store.cost);
        EXPECT_EQ(keptKeys(*cache, { "a", "b", "c", "big" }), c.kept);
        EXPECT_EQ(cache->totalCost(), c.totalCost);
        EXPECT_EQ(cache->count(), c.kept.size());
    }
}

// Whatever takes an object out of the cache lets it go after the cache's lock is released: its
// destructor may use the cache. The witness asks the cache from another thread while it dies; held
// under the lock, it would wait in vain.
TEST(NSCache, ObjectsLeaveOutsideTheLock)
{
    struct Seen {
        std::thread asker;
        bool died { false };
        bool answered { false };
    };
    class Witness final : public Object {
    public:
        Witness(std::weak_ptr<NSCache> cache, Seen& seen)
            : _cache(std::move(cache))
            , _seen(seen)
        {
        }
        ~Witness() override
        {
            _seen.died = true;
            auto cache = _cache.lock();
            if (!cache)
                return;
            auto answer = std::make_shared<std::promise<void>>();
            auto future = answer->get_future();
            _seen.asker = std::thread([cache, answer] {
                (void)cache->count();
                answer->set_value();
            });
            _seen.answered = future.wait_for(hangGuard) == std::future_status::ready;
        }

    private:
        std::weak_ptr<NSCache> _cache;
        Seen& _seen;
    };
    struct Case {
        const char* name;
        std::function<void(NSCache&)> letGo;
    };
    const Case cases[] = {
        { "replaced", [](NSCache& cache) { cache.setObject(Thing::make("w", 1), "w", 1); } },
        { "refused in its place",
            [](NSCache& cache) { cache.setObject(Thing::make("w", 1000), "w", 1000); } },
        { "evicted by a store", [](NSCache& cache) { cache.setObject(Thing::make("x", 100), "x", 100); } },
        { "removed", [](NSCache& cache) { cache.removeObjectForKey("w"); } },
        { "stored as nothing", [](NSCache& cache) { cache.setObject(nullptr, "w"); } },
        { "all removed", [](NSCache& cache) { cache.removeAllObjects(); } },
        { "a lower cost limit", [](NSCache& cache) { cache.setTotalCostLimit(5); } },
        { "a lower count limit", [](NSCache& cache) { cache.setCountLimit(1); } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = NSCache::make();
        cache->setTotalCostLimit(100);
        Seen seen;
        cache->setObject(std::make_shared<Witness>(cache, seen), "w", 10);
        cache->setObject(Thing::make("other", 1), "other", 1);
        c.letGo(*cache);
        if (seen.asker.joinable())
            seen.asker.join();
        EXPECT_TRUE(seen.died);
        EXPECT_TRUE(seen.answered) << "let go while the cache was locked";
    }
}

// A plain model of the cache: a list, most recently used first; a store drops the key's old
// object, refuses one costlier than the cost limit, and otherwise goes in front and evicts from
// the back while either limit is passed.
class CacheModel {
public:
    void setObject(const std::shared_ptr<Object>& object, const std::string& key, uint64_t cost)
    {
        remove(key);
        if (!object || (_costLimit && cost > _costLimit))
            return;
        _entries.insert(_entries.begin(), { key, object, cost });
        evict();
    }
    std::shared_ptr<Object> objectForKey(const std::string& key)
    {
        auto it = find(key);
        if (it == _entries.end())
            return nullptr;
        std::rotate(_entries.begin(), it, it + 1);
        return _entries.front().object;
    }
    void remove(const std::string& key)
    {
        if (auto it = find(key); it != _entries.end())
            _entries.erase(it);
    }
    void removeAll() { _entries.clear(); }
    void setCostLimit(uint64_t limit)
    {
        _costLimit = limit;
        evict();
    }
    void setCountLimit(uint64_t limit)
    {
        _countLimit = limit;
        evict();
    }
    uint64_t totalCost() const
    {
        uint64_t total = 0;
        for (auto& entry : _entries)
            total += entry.cost;
        return total;
    }
    uint64_t count() const { return _entries.size(); }

private:
    struct Entry {
        std::string key;
        std::shared_ptr<Object> object;
        uint64_t cost;
    };
    std::vector<Entry>::iterator find(const std::string& key)
    {
        return std::find_if(
            _entries.begin(), _entries.end(), [&](const Entry& entry) { return entry.key == key; });
    }
    void evict()
    {
        while (!_entries.empty()
            && ((_costLimit && totalCost() > _costLimit) || (_countLimit && count() > _countLimit)))
            _entries.pop_back();
    }
    std::vector<Entry> _entries;
    uint64_t _costLimit { 0 };
    uint64_t _countLimit { 0 };
};

// Seeded random stores (now and then past the limit, of no cost, or of nothing), lookups,
// removals, clearing and changes of both limits: the cache keeps and answers what the model does.
TEST(NSCache, AgreesWithAPlainModel)
{
    for (unsigned seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&](uint64_t n) { return uint64_t(random() % n); };
        auto cache = NSCache::make();
        CacheModel model;
        std::vector<std::string> keys;
        for (int k = 0; k < 12; ++k)
            keys.push_back("k" + std::to_string(k));
        uint64_t costLimit = 300;
        cache->setTotalCostLimit(costLimit);
        model.setCostLimit(costLimit);
        for (int step = 0; step < 3000; ++step) {
            SCOPED_TRACE(step);
            const std::string& key = keys[pick(keys.size())];
            switch (pick(16)) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
            case 5: {
                uint64_t cost = pick(8) == 0 ? 0 : pick(pick(6) == 0 ? 2 * costLimit + 2 : costLimit / 3 + 1);
                std::shared_ptr<Object> object = pick(20) == 0 ? nullptr : Thing::make(key, cost);
                cache->setObject(object, key, cost);
                model.setObject(object, key, cost);
                break;
            }
            case 6:
            case 7:
            case 8:
            case 9:
                ASSERT_EQ(cache->objectForKey(key), model.objectForKey(key));
                break;
            case 10:
                cache->removeObjectForKey(key);
                model.remove(key);
                break;
            case 11:
                if (pick(10) == 0) {
                    cache->removeAllObjects();
                    model.removeAll();
                }
                break;
            case 12:
                costLimit = pick(5) == 0 ? 0 : 20 + pick(400);
                cache->setTotalCostLimit(costLimit);
                model.setCostLimit(costLimit);
                break;
            case 13: {
                uint64_t countLimit = pick(3) == 0 ? 0 : 1 + pick(10);
                cache->setCountLimit(countLimit);
                model.setCountLimit(countLimit);
                break;
            }
            default:
                // Every key in turn (each lookup counts as a use, in both).
                for (auto& each : keys)
                    ASSERT_EQ(cache->objectForKey(each), model.objectForKey(each)) << each;
                break;
            }
            ASSERT_EQ(cache->count(), model.count());
            ASSERT_EQ(cache->totalCost(), model.totalCost());
        }
    }
}

// Threads storing, reading and removing at once: a lookup answers only what was stored under its
// key, and afterwards the totals match what is kept, within both limits, with nothing over the
// cost limit kept.
TEST(NSCache, StaysWholeUnderThreadsAtOnce)
{
    auto cache = NSCache::make();
    constexpr uint64_t costLimit = 1000, countLimit = 24;
    cache->setTotalCostLimit(costLimit);
    cache->setCountLimit(countLimit);
    std::vector<std::string> keys;
    for (int k = 0; k < 40; ++k)
        keys.push_back("k" + std::to_string(k));
    std::atomic<int> mixUps { 0 };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(100 + t);
            for (int step = 0; step < 4000; ++step) {
                const std::string& key = keys[random() % keys.size()];
                switch (random() % 8) {
                case 0:
                case 1:
                case 2: {
                    uint64_t cost = random() % 10 == 0 ? costLimit + 1 + random() % 500 : random() % 200;
                    cache->setObject(Thing::make(key, cost), key, cost);
                    break;
                }
                case 3:
                    cache->removeObjectForKey(key);
                    break;
                case 4:
                    if (random() % 50 == 0)
                        cache->removeAllObjects();
                    break;
                default:
                    if (auto found = std::static_pointer_cast<Thing>(cache->objectForKey(key));
                        found && found->key != key)
                        ++mixUps;
                    break;
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mixUps, 0);
    uint64_t total = 0, count = 0;
    for (auto& key : keys) {
        if (auto found = std::static_pointer_cast<Thing>(cache->objectForKey(key))) {
            EXPECT_EQ(found->key, key);
            EXPECT_LE(found->cost, costLimit) << key;
            total += found->cost;
            ++count;
        }
    }
    EXPECT_EQ(cache->totalCost(), total);
    EXPECT_EQ(cache->count(), count);
    EXPECT_LE(total, costLimit);
    EXPECT_LE(count, countLimit);
}

} // namespace
