#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchMainWaitCheck.h"

#include "Platform/Dispatch/DispatchThreadPool.h"
#include "Platform/Dispatch/DispatchTimerQueue.h"
#include "Platform/Dispatch/DispatchWatch.h"
#include "Platform/Foundation/NSException.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {
// Asked on every current-queue lookup, so the kernel is asked once per thread; a child after
// fork asks again (the forking thread becomes the child's main thread).
std::atomic<unsigned> g_forkGeneration { 0 };

struct MainThreadAnswer {
    unsigned generation { ~0u };
    bool isMain { false };
};
}

bool dispatchIsMainThread()
{
    static const bool atforkInstalled = [] {
        pthread_atfork(nullptr, nullptr, [] { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); });
        return true;
    }();
    (void)atforkInstalled;
    thread_local MainThreadAnswer answer;
    unsigned generation = g_forkGeneration.load(std::memory_order_relaxed);
    if (answer.generation != generation) {
        answer.isMain = gettid() == getpid();
        answer.generation = generation;
    }
    return answer.isMain;
}

namespace {

// The queues whose blocks the calling thread runs, innermost first (syncs nest).
struct Frame {
    DispatchQueue* queue;
    bool barrier;
    Frame* outer;
};
thread_local Frame* tls_frame = nullptr;

class FrameScope {
public:
    explicit FrameScope(DispatchQueue* queue, bool barrier = false)
        : _frame { queue, barrier, tls_frame }
    {
        tls_frame = &_frame;
    }
    ~FrameScope() { tls_frame = _frame.outer; }

private:
    Frame _frame;
};

// A drain task hands the pool back after this many blocks so one busy queue cannot starve others.
constexpr int drainBatch = 64;
// How long a serial queue's drain that ran dry watches for the next block (as long as the pool's
// own watch before a worker sleeps).
constexpr auto drainWatchTime = std::chrono::microseconds(30);
std::atomic<void (*)(DispatchQueue&)> g_drainWatchEndedHook { nullptr };
constexpr size_t unlimitedWidth = std::numeric_limits<size_t>::max() / 2;

std::mutex g_wakeupMutex;
std::function<void()> g_mainWakeup;

enum { kindMain, kindGlobal, kindPrivate };

[[noreturn]] void deadlockFault(const std::string& what)
{
    throw NSException(NSInternalInconsistencyException, what);
}

}

struct DispatchQueue::SyncWaiter {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> ready { false };  // set under `mutex`; watched without it
    const Block* block { nullptr };     // main queue: run by the main thread
    std::exception_ptr error;

    void signal()
    {
        std::lock_guard lock(mutex);
        ready = true;
        changed.notify_all();
    }
    void wait()
    {
        DispatchBlockingScope blocking;
        // The turn often comes within tens of microseconds (the main thread or a worker watching
        // for work).
        constexpr auto watchTime = std::chrono::microseconds(200);
        dispatchWatchUntil(std::chrono::steady_clock::now() + watchTime,
            [this] { return ready.load(std::memory_order_acquire); });
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return ready.load(); });
    }
};

DispatchQueue::DispatchQueue(Private, std::string label, int kind, size_t width, int priority)
    : _label(std::move(label)), _kind(kind == kindMain ? Kind::Main : kind == kindGlobal ? Kind::Global : Kind::Private)
    , _width(width), _priority(priority)
{
}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::main()
{
    static auto* queue = new std::shared_ptr<DispatchQueue>(
        std::make_shared<DispatchQueue>(Private {}, "main-thread", kindMain, 1, 0));
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(DispatchQueuePriority priority)
{
    static auto* queues = new std::shared_ptr<DispatchQueue>[4] {
        std::make_shared<DispatchQueue>(Private {}, "root.high-priority", kindGlobal, unlimitedWidth, 0),
        std::make_shared<DispatchQueue>(Private {}, "root.default-priority", kindGlobal, unlimitedWidth, 1),
        std::make_shared<DispatchQueue>(Private {}, "root.low-priority", kindGlobal, unlimitedWidth, 2),
        std::make_shared<DispatchQueue>(Private {}, "root.background-priority", kindGlobal, unlimitedWidth, 3),
    };
    return queues[static_cast<int>(priority)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::make(std::string label, DispatchQueueAttribute attribute,
    DispatchQueuePriority priority)
{
    size_t width = attribute == DispatchQueueAttribute::Serial ? 1 : unlimitedWidth;
    return std::make_shared<DispatchQueue>(Private {}, std::move(label), kindPrivate, width, static_cast<int>(priority));
}

std::string DispatchQueue::description() const { return "<DispatchQueue: " + _label + ">"; }

// MARK: queueing

namespace {
// The queue's lock is held for a few list operations at a time. A thread queueing a block that
// finds it taken (most often by the worker taking a burst) yields a few times before it sleeps on
// it: sleeping there costs it a kernel wake-up (tens of microseconds here) and the holder a wake
// call, far more than the wait.
void lockYielding(std::unique_lock<std::mutex>& lock)
{
    for (int i = 0; i < 4; ++i) {
        if (lock.try_lock())
            return;
        std::this_thread::yield();
    }
    lock.lock();
}
}

void DispatchQueue::async(Block block) { enqueue({ std::move(block), false, nullptr }); }

uint64_t DispatchQueue::asyncCounted(Block block) { return enqueue({ std::move(block), false, nullptr }); }

void DispatchQueue::barrierAsync(Block block) { enqueue({ std::move(block), _kind != Kind::Global, nullptr }); }

void DispatchQueue::after(double seconds, Block block)
{
    auto self = std::static_pointer_cast<DispatchQueue>(shared_from_this());
    DispatchTimerQueue::shared().schedule(dispatchDeadline(seconds),
        [self, block = std::move(block)]() mutable { self->async(std::move(block)); });
}

uint64_t DispatchQueue::enqueue(Item item)
{
    uint64_t count;
    if (_kind == Kind::Main) {
        {
            std::lock_guard lock(_mutex);
            _items.push_back(std::move(item));
            count = countEnqueuedLocked();
        }
        std::function<void()> wakeup;
        {
            std::lock_guard lock(g_wakeupMutex);
            wakeup = g_mainWakeup;
        }
        if (wakeup)
            wakeup();
        return count;
    }
    std::unique_lock lock(_mutex, std::defer_lock);
    lockYielding(lock);
    _items.push_back(std::move(item));
    count = countEnqueuedLocked();
    pumpLocked();
    return count;
}

bool DispatchQueue::canTakeHeadLocked() const
{
    if (_suspendCount > 0 || _items.empty() || _barrierExecuting)
        return false;
    return _items.front().barrier ? _executing == 0 : _executing < _width;
}

void DispatchQueue::pumpLocked()
{
    if (!canTakeHeadLocked())
        return;
    size_t want = 1;
    if (!_items.front().barrier)
        want = std::min({ _items.size(), _width - _executing, DispatchThreadPool::shared().targetWorkerCount() });
    if (_searching >= want)
        return;
    while (_searching < want) {
        ++_searching;
        submitDrain();
    }
}

// The task keeps the queue alive until it has run; the caller counts it in `_searching`.
void DispatchQueue::submitDrain()
{
    auto self = std::static_pointer_cast<DispatchQueue>(shared_from_this());
    DispatchThreadPool::shared().submit(_priority, [self] { self->drain(); });
}

void DispatchQueue::drain()
{
    if (isSerial()) {
        drainSerial();
        return;
    }
    std::unique_lock lock(_mutex);
    for (int n = 0;; ++n) {
        if (!canTakeHeadLocked()) {
            --_searching;
            return;
        }
        if (n == drainBatch) {
            // Give the worker back only when other work waits for one; otherwise handing the
            // drain over would just wake another worker to do the same.
            if (!DispatchThreadPool::shared().hasWaitingTasks()) {
                n = 0;
            } else {
                submitDrain();
                return;
            }
        }
        Item item = std::move(_items.front());
        _items.pop_front();
        ++_executing;
        if (item.barrier)
            _barrierExecuting = true;
        if (item.waiter) {
            // The syncing thread runs the block itself and calls finishItem.
            item.waiter->signal();
            pumpLocked();
            continue;
        }
        --_searching;
        pumpLocked();
        lock.unlock();
        {
            FrameScope frame(this, item.barrier);
            item.block();
        }
        item.block = nullptr;
        lock.lock();
        --_executing;
        if (item.barrier)
            _barrierExecuting = false;
        ++_searching;
    }
}

// A serial queue runs one block at a time, so its drain takes every queued block in one step
// (one lock round-trip per burst rather than per block) and runs them in order. It stops at a
// sync's turn, at a suspension and, when other work waits for a worker, after `drainBatch`
// blocks, putting the blocks it did not run back at the head of the queue.
void DispatchQueue::drainSerial()
{
    std::deque<Item> batch;
    std::unique_lock lock(_mutex);
    // Blocks taken in more than one step: a producer kept queueing while this drain ran them, so
    // one more is likely soon after the queue runs dry. A lone block (most hand-offs) is not
    // watched after.
    int steps = 0;
    for (int n = 0;;) {
        if (!canTakeHeadLocked()) {
            if (steps < 2) {
                --_searching;
                return;
            }
            switch (watchForMoreLocked(lock)) {
            case WatchResult::More:
                continue;
            case WatchResult::PoolWork:
                // The pool counted on this worker for a task: it goes back, and a new drain task
                // takes what came here meanwhile.
                if (canTakeHeadLocked())
                    submitDrain();
                else
                    --_searching;
                return;
            case WatchResult::Nothing:
                --_searching;
                return;
            }
        }
        if (_items.front().waiter) {
            Item item = std::move(_items.front());
            _items.pop_front();
            ++_executing;
            // The syncing thread runs the block itself and calls finishItem, which pumps again.
            item.waiter->signal();
            --_searching;
            return;
        }
        batch.swap(_items);
        ++steps;
        ++_executing;
        lock.unlock();
        bool handBack = false;
        {
            FrameScope frame(this);
            while (!batch.empty()) {
                if (batch.front().waiter || _suspendCount.load(std::memory_order_acquire) > 0)
                    break;
                if (++n > drainBatch) {
                    n = 0;
                    if (DispatchThreadPool::shared().hasWaitingTasks()) {
                        handBack = true;
                        break;
                    }
                }
                Block block = std::move(batch.front().block);
                batch.pop_front();
                block();
            }
        }
        lockYielding(lock);
        --_executing;
        if (!batch.empty()) {
            _items.insert(_items.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
            batch.clear();
        }
        if (handBack && canTakeHeadLocked()) {
            submitDrain();
            return;
        }
    }
}

// A serial queue that has run dry keeps its worker a few microseconds, watching the count of
// queued blocks without the lock: a producer queueing blocks one after another is often only
// just behind, and giving the worker back would cost each next block a hand-off through the pool
// (its lock, a task and often another worker). It stops at once when other work waits for a
// worker; meanwhile the pool counts it as watching for tasks, so a task queued then wakes nobody
// and this worker comes back for it. The lock is held again on return. Whatever came here, also
// just after the watch ended, was queued while this drain still counted as searching, so nobody
// else started one for it: the drain runs it or hands it to a new drain task.
DispatchQueue::WatchResult DispatchQueue::watchForMoreLocked(std::unique_lock<std::mutex>& lock)
{
    if (!_items.empty() || _suspendCount.load(std::memory_order_relaxed) > 0 || _executing > 0)
        return WatchResult::Nothing;
    uint64_t seen = _enqueued.load(std::memory_order_relaxed);
    lock.unlock();
    auto& pool = DispatchThreadPool::shared();
    pool.beginQueueWatch();
    dispatchWatchUntil(std::chrono::steady_clock::now() + drainWatchTime,
        [&] { return _enqueued.load(std::memory_order_acquire) != seen || pool.hasWaitingTasks(); });
    if (auto hook = g_drainWatchEndedHook.load(std::memory_order_acquire))
        hook(*this);
    bool poolWork = pool.endQueueWatch();
    lockYielding(lock);
    if (poolWork)
        return WatchResult::PoolWork;
    return canTakeHeadLocked() ? WatchResult::More : WatchResult::Nothing;
}

void dispatchSetDrainWatchEndedHook(void (*hook)(DispatchQueue&))
{
    g_drainWatchEndedHook.store(hook, std::memory_order_release);
}

void DispatchQueue::finishItem(bool barrier)
{
    std::lock_guard lock(_mutex);
    --_executing;
    if (barrier)
        _barrierExecuting = false;
    pumpLocked();
}

bool DispatchQueue::isOnCallStack(bool anyBlock) const
{
    for (Frame* f = tls_frame; f; f = f->outer)
        if (f->queue == this && (anyBlock || f->barrier))
            return true;
    return false;
}

void DispatchQueue::sync(const Block& block) { syncImpl(block, false); }

void DispatchQueue::barrierSync(const Block& block) { syncImpl(block, _kind != Kind::Global); }

void DispatchQueue::syncImpl(const Block& block, bool barrier)
{
    if (_kind == Kind::Main) {
        mainSync(block);
        return;
    }
    // Waits for what runs on the queue to end: for the block the caller is inside when the queue is
    // serial or the sync a barrier, and for the barrier the caller is inside in any case.
    if (isOnCallStack(isSerial() || barrier))
        deadlockFault("sync onto the queue \"" + _label + "\" from a block running on it would deadlock");

    SyncWaiter waiter;
    bool direct = false;
    {
        std::lock_guard lock(_mutex);
        if (_items.empty() && _suspendCount == 0 && !_barrierExecuting
            && (barrier ? _executing == 0 : _executing < _width)) {
            ++_executing;
            _barrierExecuting = barrier;
            direct = true;
        } else {
            _items.push_back({ nullptr, barrier, &waiter });
            countEnqueuedLocked();
            pumpLocked();
        }
    }
    if (!direct)
        waiter.wait();
    try {
        FrameScope frame(this, barrier);
        block();
    } catch (...) {
        finishItem(barrier);
        throw;
    }
    finishItem(barrier);
}

namespace {

std::mutex& mainWaitCheckLock()
{
    static std::mutex lock;
    return lock;
}

std::function<void()>& mainWaitCheck()
{
    static std::function<void()> check;
    return check;
}

} // namespace

void DispatchSetMainWaitCheck(std::function<void()> check)
{
    std::lock_guard guard(mainWaitCheckLock());
    mainWaitCheck() = std::move(check);
}

void DispatchQueue::mainSync(const Block& block)
{
    if (dispatchIsMainThread())
        deadlockFault("sync onto the main queue from the main thread would deadlock");
    std::function<void()> check;
    {
        std::lock_guard guard(mainWaitCheckLock());
        check = mainWaitCheck();
    }
    if (check)
        check();
    SyncWaiter waiter;
    waiter.block = &block;
    enqueue({ nullptr, false, &waiter });
    waiter.wait();
    if (waiter.error)
        std::rethrow_exception(waiter.error);
}

bool DispatchQueue::drainMainQueue()
{
    if (!dispatchIsMainThread())
        throw NSException(NSInternalInconsistencyException, "the main queue is drained on the main thread only");
    auto queue = main();
    std::deque<Item> items;
    {
        std::lock_guard lock(queue->_mutex);
        items.swap(queue->_items);
    }
    if (items.empty())
        return false;
    FrameScope frame(queue.get());
    while (!items.empty()) {
        Item item = std::move(items.front());
        items.pop_front();
        if (item.waiter) {
            try {
                (*item.waiter->block)();
            } catch (...) {
                item.waiter->error = std::current_exception();
            }
            item.waiter->signal();
            continue;
        }
        try {
            item.block();
        } catch (...) {
            // Keep the blocks not yet run, in order, ahead of anything queued meanwhile.
            std::lock_guard lock(queue->_mutex);
            queue->_items.insert(queue->_items.begin(), std::make_move_iterator(items.begin()),
                std::make_move_iterator(items.end()));
            throw;
        }
    }
    return true;
}

bool DispatchQueue::mainQueueHasWork()
{
    auto queue = main();
    std::lock_guard lock(queue->_mutex);
    return !queue->_items.empty();
}

void DispatchQueue::setMainQueueWakeup(std::function<void()> wakeup)
{
    std::lock_guard lock(g_wakeupMutex);
    g_mainWakeup = std::move(wakeup);
}

// MARK: apply, suspension

void DispatchQueue::apply(size_t iterations, const std::function<void(size_t)>& work)
{
    if (iterations == 0)
        return;
    if (isSerial()) {
        sync([&] {
            for (size_t i = 0; i < iterations; ++i)
                work(i);
        });
        return;
    }
    // Inside this queue's own barrier no helper could start before the barrier ends: the calling
    // thread runs every iteration itself.
    if (isOnCallStack(false)) {
        for (size_t i = 0; i < iterations; ++i)
            work(i);
        return;
    }
    // The caller waits for the iterations taken, never for a helper to start: a helper queued
    // behind a barrier or a suspension finds nothing left and leaves `work` untouched, so the
    // caller doing every iteration itself is enough to return.
    struct State {
        std::atomic<size_t> next { 0 };
        std::mutex mutex;
        std::condition_variable done;
        size_t finished { 0 };
    };
    auto state = std::make_shared<State>();
    auto runOne = [&work, state](size_t i) {
        struct Finish {
            State& state;
            ~Finish()
            {
                std::lock_guard lock(state.mutex);
                ++state.finished;
                state.done.notify_all();
            }
        } finish { *state };
        work(i);
    };
    size_t helpers = std::min(iterations - 1, DispatchThreadPool::shared().targetWorkerCount() - 1);
    for (size_t h = 0; h < helpers; ++h) {
        async([state, iterations, runOne] {
            for (size_t i; (i = state->next.fetch_add(1)) < iterations;)
                runOne(i);
        });
    }
    std::exception_ptr error;
    try {
        FrameScope frame(this);
        for (size_t i; (i = state->next.fetch_add(1)) < iterations;)
            runOne(i);
    } catch (...) {
        error = std::current_exception();
    }
    // Iterations taken before this point are the ones to wait for; none is taken after it.
    size_t taken = std::min(state->next.exchange(iterations), iterations);
    {
        DispatchBlockingScope blocking;
        std::unique_lock lock(state->mutex);
        state->done.wait(lock, [&] { return state->finished >= taken; });
    }
    if (error)
        std::rethrow_exception(error);
}

void DispatchQueue::suspend()
{
    if (_kind != Kind::Private)
        return;
    std::lock_guard lock(_mutex);
    ++_suspendCount;
}

void DispatchQueue::resume()
{
    if (_kind != Kind::Private)
        return;
    std::lock_guard lock(_mutex);
    if (_suspendCount == 0)
        throw NSException(NSInternalInconsistencyException, "resume of the queue \"" + _label + "\" that is not suspended");
    if (--_suspendCount == 0)
        pumpLocked();
}

// MARK: specific values and the current queue

void DispatchQueue::setSpecific(const void* key, void* value)
{
    std::lock_guard lock(_mutex);
    if (value)
        _specific[key] = value;
    else
        _specific.erase(key);
}

void* DispatchQueue::getSpecific(const void* key) const
{
    std::lock_guard lock(_mutex);
    auto it = _specific.find(key);
    return it == _specific.end() ? nullptr : it->second;
}

static DispatchQueue* currentQueuePointer()
{
    if (tls_frame)
        return tls_frame->queue;
    if (dispatchIsMainThread())
        return DispatchQueue::main().get();
    return nullptr;
}

void* DispatchQueue::currentSpecific(const void* key)
{
    auto* queue = currentQueuePointer();
    return queue ? queue->getSpecific(key) : nullptr;
}

std::string DispatchQueue::currentLabel()
{
    auto* queue = currentQueuePointer();
    return queue ? queue->label() : std::string();
}

std::shared_ptr<DispatchQueue> DispatchQueue::current()
{
    auto* queue = currentQueuePointer();
    return queue ? std::static_pointer_cast<DispatchQueue>(queue->shared_from_this()) : nullptr;
}
