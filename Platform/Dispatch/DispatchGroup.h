// DispatchGroup: counts outstanding work. enter/leave pair up (async does both around a block);
// wait blocks until the count is zero, notify queues a block for that moment. Any thread.
#pragma once

#include "Platform/Dispatch/DispatchQueue.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class DispatchGroup final : public Object {
    struct Private { };

public:
    static std::shared_ptr<DispatchGroup> make() { return std::make_shared<DispatchGroup>(Private {}); }
    explicit DispatchGroup(Private) { }

    void enter();
    // Throws NSException when it has no matching enter.
    void leave();
    void async(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Block block);
    // True when the group emptied within the timeout (seconds; DISPATCH_TIME_FOREVER waits on).
    bool wait(double timeoutSeconds = DISPATCH_TIME_FOREVER);
    // Queues the block on the queue once the group is empty (at once when it is empty now).
    void notify(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Block block);

private:
    std::mutex _mutex;
    std::condition_variable _emptied;
    long _count { 0 };
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchQueue::Block>> _notify;
};
