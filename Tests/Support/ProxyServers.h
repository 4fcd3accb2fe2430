// Scripts for ScriptedServer that act as proxies on loopback: a forward proxy that answers
// absolute-form requests itself, a CONNECT tunnel and a SOCKS5 proxy that relay to a port on
// 127.0.0.1. The tunnel answers 407 when the required Proxy-Authorization is missing.
#pragma once

#include "Tests/Support/ScriptedServer.h"

#include <poll.h>

namespace ProxyServers {

inline int connectLoopback(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies bytes both ways until either side closes.
inline void relay(int a, int b)
{
    pollfd fds[2] = { { a, POLLIN, 0 }, { b, POLLIN, 0 } };
    char buffer[16384];
    for (;;) {
        // Ten seconds without traffic either way also ends the relay.
        if (::poll(fds, 2, 10000) <= 0)
            return;
        for (int i = 0; i < 2; ++i) {
            // A hang-up or error counts as readable, so that recv() reports it and the loop ends
            // rather than spinning on poll().
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            if (::send(fds[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                return;
        }
    }
}

inline int portOf(const std::string& hostPort)
{
    // The last colon is the one before the port, so "[::1]:8443" gives 8443.
    auto colon = hostPort.rfind(':');
    return colon == std::string::npos ? 80 : std::stoi(hostPort.substr(colon + 1));
}

inline ScriptedServer::Script tunnel(std::string requiredAuthorization = {})
{
    // Captured by copy, because the script runs after tunnel() has returned.
    return [=](ScriptedConnection& c) {
        auto request = c.readRequest();
        if (!request || request->method != "CONNECT")
            return;
        if (!requiredAuthorization.empty() && request->header("Proxy-Authorization") != requiredAuthorization) {
            c.send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        int upstream = connectLoopback(portOf(request->target));
        if (upstream < 0) {
            c.send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        c.send("HTTP/1.1 200 Connection established\r\n\r\n");
        relay(c.fd(), upstream);
        ::close(upstream);
    };
}

inline ScriptedServer::Script socks5()
{
    return [](ScriptedConnection& c) {
        // All n bytes, or an empty string when the peer closes or fails first.
        auto readExactly = [&](size_t n) {
            std::string out(n, '\0');
            size_t got = 0;
            while (got < n) {
                ssize_t r = ::recv(c.fd(), out.data() + got, n - got, 0);
                if (r <= 0)
                    return std::string();
                got += static_cast<size_t>(r);
            }
            return out;
        };
        auto greeting = readExactly(2);
        if (greeting.size() != 2 || greeting[0] != 5)
            return;
        readExactly(static_cast<unsigned char>(greeting[1]));
        // The length is given because a plain C string would end at the zero byte.
        c.send(std::string("\x05\x00", 2));
        auto head = readExactly(4);
        if (head.size() != 4 || head[1] != 1)
            return;
        // Type 3 is a host name behind a length byte; type 1 is four IPv4 bytes. The address is
        // read only to reach the port after it.
        if (head[3] == 3) {
            auto length = readExactly(1);
            readExactly(static_cast<unsigned char>(length[0]));
        } else {
            readExactly(head[3] == 1 ? 4 : 16);
        }
        auto port = readExactly(2);
        // The port comes high byte first: 0x1F 0x90 is 8080. Without the casts, a signed 0x90
        // would overwrite the high byte.
        int upstream = connectLoopback((static_cast<unsigned char>(port[0]) << 8) | static_cast<unsigned char>(port[1]));
        if (upstream < 0) {
            c.send(std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
            return;
        }
        c.send(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10));
        relay(c.fd(), upstream);
        ::close(upstream);
    };
}

} // namespace ProxyServers
