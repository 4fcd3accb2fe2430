// The news screens against the stand-in service on loopback: one stand-in per process (the base
// host is read once), a home of the process's own, the interface files, a test driver on the
// virtual clock, the seeded demo member signed in, and the network status probe answering
// "reachable" unless a test takes the network away.
#pragma once

#include "DataModel/TRDataCenter.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Net/SCNetworkReachability.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/TRUtility.h"
#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"
#include "Widgets/HDProgressHUD.h"
#include "Tests/ViewController/SessionIdle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

inline DevServer& newsStandIn()
{
    static DevServer* made = [] {
        auto result = DevServer::make({ ":memory:", true });
        if (!result.ok() || !result.value()->start().ok())
            std::abort();
        auto* started = result.value().release();
        ::setenv("TARVO_BASE_HOST", started->baseURL().c_str(), 1);
        auto home = std::filesystem::temp_directory_path() / ("news-screens-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        ::setenv("TARVO_HOME", home.c_str(), 1);
        NSUserDefaults::resetStandardUserDefaults();
        started->store().put("session", "news-tests-session", Value::makeDictionary({ { "userId", DevServer::kDemoUserID } }));
        return started;
    }();
    return *made;
}

// Whether the probe says the network is there (read on any thread).
inline std::atomic<bool>& newsNetworkUp()
{
    static std::atomic<bool> up { true };
    return up;
}

class NewsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        newsStandIn().clearFaults();
        newsStandIn().clearRequests();
        registerInterfaceFiles();
        newsNetworkUp() = true;
        SCNetworkReachability::setFlagsProviderForTesting([](const SCNetworkReachability::Target&) -> std::optional<uint32_t> {
            return newsNetworkUp() ? uint32_t(kSCNetworkReachabilityFlagsReachable) : 0u;
        });
        TRUtility::updateLoggedinUserID(DevServer::kDemoUserID, DevServer::kDemoName, DevServer::kDemoPhone, "");
        TRUtility::updateSessionID("news-tests-session");
        TRSessionManager::defaultManager()->setSessionID("news-tests-session");
        UIAlertView::clearLog();
        storeDemoMember();
    }
    void TearDown() override
    {
        newsStandIn().clearFaults();
        quiet();
        driver.advance(1);
        driver.settle();
        SCNetworkReachability::setFlagsProviderForTesting(nullptr);
    }

    // The rows' marks compare with the signed-in member's stored record.
    static void storeDemoMember()
    {
        auto center = TRDataCenter::mainCenter();
        if (center->userWithIdentifier(DevServer::kDemoUserID))
            return;
        auto user = newsStandIn().store().get("user", DevServer::kDemoUserID);
        ASSERT_TRUE(user.has_value());
        ASSERT_TRUE(center->newUserWithJsonObject(*user));
        center->saveContext();
    }

    bool quiet()
    {
        return waitUntilSessionIdle(driver);
    }
    // Until a list screen has sent its first page and heard back from every request it sent.
    template <typename Screen>
    bool answered(const std::shared_ptr<Screen>& screen)
    {
        bool done = driver.pumpUntil([&] { return screen->hasRequestData() && screen->allRequests().empty(); }, 20);
        driver.settle();
        return done;
    }
    std::vector<DevServerRequest> requestsTo(const std::string& path) const
    {
        std::vector<DevServerRequest> found;
        for (auto& r : newsStandIn().requests())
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
    // The HUDs on the window once those hiding have faded out.
    size_t huds()
    {
        driver.advance(1);
        driver.settle();
        return HDProgressHUD::allHUDsForView(driver.window()).size();
    }
    void showInNavigation(const std::shared_ptr<UIViewController>& root)
    {
        navigation = UINavigationController::withRootViewController(root);
        driver.setRootViewController(navigation);
        driver.settle();
    }

    UITestDriver driver { CGSize { 320, 568 } };
    std::shared_ptr<UINavigationController> navigation;
};
