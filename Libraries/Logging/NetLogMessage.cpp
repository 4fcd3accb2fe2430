/*
 * Builds a message as one growing byte vector that can be sent at any moment. The header is
 * written first with a zero part count, and each add method goes through addPartHeader, which
 * brings the totals in the header up to date before the value is appended. The sequence number
 * goes in before the other parts, which lets sequenceNumber read it back from a fixed offset. Text
 * is checked by validSequenceLength, so string parts added through addString or addCText hold
 * valid UTF-8.
 */
#include "Libraries/Logging/NetLogMessage.h"

#include "Libraries/Logging/LKLogPlatform.h"

#include <cstring>
#include <sys/time.h>

namespace {

// Fills from the last byte backwards, taking the low 8 bits each turn: 0x0102 in 2 bytes becomes
// 01 02. Bits that do not fit in `bytes` are dropped.
void putBigEndian(uint8_t* out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = uint8_t(value & 0xFF);
        value >>= 8;
    }
}

uint64_t getBigEndian(const uint8_t* in, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | in[i];
    return value;
}

// The length of the valid UTF-8 sequence at `p`, or 0 when there is none.
size_t validSequenceLength(const unsigned char* p, size_t left)
{
    unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    size_t length;
    // The smallest code point that needs this many bytes. Comparing with it rejects overlong
    // forms: C0 AF decodes to 0x2F, which is below 0x80.
    uint32_t minimum;
    uint32_t code;
    if ((c & 0xE0) == 0xC0) {
        length = 2;
        code = c & 0x1F;
        minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        code = c & 0x0F;
        minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        code = c & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // Surrogates are refused although their bytes are well formed: ED A0 80 decodes to 0xD800.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::string NetLogRepairUTF8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t left = bytes.size();
    while (left > 0) {
        size_t length = validSequenceLength(p, left);
        if (length > 0) {
            out.append(reinterpret_cast<const char*>(p), length);
        } else {
            // A Latin-1 byte has the code point of the same number, and from 0x80 up that takes
            // two bytes: 0xFC becomes C3 BC. ASCII bytes do not get here, because they are valid
            // sequences of length 1.
            out += char(0xC0 | (p[0] >> 6));
            out += char(0x80 | (p[0] & 0x3F));
            length = 1;
        }
        p += length;
        left -= length;
    }
    return out;
}

std::unique_ptr<NetLogMessage> NetLogMessage::makeBare(int32_t sequence)
{
    std::unique_ptr<NetLogMessage> message(new NetLogMessage);
    message->_bytes.reserve(64);
    // Six zero bytes make the header. The length field does not count its own four bytes, so an
    // empty message says 2, for the part count alone.
    message->_bytes.assign(6, 0);
    putBigEndian(message->_bytes.data(), 2, 4);
    if (sequence != 0)
        message->addInt32(NetLogPartKeyMessageSeq, uint32_t(sequence));
    return message;
}

std::unique_ptr<NetLogMessage> NetLogMessage::make(int32_t sequence)
{
    auto message = makeBare(sequence);
    struct timeval now {};
    if (gettimeofday(&now, nullptr) == 0) {
        message->addInt32(NetLogPartKeyTimestampS, uint32_t(now.tv_sec));
        message->addInt32(NetLogPartKeyTimestampUs, uint32_t(now.tv_usec));
    } else {
        // Without gettimeofday there is no fraction of a second, so the microseconds part is left
        // out.
        message->addInt32(NetLogPartKeyTimestampS, uint32_t(time(nullptr)));
    }
    if (LKIsMainThread()) {
        message->addString(NetLogPartKeyThreadID, "Main thread");
    } else {
        std::string name = LKCurrentThreadName();
        if (!name.empty())
            message->addString(NetLogPartKeyThreadID, name);
        else
            message->addInt32(NetLogPartKeyThreadID, LKCurrentThreadNumber());
    }
    return message;
}

void NetLogMessage::append(const void* bytes, size_t length)
{
    auto* p = static_cast<const uint8_t*>(bytes);
    _bytes.insert(_bytes.end(), p, p + length);
}

// Must run before the value is appended, and the caller must then append exactly `valueLength`
// bytes, or the length in the header no longer fits the data. A 32-bit part added to an empty
// message takes the length from 2 to 2 + 2 + 4 = 8 and the count from 0 to 1.
void NetLogMessage::addPartHeader(uint8_t key, uint8_t type, size_t valueLength)
{
    uint32_t length = uint32_t(getBigEndian(_bytes.data(), 4)) + 2 + uint32_t(valueLength);
    uint16_t parts = uint16_t(getBigEndian(_bytes.data() + 4, 2) + 1);
    putBigEndian(_bytes.data(), length, 4);
    putBigEndian(_bytes.data() + 4, parts, 2);
    uint8_t header[2] = { key, type };
    append(header, 2);
}

void NetLogMessage::addInt16(uint8_t key, uint16_t value)
{
    addPartHeader(key, NetLogPartTypeInt16, 2);
    uint8_t bytes[2];
    putBigEndian(bytes, value, 2);
    append(bytes, 2);
}

void NetLogMessage::addInt32(uint8_t key, uint32_t value)
{
    addPartHeader(key, NetLogPartTypeInt32, 4);
    uint8_t bytes[4];
    putBigEndian(bytes, value, 4);
    append(bytes, 4);
}

void NetLogMessage::addInt64(uint8_t key, uint64_t value)
{
    addPartHeader(key, NetLogPartTypeInt64, 8);
    uint8_t bytes[8];
    putBigEndian(bytes, value, 8);
    append(bytes, 8);
}

void NetLogMessage::addBinary(uint8_t key, const void* bytes, size_t length, uint8_t type)
{
    // The four-byte length prefix is part of the value, so "abc" adds 2 + 4 + 3 = 9 to the message
    // length.
    addPartHeader(key, type, 4 + length);
    uint8_t prefix[4];
    putBigEndian(prefix, length, 4);
    append(prefix, 4);
    append(bytes, length);
}

void NetLogMessage::addString(uint8_t key, std::string_view text)
{
    // Invalid sequences become "?" rather than bytes the viewer cannot read.
    std::string clean;
    clean.reserve(text.size());
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t left = text.size();
    while (left > 0) {
        size_t length = validSequenceLength(p, left);
        if (length == 0) {
            clean += '?';
            length = 1;
        } else {
            clean.append(reinterpret_cast<const char*>(p), length);
        }
        p += length;
        left -= length;
    }
    addBinary(key, clean.data(), clean.size(), NetLogPartTypeString);
}

void NetLogMessage::addCText(uint8_t key, const char* text)
{
    if (!text || !*text)
        return;
    std::string utf8 = NetLogRepairUTF8(text);
    addBinary(key, utf8.data(), utf8.size(), NetLogPartTypeString);
}

int32_t NetLogMessage::sequenceNumber() const
{
    // Twelve bytes are the header (6), key and type (2) and a 32-bit value (4), the least that can
    // hold a sequence number.
    if (_bytes.size() < 12 || getBigEndian(_bytes.data() + 4, 2) == 0)
        return 0;
    if (_bytes[6] != NetLogPartKeyMessageSeq || _bytes[7] != NetLogPartTypeInt32)
        return 0;
    return int32_t(getBigEndian(_bytes.data() + 8, 4));
}
