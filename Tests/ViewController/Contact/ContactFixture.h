// The contact and profile screens against the stand-in service on loopback: one stand-in per
// process (the base host is read once), a home of the process's own, the interface files, a test
// driver on the virtual clock, and the demo member signed in through a session of the stand-in's
// store.
#pragma once

#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/StandInFixture.h"

#include "DataModel/TRDataCenter.h"
#include "Networking/TRSessionManager.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIWindow.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UITextField.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/TRUtility.h"
#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"
#include "Widgets/HDProgressHUD.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

inline constexpr const char* kContactTestSession = "contact-tests-session";

inline DevServer*& contactStandInSlot()
{
    static DevServer* server = nullptr;
    return server;
}

inline DevServer& contactStandIn()
{
    static DevServer* made = contactStandInSlot() = startStandIn("contact-screens", kContactTestSession);
    return *made;
}

// Stops the stand-in once the tests are done, before the process's statics go: a picture still
// being fetched must not meet a server thread that outlives them.
class ContactStandInStopper : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (auto* server = contactStandInSlot())
            server->stop();
        TRDataCenter::waitForWriter();
    }
};
inline ::testing::Environment* const kContactStandInStopper = ::testing::AddGlobalTestEnvironment(new ContactStandInStopper);

class ContactFixture : public StandInFixture {
protected:
    ContactFixture()
        : StandInFixture(contactStandIn, kContactTestSession)
    {
    }

    void SetUp() override
    {
        StandInFixture::SetUp();
        UIActionSheet::clearLog();
    }
    void TearDown() override
    {
        StandInFixture::TearDown();
        // A save still on its way to the file must not outlive the process's statics.
        TRDataCenter::waitForWriter();
    }

    // A screen on a navigation controller of its own as the window's root.
    std::shared_ptr<UINavigationController> show(const std::shared_ptr<UIViewController>& screen)
    {
        auto navigation = UINavigationController::withRootViewController(screen);
        driver.setRootViewController(navigation);
        driver.settle();
        return navigation;
    }
    // Waits until the first window's progress HUDs have hidden.
    bool hudGone()
    {
        return driver.pumpUntil([] { return HDProgressHUD::allHUDsForView(UIApplication::sharedApplication()->windows().front()).empty(); }, hangGuardSeconds);
    }
    bool typeInto(const std::shared_ptr<UITextField>& field, const std::string& text)
    {
        return field && driver.tap(field) && field->isFirstResponder() && driver.type(text);
    }

};
