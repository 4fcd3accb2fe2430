// `make run` as a test: the program walks the app against the stand-in and lists every screen.
#include "Tests/Support/ChildErrors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. runApp passes it on, so the app inherits the
// test's environment.
extern char** environ;

namespace {

// Binary mode keeps PNG bytes unchanged. A file that cannot be opened gives an empty string, which
// pngSize reports as zero by zero.
std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Width and height from a PNG's header; zero when the file is no PNG.
std::pair<uint32_t, uint32_t> pngSize(const std::filesystem::path& path)
{
    std::string bytes = readAll(path);
    // The 24 bytes are the signature (8), the first chunk's length and type (8), and the width and
    // height (4 each). Anything shorter would be read past its end below.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return { 0, 0 };
    // PNG numbers are big-endian: bytes 00 00 02 80 give 640. Going through uint8_t keeps bytes
    // from 0x80 up from being sign-extended where char is signed.
    auto word = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 | uint32_t(uint8_t(bytes[at + 2])) << 8
            | uint32_t(uint8_t(bytes[at + 3]));
    };
    return { word(16), word(20) };
}

// The status stays -1 unless the app started and exited by itself, so a death by signal never
// looks like an exit code.
struct AppRunResult {
    int status { -1 };
    std::string out;
    std::string error;
};

// Runs the app to its end with both outputs sent to files in the folder, then reads them back.
// With files the app cannot block on a full pipe while this process waits for it.
AppRunResult runApp(const std::filesystem::path& folder, const std::vector<std::string>& extra)
{
    std::filesystem::create_directories(folder);
    std::vector<std::string> arguments { TARVO_APP_PATH, "--out", (folder / "out").string() };
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `arguments`, so that vector must be complete before
    // this loop and stay unchanged until the spawn.
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    auto outPath = folder / "stdout.txt";
    auto errorPath = folder / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    AppRunResult run;
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (::waitpid(child, &status, 0) == child && WIFEXITED(status))
            run.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = readAll(outPath);
    run.error = readAll(errorPath);
    // Checked here so that a sanitizer report fails whichever test ran the app, even when the exit
    // status is as expected. The check is not fatal, so the caller still gets the result.
    auto report = ChildErrors::sanitizerReportIn(run.error);
    EXPECT_TRUE(report.empty()) << "the app's sanitizer report:\n" << report;
    return run;
}

// Runs the whole walk once per screen size and compares three accounts of it: the lines on stdout,
// the index page and the picture files.
TEST(AppRun, WalksEveryScreenAndListsItsPicturesInOrder)
{
    struct Case {
        std::vector<std::string> arguments;
        uint32_t width;
        uint32_t height;
    };
    // Pictures have twice the given screen size in each direction: 320x480 comes out as 640 x 960.
    const Case cases[] = { { {}, 640, 1136 }, { { "--screen", "320x480" }, 640, 960 } };
    for (auto& c : cases) {
        SCOPED_TRACE(c.height);
        // The process id and the height keep test processes running at once, and the two cases,
        // out of each other's folders.
        auto folder = std::filesystem::temp_directory_path() / ("app-run-" + std::to_string(::getpid()) + "-" + std::to_string(c.height));
        std::filesystem::remove_all(folder);
        // Something of an earlier run, which the walk must clear away.
        std::filesystem::create_directories(folder / "out/screens");
        std::ofstream(folder / "out/screens/99-stale.png") << "stale";

        AppRunResult run = runApp(folder, c.arguments);
        EXPECT_EQ(run.status, 0) << run.out << run.error;
        auto screens = folder / "out/screens";
        EXPECT_FALSE(std::filesystem::exists(screens / "99-stale.png"));

        // One line per step, numbered in order, the last one the summary.
        std::regex stepLine(R"(^walk (\d+) ([a-z-]+): .+$)");
        std::istringstream lines(run.out);
        std::string line, last;
        // The number the next step line must carry. It moves on only at step lines, so other
        // output between them does not upset the count.
        int expected = 1;
        while (std::getline(lines, line)) {
            std::smatch match;
            if (std::regex_match(line, match, stepLine)) {
                EXPECT_EQ(std::stoi(match[1]), expected++) << line;
            }
            // The demo member's passcode signs them in again: no line tells it (six digits).
            if (line.find("passcode") != std::string::npos) {
                // Only a run of exactly six digits counts, bounded by non-digits or the ends of
                // the line; a longer number passes.
                EXPECT_FALSE(std::regex_search(line, std::regex(R"((^|\D)\d{6}(\D|$))"))) << line;
            }
            last = line;
        }
        // The count has already moved past the last step, so 12 here asks for at least 11 step
        // lines.
        EXPECT_GE(expected, 12) << run.out;

        std::string index = readAll(screens / "index.html");
        // The raw string needs its own delimiter because the pattern itself contains a parenthesis
        // followed by a quote, which would end a plain one.
        std::regex image(R"re(<img src="([^"]+)")re");
        std::vector<std::string> files;
        for (auto it = std::sregex_iterator(index.begin(), index.end(), image); it != std::sregex_iterator(); ++it)
            files.push_back((*it)[1]);
        // The summary must give the same number of pictures as the index page shows, and the path
        // of that page.
        EXPECT_EQ(last, "done: " + std::to_string(files.size()) + " screens, " + (screens / "index.html").string());

        // Pictures are numbered from 01 without gaps, in walk order.
        std::vector<std::string> names;
        for (size_t i = 0; i < files.size(); ++i) {
            char prefix[24];
            // Index 0 gives "01-" and index 99 gives "100-", so the prefix length is measured
            // rather than assumed.
            std::snprintf(prefix, sizeof prefix, "%02zu-", i + 1);
            // Searching backwards from position 0 can match only at the start, so this is a
            // starts-with test. It is fatal because the name is cut out by the prefix length
            // below.
            ASSERT_EQ(files[i].rfind(prefix, 0), 0u) << files[i];
            // Past 99 screens the number takes three digits.
            size_t numbered = std::strlen(prefix);
            // The 4 is the length of ".png". For "01-splash.png" that leaves 13 - 3 - 4 = 6
            // characters, "splash".
            ASSERT_GT(files[i].size(), numbered + 4);
            names.push_back(files[i].substr(numbered, files[i].size() - numbered - 4));
        }
        // Each family's screens come in the order a person meets them; screens added later may sit
        // between these.
        const std::vector<std::string> inOrder { "splash", "sign-in", "sign-in-register", "sign-in-filled",
            "tab-activities", "tab-contacts", "tab-function", "tab-news", "tab-settings", "activities-posters",
            "activity-detail", "activities-history", "activity-detail-past", "activity-album-all", "photo-browser",
            "photo-browser-next", "photo-browser-zoomed", "activity-album-mine", "activity-trends", "contacts",
            "contacts-search", "contacts-favourites", "function", "function-discussions", "help-demand", "help-detail",
            "votes", "vote-cast", "vote-results", "match-home", "match-group", "match-direct", "news-association",
            "news-detail", "changliao-launch", "changliao-show-message", "widgets-comments", "widgets-comments-end",
            "widgets-comment-bar", "widgets-label", "widgets-crop", "widgets-popover-menu", "widgets-zoom",
            "widgets-hud", "widgets-refresh", "widgets-segmented", "widgets-search", "widgets-popover",
            "widgets-pickers", "widgets-crop-screen", "widgets-progress", "settings", "about-association",
            "about-software", "organisation", "history", "history-entry", "feedback", "messages", "messages-open",
            "settings-read", "sign-in-signed-out" };
        // One pass in which `at` moves on only when the awaited name turns up, so extra screens
        // are skipped. At a missing or misplaced name it stops, and the message below tells which
        // one.
        size_t at = 0;
        for (auto& name : names)
            if (at < inOrder.size() && name == inOrder[at])
                ++at;
        EXPECT_EQ(at, inOrder.size()) << "missing or out of order: " << (at < inOrder.size() ? inOrder[at] : "");
        // Fatal, since back() on an empty vector is undefined.
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.back(), "sign-in-signed-out");
        for (auto& file : files) {
            SCOPED_TRACE(file);
            // The step line gives the picture's file name in square brackets, as in
            // "[01-splash.png]".
            EXPECT_NE(run.out.find("[" + file + "]"), std::string::npos) << "the step line names its picture";
            auto size = pngSize(screens / file);
            EXPECT_EQ(size.first, c.width);
            EXPECT_EQ(size.second, c.height);
        }
        // A failed ASSERT above returns before this point, which leaves the folder on disk and
        // skips any remaining case.
        std::filesystem::remove_all(folder);
    }
}

} // namespace
