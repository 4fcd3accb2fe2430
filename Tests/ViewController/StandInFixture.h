// What the screen fixtures share: the stand-in service on loopback (one per process, as the base
// host is read once) with a home of the process's own, the interface files, a test driver on the
// virtual clock, and the seeded demo member signed in through a session of the stand-in's store.
#pragma once

#include "Networking/TRSessionManager.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/TRUtility.h"
#include "Tests/ViewController/ProcessStandIn.h"
#include "Tests/ViewController/SessionIdle.h"
#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// The process's stand-in (see ProcessStandIn.h), with `session` stored for the demo member. Kept for
// the process: callers hold it in a static.
inline DevServer* startStandIn(const std::string& home, const std::string& session)
{
    auto* standIn = &processStandIn(home);
    standIn->store().put("session", session, Value::makeDictionary({ { "userId", DevServer::kDemoUserID } }));
    return standIn;
}

class StandInFixture : public ::testing::Test {
protected:
    StandInFixture(DevServer& (*standIn)(), std::string session)
        : _standIn(standIn)
        , _session(std::move(session))
    {
    }

    void SetUp() override
    {
        _standIn().clearFaults();
        _standIn().clearRequests();
        ASSERT_TRUE(appTalksTo(_standIn())) << "the app's requests go to another stand-in";
        registerInterfaceFiles();
        TRUtility::updateLoggedinUserID(DevServer::kDemoUserID, DevServer::kDemoName, DevServer::kDemoPhone, "");
        TRUtility::updateSessionID(_session);
        TRSessionManager::defaultManager()->setSessionID(_session);
        UIAlertView::clearLog();
    }
    void TearDown() override
    {
        _standIn().clearFaults();
        quiet();
    }

    // Until the session manager is idle and every reply has reached its screen.
    bool quiet() { return waitUntilSessionIdle(driver); }
    std::vector<DevServerRequest> requestsTo(const std::string& path) const
    {
        std::vector<DevServerRequest> found;
        for (auto& r : _standIn().requests())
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

    UITestDriver driver { CGSize { 320, 568 } };

private:
    DevServer& (*_standIn)();
    std::string _session;
};
