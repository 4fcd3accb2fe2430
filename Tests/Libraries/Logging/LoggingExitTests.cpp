// Programs that log from several threads into a file logger and end, as a return from main does,
// at seeded moments: before the first file exists, while it is being made, in the middle of a
// burst, with producers still logging. Each must end at once and cleanly (under the address
// sanitizer: no use of what exit has destroyed), leaving for every thread its lines in order, whole,
// each once, and at least every line whose synchronous log call had returned before the end.
// Beside them, threads log malformed formats (the core remembers which it has reported) until the end.
#include "FileLoggingTestSupport.h"

#include "Libraries/Logging/LKFileLogger.h"
#include "Libraries/Logging/LKLog.h"
#include "Tests/Support/ChildErrors.h"
#include "Tests/Support/PythonServer.h"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <random>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

class LineOnly : public Object, public LKLogFormatter {
public:
    LKLogText formatLogMessage(const LKLogMessage& m) override { return m.logMsg(); }
};

// What a child program does, drawn from its seed.
struct Plan {
    int threads;
    std::vector<int> messages; // per thread
    double synchronousChance; // of each message
    uint64_t maximumFileSize; // small ones roll while the program ends
    enum Moment { AtOnce, AfterSomeLines, AfterAllLines } moment;
    int linesFirst; // AfterSomeLines: thread 0 has logged this many
    int pauseMicroseconds; // AfterAllLines: then this long
    int badFormatThreads; // log malformed formats until the end
};

Plan planFor(uint32_t seed)
{
    std::mt19937 random(seed);
    auto draw = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    Plan plan;
    plan.threads = draw(2, 6);
    for (int t = 0; t < plan.threads; ++t)
        plan.messages.push_back(draw(1, 300));
    plan.synchronousChance = std::array<double, 3> { 0, 0.02, 0.2 }[size_t(draw(0, 2))];
    plan.maximumFileSize = std::array<uint64_t, 3> { 0, 700, 20000 }[size_t(draw(0, 2))];
    plan.moment = Plan::Moment(draw(0, 2));
    plan.linesFirst = draw(0, plan.messages[0]);
    plan.pauseMicroseconds = draw(0, 3000);
    plan.badFormatThreads = draw(1, 3);
    return plan;
}

// Line `index` of thread `thread`: both numbers, then filler whose length the index fixes, so a cut
// line shows.
std::string lineOf(int thread, int index)
{
    return std::to_string(thread) + " " + std::to_string(index) + " "
        + std::string(size_t(index * 7 % 40), 'x');
}

const char* const seedVariable = "LOGGING_EXIT_CHILD_SEED";
const char* const directoryVariable = "LOGGING_EXIT_CHILD_DIRECTORY";

// One child program: its plan, its logs directory, and what it said before it ended.
struct Child {
    int seed { 0 };
    Plan plan {};
    std::unique_ptr<TemporaryDirectory> directory = std::make_unique<TemporaryDirectory>();
    pid_t pid { -1 };
    int report { -1 };
    std::string said;
    bool ended { false };
    int status { 0 };

    std::string errors() const { return directory->file("stderr"); }

    void start()
    {
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        std::string errorPath = errors();
        pid = ::fork();
        if (pid == 0) {
            ::dup2(pipe[1], 3);
            int errorFile = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(errorFile, 1);
            ::dup2(errorFile, 2);
            ::setenv(seedVariable, std::to_string(seed).c_str(), 1);
            ::setenv(directoryVariable, directory->file("Logs").c_str(), 1);
            ::execl("/proc/self/exe", "LoggingTests", "--gtest_filter=LoggingExitChild.*", nullptr);
            ::_exit(127);
        }
        ::close(pipe[1]);
        report = pipe[0];
    }

    // Reads what is there; true once the child's end of the pipe has closed (it has ended).
    bool read()
    {
        char buffer[4096];
        ssize_t got = ::read(report, buffer, sizeof buffer);
        if (got > 0) {
            said.append(buffer, size_t(got));
            return false;
        }
        ended = true;
        return true;
    }

    void finish()
    {
        ::close(report);
        if (!ended)
            ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }

    void check()
    {
        ASSERT_TRUE(ended) << "the program hung at exit\n" << readFile(errors());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                                   << readFile(errors());
        std::string report = ChildErrors::sanitizerReportIn(readFile(errors()));
        ASSERT_TRUE(report.empty()) << "the program's sanitizer report:\n" << report;
        // The report: per thread, how many lines its synchronous calls had seen written.
        std::map<int, int> synced;
        std::istringstream reportLines(said);
        for (int thread, count; reportLines >> thread >> count;)
            synced[thread] = count;
        ASSERT_EQ(int(synced.size()), plan.threads) << said;

        auto manager = LKLogFileManagerDefault::make(directory->file("Logs"));
        auto infos = manager->sortedLogFileInfos();
        std::string contents;
        for (auto it = infos.rbegin(); it != infos.rend(); ++it)
            contents += readFile((*it)->filePath());
        // Exit stops the writing thread where it is, and the kernel may end a write of several
        // pages between two of them: the newest file's last line may be cut (a new run continuing
        // the file starts on a line of its own).
        std::string cut;
        if (!contents.empty() && contents.back() != '\n') {
            size_t start = contents.rfind('\n') == std::string::npos ? 0 : contents.rfind('\n') + 1;
            cut = contents.substr(start);
            contents.resize(start);
        }
        std::map<int, int> next; // per thread, the index its next line must have
        std::istringstream lines(contents);
        for (std::string line; std::getline(lines, line);) {
            int thread = -1, index = -1;
            std::istringstream parts(line);
            parts >> thread >> index;
            ASSERT_TRUE(thread >= 0 && thread < plan.threads && index >= 0) << "\"" << line << "\"";
            ASSERT_EQ(line, lineOf(thread, index)) << "a cut or glued line";
            ASSERT_EQ(index, next[thread])
                << "thread " << thread << ": a line lost, repeated or out of order";
            ++next[thread];
        }
        if (!cut.empty()) {
            bool begunLine = false;
            for (int t = 0; t < plan.threads; ++t)
                begunLine |= next[t] < plan.messages[size_t(t)] && lineOf(t, next[t]).starts_with(cut);
            EXPECT_TRUE(begunLine) << "the cut last line \"" << cut << "\" is no thread's next line";
        }
        for (int t = 0; t < plan.threads; ++t) {
            EXPECT_GE(next[t], synced[t])
                << "thread " << t << ": a line its synchronous call saw written is gone";
            EXPECT_LE(next[t], plan.messages[size_t(t)]);
        }
    }
};

TEST(LoggingExit, ProgramsEndingWhileTheFileLoggerWritesEndCleanlyWithTheirLines)
{
#if defined(__SANITIZE_THREAD__)
    int fallback = 8; // the address sanitizer's run is the one that meets freed memory
#else
    int fallback = 24;
#endif
    int seeds = referenceCaseCount("TARVO_LOGGING_EXIT_SEEDS", fallback);
    constexpr int together = 4; // children at a time: most of a child's time is starting up
    for (int first = 1; first <= seeds; first += together) {
        std::vector<Child> children;
        for (int seed = first; seed < first + together && seed <= seeds; ++seed) {
            auto& child = children.emplace_back();
            child.seed = seed;
            child.plan = planFor(uint32_t(seed));
            child.start();
        }
        auto deadline = std::chrono::steady_clock::now() + hangGuard / 2;
        for (size_t running = children.size(); running > 0 && std::chrono::steady_clock::now() < deadline;) {
            std::vector<pollfd> fds;
            for (auto& child : children)
                fds.push_back({ child.ended ? -1 : child.report, POLLIN, 0 });
            if (::poll(fds.data(), nfds_t(fds.size()), 1000) <= 0)
                continue;
            for (size_t i = 0; i < children.size(); ++i)
                if (fds[i].revents && children[i].read())
                    --running;
        }
        for (auto& child : children) {
            child.finish();
            SCOPED_TRACE("seed " + std::to_string(child.seed));
            child.check();
        }
        if (HasFailure())
            return;
    }
}

// Runs in the children of the test above only.
TEST(LoggingExitChild, LogsFromThreadsAndEnds)
{
    const char* seedText = std::getenv(seedVariable);
    const char* logs = std::getenv(directoryVariable);
    if (!seedText || !logs)
        GTEST_SKIP() << "runs as a child of ProgramsEndingWhileTheFileLoggerWritesEndCleanlyWithTheirLines";
    uint32_t seed = uint32_t(std::atoi(seedText));
    Plan plan = planFor(seed);
    auto manager = LKLogFileManagerDefault::make(logs);
    manager->setMaximumNumberOfLogFiles(0); // every line stays for the parent to read
    auto logger = LKFileLogger::make(manager);
    logger->setLogFormatter(std::make_shared<LineOnly>());
    logger->setMaximumFileSize(plan.maximumFileSize);
    LKLog::addLogger(logger);

    std::vector<std::atomic<int>> logged(size_t(plan.threads));
    std::vector<std::atomic<int>> synced(size_t(plan.threads));
    std::atomic<int> finished { 0 };
    for (int t = 0; t < plan.threads; ++t) {
        std::thread([&, t] {
            std::mt19937 random(seed * 100 + uint32_t(t));
            std::bernoulli_distribution synchronous(plan.synchronousChance);
            for (int i = 0; i < plan.messages[size_t(t)]; ++i) {
                bool wait = synchronous(random);
                LKLog::log(
                    !wait, 0, LogFlagInfo, 0, __FILE__, __func__, __LINE__, nullptr, "%@", lineOf(t, i));
                if (wait)
                    synced[size_t(t)].store(i + 1);
                logged[size_t(t)].store(i + 1);
            }
            finished.fetch_add(1);
        }).detach();
    }
    for (int t = 0; t < plan.badFormatThreads; ++t) {
        std::thread([t] {
            // A few distinct bad formats over and over: each log looks its format up among those
            // already reported. Flag 0 reaches no logger; the console gets one line per format.
            std::vector<std::string> formats;
            for (int i = 0; i < 16; ++i)
                formats.push_back("bad " + std::to_string(t) + " " + std::to_string(i) + " %n");
            for (size_t i = 0;; ++i)
                LKLog::log(true, 0, 0, 0, __FILE__, __func__, __LINE__, nullptr, formats[i % formats.size()].c_str());
        }).detach();
    }
    switch (plan.moment) {
    case Plan::AtOnce:
        break;
    case Plan::AfterSomeLines:
        while (logged[0].load() < plan.linesFirst)
            std::this_thread::yield();
        break;
    case Plan::AfterAllLines:
        while (finished.load() < plan.threads)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(plan.pauseMicroseconds));
        break;
    }
    std::string report;
    for (int t = 0; t < plan.threads; ++t)
        report += std::to_string(t) + " " + std::to_string(synced[size_t(t)].load()) + "\n";
    ASSERT_TRUE(LKWriteFully(3, report.data(), report.size()));
    std::exit(0); // what a return from main does
}

} // namespace
