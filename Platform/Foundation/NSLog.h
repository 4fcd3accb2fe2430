// NSLog: one formatted line on standard error ("<process>[<pid>] text"), as the platform writes
// it. Tests capture the lines instead (NSLogSetCaptureHook); the hook receives the text alone.
// Safe from any thread and from load-time initialisers.
#pragma once

#include "Platform/Foundation/NSString.h"

#include <functional>
#include <string>

// Replaces the capture hook; an empty function restores writing to standard error.
void NSLogSetCaptureHook(std::function<void(const std::string& line)> hook);
void NSLogv(const std::string& text);

template <typename... Args> void NSLog(std::string_view format, const Args&... args)
{
    NSLogv(stringWithFormat(format, args...));
}
