/*
 * Runs HRHTTPRequest against servers on the loopback address to check how it handles TLS and
 * proxies. SecureServer answers https with a chosen certificate chain, certificates() makes the
 * authority whose root the client side trusts, and fetch() runs one synchronous request and hands
 * it back finished. The proxy tests put a ScriptedServer between client and origin, then read its
 * recorded requests or its connection count to prove which way the traffic went. The trusted root
 * and the localhost override are registered through static calls, so certificates() must run
 * before a test that relies on either.
 */
#include "HTTPRequestTestSupport.h"

#include "Platform/Foundation/Digest.h"
#include "Platform/Net/SecIdentity.h"
#include "Tools/DevServer/ListenBacklog.h"
#include "Tests/Support/ProxyServers.h"
#include "Tests/Support/TestCertificates.h"

#include <httplib.h>

namespace {

// An https server on 127.0.0.1 with the given chain; "/" answers "secure".
class SecureServer {
public:
    // All three arguments are file paths. With a null clientCA clients are not asked for a
    // certificate; with a path, httplib demands one and refuses a connection that brings none.
    SecureServer(const std::string& chain, const std::string& key, const char* clientCA = nullptr)
        : _server(chain.c_str(), key.c_str(), clientCA)
    {
        _server.Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("secure", "application/octet-stream");
        });
        // The client's port names the connection a request came on.
        _server.Get("/peer", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(std::to_string(request.remote_port), "text/plain");
        });
        // Up to 100 requests may share one connection, so the server's own count does not end a
        // connection that a test expects to see reused.
        _server.set_keep_alive_max_count(100);
        // The system picks a free port. Binding has to come before listen_after_bind(), and _port
        // is set before the thread starts, so no lock is needed to read it.
        _port = _server.bind_to_any_port("127.0.0.1");
        widenListenBacklog(_server);
        _thread = std::thread([this] { _server.listen_after_bind(); });
        // The constructor returns only once the server accepts. httplib's stop() does nothing on a
        // server that is not running yet, so a destructor that ran too early would wait in join()
        // for good.
        while (!_server.is_running())
            std::this_thread::yield();
    }
    // stop() makes listen_after_bind() return, and the join must follow before the members go: the
    // thread uses _server, and destroying a joinable std::thread ends the program.
    ~SecureServer()
    {
        _server.stop();
        _thread.join();
    }
    std::string url(const std::string& host = "127.0.0.1") const
    {
        // The result ends in a slash, so a caller reaches the other route by appending "peer".
        return "https://" + host + ":" + std::to_string(_port) + "/";
    }
    int port() const { return _port; }

private:
    httplib::SSLServer _server;
    int _port { 0 };
    std::thread _thread;
};

TestCertificates& certificates()
{
    // Made on first use, once per process. The object is on the heap and is not deleted, so it is
    // still usable when the exit handler runs.
    static auto* ca = [] {
        auto* made = new TestCertificates;
        CFHTTPReadStream::addTrustedAnchorCertificate(made->rootPEM);
        CFHTTPReadStream::setHostOverride("localhost", "127.0.0.1");
        // Calling certificates() again from the handler is sound because the handler runs at exit,
        // long after this initialisation has finished.
        std::atexit([] { certificates().removeFiles(); });
        return made;
    }();
    return *ca;
}

// The request comes back finished, whether answered or failed, so callers look at error() before
// they trust the response. The five second limit keeps a stuck handshake from holding up the run.
std::shared_ptr<HRHTTPRequest> fetch(
    const std::string& url, bool validate = true, std::shared_ptr<SecIdentity> identity = nullptr)
{
    auto request = HRHTTPRequest::requestWithURL(makeURL(url));
    request->setValidatesSecureCertificate(validate);
    request->setClientCertificateIdentity(identity);
    request->setTimeOutSeconds(5);
    request->startSynchronous();
    return request;
}

// The request's own error says only that the connection failed. The code that tells one
// certificate problem from another sits in the underlying error; 0 means there was no error.
long sslCode(const std::shared_ptr<HRHTTPRequest>& request)
{
    if (!request->error())
        return 0;
    return request->error()->userInfo[NSUnderlyingErrorKey]["code"].intValue();
}

TEST(HRSecure, TheTestCATrustsItsLeafByNameAndAddress)
{
    auto& ca = certificates();
    SecureServer server(ca.leafChainPath, ca.leafKeyPath);
    for (auto host : { "127.0.0.1", "localhost" }) {
        auto request = fetch(server.url(host));
        // The streamed text is evaluated only when the assertion fails, so description() is not
        // called through a null error on success.
        ASSERT_EQ(request->error(), nullptr) << host << " " << request->error()->description();
        EXPECT_EQ(request->responseString(), "secure");
    }
}

TEST(HRSecure, CertificateFailuresCarryTheSSLTextAndTheirCodes)
{
    auto& ca = certificates();
    struct Case {
        std::string chain, key;
        long code;
    } cases[] = {
        { ca.wrongHostChainPath, ca.wrongHostKeyPath, errSSLXCertChainInvalid },
        { ca.expiredChainPath, ca.expiredKeyPath, errSSLCertExpired },
        { ca.notYetValidChainPath, ca.notYetValidKeyPath, errSSLCertNotYetValid },
        { ca.selfSignedPath, ca.selfSignedKeyPath, errSSLUnknownRootCert },
    };
    // All four certificates give the same outer code and text, so only sslCode() tells the cases
    // apart.
    for (auto& c : cases) {
        SecureServer server(c.chain, c.key);
        auto request = fetch(server.url());
        ASSERT_NE(request->error(), nullptr) << c.code;
        EXPECT_EQ(request->error()->code, HRConnectionFailureErrorType);
        EXPECT_EQ(request->error()->localizedDescription(),
            "A connection failure occurred: SSL problem (Possible causes may include a "
            "bad/expired/self-signed certificate, clock set to wrong date)");
        EXPECT_EQ(sslCode(request), c.code);
        // The same server answers once validation is off, which shows that the certificate alone
        // caused the failure above.
        auto unchecked = fetch(server.url(), /*validate*/ false);
        EXPECT_EQ(unchecked->error(), nullptr) << c.code;
        EXPECT_EQ(unchecked->responseString(), "secure");
    }
}

TEST(HRSecure, AnotherTrustedTestAuthorityLeavesEachChainToItsOwnRoot)
{
    // Test programs each make their own authority; one process may trust several at once.
    auto& ca = certificates();
    TestCertificates other;
    CFHTTPReadStream::addTrustedAnchorCertificate(other.rootPEM);
    // The first authority is tried again after the second was added, so this also shows that a new
    // anchor joins the earlier ones and does not replace them.
    for (auto* authority : { &ca, &other }) {
        SecureServer server(authority->leafChainPath, authority->leafKeyPath);
        auto request = fetch(server.url());
        ASSERT_EQ(request->error(), nullptr) << request->error()->description();
        EXPECT_EQ(request->responseString(), "secure");
    }
}

TEST(HRSecure, AClientCertificateFromPKCS12)
{
    auto& ca = certificates();
    SecureServer server(ca.leafChainPath, ca.leafKeyPath, ca.clientCAPath.c_str());
    auto without = fetch(server.url());
    // Only the presence of an error is checked: under TLS 1.3 a server can refuse the client
    // certificate after the client has already finished its side of the handshake.
    EXPECT_NE(without->error(), nullptr);
    auto identity = SecIdentity::importPKCS12(Data(ca.clientPKCS12.data(), ca.clientPKCS12.size()), "client");
    ASSERT_TRUE(identity.ok());
    EXPECT_FALSE(
        SecIdentity::importPKCS12(Data(ca.clientPKCS12.data(), ca.clientPKCS12.size()), "wrong").ok());
    auto with = fetch(server.url(), true, *identity);
    ASSERT_EQ(with->error(), nullptr) << with->error()->description();
    EXPECT_EQ(with->responseString(), "secure");
}

// A kept TLS connection carries the trust decision and the client identity of the request that
// opened it: a request asking for other settings opens its own connection and decides anew.
TEST(HRSecure, AKeptConnectionServesOnlyTheSameTLSSettings)
{
    auto& ca = certificates();
    auto identity = SecIdentity::importPKCS12(Data(ca.clientPKCS12.data(), ca.clientPKCS12.size()), "client");
    ASSERT_TRUE(identity.ok());
    struct Settings {
        bool validate;
        bool identity;
    };
    enum class Server { Trusted, Untrusted, TrustedAsksClient, UntrustedAsksClient };
    struct Case {
        const char* name;
        Server server;
        Settings first, second;
        long secondCode; // 0: answered; -1: refused by the server
        // Looked at only when secondCode is 0, since a refused second request has no answer to
        // compare.
        bool sameConnection;
    } cases[] = {
        { "unchecked, then checked", Server::Untrusted, { false, false }, { true, false },
            errSSLUnknownRootCert, false },
        { "checked, then unchecked", Server::Trusted, { true, false }, { false, false }, 0, false },
        { "identity, then none", Server::TrustedAsksClient, { true, true }, { true, false }, -1, false },
        { "none, then identity", Server::Trusted, { true, false }, { true, true }, 0, false },
        { "unchecked identity, then checked", Server::UntrustedAsksClient, { false, true }, { true, true },
            errSSLUnknownRootCert, false },
        { "checked identity twice", Server::TrustedAsksClient, { true, true }, { true, true }, 0, true },
        { "unchecked twice", Server::Untrusted, { false, false }, { false, false }, 0, true },
    };
    for (auto& c : cases) {
        // In "unchecked, then checked" the server is Untrusted, so it shows the self-signed
        // certificate and asks for none. The first request skips validation and is answered; the
        // second validates and must end in errSSLUnknownRootCert. Had it reused the first
        // connection, it would have been answered and reached ADD_FAILURE.
        bool trusted = c.server == Server::Trusted || c.server == Server::TrustedAsksClient;
        bool asks = c.server == Server::TrustedAsksClient || c.server == Server::UntrustedAsksClient;
        SecureServer server(trusted ? ca.leafChainPath : ca.selfSignedPath,
            trusted ? ca.leafKeyPath : ca.selfSignedKeyPath, asks ? ca.clientCAPath.c_str() : nullptr);
        auto first = fetch(server.url() + "peer", c.first.validate, c.first.identity ? *identity : nullptr);
        auto second
            = fetch(server.url() + "peer", c.second.validate, c.second.identity ? *identity : nullptr);
        // The kept sockets close now, so that the server's keep-alive wait ends with them.
        for (auto& record : HRHTTPRequest::connectionPool())
            if (record.stream && !record.request)
                record.stream->close();
        EXPECT_EQ(first->error(), nullptr) << c.name << ": " << first->error()->description();
        if (c.secondCode == 0) {
            EXPECT_EQ(second->error(), nullptr) << c.name << ": " << second->error()->description();
            // Both bodies hold the client port the server saw. While the first socket stays open a
            // second connection needs another port, so equal bodies mean one connection;
            // connectionID() must agree from the client's side.
            EXPECT_EQ(second->responseString() == first->responseString(), c.sameConnection) << c.name;
            EXPECT_EQ(second->connectionID() == first->connectionID(), c.sameConnection) << c.name;
        } else if (second->error()) {
            EXPECT_EQ(second->error()->code, HRConnectionFailureErrorType) << c.name;
            // For -1 the server did the refusing, so no certificate code is expected, just the
            // connection failure.
            if (c.secondCode != -1) {
                EXPECT_EQ(sslCode(second), c.secondCode) << c.name;
            }
        } else {
            ADD_FAILURE() << c.name << ": answered over the first request's connection";
        }
    }
}

TEST(HRProxies, AForwardProxySeesAbsoluteFormAndItsCredentials)
{
    ScriptedServer proxy(replyingWith(200, "via proxy"));
    // Names under .invalid do not resolve, so an answer can have come only through the proxy.
    auto request = HRHTTPRequest::requestWithURL(makeURL("http://origin.invalid:8080/path?q=1"));
    request->setProxyHost("127.0.0.1");
    request->setProxyPort(proxy.port());
    request->addRequestHeader("Proxy-Authorization", "Basic cHJveHk6cGFzcw==");
    request->startSynchronous();
    ASSERT_EQ(request->error(), nullptr);
    EXPECT_EQ(request->responseString(), "via proxy");
    auto recorded = proxy.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].target, "http://origin.invalid:8080/path?q=1");
    EXPECT_EQ(recorded[0].header("Proxy-Authorization"), "Basic cHJveHk6cGFzcw==");
}

TEST(HRProxies, HttpsThroughATunnelAnswersItsProxyChallenge)
{
    auto& ca = certificates();
    SecureServer origin(ca.leafChainPath, ca.leafKeyPath);
    std::string expected = "Basic " + base64EncodedString(Data::fromString("proxyuser:proxypass"));
    ScriptedServer proxy(ProxyServers::tunnel(expected));
    auto request = HRHTTPRequest::requestWithURL(makeURL(origin.url("localhost")));
    request->setProxyHost("127.0.0.1");
    request->setProxyPort(proxy.port());
    request->setProxyUsername("proxyuser");
    request->setProxyPassword("proxypass");
    // Both requests turn session persistence off, so the second, which sets no credentials, cannot
    // borrow those of the first and must end in the authentication error.
    request->setUseSessionPersistence(false);
    request->startSynchronous();
    ASSERT_EQ(request->error(), nullptr) << request->error()->description();
    EXPECT_EQ(request->responseString(), "secure");
    auto recorded = proxy.requests();
    // The first request to the proxy carries no credentials and is challenged; the second repeats
    // it with them. The page request itself travels encrypted inside the tunnel and is not among
    // the two.
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_FALSE(recorded[0].has("Proxy-Authorization"));
    EXPECT_EQ(recorded[1].header("Proxy-Authorization"), expected);
    EXPECT_EQ(recorded[1].target, "localhost:" + std::to_string(origin.port()));

    auto refused = HRHTTPRequest::requestWithURL(makeURL(origin.url("localhost")));
    refused->setProxyHost("127.0.0.1");
    refused->setProxyPort(proxy.port());
    refused->setUseSessionPersistence(false);
    refused->setShouldAttemptPersistentConnection(false); // not through the tunnel already open
    refused->startSynchronous();
    EXPECT_EQ(refused->error(), HRAuthenticationError());
}

TEST(HRProxies, SOCKS5CarriesPlainAndSecureRequests)
{
    auto& ca = certificates();
    ScriptedServer plain(replyingWith(200, "plain"));
    SecureServer secure(ca.leafChainPath, ca.leafKeyPath);
    ScriptedServer socks(ProxyServers::socks5());
    for (auto [url, body] :
        { std::pair { plain.url("/"), "plain" }, std::pair { secure.url("localhost"), "secure" } }) {
        auto request = HRHTTPRequest::requestWithURL(makeURL(url));
        request->setProxyHost("127.0.0.1");
        request->setProxyPort(socks.port());
        // The forward proxy test sets only host and port and gets an HTTP proxy, so SOCKS has to
        // be asked for.
        request->setProxyType(kCFProxyTypeSOCKS);
        request->startSynchronous();
        ASSERT_EQ(request->error(), nullptr) << url << " " << request->error()->description();
        EXPECT_EQ(request->responseString(), body);
    }
    // Both origins can also be reached directly, so the right bodies alone prove nothing. Two
    // connections show that each request went through the proxy.
    EXPECT_EQ(socks.connectionCount(), 2);
}

TEST(HRProxies, SettingsFromTheEnvironment)
{
    ScriptedServer proxy(replyingWith(200, "env proxy"));
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    ::setenv("no_proxy", "skip.invalid", 1);
    auto request = HRHTTPRequest::requestWithURL(makeURL("http://origin.invalid/x"));
    request->startSynchronous();
    ScriptedServer direct(replyingWith(200, "direct"));
    // The override makes this name reachable without a proxy, so "direct" can come back only if
    // no_proxy was honoured.
    CFHTTPReadStream::setHostOverride("skip.invalid", "127.0.0.1");
    auto skipped = HRHTTPRequest::requestWithURL(
        makeURL("http://skip.invalid:" + std::to_string(direct.port()) + "/"));
    skipped->startSynchronous();
    ::unsetenv("http_proxy");
    ::unsetenv("no_proxy");
    // The checks wait until the variables are unset: a failed ASSERT returns at once and would
    // leave the proxy settings in place for later tests.
    ASSERT_EQ(request->error(), nullptr);
    EXPECT_EQ(request->responseString(), "env proxy");
    EXPECT_EQ(request->proxyPort(), proxy.port());
    ASSERT_EQ(skipped->error(), nullptr);
    EXPECT_EQ(skipped->responseString(), "direct");
}

} // namespace
