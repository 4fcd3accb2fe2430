// The app's home and the platform's path-string helpers.
//
// Home: every file the app keeps lives under one root, laid out as the platform lays out an
// app's home (Library, Library/Caches, Documents, tmp). The root is, in this order:
//   - $TARVO_HOME, when set (tests give each case its own; each simulated device gets one);
//   - $XDG_DATA_HOME/Tarvo/<device>, else ~/.local/share/Tarvo/<device>, where <device> is
//     $TARVO_DEVICE or "Default".
// The environment is read on every call, so a test that changes TARVO_HOME moves the home for
// the calls that follow. The directories are created (mode 0700) when first asked for.
//
// Path helpers work on "/"-separated UTF-8 paths as the platform's string methods do: they
// collapse repeated slashes and drop a trailing one, never touching the file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum NSSearchPathDirectory {
    NSLibraryDirectory = 5,
    NSDocumentDirectory = 9,
    NSCachesDirectory = 13,
};

enum NSSearchPathDomainMask : unsigned {
    NSUserDomainMask = 1,
};

// The home root, without a trailing slash.
std::string NSHomeDirectory();
// The home's tmp directory, with a trailing slash as the platform gives it.
std::string NSTemporaryDirectory();
// One path per directory asked for in the user domain; empty for other domains. With
// expandTilde false the paths begin with "~" standing for the home root.
std::vector<std::string> NSSearchPathForDirectoriesInDomains(
    NSSearchPathDirectory directory, unsigned domainMask, bool expandTilde);
// "~" or "~/..." resolved against the home root; other paths are returned unchanged.
std::string stringByExpandingTildeInPath(std::string_view path);

std::string lastPathComponent(std::string_view path);
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component);
std::string stringByDeletingLastPathComponent(std::string_view path);
std::string pathExtension(std::string_view path);
std::string stringByDeletingPathExtension(std::string_view path);
std::string stringByAppendingPathExtension(std::string_view path, std::string_view extension);
