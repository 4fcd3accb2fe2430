#include "Platform/Foundation/NSRecursiveLock.h"

bool NSRecursiveLock::lockBeforeDate(Date limit)
{
    auto deadline = lockDeadline(limit);
    if (!deadline) {
        _mutex.lock();
        return true;
    }
    return _mutex.try_lock_until(*deadline);
}
