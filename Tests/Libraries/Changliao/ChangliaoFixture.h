// A fresh messaging-library world per test: its own pasteboard store, the SDK's process-wide
// state forgotten, a fresh application, system version 7.0 and a 2x screen unless the test
// says otherwise.
#pragma once

#include "Libraries/Changliao/CLApi.h"
#include "Libraries/Changliao/ChangliaoApiUtil.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIScreen.h"
#include "Tests/Platform/UIKit/TemporaryPasteboards.h"

#include <gtest/gtest.h>

inline const std::string kTestAppID = "cl4f8a2d6e9b1c7035";

class ChangliaoTest : public ::testing::Test {
protected:
    ChangliaoTest()
    {
        CLApi::resetForTesting();
        UIApplication::sharedApplication()->reset();
        setSystem("7.0");
        UIScreen::mainScreen()->setScale(2);
    }
    ~ChangliaoTest() override
    {
        CLApi::resetForTesting();
        UIApplication::sharedApplication()->reset();
        UIDevice::currentDevice()->setSystemVersion("7.1");
        UIScreen::mainScreen()->setScale(2);
    }
    static void setSystem(const std::string& version)
    {
        UIDevice::currentDevice()->setSystemVersion(version);
        ChangliaoApiUtil::resetCachesForTesting();
    }

    TemporaryPasteboards _store;
};
