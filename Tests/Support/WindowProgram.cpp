#include "Tests/Support/WindowProgram.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

extern char** environ;

Result<std::unique_ptr<WindowProgram>> WindowProgram::start(const std::vector<std::string>& arguments,
    const std::string& display, const std::map<std::string, std::string>& environment)
{
    if (arguments.empty())
        return Error::make("WindowProgram", 1, "no program to start");
    // Everything the child needs is made before fork: after it, only calls a threaded process's
    // child may make.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    if (display.empty())
        variables.erase("DISPLAY");
    else
        variables["DISPLAY"] = display;
    // The X server of the test, never a desktop's compositor the test happens to run under.
    variables.erase("WAYLAND_DISPLAY");
    variables["SDL_VIDEODRIVER"] = "x11";
    // With no window manager the driver gives the focus itself, just before it clicks: a toolkit
    // that drops the click that focuses a window (SDL does, within 10 ms of the focus) would
    // lose the test's clicks on a busy machine, where both events are read at once.
    variables["SDL_MOUSE_FOCUS_CLICKTHROUGH"] = "1";
    // The test's X server has no desktop session bus beside it. With no address, the bus library
    // would start one through the X server (autolaunch: a fork in a threaded process, which can
    // hang there for good); with this one it finds none at once, as on a desktop without one.
    if (!variables.count("DBUS_SESSION_BUS_ADDRESS"))
        variables["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    for (auto& [name, value] : environment) {
        if (value.empty())
            variables.erase(name);
        else
            variables[name] = value;
    }
    std::vector<std::string> envText;
    for (auto& [name, value] : variables)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    for (auto& text : envText)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argumentCopies = arguments;
    for (auto& argument : argumentCopies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    auto program = std::unique_ptr<WindowProgram>(new WindowProgram());
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return Error::make("WindowProgram", 2, std::string("pipe: ") + std::strerror(errno));
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(output[0]);
        ::close(output[1]);
        return Error::make("WindowProgram", 3, std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(output[1], STDOUT_FILENO);
        program->_errors.redirectInChild();
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, STDIN_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(output[1]);
    program->_pid = pid;
    program->_reader = std::thread([raw = program.get(), fd = output[0]] { raw->read(fd); });
    return program;
}

WindowProgram::~WindowProgram()
{
    if (_pid > 0 && !_status) {
        ::kill(_pid, SIGKILL);
        wait(3600);
    }
    if (_reader.joinable())
        _reader.join();
}

void WindowProgram::read(int fd)
{
    char buffer[4096];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        std::lock_guard guard(_lock);
        if (got <= 0) {
            if (!_partial.empty())
                _lines.push_back(_partial), _partial.clear();
            _closed = true;
            _changed.notify_all();
            break;
        }
        _partial.append(buffer, size_t(got));
        size_t end;
        while ((end = _partial.find('\n')) != std::string::npos) {
            _lines.push_back(_partial.substr(0, end));
            _partial.erase(0, end + 1);
        }
        _changed.notify_all();
    }
    ::close(fd);
}

std::optional<std::string> WindowProgram::waitForLine(
    const std::function<bool(const std::string&)>& match, double seconds, size_t from, size_t* at)
{
    auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds));
    std::unique_lock guard(_lock);
    size_t next = from;
    while (true) {
        for (; next < _lines.size(); ++next)
            if (match(_lines[next])) {
                if (at)
                    *at = next;
                return _lines[next];
            }
        if (_closed)
            return std::nullopt;
        if (_changed.wait_until(guard, deadline) == std::cv_status::timeout && next == _lines.size())
            return std::nullopt;
    }
}

std::optional<std::string> WindowProgram::waitForLine(
    const std::string& containing, double seconds, size_t from, size_t* at)
{
    return waitForLine([&](const std::string& line) { return line.find(containing) != std::string::npos; },
        seconds, from, at);
}

std::vector<std::string> WindowProgram::lines() const
{
    std::lock_guard guard(_lock);
    return _lines;
}

size_t WindowProgram::lineCount() const
{
    std::lock_guard guard(_lock);
    return _lines.size();
}

std::string WindowProgram::output() const
{
    std::lock_guard guard(_lock);
    std::string all;
    for (auto& line : _lines)
        all += line + "\n";
    return all + _partial;
}

std::optional<int> WindowProgram::wait(double seconds)
{
    if (_status)
        return _status;
    auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds));
    while (true) {
        int status = 0;
        pid_t done = ::waitpid(_pid, &status, WNOHANG);
        if (done == _pid) {
            _status = WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
            return _status;
        }
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void WindowProgram::signal(int number)
{
    if (_pid > 0 && !_status)
        ::kill(_pid, number);
}

bool WindowProgram::isRunning()
{
    return _pid > 0 && !wait(0);
}
