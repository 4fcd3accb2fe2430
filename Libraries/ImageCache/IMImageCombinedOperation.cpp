/*
 * Lets a request be cancelled from any thread while its lookup and cancel block are still being
 * attached: setters and cancel() share one lock, so anything attached after the cancel is
 * cancelled or run at once instead of stored.
 */
#include "Libraries/ImageCache/IMImageCombinedOperation.h"

#include "Platform/RunLoop/NSOperation.h"

void IMImageCombinedOperation::cancel()
{
    std::shared_ptr<NSOperation> cacheOperation;
    std::function<void()> cancelBlock;
    {
        std::lock_guard guard(_lock);
        _cancelled = true;
        cacheOperation = std::move(_cacheOperation);
        cancelBlock = std::move(_cancelBlock);
    }
    // Called after the lock is released, because either call may come back into this object and
    // std::mutex is not recursive.
    if (cacheOperation)
        cacheOperation->cancel();
    if (cancelBlock)
        cancelBlock();
}

void IMImageCombinedOperation::setCancelBlock(std::function<void()> block)
{
    {
        std::lock_guard guard(_lock);
        if (!_cancelled) {
            _cancelBlock = std::move(block);
            return;
        }
    }
    if (block)
        block();
}

void IMImageCombinedOperation::setCacheOperation(std::shared_ptr<NSOperation> operation)
{
    {
        std::lock_guard guard(_lock);
        if (!_cancelled) {
            _cacheOperation = std::move(operation);
            return;
        }
    }
    if (operation)
        operation->cancel();
}

std::shared_ptr<NSOperation> IMImageCombinedOperation::cacheOperation() const
{
    std::lock_guard guard(_lock);
    return _cacheOperation;
}
