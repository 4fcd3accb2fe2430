/*
 * Drives timers, delayed performs and cancellable clock entries by advancing the shared virtual
 * clock, so no test waits for real time. The blocks run inside advance(), and pendingCount() shows
 * whether a finished or cancelled timer has also left the clock.
 */
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/RunLoop/VirtualTimer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class VirtualTimerTest : public ::testing::Test {
protected:
    void SetUp() override { clock.setVirtual(true); }
    void TearDown() override { clock.setVirtual(false); }
    VirtualClock& clock = VirtualClock::shared();
};

TEST_F(VirtualTimerTest, OneShotFiresOnceAtItsTimeAndThenIsInvalid)
{
    double start = clock.now();
    std::vector<double> fired;
    auto timer = VirtualTimer::scheduledTimer(0.7, false, [&](VirtualTimer&) { fired.push_back(clock.now() - start); });
    clock.advance(0.69);
    EXPECT_TRUE(fired.empty());
    EXPECT_TRUE(timer->isValid());
    // Moves on to 1.69, yet the recorded time must be 0.7, because the block runs with the clock
    // at the timer's due time.
    clock.advance(1);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_NEAR(fired[0], 0.7, 1e-9);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(VirtualTimerTest, RepeatingTicksKeepTheirRhythmUntilInvalidatedFromTheBlock)
{
    int ticks = 0;
    auto timer = VirtualTimer::scheduledTimer(0.008, true, [&](VirtualTimer& t) {
        // Tick 51 falls at 51 × 0.008 = 0.408, far inside the later advance of 10, so a timer that
        // ignored this call would keep counting.
        if (++ticks == 51)
            t.invalidate();
    });
    // Ten periods make 0.08; the small extra keeps floating-point rounding from leaving the tenth
    // tick out, and the eleventh is not due until 0.088.
    clock.advance(0.008 * 10 + 0.0001);
    EXPECT_EQ(ticks, 10);
    clock.advance(10);
    EXPECT_EQ(ticks, 51);
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(VirtualTimerTest, InvalidatedTimerNeverFiresAndReleasesItsBlockAndClockEntry)
{
    auto owned = std::make_shared<int>(1);
    std::weak_ptr<int> watch = owned;
    bool fired = false;
    auto timer = VirtualTimer::scheduledTimer(1, false, [&fired, owned](VirtualTimer&) { fired = true; });
    // The block's captured copy is now the sole owner, so watch expires only when the timer drops
    // its block, even though the timer itself is still held.
    owned.reset();
    EXPECT_EQ(clock.pendingCount(), 1u);
    timer->invalidate();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(clock.pendingCount(), 0u);
    clock.advance(2);
    EXPECT_FALSE(fired);
}

TEST_F(VirtualTimerTest, PerformRequestsAreCancelledByTheirOwnerOnly)
{
    int mine = 0, theirs = 0;
    // Only the addresses of these two serve as owners; their values are never read.
    int ownerA = 0, ownerB = 0;
    performAfterDelay(&ownerA, 1.5, [&] { ++mine; });
    performAfterDelay(&ownerA, 0.5, [&] { ++mine; });
    performAfterDelay(&ownerB, 1.5, [&] { ++theirs; });
    cancelPreviousPerformRequests(&ownerA);
    clock.advance(2);
    EXPECT_EQ(mine, 0);
    EXPECT_EQ(theirs, 1);
}

TEST_F(VirtualTimerTest, ClockTokensCancelOnlyPendingBlocks)
{
    int ran = 0;
    auto token = clock.schedule(0.5, [&] { ++ran; });
    auto other = clock.schedule(0.5, [&] { ++ran; });
    EXPECT_TRUE(clock.cancel(token));
    EXPECT_FALSE(clock.cancel(token));
    clock.advance(1);
    EXPECT_EQ(ran, 1);
    // This block has already run, so its token has nothing left to cancel.
    EXPECT_FALSE(clock.cancel(other));
}

}
