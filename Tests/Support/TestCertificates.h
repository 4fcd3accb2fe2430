// A test certificate authority made at test start with the crypto library's API: a root, an
// intermediate, and leaves for localhost and 127.0.0.1 (good, expired, not yet valid, wrong
// host), a "*.loopback.test" leaf, a self-signed leaf, and a client certificate as PKCS#12 (password
// "client"). Leaves no TLS client may accept for a server sit beside them: one under a root nobody trusts,
// one issued by a leaf (not a CA), one whose extended key usage allows client authentication
// only, and one under a sub-CA limited to e-mail protection; and leaves that a TLS client's
// security level or host check refuses: a 768-bit RSA key, a SHA-1 signature, and the partial
// wildcard "w*.loopback.test". Files go to a private temporary folder, removed with the object.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

// A certificate in PEM text.
inline std::string certificatePEM(X509* certificate)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

class TestCertificates {
public:
    struct Issued {
        EVP_PKEY* key { nullptr };
        X509* certificate { nullptr };
    };

    TestCertificates()
    {
        std::string tag = std::to_string(std::random_device {}());
        _dir = std::filesystem::temp_directory_path() / ("tarvo-ca-" + tag);
        std::filesystem::create_directories(_dir);
        // Names of their own: a chain finds its issuer by name, so two authorities of one name
        // trusted in the same process would check each other's signatures.
        root = issue("Test Root CA " + tag, nullptr, true, {}, 0, 3650);
        intermediate = issue("Test Intermediate CA " + tag, &root, true, {}, 0, 3650);
        leaf = issue("localhost", &intermediate, false, "DNS:localhost,IP:127.0.0.1", 0, 365);
        expired = issue("localhost", &intermediate, false, "DNS:localhost,IP:127.0.0.1", -30, -1);
        notYetValid = issue("localhost", &intermediate, false, "DNS:localhost,IP:127.0.0.1", 30, 60);
        wrongHost = issue("elsewhere.example", &intermediate, false, "DNS:elsewhere.example", 0, 365);
        selfSigned = issue("localhost", nullptr, false, "DNS:localhost,IP:127.0.0.1", 0, 365);
        client = issue("Test Client", &intermediate, false, {}, 0, 365);
        wildcard = issue("*.loopback.test", &intermediate, false, "DNS:*.loopback.test", 0, 365);
        untrustedRoot = issue("Untrusted Root CA " + tag, nullptr, true, {}, 0, 3650);
        untrustedLeaf = issue("localhost", &untrustedRoot, false, "DNS:localhost,IP:127.0.0.1", 0, 365);
        underLeaf = issue("localhost", &leaf, false, "DNS:localhost,IP:127.0.0.1", 0, 365);
        clientOnly
            = issue("localhost", &intermediate, false, "DNS:localhost,IP:127.0.0.1", 0, 365, "clientAuth");
        emailCA = issue("Test E-mail CA " + tag, &root, true, {}, 0, 3650, "emailProtection");
        underEmailCA = issue("localhost", &emailCA, false, "DNS:localhost,IP:127.0.0.1", 0, 365);
        weakKey = issue(
            "localhost", &intermediate, false, "DNS:localhost,IP:127.0.0.1", 0, 365, {}, EVP_RSA_gen(768));
        sha1Signed = issue(
            "localhost", &intermediate, false, "DNS:localhost,IP:127.0.0.1", 0, 365, {}, nullptr, EVP_sha1());
        partialWildcard = issue("w*.loopback.test", &intermediate, false, "DNS:w*.loopback.test", 0, 365);
        rootPEM = pem(root.certificate);
        rootPath = write("root.pem", rootPEM);
        auto chain = [&](const Issued& i, const char* name) {
            return std::pair { write(std::string(name) + ".pem",
                                   pem(i.certificate) + pem(intermediate.certificate)),
                write(std::string(name) + ".key", keyPEM(i.key)) };
        };
        std::tie(leafChainPath, leafKeyPath) = chain(leaf, "leaf");
        std::tie(expiredChainPath, expiredKeyPath) = chain(expired, "expired");
        std::tie(notYetValidChainPath, notYetValidKeyPath) = chain(notYetValid, "future");
        std::tie(wrongHostChainPath, wrongHostKeyPath) = chain(wrongHost, "wronghost");
        std::tie(wildcardChainPath, wildcardKeyPath) = chain(wildcard, "wildcard");
        std::tie(weakKeyChainPath, weakKeyKeyPath) = chain(weakKey, "weakkey");
        std::tie(sha1SignedChainPath, sha1SignedKeyPath) = chain(sha1Signed, "sha1");
        std::tie(partialWildcardChainPath, partialWildcardKeyPath)
            = chain(partialWildcard, "partialwildcard");
        selfSignedPath = write("self.pem", pem(selfSigned.certificate));
        auto chainOf = [&](const char* name, std::initializer_list<const Issued*> chain) {
            std::string text;
            for (auto* i : chain)
                text += pem(i->certificate);
            return std::pair { write(std::string(name) + ".pem", text),
                write(std::string(name) + ".key", keyPEM((*chain.begin())->key)) };
        };
        std::tie(untrustedChainPath, untrustedKeyPath)
            = chainOf("untrusted", { &untrustedLeaf, &untrustedRoot });
        std::tie(underLeafChainPath, underLeafKeyPath)
            = chainOf("underleaf", { &underLeaf, &leaf, &intermediate });
        std::tie(clientOnlyChainPath, clientOnlyKeyPath)
            = chainOf("clientonly", { &clientOnly, &intermediate });
        std::tie(underEmailCAChainPath, underEmailCAKeyPath)
            = chainOf("underemail", { &underEmailCA, &emailCA });
        selfSignedKeyPath = write("self.key", keyPEM(selfSigned.key));
        clientCAPath = write("clientca.pem", pem(intermediate.certificate) + rootPEM);
        STACK_OF(X509)* extra = sk_X509_new_null();
        sk_X509_push(extra, intermediate.certificate);
        PKCS12* p12
            = PKCS12_create("client", "Test Client", client.key, client.certificate, extra, 0, 0, 0, 0, 0);
        sk_X509_free(extra);
        unsigned char* der = nullptr;
        int length = i2d_PKCS12(p12, &der);
        clientPKCS12.assign(der, der + length);
        OPENSSL_free(der);
        PKCS12_free(p12);
    }
    // The files are read only when a server starts; a process-wide authority removes them at exit.
    void removeFiles()
    {
        std::error_code ignored;
        std::filesystem::remove_all(_dir, ignored);
    }
    ~TestCertificates()
    {
        for (auto* i : { &root, &intermediate, &leaf, &expired, &notYetValid, &wrongHost, &selfSigned,
                 &client, &wildcard, &untrustedRoot, &untrustedLeaf, &underLeaf, &clientOnly, &emailCA,
                 &underEmailCA, &weakKey, &sha1Signed, &partialWildcard }) {
            X509_free(i->certificate);
            EVP_PKEY_free(i->key);
        }
        std::error_code ignored;
        std::filesystem::remove_all(_dir, ignored);
    }

    Issued root, intermediate, leaf, expired, notYetValid, wrongHost, selfSigned, client;
    // A leaf for "*.loopback.test" (reached through a test host override to 127.0.0.1).
    Issued wildcard;
    std::string wildcardChainPath, wildcardKeyPath;
    // Refused for a TLS server whatever is trusted: each chain file holds the leaf and its issuers.
    Issued untrustedRoot, untrustedLeaf, underLeaf, clientOnly, emailCA, underEmailCA;
    std::string untrustedChainPath, untrustedKeyPath, underLeafChainPath, underLeafKeyPath;
    std::string clientOnlyChainPath, clientOnlyKeyPath, underEmailCAChainPath, underEmailCAKeyPath;
    // Refused by a TLS client's security level (a 768-bit RSA key, a SHA-1 signature), and a leaf
    // for "w*.loopback.test", which names no host (wildcards stand for whole labels only).
    Issued weakKey, sha1Signed, partialWildcard;
    std::string weakKeyChainPath, weakKeyKeyPath, sha1SignedChainPath, sha1SignedKeyPath;
    std::string partialWildcardChainPath, partialWildcardKeyPath;
    std::string rootPEM, rootPath, clientCAPath;
    std::string leafChainPath, leafKeyPath, expiredChainPath, expiredKeyPath, notYetValidChainPath,
        notYetValidKeyPath;
    std::string wrongHostChainPath, wrongHostKeyPath, selfSignedPath, selfSignedKeyPath;
    std::vector<unsigned char> clientPKCS12;

private:
    Issued issue(const std::string& name, const Issued* issuer, bool ca, const std::string& altNames,
        int fromDays, int toDays, const std::string& extendedUsage = {}, EVP_PKEY* key = nullptr,
        const EVP_MD* digest = EVP_sha256())
    {
        Issued out;
        out.key = key ? key : EVP_EC_gen("P-256");
        out.certificate = X509_new();
        X509_set_version(out.certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(out.certificate), static_cast<long>(++_serial));
        X509_gmtime_adj(X509_getm_notBefore(out.certificate),
            static_cast<long>(fromDays) * 86400 - (fromDays == 0 ? 3600 : 0));
        X509_gmtime_adj(X509_getm_notAfter(out.certificate), static_cast<long>(toDays) * 86400);
        X509_set_pubkey(out.certificate, out.key);
        X509_NAME* subject = X509_get_subject_name(out.certificate);
        X509_NAME_add_entry_by_txt(
            subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
        X509_set_issuer_name(out.certificate, issuer ? X509_get_subject_name(issuer->certificate) : subject);
        X509V3_CTX context;
        X509V3_set_ctx(
            &context, issuer ? issuer->certificate : out.certificate, out.certificate, nullptr, nullptr, 0);
        auto add = [&](int nid, const std::string& value) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
            X509_add_ext(out.certificate, extension, -1);
            X509_EXTENSION_free(extension);
        };
        add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
        add(NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
        add(NID_subject_key_identifier, "hash");
        if (!altNames.empty())
            add(NID_subject_alt_name, altNames);
        if (!extendedUsage.empty())
            add(NID_ext_key_usage, extendedUsage);
        X509_sign(out.certificate, issuer ? issuer->key : out.key, digest);
        return out;
    }
    static std::string pem(X509* certificate) { return certificatePEM(certificate); }
    static std::string keyPEM(EVP_PKEY* key)
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        std::string text(data, static_cast<size_t>(length));
        BIO_free(bio);
        return text;
    }
    std::string write(const std::string& name, const std::string& text)
    {
        auto path = (_dir / name).string();
        FILE* f = std::fopen(path.c_str(), "w");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        return path;
    }

    std::filesystem::path _dir;
    long _serial { 0 };
};
