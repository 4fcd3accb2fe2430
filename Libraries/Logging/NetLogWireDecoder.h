// Reading the network log protocol: one message into its parts, and a byte stream into messages.
// Used by the console form and by viewers. Malformed input gives nullopt / a failed stream, never
// a read outside the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct NetLogPart {
    uint8_t key { 0 };
    uint8_t type { 0 };
    uint64_t number { 0 }; // integer types
    std::string bytes;     // string, binary and longer types
};

struct NetLogDecodedMessage {
    std::vector<NetLogPart> parts;
    // The first part with that key, or null.
    const NetLogPart* find(uint8_t key) const;
};

// Decodes exactly one message: `length` must be its 4-byte prefix plus what the prefix announces.
std::optional<NetLogDecodedMessage> NetLogDecodeMessage(const uint8_t* bytes, size_t length);

class NetLogStreamDecoder {
public:
    // Messages longer than this are taken as a broken stream.
    static constexpr uint32_t maximumMessageLength = 64u << 20;

    void append(const uint8_t* bytes, size_t length);
    // The next complete message, or nullopt when none is complete yet (or the stream failed).
    std::optional<NetLogDecodedMessage> next();
    bool failed() const { return _failed; }
    size_t pendingBytes() const { return _buffer.size() - _consumed; }

private:
    std::vector<uint8_t> _buffer;
    size_t _consumed { 0 };
    bool _failed { false };
};
