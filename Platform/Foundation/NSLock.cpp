/*
 * Waits for the mutex up to a wall-clock deadline, or without limit when lockDeadline gives none.
 */
#include "Platform/Foundation/NSLock.h"

bool NSLock::lockBeforeDate(Date limit)
{
    auto deadline = lockDeadline(limit);
    if (!deadline) {
        lockCountingWait(_mutex);
        return true;
    }
    return lockCountingWaitUntil(_mutex, *deadline);
}
