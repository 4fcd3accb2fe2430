// Each test gets its own home (and so its own user defaults, working folder and store), a
// fresh main-centre stack on it, and the error lines the store logs.
#pragma once

#include "DataModel/TRDataCenter.h"
#include "DataModel/TRWorkingFolder.h"
#include "Libraries/Logging/LKAbstractLogger.h"
#include "Libraries/Logging/LKLog.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Shell/TRUtility.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

class RecordingLogger final : public LKLogger {
public:
    void logMessage(const std::shared_ptr<LKLogMessage>& message) override
    {
        std::lock_guard guard(_lock);
        _lines.push_back(message->logMsg() ? *message->logMsg() : "");
    }
    std::shared_ptr<LKLogFormatter> logFormatter() override { return nullptr; }
    void setLogFormatter(std::shared_ptr<LKLogFormatter>) override { }
    std::vector<std::string> lines()
    {
        std::lock_guard guard(_lock);
        return _lines;
    }
    bool logged(const std::string& part)
    {
        for (auto& line : lines())
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    std::mutex _lock;
    std::vector<std::string> _lines;
};

// Another thread holding the store's file, as a writer writing a long piece does (a write on
// the same coordinator): from construction until the main context's next save (a did-save of
// `main`) or letGo(), whichever comes first.
class FileHolder {
public:
    FileHolder(std::shared_ptr<NSPersistentStoreCoordinator> coordinator, std::shared_ptr<NSManagedObjectContext> main)
        : _state(std::make_shared<State>())
    {
        std::promise<void> holding;
        _thread = std::thread([coordinator, state = _state, &holding] {
            bool began = coordinator->beginWrite().ok();
            EXPECT_TRUE(began);
            holding.set_value();
            std::unique_lock guard(state->lock);
            EXPECT_TRUE(state->changed.wait_for(guard, hangGuard, [&] { return state->letGo; }));
            if (began)
                coordinator->endWrite();
        });
        holding.get_future().wait();
        _token = NSNotificationCenter::defaultCenter()->addObserverForName(NSManagedObjectContextDidSaveNotification,
            main, nullptr, [state = _state](const NSNotification&) { state->open(); });
    }
    ~FileHolder()
    {
        letGo();
        _thread.join();
        NSNotificationCenter::defaultCenter()->removeObserver(_token.get());
    }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;
    void letGo() { _state->open(); }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        bool letGo { false };
        void open()
        {
            std::lock_guard guard(lock);
            letGo = true;
            changed.notify_all();
        }
    };
    std::shared_ptr<State> _state;
    std::thread _thread;
    std::shared_ptr<Object> _token;
};

class DataModelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto info = ::testing::UnitTest::GetInstance()->current_test_info();
        _home = std::filesystem::temp_directory_path()
            / ("datamodel-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(_home);
        std::filesystem::create_directories(_home);
        ::setenv("TARVO_HOME", _home.c_str(), 1);
        NSUserDefaults::resetStandardUserDefaults();
        TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
        _logger = std::make_shared<RecordingLogger>();
        LKLog::addLoggerWithLogLevel(_logger, 31);
        center = TRDataCenter::mainCenter();
    }
    void TearDown() override
    {
        TRDataCenter::waitForWriter();
        LKLog::removeLogger(_logger);
        LKLog::flushLog();
        TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
        pumpMainQueue();
        // The reset closes the last store in the background: its files go only once it is closed.
        TRDataCenter::waitForWriter();
        std::filesystem::remove_all(_home);
    }

    static void pumpMainQueue()
    {
        NSRunLoop::main()->runUntil([] { return !DispatchQueue::mainQueueHasWork(); }, hangGuardSeconds);
    }
    // A fresh context straight on the current user's file, to see what was written.
    std::shared_ptr<NSManagedObjectContext> fileContext()
    {
        TRDataCenter::waitForWriter();
        return fileContextNow();
    }
    // The same without waiting for the writer: what the file holds at this moment.
    std::shared_ptr<NSManagedObjectContext> fileContextNow()
    {
        auto coordinator = NSPersistentStoreCoordinator::make(TarvoDataModelForTests());
        auto path = TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite";
        EXPECT_TRUE(coordinator->addPersistentStoreWithType(NSSQLiteStoreType, path).ok());
        auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
        context->setPersistentStoreCoordinator(coordinator);
        return context;
    }
    // Rows per identifier of one entity in a store file as it is now, read with plain SQLite; only
    // the rows meeting `where` (SQL) when given.
    static std::map<std::string, int> rowsIn(
        const std::string& path, const std::string& entity, const std::string& where = {})
    {
        std::map<std::string, int> rows;
        if (!std::filesystem::exists(path))
            return rows;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        // An old store closing in the background holds the file a moment for its last checkpoint.
        sqlite3_busy_timeout(db, int(hangGuardSeconds * 1000));
        std::string sql = "SELECT \"Zidentifier\", count(*) FROM \"Z_" + entity + "\""
            + (where.empty() ? "" : " WHERE " + where) + " GROUP BY \"Zidentifier\"";
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            auto text = sqlite3_column_text(stmt, 0);
            rows[text ? reinterpret_cast<const char*>(text) : "<null>"] = sqlite3_column_int(stmt, 1);
        }
        sqlite3_finalize(stmt);
        sqlite3_close_v2(db);
        return rows;
    }
    static size_t count(const std::shared_ptr<NSManagedObjectContext>& context, const std::string& entity,
        std::shared_ptr<NSPredicate> predicate = nullptr)
    {
        auto request = NSFetchRequest::make(entity);
        request->setPredicate(std::move(predicate));
        size_t n = 0;
        context->performBlockAndWait([&] { n = context->executeFetchRequest(*request).valueOr({}).size(); });
        return n;
    }
    bool logged(const std::string& part)
    {
        LKLog::flushLog();
        return _logger->logged(part);
    }
    static std::shared_ptr<NSManagedObjectModel> TarvoDataModelForTests();

    std::filesystem::path _home;
    std::shared_ptr<RecordingLogger> _logger;
    std::shared_ptr<TRDataCenter> center;
};

#include "DataModel/TarvoDataModel.h"
inline std::shared_ptr<NSManagedObjectModel> DataModelFixture::TarvoDataModelForTests() { return TarvoDataModel(); }

inline Value dict(std::initializer_list<std::pair<const std::string, Value>> items) { return Value::makeDictionary(items); }
