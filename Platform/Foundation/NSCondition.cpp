#include "Platform/Foundation/NSCondition.h"

#include "Platform/Foundation/BlockingWait.h"

void NSCondition::wait()
{
    // The caller holds _mutex; borrow it for the wait and hand it back still locked.
    BlockingWaitScope blocking;
    std::unique_lock held(_mutex, std::adopt_lock);
    _condition.wait(held);
    held.release();
}

bool NSCondition::waitUntilDate(Date limit)
{
    BlockingWaitScope blocking;
    std::unique_lock held(_mutex, std::adopt_lock);
    bool signalled = true;
    if (auto deadline = lockDeadline(limit))
        signalled = _condition.wait_until(held, *deadline) == std::cv_status::no_timeout;
    else
        _condition.wait(held);
    held.release();
    return signalled;
}
