// The root tab bar over the sign-in screen, as after signing in as the demo member, for the tests
// of the tabs' own screens. The service's unread counts are refused (tests that need counts post
// their own), and the set-up ends once the activities tab's poster HUD has gone from the window.
#pragma once

#include "Tests/Support/HangGuard.h"
#include "Tests/ViewController/Setting/SettingFixture.h"

#include "Shell/App/TRMainViewController.h"
#include "Widgets/HDProgressHUD.h"

class MainTabsFixture : public SettingFixture {
protected:
    void SetUp() override
    {
        SettingFixture::SetUp();
        DevServerFault refused;
        refused.code = 500;
        standIn().setFault("/app/message/count", refused);
        login = showSignIn();
        TRUtility::markLoggedinUser(DevServer::kDemoUserID);
        main = std::dynamic_pointer_cast<TRMainViewController>(
            UIStoryboard::storyboardWithName("Main_iPhone")->instantiateViewControllerWithIdentifier("TRMainViewController"));
        login->presentViewController(main, false);
        driver.settle();
        // The activities tab refreshes its posters as it appears; their HUD covers the window.
        ASSERT_TRUE(driver.pumpUntil(
            [&] {
                driver.advance(0.1);
                return HDProgressHUD::allHUDsForView(driver.window()).empty();
            },
            hangGuardSeconds));
    }

    std::shared_ptr<TRLoginViewController> login;
    std::shared_ptr<TRMainViewController> main;
};
