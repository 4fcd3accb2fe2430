// The main loop asleep in a display host's wait: other threads' hand-overs wake it (also one made
// between the host's frame and its sleep), a timer's fire time and the host's next frame bound the
// sleep, and with nothing to do it sleeps without a bound (no polling).
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSTimer.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double forever = std::numeric_limits<double>::infinity();

class FakeHost final : public NSRunLoopHostWaiter {
public:
    std::function<void()> onPrepare;
    Clock::time_point nextFrame = Clock::time_point::max();
    int prepares { 0 };
    int waits { 0 };
    bool lostWake { false };
    std::vector<Clock::time_point> deadlines;

    Clock::time_point prepareToWait() override
    {
        ++prepares;
        if (onPrepare)
            onPrepare();
        return nextFrame;
    }
    void waitUntil(Clock::time_point deadline) override
    {
        ++waits;
        deadlines.push_back(deadline);
        std::unique_lock lock(_mutex);
        // A wake that never comes would leave a loop with work asleep: bounded here so the test
        // reports it instead of hanging.
        auto bound = std::min(deadline, Clock::now() + std::chrono::seconds(int(hangGuardSeconds)));
        if (!_wake.wait_until(lock, bound, [this] { return _woken; }) && bound < deadline)
            lostWake = true;
        _woken = false;
    }
    void wake() override
    {
        std::lock_guard lock(_mutex);
        _woken = true;
        _wake.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _woken { false };
};

class HostWaiter : public ::testing::Test {
protected:
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    void SetUp() override
    {
        DispatchQueue::drainMainQueue();
        NSRunLoop::main()->setHostWaiter(host);
    }
    void TearDown() override { NSRunLoop::main()->setHostWaiter(nullptr); }
};

TEST_F(HostWaiter, WorkFromOtherThreadsWakesTheHostsSleep)
{
    struct Case {
        const char* name;
        std::function<void(std::atomic<bool>&)> handOver;
    };
    const Case cases[] = {
        { "main queue", [](std::atomic<bool>& done) { DispatchQueue::main()->async([&done] { done = true; }); } },
        { "performed block", [](std::atomic<bool>& done) { NSRunLoop::main()->performBlock([&done] { done = true; }); } },
        { "source", [](std::atomic<bool>& done) {
             auto source = CFRunLoopSource::make([&done] { done = true; });
             NSRunLoop::main()->addSource(source, NSDefaultRunLoopMode);
             source->signal();
         } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> done { false };
        int waitsBefore = host->waits;
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            c.handOver(done);
        });
        bool finished = NSRunLoop::main()->runUntil([&] { return done.load(); }, hangGuardSeconds, NSDefaultRunLoopMode, forever);
        other.join();
        EXPECT_TRUE(finished);
        EXPECT_FALSE(host->lostWake);
        EXPECT_GT(host->waits, waitsBefore) << "the loop never slept in the host's wait";
    }
}

TEST_F(HostWaiter, HandOverBetweenTheFrameAndTheSleepIsNotLost)
{
    std::atomic<bool> done { false };
    // The host draws its frame; meanwhile another thread hands work over, before the host sleeps.
    host->onPrepare = [&] {
        if (done)
            return;
        std::thread other([&] { DispatchQueue::main()->async([&done] { done = true; }); });
        other.join();
    };
    EXPECT_TRUE(NSRunLoop::main()->runUntil([&] { return done.load(); }, hangGuardSeconds, NSDefaultRunLoopMode, forever));
    EXPECT_FALSE(host->lostWake);
}

TEST_F(HostWaiter, TimersAndTheNextFrameBoundTheSleepAndIdleSleepsUnbounded)
{
    bool fired = false;
    auto timer = NSTimer::scheduledTimer(0.05, false, [&](NSTimer&) { fired = true; });
    EXPECT_TRUE(NSRunLoop::main()->runUntil([&] { return fired; }, hangGuardSeconds, NSDefaultRunLoopMode, forever));
    ASSERT_FALSE(host->deadlines.empty());
    EXPECT_LE(host->deadlines.front(), Clock::now());
    EXPECT_NE(host->deadlines.front(), Clock::time_point::max()) << "a timer was due: the sleep must end at it";

    // The host's next frame bounds the sleep the same way.
    host->deadlines.clear();
    host->nextFrame = Clock::now() + std::chrono::milliseconds(20);
    auto frameAt = host->nextFrame;
    NSRunLoop::main()->runUntil([] { return false; }, 0.05, NSDefaultRunLoopMode, forever);
    ASSERT_FALSE(host->deadlines.empty());
    EXPECT_LE(host->deadlines.front(), frameAt);

    // Nothing due and no frame: the sleep has no end but the work that comes.
    host->deadlines.clear();
    host->nextFrame = Clock::time_point::max();
    std::atomic<bool> done { false };
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        DispatchQueue::main()->async([&done] { done = true; });
    });
    auto start = Clock::now();
    EXPECT_TRUE(NSRunLoop::main()->runUntil([&] { return done.load(); }, hangGuardSeconds, NSDefaultRunLoopMode, forever));
    other.join();
    ASSERT_FALSE(host->deadlines.empty());
    // Only the hang guard bounds it: no poll.
    EXPECT_GE(host->deadlines.front(), start + std::chrono::seconds(int(hangGuardSeconds) - 1));
    EXPECT_FALSE(host->lostWake);
}

} // namespace
