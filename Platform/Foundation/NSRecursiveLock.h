// NSRecursiveLock: a lock the owning thread may take again; it is free once every lock has
// been matched by an unlock. May be a member (constructed directly) or shared via make().
// Waiting for it while another thread holds it is a blocking wait (BlockingWait.h).
#pragma once

#include "Platform/Foundation/BlockingWait.h"
#include "Platform/Foundation/NSLocking.h"
#include "Platform/Foundation/Object.h"

#include <memory>
#include <mutex>
#include <string>

class NSRecursiveLock final : public Object, public NSLocking {
public:
    static std::shared_ptr<NSRecursiveLock> make() { return std::make_shared<NSRecursiveLock>(); }
    NSRecursiveLock() = default;

    void lock() override { lockCountingWait(_mutex); }
    void unlock() override { _mutex.unlock(); }
    bool tryLock() { return _mutex.try_lock(); }
    bool lockBeforeDate(Date limit);
    bool try_lock() { return tryLock(); }

    // Set before the lock is shared; for diagnostics.
    const std::string& name() const { return _name; }
    void setName(std::string name) { _name = std::move(name); }

private:
    std::recursive_timed_mutex _mutex;
    std::string _name;
};
