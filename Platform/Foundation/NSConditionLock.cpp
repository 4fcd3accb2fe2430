/*
 * Keeps a logical lock as a flag and an integer, both guarded by a mutex that is held only
 * briefly, not for as long as the lock is owned. The blocking calls all go through acquire, which
 * sleeps until the flag is clear and the condition fits; the try calls test once. Unlocking
 * changes the state under the mutex, then wakes the waiters.
 */
#include "Platform/Foundation/NSConditionLock.h"

#include "Platform/Foundation/BlockingWait.h"

bool NSConditionLock::acquire(const int64_t* wanted, const Date* limit)
{
    std::unique_lock guard(_mutex);
    auto ready = [&] { return !_locked && (!wanted || _condition == *wanted); };
    if (ready()) {
        _locked = true;
        return true;
    }
    // Whoever would change the condition may need a worker of the pool this thread belongs to.
    BlockingWaitScope blocking;
    // A limit for which lockDeadline gives no deadline waits without bound, like no limit at all.
    auto deadline = limit ? lockDeadline(*limit) : std::nullopt;
    if (deadline) {
        if (!_changed.wait_until(guard, *deadline, ready))
            return false;
    } else {
        _changed.wait(guard, ready);
    }
    _locked = true;
    return true;
}

void NSConditionLock::lock() { acquire(nullptr, nullptr); }

void NSConditionLock::lockWhenCondition(int64_t condition) { acquire(&condition, nullptr); }

bool NSConditionLock::lockBeforeDate(Date limit) { return acquire(nullptr, &limit); }

bool NSConditionLock::lockWhenConditionBeforeDate(int64_t condition, Date limit)
{
    return acquire(&condition, &limit);
}

bool NSConditionLock::tryLock()
{
    std::lock_guard guard(_mutex);
    if (_locked)
        return false;
    _locked = true;
    return true;
}

bool NSConditionLock::tryLockWhenCondition(int64_t condition)
{
    std::lock_guard guard(_mutex);
    if (_locked || _condition != condition)
        return false;
    _locked = true;
    return true;
}

void NSConditionLock::unlock()
{
    {
        std::lock_guard guard(_mutex);
        _locked = false;
    }
    // Waiters may want different conditions, so waking just one could pick a thread that cannot
    // proceed while a suitable one sleeps on.
    _changed.notify_all();
}

void NSConditionLock::unlockWithCondition(int64_t condition)
{
    {
        std::lock_guard guard(_mutex);
        _locked = false;
        _condition = condition;
    }
    _changed.notify_all();
}

int64_t NSConditionLock::condition() const
{
    std::lock_guard guard(_mutex);
    return _condition;
}
