// SecIdentity: a certificate with its private key (and the chain that came with it), imported
// from PKCS#12 data, for TLS client authentication. SecCertificate: one certificate (DER or PEM).
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Object.h"

#include <memory>
#include <string>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

class SecCertificate final : public Object {
    struct Private { };

public:
    // DER or PEM; nullptr when it is neither.
    static std::shared_ptr<SecCertificate> createWithData(const Data& data);
    SecCertificate(Private, X509* certificate) : _certificate(certificate) { }
    ~SecCertificate() override;
    X509* x509() const { return _certificate; }

private:
    X509* _certificate;
};

class SecIdentity final : public Object {
    struct Private { };

public:
    // The identity in PKCS#12 data; a wrong password or bad data is an error.
    static Result<std::shared_ptr<SecIdentity>> importPKCS12(const Data& data, const std::string& password);
    SecIdentity(Private, X509* certificate, EVP_PKEY* key, std::vector<X509*> chain)
        : _certificate(certificate), _key(key), _chain(std::move(chain))
    {
    }
    ~SecIdentity() override;

    X509* certificate() const { return _certificate; }
    EVP_PKEY* privateKey() const { return _key; }
    const std::vector<X509*>& chain() const { return _chain; }

private:
    X509* _certificate;
    EVP_PKEY* _key;
    std::vector<X509*> _chain;
};
