// LKLogger: what every logger offers the logging core, and LKLogFormatter: what turns a message
// into the line a logger writes. Optional operations have empty defaults; the core calls them on
// the logger's own serial queue.
#pragma once

#include "Libraries/Logging/LKLogMessage.h"

#include <memory>
#include <optional>
#include <span>
#include <string>

class DispatchQueue;
class LKLogger;

class LKLogFormatter {
public:
    virtual ~LKLogFormatter() = default;
    // The line for the message, or null: the logger then writes nothing.
    virtual LKLogText formatLogMessage(const LKLogMessage& message) = 0;
    virtual void didAddToLogger(LKLogger&) { }
    virtual void willRemoveFromLogger(LKLogger&) { }
};

class LKLogger {
public:
    virtual ~LKLogger() = default;
    virtual void logMessage(const std::shared_ptr<LKLogMessage>& message) = 0;
    // A batch of messages in the order they were accepted. The core hands over what arrived
    // together; by default each goes to logMessage in turn. A logger that writes a batch at once
    // must have written (handed to the system) all of it when it returns.
    virtual void logMessages(std::span<const std::shared_ptr<LKLogMessage>> messages);
    virtual std::shared_ptr<LKLogFormatter> logFormatter() = 0;
    virtual void setLogFormatter(std::shared_ptr<LKLogFormatter> formatter) = 0;

    virtual void didAddLogger() { }
    virtual void willRemoveLogger() { }
    virtual void flush() { }
    // The logger's own serial queue; null when it has none (the core then makes one).
    virtual std::shared_ptr<DispatchQueue> loggerQueue() { return nullptr; }
    // The label of a queue the core makes for it; nullopt when it has no name.
    virtual std::optional<std::string> loggerName() { return std::nullopt; }
};
