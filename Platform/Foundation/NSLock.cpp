#include "Platform/Foundation/NSLock.h"

bool NSLock::lockBeforeDate(Date limit)
{
    auto deadline = lockDeadline(limit);
    if (!deadline) {
        _mutex.lock();
        return true;
    }
    return _mutex.try_lock_until(*deadline);
}
