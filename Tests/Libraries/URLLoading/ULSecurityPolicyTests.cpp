/*
 * Checks which server certificates a security policy accepts, first on trust objects built in
 * memory and then through TLS handshakes with loopback servers. One authority, made on first use
 * and kept until the process exits, supplies the certificates, and a helper turns a pinning mode,
 * pins and three switches into a policy. Tables pair such policies with the expected verdict, so a
 * changed rule shows up as a named row. The host overrides and the default pin directory are set
 * through static calls and outlive a test, so tests that change them set them again before ending.
 * Session tests also wait for invalidation, because their blocks refer to local variables.
 */
#include "URLLoadingTestSupport.h"

#include "Libraries/URLLoading/ULHTTPRequestOperationManager.h"
#include "Libraries/URLLoading/ULHTTPSessionManager.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/Net/NSURLSession.h"
#include "Tests/Support/TestCertificates.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <openssl/pem.h>

namespace {

// Given a null pointer, i2d_X509 allocates the buffer itself and returns its length. That buffer
// goes back to OpenSSL before the return, so the Data must hold its own copy of the bytes.
Data der(X509* certificate)
{
    unsigned char* bytes = nullptr;
    int length = i2d_X509(certificate, &bytes);
    Data out(bytes, size_t(length));
    OPENSSL_free(bytes);
    return out;
}

// The test CA, trusted as an anchor, and a renewed leaf: the same key, a new certificate.
struct Authority {
    TestCertificates ca;
    // Only the certificate changes, so a server can present it with the unchanged leaf key file.
    X509* renewed { nullptr };
    std::string renewedChainPath;

    Authority()
    {
        // Chains under this root verify only once it is an anchor. Doing it in the constructor
        // means it has happened before any test here can get hold of a certificate.
        SecTrust::addTrustedAnchorCertificate(ca.rootPEM);
        renewed = X509_dup(ca.leaf.certificate);
        // A new serial number and start date make the encoded bytes differ from the old leaf,
        // which is what a certificate pin compares. The start lies 60 seconds in the past so that
        // the certificate is already valid.
        ASN1_INTEGER_set(X509_get_serialNumber(renewed), 9999);
        X509_gmtime_adj(X509_getm_notBefore(renewed), -60);
        // Signing must come last: the signature covers the serial number and the dates, and a
        // later edit would invalidate it.
        X509_sign(renewed, ca.intermediate.key, EVP_sha256());
        renewedChainPath = (std::filesystem::path(ca.rootPath).parent_path() / "renewed.pem").string();
        // The leaf goes first and its issuer second, the order in which a TLS server's chain file
        // is read.
        BIO* bio = BIO_new_file(renewedChainPath.c_str(), "w");
        PEM_write_bio_X509(bio, renewed);
        PEM_write_bio_X509(bio, ca.intermediate.certificate);
        BIO_free(bio);
    }
    Data leaf() const { return der(ca.leaf.certificate); }
    Data intermediate() const { return der(ca.intermediate.certificate); }
    Data root() const { return der(ca.root.certificate); }
};

// The object is created on the first call and is not deleted, so its certificate pointers stay
// usable in every test and in the exit handler. Only the files on disk are removed at exit.
Authority& authority()
{
    static auto* made = [] {
        auto* a = new Authority;
        // std::atexit takes a plain function pointer, so the lambda can capture nothing and
        // reaches the object through authority() again. By the time it runs the static is
        // initialised, and the call just returns it.
        std::atexit([] { authority().ca.removeFiles(); });
        return a;
    }();
    return *made;
}

// Starts from the default policy and overwrites all five settings, so a row in a table states its
// whole configuration and doesn't depend on the defaults. Rows that test the defaults themselves
// call defaultPolicy() directly.
std::shared_ptr<ULSecurityPolicy> policy(ULSSLPinningMode mode, std::vector<Data> pins, bool chain, bool domain, bool invalid = false)
{
    auto p = ULSecurityPolicy::defaultPolicy();
    p->setSSLPinningMode(mode);
    p->setPinnedCertificates(std::move(pins));
    p->setValidatesCertificateChain(chain);
    p->setValidatesDomainName(domain);
    p->setAllowInvalidCertificates(invalid);
    return p;
}

TEST(ULSecurityPolicy, EvaluatesChainsPinsAndDomains)
{
    auto& a = authority();
    // Certificates are listed leaf first, each followed by its issuer. The second argument is the
    // host the platform check uses; the domain the policy checks is passed separately at
    // evaluation.
    SecTrust valid({ a.leaf(), a.intermediate() }, "127.0.0.1");
    // The same chain with the root sent along. When the chain is validated against pins the root
    // then counts too, so pinning the leaf and the intermediate is no longer enough.
    SecTrust three({ a.leaf(), a.intermediate(), a.root() }, "127.0.0.1");
    SecTrust wrongHost({ der(a.ca.wrongHost.certificate), a.intermediate() }, "127.0.0.1");
    SecTrust selfSigned({ der(a.ca.selfSigned.certificate) }, "127.0.0.1");
    SecTrust renewed({ der(a.renewed), a.intermediate() }, "127.0.0.1");
    SecTrust clientOnly({ der(a.ca.clientOnly.certificate), a.intermediate() }, "127.0.0.1");
    SecTrust underEmailCA({ der(a.ca.underEmailCA.certificate), der(a.ca.emailCA.certificate) }, "127.0.0.1");
    SecTrust underLeaf({ der(a.ca.underLeaf.certificate), a.leaf(), a.intermediate() }, "127.0.0.1");
    struct Case {
        const char* name;
        // A reference to one of the trust objects above, which therefore have to outlive the
        // table.
        const SecTrust& trust;
        std::shared_ptr<ULSecurityPolicy> policy;
        // Independent of the host inside the trust: the "LOCALHOST" row passes although its trust
        // was made for 127.0.0.1.
        std::optional<std::string> domain;
        bool accepted;
    };
    // Neighbouring rows mostly differ in one setting. With the leaf as the only pin, a validated
    // chain is refused because the intermediate is unpinned; switching chain validation off, or
    // pinning the intermediate as well, makes it accepted. The renewed leaf is refused by a
    // certificate pin of the old one and accepted by a key pin, as both carry the same key.
    const Case cases[] = {
        { "valid, no pinning", valid, policy(ULSSLPinningModeNone, {}, true, false), "127.0.0.1", true },
        { "wrong host refused by the platform even without domain validation", wrongHost, ULSecurityPolicy::defaultPolicy(), "127.0.0.1", false },
        { "wrong host, invalid allowed", wrongHost, policy(ULSSLPinningModeNone, {}, true, true, true), "127.0.0.1", true },
        { "self-signed refused", selfSigned, policy(ULSSLPinningModeNone, {}, true, false), "127.0.0.1", false },
        { "self-signed, invalid allowed", selfSigned, policy(ULSSLPinningModeNone, {}, true, false, true), "127.0.0.1", true },
        { "a leaf for client authentication only", clientOnly, policy(ULSSLPinningModeNone, {}, true, false), "127.0.0.1", false },
        { "a leaf under a sub-CA limited to e-mail", underEmailCA, policy(ULSSLPinningModeNone, {}, true, false), "127.0.0.1", false },
        { "a leaf issued by a leaf", underLeaf, policy(ULSSLPinningModeNone, {}, true, false), "127.0.0.1", false },
        { "three-certificate chain", three, policy(ULSSLPinningModeNone, {}, true, false), "127.0.0.1", true },
        { "certificate pin, leaf only pinned, chain validated", valid, policy(ULSSLPinningModeCertificate, { a.leaf() }, true, false), "127.0.0.1", false },
        { "certificate pin, leaf only pinned, chain not validated", valid, policy(ULSSLPinningModeCertificate, { a.leaf() }, false, false), "127.0.0.1", true },
        { "certificate pin, whole chain pinned", valid, policy(ULSSLPinningModeCertificate, { a.leaf(), a.intermediate() }, true, false), "127.0.0.1", true },
        { "certificate pin, three with two pinned", three, policy(ULSSLPinningModeCertificate, { a.leaf(), a.intermediate() }, true, false), "127.0.0.1", false },
        { "certificate pin of the old leaf against the renewed one", renewed, policy(ULSSLPinningModeCertificate, { a.leaf() }, false, false), "127.0.0.1", false },
        { "key pin survives the renewed leaf", renewed, policy(ULSSLPinningModePublicKey, { a.leaf() }, false, false), "127.0.0.1", true },
        { "key pin, chain validated, intermediate not pinned", valid, policy(ULSSLPinningModePublicKey, { a.leaf() }, true, false), "127.0.0.1", false },
        { "key pin of another key", valid, policy(ULSSLPinningModePublicKey, { a.root() }, false, false), "127.0.0.1", false },
        { "key pin, self-signed, invalid allowed", selfSigned, policy(ULSSLPinningModePublicKey, { der(a.ca.selfSigned.certificate) }, true, false, true), "127.0.0.1", true },
        { "domain validation against the leaf's name", valid, policy(ULSSLPinningModeNone, {}, true, true), "LOCALHOST", true },
        { "domain validation, another name", valid, policy(ULSSLPinningModeNone, {}, true, true), "127.0.0.1", false },
        { "no pinned certificates", valid, policy(ULSSLPinningModeCertificate, {}, false, false), "127.0.0.1", false },
    };
    for (auto& c : cases)
        EXPECT_EQ(c.policy->evaluateServerTrust(c.trust, c.domain), c.accepted) << c.name;
    // An empty chain is refused even where a pin is set. This call also leaves the domain out.
    EXPECT_FALSE(policy(ULSSLPinningModeCertificate, { a.leaf() }, true, false)->evaluateServerTrust(SecTrust({}, "127.0.0.1")));
}

// A star stands for exactly one label: "*.example.com" has three labels, so "example.com" with two
// and "a.api.example.com" with four both fail. The star may be on the side of the domain or of the
// subject, and letter case doesn't matter.
TEST(ULSecurityPolicy, WildcardLabelsOnEitherSide)
{
    struct Case {
        const char* domain;
        const char* subject;
        bool match;
    };
    const Case cases[] = {
        { "api.example.com", "*.example.com", true },
        { "API.Example.com", "*.EXAMPLE.com", true },
        { "example.com", "*.example.com", false },
        { "a.api.example.com", "*.example.com", false },
        { "*.example.com", "www.example.com", true },
        { "www.example.org", "*.example.com", false },
        { "localhost", "localhost", true },
    };
    for (auto& c : cases)
        EXPECT_EQ(ULDomainMatchesSubject(c.domain, c.subject), c.match) << c.domain << " / " << c.subject;
}

// A wildcard leaf over a real handshake: the test host override sends "*.loopback.test" names to
// the loopback server, whose leaf names "*.loopback.test".
TEST(ULSecurityPolicy, AWildcardLeafIsCheckedOverARealHandshake)
{
    auto& a = authority();
    TestHTTPServer server(a.ca.wildcardChainPath, a.ca.wildcardKeyPath);
    // Set before a manager connects, since the connection has to find the loopback server under a
    // name that isn't its address.
    NSURLSession::setHostOverride("*.loopback.test", "127.0.0.1");
    struct Case {
        const char* host;
        std::shared_ptr<ULSecurityPolicy> policy;
        bool accepted;
    };
    // The last two rows differ only in domain validation. With invalid certificates allowed, the
    // platform's refusal of the extra label no longer counts, so the policy's own label match
    // decides: refused with it, accepted without it.
    const Case cases[] = {
        { "api.loopback.test", ULSecurityPolicy::defaultPolicy(), true },
        { "api.loopback.test", policy(ULSSLPinningModeNone, {}, true, true), true },
        { "api.loopback.test", policy(ULSSLPinningModePublicKey, { der(a.ca.wildcard.certificate) }, false, true), true },
        // One label too many: the platform's host check refuses, and so does the label match.
        { "a.b.loopback.test", ULSecurityPolicy::defaultPolicy(), false },
        { "a.b.loopback.test", policy(ULSSLPinningModePublicKey, { der(a.ca.wildcard.certificate) }, false, true, true), false },
        { "a.b.loopback.test", policy(ULSSLPinningModePublicKey, { der(a.ca.wildcard.certificate) }, false, false, true), true },
    };
    for (auto& c : cases) {
        // The row's host goes into the URL, so that the handshake is checked against that name. A
        // manager of its own keeps each row apart from connections made under the previous row's
        // policy.
        auto manager = ULHTTPSessionManager::makeWithBaseURL(server.url("/", c.host));
        manager->setSecurityPolicy(c.policy);
        bool done = false, succeeded = false;
        // Both callbacks set done, so a refused handshake ends the wait at once instead of running
        // into its time limit.
        manager->GET("json", Value(), [&](const auto&, const ULResponseObject&) { done = succeeded = true; }, [&](const auto&, const Error&) { done = true; });
        EXPECT_TRUE(waitFor([&] { return done; }));
        EXPECT_EQ(succeeded, c.accepted) << c.host;
        std::atomic<bool> invalid { false };
        manager->setSessionDidBecomeInvalidBlock([&](NSURLSession&, const std::optional<Error>&) { invalid = true; });
        manager->invalidateSessionCancelingTasks(true);
        // The block writes to a local variable by reference, so the loop body mustn't end before
        // the block has run.
        EXPECT_TRUE(waitFor([&] { return invalid.load(); }));
    }
    // The override belongs to the whole process and would otherwise redirect names in later tests.
    NSURLSession::removeHostOverrides();
}

TEST(ULSecurityPolicy, DefaultPinsAreTheBundlesCerFiles)
{
    auto& a = authority();
    std::string directory = std::filesystem::path(a.ca.rootPath).parent_path() / "pins";
    std::filesystem::create_directories(directory);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it.
    auto write = [&](const std::string& name, const Data& data) {
        std::ofstream(directory + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(data.bytes()), std::streamsize(data.length()));
    };
    // Written in the opposite order to their names. The list expected below has the leaf first, so
    // the pins come in file name order and not in the order of writing.
    write("b-intermediate.cer", a.intermediate());
    write("a-leaf.cer", a.leaf());
    // Only files ending in .cer may become pins; this one would show up as a third entry.
    write("notes.txt", Data::fromString("not a certificate"));
    // The bundle's pins were read already (as by any earlier test in this process): a new
    // directory is read at its next use all the same.
    ULSecurityPolicy::policyWithPinningMode(ULSSLPinningModeCertificate);
    ULSecurityPolicy::setDefaultPinnedCertificatesDirectory(directory);
    // The pins are read here, while the directory still exists. The checks run after its removal,
    // so the policy has to keep the data itself.
    auto pinned = ULSecurityPolicy::policyWithPinningMode(ULSSLPinningModeCertificate);
    ULSecurityPolicy::setDefaultPinnedCertificatesDirectory("");
    // Cleanup comes before the ASSERT, which leaves the test on failure and would skip it.
    std::filesystem::remove_all(directory);
    ASSERT_TRUE(pinned->pinnedCertificates());
    EXPECT_EQ(*pinned->pinnedCertificates(), (std::vector<Data> { a.leaf(), a.intermediate() }));
    EXPECT_EQ(pinned->pinnedPublicKeys()->size(), 2u);
    EXPECT_TRUE(pinned->validatesDomainName());
}

// Real handshakes: the policy decides inside the TLS verification, before a request byte leaves.
TEST(ULSecurityPolicy, OperationsAndTasksAreRefusedOrAcceptedByThePolicy)
{
    auto& a = authority();
    TestHTTPServer good(a.ca.leafChainPath, a.ca.leafKeyPath);
    TestHTTPServer wrong(a.ca.wrongHostChainPath, a.ca.wrongHostKeyPath);
    // The old leaf's key file fits the renewed certificate because the renewal kept the key.
    TestHTTPServer renewed(a.renewedChainPath, a.ca.leafKeyPath);

    // Sends one GET through a new manager and returns whether it ended without an error. A request
    // that doesn't finish is reported by the EXPECT inside, not by the returned value.
    auto run = [](const std::string& url, std::shared_ptr<ULSecurityPolicy> policy) {
        auto manager = ULHTTPRequestOperationManager::manager();
        manager->setSecurityPolicy(std::move(policy));
        std::optional<Error> error;
        bool done = false;
        manager->GET(url, Value(), [&](const auto&, const ULResponseObject&) { done = true; },
            [&](const auto&, const Error& e) {
                error = e;
                done = true;
            });
        EXPECT_TRUE(waitFor([&] { return done; }));
        return !error;
    };
    EXPECT_TRUE(run(good.url("/json"), ULSecurityPolicy::defaultPolicy()));
    EXPECT_FALSE(run(wrong.url("/json"), ULSecurityPolicy::defaultPolicy()));
    EXPECT_TRUE(run(wrong.url("/json"), policy(ULSSLPinningModeNone, {}, true, false, true)));
    EXPECT_TRUE(run(renewed.url("/json"), policy(ULSSLPinningModePublicKey, { a.leaf() }, false, false)));
    EXPECT_FALSE(run(renewed.url("/json"), policy(ULSSLPinningModeCertificate, { a.leaf() }, false, false)));
    // A chain of the trusted root whose leaf or issuer may not serve a TLS server.
    for (auto [chain, key] : { std::pair { a.ca.clientOnlyChainPath, a.ca.clientOnlyKeyPath },
             { a.ca.underEmailCAChainPath, a.ca.underEmailCAKeyPath } }) {
        TestHTTPServer unsuitable(chain, key);
        EXPECT_FALSE(run(unsuitable.url("/json"), ULSecurityPolicy::defaultPolicy())) << chain;
    }
    // Two requests went to this server so far, one refused and one accepted. A count of 1 shows
    // that the refused one ended before any HTTP was sent.
    EXPECT_EQ(wrong.requestCount(), 1);
    // The policy decides whatever the scheme's case.
    auto upper = [](std::string url) { return "HTTPS" + url.substr(5); };
    EXPECT_TRUE(run(upper(wrong.url("/json")), policy(ULSSLPinningModeNone, {}, true, false, true)));
    EXPECT_TRUE(
        run(upper(renewed.url("/json")), policy(ULSSLPinningModePublicKey, { a.leaf() }, false, false)));
    EXPECT_EQ(wrong.requestCount(), 2);

    // A strict policy after a lax one on the same host is asked again: no resumed session and
    // no kept connection carries the earlier decision.
    auto manager = ULHTTPSessionManager::makeWithBaseURL(good.url("/"));
    std::atomic<int> challenges { 0 };
    // The block looks up the manager's policy at every challenge, so a policy set between two
    // requests applies to the next one. It captures the manager by reference and so doesn't keep
    // it alive.
    manager->setTaskDidReceiveAuthenticationChallengeBlock(
        [&](NSURLSession&, NSURLSessionTask&, const NSURLAuthenticationChallenge& challenge, std::optional<NSURLCredential>& credential) {
            ++challenges;
            bool accepted = manager->securityPolicy()->evaluateServerTrust(*challenge.protectionSpace.serverTrust, challenge.protectionSpace.host);
            if (accepted)
                credential = NSURLCredential::credentialForTrust(*challenge.protectionSpace.serverTrust);
            return accepted ? NSURLSessionAuthChallengeUseCredential : NSURLSessionAuthChallengeCancelAuthenticationChallenge;
        });
    // The server must offer to keep the connection, or a second request would need a new handshake
    // anyway and the check would prove nothing.
    good.setKeepsConnections(true);
    auto get = [&] {
        std::optional<Error> error;
        bool done = false;
        manager->GET("json", Value(), [&](const auto&, const ULResponseObject&) { done = true; },
            [&](const auto&, const Error& e) {
                error = e;
                done = true;
            });
        EXPECT_TRUE(waitFor([&] { return done; }));
        return !error;
    };
    EXPECT_TRUE(get());
    manager->setSecurityPolicy(policy(ULSSLPinningModeCertificate, { a.root() }, true, false));
    EXPECT_FALSE(get());
    // One challenge for each get(): the second request was judged anew by the strict policy, whose
    // only pin is the root.
    EXPECT_EQ(challenges, 2);
    good.setKeepsConnections(false);
    std::atomic<bool> invalid { false };
    manager->setSessionDidBecomeInvalidBlock([&](NSURLSession&, const std::optional<Error>&) { invalid = true; });
    manager->invalidateSessionCancelingTasks(true);
    EXPECT_TRUE(waitFor([&] { return invalid.load(); }));
}

// A delegate that decides trust but not redirects still decides the chain of an https place an
// http URL redirects to: libcurl must not follow there on its own verification.
TEST(ULSecurityPolicy, ARedirectFromHttpToHttpsAsksTheTrustingDelegate)
{
    auto& a = authority();
    TestHTTPServer secure(a.ca.leafChainPath, a.ca.leafKeyPath);
    TestHTTPServer plain;
    // The target is copied into the handler, which runs long after this statement.
    plain.server().Get("/up", [target = secure.url("/json")](const httplib::Request&, httplib::Response& r) { r.set_redirect(target, 302); });
    struct Refusing final : NSURLSessionTaskDelegate {
        std::atomic<int> asked { 0 };
        std::atomic<bool> done { false };
        std::optional<Error> error;
        // Claims the trust decision for the delegate; redirects are left to the platform.
        bool URLSessionHandlesServerTrustChallenges() const override { return true; }
        void URLSessionTaskDidReceiveChallenge(NSURLSession&, NSURLSessionTask&, const NSURLAuthenticationChallenge&, ChallengeCompletion completion) override
        {
            ++asked;
            completion(NSURLSessionAuthChallengeCancelAuthenticationChallenge, std::nullopt);
        }
        void URLSessionTaskDidCompleteWithError(NSURLSession&, NSURLSessionTask&, const std::optional<Error>& e) override
        {
            // The error is stored before the atomic flag is set, so the test may read it once it
            // has seen done.
            error = e;
            done = true;
        }
    };
    auto delegate = std::make_shared<Refusing>();
    auto session = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::defaultSessionConfiguration(), delegate);
    session->dataTaskWithRequest(NSURLRequest(plain.url("/up")))->resume();
    ASSERT_TRUE(waitFor([&] { return delegate->done.load(); }));
    EXPECT_EQ(delegate->asked, 1);
    EXPECT_TRUE(delegate->error);
    // Being asked once and refusing has to end the task before the https server gets a request.
    EXPECT_EQ(secure.requestCount(), 0);
    session->finishTasksAndInvalidate();
}

TEST(ULSecurityPolicy, ChallengeDispositions)
{
    auto& a = authority();
    TestHTTPServer good(a.ca.leafChainPath, a.ca.leafKeyPath);
    struct Case {
        NSURLSessionAuthChallengeDisposition disposition;
        bool withCredential;
        bool succeeds;
    };
    // Using a credential works only if one is supplied, as the first two rows show. Default
    // handling succeeds because the platform trusts this chain by itself, while cancelling and
    // rejecting both fail the request.
    const Case cases[] = {
        { NSURLSessionAuthChallengeUseCredential, true, true },
        { NSURLSessionAuthChallengeUseCredential, false, false },
        { NSURLSessionAuthChallengePerformDefaultHandling, false, true },
        { NSURLSessionAuthChallengeCancelAuthenticationChallenge, false, false },
        { NSURLSessionAuthChallengeRejectProtectionSpace, false, false },
    };
    for (auto& c : cases) {
        auto manager = ULHTTPSessionManager::makeWithBaseURL(good.url("/"));
        manager->setTaskDidReceiveAuthenticationChallengeBlock(
            [&](NSURLSession&, NSURLSessionTask&, const NSURLAuthenticationChallenge& challenge, std::optional<NSURLCredential>& credential) {
                // The credential is an output parameter; left empty, the disposition is returned
                // without one.
                if (c.withCredential)
                    credential = NSURLCredential::credentialForTrust(*challenge.protectionSpace.serverTrust);
                return c.disposition;
            });
        bool done = false, succeeded = false;
        manager->GET("json", Value(), [&](const auto&, const ULResponseObject&) { done = succeeded = true; }, [&](const auto&, const Error&) { done = true; });
        EXPECT_TRUE(waitFor([&] { return done; }));
        EXPECT_EQ(succeeded, c.succeeds) << c.disposition;
        std::atomic<bool> invalid { false };
        manager->setSessionDidBecomeInvalidBlock([&](NSURLSession&, const std::optional<Error>&) { invalid = true; });
        manager->invalidateSessionCancelingTasks(true);
        EXPECT_TRUE(waitFor([&] { return invalid.load(); }));
    }
}

} // namespace
