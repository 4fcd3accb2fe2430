// Two connections on one file: while another connection writes, a save through this one waits
// for the file's write lock holding nothing a fetch needs, tries again until the timeout the
// caller set, and only then fails.
#include "StoreFixture.h"

#include "Platform/Dispatch/DispatchThreadPool.h"
#include "Tests/Support/HangGuard.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

class WriteLockTests : public StoreFixture { };

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(WriteLockTests, FetchesGoOnWhileASaveWaitsForAnotherConnectionsWrite)
{
    struct Case {
        const char* what;
        double timeout; // the coordinator's write-lock timeout
        bool otherEndsFirst; // the other connection commits while the save waits
    };
    for (const Case& c :
        { Case { "the other write ends", 60, true }, Case { "past the timeout", 0.3, false } }) {
        SCOPED_TRACE(c.what);
        auto root = makeRootOnAnEmptyFile();
        root->persistentStoreCoordinator()->setWriteLockTimeout(c.timeout);
        auto child = makeChild(root);
        root->performBlockAndWait([&] {
            root->insertNewObjectForEntityForName("Item")->setValue("identifier", Value("stored"));
            ASSERT_TRUE(root->save().ok());
        });
        // The other connection takes the write lock, as a long save of its own would.
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(storePath().c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other,
                      "BEGIN IMMEDIATE; INSERT INTO Z_Item (Z_PK, Z_OPT, Zidentifier) VALUES "
                      "(1000, 1, 'other')",
                      nullptr, nullptr, nullptr),
            SQLITE_OK)
            << sqlite3_errmsg(other);
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
        bool savedOK = false;
        std::string error;
        root->performBlock([&] {
            root->insertNewObjectForEntityForName("Item")->setValue("identifier", Value("waiting"));
            auto saved = root->save();
            std::lock_guard guard(lock);
            savedOK = saved.ok();
            if (!saved)
                error = saved.error().description();
            done = true;
            changed.notify_all();
        });
        // Fetches through the saving root, again and again while its save waits: none waits for it.
        auto start = std::chrono::steady_clock::now();
        for (int round = 0; round < 10; ++round) {
            auto fetchedAt = std::chrono::steady_clock::now();
            auto items = fetch(child);
            EXPECT_LT(secondsSince(fetchedAt), 2.0) << "a fetch waited for the save";
            EXPECT_GE(items.size(), size_t(1));
            std::unique_lock guard(lock);
            if (!c.otherEndsFirst && done)
                break;
            EXPECT_FALSE(done) << "the save ended while the other connection still wrote";
            DispatchBlockingScope blocking;
            changed.wait_for(guard, std::chrono::milliseconds(20));
        }
        if (c.otherEndsFirst) {
            ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        {
            std::unique_lock guard(lock);
            DispatchBlockingScope blocking;
            ASSERT_TRUE(changed.wait_for(
                guard, std::chrono::duration<double>(hangGuardSeconds), [&] { return done; }));
        }
        if (!c.otherEndsFirst)
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        EXPECT_EQ(savedOK, c.otherEndsFirst) << error;
        if (!c.otherEndsFirst) {
            EXPECT_NE(error.find("locked"), std::string::npos) << error;
            EXPECT_GE(secondsSince(start), c.timeout * 0.9);
        }
        // The file itself, as plain SQLite reads it.
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(
                      other, "SELECT count(*) FROM Z_Item WHERE Zidentifier = 'waiting'", -1, &stmt, nullptr),
            SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(stmt, 0), c.otherEndsFirst ? 1 : 0);
        sqlite3_finalize(stmt);
        sqlite3_close(other);
    }
}

} // namespace
