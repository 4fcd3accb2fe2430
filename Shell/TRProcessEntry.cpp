/*
 * Installs the loggers and runs the app's body under a guard that turns an escaping exception into
 * two log lines and status 1. The loggers have to be installed before the guard runs, or its crash
 * lines have none of them to go to.
 */
#include "Shell/TRProcessEntry.h"

#include "Libraries/Logging/LKASLLogger.h"
#include "Libraries/Logging/LKFileLogger.h"
#include "Libraries/Logging/LKLog.h"
#include "Libraries/Logging/LKLogFileManager.h"
#include "Libraries/Logging/LKTTYLogger.h"
#include "Platform/Foundation/NSException.h"
#include "Shell/DVLogFormatter.h"

#include <exception>
#include <string>
#include <vector>

namespace {

// The symbols as the platform prints an array of texts.
std::string describe(const std::vector<std::string>& symbols)
{
    // Symbols a and b give an opening bracket, a and b on indented lines with a comma after a
    // only, then the closing bracket. An empty list gives just the two brackets.
    std::string out = "(\n";
    for (size_t i = 0; i < symbols.size(); ++i)
        out += "    " + symbols[i] + (i + 1 < symbols.size() ? ",\n" : "\n");
    out += ")";
    return out;
}

void logCrash(const std::string& description, const std::vector<std::string>& stack)
{
    // The first argument, false, asks for synchronous logging, so both lines are handed over
    // before the guard returns.
    LKLog::log(false, LogLevelErrorsAndWarnings, LogFlagError, 0, "main", "main", 34, nullptr, "CRASH: %@", description);
    LKLog::log(false, LogLevelErrorsAndWarnings, LogFlagError, 0, "main", "main", 35, nullptr, "Stack Trace: %@", describe(stack));
}

} // namespace

void TRInstallStandardLoggers()
{
    // All three loggers share this one instance, which is why it has to cope with several threads
    // at once.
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
    // Handlers are tried in order, so the one for NSException, which carries its own stack, stands
    // before the more general ones.
    try {
        return body();
    } catch (const NSException& exception) {
        // Where it was thrown, not where it was caught.
        logCrash(exception.description(), exception.callStackSymbols());
    } catch (const std::exception& exception) {
        // The throwing frames are already unwound here, so the stack taken now shows only the
        // guard and its callers.
        logCrash(exception.what(), NSThreadCallStackSymbols());
    } catch (...) {
        logCrash("unknown exception", NSThreadCallStackSymbols());
    }
    return 1;
}
