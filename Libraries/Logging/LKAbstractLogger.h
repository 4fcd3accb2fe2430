// LKAbstractLogger: the base of every logger. It owns a serial queue labelled with the logger's
// name and marked with the logger itself as a queue-specific value. The formatter field is read
// and written only on that queue: subclasses read `_formatter` directly inside logMessage, the
// public getter and setter travel through the global logging queue first, so a new formatter
// applies exactly to the messages logged after the call.
#pragma once

#include "Libraries/Logging/LKLog.h"
#include "Libraries/Logging/LKLogger.h"
#include "Platform/Dispatch/DispatchQueue.h"

class LKAbstractLogger : public Object, public LKLogger {
public:
    ~LKAbstractLogger() override;

    void logMessage(const std::shared_ptr<LKLogMessage>&) override { }
    // Blocks on the global logging queue, then on the logger queue: never call it from either.
    std::shared_ptr<LKLogFormatter> logFormatter() override;
    // Returns at once.
    void setLogFormatter(std::shared_ptr<LKLogFormatter> formatter) override;
    std::shared_ptr<DispatchQueue> loggerQueue() override { return _loggerQueue; }
    std::optional<std::string> loggerName() override { return className(); }

    bool isOnGlobalLoggingQueue() const { return LKIsOnGlobalLoggingQueue(); }
    bool isOnInternalLoggerQueue() const;

protected:
    // The queue is labelled with `name` (the subclass's loggerName).
    explicit LKAbstractLogger(const std::string& name);

    // Runs `change` on the logger queue: at once when already there, otherwise queued through
    // the global logging queue so it keeps its place among the messages.
    void performOnLoggerQueue(std::function<void()> change);
    // Reads a value synchronously through the global logging queue and then the logger queue.
    template <typename T>
    T readOnLoggerQueue(const std::function<T()>& read)
    {
        T result {};
        LKLog::loggingQueue()->sync([&] { _loggerQueue->sync([&] { result = read(); }); });
        return result;
    }

    std::shared_ptr<LKLogFormatter> _formatter;
    std::shared_ptr<DispatchQueue> _loggerQueue;
};
