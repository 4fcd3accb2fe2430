#include "Platform/RunLoop/NSRunLoop.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchThreadPool.h"
#include "Platform/Dispatch/DispatchTimerQueue.h"
#include "Platform/Dispatch/DispatchWatch.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/RunLoop/NSTimer.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// How long a loop that runs out of work watches for more before it sleeps. Short by default: the
// main loop runs out of work many times a second (timers, runUntil's looks, main-queue blocks),
// and a longer watch before each of those sleeps cost a good part of a core for as long as an
// answer was due. A source's signal and the main queue wake a sleeping loop.
constexpr auto watchTime = std::chrono::microseconds(30);
// A loop whose last sleep was ended by work handed over within this long watches this long before
// the next: a caller's requests in a row are answered every few tens of microseconds, just past
// the short watch, and a sleeping thread's wake-up costs more than that (on a virtual machine
// with idle cores, 60 to 90). One long watch per sleep: work the long watch caught brings the
// short watch back, so a loop fed every few tens of microseconds without end still sleeps
// between two long watches instead of watching for ever. A wait that ran out, or whose work came
// later, brings the short watch back too, so a silent server or a timer costs no more than before.
constexpr auto handOverWatchTime = std::chrono::microseconds(250);

// The main thread draws every frame: on a core shared with other work it asks the scheduler for
// short turns, so that a wake-up gets the core within a fraction of a millisecond rather than after
// another task's whole turn. Its share of the core is unchanged; threads it starts do not inherit
// the request. Kernels that do not know the request, or refuse it, leave the thread as it was.
struct SchedulingAttributes { // the kernel's sched_attr, first version
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
};
constexpr uint64_t resetOnFork = 0x01;
constexpr uint64_t shortTurn = 100'000; // nanoseconds: the shortest turn the kernel grants

// The main thread's attributes once the kernel granted short turns (the main thread's only).
SchedulingAttributes mainAttributes {};
bool shortTurnsGranted = false;
bool shortTurnsNow = false;

void askShortTurnsOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        SchedulingAttributes attributes {};
        if (syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0 || attributes.policy != SCHED_OTHER)
            return;
        // The nice value read is given back unchanged: raising a thread's priority is not asked.
        attributes.size = sizeof attributes;
        attributes.flags = resetOnFork;
        attributes.runtime = shortTurn;
        if (syscall(SYS_sched_setattr, 0, &attributes, 0) == 0) {
            mainAttributes = attributes;
            shortTurnsGranted = shortTurnsNow = true;
        }
    });
}

// While the main loop watches for work it takes the usual turns, and short ones again once the
// watch is over. A short turn is what makes a wake-up prompt, but it also makes the watch's yield
// nearly void (a yield moves the thread's turn on by one turn's length): a main thread watching
// on a shared core kept it from the very threads about to hand it work, and each kept-connection
// request of a session took twice as long. Called only when the setting changes (a system call).
void takeShortTurns(bool take)
{
    if (!shortTurnsGranted || shortTurnsNow == take)
        return;
    SchedulingAttributes attributes = mainAttributes;
    attributes.runtime = take ? shortTurn : 0; // 0: the kernel's usual turn
    if (syscall(SYS_sched_setattr, 0, &attributes, 0) == 0)
        shortTurnsNow = take;
}
}

// MARK: CFRunLoopSource

std::shared_ptr<CFRunLoopSource> CFRunLoopSource::make(std::function<void()> perform)
{
    return std::make_shared<CFRunLoopSource>(Private {}, std::move(perform));
}

void CFRunLoopSource::signal()
{
    _signalled = true;
    std::vector<std::weak_ptr<NSRunLoop>> loops;
    {
        std::lock_guard lock(_mutex);
        loops = _loops;
    }
    for (auto& weak : loops)
        if (auto loop = weak.lock())
            loop->wakeUp();
}

void CFRunLoopSource::invalidate() { _valid = false; }

// MARK: NSRunLoop

NSRunLoop::NSRunLoop(Private, NSThread* thread, bool isMain) : _thread(thread), _isMain(isMain) { }

NSRunLoop::~NSRunLoop() = default;

std::shared_ptr<NSRunLoop> NSRunLoop::makeForThread(NSThread* thread)
{
    auto loop = std::make_shared<NSRunLoop>(Private {}, thread, thread->isMain());
    if (loop->_isMain) {
        std::weak_ptr<NSRunLoop> weak = loop;
        DispatchQueue::setMainQueueWakeup([weak] {
            if (auto loop = weak.lock())
                loop->wakeUp();
        });
    }
    return loop;
}

std::shared_ptr<NSRunLoop> NSRunLoop::currentRunLoop() { return NSThread::currentThread()->runLoop(); }

std::shared_ptr<NSRunLoop> NSRunLoop::mainRunLoop() { return NSThread::mainThread()->runLoop(); }

bool NSRunLoop::modeMatches(const std::string& registered, const std::string& running)
{
    if (registered == running)
        return true;
    return registered == NSRunLoopCommonModes && (running == NSDefaultRunLoopMode || running == UITrackingRunLoopMode);
}

void NSRunLoop::checkThread() const
{
    if (NSThread::currentThread().get() != _thread)
        throw NSException(NSInternalInconsistencyException, "a run loop runs only on its own thread");
    if (_isMain)
        askShortTurnsOnce();
}

// The mark is set under the lock and the sleeper woken after it is let go (wakeAfterUnlock): the
// main thread takes short turns, so a sleeper woken while the waker still held the lock took the
// core, found the lock held and slept again (two more switches on every hand-over to it).
std::shared_ptr<NSRunLoopHostWaiter> NSRunLoop::signalLocked()
{
    _signalled = true;
    // Only a loop asleep in the host's wait (or about to be) needs the host woken: a wake costs
    // the window system a message.
    if (_host && _hostWaiting.exchange(false))
        return _host;
    return nullptr;
}

void NSRunLoop::wakeUp()
{
    std::shared_ptr<NSRunLoopHostWaiter> host;
    {
        std::lock_guard lock(_mutex);
        host = signalLocked();
    }
    wakeAfterUnlock(host);
}

void NSRunLoop::stop()
{
    std::shared_ptr<NSRunLoopHostWaiter> host;
    {
        std::lock_guard lock(_mutex);
        _stopRequested = true;
        host = signalLocked();
    }
    wakeAfterUnlock(host);
}

void NSRunLoop::setHostWaiter(std::shared_ptr<NSRunLoopHostWaiter> waiter)
{
    std::lock_guard lock(_mutex);
    _host = std::move(waiter);
    _hostWaiting = false;
}

std::string NSRunLoop::currentMode() const
{
    std::lock_guard lock(_mutex);
    return _modeStack.empty() ? std::string() : _modeStack.back();
}

void NSRunLoop::addTimer(const std::shared_ptr<NSTimer>& timer, const std::string& mode)
{
    if (!timer || !timer->isValid())
        return;
    {
        std::lock_guard timerLock(timer->_mutex);
        timer->_loop = std::static_pointer_cast<NSRunLoop>(shared_from_this());
    }
    std::shared_ptr<NSRunLoopHostWaiter> host;
    {
        std::lock_guard lock(_mutex);
        for (auto& entry : _timers)
            if (entry.timer == timer && entry.mode == mode)
                return;
        _timers.push_back({ timer, mode });
        host = signalLocked();
    }
    wakeAfterUnlock(host);
}

void NSRunLoop::performBlock(std::function<void()> block, std::vector<std::string> modes)
{
    std::shared_ptr<NSRunLoopHostWaiter> host;
    {
        std::lock_guard lock(_mutex);
        _performs.push_back({ std::move(block), std::move(modes) });
        host = signalLocked();
    }
    wakeAfterUnlock(host);
}

void NSRunLoop::addSource(const std::shared_ptr<CFRunLoopSource>& source, const std::string& mode)
{
    {
        std::lock_guard sourceLock(source->_mutex);
        source->_loops.push_back(std::static_pointer_cast<NSRunLoop>(shared_from_this()));
    }
    std::shared_ptr<NSRunLoopHostWaiter> host;
    {
        std::lock_guard lock(_mutex);
        _sources.push_back({ source, mode });
        host = signalLocked();
    }
    wakeAfterUnlock(host);
}

void NSRunLoop::removeSource(const std::shared_ptr<CFRunLoopSource>& source, const std::string& mode)
{
    std::lock_guard lock(_mutex);
    std::erase_if(_sources, [&](const SourceEntry& e) { return e.source == source && e.mode == mode; });
}

bool NSRunLoop::hasInputsLocked(const std::string& mode) const
{
    if (_isMain && modeMatches(NSRunLoopCommonModes, mode))
        return true; // the main queue is always an input of the main loop's common modes
    for (auto& e : _timers)
        if (e.timer->isValid() && modeMatches(e.mode, mode))
            return true;
    for (auto& e : _sources)
        if (e.source->isValid() && modeMatches(e.mode, mode))
            return true;
    for (auto& p : _performs)
        for (auto& m : p.modes)
            if (modeMatches(m, mode))
                return true;
    return false;
}

bool NSRunLoop::processOnce(const std::string& mode)
{
    bool handled = false;
    auto now = Clock::now();

    // Timers that are due, earliest first.
    std::vector<std::shared_ptr<NSTimer>> due;
    {
        std::lock_guard lock(_mutex);
        std::erase_if(_timers, [](const TimerEntry& e) { return !e.timer->isValid(); });
        for (auto& e : _timers)
            if (modeMatches(e.mode, mode) && e.timer->fireTime() <= now
                && std::find(due.begin(), due.end(), e.timer) == due.end())
                due.push_back(e.timer);
    }
    std::stable_sort(due.begin(), due.end(), [](auto& a, auto& b) { return a->fireTime() < b->fireTime(); });
    for (auto& timer : due) {
        if (timer->isValid() && timer->fireTime() <= now) {
            timer->fireFromRunLoop(now);
            handled = true;
        }
    }

    // Blocks performed for this mode, as queued before this pass.
    std::vector<std::function<void()>> blocks;
    {
        std::lock_guard lock(_mutex);
        for (auto it = _performs.begin(); it != _performs.end();) {
            bool matches = std::any_of(it->modes.begin(), it->modes.end(), [&](auto& m) { return modeMatches(m, mode); });
            if (matches) {
                blocks.push_back(std::move(it->block));
                it = _performs.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& block : blocks) {
        block();
        handled = true;
    }

    if (_isMain && modeMatches(NSRunLoopCommonModes, mode) && DispatchQueue::drainMainQueue())
        handled = true;

    std::vector<std::shared_ptr<CFRunLoopSource>> signalled;
    {
        std::lock_guard lock(_mutex);
        std::erase_if(_sources, [](const SourceEntry& e) { return !e.source->isValid(); });
        for (auto& e : _sources)
            if (modeMatches(e.mode, mode) && e.source->_signalled.exchange(false))
                signalled.push_back(e.source);
    }
    for (auto& source : signalled) {
        if (source->_perform)
            source->_perform();
        handled = true;
    }
    return handled;
}

void NSRunLoop::setBeforeWaitHandler(std::function<void()> handler)
{
    std::lock_guard lock(_mutex);
    _beforeWait = std::move(handler);
}

void NSRunLoop::wait(const std::string& mode, Clock::time_point deadline)
{
    std::function<void()> beforeWait;
    {
        std::lock_guard lock(_mutex);
        beforeWait = _beforeWait;
    }
    if (beforeWait)
        beforeWait();
    std::shared_ptr<NSRunLoopHostWaiter> host;
    {
        std::lock_guard lock(_mutex);
        host = _host;
    }
    // A run nested inside the host's drawing sleeps on the loop's own wait.
    if (_inHostPrepare)
        host = nullptr;
    if (host) {
        _inHostPrepare = true;
        struct Done {
            bool& flag;
            ~Done() { flag = false; }
        } done { _inHostPrepare };
        deadline = std::min(deadline, host->prepareToWait());
    }
    DispatchBlockingScope blocking; // a loop run on a pool worker must not starve the pool
    std::unique_lock lock(_mutex);
    for (auto& e : _timers)
        if (e.timer->isValid() && modeMatches(e.mode, mode))
            deadline = std::min(deadline, e.timer->fireTime());
    if (_isMain && modeMatches(NSRunLoopCommonModes, mode) && DispatchQueue::mainQueueHasWork())
        return;
    if (host) {
        // Signals check _hostWaiting under the same lock: one made from here on wakes the host.
        if (!_signalled) {
            _hostWaiting = true;
            lock.unlock();
            host->waitUntil(deadline);
            lock.lock();
            _hostWaiting = false;
        }
        _signalled = false;
        return;
    }
    auto start = Clock::now();
    bool slept = !_signalled;
    if (!_signalled) {
        auto until = std::min(deadline, start + (_handedOverSoon ? handOverWatchTime : watchTime));
        lock.unlock();
        if (_isMain)
            takeShortTurns(false);
        slept = !dispatchWatchUntil(until, [this] { return _signalled.load(std::memory_order_acquire); });
        if (_isMain)
            takeShortTurns(true);
        lock.lock();
    }
    if (deadline == Clock::time_point::max())
        _wake.wait(lock, [this] { return _signalled.load(); });
    else
        _wake.wait_until(lock, deadline, [this] { return _signalled.load(); });
    _handedOverSoon = slept && _signalled && Clock::now() - start <= handOverWatchTime;
    _signalled = false;
}

NSRunLoop::Clock::time_point NSRunLoop::steadyDeadline(Date date)
{
    return dispatchDeadlineAfter(Clock::now(), date.timeIntervalSinceNow());
}

namespace {
class ModeScope {
public:
    ModeScope(std::mutex& mutex, std::vector<std::string>& stack, const std::string& mode) : _mutex(mutex), _stack(stack)
    {
        std::lock_guard lock(_mutex);
        _stack.push_back(mode);
    }
    ~ModeScope()
    {
        std::lock_guard lock(_mutex);
        _stack.pop_back();
    }

private:
    std::mutex& _mutex;
    std::vector<std::string>& _stack;
};
}

bool NSRunLoop::runMode(const std::string& mode, Date limitDate)
{
    checkThread();
    {
        std::lock_guard lock(_mutex);
        if (!hasInputsLocked(mode))
            return false;
    }
    ModeScope scope(_mutex, _modeStack, mode);
    auto deadline = steadyDeadline(limitDate);
    for (;;) {
        {
            std::lock_guard lock(_mutex);
            if (_stopRequested) {
                _stopRequested = false;
                return true;
            }
        }
        if (processOnce(mode))
            return true;
        if (Clock::now() >= deadline)
            return true;
        wait(mode, deadline);
    }
}

void NSRunLoop::runUntilDate(Date limitDate)
{
    while (Date::now() < limitDate)
        if (!runMode(NSDefaultRunLoopMode, limitDate))
            return;
}

void NSRunLoop::run() { runUntilDate(Date::distantFuture()); }

bool NSRunLoop::runUntil(
    const std::function<bool()>& predicate, double timeoutSeconds, const std::string& mode, double pollSeconds)
{
    checkThread();
    ModeScope scope(_mutex, _modeStack, mode);
    auto deadline = steadyDeadline(Date::now().dateByAddingTimeInterval(timeoutSeconds));
    for (;;) {
        if (predicate())
            return true;
        if (Clock::now() >= deadline)
            return false;
        if (processOnce(mode))
            continue;
        wait(mode, std::min(deadline, dispatchDeadlineAfter(Clock::now(), pollSeconds)));
    }
}
