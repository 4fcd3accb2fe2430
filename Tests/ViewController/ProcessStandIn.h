// The one stand-in service of a screen-test process. The app reads its base host and its home once,
// at its first request: a second stand-in started later by another fixture of the same binary would
// hear nothing (its faults, held replies and stored posts would never reach the screens), and a
// second home would reset the user defaults under the tests of the first. So every fixture of a
// process shares this one, started on first use; `home` names its folder "<home>-<pid>" under the
// temporary folder.
#pragma once

#include "Networking/TRURLConstants.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Tools/DevServer/DevServer.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline DevServer& processStandIn(const std::string& home)
{
    static DevServer* made = [&] {
        auto result = DevServer::make({ ":memory:", true });
        if (!result.ok() || !result.value()->start().ok())
            std::abort();
        auto* started = result.value().release();
        ::setenv("TARVO_BASE_HOST", started->baseURL().c_str(), 1);
        auto folder = std::filesystem::temp_directory_path() / (home + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        ::setenv("TARVO_HOME", folder.c_str(), 1);
        NSUserDefaults::resetStandardUserDefaults();
        return started;
    }();
    return *made;
}

// Whether the app's requests reach `standIn` (a fixture checks it before every test).
inline bool appTalksTo(const DevServer& standIn)
{
    return TRBaseHost() == standIn.baseURL();
}
