// TarvoApp: the application as a program, walked headless against the stand-in service, or
// (`--window`, App/WindowMain.h) in a desktop window for a person to use.
//
// `TarvoApp [--out DIR] [--screen 320x568|320x480]`: makes "<DIR>/home" afresh (the app's home, so
// a run never touches the user's real one) and "<DIR>/pasteboards" (the device's pasteboards),
// installs the loggers, starts the stand-in service on a
// free loopback port as the app's base host, installs the Changliao stand-in, registers the
// interface files and runs UIApplicationMain with "ISAppDelegate" inside the entry's guard. Once the app has launched, the
// walk (App/Walk) drives it with the test driver in the app's own window, on the virtual clock,
// printing one line per step and writing the screens to "<DIR>/screens". Exit status: 0 when
// every step worked, 1 when the walk failed or the app crashed, 2 when the main thread stalled.
#include "App/WindowMain.h"
#include "App/Walk/Walk.h"
#include "App/Walk/WalkWatchdog.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Net/SCNetworkReachability.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIApplicationMain.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/App/ISAppDelegate.h"
#include "Shell/TRProcessEntry.h"
#include "Tools/ChangliaoPeer/ChangliaoPeer.h"
#include "Tools/DevServer/DevServer.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr auto kStallLimit = std::chrono::seconds(60);

bool parseScreen(const char* text, CGSize& size)
{
    unsigned width = 0, height = 0;
    if (std::sscanf(text, "%ux%u", &width, &height) != 2 || width == 0 || height == 0)
        return false;
    size = { CGFloat(width), CGFloat(height) };
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path out = "out";
    CGSize screen { 320, 568 };
    bool window = false;
    std::string windowHome;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--out") && i + 1 < argc) {
            out = argv[++i];
        } else if (!std::strcmp(argv[i], "--screen") && i + 1 < argc && parseScreen(argv[i + 1], screen)) {
            ++i;
        } else if (!std::strcmp(argv[i], "--window")) {
            window = true;
        } else if (!std::strcmp(argv[i], "--home") && i + 1 < argc) {
            windowHome = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--out DIR] [--screen 320x568|320x480]\n       %s --window [--screen WxH] [--home DIR]\n",
                argv[0], argv[0]);
            return 1;
        }
    }
    if (window)
        return runWindow(argc, argv, { screen, windowHome });

    std::error_code error;
    std::filesystem::path home = std::filesystem::absolute(out / "home", error);
    if (!error)
        std::filesystem::remove_all(home, error);
    if (!error)
        std::filesystem::create_directories(home, error);
    if (error) {
        std::fprintf(stderr, "cannot make the home folder %s: %s\n", home.c_str(), error.message().c_str());
        return 1;
    }
    ::setenv("TARVO_HOME", home.c_str(), 1);
    // The simulated device's pasteboards, fresh as the home.
    std::filesystem::path pasteboards = std::filesystem::absolute(out / "pasteboards", error);
    if (!error)
        std::filesystem::remove_all(pasteboards, error);
    if (!error)
        std::filesystem::create_directories(pasteboards, error);
    if (error) {
        std::fprintf(stderr, "cannot make the pasteboard folder %s: %s\n", pasteboards.c_str(), error.message().c_str());
        return 1;
    }
    ::setenv("TARVO_PASTEBOARDS", pasteboards.c_str(), 1);
    // Logging comes first (its files live under the home just set), so every later error is kept.
    TRInstallStandardLoggers();

    auto server = DevServer::make({ ":memory:", true });
    auto port = server.ok() ? server.value()->start() : Result<int>(server.error());
    if (!port.ok()) {
        std::fprintf(stderr, "stand-in service: %s\n", port.error().localizedDescription().c_str());
        return 1;
    }
    // Read once, at the first request: it must be set before then.
    ::setenv("TARVO_BASE_HOST", server.value()->baseURL().c_str(), 1);
    // The stand-in on loopback is the walk's network: without this the probe, seeing only
    // loopback up, answers "not reachable" and the screens skip their refreshes.
    SCNetworkReachability::setFlagsProviderForTesting(
        [](const SCNetworkReachability::Target&) -> std::optional<uint32_t> { return kSCNetworkReachabilityFlagsReachable; });
    std::printf("stand-in service: %s; home %s; screen %gx%g\n", server.value()->baseURL().c_str(), home.c_str(), screen.width,
        screen.height);
    std::fflush(stdout);

    // The Changliao app's stand-in, installed on the device: it answers the "changliao" scheme.
    ChangliaoPeer changliao;
    changliao.install();
    registerInterfaceFiles();
    int status = 0;
    {
        UITestDriver driver(UITestDriverAttachToApplication {}, screen);
        WalkOptions options;
        options.screensDirectory = (out / "screens").string();
        Walk walk(driver, *server.value(), options);
        WalkWatchdog watchdog(std::chrono::seconds(1), kStallLimit, [] {
            std::fprintf(stderr, "watchdog: the main thread has not answered for %lld s\n", (long long)kStallLimit.count());
            std::fflush(stderr);
            ::_exit(2);
        });
        auto launched = NSNotificationCenter::defaultCenter()->addObserverForName(
            UIApplicationDidFinishLaunchingNotification, nullptr, nullptr, [&](const NSNotification&) {
                int walked = runWalk(walk, walkSections());
                UIApplication::sharedApplication()->terminateWithStatus(walked);
            });
        status = TRRunGuarded([&] { return UIApplicationMain(argc, argv, "", ISAppDelegateClassName); });
        NSNotificationCenter::defaultCenter()->removeObserver(launched.get());
    }
    server.value()->stop();
    return status;
}
