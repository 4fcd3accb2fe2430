// Fixtures for the Net tests: a loopback HTTP server, a raw loopback socket server for
// broken replies, and waiting on a condition.
#pragma once

#include "Tests/Support/HangGuard.h"
#include "Tools/DevServer/ListenBacklog.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <httplib.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// An HTTP server on 127.0.0.1 and a free port, stopped when the fixture goes away.
class LoopbackHTTPServer {
public:
    LoopbackHTTPServer()
    {
        // A handler's thread and the test's meet only through sockets, which the thread checker
        // cannot see: handlers take `_sync` before and after they run, and the test takes it in
        // url() (after registering handlers) and sync() (after a reply arrived).
        _server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            std::lock_guard guard(_sync);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // Each reply closes its connection, so stopping never waits for an idle keep-alive.
        _server.set_post_routing_handler([this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard guard(_sync);
            response.set_header("Connection", "close");
        });
        _port = _server.bind_to_any_port("127.0.0.1");
        widenListenBacklog(_server);
        _thread = std::thread([this] { _server.listen_after_bind(); });
    }
    ~LoopbackHTTPServer()
    {
        // The socket listens from bind on; stopping before the accept loop runs would be lost.
        while (!_server.is_running())
            std::this_thread::yield();
        _server.stop();
        _thread.join();
    }
    httplib::Server& server() { return _server; }
    std::string url(const std::string& path)
    {
        sync();
        return "http://127.0.0.1:" + std::to_string(_port) + path;
    }
    int port() const { return _port; }
    void sync() { std::lock_guard guard(_sync); }

private:
    std::mutex _sync;
    httplib::Server _server;
    int _port { 0 };
    std::thread _thread;
};

// A TCP server on 127.0.0.1 that hands each accepted connection to a script, for replies an
// HTTP library would not send (a dropped connection, a cut body).
class RawLoopbackServer {
public:
    explicit RawLoopbackServer(std::function<void(int fd)> script)
        : _script(std::move(script))
    {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(_listener, 16);
        socklen_t length = sizeof address;
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] {
            for (;;) {
                int fd = ::accept(_listener, nullptr, nullptr);
                if (fd < 0 || _stopping)
                    break;
                _script(fd);
                ::close(fd);
            }
        });
    }
    ~RawLoopbackServer()
    {
        _stopping = true;
        ::shutdown(_listener, SHUT_RDWR);
        ::close(_listener);
        _thread.join();
    }
    std::string url(const std::string& path)
    {
        sync();
        return "http://127.0.0.1:" + std::to_string(_port) + path;
    }
    int port() const { return _port; }

    // Reads one request's head (up to the blank line).
    static std::string readRequestHead(int fd)
    {
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1)
            head.push_back(c);
        return head;
    }

private:
    std::function<void(int)> _script;
    int _listener { -1 };
    int _port { 0 };
    std::atomic<bool> _stopping { false };
    std::thread _thread;
};

// A condition that test threads signal and the test body waits for, with a bound.
class Signal {
public:
    void notify(std::function<void()> change = {})
    {
        // Woken under the lock: a waiter that returns may destroy the signal at once, and must
        // not do so while this call still uses it.
        std::lock_guard guard(_lock);
        if (change)
            change();
        _changed.notify_all();
    }
    bool waitUntil(std::function<bool()> condition, std::chrono::milliseconds timeout = hangGuard)
    {
        std::unique_lock guard(_lock);
        return _changed.wait_for(guard, timeout, condition);
    }
    std::mutex& lock() { return _lock; }

private:
    std::mutex _lock;
    std::condition_variable _changed;
};
