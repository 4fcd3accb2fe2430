// NSCache: a thread-safe key -> object store for things that can be made again (decoded images).
// Each entry has a cost; when the total cost or the count passes its limit (0: no limit), the
// entries used least recently are evicted until both fit again. An object costlier than the whole
// cost limit is not kept (it evicts nothing; the key's older object goes). Costs are 64-bit, so
// totals of large caches never wrap. Objects leave the cache outside its lock, so their
// destructors may use it.
#pragma once

#include "Platform/Foundation/Object.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class NSCache final : public Object {
public:
    static std::shared_ptr<NSCache> make() { return std::shared_ptr<NSCache>(new NSCache()); }

    std::shared_ptr<Object> objectForKey(const std::string& key);
    void setObject(std::shared_ptr<Object> object, const std::string& key, uint64_t cost = 0);
    void removeObjectForKey(const std::string& key);
    void removeAllObjects();

    uint64_t totalCostLimit() const;
    void setTotalCostLimit(uint64_t limit);
    uint64_t countLimit() const;
    void setCountLimit(uint64_t limit);
    std::string name() const;
    void setName(std::string name);

    uint64_t totalCost() const;
    uint64_t count() const;

private:
    NSCache() = default;
    struct Entry {
        std::string key;
        std::shared_ptr<Object> object;
        uint64_t cost { 0 };
    };
    void evictLocked(std::list<Entry>& evicted);

    mutable std::mutex _lock;
    std::list<Entry> _entries; // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> _index;
    uint64_t _totalCost { 0 };
    uint64_t _totalCostLimit { 0 };
    uint64_t _countLimit { 0 };
    std::string _name;
};
