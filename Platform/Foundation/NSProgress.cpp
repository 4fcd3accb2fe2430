/*
 * Tracks completed units against a total, along with cancelled and paused flags, all under one
 * lock. The count setters announce each change before and after making it, while cancel, pause and
 * resume flip a flag and then run its handler. Announcements and handlers run with the lock
 * released, so they may call back into the same object.
 */
#include "Platform/Foundation/NSProgress.h"

std::shared_ptr<NSProgress> NSProgress::progressWithTotalUnitCount(int64_t total)
{
    auto progress = std::make_shared<NSProgress>();
    progress->_total = total;
    return progress;
}

int64_t NSProgress::totalUnitCount() const
{
    std::lock_guard guard(_lock);
    return _total;
}

void NSProgress::setTotalUnitCount(int64_t total)
{
    // Keeps the object alive to the end of the call, even if an observer drops the last other
    // reference. The object must therefore already be owned by a shared_ptr.
    auto self = shared_from_this();
    willChangeValueForKey("totalUnitCount");
    {
        std::lock_guard guard(_lock);
        _total = total;
    }
    didChangeValueForKey("totalUnitCount");
}

int64_t NSProgress::completedUnitCount() const
{
    std::lock_guard guard(_lock);
    return _completed;
}

void NSProgress::setCompletedUnitCount(int64_t completed)
{
    auto self = shared_from_this();
    // The fraction is computed from the completed count, so it changes too. The two announcements
    // nest: the first opened is the last closed.
    willChangeValueForKey("fractionCompleted");
    willChangeValueForKey("completedUnitCount");
    {
        std::lock_guard guard(_lock);
        _completed = completed;
    }
    didChangeValueForKey("completedUnitCount");
    didChangeValueForKey("fractionCompleted");
}

double NSProgress::fractionCompleted() const
{
    std::lock_guard guard(_lock);
    // A zero or negative total gives 0 instead of a division. The result is not clamped: 3 of 4
    // gives 0.75, and 5 of 4 gives 1.25.
    return _total > 0 ? double(_completed) / double(_total) : 0.0;
}

bool NSProgress::isCancelled() const
{
    std::lock_guard guard(_lock);
    return _cancelled;
}

bool NSProgress::isPaused() const
{
    std::lock_guard guard(_lock);
    return _paused;
}

void NSProgress::cancel()
{
    std::function<void()> handler;
    {
        std::lock_guard guard(_lock);
        // Testing and setting under one lock lets a single caller through when several threads
        // cancel at once, so the handler runs once.
        if (_cancelled)
            return;
        _cancelled = true;
        handler = _cancellationHandler;
    }
    if (handler)
        handler();
}

void NSProgress::pause()
{
    std::function<void()> handler;
    {
        std::lock_guard guard(_lock);
        if (_paused)
            return;
        _paused = true;
        handler = _pausingHandler;
    }
    if (handler)
        handler();
}

void NSProgress::resume()
{
    std::function<void()> handler;
    {
        std::lock_guard guard(_lock);
        // Resuming does nothing unless paused, so the pausing and resuming handlers are triggered
        // in turn.
        if (!_paused)
            return;
        _paused = false;
        handler = _resumingHandler;
    }
    if (handler)
        handler();
}

// A handler set after cancel has taken effect is stored but not run, because later calls to cancel
// return early.
void NSProgress::setCancellationHandler(std::function<void()> handler)
{
    std::lock_guard guard(_lock);
    _cancellationHandler = std::move(handler);
}

void NSProgress::setPausingHandler(std::function<void()> handler)
{
    std::lock_guard guard(_lock);
    _pausingHandler = std::move(handler);
}

void NSProgress::setResumingHandler(std::function<void()> handler)
{
    std::lock_guard guard(_lock);
    _resumingHandler = std::move(handler);
}

Value NSProgress::valueForKey(const std::string& key) const
{
    if (key == "completedUnitCount")
        return Value((long long)completedUnitCount());
    if (key == "totalUnitCount")
        return Value((long long)totalUnitCount());
    if (key == "fractionCompleted")
        return Value(fractionCompleted());
    return Object::valueForKey(key);
}
