// SecTrust: certificates as DER and a server's chain (leaf first) with the
// host it was reached as. Evaluation is the platform's SSL policy on OpenSSL: the chain must lead
// to a system CA or to an anchor added with addTrustedAnchorCertificate (tests add their CA), and
// the leaf must name the host. Any thread.
#pragma once

#include "Platform/Foundation/Data.h"

#include <optional>
#include <string>
#include <vector>

// Certificates as DER bytes (SecCertificate in SecIdentity.h holds a parsed one).
// Whether the bytes are one DER certificate and nothing more.
bool SecCertificateIsDER(const Data& der);
// The subject's common name, else its first DNS name, else empty.
std::string SecCertificateCopySubjectSummary(const Data& der);
// The public key as DER SubjectPublicKeyInfo; nullopt when it cannot be read.
std::optional<Data> SecCertificateCopyPublicKey(const Data& der);

enum SecTrustResultType : int {
    kSecTrustResultInvalid = 0,
    kSecTrustResultProceed = 1,
    kSecTrustResultDeny = 3,
    kSecTrustResultUnspecified = 4,
    kSecTrustResultRecoverableTrustFailure = 5,
    kSecTrustResultFatalTrustFailure = 6,
};

struct x509_store_st;

class SecTrust final {
public:
    // An empty host makes the basic X.509 policy (no host check).
    SecTrust(std::vector<Data> chain, std::string host)
        : _chain(std::move(chain))
        , _host(std::move(host))
    {
    }
    static void addTrustedAnchorCertificate(const std::string& pem);
    // The anchors added so far (PEM), which a TLS connection verifying on its own trusts too.
    static std::vector<std::string> trustedAnchorCertificates();
    // Adds those anchors to an OpenSSL certificate store (an X509_STORE).
    static void addTrustedAnchorsTo(x509_store_st* store);

    SecTrustResultType evaluate() const;
    // DER, leaf first.
    const std::vector<Data>& certificates() const { return _chain; }
    const std::string& host() const { return _host; }
    // The leaf's public key.
    std::optional<Data> copyPublicKey() const;

private:
    std::vector<Data> _chain;
    std::string _host;
};
