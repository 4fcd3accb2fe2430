/*
 * Runs an Xvfb child process on a display number that was free and ends it later. start() tries
 * numbers in turn and accepts a child only when the display's lock file names its pid and a client
 * connection opens; a child that exits first sends the search on to the next number. The pid field
 * then records ownership: stop() signals and reaps that process, clears what it left and sets the
 * field to -1, so a later stop() or the destructor has no process to touch.
 */
#include "Tests/Support/XvfbServer.h"

#include "Tests/Support/HangGuard.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

bool exists(const std::string& path)
{
    // lstat does not follow links, so even a dangling link counts as existing and the number is
    // passed over.
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0;
}

void reap(pid_t pid, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        // An error other than EINTR means there is no such child left to wait for, so waiting
        // longer would gain nothing.
        if (done == pid || (done < 0 && errno != EINTR))
            return;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The pid a display's lock file names, or -1.
pid_t lockOwner(int number)
{
    std::ifstream in(XvfbServer::lockPath(number));
    // A file without a number makes the extraction store 0 in pid, so the stream's state decides
    // and not the value.
    long pid = -1;
    if (!(in >> pid))
        return -1;
    return pid_t(pid);
}

} // namespace

std::string XvfbServer::lockPath(int number)
{
    return "/tmp/.X" + std::to_string(number) + "-lock";
}

std::string XvfbServer::socketPath(int number)
{
    return "/tmp/.X11-unix/X" + std::to_string(number);
}

Result<std::unique_ptr<XvfbServer>> XvfbServer::start(int width, int height)
{
    XInitThreads();
    // Tests run side by side: each starts its search at a number of its own, so they seldom meet.
    int first = 100 + int(::getpid() % 800);
    std::string lastFailure = "no free display number";
    // With process id 12345 the search starts at 100 + 345 = 445 and gives up after 644.
    for (int attempt = 0; attempt < 200; ++attempt) {
        int number = first + attempt;
        if (exists(lockPath(number)) || exists(socketPath(number)))
            continue;
        std::string logPath = (std::filesystem::temp_directory_path()
            / ("xvfb-" + std::to_string(::getpid()) + "-" + std::to_string(number) + ".log"))
                                  .string();
        std::string display = ":" + std::to_string(number);
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        std::vector<std::string> arguments { "Xvfb", display, "-nolisten", "tcp", "-screen", "0", screen,
            "-noreset" };
        // Built before the fork, so the child allocates nothing; the pointers lead into arguments,
        // which must stay unchanged until execvp.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid < 0)
            return Error::make("XvfbServer", 2, std::string("fork: ") + std::strerror(errno));
        if (pid == 0) {
            // Only calls safe after fork in a threaded process.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the parent died before prctl took effect, no signal would ever come; the changed
            // parent pid shows this and the child ends itself.
            if (::getppid() != parent)
                ::_exit(127);
            int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            // Both descriptors close at exec, but the copies dup2 makes do not inherit that flag
            // and stay open for Xvfb.
            int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null >= 0) {
                ::dup2(null, STDIN_FILENO);
                ::dup2(log >= 0 ? log : null, STDOUT_FILENO);
                ::dup2(log >= 0 ? log : null, STDERR_FILENO);
            }
            ::execvp("Xvfb", argv.data());
            ::_exit(127);
        }
        auto server = std::unique_ptr<XvfbServer>(new XvfbServer(number, pid, logPath));
        // The server takes the display's lock (atomically, so of two servers on one number one
        // ends) before it listens: once the lock is its own, a connection reaches it and no other.
        auto deadline = std::chrono::steady_clock::now() + hangGuard;
        bool ended = false;
        while (true) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                ended = true;
                break;
            }
            if (lockOwner(number) == pid) {
                if (Display* client = XOpenDisplay(display.c_str())) {
                    XCloseDisplay(client);
                    return server;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        lastFailure = "Xvfb on " + display + " did not start: " + server->log();
        // A child still running at the deadline is an error, not a reason to try on; returning
        // destroys server, which stops it. An ended child is already reaped, so its pid must not
        // be signalled again.
        if (!ended)
            return Error::make(
                "XvfbServer", 4, "Xvfb on " + display + " accepts no connection: " + server->log());
        // Another server took the number first.
        server->_pid = -1;
    }
    return Error::make("XvfbServer", 5, lastFailure);
}

XvfbServer::~XvfbServer()
{
    stop();
    std::error_code ignored;
    std::filesystem::remove(_logPath, ignored);
}

void XvfbServer::stop(int signal)
{
    if (_pid <= 0)
        return;
    ::kill(_pid, signal);
    // Reaping comes first, so that a server ending normally can remove its own files before the
    // lock is examined.
    reap(_pid, hangGuardSeconds);
    // A server that could not clean up (killed) leaves these; remove them only while they are its.
    if (lockOwner(_number) == _pid) {
        ::unlink(socketPath(_number).c_str());
        ::unlink(lockPath(_number).c_str());
    }
    _pid = -1;
}

std::string XvfbServer::log() const
{
    std::ifstream in(_logPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
