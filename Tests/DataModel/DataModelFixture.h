// Each test gets its own home (and so its own user defaults, working folder and store), a
// fresh main-centre stack on it, and the error lines the store logs.
#pragma once

#include "DataModel/TRDataCenter.h"
#include "DataModel/TRWorkingFolder.h"
#include "Libraries/Logging/LKAbstractLogger.h"
#include "Libraries/Logging/LKLog.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Shell/TRUtility.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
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
