// The matching, sponsor, service-guide, schedule, posting and meeting screens against the stand-in
// on loopback: one stand-in per process (the base host is read once), a home of the process's own,
// the interface files, a test driver on the virtual clock, the seeded demo member signed in
// through a session of the stand-in's store, and a network status the test sets.
#pragma once

#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/StandInFixture.h"

#include "DataModel/TRDataCenter.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Net/SCNetworkReachability.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIWindow.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/TRUtility.h"
#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"
#include "ViewController/Contact/TRContactsViewController.h"
#include "Widgets/HDProgressHUD.h"

#include <gtest/gtest.h>

#include <string>

inline DevServer& matchingStandIn()
{
    static DevServer* made = startStandIn("matching-screens", "matching-tests-session");
    return *made;
}

class MatchingFixture : public StandInFixture {
protected:
    MatchingFixture()
        : StandInFixture(matchingStandIn, "matching-tests-session")
    {
    }

    void SetUp() override
    {
        StandInFixture::SetUp();
        SCNetworkReachability::setFlagsProviderForTesting(
            [this](const SCNetworkReachability::Target&) -> std::optional<uint32_t> { return reachable ? kSCNetworkReachabilityFlagsReachable : 0u; });
    }
    void TearDown() override
    {
        StandInFixture::TearDown();
        HDProgressHUD::hideAllHUDsForView(hudView(), false);
        SCNetworkReachability::setFlagsProviderForTesting(nullptr);
    }

    static std::shared_ptr<UIView> hudView()
    {
        auto windows = UIApplication::sharedApplication()->windows();
        return windows.empty() ? nullptr : windows.front();
    }
    static size_t shownHUDs() { return HDProgressHUD::allHUDsForView(hudView()).size(); }

    // `controller` pushed (not animated) over a plain root, as a screen of the app pushes it.
    void pushOverRoot(const std::shared_ptr<UIViewController>& controller)
    {
        navigation = UINavigationController::withRootViewController(UIViewController::make());
        driver.setRootViewController(navigation);
        driver.settle();
        navigation->pushViewController(controller, false);
        driver.settle();
    }

    // The contacts picker on top, once it shows the stand-in's directory.
    std::shared_ptr<TRContactsViewController> shownPicker()
    {
        driver.advance(0.6);
        driver.settle();
        auto picker = std::dynamic_pointer_cast<TRContactsViewController>(navigation->topViewController());
        if (!picker || !driver.pumpUntil([&] { return picker->shownReplies() >= 1u && !picker->contactors.empty(); }, hangGuardSeconds))
            return nullptr;
        driver.settle();
        return picker;
    }
    // Ticks the picker's first listed contact as a person does (the row scrolled into view and
    // tapped) and answers its id; empty when there is none.
    std::string tickFirstContact(const std::shared_ptr<TRContactsViewController>& picker)
    {
        if (picker->contactors.empty() || picker->contactors[0].empty())
            return "";
        long fixed = (picker->enableFavourite || picker->enableGroup) ? 1 : 0;
        NSIndexPath path { fixed, 0 };
        auto table = picker->Contactstableview;
        table->scrollToRowAtIndexPath(path, UITableViewScrollPositionMiddle, false);
        driver.settle();
        auto cell = table->cellForRowAtIndexPath(path);
        if (!cell || !driver.tap(cell))
            return "";
        driver.settle();
        auto id = picker->contactors[0][0]->identifier();
        return id.isString() ? id.stringValue() : "";
    }
    // The picker's submit ("完成"), then the pop back to its opener played out.
    bool submitPicker(const std::shared_ptr<TRContactsViewController>& picker)
    {
        if (!picker->trToolBar || !driver.tap(picker->trToolBar->button))
            return false;
        driver.advance(1);
        driver.settle();
        return true;
    }

    bool reachable { true };
    std::shared_ptr<UINavigationController> navigation;
};
