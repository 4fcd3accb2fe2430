// What the app's allocator options keep: freed memory beyond a bound goes back to the system, and
// under a limit on address space the process still starts its threads. The probe runs on the
// allocator (the tests themselves run on the sanitizers' own) in a child process.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string probePath()
{
    char self[PATH_MAX] = {};
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, length > 0 ? size_t(length) : 0);
    return path.substr(0, path.rfind('/') + 1) + "ProcessAllocatorProbe";
}

// Runs the probe, through the shell so that an address-space limit (0: none) is set before it
// starts (the range is taken as the allocator starts); its answer, or -1. Spawned, not forked: a
// copy of this large test process would take seconds.
long askProbe(const std::string& what, const std::string& amount, unsigned long limitKilobytes)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return -1;
    std::string command
        = (limitKilobytes ? "ulimit -v " + std::to_string(limitKilobytes) + "; " : std::string()) + "exec '"
        + probePath() + "' " + what + " " + amount;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    const char* arguments[] = { "/bin/sh", "-c", command.c_str(), nullptr };
    pid_t child = -1;
    int spawned
        = posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char* const*>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (spawned != 0) {
        ::close(pipe[0]);
        return -1;
    }
    std::string output;
    char buffer[64];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, size_t(got));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::strtol(output.c_str(), nullptr, 10);
}

TEST(ProcessAllocator, FreedMemoryBeyondTheBoundGoesBack)
{
    if (::access(probePath().c_str(), X_OK) != 0)
        GTEST_SKIP() << "no probe beside the test program";
    // 400 MB taken and freed: at most the 256 MiB range stays, with the program's own few.
    long held = askProbe("held", "400", 0);
    ASSERT_GE(held, 0);
    EXPECT_LT(held, 330) << "megabytes still held after freeing 400";
}

TEST(ProcessAllocator, ThreadsStartUnderAnAddressSpaceLimit)
{
    if (::access(probePath().c_str(), X_OK) != 0)
        GTEST_SKIP() << "no probe beside the test program";
    // 300 default stacks of 8 MiB fit in 3 GB with room to spare, unless a range takes 2 GiB of it.
    long started = askProbe("threads", "300", 3'000'000);
    EXPECT_EQ(started, 300);
}

} // namespace
