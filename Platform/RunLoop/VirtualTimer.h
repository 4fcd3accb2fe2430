// VirtualTimer: a timer on the UI clock (VirtualClock), once or repeating, for the delays and
// ticks of interface components (a HUD's grace and minimum-show times, a progress bar's
// animation). Tests move it with VirtualClock::advance; in real mode it runs on the main run loop.
// A scheduled timer keeps itself alive until it is invalidated or, once only, has fired; a
// repeating timer keeps its rhythm from its first due time. Main thread only.
//
// performAfterDelay / cancelPreviousPerformRequests: a block performed later on behalf of an
// owner, cancelled together by that owner (the owner is only a key, never dereferenced).
#pragma once

#include "Platform/Foundation/Object.h"

#include <cstdint>
#include <functional>
#include <memory>

class VirtualTimer final : public Object {
    struct Private { };

public:
    using Block = std::function<void(VirtualTimer&)>;

    static std::shared_ptr<VirtualTimer> scheduledTimer(double interval, bool repeats, Block block);

    // Runs the block now; a one-shot timer is then invalid, a repeating one keeps its schedule.
    void fire();
    void invalidate();

    bool isValid() const { return _valid; }
    double timeInterval() const { return _interval; }
    bool repeats() const { return _repeats; }
    // When the timer falls due next, on VirtualClock's scale.
    double fireTime() const { return _fireTime; }

    VirtualTimer(Private, double interval, bool repeats, Block block);

private:
    void arm();

    double _interval { 0 };
    bool _repeats { false };
    bool _valid { true };
    double _fireTime { 0 };
    uint64_t _token { 0 };
    Block _block;
};

void performAfterDelay(const void* owner, double delay, std::function<void()> block);
// Cancels every block the owner asked for that has not run yet.
void cancelPreviousPerformRequests(const void* owner);
