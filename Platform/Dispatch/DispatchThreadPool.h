// DispatchThreadPool: the one pool of worker threads under every serial and concurrent queue.
// It keeps about one running worker per core and starts another when a worker blocks in one of
// our waits (sync, group and semaphore waits, operation waits, a run loop run on a worker,
// conditions and condition locks), so that work queued behind a blocked worker still runs:
// blocking never deadlocks the pool.
// Workers are detached and the pool is never destroyed, so blocks still queued at exit are safe.
#pragma once

#include "Platform/Foundation/BlockingWait.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

class DispatchThreadPool final : private BlockingWaitListener {
public:
    // Task priorities, highest first; the global queues' priorities map onto these.
    static constexpr int priorityCount = 4;

    static DispatchThreadPool& shared();

    void submit(int priority, std::function<void()> task);

    // Is the calling thread one of the pool's workers?
    static bool isWorkerThread();

    size_t workerCount();
    // Whether tasks wait for a worker (a hint, read without the lock).
    bool hasWaitingTasks() const { return _queuedTasks.load(std::memory_order_relaxed) > 0; }
    size_t targetWorkerCount() const { return _target; }
    // A thread that is about to hand over work it waits on elsewhere (the loading thread, while
    // replies are in flight) says so: a worker out of work then watches longer before it sleeps,
    // and a second one watches too, so neither the hand-over nor a next stage queued by the
    // worker that took it wakes anybody. Meant for one such thread; the last call holds.
    void setWorkExpected(bool expected) { _workExpected.store(expected, std::memory_order_relaxed); }
    // A worker watching one serial queue for its next block (DispatchQueue) watches for tasks too:
    // a task queued meanwhile wakes nobody and ends the watch. `endQueueWatch` answers whether a
    // task waits, and the worker must then come back to the pool for it.
    void beginQueueWatch() { _queueWatchers.fetch_add(1, std::memory_order_seq_cst); }
    bool endQueueWatch()
    {
        _queueWatchers.fetch_sub(1, std::memory_order_seq_cst);
        return _queuedTasks.load(std::memory_order_seq_cst) > 0;
    }

private:
    DispatchThreadPool();
    void enterBlocking() override;
    void exitBlocking() override;
    void spawnLocked();
    void workerLoop();
    bool hasTasksLocked() const;

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _tasks[priorityCount];
    size_t _target { 2 };
    size_t _max { 512 };
    size_t _workers { 0 };
    size_t _idle { 0 };      // waiting workers not yet handed a wake-up
    size_t _wakeTokens { 0 };
    size_t _blocked { 0 };   // workers inside a DispatchBlockingScope
    // A worker that runs out of work first watches for more for a few microseconds before it
    // sleeps: a producer handing over work in quick succession then wakes nobody.
    size_t _spinning { 0 };                 // changed under `_mutex`; one, two while work is expected
    std::atomic<size_t> _queuedTasks { 0 }; // read without the lock by the spinning worker
    std::atomic<bool> _workExpected { false };
    std::atomic<size_t> _queueWatchers { 0 };
};

// Marks the calling thread as blocked for its lifetime. On a pool worker this lets the pool
// start a replacement worker; on any other thread it does nothing.
using DispatchBlockingScope = BlockingWaitScope;
