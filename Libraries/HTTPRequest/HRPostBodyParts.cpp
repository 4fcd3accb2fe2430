/*
 * Keeps a body as a list of memory and file pieces and streams them as one run of bytes. The
 * append calls build the list; a stream then shares it as const and keeps its own position, so
 * several streams can read one body independently. A file is opened when its turn comes and closed
 * before the next piece.
 */
#include "Libraries/HTTPRequest/HRPostBodyParts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void HRPostBodyParts::appendBytes(const uint8_t* bytes, size_t length)
{
    if (length == 0)
        return;
    if (_pieces.empty() || !_pieces.back().path.empty())
        _pieces.push_back({});
    _pieces.back().bytes.append(bytes, length);
    _pieces.back().length += length;
    _length += length;
}

// The path must not be empty, as an empty path marks a memory piece. The file is not touched until
// a stream reaches it.
void HRPostBodyParts::appendFile(const std::string& path, uint64_t length)
{
    if (length == 0)
        return;
    _pieces.push_back({ Data(), path, length });
    _length += length;
}

// _index is the current piece, _offset the bytes already taken from it, and _fd its file while
// open.
class HRPostBodyPartsStream final : public NSInputStream {
public:
    explicit HRPostBodyPartsStream(std::shared_ptr<const HRPostBodyParts> parts) : _parts(std::move(parts)) { }
    ~HRPostBodyPartsStream() override { closeFile(); }

    void open() override
    {
        if (_status == NSStreamStatusNotOpen)
            _status = NSStreamStatusOpen;
    }
    void close() override
    {
        closeFile();
        // An error outlasts close(), so it can still be seen afterwards.
        if (_status != NSStreamStatusError)
            _status = NSStreamStatusClosed;
    }
    bool hasBytesAvailable() const override { return _status == NSStreamStatusOpen; }

    // Fills as much of the buffer as the pieces give, across their edges.
    long read(uint8_t* buffer, size_t maxLength) override
    {
        if (_status == NSStreamStatusAtEnd)
            return 0;
        if (_status != NSStreamStatusOpen)
            return -1;
        size_t filled = 0;
        const auto& pieces = _parts->_pieces;
        // With a 4-byte memory piece, a 20-byte file and room for 10, this copies 4, steps to the
        // file and reads 6, leaving _offset at 6.
        while (filled < maxLength && _index < pieces.size()) {
            const auto& piece = pieces[_index];
            uint64_t left = piece.length - _offset;
            if (left == 0) {
                closeFile();
                ++_index;
                _offset = 0;
                continue;
            }
            size_t want = static_cast<size_t>(std::min<uint64_t>(maxLength - filled, left));
            if (piece.path.empty()) {
                std::memcpy(buffer + filled, piece.bytes.bytes() + _offset, want);
                filled += want;
                _offset += want;
                continue;
            }
            if (_fd < 0) {
                _fd = ::open(piece.path.c_str(), O_RDONLY | O_CLOEXEC);
                if (_fd < 0)
                    return failRead(errno, piece.path);
                ::posix_fadvise(_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            }
            ssize_t n;
            do
                n = ::read(_fd, buffer + filled, want);
            while (n < 0 && errno == EINTR);
            if (n < 0)
                return failRead(errno, piece.path);
            // Shorter than when the body was built: what is left would not fill the length sent.
            if (n == 0)
                return failRead(EIO, piece.path);
            filled += static_cast<size_t>(n);
            _offset += static_cast<uint64_t>(n);
        }
        // The end is noted only by a read that gets nothing, so the last bytes go out first.
        if (filled == 0 && maxLength > 0)
            _status = NSStreamStatusAtEnd;
        return static_cast<long>(filled);
    }

private:
    long failRead(int errnum, const std::string& path)
    {
        // The error number came in by value, so a close that changes errno cannot alter it.
        closeFile();
        fail(Error::posix(errnum, path));
        return -1;
    }
    void closeFile()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

    std::shared_ptr<const HRPostBodyParts> _parts;
    size_t _index { 0 };
    uint64_t _offset { 0 };
    int _fd { -1 };
};

std::shared_ptr<NSInputStream> HRPostBodyParts::stream(std::shared_ptr<const HRPostBodyParts> parts)
{
    return std::make_shared<HRPostBodyPartsStream>(std::move(parts));
}
