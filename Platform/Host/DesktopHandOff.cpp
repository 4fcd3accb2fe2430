/*
 * Builds argument lists for the desktop's xdg-open and notify-send and runs them as child
 * processes. A builder refuses input by returning an empty list, which desktopRun answers with
 * false, so results can be passed straight on. Arguments go to the program as separate strings,
 * with no shell to interpret them.
 */
#include "Platform/Host/DesktopHandOff.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <thread>

extern char** environ;

namespace {

// A notification's text is bounded: a body from the service cannot flood the desktop.
constexpr size_t kNotificationTextLimit = 1024;

std::string bounded(const std::string& text)
{
    if (text.size() <= kNotificationTextLimit)
        return text;
    size_t cut = kNotificationTextLimit;
    // text[cut] is the first byte dropped; a UTF-8 continuation byte there means the cut splits a
    // character. For a three-byte character at 1022 to 1024, cut moves back to 1022.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // whole characters only
    return text.substr(0, cut) + "…";
}

} // namespace

std::vector<std::string> desktopOpenURLCommand(const std::string& url)
{
    auto lower = url.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (!(lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0) || url.size() > 8192)
        return {};
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; }))
        return {};
    return { "xdg-open", url };
}

std::vector<std::string> desktopNotifyCommand(const std::string& title, const std::string& body)
{
    if (body.empty())
        return {};
    // "--" ends the options: a body starting with "-" is text, not an option.
    return { "notify-send", "--app-name=Tarvo", "--", bounded(title), bounded(body) };
}

// True means the child was started, not that it succeeded.
bool desktopRun(const std::vector<std::string>& command)
{
    if (command.empty())
        return false;
    std::vector<char*> arguments;
    for (auto& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    // posix_spawnp needs a null pointer to end the list.
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int failed = posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return false;
    // Waiting in a detached thread reaps the child without blocking the caller; unreaped, it would
    // remain a zombie.
    std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    }).detach();
    return true;
}
