// VirtualClock: the clock of UI animations and their delays. In real mode (the default, and what
// `make run` uses) now() is the steady clock and after() schedules a one-shot timer on the main
// run loop in the common modes. In virtual mode time stands still until advance() moves it: due
// blocks then run on the calling thread (the main thread, as UI code expects), in order of their
// due time (ties in the order scheduled), each seeing now() equal to its own due time; blocks
// scheduled meanwhile that fall due within the advance run too.
//
// now(), after() and pendingCount() may be called from any thread; setVirtual and advance from
// the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

class VirtualClock final {
public:
    static VirtualClock& shared();

    // Switches the mode; switching drops blocks scheduled in virtual mode. Virtual time starts
    // at the real now().
    void setVirtual(bool isVirtual);
    bool isVirtual() const;

    // Seconds on a monotonic scale (not a calendar date).
    double now() const;
    void after(double delaySeconds, std::function<void()> block);
    // As after(), with a token that cancel() takes back before the block runs; cancel answers
    // whether the block was still pending. Tokens are never 0.
    uint64_t schedule(double delaySeconds, std::function<void()> block);
    bool cancel(uint64_t token);
    // Virtual mode only (a fault otherwise): moves time forward and runs what falls due.
    void advance(double seconds);
    // Blocks scheduled in virtual mode and not yet run.
    size_t pendingCount() const;

private:
    VirtualClock() = default;
    static double realNow();

    mutable std::mutex _mutex;
    bool _virtual { false };
    double _virtualNow { 0 };
    uint64_t _sequence { 0 };
    std::map<std::pair<double, uint64_t>, std::function<void()>> _pending;
    // Real mode: the run-loop timers of scheduled blocks, by token, until they fire.
    std::map<uint64_t, std::shared_ptr<class NSTimer>> _realTimers;
    uint64_t _nextToken { 1 };
};
