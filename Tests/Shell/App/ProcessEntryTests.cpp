// The process entry in a child process: the loggers, UIApplicationMain inside the guard, and an
// NSException thrown from a main-queue block while the main loop runs.
#include "Libraries/Logging/LKLog.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIApplicationDelegate.h"
#include "Platform/UIKit/UIApplicationMain.h"
#include "Platform/UIKit/UIResponder.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/TRProcessEntry.h"
#include "Tests/Support/ChildErrors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Runs the process entry in a child process, because the crash under test ends the process it
// happens in. The parent starts its own binary again with a filter for the child test, a variable
// that unlocks that test, and a home folder of its own. The child launches an app whose delegate
// queues a throwing block. Once the child has exited, the parent looks in its standard error and
// its log file for exactly one crash report, with the throwing function as the first frame.
extern char** environ;

// Outside any anonymous namespace and never inlined, so the logged stack can name it.
[[gnu::noinline]] void throwFromTheMainQueueBlock()
{
    throw NSException(NSInternalInconsistencyException, "the block broke");
    asm volatile("");
}

namespace {

class CrashingAppDelegate final : public UIResponder, public UIApplicationDelegate {
public:
    static std::shared_ptr<CrashingAppDelegate> make() { return std::shared_ptr<CrashingAppDelegate>(new CrashingAppDelegate()); }
    std::optional<bool> applicationDidFinishLaunchingWithOptions(UIApplication&, const Value&) override
    {
        // Queued rather than thrown here, so that the launch method returns first and the
        // exception leaves a block run by the main loop.
        dispatch_async(dispatch_get_main_queue(), [] { throwFromTheMainQueueBlock(); });
        return true;
    }

private:
    CrashingAppDelegate() = default;
};
// UIApplicationMain is given the delegate's class as a string, so the class must be findable by
// name.
TARVO_REGISTER_CLASS(CrashingAppDelegate, UIResponder);

constexpr const char* kChildVariable = "TARVO_PROCESS_ENTRY_CHILD";

// A file that cannot be opened reads as an empty string, which then fails the occurrence counts.
std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// What the child runs: the entry's order, as the app's main does it.
TEST(ProcessEntryChild, RunsTheApplicationInsideTheGuard)
{
    // In an ordinary run of the whole binary this test must not start the app or end the process,
    // so it skips itself.
    if (!std::getenv(kChildVariable))
        GTEST_SKIP() << "runs only as the child of the test below";
    TRInstallStandardLoggers();
    registerInterfaceFiles();
    char name[] = "child";
    char* argv[] = { name, nullptr };
    int status = TRRunGuarded([&] { return UIApplicationMain(1, argv, "", "CrashingAppDelegate"); });
    // _Exit runs no destructors or exit handlers, so the log has to be flushed by hand before it.
    LKLog::flushLog();
    std::_Exit(status);
}

TEST(ProcessEntry, AnExceptionFromAMainQueueBlockIsLoggedWithItsOwnStackOnTheConsoleAndInTheLogFile)
{
    // The process id keeps simultaneous runs apart; a folder left under a reused id is removed
    // first.
    auto home = std::filesystem::temp_directory_path() / ("process-entry-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    auto console = home / "console.txt";

    std::vector<std::string> environment;
    // An inherited TARVO_HOME is left out, because with two entries of one name a lookup may find
    // the old one.
    for (char** entry = environ; *entry; ++entry)
        if (std::string(*entry).rfind("TARVO_HOME=", 0) != 0)
            environment.push_back(*entry);
    environment.push_back("TARVO_HOME=" + home.string());
    environment.push_back(std::string(kChildVariable) + "=1");
    // Built only after the last string is added: growing the vector can move the strings and leave
    // earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=ProcessEntryChild.RunsTheApplicationInsideTheGuard";
    char* argv[] = { self.data(), filter.data(), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard error becomes the console text checked below, while its standard
    // output, with the test runner's own lines, is dropped.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal fails here; the guard has to turn the exception into an ordinary
    // exit with a nonzero status.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0) << "a crash must not pass for success";

    std::string logFile;
    for (auto& entry : std::filesystem::directory_iterator(home / "Library/Caches/Logs"))
        if (entry.path().extension() == ".log")
            logFile = readAll(entry.path());
    std::string consoleText = readAll(console);
    auto report = ChildErrors::sanitizerReportIn(consoleText);
    EXPECT_TRUE(report.empty()) << "the program's sanitizer report:\n" << report;
    for (auto& [where, text] : { std::pair { "console", consoleText }, std::pair { "log file", logFile } }) {
        SCOPED_TRACE(where);
        EXPECT_EQ(occurrences(text, "CRASH: "), 1u) << text;
        // With the count above, this says that there is one crash line and that it carries this
        // exception's reason.
        EXPECT_EQ(occurrences(text, "CRASH: the block broke"), 1u) << text;
        EXPECT_EQ(occurrences(text, "Stack Trace: ("), 1u) << text;
        auto crash = text.find("CRASH: ");
        auto stack = text.find("Stack Trace: (");
        EXPECT_LT(crash, stack);
        // The stack of the throw, not of the guard: its first frame is the throwing function.
        auto firstFrame = text.find('\n', stack);
        ASSERT_NE(firstFrame, std::string::npos);
        // Takes the text between the newline that ends the "Stack Trace: (" line and the next
        // newline, which is the first frame alone.
        auto frameLine = text.substr(firstFrame + 1, text.find('\n', firstFrame + 1) - firstFrame - 1);
        EXPECT_NE(frameLine.find("throwFromTheMainQueueBlock()"), std::string::npos) << frameLine;
    }
    std::filesystem::remove_all(home);
}

} // namespace
