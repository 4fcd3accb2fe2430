// SecTrust: certificates as DER and a server's chain (leaf first) with the
// host it was reached as. Evaluation is the platform's SSL policy on OpenSSL: the chain must lead
// to a system CA or to an anchor added with addTrustedAnchorCertificate (tests add their CA), and
// the leaf must name the host (SecCertificateNamesHost), with no key or digest below the TLS
// layer's security level. Any thread.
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
struct x509_st;

// The TLS layer's own security level (as configured for the system, 1 at the least): no key or
// signature digest weaker than it is trusted anywhere in a server's chain.
int SecTrustSecurityLevel();
// Whether a server's leaf certificate (an OpenSSL X509) names the host it was reached as. An IP
// literal is named by an address entry of the alternative names, a host name by a DNS entry,
// compared without regard to ASCII case or a trailing dot, where "*." stands for one whole
// left-most label of a name of three labels or more ("*.example.test" names "www.example.test";
// "w*.example.test" names no host, nor does any wildcard an address). A certificate with DNS or
// address entries is judged by those alone; one with neither by its last common name.
bool SecCertificateNamesHost(x509_st* certificate, const std::string& host);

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
