#include "Platform/Net/CFHTTPMessage.h"

#include <http_parser.h>

#include <algorithm>
#include <cctype>
#include <strings.h>

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

struct CFHTTPMessage::Parser {
    http_parser parser {};
    http_parser_settings settings {};
    std::string field, value;
    bool inValue { false };
    size_t headBytes { 0 };
    // The last byte given was a CR inside the head or a chunk's framing: the next must be its LF.
    bool pendingCR { false };
    // A chunked body: its size lines, the CRLF after each chunk's data and its trailers are
    // framing, read as strictly as the head; only a chunk's data may hold any byte.
    bool chunked { false };
    bool inChunkData { false };
    // Where the last body bytes handed on ended, to tell a CR given last as data from framing.
    const char* bodyEnd { nullptr };
};

namespace {
CFHTTPMessage* owner(http_parser* p)
{
    return static_cast<CFHTTPMessage*>(p->data);
}
} // namespace

CFHTTPMessage::CFHTTPMessage(Private, bool isRequest)
    : _isRequest(isRequest)
{
}

CFHTTPMessage::~CFHTTPMessage() = default;

std::shared_ptr<CFHTTPMessage> CFHTTPMessage::createRequest(
    const std::string& method, const NSURL& url, const std::string& version)
{
    if (method.empty() || !url.isValid())
        return nullptr;
    auto message = std::make_shared<CFHTTPMessage>(Private {}, true);
    message->_method = method;
    message->_url = url;
    message->_version = version;
    return message;
}

std::shared_ptr<CFHTTPMessage> CFHTTPMessage::createResponse(
    int statusCode, const std::string& statusLine, const std::string& version)
{
    auto message = std::make_shared<CFHTTPMessage>(Private {}, false);
    message->_statusCode = statusCode;
    message->_statusLine = statusLine;
    message->_version = version;
    message->_headComplete = true;
    message->_complete = true;
    return message;
}

std::shared_ptr<CFHTTPMessage> CFHTTPMessage::createEmptyResponse()
{
    auto message = std::make_shared<CFHTTPMessage>(Private {}, false);
    auto parser = std::make_unique<Parser>();
    http_parser_init(&parser->parser, HTTP_RESPONSE);
    parser->parser.data = message.get();
    auto& s = parser->settings;
    s.on_status = [](http_parser* p, const char* at, size_t length) {
        owner(p)->_reason.append(at, length);
        return 0;
    };
    s.on_header_field = [](http_parser* p, const char* at, size_t length) {
        auto self = owner(p);
        auto& ps = *self->_parser;
        if (ps.inValue) {
            self->addHeaderLine(std::move(ps.field), std::move(ps.value));
            ps.field.clear(), ps.value.clear();
            ps.inValue = false;
        }
        ps.field.append(at, length);
        return 0;
    };
    s.on_header_value = [](http_parser* p, const char* at, size_t length) {
        auto& ps = *owner(p)->_parser;
        ps.inValue = true;
        ps.value.append(at, length);
        return 0;
    };
    s.on_headers_complete = [](http_parser* p) {
        auto self = owner(p);
        auto& ps = *self->_parser;
        if (ps.inValue || !ps.field.empty()) {
            self->addHeaderLine(std::move(ps.field), std::move(ps.value));
            ps.field.clear(), ps.value.clear();
            ps.inValue = false;
        }
        self->_statusCode = p->status_code;
        self->_version = "HTTP/" + std::to_string(p->http_major) + "." + std::to_string(p->http_minor);
        self->_statusLine = self->_version + " " + std::to_string(p->status_code);
        if (!self->_reason.empty())
            self->_statusLine += " " + self->_reason;
        if (p->status_code / 100 == 1)
            return 0; // an interim answer: its end starts the real one
        self->_headComplete = true;
        ps.chunked = (p->flags & F_CHUNKED) != 0;
        // No body follows a HEAD request, a 204 or a 304, whatever the head announces.
        return (self->_noBody || p->status_code == 204 || p->status_code == 304) ? 1 : 0;
    };
    s.on_body = [](http_parser* p, const char* at, size_t length) {
        auto self = owner(p);
        self->_parser->bodyEnd = at + length;
        if (self->_sink)
            self->_sink(reinterpret_cast<const uint8_t*>(at), length);
        else
            self->_body.append(at, length);
        return 0;
    };
    s.on_chunk_header = [](http_parser* p) {
        owner(p)->_parser->inChunkData = p->content_length > 0;
        return 0;
    };
    s.on_chunk_complete = [](http_parser* p) {
        owner(p)->_parser->inChunkData = false;
        return 0;
    };
    s.on_message_complete = [](http_parser* p) {
        auto self = owner(p);
        if (p->status_code / 100 == 1) {
            self->_lines.clear();
            self->_reason.clear();
            self->_statusCode = 0;
            self->_statusLine.clear();
            return 0;
        }
        self->_complete = true;
        self->_keepAlive = http_should_keep_alive(p) != 0;
        http_parser_pause(p, 1);
        return 0;
    };
    message->_parser = std::move(parser);
    return message;
}

void CFHTTPMessage::addHeaderLine(std::string name, std::string value)
{
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    _lines.emplace_back(std::move(name), std::move(value));
}

bool CFHTTPMessage::setHeaderFieldValue(const std::string& name, const std::optional<std::string>& value)
{
    auto breaksLine = [](const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; };
    if (breaksLine(name) || (value && breaksLine(*value)))
        return false;
    std::erase_if(_lines, [&](auto& line) { return ::strcasecmp(line.first.c_str(), name.c_str()) == 0; });
    if (value)
        _lines.emplace_back(name, *value);
    return true;
}

std::optional<std::string> CFHTTPMessage::headerFieldValue(const std::string& name) const
{
    std::optional<std::string> result;
    for (auto& [key, value] : _lines) {
        if (::strcasecmp(key.c_str(), name.c_str()) != 0)
            continue;
        if (result)
            *result += ", " + value;
        else
            result = value;
    }
    return result;
}

HTTPHeaders CFHTTPMessage::allHeaderFields() const
{
    HTTPHeaders headers;
    for (auto& [key, value] : _lines) {
        auto [it, inserted] = headers.emplace(key, value);
        if (!inserted)
            it->second += ", " + value;
    }
    return headers;
}

std::string CFHTTPMessage::serializedHead(bool absoluteForm, bool withProxyAuthorization) const
{
    std::string head = _method + " " + (absoluteForm ? _url.absoluteString() : _url.requestTarget()) + " "
        + _version + "\r\n";
    if (!headerFieldValue("Host"))
        head += "Host: " + _url.hostAndPort() + "\r\n";
    for (auto& [key, value] : _lines)
        if (withProxyAuthorization || ::strcasecmp(key.c_str(), "Proxy-Authorization") != 0)
            head += key + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

size_t CFHTTPMessage::appendBytes(const uint8_t* bytes, size_t length)
{
    if (!_parser || _complete || _parseError || length == 0)
        return 0;
    // The parser takes whatever byte follows a CR in the head or in a chunk's framing as its LF, so
    // a bare CR there would put the lines, and the body's bytes, somewhere other than where another
    // reader puts them. There a CR not followed by LF is refused: the bytes before it are parsed
    // first, as the head may end there, or a chunk's data begin, and the CR be body.
    auto& ps = *_parser;
    ps.bodyEnd = nullptr;
    auto inChunkData = [&] { return ps.chunked && ps.inChunkData && ps.parser.content_length > 0; };
    auto inFraming = [&] { return !_headComplete || (ps.chunked && !inChunkData()); };
    size_t total = 0;
    while (total < length) {
        const uint8_t* at = bytes + total;
        size_t rest = length - total, step = rest;
        bool bareCR = false;
        if (inChunkData()) {
            // Data: any byte, as many as the chunk has left.
            step = size_t(std::min<uint64_t>(rest, ps.parser.content_length));
            ps.pendingCR = false;
        } else if (inFraming()) {
            if (ps.pendingCR && at[0] != '\n')
                step = 0, bareCR = true;
            ps.pendingCR = false;
            for (size_t i = 0; !bareCR && i + 1 < rest; ++i)
                if (at[i] == '\r' && at[i + 1] != '\n')
                    step = i, bareCR = true;
        }
        size_t done = step
            ? http_parser_execute(&ps.parser, &ps.settings, reinterpret_cast<const char*>(at), step)
            : 0;
        total += done;
        _bytesParsed += done;
        auto code = HTTP_PARSER_ERRNO(&ps.parser);
        if (code == HPE_PAUSED) {
            http_parser_pause(&ps.parser, 0);
            return total;
        }
        if (code != HPE_OK) {
            _parseError = true;
            _parseErrorText = http_errno_description(code);
            return total;
        }
        if (done < step || _complete)
            return total;
        if (bareCR && inFraming()) {
            _parseError = true;
            _parseErrorText = _headComplete ? "a CR not followed by LF in a chunk's framing"
                                            : "a CR not followed by LF in the head";
            return total;
        }
    }
    // A CR given last, as framing: the next byte given must be its LF.
    if (bytes[length - 1] == '\r' && inFraming()
        && ps.bodyEnd != reinterpret_cast<const char*>(bytes + length))
        ps.pendingCR = true;
    return total;
}

void CFHTTPMessage::appendEnd()
{
    if (!_parser || _complete || _parseError)
        return;
    http_parser_execute(&_parser->parser, &_parser->settings, nullptr, 0);
    auto code = HTTP_PARSER_ERRNO(&_parser->parser);
    if (code == HPE_PAUSED)
        http_parser_pause(&_parser->parser, 0);
    else if (code != HPE_OK) {
        _parseError = true;
        _parseErrorText = http_errno_description(code);
    }
    if (!_complete && !_parseError) {
        _parseError = true;
        _parseErrorText = "connection closed before the message ended";
    }
    _keepAlive = false;
}
