// NSOperationQueue: runs operations when they are ready, at most maxConcurrentOperationCount at
// a time (unlimited by default), higher queuePriority first and otherwise in the order added.
// Operations run on the dispatch thread pool; those of mainQueue() run on the main thread through
// the main queue, one at a time. Any thread may call any operation. Adding an operation that is
// executing, finished or already in a queue is a fault (NSException).
#pragma once

#include "Platform/Foundation/BlockQueue.h"
#include "Platform/Foundation/Object.h"
#include "Platform/RunLoop/NSOperation.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DispatchQueue;

inline constexpr long NSOperationQueueDefaultMaxConcurrentOperationCount = -1;

class NSOperationQueue : public Object, public BlockQueue {
    struct Private { };

public:
    static std::shared_ptr<NSOperationQueue> make();
    static std::shared_ptr<NSOperationQueue> mainQueue();
    // The queue whose operation the calling thread runs, or nullptr.
    static std::shared_ptr<NSOperationQueue> currentQueue();

    // Adding, cancelling and suspending are open to subclasses (a queue that checks what it is
    // given, or counts it).
    virtual void addOperation(const std::shared_ptr<NSOperation>& operation);
    void addOperations(const std::vector<std::shared_ptr<NSOperation>>& operations, bool waitUntilFinished);
    void addOperationWithBlock(std::function<void()> block) override;

    // The operations not yet finished, in the order added.
    std::vector<std::shared_ptr<NSOperation>> operations() const;
    size_t operationCount() const;
    long maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(long count);
    // A suspended queue starts no operations; those running go on.
    bool isSuspended() const;
    virtual void setSuspended(bool suspended);
    std::string name() const;
    void setName(std::string name);

    virtual void cancelAllOperations();
    // Blocks until every operation added so far has finished (on the main thread, the main
    // run loop is pumped meanwhile, so main-queue operations can run).
    void waitUntilAllOperationsAreFinished();

    NSOperationQueue(Private, bool isMain);
    ~NSOperationQueue() override;

protected:
    // For subclasses, made with std::make_shared.
    NSOperationQueue() : NSOperationQueue(Private {}, false) { }

private:
    friend class NSOperation;
    void schedule();
    void schedule(bool handOverToThisThread);
    void operationFinished(NSOperation* operation);
    void run(std::shared_ptr<NSOperation> operation);

    const bool _isMain;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::shared_ptr<NSOperation>> _operations;
    std::vector<NSOperation*> _started;
    long _maxConcurrent { NSOperationQueueDefaultMaxConcurrentOperationCount };
    bool _suspended { false };
    std::string _name;
    std::shared_ptr<DispatchQueue> _dispatch;
};
