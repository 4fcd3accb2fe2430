// NSNotificationCenter: delivers posted notifications to the observers registered for their
// name and object.
//
// - Posting is synchronous on the posting thread: every matching observer has been called (or,
//   for a block observer with a queue, its block has been queued) when post returns.
// - An empty name matches every name; a null object matches every poster. An object filter is
//   held weakly and matches by identity; once that object is gone the observation never fires.
// - Observers registered with addObserver are held weakly: an observer that has been destroyed
//   is never called and its entries are dropped. While its callback runs the centre holds a
//   strong reference, so the callback may use the observer freely.
// - Block observers are held by the centre until removeObserver(token).
// - Thread-safe. Observers may add or remove observers (themselves included) while a post is
//   running: an observer removed before its turn in that post is not called.
#pragma once

#include "Platform/Foundation/BlockQueue.h"
#include "Platform/Foundation/NSNotification.h"
#include "Platform/Foundation/Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using NSNotificationBlock = std::function<void(const NSNotification&)>;

class NSNotificationCenter final : public Object {
public:
    static std::shared_ptr<NSNotificationCenter> defaultCenter();
    // A centre of its own (the system uses the default one; tests may want a private one).
    static std::shared_ptr<NSNotificationCenter> make();

    void addObserver(const std::shared_ptr<Object>& observer, NSNotificationBlock selector, const std::string& name,
        const std::shared_ptr<Object>& object = nullptr);
    // Runs the block on `queue` (asynchronously, the post does not wait), or on the posting
    // thread when queue is null. Returns the token to pass to removeObserver.
    std::shared_ptr<Object> addObserverForName(const std::string& name, const std::shared_ptr<Object>& object,
        std::shared_ptr<BlockQueue> queue, NSNotificationBlock block);

    // Every observation of the observer (or of the token).
    void removeObserver(const Object* observer);
    // The observer's observations for that name (empty: any name) and object (null: any object).
    void removeObserver(const Object* observer, const std::string& name, const Object* object = nullptr);

    void postNotification(const NSNotification& notification);
    void postNotificationName(const std::string& name, const std::shared_ptr<Object>& object = nullptr,
        const Value& userInfo = Value());

    // Live observations; for tests and diagnostics.
    size_t observationCount() const;

private:
    NSNotificationCenter() = default;

    struct Observation;
    std::vector<std::shared_ptr<Observation>> prune();

    mutable std::mutex _lock;
    std::vector<std::shared_ptr<Observation>> _observations;
};
