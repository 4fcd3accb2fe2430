// NSProgress: the progress of one piece of work (total and completed unit counts) with pause and
// cancel handlers. "completedUnitCount", "totalUnitCount" and "fractionCompleted" are
// key-value observable; observers are called on the thread that changed the count. Any thread.
#pragma once

#include "Platform/Foundation/Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class NSProgress final : public Object {
public:
    static std::shared_ptr<NSProgress> progressWithTotalUnitCount(int64_t total);

    int64_t totalUnitCount() const;
    void setTotalUnitCount(int64_t total);
    int64_t completedUnitCount() const;
    void setCompletedUnitCount(int64_t completed);
    // completed ÷ total, 0 while the total is unknown (not above 0).
    double fractionCompleted() const;

    bool isCancelled() const;
    bool isPaused() const;
    // Calls the handler (once per change of state).
    void cancel();
    void pause();
    void resume();
    void setCancellationHandler(std::function<void()> handler);
    void setPausingHandler(std::function<void()> handler);
    void setResumingHandler(std::function<void()> handler);

    Value valueForKey(const std::string& key) const override;

    NSProgress() = default;

private:
    mutable std::mutex _lock;
    int64_t _total { -1 };
    int64_t _completed { 0 };
    bool _cancelled { false };
    bool _paused { false };
    std::function<void()> _cancellationHandler;
    std::function<void()> _pausingHandler;
    std::function<void()> _resumingHandler;
};
