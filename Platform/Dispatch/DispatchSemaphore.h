// DispatchSemaphore: a counting semaphore. wait takes one unit (blocking up to the timeout),
// signal gives one back. Any thread.
#pragma once

#include "Platform/Dispatch/DispatchQueue.h"

#include <condition_variable>
#include <memory>
#include <mutex>

class DispatchSemaphore final : public Object {
    struct Private { };

public:
    static std::shared_ptr<DispatchSemaphore> make(long value = 0)
    {
        return std::make_shared<DispatchSemaphore>(Private {}, value);
    }
    DispatchSemaphore(Private, long value) : _value(value) { }

    // True when a unit was taken within the timeout (seconds; DISPATCH_TIME_FOREVER waits on).
    bool wait(double timeoutSeconds = DISPATCH_TIME_FOREVER);
    // True when a waiting thread was woken.
    bool signal();

private:
    std::mutex _mutex;
    std::condition_variable _available;
    long _value { 0 };
    long _waiters { 0 };
};
