/*
 * Judges a server's certificate chain with OpenSSL and reads single facts out of DER certificates.
 * evaluate() fills a store with the system's default CAs and the process-wide anchors, verifies
 * the leaf with the other certificates as untrusted helpers, and then checks the host with
 * SecCertificateNamesHost. The functions that take DER go through parse(), which hands its caller
 * a certificate to free. The anchor list is shared by all threads and is touched only under
 * anchorMutex().
 */
#include "Platform/Net/SecTrust.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <mutex>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <string_view>
#include <strings.h>

namespace {

// d2i_X509 leaves p just past the certificate it read, so trailing bytes show up as p falling
// short of the end: a 900-byte certificate followed by one more byte gives nullptr. The caller
// owns the result.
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
    // Allocated once and never freed, so the list outlives static destruction and threads still
    // running at exit can use it.
    static auto* list = new std::vector<std::string>;
    return *list;
}

} // namespace

int SecTrustSecurityLevel()
{
    // Worked out once, on the first call, so a later change of the system's configuration is not
    // seen. A configured level of 2 stays 2; a level of 0, or a context that cannot be made, gives
    // 1.
    static const int level = [] {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        int configured = context ? SSL_CTX_get_security_level(context) : 0;
        SSL_CTX_free(context);
        ERR_clear_error();
        return std::max(1, configured);
    }();
    return level;
}

namespace {

// One name of a certificate against the host, both without a trailing dot.
bool nameMatches(std::string_view pattern, std::string_view host, bool hostIsAddress)
{
    if (!pattern.empty() && pattern.back() == '.')
        pattern.remove_suffix(1);
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
    };
    // A wildcard takes a whole left-most label, and needs two labels after it: "*.test" would
    // name every host under a top-level domain.
    size_t dot = pattern.find('.');
    // In "*.example.test" the first dot is at 1 and the last at 9, so the wildcard rule below
    // applies. In "*.test" both are at 1, so it is compared literally and matches no ordinary
    // host.
    if (!pattern.starts_with("*.") || pattern.rfind('.') == dot)
        return same(pattern, host);
    if (hostIsAddress)
        return false;
    size_t hostDot = host.find('.');
    return hostDot != std::string_view::npos && hostDot > 0
        && same(pattern.substr(dot), host.substr(hostDot));
}

} // namespace

bool SecCertificateNamesHost(X509* certificate, const std::string& name)
{
    if (!certificate || name.empty())
        return false;
    // An IPv6 literal may come in its URL form: "[::1]" becomes "::1", which inet_pton can read.
    std::string host = name.size() > 2 && name.front() == '[' && name.back() == ']'
        ? name.substr(1, name.size() - 2)
        : name;
    unsigned char address[16];
    size_t addressLength = 0;
    // The binary form is what an address entry holds, so different spellings of one IPv6 address
    // compare equal. A length of 0 marks a host name from here on.
    if (inet_pton(AF_INET, host.c_str(), address) == 1)
        addressLength = 4;
    else if (inet_pton(AF_INET6, host.c_str(), address) == 1)
        addressLength = 16;
    bool named = false, matched = false;
    auto* names
        = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && !matched; ++i) {
        GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, i);
        if (entry->type == GEN_DNS) {
            // Set whether or not the entry matches, so that one DNS or address entry is enough to
            // rule out the common name below.
            named = true;
            std::string_view text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(entry->d.dNSName)),
                size_t(ASN1_STRING_length(entry->d.dNSName)));
            // A name with a NUL inside says one thing to us and another to whoever issued it.
            matched = !addressLength && text.find('\0') == std::string_view::npos
                && nameMatches(text, host, false);
        } else if (entry->type == GEN_IPADD) {
            named = true;
            matched = addressLength && size_t(ASN1_STRING_length(entry->d.iPAddress)) == addressLength
                && std::memcmp(ASN1_STRING_get0_data(entry->d.iPAddress), address, addressLength) == 0;
        }
    }
    GENERAL_NAMES_free(names);
    if (matched || named)
        return matched;
    // No alternative names: the last common name is the most specific one.
    X509_NAME* subject = X509_get_subject_name(certificate);
    int last = -1;
    // The search starts after the position it is given, so feeding each result back walks through
    // all the common names. With names at 2 and 4, last becomes 2, then 4, and the next search
    // returns a negative index and ends the loop.
    for (int at = -1; (at = X509_NAME_get_index_by_NID(subject, NID_commonName, at)) >= 0;)
        last = at;
    if (last < 0)
        return false;
    unsigned char* utf8 = nullptr;
    // A failed conversion gives a negative length and leaves utf8 null; the view is then empty and
    // the length test below rejects it.
    int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last)));
    std::string_view common(reinterpret_cast<const char*>(utf8), length > 0 ? size_t(length) : 0);
    bool commonNamesHost = length > 0 && common.find('\0') == std::string_view::npos
        && nameMatches(common, host, addressLength != 0);
    OPENSSL_free(utf8);
    ERR_clear_error();
    return commonNamesHost;
}

bool SecCertificateIsDER(const Data& der)
{
    X509* certificate = parse(der);
    // A failed parse leaves entries in the thread's error queue, which SSL_get_error consults, so
    // a later TLS call on this thread could take them for its own failure.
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
    // Starting from -1 finds the first common name, whereas SecCertificateNamesHost judges by the
    // last, so the summary need not be the name that was matched.
    int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index >= 0) {
        ASN1_STRING* text = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
        unsigned char* utf8 = nullptr;
        int length = ASN1_STRING_to_UTF8(&utf8, text);
        if (length > 0)
            summary.assign(reinterpret_cast<char*>(utf8), size_t(length));
        OPENSSL_free(utf8);
    }
    // Also reached when a common name exists but is empty or cannot be converted. The loop passes
    // over empty DNS names too.
    if (summary.empty()) {
        auto* names = static_cast<GENERAL_NAMES*>(
            X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
        for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && summary.empty(); ++i) {
            GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
            if (name->type == GEN_DNS)
                summary.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                    size_t(ASN1_STRING_length(name->d.dNSName)));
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
    // Given a null pointer, i2d_X509_PUBKEY allocates the buffer itself, hence the OPENSSL_free
    // below. A length of 0 or less leaves key as nullopt.
    int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &encoded);
    if (length > 0)
        key = Data(encoded, size_t(length));
    OPENSSL_free(encoded);
    X509_free(certificate);
    ERR_clear_error();
    return key;
}

// The text is stored unparsed, so PEM without a certificate is not noticed here and simply adds
// nothing to a store later. Only stores filled after this call get the anchor.
void SecTrust::addTrustedAnchorCertificate(const std::string& pem)
{
    std::lock_guard lock(anchorMutex());
    anchors().push_back(pem);
}

std::vector<std::string> SecTrust::trustedAnchorCertificates()
{
    // Held until the returned copy is made, so a concurrent add cannot move the strings during the
    // copy.
    std::lock_guard lock(anchorMutex());
    return anchors();
}

void SecTrust::addTrustedAnchorsTo(X509_STORE* store)
{
    {
        std::lock_guard lock(anchorMutex());
        for (auto& pem : anchors()) {
            BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
            // One PEM string may hold several certificates. Running out of them is reported as a
            // failed read, which ends the loop and queues an error that is cleared at the end.
            while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
                // The store takes a reference of its own, so the one from the read is released
                // right after.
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

// Success is kSecTrustResultUnspecified; kSecTrustResultProceed is never returned. An empty chain
// is invalid, an unreadable leaf is a fatal failure, and a chain or host that does not pass is a
// recoverable one.
SecTrustResultType SecTrust::evaluate() const
{
    if (_chain.empty())
        return kSecTrustResultInvalid;
    X509_STORE* store = X509_STORE_new();
    X509_STORE_set_default_paths(store);
    addTrustedAnchorsTo(store);
    X509* leaf = parse(_chain.front());
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    // A certificate that does not parse is left out rather than failing the evaluation, since the
    // path may be completed without it.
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
        X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(context), SecTrustSecurityLevel());
        // X509_verify_cert can also return a negative value on an internal error, so only 1 counts
        // as verified. The host is looked at only once the chain has passed.
        if (X509_verify_cert(context) == 1 && (_host.empty() || SecCertificateNamesHost(leaf, _host)))
            result = kSecTrustResultUnspecified;
        // The context only borrows the store, the leaf and the untrusted stack, so it goes first
        // and each of them is released separately.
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
