/*
 * Takes the lock by a deadline, or waits without limit when lockDeadline gives none.
 */
#include "Platform/Foundation/NSRecursiveLock.h"

bool NSRecursiveLock::lockBeforeDate(Date limit)
{
    auto deadline = lockDeadline(limit);
    if (!deadline) {
        lockCountingWait(_mutex);
        return true;
    }
    return lockCountingWaitUntil(_mutex, *deadline);
}
