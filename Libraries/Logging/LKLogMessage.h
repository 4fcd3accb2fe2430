// LKLogMessage: the record of one log message. Made on the caller's thread, read-only once queued;
// loggers and formatters on other threads only read it.
// `file` and `function` point at the caller's text (source paths and function names are static)
// unless the copy options ask the message to hold its own copies.
#pragma once

#include "Libraries/Logging/LKLogFlags.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Object.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class LKLogMessage final : public Object {
public:
    // Captures the time, the thread and the current queue's label.
    static std::shared_ptr<LKLogMessage> make(LKLogText logMsg, int level, int flag, int context,
        const char* file, const char* function, int line, LKLogTag tag, int options);
    // A message that captures nothing; fields are set by the caller (copying, tests).
    static std::shared_ptr<LKLogMessage> makePlain();
    ~LKLogMessage() override;

    std::shared_ptr<LKLogMessage> copy() const;
    // A copy whose text is `logMsg` (what a chain of formatters hands along).
    std::shared_ptr<LKLogMessage> copyWithLogMsg(LKLogText logMsg) const;

    int logLevel() const { return _logLevel; }
    int logFlag() const { return _logFlag; }
    int logContext() const { return _logContext; }
    const LKLogText& logMsg() const { return _logMsg; }
    Date timestamp() const { return _timestamp; }
    const char* file() const { return _file; }
    const char* function() const { return _function; }
    int lineNumber() const { return _lineNumber; }
    uint32_t machThreadID() const { return _machThreadID; }
    const std::string& queueLabel() const { return _queueLabel; }
    const std::string& threadName() const { return _threadName; }
    const LKLogTag& tag() const { return _tag; }
    int options() const { return _options; }

    // The thread number in lower-case hexadecimal.
    std::string threadID() const;
    // The source file's name without directory and extension; nullopt when there is no file.
    // Refers to the bytes of `file` in place.
    std::optional<std::string_view> fileName() const;
    // The function text; nullopt when there is none.
    std::optional<std::string_view> methodName() const;

    // For tests and copies made by hand: fields that `make` captures.
    void setTimestamp(Date timestamp) { _timestamp = timestamp; }
    void setMachThreadID(uint32_t threadID) { _machThreadID = threadID; }
    void setQueueLabel(std::string label) { _queueLabel = std::move(label); }
    void setThreadName(std::string name) { _threadName = std::move(name); }

    // The number of the calling thread as the kernel knows it (differs between live threads).
    static uint32_t currentThreadNumber();

private:
    struct Passkey { };

public:
    explicit LKLogMessage(Passkey) { }

private:
    int _logLevel { 0 };
    int _logFlag { 0 };
    int _logContext { 0 };
    LKLogText _logMsg;
    Date _timestamp;
    const char* _file { nullptr };
    const char* _function { nullptr };
    int _lineNumber { 0 };
    uint32_t _machThreadID { 0 };
    std::string _queueLabel;
    std::string _threadName;
    LKLogTag _tag;
    int _options { 0 };
};

// The name of a file path without its directory and extension; nullopt for a null path.
// The view refers to the path's own bytes. A name without a dot inside a dotted directory
// keeps its whole last component.
std::optional<std::string_view> FileNameWithoutExtension(const char* path);

// A heap copy of a C text (null for null or when memory runs out); free with std::free.
char* CopyCString(const char* text);
