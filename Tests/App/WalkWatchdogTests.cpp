// The walk's watchdog: a heartbeat it queued just before it was destroyed runs later, when the
// main queue drains, and must touch nothing that died with the watchdog.
#include "App/Walk/WalkWatchdog.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

TEST(WalkWatchdog, AHeartbeatLeftQueuedRunsSafelyAfterTheWatchdogIsGone)
{
    std::atomic<bool> stalled { false };
    auto watchdog = std::make_unique<WalkWatchdog>(std::chrono::milliseconds(1), std::chrono::minutes(1), [&] { stalled = true; });
    // The main queue is not drained meanwhile, so the heartbeats stay queued.
    while (watchdog->beatsQueued() < 2)
        std::this_thread::yield();
    watchdog.reset();
    bool drained = false;
    DispatchQueue::main()->async([&] { drained = true; });
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return drained; }, hangGuardSeconds));
    EXPECT_FALSE(stalled.load());
}
