// CFHTTPAuthentication: the answer to a 401 or 407 challenge. Made from the response, it takes
// the strongest scheme offered that it knows (NTLM, then Digest, then Basic); none for other
// schemes. It signs request messages with credentials, and learns from the next challenge to a
// message it signed: the same scheme again means the credentials were refused (bad user name
// or password), except NTLM's second round and a Digest challenge marked stale (a new nonce,
// the credentials still good). Digest follows RFC 7616 (MD5, SHA-256, their -sess forms, qop
// auth); NTLM is version 2 only. One object belongs to one thread at a time.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Net/CFHTTPMessage.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

inline constexpr long kCFStreamErrorHTTPAuthenticationBadUserName = -1002;
inline constexpr long kCFStreamErrorHTTPAuthenticationBadPassword = -1003;
inline constexpr long kCFStreamErrorHTTPAuthenticationTypeUnsupported = -1000;
inline constexpr const char* kCFErrorDomainCFNetworkHTTP = "kCFErrorDomainCFNetwork";

struct CFHTTPCredentials {
    std::string username;
    std::string password;
    std::string accountDomain;
};

class CFHTTPAuthentication final : public Object {
    struct Private { };

public:
    // From a 401 (WWW-Authenticate) or 407 (Proxy-Authenticate) response; nullptr when no
    // scheme it knows is offered.
    static std::shared_ptr<CFHTTPAuthentication> createFromResponse(const CFHTTPMessage& response);
    explicit CFHTTPAuthentication(Private) { }

    // Valid until a challenge shows that the credentials it applied were refused.
    bool isValid(Error* error = nullptr) const;
    // The scheme: "Basic", "Digest" or "NTLM".
    const std::string& method() const { return _method; }
    const std::string& realm() const { return _realm; }
    bool requiresUserNameAndPassword() const { return true; }
    bool requiresAccountDomain() const { return _method == "NTLM"; }
    bool isProxy() const { return _proxy; }

    // Adds the Authorization (or Proxy-Authorization) header; false when it cannot sign.
    bool applyCredentials(CFHTTPMessage& request, const CFHTTPCredentials& credentials, Error* error = nullptr);
    // The response to the message this object signed last.
    void updateFromResponse(const CFHTTPMessage& response);

    // Parts, for tests.
    const std::map<std::string, std::string>& parameters() const { return _parameters; }
    // NTLM: the server's type-2 message once it came.
    const std::optional<Data>& ntlmChallenge() const { return _ntlmChallenge; }
    // Fixes the client nonce (tests reproduce published examples with it).
    void setClientNonceForTesting(std::string cnonce) { _fixedCnonce = std::move(cnonce); }
    void setNTLMClientChallengeForTesting(Data challenge, uint64_t timestamp)
    {
        _fixedNtlmClientChallenge = std::move(challenge);
        _fixedNtlmTimestamp = timestamp;
    }

    // Challenges of one header value, scheme and parameters (public for the fuzzer).
    struct Challenge {
        std::string scheme;
        std::string token; // NTLM / Negotiate data
        std::map<std::string, std::string> parameters;
    };
    static std::vector<Challenge> parseChallenges(const std::string& header);

private:
    bool readChallenge(const CFHTTPMessage& response, bool first);
    bool applyDigest(CFHTTPMessage& request, const CFHTTPCredentials& credentials, Error* error);
    bool applyNTLM(CFHTTPMessage& request, const CFHTTPCredentials& credentials, Error* error);

    std::string _method;
    std::string _realm;
    bool _proxy { false };
    std::map<std::string, std::string> _parameters;
    bool _signed { false };
    bool _valid { true };
    long _invalidCode { 0 };
    unsigned _nonceCount { 0 };
    int _ntlmRound { 0 };
    std::optional<Data> _ntlmChallenge;
    std::string _fixedCnonce;
    std::optional<Data> _fixedNtlmClientChallenge;
    uint64_t _fixedNtlmTimestamp { 0 };
};
