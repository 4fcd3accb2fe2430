// CFHTTPMessage: an HTTP/1.x request or response. Requests are built (method, URL, version,
// headers, body) and serialized; responses are parsed incrementally with `appendBytes` by the
// read stream (a push parser: the caller feeds whatever it read, in any split). Header look-ups
// ignore case; repeated headers read as one value joined with ", " (every line stays available
// in order through headerLines()). A head larger than `maximumHeadSize` is refused.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Foundation/Object.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using HTTPHeaders = std::map<std::string, std::string, CaseInsensitiveLess>;

inline constexpr const char* kCFHTTPVersion1_0 = "HTTP/1.0";
inline constexpr const char* kCFHTTPVersion1_1 = "HTTP/1.1";

class CFHTTPMessage final : public Object {
    struct Private { };

public:
    static constexpr size_t maximumHeadSize = 80 * 1024;

    static std::shared_ptr<CFHTTPMessage> createRequest(const std::string& method, const NSURL& url,
        const std::string& version = kCFHTTPVersion1_1);
    // An empty response to be filled by appendBytes.
    static std::shared_ptr<CFHTTPMessage> createEmptyResponse();
    // A response made whole (tests, caches).
    static std::shared_ptr<CFHTTPMessage> createResponse(int statusCode, const std::string& statusLine,
        const std::string& version = kCFHTTPVersion1_1);

    CFHTTPMessage(Private, bool isRequest);
    ~CFHTTPMessage() override;

    bool isRequest() const { return _isRequest; }
    const std::string& requestMethod() const { return _method; }
    const NSURL& requestURL() const { return _url; }
    const std::string& version() const { return _version; }
    int responseStatusCode() const { return _statusCode; }
    // The whole status line, "HTTP/1.1 200 OK".
    const std::string& responseStatusLine() const { return _statusLine; }

    // Sets (or, with no value, removes) every line of the header. A name or value holding a
    // carriage return or line feed is refused and the header stays as it was: sent as given it
    // would write header lines of the caller's choosing. Answers whether the set was made.
    bool setHeaderFieldValue(const std::string& name, const std::optional<std::string>& value);
    std::optional<std::string> headerFieldValue(const std::string& name) const;
    HTTPHeaders allHeaderFields() const;
    const std::vector<std::pair<std::string, std::string>>& headerLines() const { return _lines; }
    const Data& body() const { return _body; }
    void setBody(Data body) { _body = std::move(body); }

    // Request line and headers, as sent; a Host header is added when none is set. With
    // `absoluteForm`, the target is the whole URL (to an HTTP proxy).
    // Proxy-Authorization goes only to a proxy that sees the request (not through a tunnel).
    std::string serializedHead(bool absoluteForm = false, bool withProxyAuthorization = true) const;

    // Response parsing. `appendBytes` feeds bytes read; body bytes are handed to the body sink
    // (when set) or appended to body(). Answers the bytes consumed (all of them unless an
    // error stopped the parse or the message completed and bytes remain: they belong to what
    // follows). `appendEnd` tells the parser the peer closed the connection.
    void setBodySink(std::function<void(const uint8_t*, size_t)> sink) { _sink = std::move(sink); }
    // The request this response answers was a HEAD request: no body follows.
    void setNoBodyExpected(bool value) { _noBody = value; }
    size_t appendBytes(const uint8_t* bytes, size_t length);
    void appendEnd();
    bool isHeaderComplete() const { return _headComplete; }
    bool isMessageComplete() const { return _complete; }
    bool hasParseError() const { return _parseError; }
    const std::string& parseErrorDescription() const { return _parseErrorText; }
    // After a complete message: whether the peer allows another message on the connection.
    bool shouldKeepAlive() const { return _keepAlive; }
    // Every byte the parser has seen.
    uint64_t bytesParsed() const { return _bytesParsed; }

private:
    struct Parser;
    void addHeaderLine(std::string name, std::string value);

    const bool _isRequest;
    std::string _method;
    NSURL _url;
    std::string _version { kCFHTTPVersion1_1 };
    int _statusCode { 0 };
    std::string _statusLine;
    std::string _reason;
    std::vector<std::pair<std::string, std::string>> _lines;
    Data _body;
    std::function<void(const uint8_t*, size_t)> _sink;
    bool _noBody { false };
    bool _headComplete { false };
    bool _complete { false };
    bool _parseError { false };
    std::string _parseErrorText;
    bool _keepAlive { false };
    uint64_t _bytesParsed { 0 };
    std::unique_ptr<Parser> _parser;
};
