/*
 * Holds one process-wide record of whether a frame is due, who to wake and what is still moving.
 * Marking sets an atomic flag and wakes the host on the first mark; the host takes the flag and
 * polls the motion sources. The mutex guards the sources and the wake handler, and neither is
 * called while it is held.
 */
#include "Platform/UIKit/UIDisplayUpdates.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct DisplayUpdates {
    std::atomic<bool> needsFrame { false };
    std::mutex lock;
    // Shared pointers let a caller copy the list under the lock and keep each function alive after
    // releasing it.
    std::vector<std::shared_ptr<std::function<bool(double)>>> sources;
    std::shared_ptr<std::function<void()>> wake;
};

DisplayUpdates& updates()
{
    static DisplayUpdates shared;
    return shared;
}

} // namespace

void UIDisplaySetNeedsFrame()
{
    auto& state = updates();
    // Only the first mark since the last take wakes the host: a burst of changes costs one wake.
    if (state.needsFrame.exchange(true))
        return;
    // Copied under the lock and called outside it, so the handler may call back into these
    // functions without deadlock.
    std::shared_ptr<std::function<void()>> wake;
    {
        std::lock_guard guard(state.lock);
        wake = state.wake;
    }
    if (wake && *wake)
        (*wake)();
}

bool UIDisplayTakeNeedsFrame()
{
    // Reads and clears in one step, so a mark from another thread can't be lost in between.
    return updates().needsFrame.exchange(false);
}

void UIDisplayAddMotionSource(std::function<bool(double now)> source)
{
    if (!source)
        return;
    auto& state = updates();
    std::lock_guard guard(state.lock);
    state.sources.push_back(std::make_shared<std::function<bool(double)>>(std::move(source)));
}

bool UIDisplayHasMotion(double now)
{
    auto& state = updates();
    std::vector<std::shared_ptr<std::function<bool(double)>>> sources;
    {
        std::lock_guard guard(state.lock);
        sources = state.sources;
    }
    // Asked outside the lock: a source may itself add a source or mark a frame.
    bool moving = false;
    // The call stands left of ||, so each source is asked even after one has answered true.
    for (auto& source : sources)
        moving = (*source)(now) || moving;
    return moving;
}

void UIDisplaySetWakeHandler(std::function<void()> wake)
{
    auto& state = updates();
    std::lock_guard guard(state.lock);
    state.wake = wake ? std::make_shared<std::function<void()>>(std::move(wake)) : nullptr;
}

void UIDisplayResetForTesting()
{
    auto& state = updates();
    std::lock_guard guard(state.lock);
    state.sources.clear();
    state.wake = nullptr;
    state.needsFrame = false;
}
