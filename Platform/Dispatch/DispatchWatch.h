// Watching for work before sleeping: work handed to a thread often comes within microseconds of
// its last, and waking a sleeping thread costs tens of microseconds (more on a virtual machine),
// so a thread about to sleep first looks for it a while. Each look yields the processor instead
// of busy-waiting: the thread this one has just woken (often the one that will hand the work
// over) may be waiting for this very processor on a busy machine.
#pragma once

#include <chrono>
#include <thread>

// Looks at `ready` until it holds (true) or `until` has passed (false).
template <typename Ready>
bool dispatchWatchUntil(std::chrono::steady_clock::time_point until, Ready&& ready)
{
    for (;;) {
        if (ready())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::yield();
    }
}
