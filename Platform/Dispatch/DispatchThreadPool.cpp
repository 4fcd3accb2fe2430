#include "Platform/Dispatch/DispatchThreadPool.h"
#include "Platform/Dispatch/DispatchWatch.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {
thread_local bool tls_isWorker = false;
// An idle worker above the target count leaves after this long without work.
constexpr auto idleExit = std::chrono::seconds(5);
// How long a worker that ran out of work watches for more before it sleeps; longer while work is
// expected (about the time a reply on loopback takes, request to last byte).
constexpr auto spinTime = std::chrono::microseconds(30);
constexpr auto expectedSpinTime = std::chrono::microseconds(300);
}

DispatchThreadPool& DispatchThreadPool::shared()
{
    // Leaked on purpose: workers may still run while static objects are destroyed at exit.
    static DispatchThreadPool* pool = new DispatchThreadPool();
    return *pool;
}

DispatchThreadPool::DispatchThreadPool()
{
    _target = std::max<size_t>(2, std::thread::hardware_concurrency());
}

bool DispatchThreadPool::isWorkerThread() { return tls_isWorker; }

size_t DispatchThreadPool::workerCount()
{
    std::lock_guard lock(_mutex);
    return _workers;
}

bool DispatchThreadPool::hasTasksLocked() const
{
    for (auto& q : _tasks)
        if (!q.empty())
            return true;
    return false;
}

void DispatchThreadPool::submit(int priority, std::function<void()> task)
{
    priority = std::clamp(priority, 0, priorityCount - 1);
    std::unique_lock lock(_mutex);
    _tasks[priority].push_back(std::move(task));
    _queuedTasks.fetch_add(1, std::memory_order_seq_cst);
    // A spinning worker re-checks under the lock before it sleeps: it takes this task, as does a
    // worker watching a queue (it looks at the count once more after it stops watching: either it
    // sees this task or this call sees it gone). Tasks beyond what the watchers take still wake
    // sleeping workers.
    if (_spinning + _queueWatchers.load(std::memory_order_seq_cst)
        >= _queuedTasks.load(std::memory_order_relaxed))
        return;
    if (_idle > 0) {
        --_idle;
        ++_wakeTokens;
        lock.unlock();
        _wake.notify_one();
        return;
    }
    if (_workers - _blocked < _target && _workers < _max)
        spawnLocked();
}

void DispatchThreadPool::spawnLocked()
{
    ++_workers;
    std::thread([this] { workerLoop(); }).detach();
}

void DispatchThreadPool::enterBlocking()
{
    std::lock_guard lock(_mutex);
    ++_blocked;
    // Whatever is queued must not wait for this worker to come back.
    if (hasTasksLocked() && _idle == 0 && _workers - _blocked < _target && _workers < _max)
        spawnLocked();
}

void DispatchThreadPool::exitBlocking()
{
    std::lock_guard lock(_mutex);
    --_blocked;
}

void DispatchThreadPool::workerLoop()
{
    tls_isWorker = true;
    BlockingWaitScope::setListenerForCurrentThread(this);
    std::unique_lock lock(_mutex);
    for (;;) {
        std::function<void()> task;
        for (auto& q : _tasks) {
            if (!q.empty()) {
                task = std::move(q.front());
                q.pop_front();
                _queuedTasks.fetch_sub(1, std::memory_order_relaxed);
                break;
            }
        }
        if (task) {
            lock.unlock();
            task();
            task = nullptr; // release captures outside the lock
            lock.lock();
            continue;
        }
        // One worker watches at a time; while work is expected, two: the one that takes the
        // hand-over (a reply's delegate call) often queues the next stage (the reply's
        // processing) at once, and a second watcher takes it without a wake-up.
        if (_spinning < (_workExpected.load(std::memory_order_relaxed) ? 2u : 1u)) {
            ++_spinning;
            lock.unlock();
            // Past the short watch it goes on only while work is expected.
            auto start = std::chrono::steady_clock::now();
            auto queued = [this] { return _queuedTasks.load(std::memory_order_acquire) > 0; };
            if (!dispatchWatchUntil(start + spinTime, queued))
                dispatchWatchUntil(start + expectedSpinTime,
                    [&] { return queued() || !_workExpected.load(std::memory_order_relaxed); });
            lock.lock();
            --_spinning;
            if (hasTasksLocked())
                continue;
        }
        ++_idle;
        bool woken = _wake.wait_for(lock, idleExit, [this] { return _wakeTokens > 0; });
        if (woken) {
            --_wakeTokens;
            continue;
        }
        --_idle;
        if (_workers - _blocked > _target && !hasTasksLocked()) {
            --_workers;
            return;
        }
    }
}
