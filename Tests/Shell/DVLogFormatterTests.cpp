/*
 * Checks the exact text DVLogFormatter builds from a log message: level word, local time, file,
 * line, function, text. A global environment fixes the time zone before the tests run, and
 * message() stamps each entry with one known moment, so whole lines can be compared. The last test
 * shares one formatter among three loggers and three threads.
 */
#include "Shell/DVLogFormatter.h"

#include "Libraries/Logging/LKAbstractLogger.h"
#include "Libraries/Logging/LKLog.h"

#include <gtest/gtest.h>
#include <thread>
#include <unicode/ucal.h>

namespace {

class Shanghai : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The C library and ICU each keep a default zone of their own, so both are set; tzset
        // makes the C library read TZ again.
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
        UErrorCode status = U_ZERO_ERROR;
        ucal_setDefaultTimeZone(u"Asia/Shanghai", &status);
    }
};
// Registered during static initialisation, before the tests start; GoogleTest owns the environment
// and deletes it.
const auto* const shanghai = ::testing::AddGlobalTestEnvironment(new Shanghai);

// 2015-03-07 09:05:01.250 in Shanghai.
constexpr double march7 = 1425690301.25;

std::shared_ptr<LKLogMessage> message(int flag, const char* file, const char* function, int line, const char* text)
{
    auto m = LKLogMessage::make(LKMakeLogText(text), 3, flag, 0, file, function, line, nullptr, 0);
    // Replaces the creation time; without this the expected texts would change with every run.
    m->setTimestamp(Date::fromTimeIntervalSince1970(march7));
    return m;
}

TEST(DVLogFormatter, ErrorLineOfTheStore)
{
    auto formatter = DVLogFormatter::make();
    auto m = message(1, "/Users/dev/Tarvo/DataModel/TRDataCenter.m", "saveContext", 87, "Unresolved error");
    EXPECT_EQ(*formatter->formatLogMessage(*m),
        "[Error] 2015/03/07 09:05:01:250 (TRDataCenter: 87) [saveContext] - Unresolved error");
}

TEST(DVLogFormatter, LevelWords)
{
    auto formatter = DVLogFormatter::make();
    struct Case {
        int flag;
        const char* word;
    } cases[] = { { 1, "[Error]" }, { 2, "[Warning]" }, { 4, "[Info]" }, { 8, "[Verbose]" }, { 16, "[Verbose]" },
        { 3, "[Verbose]" }, { 0, "[Verbose]" } };
    for (auto& c : cases) {
        auto line = *formatter->formatLogMessage(*message(c.flag, "main", "main", 34, "x"));
        EXPECT_EQ(line.substr(0, line.find(' ')), c.word) << c.flag;
    }
}

TEST(DVLogFormatter, EntryPointLine)
{
    auto formatter = DVLogFormatter::make();
    EXPECT_EQ(*formatter->formatLogMessage(*message(1, "main", "main", 34, "CRASH: boom")),
        "[Error] 2015/03/07 09:05:01:250 (main: 34) [main] - CRASH: boom");
}

class NullLogger : public LKAbstractLogger {
public:
    NullLogger() : LKAbstractLogger("test.null") { }
};

TEST(DVLogFormatter, ThreeLoggersFormatAtOnce)
{
    auto formatter = DVLogFormatter::make();
    NullLogger a, b, c;
    formatter->didAddToLogger(a);
    formatter->didAddToLogger(b);
    formatter->didAddToLogger(c);
    std::vector<std::thread> threads;
    std::atomic<int> wrong { 0 };
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                auto m = message(1, "/x/TRFile.m", "op", i, "m");
                // Every message gets its own time: t moves the minute and i the millisecond. For t
                // = 2 and i = 299 the text must hold 09:07:01:549; the milliseconds stay below
                // 1000, so the second never changes.
                m->setTimestamp(Date::fromTimeIntervalSince1970(march7 + t * 60 + i * 0.001));
                auto line = *formatter->formatLogMessage(*m);
                char expected[48];
                std::snprintf(expected, sizeof expected, "2015/03/07 09:%02d:01:%03d", 5 + t, 250 + i);
                if (line.find(expected) == std::string::npos)
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    formatter->willRemoveFromLogger(a);
    formatter->willRemoveFromLogger(b);
    formatter->willRemoveFromLogger(c);
}

} // namespace
