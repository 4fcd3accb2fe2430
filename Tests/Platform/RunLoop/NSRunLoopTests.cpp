#include "Platform/Dispatch/DispatchGroup.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchSemaphore.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/RunLoop/NSTimer.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr double timeout = hangGuardSeconds;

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

namespace {
struct Turns {
    uint32_t size, policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
};
Turns turnsOfThisThread()
{
    Turns turns {};
    EXPECT_EQ(syscall(SYS_sched_getattr, 0, &turns, sizeof turns, 0), 0);
    return turns;
}
}

// The main loop asks the kernel for short turns (so a frame's wake-up on a busy core is prompt);
// the nice value stays, and threads started afterwards get the usual turns. Read back from the
// kernel itself.
TEST(NSRunLoop, TheMainLoopAsksShortTurnsItsLaterThreadsDoNotInherit)
{
    utsname system {};
    uname(&system);
    int major = 0, minor = 0;
    std::sscanf(system.release, "%d.%d", &major, &minor);
    if (major < 6 || (major == 6 && minor < 12))
        GTEST_SKIP() << "turn lengths for ordinary threads came with Linux 6.12";
    int niceBefore = turnsOfThisThread().nice;
    NSRunLoop::mainRunLoop()->runUntil([] { return true; }, 1);
    Turns main = turnsOfThisThread();
    EXPECT_EQ(main.runtime, 100'000u);
    EXPECT_EQ(main.flags & 0x01, 0x01u); // reset on fork
    EXPECT_EQ(main.nice, niceBefore);
    Turns started {};
    std::thread([&] { started = turnsOfThisThread(); }).join();
    EXPECT_NE(started.runtime, 100'000u);
    EXPECT_EQ(started.nice, niceBefore);
}

// While the main loop watches for work it takes the usual turns (a short turn's yield keeps the
// core from the threads about to hand it work), and short ones again once the watch is over, so
// it sleeps on short turns. Another thread reads the main thread's turns from the kernel over and
// over while a feeder hands the loop work, each time a while after the loop began to wait: it must
// see both.
TEST(NSRunLoop, TheMainLoopWatchesOnUsualTurnsAndSleepsOnShortOnes)
{
    utsname system {};
    uname(&system);
    int major = 0, minor = 0;
    std::sscanf(system.release, "%d.%d", &major, &minor);
    if (major < 6 || (major == 6 && minor < 12))
        GTEST_SKIP() << "turn lengths for ordinary threads came with Linux 6.12";
    auto loop = NSRunLoop::main();
    loop->runUntil([] { return true; }, 1);
    pid_t mainThread = gettid();
    constexpr int handOvers = 300;
    std::atomic<int> handled { 0 };
    std::atomic<long> waits { 0 }, waitsWhenHandled { 0 };
    std::atomic<bool> stop { false };
    std::atomic<long> shortSeen { 0 }, usualSeen { 0 }, unreadable { 0 };
    loop->setBeforeWaitHandler([&] { waits.fetch_add(1); });
    std::thread reader([&] {
        while (!stop) {
            Turns turns {};
            if (syscall(SYS_sched_getattr, mainThread, &turns, sizeof turns, 0) != 0)
                unreadable.fetch_add(1);
            else if (turns.runtime == 100'000u)
                shortSeen.fetch_add(1);
            else
                usualSeen.fetch_add(1);
        }
    });
    std::thread feeder([&] {
        for (int i = 0; i < handOvers && !stop; ++i) {
            while ((handled.load() < i || waits.load() <= waitsWhenHandled.load()) && !stop)
                std::this_thread::yield();
            // Within the short watch or past it (and then often asleep), by turns.
            auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(i % 2 ? 10 : 400);
            while (std::chrono::steady_clock::now() < until) { }
            loop->performBlock(
                [&] {
                    waitsWhenHandled = waits.load();
                    handled.fetch_add(1);
                },
                { NSDefaultRunLoopMode });
        }
    });
    bool all = loop->runUntil([&] { return handled.load() == handOvers; }, timeout);
    stop = true;
    feeder.join();
    reader.join();
    loop->setBeforeWaitHandler(nullptr);
    ASSERT_TRUE(all);
    EXPECT_EQ(unreadable.load(), 0);
    EXPECT_GT(usualSeen.load(), 0) << "the loop never watched on the usual turns";
    EXPECT_GT(shortSeen.load(), 0) << "the loop never took short turns again";
    // Once the loop is done, short turns again (its frames' wake-ups stay prompt).
    EXPECT_EQ(turnsOfThisThread().runtime, 100'000u);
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

// Intervals and fire dates far beyond any clock's reach mean "never": a timer made with them
// does not fire, and a repeating one that fired once at a near date does not fire again.
TEST(NSTimer, FarFutureIntervalsAndDatesNeverFire)
{
    auto loop = NSRunLoop::main();
    struct Case {
        std::string name;
        std::function<std::shared_ptr<NSTimer>(NSTimer::Block)> make;
        int expected;
    };
    std::vector<Case> cases;
    for (double far : { 1e10, 1e19, 1e300, std::numeric_limits<double>::infinity() }) {
        auto named = [far](const char* what) { return std::string(what) + " " + std::to_string(far); };
        cases.push_back(
            { named("one-shot"), [far](auto block) { return NSTimer::make(far, false, block); }, 0 });
        cases.push_back(
            { named("repeating"), [far](auto block) { return NSTimer::make(far, true, block); }, 0 });
        cases.push_back({ named("dated that far"),
            [far](auto block) {
                return NSTimer::make(Date::now().dateByAddingTimeInterval(far), far, true, block);
            },
            0 });
        cases.push_back({ named("dated now, repeating"),
            [far](auto block) { return NSTimer::make(Date::now(), far, true, block); }, 1 });
    }
    std::vector<int> fired(cases.size());
    std::vector<std::shared_ptr<NSTimer>> timers;
    for (size_t i = 0; i < cases.size(); ++i) {
        timers.push_back(cases[i].make([&fired, i](NSTimer&) { ++fired[i]; }));
        loop->addTimer(timers.back(), NSDefaultRunLoopMode);
    }
    // A timer at a near date to run the loop for: the far ones had time to misfire by then.
    bool referenceFired = false;
    auto reference = NSTimer::scheduledTimer(0.05, false, [&](NSTimer&) { referenceFired = true; });
    EXPECT_TRUE(loop->runUntil([&] { return referenceFired; }, timeout));
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(fired[i], cases[i].expected) << cases[i].name;
        timers[i]->invalidate();
    }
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
    EXPECT_TRUE(loop->runUntil([&] { return performed == rounds; }, timeout));
    signaller.join();
    EXPECT_TRUE(allAnswered);
    EXPECT_EQ(performed, rounds);
    EXPECT_TRUE(loop->runMode(NSDefaultRunLoopMode, Date::now().dateByAddingTimeInterval(0.001)));
    loop->removeSource(source, NSDefaultRunLoopMode);
}

// Work handed to the main loop from other threads at seeded random moments (while the loop
// handles something, watches, or has just gone to sleep; often as the only work, the sender then
// waiting until it is handled) wakes it and is handled as a plain model says: each performed block
// and main-queue block once, in its sender's order on its way (the two ways are not ordered against
// each other); a source's signals may merge, but its perform sees each sender's stamps in order and
// the last one.
//
// And it is handled in time. A run here has a far limit date, so a wake-up lost between the loop's
// last pass and its sleep leaves the work waiting until another hand-over comes, or until that
// limit when none does: with one sender, or at a sender's last step, that is every time. Each
// hand-over must be handled within handOverBound, a bound a loaded two-core machine under the
// sanitizers meets many times over. A sender that waits past it wakes the loop itself and all
// senders stop, so that a lost wake-up fails the run after the bound, not after the limit.
using SteadyClock = std::chrono::steady_clock;
constexpr auto handOverBound = std::chrono::seconds(2);
constexpr double handOverRunLimit = hangGuardSeconds;

double inSeconds(SteadyClock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

void handOverScript(unsigned seed, int senders)
{
    auto loop = NSRunLoop::main();
    constexpr int steps = 100;
    enum class Kind { Signal, PerformBlock, MainQueue };
    struct Step {
        Kind kind;
        int pauseMicros;
        bool awaitHandled;
    };
    struct Sender {
        std::vector<Step> script;
        std::shared_ptr<CFRunLoopSource> source;
        // Steps handed over so far, counted just before each hand-over: the loop never sees more
        // handled than sent, and sees all handled once every script is sent.
        std::atomic<int> sent { 0 };
        std::atomic<int> stamp { 0 };
        // Read by the sender while it waits: the last stamp a perform saw, the blocks run.
        std::atomic<int> stampHandled { 0 };
        std::vector<std::atomic<bool>> blockHandled;
        // Written by the sender, read after it has ended.
        std::vector<SteadyClock::time_point> handedAt;
        // Main thread only: the blocks run on each way and when, the stamps seen and when.
        std::array<std::vector<int>, 2> blocksSeen;
        std::vector<SteadyClock::time_point> blockHandledAt;
        std::vector<std::pair<int, SteadyClock::time_point>> stampsSeen;
    };
    std::mt19937 random(seed);
    std::vector<Sender> all(senders);
    for (auto& sender : all) {
        for (int i = 0; i < steps; ++i) {
            auto kind = Kind(random() % 3);
            // A third none; a third under 60 microseconds, which after an awaited step lands the
            // hand-over as the loop runs out of work and goes to sleep (the moment a lost wake-up
            // needs); a third up to 300 microseconds: a hand-over lands in every phase of a wait.
            int pause = random() % 3 == 0 ? 0 : random() % 2 ? int(random() % 60) : int(random() % 300);
            // The last step is always awaited: nothing after it would wake a loop that missed it.
            bool await = random() % 2 == 0 || i == steps - 1;
            sender.script.push_back({ kind, pause, await });
        }
        sender.blockHandled = std::vector<std::atomic<bool>>(steps);
        sender.handedAt.resize(steps);
        sender.blockHandledAt.resize(steps);
        sender.source = CFRunLoopSource::make([&sender] {
            int stamp = sender.stamp.load();
            if (sender.stampsSeen.empty() || sender.stampsSeen.back().first != stamp)
                sender.stampsSeen.emplace_back(stamp, SteadyClock::now());
            sender.stampHandled = stamp;
        });
        loop->addSource(sender.source, NSDefaultRunLoopMode);
    }
    // What the model expects of the steps a sender handed over: the blocks on each way, the last stamp.
    auto expected = [](const Sender& sender, int sent) {
        std::array<std::vector<int>, 2> blocks;
        int lastStamp = 0;
        for (int i = 0; i < sent; ++i) {
            if (sender.script[i].kind == Kind::Signal)
                lastStamp = i + 1;
            else
                blocks[sender.script[i].kind == Kind::MainQueue].push_back(i);
        }
        return std::pair { blocks, lastStamp };
    };
    auto allSentHandled = [&] {
        for (auto& sender : all) {
            auto [blocks, lastStamp] = expected(sender, sender.sent.load());
            if (sender.blocksSeen[0].size() != blocks[0].size()
                || sender.blocksSeen[1].size() != blocks[1].size())
                return false;
            if (lastStamp && (sender.stampsSeen.empty() || sender.stampsSeen.back().first != lastStamp))
                return false;
        }
        return true;
    };

    std::atomic<bool> givenUp { false };
    std::atomic<int> lateSender { -1 }, lateStep { -1 };
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            auto& sender = all[s];
            for (int i = 0; i < steps && !givenUp; ++i) {
                auto& step = sender.script[i];
                auto until = SteadyClock::now() + std::chrono::microseconds(step.pauseMicros);
                while (SteadyClock::now() < until)
                    std::this_thread::yield();
                auto record = [&sender, i, way = step.kind == Kind::MainQueue] {
                    sender.blocksSeen[way].push_back(i);
                    sender.blockHandledAt[i] = SteadyClock::now();
                    sender.blockHandled[i] = true;
                };
                sender.sent = i + 1;
                auto handedAt = sender.handedAt[i] = SteadyClock::now();
                switch (step.kind) {
                case Kind::Signal:
                    sender.stamp = i + 1;
                    sender.source->signal();
                    break;
                case Kind::PerformBlock:
                    loop->performBlock(record, { NSDefaultRunLoopMode });
                    break;
                case Kind::MainQueue:
                    DispatchQueue::main()->async(record);
                    break;
                }
                if (!step.awaitHandled)
                    continue;
                auto isHandled = [&] {
                    return step.kind == Kind::Signal ? sender.stampHandled >= i + 1
                                                     : sender.blockHandled[i].load();
                };
                while (!isHandled() && !givenUp) {
                    if (SteadyClock::now() - handedAt > handOverBound) {
                        lateSender = s;
                        lateStep = i;
                        givenUp = true;
                        loop->wakeUp();
                        break;
                    }
                    std::this_thread::yield();
                }
            }
        });
    }
    bool reachedLimitWithWorkWaiting = false;
    auto allSent = [&] {
        return std::all_of(all.begin(), all.end(), [](Sender& sender) { return sender.sent == steps; });
    };
    while (!givenUp && !(allSent() && allSentHandled())) {
        Date limit = Date::now().dateByAddingTimeInterval(handOverRunLimit);
        loop->runMode(NSDefaultRunLoopMode, limit);
        if (Date::now() >= limit) {
            reachedLimitWithWorkWaiting = true;
            givenUp = true;
        }
    }
    for (auto& thread : threads)
        thread.join();
    // After a lost wake-up, what is still queued runs here, not in a later test.
    EXPECT_TRUE(loop->runUntil(allSentHandled, handOverRunLimit));
    EXPECT_FALSE(reachedLimitWithWorkWaiting);
    EXPECT_EQ(lateSender.load(), -1) << "sender " << lateSender.load() << " waited over "
                                     << inSeconds(handOverBound) << " s for step " << lateStep.load()
                                     << " to be handled";

    for (int s = 0; s < senders; ++s) {
        SCOPED_TRACE(testing::Message() << "sender " << s);
        auto& sender = all[s];
        loop->removeSource(sender.source, NSDefaultRunLoopMode);
        int sent = sender.sent;
        auto [blocks, lastStamp] = expected(sender, sent);
        EXPECT_EQ(sender.blocksSeen[0], blocks[0]);
        EXPECT_EQ(sender.blocksSeen[1], blocks[1]);
        EXPECT_TRUE(std::is_sorted(sender.stampsSeen.begin(), sender.stampsSeen.end()));
        EXPECT_EQ(sender.stampsSeen.empty() ? 0 : sender.stampsSeen.back().first, lastStamp);
        // Every hand-over, awaited or not, handled within the bound: a block when it ran, a signal
        // when a perform first saw its stamp or a later one.
        SteadyClock::duration latest {};
        int latestStep = -1;
        size_t seen = 0;
        for (int i = 0; i < sent; ++i) {
            std::optional<SteadyClock::time_point> handledAt;
            if (sender.script[i].kind != Kind::Signal) {
                if (sender.blockHandled[i])
                    handledAt = sender.blockHandledAt[i];
            } else {
                while (seen < sender.stampsSeen.size() && sender.stampsSeen[seen].first < i + 1)
                    ++seen;
                if (seen < sender.stampsSeen.size())
                    handledAt = sender.stampsSeen[seen].second;
            }
            if (handledAt && *handledAt - sender.handedAt[i] > latest) {
                latest = *handledAt - sender.handedAt[i];
                latestStep = i;
            }
        }
        EXPECT_LE(inSeconds(latest), inSeconds(handOverBound))
            << "step " << latestStep << " was handled " << inSeconds(latest) << " s after it was handed over";
    }
}

// A loop fed by another thread, each time 150 microseconds after the loop began to wait (past its
// short watch, within its long one): it catches some hand-overs while it watches, but not every
// one, and sleeps between (counted by the kernel as the thread's voluntary switches). A watch
// renewed by every hand-over it catches would never sleep while it is fed.
TEST(NSRunLoop, ALoopFedWithoutEndStillSleeps)
{
    auto loop = NSRunLoop::main();
    constexpr int handOvers = 400;
    constexpr auto gap = std::chrono::microseconds(150);
    std::atomic<int> handled { 0 };
    std::atomic<long> waits { 0 }, waitsWhenHandled { 0 };
    std::atomic<bool> stop { false };
    // The loop thread's switches: voluntary (it slept) and not (its core went to other work).
    auto switches = [](bool voluntary) {
        rusage usage {};
        getrusage(RUSAGE_THREAD, &usage);
        return voluntary ? usage.ru_nvcsw : usage.ru_nivcsw;
    };
    loop->setBeforeWaitHandler([&] { waits.fetch_add(1); });
    long before = switches(true), preemptedBefore = switches(false);
    std::thread feeder([&] {
        for (int i = 0; i < handOvers && !stop; ++i) {
            // The loop has handled the last block and begun its next wait.
            while ((handled.load() < i || waits.load() <= waitsWhenHandled.load()) && !stop)
                std::this_thread::yield();
            auto until = std::chrono::steady_clock::now() + gap;
            while (std::chrono::steady_clock::now() < until) { }
            loop->performBlock(
                [&] {
                    waitsWhenHandled = waits.load();
                    handled.fetch_add(1);
                },
                { NSDefaultRunLoopMode });
        }
    });
    bool all = loop->runUntil([&] { return handled.load() == handOvers; }, timeout);
    stop = true;
    feeder.join();
    long slept = switches(true) - before, preempted = switches(false) - preemptedBefore;
    loop->setBeforeWaitHandler(nullptr);
    ASSERT_TRUE(all);
    // Where its core often went to other work, a watch catches what came meanwhile whatever its
    // length: the count then says nothing.
    if (preempted > handOvers / 2)
        GTEST_SKIP() << "the loop's core was busy with other work (" << preempted << " times)";
    // A watch per sleep sleeps before about every second hand-over; one renewed by each hand-over
    // it catches, only where the feeder was slow past the long watch.
    EXPECT_GE(slept, handOvers * 9 / 20)
        << "the loop slept " << slept << " times in " << handOvers << " hand-overs";
}

// The moment a lost wake-up needs, landed every time: another thread hands work over after the
// loop's last look at its inputs and before it sleeps. The loop must wake for it at once. Were it
// to sleep on, a watchdog wakes it after handOverBound so the test fails quickly.
TEST(NSRunLoop, HandOverBetweenTheLastLookAndTheSleepWakesTheLoop)
{
    auto loop = NSRunLoop::main();
    bool handled = false;
    auto source = CFRunLoopSource::make([&] { handled = true; });
    loop->addSource(source, NSDefaultRunLoopMode);
    struct Kind {
        const char* name;
        std::function<void()> handOver; // on another thread
    };
    const Kind kinds[] = {
        { "source signal", [&] { source->signal(); } },
        { "performed block", [&] { loop->performBlock([&] { handled = true; }, { NSDefaultRunLoopMode }); } },
        { "main-queue block", [&] { DispatchQueue::main()->async([&] { handled = true; }); } },
        { "due timer",
            [&] {
                loop->addTimer(
                    NSTimer::make(0, false, [&](NSTimer&) { handled = true; }), NSDefaultRunLoopMode);
            } },
    };
    for (auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        handled = false;
        std::mutex mutex;
        std::condition_variable changed;
        bool handedOver = false, finished = false, late = false;
        std::thread watchdog;
        loop->setBeforeWaitHandler([&] {
            if (handedOver)
                return;
            std::thread(kind.handOver).join();
            handedOver = true;
            watchdog = std::thread([&] {
                std::unique_lock lock(mutex);
                if (!changed.wait_for(lock, handOverBound, [&] { return finished; })) {
                    late = true;
                    loop->wakeUp();
                }
            });
        });
        auto started = SteadyClock::now();
        // Runs with a far limit date (runUntil would look at its predicate every few milliseconds
        // and so hide a lost wake-up); a run that handles something else first is run again.
        while (!handled && SteadyClock::now() - started < std::chrono::duration<double>(handOverRunLimit))
            loop->runMode(NSDefaultRunLoopMode, Date::now().dateByAddingTimeInterval(handOverRunLimit));
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        changed.notify_all();
        loop->setBeforeWaitHandler(nullptr);
        if (watchdog.joinable())
            watchdog.join();
        EXPECT_TRUE(handedOver);
        EXPECT_TRUE(handled);
        EXPECT_FALSE(late) << "the hand-over waited " << inSeconds(SteadyClock::now() - started) << " s";
    }
    loop->removeSource(source, NSDefaultRunLoopMode);
}

TEST(NSRunLoop, WorkHandedOverFromOtherThreadsWakesTheLoopAndFollowsTheModel)
{
    // One to three senders a seed: with one, only the loop's own wake-up brings it to the work.
    // A sound loop takes a few milliseconds a seed; enough seeds that a loop which can lose a
    // wake-up loses one at an awaited step in every run, however the machine is loaded.
    for (unsigned seed = 1; seed <= 32; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        handOverScript(seed, 1 + int(seed % 3));
        if (HasFailure())
            return;
    }
}
} // namespace
