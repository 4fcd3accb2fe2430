// Digests, HMAC and base64 on OpenSSL: what the platform's crypto calls and NSData's base64
// methods give. Raw digests are Data; the *String forms are lower-case hexadecimal ("%02x").
#pragma once

#include "Platform/Foundation/Data.h"

#include <optional>
#include <string>
#include <string_view>

enum class DigestAlgorithm { MD5, SHA1, SHA256 };

Data digest(DigestAlgorithm algorithm, std::string_view bytes);
inline Data md5Digest(std::string_view bytes) { return digest(DigestAlgorithm::MD5, bytes); }
inline Data sha1Digest(std::string_view bytes) { return digest(DigestAlgorithm::SHA1, bytes); }
std::string md5String(std::string_view bytes);
std::string sha1String(std::string_view bytes);

Data hmac(DigestAlgorithm algorithm, std::string_view key, std::string_view bytes);

std::string hexString(const Data& data);

// Standard alphabet with padding, no line breaks.
std::string base64EncodedString(const Data& data);
// nullopt for characters outside the alphabet (unless ignored) or a bad length or padding.
std::optional<Data> dataFromBase64EncodedString(std::string_view text, bool ignoreUnknownCharacters = false);
