/*
 * Exercises the shared clock in both of its modes. The fixture makes it virtual, so time moves by
 * advance() and due blocks run inside that call, each seeing now() at its own due time. The last
 * test uses real mode, where a block waits for the main run loop and advance() throws.
 */
#include "Platform/Foundation/NSException.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class VirtualClockTest : public ::testing::Test {
protected:
    void SetUp() override { clock.setVirtual(true); }
    // The clock is shared by the tests, and the real-mode test below requires it not to be
    // virtual.
    void TearDown() override { clock.setVirtual(false); }
    VirtualClock& clock = VirtualClock::shared();
};

TEST_F(VirtualClockTest, AdvanceRunsDueBlocksInOrderAtTheirOwnTime)
{
    double start = clock.now();
    std::vector<std::pair<int, double>> ran;
    clock.after(0.3, [&] { ran.push_back({ 3, clock.now() - start }); });
    // This block runs at 0.1 and schedules another for 0.1 + 0.1 = 0.2, which must overtake the
    // 0.3 block although that one was scheduled earlier.
    clock.after(0.1, [&] {
        ran.push_back({ 1, clock.now() - start });
        // A chained step that still falls inside the advance runs too.
        clock.after(0.1, [&] { ran.push_back({ 2, clock.now() - start }); });
    });
    clock.after(1.0, [&] { ran.push_back({ 9, clock.now() - start }); });
    clock.advance(0.05);
    EXPECT_TRUE(ran.empty());
    clock.advance(0.5);
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0].first, 1);
    EXPECT_EQ(ran[1].first, 2);
    EXPECT_EQ(ran[2].first, 3);
    EXPECT_NEAR(ran[0].second, 0.1, 1e-9);
    EXPECT_NEAR(ran[1].second, 0.2, 1e-9);
    EXPECT_NEAR(ran[2].second, 0.3, 1e-9);
    // The clock stops at the requested 0.05 + 0.5 = 0.55, not at the last block's 0.3, which
    // leaves the 1.0 block pending.
    EXPECT_NEAR(clock.now() - start, 0.55, 1e-9);
    EXPECT_EQ(clock.pendingCount(), 1u);
}

TEST_F(VirtualClockTest, TiesRunInTheOrderScheduled)
{
    std::vector<int> ran;
    for (int i = 0; i < 5; ++i)
        clock.after(0.2, [&, i] { ran.push_back(i); });
    clock.advance(0.2);
    EXPECT_EQ(ran, (std::vector<int> { 0, 1, 2, 3, 4 }));
}

TEST(VirtualClock, RealModeRunsOnTheMainRunLoop)
{
    auto& clock = VirtualClock::shared();
    ASSERT_FALSE(clock.isVirtual());
    bool ran = false;
    clock.after(0.001, [&] { ran = true; });
    EXPECT_TRUE(NSRunLoop::main()->runUntil([&] { return ran; }, hangGuardSeconds));
    EXPECT_THROW(clock.advance(1), NSException);
}

}
