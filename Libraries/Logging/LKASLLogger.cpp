/*
 * Passes log messages, formatted if a formatter is set, to a system log sink with a priority
 * derived from the message flag.
 */
#include "Libraries/Logging/LKASLLogger.h"

std::shared_ptr<LKASLLogger> LKASLLogger::sharedInstance()
{
    static const std::shared_ptr<LKASLLogger> shared
        = std::make_shared<LKASLLogger>(Private {}, std::make_shared<LKSyslogSink>("com.apple.console"));
    return shared;
}

std::shared_ptr<LKASLLogger> LKASLLogger::make()
{
    // Creates the shared logger if it does not exist yet, although the caller gets null.
    sharedInstance();
    return nullptr;
}

std::shared_ptr<LKASLLogger> LKASLLogger::makeWithSink(std::shared_ptr<LKSystemLogSink> sink)
{
    return std::make_shared<LKASLLogger>(Private {}, std::move(sink));
}

LKASLLogger::LKASLLogger(Private, std::shared_ptr<LKSystemLogSink> sink)
    : LKAbstractLogger("app.logging.aslLogger"), _client(std::move(sink)) { }

int LKASLLogger::priorityForFlag(int flag)
{
    // Matches single flags only: a value combining error and warning, 1 | 2 = 3, falls to 5.
    switch (flag) {
    case LogFlagError: return 1;
    case LogFlagWarning: return 2;
    case LogFlagInfo: return 3;
    case LogFlagDebug: return 4;
    default: return 5;
    }
}

void LKASLLogger::logMessage(const std::shared_ptr<LKLogMessage>& message)
{
    LKLogText text = _formatter ? _formatter->formatLogMessage(*message) : message->logMsg();
    // A formatter can drop a message by returning no text.
    if (!text)
        return;
    _client->sendRecord(priorityForFlag(message->logFlag()), *text);
}
