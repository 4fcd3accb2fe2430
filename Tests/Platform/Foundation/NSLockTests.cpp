/*
 * Exercises the four lock classes with real threads: mutual exclusion, failed tries and deadlines,
 * recursive ownership, handing over by condition, and waiting for a signal. Variables shared
 * between threads are plain ones guarded by the lock under test, and threads are joined before
 * their results are read. Short deadlines of 0.02 seconds are meant to run out, while long or
 * distant ones are meant to be met.
 */
#include "Platform/Foundation/NSCondition.h"
#include "Platform/Foundation/NSConditionLock.h"
#include "Platform/Foundation/NSLock.h"
#include "Platform/Foundation/NSRecursiveLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The deadline counts from the moment of the call, so it is made right where the wait begins.
Date inAWhile(double seconds) { return Date::now().dateByAddingTimeInterval(seconds); }

// Needs only lock() and unlock(), which is what std::lock_guard calls, so one check serves all
// four classes.
template <typename Lock>
void expectMutualExclusion(Lock& lock)
{
    long counter = 0; // unguarded on purpose: only the lock keeps the increments whole
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                std::lock_guard guard(lock);
                ++counter;
            }
        });
    for (auto& thread : threads)
        thread.join();
    // 4 threads × 2,000 rounds. An increment lost to a race would leave the count lower.
    EXPECT_EQ(counter, 8000);
}

TEST(NSLock, ExcludesOtherThreads)
{
    NSLock plain;
    expectMutualExclusion(plain);
    NSRecursiveLock recursive;
    expectMutualExclusion(recursive);
    NSConditionLock conditionLock;
    expectMutualExclusion(conditionLock);
    NSCondition condition;
    expectMutualExclusion(condition);
}

TEST(NSLock, TryLockAndDeadlinesWhileAnotherThreadHoldsIt)
{
    auto lock = NSLock::make();
    lock->setName("connectionsLock");
    EXPECT_EQ(lock->name(), "connectionsLock");
    // Held until the other thread has been joined, so all three of its attempts meet a taken lock.
    lock->lock();
    std::thread other([&] {
        EXPECT_FALSE(lock->tryLock());
        EXPECT_FALSE(lock->lockBeforeDate(inAWhile(0.02)));
        EXPECT_FALSE(lock->lockBeforeDate(Date::distantPast()));
    });
    other.join();
    lock->unlock();
    std::thread later([&] {
        EXPECT_TRUE(lock->lockBeforeDate(Date::distantFuture()));
        lock->unlock();
    });
    later.join();
}

TEST(NSRecursiveLock, OwnerMayLockAgainAndOthersWaitForTheLastUnlock)
{
    NSRecursiveLock lock;
    lock.lock();
    ASSERT_TRUE(lock.tryLock());
    ASSERT_TRUE(lock.lockBeforeDate(inAWhile(1)));
    // Tries from a new thread, because the owner itself would succeed again. A lock it gets is
    // released at once, so asking changes nothing.
    auto othersTry = [&] {
        bool got = false;
        std::thread other([&] {
            got = lock.tryLock();
            if (got)
                lock.unlock();
        });
        other.join();
        return got;
    };
    // Three acquisitions were made, so after these two unlocks one is still held.
    lock.unlock();
    lock.unlock();
    EXPECT_FALSE(othersTry());
    lock.unlock();
    EXPECT_TRUE(othersTry());
}

TEST(NSConditionLock, HandsWorkBackAndForthByCondition)
{
    enum { Empty = 0, Full = 1 };
    // Starting at Empty makes the producer go first; the consumer waits for Full, so back() never
    // meets an empty slot.
    NSConditionLock lock(Empty);
    std::vector<int> slot;
    std::vector<int> consumed;
    std::thread consumer([&] {
        for (int i = 0; i < 100; ++i) {
            lock.lockWhenCondition(Full);
            consumed.push_back(slot.back());
            slot.clear();
            lock.unlockWithCondition(Empty);
        }
    });
    for (int i = 0; i < 100; ++i) {
        lock.lockWhenCondition(Empty);
        slot.push_back(i);
        lock.unlockWithCondition(Full);
    }
    consumer.join();
    ASSERT_EQ(consumed.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(consumed[i], i);
    EXPECT_EQ(lock.condition(), Empty);
}

TEST(NSConditionLock, TryAndDeadlineVariants)
{
    auto lock = NSConditionLock::make(3);
    // The lock is free here, but its condition is 3, so asking for 4 fails.
    EXPECT_FALSE(lock->tryLockWhenCondition(4));
    EXPECT_FALSE(lock->lockWhenConditionBeforeDate(4, inAWhile(0.02)));
    EXPECT_TRUE(lock->tryLockWhenCondition(3));
    EXPECT_FALSE(lock->tryLock());
    EXPECT_FALSE(lock->lockBeforeDate(inAWhile(0.02)));
    // Unlocked by another thread than the one that locked it.
    std::thread other([&] { lock->unlockWithCondition(4); });
    other.join();
    EXPECT_TRUE(lock->lockWhenConditionBeforeDate(4, Date::distantFuture()));
    lock->unlock();
    EXPECT_TRUE(lock->tryLock());
    lock->unlock();
}

TEST(NSCondition, WaitersSeeThePredicateAfterASignal)
{
    NSCondition condition;
    bool ready = false;
    int woken = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            condition.lock();
            // Tested in a loop since a wait may wake without cause, and a thread that arrives
            // after the broadcast must not wait at all.
            while (!ready)
                condition.wait();
            ++woken;
            condition.unlock();
        });
    // Setting the flag under the lock keeps the broadcast from falling between a waiter's test and
    // its wait.
    condition.lock();
    ready = true;
    condition.broadcast();
    condition.unlock();
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken, 3);
}

TEST(NSCondition, WaitUntilDateTimesOutWithoutASignal)
{
    NSCondition condition;
    condition.lock();
    EXPECT_FALSE(condition.waitUntilDate(inAWhile(0.02)));
    EXPECT_FALSE(condition.waitUntilDate(Date::distantPast()));
    condition.unlock();

    bool ready = false;
    std::thread signaller([&] {
        condition.lock();
        ready = true;
        condition.signal();
        condition.unlock();
    });
    // If the signaller ran first, ready is already true and no wait happens. The 30 seconds turn a
    // lost signal into a failure instead of a hang.
    condition.lock();
    bool signalled = true;
    while (!ready && signalled)
        signalled = condition.waitUntilDate(inAWhile(30));
    condition.unlock();
    signaller.join();
    EXPECT_TRUE(ready);
}

} // namespace
