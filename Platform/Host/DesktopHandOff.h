// DesktopHandOff: what the window hands to the desktop. A URL goes to `xdg-open` (the desktop's
// browser), a notification to `notify-send` when it is installed; each runs as a program of its
// own with its arguments as given (no shell), its output discarded, reaped when it ends, never
// waited for. Refused: URLs that are not http(s) or hold control characters or spaces. Any thread.
#pragma once

#include <string>
#include <vector>

// The arguments each hand-off runs with, or empty when it is refused (for tests).
std::vector<std::string> desktopOpenURLCommand(const std::string& url);
std::vector<std::string> desktopNotifyCommand(const std::string& title, const std::string& body);

// Runs the command detached; false when it cannot be started.
bool desktopRun(const std::vector<std::string>& command);
