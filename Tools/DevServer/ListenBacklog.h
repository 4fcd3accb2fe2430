// The HTTP server library listens with a backlog of five, fixed in its compiled library (a
// definition at our compile time does not reach it): a burst of connections past five has its
// handshakes dropped and retried a second or more later, and a client whose request then comes
// after the server's keep-alive wait gets an empty reply. Loopback servers widen it once bound;
// listening again on a listening socket only changes its backlog.
#pragma once

#include <httplib.h>
#include <sys/socket.h>

inline constexpr int kLoopbackListenBacklog = 1024;

inline void widenListenBacklog(httplib::Server& server)
{
    // The listening socket is the library's protected member: reached through a derived name.
    struct Access : httplib::Server {
        static auto socketOf(httplib::Server& server) { return (server.*(&Access::svr_sock_)).load(); }
    };
    ::listen(Access::socketOf(server), kLoopbackListenBacklog);
}
