// NSLock: a plain (non-recursive) mutual-exclusion lock. Locking it twice on one thread
// deadlocks, as on the platform. May be a member (constructed directly) or shared via make().
// Waiting for it while another thread holds it is a blocking wait (BlockingWait.h).
#pragma once

#include "Platform/Foundation/BlockingWait.h"
#include "Platform/Foundation/NSLocking.h"
#include "Platform/Foundation/Object.h"

#include <memory>
#include <mutex>
#include <string>

class NSLock final : public Object, public NSLocking {
public:
    static std::shared_ptr<NSLock> make() { return std::make_shared<NSLock>(); }
    NSLock() = default;

    void lock() override { lockCountingWait(_mutex); }
    void unlock() override { _mutex.unlock(); }
    bool tryLock() { return _mutex.try_lock(); }
    // False when the date passed before the lock could be taken.
    bool lockBeforeDate(Date limit);
    bool try_lock() { return tryLock(); }

    // Set before the lock is shared; for diagnostics.
    const std::string& name() const { return _name; }
    void setName(std::string name) { _name = std::move(name); }

private:
    std::timed_mutex _mutex;
    std::string _name;
};
