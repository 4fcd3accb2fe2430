// The activity screens against the stand-in service on loopback: one stand-in per process (the
// base host is read once), a home of the process's own, the interface files, a test driver on the
// virtual clock, and the seeded demo member signed in through a session of the stand-in's store.
#pragma once

#include "Tests/ViewController/StandInFixture.h"

#include "DataModel/TRDataCenter.h"
#include "Networking/TRSessionManager.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/TRUtility.h"
#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"
#include "Tools/DevServer/Seed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

inline DevServer& activityStandIn()
{
    static DevServer* made = startStandIn("activity-screens", "activity-tests-session");
    return *made;
}

class ActivityFixture : public StandInFixture {
protected:
    ActivityFixture()
        : StandInFixture(activityStandIn, "activity-tests-session")
    {
    }

    // Adds `count` generated activities to the stand-in: past ones (days ago) or ongoing, with a tag.
    static void addActivities(int count, bool past, const std::string& tag, const std::string& prefix)
    {
        int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        addGeneratedActivities(activityStandIn().store(), now, { count, past, tag, prefix, {} });
    }

};
