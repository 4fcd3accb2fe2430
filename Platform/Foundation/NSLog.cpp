/*
 * Sends each log text to the installed hook or, when there is none, to standard error with a
 * process prefix and a newline.
 */
#include "Platform/Foundation/NSLog.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace {

struct LogState {
    std::mutex mutex;
    std::function<void(const std::string&)> hook;
};

// Function-local, so a log from a load-time initialiser finds it constructed.
LogState& state()
{
    static LogState shared;
    return shared;
}

} // namespace

void NSLogSetCaptureHook(std::function<void(const std::string& line)> hook)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.hook = std::move(hook);
}

void NSLogv(const std::string& text)
{
    auto& s = state();
    // Copied out so that the hook runs with the mutex free; a hook that logs or replaces itself
    // would otherwise lock it twice.
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(s.mutex);
        hook = s.hook;
    }
    if (hook) {
        hook(text);
        return;
    }
    // Built whole so that the line goes out in a single write call.
    std::string line
        = std::string(program_invocation_short_name) + "[" + std::to_string(getpid()) + "] " + text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}
