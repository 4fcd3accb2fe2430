// XvfbServer: an X server of the test's own, in memory, on a display number nobody uses, with no
// network listener. The object owns the server: destroying it stops the server and removes its
// lock file and socket, also when the test fails; a test process that dies takes the server with it
// (the server is told to end when its parent goes). One thread at a time.
#pragma once

#include "Platform/Foundation/Error.h"

#include <sys/types.h>

#include <csignal>

#include <memory>
#include <string>

class XvfbServer final {
public:
    // Starts a server with one screen of this size (pixels, 24-bit colour) and returns once it
    // accepts connections.
    static Result<std::unique_ptr<XvfbServer>> start(int width = 1280, int height = 1280);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", for DISPLAY.
    std::string displayName() const { return ":" + std::to_string(_number); }
    int displayNumber() const { return _number; }
    pid_t pid() const { return _pid; }
    bool isRunning() const { return _pid > 0; }
    // Ends the server with this signal (SIGKILL: the display is lost at once, leaving its lock and
    // socket behind, which this object removes), waits for it and clears what it left.
    void stop(int signal = SIGTERM);
    // What the server wrote on its error output, for a failure's message.
    std::string log() const;

    // Where a server of this display keeps its lock and its socket.
    static std::string lockPath(int number);
    static std::string socketPath(int number);

private:
    XvfbServer(int number, pid_t pid, std::string logPath)
        : _number(number)
        , _pid(pid)
        , _logPath(std::move(logPath))
    {
    }

    int _number { -1 };
    pid_t _pid { -1 };
    std::string _logPath;
};
