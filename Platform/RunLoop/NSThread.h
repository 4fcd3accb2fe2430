// NSThread: a thread with a name and its own run loop. Any thread the process runs, ours or not,
// has an NSThread object (made on first use by currentThread). The main thread is the process's
// initial thread, the one that runs main() and every test body; its run loop drains the main
// queue. A thread made here runs detached: it ends when its body returns.
#pragma once

#include "Platform/Foundation/Object.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class NSRunLoop;

class NSThread final : public Object {
    struct Private { };

public:
    // A thread not yet started, whose body is `main`.
    static std::shared_ptr<NSThread> make(std::function<void()> main);
    static void detachNewThread(std::function<void()> main);
    static std::shared_ptr<NSThread> currentThread();
    static std::shared_ptr<NSThread> mainThread();
    // Is the calling thread the main thread?
    static bool isMainThread();
    // The name the program gave the calling thread through setName; empty when it gave none.
    // Makes no NSThread object for a thread that has none (cheap enough for every log call).
    static std::string currentThreadName();
    // Zero, negative or NaN returns at once; beyond about a century (or infinite) never returns.
    // On a pool worker the sleep counts as a blocking wait, as the platform's other waits do.
    static void sleepForTimeInterval(double seconds);

    // Starts the body on a new thread; a second start is a fault (NSException).
    void start();
    void cancel() { _cancelled = true; }

    bool isMain() const { return _isMain; }
    bool isCancelled() const { return _cancelled; }
    bool isExecuting() const { return _state == State::Executing; }
    bool isFinished() const { return _state == State::Finished; }
    std::string name() const;
    // The first 15 bytes also become the system's thread name.
    void setName(std::string name);

    // This thread's run loop (made on first use; it runs only when this thread runs it).
    std::shared_ptr<NSRunLoop> runLoop();

    // Runs the block on this thread's run loop in the common modes (performSelector:onThread:).
    // With waitUntilDone the caller blocks until it has run; called on this thread itself, the
    // block then runs at once.
    void performBlock(std::function<void()> block, bool waitUntilDone = false);
    static void performBlockOnMainThread(std::function<void()> block, bool waitUntilDone = false);

    NSThread(Private, std::function<void()> main, bool isMain);
    ~NSThread() override;

private:
    enum class State { Created, Executing, Finished };
    static std::shared_ptr<NSThread> adoptCurrent();
    void applySystemName();

    std::function<void()> _main;
    const bool _isMain;
    std::atomic<bool> _cancelled { false };
    std::atomic<State> _state { State::Created };
    mutable std::mutex _mutex;
    std::string _name;
    bool _onThisThread { false }; // set once the thread runs; system name applies then
    unsigned long _systemThread { 0 };
    std::shared_ptr<NSRunLoop> _runLoop;
};
