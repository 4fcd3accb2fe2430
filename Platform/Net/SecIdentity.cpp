/*
 * Parses certificate and PKCS#12 bytes with OpenSSL and wraps the results in objects that own
 * them. Each factory builds its object only after the parse succeeds and hands over its
 * references. The destructors release them.
 */
#include "Platform/Net/SecIdentity.h"

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

std::shared_ptr<SecCertificate> SecCertificate::createWithData(const Data& data)
{
    const unsigned char* p = data.bytes();
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(data.length()));
    if (!certificate) {
        // The memory BIO reads the caller's buffer in place, so it is freed as soon as the parse
        // is done.
        BIO* bio = BIO_new_mem_buf(data.bytes(), static_cast<int>(data.length()));
        certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    }
    if (!certificate)
        return nullptr;
    return std::make_shared<SecCertificate>(Private {}, certificate);
}

SecCertificate::~SecCertificate() { X509_free(_certificate); }

Result<std::shared_ptr<SecIdentity>> SecIdentity::importPKCS12(const Data& data, const std::string& password)
{
    const unsigned char* p = data.bytes();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(data.length()));
    if (!p12)
        return Error::make("NSOSStatusErrorDomain", -26275, "The data is not PKCS#12");
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* ca = nullptr;
    int ok = PKCS12_parse(p12, password.c_str(), &key, &certificate, &ca);
    PKCS12_free(p12);
    if (!ok || !certificate || !key) {
        // PKCS12_parse can succeed without a key or a certificate, so whatever it did produce is
        // released here; these free functions accept null.
        EVP_PKEY_free(key);
        X509_free(certificate);
        sk_X509_pop_free(ca, X509_free);
        return Error::make("NSOSStatusErrorDomain", -25293, "The PKCS#12 password is wrong or the data holds no identity");
    }
    std::vector<X509*> chain;
    // Each shift moves a reference from the stack to chain, so the sk_X509_free below drops only
    // the emptied container.
    while (ca && sk_X509_num(ca) > 0)
        chain.push_back(sk_X509_shift(ca));
    sk_X509_free(ca);
    return std::make_shared<SecIdentity>(Private {}, certificate, key, std::move(chain));
}

SecIdentity::~SecIdentity()
{
    X509_free(_certificate);
    EVP_PKEY_free(_key);
    for (auto* c : _chain)
        X509_free(c);
}
