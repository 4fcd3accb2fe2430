// NSRunLoop: the event loop of one thread. Timers, performed blocks and signalled sources are
// registered per mode; running the loop in a mode handles only what is registered for it, so a
// run in UITrackingRunLoopMode leaves default-mode timers waiting. NSRunLoopCommonModes stands
// for the default and tracking modes together. The main thread's loop also drains the main
// dispatch queue in the common modes.
//
// Registering (addTimer, performBlock, addSource, stop, wakeUp) is safe from any thread; running
// is for the loop's own thread only (a fault otherwise).
#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Object.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NSThread;
class NSTimer;

inline const std::string NSDefaultRunLoopMode = "NSDefaultRunLoopMode";
inline const std::string UITrackingRunLoopMode = "UITrackingRunLoopMode";
inline const std::string NSRunLoopCommonModes = "NSRunLoopCommonModes";

// A run-loop source: once signalled, the loop it is added to calls its block (on that loop's
// thread, in the modes it was added for) and clears the signal. An added source that is never
// signalled just keeps a loop from running out of inputs.
class CFRunLoopSource final : public Object {
    struct Private { };

public:
    static std::shared_ptr<CFRunLoopSource> make(std::function<void()> perform);
    explicit CFRunLoopSource(Private, std::function<void()> perform) : _perform(std::move(perform)) { }

    // Marks the source and wakes the loops it is on. Any thread.
    void signal();
    void invalidate();
    bool isValid() const { return _valid; }

private:
    friend class NSRunLoop;
    std::function<void()> _perform;
    std::atomic<bool> _signalled { false };
    std::atomic<bool> _valid { true };
    std::mutex _mutex;
    std::vector<std::weak_ptr<class NSRunLoop>> _loops;
};

// What the main loop sleeps in when a display host shows the application: the host's own event
// wait (its window system's events) takes the place of the loop's condition variable, so one
// sleep ends on either. All but wake() are called on the loop's thread.
class NSRunLoopHostWaiter {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~NSRunLoopHostWaiter() = default;
    // The loop found nothing to do and is about to take its last look at its inputs: the host
    // draws a frame that is due here. Answers when the host wants to be woken next (a frame to
    // come at the refresh rate), or Clock::time_point::max().
    virtual Clock::time_point prepareToWait() = 0;
    // Sleeps until the host has events, `deadline` passes or wake() is called.
    virtual void waitUntil(Clock::time_point deadline) = 0;
    // Any thread: ends a waitUntil under way, or the next one (a wake is never lost).
    virtual void wake() = 0;
};

class NSRunLoop final : public Object {
    struct Private { };

public:
    static std::shared_ptr<NSRunLoop> currentRunLoop();
    static std::shared_ptr<NSRunLoop> mainRunLoop();
    static std::shared_ptr<NSRunLoop> main() { return mainRunLoop(); }

    void addTimer(const std::shared_ptr<NSTimer>& timer, const std::string& mode);
    // Runs the block on this loop's thread the next time the loop runs in one of `modes`.
    void performBlock(std::function<void()> block, std::vector<std::string> modes = { NSRunLoopCommonModes });
    void addSource(const std::shared_ptr<CFRunLoopSource>& source, const std::string& mode);
    void removeSource(const std::shared_ptr<CFRunLoopSource>& source, const std::string& mode);

    // Runs the loop once in `mode`: handles what is due, or waits for something to handle until
    // `limitDate`. False at once when nothing is registered for the mode (it would wait for
    // nothing); true otherwise.
    bool runMode(const std::string& mode, Date limitDate);
    // Runs in the default mode until `limitDate` (or at once when nothing is registered).
    void runUntilDate(Date limitDate);
    void run();
    // Runs the loop in `mode` until `predicate` holds or `timeoutSeconds` pass; reports whether
    // the predicate holds. The way tests wait: pump, never sleep.
    // `pollSeconds` bounds each sleep, so conditions other threads set without waking the loop
    // are seen; a predicate that only changes with a wake-up (a termination request) can pass
    // infinity and the loop then sleeps until there is work.
    bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds,
        const std::string& mode = NSDefaultRunLoopMode, double pollSeconds = 0.005);
    // Makes the running (or the next) runMode of this loop return.
    void stop();
    void wakeUp();

    // For tests: called on the loop's thread each time a run has found nothing to handle, after
    // its last look at its inputs and before it looks for a wake-up and sleeps. A hand-over made
    // from here is one a loop that can lose a wake-up loses every time.
    void setBeforeWaitHandler(std::function<void()> handler);

    // The main loop's host (nullptr: the loop sleeps on its own). Main thread.
    void setHostWaiter(std::shared_ptr<NSRunLoopHostWaiter> waiter);

    // The mode the loop runs in now; empty when it is not running.
    std::string currentMode() const;
    bool isMain() const { return _isMain; }

    // For NSThread: the loop of a thread.
    static std::shared_ptr<NSRunLoop> makeForThread(NSThread* thread);
    NSRunLoop(Private, NSThread* thread, bool isMain);
    ~NSRunLoop() override;

private:
    using Clock = std::chrono::steady_clock;
    struct TimerEntry {
        std::shared_ptr<NSTimer> timer;
        std::string mode;
    };
    struct Perform {
        std::function<void()> block;
        std::vector<std::string> modes;
    };
    struct SourceEntry {
        std::shared_ptr<CFRunLoopSource> source;
        std::string mode;
    };

    static bool modeMatches(const std::string& registered, const std::string& running);
    void checkThread() const;
    bool hasInputsLocked(const std::string& mode) const;
    bool processOnce(const std::string& mode);
    void wait(const std::string& mode, Clock::time_point deadline);
    static Clock::time_point steadyDeadline(Date date);
    // Marks the loop signalled (under _mutex); answers the host to wake when the loop sleeps in it.
    [[nodiscard]] std::shared_ptr<NSRunLoopHostWaiter> signalLocked();
    // Wakes the sleeper, once _mutex is let go.
    void wakeAfterUnlock(const std::shared_ptr<NSRunLoopHostWaiter>& host)
    {
        _wake.notify_all();
        if (host)
            host->wake();
    }

    NSThread* _thread;
    const bool _isMain;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    // Set under _mutex; read without it by the watch before sleeping.
    std::atomic<bool> _signalled { false };
    // The last wait was ended by work handed over soon after it began (the loop's own thread).
    bool _handedOverSoon { false };
    bool _stopRequested { false };
    std::vector<std::string> _modeStack;
    std::vector<TimerEntry> _timers;
    std::deque<Perform> _performs;
    std::vector<SourceEntry> _sources;
    std::function<void()> _beforeWait;
    std::shared_ptr<NSRunLoopHostWaiter> _host; // under _mutex
    // Set while the loop sleeps in the host's wait (or is about to): a signal then wakes the host.
    std::atomic<bool> _hostWaiting { false };
    bool _inHostPrepare { false };
};
