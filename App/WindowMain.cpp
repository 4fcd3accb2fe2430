#include "App/WindowMain.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Host/SDLHost.h"
#include "Platform/Net/SCNetworkReachability.h"
#include "Platform/RunLoop/VirtualClock.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIApplicationMain.h"
#include "Platform/UIKit/UIScreen.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/App/ISAppDelegate.h"
#include "Shell/TRProcessEntry.h"
#include "Tools/ChangliaoPeer/ChangliaoPeer.h"
#include "Tools/DevServer/DevServer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

// The window's folder when none is given: the desktop's data folder for the app.
std::filesystem::path defaultWindowFolder()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return std::filesystem::path(data) / "tarvo";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share" / "tarvo";
    return std::filesystem::current_path() / "tarvo-home";
}

bool makeFolder(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        std::fprintf(stderr, "cannot make the folder %s: %s\n", path.c_str(), error.message().c_str());
        return false;
    }
    return true;
}

} // namespace

int runWindow(int argc, char** argv, const WindowOptions& options)
{
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(options.home.empty() ? defaultWindowFolder() : std::filesystem::path(options.home), error);
    std::filesystem::path home = folder / "home";
    std::filesystem::path pasteboards = folder / "pasteboards";
    if (error || !makeFolder(home) || !makeFolder(pasteboards))
        return 1;
    // Kept between launches: a member who signed in stays signed in.
    ::setenv("TARVO_HOME", home.c_str(), 1);
    ::setenv("TARVO_PASTEBOARDS", pasteboards.c_str(), 1);
    TRInstallStandardLoggers();

    // The stand-in service in-process unless another is named; its data sits beside the home, so
    // what a member posted is there after a relaunch.
    std::unique_ptr<DevServer> server;
    const char* named = std::getenv("TARVO_BASE_HOST");
    if (!named || !*named) {
        DevServer::Options serviceOptions;
        serviceOptions.databasePath = (folder / "service.sqlite").string();
        auto made = DevServer::make(serviceOptions);
        auto port = made.ok() ? made.value()->start() : Result<int>(made.error());
        if (!port.ok()) {
            std::fprintf(stderr, "stand-in service: %s\n", port.error().localizedDescription().c_str());
            return 1;
        }
        server = std::move(made.value());
        ::setenv("TARVO_BASE_HOST", server->baseURL().c_str(), 1);
        // Only loopback carries the stand-in: the probe would otherwise answer "not reachable".
        SCNetworkReachability::setFlagsProviderForTesting(
            [](const SCNetworkReachability::Target&) -> std::optional<uint32_t> { return kSCNetworkReachabilityFlagsReachable; });
    }
    std::printf("window: service %s; home %s; screen %gx%g\n", std::getenv("TARVO_BASE_HOST"), home.c_str(), options.screen.width,
        options.screen.height);
    std::fflush(stdout);

    // Real time: timers, the splash, transitions and long presses run on the steady clock.
    VirtualClock::shared().setVirtual(false);
    UIScreen::mainScreen()->setSize(options.screen);
    SDLHost::Options hostOptions;
    hostOptions.points = options.screen;
    auto host = SDLHost::make(hostOptions);
    if (!host.ok()) {
        std::fprintf(stderr, "window: %s\n", host.error().localizedDescription().c_str());
        if (server)
            server->stop();
        return 3;
    }
    host.value()->firstFrame = [] {
        std::printf("window: ready\n");
        std::fflush(stdout);
    };
    // A display that goes away ends the application as a closed window does, with nothing lost.
    DevServer* service = server.get();
    host.value()->displayLost = [service] {
        UIApplication::sharedApplication()->terminateWithStatus(129);
        UIApplicationEnd();
        if (service)
            service->stop();
    };

    ChangliaoPeer changliao;
    changliao.install();
    registerInterfaceFiles();
    int status = TRRunGuarded([&] { return UIApplicationMain(argc, argv, "", ISAppDelegateClassName); });
    host.value()->close();
    if (server)
        server->stop();
    return status;
}
