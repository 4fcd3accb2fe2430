/*
 * Counts outstanding work under one mutex. The leave that brings the count to zero wakes the
 * waiting threads and hands the stored notify blocks to their queues. The group can then be
 * entered again.
 */
#include "Platform/Dispatch/DispatchGroup.h"

#include "Platform/Dispatch/DispatchThreadPool.h"
#include "Platform/Dispatch/DispatchTimerQueue.h"
#include "Platform/Foundation/NSException.h"

void DispatchGroup::enter()
{
    std::lock_guard lock(_mutex);
    ++_count;
}

void DispatchGroup::leave()
{
    decltype(_notify) ready;
    {
        std::lock_guard lock(_mutex);
        if (_count == 0)
            throw NSException(NSInternalInconsistencyException, "unbalanced leave of a dispatch group");
        // After two enters, the first leave goes from 2 to 1 and returns; the second reaches 0 and
        // goes on.
        if (--_count > 0)
            return;
        ready.swap(_notify);
        _emptied.notify_all();
    }
    // Queued with the mutex released: a main-queue wake-up runs inside async and may call back
    // into this group.
    for (auto& [queue, block] : ready)
        queue->async(std::move(block));
}

void DispatchGroup::async(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Block block)
{
    // Counted before queueing, so a wait or notify right after this call already sees the block.
    enter();
    auto self = std::static_pointer_cast<DispatchGroup>(shared_from_this());
    queue->async([self, block = std::move(block)] {
        block();
        self->leave();
    });
}

bool DispatchGroup::wait(double timeoutSeconds)
{
    DispatchBlockingScope blocking;
    std::unique_lock lock(_mutex);
    auto deadline = dispatchDeadline(timeoutSeconds);
    if (deadline == DispatchTimerQueue::Clock::time_point::max()) {
        _emptied.wait(lock, [this] { return _count == 0; });
        return true;
    }
    return _emptied.wait_until(lock, deadline, [this] { return _count == 0; });
}

void DispatchGroup::notify(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Block block)
{
    {
        std::lock_guard lock(_mutex);
        if (_count > 0) {
            _notify.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}
