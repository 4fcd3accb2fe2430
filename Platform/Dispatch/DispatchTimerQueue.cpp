#include "Platform/Dispatch/DispatchTimerQueue.h"

#include <algorithm>
#include <cmath>
#include <thread>

DispatchTimerQueue::Clock::time_point dispatchDeadline(double secondsFromNow)
{
    return dispatchDeadlineAfter(DispatchTimerQueue::Clock::now(), secondsFromNow);
}

DispatchTimerQueue::Clock::time_point dispatchDeadlineAfter(
    DispatchTimerQueue::Clock::time_point from, double seconds)
{
    using Clock = DispatchTimerQueue::Clock;
    // NaN first: it compares false with everything, and means "now", not "never".
    if (std::isnan(seconds))
        return from;
    // Beyond about a century the deadline is "never"; keeps the arithmetic from overflowing.
    if (!(seconds < 3e9) || from == Clock::time_point::max())
        return Clock::time_point::max();
    if (seconds <= 0)
        return from;
    // A step below the clock's tick is one tick: rounded down to none, a repeating timer would
    // stay due at a deadline already past and be fired again and again ahead of every other.
    auto step = std::max(Clock::duration(1),
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    return from > Clock::time_point::max() - step ? Clock::time_point::max() : from + step;
}

DispatchTimerQueue& DispatchTimerQueue::shared()
{
    // Leaked on purpose, like the thread pool: its thread outlives static destruction.
    static DispatchTimerQueue* queue = new DispatchTimerQueue();
    return *queue;
}

DispatchTimerQueue::DispatchTimerQueue()
{
    std::thread([this] { run(); }).detach();
}

uint64_t DispatchTimerQueue::schedule(Clock::time_point deadline, std::function<void()> fire)
{
    std::lock_guard lock(_mutex);
    uint64_t id = _nextId++;
    bool first = _order.empty() || deadline < _order.begin()->first;
    _order.emplace(deadline, id);
    _entries.emplace(id, std::make_pair(deadline, std::move(fire)));
    if (first)
        _changed.notify_one();
    return id;
}

bool DispatchTimerQueue::cancel(uint64_t id)
{
    std::function<void()> dropped;
    std::lock_guard lock(_mutex);
    auto it = _entries.find(id);
    if (it == _entries.end())
        return false;
    _order.erase({ it->second.first, id });
    dropped = std::move(it->second.second);
    _entries.erase(it);
    return true;
}

void DispatchTimerQueue::run()
{
    std::unique_lock lock(_mutex);
    for (;;) {
        if (_order.empty()) {
            _changed.wait(lock);
            continue;
        }
        auto [deadline, id] = *_order.begin();
        if (Clock::now() < deadline) {
            if (deadline == Clock::time_point::max())
                _changed.wait(lock);
            else
                _changed.wait_until(lock, deadline);
            continue;
        }
        _order.erase(_order.begin());
        auto node = _entries.extract(id);
        lock.unlock();
        node.mapped().second();
        node = {};
        lock.lock();
    }
}
