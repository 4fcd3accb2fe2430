/*
 * Makes UUIDs from OpenSSL's random bytes and converts the 16 bytes to and from their 36-character
 * text. If no random bytes can be had, the constructor throws, so no half-made value gets out.
 */
#include "Platform/Foundation/NSUUID.h"

#include "Platform/Foundation/NSException.h"

#include <openssl/rand.h>

NSUUID::NSUUID()
{
    if (RAND_bytes(_bytes.data(), int(_bytes.size())) != 1)
        throw NSException(NSInternalInconsistencyException, "no random bytes for a UUID");
    // The masks keep the random low bits and fix the high ones: 0xFF becomes 0x4F here and 0xBF in
    // byte 8.
    _bytes[6] = uint8_t((_bytes[6] & 0x0F) | 0x40); // version 4
    _bytes[8] = uint8_t((_bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
}

std::optional<NSUUID> NSUUID::fromString(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    std::array<uint8_t, 16> bytes {};
    size_t n = 0;
    // The groups between dashes have even lengths, so a pair of digits does not straddle a dash
    // and text[i + 1] stays within the 36 characters.
    for (size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        auto hex = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        int high = hex(text[i]), low = hex(text[i + 1]);
        if (high < 0 || low < 0 || n >= 16)
            return std::nullopt;
        bytes[n++] = uint8_t(high * 16 + low);
        i += 2;
    }
    return NSUUID(bytes);
}

std::string NSUUID::UUIDString() const
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < _bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += hex[_bytes[i] >> 4];
        out += hex[_bytes[i] & 15];
    }
    return out;
}
