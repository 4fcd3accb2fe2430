// NSInputStream / NSOutputStream: byte streams over data in memory and files, with the
// platform's status numbers. Reads and writes are synchronous and never block for long (memory
// and local files). A stream is used by one thread at a time. NSInputStream is open to
// subclassing: a wrapper overrides read() and passes the rest on.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Object.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

enum NSStreamStatus : int {
    NSStreamStatusNotOpen = 0,
    NSStreamStatusOpening = 1,
    NSStreamStatusOpen = 2,
    NSStreamStatusReading = 3,
    NSStreamStatusWriting = 4,
    NSStreamStatusAtEnd = 5,
    NSStreamStatusClosed = 6,
    NSStreamStatusError = 7,
};

enum NSStreamEvent : int {
    NSStreamEventNone = 0,
    NSStreamEventOpenCompleted = 1,
    NSStreamEventHasBytesAvailable = 2,
    NSStreamEventHasSpaceAvailable = 4,
    NSStreamEventErrorOccurred = 8,
    NSStreamEventEndEncountered = 16,
};

inline constexpr const char* NSStreamDataWrittenToMemoryStreamKey = "NSStreamDataWrittenToMemoryStreamKey";
inline constexpr const char* NSStreamFileCurrentOffsetKey = "NSStreamFileCurrentOffsetKey";

class NSStream : public Object {
public:
    virtual void open() = 0;
    virtual void close() = 0;
    virtual NSStreamStatus streamStatus() const { return _status; }
    virtual std::optional<Error> streamError() const { return _error; }
    // NSStreamFileCurrentOffsetKey (integer) and, for memory output streams,
    // NSStreamDataWrittenToMemoryStreamKey (data); a missing Value otherwise.
    virtual Value propertyForKey(const std::string& key) const;
    // A file output stream takes NSStreamFileCurrentOffsetKey: it goes back (or on) to that
    // offset and cuts the file there. false when the stream takes no such property.
    virtual bool setProperty(const Value& value, const std::string& key);

protected:
    void fail(Error error)
    {
        _error = std::move(error);
        _status = NSStreamStatusError;
    }
    NSStreamStatus _status { NSStreamStatusNotOpen };
    std::optional<Error> _error;
};

class NSInputStream : public NSStream {
public:
    static std::shared_ptr<NSInputStream> inputStreamWithData(Data data);
    static std::shared_ptr<NSInputStream> inputStreamWithFileAtPath(const std::string& path);

    // Up to `maxLength` bytes; 0 at the end, -1 on error (see streamError).
    virtual long read(uint8_t* buffer, size_t maxLength) = 0;
    virtual bool hasBytesAvailable() const = 0;
};

class NSOutputStream : public NSStream {
public:
    static std::shared_ptr<NSOutputStream> outputStreamToMemory();
    static std::shared_ptr<NSOutputStream> outputStreamToFileAtPath(const std::string& path, bool append);

    // Bytes written, or -1 on error.
    virtual long write(const uint8_t* buffer, size_t length) = 0;
    virtual bool hasSpaceAvailable() const { return _status == NSStreamStatusOpen; }
};
