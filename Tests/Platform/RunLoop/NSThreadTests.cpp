#include "Platform/Dispatch/DispatchGroup.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchThreadPool.h"
#include "Platform/RunLoop/NSThread.h"
#include "Tests/Support/HangGuard.h"

#include "Tests/Support/ChildErrors.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <limits>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// More workers sleep than the pool keeps running, and a block is queued behind them: the sleeps
// count as blocking waits, so that block runs while they sleep, not after.
TEST(NSThread, SleepsOnWorkersLetTheBlocksBehindThemRun)
{
    auto& pool = DispatchThreadPool::shared();
    size_t sleepers = pool.workerCount() + pool.targetWorkerCount() + 1;
    std::atomic<bool> ranBehind { false };
    std::atomic<int> wokeBeforeIt { 0 };
    auto group = DispatchGroup::make();
    for (size_t i = 0; i < sleepers; ++i)
        group->async(DispatchQueue::global(), [&] {
            NSThread::sleepForTimeInterval(1.5); // far longer than starting a worker takes
            if (!ranBehind)
                wokeBeforeIt.fetch_add(1);
        });
    group->async(DispatchQueue::global(), [&] { ranBehind = true; });
    ASSERT_TRUE(group->wait(hangGuardSeconds));
    EXPECT_EQ(wokeBeforeIt.load(), 0) << "of " << sleepers << " sleepers";
}

// Whether the process sleeps in the kernel's sleep call.
bool inSleep(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    file >> number;
    return number == SYS_nanosleep || number == SYS_clock_nanosleep;
}

// Sleeps far beyond the clock's reach last for ever (as `after` never runs then); none, negative
// or NaN ones return at once. Each runs in a child process, killed when it still sleeps.
TEST(NSThread, SleepsAreClampedAsTimersAre)
{
    const double inf = std::numeric_limits<double>::infinity(),
                 nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double seconds;
        bool returns;
    };
    const Case cases[] = {
        { 1e19, false },
        { inf, false },
        { 1e300, false },
        { 4e9, false },
        { 0, true },
        { -1, true },
        { -inf, true },
        { nan, true },
        { 1e-9, true },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        ChildErrors errors;
        pid_t child = ::fork();
        if (child == 0) {
            errors.redirectInChild();
            NSThread::sleepForTimeInterval(c.seconds);
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        pid_t ended = 0;
        if (c.returns) {
            auto giveUp = std::chrono::steady_clock::now() + hangGuard;
            while ((ended = ::waitpid(child, &status, WNOHANG)) == 0
                && std::chrono::steady_clock::now() < giveUp)
                ::usleep(1000);
        } else {
            // Until the child sleeps in the kernel, or ends (a sleep clamped wrongly ends at once
            // or traps).
            auto giveUp = std::chrono::steady_clock::now() + hangGuard;
            while (!inSleep(child) && (ended = ::waitpid(child, &status, WNOHANG)) == 0
                && std::chrono::steady_clock::now() < giveUp)
                ::usleep(1000);
        }
        if (ended == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        EXPECT_NO_CHILD_SANITIZER_REPORT(errors);
        if (c.returns)
            EXPECT_TRUE(ended == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "did not return";
        else
            EXPECT_EQ(ended, 0) << "ended, status " << status;
    }
}

} // namespace
