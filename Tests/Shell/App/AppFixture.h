// The application against the stand-in service: one stand-in per process (the base host is read
// once, at the first request), a fresh home, the interface files, and a test driver that works in
// the application's own window on the virtual clock. launch() runs the real launch.
#pragma once

#include "Networking/TRReachability.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIApplicationMain.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/App/ISAppDelegate.h"
#include "Tools/DevServer/DevServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

inline DevServer& standIn()
{
    static DevServer* made = [] {
        auto result = DevServer::make({ ":memory:", true });
        if (!result.ok() || !result.value()->start().ok())
            std::abort();
        auto* started = result.value().release();
        ::setenv("TARVO_BASE_HOST", started->baseURL().c_str(), 1);
        auto home = std::filesystem::temp_directory_path() / ("shell-app-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        ::setenv("TARVO_HOME", home.c_str(), 1);
        // The simulated device's pasteboards, which the messaging app's stand-in shares.
        std::filesystem::create_directories(home / "pasteboards");
        ::setenv("TARVO_PASTEBOARDS", (home / "pasteboards").c_str(), 1);
        NSUserDefaults::resetStandardUserDefaults();
        return started;
    }();
    return *made;
}

// The stand-in stops before the process's static objects go: its handlers still use some.
class StopTheStandIn final : public ::testing::Environment {
public:
    void TearDown() override { standIn().stop(); }
};

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        standIn();
        registerInterfaceFiles();
    }
    void TearDown() override
    {
        if (_launched)
            UIApplicationEnd();
    }

    std::shared_ptr<ISAppDelegate> launch()
    {
        auto delegate = std::dynamic_pointer_cast<ISAppDelegate>(UIApplicationLaunch(ISAppDelegateClassName));
        _launched = delegate != nullptr;
        return delegate;
    }

    UITestDriver driver { UITestDriverAttachToApplication {} };
    bool _launched { false };
};
