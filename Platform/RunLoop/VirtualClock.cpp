/*
 * Runs delayed blocks either through timers on the main run loop or, in virtual mode, from a map
 * ordered by due time that moves only when advance() is called. One mutex guards the mode, the
 * virtual time and both tables, and is released while a block runs, so blocks may schedule and
 * cancel. Switching modes drops the pending virtual blocks but leaves real timers running.
 */
#include "Platform/RunLoop/VirtualClock.h"

#include "Platform/Foundation/NSException.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSTimer.h"

#include <algorithm>
#include <chrono>

VirtualClock& VirtualClock::shared()
{
    static auto* clock = new VirtualClock();
    return *clock;
}

double VirtualClock::realNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void VirtualClock::setVirtual(bool isVirtual)
{
    // Outlives the lock below, so the dropped blocks are destroyed after it is released.
    std::map<std::pair<double, uint64_t>, std::function<void()>> dropped;
    std::lock_guard lock(_mutex);
    _virtual = isVirtual;
    // Virtual time starts from the real reading, also when virtual mode is set again.
    _virtualNow = realNow();
    dropped.swap(_pending);
}

bool VirtualClock::isVirtual() const
{
    std::lock_guard lock(_mutex);
    return _virtual;
}

double VirtualClock::now() const
{
    std::lock_guard lock(_mutex);
    return _virtual ? _virtualNow : realNow();
}

void VirtualClock::after(double delaySeconds, std::function<void()> block)
{
    schedule(delaySeconds, std::move(block));
}

uint64_t VirtualClock::schedule(double delaySeconds, std::function<void()> block)
{
    if (delaySeconds < 0)
        delaySeconds = 0;
    std::unique_lock lock(_mutex);
    if (_virtual) {
        // The sequence orders ties and doubles as the token.
        uint64_t token = ++_sequence;
        _pending.emplace(std::make_pair(_virtualNow + delaySeconds, token), std::move(block));
        return token;
    }
    uint64_t token = _nextToken++;
    auto timer = NSTimer::make(delaySeconds, false, [this, token, block = std::move(block)](NSTimer&) {
        {
            std::lock_guard lock(_mutex);
            // Once its block starts, a real token can no longer be cancelled.
            _realTimers.erase(token);
        }
        block();
    });
    // Entered while the lock is held and before the timer is on a loop, so the firing finds its
    // entry to erase.
    _realTimers.emplace(token, timer);
    lock.unlock();
    NSRunLoop::main()->addTimer(timer, NSRunLoopCommonModes);
    // Real tokens live in their own space, above every virtual one.
    return token | (uint64_t(1) << 63);
}

bool VirtualClock::cancel(uint64_t token)
{
    constexpr uint64_t realBit = uint64_t(1) << 63;
    std::shared_ptr<NSTimer> timer;
    std::function<void()> dropped; // released outside the lock: it may own objects with destructors
    {
        std::lock_guard lock(_mutex);
        if (token & realBit) {
            auto found = _realTimers.find(token & ~realBit);
            if (found == _realTimers.end())
                return false;
            timer = std::move(found->second);
            _realTimers.erase(found);
        } else {
            // The map is sorted by time, not token, hence the linear search.
            auto found = std::find_if(_pending.begin(), _pending.end(), [&](auto& entry) { return entry.first.second == token; });
            if (found == _pending.end())
                return false;
            dropped = std::move(found->second);
            _pending.erase(found);
            return true;
        }
    }
    // Invalidating destroys the block, so it waits until the lock is released.
    timer->invalidate();
    return true;
}

void VirtualClock::advance(double seconds)
{
    std::unique_lock lock(_mutex);
    if (!_virtual)
        throw NSException(NSInternalInconsistencyException, "advance of a clock in real mode");
    double target = _virtualNow + (seconds > 0 ? seconds : 0);
    // The map is read afresh each round, so blocks added on the way count: at 100, advance(5) runs
    // a block due at 102, and one that it schedules 2 s later at 104, but leaves one due at 106. A
    // zero or negative advance still runs what is already due.
    while (!_pending.empty() && _pending.begin()->first.first <= target) {
        auto node = _pending.extract(_pending.begin());
        _virtualNow = std::max(_virtualNow, node.key().first);
        lock.unlock();
        node.mapped()();
        // Frees the block before locking again, as its captures may call back into the clock.
        node = {};
        lock.lock();
        if (!_virtual)
            return; // the block switched modes
    }
    _virtualNow = target;
}

// Counts virtual blocks only; real timers are not included.
size_t VirtualClock::pendingCount() const
{
    std::lock_guard lock(_mutex);
    return _pending.size();
}
