// ScriptedServer: a raw TCP server on 127.0.0.1 (port 0) for replies a real HTTP server would
// not send. Each accepted connection runs the script on a thread of its own with a numbered
// ScriptedConnection; requests read through it are recorded (method, target, version, headers,
// body, connection number) for the test to check. Stopping shuts the listener and every open
// connection, then joins the threads.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Gives tests a peer whose replies are written by hand, byte for byte. The accept loop numbers
// each connection and gives it a thread; the script there pulls requests out of a per-connection
// buffer and writes its answer on the same socket. A request is parsed into a RecordedRequest,
// copied into the server's shared list under its mutex, then returned to the script. The test
// thread may read that list and the connection count while scripts still run. Stopping unblocks
// the threads by shutting their sockets down before joining them.
struct RecordedRequest {
    struct Less {
        bool operator()(const std::string& a, const std::string& b) const
        {
            return ::strcasecmp(a.c_str(), b.c_str()) < 0;
        }
    };
    std::string method, target, version;
    std::map<std::string, std::string, Less> headers;
    std::string body;
    int connection { 0 };
    std::string header(const std::string& name) const
    {
        auto it = headers.find(name);
        // An absent header and an empty one both give ""; has() tells them apart.
        return it == headers.end() ? std::string() : it->second;
    }
    bool has(const std::string& name) const { return headers.count(name) != 0; }
};

class ScriptedServer;

// A listening socket on a free loopback port (told in `port`), for the raw servers of the tests.
inline int listenOnLoopback(int backlog, int& port)
{
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0 from the zero initialisation, so bind picks a free one and getsockname
    // reads it back. The caller owns the returned descriptor.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, backlog);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

// Borrows its descriptor: the connection thread in acceptLoop closes it after the script returns,
// so the object must not outlive the script call.
class ScriptedConnection {
public:
    ScriptedConnection(int fd, int number, ScriptedServer& server)
        : _fd(fd)
        , _number(number)
        , _server(server)
    {
    }
    int fd() const { return _fd; }
    int number() const { return _number; }

    // Reads one request (head, and a body by Content-Length or chunked); nullopt when the
    // peer closed or a read failed.
    std::optional<RecordedRequest> readRequest();
    bool send(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer
            // that has gone into a false return instead of a SIGPIPE that would end the test
            // process.
            ssize_t n = ::send(_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // A whole reply with a Content-Length.
    bool reply(int status, const std::string& body, const std::string& extraHeaders = "",
        const std::string& reason = "OK")
    {
        // `extraHeaders` is placed straight before the blank line, so each header in it must end
        // with its own "\r\n". The length is counted from the body: "hi" gives Content-Length: 2.
        return send("HTTP/1.1 " + std::to_string(status) + " " + reason
            + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body);
    }
    // Waits until the peer closes (or anything more arrives); true when it closed.
    bool waitForClose()
    {
        char c;
        ssize_t n = ::recv(_fd, &c, 1, 0);
        // The byte belongs to the next request, so it is kept for readRequest.
        if (n == 1)
            _buffer.push_back(c);
        return n <= 0;
    }
    // Bytes that arrived beyond the requests read so far (a pipelining client's next request).
    bool hasUnreadBytes()
    {
        char c;
        // Peeks without blocking, so the byte stays in the socket for the next read.
        return !_buffer.empty() || ::recv(_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    // Closes with a reset instead of an orderly end.
    void reset()
    {
        linger l { 1, 0 };
        ::setsockopt(_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::shutdown(_fd, SHUT_RDWR);
    }
    // Only shuts the socket down. The descriptor stays reserved until the connection thread closes
    // it, so its number cannot be reused while still listed in `_open`.
    void close() { ::shutdown(_fd, SHUT_RDWR); }

private:
    bool fill()
    {
        char chunk[4096];
        ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        _buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }
    int _fd;
    int _number;
    ScriptedServer& _server;
    // Bytes received but not yet consumed; kept between readRequest calls because one recv can
    // bring the end of one request and the start of the next.
    std::string _buffer;
};

class ScriptedServer {
public:
    using Script = std::function<void(ScriptedConnection&)>;
    explicit ScriptedServer(Script script)
        : _script(std::move(script))
    {
        // Listening comes before the accept thread starts, so the port is known and clients can
        // connect once the constructor returns.
        _listener = listenOnLoopback(64, _port);
        _acceptor = std::thread([this] { acceptLoop(); });
    }
    ~ScriptedServer() { stop(); }

    void stop()
    {
        // Only the first call does the work, so the destructor may follow an explicit stop().
        if (_stopping.exchange(true))
            return;
        ::shutdown(_listener, SHUT_RDWR);
        // Once the acceptor is joined no connection can be added, so the lists taken below are
        // complete.
        _acceptor.join();
        ::close(_listener);
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(_mutex);
            for (int fd : _open)
                ::shutdown(fd, SHUT_RDWR);
            // The threads are moved out and joined after the lock is released, because each one
            // needs the mutex to remove its descriptor before it ends.
            threads = std::move(_threads);
        }
        for (auto& t : threads)
            t.join();
    }

    int port() const { return _port; }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(_port) + path;
    }
    int connectionCount() const
    {
        std::lock_guard lock(_mutex);
        return _connections;
    }
    std::vector<RecordedRequest> requests() const
    {
        std::lock_guard lock(_mutex);
        return _requests;
    }
    void record(RecordedRequest request)
    {
        std::lock_guard lock(_mutex);
        _requests.push_back(std::move(request));
    }

private:
    void acceptLoop()
    {
        for (;;) {
            int fd = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (_stopping)
                    return;
                continue;
            }
            // A connection accepted while stopping is closed without being counted or running the
            // script.
            if (_stopping) {
                ::close(fd);
                return;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lock(_mutex);
            // Numbers start at 1 and follow the order of acceptance.
            int number = ++_connections;
            _open.push_back(fd);
            _threads.emplace_back([this, fd, number] {
                ScriptedConnection connection(fd, number, *this);
                _script(connection);
                {
                    std::lock_guard lock(_mutex);
                    // Removed from the list before the close, so stop() cannot shut down a
                    // descriptor number that has since been given to something else.
                    std::erase(_open, fd);
                }
                ::close(fd);
            });
        }
    }

    // Called from several threads at once when connections overlap, so state it captures needs its
    // own locking.
    Script _script;
    int _listener { -1 };
    int _port { 0 };
    std::atomic<bool> _stopping { false };
    std::thread _acceptor;
    // Guards the four members below it.
    mutable std::mutex _mutex;
    int _connections { 0 };
    std::vector<int> _open;
    std::vector<std::thread> _threads;
    std::vector<RecordedRequest> _requests;
};

inline std::optional<RecordedRequest> ScriptedConnection::readRequest()
{
    size_t end;
    while ((end = _buffer.find("\r\n\r\n")) == std::string::npos)
        if (!fill())
            return std::nullopt;
    std::string head = _buffer.substr(0, end);
    // Drops the head and its blank line; what remains is the body or a later request.
    _buffer.erase(0, end + 4);
    RecordedRequest request;
    request.connection = _number;
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    // The first and last spaces split the line: "GET /a HTTP/1.1" has them at 3 and 6, so the
    // target is the 2 characters from 4, "/a".
    auto s1 = line.find(' '), s2 = line.rfind(' ');
    request.method = line.substr(0, s1);
    request.target = line.substr(s1 + 1, s2 - s1 - 1);
    request.version = line.substr(s2 + 1);
    size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        size_t next = head.find("\r\n", at);
        // The last header has no "\r\n" after it, since the head was cut before the blank line.
        if (next == std::string::npos)
            next = head.size();
        std::string field = head.substr(at, next - at);
        auto colon = field.find(':');
        if (colon != std::string::npos) {
            std::string value = field.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // Names match whatever their case, and a repeated header keeps its last value.
            request.headers[field.substr(0, colon)] = value;
        }
        at = next + 2;
    }
    if (request.has("Content-Length")) {
        size_t length = std::stoul(request.header("Content-Length"));
        while (_buffer.size() < length)
            if (!fill())
                return std::nullopt;
        // With length 5 and "helloGET" buffered, the body is "hello" and "GET" waits for the next
        // call.
        request.body = _buffer.substr(0, length);
        _buffer.erase(0, length);
    }
    // Recorded before the script can answer, so a client that has its reply finds the request in
    // requests(). One cut short returns earlier and is not recorded.
    _server.record(request);
    return request;
}
