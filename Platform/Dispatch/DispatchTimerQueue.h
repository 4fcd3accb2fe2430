// DispatchTimerQueue: one thread that calls functions at deadlines on the steady clock. It backs
// DispatchQueue::after and timer sources; what it calls must be short (it hands work to a queue).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

class DispatchTimerQueue final {
public:
    using Clock = std::chrono::steady_clock;

    static DispatchTimerQueue& shared();

    // Calls `fire` on the timer thread at `deadline` (at once when it has passed); returns an id
    // for cancel.
    uint64_t schedule(Clock::time_point deadline, std::function<void()> fire);
    // Stops a scheduled call; false when it already ran or is running.
    bool cancel(uint64_t id);

private:
    DispatchTimerQueue();
    void run();

    std::mutex _mutex;
    std::condition_variable _changed;
    uint64_t _nextId { 1 };
    std::set<std::pair<Clock::time_point, uint64_t>> _order;
    std::map<uint64_t, std::pair<Clock::time_point, std::function<void()>>> _entries;
};

// Seconds (a double, possibly infinite) from now as a deadline; infinity maps to the far future.
DispatchTimerQueue::Clock::time_point dispatchDeadline(double secondsFromNow);
// The same from any point of the clock: beyond about a century (or infinite) it is the far future,
// time_point::max(), which never comes; negative or NaN is `from` itself; anything else at least
// one tick later. Every timer's interval and deadline goes through this, so no count of
// nanoseconds can overflow.
DispatchTimerQueue::Clock::time_point dispatchDeadlineAfter(
    DispatchTimerQueue::Clock::time_point from, double seconds);
