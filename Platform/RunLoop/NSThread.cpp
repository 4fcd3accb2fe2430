/*
 * Ties each thread to an NSThread object and hands blocks to the run loop that object owns. A
 * thread finds its object in tls_current, which start() fills for threads made here and
 * currentThread() fills on first use for the others. _mutex guards the name, the system handle and
 * the run loop; _state is atomic and moves from Created through Executing to Finished.
 */
#include "Platform/RunLoop/NSThread.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchSemaphore.h"
#include "Platform/Dispatch/DispatchThreadPool.h"
#include "Platform/Dispatch/DispatchTimerQueue.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/RunLoop/NSRunLoop.h"

#include <chrono>
#include <pthread.h>
#include <thread>

namespace {
thread_local std::shared_ptr<NSThread> tls_current;
}

NSThread::NSThread(Private, std::function<void()> main, bool isMain) : _main(std::move(main)), _isMain(isMain) { }

NSThread::~NSThread() = default;

std::shared_ptr<NSThread> NSThread::make(std::function<void()> main)
{
    return std::make_shared<NSThread>(Private {}, std::move(main), false);
}

void NSThread::detachNewThread(std::function<void()> main) { make(std::move(main))->start(); }

bool NSThread::isMainThread() { return dispatchIsMainThread(); }

std::shared_ptr<NSThread> NSThread::mainThread()
{
    // Leaked on purpose: other threads may reach it while statics are destroyed at exit.
    static auto* thread = new std::shared_ptr<NSThread>(std::make_shared<NSThread>(Private {}, nullptr, true));
    return *thread;
}

std::shared_ptr<NSThread> NSThread::adoptCurrent()
{
    // The main thread gets the shared object, so a name or run loop another thread already gave it
    // through mainThread() is kept.
    auto thread = isMainThread() ? mainThread() : std::make_shared<NSThread>(Private {}, nullptr, false);
    std::lock_guard lock(thread->_mutex);
    thread->_state = State::Executing;
    thread->_onThisThread = true;
    thread->_systemThread = pthread_self();
    return thread;
}

std::shared_ptr<NSThread> NSThread::currentThread()
{
    if (!tls_current)
        tls_current = adoptCurrent();
    return tls_current;
}

std::string NSThread::currentThreadName()
{
    if (isMainThread())
        return mainThread()->name();
    return tls_current ? tls_current->name() : std::string();
}

void NSThread::sleepForTimeInterval(double seconds)
{
    // Written as a negated test so that NaN returns here too.
    if (!(seconds > 0))
        return;
    // Through the timers' own clamp: a duration in nanoseconds cannot hold 1e19 seconds.
    auto deadline = dispatchDeadline(seconds);
    DispatchBlockingScope blocking;
    if (deadline == DispatchTimerQueue::Clock::time_point::max()) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_until(deadline);
}

void NSThread::start()
{
    State expected = State::Created;
    // The exchange lets one of several racing start() calls through. The main thread's object
    // needs its own test, as it stays Created until that thread adopts it.
    if (_isMain || !_state.compare_exchange_strong(expected, State::Executing))
        throw NSException(NSInvalidArgumentException, "NSThread started twice");
    // The running thread owns its object, so detachNewThread can drop its pointer at once.
    auto self = std::static_pointer_cast<NSThread>(shared_from_this());
    std::thread([self] {
        tls_current = self;
        {
            std::lock_guard lock(self->_mutex);
            self->_onThisThread = true;
            self->_systemThread = pthread_self();
            // A name given before start() reaches the system here, since setName applies it only
            // on the thread itself.
            self->applySystemName();
        }
        if (self->_main)
            self->_main();
        // Frees what the body captured; a body holding its own NSThread would otherwise keep it
        // alive in a cycle.
        self->_main = nullptr;
        self->_state = State::Finished;
        tls_current.reset();
    }).detach();
}

std::string NSThread::name() const
{
    std::lock_guard lock(_mutex);
    return _name;
}

void NSThread::setName(std::string name)
{
    std::lock_guard lock(_mutex);
    _name = std::move(name);
    // The system name can only be set safely from the thread itself (or at start).
    if (_onThisThread && _state == State::Executing && pthread_equal(pthread_self(), _systemThread))
        applySystemName();
}

// The caller holds _mutex.
void NSThread::applySystemName()
{
    if (_name.empty() || !_systemThread)
        return;
    // Linux refuses names over 15 bytes plus the terminator, so "image-decoder-worker" is cut to
    // "image-decoder-w".
    pthread_setname_np(_systemThread, _name.substr(0, 15).c_str());
}

std::shared_ptr<NSRunLoop> NSThread::runLoop()
{
    std::lock_guard lock(_mutex);
    if (!_runLoop)
        _runLoop = NSRunLoop::makeForThread(this);
    return _runLoop;
}

void NSThread::performBlock(std::function<void()> block, bool waitUntilDone)
{
    // Queueing and waiting on the own thread would block the very loop that has to run the block.
    if (waitUntilDone && currentThread().get() == this) {
        block();
        return;
    }
    auto loop = runLoop();
    if (!waitUntilDone) {
        loop->performBlock(std::move(block));
        return;
    }
    auto done = DispatchSemaphore::make();
    std::exception_ptr error;
    // Captures by reference are valid because done->wait() keeps this frame alive until the
    // signal. An exception is carried back to the waiting caller, so the signal is reached either
    // way. The wait has no timeout: the target thread must run its loop in a common mode.
    loop->performBlock([&] {
        try {
            block();
        } catch (...) {
            error = std::current_exception();
        }
        done->signal();
    });
    done->wait();
    if (error)
        std::rethrow_exception(error);
}

void NSThread::performBlockOnMainThread(std::function<void()> block, bool waitUntilDone)
{
    mainThread()->performBlock(std::move(block), waitUntilDone);
}
