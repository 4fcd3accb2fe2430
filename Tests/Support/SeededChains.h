// Certificate chains made at run time from seeded choices, to put the same chain before several
// TLS clients: a root, up to two intermediates and a leaf for a given host. Each certificate has
// its own choice of key (elliptic curves, RSA from 768 bits up), of the digest its issuer signs
// it with (SHA-1 among them), of basic constraints (path lengths included), key usages, extended
// key usages and validity; the leaf names its host, or nearly: exactly, in capitals, with a
// trailing dot, by whole-label and partial wildcards, IDN labels, IP addresses as addresses and
// as names, in its alternative names and its common name. Every choice but the names is a sound
// one except for none, one or two of them, so that a chain refused has a cause to tell and about
// a third of the chains are good. Keys come from a pool made once per process (RSA keys are slow
// to make); names are the seed's own, so that chains of different seeds never meet.
#pragma once

#include "Tests/Support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

class SeededChain {
public:
    // `hosts` are the names a chain may be made for; the chain's own is host().
    SeededChain(unsigned seed, const std::vector<std::string>& hosts)
        : _random(seed)
    {
        std::string tag = "Seed " + std::to_string(seed);
        _host = hosts[_random() % hosts.size()];
        _description = "host " + _host;
        int intermediates = pick<int>({ { 0, 2 }, { 1, 3 }, { 2, 2 } });
        // Which certificate (0 the root, then down to the leaf) goes wrong in which property.
        int deviations = pick<int>({ { 0, 5 }, { 1, 4 }, { 2, 1 } });
        for (int i = 0; i < deviations; ++i)
            _deviations.push_back(
                { int(_random() % unsigned(intermediates + 2)), Property(_random() % kProperties) });
        _root = make(tag + " Root", nullptr, nullptr, 0, Role::Root);
        X509* issuer = _root.certificate;
        EVP_PKEY* issuerKey = _root.key;
        for (int i = 0; i < intermediates; ++i) {
            Made ca
                = make(tag + " CA " + std::to_string(i + 1), issuer, issuerKey, i + 1, Role::Intermediate);
            _issuers.insert(_issuers.begin(), ca.certificate);
            issuer = ca.certificate;
            issuerKey = ca.key;
        }
        Made leaf = make({}, issuer, issuerKey, intermediates + 1, Role::Leaf);
        _leaf = leaf.certificate;
        _leafKey = leaf.key;
    }
    SeededChain(const SeededChain&) = delete;
    SeededChain& operator=(const SeededChain&) = delete;
    ~SeededChain()
    {
        X509_free(_root.certificate);
        X509_free(_leaf);
        for (X509* certificate : _issuers)
            X509_free(certificate);
    }

    const std::string& host() const { return _host; }
    // Every choice, for a failure's message.
    const std::string& description() const { return _description; }
    std::string rootPEM() const { return pem(_root.certificate); }
    // A TLS server's side: the leaf, its intermediates and the leaf's key, at security level 0 so
    // that the server itself takes a weak key or digest.
    bool serveFrom(SSL_CTX& context) const
    {
        SSL_CTX_set_security_level(&context, 0);
        if (SSL_CTX_use_certificate(&context, _leaf) != 1 || SSL_CTX_use_PrivateKey(&context, _leafKey) != 1)
            return false;
        for (X509* certificate : _issuers)
            if (SSL_CTX_add1_chain_cert(&context, certificate) != 1)
                return false;
        return true;
    }

private:
    enum class Role { Root, Intermediate, Leaf };
    enum Property { Key, Digest, Validity, Constraints, Usage, ExtendedUsage };
    static constexpr unsigned kProperties = 6;
    struct Made {
        X509* certificate { nullptr };
        EVP_PKEY* key { nullptr };
    };

    template <typename T> T pick(std::initializer_list<std::pair<T, int>> weighted)
    {
        int total = 0;
        for (auto& [value, weight] : weighted)
            total += weight;
        int at = int(_random() % unsigned(total));
        for (auto& [value, weight] : weighted) {
            if (at < weight)
                return value;
            at -= weight;
        }
        return weighted.begin()->first;
    }

    // The pool: one key of each kind, made on first use and kept for the process.
    static EVP_PKEY* key(int kind)
    {
        static std::mutex lock;
        static std::array<EVP_PKEY*, 5> pool {};
        std::lock_guard guard(lock);
        if (!pool[size_t(kind)]) {
            switch (kind) {
            case 0:
                pool[0] = EVP_EC_gen("P-256");
                break;
            case 1:
                pool[1] = EVP_EC_gen("P-384");
                break;
            default:
                pool[size_t(kind)] = EVP_RSA_gen(kind == 2 ? 768 : kind == 3 ? 1024 : 2048);
            }
        }
        return pool[size_t(kind)];
    }
    static constexpr const char* kKeyNames[] = { "EC P-256", "EC P-384", "RSA 768", "RSA 1024", "RSA 2048" };

    // The host's parent ("example.test" of "www.example.test"), empty for a single label.
    std::string parentOf(const std::string& host) const
    {
        auto dot = host.find('.');
        return dot == std::string::npos ? std::string() : host.substr(dot + 1);
    }

    // One name near the host, for the leaf's alternative names or common name.
    std::string nameNear(bool forCommonName)
    {
        const std::string& host = _host;
        std::string parent = parentOf(host);
        std::string first = host.substr(0, host.find('.'));
        std::string upper = host;
        std::transform(upper.begin(), upper.end(), upper.begin(),
            [](char c) { return char(std::toupper(static_cast<unsigned char>(c))); });
        bool address = host.find_first_not_of("0123456789.") == std::string::npos;
        std::vector<std::pair<std::string, int>> names { { host, address && !forCommonName ? 1 : 12 },
            { upper, 1 }, { host + ".", 1 }, { "*." + host, 1 }, { "other.example.test", 1 },
            { "xn--bcher-kva.example.test", 1 }, { "*", 1 }, { "127.0.0.1", 1 } };
        if (!parent.empty()) {
            names.push_back({ "*." + parent, 4 });
            names.push_back({ first.substr(0, 1) + "*." + parent, 3 });
            names.push_back({ "*" + first.substr(first.size() - 1) + "." + parent, 1 });
            names.push_back({ first.substr(0, 1) + "*" + first.substr(first.size() - 1) + "." + parent, 1 });
            names.push_back({ "*." + parentOf(parent), 1 });
            names.push_back({ "*.*." + parentOf(parent), 1 });
            names.push_back({ "xn--*." + parent, 1 });
        }
        if (!forCommonName) {
            names.push_back({ "IP:127.0.0.1", address ? 12 : 1 });
            names.push_back({ "IP:127.0.0.2", 1 });
            names.push_back({ "IP:::1", 1 });
        }
        int total = 0;
        for (auto& [name, weight] : names)
            total += weight;
        int at = int(_random() % unsigned(total));
        for (auto& [name, weight] : names) {
            if (at < weight)
                return name;
            at -= weight;
        }
        return host;
    }

    bool deviates(int position, Property property) const
    {
        return std::find(_deviations.begin(), _deviations.end(), std::pair { position, property })
            != _deviations.end();
    }

    // A sound choice, or one of the unsound ones when the chain deviates there.
    template <typename T>
    T choose(int position, Property property, std::initializer_list<std::pair<T, int>> sound,
        std::initializer_list<std::pair<T, int>> unsound)
    {
        return deviates(position, property) && unsound.size() ? pick<T>(unsound) : pick<T>(sound);
    }

    Made make(std::string commonName, X509* issuer, EVP_PKEY* issuerKey, int position, Role role)
    {
        std::string label = role == Role::Root ? "root"
            : role == Role::Leaf               ? "leaf"
                                               : "CA " + std::to_string(position);
        int keyKind = choose<int>(position, Key, { { 0, 5 }, { 1, 1 }, { 4, 2 } }, { { 2, 1 }, { 3, 1 } });
        Made out { X509_new(), key(keyKind) };
        // The root signs itself with SHA-256: a trust anchor's own signature is never checked.
        const char* digestName = role == Role::Root
            ? "SHA256"
            : choose<const char*>(
                position, Digest, { { "SHA256", 4 }, { "SHA384", 1 }, { "SHA512", 1 } }, { { "SHA1", 1 } });
        int validity
            = choose<int>(position, Validity, { { 0, 1 } }, { { 1, 1 }, { 2, 1 } }); // now, past, future
        std::string constraints, usage, extended, names;
        switch (role) {
        case Role::Root:
            constraints = choose<const char*>(position, Constraints,
                { { "critical,CA:TRUE", 3 }, { "critical,CA:TRUE,pathlen:2", 1 } },
                { { "critical,CA:TRUE,pathlen:0", 1 } });
            usage = "critical,keyCertSign,cRLSign";
            break;
        case Role::Intermediate:
            constraints = choose<const char*>(position, Constraints,
                { { "critical,CA:TRUE", 4 }, { "CA:TRUE", 1 }, { "critical,CA:TRUE,pathlen:1", 1 } },
                { { "", 1 }, { "CA:FALSE", 1 }, { "critical,CA:TRUE,pathlen:0", 1 } });
            usage = choose<const char*>(position, Usage, { { "critical,keyCertSign,cRLSign", 4 }, { "", 1 } },
                { { "critical,digitalSignature", 1 } });
            extended = choose<const char*>(position, ExtendedUsage,
                { { "", 4 }, { "serverAuth", 1 }, { "serverAuth,clientAuth", 1 } },
                { { "emailProtection", 1 }, { "clientAuth", 1 } });
            break;
        case Role::Leaf: {
            constraints = choose<const char*>(position, Constraints,
                { { "CA:FALSE", 3 }, { "", 1 }, { "critical,CA:FALSE", 1 } }, { { "critical,CA:TRUE", 1 } });
            usage = choose<const char*>(position, Usage,
                { { "critical,digitalSignature,keyEncipherment", 3 }, { "", 1 }, { "digitalSignature", 1 } },
                { { "keyEncipherment", 1 }, { "keyCertSign", 1 }, { "nonRepudiation", 1 } });
            extended = choose<const char*>(position, ExtendedUsage,
                { { "serverAuth", 3 }, { "", 1 }, { "serverAuth,clientAuth", 1 } },
                { { "clientAuth", 1 }, { "emailProtection", 1 }, { "anyExtendedKeyUsage", 1 } });
            int count = pick<int>({ { 0, 2 }, { 1, 5 }, { 2, 2 }, { 3, 1 } });
            for (int i = 0; i < count; ++i) {
                std::string name = nameNear(false);
                names += (names.empty() ? "" : ",") + (name.starts_with("IP:") ? name : "DNS:" + name);
            }
            commonName = pick<int>({ { 0, 3 }, { 1, 2 }, { 2, 1 } }) == 2 ? std::string() : nameNear(true);
            break;
        }
        }
        X509_set_version(out.certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(out.certificate), long(++_serial));
        long from = validity == 2 ? 10 : validity == 1 ? -40 : -1;
        long to = validity == 2 ? 40 : validity == 1 ? -10 : 300;
        X509_gmtime_adj(X509_getm_notBefore(out.certificate), from * 86400);
        X509_gmtime_adj(X509_getm_notAfter(out.certificate), to * 86400);
        X509_set_pubkey(out.certificate, out.key);
        X509_NAME* subject = X509_get_subject_name(out.certificate);
        // A leaf without a common name still needs a subject of its own.
        X509_NAME_add_entry_by_txt(
            subject, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(label.c_str()), -1, -1, 0);
        if (!commonName.empty())
            X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
        X509_set_issuer_name(out.certificate, issuer ? X509_get_subject_name(issuer) : subject);
        X509V3_CTX context;
        X509V3_set_ctx(&context, issuer ? issuer : out.certificate, out.certificate, nullptr, nullptr, 0);
        auto add = [&](int nid, const std::string& value) {
            if (value.empty())
                return;
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
            X509_add_ext(out.certificate, extension, -1);
            X509_EXTENSION_free(extension);
        };
        add(NID_basic_constraints, constraints);
        add(NID_key_usage, usage);
        add(NID_ext_key_usage, extended);
        add(NID_subject_key_identifier, "hash");
        if (issuer)
            add(NID_authority_key_identifier, "keyid:always");
        add(NID_subject_alt_name, names);
        X509_sign(out.certificate, issuer ? issuerKey : out.key, EVP_get_digestbyname(digestName));
        _description += "; " + label + ": " + kKeyNames[keyKind] + ", " + digestName
            + (validity == 1        ? ", expired"
                    : validity == 2 ? ", not yet valid"
                                    : "")
            + " [" + constraints + "] [" + usage + "] [" + extended + "]";
        if (role == Role::Leaf)
            _description += " CN=" + commonName + " SAN=" + names;
        return out;
    }

    static std::string pem(X509* certificate) { return certificatePEM(certificate); }

    std::mt19937 _random;
    std::string _host, _description;
    Made _root;
    X509* _leaf { nullptr };
    EVP_PKEY* _leafKey { nullptr };
    std::vector<X509*> _issuers; // nearest to the leaf first
    std::vector<std::pair<int, Property>> _deviations;
    long _serial { 0 };
};
