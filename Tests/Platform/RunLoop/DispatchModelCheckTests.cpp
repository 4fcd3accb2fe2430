// Seeded programs of dispatch and operation-queue work, run from several threads at once and held
// against a plain model of what each primitive promises:
// - a serial queue runs its blocks one at a time, in the order they were queued; a concurrent
//   queue runs a barrier alone, after everything queued before it and before everything after it;
// - a serial queue suspended by one of its own blocks starts nothing more until it is resumed;
// - a block queued onto a serial queue just as its worker, having run it dry, stops watching for
//   more (a hook lands blocks there) runs like any other, with nothing queued later to push it;
// - every block, `after`, `apply` iteration, group notification, timer firing and operation runs
//   exactly once (a timer's handlers all before its cancel handler), `once` blocks once per token;
// - blocking waits of every kind on pool workers (semaphores and groups, with and without a
//   timeout, sync, conditions and condition locks, with and without a date, locks and recursive
//   locks held elsewhere, operations, sleeps, reads of a pipe), more of them than the pool has
//   workers, never starve the work that ends them (queued behind them); the kinds take turns, so
//   each comes in the first seeds;
// - an operation starts after every dependency has finished, completion block included, and a
//   queue runs no more operations at once than its limit.
// Progress is part of the model: a program that does not end within the hang guard is a failure.
// TARVO_DISPATCH_MODEL_SEEDS sets how many seeds run (a few dozen by default).
#include "Platform/Dispatch/DispatchGroup.h"
#include "Platform/Dispatch/DispatchOnce.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchSemaphore.h"
#include "Platform/Dispatch/DispatchSource.h"
#include "Platform/Dispatch/DispatchThreadPool.h"
#include "Platform/Foundation/NSCondition.h"
#include "Platform/Foundation/NSConditionLock.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSLock.h"
#include "Platform/Foundation/NSRecursiveLock.h"
#include "Platform/RunLoop/NSOperation.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Platform/RunLoop/NSThread.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double timeout = hangGuardSeconds;
using SteadyClock = std::chrono::steady_clock;

// What went wrong, gathered from every thread and reported by the test's own.
struct Faults {
    std::mutex mutex;
    std::vector<std::string> list;
    void add(std::string what)
    {
        std::lock_guard lock(mutex);
        if (list.size() < 20)
            list.push_back(std::move(what));
    }
};

// A queue under watch. Async blocks get tickets in the order they are queued (taken together with
// the queueing, under `queueing`), so the model knows the queue's order.
struct Tracked {
    enum State : int { Queued, Started, Ended };
    static constexpr size_t maxTickets = 4096;

    std::shared_ptr<DispatchQueue> queue;
    bool serial { true };
    Faults* faults { nullptr };
    std::mutex queueing;
    size_t nextTicket { 0 };
    std::array<std::atomic<int>, maxTickets> state {};
    std::array<std::atomic<int>, maxTickets> runs {};
    std::array<std::atomic<bool>, maxTickets> isBarrier {};
    std::atomic<int> running { 0 };
    std::atomic<bool> barrierRunning { false };
    // Set by a block that suspended its own queue, cleared just before the resume: no block
    // queued after it may start meanwhile.
    std::mutex suspension; // one suspension at a time
    std::atomic<bool> suspended { false };
    std::atomic<long> suspendedAfter { -1 };

    std::string name() const { return queue->label(); }

    void enter(long ticket, bool barrier)
    {
        if (suspended && ticket > suspendedAfter)
            faults->add(
                name() + ": block " + std::to_string(ticket) + " started while the queue was suspended");
        int before = running.fetch_add(1);
        if ((serial || barrier) && before != 0)
            faults->add(
                name() + (barrier ? ": a barrier ran beside other blocks" : ": two blocks ran at once"));
        if (!serial && !barrier && barrierRunning)
            faults->add(name() + ": a block ran beside a barrier");
        if (barrier && !serial)
            barrierRunning = true;
        if (ticket < 0)
            return;
        runs[ticket].fetch_add(1);
        state[ticket] = Started;
        // The queue's order: what came before has ended (all of it on a serial queue or for a
        // barrier, earlier barriers for a plain block); nothing after a barrier or serial block
        // has started.
        bool alone = serial || barrier;
        for (long t = 0; t < ticket; ++t)
            if ((alone || isBarrier[t]) && state[t] != Ended) {
                faults->add(name() + ": block " + std::to_string(ticket) + " started before block "
                    + std::to_string(t) + " queued ahead of it ended");
                break;
            }
        if (alone) {
            long queued = long(std::min(nextTicketNow(), maxTickets));
            for (long t = ticket + 1; t < queued; ++t)
                if (state[t] != Queued) {
                    faults->add(name() + ": block " + std::to_string(t) + " started before block "
                        + std::to_string(ticket) + " queued ahead of it");
                    break;
                }
        }
    }
    void leave(long ticket, bool barrier)
    {
        if (ticket >= 0)
            state[ticket] = Ended;
        if (barrier && !serial)
            barrierRunning = false;
        running.fetch_sub(1);
    }
    size_t nextTicketNow()
    {
        std::lock_guard lock(ticketMutex);
        return publishedTickets;
    }

    // Queues a tracked async block (a barrier on a concurrent queue when asked); its ticket.
    long async(bool barrier, std::function<void(long)> work)
    {
        std::lock_guard lock(queueing);
        return asyncLocked(barrier, std::move(work));
    }
    long asyncLocked(bool barrier, std::function<void(long)> work)
    {
        long ticket = long(nextTicket++);
        if (ticket >= long(maxTickets)) {
            faults->add("the program queued more blocks than the model follows");
            return -1;
        }
        isBarrier[ticket] = barrier && !serial;
        {
            std::lock_guard lock(ticketMutex);
            publishedTickets = nextTicket;
        }
        auto block = [this, ticket, barrier, work = std::move(work)] {
            enter(ticket, barrier);
            if (work)
                work(ticket);
            leave(ticket, barrier);
        };
        if (barrier)
            queue->barrierAsync(block);
        else
            queue->async(block);
        return ticket;
    }
    void sync(bool barrier, const std::function<void()>& work)
    {
        auto block = [&] {
            enter(-1, barrier);
            if (work)
                work();
            leave(-1, barrier);
        };
        if (barrier)
            queue->barrierSync(block);
        else
            queue->sync(block);
    }

    std::mutex ticketMutex;
    size_t publishedTickets { 0 };
};

struct Program {
    Faults faults;
    std::vector<std::unique_ptr<Tracked>> queues;
    std::array<DispatchOnce, 2> onceTokens;
    std::array<std::atomic<int>, 2> onceRuns {};
    // Work that ends after the client that started it: waited for before the checks.
    std::shared_ptr<DispatchGroup> outstanding = DispatchGroup::make();
    std::vector<std::shared_ptr<NSOperationQueue>> operationQueues;
};

// The program whose serial queues the drain hook queues late blocks onto; cleared (under the
// mutex) before the program's end is checked, so no hook touches a program that has gone.
std::mutex g_hookMutex;
Program* g_hookProgram = nullptr;
unsigned g_hookCalls = 0;
int g_hookBlocks = 0;

void queueLateBlock(DispatchQueue& dry)
{
    std::lock_guard lock(g_hookMutex);
    Program* program = g_hookProgram;
    // Every third watch's end and a bounded number a program: each late block runs the queue dry
    // again.
    if (!program || ++g_hookCalls % 3 != 0 || g_hookBlocks >= 200)
        return;
    for (auto& tracked : program->queues) {
        if (tracked->queue.get() != &dry)
            continue;
        ++g_hookBlocks;
        auto outstanding = program->outstanding;
        outstanding->enter();
        tracked->async(false, [outstanding](long) { outstanding->leave(); });
        return;
    }
}

bool waited(Program& program, bool ok, const std::string& what)
{
    if (!ok)
        program.faults.add("no progress: " + what + " did not end within the hang guard");
    return ok;
}

// The blocking waits, each released by a block queued behind its waiters.
enum class WaitKind {
    Semaphore,
    SemaphoreWithTimeout,
    Group,
    GroupWithTimeout,
    SyncOnSuspended,
    Condition,
    ConditionUntilDate,
    ConditionLock,
    ConditionLockBeforeDate,
    Operation,
    Lock,
    LockBeforeDate,
    RecursiveLock,
    Sleep,
    PipeRead,
    Count
};

const char* waitName(WaitKind kind)
{
    static const char* names[] = { "semaphore", "semaphore with a timeout", "group", "group with a timeout",
        "sync", "condition", "condition until a date", "condition lock", "condition lock before a date",
        "operation", "lock held elsewhere", "lock held elsewhere before a date",
        "recursive lock held elsewhere", "sleep", "read of a pipe" };
    static_assert(std::size(names) == size_t(WaitKind::Count));
    return names[int(kind)];
}

// The kinds take turns across the seeds, so each comes early in every run.
std::atomic<unsigned> g_nextWaitKind { 0 };

void blockingBurst(Program& program, std::mt19937& random, Tracked& serialQueue)
{
    auto kind = WaitKind(g_nextWaitKind.fetch_add(1) % unsigned(WaitKind::Count));
    auto& pool = DispatchThreadPool::shared();
    // More waiters than the pool has workers: a wait it does not count leaves none for the block
    // that ends the waits. Bounded, as each burst leaves that many idle workers for a while.
    size_t waiters
        = std::min<size_t>(std::max(pool.workerCount(), pool.targetWorkerCount()) + 1, 256) + random() % 3;
    auto semaphore = DispatchSemaphore::make();
    auto group = DispatchGroup::make();
    auto condition = NSCondition::make();
    auto open = std::make_shared<std::atomic<bool>>(false);
    auto conditionLock = NSConditionLock::make(0);
    auto operation = NSBlockOperation::make([] {});
    auto operationQueue = NSOperationQueue::make();
    auto lock = NSLock::make();
    auto recursiveLock = NSRecursiveLock::make();
    auto farDate = [] { return Date::now().dateByAddingTimeInterval(timeout); };
    auto* faults = &program.faults;
    // A plain lock is unlocked by the thread that took it: a thread outside the pool holds it
    // until the block behind the waiters lets it go.
    auto letGo = DispatchSemaphore::make();
    std::thread holder;
    if (kind == WaitKind::Lock || kind == WaitKind::LockBeforeDate || kind == WaitKind::RecursiveLock) {
        auto taken = DispatchSemaphore::make();
        holder = std::thread([=] {
            NSLocking& held
                = kind == WaitKind::RecursiveLock ? static_cast<NSLocking&>(*recursiveLock) : *lock;
            held.lock();
            taken->signal();
            letGo->wait();
            held.unlock();
        });
        taken->wait();
    }
    // One pipe per waiter, each read by one waiter; the block behind them writes a byte into each.
    std::string pipes;
    auto nextPipe = std::make_shared<std::atomic<size_t>>(0);
    if (kind == WaitKind::PipeRead) {
        char pattern[] = "/tmp/tarvo-model-pipes-XXXXXX";
        if (!::mkdtemp(pattern)) {
            faults->add("no folder for pipes");
            return;
        }
        pipes = pattern;
        for (size_t i = 0; i < waiters; ++i)
            ::mkfifo((pipes + "/" + std::to_string(i)).c_str(), 0600);
    }
    std::unique_lock<std::mutex> suspension;
    if (kind == WaitKind::SyncOnSuspended) {
        suspension = std::unique_lock(serialQueue.suspension);
        serialQueue.queue->suspend();
    }
    if (kind == WaitKind::Group || kind == WaitKind::GroupWithTimeout)
        group->enter();
    auto done = DispatchGroup::make();
    auto* queue = &serialQueue;
    for (size_t i = 0; i < waiters; ++i) {
        done->async(DispatchQueue::global(), [=] {
            switch (kind) {
            case WaitKind::Semaphore:
                semaphore->wait();
                break;
            case WaitKind::SemaphoreWithTimeout:
                if (!semaphore->wait(timeout))
                    faults->add("a semaphore wait timed out");
                break;
            case WaitKind::Group:
                group->wait();
                break;
            case WaitKind::GroupWithTimeout:
                if (!group->wait(timeout))
                    faults->add("a group wait timed out");
                break;
            case WaitKind::SyncOnSuspended:
                queue->sync(false, nullptr);
                break;
            case WaitKind::Condition: {
                std::lock_guard held(*condition);
                while (!*open)
                    condition->wait();
                break;
            }
            case WaitKind::ConditionUntilDate: {
                std::lock_guard held(*condition);
                while (!*open && condition->waitUntilDate(farDate())) { }
                break;
            }
            case WaitKind::ConditionLock:
                conditionLock->lockWhenCondition(1);
                conditionLock->unlockWithCondition(1);
                break;
            case WaitKind::ConditionLockBeforeDate:
                if (conditionLock->lockWhenConditionBeforeDate(1, farDate()))
                    conditionLock->unlockWithCondition(1);
                break;
            case WaitKind::Operation:
                operation->waitUntilFinished();
                break;
            case WaitKind::Lock:
                lock->lock();
                lock->unlock();
                break;
            case WaitKind::LockBeforeDate:
                if (lock->lockBeforeDate(farDate()))
                    lock->unlock();
                break;
            case WaitKind::RecursiveLock:
                recursiveLock->lock();
                recursiveLock->unlock();
                break;
            case WaitKind::Sleep:
                // Long beside starting workers one after another for every sleeper: the block
                // behind the sleepers runs meanwhile.
                NSThread::sleepForTimeInterval(0.5);
                if (!*open)
                    faults->add("the block behind sleeping workers waited for their sleeps");
                break;
            case WaitKind::PipeRead: {
                auto read = dataWithContentsOfFile(pipes + "/" + std::to_string(nextPipe->fetch_add(1)));
                if (!read || read->toString() != "x")
                    faults->add("a read of a pipe got what was not written");
                break;
            }
            case WaitKind::Count:
                break;
            }
        });
    }
    DispatchQueue::global()->async([=] {
        switch (kind) {
        case WaitKind::Semaphore:
        case WaitKind::SemaphoreWithTimeout:
            for (size_t i = 0; i < waiters; ++i)
                semaphore->signal();
            break;
        case WaitKind::Group:
        case WaitKind::GroupWithTimeout:
            group->leave();
            break;
        case WaitKind::SyncOnSuspended:
            queue->queue->resume();
            break;
        case WaitKind::Condition:
        case WaitKind::ConditionUntilDate: {
            std::lock_guard held(*condition);
            *open = true;
            condition->broadcast();
            break;
        }
        case WaitKind::ConditionLock:
        case WaitKind::ConditionLockBeforeDate:
            conditionLock->lock();
            conditionLock->unlockWithCondition(1);
            break;
        case WaitKind::Operation:
            operationQueue->addOperation(operation);
            break;
        case WaitKind::Lock:
        case WaitKind::LockBeforeDate:
        case WaitKind::RecursiveLock:
            letGo->signal();
            break;
        case WaitKind::Sleep:
            *open = true;
            break;
        case WaitKind::PipeRead:
            // Every reader's block was taken before this one: each pipe's reader comes.
            for (size_t i = 0; i < waiters; ++i) {
                int fd = ::open((pipes + "/" + std::to_string(i)).c_str(), O_WRONLY | O_CLOEXEC);
                if (fd >= 0) {
                    if (::write(fd, "x", 1) != 1)
                        faults->add("a write into a pipe failed");
                    ::close(fd);
                }
            }
            break;
        case WaitKind::Count:
            break;
        }
    });
    bool ended = waited(program, done->wait(timeout),
        std::string(waitName(kind)) + " waits on " + std::to_string(waiters) + " workers");
    if (holder.joinable()) {
        letGo->signal(); // lets the holder go when the waits did not end
        holder.join();
    }
    if (!pipes.empty() && ended) {
        for (size_t i = 0; i < waiters; ++i)
            ::unlink((pipes + "/" + std::to_string(i)).c_str());
        ::rmdir(pipes.c_str());
    }
}

// A burst of blocks on a serial queue, one of which suspends the queue; the client resumes it once
// that block has run. Nothing queued after the suspending block may start in between.
void suspensionBurst(Program& program, std::mt19937& random, Tracked& tracked)
{
    std::lock_guard suspension(tracked.suspension);
    size_t length = 2 + random() % 30, suspender = random() % length;
    auto suspendedNow = DispatchSemaphore::make();
    {
        std::lock_guard lock(tracked.queueing);
        for (size_t i = 0; i < length; ++i) {
            if (i != suspender) {
                tracked.asyncLocked(false, nullptr);
                continue;
            }
            tracked.asyncLocked(false, [&tracked, suspendedNow](long ticket) {
                tracked.queue->suspend();
                tracked.suspendedAfter = ticket;
                tracked.suspended = true;
                suspendedNow->signal();
            });
        }
    }
    if (!waited(program, suspendedNow->wait(timeout), "the suspending block"))
        return;
    // Let whatever would wrongly start have its chance.
    for (int i = 0; i < 50; ++i)
        std::this_thread::yield();
    tracked.suspended = false;
    tracked.queue->resume();
}

void groupRound(Program& program, std::mt19937& random)
{
    auto group = DispatchGroup::make();
    size_t members = 1 + random() % 8;
    auto ended = std::make_shared<std::atomic<size_t>>(0);
    for (size_t i = 0; i < members; ++i) {
        auto& tracked = *program.queues[random() % program.queues.size()];
        group->enter();
        tracked.async(false, [group, ended](long) {
            ended->fetch_add(1);
            group->leave();
        });
    }
    auto notified = DispatchSemaphore::make();
    auto& notifyQueue = *program.queues[random() % program.queues.size()];
    auto* faults = &program.faults;
    group->notify(notifyQueue.queue, [=] {
        if (*ended != members)
            faults->add("a group's notification ran before all its members had");
        notified->signal();
    });
    if (random() % 2)
        waited(program, group->wait(timeout), "a group wait");
    waited(program, notified->wait(timeout), "a group's notification");
}

void afterRound(Program& program, std::mt19937& random)
{
    auto& tracked = *program.queues[random() % program.queues.size()];
    double delay = double(random() % 3000) / 1e6;
    auto queuedAt = SteadyClock::now();
    auto* faults = &program.faults;
    auto outstanding = program.outstanding;
    outstanding->enter();
    tracked.queue->after(delay, [=] {
        if (SteadyClock::now() - queuedAt < std::chrono::duration<double>(delay))
            faults->add("an after block ran sooner than asked");
        outstanding->leave();
    });
}

void applyRound(Program& program, std::mt19937& random)
{
    auto& tracked = *program.queues[random() % program.queues.size()];
    size_t iterations = random() % 200;
    std::vector<std::atomic<int>> hits(iterations);
    std::mutex orderMutex;
    std::vector<size_t> order;
    tracked.queue->apply(iterations, [&](size_t i) {
        hits[i].fetch_add(1);
        std::lock_guard lock(orderMutex);
        order.push_back(i);
    });
    for (size_t i = 0; i < iterations; ++i)
        if (hits[i] != 1) {
            program.faults.add(
                tracked.name() + ": an apply iteration ran " + std::to_string(hits[i]) + " times");
            break;
        }
    if (tracked.serial && !std::is_sorted(order.begin(), order.end()))
        program.faults.add(tracked.name() + ": apply on a serial queue ran out of order");
}

void timerRound(Program& program, std::mt19937& random)
{
    auto& tracked = *program.queues[random() % program.queues.size()];
    auto timer = DispatchSource::makeTimer(tracked.queue);
    int wanted = 1 + int(random() % 3);
    struct State {
        std::atomic<int> fired { 0 };
        std::atomic<int> cancels { 0 };
        std::atomic<bool> afterCancel { false };
    };
    auto state = std::make_shared<State>();
    auto cancelled = DispatchSemaphore::make();
    auto* faults = &program.faults;
    auto* queue = &tracked;
    std::weak_ptr<DispatchSource> weak = timer;
    timer->setTimer(double(random() % 2000) / 1e6, double(200 + random() % 1000) / 1e6);
    timer->setEventHandler([=] {
        queue->enter(-1, false);
        if (state->cancels > 0)
            faults->add("a timer's handler ran after its cancel handler");
        if (state->fired.fetch_add(1) + 1 == wanted)
            if (auto source = weak.lock())
                source->cancel();
        queue->leave(-1, false);
    });
    timer->setCancelHandler([=] {
        state->cancels.fetch_add(1);
        cancelled->signal();
    });
    timer->resume();
    if (!waited(program, cancelled->wait(timeout), "a timer's cancel handler"))
        return;
    // Behind the cancel handler on its queue: anything that would still come has come.
    tracked.sync(true, nullptr);
    if (state->cancels != 1 || state->fired != wanted)
        program.faults.add("a timer fired " + std::to_string(state->fired) + " times for "
            + std::to_string(wanted) + ", its cancel handler ran " + std::to_string(state->cancels)
            + " times");
}

// A random graph of operations over one or two operation queues with random limits. Each checks at
// its start that its dependencies' completion blocks have ended, and each queue counts what runs.
void operationRound(Program& program, std::mt19937& random)
{
    struct Node {
        std::shared_ptr<NSBlockOperation> operation;
        std::vector<size_t> dependencies;
        std::atomic<int> runs { 0 };
        std::atomic<int> completions { 0 };
        std::atomic<bool> completed { false };
    };
    struct QueueState {
        std::shared_ptr<NSOperationQueue> queue;
        long limit;
        std::atomic<long> running { 0 };
    };
    size_t count = 2 + random() % 10;
    auto nodes = std::make_shared<std::vector<Node>>(count);
    auto queues = std::make_shared<std::vector<QueueState>>(1 + random() % 2);
    for (auto& q : *queues) {
        q.queue = program.operationQueues[random() % program.operationQueues.size()];
        q.limit = q.queue->maxConcurrentOperationCount();
    }
    auto* faults = &program.faults;
    std::vector<size_t> placement(count);
    for (size_t i = 0; i < count; ++i) {
        auto& node = (*nodes)[i];
        placement[i] = random() % queues->size();
        for (size_t j = 0; j < i; ++j)
            if (random() % 3 == 0)
                node.dependencies.push_back(j);
        size_t at = placement[i];
        node.operation = NSBlockOperation::make([nodes, queues, faults, i, at] {
            auto& self = (*nodes)[i];
            auto& q = (*queues)[at];
            long now = q.running.fetch_add(1) + 1;
            // Queues may be shared by two rounds: only a limit of one is checked, by this round.
            if (q.limit == 1 && now > 1)
                faults->add("an operation queue of width 1 ran two of a round's operations at once");
            for (size_t d : self.dependencies)
                if (!(*nodes)[d].completed)
                    faults->add("operation " + std::to_string(i)
                        + " started before the completion block of operation " + std::to_string(d)
                        + " it depends on had ended");
            self.runs.fetch_add(1);
            q.running.fetch_sub(1);
        });
        node.operation->setCompletionBlock([nodes, i] {
            auto& self = (*nodes)[i];
            self.completions.fetch_add(1);
            if (i % 2)
                std::this_thread::yield(); // a completion block that takes a while
            self.completed = true;
        });
        for (size_t d : node.dependencies)
            node.operation->addDependency((*nodes)[d].operation);
    }
    // Added in a random order, one by one or together.
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    for (size_t i : order)
        (*queues)[placement[i]].queue->addOperation((*nodes)[i].operation);
    auto finished = DispatchGroup::make();
    finished->async(DispatchQueue::global(), [nodes] {
        for (auto& node : *nodes)
            node.operation->waitUntilFinished();
    });
    if (!waited(program, finished->wait(timeout), "an operation graph"))
        return;
    for (size_t i = 0; i < count; ++i) {
        auto& node = (*nodes)[i];
        if (node.runs != 1 || node.completions != 1)
            program.faults.add("operation " + std::to_string(i) + " ran " + std::to_string(node.runs)
                + " times, its completion block " + std::to_string(node.completions) + " times");
    }
}

// A burst of blocking waits runs while no other client's step does: work of theirs ending meanwhile
// would hand its worker to the block that ends the waits, and hide a wait the pool does not count.
std::shared_mutex g_burstGate;

void clientStep(Program& program, std::mt19937& random)
{
    auto& tracked = *program.queues[random() % program.queues.size()];
    unsigned step = unsigned(random() % 14);
    std::shared_lock<std::shared_mutex> shared(g_burstGate, std::defer_lock);
    std::unique_lock<std::shared_mutex> alone(g_burstGate, std::defer_lock);
    if (step == 9)
        alone.lock();
    else
        shared.lock();
    switch (step) {
    case 0:
    case 1: { // a run of async blocks, some of them barriers
        size_t n = 1 + random() % 20;
        for (size_t i = 0; i < n; ++i)
            tracked.async(random() % 6 == 0, nullptr);
        break;
    }
    case 2:
        tracked.sync(!tracked.serial && random() % 3 == 0, nullptr);
        break;
    case 3: { // a block that queues onto another queue and syncs onto a later one
        size_t from = random() % (program.queues.size() - 1);
        auto& source = *program.queues[from];
        auto& other = *program.queues[random() % program.queues.size()];
        // Syncs go from a queue to one after it only, as a program that cannot deadlock does.
        auto& later = *program.queues[from + 1 + random() % (program.queues.size() - from - 1)];
        auto outstanding = program.outstanding;
        outstanding->enter();
        source.async(false, [&other, &later, outstanding](long) {
            other.async(false, nullptr);
            later.sync(false, nullptr);
            outstanding->leave();
        });
        break;
    }
    case 4:
        groupRound(program, random);
        break;
    case 5: { // a hand-over through a semaphore
        auto semaphore = DispatchSemaphore::make();
        tracked.async(false, [semaphore](long) { semaphore->signal(); });
        waited(program, semaphore->wait(timeout), "a semaphore hand-over");
        break;
    }
    case 6:
        afterRound(program, random);
        break;
    case 7:
        applyRound(program, random);
        break;
    case 8: {
        auto& serial = *program.queues[random() % 2]; // the first two are serial
        suspensionBurst(program, random, serial);
        break;
    }
    case 9:
        blockingBurst(program, random, *program.queues[random() % 2]);
        break;
    case 10: {
        size_t token = random() % program.onceTokens.size();
        dispatch_once(program.onceTokens[token], [&] { program.onceRuns[token].fetch_add(1); });
        break;
    }
    case 11:
        timerRound(program, random);
        break;
    case 12:
        operationRound(program, random);
        break;
    case 13: { // blocks one at a time onto a serial queue, each after the last has run and a pause
        // drawn around how long its drained worker watches for more
        auto& serial = *program.queues[random() % 2];
        size_t n = 1 + random() % 20;
        for (size_t i = 0; i < n; ++i) {
            auto pause = std::chrono::nanoseconds(random() % 60000);
            for (auto until = SteadyClock::now() + pause; SteadyClock::now() < until;) { }
            auto ran = DispatchSemaphore::make();
            serial.async(false, [ran](long) { ran->signal(); });
            if (!waited(program, ran->wait(timeout), "a block queued after a pause"))
                break;
        }
        break;
    }
    }
}

void runProgram(unsigned seed)
{
    Program program;
    auto label = [seed](const char* kind, int i) {
        return "model." + std::to_string(seed) + "." + kind + std::to_string(i);
    };
    for (int i = 0; i < 4; ++i) {
        auto tracked = std::make_unique<Tracked>();
        tracked->serial = i < 2;
        tracked->queue = DispatchQueue::make(label(tracked->serial ? "serial" : "concurrent", i),
            tracked->serial ? DispatchQueueAttribute::Serial : DispatchQueueAttribute::Concurrent);
        tracked->faults = &program.faults;
        program.queues.push_back(std::move(tracked));
    }
    std::mt19937 setup(seed);
    for (long limit : { 1L, 2L, NSOperationQueueDefaultMaxConcurrentOperationCount }) {
        auto queue = NSOperationQueue::make();
        queue->setMaxConcurrentOperationCount(limit);
        program.operationQueues.push_back(queue);
    }
    {
        std::lock_guard lock(g_hookMutex);
        g_hookProgram = &program;
        g_hookBlocks = 0;
    }
    dispatchSetDrainWatchEndedHook(queueLateBlock);
    int clients = 2 + int(setup() % 3);
    constexpr int steps = 14;
    std::vector<std::atomic<int>> at(clients);
    auto clientsDone = DispatchSemaphore::make();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            std::mt19937 random(seed * 7919u + unsigned(c));
            for (int step = 0; step < steps; ++step) {
                at[c] = step;
                clientStep(program, random);
            }
            at[c] = steps;
            clientsDone->signal();
        });
    }
    for (int c = 0; c < clients; ++c) {
        if (!clientsDone->wait(timeout)) {
            // Threads still blocked reference this frame: report and leave at once.
            std::string where;
            for (int i = 0; i < clients; ++i)
                where += " client " + std::to_string(i) + " at step " + std::to_string(at[i].load()) + ";";
            std::fprintf(stderr, "seed %u: the program made no progress within the hang guard:%s\n", seed,
                where.c_str());
            std::fflush(stderr);
            ::_exit(1);
        }
    }
    for (auto& thread : threads)
        thread.join();
    {
        std::lock_guard lock(g_hookMutex);
        g_hookProgram = nullptr;
    }
    if (!program.outstanding->wait(timeout)) {
        std::fprintf(stderr, "seed %u: after blocks or nested work never ended\n", seed);
        std::fflush(stderr);
        ::_exit(1);
    }
    // Everything queued has run once the queues take a barrier.
    for (auto& tracked : program.queues)
        tracked->sync(true, nullptr);
    for (auto& tracked : program.queues) {
        for (size_t t = 0; t < tracked->nextTicket; ++t)
            if (tracked->runs[t] != 1) {
                program.faults.add(tracked->name() + ": block " + std::to_string(t) + " ran "
                    + std::to_string(tracked->runs[t]) + " times");
                break;
            }
    }
    for (size_t token = 0; token < program.onceRuns.size(); ++token)
        if (program.onceRuns[token] > 1)
            program.faults.add("a once block ran " + std::to_string(program.onceRuns[token]) + " times");
    for (auto& fault : program.faults.list)
        ADD_FAILURE() << "seed " << seed << ": " << fault;
}

TEST(DispatchModel, SeededProgramsFromSeveralThreadsFollowTheModel)
{
    unsigned seeds = 24;
    if (const char* env = std::getenv("TARVO_DISPATCH_MODEL_SEEDS"))
        seeds = unsigned(std::max(1, std::atoi(env)));
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        runProgram(seed);
        if (HasFailure())
            break;
    }
    dispatchSetDrainWatchEndedHook(nullptr);
}

} // namespace
