/*
 * Runs OpenSSL's one-shot digest and HMAC calls into stack buffers and returns copies cut to the
 * length the engine reports, throwing NSInternalInconsistencyException when a call fails.
 * Hexadecimal text is built from those bytes by hand. Base64 goes both ways through OpenSSL's
 * block functions, with decoder input checked and padded first because it must come in whole
 * groups of four.
 */
#include "Platform/Foundation/Digest.h"

#include "Platform/Foundation/NSException.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

const EVP_MD* engine(DigestAlgorithm algorithm)
{
    switch (algorithm) {
    case DigestAlgorithm::MD5:
        return EVP_md5();
    case DigestAlgorithm::SHA1:
        return EVP_sha1();
    case DigestAlgorithm::SHA256:
        return EVP_sha256();
    }
    return EVP_sha256();
}

bool isBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

} // namespace

Data digest(DigestAlgorithm algorithm, std::string_view bytes)
{
    // Large enough for any digest OpenSSL offers; `length` comes back as the real size, 16 for MD5
    // and 32 for SHA-256.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &length, engine(algorithm), nullptr) != 1)
        throw NSException(NSInternalInconsistencyException, "digest engine failed");
    return Data(out, length);
}

std::string md5String(std::string_view bytes) { return hexString(md5Digest(bytes)); }
std::string sha1String(std::string_view bytes) { return hexString(sha1Digest(bytes)); }

Data hmac(DigestAlgorithm algorithm, std::string_view key, std::string_view bytes)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty key still needs a valid pointer.
    static const unsigned char empty = 0;
    const void* keyBytes = key.empty() ? static_cast<const void*>(&empty) : key.data();
    if (!HMAC(engine(algorithm), keyBytes, int(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
            bytes.size(), out, &length))
        throw NSException(NSInternalInconsistencyException, "HMAC engine failed");
    return Data(out, length);
}

std::string hexString(const Data& data)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.length() * 2);
    for (uint8_t b : data.vector()) {
        // High four bits first: 0x0F gives "0f".
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string base64EncodedString(const Data& data)
{
    // Four characters for each started group of three, plus one for the zero EVP_EncodeBlock
    // writes at the end: 5 bytes give 4 * 2 + 1 = 9, cut to 8 below.
    std::string out(4 * ((data.length() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.bytes(), int(data.length()));
    out.resize(size_t(length));
    return out;
}

std::optional<Data> dataFromBase64EncodedString(std::string_view text, bool ignoreUnknownCharacters)
{
    std::string clean;
    clean.reserve(text.size());
    size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        if (!isBase64Character(c)) {
            if (ignoreUnknownCharacters)
                continue;
            return std::nullopt;
        }
        if (padding) // data after padding
            return std::nullopt;
        clean += c;
    }
    // One character left over holds six bits, less than a byte. Padding may be absent, but when
    // present it must complete the group: "TQ" and "TQ==" pass, "TQ=" does not.
    if (clean.size() % 4 == 1 || padding > 2 || (padding && (clean.size() + padding) % 4 != 0))
        return std::nullopt;
    size_t missing = (4 - clean.size() % 4) % 4;
    clean.append(missing, '=');
    if (clean.empty())
        return Data();
    // For "TQ==" the block decodes to 3 bytes, and dropping `missing` = 2 leaves the single byte
    // 'M'.
    std::vector<uint8_t> out(clean.size() / 4 * 3 + 1);
    int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()), int(clean.size()));
    if (length < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts the padded positions as zero bytes.
    out.resize(size_t(length) - missing);
    return Data(std::move(out));
}
