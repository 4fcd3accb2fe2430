/*
 * Carries one HTTP request to a server, straight or through an HTTP or SOCKS proxy, with TLS for
 * https, and hands the answer to a client as stream events and reads. The work is a state machine:
 * open() prepares it, step() moves it on when the wake source or the socket source fires, and a
 * call that would block arms the socket and returns. Bytes from the socket go through the response
 * parser, whose body output collects in _pending, and read() drains that. A finished connection
 * can be left in a pool under the stream's id for a later stream with the same endpoint key. The
 * pool, the host overrides and the TLS context are shared by the process, each behind its own
 * mutex.
 */
#include "Platform/Net/CFHTTPReadStream.h"

#include "Platform/Foundation/NSString.h"
#include "Platform/Net/CFHostName.h"
#include "Platform/Net/SecIdentity.h"
#include "Platform/Net/SecTrust.h"
#include "Platform/RunLoop/CFSocketSource.h"
#include "Platform/RunLoop/NSRunLoop.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
// Size of the stack buffer for one read of the response head. A longer head takes several turns of
// the loop in readHead(): one of 80 KiB needs at least five.
constexpr size_t headReadSize = 16384;
// The request body is pulled from its input stream in pieces of at most this size, so a large
// upload is not held in memory whole by this class.
constexpr size_t bodyChunkSize = 32768;
// Upper bound on the temporary buffer of one read(). A caller that offers 1 MiB gets at most
// 262144 bytes from a single socket read and has to call again.
constexpr size_t maximumBodyRead = 262144;
} // namespace

// A socket with its TLS session, held by shared_ptr because the stream that left it idle and the
// pool can both refer to it. The descriptor closes when the last reference goes, so dropping one
// pointer does not by itself end the connection.
struct CFHTTPReadStream::Connection {
    int fd { -1 };
    SSL* ssl { nullptr };
    // The endpointKey() of the stream that connected. open() compares it with its own key before
    // taking the socket from the pool.
    std::string key;
    // The host the server's leaf must name, read by the handshake's verification.
    std::string peerName;
    ~Connection()
    {
        // The session goes before the descriptor it works on. SSL_set_fd does not give the session
        // ownership of the descriptor, so closing it is a separate step here.
        if (ssl)
            SSL_free(ssl);
        if (fd >= 0)
            ::close(fd);
    }
};

// The answer of one host look-up, shared between the stream and the detached thread that fills it.
// The thread holds this object and not the stream, so a stream may be closed or destroyed while
// getaddrinfo still blocks. Once the thread runs, the fields below are touched under the mutex.
struct CFHTTPReadStream::Resolve {
    std::mutex mutex;
    bool done { false };
    std::string address;
    int error { 0 };
    // Weak, so a slow look-up does not keep the source of a finished stream alive. close() also
    // resets it, after which the thread stores its answer and wakes nobody.
    std::weak_ptr<CFRunLoopSource> wake;
};

namespace {

std::mutex& poolMutex()
{
    static std::mutex mutex;
    return mutex;
}

// An idle socket and the stream that left it: only that stream's closing closes it.
struct IdleEntry {
    std::shared_ptr<CFHTTPReadStream::Connection> connection;
    // Compared with `this` in close() to tell whose entry it is, and not dereferenced.
    const CFHTTPReadStream* owner { nullptr };
};

// Idle connections by stream id, one per id. Callers hold poolMutex(). The map is allocated and
// not deleted, so streams closed during static destruction still find it intact.
std::map<int64_t, IdleEntry>& idlePool()
{
    static auto* pool = new std::map<int64_t, IdleEntry>;
    return *pool;
}

std::mutex& overrideMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Host names compare without regard to case, as the resolver reads them.
struct CaseBlindLess {
    bool operator()(const std::string& a, const std::string& b) const
    {
        return ::strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

// Host name to address, consulted by open() before it resolves. Callers hold overrideMutex().
std::map<std::string, std::string, CaseBlindLess>& hostOverrides()
{
    static auto* map = new std::map<std::string, std::string, CaseBlindLess>;
    return *map;
}

Error networkError(long code, const std::string& text)
{
    return Error::make(kCFErrorDomainCFNetwork, code, text);
}

bool isNumericAddress(const std::string& host)
{
    in6_addr address6;
    in_addr address4;
    return ::inet_pton(AF_INET, host.c_str(), &address4) == 1
        || ::inet_pton(AF_INET6, host.c_str(), &address6) == 1;
}

std::mutex& contextMutex()
{
    static std::mutex mutex;
    return mutex;
}

// One context for every stream: the system's CAs and the test anchors. Never freed.
SSL_CTX* sharedContext()
{
    static SSL_CTX* context = [] {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_default_verify_paths(ctx);
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_security_level(ctx, SecTrustSecurityLevel());
        // With partial writes SSL_write may report fewer bytes than it was given, which suits the
        // callers: they advance by the returned count. The moving-buffer mode lets a retried write
        // come from another address than the first try.
        SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
        return ctx;
    }();
    return context;
}

// The slot under which startHandshake() stores the expected host on the session and verifyPeer()
// finds it. It is allocated once per process, on first use.
int peerNameIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The chain as the TLS layer verified it, then the host by the check every road shares. Failing
// here, before the handshake goes on, no byte of ours (a client certificate included) reaches a
// server that does not answer for the host.
int verifyPeer(int verified, X509_STORE_CTX* context)
{
    // OpenSSL calls this for the certificates of the chain in turn. A failure it already found is
    // passed on unchanged, and a good certificate above the leaf is accepted as it is. The host
    // comparison below concerns the leaf alone, at depth 0.
    if (!verified || X509_STORE_CTX_get_error_depth(context) != 0)
        return verified;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* host = ssl ? static_cast<const std::string*>(SSL_get_ex_data(ssl, peerNameIndex())) : nullptr;
    if (host && !SecCertificateNamesHost(X509_STORE_CTX_get_current_cert(context), *host)) {
        // Returning 0 stops the handshake; the code set here is what SSL_get_verify_result() then
        // gives to continueHandshake(). tlsError() has no case of its own for either mismatch, so
        // both become errSSLXCertChainInvalid, with the exact reason kept under "verifyResult".
        X509_STORE_CTX_set_error(
            context, isNumericAddress(*host) ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH);
        return 0;
    }
    return 1;
}

} // namespace

// Adds the certificates found in the PEM text to the store that later handshakes use. The text may
// hold several, read one after another until none is left; text without a certificate adds
// nothing.
void CFHTTPReadStream::addTrustedAnchorCertificate(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    // Taken before sharedContext() is called, because that first call may be the one that creates
    // the context.
    std::lock_guard lock(contextMutex());
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(SSL_CTX_get_cert_store(sharedContext()), certificate);
        // The store takes its own reference, so the one returned by the PEM reader must be
        // released here.
        X509_free(certificate);
    }
    // The loop ends by failing to find another certificate, which leaves an entry in this thread's
    // error queue. Left there, it could be mistaken for the cause of a later TLS failure.
    ERR_clear_error();
    BIO_free(bio);
}

bool CFHTTPReadStream::isSecure() const
{
    return ::strcasecmp(_request->requestURL().scheme().c_str(), "https") == 0;
}

// Sets up TLS on a connection that already reaches the server, directly or through a tunnel, and
// makes the first attempt at the handshake. The session belongs to the Connection from here on, so
// failWith() and close() need no separate clean-up.
void CFHTTPReadStream::startHandshake()
{
    SSL* ssl;
    {
        std::lock_guard lock(contextMutex());
        ssl = SSL_new(sharedContext());
    }
    _connection->ssl = ssl;
    SSL_set_fd(ssl, _connection->fd);
    // A peer name in the settings replaces the URL's host both in the hello and in the check of
    // the certificate. Host overrides have no part in this: they change the address connected to,
    // not the name expected there.
    std::string peer = _ssl.peerName.empty() ? _request->requestURL().host() : _ssl.peerName;
    if (!isNumericAddress(peer))
        SSL_set_tlsext_host_name(ssl, peer.c_str());
    if (_ssl.validatesCertificateChain) {
        _connection->peerName = peer;
        // The session stores the bare pointer. It must therefore point into the Connection, which
        // frees the session before its own strings go; the local `peer` would be gone by the time
        // a resumed handshake runs verifyPeer().
        SSL_set_ex_data(ssl, peerNameIndex(), &_connection->peerName);
        SSL_set_verify(ssl, SSL_VERIFY_PEER, verifyPeer);
    } else {
        SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    }
    if (_ssl.identity) {
        // These calls take references of their own, so the identity in the settings keeps what it
        // owns.
        SSL_use_certificate(ssl, _ssl.identity->certificate());
        SSL_use_PrivateKey(ssl, _ssl.identity->privateKey());
        for (auto* c : _ssl.identity->chain())
            SSL_add1_chain_cert(ssl, c);
        for (auto& c : _ssl.certificates)
            SSL_add1_chain_cert(ssl, c->x509());
    }
    // Set before the first attempt, since continueHandshake() may already move on to Sending or
    // Failed and that result must not be overwritten.
    _state = State::Handshaking;
    continueHandshake();
}

namespace {
// Lower-case hex of the SHA-256 digest, 64 characters, or "-" when there is no certificate or the
// digest fails. A byte 0xaf gives 'a' from its high four bits and 'f' from its low four.
std::string fingerprint(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || !X509_digest(certificate, EVP_sha256(), digest, &length))
        return "-";
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i)
        text += { hex[digest[i] >> 4], hex[digest[i] & 15] };
    return text;
}
} // namespace

// Turns the settings that shape a TLS connection into text, so endpointKey() can compare them as
// strings. Two streams that differ in validation, peer name or client identity get different keys
// and do not share a socket. A new setting that affects trust has to be added here too.
std::string CFSSLSettingsKey(const CFSSLSettings& settings)
{
    std::string key = settings.validatesCertificateChain ? "verify" : "noverify";
    key += " peer=" + foldedHostName(settings.peerName);
    if (settings.identity) {
        key += " identity=" + fingerprint(settings.identity->certificate());
        // The extra certificates count only together with an identity, just as startHandshake()
        // sends them only then. Order matters: the same certificates in another order give another
        // key.
        for (auto* c : settings.identity->chain())
            key += "," + fingerprint(c);
        for (auto& c : settings.certificates)
            key += "," + fingerprint(c ? c->x509() : nullptr);
    }
    return key;
}

// Builds the error for a failed handshake. The verification result decides the code when it is not
// X509_V_OK; otherwise the OpenSSL error does. The description is OpenSSL's text for the error, or
// the fixed sentence when the queue was empty.
Error CFHTTPReadStream::tlsError(int verifyResult, unsigned long sslError)
{
    long code = errSSLNegotiation;
    switch (verifyResult) {
    case X509_V_OK:
        // OpenSSL reports an alert received from the peer as SSL_AD_REASON_OFFSET plus the alert
        // number: with an offset of 1000, handshake_failure (40) arrives as reason 1040 and gives
        // errSSLFatalAlert. Smaller reasons are failures found on this side. Reasons are numbered
        // per library, hence the second test.
        code = ERR_GET_REASON(sslError) >= SSL_AD_REASON_OFFSET && ERR_GET_LIB(sslError) == ERR_LIB_SSL
            ? errSSLFatalAlert
            : errSSLNegotiation;
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        code = errSSLCertExpired;
        break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        code = errSSLCertNotYetValid;
        break;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        code = errSSLUnknownRootCert;
        break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        code = errSSLNoRootCert;
        break;
    default:
        code = errSSLXCertChainInvalid;
    }
    char text[256] = "TLS handshake failed";
    if (sslError)
        ERR_error_string_n(sslError, text, sizeof text);
    Value info = Value::makeDictionary({ { NSLocalizedDescriptionKey, Value(std::string(text)) } });
    if (verifyResult != X509_V_OK)
        info.set("verifyResult", Value(std::string(X509_verify_cert_error_string(verifyResult))));
    return Error(NSOSStatusErrorDomain, code, std::move(info));
}

// Makes one attempt at the handshake. It ends in Sending, in Failed, or still in Handshaking with
// the socket armed for the direction OpenSSL asked for; step() calls it again when the socket is
// ready.
void CFHTTPReadStream::continueHandshake()
{
    ERR_clear_error();
    // The handshake's records move through the socket beneath the TLS layer.
    auto moved = [ssl = _connection->ssl] {
        return BIO_number_read(SSL_get_rbio(ssl)) + BIO_number_written(SSL_get_wbio(ssl));
    };
    uint64_t before = moved();
    int status = SSL_connect(_connection->ssl);
    // An attempt that moved no bytes does not count as activity, so repeated wake-ups on a silent
    // peer leave the time stamp alone.
    if (moved() != before)
        _lastActivity = std::chrono::steady_clock::now();
    if (status == 1) {
        _state = State::Sending;
        return;
    }
    int error = SSL_get_error(_connection->ssl, status);
    if (error == SSL_ERROR_WANT_READ)
        return armRead();
    if (error == SSL_ERROR_WANT_WRITE)
        return armWrite();
    long verify = SSL_get_verify_result(_connection->ssl);
    unsigned long sslError = ERR_peek_last_error();
    // No OpenSSL error and no verification failure means the transport itself ended, so this is
    // reported as a lost connection and not as a TLS failure.
    if (error == SSL_ERROR_SYSCALL && sslError == 0 && verify == X509_V_OK)
        return failWith(networkError(kCFURLErrorNetworkConnectionLost, "The network connection was lost."));
    failWith(tlsError(static_cast<int>(verify), sslError));
}

// Runs once the TCP connection stands and chooses what comes first. A SOCKS proxy needs its
// greeting for http and https alike, an HTTP proxy needs a CONNECT tunnel only for https, and the
// remaining cases go straight to tunnelReady().
void CFHTTPReadStream::afterConnect()
{
    _lastActivity = std::chrono::steady_clock::now();
    if (_proxy.type == CFHTTPProxySettings::Type::SOCKS) {
        _state = State::ProxyHandshake;
        _proxyStage = ProxyStage::SocksGreeting;
        // The length is given because the last byte is NUL: built from the literal alone, the
        // string would stop after two bytes.
        _proxyOut = std::string("\x05\x01\x00", 3);
        return proxyStep();
    }
    if (_proxy.type == CFHTTPProxySettings::Type::HTTP && isSecure()) {
        _state = State::ProxyHandshake;
        _proxyStage = ProxyStage::Connect;
        std::string target
            = _request->requestURL().host() + ":" + std::to_string(_request->requestURL().effectivePort());
        _proxyOut = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
        // A Proxy-Authorization header set on the request wins over the one in the proxy settings.
        // open() keeps it out of the request head for https, so on this road it reaches the proxy
        // and not the server behind the tunnel.
        auto authorization = _request->headerFieldValue("Proxy-Authorization");
        if (!authorization && !_proxy.proxyAuthorization.empty())
            authorization = _proxy.proxyAuthorization;
        if (authorization)
            _proxyOut += "Proxy-Authorization: " + *authorization + "\r\n";
        _proxyOut += "\r\n";
        _connectResponse = CFHTTPMessage::createEmptyResponse();
        // The answer to CONNECT counts as finished with its head; what follows on the socket
        // belongs to the tunnel.
        _connectResponse->setNoBodyExpected(true);
        return proxyStep();
    }
    tunnelReady();
}

// The common end of the three roads: no proxy work needed, SOCKS done, CONNECT accepted. From here
// the socket is treated as if it led to the server itself.
void CFHTTPReadStream::tunnelReady()
{
    _proxyStage = ProxyStage::None;
    if (isSecure())
        startHandshake();
    else
        _state = State::Sending;
}

// Drives the talk with the proxy: first it sends what is left of _proxyOut, then it reads the
// answer for the current stage. Progress lives in _proxyOut, _proxyIn and _connectResponse, so
// when the socket would block it can return and be called again by step().
void CFHTTPReadStream::proxyStep()
{
    while (!_proxyOut.empty()) {
        int err = 0;
        long n = writeSocket(reinterpret_cast<const uint8_t*>(_proxyOut.data()), _proxyOut.size(), err);
        if (n < 0) {
            if (err == EAGAIN || err == EWOULDBLOCK)
                return armWrite();
            return failWith(Error::posix(err));
        }
        // Dropping the sent part makes a later call resume at the right byte after a short write.
        _proxyOut.erase(0, static_cast<size_t>(n));
    }
    for (;;) {
        uint8_t buffer[1024];
        int err = 0;
        // Read only what this stage needs, so no byte of the answer inside the tunnel is taken.
        size_t want = _proxyStage == ProxyStage::Connect ? 1 : sizeof buffer;
        // The greeting's answer is two bytes: with one already in _proxyIn, one more is asked for.
        // The stage ends as soon as two are there, so the count does not reach 0, which would make
        // the read look like a closed connection.
        if (_proxyStage == ProxyStage::SocksGreeting)
            want = 2 - std::min<size_t>(2, _proxyIn.size());
        long n = readSocket(buffer, want, err);
        if (n < 0) {
            if (err == EAGAIN || err == EWOULDBLOCK)
                return armRead();
            return failWith(Error::posix(err));
        }
        if (n == 0)
            return failWith(
                networkError(kCFURLErrorNetworkConnectionLost, "The proxy closed the connection."));
        switch (_proxyStage) {
        case ProxyStage::SocksGreeting:
            _proxyIn.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
            if (_proxyIn.size() < 2)
                continue;
            if (_proxyIn[0] != 5 || _proxyIn[1] != 0)
                return failWith(Error::make(
                    kCFStreamErrorDomainSOCKS, 4, "The SOCKS proxy refused every method we offered"));
            _proxyIn.clear();
            {
                auto& url = _request->requestURL();
                std::string host = url.host();
                int port = url.effectivePort();
                // The host goes to the proxy by name, so the proxy resolves it and not this
                // machine. The port follows as two bytes, high byte first: 443 is sent as 0x01,
                // 0xbb.
                _proxyOut = std::string("\x05\x01\x00\x03", 4) + static_cast<char>(host.size()) + host
                    + static_cast<char>((port >> 8) & 0xff) + static_cast<char>(port & 0xff);
            }
            _proxyStage = ProxyStage::SocksConnect;
            // Starts over to send the request just queued. _proxyStage must already have changed,
            // or the reply would be read as another greeting.
            return proxyStep();
        case ProxyStage::SocksConnect: {
            _proxyIn.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
            // The fifth byte is needed before the length of the reply is known, since it is the
            // length of the name when the address is given as one.
            if (_proxyIn.size() < 5)
                continue;
            // The reply code becomes the error code. The unsigned cast keeps codes above 127 from
            // turning negative where char is signed.
            if (_proxyIn[0] != 5 || _proxyIn[1] != 0)
                return failWith(Error::make(kCFStreamErrorDomainSOCKS,
                    static_cast<unsigned char>(_proxyIn[1]), "The SOCKS proxy could not connect"));
            // The reply is four fixed bytes, the address and a two-byte port. An IPv4 address
            // makes 4 + 4 + 2 = 10 bytes, IPv6 makes 22, and a name of 9 characters makes 4 + 1 +
            // 9 + 2 = 16.
            size_t address = _proxyIn[3] == 1 ? 4
                : _proxyIn[3] == 4            ? 16
                                              : 1 + static_cast<unsigned char>(_proxyIn[4]);
            if (_proxyIn.size() < 4 + address + 2)
                continue;
            _proxyIn.clear();
            return tunnelReady();
        }
        case ProxyStage::Connect:
            _connectResponse->appendBytes(buffer, static_cast<size_t>(n));
            if (_connectResponse->hasParseError())
                return failWith(
                    networkError(kCFErrorHTTPParseFailure, "The proxy's answer could not be parsed"));
            if (!_connectResponse->isHeaderComplete())
                continue;
            // Whole-number division groups the codes: 200 gives 2 and opens the tunnel, 407 gives
            // 4 and falls through to the refusal below.
            if (_connectResponse->responseStatusCode() / 100 == 2)
                return tunnelReady();
            // The proxy's refusal (a 407) is the answer the caller reads.
            _response = _connectResponse;
            // Cleared before leaveIdle(), which otherwise could pool a socket that leads to the
            // proxy and carries no tunnel.
            _persist = false;
            _state = State::Done;
            leaveIdle();
            return;
        case ProxyStage::None:
            return;
        }
    }
}

// Replaces look-up for a host with a fixed address; an empty address removes the entry. open()
// applies it to the host it connects to, which is the proxy's when a proxy is set.
void CFHTTPReadStream::setHostOverride(const std::string& host, const std::string& address)
{
    std::lock_guard lock(overrideMutex());
    if (address.empty())
        hostOverrides().erase(host);
    else
        hostOverrides()[host] = address;
}

size_t CFHTTPReadStream::idleConnectionCount()
{
    std::lock_guard lock(poolMutex());
    return idlePool().size();
}

std::shared_ptr<CFHTTPReadStream> CFHTTPReadStream::createForHTTPRequest(
    std::shared_ptr<CFHTTPMessage> request)
{
    return createForStreamedHTTPRequest(std::move(request), nullptr);
}

// Gives null for a missing message or for one that is a response. The wake source is made here and
// not in the constructor, because its weak reference needs a shared_ptr that already owns the
// stream.
std::shared_ptr<CFHTTPReadStream> CFHTTPReadStream::createForStreamedHTTPRequest(
    std::shared_ptr<CFHTTPMessage> request, std::shared_ptr<NSInputStream> body)
{
    if (!request || !request->isRequest())
        return nullptr;
    auto stream = std::make_shared<CFHTTPReadStream>(Private {}, std::move(request), std::move(body));
    std::weak_ptr<CFHTTPReadStream> weak = stream;
    stream->_wake = CFRunLoopSource::make([weak] {
        if (auto self = weak.lock())
            self->step(0);
    });
    return stream;
}

CFHTTPReadStream::CFHTTPReadStream(
    Private, std::shared_ptr<CFHTTPMessage> request, std::shared_ptr<NSInputStream> body)
    : _request(std::move(request))
    , _body(std::move(body))
{
}

CFHTTPReadStream::~CFHTTPReadStream()
{
    // Cleared first so nothing during teardown can call a client with a dying object. No owner is
    // left at this point, so close() must not come to use shared_from_this().
    _client = nullptr;
    close();
}

// Names what a connection is good for: scheme, host, port, proxy and, for https, the TLS settings.
// Two keys must be equal before a pooled socket is reused.
std::string CFHTTPReadStream::endpointKey() const
{
    // Schemes and host names compare without regard to ASCII case: "http://LOCALHOST/" takes the
    // connection "http://localhost/" left. A TLS connection carries the trust decision made when
    // it was opened: it serves only a stream with the same settings.
    auto& url = _request->requestURL();
    std::string key = foldedHostName(url.scheme()) + "://" + foldedHostName(url.host()) + ":"
        + std::to_string(url.effectivePort());
    if (_proxy.type != CFHTTPProxySettings::Type::None)
        key += " via " + foldedHostName(_proxy.host) + ":" + std::to_string(_proxy.port);
    if (isSecure())
        key += " tls " + CFSSLSettingsKey(_ssl);
    return key;
}

Value CFHTTPReadStream::propertyForKey(const std::string& key) const
{
    if (key == kCFStreamPropertyHTTPRequestBytesWrittenCount)
        return Value(static_cast<int64_t>(_bodyBytesWritten));
    if (key == HRStreamIDKey)
        return _streamID ? Value(_streamID) : Value();
    // Answers the current value and not just what was set: it turns false when the connection
    // turns out to be unfit for another message.
    if (key == kCFStreamPropertyHTTPAttemptPersistentConnection)
        return Value(_persist);
    return Value();
}

bool CFHTTPReadStream::setProperty(const Value& value, const std::string& key)
{
    if (key == HRStreamIDKey) {
        // An id of 0 means none: the stream then neither takes a connection from the pool nor
        // leaves one.
        _streamID = value.intValue();
        return true;
    }
    if (key == kCFStreamPropertyHTTPAttemptPersistentConnection) {
        _persist = value.boolValue();
        return true;
    }
    return false;
}

void CFHTTPReadStream::scheduleInRunLoop(const std::shared_ptr<NSRunLoop>& loop, const std::string& mode)
{
    // Remembered because the socket source usually does not exist yet; attachSocket() later adds
    // it to the loops listed here. The loops are held weakly.
    _schedules.emplace_back(loop, mode);
    loop->addSource(_wake, mode);
    if (_socketSource)
        _socketSource->addToRunLoop(loop, mode);
}

void CFHTTPReadStream::removeFromRunLoop(const std::shared_ptr<NSRunLoop>& loop, const std::string& mode)
{
    std::erase_if(
        _schedules, [&](auto& entry) { return entry.first.lock() == loop && entry.second == mode; });
    loop->removeSource(_wake, mode);
    if (_socketSource)
        _socketSource->removeFromRunLoop(loop, mode);
}

void CFHTTPReadStream::attachSocket()
{
    // A weak reference, so the source held by the stream does not in turn keep the stream alive.
    std::weak_ptr<CFHTTPReadStream> weak = std::static_pointer_cast<CFHTTPReadStream>(shared_from_this());
    _socketSource = CFSocketSource::make(_connection->fd, [weak](int readiness) {
        if (auto self = weak.lock())
            self->step(readiness);
    });
    for (auto& [weakLoop, mode] : _schedules)
        if (auto loop = weakLoop.lock())
            _socketSource->addToRunLoop(loop, mode);
}

// Does nothing without a socket source, so attachSocket() must have run before a state relies on
// being woken by the socket.
void CFHTTPReadStream::armRead()
{
    if (_socketSource)
        _socketSource->arm(CFSocketReadable);
}

void CFHTTPReadStream::armWrite()
{
    if (_socketSource)
        _socketSource->arm(CFSocketWritable);
}

// Prepares the request and picks a way to the server: a pooled connection, a known address, or a
// look-up on a thread. A second call has no effect. Nothing is sent and no event is emitted from
// here; the wake source has step() do that from the run loop.
void CFHTTPReadStream::open()
{
    if (_status != NSStreamStatusNotOpen)
        return;
    _status = NSStreamStatusOpening;
    _lastActivity = std::chrono::steady_clock::now();
    _response = CFHTTPMessage::createEmptyResponse();
    // A HEAD answer may announce a length yet carries no body. Without this the parser would wait
    // for bytes that do not come.
    _response->setNoBodyExpected(::strcasecmp(_request->requestMethod().c_str(), "HEAD") == 0);
    // Body bytes go to _pending and not into the message's body(). This includes those that arrive
    // in the same read as the head, so read() must look there before it turns to the socket.
    _response->setBodySink([this](const uint8_t* bytes, size_t length) {
        _pending.insert(_pending.end(), bytes, bytes + length);
    });
    // An HTTP proxy reads the request itself only for plain http. It then needs the whole URL as
    // target and may see Proxy-Authorization; for https that header travels in the CONNECT
    // request.
    bool seenByProxy = _proxy.type == CFHTTPProxySettings::Type::HTTP && !isSecure();
    _head = _request->serializedHead(seenByProxy, seenByProxy);
    // A body set on the message is wrapped as a stream, so sendRequest() has a single way of
    // sending bodies. A stream given at creation takes precedence.
    if (!_body && !_request->body().empty())
        _body = NSInputStream::inputStreamWithData(_request->body());
    if (_body)
        _body->open();

    if (_persist && _streamID) {
        std::lock_guard lock(poolMutex());
        auto it = idlePool().find(_streamID);
        // Taking the entry out under the same lock that found it keeps two streams from using one
        // socket. An entry whose key differs stays in the pool.
        if (it != idlePool().end() && it->second.connection->key == endpointKey()) {
            _connection = it->second.connection;
            idlePool().erase(it);
        }
    }
    if (_connection) {
        // A reused connection has its proxy and TLS work behind it, so the state goes straight to
        // Sending.
        _reused = true;
        _status = NSStreamStatusOpen;
        attachSocket();
        _state = State::Sending;
        _wake->signal();
        return;
    }

    auto& url = _request->requestURL();
    // With a proxy, this is the proxy's host: that is the address looked up and connected to.
    std::string host = _proxy.type != CFHTTPProxySettings::Type::None ? _proxy.host : url.host();
    int port = _proxy.type != CFHTTPProxySettings::Type::None ? _proxy.port : url.effectivePort();
    if (host.empty() || port <= 0) {
        failWith(networkError(kCFURLErrorCannotFindHost, "no host to connect to"));
        _wake->signal();
        return;
    }
    _status = NSStreamStatusOpen;
    _state = State::Resolving;
    _resolve = std::make_shared<Resolve>();
    _resolve->wake = _wake;
    std::string overridden;
    {
        std::lock_guard lock(overrideMutex());
        auto it = hostOverrides().find(host);
        if (it != hostOverrides().end())
            overridden = it->second;
    }
    if (!overridden.empty() || isNumericAddress(host)) {
        // Set without the mutex, since no other thread knows this object yet. The Resolving state
        // then handles a known address just like a looked-up one.
        _resolve->done = true;
        _resolve->address = overridden.empty() ? host : overridden;
        _wake->signal();
        return;
    }
    // Look-ups block: run them on a thread of their own and wake the loop with the answer.
    std::thread([resolve = _resolve, host] {
        addrinfo hints {};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
        std::string address;
        if (status == 0 && result) {
            char text[INET6_ADDRSTRLEN] = {};
            if (result->ai_family == AF_INET)
                ::inet_ntop(
                    AF_INET, &reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr, text, sizeof text);
            else
                ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(result->ai_addr)->sin6_addr, text,
                    sizeof text);
            address = text;
        }
        if (result)
            ::freeaddrinfo(result);
        std::shared_ptr<CFRunLoopSource> wake;
        {
            std::lock_guard lock(resolve->mutex);
            resolve->done = true;
            resolve->address = address;
            // A look-up that succeeds without giving an address still counts as a failure, so
            // `error` is 0 only when `address` is filled.
            resolve->error = address.empty() ? (status ? status : EAI_NONAME) : 0;
            // Locked under the mutex that close() uses to reset it, then signalled after the mutex
            // is released, so step() does not run into a lock still held here.
            wake = resolve->wake.lock();
        }
        if (wake)
            wake->signal();
    }).detach();
    (void)port;
}

// Opens a non-blocking socket to a numeric address and begins to connect. It ends in Connecting
// with the socket armed for writing, in Failed, or, when connect() succeeds at once, wherever
// afterConnect() leads.
void CFHTTPReadStream::startConnect(const std::string& address, int port)
{
    sockaddr_storage storage {};
    socklen_t length = 0;
    int family = AF_INET;
    // A colon occurs in IPv6 literals and not in dotted IPv4 ones, so it decides the family.
    if (address.find(':') != std::string::npos) {
        family = AF_INET6;
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        // Ports are stored in network byte order: 443 is 0x01bb and must lie in memory as 01, then
        // bb.
        a->sin6_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
        length = sizeof(sockaddr_in);
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failWith(Error::posix(errno));
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    _connection = std::make_shared<Connection>();
    _connection->fd = fd;
    _connection->key = endpointKey();
    // Must precede connect(): the armWrite() below needs the source, or the end of the connection
    // attempt would go unnoticed.
    attachSocket();
    int status = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length);
    if (status == 0) {
        _state = State::Sending;
        afterConnect();
        return;
    }
    if (errno != EINPROGRESS)
        return failWith(Error::posix(errno));
    _state = State::Connecting;
    armWrite();
}

// Reads through TLS or the plain socket with one convention for both: a positive count, 0 when the
// peer has closed, or -1 with the reason in `err`. A TLS read that needs more traffic is reported
// as EAGAIN, so callers handle both kinds alike. Received bytes refresh _lastActivity.
long CFHTTPReadStream::readSocket(uint8_t* buffer, size_t length, int& err)
{
    if (_connection->ssl) {
        // SSL_get_error() also looks at this thread's error queue, so an old entry from another
        // call would be taken for the result of this one.
        ERR_clear_error();
        int n = SSL_read(_connection->ssl, buffer, static_cast<int>(std::min<size_t>(length, INT32_MAX)));
        if (n > 0) {
            _lastActivity = std::chrono::steady_clock::now();
            err = 0;
            return n;
        }
        int error = SSL_get_error(_connection->ssl, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            err = EAGAIN;
            return -1;
        }
        if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && errno == 0)) {
            err = 0;
            return 0;
        }
        err = error == SSL_ERROR_SYSCALL ? errno : ECONNRESET;
        return -1;
    }
    ssize_t n;
    do
        n = ::recv(_connection->fd, buffer, length, 0);
    while (n < 0 && errno == EINTR);
    err = n < 0 ? errno : 0;
    if (n > 0)
        _lastActivity = std::chrono::steady_clock::now();
    return n;
}

// The sending counterpart of readSocket(), with the same use of -1 and EAGAIN. It may take fewer
// bytes than offered; callers advance by the count. MSG_NOSIGNAL makes a closed peer show up as
// EPIPE and not as a signal that could end the process.
long CFHTTPReadStream::writeSocket(const uint8_t* buffer, size_t length, int& err)
{
    if (_connection->ssl) {
        ERR_clear_error();
        int n = SSL_write(_connection->ssl, buffer, static_cast<int>(std::min<size_t>(length, INT32_MAX)));
        if (n > 0) {
            _lastActivity = std::chrono::steady_clock::now();
            err = 0;
            return n;
        }
        int error = SSL_get_error(_connection->ssl, n);
        err = (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) ? EAGAIN
                                                                              : (errno ? errno : EPIPE);
        return -1;
    }
    ssize_t n;
    do
        n = ::send(_connection->fd, buffer, length, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    err = n < 0 ? errno : 0;
    if (n > 0)
        _lastActivity = std::chrono::steady_clock::now();
    return n;
}

// Records the first error and lets go of the connection; later ones are ignored. It does not call
// the client: step() does that on reaching Failed, so a caller outside step() must signal the wake
// source afterwards, as open() and read() do.
void CFHTTPReadStream::failWith(Error error)
{
    if (_state == State::Failed)
        return;
    _state = State::Failed;
    fail(std::move(error));
    // The source stops watching the descriptor before the connection is dropped. Otherwise it
    // could watch a number the system has already given to another socket.
    if (_socketSource)
        _socketSource->invalidate();
    _connection.reset();
}

// Answers true when the whole request (head and body) has gone out.
bool CFHTTPReadStream::sendRequest()
{
    int err = 0;
    while (_headSent < _head.size()) {
        long n = writeSocket(
            reinterpret_cast<const uint8_t*>(_head.data()) + _headSent, _head.size() - _headSent, err);
        if (n < 0) {
            if (err == EAGAIN || err == EWOULDBLOCK) {
                armWrite();
                return false;
            }
            failWith(err == ECONNRESET
                    ? networkError(kCFURLErrorNetworkConnectionLost, "The network connection was lost.")
                    : Error::posix(err));
            return false;
        }
        _headSent += static_cast<size_t>(n);
    }
    while (_body && !_bodyEnded) {
        // A new piece is fetched once the last has gone out in full. If the stream fills what it
        // is offered, a body of 40000 bytes goes out as 32768 and then 7232, and the next read
        // returns 0 and ends it.
        if (_bodyChunkSent == _bodyChunk.size()) {
            _bodyChunk.resize(bodyChunkSize);
            long got = _body->read(_bodyChunk.data(), _bodyChunk.size());
            if (got < 0) {
                failWith(_body->streamError().value_or(Error::posix(EIO)));
                return false;
            }
            _bodyChunk.resize(static_cast<size_t>(got));
            _bodyChunkSent = 0;
            if (got == 0) {
                _bodyEnded = true;
                break;
            }
        }
        long n = writeSocket(_bodyChunk.data() + _bodyChunkSent, _bodyChunk.size() - _bodyChunkSent, err);
        if (n < 0) {
            if (err == EAGAIN || err == EWOULDBLOCK) {
                armWrite();
                return false;
            }
            failWith(err == ECONNRESET
                    ? networkError(kCFURLErrorNetworkConnectionLost, "The network connection was lost.")
                    : Error::posix(err));
            return false;
        }
        _bodyChunkSent += static_cast<size_t>(n);
        // Counts body bytes alone, without the head, for the bytes-written property.
        _bodyBytesWritten += static_cast<uint64_t>(n);
    }
    return true;
}

// Reads and parses until the head is complete. One read may also bring body bytes or the whole
// message, so the next state is ReadingBody or Done depending on what the parser has seen.
void CFHTTPReadStream::readHead()
{
    uint8_t buffer[headReadSize];
    while (!_response->isHeaderComplete()) {
        int err = 0;
        long n = readSocket(buffer, sizeof buffer, err);
        if (n < 0) {
            if (err == EAGAIN || err == EWOULDBLOCK) {
                armRead();
                return;
            }
            if (err == ECONNRESET)
                return failWith(
                    networkError(kCFURLErrorNetworkConnectionLost, "The network connection was lost."));
            return failWith(Error::posix(err));
        }
        if (n == 0) {
            // A close before the first byte of the answer is a lost connection. Once some bytes
            // have come, a close inside the head counts as a parse failure.
            if (_bytesReceived == 0)
                return failWith(
                    networkError(kCFURLErrorNetworkConnectionLost, "The network connection was lost."));
            _response->appendEnd();
            if (!_response->isHeaderComplete() || _response->hasParseError())
                return failWith(networkError(kCFErrorHTTPParseFailure, "The response could not be parsed"));
            break;
        }
        _bytesReceived += static_cast<uint64_t>(n);
        size_t used = _response->appendBytes(buffer, static_cast<size_t>(n));
        if (_response->hasParseError())
            return failWith(networkError(kCFErrorHTTPParseFailure,
                "The response could not be parsed: " + _response->parseErrorDescription()));
        if (used < static_cast<size_t>(n) && _response->isMessageComplete())
            _persist = false; // bytes past the answer: the connection is not in a known state
    }
    _state = _response->isMessageComplete() ? State::Done : State::ReadingBody;
    if (_state == State::Done)
        leaveIdle();
}

// Called when the message is complete. The connection goes to the pool if persistence is wanted,
// the stream has an id and the peer allows another message; otherwise this stream's reference is
// dropped.
void CFHTTPReadStream::leaveIdle()
{
    if (_socketSource) {
        // This stream must stop listening before the socket becomes available to others, or it
        // would react to the next stream's traffic.
        _socketSource->invalidate();
        _socketSource.reset();
    }
    if (!_connection)
        return;
    if (_persist && _streamID && _response->shouldKeepAlive()) {
        // Holds an older connection under the same id until after the lock is released, so closing
        // it does not happen while other threads wait for the pool.
        std::shared_ptr<Connection> replaced;
        {
            std::lock_guard lock(poolMutex());
            auto& slot = idlePool()[_streamID];
            replaced = std::move(slot.connection);
            slot = { _connection, this };
        }
        _leftIdle = true;
        // The pool keeps the socket; this stream remembers which one it left.
    } else {
        _connection.reset();
    }
}

// Passes an event to the client, with the end and error events reported once at most. step() can
// therefore run again in Done or Failed without repeating them.
void CFHTTPReadStream::emit(int event)
{
    if (event == NSStreamEventEndEncountered) {
        if (_endReported)
            return;
        _endReported = true;
    }
    if (event == NSStreamEventErrorOccurred) {
        if (_errorReported)
            return;
        _errorReported = true;
    }
    if (_client) {
        auto client = _client; // the client may replace itself
        client(*this, event);
    }
}

// The engine. It runs the handler of the current state and goes on as long as the state changes,
// so one wake-up can pass from Resolving to ReadingHead if nothing blocks. An unchanged state
// means waiting for the next wake-up.
void CFHTTPReadStream::step(int readiness)
{
    // The client may release its last reference during a callback; this keeps the object alive
    // until the loop is left.
    auto keep = shared_from_this();
    for (;;) {
        State before = _state;
        switch (_state) {
        case State::Idle:
            return;
        case State::Resolving: {
            std::string address;
            int error = 0;
            {
                std::lock_guard lock(_resolve->mutex);
                // The wake source can fire before the look-up has answered; the thread signals
                // again when it has.
                if (!_resolve->done)
                    return;
                address = _resolve->address;
                error = _resolve->error;
            }
            if (error || address.empty()) {
                failWith(networkError(
                    kCFURLErrorCannotFindHost, "A server with the specified hostname could not be found."));
                break;
            }
            bool viaProxy = _proxy.type != CFHTTPProxySettings::Type::None;
            startConnect(address, viaProxy ? _proxy.port : _request->requestURL().effectivePort());
            break;
        }
        case State::Connecting: {
            // A wake-up without writability, such as one from the wake source, says nothing about
            // the connection attempt.
            if (!(readiness & CFSocketWritable))
                return;
            // This readiness has served its purpose; carried on, it could be taken for body data
            // in a later state.
            readiness = 0;
            int soError = 0;
            socklen_t length = sizeof soError;
            ::getsockopt(_connection->fd, SOL_SOCKET, SO_ERROR, &soError, &length);
            if (soError) {
                failWith(Error::posix(soError));
                break;
            }
            // Only a provisional state: afterConnect() replaces it when a proxy or TLS has work to
            // do first.
            _state = State::Sending;
            afterConnect();
            break;
        }
        case State::ProxyHandshake:
            readiness = 0;
            proxyStep();
            if (_state == State::ProxyHandshake)
                return;
            break;
        case State::Handshaking:
            readiness = 0;
            continueHandshake();
            if (_state == State::Handshaking)
                return;
            break;
        case State::Sending:
            if (sendRequest()) {
                _state = State::ReadingHead;
                armRead();
            }
            if (_state == State::Sending)
                return;
            break;
        case State::ReadingHead:
            readHead();
            if (_state == State::ReadingHead)
                return;
            break;
        case State::ReadingBody:
            // The first event tells the client that the head can be read, even if no body byte has
            // come yet.
            if (!_headReported) {
                _headReported = true;
                emit(NSStreamEventHasBytesAvailable);
                return;
            }
            if (readiness || _pendingOffset < _pending.size()) {
                readiness = 0;
                emit(NSStreamEventHasBytesAvailable);
            }
            return;
        case State::Done:
            // Set before the events below so that a client asking from its callback sees the
            // current status. The stream is not at its end while body bytes are still buffered.
            _status = _pendingOffset < _pending.size() ? NSStreamStatusOpen : NSStreamStatusAtEnd;
            if (!_headReported) {
                _headReported = true;
                emit(NSStreamEventHasBytesAvailable);
                if (_state != State::Done)
                    return;
            }
            // The end waits until the buffer is empty. In this state read() signals the wake
            // source after taking buffered bytes, which leads back here until nothing is left and
            // the end is reported.
            if (_pendingOffset < _pending.size()) {
                emit(NSStreamEventHasBytesAvailable);
                return;
            }
            emit(NSStreamEventEndEncountered);
            return;
        case State::Failed:
            emit(NSStreamEventErrorOccurred);
            return;
        }
        if (_state == before)
            return;
    }
}

// Gives buffered body bytes first and goes to the socket only when there are none. A result of 0
// does not by itself mean the end: it is also the answer when the socket would block or the body
// has not started. The end shows in the status and the end event. After a failure the result is
// -1.
long CFHTTPReadStream::read(uint8_t* buffer, size_t maxLength)
{
    if (_state == State::Failed)
        return -1;
    if (maxLength == 0)
        return 0;
    if (_pendingOffset < _pending.size()) {
        // With 100 bytes buffered and room for 40, three calls give 40, 40 and 20. The offset goes
        // to 40, then 80, and the last call empties the buffer and sets it back to 0.
        size_t n = std::min(maxLength, _pending.size() - _pendingOffset);
        std::memcpy(buffer, _pending.data() + _pendingOffset, n);
        _pendingOffset += n;
        if (_pendingOffset == _pending.size())
            _pending.clear(), _pendingOffset = 0;
        if (_state == State::Done || _pendingOffset < _pending.size())
            _wake->signal();
        else if (_state == State::ReadingBody && _connection && _connection->ssl
            && SSL_pending(_connection->ssl) > 0)
            _wake->signal();
        else if (_state == State::ReadingBody)
            armRead(); // what is buffered is gone: hear of the socket again
        return static_cast<long>(n);
    }
    if (_state != State::ReadingBody)
        return 0;
    // Raw bytes need a buffer of their own, since they must pass through the parser before the
    // caller gets what it put into _pending.
    std::vector<uint8_t> raw(std::min(maxLength, maximumBodyRead));
    int err = 0;
    long n = readSocket(raw.data(), raw.size(), err);
    if (n < 0) {
        if (err == EAGAIN || err == EWOULDBLOCK) {
            armRead();
            return 0;
        }
        failWith(err == ECONNRESET
                ? networkError(kCFURLErrorNetworkConnectionLost, "The network connection was lost.")
                : Error::posix(err));
        _wake->signal();
        return -1;
    }
    if (n == 0) {
        // A close can be the proper end of a body without a stated length, so the parser decides:
        // if the message is now complete this is success, otherwise the answer was cut short.
        _response->appendEnd();
        if (!_response->isMessageComplete()) {
            failWith(
                networkError(kCFErrorHTTPParseFailure, "The connection closed before the response ended"));
            _wake->signal();
            return -1;
        }
    } else {
        _bytesReceived += static_cast<uint64_t>(n);
        size_t used = _response->appendBytes(raw.data(), static_cast<size_t>(n));
        if (_response->hasParseError()) {
            failWith(networkError(kCFErrorHTTPParseFailure,
                "The response could not be parsed: " + _response->parseErrorDescription()));
            _wake->signal();
            return -1;
        }
        if (used < static_cast<size_t>(n) && _response->isMessageComplete())
            _persist = false;
    }
    if (_response->isMessageComplete()) {
        _state = State::Done;
        // Done as soon as the message is complete, even if body bytes are still buffered. They are
        // in _pending and need the connection no longer.
        leaveIdle();
        _wake->signal();
    } else if (_connection && _connection->ssl && SSL_pending(_connection->ssl) > 0) {
        _wake->signal(); // decrypted bytes wait in the TLS buffer, not in the socket
    } else {
        armRead();
    }
    // May be 0 although bytes were read, when the parser handed nothing to the sink.
    size_t out = std::min(maxLength, _pending.size() - _pendingOffset);
    if (out)
        std::memcpy(buffer, _pending.data() + _pendingOffset, out);
    _pendingOffset += out;
    if (_pendingOffset == _pending.size())
        _pending.clear(), _pendingOffset = 0;
    else
        _wake->signal();
    return static_cast<long>(out);
}

// In ReadingBody this is true even with an empty buffer: it means that a read is worth trying, and
// that read may still return 0.
bool CFHTTPReadStream::hasBytesAvailable() const
{
    if (_pendingOffset < _pending.size())
        return true;
    return _state == State::ReadingBody;
}

// Asks whether bytes have really arrived, in the buffer, in the TLS layer or on the socket. The
// poll has a timeout of 0, so it does not block.
bool CFHTTPReadStream::hasUnreadBytes() const
{
    if (_pendingOffset < _pending.size())
        return true;
    if (!_connection || _connection->fd < 0)
        return false;
    // A finished stream may still refer to the connection it left in the pool, which another
    // stream may have taken since. Bytes there are not its own, so Done is not among the states
    // looked at.
    switch (_state) {
    case State::ProxyHandshake:
    case State::Handshaking:
    case State::Sending:
    case State::ReadingHead:
    case State::ReadingBody:
        break;
    default:
        return false;
    }
    if (_connection->ssl && SSL_pending(_connection->ssl) > 0)
        return true;
    pollfd watch { _connection->fd, POLLIN, 0 };
    return ::poll(&watch, 1, 0) > 0 && (watch.revents & POLLIN);
}

// Runs the state machine as though the socket had reported data, for a caller that does not want
// to wait for the run loop.
void CFHTTPReadStream::readWaiting()
{
    step(CFSocketReadable);
}

// Null until the head is complete, so callers do not see a half-parsed message. After a refused
// CONNECT this is the proxy's answer.
std::shared_ptr<CFHTTPMessage> CFHTTPReadStream::responseHeader() const
{
    if (_response && _response->isHeaderComplete())
        return _response;
    return nullptr;
}

// Stops the sources, cuts the tie to a running look-up, takes back an idle connection and drops
// the socket. A second call on a closed stream returns at once.
void CFHTTPReadStream::close()
{
    if (_status == NSStreamStatusClosed)
        return;
    if (_socketSource) {
        _socketSource->invalidate();
        _socketSource.reset();
    }
    if (_resolve) {
        // The same mutex guards the thread's use of the source, so the thread either got hold of
        // it before this point or finds it gone.
        std::lock_guard lock(_resolve->mutex);
        _resolve->wake.reset();
    }
    if (_wake)
        _wake->invalidate();
    for (auto& [weakLoop, mode] : _schedules)
        if (auto loop = weakLoop.lock())
            loop->removeSource(_wake, mode);
    _schedules.clear();
    if (_leftIdle && _connection) {
        std::shared_ptr<Connection> closing;
        std::lock_guard lock(poolMutex());
        auto it = idlePool().find(_streamID);
        // Another stream may have taken the socket or replaced the entry under the same id. The
        // entry is removed only if it is still the one this stream left; otherwise just this
        // stream's own reference goes.
        if (it != idlePool().end() && it->second.owner == this && it->second.connection == _connection) {
            closing = std::move(it->second.connection);
            idlePool().erase(it);
        }
    }
    _connection.reset();
    if (_body)
        _body->close();
    // A failed stream keeps its error status, so the client can still see after closing that it
    // failed.
    if (_status != NSStreamStatusError)
        _status = NSStreamStatusClosed;
    // Failed is kept so that read() goes on answering -1; from other states, Done makes a later
    // read() leave the released socket alone.
    if (_state != State::Failed)
        _state = State::Done;
}
