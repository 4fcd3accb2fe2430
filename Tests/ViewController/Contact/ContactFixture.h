// The contact and profile screens against the stand-in service on loopback: one stand-in per
// process (the base host is read once), a home of the process's own, the interface files, a test
// driver on the virtual clock, and the demo member signed in through a session of the stand-in's
// store.
#pragma once

#include "DataModel/TRDataCenter.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Foundation/NSUserDefaults.h"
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
#include "Tests/ViewController/SessionIdle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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
    static DevServer* made = contactStandInSlot() = [] {
        auto result = DevServer::make({ ":memory:", true });
        if (!result.ok() || !result.value()->start().ok())
            std::abort();
        auto* started = result.value().release();
        ::setenv("TARVO_BASE_HOST", started->baseURL().c_str(), 1);
        auto home = std::filesystem::temp_directory_path() / ("contact-screens-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        ::setenv("TARVO_HOME", home.c_str(), 1);
        NSUserDefaults::resetStandardUserDefaults();
        started->store().put("session", kContactTestSession, Value::makeDictionary({ { "userId", DevServer::kDemoUserID } }));
        return started;
    }();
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

class ContactFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        contactStandIn().clearFaults();
        contactStandIn().clearRequests();
        registerInterfaceFiles();
        TRUtility::updateLoggedinUserID(DevServer::kDemoUserID, DevServer::kDemoName, DevServer::kDemoPhone, "");
        TRUtility::updateSessionID(kContactTestSession);
        TRSessionManager::defaultManager()->setSessionID(kContactTestSession);
        UIAlertView::clearLog();
        UIActionSheet::clearLog();
    }
    void TearDown() override
    {
        contactStandIn().clearFaults();
        quiet();
        // A save still on its way to the file must not outlive the process's statics.
        TRDataCenter::waitForWriter();
    }

    bool quiet()
    {
        return waitUntilSessionIdle(driver);
    }
    std::vector<DevServerRequest> requestsTo(const std::string& path) const
    {
        std::vector<DevServerRequest> found;
        for (auto& r : contactStandIn().requests())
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
        return driver.pumpUntil([] { return HDProgressHUD::allHUDsForView(UIApplication::sharedApplication()->windows().front()).empty(); }, 5);
    }
    bool typeInto(const std::shared_ptr<UITextField>& field, const std::string& text)
    {
        return field && driver.tap(field) && field->isFirstResponder() && driver.type(text);
    }

    UITestDriver driver { CGSize { 320, 568 } };
};
