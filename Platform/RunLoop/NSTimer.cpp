/*
 * Holds a timer's next firing as steady-clock ticks and calls its block when the run loop, or a
 * caller of fire(), says so. Dates are converted to that clock once, when they are passed in. The
 * ticks and the valid flag are atomic, while _mutex covers the block and the loop pointer and is
 * released before either is called.
 */
#include "Platform/RunLoop/NSTimer.h"

#include "Platform/Dispatch/DispatchTimerQueue.h"
#include "Platform/RunLoop/NSRunLoop.h"

#include <cmath>

namespace {
using Clock = std::chrono::steady_clock;

Clock::time_point steadyFromDate(Date date)
{
    return dispatchDeadlineAfter(Clock::now(), date.timeIntervalSinceNow());
}

// A repeating timer of no interval would spin; the platform uses a tenth of a millisecond.
double sanitizedInterval(double interval, bool repeats)
{
    if (repeats && !(interval > 0))
        return 0.0001;
    // A one-shot NaN fires as 0; a negative one-shot interval passes through unchanged.
    return std::isnan(interval) ? 0 : interval;
}
}

NSTimer::NSTimer(Private, Clock::time_point fire, double interval, bool repeats, Block block)
    : _interval(interval), _repeats(repeats), _fireTicks(fire.time_since_epoch().count()), _block(std::move(block))
{
}

std::shared_ptr<NSTimer> NSTimer::make(double interval, bool repeats, Block block)
{
    interval = sanitizedInterval(interval, repeats);
    return std::make_shared<NSTimer>(
        Private {}, dispatchDeadlineAfter(Clock::now(), interval), interval, repeats, std::move(block));
}

std::shared_ptr<NSTimer> NSTimer::make(Date fireDate, double interval, bool repeats, Block block)
{
    interval = sanitizedInterval(interval, repeats);
    return std::make_shared<NSTimer>(Private {}, steadyFromDate(fireDate), interval, repeats, std::move(block));
}

std::shared_ptr<NSTimer> NSTimer::scheduledTimer(double interval, bool repeats, Block block)
{
    auto timer = make(interval, repeats, std::move(block));
    NSRunLoop::currentRunLoop()->addTimer(timer, NSDefaultRunLoopMode);
    return timer;
}

Date NSTimer::fireDate() const
{
    auto ticks = fireTime() - Clock::now();
    return Date::now().dateByAddingTimeInterval(std::chrono::duration<double>(ticks).count());
}

void NSTimer::setFireDate(Date date)
{
    _fireTicks = steadyFromDate(date).time_since_epoch().count();
    std::shared_ptr<NSRunLoop> loop;
    {
        std::lock_guard lock(_mutex);
        loop = _loop.lock();
    }
    // The loop may be asleep until the old fire time and has to work out its deadline again.
    if (loop)
        loop->wakeUp();
}

void NSTimer::invalidate()
{
    if (!_valid.exchange(false))
        return;
    // Drop the block now: it may hold the objects that hold this timer.
    Block dropped;
    // Declared after `dropped`, so the mutex is released before the block's captures are
    // destroyed.
    std::lock_guard lock(_mutex);
    dropped.swap(_block);
}

void NSTimer::fire()
{
    if (!_valid)
        return;
    Block block;
    {
        std::lock_guard lock(_mutex);
        // A copy is called, so the block may invalidate its own timer without destroying the
        // function being run.
        block = _block;
    }
    auto self = shared_from_this(); // the block may drop the last other reference
    if (block)
        block(*this);
    if (!_repeats)
        invalidate();
}

void NSTimer::fireFromRunLoop(Clock::time_point now)
{
    // The next time is stored before the block runs, so a setFireDate inside the block is not
    // overwritten.
    if (_repeats) {
        // Next firing: the first beat of the rhythm after now (never, for an interval beyond a
        // century).
        auto next = dispatchDeadlineAfter(fireTime(), _interval);
        if (next <= now) {
            auto interval = next - fireTime();
            // Whole missed beats are skipped: due at 10 s, interval 1 s, now 13.5 s gives next =
            // 11, 2.5 / 1 cut to 2, plus 1, so 14 s. The guard above prevents a division by zero
            // ticks.
            if (interval.count() > 0)
                next += interval * ((now - next) / interval + 1);
        }
        _fireTicks = next.time_since_epoch().count();
    }
    fire();
}
