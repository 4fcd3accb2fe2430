// The frame mark and motion sources a window host reads: a mark is taken once, a burst of marks
// wakes the host once, a mark from another thread wakes it, and motion lasts while any source says so.
#include "Platform/UIKit/UIDisplayUpdates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class DisplayUpdatesTest : public ::testing::Test {
protected:
    void SetUp() override { UIDisplayResetForTesting(); }
    void TearDown() override { UIDisplayResetForTesting(); }
};

TEST_F(DisplayUpdatesTest, MarkIsTakenOnce)
{
    EXPECT_FALSE(UIDisplayTakeNeedsFrame());
    UIDisplaySetNeedsFrame();
    UIDisplaySetNeedsFrame();
    EXPECT_TRUE(UIDisplayTakeNeedsFrame());
    EXPECT_FALSE(UIDisplayTakeNeedsFrame());
}

TEST_F(DisplayUpdatesTest, BurstOfMarksWakesOnceUntilTaken)
{
    int wakes = 0;
    UIDisplaySetWakeHandler([&] { ++wakes; });
    for (int i = 0; i < 5; ++i)
        UIDisplaySetNeedsFrame();
    EXPECT_EQ(wakes, 1);
    ASSERT_TRUE(UIDisplayTakeNeedsFrame());
    UIDisplaySetNeedsFrame();
    EXPECT_EQ(wakes, 2);
}

TEST_F(DisplayUpdatesTest, MarkFromAnotherThreadWakesTheHost)
{
    std::atomic<int> wakes { 0 };
    UIDisplaySetWakeHandler([&] { wakes.fetch_add(1); });
    std::thread other([] { UIDisplaySetNeedsFrame(); });
    other.join();
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_TRUE(UIDisplayTakeNeedsFrame());
}

TEST_F(DisplayUpdatesTest, MotionLastsWhileAnySourceAnswersTrue)
{
    EXPECT_FALSE(UIDisplayHasMotion(0));
    double slideEnds = 0.3;
    double glideEnds = 1.0;
    UIDisplayAddMotionSource([&](double now) { return now < slideEnds; });
    UIDisplayAddMotionSource([&](double now) { return now < glideEnds; });
    struct Case {
        double now;
        bool moving;
    };
    for (Case c : { Case { 0.0, true }, Case { 0.5, true }, Case { 0.99, true }, Case { 1.0, false }, Case { 7, false } })
        EXPECT_EQ(UIDisplayHasMotion(c.now), c.moving) << "at " << c.now;
    glideEnds = 10;
    EXPECT_TRUE(UIDisplayHasMotion(7));
}

TEST_F(DisplayUpdatesTest, EverySourceIsAskedEvenWhenAnEarlierOneMoves)
{
    // Sources may drop finished work when asked; a short-circuit would starve the later ones.
    int asked = 0;
    UIDisplayAddMotionSource([&](double) { ++asked; return true; });
    UIDisplayAddMotionSource([&](double) { ++asked; return false; });
    EXPECT_TRUE(UIDisplayHasMotion(0));
    EXPECT_EQ(asked, 2);
}

TEST_F(DisplayUpdatesTest, SourceMayAddASourceAndMarkAFrameWhileAsked)
{
    int wakes = 0;
    UIDisplaySetWakeHandler([&] { ++wakes; });
    bool added = false;
    UIDisplayAddMotionSource([&](double) {
        if (!added) {
            added = true;
            UIDisplayAddMotionSource([](double) { return true; });
        }
        UIDisplaySetNeedsFrame();
        return false;
    });
    EXPECT_FALSE(UIDisplayHasMotion(0)); // the new source is asked from the next question on
    EXPECT_TRUE(UIDisplayHasMotion(0));
    EXPECT_EQ(wakes, 1);
}

} // namespace
