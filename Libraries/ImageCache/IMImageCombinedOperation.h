// IMImageCombinedOperation: the handle of one image manager request, covering its cache lookup
// and its download. Any thread may cancel it.
#pragma once

#include "Libraries/ImageCache/IMImageOperation.h"
#include "Platform/Foundation/Object.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class NSOperation;

class IMImageCombinedOperation final : public Object, public IMImageOperation {
public:
    static std::shared_ptr<IMImageCombinedOperation> make() { return std::shared_ptr<IMImageCombinedOperation>(new IMImageCombinedOperation()); }

    // Marks the request cancelled, cancels the pending cache lookup, then runs the cancel block.
    void cancel() override;
    bool isCancelled() const { return _cancelled; }
    // On an operation already cancelled the block runs at once instead of being kept.
    void setCancelBlock(std::function<void()> block);
    void setCacheOperation(std::shared_ptr<NSOperation> operation);
    std::shared_ptr<NSOperation> cacheOperation() const;

private:
    IMImageCombinedOperation() = default;

    std::atomic<bool> _cancelled { false };
    mutable std::mutex _lock;
    std::function<void()> _cancelBlock;
    std::shared_ptr<NSOperation> _cacheOperation;
};
