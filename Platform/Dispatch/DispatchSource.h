// DispatchSource: events delivered as handler calls on a queue. Two kinds:
// - timer: fires `start` seconds after setTimer and then every `interval` seconds
//   (DISPATCH_TIME_FOREVER: once); data() is the number of firings since the last handler call.
// - file-system object: watches an open file descriptor (with inotify) for DISPATCH_VNODE_WRITE,
//   DISPATCH_VNODE_DELETE (the file's last link removed, even while it stays open),
//   DISPATCH_VNODE_RENAME and DISPATCH_VNODE_ATTRIB; data() is the mask of what happened since
//   the last handler call. The descriptor stays the caller's: cancel the source before closing it
//   (from its own handler too); once cancel() has returned, the source no longer looks at it.
// A source starts suspended: set the handlers, then resume(). Events that arrive while the
// handler is pending or the source is suspended are merged into one later call. cancel() stops
// events; the cancel handler then runs on the queue after any handler call already queued, and
// both handlers are released. An active source keeps itself alive until it is cancelled.
// Any thread may call any operation.
#pragma once

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchTimerQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

enum : unsigned long {
    DISPATCH_VNODE_DELETE = 0x1,
    DISPATCH_VNODE_WRITE = 0x2,
    DISPATCH_VNODE_EXTEND = 0x4,
    DISPATCH_VNODE_ATTRIB = 0x8,
    DISPATCH_VNODE_LINK = 0x10,
    DISPATCH_VNODE_RENAME = 0x20,
};

class DispatchSource final : public Object {
    struct Private { };

public:
    enum class Type { Timer, FileSystemObject };

    static std::shared_ptr<DispatchSource> makeTimer(std::shared_ptr<DispatchQueue> queue);
    // nullptr when the descriptor cannot be watched (closed, or the system refuses a watch).
    static std::shared_ptr<DispatchSource> makeFileSystemObject(int fd, unsigned long mask, std::shared_ptr<DispatchQueue> queue);

    // Timer sources: (re)arms the timer. The leeway is accepted for the caller's intent; firings
    // are as punctual as the system allows.
    void setTimer(double startSeconds, double intervalSeconds, double leewaySeconds = 0);
    void setEventHandler(std::function<void()> handler);
    void setCancelHandler(std::function<void()> handler);

    // Suspensions nest; a source is created with one. Resuming more than suspending is a fault.
    void resume();
    void suspend();
    void cancel();
    bool isCancelled() const;

    // In the event handler: what the call delivers (see above).
    unsigned long data() const { return _currentData; }
    Type type() const { return _type; }
    int handle() const { return _fd; }
    unsigned long mask() const { return _mask; }

    DispatchSource(Private, Type type, int fd, unsigned long mask, std::shared_ptr<DispatchQueue> queue);
    ~DispatchSource() override;

private:
    friend class FileSystemWatcher;
    // Adds (timers) or ors (file events) into the pending data and queues a handler call.
    void merge(unsigned long value);
    void scheduleDeliveryLocked();
    void deliver();
    void armTimerLocked(DispatchTimerQueue::Clock::time_point deadline);
    void timerFired(uint64_t generation);
    void fileEvent(uint32_t inotifyMask);
    void activateLocked();

    const Type _type;
    const int _fd;
    const unsigned long _mask;
    std::shared_ptr<DispatchQueue> _queue;

    mutable std::mutex _mutex;
    std::function<void()> _handler;
    std::function<void()> _cancelHandler;
    int _suspendCount { 1 };
    bool _activated { false };
    bool _cancelled { false };
    // A handler call is queued or running: the next waits for it to end, and so does the cancel
    // handler (kept in `_cancelBlock` until then), even on a concurrent queue.
    bool _deliveryQueued { false };
    std::function<void()> _cancelBlock;
    unsigned long _pendingData { 0 };
    std::atomic<unsigned long> _currentData { 0 };

    // Timer state.
    bool _timerSet { false };
    double _start { 0 };
    double _interval { 0 };
    DispatchTimerQueue::Clock::time_point _nextFire {};
    uint64_t _timerId { 0 };
    uint64_t _timerGeneration { 0 };

    // File-system state.
    int _watch { -1 };
};
