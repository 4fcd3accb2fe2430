// The seeded crash reference. A child process runs, on a fresh home, a launch, a sign-in, stores of
// member records and a fill of the key/value image cache, and is killed at a seeded write, sync,
// truncation, link or rename of any of its threads (counted by the kernel through ptrace, so the
// kill lands exactly there); a second child launches again on that home. Then the home's files are
// read by SQL and by Python's plistlib and compared with a model of what the first child was told
// was committed: every committed record is there and each save is whole, the store passes its
// integrity check and opens, the sign-in's keys are all there or none, the cache serves only whole
// files its index lists, and no temporary of a killed write is left. TARVO_CRASH_SEEDS seeds (7 by
// default); TARVO_CRASH_SEED runs that seed alone.
#include "DataModel/TRDataCenter.h"
#include "DataModel/TRWorkingFolder.h"
#include "Libraries/ImageCache/RICache.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Shell/App/ISAppDelegate.h"
#include "Shell/TRUtility.h"
#include "Tests/Support/ChildErrors.h"
#include "Tests/Support/PythonReference.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kMember = "member-7";
constexpr const char* kName = "张三";
constexpr const char* kPhone = "13800000000";
constexpr const char* kPasscode = "8642";
constexpr int kBatches = 3;
constexpr int kBatchSize = 20;
constexpr int kCacheEntries = 10;

std::string batchMember(int batch, int i) { return "m-" + std::to_string(batch) + "-" + std::to_string(i); }
std::string cacheKey(int k) { return "picture-" + std::to_string(k); }
std::string cacheValue(int k) { return "bytes of picture " + std::to_string(k) + std::string(size_t(k) * 700, 'p'); }

void tell(const std::string& line)
{
    int fd = std::atoi(std::getenv("TARVO_CRASH_REPORT_FD"));
    std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
}

// What the child does: "run" (launch, sign-in, stores, cache fill) or "relaunch". It ends without
// the test program's teardown, as the app's process would.
void childBody(const std::string& mode)
{
    NSUserDefaults::resetStandardUserDefaults();
    auto center = TRDataCenter::mainCenter();
    if (mode == "relaunch") {
        bool open = center->managedObjectContext()->persistentStoreCoordinator()->hasStore();
        tell(open ? "store open" : "store closed");
        ISAppDelegate::sweepStaleFiles();
        auto credentials = TRUtility::storedCredentials();
        tell("credentials " + (credentials ? credentials->userID : std::string("none")));
        TRDataCenter::waitForWriter();
        tell("done");
        return;
    }
    center->managedObjectContext();
    ISAppDelegate::sweepStaleFiles();
    tell("launched");
    TRUtility::updateLoggedinUserID(kMember, kName, kPhone, kPasscode);
    tell(std::string("signed in ") + kMember);
    TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
    center->newUserWithJsonObject(Value::makeDictionary({ { "_id", kMember }, { "name", kName } }));
    center->saveContext();
    TRDataCenter::waitForWriter();
    tell(std::string("stored ") + kMember);
    for (int batch = 0; batch < kBatches; ++batch) {
        for (int i = 0; i < kBatchSize; ++i)
            center->newUserWithJsonObject(Value::makeDictionary(
                { { "_id", batchMember(batch, i) }, { "name", "会员" + std::to_string(i) } }));
        center->saveContext();
        TRDataCenter::waitForWriter();
        tell("stored batch " + std::to_string(batch));
    }
    auto cache = RICache::globalCache();
    for (int k = 0; k < kCacheEntries; ++k)
        cache->setData(Data::fromString(cacheValue(k)), cacheKey(k), 3600);
    TRDataCenter::waitForWriter();
    tell("done");
}

// The writes, syncs, truncations, links and renames a kill may land on (x86-64 numbers). Writes
// to the standard streams and to the report pipe are not the home's.
bool countsAsAWrite(const __ptrace_syscall_info& info, int reportFd)
{
    auto fd = int64_t(info.entry.args[0]);
    switch (info.entry.nr) {
    case SYS_write:
    case SYS_writev:
        return fd > 2 && fd != reportFd;
    case SYS_pwrite64:
    case SYS_pwritev:
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_ftruncate:
    case SYS_unlink:
    case SYS_unlinkat:
    case SYS_link:
    case SYS_linkat:
        return true;
    default:
        return false;
    }
}

struct ChildRun {
    std::vector<std::string> told;
    size_t writes { 0 }; // counted while traced
    std::vector<size_t> toldAfter; // while traced: the writes counted when each line was told
    bool killed { false };
    bool wasTold(const std::string& line) const { return std::find(told.begin(), told.end(), line) != told.end(); }
};

// Runs this program's child test in `mode` on `home`. Traced when `killAt` is given (0: counts
// the writes and lets it end), killed at the killAt-th write.
ChildRun runChild(const std::string& home, const std::string& mode, std::optional<size_t> killAt)
{
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!entry.starts_with("TARVO_HOME=") && !entry.starts_with("ASAN_OPTIONS="))
            env.push_back(entry);
    }
    env.push_back("TARVO_HOME=" + home);
    env.push_back("TARVO_CRASH_MODE=" + mode);
    env.push_back("TARVO_CRASH_REPORT_FD=" + std::to_string(pipeFds[1]));
    // The leak checker stops every thread through ptrace, which a traced process cannot allow.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=CrashReference.DISABLED_Child";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = { self.data(), filter.data(), disabled.data(), nullptr };
    bool traced = killAt.has_value();

    ChildErrors errors;
    pid_t child = ::fork();
    if (child == 0) {
        errors.redirectInChild();
        ::close(pipeFds[0]);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        if (traced)
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execve(self.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ChildRun run;
    if (!traced) {
        int status = 0;
        ::waitpid(child, &status, 0);
    } else {
        int status = 0;
        ::waitpid(child, &status, 0); // stopped at its exec
        ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
            PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
        ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
        for (;;) {
            pid_t tid = ::waitpid(-1, &status, __WALL);
            if (tid < 0)
                break; // every thread is gone
            if (!WIFSTOPPED(status))
                continue;
            int signal = WSTOPSIG(status);
            int deliver = 0;
            if (signal == (SIGTRAP | 0x80)) {
                __ptrace_syscall_info info {};
                if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) > 0
                    && info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                    if (countsAsAWrite(info, pipeFds[1]) && ++run.writes == *killAt && !run.killed) {
                        ::kill(child, SIGKILL);
                        run.killed = true;
                    }
                    if (info.entry.nr == SYS_write && int64_t(info.entry.args[0]) == pipeFds[1])
                        run.toldAfter.push_back(run.writes);
                }
            } else if (signal != SIGTRAP && signal != SIGSTOP) {
                deliver = signal; // the program's own signals
            }
            ::ptrace(PTRACE_SYSCALL, tid, nullptr, deliver);
        }
    }
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(got));
    ::close(pipeFds[0]);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        run.told.push_back(line);
    EXPECT_NO_CHILD_SANITIZER_REPORT(errors);
    return run;
}

std::optional<std::set<std::string>> membersBySQL(const std::string& path, std::string& integrity)
{
    sqlite3* db = nullptr;
    std::optional<std::set<std::string>> members;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            integrity = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT Zidentifier FROM Z_User", -1, &stmt, nullptr) == SQLITE_OK) {
            members.emplace();
            while (sqlite3_step(stmt) == SQLITE_ROW)
                members->insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    return members;
}

// What plistlib reads from each file: missing, refused ("!..."), or the list as JSON.
std::vector<std::string> readByPlistlib(const std::vector<std::string>& paths)
{
    std::string input;
    for (auto& p : paths)
        input += p + "\n";
    auto run = runPythonReference("Tests/Shell/App/CrashHomePythonReference.py", input);
    EXPECT_TRUE(run.ran) << run.output;
    std::vector<std::string> lines;
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Compares the relaunched home with what the killed run was told.
void checkHome(const std::string& home, const ChildRun& killed, const ChildRun& relaunch, const std::string& label)
{
    SCOPED_TRACE(label);
    EXPECT_TRUE(relaunch.wasTold("done")) << "the launch after the crash ends";
    EXPECT_TRUE(relaunch.wasTold("store open")) << "a crash never leaves a store that cannot open";

    // The store: each save whole, every committed one there, and a sound file.
    auto storePath = home + "/Library/" + kMember + "/DataModel/TarvoData.sqlite";
    std::string integrity;
    auto members = membersBySQL(storePath, integrity);
    if (killed.wasTold(std::string("signed in ") + kMember) && std::filesystem::exists(storePath)) {
        ASSERT_TRUE(members) << "the member's store reads by SQL";
        EXPECT_EQ(integrity, "ok");
        if (killed.wasTold(std::string("stored ") + kMember)) {
            EXPECT_EQ(members->count(kMember), 1u) << "the committed own record";
        }
        for (int batch = 0; batch < kBatches; ++batch) {
            size_t present = 0;
            for (int i = 0; i < kBatchSize; ++i)
                present += members->count(batchMember(batch, i));
            EXPECT_TRUE(present == 0 || present == size_t(kBatchSize)) << "batch " << batch << ": " << present;
            if (killed.wasTold("stored batch " + std::to_string(batch))) {
                EXPECT_EQ(present, size_t(kBatchSize)) << "committed batch " << batch;
            }
        }
    } else {
        EXPECT_FALSE(killed.wasTold(std::string("stored ") + kMember));
    }
    for (auto& entry : std::filesystem::recursive_directory_iterator(home + "/Library"))
        EXPECT_EQ(entry.path().filename().string().find(".corrupt"), std::string::npos) << entry.path();

    // The user defaults and the cache's index, by plistlib.
    auto defaultsPath = home + "/Library/Preferences/com.tarvo.member.plist";
    auto cacheDirectory = home + "/Library/Caches/com.tarvo.member/RICache";
    auto read = readByPlistlib({ defaultsPath, cacheDirectory + "/RICache.plist" });
    ASSERT_EQ(read.size(), 2u);
    const char* keys[] = { "TRUserIDKey", "TRUserNameKey", "TRPhoneNumberKey", "TRPasscodeKey" };
    const char* values[] = { kMember, kName, kPhone, kPasscode };
    size_t signInKeys = 0;
    if (read[0] != "missing") {
        auto defaults = NSJSONSerialization::JSONObjectWithString(read[0]);
        ASSERT_TRUE(defaults.ok()) << "the user defaults read whole: " << read[0];
        for (size_t i = 0; i < 4; ++i) {
            if (!(*defaults)[keys[i]].isMissing()) {
                ++signInKeys;
                EXPECT_EQ((*defaults)[keys[i]], Value(values[i])) << keys[i];
            }
        }
    }
    EXPECT_TRUE(signInKeys == 0 || signInKeys == 4) << "the sign-in's keys: " << signInKeys << " of 4";
    if (killed.wasTold(std::string("signed in ") + kMember)) {
        EXPECT_EQ(signInKeys, 4u);
    }
    EXPECT_TRUE(relaunch.wasTold(std::string("credentials ") + (signInKeys == 4 ? kMember : "none")));

    std::set<std::string> listed;
    if (read[1] != "missing") {
        auto index = NSJSONSerialization::JSONObjectWithString(read[1]);
        ASSERT_TRUE(index.ok() && index->isDictionary()) << "the cache's index reads whole: " << read[1];
        for (auto& [key, date] : *index->dictionary())
            listed.insert(std::string(key));
    }
    if (std::filesystem::exists(cacheDirectory))
        for (auto& entry : std::filesystem::directory_iterator(cacheDirectory)) {
            auto name = entry.path().filename().string();
            if (name == "RICache.plist")
                continue;
            EXPECT_TRUE(listed.count(name)) << "a file the index does not list is left: " << name;
            int k = -1;
            for (int i = 0; i < kCacheEntries; ++i)
                if (cacheKey(i) == name)
                    k = i;
            ASSERT_GE(k, 0) << name;
            std::ifstream in(entry.path(), std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), cacheValue(k)) << "a whole file: " << name;
        }

    // No temporary of a killed write anywhere.
    for (auto& entry : std::filesystem::recursive_directory_iterator(home))
        EXPECT_FALSE(isWriteTemporaryName(entry.path().filename().string())) << entry.path();
}

} // namespace

// The child's body; run only by the reference below, in a process of its own.
TEST(CrashReference, DISABLED_Child)
{
    const char* mode = std::getenv("TARVO_CRASH_MODE");
    ASSERT_TRUE(mode && std::getenv("TARVO_CRASH_REPORT_FD"));
    childBody(mode);
    std::fflush(nullptr);
    std::_Exit(0);
}

TEST(CrashReference, AKillAtAnyWriteOfALaunchSignInStoreOrCacheFillLosesNothingCommitted)
{
    auto root = std::filesystem::temp_directory_path() / ("crash-reference-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    // How many writes a whole run makes, so that kills are spread over all of them.
    auto whole = runChild((root / "whole").string(), "run", 0);
    ASSERT_TRUE(whole.wasTold("done")) << "the scenario runs to its end when nobody kills it";
    ASSERT_GT(whole.writes, 10u);
    checkHome((root / "whole").string(), whole, runChild((root / "whole").string(), "relaunch", std::nullopt),
        "no kill");

#if defined(__SANITIZE_THREAD__)
    int seeds = 2; // every child runs many times slower
#else
    int seeds = 7; // one a step
#endif
    if (const char* asked = std::getenv("TARVO_CRASH_SEEDS"))
        seeds = std::atoi(asked);
    std::vector<unsigned> chosen;
    if (const char* one = std::getenv("TARVO_CRASH_SEED"))
        chosen.push_back(unsigned(std::atoi(one)));
    else
        for (int s = 1; s <= seeds; ++s)
            chosen.push_back(unsigned(s));
    // Each seed kills inside one step of the run (the launch, the sign-in's keys, the own record
    // in the new member's store, a batch of records, the cache fill), the steps in turn, at a write
    // chosen at random within it: a step of few writes is hit as often as a long one.
    ASSERT_EQ(whole.toldAfter.size(), whole.told.size());
    std::vector<std::pair<size_t, size_t>> steps; // first and last write of each step
    for (size_t i = 0, first = 1; i < whole.toldAfter.size(); first = whole.toldAfter[i++] + 1)
        if (whole.toldAfter[i] >= first)
            steps.emplace_back(first, whole.toldAfter[i]);
    ASSERT_GE(steps.size(), 6u);
    for (unsigned seed : chosen) {
        std::mt19937 random(seed);
        auto [first, last] = steps[(seed - 1) % steps.size()];
        size_t killAt = first + random() % (last - first + 1);
        auto home = (root / ("seed-" + std::to_string(seed))).string();
        auto killed = runChild(home, "run", killAt);
        auto relaunch = runChild(home, "relaunch", std::nullopt);
        std::string told = killed.told.empty() ? "nothing" : killed.told.back();
        checkHome(home, killed, relaunch,
            "seed " + std::to_string(seed) + ": killed at write " + std::to_string(killAt) + " of "
                + std::to_string(whole.writes) + " after \"" + told + "\"" + (killed.killed ? "" : " (ended first)"));
    }
    std::filesystem::remove_all(root);
}
