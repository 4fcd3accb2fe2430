/*
 * Builds one text line per log message and picks the date formatter by how many loggers share the
 * instance. The add and remove callbacks keep that count, and each date reads it afresh.
 */
#include "Shell/DVLogFormatter.h"

static const char* const dateFormat = "yyyy/MM/dd HH:mm:ss:SSS";

DVLogFormatter::DVLogFormatter(Private) : _threadUnsafeDateFormatter(std::make_unique<LKDateFormatter>(dateFormat)) { }

std::string DVLogFormatter::stringFromDate(Date date)
{
    // The member formatter has no lock, so it serves only while at most one logger is attached.
    // With three attached, the count of 3 sends every call to the calling thread's own formatter.
    if (_atomicLoggerCount.load() > 1)
        return LKThreadDateFormatter("MyCustomFormatter_NSDateFormatter", dateFormat).stringFromDate(date);
    if (!_threadUnsafeDateFormatter)
        _threadUnsafeDateFormatter = std::make_unique<LKDateFormatter>(dateFormat);
    return _threadUnsafeDateFormatter->stringFromDate(date);
}

LKLogText DVLogFormatter::formatLogMessage(const LKLogMessage& message)
{
    const char* level;
    // Flags are matched as exact values, so a combination such as 3 is labelled Verbose.
    switch (message.logFlag()) {
    case 1: level = "Error"; break;
    case 2: level = "Warning"; break;
    case 4: level = "Info"; break;
    default: level = "Verbose"; break;
    }
    auto fileName = message.fileName();
    auto methodName = message.methodName();

    std::string line;
    line.reserve(64 + (message.logMsg() ? message.logMsg()->size() : 0));
    line += '[';
    line += level;
    line += "] ";
    line += stringFromDate(message.timestamp());
    line += " (";
    line += fileName ? *fileName : std::string_view("(null)");
    line += ": ";
    line += std::to_string(message.lineNumber());
    line += ") [";
    line += methodName ? *methodName : std::string_view("(null)");
    line += "] - ";
    line += message.logMsg() ? std::string_view(*message.logMsg()) : std::string_view("(null)");
    return LKMakeLogText(std::move(line));
}
