// CFSocketSource: readiness of a socket as a run-loop input. `arm` asks for one report of
// readability and/or writability; when the socket is ready, the block runs on the thread of a
// run loop the source is added to (in the modes it was added for) with what became ready. Each
// arm gives at most one report; arm again to hear more. A socket ready when armed is reported at
// once; otherwise one process-wide epoll thread watches every armed socket and only signals. The socket stays the caller's: invalidate the source
// before closing it.
#pragma once

#include "Platform/Foundation/Object.h"
#include "Platform/RunLoop/NSRunLoop.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

enum CFSocketReadiness : int {
    CFSocketReadable = 1,
    CFSocketWritable = 2,
};

class CFSocketSource final : public Object {
    struct Private { };

public:
    static std::shared_ptr<CFSocketSource> make(int fd, std::function<void(int readiness)> block);
    CFSocketSource(Private, int fd, std::function<void(int)> block);
    ~CFSocketSource() override;

    // Any thread.
    void arm(int readiness);
    // Runs the block soon with no readiness (0) as if the socket reported; for work that does
    // not wait on the socket (bytes already buffered).
    void signalNow();
    void addToRunLoop(const std::shared_ptr<NSRunLoop>& loop, const std::string& mode);
    void removeFromRunLoop(const std::shared_ptr<NSRunLoop>& loop, const std::string& mode);
    // Stops watching; the block is not called any more.
    void invalidate();
    int fd() const { return _fd; }

    // For the watcher thread.
    void ready(int readiness);

private:
    const int _fd;
    std::function<void(int)> _block;
    std::shared_ptr<CFRunLoopSource> _source;
    std::atomic<int> _pending { 0 };
    std::atomic<bool> _valid { true };
    std::atomic<bool> _registered { false };
    std::atomic<bool> _watched { false }; // an arm waits in the watcher
};
