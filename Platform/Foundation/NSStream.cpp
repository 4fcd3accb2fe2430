/*
 * Byte streams over memory and files, handed out by the four factory functions at the end as
 * shared pointers to the abstract types. A stream starts as not open and must be opened before it
 * transfers bytes; open() works once, so a closed stream stays closed. Each class keeps its own
 * byte offset and moves it only after a successful transfer or seek. File streams turn a failed
 * system call into the error status through fail(), and that status outlives close().
 */
#include "Platform/Foundation/NSStream.h"

#include "Platform/Foundation/BlockingWait.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Base answer for a stream without readable properties: a missing Value, whatever the key.
Value NSStream::propertyForKey(const std::string&) const { return Value(); }

bool NSStream::setProperty(const Value&, const std::string&) { return false; }

namespace {

class DataInputStream final : public NSInputStream {
public:
    explicit DataInputStream(Data data) : _data(std::move(data)) { }
    void open() override
    {
        if (_status == NSStreamStatusNotOpen)
            _status = NSStreamStatusOpen;
    }
    void close() override { _status = NSStreamStatusClosed; }
    long read(uint8_t* buffer, size_t maxLength) override
    {
        // The at-end status is let through so that reading past the end gives 0 rather than the -1
        // meant for unopened or closed streams.
        if (_status != NSStreamStatusOpen && _status != NSStreamStatusAtEnd)
            return -1;
        // _offset never passes the length, so the subtraction cannot wrap. With 10 bytes, offset 8
        // and maxLength 4, n is 2, and the same call already sets the at-end status.
        size_t n = std::min(maxLength, _data.length() - _offset);
        // memcpy needs valid pointers even for zero bytes, so an empty copy is skipped.
        if (n)
            std::memcpy(buffer, _data.bytes() + _offset, n);
        _offset += n;
        if (_offset == _data.length())
            _status = NSStreamStatusAtEnd;
        return static_cast<long>(n);
    }
    bool hasBytesAvailable() const override { return _status == NSStreamStatusOpen && _offset < _data.length(); }
    Value propertyForKey(const std::string& key) const override
    {
        if (key == NSStreamFileCurrentOffsetKey)
            return Value(static_cast<int64_t>(_offset));
        return Value();
    }

private:
    Data _data;
    size_t _offset { 0 };
};

class FileInputStream final : public NSInputStream {
public:
    explicit FileInputStream(std::string path) : _path(std::move(path)) { }
    ~FileInputStream() override { close(); }
    void open() override
    {
        // A second open() would overwrite _fd and leak the descriptor.
        if (_status != NSStreamStatusNotOpen)
            return;
        _fd = openForReading(_path.c_str(), 0, _mayBlock);
        if (_fd < 0)
            return fail(Error::posix(errno, _path));
        _status = NSStreamStatusOpen;
    }
    void close() override
    {
        if (_fd >= 0)
            ::close(_fd);
        // Resetting the descriptor makes close() repeatable. The destructor calls it again, and by
        // then the same number may belong to another file.
        _fd = -1;
        // An error stays visible after closing, so a caller can close first and ask for the status
        // later.
        if (_status != NSStreamStatusError)
            _status = NSStreamStatusClosed;
    }
    long read(uint8_t* buffer, size_t maxLength) override
    {
        if (_status == NSStreamStatusAtEnd)
            return 0;
        if (_status != NSStreamStatusOpen)
            return -1;
        ssize_t n;
        std::optional<BlockingWaitScope> blocking; // a pipe's writer may need a worker of this pool
        if (_mayBlock)
            blocking.emplace();
        // A signal may interrupt the call before data arrives; that is no error, so the read
        // starts over.
        do
            n = ::read(_fd, buffer, maxLength);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            fail(Error::posix(errno, _path));
            return -1;
        }
        // A read of zero bytes also returns 0, so only a non-empty request proves the end of the
        // file.
        if (n == 0 && maxLength > 0)
            _status = NSStreamStatusAtEnd;
        _offset += static_cast<uint64_t>(n);
        return n;
    }
    // The end is found only by a read that returns 0, so this can be true when nothing is left.
    // Callers must still handle a 0 from read().
    bool hasBytesAvailable() const override { return _status == NSStreamStatusOpen; }
    Value propertyForKey(const std::string& key) const override
    {
        if (key == NSStreamFileCurrentOffsetKey)
            return Value(static_cast<int64_t>(_offset));
        return Value();
    }

private:
    std::string _path;
    int _fd { -1 };
    bool _mayBlock { false }; // a FIFO, device or socket: reads wait for data
    uint64_t _offset { 0 };
};

class MemoryOutputStream final : public NSOutputStream {
public:
    void open() override
    {
        if (_status == NSStreamStatusNotOpen)
            _status = NSStreamStatusOpen;
    }
    // The collected bytes are kept, so they can still be fetched through propertyForKey() after
    // closing.
    void close() override { _status = NSStreamStatusClosed; }
    long write(const uint8_t* buffer, size_t length) override
    {
        if (_status != NSStreamStatusOpen)
            return -1;
        _data.append(buffer, length);
        return static_cast<long>(length);
    }
    Value propertyForKey(const std::string& key) const override
    {
        if (key == NSStreamDataWrittenToMemoryStreamKey)
            return Value(_data);
        return Value();
    }

private:
    Data _data;
};

class FileOutputStream final : public NSOutputStream {
public:
    FileOutputStream(std::string path, bool append) : _path(std::move(path)), _append(append) { }
    ~FileOutputStream() override { close(); }
    void open() override
    {
        if (_status != NSStreamStatusNotOpen)
            return;
        _fd = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (_append ? O_APPEND : O_TRUNC), 0644);
        if (_fd < 0)
            return fail(Error::posix(errno, _path));
        // The offset reported to callers starts at 0 even when appending, so the old length is
        // kept apart. lseek gives -1 on something that cannot seek, such as a pipe, and max()
        // turns that into 0.
        _start = _append ? std::max<off_t>(::lseek(_fd, 0, SEEK_END), 0) : 0;
        _status = NSStreamStatusOpen;
    }
    void close() override
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
        if (_status != NSStreamStatusError)
            _status = NSStreamStatusClosed;
    }
    long write(const uint8_t* buffer, size_t length) override
    {
        if (_status != NSStreamStatusOpen)
            return -1;
        size_t done = 0;
        // write() may take fewer bytes than asked. If it takes 6 of 10, the next round sends the
        // remaining 4 from buffer + 6.
        while (done < length) {
            ssize_t n = ::write(_fd, buffer + done, length - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                fail(Error::posix(errno, _path));
                return -1;
            }
            done += static_cast<size_t>(n);
        }
        _offset += done;
        return static_cast<long>(done);
    }
    Value propertyForKey(const std::string& key) const override
    {
        if (key == NSStreamFileCurrentOffsetKey)
            return Value(static_cast<int64_t>(_offset));
        return Value();
    }
    // Moving the offset (counted from where this stream began writing) also cuts the file there,
    // so bytes written again from an earlier point leave nothing of the old ones behind.
    bool setProperty(const Value& value, const std::string& key) override
    {
        if (key != NSStreamFileCurrentOffsetKey || !value.isInteger() || value.intValue() < 0 || _status != NSStreamStatusOpen)
            return false;
        // For a file of 100 bytes opened for appending, offset 20 means byte 120 of the file, so
        // the bytes that were there before opening are never cut.
        off_t at = _start + off_t(value.intValue());
        // ftruncate does not move the write position. Without the lseek, a non-appending stream
        // would go on at its old position and leave a gap of zeros.
        if (::ftruncate(_fd, at) != 0 || ::lseek(_fd, at, SEEK_SET) < 0)
            return false;
        _offset = uint64_t(value.intValue());
        return true;
    }

private:
    std::string _path;
    bool _append;
    int _fd { -1 };
    off_t _start { 0 }; // the file's length when an appending stream opened
    uint64_t _offset { 0 };
};

} // namespace

std::shared_ptr<NSInputStream> NSInputStream::inputStreamWithData(Data data)
{
    return std::make_shared<DataInputStream>(std::move(data));
}

std::shared_ptr<NSInputStream> NSInputStream::inputStreamWithFileAtPath(const std::string& path)
{
    return std::make_shared<FileInputStream>(path);
}

std::shared_ptr<NSOutputStream> NSOutputStream::outputStreamToMemory() { return std::make_shared<MemoryOutputStream>(); }

std::shared_ptr<NSOutputStream> NSOutputStream::outputStreamToFileAtPath(const std::string& path, bool append)
{
    return std::make_shared<FileOutputStream>(path, append);
}
