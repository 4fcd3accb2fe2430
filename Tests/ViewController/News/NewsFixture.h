// The news screens against the stand-in service on loopback: one stand-in per process (the base
// host is read once), a home of the process's own, the interface files, a test driver on the
// virtual clock, the seeded demo member signed in, and the network status probe answering
// "reachable" unless a test takes the network away.
#pragma once

#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/StandInFixture.h"

#include "DataModel/TRDataCenter.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Net/SCNetworkReachability.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/TRUtility.h"
#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"
#include "Widgets/HDProgressHUD.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

inline DevServer& newsStandIn()
{
    static DevServer* made = startStandIn("news-screens", "news-tests-session");
    return *made;
}

// Whether the probe says the network is there (read on any thread).
inline std::atomic<bool>& newsNetworkUp()
{
    static std::atomic<bool> up { true };
    return up;
}

class NewsFixture : public StandInFixture {
protected:
    NewsFixture()
        : StandInFixture(newsStandIn, "news-tests-session")
    {
    }

    void SetUp() override
    {
        StandInFixture::SetUp();
        newsNetworkUp() = true;
        SCNetworkReachability::setFlagsProviderForTesting([](const SCNetworkReachability::Target&) -> std::optional<uint32_t> {
            return newsNetworkUp() ? uint32_t(kSCNetworkReachabilityFlagsReachable) : 0u;
        });
        storeDemoMember();
    }
    void TearDown() override
    {
        StandInFixture::TearDown();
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

    // Until a list screen has sent its first page and heard back from every request it sent.
    template <typename Screen>
    bool answered(const std::shared_ptr<Screen>& screen)
    {
        bool done = driver.pumpUntil([&] { return screen->hasRequestData() && screen->allRequests().empty(); }, hangGuardSeconds);
        driver.settle();
        return done;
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

    std::shared_ptr<UINavigationController> navigation;
};
