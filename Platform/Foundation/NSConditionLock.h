// NSConditionLock: a lock that carries an integer condition. lockWhenCondition waits until the
// lock is free with that condition; unlockWithCondition frees it and sets the condition, waking
// the waiters. Unlike the other locks it may be unlocked by another thread than the one that
// locked it (hand-offs between producer and consumer threads rely on that).
#pragma once

#include "Platform/Foundation/NSLocking.h"
#include "Platform/Foundation/Object.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class NSConditionLock final : public Object, public NSLocking {
public:
    static std::shared_ptr<NSConditionLock> make(int64_t condition = 0)
    {
        return std::make_shared<NSConditionLock>(condition);
    }
    explicit NSConditionLock(int64_t condition = 0) : _condition(condition) { }

    void lock() override;
    void unlock() override;
    void lockWhenCondition(int64_t condition);
    void unlockWithCondition(int64_t condition);
    bool tryLock();
    bool tryLockWhenCondition(int64_t condition);
    bool lockBeforeDate(Date limit);
    bool lockWhenConditionBeforeDate(int64_t condition, Date limit);
    bool try_lock() { return tryLock(); }

    int64_t condition() const;

    const std::string& name() const { return _name; }
    void setName(std::string name) { _name = std::move(name); }

private:
    // Waits for the lock to be free and, when `wanted` is set, the condition to match.
    bool acquire(const int64_t* wanted, const Date* limit);

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    int64_t _condition { 0 };
    bool _locked { false };
    std::string _name;
};
