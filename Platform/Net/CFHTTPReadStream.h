// CFHTTPReadStream: sends one HTTP request over a socket and reads its response, scheduled on
// run loops. The client hears three events on the loop's thread: bytes available (2: the
// response head is complete, or more body may be read), error (8) and end (16). Body bytes
// (chunked, Content-Length or close-delimited; none after HEAD, 204 or 304; 1xx answers
// skipped) come from read(), which reads the socket only as the caller pulls, in the sizes it
// asks. Name look-ups run off the loop's thread.
//
// Persistence: with `setShouldPersist(true)` and a stream id (the "HRStreamID" property), a
// stream whose response completed on a connection the server keeps leaves its socket idle
// under that id; the next stream opened with that id (to the same server) takes it. Closing a
// finished stream closes its idle socket unless another stream took it. Requests are never
// pipelined: a kept socket carries the next request only after the previous reply ended.
//
// A stream belongs to one thread at a time (the one whose loop it is scheduled on).
#pragma once

#include "Platform/Foundation/NSStream.h"
#include "Platform/Net/CFHTTPMessage.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class NSRunLoop;
class CFSocketSource;
class CFRunLoopSource;
class SecIdentity;
class SecCertificate;

inline constexpr const char* kCFErrorDomainCFNetwork = "kCFErrorDomainCFNetwork";
// The connection was lost: reset, or closed before any byte of the answer.
inline constexpr long kCFURLErrorNetworkConnectionLost = -1005;
// A URL of a scheme other than http and https.
inline constexpr long kCFURLErrorUnsupportedURL = -1002;
inline constexpr long kCFURLErrorCannotFindHost = -1003;
inline constexpr long kCFURLErrorCannotConnectToHost = -1004;
// The answer could not be parsed (malformed, or cut before its end).
inline constexpr long kCFErrorHTTPParseFailure = 303;

inline constexpr const char* kCFStreamPropertyHTTPAttemptPersistentConnection
    = "kCFStreamPropertyHTTPAttemptPersistentConnection";
inline constexpr const char* kCFStreamPropertyHTTPRequestBytesWrittenCount
    = "kCFStreamPropertyHTTPRequestBytesWrittenCount";
inline constexpr const char* HRStreamIDKey = "HRStreamID";

// Proxy for a stream: an HTTP proxy (absolute-form requests; CONNECT tunnels for https) or a
// SOCKS5 proxy.
struct CFHTTPProxySettings {
    enum class Type { None, HTTP, SOCKS };
    Type type { Type::None };
    std::string host;
    int port { 0 };
    // Sent with the CONNECT request of a tunnel only (never to the origin).
    std::string proxyAuthorization;
};

// TLS for https: the chain is checked against the system's CAs plus the test anchors unless
// validation is off; the peer name (SNI and host check) is the URL's host unless set; a client
// identity answers a certificate request, with extra certificates after it.
struct CFSSLSettings {
    bool validatesCertificateChain { true };
    std::string peerName;
    std::shared_ptr<SecIdentity> identity;
    std::vector<std::shared_ptr<SecCertificate>> certificates;
};

// What a TLS connection was opened under: the trust decision (validation on or off, the peer
// name checked) and the client certificates presented, by their SHA-256 fingerprints. A kept
// connection serves only a request whose settings give the same text.
std::string CFSSLSettingsKey(const CFSSLSettings& settings);

// TLS failures, in the platform's secure-transport numbers.
inline constexpr long errSSLProtocol = -9800;
inline constexpr long errSSLNegotiation = -9801;
inline constexpr long errSSLFatalAlert = -9802;
inline constexpr long errSSLXCertChainInvalid = -9807;
inline constexpr long errSSLNoRootCert = -9812;
inline constexpr long errSSLUnknownRootCert = -9813;
inline constexpr long errSSLCertExpired = -9814;
inline constexpr long errSSLCertNotYetValid = -9815;
inline constexpr const char* NSOSStatusErrorDomain = "NSOSStatusErrorDomain";
inline constexpr const char* kCFStreamErrorDomainSOCKS = "kCFStreamErrorDomainSOCKS";

class CFHTTPReadStream final : public NSInputStream {
    struct Private { };

public:
    static std::shared_ptr<CFHTTPReadStream> createForHTTPRequest(std::shared_ptr<CFHTTPMessage> request);
    static std::shared_ptr<CFHTTPReadStream> createForStreamedHTTPRequest(
        std::shared_ptr<CFHTTPMessage> request, std::shared_ptr<NSInputStream> body);
    // Tests: connect to `address` whenever `host` is named.
    static void setHostOverride(const std::string& host, const std::string& address);
    // Idle sockets kept (for tests).
    static size_t idleConnectionCount();
    // Tests: a CA trusted besides the system's (PEM).
    static void addTrustedAnchorCertificate(const std::string& pem);

    CFHTTPReadStream(Private, std::shared_ptr<CFHTTPMessage> request, std::shared_ptr<NSInputStream> body);
    ~CFHTTPReadStream() override;

    using Client = std::function<void(CFHTTPReadStream&, int event)>;
    // Replaces the client; nullptr unregisters. The client may close or drop the stream.
    void setClient(Client client) { _client = std::move(client); }
    void scheduleInRunLoop(const std::shared_ptr<NSRunLoop>& loop, const std::string& mode);
    void removeFromRunLoop(const std::shared_ptr<NSRunLoop>& loop, const std::string& mode);

    void open() override;
    void close() override;
    long read(uint8_t* buffer, size_t maxLength) override;
    bool hasBytesAvailable() const override;

    // The response once its head is complete; nullptr before.
    std::shared_ptr<CFHTTPMessage> responseHeader() const;
    // When a byte last moved on the stream's connection, either way: the connection made, a
    // handshake's records, the request, every line of the head and the body (from open()).
    std::chrono::steady_clock::time_point lastActivity() const { return _lastActivity; }
    // Whether bytes came that nobody has read yet (in the socket, the TLS layer or the body
    // buffer); readWaiting() reads them now, telling the client as their arrival would have.
    bool hasUnreadBytes() const;
    void readWaiting();
    uint64_t requestBytesWritten() const { return _bodyBytesWritten; }
    bool didReuseConnection() const { return _reused; }

    void setShouldPersist(bool value) { _persist = value; }
    void setStreamID(int64_t id) { _streamID = id; }
    int64_t streamID() const { return _streamID; }
    void setProxy(CFHTTPProxySettings proxy) { _proxy = std::move(proxy); }
    void setSSLSettings(CFSSLSettings settings) { _ssl = std::move(settings); }
    Value propertyForKey(const std::string& key) const override;
    bool setProperty(const Value& value, const std::string& key) override;

    struct Connection;

private:
    enum class State {
        Idle,
        Resolving,
        Connecting,
        ProxyHandshake,
        Handshaking,
        Sending,
        ReadingHead,
        ReadingBody,
        Done,
        Failed
    };
    enum class ProxyStage { None, SocksGreeting, SocksConnect, Connect };
    struct Resolve;

    void step(int readiness);
    void startConnect(const std::string& address, int port);
    bool sendRequest();
    bool isSecure() const;
    void afterConnect();
    void proxyStep();
    void tunnelReady();
    void startHandshake();
    void continueHandshake();
    Error tlsError(int verifyResult, unsigned long sslError);
    void readHead();
    void failWith(Error error);
    void emit(int event);
    void flushEvents();
    void armRead();
    void armWrite();
    void attachSocket();
    void leaveIdle();
    std::string endpointKey() const;
    long readSocket(uint8_t* buffer, size_t length, int& err);
    long writeSocket(const uint8_t* buffer, size_t length, int& err);

    std::shared_ptr<CFHTTPMessage> _request;
    std::shared_ptr<NSInputStream> _body;
    std::shared_ptr<CFHTTPMessage> _response;
    Client _client;
    State _state { State::Idle };
    std::shared_ptr<Connection> _connection;
    std::shared_ptr<CFSocketSource> _socketSource;
    std::shared_ptr<CFRunLoopSource> _wake;
    std::shared_ptr<Resolve> _resolve;
    std::vector<std::pair<std::weak_ptr<NSRunLoop>, std::string>> _schedules;
    std::string _head;
    size_t _headSent { 0 };
    std::vector<uint8_t> _bodyChunk;
    size_t _bodyChunkSent { 0 };
    bool _bodyEnded { false };
    uint64_t _bodyBytesWritten { 0 };
    std::vector<uint8_t> _pending;
    size_t _pendingOffset { 0 };
    uint64_t _bytesReceived { 0 };
    std::chrono::steady_clock::time_point _lastActivity { std::chrono::steady_clock::now() };
    bool _persist { false };
    int64_t _streamID { 0 };
    bool _reused { false };
    bool _leftIdle { false };
    bool _headReported { false };
    bool _endReported { false };
    bool _errorReported { false };
    int _queuedEvents { 0 };
    CFHTTPProxySettings _proxy;
    CFSSLSettings _ssl;
    ProxyStage _proxyStage { ProxyStage::None };
    std::string _proxyOut, _proxyIn;
    std::shared_ptr<CFHTTPMessage> _connectResponse;
};
