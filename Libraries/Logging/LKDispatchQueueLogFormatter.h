// LKDispatchQueueLogFormatter: "date [queue or thread label] text". Several loggers may use one
// instance at once: the replacement table has a lock, the length limits are atomic, and once
// more than one logger uses it every thread formats dates with its own formatter.
#pragma once

#include "Libraries/Logging/LKDateFormatter.h"
#include "Libraries/Logging/LKLogger.h"

#include <atomic>
#include <map>
#include <mutex>

class LKDispatchQueueLogFormatter : public Object, public LKLogFormatter {
    struct Private { };

public:
    static std::shared_ptr<LKDispatchQueueLogFormatter> make()
    {
        return std::make_shared<LKDispatchQueueLogFormatter>(Private {});
    }
    explicit LKDispatchQueueLogFormatter(Private);

    std::optional<std::string> replacementStringForQueueLabel(const std::string& label) const;
    // A nullopt replacement removes the entry.
    void setReplacementString(std::optional<std::string> replacement, const std::string& label);

    unsigned minQueueLength() const { return _minQueueLength.load(); }
    void setMinQueueLength(unsigned length) { _minQueueLength.store(length); }
    // 0: no limit.
    unsigned maxQueueLength() const { return _maxQueueLength.load(); }
    void setMaxQueueLength(unsigned length) { _maxQueueLength.store(length); }

    std::string stringFromDate(Date date);
    std::string queueThreadLabelForLogMessage(const LKLogMessage& message) const;
    LKLogText formatLogMessage(const LKLogMessage& message) override;
    void didAddToLogger(LKLogger&) override { _atomicLoggerCount.fetch_add(1); }
    void willRemoveFromLogger(LKLogger&) override { _atomicLoggerCount.fetch_sub(1); }

private:
    std::string _dateFormatString { "yyyy-MM-dd HH:mm:ss:SSS" };
    std::atomic<int32_t> _atomicLoggerCount { 0 };
    std::unique_ptr<LKDateFormatter> _threadUnsafeDateFormatter;
    mutable std::mutex _lock;
    std::atomic<unsigned> _minQueueLength { 0 };
    std::atomic<unsigned> _maxQueueLength { 0 };
    std::map<std::string, std::string> _replacements;
};
