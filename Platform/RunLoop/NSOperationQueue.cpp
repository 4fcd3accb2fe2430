/*
 * Holds operations until they are ready and starts them on a dispatch queue within a concurrency
 * limit. Adding, resuming, changing the limit and finishing all lead to schedule(), which picks
 * operations and marks them in _started under _mutex, then launches them once the lock is
 * released. run() starts an operation on the launched thread, and operationFinished() frees its
 * slot and schedules again. When that happens on a thread still inside run(), a thread-local slot
 * can pass one follow-up operation straight to it. Where both locks are held, the queue's is taken
 * before the operation's.
 */
#include "Platform/RunLoop/NSOperationQueue.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchThreadPool.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSThread.h"

#include <algorithm>
#include <limits>

namespace {
thread_local NSOperationQueue* tls_currentQueue = nullptr;
// The operation this thread is running for tls_currentQueue, and where the operation that its
// finish makes startable is kept for this thread to run next (see run()).
thread_local NSOperation* tls_runningOperation = nullptr;
thread_local std::shared_ptr<NSOperation>* tls_nextOperation = nullptr;
}

NSOperationQueue::NSOperationQueue(Private, bool isMain) : _isMain(isMain)
{
    // With _dispatch set here, schedule() never makes a concurrent queue for the main queue; other
    // queues get theirs at the first launch.
    if (isMain) {
        _maxConcurrent = 1;
        _name = "NSOperationQueue Main Queue";
        _dispatch = DispatchQueue::main();
    }
}

NSOperationQueue::~NSOperationQueue() = default;

std::shared_ptr<NSOperationQueue> NSOperationQueue::make() { return std::make_shared<NSOperationQueue>(Private {}, false); }

std::shared_ptr<NSOperationQueue> NSOperationQueue::mainQueue()
{
    // The pointer is never deleted, so the main queue outlives static destruction and can still be
    // used while the process exits.
    static auto* queue = new std::shared_ptr<NSOperationQueue>(std::make_shared<NSOperationQueue>(Private {}, true));
    return *queue;
}

std::shared_ptr<NSOperationQueue> NSOperationQueue::currentQueue()
{
    // Set only while run() is on this thread's stack; the block that called run() holds the queue,
    // so the raw pointer stays valid.
    if (!tls_currentQueue)
        return nullptr;
    return std::static_pointer_cast<NSOperationQueue>(tls_currentQueue->shared_from_this());
}

void NSOperationQueue::addOperation(const std::shared_ptr<NSOperation>& operation)
{
    addOperations({ operation }, false);
}

void NSOperationQueue::addOperations(const std::vector<std::shared_ptr<NSOperation>>& operations, bool waitUntilFinished)
{
    auto self = std::static_pointer_cast<NSOperationQueue>(shared_from_this());
    {
        std::lock_guard lock(_mutex);
        // The whole batch is checked before the first operation is added, so one bad entry leaves
        // the queue unchanged. Overrides of isExecuting() and isFinished() are called here with
        // both locks held and must not call back into this queue.
        for (auto& operation : operations) {
            if (!operation)
                throw NSException(NSInvalidArgumentException, "no operation to add");
            std::lock_guard operationLock(operation->_mutex);
            if (operation->_queue.lock() || operation->isExecuting() || operation->isFinished())
                throw NSException(NSInvalidArgumentException,
                    "an operation that is running, finished or in a queue cannot be added");
        }
        for (auto& operation : operations) {
            operation->setQueue(self);
            _operations.push_back(operation);
        }
    }
    schedule();
    if (waitUntilFinished)
        for (auto& operation : operations)
            operation->waitUntilFinished();
}

void NSOperationQueue::addOperationWithBlock(std::function<void()> block) { addOperation(NSBlockOperation::make(std::move(block))); }

std::vector<std::shared_ptr<NSOperation>> NSOperationQueue::operations() const
{
    std::lock_guard lock(_mutex);
    return _operations;
}

size_t NSOperationQueue::operationCount() const
{
    std::lock_guard lock(_mutex);
    return _operations.size();
}

long NSOperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(_mutex);
    return _maxConcurrent;
}

void NSOperationQueue::setMaxConcurrentOperationCount(long count)
{
    {
        std::lock_guard lock(_mutex);
        if (_isMain)
            return;
        // Any negative count becomes unlimited: -5 is stored as -1. Zero is kept and lets no
        // further operation start.
        _maxConcurrent = count < 0 ? NSOperationQueueDefaultMaxConcurrentOperationCount : count;
    }
    schedule();
}

bool NSOperationQueue::isSuspended() const
{
    std::lock_guard lock(_mutex);
    return _suspended;
}

void NSOperationQueue::setSuspended(bool suspended)
{
    {
        std::lock_guard lock(_mutex);
        _suspended = suspended;
    }
    // Resuming launches what became ready meanwhile. Suspending does not recall operations already
    // in _started, even those whose block has not yet run.
    schedule();
}

std::string NSOperationQueue::name() const
{
    std::lock_guard lock(_mutex);
    return _name;
}

void NSOperationQueue::setName(std::string name)
{
    std::lock_guard lock(_mutex);
    _name = std::move(name);
}

void NSOperationQueue::cancelAllOperations()
{
    // operations() returns a copy, so _mutex is free while cancel() runs and a finish it causes
    // can take the lock.
    for (auto& operation : operations())
        operation->cancel();
}

void NSOperationQueue::schedule() { schedule(false); }

void NSOperationQueue::schedule(bool handOverToThisThread)
{
    std::vector<std::shared_ptr<NSOperation>> launch;
    {
        std::lock_guard lock(_mutex);
        if (_suspended)
            return;
        size_t limit = _maxConcurrent < 0 ? std::numeric_limits<size_t>::max() : size_t(_maxConcurrent);
        // Ready operations, highest priority first, then in the order added.
        std::vector<std::shared_ptr<NSOperation>> ready;
        // An operation that is not ready is passed over without holding up later ones. isReady()
        // runs under _mutex, so an override must not call this queue.
        for (auto& operation : _operations)
            if (std::find(_started.begin(), _started.end(), operation.get()) == _started.end() && operation->isReady())
                ready.push_back(operation);
        // With priorities 0, 4, 0 and a limit of 2, the second operation launches first, then the
        // first; the third waits for a slot.
        std::stable_sort(ready.begin(), ready.end(),
            [](auto& a, auto& b) { return a->queuePriority() > b->queuePriority(); });
        for (auto& operation : ready) {
            if (_started.size() >= limit)
                break;
            // The slot is taken at launch, not when the operation begins, so a concurrent
            // schedule() cannot launch it twice. The raw pointer is covered by the owner in
            // _operations until operationFinished() erases both.
            _started.push_back(operation.get());
            launch.push_back(operation);
        }
        if (!launch.empty() && !_dispatch)
            _dispatch = DispatchQueue::make(_name.empty() ? "NSOperationQueue" : _name, DispatchQueueAttribute::Concurrent);
    }
    auto self = std::static_pointer_cast<NSOperationQueue>(shared_from_this());
    auto first = launch.begin();
    // The thread whose operation just finished is about to be free: it runs the next one itself
    // instead of waking another worker for it.
    if (handOverToThisThread && first != launch.end() && tls_nextOperation && !*tls_nextOperation) {
        *tls_nextOperation = *first;
        ++first;
    }
    for (; first != launch.end(); ++first)
        _dispatch->async([self, operation = *first] { self->run(operation); });
}

void NSOperationQueue::run(std::shared_ptr<NSOperation> operation)
{
    std::shared_ptr<NSOperation> next;
    // An operation may pump a run loop that runs another operation on this thread, so the outer
    // values are put back on return or throw. Being declared after next, restore is destroyed
    // first, and the thread-local never points at a dead slot.
    struct Restore {
        NSOperationQueue* queue { tls_currentQueue };
        NSOperation* running { tls_runningOperation };
        std::shared_ptr<NSOperation>* next { tls_nextOperation };
        ~Restore()
        {
            tls_currentQueue = queue;
            tls_runningOperation = running;
            tls_nextOperation = next;
        }
    } restore;
    tls_currentQueue = this;
    tls_nextOperation = &next;
    for (;;) {
        tls_runningOperation = operation.get();
        try {
            // Someone may have started or finished the operation since it was launched, and
            // start() would then throw.
            if (!operation->isFinished() && !operation->isExecuting()) {
                {
                    // Its finish, once reported, has let go of the queue (under this lock).
                    std::lock_guard operationLock(operation->_mutex);
                    if (!operation->_reported)
                        operation->_startedBy
                            = std::static_pointer_cast<NSOperationQueue>(shared_from_this());
                }
                operation->start();
            }
        } catch (...) {
            // The operation handed over must still run.
            if (next) {
                // It already counts in _started and the rethrow ends this loop, so without a new
                // block it would keep its slot and never run.
                auto self = std::static_pointer_cast<NSOperationQueue>(shared_from_this());
                _dispatch->async([self, next] { self->run(next); });
            }
            throw;
        }
        if (!next)
            return;
        // The slot must be empty before the next start(), so that this operation's finish can fill
        // it in turn.
        operation = std::move(next);
        next = nullptr;
    }
}

void NSOperationQueue::operationFinished(NSOperation* operation)
{
    {
        // The slot is freed before scheduling: with a limit of 1, the next operation could not be
        // picked while this one still counted.
        std::lock_guard lock(_mutex);
        std::erase_if(_operations, [operation](auto& o) { return o.get() == operation; });
        std::erase(_started, operation);
        _changed.notify_all();
    }
    // Finished on the thread that runs it (not on the main queue, whose order it would change):
    // that thread takes the next operation.
    schedule(!_isMain && tls_currentQueue == this && tls_runningOperation == operation);
}

void NSOperationQueue::waitUntilAllOperationsAreFinished()
{
    // Both paths wait for an empty queue, so operations added meanwhile prolong the wait. An
    // operation of this queue must not call this, as its own entry stays until it finishes.
    if (NSThread::isMainThread()) {
        // Main-queue operations need this thread; pump its loop instead of blocking it.
        NSRunLoop::main()->runUntil([this] { return operationCount() == 0; }, std::numeric_limits<double>::infinity());
        return;
    }
    // A pool worker blocked here could otherwise take away a thread that the awaited operations
    // need.
    DispatchBlockingScope blocking;
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [this] { return _operations.empty(); });
}
