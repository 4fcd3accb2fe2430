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
    // First without waiting: a regular file (nearly every read) is then read on this descriptor,
    // for the cost of a plain open and a look at its type.
    mayBlock = false;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
        return fd; // reads of these never wait, with or without the flag
    ::close(fd);
    mayBlock = true;
    BlockingWaitScope blocking;
    int again;
    do
        again = ::open(path, O_RDONLY | O_CLOEXEC | flags);
    while (again < 0 && errno == EINTR);
    return again;
}
