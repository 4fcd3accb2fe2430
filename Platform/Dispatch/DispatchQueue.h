// DispatchQueue: queues of blocks in the platform's manner. Serial queues run one block at a time
// in order; concurrent queues run blocks side by side except barriers, which run alone. Every
// serial and concurrent queue (and the global queues) runs on the one DispatchThreadPool. The
// main queue is drained by the main thread's run loop (NSRunLoop, in the common modes); the main
// thread is the process's initial thread, the one that runs main() (and so every test body).
//
// Any thread may call any operation. A queue is held by std::shared_ptr; queued blocks keep it
// alive until they have run. Exceptions are faults: one escaping a block ends the process, except
// in `sync`, where it reaches the caller.
#pragma once

#include "Platform/Foundation/Object.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Timeouts and delays are seconds as a double; this one waits for ever.
inline constexpr double DISPATCH_TIME_FOREVER = std::numeric_limits<double>::infinity();
inline constexpr double DISPATCH_TIME_NOW = 0;

enum class DispatchQueuePriority { High, Default, Low, Background };
enum class DispatchQueueAttribute { Serial, Concurrent };

class DispatchQueue final : public Object {
    struct Private { };

public:
    using Block = std::function<void()>;

    // The main queue, label "main-thread".
    static std::shared_ptr<DispatchQueue> main();
    // The shared concurrent queues by priority, labelled "root.high-priority",
    // "root.default-priority", "root.low-priority" and "root.background-priority".
    static std::shared_ptr<DispatchQueue> global(DispatchQueuePriority priority = DispatchQueuePriority::Default);
    static std::shared_ptr<DispatchQueue> make(std::string label,
        DispatchQueueAttribute attribute = DispatchQueueAttribute::Serial,
        DispatchQueuePriority priority = DispatchQueuePriority::Default);

    void async(Block block);
    // Runs the block on the calling thread once the queue lets it run and returns after it.
    // Throws NSException (NSInternalInconsistencyException) for a sync that can only deadlock:
    // onto a serial queue the calling thread is running a block of, onto a concurrent queue whose
    // barrier it is running (or a barrier sync onto one it runs any block of), or onto the main
    // queue from the main thread.
    void sync(const Block& block);
    // Queues the block after `seconds` of real time.
    void after(double seconds, Block block);
    // On a concurrent queue the block waits for everything queued before it and runs alone;
    // on a serial queue these are plain async and sync.
    void barrierAsync(Block block);
    void barrierSync(const Block& block);
    // Runs work(0..iterations-1) and returns when all have run: side by side on a concurrent
    // queue (the calling thread takes part), in order on a serial one.
    void apply(size_t iterations, const std::function<void(size_t)>& work);

    // Suspended queues start no new blocks (the main queue cannot be suspended).
    void suspend();
    void resume();

    // Queue-specific values: an opaque, unowned pointer per key address.
    void setSpecific(const void* key, void* value);
    void* getSpecific(const void* key) const;
    // The value for `key` on the queue the calling thread runs a block of; nullptr elsewhere.
    static void* currentSpecific(const void* key);

    const std::string& label() const { return _label; }
    // The label of the queue the calling thread runs a block of: the innermost one when syncs
    // nest, the main queue's on the main thread outside any block, "" on other threads.
    static std::string currentLabel();
    // The queue the calling thread runs a block of (as currentLabel), or nullptr.
    static std::shared_ptr<DispatchQueue> current();

    // How many blocks (async or sync) were ever queued here. A caller that gathers work for a
    // block it queued earlier compares it to tell whether anything was queued behind that block.
    uint64_t enqueuedCount() const { return _enqueued.load(std::memory_order_acquire); }
    // async, answering enqueuedCount() as it stood right after this block was queued.
    uint64_t asyncCounted(Block block);

    bool isMain() const { return _kind == Kind::Main; }
    bool isSerial() const { return _width == 1; }
    std::string description() const override;

    // For the main run loop: runs the main-queue blocks queued before the call (on the main
    // thread only) and reports whether any ran; and whether any wait.
    static bool drainMainQueue();
    static bool mainQueueHasWork();
    // Called (from any thread) whenever the main queue gets a block; the main run loop installs
    // its wake-up here.
    static void setMainQueueWakeup(std::function<void()> wakeup);

    DispatchQueue(Private, std::string label, int kind, size_t width, int priority);
    ~DispatchQueue() override;

private:
    enum class Kind { Main, Global, Private };
    struct SyncWaiter;
    struct Item {
        Block block;
        bool barrier { false };
        SyncWaiter* waiter { nullptr };
    };

    // Changed only under `_mutex`, so a plain store publishes it (an atomic add would fence every
    // block queued).
    uint64_t countEnqueuedLocked()
    {
        uint64_t count = _enqueued.load(std::memory_order_relaxed) + 1;
        _enqueued.store(count, std::memory_order_release);
        return count;
    }

    uint64_t enqueue(Item item);
    void syncImpl(const Block& block, bool barrier);
    bool canTakeHeadLocked() const;
    void pumpLocked();
    void submitDrain();
    void drain();
    void drainSerial();
    enum class WatchResult { More, PoolWork, Nothing };
    WatchResult watchForMoreLocked(std::unique_lock<std::mutex>& lock);
    void finishItem(bool barrier);
    void mainSync(const Block& block);
    // Whether the calling thread runs a block of this queue (`anyBlock`) or a barrier of it.
    bool isOnCallStack(bool anyBlock) const;

    std::string _label;
    Kind _kind;
    size_t _width;
    int _priority;

    mutable std::mutex _mutex;
    std::deque<Item> _items;
    size_t _executing { 0 };  // blocks running now (including syncs running on their callers)
    size_t _searching { 0 };  // drain tasks queued or between two blocks
    bool _barrierExecuting { false };
    std::map<const void*, void*> _specific;
    std::atomic<uint64_t> _enqueued { 0 };
    // Changed under `_mutex`; a serial drain reads it between blocks without the lock. On a line
    // of its own: the threads queueing blocks write the list and the count above at every block,
    // and sharing their line would cost the drain a cache miss per block it runs.
    alignas(64) std::atomic<int> _suspendCount { 0 };
};

// For tests: called on a serial queue's worker when its watch for more blocks, after the queue ran
// dry, has ended, while the pool still counts on it for tasks and before it looks at the queue
// again; nullptr for nothing.
void dispatchSetDrainWatchEndedHook(void (*hook)(DispatchQueue&));

// Is the calling thread the process's initial thread (the main thread)?
bool dispatchIsMainThread();

// The platform's spelling, for code that reads best that way.
inline void dispatch_async(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Block block)
{
    queue->async(std::move(block));
}
inline void dispatch_sync(const std::shared_ptr<DispatchQueue>& queue, const DispatchQueue::Block& block)
{
    queue->sync(block);
}
inline void dispatch_after(double seconds, const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Block block)
{
    queue->after(seconds, std::move(block));
}
inline void dispatch_barrier_async(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Block block)
{
    queue->barrierAsync(std::move(block));
}
inline std::shared_ptr<DispatchQueue> dispatch_get_main_queue() { return DispatchQueue::main(); }
inline std::shared_ptr<DispatchQueue> dispatch_get_global_queue(DispatchQueuePriority priority)
{
    return DispatchQueue::global(priority);
}
inline void* dispatch_get_specific(const void* key) { return DispatchQueue::currentSpecific(key); }
