// The main loop goes on while a big directory is stored in the background: its records reach the
// main context in pieces, a long did-save is merged a piece a turn, and the main thread waits
// neither for the writer's write nor for a background store's push. A bound on the loop's stall,
// not a speed claim: a piece takes a few milliseconds of the main thread under the sanitizers, the
// whole directory's merge in one turn over 0.1 s, a wait for the writer's write of it over a second.
#include "DataModelFixture.h"

#include "Platform/Dispatch/DispatchThreadPool.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The time a thread of this process has waited for a core, from the scheduler's counters (zero
// where the kernel keeps none).
std::chrono::nanoseconds waitedForCore(pid_t thread)
{
    std::string path = "/proc/self/task/" + std::to_string(thread) + "/schedstat";
    int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return {};
    char text[128] = {};
    ssize_t length = ::read(file, text, sizeof text - 1);
    ::close(file);
    unsigned long long onCore = 0, waiting = 0;
    if (length <= 0 || std::sscanf(text, "%llu %llu", &onCore, &waiting) != 2)
        return {};
    return std::chrono::nanoseconds(waiting);
}

// A thread queues a probe on the main queue every millisecond; each probe notes how long it waited
// to run: the longest is the longest the main loop went without a turn. Of that, the time the main
// thread waited for a core is left out: on a loaded machine another process's turn is no stall of
// ours, while work on the main thread and its waits for other threads are.
class MainLoopProbe {
public:
    MainLoopProbe()
        : _thread([this] {
            while (!_stop) {
                auto posted = Clock::now();
                auto waitedBefore = waitedForCore(_main);
                auto done = std::make_shared<std::atomic<bool>>(false);
                DispatchQueue::main()->async([this, posted, waitedBefore, done] {
                    auto waited = Clock::now() - posted;
                    auto forCore = waitedForCore(_main) - waitedBefore;
                    _longest = std::max(_longest, waited);
                    _longestOwn = std::max(_longestOwn, waited - std::min(waited, Clock::duration(forCore)));
                    *done = true;
                });
                // One probe at a time: a waiting probe is the stall being measured.
                while (!*done && !_stop)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        })
    {
    }
    ~MainLoopProbe() { stop(); }
    void stop()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
    }
    // The longest wait, and the longest less the main thread's waits for a core.
    double longestSeconds() const { return std::chrono::duration<double>(_longest).count(); }
    double longestOwnSeconds() const { return std::chrono::duration<double>(_longestOwn).count(); }

private:
    const pid_t _main { ::gettid() }; // made on the main thread
    std::atomic<bool> _stop { false };
    Clock::duration _longest {}, _longestOwn {}; // on the main thread
    std::thread _thread;
};

class MainLoopStall : public DataModelFixture {
protected:
    // Runs the main loop until the main queue and the writer have nothing left of the saves handed
    // up so far, as the wait for the writer does, but without holding the main thread.
    void runUntilWritten()
    {
        auto writer = center->managedObjectContext()->parentContext();
        for (int round = 0; round < 3; ++round) {
            pumpMainQueue();
            auto written = std::make_shared<std::atomic<bool>>(false);
            writer->performBlock([written] { *written = true; });
            ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return written->load(); }, hangGuardSeconds));
        }
        pumpMainQueue();
    }
};

Value memberRecord(int n)
{
    return dict({ { "_id", "member-" + std::to_string(n) }, { "name", "会员" + std::to_string(n) },
        { "associationId", "assoc-1" }, { "phone", "1380000" + std::to_string(10000 + n) },
        { "mail", "m" + std::to_string(n) + "@example.org" },
        { "enterpriseName", "公司" + std::to_string(n % 300) }, { "score", n % 100 },
        { "interests", Value::makeArray({ "读书", "跑步" }) } });
}

// A 10,000-member directory stored in the background (each member marked a contact) while the
// writer is busy, so that one write carries all of it to the file and one did-save names all
// 10,000 members. From the directory's save on, while the writer writes it and its did-save is
// merged into the main context, the main loop takes a turn within the bound (its waits for a core
// aside); every member is in the main context once, and in the file.
TEST_F(MainLoopStall, AMainLoopTurnComesWithinABoundWhileABigDirectoryIsWrittenAndMerged)
{
    constexpr int kMembers = 10000;
    constexpr double kBoundSeconds = 0.05;
    auto writer = center->managedObjectContext()->parentContext();
    runUntilWritten();
    auto released = std::make_shared<std::atomic<bool>>(false);
    writer->performBlock([released] {
        DispatchBlockingScope blocking;
        auto bound = Clock::now() + hangGuard;
        while (!*released && Clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    auto saved = std::make_shared<std::atomic<bool>>(false);
    auto background = TRDataCenter::make();
    std::thread([background, saved] {
        background->managedObjectContext()->performBlock([background, saved] {
            for (int n = 0; n < kMembers; ++n)
                if (auto user = background->newUserWithJsonObject(memberRecord(n)))
                    user->setInContact(true);
            EXPECT_TRUE(background->saveContext());
            *saved = true;
        });
    }).join();
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return saved->load(); }, hangGuardSeconds));
    {
        MainLoopProbe probe;
        *released = true;
        runUntilWritten();
        probe.stop();
        EXPECT_LT(probe.longestOwnSeconds(), kBoundSeconds)
            << "longest wait with the waits for a core " << probe.longestSeconds() << " s";
    }
    auto friends = center->allFriends();
    ASSERT_TRUE(friends);
    EXPECT_EQ(friends->size(), size_t(kMembers));
    EXPECT_EQ(count(center->managedObjectContext(), "User"), size_t(kMembers));
    EXPECT_EQ(count(fileContext(), "User"), size_t(kMembers));
}

} // namespace
