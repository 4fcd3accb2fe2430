#include "Platform/Dispatch/DispatchGroup.h"
#include "Platform/Dispatch/DispatchOnce.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchSemaphore.h"
#include "Platform/Dispatch/DispatchSource.h"
#include "Platform/Dispatch/DispatchThreadPool.h"
#include "Platform/Foundation/NSCondition.h"
#include "Platform/Foundation/NSConditionLock.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSLock.h"
#include "Platform/Foundation/NSRecursiveLock.h"
#include "Platform/Foundation/NSStream.h"
#include "Tests/Support/HangGuard.h"

#include "Tests/Support/ChildErrors.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double timeout = hangGuardSeconds;

TEST(DispatchQueue, SerialQueueRunsBlocksOneAtATimeInOrder)
{
    auto queue = DispatchQueue::make("test.serial");
    auto group = DispatchGroup::make();
    std::vector<int> order;
    std::atomic<int> running { 0 };
    bool overlapped = false;
    for (int i = 0; i < 2000; ++i) {
        group->async(queue, [&, i] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    ASSERT_TRUE(group->wait(timeout));
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 2000u);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(order[i], i);
}

// A serial queue's worker takes every queued block at once; these are the places where such a
// burst must still stop or keep its order.
// While work is expected (two idle workers watch), blocks that queue the next stage from inside a
// block, one or more at a time, all run: a hand-over that counted on a watcher taking it is never
// left waiting for a wake-up that does not come.
TEST(DispatchQueue, StagesQueuedFromBlocksAllRunWhileWorkIsExpected)
{
    auto& pool = DispatchThreadPool::shared();
    for (int width : { 1, 2, 3 }) {
        SCOPED_TRACE(width);
        pool.setWorkExpected(true);
        auto delegate = DispatchQueue::make("stage.delegate");
        auto processing = DispatchQueue::make("stage.processing", DispatchQueueAttribute::Concurrent);
        constexpr int stages = 500;
        std::atomic<int> ran { 0 };
        auto finished = DispatchSemaphore::make();
        for (int i = 0; i < stages; ++i) {
            // What outlives the round (a block still returning) is held by value.
            delegate->async([&ran, processing, finished, width] {
                for (int w = 0; w < width; ++w)
                    processing->async([&ran, finished, width] {
                        if (ran.fetch_add(1) + 1 == stages * width)
                            finished->signal();
                    });
            });
            // Let the stages come one by one, as replies do, as well as in bursts.
            if (i % 2)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        EXPECT_TRUE(finished->wait(timeout));
        EXPECT_EQ(ran.load(), stages * width);
        pool.setWorkExpected(false);
    }
}

TEST(DispatchQueue, SerialBurstKeepsEachProducersOrder)
{
    auto queue = DispatchQueue::make("test.serial.producers");
    constexpr int producers = 4, perProducer = 5000;
    std::vector<std::pair<int, int>> ran; // touched by the queue's blocks only
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i)
                queue->async([&ran, p, i] { ran.emplace_back(p, i); });
        });
    for (auto& t : threads)
        t.join();
    queue->sync([] {});
    ASSERT_EQ(ran.size(), size_t(producers * perProducer));
    std::vector<int> next(producers, 0);
    for (auto [p, i] : ran)
        ASSERT_EQ(i, next[p]++) << "producer " << p;
}

// A serial queue that has run dry after blocks came while it ran keeps its worker a few tens of
// microseconds for the next block, and the pool counts on that worker for tasks queued meanwhile. The hook
// lands work exactly as the watch ends, before the worker looks again:
// - a block on the dry queue: it was queued while the worker still counted as the queue's, so
//   nobody else starts one for it, and it must run with nothing queued later to push it along;
// - also a task elsewhere that this block waits for: the worker must go back to the pool for
//   the task rather than run the block, or the task waits, no other worker woken for it, until an
//   idle worker's periodic look (seconds; a wake-up takes well under one even on a loaded machine).
std::atomic<DispatchQueue*> g_dryQueue { nullptr };
std::atomic<bool> g_dryTask { false };
std::atomic<int> g_lateRan { 0 };
std::atomic<int> g_taskLate { 0 };

TEST(DispatchQueue, WorkQueuedAsTheDryQueueStopsWatchingStillRuns)
{
    auto queue = DispatchQueue::make("test.serial.dry");
    dispatchSetDrainWatchEndedHook([](DispatchQueue& dry) {
        if (g_dryQueue.load() != &dry)
            return;
        g_dryQueue = nullptr; // once per round
        if (!g_dryTask) {
            dry.async([] { g_lateRan.fetch_add(1); });
            return;
        }
        auto task = DispatchSemaphore::make();
        DispatchQueue::global()->async([task] { task->signal(); });
        dry.async([task] {
            if (!task->wait(2)) {
                g_taskLate.fetch_add(1);
                task->wait(hangGuardSeconds);
            }
            g_lateRan.fetch_add(1);
        });
    });
    for (bool task : { false, true })
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(task ? "with a task the block waits for" : "a block alone");
            int before = g_lateRan.load();
            g_dryTask = task;
            g_dryQueue = queue.get();
            // The second block comes while the first runs, as from a producer that keeps queueing:
            // the drain then watches once the queue runs dry.
            auto ran = DispatchSemaphore::make();
            queue->async([queue, ran] { queue->async([ran] { ran->signal(); }); });
            ASSERT_TRUE(ran->wait(timeout));
            for (auto until = std::chrono::steady_clock::now() + hangGuard;
                 g_lateRan.load() == before && std::chrono::steady_clock::now() < until;)
                std::this_thread::yield();
            ASSERT_EQ(g_lateRan.load(), before + 1) << "round " << round << ": the late block never ran";
            ASSERT_EQ(g_taskLate.load(), 0)
                << "round " << round << ": the task waited for an idle worker's look";
        }
    dispatchSetDrainWatchEndedHook(nullptr);
}

TEST(DispatchQueue, SuspendInsideABurstStopsTheBlocksBehindIt)
{
    auto queue = DispatchQueue::make("test.serial.suspend-in-burst");
    std::vector<int> order;
    std::atomic<int> ran { 0 };
    auto group = DispatchGroup::make();
    queue->suspend(); // so that all 1000 are queued before the worker takes any
    for (int i = 0; i < 1000; ++i)
        group->async(queue, [&, i] {
            order.push_back(i);
            ran.fetch_add(1);
            if (i == 499)
                queue->suspend();
        });
    queue->resume();
    for (auto until = std::chrono::steady_clock::now() + hangGuard;
         ran.load() < 500 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(group->wait(0.05));
    EXPECT_EQ(ran.load(), 500);
    queue->resume();
    ASSERT_TRUE(group->wait(timeout));
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(order[i], i);
}

TEST(DispatchQueue, SyncInsideABurstRunsBetweenTheBlocksQueuedBeforeAndAfterIt)
{
    auto queue = DispatchQueue::make("test.serial.sync-in-burst");
    std::vector<int> order;
    queue->suspend();
    for (int i = 0; i < 500; ++i)
        queue->async([&order, i] { order.push_back(i); });
    size_t seenBySync = 0;
    std::thread syncing([&] { queue->sync([&] { seenBySync = order.size(); }); });
    while (queue->enqueuedCount() < 501)
        std::this_thread::yield();
    for (int i = 500; i < 1000; ++i)
        queue->async([&order, i] { order.push_back(i); });
    queue->resume();
    syncing.join();
    queue->sync([] {});
    EXPECT_EQ(seenBySync, 500u);
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(order[i], i);
}

TEST(DispatchQueue, ConcurrentQueueRunsBlocksSideBySide)
{
    // Each block waits for the other to start: that only succeeds when both run at once.
    for (auto queue : { DispatchQueue::make("test.concurrent", DispatchQueueAttribute::Concurrent),
             DispatchQueue::global(DispatchQueuePriority::High), DispatchQueue::global() }) {
        auto a = DispatchSemaphore::make(), b = DispatchSemaphore::make();
        auto group = DispatchGroup::make();
        std::atomic<bool> aSaw { false }, bSaw { false };
        group->async(queue, [&] {
            a->signal();
            aSaw = b->wait(timeout);
        });
        group->async(queue, [&] {
            b->signal();
            bSaw = a->wait(timeout);
        });
        ASSERT_TRUE(group->wait(timeout)) << queue->label();
        EXPECT_TRUE(aSaw && bSaw) << queue->label();
    }
}

TEST(DispatchQueue, SyncRunsOnTheCallerAndReturnsAfterTheBlock)
{
    auto queue = DispatchQueue::make("test.sync");
    int value = 0;
    queue->async([&] { value = 1; });
    queue->sync([&] { value *= 10; });
    EXPECT_EQ(value, 10);
    auto caller = std::this_thread::get_id();
    std::thread::id ranOn;
    queue->sync([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, caller);
}

TEST(DispatchQueue, SyncOntoAnotherQueueFromSerialWorkDoesNotDeadlock)
{
    // Many serial queues' blocks sync onto one busy queue, more of them than the pool has
    // workers; the busy queue's first block only ends once all of them wait. That finishes only
    // if blocked workers are replaced.
    auto target = DispatchQueue::make("test.target");
    const int callers = int(DispatchThreadPool::shared().targetWorkerCount()) * 3;
    auto started = DispatchGroup::make();
    for (int i = 0; i < callers; ++i)
        started->enter();
    std::atomic<bool> allStarted { false };
    target->async([&] { allStarted = started->wait(timeout); });

    std::vector<std::shared_ptr<DispatchQueue>> queues;
    auto done = DispatchGroup::make();
    std::atomic<int> counted { 0 };
    for (int i = 0; i < callers; ++i) {
        queues.push_back(DispatchQueue::make("test.caller"));
        done->async(queues.back(), [&] {
            started->leave();
            target->sync([&] { counted.fetch_add(1); });
        });
    }
    ASSERT_TRUE(done->wait(timeout));
    EXPECT_TRUE(allStarted);
    EXPECT_EQ(counted.load(), callers);
}

TEST(DispatchQueue, NestedSyncAcrossQueuesRuns)
{
    auto a = DispatchQueue::make("test.a"), b = DispatchQueue::make("test.b");
    std::vector<std::string> labels;
    a->sync([&] {
        labels.push_back(DispatchQueue::currentLabel());
        b->sync([&] { labels.push_back(DispatchQueue::currentLabel()); });
        labels.push_back(DispatchQueue::currentLabel());
    });
    EXPECT_EQ(labels, (std::vector<std::string> { "test.a", "test.b", "test.a" }));
}

TEST(DispatchQueue, SyncOntoTheCurrentSerialQueueIsAFault)
{
    auto a = DispatchQueue::make("test.a"), b = DispatchQueue::make("test.b");
    bool threw = false;
    a->sync([&] {
        b->sync([&] {
            try {
                a->sync([] { });
            } catch (const NSException& e) {
                threw = e.name() == NSInternalInconsistencyException;
            }
        });
    });
    EXPECT_TRUE(threw);
    // The queues still work afterwards.
    int ran = 0;
    a->sync([&] { ++ran; });
    b->sync([&] { ++ran; });
    EXPECT_EQ(ran, 2);
    EXPECT_THROW(DispatchQueue::main()->sync([] { }), NSException);
}

TEST(DispatchQueue, ExceptionInSyncReachesTheCallerAndFreesTheQueue)
{
    auto queue = DispatchQueue::make("test.throwing");
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    int ran = 0;
    queue->sync([&] { ran = 1; });
    EXPECT_EQ(ran, 1);
}

TEST(DispatchQueue, BarrierRunsAloneBetweenEarlierAndLaterBlocks)
{
    auto queue = DispatchQueue::make("test.barrier", DispatchQueueAttribute::Concurrent);
    std::atomic<int> active { 0 };
    std::atomic<int> finishedBefore { 0 };
    std::atomic<bool> barrierDone { false };
    std::atomic<bool> violated { false };
    int seenBeforeBarrier = -1;
    auto group = DispatchGroup::make();
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 20; ++i) {
            group->async(queue, [&, round] {
                active.fetch_add(1);
                if (round == 0 && barrierDone)
                    violated = true;
                if (round == 1 && !barrierDone)
                    violated = true;
                std::this_thread::yield();
                if (round == 0)
                    finishedBefore.fetch_add(1);
                active.fetch_sub(1);
            });
        }
        if (round == 0) {
            group->enter();
            queue->barrierAsync([&] {
                if (active.load() != 0)
                    violated = true;
                seenBeforeBarrier = finishedBefore.load();
                std::this_thread::yield();
                if (active.load() != 0)
                    violated = true;
                barrierDone = true;
                group->leave();
            });
        }
    }
    int inSync = -1;
    queue->barrierSync([&] { inSync = active.load(); });
    ASSERT_TRUE(group->wait(timeout));
    EXPECT_FALSE(violated);
    EXPECT_EQ(seenBeforeBarrier, 20);
    EXPECT_EQ(inSync, 0);
}

TEST(DispatchQueue, AfterRunsOnTheQueueNoSoonerThanAsked)
{
    auto queue = DispatchQueue::make("test.after");
    auto done = DispatchSemaphore::make();
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration elapsed {};
    std::string label;
    queue->after(0.05, [&] {
        elapsed = std::chrono::steady_clock::now() - start;
        label = DispatchQueue::currentLabel();
        done->signal();
    });
    ASSERT_TRUE(done->wait(timeout));
    EXPECT_GE(elapsed, std::chrono::milliseconds(50));
    EXPECT_EQ(label, "test.after");
}

TEST(DispatchQueue, AfterKeepsDeadlineOrder)
{
    auto queue = DispatchQueue::make("test.after.order");
    auto group = DispatchGroup::make();
    std::vector<int> order;
    for (int i : { 3, 1, 2, 0 }) {
        group->enter();
        // Wide spacing: the deadlines are taken per call, and a loaded machine may pause between calls.
        queue->after(0.1 * i, [&, i] {
            order.push_back(i);
            group->leave();
        });
    }
    ASSERT_TRUE(group->wait(timeout));
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2, 3 }));
}

TEST(DispatchQueue, SpecificValuesAreReadOnTheCurrentQueue)
{
    static const char key = 0;
    static const char otherKey = 0;
    int mark = 0, otherMark = 0;
    auto a = DispatchQueue::make("test.a"), b = DispatchQueue::make("test.b");
    a->setSpecific(&key, &mark);
    b->setSpecific(&otherKey, &otherMark);
    EXPECT_EQ(a->getSpecific(&key), &mark);
    EXPECT_EQ(DispatchQueue::currentSpecific(&key), nullptr);
    void* onA = nullptr;
    void* onBForKey = &mark;
    void* onBForOther = nullptr;
    a->sync([&] {
        onA = DispatchQueue::currentSpecific(&key);
        b->sync([&] {
            onBForKey = DispatchQueue::currentSpecific(&key);
            onBForOther = dispatch_get_specific(&otherKey);
        });
    });
    EXPECT_EQ(onA, &mark);
    EXPECT_EQ(onBForKey, nullptr);
    EXPECT_EQ(onBForOther, &otherMark);
    a->setSpecific(&key, nullptr);
    EXPECT_EQ(a->getSpecific(&key), nullptr);
}

TEST(DispatchQueue, CurrentLabelNamesTheRunningQueue)
{
    EXPECT_EQ(DispatchQueue::currentLabel(), "main-thread"); // tests run on the main thread
    std::string onThread = "unset";
    std::thread([&] { onThread = DispatchQueue::currentLabel(); }).join();
    EXPECT_EQ(onThread, "");
    struct Case {
        std::shared_ptr<DispatchQueue> queue;
        std::string label;
    };
    for (auto& c : std::vector<Case> { { DispatchQueue::make("app.logging"), "app.logging" },
             { DispatchQueue::global(DispatchQueuePriority::High), "root.high-priority" },
             { DispatchQueue::global(DispatchQueuePriority::Default), "root.default-priority" },
             { DispatchQueue::global(DispatchQueuePriority::Low), "root.low-priority" },
             { DispatchQueue::global(DispatchQueuePriority::Background), "root.background-priority" } }) {
        auto done = DispatchSemaphore::make();
        std::string seen;
        std::shared_ptr<DispatchQueue> current;
        c.queue->async([&] {
            seen = DispatchQueue::currentLabel();
            current = DispatchQueue::current();
            done->signal();
        });
        ASSERT_TRUE(done->wait(timeout));
        EXPECT_EQ(seen, c.label);
        EXPECT_EQ(current, c.queue);
    }
}

TEST(DispatchQueue, ApplyRunsEveryIterationOnce)
{
    for (auto queue : { DispatchQueue::make("test.apply", DispatchQueueAttribute::Concurrent),
             DispatchQueue::make("test.apply.serial") }) {
        std::vector<std::atomic<int>> hits(1000);
        queue->apply(hits.size(), [&](size_t i) { hits[i].fetch_add(1); });
        for (auto& h : hits)
            ASSERT_EQ(h.load(), 1) << queue->label();
    }
    DispatchQueue::global()->apply(0, [](size_t) { FAIL(); });
}

// A time of NaN means now wherever the layer takes seconds: the block runs, the timer fires, the
// wait returns (a NaN compares false with everything, so it must not fall into "for ever").
TEST(DispatchQueue, NaNAndTinyTimesMeanNow)
{
    constexpr double bound = 10; // generous: each comes within milliseconds
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto queue = DispatchQueue::make("test.nan");
    for (double seconds : { nan, -nan, -1.0, 0.0, 1e-12, 1e-300 }) {
        SCOPED_TRACE(seconds);
        auto ran = DispatchSemaphore::make();
        queue->after(seconds, [ran] { ran->signal(); });
        EXPECT_TRUE(ran->wait(bound)) << "after";
        auto timer = DispatchSource::makeTimer(queue);
        timer->setTimer(seconds, DISPATCH_TIME_FOREVER, 0);
        auto fired = DispatchSemaphore::make();
        timer->setEventHandler([fired] { fired->signal(); });
        timer->resume();
        EXPECT_TRUE(fired->wait(bound)) << "a timer started then";
        timer->cancel();
    }
    // Waits with a NaN timeout give up at once, as with no time left.
    auto gaveUp = std::make_shared<std::atomic<int>>(0);
    auto semaphore = DispatchSemaphore::make();
    auto group = DispatchGroup::make();
    group->enter();
    auto done = DispatchSemaphore::make();
    std::thread([=] {
        *gaveUp += !semaphore->wait(nan);
        *gaveUp += !group->wait(nan);
        done->signal();
    }).detach();
    EXPECT_TRUE(done->wait(bound)) << "a wait with a NaN timeout hung";
    EXPECT_EQ(gaveUp->load(), 2);
    group->leave();
    semaphore->signal();
}

// A repeating timer whose interval is below the clock's tick fires on without holding back the
// one timer thread: a block queued for later elsewhere still runs while the timer is active.
TEST(DispatchSourceTimer, AnIntervalBelowATickHoldsBackNoOtherTimer)
{
    for (double interval : { 1e-10, 4e-10, 1e-300 }) {
        SCOPED_TRACE(interval);
        auto timer = DispatchSource::makeTimer(DispatchQueue::make("test.tiny.timer"));
        std::atomic<unsigned long> firings { 0 };
        timer->setTimer(0, interval, 0);
        timer->setEventHandler([&, t = timer.get()] { firings += t->data(); });
        timer->resume();
        auto later = DispatchSemaphore::make();
        DispatchQueue::make("test.tiny.other")->after(0.05, [later] { later->signal(); });
        bool ran = later->wait(10); // generous: due in 50 ms
        auto cancelled = DispatchSemaphore::make();
        timer->setCancelHandler([cancelled] { cancelled->signal(); });
        timer->cancel();
        ASSERT_TRUE(cancelled->wait(timeout));
        EXPECT_TRUE(ran) << "the other timer waited for this one";
        EXPECT_GT(firings.load(), 1u);
    }
}

// apply waits only for the iterations it started: where its helpers cannot start (queued inside
// the queue's own barrier, or behind a barrier queued after the block that calls it), the calling
// thread runs every iteration itself and returns.
TEST(DispatchQueue, ApplyWhereItsHelpersCannotStartRunsOnTheCaller)
{
    struct Case {
        const char* name;
        bool insideBarrier;
    };
    for (auto c : { Case { "inside the queue's barrier", true },
             Case { "a barrier queued behind the caller", false } }) {
        SCOPED_TRACE(c.name);
        auto queue = DispatchQueue::make("test.apply.barrier", DispatchQueueAttribute::Concurrent);
        auto started = DispatchSemaphore::make(), barrierQueued = DispatchSemaphore::make(),
             done = DispatchSemaphore::make();
        auto hits = std::make_shared<std::vector<std::atomic<int>>>(64);
        auto outer = [=] {
            started->signal();
            if (!c.insideBarrier)
                barrierQueued->wait(DISPATCH_TIME_FOREVER);
            queue->apply(hits->size(), [hits](size_t i) { (*hits)[i].fetch_add(1); });
            done->signal();
        };
        if (c.insideBarrier) {
            queue->barrierAsync(outer);
        } else {
            queue->async(outer);
            ASSERT_TRUE(started->wait(timeout));
            queue->barrierAsync([] {});
            barrierQueued->signal();
        }
        ASSERT_TRUE(done->wait(10)) << "apply hung"; // generous: it takes microseconds
        for (auto& hit : *hits)
            EXPECT_EQ(hit.load(), 1);
        auto fenced = DispatchSemaphore::make();
        queue->barrierAsync([fenced] { fenced->signal(); });
        ASSERT_TRUE(fenced->wait(timeout)); // the helpers that found nothing have left
    }
}

TEST(DispatchQueue, SuspendedQueueStartsNothingUntilResumed)
{
    auto queue = DispatchQueue::make("test.suspend");
    queue->suspend();
    std::atomic<int> ran { 0 };
    auto group = DispatchGroup::make();
    group->async(queue, [&] { ran.fetch_add(1); });
    EXPECT_FALSE(group->wait(0.05));
    EXPECT_EQ(ran.load(), 0);
    queue->resume();
    ASSERT_TRUE(group->wait(timeout));
    EXPECT_EQ(ran.load(), 1);
    EXPECT_THROW(queue->resume(), NSException);
}

// The answer is kept per thread; a thread that forks is the child's main thread.
TEST(DispatchQueue, MainThreadAnswerFollowsFork)
{
    EXPECT_TRUE(dispatchIsMainThread());
    int childStatus = -1;
    ChildErrors errors;
    std::thread worker([&] {
        EXPECT_FALSE(dispatchIsMainThread());
        pid_t child = ::fork();
        if (child == 0) {
            errors.redirectInChild();
            ::_exit(dispatchIsMainThread() ? 0 : 1);
        }
        ::waitpid(child, &childStatus, 0);
        EXPECT_FALSE(dispatchIsMainThread());
    });
    worker.join();
    EXPECT_NO_CHILD_SANITIZER_REPORT(errors);
    ASSERT_TRUE(WIFEXITED(childStatus));
    EXPECT_EQ(WEXITSTATUS(childStatus), 0);
}

TEST(DispatchQueue, MainQueueRunsWhenTheMainThreadDrainsIt)
{
    std::vector<int> order;
    DispatchQueue::main()->async([&] { order.push_back(1); });
    dispatch_async(dispatch_get_main_queue(), [&] {
        order.push_back(2);
        EXPECT_EQ(DispatchQueue::currentLabel(), "main-thread");
    });
    EXPECT_TRUE(DispatchQueue::mainQueueHasWork());
    EXPECT_TRUE(DispatchQueue::drainMainQueue());
    EXPECT_FALSE(DispatchQueue::drainMainQueue());
    EXPECT_EQ(order, (std::vector<int> { 1, 2 }));

    // A background sync onto the main queue runs once the main thread drains.
    std::atomic<bool> synced { false };
    std::thread worker([&] {
        DispatchQueue::main()->sync([&] { EXPECT_TRUE(dispatchIsMainThread()); });
        synced = true;
    });
    auto deadline = std::chrono::steady_clock::now() + hangGuard;
    while (!synced && std::chrono::steady_clock::now() < deadline)
        DispatchQueue::drainMainQueue();
    worker.join();
    EXPECT_TRUE(synced);
}

TEST(DispatchGroup, NotifyRunsAfterEveryMemberAndWaitTimesOut)
{
    auto group = DispatchGroup::make();
    auto queue = DispatchQueue::make("test.group", DispatchQueueAttribute::Concurrent);
    std::atomic<int> members { 0 };
    auto notified = DispatchSemaphore::make();
    int seenByNotify = -1;
    group->enter(); // held open until the members have been queued
    for (int i = 0; i < 50; ++i)
        group->async(queue, [&] { members.fetch_add(1); });
    group->notify(DispatchQueue::make("test.notify"), [&] {
        seenByNotify = members.load();
        notified->signal();
    });
    EXPECT_FALSE(notified->wait(0.02));
    EXPECT_FALSE(group->wait(0.01));
    group->leave();
    ASSERT_TRUE(notified->wait(timeout));
    EXPECT_EQ(seenByNotify, 50);
    EXPECT_TRUE(group->wait(0));
    EXPECT_THROW(group->leave(), NSException);
}

TEST(DispatchSemaphore, WaitTimesOutAndSignalWakesAWaiter)
{
    auto semaphore = DispatchSemaphore::make(1);
    EXPECT_TRUE(semaphore->wait(0));
    EXPECT_FALSE(semaphore->wait(0));
    EXPECT_FALSE(semaphore->wait(0.02));
    EXPECT_FALSE(semaphore->signal()); // nobody waits
    EXPECT_TRUE(semaphore->wait(0));

    std::atomic<bool> woke { false };
    std::thread waiter([&] { woke = semaphore->wait(timeout); });
    // Until the waiter is parked a signal only stores the unit: take it back and try again,
    // unless the waiter arrived in between and took the stored unit itself.
    while (!semaphore->signal()) {
        if (!semaphore->wait(0))
            break;
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(DispatchOnce, RunsOnceAcrossRacingThreads)
{
    static DispatchOnce token;
    std::atomic<int> runs { 0 };
    auto group = DispatchGroup::make();
    for (int i = 0; i < 16; ++i)
        group->async(DispatchQueue::global(), [&] { dispatch_once(token, [&] { runs.fetch_add(1); }); });
    ASSERT_TRUE(group->wait(timeout));
    EXPECT_EQ(runs.load(), 1);
}

// Holds a lock on a thread of its own, outside the pool, until released: a plain lock must be
// unlocked by the thread that took it.
class LockHolder {
public:
    void start(std::function<void()> lock, std::function<void()> unlock)
    {
        auto taken = DispatchSemaphore::make();
        _thread = std::thread([=, this] {
            lock();
            taken->signal();
            _release->wait(DISPATCH_TIME_FOREVER);
            unlock();
        });
        taken->wait(DISPATCH_TIME_FOREVER);
    }
    void release() { _release->signal(); }
    ~LockHolder()
    {
        if (_thread.joinable()) {
            _release->signal();
            _thread.join();
        }
    }

private:
    std::shared_ptr<DispatchSemaphore> _release = DispatchSemaphore::make();
    std::thread _thread;
};

// More workers wait than the pool has running workers; the block that ends their wait is queued
// behind them. Every kind of wait the platform offers counts as blocked (conditions, condition
// locks, locks held elsewhere, reads of a pipe), so the pool starts workers until that block runs.
TEST(DispatchThreadPool, WaitsOnConditionsAndConditionLocksLetTheWorkThatEndsThemRun)
{
    struct Kind {
        const char* name;
        std::function<void()> wait; // on a worker
        std::function<void()> release; // by the block queued behind the waiters
        std::function<void()> reset;
    };
    auto plainLock = NSLock::make();
    auto recursiveLock = NSRecursiveLock::make();
    auto lockedCondition = NSCondition::make();
    std::unique_ptr<LockHolder> holder;
    auto holdElsewhere = [&](NSLocking& lock) {
        holder = std::make_unique<LockHolder>();
        holder->start([&lock] { lock.lock(); }, [&lock] { lock.unlock(); });
    };
    // One pipe per waiter, each read whole by one waiter: the release writes a byte into each
    // and closes it, which also ends a read that opened late.
    char folderPattern[] = "/tmp/tarvo-pipes-XXXXXX";
    ASSERT_NE(::mkdtemp(folderPattern), nullptr);
    const std::string pipes = folderPattern;
    constexpr size_t pipeCount = 1024;
    std::atomic<size_t> nextPipe { 0 }, pipesUsed { 0 };
    auto pipePath = [&](size_t i) { return pipes + "/" + std::to_string(i); };
    auto readPipe = [&](const std::function<std::string(const std::string&)>& read) {
        size_t i = nextPipe.fetch_add(1);
        EXPECT_EQ(read(pipePath(i)), "x");
    };
    auto writePipes = [&] {
        for (size_t i = 0; i < pipesUsed; ++i) {
            int fd = ::open(pipePath(i).c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                EXPECT_EQ(::write(fd, "x", 1), 1);
                ::close(fd);
            }
        }
    };
    auto makePipes = [&](size_t count) {
        for (size_t i = 0; i < pipesUsed; ++i)
            ::unlink(pipePath(i).c_str());
        nextPipe = 0;
        pipesUsed = std::min(count, pipeCount);
        for (size_t i = 0; i < pipesUsed; ++i)
            ASSERT_EQ(::mkfifo(pipePath(i).c_str(), 0600), 0);
    };
    auto condition = NSCondition::make();
    bool open = false;
    auto conditionLock = NSConditionLock::make(0);
    auto farDate = [] { return Date::now().dateByAddingTimeInterval(timeout); };
    const Kind kinds[] = {
        { "condition wait",
            [&] {
                std::lock_guard lock(*condition);
                while (!open)
                    condition->wait();
            },
            [&] {
                std::lock_guard lock(*condition);
                open = true;
                condition->broadcast();
            },
            [&] { open = false; } },
        { "condition wait until a date",
            [&] {
                std::lock_guard lock(*condition);
                while (!open && condition->waitUntilDate(farDate())) { }
            },
            [&] {
                std::lock_guard lock(*condition);
                open = true;
                condition->broadcast();
            },
            [&] { open = false; } },
        { "condition lock when condition",
            [&] {
                conditionLock->lockWhenCondition(1);
                conditionLock->unlockWithCondition(1);
            },
            [&] {
                conditionLock->lock();
                conditionLock->unlockWithCondition(1);
            },
            [&] {
                conditionLock->lock();
                conditionLock->unlockWithCondition(0);
            } },
        { "condition lock when condition before a date",
            [&] {
                if (conditionLock->lockWhenConditionBeforeDate(1, farDate()))
                    conditionLock->unlockWithCondition(1);
            },
            [&] {
                conditionLock->lock();
                conditionLock->unlockWithCondition(1);
            },
            [&] {
                conditionLock->lock();
                conditionLock->unlockWithCondition(0);
            } },
        { "condition lock held elsewhere",
            [&] {
                conditionLock->lock();
                conditionLock->unlock();
            },
            [&] { conditionLock->unlock(); }, // the lock taken by the test below, handed back here
            [] {} },
        { "lock held elsewhere",
            [&] {
                plainLock->lock();
                plainLock->unlock();
            },
            [&] { holder->release(); }, [&] { holdElsewhere(*plainLock); } },
        { "lock held elsewhere, waited for until a date",
            [&] {
                if (plainLock->lockBeforeDate(farDate()))
                    plainLock->unlock();
            },
            [&] { holder->release(); }, [&] { holdElsewhere(*plainLock); } },
        { "recursive lock held elsewhere",
            [&] {
                recursiveLock->lock();
                recursiveLock->unlock();
            },
            [&] { holder->release(); }, [&] { holdElsewhere(*recursiveLock); } },
        { "recursive lock held elsewhere, waited for until a date",
            [&] {
                if (recursiveLock->lockBeforeDate(farDate()))
                    recursiveLock->unlock();
            },
            [&] { holder->release(); }, [&] { holdElsewhere(*recursiveLock); } },
        { "condition's lock held elsewhere",
            [&] {
                lockedCondition->lock();
                lockedCondition->unlock();
            },
            [&] { holder->release(); }, [&] { holdElsewhere(*lockedCondition); } },
        { "reading a pipe's contents",
            [&] {
                readPipe([](const std::string& path) {
                    auto data = dataWithContentsOfFile(path);
                    return data ? data->toString() : std::string("<failed>");
                });
            },
            writePipes, [] {} },
        { "reading a pipe as a stream",
            [&] {
                readPipe([](const std::string& path) {
                    auto stream = NSInputStream::inputStreamWithFileAtPath(path);
                    stream->open();
                    std::string read;
                    uint8_t buffer[16];
                    for (long got; (got = stream->read(buffer, sizeof buffer)) > 0;)
                        read.append(reinterpret_cast<char*>(buffer), size_t(got));
                    return read;
                });
            },
            writePipes, [] {} },
    };
    auto& pool = DispatchThreadPool::shared();
    for (auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        kind.reset();
        if (std::string(kind.name) == "condition lock held elsewhere")
            conditionLock->lock();
        // Every worker there is, and as many again as the pool keeps running, wait.
        size_t waiters = pool.workerCount() + pool.targetWorkerCount() + 1;
        makePipes(waiters);
        auto group = DispatchGroup::make();
        for (size_t i = 0; i < waiters; ++i)
            group->async(DispatchQueue::global(), kind.wait);
        std::atomic<bool> released { false };
        group->async(DispatchQueue::global(), [&] {
            kind.release();
            released = true;
        });
        bool finished = group->wait(timeout);
        EXPECT_TRUE(finished) << "the block that ends the waits never ran";
        if (!released)
            kind.release(); // so that the pool is not left starved for the tests after this one
        ASSERT_TRUE(finished || group->wait(timeout));
        holder.reset();
        if (HasFailure())
            break;
    }
    makePipes(0);
    ::rmdir(pipes.c_str());
}

// A sync that can only deadlock is reported, whichever queue and whichever kind of block the
// thread is inside: plain syncs onto a serial queue it runs, any sync onto a concurrent queue
// whose barrier it runs, barrier syncs onto a concurrent queue it runs a block of.
TEST(DispatchQueue, SyncThatCanOnlyDeadlockIsAFaultOnEveryKindOfQueue)
{
    struct Case {
        const char* name;
        DispatchQueueAttribute attribute;
        bool outerBarrier;
        bool innerBarrier;
    };
    const Case cases[] = {
        { "serial, sync inside a block", DispatchQueueAttribute::Serial, false, false },
        { "concurrent, sync inside a barrier", DispatchQueueAttribute::Concurrent, true, false },
        { "concurrent, barrier sync inside a barrier", DispatchQueueAttribute::Concurrent, true, true },
        { "concurrent, barrier sync inside a block", DispatchQueueAttribute::Concurrent, false, true },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = DispatchQueue::make("test.deadlock", c.attribute);
        std::atomic<int> outcome { 0 }; // 1: reported, 2: the inner block ran
        auto done = DispatchSemaphore::make();
        auto outer = [&] {
            try {
                auto inner = [&] { outcome = 2; };
                if (c.innerBarrier)
                    queue->barrierSync(inner);
                else
                    queue->sync(inner);
            } catch (const NSException& e) {
                if (e.name() == NSInternalInconsistencyException)
                    outcome = 1;
            }
            done->signal();
        };
        if (c.outerBarrier)
            queue->barrierAsync(outer);
        else
            queue->async(outer);
        ASSERT_TRUE(done->wait(timeout)) << "the sync hung";
        EXPECT_EQ(outcome.load(), 1);
    }
    // A plain sync inside a plain block of a concurrent queue is no deadlock: it runs.
    auto concurrent = DispatchQueue::make("test.nested", DispatchQueueAttribute::Concurrent);
    bool ran = false;
    concurrent->sync([&] { concurrent->sync([&] { ran = true; }); });
    EXPECT_TRUE(ran);
}

} // namespace
