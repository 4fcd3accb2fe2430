// WalkWatchdog: ends a headless run whose main thread stops taking work. Every `interval` its
// thread queues a heartbeat on the main queue and, when the last one ran longer ago than `limit`,
// calls `onStall` on that thread. Destroying it stops and joins the thread; heartbeats still
// queued then hold only state of their own, so they run harmlessly whenever the queue drains.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class WalkWatchdog final {
public:
    WalkWatchdog(std::chrono::milliseconds interval, std::chrono::milliseconds limit, std::function<void()> onStall);
    ~WalkWatchdog();
    WalkWatchdog(const WalkWatchdog&) = delete;
    WalkWatchdog& operator=(const WalkWatchdog&) = delete;

    // Heartbeats queued so far.
    long beatsQueued() const { return _beatsQueued.load(); }

private:
    std::atomic<bool> _stop { false };
    std::atomic<long> _beatsQueued { 0 };
    // Shared with every queued heartbeat, which may outlive the watchdog.
    std::shared_ptr<std::atomic<long long>> _lastBeat;
    std::thread _thread;
};
