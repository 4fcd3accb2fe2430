/*
 * Checks when the database logger base class asks its subclass to save and delete, using a
 * subclass that stores nothing and only counts the calls. Messages go through the static LKLog
 * interface to db_log, and the base class then decides which of the other db_ hooks to call. Tests
 * read the counters directly after a synchronous log or a flush, and wait on a condition where a
 * timer or a setter triggers the work. LKLog's state is shared by the whole process, so the
 * fixture resets it before and after each test.
 */
#include "LoggingTestSupport.h"

#include "Libraries/Logging/LKAbstractDatabaseLogger.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

namespace {

// Keeps entries in memory and counts what the policy asked of it.
class MemoryDatabaseLogger : public LKAbstractDatabaseLogger {
public:
    static std::shared_ptr<MemoryDatabaseLogger> make()
    {
        // The constructor is private, so make_shared could not call it.
        return std::shared_ptr<MemoryDatabaseLogger>(new MemoryDatabaseLogger);
    }

    // Returning false tells the base class that the entry was not taken; such entries must not
    // count towards the save threshold. The text "refuse" triggers this.
    bool db_log(const std::shared_ptr<LKLogMessage>& message) override
    {
        std::lock_guard lock(_mutex);
        if (*message->logMsg() == "refuse")
            return false;
        ++_pending;
        return true;
    }
    void db_save() override { record(&Counts::saves); }
    void db_delete() override { record(&Counts::deletes); }
    void db_saveAndDelete() override { record(&Counts::saveAndDeletes); }

    // The first three fields count calls, while saved counts entries.
    struct Counts {
        int saves { 0 };
        int deletes { 0 };
        int saveAndDeletes { 0 };
        int saved { 0 };
    };
    Counts counts()
    {
        std::lock_guard lock(_mutex);
        return _counts;
    }
    // The condition runs with the mutex held, so it must use the Counts passed to it; calling
    // counts() from inside it would deadlock.
    bool waitUntil(const std::function<bool(const Counts&)>& condition)
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, hangGuard, [&] { return condition(_counts); });
    }

private:
    MemoryDatabaseLogger() : LKAbstractDatabaseLogger("test.database") { }
    // Both kinds of save move the pending entries into saved, while a plain delete leaves them
    // pending. Two accepted entries followed by a save add 2 to saved and reset _pending to 0.
    void record(int Counts::*field)
    {
        std::lock_guard lock(_mutex);
        ++(_counts.*field);
        if (field != &Counts::deletes) {
            _counts.saved += _pending;
            _pending = 0;
        }
        _changed.notify_all();
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    Counts _counts;
    int _pending { 0 };
};

class DatabaseLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetLogging();
        logger = MemoryDatabaseLogger::make();
    }
    void TearDown() override { resetLogging(); }
    void log(const char* text, int count = 1)
    {
        // Synchronous: the entry is with the logger when the call returns (a flush would save).
        for (int i = 0; i < count; ++i)
            LKLog::log(false, 0, LogFlagInfo, 0, __FILE__, __func__, __LINE__, nullptr, "%s", text);
    }
    std::shared_ptr<MemoryDatabaseLogger> logger;
};

TEST_F(DatabaseLoggerTest, Defaults)
{
    EXPECT_EQ(logger->saveThreshold(), 500u);
    EXPECT_EQ(logger->saveInterval(), 60);
    EXPECT_EQ(logger->maxAge(), 604800);
    EXPECT_EQ(logger->deleteInterval(), 300);
    EXPECT_FALSE(logger->deleteOnEverySave());
}

TEST_F(DatabaseLoggerTest, SavesByCountAndRefusedEntriesDoNotCount)
{
    logger->setSaveThreshold(3);
    LKLog::addLogger(logger);
    log("a", 2);
    // The two accepted entries stay at 2 of 3 despite five refusals, so the next "b" is the third
    // and triggers the save.
    log("refuse", 5);
    EXPECT_EQ(logger->counts().saves, 0);
    log("b");
    EXPECT_EQ(logger->counts().saves, 1);
    EXPECT_EQ(logger->counts().saved, 3);
}

TEST_F(DatabaseLoggerTest, LoweringTheThresholdSavesAtOnceAndZeroNeverSavesByCount)
{
    // An interval of 0 turns the save timer off, leaving the threshold and the flush as the causes
    // of a save here.
    logger->setSaveInterval(0);
    LKLog::addLogger(logger);
    log("a", 4);
    EXPECT_EQ(logger->counts().saves, 0);
    logger->setSaveThreshold(4);
    ASSERT_TRUE(logger->waitUntil([](auto& c) { return c.saves == 1; }));
    EXPECT_EQ(logger->counts().saved, 4);
    logger->setSaveThreshold(0);
    // 600 entries would pass the default threshold of 500, yet none is saved until the flush,
    // which brings the total to 4 + 600 = 604.
    log("b", 600);
    EXPECT_EQ(logger->counts().saves, 1);
    LKLog::flushLog();
    EXPECT_EQ(logger->counts().saves, 2);
    EXPECT_EQ(logger->counts().saved, 604);
}

TEST_F(DatabaseLoggerTest, ASingleEntryIsSavedAfterTheInterval)
{
    logger->setSaveInterval(0.2);
    LKLog::addLogger(logger);
    LKLog::log(true, 0, LogFlagInfo, 0, __FILE__, __func__, __LINE__, nullptr, "one");
    ASSERT_TRUE(logger->waitUntil([](auto& c) { return c.saves == 1; }));
    EXPECT_EQ(logger->counts().saved, 1);
    // The timer is suspended again until the next entry.
    LKLog::log(true, 0, LogFlagInfo, 0, __FILE__, __func__, __LINE__, nullptr, "two");
    ASSERT_TRUE(logger->waitUntil([](auto& c) { return c.saves == 2; }));
}

TEST_F(DatabaseLoggerTest, NoSaveTimerLeavesEntriesToFlushAndRemoval)
{
    logger->setSaveInterval(0);
    LKLog::addLogger(logger);
    log("kept");
    logger->savePendingLogEntries();
    ASSERT_TRUE(logger->waitUntil([](auto& c) { return c.saves == 1; }));
    log("at removal");
    LKLog::removeLogger(logger);
    ASSERT_TRUE(logger->waitUntil([](auto& c) { return c.saves == 2; }));
}

TEST_F(DatabaseLoggerTest, DeleteTimerAndMaxAge)
{
    logger->setDeleteInterval(0.1);
    LKLog::addLogger(logger);
    // Waiting for two deletes shows that the timer repeats.
    ASSERT_TRUE(logger->waitUntil([](auto& c) { return c.deletes >= 2; }));

    logger->setDeleteInterval(300);
    // The long interval is in force before the count is read, so a late tick of the 0.1 second
    // timer cannot upset the exact comparisons below.
    LKLog::flushLog();
    int before = logger->counts().deletes;
    logger->setMaxAge(86400); // lower: delete at once
    ASSERT_TRUE(logger->waitUntil([&](auto& c) { return c.deletes == before + 1; }));
    logger->setMaxAge(172800); // higher: nothing at once
    logger->setMaxAge(0);      // off: the timer goes
    LKLog::flushLog();         // (the next call goes to the logger queue directly)
    logger->deleteOldLogEntries(); // nothing to do without a maximum age
    LKLog::flushLog();
    EXPECT_EQ(logger->counts().deletes, before + 1);
    // 3600 is a larger number than 0, but 0 means no limit, so this counts as lowering the age.
    logger->setMaxAge(3600); // on again: delete at once and restart the timer
    ASSERT_TRUE(logger->waitUntil([&](auto& c) { return c.deletes == before + 2; }));
}

TEST_F(DatabaseLoggerTest, DeleteOnEverySave)
{
    logger->setDeleteOnEverySave(true);
    logger->setSaveThreshold(2);
    LKLog::addLogger(logger);
    // The second entry reaches the threshold, and the combined hook replaces db_save, so saves
    // stays at 0.
    log("a", 2);
    EXPECT_EQ(logger->counts().saveAndDeletes, 1);
    EXPECT_EQ(logger->counts().saves, 0);
}

} // namespace
