// The sign-in and settings screens against the stand-in service on loopback: one stand-in per
// process (the base host is read once), a home of the process's own, the interface files, a test
// driver with its own window on the virtual clock, and credentials cleared before each test.
#pragma once

#include "DataModel/TRDataCenter.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIStoryboard.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/TRUtility.h"
#include "Tests/Support/HangGuard.h"
#include "Tools/DevServer/DevServer.h"
#include "ViewController/Setting/TRLoginViewController.h"
#include "Tests/ViewController/ProcessStandIn.h"
#include "Tests/ViewController/SessionIdle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

inline DevServer& standIn()
{
    return processStandIn("setting-screens");
}

inline const char* const kCredentialKeys[] = { "TRUserIDKey", "TRUserNameKey", "TRPhoneNumberKey", "TRPasscodeKey" };

class SettingFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        standIn().clearFaults();
        ASSERT_TRUE(appTalksTo(standIn())) << "the app's requests go to another stand-in";
        registerInterfaceFiles();
        TRUtility::logout();
        NSUserDefaults::standardUserDefaults()->removeObjectForKey(DevServer::kDemoUserID);
        UIAlertView::clearLog();
    }
    void TearDown() override
    {
        standIn().clearFaults();
        // Whatever a test left queued ends before the next one starts.
        waitUntilSessionIdle(driver);
    }

    std::shared_ptr<TRLoginViewController> showSignIn()
    {
        auto login = std::dynamic_pointer_cast<TRLoginViewController>(
            UIStoryboard::storyboardWithName("Main_iPhone")->instantiateInitialViewController());
        driver.setRootViewController(login);
        driver.settle();
        return login;
    }

    size_t requestsTo(const std::string& path) const
    {
        auto requests = standIn().requests();
        return size_t(std::count_if(requests.begin(), requests.end(), [&](auto& r) { return r.path == path; }));
    }
    bool quiet()
    {
        return waitUntilSessionIdle(driver);
    }
    std::vector<std::string> alertMessages() const
    {
        std::vector<std::string> messages;
        for (auto& alert : UIAlertView::log())
            messages.push_back(alert->message());
        return messages;
    }

    // Types name and phone, asks for a passcode, types the one the stand-in sent. True when the
    // passcode came.
    bool fillIn(const std::shared_ptr<TRLoginViewController>& login, const std::string& name = DevServer::kDemoName,
        const std::string& phone = DevServer::kDemoPhone)
    {
        if (!typeInto(login->userNameTextField.lock(), name) || !typeInto(login->phoneNumberTextField.lock(), phone))
            return false;
        size_t before = UIAlertView::log().size();
        driver.tap(login->inviteButton.lock());
        if (!driver.pumpUntil([&] { return UIAlertView::log().size() > before; }, hangGuardSeconds))
            return false;
        driver.tapAlertButton("确定");
        auto passcode = standIn().passcodeFor(phone);
        return passcode && typeInto(login->passcodeTextField.lock(), *passcode);
    }
    bool typeInto(const std::shared_ptr<UITextField>& field, const std::string& text)
    {
        return field && driver.tap(field) && field->isFirstResponder() && driver.type(text);
    }

    // Tests whose name ends in "OnASmallScreen" run on a 320 x 480 screen ("OnAMidScreen" 375 x 667,
    // "OnALargeScreen" 414 x 896, "OnATablet" 768 x 1024), others on 320 x 568.
    static CGSize screenSize()
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        if (name.ends_with("OnASmallScreen"))
            return { 320, 480 };
        if (name.ends_with("OnAMidScreen"))
            return { 375, 667 };
        if (name.ends_with("OnALargeScreen"))
            return { 414, 896 };
        if (name.ends_with("OnATablet"))
            return { 768, 1024 };
        return { 320, 568 };
    }

    UITestDriver driver { screenSize() };
};
