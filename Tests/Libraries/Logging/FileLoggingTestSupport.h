// A temporary logs directory and a log file manager named "Demo" that reports its rolls.
#pragma once

#include "Libraries/Logging/LKLogFileManagerDefault.h"
#include "Libraries/Logging/LKLogPlatform.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Tests/Support/HangGuard.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

// Owns a fresh directory for its lifetime. The destructor removes the path, so keep one object per
// directory: a copy would remove it as well.
class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        // mkdtemp overwrites the six X characters in place, so the template must be a writable
        // array.
        char pattern[] = "/tmp/logging-tests-XXXXXX";
        _path = ::mkdtemp(pattern);
    }
    ~TemporaryDirectory() { (void)NSFileManager::defaultManager()->removeItemAtPath(_path); }
    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

class DemoLogFileManager : public LKLogFileManagerDefault {
public:
    // Observing starts only once the object is fully built; a manager created directly with
    // make_shared skips that step.
    static std::shared_ptr<DemoLogFileManager> make(const std::string& directory)
    {
        auto manager = std::make_shared<DemoLogFileManager>(directory);
        manager->observeMaximumNumberOfLogFiles();
        return manager;
    }
    explicit DemoLogFileManager(const std::string& directory) : LKLogFileManagerDefault(Private {}, directory) { }

    std::string applicationName() const override { return "Demo"; }

    // The path is stored under the mutex that waitForRolls checks with, so a roll cannot slip in
    // between its check and its sleep.
    void didRollAndArchiveLogFile(const std::string& path) override
    {
        std::lock_guard lock(_mutex);
        _rolled.push_back(path);
        _changed.notify_all();
    }
    // No notify here, because waitForRolls looks at _rolled alone.
    void didArchiveLogFile(const std::string& path) override
    {
        std::lock_guard lock(_mutex);
        _archivedUnwritten.push_back(path);
    }
    std::vector<std::string> rolled()
    {
        std::lock_guard lock(_mutex);
        return _rolled;
    }
    std::vector<std::string> archivedUnwritten()
    {
        std::lock_guard lock(_mutex);
        return _archivedUnwritten;
    }
    // The count is a total since construction, not a number of new rolls: after one roll, waiting
    // for 1 returns at once and the next roll needs 2. Returns false on timeout.
    bool waitForRolls(size_t count, std::chrono::milliseconds timeout = hangGuard)
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] { return _rolled.size() >= count; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _rolled;
    std::vector<std::string> _archivedUnwritten;
};

// Writes a file with the given contents and creation date.
inline void makeFile(const std::string& path, const std::string& contents, std::optional<Date> created = std::nullopt)
{
    (void)NSFileManager::defaultManager()->createFileAtPath(path, Data::fromString(contents));
    if (created)
        (void)NSFileManager::defaultManager()->setAttributes(
            Value::makeDictionary({ { NSFileCreationDate, Value(*created) } }), path);
}

// A file that cannot be read gives an empty string, so an empty result does not prove that the
// file exists.
inline std::string readFile(const std::string& path)
{
    auto data = NSFileManager::defaultManager()->contentsAtPath(path);
    return data.ok() ? data.value().toString() : std::string();
}

// Redirects the logging family's console lines into a pipe for the test's lifetime.
class ConsoleCapture {
public:
    // With O_NONBLOCK, reading the drained pipe fails instead of blocking, which is what ends the
    // loop in text().
    ConsoleCapture()
    {
        (void)::pipe2(_pipe, O_CLOEXEC | O_NONBLOCK);
        _saved = LKConsoleDescriptor();
        LKSetConsoleDescriptor(_pipe[1]);
    }
    // The saved descriptor goes back first, so that no console line is sent to a closed pipe.
    ~ConsoleCapture()
    {
        LKSetConsoleDescriptor(_saved);
        ::close(_pipe[0]);
        ::close(_pipe[1]);
    }
    // Returns everything captured since construction, not just what is new since the last call.
    std::string text()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(_pipe[0], buffer, sizeof buffer)) > 0)
            _text.append(buffer, size_t(n));
        return _text;
    }

private:
    int _pipe[2] { -1, -1 };
    int _saved { 2 };
    std::string _text;
};
