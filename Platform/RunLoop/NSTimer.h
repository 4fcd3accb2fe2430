// NSTimer: calls its block on the run loop it is scheduled on, once or repeatedly. A repeating
// timer that falls behind skips the missed firings and keeps its rhythm. invalidate, isValid and
// setFireDate may be called from any thread; the block runs on the loop's thread.
#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Object.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class NSRunLoop;

class NSTimer final : public Object {
    struct Private { };

public:
    using Block = std::function<void(NSTimer&)>;

    // Made and added to the current run loop in the default mode.
    static std::shared_ptr<NSTimer> scheduledTimer(double interval, bool repeats, Block block);
    // Made, not scheduled: add it with NSRunLoop::addTimer (first firing `interval` from now).
    static std::shared_ptr<NSTimer> make(double interval, bool repeats, Block block);
    static std::shared_ptr<NSTimer> make(Date fireDate, double interval, bool repeats, Block block);

    // Runs the block now; a one-shot timer is then invalid, a repeating one keeps its schedule.
    void fire();
    void invalidate();

    bool isValid() const { return _valid; }
    double timeInterval() const { return _repeats ? _interval : 0; }
    Date fireDate() const;
    void setFireDate(Date date);
    double tolerance() const { return _tolerance; }
    void setTolerance(double tolerance) { _tolerance = tolerance; }

    NSTimer(Private, std::chrono::steady_clock::time_point fire, double interval, bool repeats, Block block);

private:
    friend class NSRunLoop;
    using Clock = std::chrono::steady_clock;
    Clock::time_point fireTime() const { return Clock::time_point(Clock::duration(_fireTicks.load())); }
    // Called by the loop when the fire time has come.
    void fireFromRunLoop(Clock::time_point now);

    double _interval { 0 };
    bool _repeats { false };
    std::atomic<double> _tolerance { 0 };
    std::atomic<bool> _valid { true };
    std::atomic<int64_t> _fireTicks { 0 };
    std::mutex _mutex;
    Block _block;
    std::weak_ptr<NSRunLoop> _loop;
};
