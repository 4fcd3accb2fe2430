// LKLoggerNode: one installed logger with its serial queue and level mask.
// Touched only on the global logging queue.
#pragma once

#include "Libraries/Logging/LKLogger.h"
#include "Platform/Dispatch/DispatchQueue.h"

// Ties a logger to the queue and level mask it was installed with. All three are set at
// construction and there are no setters, so a different level or queue needs a new node. The node
// shares ownership of the logger and the queue, so both live at least as long as it does.
class LKLoggerNode final : public Object {
    struct Private { };

public:
    static std::shared_ptr<LKLoggerNode> nodeWithLogger(std::shared_ptr<LKLogger> logger,
        std::shared_ptr<DispatchQueue> loggerQueue, int logLevel)
    {
        return std::make_shared<LKLoggerNode>(Private {}, std::move(logger), std::move(loggerQueue), logLevel);
    }
    LKLoggerNode(Private, std::shared_ptr<LKLogger> logger, std::shared_ptr<DispatchQueue> loggerQueue, int logLevel)
        : _logger(std::move(logger)), _loggerQueue(std::move(loggerQueue)), _logLevel(logLevel) { }

    const std::shared_ptr<LKLogger>& logger() const { return _logger; }
    const std::shared_ptr<DispatchQueue>& loggerQueue() const { return _loggerQueue; }
    int logLevel() const { return _logLevel; }

private:
    std::shared_ptr<LKLogger> _logger;
    std::shared_ptr<DispatchQueue> _loggerQueue;
    int _logLevel { 0 };
};
