#include "Platform/Foundation/BlockingWait.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
thread_local BlockingWaitListener* tls_listener = nullptr;
thread_local int tls_depth = 0;
} // namespace

void BlockingWaitScope::setListenerForCurrentThread(BlockingWaitListener* listener)
{
    tls_listener = listener;
}

BlockingWaitScope::BlockingWaitScope()
{
    if (!tls_listener)
        return;
    _counted = true;
    if (tls_depth++ == 0) {
        _listener = tls_listener;
        _listener->enterBlocking();
    }
}

BlockingWaitScope::~BlockingWaitScope()
{
    if (!_counted)
        return;
    --tls_depth;
    if (_listener)
        _listener->exitBlocking();
}

int openForReading(const char* path, int flags, bool& mayBlock)
{
    // The type is looked at by name, before the open: an open of a FIFO, even one that does not
    // wait, lets a writer waiting in its own open through, and that writer's bytes are lost if
    // this descriptor then closes. A regular file or a folder (nearly every read) is opened as it
    // is; reads of these never wait.
    struct stat info;
    mayBlock = ::stat(path, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
    int fd;
    if (!mayBlock) {
        do
            fd = ::open(path, O_RDONLY | O_CLOEXEC | flags);
        while (fd < 0 && errno == EINTR);
        // Swapped for something else since the look: count its reads as waits too.
        if (fd >= 0 && ::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            mayBlock = true;
        return fd;
    }
    // A FIFO's open waits for a writer (one already waiting in its open meets this one), then the
    // reads go on until the last writer has closed.
    BlockingWaitScope blocking;
    do
        fd = ::open(path, O_RDONLY | O_CLOEXEC | flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}
