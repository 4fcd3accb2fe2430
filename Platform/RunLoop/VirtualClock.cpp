#include "Platform/RunLoop/VirtualClock.h"

#include "Platform/Foundation/NSException.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSTimer.h"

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
    std::map<std::pair<double, uint64_t>, std::function<void()>> dropped;
    std::lock_guard lock(_mutex);
    _virtual = isVirtual;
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
    if (delaySeconds < 0)
        delaySeconds = 0;
    {
        std::lock_guard lock(_mutex);
        if (_virtual) {
            _pending.emplace(std::make_pair(_virtualNow + delaySeconds, _sequence++), std::move(block));
            return;
        }
    }
    auto timer = NSTimer::make(delaySeconds, false, [block = std::move(block)](NSTimer&) { block(); });
    NSRunLoop::main()->addTimer(timer, NSRunLoopCommonModes);
}

void VirtualClock::advance(double seconds)
{
    std::unique_lock lock(_mutex);
    if (!_virtual)
        throw NSException(NSInternalInconsistencyException, "advance of a clock in real mode");
    double target = _virtualNow + (seconds > 0 ? seconds : 0);
    while (!_pending.empty() && _pending.begin()->first.first <= target) {
        auto node = _pending.extract(_pending.begin());
        _virtualNow = std::max(_virtualNow, node.key().first);
        lock.unlock();
        node.mapped()();
        node = {};
        lock.lock();
        if (!_virtual)
            return; // the block switched modes
    }
    _virtualNow = target;
}

size_t VirtualClock::pendingCount() const
{
    std::lock_guard lock(_mutex);
    return _pending.size();
}
