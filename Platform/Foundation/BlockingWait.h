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
