/*
 * A mutex guards the unit count, and waiters sleep on the condition variable until signal raises
 * it.
 */
#include "Platform/Dispatch/DispatchSemaphore.h"

#include "Platform/Dispatch/DispatchThreadPool.h"
#include "Platform/Dispatch/DispatchTimerQueue.h"

bool DispatchSemaphore::wait(double timeoutSeconds)
{
    std::unique_lock lock(_mutex);
    if (_value > 0) {
        --_value;
        return true;
    }
    if (timeoutSeconds <= 0)
        return false;
    // Entered only past the early returns, so polls and immediate takes never start a replacement
    // worker.
    DispatchBlockingScope blocking;
    auto deadline = dispatchDeadline(timeoutSeconds);
    ++_waiters;
    bool taken;
    if (deadline == DispatchTimerQueue::Clock::time_point::max()) {
        _available.wait(lock, [this] { return _value > 0; });
        taken = true;
    } else {
        taken = _available.wait_until(lock, deadline, [this] { return _value > 0; });
    }
    --_waiters;
    if (taken)
        --_value;
    return taken;
}

bool DispatchSemaphore::signal()
{
    std::lock_guard lock(_mutex);
    // The unit isn't reserved: another caller may take it first, and the woken waiter's predicate
    // then keeps it waiting.
    ++_value;
    if (_waiters == 0)
        return false;
    _available.notify_one();
    return true;
}
