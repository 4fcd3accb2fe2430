/*
 * Checks how operations and their queues behave, from a single start on the test thread up to
 * dependencies across queues. Tests that need a certain moment hold an operation or completion
 * block at a semaphore, look at the queue's state, then let it go. A shared recorder turns
 * key-value notifications into strings such as "isFinished=1", so the order of state changes can
 * be compared as a list. Results written on worker threads are guarded by a mutex or atomics, or
 * read after a wait has ended the work. Work for the main queue needs the test thread to run the
 * main loop, since that is the thread it runs on.
 */
#include "Platform/Dispatch/DispatchSemaphore.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/RunLoop/NSOperation.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSThread.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Limits semaphore waits and main-loop runs; the waitUntilFinished and
// waitUntilAllOperationsAreFinished calls below take no limit.
constexpr double timeout = hangGuardSeconds;

// Carries no state: it is just the object the observations are registered under.
struct Observer : Object { };

// Records the KVO notifications an operation sends, in order.
struct Recorder {
    // The observation block holds a raw this, so a Recorder must outlive the changes of the
    // operations it watches.
    std::shared_ptr<Observer> observer = std::make_shared<Observer>();
    // Notifications arrive on whichever thread changes the operation, while the test thread reads
    // the list.
    std::mutex mutex;
    std::vector<std::string> events;

    void watch(const std::shared_ptr<NSOperation>& operation)
    {
        for (const char* key : { "isExecuting", "isFinished", "isCancelled" })
            operation->addObserver(observer, key, NSKeyValueObservingOptionNew,
                [this](const std::string& key, Object&, const KeyValueChange& change) {
                    std::lock_guard lock(mutex);
                    // The entry does not say which operation changed: with several watched by one
                    // recorder, entries can be counted but not told apart.
                    events.push_back(key + "=" + (change.newValue.boolValue() ? "1" : "0"));
                });
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard lock(mutex);
        return events;
    }
};

TEST(NSOperation, StartRunsMainAndAnnouncesStateChanges)
{
    // Made without a block because the block added next refers to the operation itself, which must
    // exist first.
    auto operation = NSBlockOperation::make(nullptr);
    bool ran = false, executingInside = false;
    operation->addExecutionBlock([&] {
        ran = true;
        executingInside = operation->isExecuting();
    });
    bool completed = false;
    // Stores what isFinished says inside the completion block, so completed becomes true only if
    // the state changed before that block ran.
    operation->setCompletionBlock([&] { completed = operation->isFinished(); });
    Recorder recorder;
    recorder.watch(operation);
    EXPECT_TRUE(operation->isReady());
    // Started directly, without a queue, main and the completion block run before start returns;
    // the plain bools can therefore be read on the next line.
    operation->start();
    EXPECT_TRUE(ran && executingInside && completed);
    EXPECT_TRUE(operation->isFinished());
    EXPECT_FALSE(operation->isExecuting());
    EXPECT_EQ(operation->valueForKey("isFinished"), Value(true));
    EXPECT_EQ(operation->valueForKey("isExecuting"), Value(false));
    // Executing must drop before finished is announced, and each change is sent once.
    EXPECT_EQ(recorder.snapshot(), (std::vector<std::string> { "isExecuting=1", "isExecuting=0", "isFinished=1" }));
    EXPECT_THROW(operation->start(), NSException);
}

TEST(NSOperation, CancelledOperationFinishesWithoutRunning)
{
    bool ran = false;
    auto operation = NSBlockOperation::make([&] { ran = true; });
    Recorder recorder;
    recorder.watch(operation);
    operation->cancel();
    EXPECT_TRUE(operation->isCancelled());
    EXPECT_EQ(operation->valueForKey("isCancelled"), Value(true));
    // Cancelling alone does not finish the operation; start moves it to finished, skipping the
    // block and both isExecuting changes.
    operation->start();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(operation->isFinished());
    EXPECT_EQ(recorder.snapshot(), (std::vector<std::string> { "isCancelled=1", "isFinished=1" }));
}

TEST(NSOperationQueue, DependenciesOrderOperationsAcrossQueues)
{
    auto first = NSOperationQueue::make(), second = NSOperationQueue::make();
    std::mutex mutex;
    std::vector<std::string> order;
    auto record = [&](std::string what) {
        // The label is copied because the parameter is gone by the time the block runs; the mutex
        // is needed since b and c may run at once.
        return NSBlockOperation::make([&, what] {
            std::lock_guard lock(mutex);
            order.push_back(what);
        });
    };
    auto a = record("a"), b = record("b"), c = record("c"), d = record("d");
    // d after b and c, b and c after a; added dependents first, across two queues.
    d->addDependency(b);
    d->addDependency(c);
    b->addDependency(a);
    c->addDependency(a);
    EXPECT_FALSE(d->isReady());
    EXPECT_EQ(d->dependencies().size(), 2u);
    second->addOperation(d);
    // The false means not to wait for them: a is not queued yet, so waiting here would never end.
    first->addOperations({ c, b }, false);
    second->addOperation(a);
    // This wait covers b and c, the next one a and d; after both, order can be read without the
    // mutex.
    first->waitUntilAllOperationsAreFinished();
    second->waitUntilAllOperationsAreFinished();
    ASSERT_EQ(order.size(), 4u);
    // The order of b and c is left open, so only the two ends are checked.
    EXPECT_EQ(order.front(), "a");
    EXPECT_EQ(order.back(), "d");
    EXPECT_EQ(first->operationCount(), 0u);
    EXPECT_THROW(first->addOperation(d), NSException); // finished
    EXPECT_THROW(a->addDependency(a), NSException);
}

TEST(NSOperationQueue, MaxConcurrencyIsReachedButNotExceeded)
{
    auto queue = NSOperationQueue::make();
    queue->setMaxConcurrentOperationCount(3);
    queue->setName("TRSessionOperationQueue");
    EXPECT_EQ(queue->name(), "TRSessionOperationQueue");
    std::atomic<int> running { 0 }, peak { 0 };
    auto threeRunning = DispatchSemaphore::make();
    // Holds the operations that got a slot, so that the number running at once can build up to the
    // limit.
    auto release = DispatchSemaphore::make();
    std::atomic<bool> sawCurrentQueue { true };
    for (int i = 0; i < 12; ++i) {
        queue->addOperationWithBlock([&] {
            if (NSOperationQueue::currentQueue() != queue)
                sawCurrentQueue = false;
            int now = running.fetch_add(1) + 1;
            int seen = peak.load();
            // Raises peak to now unless it is already as high. A failed exchange reloads seen:
            // with now 2 and peak just raised to 3 by another thread, seen becomes 3 and the loop
            // ends.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) { }
            if (now == 3)
                threeRunning->signal();
            release->wait(timeout);
            running.fetch_sub(1);
        });
    }
    ASSERT_TRUE(threeRunning->wait(timeout));
    // Operations that are running count as well: 3 held at the semaphore and 9 waiting make 12.
    EXPECT_EQ(queue->operationCount(), 12u);
    // One signal for each operation, including the nine that have not reached their wait yet.
    for (int i = 0; i < 12; ++i)
        release->signal();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(peak.load(), 3);
    EXPECT_TRUE(sawCurrentQueue);
    EXPECT_EQ(NSOperationQueue::currentQueue(), nullptr);
}

TEST(NSOperationQueue, SerialQueueRunsInOrderAndSuspensionHoldsStarts)
{
    auto queue = NSOperationQueue::make();
    queue->setMaxConcurrentOperationCount(1);
    // Suspended before anything is added, so all 20 are waiting when the queue starts and the
    // count below is exact.
    queue->setSuspended(true);
    // Needs no lock: the queue runs one block at a time, and the test reads it after the wait.
    std::vector<int> order;
    for (int i = 0; i < 20; ++i)
        queue->addOperationWithBlock([&order, i] { order.push_back(i); });
    EXPECT_TRUE(queue->isSuspended());
    EXPECT_EQ(queue->operationCount(), 20u);
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[i], i);
}

// A waiting operation that the end of another makes startable runs on the thread that just
// became free, so a burst on a one-wide queue wakes one worker, not one per operation; a queue
// suspended meanwhile hands nothing over.
TEST(NSOperationQueue, ABurstRunsOnTheThreadThatFinishedTheOperationBefore)
{
    auto queue = NSOperationQueue::make();
    queue->setMaxConcurrentOperationCount(1);
    queue->setSuspended(true);
    std::mutex lock;
    std::vector<std::pair<int, std::thread::id>> ran;
    for (int i = 0; i < 20; ++i)
        queue->addOperationWithBlock([&, i] {
            EXPECT_EQ(NSOperationQueue::currentQueue(), queue);
            std::lock_guard guard(lock);
            ran.push_back({ i, std::this_thread::get_id() });
            // The tenth block suspends the queue from inside, just before its thread would take
            // the next operation.
            if (i == 9)
                queue->setSuspended(true);
        });
    queue->setSuspended(false);
    // Takes the lock because the main loop evaluates this while a worker may be appending.
    auto tenRan = [&] {
        std::lock_guard guard(lock);
        return ran.size() >= 10;
    };
    ASSERT_TRUE(NSRunLoop::main()->runUntil(tenRan, timeout));
    // Suspended inside the tenth: the eleventh waits, on no thread.
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return queue->operationCount() == 10; }, timeout));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(ran.size(), 10u);
    }
    // The remaining ten may start on a different thread, so the checks below compare 1 to 9 with
    // 0, and 11 to 19 with 10, but never the two groups with each other.
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    ASSERT_EQ(ran.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ran[i].first, i);
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(ran[i].second, ran[0].second) << i;
    for (int i = 11; i < 20; ++i)
        EXPECT_EQ(ran[i].second, ran[10].second) << i;
    EXPECT_EQ(NSOperationQueue::currentQueue(), nullptr);
}

TEST(NSOperationQueue, CancelAllFinishesWaitingOperationsWithoutRunningThem)
{
    auto queue = NSOperationQueue::make();
    queue->setMaxConcurrentOperationCount(1);
    auto started = DispatchSemaphore::make(), release = DispatchSemaphore::make();
    // Takes the only slot, so the five operations added below have to wait. It is not watched,
    // which keeps its changes out of the recorder's counts.
    queue->addOperationWithBlock([&] {
        started->signal();
        release->wait(timeout);
    });
    std::atomic<int> ran { 0 };
    std::vector<std::shared_ptr<NSOperation>> waiting;
    Recorder recorder;
    for (int i = 0; i < 5; ++i) {
        waiting.push_back(NSBlockOperation::make([&] { ran.fetch_add(1); }));
        recorder.watch(waiting.back());
        queue->addOperation(waiting.back());
    }
    ASSERT_TRUE(started->wait(timeout));
    // Must come before the release: once the slot is free, an operation not yet cancelled could
    // run.
    queue->cancelAllOperations();
    release->signal();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 0);
    for (auto& operation : waiting)
        EXPECT_TRUE(operation->isCancelled() && operation->isFinished());
    auto events = recorder.snapshot();
    // Cancelled operations still announce that they finished, once each, which is what lets the
    // wait above end.
    EXPECT_EQ(std::count(events.begin(), events.end(), "isFinished=1"), 5);
    EXPECT_EQ(std::count(events.begin(), events.end(), "isExecuting=1"), 0);
}

// An operation that finishes later, on another thread, as network operations do.
class LaterOperation final : public NSOperation {
public:
    bool isAsynchronous() const override { return true; }
    bool isExecuting() const override { return _executing; }
    bool isFinished() const override { return _finishedFlag; }
    // Replaces the base start entirely, so this class has to keep its own flags and send the
    // change notifications itself.
    void start() override
    {
        willChangeValueForKey("isExecuting");
        _executing = true;
        didChangeValueForKey("isExecuting");
        // The detached thread holds a shared pointer, so the operation lives until finishNow
        // returns; it must therefore be owned by a shared_ptr.
        auto self = std::static_pointer_cast<LaterOperation>(shared_from_this());
        std::thread([self] { self->finishNow(); }).detach();
    }
    void finishNow()
    {
        // Both changes are opened before either flag moves and closed with isExecuting first,
        // which gives the order the test below expects.
        willChangeValueForKey("isExecuting");
        willChangeValueForKey("isFinished");
        _executing = false;
        _finishedFlag = true;
        didChangeValueForKey("isExecuting");
        didChangeValueForKey("isFinished");
    }

private:
    // Written on the detached thread while the queue and other blocks may read them.
    std::atomic<bool> _executing { false }, _finishedFlag { false };
};

TEST(NSOperationQueue, AsynchronousOperationHoldsItsSlotUntilItAnnouncesFinished)
{
    auto queue = NSOperationQueue::make();
    queue->setMaxConcurrentOperationCount(1);
    auto later = std::make_shared<LaterOperation>();
    Recorder recorder;
    recorder.watch(later);
    std::atomic<bool> laterFinishedFirst { false };
    // With one slot, this block can see later finished only if the queue kept the slot after start
    // had returned.
    auto after = NSBlockOperation::make([&] { laterFinishedFirst = later->isFinished(); });
    queue->addOperation(later);
    queue->addOperation(after);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(laterFinishedFirst);
    EXPECT_EQ(recorder.snapshot(), (std::vector<std::string> { "isExecuting=1", "isExecuting=0", "isFinished=1" }));
}

TEST(NSOperationQueue, MainQueueRunsOperationsOnTheMainThread)
{
    auto main = NSOperationQueue::mainQueue();
    EXPECT_EQ(main->maxConcurrentOperationCount(), 1);
    std::vector<int> order;
    std::atomic<bool> onMain { true };
    // Adds the blocks through the BlockQueue base, so the order and thread checks cover calls made
    // through that interface.
    BlockQueue& asBlockQueue = *main;
    for (int i = 0; i < 5; ++i)
        asBlockQueue.addOperationWithBlock([&, i] {
            // Once false it stays false, so a single block on a wrong thread fails the test.
            onMain = onMain && NSThread::isMainThread();
            order.push_back(i);
        });
    // The blocks run on this very thread, so it has to run the loop rather than block; order needs
    // no lock for the same reason.
    EXPECT_TRUE(NSRunLoop::main()->runUntil([&] { return order.size() == 5; }, timeout));
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2, 3, 4 }));
    EXPECT_TRUE(onMain);
    main->addOperationWithBlock([&] { order.push_back(5); });
    main->waitUntilAllOperationsAreFinished(); // pumps the main loop
    EXPECT_EQ(order.size(), 6u);
}

TEST(NSOperation, WaitUntilFinishedReturnsAfterTheCompletionBlock)
{
    auto queue = NSOperationQueue::make();
    std::atomic<bool> completed { false };
    auto operation = NSBlockOperation::make([] { });
    operation->setCompletionBlock([&] { completed = true; });
    queue->addOperation(operation);
    operation->waitUntilFinished();
    EXPECT_TRUE(completed);
    EXPECT_FALSE(operation->completionBlock()); // dropped once run
}

// A dependent waits for its dependency's completion block, not only for its main: while that
// block runs the dependent is not ready, and nothing that schedules the queue meanwhile (another
// operation added, on the same queue or another) starts it.
TEST(NSOperationQueue, DependentStartsOnlyAfterItsDependencysCompletionBlock)
{
    for (bool sameQueue : { true, false }) {
        SCOPED_TRACE(sameQueue ? "same queue" : "another queue");
        auto queue = NSOperationQueue::make();
        // In the first round both names stand for one queue; in the second the dependent waits on
        // a queue of its own.
        auto otherQueue = sameQueue ? queue : NSOperationQueue::make();
        auto completionEntered = DispatchSemaphore::make();
        auto letCompletionEnd = DispatchSemaphore::make();
        std::atomic<bool> completionEnded { false };
        std::atomic<int> seenByDependent { -1 }; // 1 when the dependent saw the completion ended
        auto dependency = NSBlockOperation::make([] {});
        dependency->setCompletionBlock([&] {
            completionEntered->signal();
            // Keeps the completion block running until the test has made its checks; the
            // dependency's main is already over by then.
            EXPECT_TRUE(letCompletionEnd->wait(timeout));
            completionEnded = true;
        });
        auto dependent = NSBlockOperation::make([&] { seenByDependent = completionEnded ? 1 : 0; });
        dependent->addDependency(dependency);
        otherQueue->addOperation(dependent);
        queue->addOperation(dependency);
        ASSERT_TRUE(completionEntered->wait(timeout));
        EXPECT_FALSE(dependent->isReady());
        // Both queues look for ready operations again while the completion block still runs.
        auto nudge = NSBlockOperation::make([] {});
        otherQueue->addOperation(nudge);
        // Once the nudge has finished, otherQueue has looked for work again and passed over the
        // dependent.
        nudge->waitUntilFinished();
        queue->addOperationWithBlock([] {});
        EXPECT_FALSE(dependent->isReady());
        letCompletionEnd->signal();
        dependent->waitUntilFinished();
        // Would be 0 if the dependent had started while the completion block was held, and -1 if
        // it had not run at all.
        EXPECT_EQ(seenByDependent.load(), 1);
    }
}

} // namespace
