// WindowProgram: a program under test, started on an X display with its output read line by line as
// it comes (a reader thread), so a test waits on what the program says ("window: ready") rather than
// on time. Its error output is kept for a sanitizer's report. Destroying the object kills a program
// still running; a test process that dies takes it along. Waits are bounded by the caller.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Tests/Support/ChildErrors.h"

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class WindowProgram final {
public:
    // `environment` adds to (or with an empty value, removes from) the test's own; an empty display
    // leaves the program none.
    static Result<std::unique_ptr<WindowProgram>> start(const std::vector<std::string>& arguments,
        const std::string& display, const std::map<std::string, std::string>& environment = {});
    ~WindowProgram();
    WindowProgram(const WindowProgram&) = delete;
    WindowProgram& operator=(const WindowProgram&) = delete;

    // The first line from line number `from` on that the predicate takes (or that contains the
    // text); nullopt when the program ended or `seconds` passed first. `at` gets its number.
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
        double seconds, size_t from = 0, size_t* at = nullptr);
    std::optional<std::string> waitForLine(
        const std::string& containing, double seconds, size_t from = 0, size_t* at = nullptr);
    std::vector<std::string> lines() const;
    size_t lineCount() const;
    // Everything printed so far, one line after another.
    std::string output() const;

    // The program's end: its exit status (0-255), or 256 + the signal that ended it; nullopt while
    // it still runs after `seconds`.
    std::optional<int> wait(double seconds);
    void signal(int number);
    bool isRunning();
    pid_t pid() const { return _pid; }
    const ChildErrors& errors() const { return _errors; }

private:
    WindowProgram() = default;
    void read(int fd);

    pid_t _pid { -1 };
    std::optional<int> _status;
    ChildErrors _errors;
    std::thread _reader;
    mutable std::mutex _lock;
    std::condition_variable _changed;
    std::vector<std::string> _lines;
    std::string _partial;
    bool _closed { false };
};
