/*
 * Takes an operation from ready through executing to finished and announces each step by key-value
 * notifications, which drive what follows. start() runs main() between two such changes, and the
 * announcement of isFinished leads to reportFinished(), which runs the completion block, tells
 * dependents and queues, and wakes waiters. An operation is ready once it is cancelled or all its
 * dependencies have settled. _mutex is let go before blocks, announcements and queues are called,
 * so these may call back into the operation.
 */
#include "Platform/RunLoop/NSOperation.h"

#include "Platform/Dispatch/DispatchThreadPool.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/RunLoop/NSOperationQueue.h"

#include <algorithm>
#include <cstdio>

NSOperation::~NSOperation() = default;

void NSOperation::willChangeValueForKey(const std::string& key) { Object::willChangeValueForKey(key); }

// This announcement is what sets off reportFinished(), so isFinished() must already be true when
// it is made. A finish without it would leave dependents and waiters waiting.
void NSOperation::didChangeValueForKey(const std::string& key)
{
    Object::didChangeValueForKey(key);
    if (key == "isFinished" && isFinished())
        reportFinished();
}

Value NSOperation::valueForKey(const std::string& key) const
{
    if (key == "isExecuting")
        return isExecuting();
    if (key == "isFinished")
        return isFinished();
    if (key == "isCancelled")
        return isCancelled();
    if (key == "isReady")
        return isReady();
    if (key == "name")
        return name();
    return Object::valueForKey(key);
}

std::string NSOperation::description() const
{
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    auto n = name();
    return "<" + className() + " " + address + (n.empty() ? "" : " name '" + n + "'") + ">";
}

void NSOperation::start()
{
    if (_state != State::Ready)
        throw NSException(NSInvalidArgumentException, description() + ": started while executing or finished");
    if (!isReady())
        throw NSException(NSInvalidArgumentException, description() + ": started before it is ready");
    auto self = shared_from_this(); // announcements may drop every other reference
    // A cancelled operation skips main() and never announces isExecuting, but it still has to
    // finish so that its completion block runs and its dependents are released.
    if (_cancelled) {
        willChangeValueForKey("isFinished");
        _state = State::Finished;
        didChangeValueForKey("isFinished");
        return;
    }
    willChangeValueForKey("isExecuting");
    _state = State::Executing;
    didChangeValueForKey("isExecuting");
    // One state change is announced under two keys. isFinished comes last because it runs the
    // completion block and tells the dependents, by which time observers of isExecuting have been
    // told.
    auto finish = [this] {
        willChangeValueForKey("isExecuting");
        willChangeValueForKey("isFinished");
        _state = State::Finished;
        didChangeValueForKey("isExecuting");
        didChangeValueForKey("isFinished");
    };
    try {
        main();
    } catch (...) {
        // Finishing on an exception too keeps dependents and waiters from waiting for ever; the
        // exception then goes on to the caller of start().
        finish();
        throw;
    }
    finish();
}

void NSOperation::cancel()
{
    if (_cancelled || isFinished())
        return;
    auto self = shared_from_this();
    willChangeValueForKey("isCancelled");
    // Cancelling makes isReady() true whatever the dependencies, so isReady is announced only if
    // that changes it. With one unsettled dependency it goes from false to true; with none, only
    // isCancelled is announced.
    bool wasReady = isReady();
    if (!wasReady)
        willChangeValueForKey("isReady");
    // Only a flag is set: a main() that is already running is not interrupted and has to look at
    // it.
    _cancelled = true;
    if (!wasReady)
        didChangeValueForKey("isReady");
    didChangeValueForKey("isCancelled");
    std::shared_ptr<NSOperationQueue> queue;
    {
        std::lock_guard lock(_mutex);
        queue = _queue.lock();
    }
    if (queue)
        queue->schedule(); // it starts now, to finish at once
}

bool NSOperation::isReady() const
{
    if (_cancelled)
        return true;
    std::vector<std::shared_ptr<NSOperation>> dependencies;
    {
        std::lock_guard lock(_mutex);
        dependencies = _dependencies;
    }
    // Finished is not enough: a dependent starts only once its dependency's completion block has
    // run, so it may rely on what that block did.
    return std::all_of(dependencies.begin(), dependencies.end(), [](auto& d) { return d->_settled.load(); });
}

void NSOperation::addDependency(const std::shared_ptr<NSOperation>& operation)
{
    if (!operation || operation.get() == this)
        throw NSException(NSInvalidArgumentException, "an operation cannot depend on itself or on nothing");
    {
        std::lock_guard lock(_mutex);
        if (std::find(_dependencies.begin(), _dependencies.end(), operation) != _dependencies.end())
            return;
    }
    // Announced only after the duplicate check, so adding the same dependency twice has no effect
    // and notifies nobody.
    willChangeValueForKey("isReady");
    {
        std::lock_guard lock(_mutex);
        _dependencies.push_back(operation);
    }
    {
        // The two operations' locks are taken one after the other, never together, so threads
        // linking the same pair in opposite directions cannot deadlock. The link back is weak, so
        // a dependency does not keep its dependents alive.
        std::lock_guard lock(operation->_mutex);
        operation->_dependents.push_back(std::static_pointer_cast<NSOperation>(shared_from_this()));
    }
    didChangeValueForKey("isReady");
    // A dependency that settled while it was being added must not be missed.
    if (operation->_settled) {
        std::shared_ptr<NSOperationQueue> queue;
        {
            std::lock_guard lock(_mutex);
            queue = _queue.lock();
        }
        if (queue)
            queue->schedule();
    }
}

void NSOperation::removeDependency(const std::shared_ptr<NSOperation>& operation)
{
    willChangeValueForKey("isReady");
    {
        std::lock_guard lock(_mutex);
        std::erase(_dependencies, operation);
    }
    if (operation) {
        std::lock_guard lock(operation->_mutex);
        // Entries whose operation has gone are swept out along with this one.
        std::erase_if(operation->_dependents, [this](auto& w) {
            auto d = w.lock();
            return !d || d.get() == this;
        });
    }
    didChangeValueForKey("isReady");
    // Removing the last unsettled dependency can make this operation ready with no finish left to
    // prompt its queue, so the queue is told to look again.
    std::shared_ptr<NSOperationQueue> queue;
    {
        std::lock_guard lock(_mutex);
        queue = _queue.lock();
    }
    if (queue)
        queue->schedule();
}

std::vector<std::shared_ptr<NSOperation>> NSOperation::dependencies() const
{
    std::lock_guard lock(_mutex);
    return _dependencies;
}

std::function<void()> NSOperation::completionBlock() const
{
    std::lock_guard lock(_mutex);
    return _completionBlock;
}

void NSOperation::setCompletionBlock(std::function<void()> block)
{
    std::lock_guard lock(_mutex);
    _completionBlock = std::move(block);
}

std::string NSOperation::name() const
{
    std::lock_guard lock(_mutex);
    return _name;
}

void NSOperation::setName(std::string name)
{
    std::lock_guard lock(_mutex);
    _name = std::move(name);
}

void NSOperation::setQueue(const std::shared_ptr<NSOperationQueue>& queue)
{
    std::lock_guard lock(_mutex);
    _queue = queue;
}

// The order matters: completion block, settled, dependents, queue, and last the waiters.
// waitUntilFinished() therefore returns only after the completion block has run, so that block
// must not wait for its own operation.
void NSOperation::reportFinished()
{
    // isFinished may be announced more than once; only the first announcement gets past here.
    if (_reported.exchange(true))
        return;
    auto self = std::static_pointer_cast<NSOperation>(shared_from_this());
    std::function<void()> completion;
    std::shared_ptr<NSOperationQueue> startedBy;
    {
        std::lock_guard lock(_mutex);
        // The completion block runs once and is then dropped: it often holds the operation.
        completion.swap(_completionBlock);
        // Let go of the queue only once it has heard of the finish (below).
        startedBy = std::move(_startedBy);
    }
    if (completion)
        completion();
    std::vector<std::weak_ptr<NSOperation>> dependents;
    std::shared_ptr<NSOperationQueue> queue;
    {
        // Settled and the dependents to tell read together: one added after this sees it settled.
        std::lock_guard lock(_mutex);
        _settled = true;
        dependents = _dependents;
        queue = _queue.lock();
    }
    for (auto& weak : dependents) {
        auto dependent = weak.lock();
        if (!dependent)
            continue;
        // Nothing changes between the two calls: the change was _settled above, and the pair makes
        // observers read isReady again. It may still be false if another dependency has not
        // settled.
        dependent->willChangeValueForKey("isReady");
        dependent->didChangeValueForKey("isReady");
        std::shared_ptr<NSOperationQueue> dependentQueue;
        {
            std::lock_guard lock(dependent->_mutex);
            dependentQueue = dependent->_queue.lock();
        }
        // This operation's own queue hears through operationFinished() below, so only other queues
        // are prompted here.
        if (dependentQueue && dependentQueue != queue)
            dependentQueue->schedule();
    }
    if (queue)
        queue->operationFinished(this);
    // Set under the lock the waiter holds while testing _done, so the wake-up cannot fall between
    // its test and its sleep.
    std::lock_guard lock(_mutex);
    _done = true;
    _finished.notify_all();
}

// Waits for _done, not for the finished state, and returns at once if it is already set. Nothing
// here starts the operation, so waiting for one that is never started does not end.
void NSOperation::waitUntilFinished()
{
    DispatchBlockingScope blocking;
    std::unique_lock lock(_mutex);
    _finished.wait(lock, [this] { return _done; });
}

// MARK: NSBlockOperation

std::shared_ptr<NSBlockOperation> NSBlockOperation::make(std::function<void()> block)
{
    auto operation = std::make_shared<NSBlockOperation>(Private {});
    // Without a block the operation is still valid: main() has nothing to run and it finishes at
    // once.
    if (block)
        operation->addExecutionBlock(std::move(block));
    return operation;
}

void NSBlockOperation::addExecutionBlock(std::function<void()> block)
{
    if (isExecuting() || isFinished())
        throw NSException(NSInvalidArgumentException, "execution blocks cannot be added once the operation runs");
    std::lock_guard lock(_blocksMutex);
    _blocks.push_back(std::move(block));
}

// Blocks run one after another on the calling thread, in the order added. If one throws, the rest
// are dropped and the exception reaches start(), which still finishes the operation.
void NSBlockOperation::main()
{
    std::vector<std::function<void()>> blocks;
    {
        std::lock_guard lock(_blocksMutex);
        blocks.swap(_blocks); // dropped after running: blocks often hold what holds this operation
    }
    for (auto& block : blocks)
        block();
}
