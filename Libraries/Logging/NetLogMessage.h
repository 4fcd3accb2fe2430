// NetLogMessage: one binary log message of the network log protocol, being built. All integers are
// big-endian: a 4-byte length of what follows, a 2-byte part count, then the parts (key byte, type
// byte, value). A message with a sequence number has it as its first part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum NetLogPartKey : uint8_t {
    NetLogPartKeyMessageType = 0,
    NetLogPartKeyTimestampS = 1,
    NetLogPartKeyTimestampMs = 2,
    NetLogPartKeyTimestampUs = 3,
    NetLogPartKeyThreadID = 4,
    NetLogPartKeyTag = 5,
    NetLogPartKeyLevel = 6,
    NetLogPartKeyMessage = 7,
    NetLogPartKeyImageWidth = 8,
    NetLogPartKeyImageHeight = 9,
    NetLogPartKeyMessageSeq = 10,
    NetLogPartKeyFilename = 11,
    NetLogPartKeyLineNumber = 12,
    NetLogPartKeyFunctionName = 13,
    NetLogPartKeyClientName = 20,
    NetLogPartKeyClientVersion = 21,
    NetLogPartKeyOSName = 22,
    NetLogPartKeyOSVersion = 23,
    NetLogPartKeyClientModel = 24,
    NetLogPartKeyUniqueID = 25,
};

enum NetLogPartType : uint8_t {
    NetLogPartTypeString = 0,
    NetLogPartTypeBinary = 1,
    NetLogPartTypeInt16 = 2,
    NetLogPartTypeInt32 = 3,
    NetLogPartTypeInt64 = 4,
    NetLogPartTypeImage = 5,
};

enum NetLogMessageType : int32_t {
    NetLogMessageTypeLog = 0,
    NetLogMessageTypeClientInfo = 3,
};

class NetLogMessage final {
public:
    // A message with the time and the calling thread; `sequence` 0 means none.
    static std::unique_ptr<NetLogMessage> make(int32_t sequence);
    // Only the header (and the sequence number): for tests and tools.
    static std::unique_ptr<NetLogMessage> makeBare(int32_t sequence);

    void addInt16(uint8_t key, uint16_t value);
    void addInt32(uint8_t key, uint32_t value);
    void addInt64(uint8_t key, uint64_t value);
    // Text that should be UTF-8: a byte sequence that is not becomes "?".
    void addString(uint8_t key, std::string_view text);
    // A C text (file and function names): skipped when null or empty. Valid UTF-8 is copied as it
    // is; only bytes that are no part of a valid sequence are read as Latin-1 and converted.
    void addCText(uint8_t key, const char* text);
    void addBinary(uint8_t key, const void* bytes, size_t length, uint8_t type = NetLogPartTypeBinary);

    int32_t sequenceNumber() const;
    const std::vector<uint8_t>& bytes() const { return _bytes; }
    size_t size() const { return _bytes.size(); }

private:
    NetLogMessage() = default;
    void addPartHeader(uint8_t key, uint8_t type, size_t valueLength);
    void append(const void* bytes, size_t length);

    std::vector<uint8_t> _bytes;
};

// UTF-8 with invalid bytes taken as Latin-1 (so 0xE9 alone becomes C3 A9).
std::string NetLogRepairUTF8(std::string_view bytes);
