// The request engine's parsers of outside input. The first byte picks one:
//  0: a response (head, chunked or sized body) fed whole and in the splits the next bytes
//     choose: both must agree on status, body, completeness and errors;
//  1: gzip/zlib inflating in chunks against one call: the same bytes, and a stream that
//     ends early is an error both ways;
//  2: Set-Cookie lines; 3: WWW-Authenticate challenges and NTLM type-2 messages, signing a
//     request with what was parsed; 4: proxy script answers.
#include "Libraries/HTTPRequest/HRDataCompressor.h"
#include "Platform/Net/CFHTTPAuthentication.h"
#include "Platform/Net/CFHTTPMessage.h"
#include "Platform/Net/CFProxySupport.h"
#include "Platform/Net/NSHTTPCookie.h"
#include "Platform/Net/NTLM.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Parsed {
    int status;
    std::string body;
    bool complete, error;
};

Parsed feed(const uint8_t* bytes, size_t size, const uint8_t* splits, size_t splitCount)
{
    auto message = CFHTTPMessage::createEmptyResponse();
    size_t at = 0, i = 0;
    while (at < size && !message->isMessageComplete() && !message->hasParseError()) {
        size_t step = splitCount ? 1 + splits[i++ % splitCount] % 64 : size;
        step = std::min(step, size - at);
        message->appendBytes(bytes + at, step);
        at += step;
    }
    return { message->responseStatusCode(), message->body().toString(), message->isMessageComplete(), message->hasParseError() };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t mode = data[0] % 5;
    const uint8_t* bytes = data + 1;
    size_t length = size - 1;
    switch (mode) {
    case 0: {
        size_t splitCount = length ? std::min<size_t>(bytes[0] % 8, length - 1) : 0;
        const uint8_t* splits = bytes + 1;
        const uint8_t* wire = bytes + 1 + splitCount;
        size_t wireLength = length ? length - 1 - splitCount : 0;
        auto whole = feed(wire, wireLength, nullptr, 0);
        auto split = feed(wire, wireLength, splits, splitCount);
        if (whole.error != split.error || (!whole.error && (whole.complete != split.complete || whole.body != split.body || whole.status != split.status)))
            std::abort();
        break;
    }
    case 1: {
        Data input(bytes, length);
        Error error;
        auto once = HRDataDecompressor::uncompressData(input, &error);
        auto decompressor = HRDataDecompressor::decompressor();
        Data joined;
        bool failed = false;
        for (size_t at = 0; at < length && !failed;) {
            size_t step = std::min<size_t>(1 + (bytes[at] % 97), length - at);
            auto out = decompressor->uncompressBytes(bytes + at, step, &error);
            if (!out)
                failed = true;
            else
                joined.append(*out);
            at += step;
            if (decompressor->reachedStreamEnd())
                break;
        }
        if (once && (failed || !decompressor->reachedStreamEnd() || joined != *once))
            std::abort();
        break;
    }
    case 2: {
        std::string text(reinterpret_cast<const char*>(bytes), length);
        std::vector<std::string> lines;
        size_t start = 0;
        while (start <= text.size()) {
            auto end = text.find('\n', start);
            lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        auto url = *NSURL::URLWithString("http://www.example.com/a/b");
        for (auto& cookie : NSHTTPCookie::cookiesWithResponseHeaderLines(lines, url))
            (void)cookie->matchesURL(url);
        break;
    }
    case 3: {
        std::string header(reinterpret_cast<const char*>(bytes), length);
        auto response = CFHTTPMessage::createResponse(401, "HTTP/1.1 401 Unauthorized");
        response->setHeaderFieldValue("WWW-Authenticate", header);
        if (auto auth = CFHTTPAuthentication::createFromResponse(*response)) {
            auto request = CFHTTPMessage::createRequest("GET", *NSURL::URLWithString("http://h/p"));
            auth->applyCredentials(*request, { "user", "password", "DOMAIN" });
            auth->updateFromResponse(*response);
            auth->applyCredentials(*request, { "user", "password", "DOMAIN" });
        }
        if (auto type2 = NTLM::parseChallengeMessage(Data(bytes, length)))
            (void)NTLM::authenticateMessage(*type2, "user", "DOMAIN", "password", Data(std::vector<uint8_t>(8, 1)), 0);
        break;
    }
    case 4:
        (void)CFProxiesFromPACResult(std::string(reinterpret_cast<const char*>(bytes), length));
        break;
    }
    return 0;
}
