// LKASLLogger: hands every message to the system log under the facility "com.apple.console", with
// a priority taken from the message's flag (1 -> 1, 2 -> 2, 4 -> 3, 8 -> 4, anything else -> 5).
// The sink is used only on the logger queue.
#pragma once

#include "Libraries/Logging/LKAbstractLogger.h"
#include "Libraries/Logging/LKSystemLogSink.h"

class LKASLLogger final : public LKAbstractLogger {
    struct Private { };

public:
    static std::shared_ptr<LKASLLogger> sharedInstance();
    // Null: there is only ever the shared one.
    static std::shared_ptr<LKASLLogger> make();
    // A system-log logger sending to another sink (tests).
    static std::shared_ptr<LKASLLogger> makeWithSink(std::shared_ptr<LKSystemLogSink> sink);
    LKASLLogger(Private, std::shared_ptr<LKSystemLogSink> sink);

    static int priorityForFlag(int flag);

    void logMessage(const std::shared_ptr<LKLogMessage>& message) override;
    std::optional<std::string> loggerName() override { return "app.logging.aslLogger"; }

private:
    std::shared_ptr<LKSystemLogSink> _client;
};
