// BlockingWaitScope: marks the calling thread as blocked in a wait for its lifetime. The thread
// pool lives above this library and installs a listener on each of its workers, so that every
// wait the platform offers (conditions and condition locks here; sync, group, semaphore,
// operation and run-loop waits above) lets the pool start a replacement worker. On a thread
// without a listener a scope does nothing. Only the outermost scope on a thread counts.
#pragma once

class BlockingWaitListener {
public:
    virtual ~BlockingWaitListener() = default;
    virtual void enterBlocking() = 0;
    virtual void exitBlocking() = 0;
};

class BlockingWaitScope final {
public:
    // The listener told about the calling thread's waits from now on (nullptr: none).
    static void setListenerForCurrentThread(BlockingWaitListener* listener);

    BlockingWaitScope();
    ~BlockingWaitScope();
    BlockingWaitScope(const BlockingWaitScope&) = delete;
    BlockingWaitScope& operator=(const BlockingWaitScope&) = delete;

private:
    BlockingWaitListener* _listener { nullptr }; // set on the outermost scope only
    bool _counted { false };
};

// Takes `mutex`, as a counted wait when another thread holds it: its holder may be waiting for a
// worker of the same pool. An uncontended lock costs no more than before.
template <typename Mutex> void lockCountingWait(Mutex& mutex)
{
    if (mutex.try_lock())
        return;
    BlockingWaitScope blocking;
    mutex.lock();
}
template <typename Mutex, typename TimePoint>
bool lockCountingWaitUntil(Mutex& mutex, const TimePoint& deadline)
{
    if (mutex.try_lock())
        return true;
    BlockingWaitScope blocking;
    return mutex.try_lock_until(deadline);
}

// Opens `path` read-only (O_CLOEXEC with `flags`). The open of a FIFO waits for a writer, and its
// reads (those of a character device or socket too) wait for data: for anything but a regular file
// or a folder the open is a counted wait, and `mayBlock` tells the caller to count its reads.
// The descriptor, or -1 with errno set.
int openForReading(const char* path, int flags, bool& mayBlock);
