#include "Platform/Foundation/NSCache.h"

std::shared_ptr<Object> NSCache::objectForKey(const std::string& key)
{
    std::lock_guard guard(_lock);
    auto found = _index.find(key);
    if (found == _index.end())
        return nullptr;
    _entries.splice(_entries.begin(), _entries, found->second);
    return found->second->object;
}

void NSCache::setObject(std::shared_ptr<Object> object, const std::string& key, uint64_t cost)
{
    if (!object) {
        removeObjectForKey(key);
        return;
    }
    // The replaced object is released outside the lock: its destructor may use the cache.
    std::shared_ptr<Object> replaced;
    std::list<Entry> evicted;
    {
        std::lock_guard guard(_lock);
        auto found = _index.find(key);
        if (found != _index.end()) {
            _totalCost -= found->second->cost;
            replaced = std::move(found->second->object);
            _entries.erase(found->second);
            _index.erase(found);
        }
        // An object costlier than the whole limit could only be kept by evicting everything and
        // then itself: it is not kept, the others stay, and the key no longer answers its old
        // object.
        if (_totalCostLimit && cost > _totalCostLimit)
            return;
        _entries.push_front(Entry { key, std::move(object), cost });
        _index[key] = _entries.begin();
        _totalCost += cost;
        evictLocked(evicted);
    }
}

void NSCache::removeObjectForKey(const std::string& key)
{
    std::list<Entry> removed; // declared first: destroyed after the guard releases the lock
    std::lock_guard guard(_lock);
    auto found = _index.find(key);
    if (found == _index.end())
        return;
    _totalCost -= found->second->cost;
    removed.splice(removed.end(), _entries, found->second);
    _index.erase(found);
}

void NSCache::removeAllObjects()
{
    std::list<Entry> removed;
    std::lock_guard guard(_lock);
    removed.swap(_entries);
    _index.clear();
    _totalCost = 0;
}

// Moves the evicted entries to `evicted`, so their objects die after the lock is released.
void NSCache::evictLocked(std::list<Entry>& evicted)
{
    while (!_entries.empty() && ((_totalCostLimit && _totalCost > _totalCostLimit) || (_countLimit && _entries.size() > _countLimit))) {
        auto last = std::prev(_entries.end());
        _totalCost -= last->cost;
        _index.erase(last->key);
        evicted.splice(evicted.end(), _entries, last);
    }
}

uint64_t NSCache::totalCostLimit() const
{
    std::lock_guard guard(_lock);
    return _totalCostLimit;
}

void NSCache::setTotalCostLimit(uint64_t limit)
{
    std::list<Entry> evicted;
    std::lock_guard guard(_lock);
    _totalCostLimit = limit;
    evictLocked(evicted);
}

uint64_t NSCache::countLimit() const
{
    std::lock_guard guard(_lock);
    return _countLimit;
}

void NSCache::setCountLimit(uint64_t limit)
{
    std::list<Entry> evicted;
    std::lock_guard guard(_lock);
    _countLimit = limit;
    evictLocked(evicted);
}

std::string NSCache::name() const
{
    std::lock_guard guard(_lock);
    return _name;
}

void NSCache::setName(std::string name)
{
    std::lock_guard guard(_lock);
    _name = std::move(name);
}

uint64_t NSCache::totalCost() const
{
    std::lock_guard guard(_lock);
    return _totalCost;
}

uint64_t NSCache::count() const
{
    std::lock_guard guard(_lock);
    return _entries.size();
}
