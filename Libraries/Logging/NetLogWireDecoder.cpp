/*
 * Turns bytes in a length-prefixed, big-endian format into lists of keyed parts. Bytes enter
 * through append() and leave one message at a time through next(), which waits for a whole message
 * and hands it to NetLogDecodeMessage(). Lengths are checked against the bytes that remain before
 * they are used. One malformed message fails the stream for good, since the next message boundary
 * is no longer known.
 */
#include "Libraries/Logging/NetLogWireDecoder.h"

#include "Libraries/Logging/NetLogMessage.h"

namespace {

// The bytes 00 00 01 2C give 300. At most 8 bytes fit; more would push the first ones out.
uint64_t readBigEndian(const uint8_t* in, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | in[i];
    return value;
}

} // namespace

const NetLogPart* NetLogDecodedMessage::find(uint8_t key) const
{
    for (auto& part : parts)
        if (part.key == key)
            return &part;
    return nullptr;
}

std::optional<NetLogDecodedMessage> NetLogDecodeMessage(const uint8_t* bytes, size_t length)
{
    if (length < 6)
        return std::nullopt;
    uint64_t announced = readBigEndian(bytes, 4);
    if (announced + 4 != length)
        return std::nullopt;
    size_t count = size_t(readBigEndian(bytes + 4, 2));
    NetLogDecodedMessage message;
    // The count comes from the input and can be 65535, so the up-front reservation is capped.
    message.parts.reserve(count < 64 ? count : 64);
    size_t at = 6;
    for (size_t i = 0; i < count; ++i) {
        // `at` never passes `length`, so this unsigned subtraction cannot wrap.
        if (length - at < 2)
            return std::nullopt;
        NetLogPart part;
        part.key = bytes[at];
        part.type = bytes[at + 1];
        at += 2;
        size_t width = 0;
        switch (part.type) {
        case NetLogPartTypeInt16: width = 2; break;
        case NetLogPartTypeInt32: width = 4; break;
        case NetLogPartTypeInt64: width = 8; break;
        default: break;
        }
        // A type without a fixed width, known or not, is read as a 4-byte size and that many
        // bytes.
        if (width) {
            if (length - at < width)
                return std::nullopt;
            part.number = readBigEndian(bytes + at, int(width));
            at += width;
        } else {
            if (length - at < 4)
                return std::nullopt;
            uint64_t size = readBigEndian(bytes + at, 4);
            at += 4;
            if (length - at < size)
                return std::nullopt;
            part.bytes.assign(reinterpret_cast<const char*>(bytes + at), size_t(size));
            at += size_t(size);
        }
        message.parts.push_back(std::move(part));
    }
    if (at != length)
        return std::nullopt;
    return message;
}

void NetLogStreamDecoder::append(const uint8_t* bytes, size_t length)
{
    if (_failed)
        return;
    // Drop what was consumed before growing, so a long stream does not accumulate.
    if (_consumed > 0 && _consumed == _buffer.size()) {
        _buffer.clear();
        _consumed = 0;
    } else if (_consumed > 65536) {
        // Moving the tail only past 64 KiB spares a copy per small message.
        _buffer.erase(_buffer.begin(), _buffer.begin() + long(_consumed));
        _consumed = 0;
    }
    _buffer.insert(_buffer.end(), bytes, bytes + length);
}

std::optional<NetLogDecodedMessage> NetLogStreamDecoder::next()
{
    if (_failed || pendingBytes() < 4)
        return std::nullopt;
    const uint8_t* start = _buffer.data() + _consumed;
    uint64_t announced = readBigEndian(start, 4);
    if (announced > maximumMessageLength || announced < 2) {
        _failed = true;
        return std::nullopt;
    }
    // Incomplete is not failure: nothing is consumed and a later call tries again.
    if (pendingBytes() < 4 + announced)
        return std::nullopt;
    auto message = NetLogDecodeMessage(start, size_t(4 + announced));
    if (!message) {
        _failed = true;
        return std::nullopt;
    }
    _consumed += size_t(4 + announced);
    return message;
}
