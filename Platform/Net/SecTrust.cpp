#include "Platform/Net/SecTrust.h"

#include <arpa/inet.h>
#include <mutex>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

X509* parse(const Data& der)
{
    const unsigned char* p = der.bytes();
    X509* certificate = d2i_X509(nullptr, &p, long(der.length()));
    if (certificate && p != der.bytes() + der.length()) {
        X509_free(certificate);
        return nullptr;
    }
    return certificate;
}

std::mutex& anchorMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<std::string>& anchors()
{
    static auto* list = new std::vector<std::string>;
    return *list;
}

} // namespace

bool SecCertificateIsDER(const Data& der)
{
    X509* certificate = parse(der);
    ERR_clear_error();
    if (!certificate)
        return false;
    X509_free(certificate);
    return true;
}

std::string SecCertificateCopySubjectSummary(const Data& der)
{
    X509* certificate = parse(der);
    if (!certificate) {
        ERR_clear_error();
        return {};
    }
    std::string summary;
    X509_NAME* subject = X509_get_subject_name(certificate);
    int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index >= 0) {
        ASN1_STRING* text = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
        unsigned char* utf8 = nullptr;
        int length = ASN1_STRING_to_UTF8(&utf8, text);
        if (length > 0)
            summary.assign(reinterpret_cast<char*>(utf8), size_t(length));
        OPENSSL_free(utf8);
    }
    if (summary.empty()) {
        auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
        for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && summary.empty(); ++i) {
            GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
            if (name->type == GEN_DNS)
                summary.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)), size_t(ASN1_STRING_length(name->d.dNSName)));
        }
        GENERAL_NAMES_free(names);
    }
    X509_free(certificate);
    ERR_clear_error();
    return summary;
}

std::optional<Data> SecCertificateCopyPublicKey(const Data& der)
{
    X509* certificate = parse(der);
    if (!certificate) {
        ERR_clear_error();
        return std::nullopt;
    }
    std::optional<Data> key;
    unsigned char* encoded = nullptr;
    int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &encoded);
    if (length > 0)
        key = Data(encoded, size_t(length));
    OPENSSL_free(encoded);
    X509_free(certificate);
    ERR_clear_error();
    return key;
}

void SecTrust::addTrustedAnchorCertificate(const std::string& pem)
{
    std::lock_guard lock(anchorMutex());
    anchors().push_back(pem);
}

std::vector<std::string> SecTrust::trustedAnchorCertificates()
{
    std::lock_guard lock(anchorMutex());
    return anchors();
}

void SecTrust::addTrustedAnchorsTo(X509_STORE* store)
{
    {
        std::lock_guard lock(anchorMutex());
        for (auto& pem : anchors()) {
            BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
            while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
                X509_STORE_add_cert(store, certificate);
                X509_free(certificate);
            }
            BIO_free(bio);
        }
    }
    ERR_clear_error();
}

std::optional<Data> SecTrust::copyPublicKey() const
{
    if (_chain.empty())
        return std::nullopt;
    return SecCertificateCopyPublicKey(_chain.front());
}

SecTrustResultType SecTrust::evaluate() const
{
    if (_chain.empty())
        return kSecTrustResultInvalid;
    X509_STORE* store = X509_STORE_new();
    X509_STORE_set_default_paths(store);
    addTrustedAnchorsTo(store);
    X509* leaf = parse(_chain.front());
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (size_t i = 1; i < _chain.size(); ++i)
        if (X509* certificate = parse(_chain[i]))
            sk_X509_push(untrusted, certificate);
    SecTrustResultType result = kSecTrustResultRecoverableTrustFailure;
    if (leaf) {
        X509_STORE_CTX* context = X509_STORE_CTX_new();
        X509_STORE_CTX_init(context, store, leaf, untrusted);
        // The chain is a server's: its leaf and every issuer must allow TLS server use, as the
        // TLS library checks it for a connection of its own.
        X509_STORE_CTX_set_default(context, "ssl_server");
        if (!_host.empty()) {
            X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
            unsigned char address[16];
            if (inet_pton(AF_INET, _host.c_str(), address) == 1 || inet_pton(AF_INET6, _host.c_str(), address) == 1)
                X509_VERIFY_PARAM_set1_ip_asc(param, _host.c_str());
            else
                X509_VERIFY_PARAM_set1_host(param, _host.c_str(), 0);
        }
        if (X509_verify_cert(context) == 1)
            result = kSecTrustResultUnspecified;
        X509_STORE_CTX_free(context);
        X509_free(leaf);
    } else {
        result = kSecTrustResultFatalTrustFailure;
    }
    sk_X509_pop_free(untrusted, X509_free);
    X509_STORE_free(store);
    ERR_clear_error();
    return result;
}
