// DVLogFormatter: the application's log line, "[Level] yyyy/MM/dd HH:mm:ss:SSS (File: line) [function] - text",
// in the device's time zone. One instance serves the system-log, console and file loggers at once:
// while it serves more than one logger every thread formats dates with its own formatter.
#pragma once

#include "Libraries/Logging/LKDateFormatter.h"
#include "Libraries/Logging/LKLogger.h"

#include <atomic>
#include <memory>

class DVLogFormatter final : public Object, public LKLogFormatter {
    struct Private { };

public:
    static std::shared_ptr<DVLogFormatter> make() { return std::make_shared<DVLogFormatter>(Private {}); }
    explicit DVLogFormatter(Private);

    void didAddToLogger(LKLogger&) override { _atomicLoggerCount.fetch_add(1); }
    void willRemoveFromLogger(LKLogger&) override { _atomicLoggerCount.fetch_sub(1); }
    LKLogText formatLogMessage(const LKLogMessage& message) override;
    std::string stringFromDate(Date date);

private:
    std::atomic<int32_t> _atomicLoggerCount { 0 };
    std::unique_ptr<LKDateFormatter> _threadUnsafeDateFormatter;
};
