// Loggers and helpers the logging tests share.
#pragma once

#include "Libraries/Logging/LKAbstractLogger.h"
#include "Libraries/Logging/LKLog.h"
#include "Tests/Support/HangGuard.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Records what it is given, formatted by its formatter when it has one.
class RecordingLogger : public LKAbstractLogger {
public:
    // The constructor is protected, so std::make_shared could not call it; the object is created
    // here with new.
    static std::shared_ptr<RecordingLogger> make(std::string name = "test.recorder")
    {
        return std::shared_ptr<RecordingLogger>(new RecordingLogger(std::move(name)));
    }

    void logMessage(const std::shared_ptr<LKLogMessage>& message) override
    {
        // Runs before _mutex is taken, so a hook may block or call lines() without deadlocking.
        // The message is not recorded until the hook returns.
        if (onMessage)
            onMessage(*message);
        // A formatter that returns no text drops the line but not the message, so lines() can be
        // shorter than messages().
        LKLogText text = _formatter ? _formatter->formatLogMessage(*message) : message->logMsg();
        std::lock_guard lock(_mutex);
        if (text)
            _lines.push_back(*text);
        _messages.push_back(message);
        _changed.notify_all();
    }
    void flush() override
    {
        std::lock_guard lock(_mutex);
        ++_flushes;
    }
    void didAddLogger() override
    {
        std::lock_guard lock(_mutex);
        ++_adds;
    }
    void willRemoveLogger() override
    {
        std::lock_guard lock(_mutex);
        ++_removes;
    }
    std::optional<std::string> loggerName() override { return _name; }

    // Returns a copy made under the lock, which later messages do not change.
    std::vector<std::string> lines()
    {
        std::lock_guard lock(_mutex);
        return _lines;
    }
    std::vector<std::shared_ptr<LKLogMessage>> messages()
    {
        std::lock_guard lock(_mutex);
        return _messages;
    }
    int flushes()
    {
        std::lock_guard lock(_mutex);
        return _flushes;
    }
    int adds()
    {
        std::lock_guard lock(_mutex);
        return _adds;
    }
    int removes()
    {
        std::lock_guard lock(_mutex);
        return _removes;
    }
    // Counts every message since construction, not since the call: with 3 recorded, waiting for 3
    // returns at once, and waiting for two more takes 5. Returns false if the timeout passes
    // first.
    bool waitForMessages(size_t count, std::chrono::milliseconds timeout = hangGuard)
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] { return _messages.size() >= count; });
    }

    // Called first in logMessage, on the logger queue (set before the logger is added).
    std::function<void(const LKLogMessage&)> onMessage;

protected:
    // The base is initialised first, so it reads name before the move into _name empties it.
    explicit RecordingLogger(std::string name) : LKAbstractLogger(name), _name(std::move(name)) { }

private:
    std::string _name;
    // Guards the lines, the messages and the three counters, but not onMessage.
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _lines;
    std::vector<std::shared_ptr<LKLogMessage>> _messages;
    int _flushes { 0 };
    int _adds { 0 };
    int _removes { 0 };
};

// A gate that threads wait at until it opens.
class Gate {
public:
    // Nothing closes the gate again, so later waiters pass straight through.
    void open()
    {
        std::lock_guard lock(_mutex);
        _open = true;
        _changed.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(_mutex);
        // The predicate covers an open() that came before the wait, as well as spurious wakeups.
        _changed.wait(lock, [&] { return _open; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _open { false };
};

// Leaves the logging core without loggers and with every change applied.
inline void resetLogging()
{
    LKLog::removeAllLoggers();
    // Comes second so that the flush also covers the removal.
    LKLog::flushLog();
}
