// Async throughput: N small blocks queued on our serial and concurrent dispatch queues, against a
// plain mutex + condition-variable work queue (one worker for the serial case, one per core for
// the concurrent case) doing the same blocks in the same run. Each iteration queues N blocks and
// waits until all have run.
//
// Goal 2: our queues do more per block than the bare peer (per-queue bookkeeping for order and
// barriers, hand-off to the shared pool, the current-queue record that labels and specific
// values need), so they cannot match it; within 2x means that costs no more than about one more
// lock round-trip per block, and queueing stays far below the cost of any real work we queue.
#include "Bench/MedianReporter.h"
#include "Platform/Dispatch/DispatchGroup.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchSemaphore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int blocksPerIteration = 10000;

// The raw peer: a mutex, a condition variable and a deque of std::function, drained by workers.
class PlainWorkQueue {
public:
    explicit PlainWorkQueue(unsigned workers)
    {
        for (unsigned i = 0; i < workers; ++i)
            _threads.emplace_back([this] { work(); });
    }
    ~PlainWorkQueue()
    {
        {
            std::lock_guard lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        for (auto& t : _threads)
            t.join();
    }
    void async(std::function<void()> block)
    {
        {
            std::lock_guard lock(_mutex);
            _blocks.push_back(std::move(block));
        }
        _wake.notify_one();
    }

private:
    void work()
    {
        std::unique_lock lock(_mutex);
        for (;;) {
            _wake.wait(lock, [this] { return _stopping || !_blocks.empty(); });
            if (_blocks.empty())
                return;
            auto block = std::move(_blocks.front());
            _blocks.pop_front();
            lock.unlock();
            block();
            lock.lock();
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _blocks;
    bool _stopping { false };
    std::vector<std::thread> _threads;
};

// The small block: a little arithmetic and a shared counter; the last one signals the waiter.
struct Work {
    std::atomic<int> remaining { 0 };
    std::mutex mutex;
    std::condition_variable done;
    bool finished { false };

    void start()
    {
        remaining = blocksPerIteration;
        finished = false;
    }
    void block(int i)
    {
        benchmark::DoNotOptimize(i * 31 + 7);
        if (remaining.fetch_sub(1) == 1) {
            std::lock_guard lock(mutex);
            finished = true;
            done.notify_one();
        }
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        done.wait(lock, [this] { return finished; });
    }
};

unsigned cores() { return std::max(2u, std::thread::hardware_concurrency()); }

constexpr int iterationsPerRound = 20;

// One round: `iterationsPerRound` times, queue the blocks and wait until all have run.
double runOurs(const std::shared_ptr<DispatchQueue>& queue)
{
    Work work;
    return secondsOf([&] {
        for (int round = 0; round < iterationsPerRound; ++round) {
            work.start();
            for (int i = 0; i < blocksPerIteration; ++i)
                queue->async([&work, i] { work.block(i); });
            work.wait();
        }
    });
}

double runPeer(PlainWorkQueue& queue)
{
    Work work;
    return secondsOf([&] {
        for (int round = 0; round < iterationsPerRound; ++round) {
            work.start();
            for (int i = 0; i < blocksPerIteration; ++i)
                queue.async([&work, i] { work.block(i); });
            work.wait();
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv); // accepts the runner's usual flags
    auto serial = DispatchQueue::make("bench.serial");
    auto concurrent = DispatchQueue::make("bench.concurrent", DispatchQueueAttribute::Concurrent);
    PlainWorkQueue serialPeer(1);
    PlainWorkQueue concurrentPeer(cores());
    runOurs(serial); // untimed warm-up: the pool's workers start
    runPeer(serialPeer);
    // For tracing one side: DISPATCH_BENCH_ONLY=ours runs fifty serial rounds of ours alone, =peer
    // of the peer.
    if (const char* only = std::getenv("DISPATCH_BENCH_ONLY")) {
        bool ours = std::string(only) == "ours";
        for (int i = 0; i < 50; ++i)
            std::printf("%s: %.4f s\n", ours ? "ours" : "peer", ours ? runOurs(serial) : runPeer(serialPeer));
        return 0;
    }
    printInterleavedRatio("dispatch.async",
        interleavedRatio(9, [&] { return runOurs(serial); }, [&] { return runPeer(serialPeer); }), "1.5");
    printInterleavedRatio("dispatch.async.concurrent",
        interleavedRatio(9, [&] { return runOurs(concurrent); }, [&] { return runPeer(concurrentPeer); }), "2");
    benchmark::Shutdown();
    return 0;
}
