// The request engine's parsers of outside input. The first byte picks one:
//  0: a response (head, chunked or sized body) fed whole and in the splits the next bytes
//     choose: both must agree on status, body, completeness and errors, and a message read whole
//     that libcurl reads as well must have libcurl's status and body;
//  1: gzip/zlib inflating (every gzip member) in chunks against one call and against zlib's own inflating of the
//     whole input: the same bytes, and a stream that ends early is an error all ways;
//  2: Set-Cookie lines; 3: WWW-Authenticate challenges and NTLM type-2 messages, signing a
//     request with what was parsed; 4: proxy script answers.
#include "Libraries/HTTPRequest/HRDataCompressor.h"
#include "Platform/Net/CFHTTPAuthentication.h"
#include "Platform/Net/CFHTTPMessage.h"
#include "Platform/Net/CFProxySupport.h"
#include "Platform/Net/NSHTTPCookie.h"
#include "Platform/Net/NTLM.h"

#include <cstdint>
#include <cstdio>
#include <curl/curl.h>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <optional>
#include <vector>
#include <zlib.h>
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

// libcurl reading the same bytes as a server's answer to its GET: it connects to a socket of this
// process (an abstract one, named by the process id), which takes the connection, sends the bytes
// and closes. One thread drives both ends through libcurl's multi interface.
struct CurlRead {
    bool ok;
    long status;
    std::string body;
};

std::optional<CurlRead> curlRead(const uint8_t* wire, size_t length)
{
    static const std::string name = "tarvo-http-fuzz-" + std::to_string(::getpid());
    static const int listener = [] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), socklen_t(sizeof(sa_family_t) + 1 + name.size())) != 0
            || ::listen(fd, 4) != 0)
            return -1;
        return fd;
    }();
    if (listener < 0 || length > 65536)
        return std::nullopt;
    CurlRead read { false, 0, {} };
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1/");
    curl_easy_setopt(easy, CURLOPT_ABSTRACT_UNIX_SOCKET, name.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &read.body);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5000L);
    CURLM* multi = curl_multi_init();
    curl_multi_add_handle(multi, easy);
    int running = 1, peer = -1;
    // Until libcurl has connected: then the connection is taken, answered and closed.
    for (int round = 0; running && peer < 0 && round < 500; ++round) {
        curl_multi_perform(multi, &running);
        pollfd ready { listener, POLLIN, 0 };
        if (::poll(&ready, 1, 10) == 1)
            peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (peer >= 0) {
        for (size_t at = 0; at < length;) {
            ssize_t n = ::write(peer, wire + at, length - at);
            if (n <= 0)
                break;
            at += size_t(n);
        }
        ::shutdown(peer, SHUT_WR);
    }
    while (running) {
        curl_multi_perform(multi, &running);
        if (running)
            curl_multi_wait(multi, nullptr, 0, 100, nullptr);
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE)
            read.ok = peer >= 0 && message->data.result == CURLE_OK;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &read.status);
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    if (peer >= 0)
        ::close(peer);
    return read;
}

// zlib's inflating of the whole input; a gzip input may hold several members, each inflated by a
// fresh stream, and nothing else may follow the last.
std::optional<std::string> zlibInflate(const uint8_t* bytes, size_t length)
{
    std::string out;
    std::vector<char> buffer(65536);
    bool gzip = length && bytes[0] == 0x1f;
    int status = Z_STREAM_END;
    for (size_t at = 0; at < length && status == Z_STREAM_END;) {
        if (at > 0 && !gzip)
            return std::nullopt;
        z_stream z {};
        if (inflateInit2(&z, at == 0 ? 47 : 31) != Z_OK)
            return std::nullopt;
        z.next_in = const_cast<Bytef*>(bytes + at);
        z.avail_in = uInt(length - at);
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = uInt(buffer.size());
            status = inflate(&z, Z_NO_FLUSH);
            out.append(buffer.data(), buffer.size() - z.avail_out);
        } while (status == Z_OK);
        at += z.total_in;
        inflateEnd(&z);
    }
    return status == Z_STREAM_END ? std::optional(out) : std::nullopt;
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
        // A message ours reads whole that libcurl reads too: the same status and body.
        if (whole.complete && !whole.error) {
            auto reference = curlRead(wire, wireLength);
            if (reference && reference->ok && (reference->status != whole.status || reference->body != whole.body)) {
                std::fprintf(stderr, "libcurl: %ld with %zu bytes; ours: %d with %zu bytes\n", reference->status,
                    reference->body.size(), whole.status, whole.body.size());
                std::abort();
            }
        }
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
        }
        if (once && (failed || !decompressor->reachedStreamEnd() || joined != *once))
            std::abort();
        // zlib's own inflating of the whole input: the same bytes, or a failure both ways.
        if (length > 0) {
            auto reference = zlibInflate(bytes, length);
            if (bool(reference) != bool(once) || (once && once->toString() != *reference))
                std::abort();
        }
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
