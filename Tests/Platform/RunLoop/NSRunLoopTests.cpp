#include "Platform/Dispatch/DispatchGroup.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchSemaphore.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/RunLoop/NSTimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr double timeout = 10;

TEST(NSRunLoop, RunUntilDrainsTheMainQueue)
{
    auto loop = NSRunLoop::main();
    EXPECT_EQ(loop, NSRunLoop::currentRunLoop()); // tests run on the main thread
    std::vector<int> order;
    std::atomic<bool> ranOnMain { true };
    for (int i = 0; i < 3; ++i) {
        DispatchQueue::global()->async([&, i] {
            // Blocks from a background queue reach the main thread in the order queued there.
            DispatchQueue::main()->sync([&, i] {
                ranOnMain = ranOnMain && NSThread::isMainThread();
                order.push_back(i);
            });
        });
    }
    EXPECT_TRUE(loop->runUntil([&] { return order.size() == 3; }, timeout));
    EXPECT_TRUE(ranOnMain);
    EXPECT_FALSE(loop->runUntil([] { return false; }, 0.02));
}

TEST(NSRunLoop, RunningOnAnotherThreadIsAFault)
{
    auto loop = NSRunLoop::main();
    bool threw = false;
    std::thread([&] {
        try {
            loop->runUntil([] { return true; }, 1);
        } catch (const NSException&) {
            threw = true;
        }
    }).join();
    EXPECT_TRUE(threw);
}

TEST(NSTimer, RepeatingTimerFiresUntilInvalidatedAndOneShotOnce)
{
    int ticks = 0;
    auto repeating = NSTimer::scheduledTimer(0.005, true, [&](NSTimer& timer) {
        if (++ticks == 3)
            timer.invalidate();
    });
    int once = 0;
    auto oneShot = NSTimer::scheduledTimer(0.001, false, [&](NSTimer&) { ++once; });
    EXPECT_EQ(repeating->timeInterval(), 0.005);
    EXPECT_EQ(oneShot->timeInterval(), 0);
    auto loop = NSRunLoop::main();
    EXPECT_TRUE(loop->runUntil([&] { return !repeating->isValid() && !oneShot->isValid(); }, timeout));
    // Give both a chance to misfire.
    int spins = 0;
    loop->runUntil([&] { return ++spins > 5; }, timeout);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(once, 1);
}

TEST(NSTimer, FireRunsTheBlockAndInvalidateStopsIt)
{
    int count = 0;
    auto timer = NSTimer::make(1000, false, [&](NSTimer&) { ++count; });
    NSRunLoop::main()->addTimer(timer, NSDefaultRunLoopMode);
    timer->fire();
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(timer->isValid());
    timer->fire();
    EXPECT_EQ(count, 1);

    auto repeating = NSTimer::make(1000, true, [&](NSTimer&) { ++count; });
    repeating->fire();
    EXPECT_TRUE(repeating->isValid());
    repeating->invalidate();
    repeating->fire();
    EXPECT_EQ(count, 2);
}

TEST(NSRunLoop, TrackingModeRunsCommonButNotDefaultModeWork)
{
    auto loop = NSRunLoop::main();
    int defaultTicks = 0, commonTicks = 0, defaultPerforms = 0, trackingPerforms = 0;
    auto defaultTimer = NSTimer::make(0.001, true, [&](NSTimer&) { ++defaultTicks; });
    auto commonTimer = NSTimer::make(0.001, true, [&](NSTimer&) { ++commonTicks; });
    loop->addTimer(defaultTimer, NSDefaultRunLoopMode);
    loop->addTimer(commonTimer, NSRunLoopCommonModes);
    loop->performBlock([&] { ++defaultPerforms; }, { NSDefaultRunLoopMode });
    loop->performBlock([&] { ++trackingPerforms; }, { UITrackingRunLoopMode });
    bool mainQueueRan = false;
    DispatchQueue::main()->async([&] { mainQueueRan = true; });

    std::string modeSeen;
    loop->performBlock([&] { modeSeen = loop->currentMode(); }, { UITrackingRunLoopMode });
    EXPECT_TRUE(loop->runUntil([&] { return commonTicks >= 3 && mainQueueRan && trackingPerforms == 1; }, timeout,
        UITrackingRunLoopMode));
    EXPECT_EQ(defaultTicks, 0);
    EXPECT_EQ(defaultPerforms, 0);
    EXPECT_EQ(modeSeen, UITrackingRunLoopMode);

    EXPECT_TRUE(loop->runUntil([&] { return defaultTicks >= 1 && defaultPerforms == 1; }, timeout));
    defaultTimer->invalidate();
    commonTimer->invalidate();
    EXPECT_EQ(loop->currentMode(), "");
}

TEST(NSRunLoop, RunModeWithoutInputsReturnsAtOnceAndStopEndsARun)
{
    std::atomic<bool> emptyResult { true };
    std::atomic<bool> stoppedRunReturned { false };
    auto ready = DispatchSemaphore::make();
    std::shared_ptr<NSRunLoop> threadLoop;
    auto thread = NSThread::make([&] {
        auto loop = NSRunLoop::currentRunLoop();
        emptyResult = loop->runMode(NSDefaultRunLoopMode, Date::distantFuture());
        auto keepAlive = CFRunLoopSource::make(nullptr);
        loop->addSource(keepAlive, NSDefaultRunLoopMode);
        threadLoop = loop;
        ready->signal();
        loop->runMode(NSDefaultRunLoopMode, Date::distantFuture());
        stoppedRunReturned = true;
    });
    thread->start();
    ASSERT_TRUE(ready->wait(timeout));
    threadLoop->stop();
    EXPECT_TRUE(NSRunLoop::main()->runUntil([&] { return stoppedRunReturned.load(); }, timeout));
    EXPECT_FALSE(emptyResult);
}

TEST(NSThread, ThreadWithItsOwnRunLoopServesTimersAndPerforms)
{
    std::atomic<int> ticks { 0 };
    std::atomic<bool> quit { false };
    std::shared_ptr<NSTimer> timer;
    auto thread = NSThread::make([&] {
        NSThread::currentThread()->setName("TRSessionManagerThread");
        timer = NSTimer::scheduledTimer(0.001, true, [&](NSTimer&) { ticks.fetch_add(1); });
        while (!quit)
            NSRunLoop::currentRunLoop()->runMode(NSDefaultRunLoopMode, Date::distantFuture());
    });
    EXPECT_FALSE(thread->isExecuting());
    thread->start();
    EXPECT_THROW(thread->start(), NSException);

    std::string name;
    bool onMain = true;
    thread->performBlock([&] {
        name = NSThread::currentThread()->name();
        onMain = NSThread::isMainThread();
    }, true);
    EXPECT_EQ(name, "TRSessionManagerThread");
    EXPECT_FALSE(onMain);
    EXPECT_TRUE(NSRunLoop::main()->runUntil([&] { return ticks.load() >= 3; }, timeout));
    thread->performBlock([&] {
        timer->invalidate();
        quit = true;
    });
    EXPECT_TRUE(NSRunLoop::main()->runUntil([&] { return thread->isFinished(); }, timeout));
    EXPECT_TRUE(NSThread::currentThread()->isMain());
    EXPECT_TRUE(NSThread::isMainThread());
    EXPECT_EQ(NSThread::currentThread(), NSThread::mainThread());
}

TEST(NSThread, PerformOnMainThreadWaitsUntilDone)
{
    std::atomic<bool> returned { false };
    int value = 0;
    NSThread::detachNewThread([&] {
        NSThread::performBlockOnMainThread([&] { value = NSThread::isMainThread() ? 7 : -1; }, true);
        returned = true;
    });
    EXPECT_TRUE(NSRunLoop::main()->runUntil([&] { return returned.load(); }, timeout));
    EXPECT_EQ(value, 7);
    // On the main thread itself it runs at once.
    NSThread::performBlockOnMainThread([&] { value = 8; }, true);
    EXPECT_EQ(value, 8);
}

TEST(CFRunLoopSource, SignalledSourceRunsOnItsLoop)
{
    auto loop = NSRunLoop::main();
    int performed = 0;
    auto source = CFRunLoopSource::make([&] { ++performed; });
    loop->addSource(source, NSDefaultRunLoopMode);
    std::thread([&] { source->signal(); }).join();
    EXPECT_TRUE(loop->runUntil([&] { return performed == 1; }, timeout));
    EXPECT_FALSE(loop->runUntil([&] { return performed > 1; }, 0.02));
    loop->removeSource(source, NSDefaultRunLoopMode);
    source->signal();
    EXPECT_FALSE(loop->runUntil([&] { return performed > 1; }, 0.02));
}

// A signal that comes while the loop watches, or just as the watch ends and the loop goes to
// sleep, is never lost; with nothing more coming, a run still ends at its limit date.
TEST(CFRunLoopSource, SignalsInQuickSuccessionAreEachHandled)
{
    auto loop = NSRunLoop::main();
    constexpr int rounds = 300;
    std::atomic<int> performed { 0 };
    auto handled = DispatchSemaphore::make();
    auto source = CFRunLoopSource::make([&] {
        ++performed;
        handled->signal();
    });
    loop->addSource(source, NSDefaultRunLoopMode);
    std::atomic<bool> allAnswered { true };
    std::thread signaller([&] {
        for (int i = 0; i < rounds; ++i) {
            source->signal();
            if (!handled->wait(timeout)) {
                allAnswered = false;
                return;
            }
        }
    });
    EXPECT_TRUE(loop->runUntil([&] { return performed == rounds; }, 4 * timeout));
    signaller.join();
    EXPECT_TRUE(allAnswered);
    EXPECT_EQ(performed, rounds);
    EXPECT_TRUE(loop->runMode(NSDefaultRunLoopMode, Date::now().dateByAddingTimeInterval(0.001)));
    loop->removeSource(source, NSDefaultRunLoopMode);
}

// Work handed to the main loop from other threads at seeded random moments (while the loop
// handles something, watches, or has just gone to sleep; often as the only work, the sender then
// waiting until it is handled) wakes it and is handled as a plain model
// says: each performed block and main-queue block once, in its sender's order on its way (the two
// ways are not ordered against each other); a source's signals
// may merge, but its perform sees each sender's stamps in order and the last one. A run with a far
// limit date never reaches it while work is waiting.
TEST(NSRunLoop, WorkHandedOverFromOtherThreadsWakesTheLoopAndFollowsTheModel)
{
    auto loop = NSRunLoop::main();
    constexpr int senders = 3;
    constexpr int steps = 200;
    enum class Kind { Signal, PerformBlock, MainQueue };
    struct Step {
        Kind kind;
        int pauseMicros;
        bool awaitHandled;
    };
    std::mt19937 random(58);
    std::array<std::vector<Step>, senders> scripts;
    std::array<std::array<std::vector<int>, 2>, senders> blocksExpected;
    std::array<int, senders> lastStamp {};
    for (int s = 0; s < senders; ++s) {
        for (int i = 0; i < steps; ++i) {
            auto kind = Kind(random() % 3);
            // Often none, else up to 300 microseconds: a hand-over lands in every phase of a wait.
            int pause = random() % 3 == 0 ? 0 : int(random() % 300);
            scripts[s].push_back({ kind, pause, random() % 2 == 0 });
            if (kind == Kind::Signal)
                lastStamp[s] = i + 1;
            else
                blocksExpected[s][kind == Kind::MainQueue].push_back(i);
        }
    }

    // Main thread only: what the loop handled, per sender.
    std::array<std::array<std::vector<int>, 2>, senders> blocksSeen;
    std::array<std::vector<int>, senders> stampsSeen;
    std::array<std::atomic<int>, senders> stamps {};
    // Read by the senders that wait: the last stamp a perform saw, the blocks run.
    std::array<std::atomic<int>, senders> stampHandled {};
    std::array<std::vector<std::atomic<bool>>, senders> blockHandled;
    for (auto& flags : blockHandled)
        flags = std::vector<std::atomic<bool>>(steps);
    std::atomic<bool> givenUp { false };
    std::array<std::shared_ptr<CFRunLoopSource>, senders> sources;
    for (int s = 0; s < senders; ++s) {
        sources[s] = CFRunLoopSource::make([&, s] {
            int stamp = stamps[s].load();
            if (stampsSeen[s].empty() || stampsSeen[s].back() != stamp)
                stampsSeen[s].push_back(stamp);
            stampHandled[s] = stamp;
        });
        loop->addSource(sources[s], NSDefaultRunLoopMode);
    }
    auto done = [&] {
        for (int s = 0; s < senders; ++s) {
            if (blocksSeen[s][0].size() != blocksExpected[s][0].size()
                || blocksSeen[s][1].size() != blocksExpected[s][1].size())
                return false;
            if (lastStamp[s] && (stampsSeen[s].empty() || stampsSeen[s].back() != lastStamp[s]))
                return false;
        }
        return true;
    };

    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            for (int i = 0; i < steps; ++i) {
                auto until
                    = std::chrono::steady_clock::now() + std::chrono::microseconds(scripts[s][i].pauseMicros);
                while (std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                auto record = [&, s, i, way = scripts[s][i].kind == Kind::MainQueue] {
                    blocksSeen[s][way].push_back(i);
                    blockHandled[s][i] = true;
                };
                switch (scripts[s][i].kind) {
                case Kind::Signal:
                    stamps[s] = i + 1;
                    sources[s]->signal();
                    break;
                case Kind::PerformBlock:
                    loop->performBlock(record, { NSDefaultRunLoopMode });
                    break;
                case Kind::MainQueue:
                    DispatchQueue::main()->async(record);
                    break;
                }
                if (!scripts[s][i].awaitHandled)
                    continue;
                auto isHandled = [&] {
                    return scripts[s][i].kind == Kind::Signal ? stampHandled[s] >= i + 1
                                                              : blockHandled[s][i].load();
                };
                while (!isHandled() && !givenUp)
                    std::this_thread::yield();
            }
        });
    }
    bool reachedLimitWithWorkWaiting = false;
    while (!done()) {
        // Senders keep handing work over until the end: a run that lasts to its limit slept
        // through a hand-over.
        Date limit = Date::now().dateByAddingTimeInterval(timeout);
        loop->runMode(NSDefaultRunLoopMode, limit);
        if (Date::now() >= limit) {
            reachedLimitWithWorkWaiting = true;
            givenUp = true;
            break;
        }
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(reachedLimitWithWorkWaiting);
    // After a lost wake-up, what is still queued runs here, not in a later test.
    loop->runUntil(done, timeout);
    for (int s = 0; s < senders; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(blocksSeen[s][0], blocksExpected[s][0]);
        EXPECT_EQ(blocksSeen[s][1], blocksExpected[s][1]);
        EXPECT_TRUE(std::is_sorted(stampsSeen[s].begin(), stampsSeen[s].end()));
        EXPECT_EQ(stampsSeen[s].empty() ? 0 : stampsSeen[s].back(), lastStamp[s]);
        loop->removeSource(sources[s], NSDefaultRunLoopMode);
    }
}
}
