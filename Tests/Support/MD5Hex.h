// The MD5 of a text in hex, computed by OpenSSL: the file names the caches' reference checks
// expect, worked out apart from the caches' own hashing.
#pragma once

#include <openssl/evp.h>

#include <cstdio>
#include <string>

inline std::string md5Hex(const std::string& text, bool upperCase)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, upperCase ? "%02X" : "%02x", digest[i]);
        hex += two;
    }
    return hex;
}
