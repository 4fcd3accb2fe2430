/*
 * Judges the main thread by a shared time stamp that heartbeats on the main queue refresh and a
 * second thread checks, using a steady clock that wall-clock changes do not disturb.
 */
#include "App/Walk/WalkWatchdog.h"

#include "Platform/Dispatch/DispatchQueue.h"

namespace {
long long nowMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

WalkWatchdog::WalkWatchdog(
    std::chrono::milliseconds interval, std::chrono::milliseconds limit, std::function<void()> onStall)
    : _lastBeat(std::make_shared<std::atomic<long long>>(nowMilliseconds()))
{
    _thread = std::thread([this, interval, limit, onStall = std::move(onStall)] {
        while (!_stop.load()) {
            std::this_thread::sleep_for(interval);
            if (nowMilliseconds() - _lastBeat->load() > limit.count()) {
                onStall();
                // Leaving the loop here means onStall runs at most once; the destructor can still
                // join the thread.
                return;
            }
            DispatchQueue::main()->async([lastBeat = _lastBeat] { *lastBeat = nowMilliseconds(); });
            ++_beatsQueued;
        }
    });
}

WalkWatchdog::~WalkWatchdog()
{
    _stop = true;
    _thread.join();
}
