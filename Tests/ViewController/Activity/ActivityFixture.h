// The activity screens against the stand-in service on loopback: one stand-in per process (the
// base host is read once), a home of the process's own, the interface files, a test driver on the
// virtual clock, and the seeded demo member signed in through a session of the stand-in's store.
#pragma once

#include "DataModel/TRDataCenter.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/TRUtility.h"
#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"
#include "Tools/DevServer/Seed.h"
#include "Tests/ViewController/SessionIdle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

inline DevServer& activityStandIn()
{
    static DevServer* made = [] {
        auto result = DevServer::make({ ":memory:", true });
        if (!result.ok() || !result.value()->start().ok())
            std::abort();
        auto* started = result.value().release();
        ::setenv("TARVO_BASE_HOST", started->baseURL().c_str(), 1);
        auto home = std::filesystem::temp_directory_path() / ("activity-screens-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        ::setenv("TARVO_HOME", home.c_str(), 1);
        NSUserDefaults::resetStandardUserDefaults();
        started->store().put("session", "activity-tests-session", Value::makeDictionary({ { "userId", DevServer::kDemoUserID } }));
        return started;
    }();
    return *made;
}

class ActivityFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        activityStandIn().clearFaults();
        activityStandIn().clearRequests();
        registerInterfaceFiles();
        TRUtility::updateLoggedinUserID(DevServer::kDemoUserID, DevServer::kDemoName, DevServer::kDemoPhone, "");
        TRUtility::updateSessionID("activity-tests-session");
        TRSessionManager::defaultManager()->setSessionID("activity-tests-session");
        UIAlertView::clearLog();
    }
    void TearDown() override
    {
        activityStandIn().clearFaults();
        quiet();
    }

    bool quiet()
    {
        return waitUntilSessionIdle(driver);
    }
    std::vector<DevServerRequest> requestsTo(const std::string& path) const
    {
        std::vector<DevServerRequest> found;
        for (auto& r : activityStandIn().requests())
            if (r.path == path)
                found.push_back(r);
        return found;
    }
    std::vector<std::string> alertMessages() const
    {
        std::vector<std::string> messages;
        for (auto& alert : UIAlertView::log())
            messages.push_back(alert->message());
        return messages;
    }

    // Adds `count` generated activities to the stand-in: past ones (days ago) or ongoing, with a tag.
    static void addActivities(int count, bool past, const std::string& tag, const std::string& prefix)
    {
        int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        addGeneratedActivities(activityStandIn().store(), now, { count, past, tag, prefix, {} });
    }

    UITestDriver driver { CGSize { 320, 568 } };
};
