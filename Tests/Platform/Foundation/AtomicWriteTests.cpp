// Atomic writes under any name the file system takes, and what a write killed mid-way leaves. The
// folders are read with the system's own calls (opendir, read), not through the file manager.
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSUserDefaults.h"

#include "TemporaryHome.h"
#include "Tests/Support/ChildErrors.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Names in the folder, "." and ".." left out, in byte order.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string bytesOf(const std::string& path)
{
    std::string bytes;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, size_t(got));
    ::close(fd);
    return bytes;
}

std::string repeated(const std::string& unit, size_t bytes)
{
    std::string name;
    while (name.size() + unit.size() <= bytes)
        name += unit;
    return name + std::string(bytes - name.size(), 'x');
}

TEST(AtomicWrite, AnyNameTheFileSystemTakesIsWrittenAtomically)
{
    TemporaryHome home;
    const std::vector<std::string> names = {
        repeated("a", 247),
        repeated("b", 248),
        repeated("c", 251),
        repeated("d", 255),
        repeated("\xe4\xb8\xad", 255), // three-byte characters up to the limit
        repeated("\xf0\x9f\x98\x80", 254), // four-byte ones
        "." + repeated("e", 254), // hidden, at the limit
        repeated(" -+=#%&'$!~", 255),
    };
    struct Way {
        const char* name;
        std::function<Result<void>(const Data&, const std::string&)> write;
    };
    const Way ways[] = {
        { "atomic", [](const Data& data, const std::string& path) { return writeToFile(data, path); } },
        { "atomic without flush",
            [](const Data& data, const std::string& path) {
                return writeToFile(data, path, NSDataWritingAtomic | NSDataWritingWithoutFlush);
            } },
        { "atomic without overwriting",
            [](const Data& data, const std::string& path) {
                (void)::unlink(path.c_str());
                return writeToFile(data, path, NSDataWritingAtomic | NSDataWritingWithoutOverwriting);
            } },
        { "file manager",
            [](const Data& data, const std::string& path) {
                return NSFileManager::defaultManager()->createFileAtPath(path, data);
            } },
    };
    for (auto& way : ways) {
        SCOPED_TRACE(way.name);
        for (auto& name : names) {
            SCOPED_TRACE(name.size());
            auto path = home.path(name);
            for (const char* text : { "first", "second, longer" }) {
                auto written = way.write(Data::fromString(text), path);
                ASSERT_TRUE(written) << written.error().description();
                EXPECT_EQ(bytesOf(path), text);
            }
            EXPECT_EQ(namesIn(home.root()), std::vector<std::string> { name }) << "nothing beside the target";
            ASSERT_EQ(::unlink(path.c_str()), 0);
        }
    }
    // A name the file system refuses is refused the same way with or without the atomic option.
    auto tooLong = home.path(repeated("f", 256));
    for (unsigned options : { 0u, unsigned(NSDataWritingAtomic) }) {
        auto refused = writeToFile(Data::fromString("x"), tooLong, options);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, ENAMETOOLONG);
    }
    EXPECT_TRUE(namesIn(home.root()).empty());
}

// Writers of one file side by side, as threads of one process or as processes: every write
// succeeds, and the file holds one write whole (the last one to land).
TEST(AtomicWrite, ConcurrentWritersOfOneFileAllSucceed)
{
    constexpr int writers = 3, writes = 150;
    auto contents = [](int writer, int write) {
        return std::to_string(writer) + "/" + std::to_string(write)
            + std::string(4096 + 97 * writer, char('a' + writer));
    };
    // Runs one writer's writes; how many failed.
    auto writeAll = [&](const std::string& path, int writer) {
        int failed = 0;
        for (int write = 0; write < writes; ++write)
            if (!writeToFile(Data::fromString(contents(writer, write)), path,
                    NSDataWritingAtomic | NSDataWritingWithoutFlush))
                ++failed;
        return failed;
    };
    struct Way {
        const char* name;
        bool processes;
    };
    for (auto way : { Way { "threads", false }, Way { "processes", true } }) {
        SCOPED_TRACE(way.name);
        TemporaryHome home;
        auto path = home.path("shared.bin");
        std::vector<int> failed(writers, 0);
        if (way.processes) {
            ChildErrors errors;
            std::vector<pid_t> children;
            for (int writer = 0; writer < writers; ++writer) {
                pid_t child = ::fork();
                if (child == 0) {
                    errors.redirectInChild();
                    ::_exit(std::min(writeAll(path, writer), 100));
                }
                ASSERT_GT(child, 0);
                children.push_back(child);
            }
            for (int writer = 0; writer < writers; ++writer) {
                int status = 0;
                ASSERT_EQ(::waitpid(children[writer], &status, 0), children[writer]);
                ASSERT_TRUE(WIFEXITED(status));
                failed[writer] = WEXITSTATUS(status);
            }
            EXPECT_NO_CHILD_SANITIZER_REPORT(errors);
        } else {
            std::vector<std::thread> threads;
            for (int writer = 0; writer < writers; ++writer)
                threads.emplace_back([&, writer] { failed[writer] = writeAll(path, writer); });
            for (auto& thread : threads)
                thread.join();
        }
        for (int writer = 0; writer < writers; ++writer)
            EXPECT_EQ(failed[writer], 0) << "writer " << writer;
        auto found = bytesOf(path);
        bool whole = false;
        for (int writer = 0; writer < writers; ++writer)
            whole = whole || found == contents(writer, writes - 1);
        EXPECT_TRUE(whole) << "neither writer's last write: " << found.substr(0, 16);
        EXPECT_EQ(namesIn(home.root()), std::vector<std::string> { "shared.bin" });
    }
}

// Runs `writeForEver` in a child process and kills it while a temporary file of an atomic write
// is in `folder`, until a kill leaves one there. Whether one was left within the attempts.
bool killMidWrite(const std::string& folder, const std::function<void()>& writeForEver)
{
    auto hasTemporary = [&] {
        auto names = namesIn(folder);
        return std::any_of(names.begin(), names.end(), [](auto& n) { return n[0] == '.'; });
    };
    for (int attempt = 0; attempt < 200; ++attempt) {
        ChildErrors errors;
        pid_t child = ::fork();
        if (child == 0) {
            errors.redirectInChild();
            writeForEver();
            ::_exit(0);
        }
        if (child < 0)
            return false;
        auto giveUp = std::chrono::steady_clock::now() + hangGuard;
        while (!hasTemporary() && std::chrono::steady_clock::now() < giveUp)
            ::usleep(100);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_NO_CHILD_SANITIZER_REPORT(errors);
        if (hasTemporary())
            return true;
    }
    return false;
}

TEST(AtomicWrite, TheNextWriteRemovesWhatAKilledWriteLeft)
{
    TemporaryHome home;
    auto target = home.path("data/report.bin");
    ASSERT_EQ(::mkdir(home.path("data").c_str(), 0755), 0);
    std::string old(1 << 20, 'o'), large(4 << 20, 'n');
    ASSERT_TRUE(writeToFile(Data::fromString(old), target));
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(killMidWrite(home.path("data"), [&] {
            for (;;)
                (void)writeToFile(Data::fromString(large), target);
        })) << "no kill landed mid-write";
        auto found = bytesOf(target);
        EXPECT_TRUE(found == old || found == large) << "a part of a write: " << found.size() << " bytes";
    }
    ASSERT_TRUE(writeToFile(Data::fromString("after"), target));
    EXPECT_EQ(bytesOf(target), "after");
    EXPECT_EQ(namesIn(home.path("data")), std::vector<std::string> { "report.bin" });
}

// A write sweeps away the stale temporary files of earlier killed writes in every slot, also
// past slots nobody holds (a writer that finished leaves its slot empty between others).
TEST(AtomicWrite, TheSweepOfStaleTemporariesGoesPastEmptySlots)
{
    TemporaryHome home;
    auto target = home.path("data/report.bin");
    ASSERT_EQ(::mkdir(home.path("data").c_str(), 0755), 0);
    std::string large(4 << 20, 'n');
    ASSERT_TRUE(killMidWrite(home.path("data"), [&] {
        for (;;)
            (void)writeToFile(Data::fromString(large), target);
    })) << "no kill landed mid-write";
    // The killed writer's temporary file is the first slot's; the same file in later slots, with
    // empty slots before them, stands for writers killed while others held the slots between.
    std::string first;
    for (auto& name : namesIn(home.path("data")))
        if (name[0] == '.')
            first = name;
    const std::string firstSlot = ".0.tmp";
    ASSERT_GT(first.size(), firstSlot.size());
    ASSERT_EQ(first.substr(first.size() - firstSlot.size()), firstSlot) << first;
    auto stem = home.path("data/" + first.substr(0, first.size() - firstSlot.size()));
    for (int slot : { 3, 17, 63 }) {
        auto copy = stem + "." + std::to_string(slot) + ".tmp";
        ASSERT_EQ(::link(home.path("data/" + first).c_str(), copy.c_str()), 0) << copy;
    }
    ASSERT_TRUE(writeToFile(Data::fromString("after"), target));
    EXPECT_EQ(bytesOf(target), "after");
    EXPECT_EQ(namesIn(home.path("data")), std::vector<std::string> { "report.bin" });
}

// More writers under way at once than the first temporary slots: each holds its slot's file
// locked, as a writer does until its rename. A further write takes a slot past them and succeeds;
// once they are gone (killed: their files stay, unlocked), the next write leaves nothing beside
// the file.
TEST(AtomicWrite, MoreWritersAtOnceThanTheFirstSlotsAllSucceed)
{
    TemporaryHome home;
    auto target = home.path("data/report.bin");
    ASSERT_EQ(::mkdir(home.path("data").c_str(), 0755), 0);
    std::string large(4 << 20, 'n');
    ASSERT_TRUE(killMidWrite(home.path("data"), [&] {
        for (;;)
            (void)writeToFile(Data::fromString(large), target);
    })) << "no kill landed mid-write";
    std::string first;
    for (auto& name : namesIn(home.path("data")))
        if (name[0] == '.')
            first = name;
    const std::string firstSlot = ".0.tmp";
    ASSERT_GT(first.size(), firstSlot.size());
    auto stem = home.path("data/" + first.substr(0, first.size() - firstSlot.size()));
    ASSERT_EQ(::unlink(home.path("data/" + first).c_str()), 0);
    for (int held : { 64, 70 }) {
        SCOPED_TRACE(testing::Message() << held << " writers under way");
        std::vector<int> writers;
        for (int slot = 0; slot < held; ++slot) {
            auto name = stem + "." + std::to_string(slot) + ".tmp";
            int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0) << name;
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
            writers.push_back(fd);
        }
        for (unsigned options : { unsigned(NSDataWritingAtomic), NSDataWritingAtomic | NSDataWritingWithoutFlush }) {
            auto written = writeToFile(Data::fromString("crowd"), target, options);
            ASSERT_TRUE(written) << written.error().description();
            EXPECT_EQ(bytesOf(target), "crowd");
        }
        for (int fd : writers)
            ::close(fd);
        ASSERT_TRUE(writeToFile(Data::fromString("after"), target));
        EXPECT_EQ(bytesOf(target), "after");
        EXPECT_EQ(namesIn(home.path("data")), std::vector<std::string> { "report.bin" });
    }
}

TEST(AtomicWrite, UserDefaultsKilledMidWriteKeepAPrefixAndLeaveNothingBehind)
{
    TemporaryHome home;
    auto file = home.path("Preferences/killed.plist");
    {
        auto defaults = NSUserDefaults::make(file);
        defaults->setObject(Data::fromString(std::string(2 << 20, 'b')), "blob");
        defaults->setInteger(0, "counter");
    }
    for (int round = 0; round < 3; ++round) {
        int64_t before = NSUserDefaults::make(file)->integerForKey("counter");
        ASSERT_TRUE(killMidWrite(home.path("Preferences"), [&] {
            auto defaults = NSUserDefaults::make(file);
            for (int64_t next = defaults->integerForKey("counter") + 1;; ++next)
                defaults->setInteger(next, "counter");
        })) << "no kill landed mid-write";
        auto reloaded = NSUserDefaults::make(file);
        EXPECT_FALSE(reloaded->loadError()) << "the store is whole";
        EXPECT_GE(reloaded->integerForKey("counter"), before);
        EXPECT_EQ(reloaded->dataForKey("blob")->length(), size_t(2 << 20));
    }
    auto defaults = NSUserDefaults::make(file);
    defaults->setInteger(-1, "counter");
    EXPECT_EQ(NSUserDefaults::make(file)->integerForKey("counter"), -1);
    EXPECT_EQ(namesIn(home.path("Preferences")), std::vector<std::string> { "killed.plist" });
}

} // namespace
