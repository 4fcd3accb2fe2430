// ULSecurityPolicy: decides whether a server's TLS chain is accepted: the platform's evaluation,
// optionally pinned certificates or public keys, optionally the host against the leaf's subject.
// Configure, then use from any thread.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/Net/NSURLAuthenticationChallenge.h"
#include "Platform/Net/SecTrust.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

enum ULSSLPinningMode : unsigned long {
    ULSSLPinningModeNone = 0,
    ULSSLPinningModePublicKey = 1,
    ULSSLPinningModeCertificate = 2,
};

class ULSecurityPolicy final : public Object {
public:
    // The .cer files of the code's bundle directory, read once (until the directory changes), in
    // name order.
    static std::vector<Data> defaultPinnedCertificates();
    // Where those files are looked for (the bundle's resources when empty); the next use reads
    // the new directory.
    static void setDefaultPinnedCertificatesDirectory(std::string directory);
    static std::shared_ptr<ULSecurityPolicy> defaultPolicy();
    static std::shared_ptr<ULSecurityPolicy> policyWithPinningMode(ULSSLPinningMode mode);

    bool evaluateServerTrust(const SecTrust& serverTrust, const std::optional<std::string>& domain = std::nullopt) const;

    ULSSLPinningMode SSLPinningMode() const { return _SSLPinningMode; }
    void setSSLPinningMode(ULSSLPinningMode mode) { _SSLPinningMode = mode; }
    bool validatesCertificateChain() const { return _validatesCertificateChain; }
    void setValidatesCertificateChain(bool validates) { _validatesCertificateChain = validates; }
    bool allowInvalidCertificates() const { return _allowInvalidCertificates; }
    void setAllowInvalidCertificates(bool allow) { _allowInvalidCertificates = allow; }
    bool validatesDomainName() const { return _validatesDomainName; }
    void setValidatesDomainName(bool validates) { _validatesDomainName = validates; }
    const std::optional<std::vector<Data>>& pinnedCertificates() const { return _pinnedCertificates; }
    void setPinnedCertificates(std::optional<std::vector<Data>> certificates);
    const std::optional<std::vector<Data>>& pinnedPublicKeys() const { return _pinnedPublicKeys; }

    ULSecurityPolicy() = default;

private:
    ULSSLPinningMode _SSLPinningMode { ULSSLPinningModeNone };
    bool _validatesCertificateChain { true };
    bool _allowInvalidCertificates { false };
    bool _validatesDomainName { false };
    std::optional<std::vector<Data>> _pinnedCertificates;
    std::optional<std::vector<Data>> _pinnedPublicKeys;
};

// Whether a leaf's subject summary names the domain: equal without case, or label by label with
// "*" on either side matching any one label.
bool ULDomainMatchesSubject(const std::string& domain, const std::string& subject);

// The policy's answer to a server-trust challenge, as operations and session managers give it:
// a credential for the server's chain when the policy trusts it for the challenge's host; none
// (cancel the challenge) when it does not or the challenge carries no chain.
std::optional<NSURLCredential> ULServerTrustCredential(const ULSecurityPolicy& policy, const NSURLAuthenticationChallenge& challenge);
