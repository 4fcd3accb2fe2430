// The loopback ends and raw peers the HTTP benchmarks share: a kept-connection server, a sink that
// discards uploads, libcurl's multipart upload, a page-cached file and the resident-size readings.
#pragma once

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loopback {

// A listening socket on 127.0.0.1 at a free port; the port, or 0 when none could be had.
inline int listenOnLoopback(int& listener, int backlog)
{
    listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, backlog) != 0)
        return 0;
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Thread per connection; reads each request head and answers it at once with `body`. Counts
// connections, so the kept-connection runs can prove that they used one.
class KeepAliveServer {
public:
    int start(const std::string& body)
    {
        int port = listenOnLoopback(_listener, 64);
        if (port == 0)
            return 0;
        _reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size())
            + "\r\nConnection: keep-alive\r\nKeep-Alive: timeout=60, max=100000\r\n\r\n" + body;
        _acceptor = std::thread([this] { acceptLoop(); });
        return port;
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

// One thread per connection: reads each request head, discards the body by its length, answers.
class DiscardingSink {
public:
    int start()
    {
        int port = listenOnLoopback(_listener, 16);
        if (port == 0)
            return 0;
        std::thread([this] {
            for (;;) {
                int fd = accept(_listener, nullptr, nullptr);
                if (fd < 0)
                    return;
                std::thread([fd] { serve(fd); }).detach();
            }
        }).detach();
        return port;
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

// A libcurl write callback that drops what it is given.
inline size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

// The kept-connection benches' peer round: 100 requests on one reused easy handle, timed in
// seconds; 0 when a request failed or the server saw more than one new connection.
inline double hundredOnKeptHandle(CURL* handle, const KeepAliveServer& server)
{
    long before = server.connections();
    bool ok = true;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i)
        ok = curl_easy_perform(handle) == CURLE_OK && ok;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok && server.connections() - before <= 1 ? seconds : 0;
}

// The form every upload benchmark posts, through libcurl's MIME API: two values and the file as
// "attachment". Whether the transfer succeeded.
inline bool curlPostForm(const std::string& url, const std::string& filePath)
{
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
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discardBody);
    bool ok = curl_easy_perform(easy) == CURLE_OK;
    curl_slist_free_all(headers);
    curl_mime_free(mime);
    curl_easy_cleanup(easy);
    return ok;
}

// A file of `size` bytes of noise, read once so both sides find it in the page cache.
inline void writeCachedFile(const std::string& path, size_t size)
{
    {
        std::ofstream out(path, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (size_t written = 0; written < size; written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) { }
}

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
inline long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return 0;
}

// Resets the peak resident size (VmHWM) to the present one.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

} // namespace loopback
