// NSCondition: a lock and a condition variable in one. Wait only while holding the lock, and
// re-check the predicate after every wake-up: wake-ups may be spurious, as on the platform.
#pragma once

#include "Platform/Foundation/BlockingWait.h"
#include "Platform/Foundation/NSLocking.h"
#include "Platform/Foundation/Object.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

class NSCondition final : public Object, public NSLocking {
public:
    static std::shared_ptr<NSCondition> make() { return std::make_shared<NSCondition>(); }
    NSCondition() = default;

    void lock() override { lockCountingWait(_mutex); }
    void unlock() override { _mutex.unlock(); }
    // Releases the lock while waiting and holds it again on return.
    void wait();
    // False when the date passed without a signal.
    bool waitUntilDate(Date limit);
    void signal() { _condition.notify_one(); }
    void broadcast() { _condition.notify_all(); }

    const std::string& name() const { return _name; }
    void setName(std::string name) { _name = std::move(name); }

private:
    std::mutex _mutex;
    std::condition_variable _condition;
    std::string _name;
};
