// The application in a desktop window: `TarvoApp --window [--screen WxH] [--home DIR]`.
//
// The window's folder (DIR, else $XDG_DATA_HOME/tarvo, else ~/.local/share/tarvo) is kept between
// launches: "home" is the app's home, "pasteboards" the device's pasteboards and
// "service.sqlite" the stand-in service's data, which runs in-process on a free loopback port
// unless TARVO_BASE_HOST names another service. The app runs on the real clock in an SDL window
// (Platform/Host); once its first frame is on screen it prints "window: ready". Exit status: the
// application's (0 after the window is closed, 128 + the signal after SIGINT or SIGTERM, 129 when
// the display went away), 1 when the folder or the service cannot be made, 3 without a display.
#pragma once

#include "Platform/Graphics/CGGeometry.h"

#include <string>

struct WindowOptions {
    CGSize screen { 320, 568 };
    std::string home; // empty: the desktop's data folder
};

int runWindow(int argc, char** argv, const WindowOptions& options);
