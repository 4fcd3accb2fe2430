// LKLoggingContextSet: a set of contexts that any thread may read and change.
#pragma once

#include "Platform/Foundation/Object.h"

#include <mutex>
#include <set>
#include <vector>

class LKLoggingContextSet final : public Object {
    struct Private { };

public:
    static std::shared_ptr<LKLoggingContextSet> make() { return std::make_shared<LKLoggingContextSet>(Private {}); }
    explicit LKLoggingContextSet(Private) { }

    void addToSet(int context);
    void removeFromSet(int context);
    std::vector<int> currentSet() const;
    bool isInSet(int context) const;

private:
    mutable std::mutex _lock;
    std::set<int> _set;
};
