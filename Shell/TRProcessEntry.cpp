#include "Shell/TRProcessEntry.h"

#include "Libraries/Logging/LKASLLogger.h"
#include "Libraries/Logging/LKFileLogger.h"
#include "Libraries/Logging/LKLog.h"
#include "Libraries/Logging/LKLogFileManager.h"
#include "Libraries/Logging/LKTTYLogger.h"
#include "Shell/DVLogFormatter.h"

#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <string>

namespace {

std::string callStackSymbols()
{
    void* frames[64];
    int count = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, count);
    std::string out = "(\n";
    for (int i = 0; symbols && i < count; ++i)
        out += std::string("    ") + symbols[i] + (i + 1 < count ? ",\n" : "\n");
    out += ")";
    std::free(symbols);
    return out;
}

void logCrash(const std::string& reason)
{
    LKLog::log(false, LogLevelErrorsAndWarnings, LogFlagError, 0, "main", "main", 34, nullptr, "CRASH: %@", reason);
    LKLog::log(false, LogLevelErrorsAndWarnings, LogFlagError, 0, "main", "main", 35, nullptr, "Stack Trace: %@", callStackSymbols());
}

} // namespace

void TRInstallStandardLoggers()
{
    auto formatter = DVLogFormatter::make();
    auto systemLog = LKASLLogger::sharedInstance();
    auto console = LKTTYLogger::sharedInstance();
    systemLog->setLogFormatter(formatter);
    console->setLogFormatter(formatter);
    LKLog::addLoggerWithLogLevel(systemLog, LogLevelErrorsAndWarnings);
    LKLog::addLoggerWithLogLevel(console, LogLevelErrorsAndWarnings);

    auto file = LKFileLogger::make();
    file->setRollingFrequency(86400);
    file->logFileManager()->setMaximumNumberOfLogFiles(7);
    file->setLogFormatter(formatter);
    LKLog::addLoggerWithLogLevel(file, LogLevelErrorsAndWarnings);
}

int TRRunGuarded(const std::function<int()>& body)
{
    try {
        return body();
    } catch (const std::exception& exception) {
        logCrash(exception.what());
    } catch (...) {
        logCrash("unknown exception");
    }
    return 1;
}
