// The stand-in service as a program: `TarvoDevServer [--port N] [--db FILE] [--members N]`.
// Prints "listening on http://127.0.0.1:N" once it accepts, then serves until killed.
#include "Tools/DevServer/DevServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    DevServer::Options options;
    int port = 0;
    // Options are read in pairs, a flag and its value: with "--port 8080 --db x" i takes the
    // values 1 and 3. The bound i + 1 < argc passes over a last flag that has no value, and an
    // unknown flag is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--port"))
            port = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--db"))
            options.databasePath = argv[i + 1];
        else if (!std::strcmp(argv[i], "--members"))
            options.extraMembers = std::atoi(argv[i + 1]);
    }
    auto server = DevServer::make(options);
    if (!server.ok()) {
        std::fprintf(stderr, "%s\n", server.error().localizedDescription().c_str());
        return 1;
    }
    auto bound = server.value()->start(port);
    if (!bound.ok()) {
        std::fprintf(stderr, "%s\n", bound.error().localizedDescription().c_str());
        return 1;
    }
    std::printf("listening on %s\n", server.value()->baseURL().c_str());
    // When stdout is a pipe or a file it is block buffered, and the process now goes to sleep in
    // sigwait. Without the flush a script waiting for this line would not see it.
    std::fflush(stdout);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    int received = 0;
    sigwait(&signals, &received);
    server.value()->stop();
    return 0;
}
