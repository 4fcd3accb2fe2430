// LKLog: the logging core. One process-wide list of installed loggers, each with a level mask,
// and one serial queue, "app.logging", through which every message, every change of the list and
// every flush passes in order. A log call captures an LKLogMessage on the caller's thread and
// hands it to that queue; there every logger whose mask contains the message's flag gets it on
// the logger's own serial queue. At most 1000 messages may be accepted and not yet delivered;
// further log calls wait.
//
// The error report every folder uses:
//     LKLog::log(false, 3, LogFlagError, 0, __FILE__, __func__, __LINE__, nullptr, "Save failed: %@", text);
// It returns after every installed logger has written the message.
//
// Synchronous log calls, allLoggers and flushLog wait on the logging queue: never call them from
// that queue or from a logger's queue.
#pragma once

#include "Libraries/Logging/LKLogger.h"
#include "Platform/Foundation/NSString.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class DispatchQueue;

// An argument of a log call as the string formatter takes it: values with a description of their
// own (an Error, say) print that description for "%@".
template <typename T>
decltype(auto) LKLogFormatArgument(const T& argument)
{
    if constexpr (std::is_constructible_v<FormatArg, const T&>)
        return (argument);
    else if constexpr (requires { argument.description(); })
        return std::string(argument.description());
    else
        return (argument);
}

// The text of a log call. A malformed or mismatched format (a "%n", a conversion without its
// argument, a positional "%1$s", a trailing "%") never throws out of the call: the format itself
// is logged behind the marker "[malformed log format] ", and the console gets one line per
// distinct bad format.
std::string LKLogTextForBadFormat(const char* format, const char* reason);

template <typename... Args> std::string LKLogStringWithFormat(const char* format, const Args&... args)
{
    try {
        return stringWithFormat(format, LKLogFormatArgument(args)...);
    } catch (const std::exception& fault) {
        return LKLogTextForBadFormat(format, fault.what());
    }
}

class LKLog final {
public:
    static std::shared_ptr<DispatchQueue> loggingQueue();

    // addLogger installs with every flag (31); nulls are ignored. The changes are queued and take
    // effect in order with the messages around them.
    static void addLogger(std::shared_ptr<LKLogger> logger);
    static void addLoggerWithLogLevel(std::shared_ptr<LKLogger> logger, int level);
    static void removeLogger(const std::shared_ptr<LKLogger>& logger);
    static void removeAllLoggers();
    static std::vector<std::shared_ptr<LKLogger>> allLoggers();

    // The log call: the text is made from the format and its arguments on the caller's thread
    // ("%@" takes strings, values and objects). A null format logs nothing.
    template <typename... Args>
    static void log(bool asynchronous, int level, int flag, int context, const char* file, const char* function,
        int line, LKLogTag tag, const char* format, const Args&... args)
    {
        if (!format)
            return;
        logText(asynchronous, level, flag, context, file, function, line, std::move(tag),
            LKMakeLogText(LKLogStringWithFormat(format, args...)));
    }
    // The same with the text already made.
    static void logText(bool asynchronous, int level, int flag, int context, const char* file, const char* function,
        int line, LKLogTag tag, LKLogText text);

    // Waits for a free slot (of 1000), then queues the delivery: asynchronously, or returning only
    // once every receiving logger's logMessage has returned.
    static void queueLogMessage(std::shared_ptr<LKLogMessage> message, bool asynchronously);

    // Returns when every installed logger has flushed.
    static void flushLog();
    // The platform's will-terminate notification lands here.
    static void applicationWillTerminate();

    // Per-class levels. A class takes part by registering its level accessors under its name.
    static void registerClass(const std::string& className, std::function<int()> logLevel,
        std::function<void(int)> setLogLevel);
    static bool isRegisteredClass(const std::string& className);
    static std::vector<std::string> registeredClasses();
    static std::vector<std::string> registeredClassNames();
    template <typename Class>
    static int logLevelForClass() { return logLevelForClassWithName(demangledClassName(typeid(Class))); }
    static int logLevelForClassWithName(const std::string& className);
    template <typename Class>
    static void setLogLevelForClass(int level) { setLogLevelForClassWithName(level, demangledClassName(typeid(Class))); }
    static void setLogLevelForClassWithName(int level, const std::string& className);

    // For tests: the processor count the delivery step works with (1 delivers one logger after
    // another on the logging queue). Taken by the delivery steps queued after the call.
    static unsigned processorCount();
    static void setProcessorCount(unsigned count);
};

// Whether the caller runs on the global logging queue.
bool LKIsOnGlobalLoggingQueue();

// Whether more asynchronous messages wait behind the one being delivered and no synchronous log
// call waits for its delivery. A logger may then hold its output back and write it together, as
// long as a flush, a synchronous call or a block it queues behind the burst writes it (see
// LKFileLogger).
bool LKLogHasBacklog();
