// NTLM version 2 messages (negotiate, challenge, authenticate) and their computations. Our own
// MD4, since the crypto library keeps it out of its default provider.
#pragma once

#include "Platform/Foundation/Data.h"

#include <cstdint>
#include <optional>
#include <string>

namespace NTLM {

struct ChallengeMessage {
    uint32_t flags { 0 };
    Data serverChallenge; // 8 bytes
    Data targetInfo;
    std::string targetName;
};

Data md4(const Data& bytes);
Data utf16le(const std::string& utf8);
// NTOWFv2: HMAC-MD5 of the upper-cased user and the domain, keyed with MD4 of the password.
Data ntowfv2(const std::string& user, const std::string& domain, const std::string& password);
// The NTLMv2 response (NTProofStr followed by the blob).
Data ntv2Response(const Data& responseKey, const Data& serverChallenge, const Data& clientChallenge, uint64_t timestamp,
    const Data& targetInfo);
Data lmv2Response(const Data& responseKey, const Data& serverChallenge, const Data& clientChallenge);

Data negotiateMessage();
std::optional<ChallengeMessage> parseChallengeMessage(const Data& message);
Data authenticateMessage(const ChallengeMessage& challenge, const std::string& user, const std::string& domain,
    const std::string& password, const Data& clientChallenge, uint64_t timestamp);

Data randomClientChallenge();
// Tenths of microseconds since 1601, as the protocol counts.
uint64_t currentTimestamp();

} // namespace NTLM
