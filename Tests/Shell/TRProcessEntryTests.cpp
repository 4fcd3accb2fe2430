/*
 * Runs bodies under TRRunGuarded and checks both the status it answers and what it logs. The
 * fixture hangs a recording logger on the global log for the length of one test, and the tests
 * read its lines once the guarded call has returned.
 */
#include "Shell/TRProcessEntry.h"

#include "Libraries/Logging/LKAbstractLogger.h"
#include "Libraries/Logging/LKLogMessage.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class RecordingLogger final : public LKAbstractLogger {
public:
    RecordingLogger() : LKAbstractLogger("RecordingLogger") { }
    void logMessage(const std::shared_ptr<LKLogMessage>& message) override
    {
        // The lock lets entries arrive on another thread while a test reads; lines() hands out a
        // copy for the same reason.
        std::lock_guard guard(_lock);
        _lines.push_back({ message->logMsg() ? *message->logMsg() : std::string(), message->lineNumber(), message->logFlag() });
    }
    struct Line {
        std::string text;
        int line;
        int flag;
    };
    std::vector<Line> lines()
    {
        std::lock_guard guard(_lock);
        return _lines;
    }

private:
    std::mutex _lock;
    std::vector<Line> _lines;
};

class ProcessEntry : public ::testing::Test {
protected:
    void SetUp() override { LKLog::addLoggerWithLogLevel(recorder, 3); }
    void TearDown() override
    {
        // The logger is taken off the global log, so the next test starts with a fresh recorder
        // and no entries from this one.
        LKLog::removeLogger(recorder);
        LKLog::flushLog();
    }
    std::shared_ptr<RecordingLogger> recorder = std::make_shared<RecordingLogger>();
};

TEST_F(ProcessEntry, AnEscapingExceptionIsLoggedWithItsStackAndFailsTheProcess)
{
    int status = TRRunGuarded([]() -> int { throw std::runtime_error("boom"); });

    EXPECT_NE(status, 0);
    // No flush comes before this read, so both entries must have reached the logger by the time
    // TRRunGuarded returns.
    auto lines = recorder->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "CRASH: boom");
    EXPECT_EQ(lines[0].line, 34);
    EXPECT_EQ(lines[0].flag, LogFlagError);
    EXPECT_EQ(lines[1].text.rfind("Stack Trace: (", 0), 0u) << lines[1].text;
    EXPECT_EQ(lines[1].line, 35);
}

TEST_F(ProcessEntry, ABodyThatReturnsKeepsItsStatusAndLogsNothing)
{
    for (int expected : { 0, 1, 7 }) {
        EXPECT_EQ(TRRunGuarded([expected] { return expected; }), expected);
    }
    // An int is no std::exception, so there is no message to log and the text is "unknown
    // exception". The two entries counted below both come from this throw, which shows that the
    // three returning bodies logged nothing.
    EXPECT_EQ(TRRunGuarded([]() -> int { throw 42; }), 1);
    auto lines = recorder->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "CRASH: unknown exception");
}

} // namespace
