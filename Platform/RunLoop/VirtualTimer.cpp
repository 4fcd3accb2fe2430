/*
 * Builds one-shot and repeating timers out of single clock callbacks: arm() schedules one block
 * for the next due time, and that block arms a repeating timer again before it fires. The
 * scheduled block holds the strong reference that keeps a timer alive, while the table of delayed
 * requests holds only weak ones, so a finished request simply expires there.
 */
#include "Platform/RunLoop/VirtualTimer.h"

#include "Platform/RunLoop/VirtualClock.h"

#include <algorithm>
#include <map>
#include <vector>

std::shared_ptr<VirtualTimer> VirtualTimer::scheduledTimer(double interval, bool repeats, Block block)
{
    auto timer = std::make_shared<VirtualTimer>(Private {}, interval, repeats, std::move(block));
    timer->_fireTime = VirtualClock::shared().now() + timer->_interval;
    // Arming waits until make_shared is done, because shared_from_this() does not work inside the
    // constructor.
    timer->arm();
    return timer;
}

VirtualTimer::VirtualTimer(Private, double interval, bool repeats, Block block)
    // A repeating timer of no interval would spin the clock: the platform's floor is 0.1 ms.
    : _interval(repeats ? std::max(interval, 0.0001) : std::max(interval, 0.0))
    , _repeats(repeats)
    , _block(std::move(block))
{
}

void VirtualTimer::arm()
{
    auto self = std::static_pointer_cast<VirtualTimer>(shared_from_this());
    auto& clock = VirtualClock::shared();
    _token = clock.schedule(_fireTime - clock.now(), [self] {
        self->_token = 0;
        // A one-shot timer fired by hand is already invalid but still scheduled, and ends here.
        if (!self->_valid)
            return;
        if (self->_repeats) {
            // Missed beats are skipped; the rhythm stays that of the first due time.
            double now = VirtualClock::shared().now();
            // Due at 1.0 with interval 0.5 and now 2.2, this steps to 2.5.
            do
                self->_fireTime += self->_interval;
            while (self->_fireTime <= now);
            // Armed before firing, so that a block calling invalidate() cancels the next beat too.
            self->arm();
        }
        self->fire();
    });
}

void VirtualTimer::fire()
{
    if (!_valid)
        return;
    auto keep = shared_from_this();
    if (!_repeats)
        _valid = false;
    // A copy runs, since invalidate() inside the block empties _block.
    auto block = _block;
    if (block)
        block(*this);
    if (!_valid)
        _block = nullptr;
}

void VirtualTimer::invalidate()
{
    if (!_valid)
        return;
    _valid = false;
    if (_token)
        VirtualClock::shared().cancel(std::exchange(_token, 0));
    // The block may own what owns this timer: let it go now.
    auto block = std::move(_block);
}

namespace {
std::map<const void*, std::vector<std::weak_ptr<VirtualTimer>>>& performRequests()
{
    static auto* requests = new std::map<const void*, std::vector<std::weak_ptr<VirtualTimer>>>();
    return *requests;
}
}

void performAfterDelay(const void* owner, double delay, std::function<void()> block)
{
    auto& list = performRequests()[owner];
    std::erase_if(list, [](auto& timer) { return timer.expired(); });
    list.push_back(VirtualTimer::scheduledTimer(delay, false, [block = std::move(block)](VirtualTimer&) { block(); }));
}

void cancelPreviousPerformRequests(const void* owner)
{
    auto found = performRequests().find(owner);
    if (found == performRequests().end())
        return;
    auto list = std::move(found->second);
    performRequests().erase(found);
    for (auto& weak : list)
        if (auto timer = weak.lock())
            timer->invalidate();
}
