// The URL loading framework against libcurl in the same run, on loopback:
//  - url.session.one: one GET through the HTTP session manager (plain HTTP response serializer),
//    resumed and waited for to completion on the main run loop, against curl_easy_perform on a
//    fresh handle; the server answers 1 KiB in one write.
//  - url.session.keepalive100: 100 such GETs on a kept connection, against 100 performs on one
//    reused easy handle.
//  - url.operation.one (printed without a goal): one GET through the operation manager.
//  - url.multipart50mb: a multipart POST of two fields and a 50 MB file part (in the page cache)
//    through the HTTP session manager, against libcurl's MIME API, into a sink that discards the
//    body; memory: the peak resident size (VmHWM) above the start of each run, reset before it
//    through /proc/self/clear_refs.
// Rounds of ours and the peer's alternate (20 single GETs, 100 kept-connection GETs, one upload);
// each ratio line gives the median of the round ratios and their spread.
#include "Bench/MedianReporter.h"
#include "Libraries/URLLoading/ULHTTPRequestOperationManager.h"
#include "Libraries/URLLoading/ULHTTPSessionManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/RunLoop/NSRunLoop.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string url, uploadURL, filePath;
std::string body(1024, 'b');
const size_t fileSize = 50u * 1000 * 1000;

// Thread per connection; reads each request head and answers it at once. Counts connections, so
// the kept-connection runs can prove that they used one.
class RawServer {
public:
    int start()
    {
        _listener = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(_listener, 64) != 0)
            return 0;
        socklen_t length = sizeof address;
        getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
        _reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size())
            + "\r\nConnection: keep-alive\r\nKeep-Alive: timeout=60, max=100000\r\n\r\n" + body;
        _acceptor = std::thread([this] { acceptLoop(); });
        return ntohs(address.sin_port);
    }
    void stop()
    {
        _stopping = true;
        shutdown(_listener, SHUT_RDWR);
        close(_listener);
        _acceptor.join();
        {
            std::lock_guard lock(_mutex);
            for (int fd : _clients)
                shutdown(fd, SHUT_RDWR);
        }
        while (_live.load() > 0)
            std::this_thread::yield();
    }
    long connections() const { return _connections.load(); }

private:
    void acceptLoop()
    {
        while (!_stopping) {
            int fd = accept(_listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ++_connections;
            ++_live;
            std::lock_guard lock(_mutex);
            _clients.push_back(fd);
            std::thread([this, fd] {
                serve(fd);
                std::lock_guard lock(_mutex);
                std::erase(_clients, fd);
                close(fd);
                --_live;
            }).detach();
        }
    }
    void serve(int fd)
    {
        std::string pending;
        char buffer[16384];
        for (;;) {
            ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            pending.append(buffer, static_cast<size_t>(got));
            size_t end;
            while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
                pending.erase(0, end + 4);
                if (send(fd, _reply.data(), _reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(_reply.size()))
                    return;
            }
        }
    }

    int _listener { -1 };
    std::string _reply;
    std::thread _acceptor;
    std::atomic<bool> _stopping { false };
    std::atomic<long> _connections { 0 };
    std::atomic<int> _live { 0 };
    std::mutex _mutex;
    std::vector<int> _clients;
};
RawServer server;

// One thread per connection: reads each request head, discards the body by its length, answers.
class DiscardingSink {
public:
    int start()
    {
        _listener = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(_listener, 16) != 0)
            return 0;
        socklen_t length = sizeof address;
        getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
        std::thread([this] {
            for (;;) {
                int fd = accept(_listener, nullptr, nullptr);
                if (fd < 0)
                    return;
                std::thread([fd] { serve(fd); }).detach();
            }
        }).detach();
        return ntohs(address.sin_port);
    }
    void stop() { shutdown(_listener, SHUT_RDWR); }

private:
    static void serve(int fd)
    {
        std::string head;
        std::vector<char> buffer(1 << 16);
        for (;;) {
            size_t end;
            while ((end = head.find("\r\n\r\n")) == std::string::npos) {
                ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
                if (got <= 0) {
                    close(fd);
                    return;
                }
                head.append(buffer.data(), static_cast<size_t>(got));
            }
            size_t length = 0;
            for (const char* name : { "\r\nContent-Length: ", "\r\ncontent-length: " })
                if (auto at = head.find(name); at != std::string::npos && at < end)
                    length = std::stoull(head.substr(at + std::strlen(name)));
            size_t have = head.size() - end - 4;
            head.clear();
            while (have < length) {
                ssize_t got = recv(fd, buffer.data(), std::min(buffer.size(), length - have), 0);
                if (got <= 0) {
                    close(fd);
                    return;
                }
                have += static_cast<size_t>(got);
            }
            const char* reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            send(fd, reply, std::strlen(reply), MSG_NOSIGNAL);
            close(fd);
            return;
        }
    }
    int _listener { -1 };
};

long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::shared_ptr<ULHTTPSessionManager> manager;
std::shared_ptr<ULHTTPRequestOperationManager> operations;
double worstOursMiB = 0, worstPeerMiB = 0;

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

bool getOnce()
{
    bool done = false, ok = false;
    manager->GET(url, Value(),
        [&](const auto&, const ULResponseObject& object) {
            ok = object.value.isData() && object.value.data()->length() == 1024;
            done = true;
        },
        [&](const auto&, const Error&) { done = true; });
    NSRunLoop::main()->runUntil([&] { return done; }, 30);
    return ok;
}

// One round of each side, timed; interleaved by main() so a slow moment of the machine falls on
// both. A failed request voids the round (0 seconds, left out of the ratios).
double oursOne()
{
    bool ok = true;
    double seconds = secondsOf([&] {
        for (int i = 0; i < 20; ++i)
            ok = getOnce() && ok;
    });
    return ok ? seconds : 0;
}

double peerOne()
{
    bool ok = true;
    double seconds = secondsOf([&] {
        for (int i = 0; i < 20; ++i) {
            CURL* easy = curl_easy_init();
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
            ok = curl_easy_perform(easy) == CURLE_OK && ok;
            curl_easy_cleanup(easy);
        }
    });
    return ok ? seconds : 0;
}

// Both kept-connection sides open at most one connection per 100 requests, or the round is void.
double oursKeepAlive100()
{
    long before = server.connections();
    bool ok = true;
    double seconds = secondsOf([&] {
        for (int i = 0; i < 100; ++i)
            ok = getOnce() && ok;
    });
    return ok && server.connections() - before <= 1 ? seconds : 0;
}

CURL* keptHandle;

double peerKeepAlive100()
{
    long before = server.connections();
    bool ok = true;
    double seconds = secondsOf([&] {
        for (int i = 0; i < 100; ++i)
            ok = curl_easy_perform(keptHandle) == CURLE_OK && ok;
    });
    return ok && server.connections() - before <= 1 ? seconds : 0;
}

double oursOperation()
{
    return secondsOf([&] {
        bool done = false;
        operations->GET(url, Value(), [&](const auto&, const ULResponseObject&) { done = true; }, [&](const auto&, const Error&) { done = true; });
        NSRunLoop::main()->runUntil([&] { return done; }, 30);
    });
}

double oursMultipart()
{
    resetPeak();
    long start = statusKiB("VmRSS:");
    bool done = false, ok = false;
    double seconds = secondsOf([&] {
        manager->POST(uploadURL, Value::makeDictionary({ { "title", Value("spring outing") }, { "member", Value("42") } }),
            [&](ULMultipartFormData& form) {
                (void)form.appendPartWithFileURL(NSURL::fileURLWithPath(filePath).absoluteString(), "attachment", "photos.bin", "application/octet-stream");
            },
            [&](const auto&, const ULResponseObject&) { done = ok = true; }, [&](const auto&, const Error&) { done = true; });
        NSRunLoop::main()->runUntil([&] { return done; }, 120);
    });
    worstOursMiB = std::max(worstOursMiB, (statusKiB("VmHWM:") - start) / 1024.0);
    return ok ? seconds : 0;
}

double peerMultipart()
{
    resetPeak();
    long start = statusKiB("VmRSS:");
    bool ok = false;
    double seconds = secondsOf([&] {
        CURL* easy = curl_easy_init();
        curl_mime* mime = curl_mime_init(easy);
        auto* part = curl_mime_addpart(mime);
        curl_mime_name(part, "title");
        curl_mime_data(part, "spring outing", CURL_ZERO_TERMINATED);
        part = curl_mime_addpart(mime);
        curl_mime_name(part, "member");
        curl_mime_data(part, "42", CURL_ZERO_TERMINATED);
        part = curl_mime_addpart(mime);
        curl_mime_name(part, "attachment");
        curl_mime_filedata(part, filePath.c_str());
        curl_mime_filename(part, "photos.bin");
        curl_mime_type(part, "application/octet-stream");
        struct curl_slist* headers = curl_slist_append(nullptr, "Expect:");
        curl_easy_setopt(easy, CURLOPT_URL, uploadURL.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
        ok = curl_easy_perform(easy) == CURLE_OK;
        curl_slist_free_all(headers);
        curl_mime_free(mime);
        curl_easy_cleanup(easy);
    });
    worstPeerMiB = std::max(worstPeerMiB, (statusKiB("VmHWM:") - start) / 1024.0);
    return ok ? seconds : 0;
}

} // namespace

int main()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    url = "http://127.0.0.1:" + std::to_string(server.start()) + "/one";
    DiscardingSink sink;
    uploadURL = "http://127.0.0.1:" + std::to_string(sink.start()) + "/upload";
    filePath = stringByAppendingPathComponent(NSTemporaryDirectory(), "URLLoadingBench-50MB.bin");
    {
        std::ofstream out(filePath, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (size_t written = 0; written < fileSize; written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), fileSize - written)));
    }
    {
        std::ifstream in(filePath, std::ios::binary);
        std::vector<char> buffer(1 << 20);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) { }
    }
    manager = ULHTTPSessionManager::manager();
    manager->setResponseSerializer(ULHTTPResponseSerializer::serializer());
    operations = ULHTTPRequestOperationManager::manager();
    operations->setResponseSerializer(ULHTTPResponseSerializer::serializer());

    keptHandle = curl_easy_init();
    curl_easy_setopt(keptHandle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(keptHandle, CURLOPT_PROXY, "");
    curl_easy_setopt(keptHandle, CURLOPT_WRITEFUNCTION, discard);

    // One untimed round of each side first: threads, connections and heaps are made on both ends.
    oursOne();
    peerOne();
    oursKeepAlive100();
    peerKeepAlive100();
    printInterleavedRatio("url.session.one", interleavedRatio(9, oursOne, peerOne), "1.2");
    printInterleavedRatio("url.session.keepalive100", interleavedRatio(9, oursKeepAlive100, peerKeepAlive100), "1.2");
    std::vector<double> operation;
    for (int i = 0; i < 201; ++i)
        operation.push_back(oursOperation());
    std::sort(operation.begin(), operation.end());
    std::printf("url.operation.one %.1f us per request, median of %zu (no goal)\n", operation[operation.size() / 2] * 1e6, operation.size());
    printInterleavedRatio("url.multipart50mb", interleavedRatio(5, oursMultipart, peerMultipart), "1.2");
    std::printf("memory url.multipart50mb %.1f bound 8\n", worstOursMiB);
    std::printf("url.multipart50mb peer memory %.1f MiB (no bound)\n", worstPeerMiB);
    curl_easy_cleanup(keptHandle);
    bool invalid = false;
    manager->setSessionDidBecomeInvalidBlock([&](NSURLSession&, const std::optional<Error>&) { invalid = true; });
    manager->invalidateSessionCancelingTasks(true);
    NSRunLoop::main()->runUntil([&] { return invalid; }, 10);
    server.stop();
    sink.stop();
    std::remove(filePath.c_str());
    curl_global_cleanup();
    return 0;
}
