#include "FileLoggingTestSupport.h"
#include "LoggingTestSupport.h"

#include "Libraries/Logging/LKFileLogger.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Tests/Support/HangGuard.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unicode/ucal.h>

namespace {

class LKFileLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetLogging();
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
        UErrorCode status = U_ZERO_ERROR;
        ucal_setDefaultTimeZone(u"Asia/Shanghai", &status);
        manager = DemoLogFileManager::make(directory.path());
        logger = LKFileLogger::make(manager);
    }
    void TearDown() override { resetLogging(); }

    void log(const std::string& text, bool asynchronous = false)
    {
        LKLog::log(asynchronous, 0, LogFlagInfo, 0, __FILE__, __func__, __LINE__, nullptr, "%@", text);
    }
    // The log files newest first, with their contents.
    std::vector<std::pair<std::string, std::string>> files()
    {
        std::vector<std::pair<std::string, std::string>> result;
        for (auto& path : manager->sortedLogFilePaths())
            result.emplace_back(path, readFile(path));
        return result;
    }

    TemporaryDirectory directory;
    std::shared_ptr<DemoLogFileManager> manager;
    std::shared_ptr<LKFileLogger> logger;
};

// The file logger's own default formatter without the date: the text and its newline.
class TextOnly : public Object, public LKLogFormatter {
public:
    LKLogText formatLogMessage(const LKLogMessage& m) override { return m.logMsg(); }
};

TEST_F(LKFileLoggerTest, FirstMessageCreatesTheFile)
{
    LKLog::addLogger(logger);
    LKLog::flushLog();
    EXPECT_TRUE(manager->unsortedLogFilePaths().empty());
    log("hello");
    auto names = manager->unsortedLogFileNames();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(manager->isLogFile(names[0]));
}

TEST_F(LKFileLoggerTest, DefaultFormatterLine)
{
    LKLog::addLogger(logger);
    auto message = LKLogMessage::make(LKMakeLogText("hello"), 0, LogFlagInfo, 0, __FILE__, __func__, 1, nullptr, 0);
    message->setTimestamp(Date::fromTimeIntervalSince1970(1425690301.25));
    LKLog::queueLogMessage(message, false);
    auto withNewline = LKLogMessage::make(LKMakeLogText("again\n"), 0, LogFlagInfo, 0, __FILE__, __func__, 1, nullptr, 0);
    withNewline->setTimestamp(Date::fromTimeIntervalSince1970(1425690301.25));
    LKLog::queueLogMessage(withNewline, false);
    auto all = files();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].second, "2015/03/07 09:05:01:250  hello\n2015/03/07 09:05:01:250  again\n");
}

TEST_F(LKFileLoggerTest, RollsBySizeAndKeepsAtMostNFiles)
{
    logger->setLogFormatter(std::make_shared<TextOnly>());
    logger->setMaximumFileSize(20);
    manager->setMaximumNumberOfLogFiles(2);
    LKLog::addLogger(logger);
    log("0123456789");  // 11 bytes
    log("0123456789");  // 22 bytes: roll
    ASSERT_TRUE(manager->waitForRolls(1));
    log("next");
    auto all = files();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].second, "next\n");
    EXPECT_EQ(all[1].second, "0123456789\n0123456789\n");
    EXPECT_TRUE(LKLogFileInfo::logFileWithPath(all[1].first)->isArchived());
    EXPECT_FALSE(LKLogFileInfo::logFileWithPath(all[0].first)->isArchived());

    for (int i = 0; i < 6; ++i)
        log("0123456789012345678901234");
    LKLog::flushLog();
    // Two archived files and the current one, which is still empty.
    EXPECT_EQ(manager->rolled().size(), 7u);
    EXPECT_LE(manager->unsortedLogFilePaths().size(), 3u);
    EXPECT_EQ(logger->maximumFileSize(), 20u);
}

TEST_F(LKFileLoggerTest, ContinuesAYoungUnarchivedFileAndArchivesAnOldOne)
{
    logger->setLogFormatter(std::make_shared<TextOnly>());
    std::string young = directory.file("Demo 2015-03-07 09-05.log");
    makeFile(young, "earlier\n");
    LKLog::addLogger(logger);
    log("later");
    EXPECT_EQ(readFile(young), "earlier\nlater\n");
    resetLogging(); // removal rolls the file

    auto second = LKFileLogger::make(manager);
    second->setLogFormatter(std::make_shared<TextOnly>());
    second->setRollingFrequency(3600);
    std::string old = directory.file("Demo 2015-03-06 09-05.log");
    (void)NSFileManager::defaultManager()->removeItemAtPath(young);
    makeFile(old, "stale\n", Date::now().dateByAddingTimeInterval(-7200));
    LKLog::addLogger(second);
    log("fresh");
    EXPECT_EQ(readFile(old), "stale\n");
    EXPECT_TRUE(LKLogFileInfo::logFileWithPath(old)->isArchived());
    EXPECT_EQ(manager->archivedUnwritten(), std::vector<std::string> { old });
    auto all = files();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].second, "fresh\n");
}

TEST_F(LKFileLoggerTest, AgeRolls)
{
    logger->setLogFormatter(std::make_shared<TextOnly>());
    LKLog::addLogger(logger);
    log("first");
    // A frequency below the file's age rolls at once.
    logger->setRollingFrequency(0.0001);
    ASSERT_TRUE(manager->waitForRolls(1));

    // Off: no timer, no roll.
    logger->setRollingFrequency(0);
    log("second");
    EXPECT_EQ(logger->rollingFrequency(), 0);
    EXPECT_EQ(manager->rolled().size(), 1u);

    // The timer rolls the file when it comes of age.
    logger->setRollingFrequency(0.3);
    ASSERT_TRUE(manager->waitForRolls(2));
}

TEST_F(LKFileLoggerTest, TimerRollsANewFileWhenItsAgeArrives)
{
    logger->setRollingFrequency(0.2);
    LKLog::addLogger(logger);
    log("aging");
    ASSERT_TRUE(manager->waitForRolls(1));
    log("after");
    EXPECT_EQ(files().size(), 2u);
}

TEST_F(LKFileLoggerTest, DeletedOpenFileRolls)
{
    ConsoleCapture console;
    logger->setLogFormatter(std::make_shared<TextOnly>());
    LKLog::addLogger(logger);
    log("one");
    auto path = manager->unsortedLogFilePaths().at(0);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_TRUE(manager->waitForRolls(1));
    log("two");
    auto all = files();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].second, "two\n");
    // The deleted file was marked through its descriptor: no complaint about a missing path.
    EXPECT_EQ(console.text(), "");
}

TEST_F(LKFileLoggerTest, RenamedOpenFileRollsAndTheRenamedFileIsArchived)
{
    logger->setLogFormatter(std::make_shared<TextOnly>());
    LKLog::addLogger(logger);
    log("one");
    auto path = manager->unsortedLogFilePaths().at(0);
    std::string moved = directory.file("moved-away.txt");
    ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
    ASSERT_TRUE(manager->waitForRolls(1));
    EXPECT_TRUE(LKLogFileInfo::logFileWithPath(moved)->isArchived());
    log("two");
    auto all = files();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].second, "two\n");
    EXPECT_EQ(readFile(moved), "one\n");
}

TEST_F(LKFileLoggerTest, RollWithoutAFileStillRunsTheCompletionOnTheMainQueue)
{
    bool ran = false;
    bool onMain = false;
    logger->rollLogFileWithCompletionBlock([&] {
        ran = true;
        onMain = LKIsMainThread();
    });
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return ran; }, hangGuardSeconds));
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(manager->rolled().empty());

    LKLog::addLogger(logger);
    log("x");
    ran = false;
    logger->rollLogFileWithCompletionBlock([&] { ran = true; });
    ASSERT_TRUE(NSRunLoop::main()->runUntil([&] { return ran; }, hangGuardSeconds));
    EXPECT_EQ(manager->rolled().size(), 1u);
}

TEST_F(LKFileLoggerTest, FullDiskIsReportedOnTheConsole)
{
    ConsoleCapture console;
    std::string path = directory.file("Demo 2015-03-07 09-05.log");
    ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
    logger->setRollingFrequency(0);
    LKLog::addLogger(logger);
    log("lost");
    EXPECT_NE(console.text().find("LKFileLogger.logMessage: write to Demo 2015-03-07 09-05.log: No space left on device"),
        std::string::npos) << console.text();
}

// A file left unarchived by an earlier run is continued; when that run ended in the middle of a
// line (a crash), the first new line still starts on a line of its own.
TEST_F(LKFileLoggerTest, AContinuedFileStartsItsFirstLineOnALineOfItsOwn)
{
    struct Case {
        const char* left;
        const char* then;
    } cases[] = {
        { "", "later\n" },
        { "earlier\n", "earlier\nlater\n" },
        { "earlier\ncut li", "earlier\ncut li\nlater\n" },
        { "c", "c\nlater\n" },
    };
    std::string path = directory.file("Demo 2015-03-07 09-05.log");
    for (auto& c : cases) {
        makeFile(path, c.left);
        auto continuing = LKFileLogger::make(manager);
        continuing->setLogFormatter(std::make_shared<TextOnly>());
        LKLog::addLogger(continuing);
        log("later");
        log("after");
        EXPECT_EQ(readFile(path), c.then + std::string("after\n")) << "left: \"" << c.left << "\"";
        resetLogging();
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
}

// A logs directory that can never be made: one console line naming the real cause, however many
// messages meet it, and logging resumes by itself once the cause is gone.
TEST_F(LKFileLoggerTest, ALogsDirectoryThatCannotBeMadeIsToldOnceWithItsCause)
{
    struct Case {
        const char* what;
        std::string blocker; // a plain file where a directory must be
        std::string logs; // the logs directory
    } cases[] = {
        { "the directory's parent is a file", directory.file("parent"), directory.file("parent/Logs") },
        { "a file further up", directory.file("up"), directory.file("up/a/b/Logs") },
        { "the directory's own path is a file", directory.file("Logs"), directory.file("Logs") },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeFile(c.blocker, "not a directory");
        ConsoleCapture console;
        auto blocked = DemoLogFileManager::make(c.logs);
        auto blockedLogger = LKFileLogger::make(blocked);
        blockedLogger->setLogFormatter(std::make_shared<TextOnly>());
        LKLog::addLogger(blockedLogger);
        for (int i = 0; i < 50; ++i)
            log("lost " + std::to_string(i));
        std::string told
            = "LKFileLogManagerDefault: Error creating logsDirectory: " + c.blocker + ": Not a directory\n";
        std::string said = console.text();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said.substr(0, 500);
        EXPECT_EQ(said.substr(0, said.find('\n') + 1), told);

        ASSERT_EQ(::unlink(c.blocker.c_str()), 0);
        log("kept");
        auto paths = blocked->sortedLogFilePaths();
        ASSERT_EQ(paths.size(), 1u);
        EXPECT_EQ(readFile(paths[0]), "kept\n");
        EXPECT_EQ(console.text(), said) << "told again after the cause was gone";
        resetLogging();
        (void)NSFileManager::defaultManager()->removeItemAtPath(c.blocker);
    }
}

TEST_F(LKFileLoggerTest, ManyProducersLoseNoLine)
{
    logger->setLogFormatter(std::make_shared<TextOnly>());
    LKLog::addLogger(logger);
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([t] {
            for (int i = 0; i < 250; ++i)
                LKLog::log(true, 0, LogFlagInfo, 0, __FILE__, __func__, i, nullptr, "%d-%d", t, i);
        });
    for (auto& producer : producers)
        producer.join();
    LKLog::flushLog();
    size_t lines = 0;
    for (auto& [path, contents] : files())
        lines += size_t(std::count(contents.begin(), contents.end(), '\n'));
    EXPECT_EQ(lines, 1000u);
}

// Messages that pile up behind a busy logger queue are written together. When the message after
// them does not reach the file logger, the lines still go out before any later work on the logging
// queue runs (no flush, no synchronous call here).
TEST_F(LKFileLoggerTest, LinesOfABurstAreOnDiskBeforeLaterWorkRuns)
{
    logger->setLogFormatter(std::make_shared<TextOnly>());
    auto infoOnly = RecordingLogger::make();
    LKLog::addLoggerWithLogLevel(logger, LogFlagError);
    LKLog::addLoggerWithLogLevel(infoOnly, LogFlagInfo);
    LKLog::flushLog();
    Gate gate;
    logger->loggerQueue()->async([&] { gate.wait(); });
    for (int i = 0; i < 5; ++i)
        LKLog::log(true, 0, LogFlagError, 0, __FILE__, __func__, __LINE__, nullptr, "line %d", i);
    LKLog::log(true, 0, LogFlagInfo, 0, __FILE__, __func__, __LINE__, nullptr, "not for the file");
    gate.open();
    // Once the last message is delivered, the burst has been taken by the file logger.
    ASSERT_TRUE(infoOnly->waitForMessages(1));
    LKLog::loggingQueue()->sync([] { });
    auto all = files();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].second, "line 0\nline 1\nline 2\nline 3\nline 4\n");
}

// A burst rolls at the same line as one message at a time would.
TEST_F(LKFileLoggerTest, BurstRollsBySizeAfterTheLineThatReachesTheLimit)
{
    logger->setLogFormatter(std::make_shared<TextOnly>());
    logger->setMaximumFileSize(20);
    LKLog::addLogger(logger);
    LKLog::flushLog();
    Gate gate;
    logger->loggerQueue()->async([&] { gate.wait(); });
    for (int i = 0; i < 5; ++i)
        log("012345678" + std::to_string(i), true); // 11 bytes with the newline
    gate.open();
    LKLog::flushLog();
    auto all = files();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].second, "0123456784\n");
    EXPECT_EQ(all[1].second, "0123456782\n0123456783\n");
    EXPECT_EQ(all[2].second, "0123456780\n0123456781\n");
    EXPECT_EQ(manager->rolled().size(), 2u);
}

// A synchronous call finds its line, and every earlier one, in the file when it returns.
TEST_F(LKFileLoggerTest, SynchronousCallAfterABurstFindsEveryLineWritten)
{
    logger->setLogFormatter(std::make_shared<TextOnly>());
    LKLog::addLogger(logger);
    LKLog::flushLog();
    Gate gate;
    logger->loggerQueue()->async([&] { gate.wait(); });
    for (int i = 0; i < 3; ++i)
        log("async " + std::to_string(i), true);
    std::thread opener([&] { gate.open(); });
    log("sync");
    opener.join();
    auto all = files();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].second, "async 0\nasync 1\nasync 2\nsync\n");
}

// Nothing a logger has received waits in memory: once the file logger has taken a message (alone
// or in a batch), its line is with the kernel, even while more messages queue behind it (an exit
// or crash right then loses nothing).
TEST_F(LKFileLoggerTest, EveryReceivedLineIsWrittenBeforeTheNextMessage)
{
    logger->setLogFormatter(std::make_shared<TextOnly>());
    auto checker = RecordingLogger::make("test.file-checker");
    std::vector<size_t> shortfalls;
    size_t received = 0;
    checker->onMessage = [&](const LKLogMessage&) {
        ++received;
        size_t lines = 0;
        for (auto& [path, contents] : files())
            lines += size_t(std::count(contents.begin(), contents.end(), '\n'));
        if (lines < received)
            shortfalls.push_back(received);
    };
    LKLog::addLogger(logger);
    LKLog::addLogger(checker);
    LKLog::setProcessorCount(1); // the checker runs after the file logger, message by message
    LKLog::flushLog();
    Gate gate;
    LKLog::loggingQueue()->async([&] { gate.wait(); });
    for (int i = 0; i < 300; ++i)
        log("queued line " + std::to_string(i), true);
    gate.open();
    ASSERT_TRUE(checker->waitForMessages(300));
    LKLog::setProcessorCount(LKProcessorCount());
    EXPECT_TRUE(shortfalls.empty()) << shortfalls.size() << " messages found earlier lines missing, first at "
                                    << shortfalls.front();
}

// Where the file system keeps no birth time and the name carries no date, the file's age counts
// from its opening: it rolls when that age arrives (and its timer does not fire again and again).
TEST_F(LKFileLoggerTest, FileWithoutCreationDateRollsByAgeFromItsOpening)
{
    class UndatedFiles : public DemoLogFileManager {
    public:
        using DemoLogFileManager::DemoLogFileManager;
        std::string createNewLogFile() override
        {
            std::string path = logsDirectory() + "/undated-" + std::to_string(++_made) + ".txt";
            makeFile(path, "");
            return path;
        }

    private:
        int _made { 0 };
    };
    LKLogFileInfo::setBirthTimeHiddenForTesting(true);
    auto undated = std::make_shared<UndatedFiles>(directory.path());
    auto undatedLogger = LKFileLogger::make(undated);
    undatedLogger->setRollingFrequency(0.3);
    LKLog::addLogger(undatedLogger);
    log("aging");
    EXPECT_FALSE(LKLogFileInfo::logFileWithPath(directory.file("undated-1.txt"))->creationDate());
    bool rolled = undated->waitForRolls(1);
    LKLogFileInfo::setBirthTimeHiddenForTesting(false);
    ASSERT_TRUE(rolled);
    EXPECT_EQ(undated->rolled().front(), directory.file("undated-1.txt"));
}

} // namespace

// A small file system fills while several threads log, then frees space: a write the disk took
// only in part must not leave a cut line for the next line to be glued onto. Every line in the
// file is whole and well formed, and every line logged once there is room again is there.
TEST_F(LKFileLoggerTest, AFullDiskLeavesOnlyWholeLines)
{
    std::string small = directory.file("small");
    ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
    // tmpfs takes part of a write when it fills, as a real disk does (/dev/full never does).
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
        GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount { small };
    ConsoleCapture console;
    auto smallManager = DemoLogFileManager::make(small + "/Logs");
    auto smallLogger = LKFileLogger::make(smallManager);
    smallLogger->setLogFormatter(std::make_shared<TextOnly>());
    smallLogger->setRollingFrequency(0);
    smallLogger->setMaximumFileSize(0);
    LKLog::addLogger(smallLogger);
    LKLog::log(false, 0, LogFlagInfo, 0, __FILE__, __func__, __LINE__, nullptr, "start");

    // Every page left goes to a filler, so the log file has only the rest of its last page.
    std::string filler = small + "/filler";
    int fd = ::open(filler.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) { }
    ::close(fd);

    auto produce = [](int phase) {
        std::vector<std::thread> producers;
        for (int t = 0; t < 4; ++t)
            producers.emplace_back([phase, t] {
                for (int i = 0; i < 60; ++i)
                    LKLog::log(true, 0, LogFlagInfo, 0, __FILE__, __func__, i, nullptr,
                        "phase %d thread %d line %d %@", phase, t, i, std::string(size_t(i * 7 % 50), 'x'));
            });
        for (auto& producer : producers)
            producer.join();
        LKLog::flushLog();
    };
    produce(1);
    ASSERT_EQ(::unlink(filler.c_str()), 0);
    produce(2);
    LKLog::removeLogger(smallLogger);
    LKLog::flushLog();

    std::string contents;
    for (auto& path : smallManager->sortedLogFilePaths())
        contents += readFile(path);
    ASSERT_FALSE(contents.empty());
    EXPECT_EQ(contents.back(), '\n');
    const std::regex wellFormed("start|phase ([12]) thread [0-3] line ([0-9]+) (x*)");
    size_t whole = 0, afterRoom = 0;
    std::istringstream lines(contents);
    for (std::string line; std::getline(lines, line);) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(line, parts, wellFormed)) << "line " << whole << ": \"" << line << "\"";
        if (line != "start") {
            ASSERT_EQ(parts[3].length(), std::stoi(parts[2]) * 7 % 50)
                << "cut line " << whole << ": \"" << line << "\"";
        }
        ++whole;
        afterRoom += line.starts_with("phase 2");
    }
    EXPECT_EQ(afterRoom, 240u);
    EXPECT_LT(whole, 1u + 480u) << "the disk was never full";
    EXPECT_NE(console.text().find("No space left on device"), std::string::npos) << console.text();
}
