#include "Platform/Dispatch/DispatchSource.h"

#include "Platform/Dispatch/DispatchTimerQueue.h"
#include "Platform/Foundation/NSException.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// MARK: the inotify watcher

// One inotify descriptor and one reader thread for every file-system source. A watch is added
// through /proc/self/fd/N, which names the open file itself, so a file renamed or unlinked
// before the watch still gets watched.
class FileSystemWatcher final {
public:
    static FileSystemWatcher& shared()
    {
        static auto* watcher = new FileSystemWatcher(); // its thread outlives static destruction
        return *watcher;
    }

    bool usable() const { return _fd >= 0; }

    int add(const std::shared_ptr<DispatchSource>& source)
    {
        std::string path = "/proc/self/fd/" + std::to_string(source->handle());
        std::lock_guard lock(_mutex);
        // Ask for modify events only when wanted: a watched log file is written on every line.
        // IN_MASK_ADD keeps what other sources on the same file asked for.
        uint32_t events = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_MASK_ADD;
        if (source->mask() & (DISPATCH_VNODE_WRITE | DISPATCH_VNODE_EXTEND))
            events |= IN_MODIFY;
        int wd = inotify_add_watch(_fd, path.c_str(), events);
        if (wd >= 0)
            _sources[wd].push_back(source);
        return wd;
    }

    void remove(int wd, DispatchSource* source)
    {
        std::vector<std::shared_ptr<DispatchSource>> released; // released outside the lock
        std::lock_guard lock(_mutex);
        auto it = _sources.find(wd);
        if (it == _sources.end())
            return;
        auto& list = it->second;
        for (auto s = list.begin(); s != list.end();) {
            if (s->get() == source) {
                released.push_back(std::move(*s));
                s = list.erase(s);
            } else {
                ++s;
            }
        }
        if (list.empty()) {
            inotify_rm_watch(_fd, wd);
            _sources.erase(it);
        }
    }

private:
    FileSystemWatcher()
    {
        _fd = inotify_init1(IN_CLOEXEC);
        if (_fd >= 0)
            std::thread([this] { run(); }).detach();
    }

    void run()
    {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            ssize_t length = read(_fd, buffer, sizeof buffer);
            if (length <= 0) {
                if (length < 0 && errno == EINTR)
                    continue;
                return;
            }
            for (char* p = buffer; p < buffer + length;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                p += sizeof(inotify_event) + event->len;
                std::vector<std::shared_ptr<DispatchSource>> sources;
                {
                    std::lock_guard lock(_mutex);
                    auto it = _sources.find(event->wd);
                    if (it == _sources.end())
                        continue;
                    sources = it->second;
                    // The kernel dropped the watch (the file is gone): the sources get no more.
                    if (event->mask & IN_IGNORED)
                        _sources.erase(it);
                }
                for (auto& source : sources)
                    source->fileEvent(event->mask);
            }
        }
    }

    int _fd { -1 };
    std::mutex _mutex;
    std::map<int, std::vector<std::shared_ptr<DispatchSource>>> _sources;
};

// MARK: DispatchSource

DispatchSource::DispatchSource(Private, Type type, int fd, unsigned long mask, std::shared_ptr<DispatchQueue> queue)
    : _type(type), _fd(fd), _mask(mask), _queue(std::move(queue))
{
}

DispatchSource::~DispatchSource() = default;

std::shared_ptr<DispatchSource> DispatchSource::makeTimer(std::shared_ptr<DispatchQueue> queue)
{
    return std::make_shared<DispatchSource>(Private {}, Type::Timer, -1, 0, queue ? std::move(queue) : DispatchQueue::global());
}

std::shared_ptr<DispatchSource> DispatchSource::makeFileSystemObject(int fd, unsigned long mask,
    std::shared_ptr<DispatchQueue> queue)
{
    if (fd < 0 || fcntl(fd, F_GETFD) == -1 || !FileSystemWatcher::shared().usable())
        return nullptr;
    return std::make_shared<DispatchSource>(Private {}, Type::FileSystemObject, fd, mask,
        queue ? std::move(queue) : DispatchQueue::global());
}

void DispatchSource::setEventHandler(std::function<void()> handler)
{
    std::lock_guard lock(_mutex);
    if (!_cancelled)
        _handler = std::move(handler);
}

void DispatchSource::setCancelHandler(std::function<void()> handler)
{
    std::lock_guard lock(_mutex);
    if (!_cancelled)
        _cancelHandler = std::move(handler);
}

bool DispatchSource::isCancelled() const
{
    std::lock_guard lock(_mutex);
    return _cancelled;
}

void DispatchSource::suspend()
{
    std::lock_guard lock(_mutex);
    ++_suspendCount;
}

void DispatchSource::resume()
{
    std::lock_guard lock(_mutex);
    if (_suspendCount == 0)
        throw NSException(NSInternalInconsistencyException, "resume of a dispatch source that is not suspended");
    if (--_suspendCount > 0)
        return;
    if (!_activated)
        activateLocked();
    scheduleDeliveryLocked();
}

void DispatchSource::activateLocked()
{
    _activated = true;
    if (_cancelled)
        return;
    if (_type == Type::Timer) {
        if (_timerSet)
            armTimerLocked(_nextFire);
        return;
    }
    _watch = FileSystemWatcher::shared().add(std::static_pointer_cast<DispatchSource>(shared_from_this()));
}

void DispatchSource::cancel()
{
    // The watcher may hold the last other reference, and drops it below.
    auto self = std::static_pointer_cast<DispatchSource>(shared_from_this());
    std::function<void()> finish;
    int watch = -1;
    {
        std::lock_guard lock(_mutex);
        if (_cancelled)
            return;
        _cancelled = true;
        if (_timerId) {
            DispatchTimerQueue::shared().cancel(_timerId);
            _timerId = 0;
        }
        ++_timerGeneration;
        watch = _watch;
        _watch = -1;
        // The handlers are released once the cancel handler has run, since they often hold the
        // source.
        finish = [self, cancelHandler = std::move(_cancelHandler), handler = std::move(_handler)]() mutable {
            if (cancelHandler)
                cancelHandler();
            cancelHandler = nullptr;
            handler = nullptr;
        };
        _cancelHandler = nullptr;
        _handler = nullptr;
        // After the handler call queued or running: that call queues it when it ends.
        if (_deliveryQueued) {
            _cancelBlock = std::move(finish);
            finish = nullptr;
        }
    }
    if (watch >= 0)
        FileSystemWatcher::shared().remove(watch, this);
    if (finish)
        _queue->async(std::move(finish));
}

void DispatchSource::merge(unsigned long value)
{
    std::lock_guard lock(_mutex);
    if (_cancelled)
        return;
    if (_type == Type::Timer)
        _pendingData += value;
    else
        _pendingData |= value;
    scheduleDeliveryLocked();
}

void DispatchSource::scheduleDeliveryLocked()
{
    if (_cancelled || _suspendCount > 0 || _deliveryQueued || _pendingData == 0 || !_handler)
        return;
    _deliveryQueued = true;
    auto self = std::static_pointer_cast<DispatchSource>(shared_from_this());
    _queue->async([self] { self->deliver(); });
}

// One handler call at a time, even on a concurrent queue: the next call is queued only when this
// one has ended (`_deliveryQueued` stays set meanwhile), and a cancel made meanwhile queues its
// cancel handler from here.
void DispatchSource::deliver()
{
    std::function<void()> handler, cancelBlock;
    {
        std::lock_guard lock(_mutex);
        // No handler (set to an empty one since this call was queued): the data waits for the
        // next one, which the next event queues.
        if (_cancelled || _suspendCount > 0 || _pendingData == 0 || !_handler) {
            _deliveryQueued = false; // resume queues the delivery again
            cancelBlock = std::move(_cancelBlock);
        } else {
            _currentData = _pendingData;
            _pendingData = 0;
            handler = _handler;
        }
    }
    if (handler) {
        handler();
        handler = nullptr;
        std::lock_guard lock(_mutex);
        _deliveryQueued = false;
        if (_cancelled)
            cancelBlock = std::move(_cancelBlock);
        else
            scheduleDeliveryLocked();
    }
    if (cancelBlock)
        _queue->async(std::move(cancelBlock));
}

// MARK: timers

void DispatchSource::setTimer(double startSeconds, double intervalSeconds, double)
{
    if (_type != Type::Timer)
        throw NSException(NSInvalidArgumentException, "setTimer on a source that is no timer");
    std::lock_guard lock(_mutex);
    if (_cancelled)
        return;
    _timerSet = true;
    _start = startSeconds;
    _interval = std::isfinite(intervalSeconds) && intervalSeconds > 0 ? intervalSeconds : 0;
    _nextFire = dispatchDeadline(startSeconds);
    _pendingData = 0; // a new schedule forgets firings not yet delivered
    if (_activated)
        armTimerLocked(_nextFire);
}

void DispatchSource::armTimerLocked(DispatchTimerQueue::Clock::time_point deadline)
{
    if (_timerId)
        DispatchTimerQueue::shared().cancel(_timerId);
    uint64_t generation = ++_timerGeneration;
    auto self = std::static_pointer_cast<DispatchSource>(shared_from_this());
    _timerId = DispatchTimerQueue::shared().schedule(deadline, [self, generation] { self->timerFired(generation); });
}

void DispatchSource::timerFired(uint64_t generation)
{
    unsigned long firings = 1;
    {
        std::lock_guard lock(_mutex);
        if (_cancelled || generation != _timerGeneration)
            return;
        _timerId = 0;
        if (_interval > 0) {
            // Keep the rhythm; firings missed while the timer thread was late are counted. An
            // interval beyond a century puts the next firing at "never".
            auto now = DispatchTimerQueue::Clock::now();
            auto next = dispatchDeadlineAfter(_nextFire, _interval);
            auto interval = next - _nextFire;
            if (next <= now && interval.count() > 0) {
                auto missed = (now - next) / interval + 1;
                firings += static_cast<unsigned long>(missed);
                next += interval * missed;
            }
            _nextFire = next;
            armTimerLocked(next);
        }
    }
    merge(firings);
}

// MARK: file-system events

void DispatchSource::fileEvent(uint32_t inotifyMask)
{
    unsigned long events = 0;
    if (inotifyMask & IN_MODIFY)
        events |= DISPATCH_VNODE_WRITE;
    if (inotifyMask & IN_ATTRIB)
        events |= DISPATCH_VNODE_ATTRIB;
    if (inotifyMask & IN_DELETE_SELF)
        events |= DISPATCH_VNODE_DELETE;
    if (inotifyMask & IN_MOVE_SELF)
        events |= DISPATCH_VNODE_RENAME;
    // The owner may close the descriptor as soon as cancel() has returned (a logger rolling its
    // file does so from this source's own handler): it is looked at only under the lock cancel()
    // takes, and never once the source is cancelled.
    std::lock_guard lock(_mutex);
    if (_cancelled)
        return;
    if ((inotifyMask & IN_ATTRIB) && (_mask & DISPATCH_VNODE_DELETE)) {
        // Unlinking an open file only changes its link count; at zero it is deleted.
        struct stat status;
        if (fstat(_fd, &status) == 0 && status.st_nlink == 0)
            events |= DISPATCH_VNODE_DELETE;
    }
    events &= _mask;
    if (!events)
        return;
    _pendingData |= events;
    scheduleDeliveryLocked();
}
