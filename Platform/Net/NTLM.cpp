/*
 * Builds the client's two NTLM messages, reads the server's challenge that comes between them, and
 * computes the version 2 responses. negotiateMessage goes out first; the server's reply passes
 * through parseChallengeMessage, and authenticateMessage turns that result into the final message
 * by way of ntowfv2, ntv2Response and lmv2Response. The client challenge and timestamp are
 * parameters, so the same input gives the same bytes; randomClientChallenge and currentTimestamp
 * supply live values. Integers are little-endian, and text in the final message is UTF-16LE. No
 * state is kept between calls.
 */
#include "Platform/Net/NTLM.h"

#include "Platform/Foundation/Digest.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstring>
#include <unicode/ustring.h>
#include <vector>

namespace NTLM {

namespace {

constexpr uint32_t negotiateUnicode = 0x00000001;
constexpr uint32_t negotiateOEM = 0x00000002;
constexpr uint32_t requestTarget = 0x00000004;
constexpr uint32_t negotiateNTLM = 0x00000200;
constexpr uint32_t alwaysSign = 0x00008000;
constexpr uint32_t extendedSessionSecurity = 0x00080000;
constexpr uint32_t negotiate128 = 0x20000000;
constexpr uint32_t negotiate56 = 0x80000000;
// What the first message offers. authenticateMessage masks with the same set, so the final message
// cannot claim a feature that was not offered here.
constexpr uint32_t clientFlags = negotiateUnicode | negotiateOEM | requestTarget | negotiateNTLM | alwaysSign
    | extendedSessionSecurity | negotiate128 | negotiate56;

const uint8_t signature[8] = { 'N', 'T', 'L', 'M', 'S', 'S', 'P', 0 };

// Overwrites two bytes in place, low byte first: 0x1234 becomes 34 12. The buffer must already
// reach past at + 1, since nothing here grows it.
void put16(std::vector<uint8_t>& out, size_t at, uint16_t v)
{
    out[at] = uint8_t(v), out[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would run into
// the sign bit.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

Data hmacMD5(const Data& key, const Data& bytes)
{
    return hmac(DigestAlgorithm::MD5, key.stringView(), bytes.stringView());
}

std::string upper(const std::string& utf8)
{
    // User names are ASCII in practice; non-ASCII letters keep their case.
    std::string out = utf8;
    for (auto& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return out;
}

// MD4 (RFC 1320).
uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

} // namespace

// Each 64-byte block goes through three rounds of 16 steps, and its outcome is added to the
// running state a0 to d0. The digest is 16 bytes for input of any length, empty included.
Data md4(const Data& bytes)
{
    uint32_t a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
    std::vector<uint8_t> message(bytes.bytes(), bytes.bytes() + bytes.length());
    uint64_t bitLength = uint64_t(bytes.length()) * 8;
    message.push_back(0x80);
    // Leaves exactly 8 bytes of the last block for the bit length. A 3-byte message gets 0x80, 52
    // zeros and the length, 64 bytes in all; a 56-byte one has no room left and grows to 128.
    while (message.size() % 64 != 56)
        message.push_back(0);
    for (int i = 0; i < 8; ++i)
        message.push_back(uint8_t(bitLength >> (8 * i)));
    for (size_t chunk = 0; chunk < message.size(); chunk += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = get32(&message[chunk + 4 * i]);
        uint32_t a = a0, b = b0, c = c0, d = d0;
        auto F = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
        auto G = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
        auto H = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
        static const int s1[4] = { 3, 7, 11, 19 }, s2[4] = { 3, 5, 9, 13 }, s3[4] = { 3, 9, 11, 15 };
        // The registers trade roles after each step, so one formula serves all 16. Four steps
        // bring the roles round again, which is why the sums at the end of the block line up.
        for (int i = 0; i < 16; ++i) {
            uint32_t t = rotl(a + F(b, c, d) + x[i], s1[i % 4]);
            a = d, d = c, c = b, b = t;
        }
        static const int order2[16] = { 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15 };
        for (int i = 0; i < 16; ++i) {
            uint32_t t = rotl(a + G(b, c, d) + x[order2[i]] + 0x5a827999, s2[i % 4]);
            a = d, d = c, c = b, b = t;
        }
        static const int order3[16] = { 0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15 };
        for (int i = 0; i < 16; ++i) {
            uint32_t t = rotl(a + H(b, c, d) + x[order3[i]] + 0x6ed9eba1, s3[i % 4]);
            a = d, d = c, c = b, b = t;
        }
        a0 += a, b0 += b, c0 += c, d0 += d;
    }
    std::vector<uint8_t> out(16);
    put32(out, 0, a0), put32(out, 4, b0), put32(out, 8, c0), put32(out, 12, d0);
    return Data(std::move(out));
}

Data utf16le(const std::string& utf8)
{
    // No UTF-8 sequence gives more UTF-16 units than it has bytes (a 4-byte character gives two),
    // so this size is enough. Malformed input becomes U+FFFD rather than an error.
    std::vector<UChar> units(utf8.size() + 1);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, utf8.data(), static_cast<int32_t>(utf8.size()),
        0xFFFD, nullptr, &status);
    std::vector<uint8_t> out;
    // Written low byte first on any host: U+00E9 becomes E9 00. A failed conversion skips the loop
    // and yields empty data.
    for (int32_t i = 0; i < length && U_SUCCESS(status); ++i) {
        out.push_back(uint8_t(units[i]));
        out.push_back(uint8_t(units[i] >> 8));
    }
    return Data(std::move(out));
}

// Only the user is upper-cased; the domain is hashed as given, so "user" and "Dom" are hashed as
// "USERDom". The domain must therefore be spelled as it is in the message sent.
Data ntowfv2(const std::string& user, const std::string& domain, const std::string& password)
{
    Data key = md4(utf16le(password));
    return hmacMD5(key, utf16le(upper(user) + domain));
}

Data ntv2Response(const Data& responseKey, const Data& serverChallenge, const Data& clientChallenge, uint64_t timestamp,
    const Data& targetInfo)
{
    // The blob is a fixed 8-byte head, the timestamp, the client challenge, four zeros, the
    // server's target info and four zeros. With an 8-byte challenge that is 32 bytes plus the
    // target info.
    std::vector<uint8_t> blob = { 1, 1, 0, 0, 0, 0, 0, 0 };
    for (int i = 0; i < 8; ++i)
        blob.push_back(uint8_t(timestamp >> (8 * i)));
    blob.insert(blob.end(), clientChallenge.bytes(), clientChallenge.bytes() + clientChallenge.length());
    blob.insert(blob.end(), 4, 0);
    blob.insert(blob.end(), targetInfo.bytes(), targetInfo.bytes() + targetInfo.length());
    blob.insert(blob.end(), 4, 0);
    Data input = serverChallenge;
    input.append(blob.data(), blob.size());
    Data proof = hmacMD5(responseKey, input);
    // The blob travels behind its 16-byte proof because the server needs the same bytes to
    // recompute the HMAC.
    proof.append(blob.data(), blob.size());
    return proof;
}

// The same scheme as ntv2Response with the bare client challenge in place of the blob: 16 bytes of
// HMAC and an 8-byte challenge make 24.
Data lmv2Response(const Data& responseKey, const Data& serverChallenge, const Data& clientChallenge)
{
    Data input = serverChallenge;
    input.append(clientChallenge);
    Data out = hmacMD5(responseKey, input);
    out.append(clientChallenge);
    return out;
}

Data negotiateMessage()
{
    std::vector<uint8_t> out(32, 0);
    std::memcpy(out.data(), signature, 8);
    put32(out, 8, 1);
    put32(out, 12, clientFlags);
    // Empty domain and workstation buffers point at the end of the message.
    put32(out, 20, 32);
    put32(out, 28, 32);
    return Data(std::move(out));
}

std::optional<ChallengeMessage> parseChallengeMessage(const Data& message)
{
    const uint8_t* p = message.bytes();
    size_t n = message.length();
    // 32 bytes are the least that hold the server challenge at 24 to 31, so the fixed reads below
    // stay in bounds. Type 2 marks a challenge.
    if (n < 32 || std::memcmp(p, signature, 8) != 0 || get32(p + 8) != 2)
        return std::nullopt;
    ChallengeMessage result;
    // Reads a buffer descriptor: length at +0, offset from the start of the message at +4. An
    // empty buffer is accepted and leaves the target untouched; false means the data would run
    // past the end, which rejects the whole message.
    auto buffer = [&](size_t at, Data& into) {
        if (at + 8 > n)
            return true; // absent
        uint16_t length = get16(p + at);
        uint32_t offset = get32(p + at + 4);
        if (length == 0)
            return true;
        if (size_t(offset) + length > n)
            return false;
        into = Data(p + offset, length);
        return true;
    };
    Data name;
    if (!buffer(12, name))
        return std::nullopt;
    result.targetName = name.toString();
    result.flags = get32(p + 20);
    result.serverChallenge = Data(p + 24, 8);
    // The target info descriptor takes up bytes 40 to 47; a shorter message is still valid and
    // leaves targetInfo empty.
    if (n >= 48 && !buffer(40, result.targetInfo))
        return std::nullopt;
    return result;
}

Data authenticateMessage(const ChallengeMessage& challenge, const std::string& user, const std::string& domain,
    const std::string& password, const Data& clientChallenge, uint64_t timestamp)
{
    Data key = ntowfv2(user, domain, password);
    Data nt = ntv2Response(key, challenge.serverChallenge, clientChallenge, timestamp, challenge.targetInfo);
    Data lm = lmv2Response(key, challenge.serverChallenge, clientChallenge);
    Data domainBytes = utf16le(domain), userBytes = utf16le(user), workstation = utf16le("");
    constexpr size_t headerSize = 64;
    std::vector<uint8_t> out(headerSize, 0);
    std::memcpy(out.data(), signature, 8);
    put32(out, 8, 3);
    size_t offset = headerSize;
    // Writes one descriptor and moves offset past its data. The first lands at 64, right behind
    // the header; with a 24-byte LM response the NT response then starts at 88.
    auto field = [&](size_t at, const Data& data) {
        put16(out, at, uint16_t(data.length()));
        put16(out, at + 2, uint16_t(data.length()));
        put32(out, at + 4, uint32_t(offset));
        offset += data.length();
    };
    field(12, lm);
    field(20, nt);
    field(28, domainBytes);
    field(36, userBytes);
    field(44, workstation);
    field(52, Data());
    // Keeps just the offered features that the server also named. Unicode stays set whatever the
    // server sent, because the names are encoded as UTF-16LE.
    put32(out, 60, clientFlags & (challenge.flags | negotiateUnicode));
    // The payload must follow in the order of the field calls above, or the stored offsets would
    // point at the wrong data.
    for (auto* d : { &lm, &nt, &domainBytes, &userBytes, &workstation })
        out.insert(out.end(), d->bytes(), d->bytes() + d->length());
    return Data(std::move(out));
}

Data randomClientChallenge()
{
    std::vector<uint8_t> bytes(8);
    RAND_bytes(bytes.data(), 8);
    return Data(std::move(bytes));
}

uint64_t currentTimestamp()
{
    // Microseconds times ten give 100-nanosecond ticks; the constant is the distance from 1601 to
    // 1970 in those ticks.
    auto since1970 = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return uint64_t(since1970) * 10 + 116444736000000000ULL;
}

} // namespace NTLM
