// What the widget tests share: the stand-in service on loopback (one per process, as the app's
// base host is read once) with a signed-in session, the member's home in a temporary folder, and
// reference pictures under Tests/Widgets/Reference.
#pragma once

#include "Networking/TRSessionManager.h"
#include "Networking/TRURLRequest.h"
#include "Platform/Net/NSURLSession.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace widgets_test {

inline DevServer& server()
{
    static DevServer* made = [] {
        auto result = DevServer::make({ ":memory:", true });
        if (!result.ok() || !result.value()->start().ok())
            std::abort();
        auto* started = result.value().release();
        ::setenv("TARVO_BASE_HOST", started->baseURL().c_str(), 1);
        auto home = std::filesystem::temp_directory_path() / ("widgets-tests-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        ::setenv("TARVO_HOME", home.c_str(), 1);
        NSUserDefaults::resetStandardUserDefaults();
        // A live session for the seeded member, as the sign-in screen would leave it.
        started->store().put("session", "widgets-session", Value::makeDictionary({ { "userId", DevServer::kDemoUserID } }));
        TRSessionManager::defaultManager()->setSessionID(std::string("widgets-session"));
        return started;
    }();
    return *made;
}

// The service stops before the process's static objects go: its handlers still use some.
class StopTheService final : public ::testing::Environment {
public:
    void TearDown() override { server().stop(); }
};

// Faults the tests inject into the stand-in's replies, each for the next reply only.
inline DevServerFault delayed(int milliseconds)
{
    DevServerFault fault;
    fault.delayMilliseconds = milliseconds;
    fault.times = 1;
    return fault;
}
inline DevServerFault failing(int httpStatus)
{
    DevServerFault fault;
    fault.httpStatus = httpStatus;
    fault.times = 1;
    return fault;
}
inline DevServerFault dropped()
{
    DevServerFault fault;
    fault.dropConnection = true;
    fault.times = 1;
    return fault;
}

// Whether the session manager is done with every request: it finishes a request's session after
// the last delegate call, and a test that ends earlier leaves that work racing the process's exit.
inline bool requestsSettled(const std::vector<std::shared_ptr<TRURLRequest>>& requests)
{
    for (auto& request : requests)
        if (!request->session() || request->session()->delegate())
            return false;
    return true;
}

inline std::string referencePath(const std::string& name)
{
    const char* sourceDir = std::getenv("TARVO_SOURCE_DIR");
    return std::string(sourceDir ? sourceDir : ".") + "/Tests/Widgets/References/" + name + ".png";
}

}
