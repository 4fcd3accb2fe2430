// NSOperation: a unit of work with dependencies, cancellation and observable state. Subclass and
// override main() for work that ends when main returns; or override start(), isExecuting(),
// isFinished() and isAsynchronous() for work that ends later, and announce the changes with
// willChangeValueForKey/didChangeValueForKey("isExecuting" / "isFinished") as the platform asks:
// the operation's queue learns that it finished from that announcement.
//
// "isExecuting", "isFinished", "isCancelled" and "isReady" are key-value observable and answer
// valueForKey. When an operation finishes, in this order: its observers hear "isFinished", its
// completion block runs (on the finishing thread), its dependents may start, and waiters return.
#pragma once

#include "Platform/Foundation/Object.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NSOperationQueue;

enum NSOperationQueuePriority : long {
    NSOperationQueuePriorityVeryLow = -8,
    NSOperationQueuePriorityLow = -4,
    NSOperationQueuePriorityNormal = 0,
    NSOperationQueuePriorityHigh = 4,
    NSOperationQueuePriorityVeryHigh = 8,
};

class NSOperation : public Object {
public:
    ~NSOperation() override;

    // Runs main() on the calling thread (or only finishes when cancelled). Starting an operation
    // that is executing, finished or not ready is a fault (NSException).
    virtual void start();
    virtual void main() { }
    // Marks the operation cancelled; one that has not started finishes without running main.
    virtual void cancel();

    bool isCancelled() const { return _cancelled; }
    virtual bool isExecuting() const { return _state == State::Executing; }
    virtual bool isFinished() const { return _state == State::Finished; }
    // All dependencies finished, their completion blocks run (or this operation cancelled).
    virtual bool isReady() const;
    virtual bool isAsynchronous() const { return false; }
    bool isConcurrent() const { return isAsynchronous(); }

    void addDependency(const std::shared_ptr<NSOperation>& operation);
    void removeDependency(const std::shared_ptr<NSOperation>& operation);
    std::vector<std::shared_ptr<NSOperation>> dependencies() const;

    std::function<void()> completionBlock() const;
    void setCompletionBlock(std::function<void()> block);
    std::string name() const;
    void setName(std::string name);
    NSOperationQueuePriority queuePriority() const { return _queuePriority; }
    // Priorities beyond the named ones are clamped to them.
    void setQueuePriority(long priority)
    {
        _queuePriority = static_cast<NSOperationQueuePriority>(
            std::clamp(priority, long(NSOperationQueuePriorityVeryLow), long(NSOperationQueuePriorityVeryHigh)));
    }

    // Blocks until the operation has finished.
    void waitUntilFinished();

    Value valueForKey(const std::string& key) const override;
    std::string description() const override;

protected:
    NSOperation() = default;
    // These hide Object's: they announce to observers as usual and, for "isFinished", also
    // tell the queue and the dependents.
    void willChangeValueForKey(const std::string& key);
    void didChangeValueForKey(const std::string& key);

private:
    friend class NSOperationQueue;
    enum class State { Ready, Executing, Finished };
    void reportFinished();
    void setQueue(const std::shared_ptr<NSOperationQueue>& queue);

    std::atomic<State> _state { State::Ready };
    std::atomic<bool> _cancelled { false };
    std::atomic<bool> _reported { false };
    std::atomic<bool> _settled { false }; // finished and its completion block has run
    std::atomic<NSOperationQueuePriority> _queuePriority { NSOperationQueuePriorityNormal };
    mutable std::mutex _mutex;
    std::condition_variable _finished;
    bool _done { false }; // everything that follows finishing has happened
    std::vector<std::shared_ptr<NSOperation>> _dependencies;
    std::vector<std::weak_ptr<NSOperation>> _dependents;
    std::function<void()> _completionBlock;
    std::string _name;
    std::weak_ptr<NSOperationQueue> _queue;
    // The queue that started this operation, held until it finishes: an operation that runs on
    // after start() returns (a concurrent one) keeps its queue, and so the operations waiting in
    // it, alive when everyone else has let the queue go.
    std::shared_ptr<NSOperationQueue> _startedBy;
};

// An operation that runs blocks, in the order they were added.
class NSBlockOperation final : public NSOperation {
    struct Private { };

public:
    static std::shared_ptr<NSBlockOperation> make(std::function<void()> block);
    explicit NSBlockOperation(Private) { }

    void addExecutionBlock(std::function<void()> block);
    void main() override;

private:
    std::mutex _blocksMutex;
    std::vector<std::function<void()>> _blocks;
};
