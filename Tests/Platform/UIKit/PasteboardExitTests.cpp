// A process with a private pasteboard folder (no shared store named) that made a transient board
// ends cleanly: the clean-up at exit finds its records still alive, removes the board and the folder.
#include "Platform/UIKit/UIPasteboard.h"
#include "Tests/Support/ChildErrors.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kChildVariable = "TARVO_PASTEBOARD_EXIT_CHILD";

TEST(PasteboardExitChild, MakesATransientBoardInAPrivateFolder)
{
    const char* report = std::getenv(kChildVariable);
    if (!report)
        GTEST_SKIP() << "runs only as the child of the test below";
    ::unsetenv("TARVO_PASTEBOARDS");
    // The private folder comes first, then the board: the clean-up is registered before the
    // board's record exists.
    std::ofstream(report) << UIPasteboard::storeFolder();
    auto board = UIPasteboard::pasteboardWithName("exit-test", true);
    ASSERT_NE(board, nullptr);
    board->setString("transient");
    std::exit(0);
}

TEST(PasteboardExit, ATransientBoardAndThePrivateFolderEndWithTheProcess)
{
    auto report = std::filesystem::temp_directory_path() / ("pasteboard-exit-" + std::to_string(::getpid()));
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=PasteboardExitChild.*";
    char* argv[] = { self.data(), filter.data(), nullptr };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.push_back(*entry);
    environment.push_back(std::string(kChildVariable) + "=" + report.string());
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    ChildErrors errors;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.path().c_str(), O_WRONLY | O_APPEND, 0);
    pid_t child = 0;
    int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_NO_CHILD_SANITIZER_REPORT(errors);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the exit clean-up must not touch destroyed records";
    std::string folder;
    std::getline(std::ifstream(report), folder);
    std::filesystem::remove(report);
    ASSERT_FALSE(folder.empty());
    EXPECT_FALSE(std::filesystem::exists(folder));
}

} // namespace
