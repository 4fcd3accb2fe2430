// The help and vote screens against the stand-in on loopback, signed in as the demo member through
// a session of the stand-in's store, with the network status probe answering "reachable" unless a
// test says otherwise. Shares the stand-in of SettingFixture (one per process).
#pragma once

#include "Tests/ViewController/SessionIdle.h"
#include "Tests/ViewController/Setting/SettingFixture.h"

#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/Net/SCNetworkReachability.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Tools/DevServer/DevStore.h"

#include <vector>

class FunctionFixture : public SettingFixture {
protected:
    void SetUp() override
    {
        SettingFixture::SetUp();
        SCNetworkReachability::setFlagsProviderForTesting(
            [this](const SCNetworkReachability::Target&) -> std::optional<uint32_t> { return reachable ? kSCNetworkReachabilityFlagsReachable : 0u; });
        standIn().store().put("session", "function-tests-session", Value::makeDictionary({ { "userId", DevServer::kDemoUserID } }));
        TRUtility::updateLoggedinUserID(DevServer::kDemoUserID, DevServer::kDemoName, DevServer::kDemoPhone, "");
        TRUtility::updateSessionID("function-tests-session");
        TRSessionManager::defaultManager()->setSessionID("function-tests-session");
        standIn().clearRequests();
        UIAlertView::clearLog();
    }
    void TearDown() override
    {
        quiet();
        for (auto& alert : UIAlertView::visibleAlerts())
            alert->dismissWithClickedButtonIndex(0, false);
        driver.setRootViewController(UIViewController::make());
        driver.settle();
        SettingFixture::TearDown();
        SCNetworkReachability::setFlagsProviderForTesting(nullptr);
    }

    // The screen as the root of a navigation controller in the driver's window.
    template <typename T>
    std::shared_ptr<T> show(const std::shared_ptr<T>& screen)
    {
        navigation = UINavigationController::withRootViewController(screen);
        driver.setRootViewController(navigation);
        driver.settle();
        return screen;
    }
    // Pushes on the current navigation controller and lets it appear.
    template <typename T>
    std::shared_ptr<T> push(const std::shared_ptr<T>& screen)
    {
        navigation->pushViewController(screen, false);
        driver.settle();
        return screen;
    }
    bool quiet()
    {
        return waitUntilSessionIdle(driver);
    }
    std::vector<DevServerRequest> requestsTo(const std::string& path) const
    {
        std::vector<DevServerRequest> found;
        for (auto& r : standIn().requests())
            if (r.path == path)
                found.push_back(r);
        return found;
    }
    static Value bodyOf(const DevServerRequest& request)
    {
        auto parsed = NSJSONSerialization::JSONObjectWithString(request.body, 0);
        return parsed.ok() ? parsed.value() : Value();
    }
    // Taps a row after scrolling it into view (and letting a HUD fade).
    bool tapRow(const std::shared_ptr<UITableView>& table, NSIndexPath indexPath)
    {
        table->scrollToRowAtIndexPath(indexPath, UITableViewScrollPositionMiddle, false);
        driver.advance(1);
        driver.settle();
        auto cell = table->cellForRowAtIndexPath(indexPath);
        return cell && driver.tap(cell);
    }

    bool reachable { true };
    std::shared_ptr<UINavigationController> navigation;
};
