/*
 * Checks pasteboards kept in a folder on disk and shared between processes: look-up, replacement
 * of content, lifetime, concurrent access and failed writes. Each test first makes a
 * TemporaryPasteboards store, so its boards stay apart from those of other tests. Where a second
 * process matters, the test forks a child that works on the same store and reports through its
 * exit status. The parent waits for the child and then reads the boards to see what the child left
 * behind.
 */
#include "Platform/UIKit/UIPasteboard.h"
#include "Tests/Platform/UIKit/TemporaryPasteboards.h"
#include "Tests/Support/ChildErrors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

Data bytes(const std::string& text) { return Data::fromString(text); }

// Runs `body` in a forked child that ends with `exit` (at-exit work runs) or `_exit` (as a
// process that dies would: nothing runs), and gives the child's exit status.
int inChild(const std::function<int()>& body, bool orderlyExit = true)
{
    // Made before the fork, so that parent and child refer to the same error output.
    ChildErrors errors;
    pid_t pid = fork();
    if (pid == 0) {
        errors.redirectInChild();
        int status = body();
        // Both branches end the process here; returning would let the child carry on with the
        // parent's remaining tests.
        if (orderlyExit)
            std::exit(status);
        _exit(status);
    }
    // A child killed by a signal gives 100. So does a failed waitpid: status stays -1, which does
    // not read as a normal exit.
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_NO_CHILD_SANITIZER_REPORT(errors);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

} // namespace

TEST(UIPasteboard, NamedBoardsAreLookedUpWithoutMakingThem)
{
    TemporaryPasteboards store;
    EXPECT_EQ(UIPasteboard::pasteboardWithName("changliao_sdk_infomation", false), nullptr);
    EXPECT_EQ(UIPasteboard::pasteboardWithName("changliao_sdk_infomation", false), nullptr)
        << "a look-up makes nothing for the next one";

    auto board = UIPasteboard::pasteboardWithName("changliao_data", true);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->name(), "changliao_data");
    EXPECT_FALSE(board->isPersistent());
    EXPECT_EQ(board->changeCount(), 0);
    EXPECT_TRUE(board->pasteboardTypes().empty());
    // A look-up gives back the very same object, not a second one for the same name.
    EXPECT_EQ(UIPasteboard::pasteboardWithName("changliao_data", false), board);
    EXPECT_EQ(UIPasteboard::pasteboardWithName("", true), nullptr);

    UIPasteboard::removePasteboardWithName("changliao_data");
    EXPECT_EQ(UIPasteboard::pasteboardWithName("changliao_data", false), nullptr);
    // The caller's pointer outlives the removal, so the object itself has to refuse the write.
    EXPECT_FALSE(board->setData(bytes("x"), "content").ok()) << "a removed board takes no writes";
}

TEST(UIPasteboard, DataForATypeReplacesTheWholeContent)
{
    TemporaryPasteboards store;
    // Boards are folders under the store root and types are files in them, as the read-only test
    // below shows. A slash in a name must therefore not become a nested path, and a type with a
    // leading dot must not be mistaken for the board's own dot files.
    auto board = UIPasteboard::pasteboardWithName("board/with:odd.chars", true);
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(board->setData(bytes("one"), "content").ok());
    ASSERT_TRUE(board->setData(bytes("two"), ".hidden type").ok());
    EXPECT_EQ(board->pasteboardTypes(), std::vector<std::string> { ".hidden type" });
    EXPECT_FALSE(board->dataForPasteboardType("content").has_value());
    EXPECT_EQ(board->dataForPasteboardType(".hidden type"), bytes("two"));
    EXPECT_EQ(board->changeCount(), 2);

    ASSERT_TRUE(board->setData(Data(), "content").ok());
    EXPECT_EQ(board->dataForPasteboardType("content"), Data()) << "empty data is content, not absence";
    EXPECT_EQ(board->changeCount(), 3);
    EXPECT_FALSE(board->setData(bytes("x"), "").ok());
}

TEST(UIPasteboard, TheGeneralBoardKeepsTextForCopyAndPaste)
{
    TemporaryPasteboards store;
    auto general = UIPasteboard::generalPasteboard();
    // The general board is found even with creation turned off, before anything has been written
    // to it.
    EXPECT_EQ(UIPasteboard::pasteboardWithName(UIPasteboardNameGeneral, false), general);
    EXPECT_TRUE(general->isPersistent());
    EXPECT_EQ(general->string(), "");
    general->setString("复制的文字");
    EXPECT_EQ(general->string(), "复制的文字");
    EXPECT_EQ(general->changeCount(), 1);
    ASSERT_TRUE(general->setData(bytes("record"), "content").ok());
    EXPECT_EQ(general->string(), "") << "the data replaced the text";
    UIPasteboard::removePasteboardWithName(UIPasteboardNameGeneral);
    EXPECT_EQ(general->dataForPasteboardType("content"), bytes("record")) << "the general board cannot be removed";
}

TEST(UIPasteboard, ABoardOfAnotherProcessOutlivesItOnlyWhenPersistent)
{
    struct Case {
        const char* how;
        bool orderlyExit;
    } cases[] = { { "exit", true }, { "dies", false } };
    for (const auto& c : cases) {
        // A new store for each case, so that "kept" from the first case cannot satisfy the look-up
        // in the second.
        TemporaryPasteboards store;
        int status = inChild(
            [] {
                auto kept = UIPasteboard::pasteboardWithName("kept", true);
                auto transient = UIPasteboard::pasteboardWithName("transient", true);
                if (!kept || !transient || !kept->setPersistent(true) || !kept->setData(bytes("k"), "content")
                    || !transient->setData(bytes("t"), "content"))
                    return 1;
                return 0;
            },
            c.orderlyExit);
        ASSERT_EQ(status, 0) << c.how;
        auto kept = UIPasteboard::pasteboardWithName("kept", false);
        ASSERT_NE(kept, nullptr) << c.how;
        EXPECT_TRUE(kept->isPersistent());
        EXPECT_EQ(kept->dataForPasteboardType("content"), bytes("k")) << c.how;
        // In the "dies" case no at-exit work ran in the child, so the look-up itself must treat a
        // transient board whose owner is gone as absent.
        EXPECT_EQ(UIPasteboard::pasteboardWithName("transient", false), nullptr) << c.how;
    }
}

TEST(UIPasteboard, ATransientBoardOfThisProcessStaysWhileItRuns)
{
    TemporaryPasteboards store;
    auto board = UIPasteboard::pasteboardWithName("mine", true);
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(board->setData(bytes("m"), "content").ok());
    // The child inherits the parent's memory at the fork and leaves through exit, so its at-exit
    // work runs with knowledge of "mine". That work must leave alone a board the child does not
    // own.
    int status = inChild([] {
        auto seen = UIPasteboard::pasteboardWithName("mine", false);
        return seen && seen->dataForPasteboardType("content") == bytes("m") ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "another process sees it while its owner lives";
    EXPECT_NE(UIPasteboard::pasteboardWithName("mine", false), nullptr) << "the child's exit did not end it";
}

TEST(UIPasteboard, AReaderRacingAWriterSeesOnlyWholeRecords)
{
    TemporaryPasteboards store;
    auto board = UIPasteboard::pasteboardWithName("race", true);
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(board->setPersistent(true).ok());
    // The two values differ in both length and letter, so a cut-off record or a mixture, such as
    // 200000 b's followed by 100000 a's, equals neither.
    const Data first(std::vector<uint8_t>(300000, 'a'));
    const Data second(std::vector<uint8_t>(200000, 'b'));
    ASSERT_TRUE(board->setData(first, "content").ok());

    ChildErrors errors;
    pid_t writer = fork();
    if (writer == 0) {
        errors.redirectInChild();
        auto mine = UIPasteboard::pasteboardWithName("race", false);
        // Even rounds write second and odd rounds first, so every write changes the content. Exit
        // status 1 means a write failed, 2 that the board was not found.
        for (int i = 0; i < 300 && mine; ++i)
            if (!mine->setData(i % 2 ? first : second, "content"))
                _exit(1);
        _exit(mine ? 0 : 2);
    }
    int reads = 0;
    int status = -1;
    bool whole = true;
    // WNOHANG gives 0 while the writer runs. Once it has ended, this call also collects its
    // status, so no further wait is needed. The limit on reads keeps the loop from spinning
    // without end beside a stuck writer.
    while (waitpid(writer, &status, WNOHANG) == 0 && reads < 100000) {
        auto seen = board->dataForPasteboardType("content");
        ++reads;
        if (!seen || (*seen != first && *seen != second)) {
            whole = false;
            break;
        }
    }
    // Leaving the loop early means the writer may still be running: after a bad read it is killed
    // and collected, after the read limit it is left to finish.
    if (!whole) {
        kill(writer, SIGKILL);
        waitpid(writer, &status, 0);
    } else if (reads >= 100000) {
        waitpid(writer, &status, 0);
    }
    EXPECT_TRUE(whole) << "a read saw a partial or missing record after " << reads << " reads";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NO_CHILD_SANITIZER_REPORT(errors);
    // The first write plus the child's 300 makes 301: writes by another process count, while
    // setPersistent does not.
    EXPECT_EQ(board->changeCount(), 301);
}

TEST(UIPasteboard, AFailedWriteIsReportedAndKeepsTheOldContent)
{
    TemporaryPasteboards store;
    auto board = UIPasteboard::pasteboardWithName("changliao_register", true);
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(board->setData(bytes("old"), "content").ok());
    FailingPasteboardWriter failing("changliao_register");
    auto written = board->setData(bytes("new"), "other");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, ENOSPC);
    // One failure for one call shows that the write is not tried again.
    EXPECT_EQ(failing.failures, 1);
    EXPECT_EQ(board->dataForPasteboardType("content"), bytes("old"));
    EXPECT_EQ(board->pasteboardTypes(), std::vector<std::string> { "content" });
    EXPECT_EQ(board->changeCount(), 1);
}

TEST(UIPasteboard, AReadOnlyStoreReportsTheFailure)
{
    TemporaryPasteboards store;
    // The child may run as another user, who needs to be able to pass through the root folder to
    // reach the boards.
    chmod(store.root().c_str(), 0755);
    auto board = UIPasteboard::pasteboardWithName("locked", true);
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(board->setPersistent(true).ok());
    ASSERT_TRUE(board->setData(bytes("kept"), "content").ok());
    UIPasteboard::generalPasteboard()->setString("general");
    // Read-only for everyone but the superuser; the child drops to an ordinary user when it is one.
    for (const char* dir : { "", "/locked", "/general" }) {
        std::string path = store.root() + dir;
        // The empty entry stands for the root itself. Not every folder has all four files; chmod
        // just fails on a missing one, and its result is ignored.
        chmod(path.c_str(), 0555);
        for (const char* file : { "/.lock", "/.board", "/content", "/public.utf8-plain-text" })
            chmod((path + file).c_str(), 0444);
    }
    chmod(store.root().c_str(), 0555);

    int status = inChild([] {
        // The group goes first, because after setuid the process no longer has the right to change
        // it.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return 9;
        int failures = 0;
        auto locked = UIPasteboard::pasteboardWithName("locked", false);
        if (!locked)
            return 8;
        // Each refused operation adds 1, so all four must fail for status 0. If only three do, the
        // child ends with 13; 8 and 9 mean it never got as far as the writes.
        failures += !locked->setData(bytes("new"), "content").ok();
        failures += !locked->setPersistent(false).ok();
        failures += UIPasteboard::pasteboardWithName("fresh", true) == nullptr;
        failures += !UIPasteboard::generalPasteboard()->setData(bytes("g"), "content").ok();
        return failures == 4 ? 0 : 10 + failures;
    });
    chmod(store.root().c_str(), 0755);
    EXPECT_EQ(status, 0);
    // The parent reads the boards again to confirm that the refused writes left content,
    // persistence and text as they were.
    EXPECT_EQ(board->dataForPasteboardType("content"), bytes("kept"));
    EXPECT_TRUE(board->isPersistent());
    EXPECT_EQ(UIPasteboard::generalPasteboard()->string(), "general");
}
