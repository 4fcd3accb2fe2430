/*
 * Builds log messages, copies them and derives printable parts from their fields. A new message
 * records the time, thread and queue of the moment it is made, while a copy inherits them. The
 * option bits decide who owns the file and function texts, and the destructor frees by the same
 * bits, so pointers and options must be set in agreement.
 */
#include "Libraries/Logging/LKLogMessage.h"

#include "Libraries/Logging/LKLogPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Returns malloc memory that must be released with free, or null when the input is null or the
// allocation fails.
char* CopyCString(const char* text)
{
    if (!text)
        return nullptr;
    size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// The result is a view into `path`, valid only as long as that text. Only the last extension goes:
// "/src/a.tar.gz" gives "a.tar", and ".profile" gives an empty view.
std::optional<std::string_view> FileNameWithoutExtension(const char* path)
{
    if (!path)
        return std::nullopt;
    const char* lastSlash = nullptr;
    const char* lastDot = nullptr;
    const char* p = path;
    for (; *p; ++p) {
        if (*p == '/')
            lastSlash = p;
        else if (*p == '.')
            lastDot = p;
    }
    const char* start = lastSlash ? lastSlash + 1 : path;
    // A dot that lies in a directory name does not end the file name.
    const char* end = (lastDot && lastDot >= start) ? lastDot : p;
    return std::string_view(start, size_t(end - start));
}

uint32_t LKLogMessage::currentThreadNumber() { return LKCurrentThreadNumber(); }

std::shared_ptr<LKLogMessage> LKLogMessage::makePlain() { return std::make_shared<LKLogMessage>(Passkey {}); }

// Call it on the thread that logs, since thread and queue details are read here.
std::shared_ptr<LKLogMessage> LKLogMessage::make(LKLogText logMsg, int level, int flag, int context,
    const char* file, const char* function, int line, LKLogTag tag, int options)
{
    auto message = makePlain();
    message->_logMsg = std::move(logMsg);
    message->_logLevel = level;
    message->_logFlag = flag;
    message->_logContext = context;
    message->_lineNumber = line;
    message->_tag = std::move(tag);
    message->_options = options;
    // Without the copy bit the caller's pointer is kept as it is, so the text must outlive the
    // message, as a string literal does.
    message->_file = (options & LogMessageOptionCopyFile) ? CopyCString(file) : file;
    message->_function = (options & LogMessageOptionCopyFunction) ? CopyCString(function) : function;
    message->_timestamp = Date::now();
    message->_machThreadID = LKCurrentThreadNumber();
    message->_queueLabel = LKCurrentQueueLabel();
    message->_threadName = LKCurrentThreadName();
    return message;
}

LKLogMessage::~LKLogMessage()
{
    // free accepts null, so an absent text or a failed copy needs no check.
    if (_options & LogMessageOptionCopyFile)
        std::free(const_cast<char*>(_file));
    if (_options & LogMessageOptionCopyFunction)
        std::free(const_cast<char*>(_function));
}

// Shares the same text object, so a comparison by identity still sees the text as unformatted.
std::shared_ptr<LKLogMessage> LKLogMessage::copy() const { return copyWithLogMsg(_logMsg); }

std::shared_ptr<LKLogMessage> LKLogMessage::copyWithLogMsg(LKLogText logMsg) const
{
    auto copy = makePlain();
    copy->_logLevel = _logLevel;
    copy->_logFlag = _logFlag;
    copy->_logContext = _logContext;
    copy->_logMsg = std::move(logMsg);
    copy->_timestamp = _timestamp;
    copy->_options = _options;
    // Owned texts are duplicated again; sharing the pointer would make two destructors free the
    // same memory.
    copy->_file = (_options & LogMessageOptionCopyFile) ? CopyCString(_file) : _file;
    copy->_function = (_options & LogMessageOptionCopyFunction) ? CopyCString(_function) : _function;
    copy->_lineNumber = _lineNumber;
    copy->_machThreadID = _machThreadID;
    copy->_queueLabel = _queueLabel;
    copy->_threadName = _threadName;
    copy->_tag = _tag;
    return copy;
}

std::string LKLogMessage::threadID() const
{
    // "%x" prints at most eight digits for a 32-bit number, without padding: 255 gives "ff".
    char text[16];
    std::snprintf(text, sizeof text, "%x", _machThreadID);
    return text;
}

// The view points into the message's file text, so it must not outlive that text.
std::optional<std::string_view> LKLogMessage::fileName() const { return FileNameWithoutExtension(_file); }

std::optional<std::string_view> LKLogMessage::methodName() const
{
    if (!_function)
        return std::nullopt;
    return std::string_view(_function);
}
